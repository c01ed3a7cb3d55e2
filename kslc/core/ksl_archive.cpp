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

} // namespace

void COMFILE::packSources() {
    if (errorCount > 0 || !findVariable("ZIPKSL")) return;
    auto show = [&](const std::string& text, uint32_t colour) {
        if (windowLine) windowLine(text, colour);
    };
    if (dozip == 0) {
        show("Not add ksl zip files", ArchiveBlue);
        return;
    }
    const std::string archive = workDir + "/" + ArchiveFile;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(archive, ec)) && !std::filesystem::remove(archive, ec)) {
        show("fail to delete file '" + archive + "' " + archiveErrorText(ec.value()), ArchiveRed);
        return;
    }
    const std::string list = base + ".fst";
    const std::vector<std::string> args = {sevenZip, "a", ArchiveFile, list, "@" + list};
    std::string commandText;
    for (const auto& a : args)
        commandText += (commandText.empty() ? "" : " ") + a;
    show("  Wait ...", ArchiveBlue);
    int turn = 0;
    const plat::CapturedResult run = plat::runCaptured(args, workDir.c_str(), sevenZipTimeoutMs, [&] {
        static constexpr char spin[] = {'\\', '|', '/', '-'};
        if (progress) progress(std::string("  Wait ... ") + spin[turn++ % 4]);
    });
    if (run.run == plat::CapturedRun::StartFailed) {
        show("fail run  '" + commandText + "' " + archiveErrorText(plat::lastError()), ArchiveRed);
        return;
    }
    if (run.run == plat::CapturedRun::TimedOut) {
        show("Time out run '" + commandText + "'", ArchiveRed);
        return;
    }
    const bool failed = run.output.find("Error") != std::string::npos;
    size_t at = 0;
    while (at < run.output.size()) {
        size_t e = run.output.find('\n', at);
        if (e == std::string::npos) e = run.output.size();
        std::string line = run.output.substr(at, e - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        show(line, failed ? ArchiveRed : ArchiveBlue);
        at = e + 1;
    }
    if (failed) return;

    plat::RawFile file = plat::RawFile::openRead(archive);
    if (!file.valid()) {
        show("ZIP: Fail to open file: " + archive + " " + archiveErrorText(plat::lastError()), ArchiveRed);
        return;
    }
    const long long size = file.size();
    const long long c = imageWords;
    const long long limit = codeLimit;
    const long long n = size / 4 + c + 1;
    char buf[200];
    std::snprintf(buf, sizeof buf, "code=%lld, zip source=%lld, total=%lld, maximum=%lld, spare left=%lld", c * 4, size,
                  n * 4, limit * 4, (limit - n) * 4);
    show(buf, ArchiveBlue);
    // The archive needs size / 4 + 1 words: at equal room it would run one word
    // past the region.
    if (size < 0 || static_cast<size_t>(size) > ArchiveMaxBytes || (limit - c) * 4 <= size) {
        std::snprintf(buf, sizeof buf, "Zip file size =%lld too big, only left %lld bytes in page", size,
                      (limit - c) * 4);
        show(buf, ArchiveRed);
        return;
    }
    std::string data(static_cast<size_t>(size), '\0');
    if (!file.readExact(data.data(), data.size())) {
        show("ZIP: Fail to read file: " + archive + " " + archiveErrorText(plat::lastError()), ArchiveRed);
        return;
    }
    if (code.size() < static_cast<size_t>(n)) code.resize(static_cast<size_t>(n), 0);
    for (long long w = c; w < n; ++w)
        code[static_cast<size_t>(w)] = 0;
    for (size_t k = 0; k < data.size(); ++k)
        code[static_cast<size_t>(c) + k / 4] |= static_cast<uint32_t>(static_cast<unsigned char>(data[k])) << (8 * (k % 4));
    code[KslArchiveStartWord] = static_cast<uint32_t>(c);
    imageWords = static_cast<int>(n);
}
