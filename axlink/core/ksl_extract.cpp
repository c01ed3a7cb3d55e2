/*
 * Brings a controller's KSL sources back from its flash into the program directory. One pass under
 * the database lock gathers the slave's addresses and paths; after that the work runs in a fixed
 * order: fetch the archive, store it in the "tmp" directory, unpack it with 7-Zip, copy the listed
 * files. The first three steps return an optional result, where an empty one means go on and a
 * value ends the extraction with that result. A single report object is handed through the steps
 * and writes both the window's lines and the caller's result text.
 */
#include "axlink/core/ksl_extract.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "comm/com_error_text.h"
#include "comm/comhand.h"
#include "comm/frames.h"
#include "comm/load_kind_table.h"
#include "comm/xnr_database.h"
#include "platform/sys/format_text.h"
#include "platform/sys/last_error.h"
#include "platform/sys/log.h"
#include "platform/sys/process.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/settings_store.h"
#include "platform/sys/user_prompt.h"

namespace {

constexpr const char* kslExtractTag = "axlink";
constexpr const char* kslExtractSevenZipKey = "software\\7-Zip";
constexpr const char* kslExtractSevenZipValue = "Path";
constexpr const char* kslExtractSevenZipName = "7z";
// The slot of the predefined variable that marks a slave keeping its sources.
constexpr int kslExtractSourceSlot = 67;
// A file taken out of the archive larger than this is not copied.
constexpr size_t kslExtractFileMaxBytes = size_t{64} << 20;

// Falls back to the bare number when the platform has no text for the code, so a message is never
// left without a reason.
std::string kslExtractOsText(int code) {
    std::string text;
    if (!plat::osErrorText(code, text)) text = "error " + std::to_string(code);
    return text;
}

// Tries the PATH entries in order, as a shell would. With "/usr/bin::/opt" and the name "7z" it
// tests /usr/bin/7z, ./7z and /opt/7z.
bool kslExtractOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest(path);
    while (true) {
        const size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        // By POSIX convention an empty PATH entry stands for the current directory.
        if (dir.empty()) dir = ".";
        if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        // Tested only after the entry was tried, because the last entry has no colon behind it.
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

// What the extraction learns of the slave under the database lock.
struct KslExtractSlave {
    bool keepsSources = false;
    int coreType = 0;
    uint32_t start = 0;     // the KSL region's first address
    uint32_t end = 0;       // its attribute block
    uint32_t units = 1;     // 16-bit words per address unit
    std::string programDir; // ends in '/'
    std::string listName;   // the program file's name with ".fst"
    bool raw = false;       // block reads there come as raw frame words
};

// Returns copies, so the later steps need no database lock while they wait on the link, on 7-Zip
// or on the user. With no database or a bad slave the defaults stay, and keepsSources = false
// makes the caller stop.
KslExtractSlave kslExtractSlave(COMHAND& driver, int slave) {
    KslExtractSlave s;
    driver.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr || db->isBadSlave(slave)) return;
        s.keepsSources = db->sysVars[slave][kslExtractSourceSlot].address != XnrUndefinedAddress;
        s.coreType = db->slaves[slave].coreType;
        const LoadKindRow* row = loadKindRow(s.coreType, LoadKindKsl);
        // The defined variable alone is not enough: without a KSL region in the load table there
        // is no address to read from, so support is withdrawn.
        if (row == nullptr || row->start == 0) {
            s.keepsSources = false;
            return;
        }
        s.start = row->start;
        s.end = db->flashRegion(slave, LoadKindKsl);
        // Offsets elsewhere count 16-bit words and are divided by this before they are added to a
        // flash address. On core types 19 and 20 one address covers two such words.
        s.units = s.coreType == 19 || s.coreType == 20 ? 2 : 1;
        s.programDir = db->kslDir[slave];
        std::string list;
        db->slaveProgFile(slave, "fst", list);
        const size_t slash = list.find_last_of('/');
        s.listName = slash == std::string::npos ? list : list.substr(slash + 1);
        int kind = 0, access = 0;
        db->classifyAddress(s.start, kind, access, slave);
        s.raw = access != 0;
    });
    return s;
}

