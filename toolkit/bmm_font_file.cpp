/*
 * Searches a fixed order of places for a bitmap font file and reads its glyph bits into memory.
 * The search may end with a path that does not exist; the reader opens the path again and reports
 * the failure, so callers need not test it in between.
 */
#include "toolkit/bmm_font_file.h"

#include "platform/sys/log.h"
#include "platform/sys/program_location.h"
#include "platform/sys/raw_file.h"
#include "toolkit/settings.h"
#include "toolkit/text_functions.h"

namespace {

constexpr const char* BmmFontFileTag = "bmm_font";

} // namespace

std::string findBmmFontFile(const std::string& fileName) {
    std::string dir;
    if (readSetting("Environment", "XNR_BMM", dir)) {
        addBackslash(dir);
        std::string inDir = dir + fileName;
        // Opening is the test, so a file that is there but cannot be opened also sends the search
        // on.
        if (plat::RawFile::openRead(inDir).valid()) return inDir;
    }
    if (plat::RawFile::openRead(fileName).valid()) return fileName;
    const std::string data = plat::installedDataDir();
    if (data.empty()) return fileName;
    const std::string installed = data + "/fonts/" + fileName;
    return plat::RawFile::openRead(installed).valid() ? installed : fileName;
}

bool readBmmFontFile(const std::string& path, int w, int h, std::vector<uint8_t>& rows) {
    rows.clear();
    if (w < 1 || h < 1) return false;
    plat::RawFile f = plat::RawFile::openRead(path);
    if (!f.valid()) {
        logDebug(BmmFontFileTag, "font file %s not found", path.c_str());
        return false;
    }
    // Widened before multiplying, so large cells do not overflow an int; 8 x 16 cells take 4096
    // bytes.
    rows.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 32, 0);
    // A file that fails part-way is no font: its glyphs would be whatever
    // arrived before the error, the rest ink.
    if (f.read(rows.data(), rows.size()) < 0) {
        logDebug(BmmFontFileTag, "font file %s unreadable", path.c_str());
        rows.clear();
        return false;
    }
    // Either separator ends the directory part; the name is used for the log line alone.
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    logInfo(BmmFontFileTag, "font %s read from %s", name.c_str(), path.c_str());
    return true;
}
