// The outputs of a compile: source list, comparison with the previous image,
// version line, user tables, code image, debug file and the final report.
// Every output is written whole through a temporary file, so a failed write
// never leaves half a file where the previous one stood.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

#include "kslc/core/comfile.h"
#include "platform/sys/format_text.h"
#include "platform/sys/last_error.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/save_failures.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t OutputRed = 0x0000FF;
// 2011-10-26 09:31:11.125 UTC: the source list's fixed last-write time.
constexpr time_t OutputListSeconds = 1319621471;
constexpr long OutputListNanoseconds = 125000000;

// Pads with blanks to a fixed column and never cuts. At width 18 a 5-character name gains 13
// blanks, while a name of 18 or more characters comes back unchanged.
std::string outputPadded(std::string name, size_t width) {
    if (name.size() < width) name.resize(width, ' ');
    return name;
}

} // namespace

// The dot is added here, so callers pass "txt" and not ".txt".
std::string COMFILE::outputPath(std::string_view extension) const {
    return workDir + "/" + base + "." + std::string(extension);
}

// The error code is a parameter, so the caller can fetch it right after the failure and build the
// text later.
std::string kslWriteFailureText(const std::string& path, int error) {
    return "!!!! Fail to write to file " + path + " (" + plat::saveErrorText(error) + ")";
}

// Reads the last error first, so call it straight after the failed write, before another system
// call can replace the code. It displays the failure but does not count it; errorCount is left to
// the caller.
void COMFILE::showWriteFailure(const std::string& path) const {
    const int error = plat::lastError();
    if (windowLine) windowLine(kslWriteFailureText(path, error), OutputRed);
}