// The extraction's reporting: the window, the boxes and the result text.
class KslExtractReport {
  public:
    KslExtractReport(KslExtractHost& host, bool boxes, std::string& resultText)
        : host_(host), boxes_(boxes), text_(resultText) {
        // Success is the starting value; outcome(), systemFailure() and finish() overwrite it when
        // there is something else to tell. The text is held by reference, so the caller's string
        // must outlive the report.
        text_ = "OK";
    }
    // An outcome with its line: in the window and as the result text; a box
    // when asked for.
    int outcome(int result, const std::string& text, const char* caption = nullptr, unsigned icon = 0) {
        host_.line(text, result != KslExtractOk);
        text_ = text;
        // A box needs both the caller's wish for boxes and a caption; without a caption the text
        // goes to the window and the result only.
        if (boxes_ && caption != nullptr) plat::userPrompt().messageBox(text, caption, plat::MbOk | icon);
        return result;
    }
    // A failure with the system's error: the error box (caption = the
    // failure line), both lines in the window, the line as the result text.
    int systemFailure(int result, const std::string& line, int error) {
        const std::string why = kslExtractOsText(error);
        if (boxes_) plat::userPrompt().messageBox(why, line, plat::MbOk | plat::MbIconError);
        host_.line(line, true);
        host_.line(why, true);
        // Only the failure line reaches the result text; the system's reason is shown in the box
        // and the window.
        text_ = line + "\n";
        return result;
    }
    // A list line that is not copied: noted in the window and the result text.
    void refusal(const std::string& line) {
        host_.line(line, true);
        // Collected here instead of written to the result text at once, because a refused line
        // does not end the copying and later refusals must be added to it.
        refusals_ += line + "\n";
    }
    // Refused lines replace "OK" as the text but leave the result at KslExtractOk.
    int finish() {
        if (!refusals_.empty()) text_ = refusals_;
        return KslExtractOk;
    }

  private:
    KslExtractHost& host_;
    bool boxes_;
    std::string& text_;
    std::string refusals_;
};

// The archive's bytes from the flash; 0 or the transfer's error.
int kslExtractRead(COMHAND& driver, int slave, const KslExtractSlave& s, const KslArchiveSpan& span,
                   KslExtractHost& host, std::string& bytes) {
    bytes.clear();
    bytes.reserve(size_t{2} * span.sizeWords);
    // One chunk of 336 16-bit words arrives as 168 32-bit values; the + 1 would make room for an
    // odd chunk size.
    uint32_t values[(KslExtractChunkWords + 1) / 2];
    // Opened here but closed by the caller, so the early return on a transfer error needs no close
    // of its own.
    host.progressOpen(static_cast<int32_t>(span.sizeWords));
    for (uint32_t done = 0; done < span.sizeWords;) {
        const uint32_t chunk = std::min<uint32_t>(KslExtractChunkWords, span.sizeWords - done);
        // Rounds up, since the transfer counts 32-bit values: a last chunk of 5 words reads 3
        // values, and the surplus half is dropped below.
        const int count = static_cast<int>((chunk + 1) / 2);
        // The division leaves no remainder: the offset is twice a 32-bit word index and done grows
        // by 336 until the last chunk. With units = 2, offset 2000 and done 336 the read starts at
        // s.start + 1168.
        const uint32_t address = s.start + (span.offsetWords + done) / s.units;
        if (const int rc = driver.transferBlock(slave, values, address, count, 0, true); rc != 0) return rc;
        for (int k = 0; k < count; ++k) {
            uint32_t v = values[k];
            // Raw blocks still have the byte order of the link's frames, so the value is rebuilt
            // from its bytes before it is split up.
            if (s.raw) {
                uint8_t b[4];
                std::memcpy(b, &values[k], 4);
                v = getFrameWord32(b);
            }
            // Low byte first, which puts the lower 16-bit word ahead of the upper one. The size
            // limit cuts the padding of an odd chunk: 5 words end at 10 bytes although 3 values
            // hold 12. Extra bytes would lengthen the archive.
            for (int b = 0; b < 4 && bytes.size() < size_t{2} * (done + chunk); ++b)
                bytes += static_cast<char>((v >> (8 * b)) & 0xFF);
        }
        done += chunk;
        host.progressStep(static_cast<int32_t>(done));
    }
    return 0;
}

