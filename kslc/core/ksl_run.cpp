// A run of the compiler: COMFILE from construction to its report, with the
// comparison and the question of the mode in between.
#include "kslc/core/ksl_run.h"

#include <filesystem>

#include "firmware/core/compile_check.h"
#include "kslc/core/comfile.h"
#include "platform/sys/last_error.h"
#include "platform/sys/log.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/thread_messages.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* KslRunTag = "kslrun";
}

const char* kslCompareText(int result) {
    static constexpr const char* texts[] = {
        "ok", "Size conflict", "Not equal", "error not defined", "Compile error", "Out File error"};
    return result >= 0 && result <= 5 ? texts[result] : "";
}

std::string kslBaseName(const std::string& workDir) {
    fs::path p = fs::path(workDir).lexically_normal();
    if (p.has_filename()) return p.filename().string();
    return p.parent_path().filename().string();
}

bool kslModeShowsWindowAtStart(long mode) {
    return mode < 2 || mode > 5;
}

bool kslWriteCheckFile(const std::string& workDir, int compare, int errors) {
    return plat::writeFileAtomic(workDir + "/" + KslCheckFile,
                                 std::to_string(compare) + "\r\n" + std::to_string(errors) + "\r\n\r\n");
}

bool kslFinishCheckFile(const std::string& workDir, const KslRunResult& result, long caller, long slave,
                        KslRunHost& host) {
    if (kslWriteCheckFile(workDir, result.compare, result.errors)) return true;
    const int error = plat::lastError();
    host.line(kslWriteFailureText(workDir + "/" + KslCheckFile, error), KslColourRed);
    if (caller != 0 &&
        !plat::postThreadMessage(static_cast<int>(caller), CompileCheckFailMessage, error, slave))
        logWarn(KslRunTag, "cannot tell the caller %ld that the check file is missing", caller);
    return false;
}

