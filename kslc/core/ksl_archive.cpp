// The source archive: 7-Zip packs the program's sources (the source list and
// every file it names) into "kslsource.7z", which is appended to the image
// after the code. Nothing here is a compile error: every failure is a line in
// the window and leaves the image without archive.
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "kslc/core/comfile.h"
#include "platform/sys/last_error.h"
#include "platform/sys/process.h"
#include "platform/sys/raw_file.h"

namespace {

constexpr uint32_t ArchiveRed = 0x0000FF;
constexpr uint32_t ArchiveBlue = 0x640000;
constexpr const char* ArchiveFile = "kslsource.7z";
constexpr size_t ArchiveMaxBytes = 64u << 20;

std::string archiveErrorText(int code) {
    std::string text;
    if (!plat::osErrorText(code, text)) text = "error " + std::to_string(code);
    return text;
}

void archiveShow(const COMFILE& c, const std::string& text, uint32_t colour) {
    if (c.windowLine) c.windowLine(text, colour);
}

// 7-Zip's output, line by line.
void archiveShowOutput(const COMFILE& c, const std::string& output, uint32_t colour) {
    size_t at = 0;
    while (at < output.size()) {
        size_t e = output.find('\n', at);
        if (e == std::string::npos) e = output.size();
        std::string line = output.substr(at, e - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        archiveShow(c, line, colour);
        at = e + 1;
    }
}

// 7-Zip packs the source list and the files it names; false when it failed.
bool archiveRunSevenZip(const COMFILE& c) {
    const std::string list = c.base + ".fst";
    const std::vector<std::string> args = {c.sevenZip, "a", ArchiveFile, list, "@" + list};
    std::string commandText;
    for (const auto& a : args)
        commandText += (commandText.empty() ? "" : " ") + a;
    archiveShow(c, "  Wait ...", ArchiveBlue);
    int turn = 0;
    const plat::CapturedResult run = plat::runCaptured(args, c.workDir.c_str(), c.sevenZipTimeoutMs, [&] {
        static constexpr char spin[] = {'\\', '|', '/', '-'};
        if (c.progress) c.progress(std::string("  Wait ... ") + spin[turn++ % 4]);
    });
    if (run.run == plat::CapturedRun::StartFailed) {
        archiveShow(c, "fail run  '" + commandText + "' " + archiveErrorText(plat::lastError()), ArchiveRed);
        return false;
    }
    if (run.run == plat::CapturedRun::TimedOut) {
        archiveShow(c, "Time out run '" + commandText + "'", ArchiveRed);
        return false;
    }
    const bool failed = run.output.find("Error") != std::string::npos;
    archiveShowOutput(c, run.output, failed ? ArchiveRed : ArchiveBlue);
    return !failed;
}

// The archive's bytes into the image after its code words, little-endian, and
// the image's length and archive start word updated.
void archiveAppend(COMFILE& c, const std::string& data) {
    const long long first = c.imageWords;
    const long long n = static_cast<long long>(data.size()) / 4 + first + 1;
    if (c.code.size() < static_cast<size_t>(n)) c.code.resize(static_cast<size_t>(n), 0);
    for (long long w = first; w < n; ++w)
        c.code[static_cast<size_t>(w)] = 0;
    for (size_t k = 0; k < data.size(); ++k)
        c.code[static_cast<size_t>(first) + k / 4] |=
            static_cast<uint32_t>(static_cast<unsigned char>(data[k])) << (8 * (k % 4));
    c.code[KslArchiveStartWord] = static_cast<uint32_t>(first);
    c.imageWords = static_cast<int>(n);
}

// Reads the archive when it fits in the room after the code; false (and a red line) when not.
bool archiveRead(const COMFILE& c, const std::string& archive, std::string& data) {
    plat::RawFile file = plat::RawFile::openRead(archive);
    if (!file.valid()) {
        archiveShow(c, "ZIP: Fail to open file: " + archive + " " + archiveErrorText(plat::lastError()),
                    ArchiveRed);
        return false;
    }
    const long long size = file.size();
    const long long words = c.imageWords;
    const long long limit = c.codeLimit;
    const long long n = size / 4 + words + 1;
    char buf[200];
    std::snprintf(buf, sizeof buf, "code=%lld, zip source=%lld, total=%lld, maximum=%lld, spare left=%lld",
                  words * 4, size, n * 4, limit * 4, (limit - n) * 4);
    archiveShow(c, buf, ArchiveBlue);
    // The archive needs size / 4 + 1 words: at equal room it would run one word
    // past the region.
    if (size < 0 || static_cast<size_t>(size) > ArchiveMaxBytes || (limit - words) * 4 <= size) {
        std::snprintf(buf, sizeof buf, "Zip file size =%lld too big, only left %lld bytes in page", size,
                      (limit - words) * 4);
        archiveShow(c, buf, ArchiveRed);
        return false;
    }
    data.assign(static_cast<size_t>(size), '\0');
    if (!file.readExact(data.data(), data.size())) {
        archiveShow(c, "ZIP: Fail to read file: " + archive + " " + archiveErrorText(plat::lastError()),
                    ArchiveRed);
        return false;
    }
    return true;
}

} // namespace

void COMFILE::packSources() {
    if (errorCount > 0 || !findVariable("ZIPKSL")) return;
    if (dozip == 0) {
        archiveShow(*this, "Not add ksl zip files", ArchiveBlue);
        return;
    }
    const std::string archive = workDir + "/" + ArchiveFile;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(archive, ec)) &&
        !std::filesystem::remove(archive, ec)) {
        archiveShow(*this, "fail to delete file '" + archive + "' " + archiveErrorText(ec.value()),
                    ArchiveRed);
        return;
    }
    if (!archiveRunSevenZip(*this)) return;
    std::string data;
    if (!archiveRead(*this, archive, data)) return;
    archiveAppend(*this, data);
}