// Copies `source` to `target` unless the target exists and the user keeps
// it; creates the target's directories. 0, or the system's error.
int kslExtractCopy(const std::string& source, const std::string& target, bool ask, bool& skipped) {
    // A kept file also returns 0, so this flag is the only thing that tells it from a copied one.
    skipped = false;
    if (plat::fileExists(target) && ask) {
        const int answer = plat::userPrompt().messageBox(
            plat::formatText("Overwrite %s ?", target.c_str()), "confirm",
            plat::MbYesNo | plat::MbIconQuestion | plat::MbDefButton2 | plat::MbTaskModal | plat::MbTopmost);
        // Anything but a clear Yes keeps the existing file; the box's default button is No as
        // well.
        if (answer != plat::IdYes) {
            skipped = true;
            return 0;
        }
    }
    std::string data;
    // Read before the directories are made, so a missing or oversized source leaves no empty
    // directories behind. EIO stands in when the system recorded no error, because a 0 here would
    // count as success.
    if (!plat::readWholeFile(source, data, kslExtractFileMaxBytes))
        return plat::lastError() != 0 ? plat::lastError() : EIO;
    const size_t slash = target.find_last_of('/');
    // A slash at position 0 means the target lies directly in the root, where no directory has to
    // be made.
    if (slash != std::string::npos && slash > 0 && !plat::makeDirectories(target.substr(0, slash)))
        return plat::lastError() != 0 ? plat::lastError() : EIO;
    if (!plat::writeFileAtomic(target, data)) return plat::lastError() != 0 ? plat::lastError() : EIO;
    return 0;
}

} // namespace

bool kslArchiveSpan(uint32_t startWord, uint32_t imageWords, uint32_t regionWords, KslArchiveSpan& out) {
    out = KslArchiveSpan{};
    out.none = startWord == 0;
    // Worked out in 64 bits: twice a 32-bit start can exceed 32 bits, and the size must be able to
    // go negative for a start beyond the image's end.
    const int64_t offset = int64_t{2} * startWord;
    // Set before the checks so that a rejected size can still be shown. A start of 5000 with an
    // image of 30000 words gives offset 10000 and size 20000.
    out.size = static_cast<int64_t>(imageWords) - offset;
    // These limits also make the narrowing casts below lossless. The values come from flash, which
    // may hold something other than a program image.
    if (out.none || out.size < 1 || out.size > KslArchiveMaxWords || offset + out.size > regionWords)
        return false;
    out.offsetWords = static_cast<uint32_t>(offset);
    out.sizeWords = static_cast<uint32_t>(out.size);
    return true;
}

// Rebuilds the path from its components, so separators become '/' and empty or "." parts vanish:
// "src\.\lib/a.ksl" gives "src/lib/a.ksl" under programDir, with "a.ksl" as fileName. The outputs
// are cleared first, and target is filled only on success.
bool kslListTarget(const std::string& programDir, std::string_view line, std::string& target,
                   std::string& fileName, std::string& refusal) {
    target.clear();
    fileName.clear();
    refusal.clear();
    std::string shown(line);
    std::string relative;
    const bool absolute = !line.empty() && (line.front() == '/' || line.front() == '\\');
    // Catches "C:name" as well, which has a drive but no leading separator.
    const bool drive = line.size() >= 2 && line[1] == ':';
    bool climbs = false;
    size_t at = 0;
    // The <= lets an empty line or a trailing separator yield one last empty component, which is
    // then ignored; at ends as size + 1.
    while (at <= line.size()) {
        size_t next = line.find_first_of("/\\", at);
        if (next == std::string_view::npos) next = line.size();
        const std::string_view part = line.substr(at, next - at);
        // One ".." is enough to refuse the line, even where it would stay inside, as in "a/../b".
        // Names that merely contain dots, such as "a..b", pass.
        if (part == "..") climbs = true;
        if (!part.empty() && part != ".") {
            if (!relative.empty()) relative += '/';
            relative += part;
            fileName = std::string(part);
        }
        at = next + 1;
    }
    if (absolute || drive || climbs) {
        refusal = "Refused to copy '" + shown + "': outside the program directory";
        fileName.clear();
        return false;
    }
    if (relative.empty()) {
        refusal = "Refused to copy '" + shown + "': no file name";
        return false;
    }
    target = programDir + relative;
    return true;
}