namespace {

// The request's settings into the compile, its lines and progress to the host.
void runSetUp(COMFILE& c, const KslRunRequest& request, KslRunHost& host) {
    c.base = kslBaseName(request.workDir);
    c.mode = static_cast<int>(request.mode);
    c.dozip = request.dozip;
    c.clock = request.clock;
    c.sevenZip = request.sevenZip;
    c.sevenZipTimeoutMs = request.sevenZipTimeoutMs;
    c.failCodeBuffer = request.failCodeBuffer;
    c.listingOn = request.mode == 1;
    c.windowLine = [&h = host](const std::string& text, uint32_t colour) { h.line(text, colour); };
    c.progress = [&h = host](const std::string& text) { h.progress(text); };
}

// The window's first lines: what is compiled, where, and for which slave.
void runShowHeader(const KslRunRequest& request, const std::string& main, const XnrDataBase& db,
                   KslRunHost& host) {
    std::string network;
    db.describeNetwork(network, false);
    const int s = static_cast<int>(request.slave);
    const std::string slaveName = s >= 0 && s < XnrMaxSlaves ? db.slaves[s].name : "";
    host.line("Main input file: " + main, KslColourDarkBlue);
    host.line("KSL working dir: " + request.workDir, KslColourDarkBlue);
    host.line("Configuration file: " + network, KslColourDarkBlue);
    host.line("Slave: " + slaveName + "(" + std::to_string(request.slave) + ")", KslColourDarkBlue);
}

// The log opened and the listing emptied; false (and a red line) when either fails.
bool runOpenFiles(COMFILE& c, const std::string& lstPath, KslRunHost& host) {
    const std::string logPath = c.outputPath("log");
    if (!c.openLog(logPath)) {
        host.line(kslWriteFailureText(logPath, plat::lastError()), KslColourRed);
        return false;
    }
    if (!plat::writeFileAtomic(lstPath, {})) {
        host.line(kslWriteFailureText(lstPath, plat::lastError()), KslColourRed);
        return false;
    }
    return true;
}

// Preprocess and compile; the image's words when there was no error.
void runCompile(COMFILE& c, const XnrDataBase& db, int slave) {
    if (c.base.find(' ') != std::string::npos) {
        c.writeLogLine("warning: the program directory '" + c.base +
                       "' holds a blank; the loaders cannot read the version line of its image\r\n");
        ++c.warningCount;
    }
    c.errorCount += c.preprocess();
    c.loadSlave(db, slave);
    if (c.errorCount == 0) c.compileStatements();
    c.imageWords = c.errorCount == 0 ? c.codeIndex : 0;
}

// Mode 2: the program changed; the user decides whether it is compiled now.
bool runAskCompile(const KslRunRequest& request, const std::string& caption, KslRunHost& host,
                   KslRunResult& result) {
    const std::string q = std::string("Detect that KSL program need compilation.  Do you wish to ") +
                          (request.caller ? "Compile+load" : "Compile") + " it now?";
    if (host.ask(q, caption)) {
        result.window = KslWindowAfter::Show;
        result.loadRequested = true;
        return true;
    }
    result.window = KslWindowAfter::Close;
    return false;
}

// The modes that compare, after a change: what becomes of the window and the
// load; false when the outputs are not to be written.
bool runAfterChange(const KslRunRequest& request, const COMFILE& c, const std::string& caption,
                    KslRunHost& host, KslRunResult& result) {
    switch (request.mode) {
    case 2:
        return runAskCompile(request, caption, host, result);
    case 3:
        if (host.ask(" KSL program has been compiled.  Do you wish to load it now?", caption)) {
            result.window = KslWindowAfter::Show;
            result.loadRequested = true;
        } else {
            // Hidden, the caller closes it; started by hand nobody would.
            result.window = request.caller ? KslWindowAfter::Hidden : KslWindowAfter::Show;
        }
        return true;
    case 4:
        result.window = c.errorCount > 0 ? KslWindowAfter::Show : KslWindowAfter::Close;
        return true;
    default: // 5
        result.loadRequested = true;
        result.window = c.errorCount > 0 ? KslWindowAfter::Show
                        : request.caller ? KslWindowAfter::Hidden
                                         : KslWindowAfter::Close;
        return true;
    }
}

// The modes that compare the new image with the previous one; false when the
// outputs are not to be written.
bool runCompare(const KslRunRequest& request, COMFILE& c, KslRunHost& host, KslRunResult& result) {
    result.compare = c.compareOutput();
    const std::string caption = result.source + "  (" + kslCompareText(result.compare) + ")";
    if (result.compare != 0) return runAfterChange(request, c, caption, host, result);
    if (request.mode == 5) host.inform("No changes detected.", caption);
    result.window = KslWindowAfter::Close;
    return false;
}

// The log put in place and the listing written. A log that did not reach
// the disk is shown as the listing is, not counted: the outputs are written
// by then. The previous run's log, still there, is not this run's.
void runCloseFiles(COMFILE& c, const std::string& lstPath, KslRunHost& host, KslRunResult& result) {
    result.logWritten = c.closeLog();
    if (!result.logWritten)
        host.line(kslWriteFailureText(c.outputPath("log"), plat::lastError()), KslColourRed);
    if (!plat::writeFileAtomic(lstPath, c.listing))
        host.line(kslWriteFailureText(lstPath, plat::lastError()), KslColourRed);
}

void runWriteOutputs(COMFILE& c) {
    const std::string version = c.versionLine();
    if (c.errorCount == 0) c.writeUserTables(version);
    c.writeCodeImage(version);
    c.writeDebugFile();
}

} // namespace

KslRunResult kslRunCompile(const KslRunRequest& request, const XnrDataBase& db, KslRunHost& host) {
    KslRunResult result;
    std::string main = request.mainSource;
    if (main.find('.') == std::string::npos) main += ".ksl";
    COMFILE c(request.workDir, main);
    runSetUp(c, request, host);
    result.base = c.base;
    runShowHeader(request, main, db, host);
    const std::string lstPath = c.outputPath("lst");
    if (!runOpenFiles(c, lstPath, host)) {
        result.errors = 1;
        result.compare = kslModeShowsWindowAtStart(request.mode) ? 0 : 4;
        result.window = KslWindowAfter::Show;
        return result;
    }
    runCompile(c, db, static_cast<int>(request.slave));
    result.ranToEnd = true;
    c.writeSourceList();
    c.packSources();
    result.source = c.currentFile >= 0 && c.currentFile < static_cast<int>(c.sourceFiles.size())
                        ? c.sourceFiles[static_cast<size_t>(c.currentFile)]
                        : main;
    const bool compares = !kslModeShowsWindowAtStart(request.mode);
    if (!compares || runCompare(request, c, host, result)) runWriteOutputs(c);
    c.writeReport();
    runCloseFiles(c, lstPath, host, result);
    result.errors = c.errorCount;
    result.warnings = c.warningCount;
    for (const auto& v : c.variables)
        if (v.sizeCode & 0x80) result.userVariables.push_back(v);
    return result;
}