// Writes one path per line: relative to the work directory for sources below it, full for the
// others. A failed write counts as a compile error.
bool COMFILE::writeSourceList() {
    std::string text;
    const fs::path dir = fs::path(workDir).lexically_normal();
    for (size_t k = 0; k < sourceFiles.size() && k < static_cast<size_t>(KslMaxSourceFiles); ++k) {
        const fs::path p = fs::path(sourceFiles[k]).lexically_normal();
        const fs::path rel = p.lexically_relative(dir);
        // A relative path that is empty (no common root) or starts with ".." lies outside. With
        // work directory /w/p, /w/p/inc/a.h is listed as inc/a.h, while /w/lib/b.h would become
        // ../lib/b.h and is listed in full.
        const bool inside = !rel.empty() && *rel.begin() != ".." && rel.is_relative();
        text += (inside ? rel.generic_string() : p.generic_string()) + "\r\n";
    }
    const std::string path = outputPath("fst");
    if (!plat::writeFileAtomic(path, text)) {
        showWriteFailure(path);
        ++errorCount;
        return false;
    }
    // Has to follow the write, which gives the file a new time. UTIME_OMIT leaves the access time
    // alone, and the result is ignored, so a time that cannot be set does not fail the list.
    const timespec times[2] = {{0, UTIME_OMIT}, {OutputListSeconds, OutputListNanoseconds}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return true;
}

// Returns 0 for the same image, 1 for a different length, 2 for a differing word, 4 when this
// compile has errors or no words past KslCodeStart, and 5 when the old image cannot be read. It
// reads the same .txt that writeCodeImage replaces, so it must run before that to see the previous
// image.
int COMFILE::compareOutput() const {
    if (errorCount > 0 || imageWords <= KslCodeStart) return 4;
    std::string data;
    if (!plat::readWholeFile(outputPath("txt"), data, 64u << 20)) return 5;
    size_t at = 0;
    int index = 0;
    // Accepts both "\n" and "\r\n" ends. After the last line `at` may stand one past the end,
    // which the size test covers, so a final line end yields no extra empty line.
    auto nextLine = [&](std::string& line) {
        if (at >= data.size()) return false;
        size_t e = data.find('\n', at);
        if (e == std::string::npos) e = data.size();
        line = data.substr(at, e - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = e + 1;
        return true;
    };
    std::string low, high;
    // The first line starting with '/' is the version line. Stopping there keeps its date and time
    // out of the comparison.
    while (nextLine(low) && (low.empty() || low[0] != '/')) {
        if (!nextLine(high)) high.clear();
        if (index >= imageWords) return 1;
        // The low half comes first in the file: the lines "1234" and "abcd" make 0xabcd1234. A
        // missing high line was cleared above and reads as 0.
        const uint32_t word = (static_cast<uint32_t>(std::strtoul(high.c_str(), nullptr, 16)) << 16) |
                              (static_cast<uint32_t>(std::strtoul(low.c_str(), nullptr, 16)) & 0xFFFF);
        if (word != code[static_cast<size_t>(index)]) return 2;
        ++index;
    }
    // The old image ran out here. If words of the new one remain, the lengths differ.
    return index == imageWords ? 0 : 1;
}

// Adds the two 16-bit halves of each word, wrapping modulo 2^32. The word 0x00020003 adds 5.
uint32_t COMFILE::imageChecksum() const {
    uint32_t sum = 0;
    for (int k = 0; k < imageWords; ++k) {
        const uint32_t w = code[static_cast<size_t>(k)];
        sum += (w & 0xFFFF) + (w >> 16);
    }
    return sum;
}

// The leading "//" is what ends the word loop in compareOutput. The size is in 16-bit units, two
// per image word, and the line carries no line end of its own.
std::string COMFILE::versionLine() const {
    // A supplied clock takes the place of the system time, which makes the line reproducible.
    const std::time_t now = clock ? clock() : std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return plat::formatText<512>("//SHARC_KSL_VERSION: %s %08x %d   %d %d %d    %d %d %d", base.c_str(),
                                 imageChecksum(), 2 * imageWords, tm.tm_mday, tm.tm_mon + 1,
                                 tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Writes user_.vrs on every call and the other tables only when a slave is set (slave >= 0). Each
// table ends with the version line.
void COMFILE::writeUserTables(const std::string& version) {
    // The failure is shown before reportError so that the last error is still the write's own.
    // currentFile is put back afterwards, and the remaining tables are still attempted.
    auto write = [&](const char* name, const std::string& text) {
        const std::string path = workDir + "/" + name;
        if (!plat::writeFileAtomic(path, text + version)) {
            showWriteFailure(path);
            const int saved = currentFile;
            reportError(1, 0, 0, path);
            currentFile = saved;
        }
    };
    std::string vrs;
    for (auto& v : variables) {
        if (!(v.sizeCode & 0x80)) continue;
        // Bit 0 is cleared in the stored variable too, not just in the printed text: 0x83 becomes
        // 0x82 for whatever reads sizeCode later.
        v.sizeCode = static_cast<uint8_t>(v.sizeCode & ~0x01);
        vrs += outputPadded(v.name, 18) +
               plat::formatText<512>("%04x %02x  %04x %g %g", v.address, v.sizeCode, v.length,
                                     static_cast<double>(v.min), static_cast<double>(v.max)) +
               "\r\n";
    }
    write("user_.vrs", vrs);
    if (slave < 0) return;

    std::string vpr;
    for (const auto& l : programLocals)
        vpr += outputPadded(l.name, 18) +
               plat::formatText<512>("%08lx %04lx %04lx %04x", static_cast<unsigned long>(l.address),
                                     static_cast<unsigned long>(l.firstIndex),
                                     static_cast<unsigned long>(l.lastIndex), l.length) +
               "\r\n";
    write("user_.vpr", vpr);

    std::string def;
    for (const auto& d : defines) {
        if (d.plain.empty() || d.params > 0 || d.parameterList) continue;
        std::string value = d.plain;
        // Follows a define whose value is another define: with A as B and B as 5, A is listed as
        // 5. The limit of 20 steps ends a chain that loops without coming back to d.
        for (int k = 0; k < 20; ++k) {
            const KslDefineRecord* next = findDefine(value);
            if (!next || next == &d || next->plain.empty() || next->params > 0 || next->parameterList) break;
            value = next->plain;
        }
        def += outputPadded(d.name, 30) + value + "\r\n";
    }
    write("user_.def", def);

    std::string lbl;
    // Lists the labels that start with '_' and drops that character, so _start appears as "start".
    for (const auto& l : mainLabels)
        if (!l.name.empty() && l.name[0] == '_')
            lbl += outputPadded(l.name.substr(1), 27) +
                   plat::formatText<512>("%04x", static_cast<unsigned>(l.index)) + "\r\n";
    write("user_.lbl", lbl);

    std::string msg;
    for (const auto& m : messageTable)
        msg += m + " \r\n";
    write("user_.msg", msg);
}

// After errors the text stays empty and still replaces the old file, so a failed compile does not
// leave the previous image in place.
void COMFILE::writeCodeImage(const std::string& version) {
    std::string text;
    if (errorCount == 0) {
        // Each word takes 12 bytes: two lines of four hex digits and a two-byte line end.
        text.reserve(static_cast<size_t>(imageWords) * 12 + version.size());
        char buf[16];
        for (int k = 0; k < imageWords; ++k) {
            const uint32_t w = code[static_cast<size_t>(k)];
            std::snprintf(buf, sizeof buf, "%04x\r\n%04x\r\n", w & 0xFFFF, w >> 16);
            text += buf;
        }
        text += version;
    }
    const std::string path = outputPath("txt");
    if (!plat::writeFileAtomic(path, text)) {
        showWriteFailure(path);
        // Counted so that a report written afterwards shows an error instead of success.
        ++errorCount;
    }
}

// Writes the record count, then each record's code address and words. After errors the file is
// empty. A failed write is shown but not counted as an error.
void COMFILE::writeDebugFile() {
    std::string data;
    // Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
    auto put = [&](uint32_t v) {
        for (int b = 0; b < 4; ++b)
            data += static_cast<char>((v >> (8 * b)) & 0xFF);
    };
    if (errorCount == 0) {
        put(static_cast<uint32_t>(debugRecords.size()));
        for (const auto& r : debugRecords) {
            put(r.codeAddress);
            for (uint32_t w : r.words)
                put(w);
        }
    }
    const std::string path = outputPath(UdebugInfoExtension);
    if (!plat::writeFileAtomic(path, data)) showWriteFailure(path);
}

// Takes errorCount as it stands, so it belongs after the writers that can raise it. With errors it
// logs the counts and stops; otherwise it logs the summary and adds the memory figures to the
// listing.
void COMFILE::writeReport() {
    writeLog("  \r\n");
    if (errorCount > 0) {
        writeLog(plat::formatText<512>("@!!!!!!!!!!!  Errors: %d Warnings: %d  !!!!!!!!!!!\r\n", errorCount,
                                       warningCount));
        return;
    }
    const uint32_t checksum = imageChecksum();
    // Stays empty without a database or with a slave number out of range, so the report still
    // prints.
    const std::string slaveName = db && slave >= 0 && slave < XnrMaxSlaves ? db->slaves[slave].name : "";
    const long used = static_cast<long>(userWordsUsed());
    // Both ends belong to the area: 0x100 to 0x1FF is 256 words.
    const long total = hasUserArea ? static_cast<long>(userLast - userFirst + 1) : 0;
    writeLog(plat::formatText<512>("Errors: %d, warnings: %d \r\nSize: %d (16bit) \r\nCheck sum: %08x\r\n", 0,
                                   warningCount, 2 * imageWords, checksum));
    writeLog(plat::formatText<512>("Should run in slave: %s (%d)\r\n", slaveName.c_str(), slave));
    writeLog(plat::formatText<512>("User memory used: %ld, total available: %ld\r\n", hasUserArea ? used : 0L,
                                   total));
    writeLog(plat::formatText<512>("KSL version: %d\r\n", version));
    writeLog("  \r\n");
    writeLog("Compilation ended successfully \r\n");
    listing += plat::formatText<512>("User address, start: %08x   end: %08x  total %ld\r\n", userFirst,
                                     userLast, total);
    listing += plat::formatText<512>("User memory used: %ld\r\n", hasUserArea ? used : 0L);
    listing += plat::formatText<512>("Max tasks: %d\r\n", taskCount);
    listing += std::string(KslCompilerTitle) + "\r\n";
    listing += plat::formatText<512>("KSL interpreter version %d ", version);
}