std::vector<std::string> kslListLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    for (const char c : text) {
        // The length test comes before the character is added, so 300 characters without a break
        // give lines of 299 and 1. In a CR LF pair the LF finds an empty line, which is dropped.
        if (c == '\r' || c == '\n' || current.size() == KslListLineChars) {
            if (!current.empty()) lines.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before it is filled
            // again.
            current.clear();
            if (c == '\r' || c == '\n') continue;
        }
        current += c;
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

int kslFindSevenZip(std::string& program, std::string& errorText) {
    program.clear();
    errorText.clear();
    std::string dir;
    // The setting wins over the search path and is not checked for an existing program here; a
    // wrong directory shows up when the program is started.
    if (plat::readMachineValue(kslExtractSevenZipKey, kslExtractSevenZipValue, dir) && !dir.empty()) {
        if (dir.back() != '/') dir += '/';
        program = dir + kslExtractSevenZipName;
        return 0;
    }
    if (kslExtractOnPath(kslExtractSevenZipName)) {
        program = kslExtractSevenZipName;
        return 0;
    }
    // The key is looked at again only to choose the message: no key at all suggests a missing
    // installation, a key with no usable value a damaged one.
    if (!plat::machineKeyExists(kslExtractSevenZipKey)) {
        errorText =
            plat::formatText("7-Zip not installed (not found register key \"%s\")", kslExtractSevenZipKey);
        return -1;
    }
    errorText = plat::formatText("7-Zip: fail to find path at key \"%s\"", kslExtractSevenZipKey);
    return 254;
}

int kslRunAndWait(const std::vector<std::string>& args, KslExtractHost& host) {
    // Joined for the messages only; the program gets the arguments as a list, so blanks in a path
    // need no quoting.
    std::string commandText;
    for (const auto& a : args)
        commandText += (commandText.empty() ? "" : " ") + a;
    // Must come before the run, since each tick replaces the host's last line and would otherwise
    // overwrite an older message.
    host.line("  Wait ...", false);
    int turn = 0;
    plat::CaptureOptions options;
    options.timeoutMs = KslExtractRunTimeoutMs;
    options.maxOutput = KslExtractOutputBytes;
    options.tick = [&] {
        static constexpr char spin[] = {'\\', '|', '/', '-'};
        host.replaceLastLine(std::string("  Wait ... ") + spin[turn++ % 4]);
    };
    const plat::CapturedResult run = plat::runCaptured(args, options);
    // Blanks the waiting line in all three endings, before the failure text or the program's
    // output follows.
    host.replaceLastLine("");
    if (run.run == plat::CapturedRun::StartFailed) {
        // ENOENT stands in for a missing error number, so that a failed start cannot return 0.
        const int error = plat::lastError() != 0 ? plat::lastError() : ENOENT;
        host.line("fail run  '" + commandText + "' " + kslExtractOsText(error), true);
        return error;
    }
    if (run.run == plat::CapturedRun::TimedOut) {
        host.line("Time out run '" + commandText + "'", true);
        return -1;
    }
    // The text of the output decides between 0 and 1, with the case of "Error" significant. One
    // match marks the whole output as error lines.
    const bool failed = run.output.find("Error") != std::string::npos;
    size_t at = 0;
    while (at < run.output.size()) {
        size_t e = run.output.find('\n', at);
        // The last line may lack its line feed; it then runs to the end of the output.
        if (e == std::string::npos) e = run.output.size();
        std::string line = run.output.substr(at, e - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        host.line(line, failed);
        at = e + 1;
    }
    return failed ? 1 : 0;
}

namespace {

// The outcome for a failed read of the slave, in the library's wording.
int kslExtractReadError(KslExtractReport& report, COMHAND& driver, int slave, int rc) {
    return report.outcome(KslExtractReadFailed, comErrorText(rc, "", slave, &driver, ComTextTable::Axlink));
}

// Reads the zipped sources out of the slave's flash into `archive`; an
// outcome when there is none or the read fails.
std::optional<int> kslFetchArchive(COMHAND& driver, int slave, const KslExtractSlave& s,
                                   const std::string& name, KslExtractHost& host, KslExtractReport& report,
                                   std::string& archive) {
    uint32_t startWord = 0, imageWords = 0;
    // Both cells are read before the archive: the start cell says where it begins, the image size
    // where it ends. Dividing by units turns the 16-bit offsets 84 and 2 into 42 and 1 on cores
    // with 32-bit addresses.
    if (const int rc = driver.readVarAtAddress(slave, s.start + KslArchiveStartCell / s.units, startWord);
        rc != 0)
        return kslExtractReadError(report, driver, slave, rc);
    if (const int rc = driver.readVarAtAddress(slave, s.end + 2 / s.units, imageWords); rc != 0)
        return kslExtractReadError(report, driver, slave, rc);
    KslArchiveSpan span;
    // Brought to 16-bit words to match the span's units: 4096 addresses with units = 2 are 8192
    // words.
    const uint32_t regionWords = (s.end - s.start) * s.units;
    if (!kslArchiveSpan(startWord, imageWords, regionWords, span)) {
        // Separates a slave with no stored archive from one whose size makes no sense; span.size
        // is meaningful for the message in the second case.
        if (span.none)
            return report.outcome(
                KslExtractNoArchive,
                plat::formatText("'%s' flash not contain zipped KSL source file", name.c_str()),
                "No ksl sorce file", plat::MbIconWarning);
        return report.outcome(
            KslExtractBadSize,
            plat::formatText("'%s' KSL zip size =%lld is invalid (seems there is no KSL in flash)",
                             name.c_str(), static_cast<long long>(span.size)),
            "No ksl sorce file", plat::MbIconWarning);
    }
    const int rc = kslExtractRead(driver, slave, s, span, host, archive);
    // Closed before the result is looked at, so the progress window goes away after a failed
    // transfer too.
    host.progressClose();
    if (rc != 0) return kslExtractReadError(report, driver, slave, rc);
    return std::nullopt;
}

// Writes the archive to `archivePath` in the new directory `dir` and frees it.
std::optional<int> kslStoreArchive(const std::string& dir, const std::string& archivePath,
                                   std::string& archive, KslExtractReport& report) {
    if (!plat::makeDirectories(dir))
        return report.systemFailure(KslExtractNoDirectory,
                                    plat::formatText("Fail to create directory '%s'", dir.c_str()),
                                    plat::lastError());
    {
        plat::RawFile file = plat::RawFile::createWrite(archivePath);
        if (!file.valid())
            return report.systemFailure(KslExtractNoFile,
                                        plat::formatText("Fail open file '%s'", archivePath.c_str()),
                                        plat::lastError());
        // The close is checked like the write, because some write errors are reported only then.
        // The file must be closed before 7-Zip opens it.
        if (!file.write(archive) || !file.close())
            return report.systemFailure(KslExtractWriteFailed,
                                        plat::formatText("Fail to write file '%s'", archivePath.c_str()),
                                        plat::lastError() != 0 ? plat::lastError() : EIO);
    }
    // Up to 2,000,000 bytes (1,000,000 words) are no longer needed once the file is on disk.
    archive.clear();
    archive.shrink_to_fit();
    return std::nullopt;
}

// Unpacks the archive into `dir` with 7-Zip.
std::optional<int> kslUnpackArchive(const std::string& dir, const std::string& archivePath,
                                    KslExtractHost& host, KslExtractReport& report) {
    std::string program, lookupText;
    if (kslFindSevenZip(program, lookupText) != 0)
        return report.outcome(KslExtractNoSevenZip, lookupText, "Not installed ?", plat::MbIconError);
    // The command "e" unpacks without the archive's directories, so the files land side by side in
    // dir, where kslRestoreFiles looks them up by bare name. "-y" answers 7-Zip's questions, and
    // "-o" takes its directory with no blank between.
    const std::vector<std::string> args = {program, "e", "-y", "-o" + dir, archivePath};
    // A failed start, a timeout and an "Error" in the output share one result here; kslRunAndWait
    // has already put the details in the window.
    if (kslRunAndWait(args, host) != 0) {
        std::string commandText;
        for (const auto& a : args)
            commandText += (commandText.empty() ? "" : " ") + a;
        return report.outcome(KslExtractRunFailed, plat::formatText("Fail to run %s", commandText.c_str()),
                              "Error", plat::MbIconError);
    }
    return std::nullopt;
}

// Copies every file the unpacked list names (and the list) into the program
// directory; the final outcome.
int kslRestoreFiles(const KslExtractRequest& request, const KslExtractSlave& s, const std::string& dir,
                    KslExtractHost& host, KslExtractReport& report) {
    const std::string listPath = dir + "/" + s.listName;
    std::string listText;
    if (s.listName.empty() || !plat::readWholeFile(listPath, listText, kslExtractFileMaxBytes))
        return report.outcome(KslExtractOk, plat::formatText("Fail to open %s", listPath.c_str()), "Error",
                              plat::MbIconError);
    std::vector<std::string> lines = kslListLines(listText);
    // The list does not have to name itself; added last, it is restored by the same checks and
    // overwrite question as the sources.
    lines.push_back(s.listName);
    for (const std::string& line : lines) {
        std::string target, fileName, refusal;
        if (!kslListTarget(s.programDir, line, target, fileName, refusal)) {
            // A refused line is noted and skipped, whereas a failed copy below ends the run and
            // leaves the files already copied in place.
            report.refusal(refusal);
            continue;
        }
        // Source and target differ in shape: for the line "lib\a.ksl" the file is taken from
        // tmp/a.ksl and written to lib/a.ksl under the program directory.
        const std::string source = dir + "/" + fileName;
        bool skipped = false;
        if (const int error = kslExtractCopy(source, target, request.askOverwrite, skipped); error != 0)
            return report.systemFailure(
                KslExtractCopyFailed,
                plat::formatText("Fail to copy '%s ->%s'", source.c_str(), target.c_str()), error);
        if (!skipped) host.line("  " + target, false);
        logDebug(kslExtractTag, "%s %s", skipped ? "kept" : "restored", target.c_str());
    }
    host.line("OK", false);
    return report.finish();
}

} // namespace

int kslExtractSources(COMHAND& driver, const KslExtractRequest& request, KslExtractHost& host,
                      std::string& resultText) {
    KslExtractReport report(host, request.boxes, resultText);
    const int slave = request.slave;
    std::string name;
    driver.slaveName(slave, name);
    const KslExtractSlave s = kslExtractSlave(driver, slave);
    if (!s.keepsSources)
        return report.outcome(KslExtractNotSupported,
                              plat::formatText("Not support KSL sources flash stored  in '%s'", name.c_str()),
                              "Not support", plat::MbIconWarning);
    std::string archive;
    // The order of these steps matters: each one works on what the one before it left, first the
    // bytes in memory, then the archive file, then the unpacked files.
    if (auto done = kslFetchArchive(driver, slave, s, name, host, report, archive)) return *done;
    const std::string dir = s.programDir + "tmp";
    const std::string archivePath = dir + "/" + KslExtractArchiveName;
    if (auto done = kslStoreArchive(dir, archivePath, archive, report)) return *done;
    if (auto done = kslUnpackArchive(dir, archivePath, host, report)) return *done;
    return kslRestoreFiles(request, s, dir, host, report);
}
