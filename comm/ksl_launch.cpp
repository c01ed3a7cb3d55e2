// Compiler and editor launch (see ksl_launch.h).
#include "comm/ksl_launch.h"

#include <strings.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "comm/comhand_internals.h"
#include "comm/xnr_database.h"
#include "platform/sys/last_error.h"
#include "platform/sys/log.h"
#include "platform/sys/program_location.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/thread_messages.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"

namespace {

const char KslLaunchTag[] = "ksllaunch";

// Both slot kinds and the program settings live here for the whole process; the three initialised
// fields hold their defaults until a setter replaces them.
struct KslTables {
    std::array<ProgramSlot, KslSlaves> editors;
    ProgramSlot compiler;
    std::array<std::string, KslSlaves> sources;
    std::string compilerProgram = KslDefaultCompiler;
    std::string editorProgram = KslDefaultEditor;
    long editorReadyMs = KslEditorReadyMs;
};

// The static is built on the first call, so the accessors below work however early they are used.
KslTables& tables() {
    static KslTables t;
    return t;
}

bool validSlave(int slave) {
    return slave >= 0 && slave < KslSlaves;
}

// Only `process` tells whether a program runs. The ids in the slot can outlive it, so they must
// not be used for this test.
bool running(const ProgramSlot& slot) {
    return slot.process.load() != 0;
}

// A failed delivery is only logged, and callers carry on as if the message had arrived.
void post(const ProgramSlot& slot, uint32_t message, int64_t wParam) {
    if (!plat::postThreadMessage(slot.threadId, message, wParam, 0))
        logInfo(KslLaunchTag, "message %u to pid %d not delivered", message, slot.threadId);
}

std::string cutSource(const std::string& file) {
    return file.substr(0, KslSourceSize - 1);
}

// The part of a path after its last separator.
std::string fileNamePart(const std::string& path) {
    // The set holds both slash and backslash, so either ends the directory: "a\b/c.src" gives
    // "c.src".
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The separator stays on the result, "/p/a.fst" giving "/p/"; a bare name gives an empty string.
std::string directoryPart(const std::string& path) {
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

// The compiler's argument vector for the fields after its name, and the
// command line shown for it. A compiler named without a directory is the one
// beside our own executable, else on PATH; its path stays one argument
// whatever it holds.
std::vector<std::string> compilerArguments(const std::string& fields, std::string& command) {
    const std::string program = plat::siblingProgramPath(kslCompilerProgram());
    command = program + fields;
    // Only the fields are split. The program goes in front afterwards, so blanks or stars in its
    // path never reach the splitter.
    std::vector<std::string> args = splitStarredLine(fields);
    args.insert(args.begin(), program);
    return args;
}

// The one-slave database the compiler reads when the network has several
// slaves; false (shown) when it cannot be written.
bool writeSingleSlaveFile(const std::string& path, const std::string& line) {
    // Cleared first so that an error left by an earlier call is not shown for this write; a
    // failure that sets no code is shown as EIO.
    plat::setLastError(0);
    if (plat::writeFileAtomic(path, line)) return true;
    if (plat::lastError() == 0) plat::setLastError(EIO);
    showOsError("Fail to create  " + path, plat::MbIconError);
    return false;
}

} // namespace

// An invalid slave yields slot 0 rather than an error, so a caller that changes the slot has to
// check the number first, as resetKslSourceSlot does.
ProgramSlot& kslEditorSlot(int slave) {
    return tables().editors[static_cast<size_t>(validSlave(slave) ? slave : 0)];
}

ProgramSlot& kslCompilerSlot() {
    return tables().compiler;
}

const std::string& kslCurrentSource(int slave) {
    return tables().sources[static_cast<size_t>(validSlave(slave) ? slave : 0)];
}

void setKslCompilerProgram(const std::string& path) {
    tables().compilerProgram = path;
}

void setKslEditorProgram(const std::string& path) {
    tables().editorProgram = path;
}

void setKslEditorReadyWaitMs(long ms) {
    tables().editorReadyMs = ms;
}

const std::string& kslCompilerProgram() {
    return tables().compilerProgram;
}

const std::string& kslEditorProgram() {
    return tables().editorProgram;
}

// This only clears the record and does not end the program. Afterwards kslMessageSource no longer
// recognises its pid.
void resetKslSourceSlot(int slave) {
    if (!validSlave(slave)) return;
    ProgramSlot& s = kslEditorSlot(slave);
    s.process.store(0);
    s.processId = -1;
    s.threadId = -1;
}

// The program started last in a slot, also once it has ended: a program's
// last messages (the compiler's "load after compile", an editor's end) are
// posted as it exits and may be handled after its watcher has seen the end.
// A later start or a reset of the slot takes the pid out.
int kslMessageSource(int pid) {
    // Idle slots hold -1 after a reset, so without this test a pid of -1 would match one of them.
    if (pid <= 0) return -1;
    if (kslCompilerSlot().processId == pid) return KslSlaves;
    for (int s = 0; s < KslSlaves; ++s)
        if (kslEditorSlot(s).processId == pid) return s;
    return -1;
}

// One pass with two flags: `starred` makes blanks ordinary characters, `inWord` tells whether an
// argument is pending. " *a b* 3" gives "*a b*" and "3", and runs of blanks give no empty
// arguments. A star without a partner keeps the rest of the line in one argument.
std::vector<std::string> splitStarredLine(const std::string& line) {
    std::vector<std::string> args;
    std::string current;
    bool starred = false, inWord = false;
    for (char c : line) {
        if ((c == ' ' || c == '\t') && !starred) {
            if (inWord) args.push_back(current);
            current.clear();
            inWord = false;
            continue;
        }
        if (c == '*') starred = !starred;
        current += c;
        inWord = true;
    }
    if (inWord) args.push_back(current);
    return args;
}

// The event is not cleared here; runKslEditor does that before the start. The result of the wait
// is not looked at, so a time-out continues just like an answer, and the event is left set either
// way.
void waitEditorReady(plat::NamedEvent& event) {
    event.wait(tables().editorReadyMs);
    event.set();
}

// Both outputs are cleared first, so no database or a bad slave gives 1 with empty strings. If
// only the list file is unusable the result is also 1, but `listPath` stays filled in.
int readKslMainSource(const COMHAND& driver, int slave, std::string& mainSource, std::string& listPath) {
    mainSource.clear();
    listPath.clear();
    std::string dir;
    driver.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr || db->isBadSlave(slave)) return;
        db->slaveProgFile(slave, "fst", listPath);
        dir = db->kslDir[static_cast<size_t>(slave)];
    });
    std::string first;
    if (listPath.empty() || !readSourceListHead(listPath, first)) return 1;
    // No separator is added between the two, so `kslDir` has to end with its own.
    mainSource = dir + first;
    return 0;
}

bool readSourceListHead(const std::string& listPath, std::string& first) {
    // At most 100 paths, each at most a path's length with its line end.
    constexpr size_t listMaxBytes = 100 * (4096 + 2);
    std::string text;
    // The limit works out at 100 * 4098 = 409800 bytes.
    if (!plat::readWholeFile(listPath, text, listMaxBytes)) return false;
    // Without a line feed find() gives npos and the whole text is taken as the first line.
    first = text.substr(0, text.find('\n'));
    while (!first.empty() && (first.back() == '\r' || first.back() == ' '))
        first.pop_back();
    return !first.empty();
}

int setKslSourceName(const std::string& file, int slave, COMHAND& driver, long extra) {
    if (!validSlave(slave)) return 0;
    std::string mainSource, listPath;
    const bool haveList = readKslMainSource(driver, slave, mainSource, listPath) == 0;
    // Case is ignored, and a match on the file name alone is enough, so the main source is also
    // recognised when `file` comes without its directory.
    const bool isMain =
        haveList && (strcasecmp(file.c_str(), mainSource.c_str()) == 0 ||
                     strcasecmp(fileNamePart(file).c_str(), fileNamePart(mainSource).c_str()) == 0);
    const std::string shown = isMain ? listPath : file;
    tables().sources[static_cast<size_t>(slave)] = cutSource(shown);
    // The list's directory is preferred even when another file is shown; the file's own directory
    // serves only when no list could be read.
    const std::string dir = directoryPart(haveList ? listPath : shown);
    // runKslEditor returns 0 only after its wait for the editor, so this message follows that
    // wait. The value returned below does not depend on whether the editor started.
    if (driver.runKslEditor(shown, dir, slave, driver.mainProgram(), extra) == 0)
        post(kslEditorSlot(slave), KslMsgShowSource, 0);
    return isMain ? 1 : 0;
}

void closeKslCompiler() {
    stopThread(kslCompilerSlot(), KslMsgCompilerClose, KslCompilerCloseWaitMs);
}

// Every slot is passed to stopThread without checking whether it is running. Editors get that
// function's default wait, while the compiler gets KslCompilerCloseWaitMs.
void closeKslPrograms() {
    for (int s = 0; s < KslSlaves; ++s)
        stopThread(kslEditorSlot(s), KslMsgCompilerClose);
    closeKslCompiler();
}

// ---- the driver's operations ---------------------------------------------------------------

int COMHAND::compileKsl(const std::string& source, int slave, int mode, int packFlag) {
    if (!validSlave(slave)) return 0;
    // There is a single compiler slot, so the previous run is closed before anything else, even if
    // a check below then ends this call.
    closeKslCompiler();
    std::string root, systemFile, kslDir, line;
    int slaves = 0;
    // Everything needed is copied out inside the callback. Without a database `kslDir` stays
    // empty, and the directory check below ends the call.
    withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        root = db->rootDir();
        db->systemFileName(systemFile);
        slaves = db->countSlaves();
        kslDir = db->kslDir[static_cast<size_t>(slave)];
        if (!db->isBadSlave(slave)) {
            char text[128];
            std::snprintf(text, sizeof text, "%s %ld %s\n", db->slaves[slave].name, static_cast<long>(slave),
                          db->slaves[slave].programDir);
            line = text;
        }
    });
    std::string dbFile = systemFile;
    // With several slaves the compiler gets a file describing just this one. It is written under
    // `root` but passed by its bare name, as `root` is a field of its own.
    if (slaves > 1) {
        if (!writeSingleSlaveFile(root + KslSingleSlaveFile, line)) return 0;
        dbFile = KslSingleSlaveFile;
    }
    std::string dirName = kslDir;
    // Trailing separators are cut for the check only, "/p/x//" becoming "/p/x"; stopping at one
    // character keeps "/" intact.
    while (dirName.size() > 1 && (dirName.back() == '/' || dirName.back() == '\\'))
        dirName.pop_back();
    if (dirName.empty() || !plat::isDirectory(dirName)) {
        plat::setLastError(ENOENT);
        showOsError("Fail to open directory: " + kslDir, plat::MbIconError);
        return 0;
    }
    ProgramSlot& editor = kslEditorSlot(slave);
    // Chooses whose id the compiler is given: ours when `mainProgram` is 1, otherwise the running
    // editor's, or 0 when there is none.
    const long notify =
        in_->mainProgram == 1 ? static_cast<long>(::getpid()) : (running(editor) ? editor.threadId : 0);
    char fields[1400];
    std::snprintf(fields, sizeof fields, " *%s* %ld *%s* *%s* %ld %ld %ld", source.c_str(),
                  static_cast<long>(mode), root.c_str(), dbFile.c_str(), notify, static_cast<long>(packFlag),
                  static_cast<long>(slave));
    std::string command;
    const std::vector<std::string> args = compilerArguments(fields, command);
    plat::NamedEvent ready;
    ready.open(KslEditorEvent);
    tables().sources[static_cast<size_t>(slave)] = cutSource(source);
    if (running(editor)) post(editor, KslMsgCompileStarting, 0);
    const int started = runProgramArgv(args, command, kslDir.c_str(), kslCompilerSlot(), 0);
    const ProgramSlot& compiler = kslCompilerSlot();
    // Both slots are read again because either program may have ended since the first message, and
    // the compiler's id is known only after its start.
    if (running(editor) && running(compiler)) post(editor, KslMsgCompilerStarted, compiler.threadId);
    return started;
}

// Returns 0 on success and 1 on failure, the reverse of runProgramArgv, whose 0 means that nothing
// was started.
int COMHAND::runKslEditor(const std::string& file, const std::string& directory, int slave, int notify,
                          long extra) {
    if (!validSlave(slave)) return 1;
    const long thread = notify == 1 ? static_cast<long>(::getpid()) : 0;
    const std::string name = fileNamePart(file);
    const size_t dot = name.find('.');
    // "fst" is searched for from the first dot on, so "a.b.fst" counts as a list but "fst.src"
    // does not.
    const bool sourceList = dot != std::string::npos && name.find("fst", dot) != std::string::npos;
    std::vector<std::string> args{kslEditorProgram()};
    std::string command = kslEditorProgram();
    // Only a source list is opened with the notify id, slave and `extra`; any other file is passed
    // alone. `args` and `command` are built in parallel and have to be changed together.
    if (sourceList) {
        args.insert(args.end(),
                    {"-o", file + "*", std::to_string(thread), std::to_string(slave), std::to_string(extra)});
        command += " -o " + file + "* " + std::to_string(thread) + " " + std::to_string(slave) + " " +
                   std::to_string(extra);
    } else {
        args.push_back(file);
        command += " " + file;
    }
    // The event is made and cleared before the start, so an editor that is
    // ready at once is not missed.
    plat::NamedEvent ready;
    const bool haveEvent = ready.open(KslEditorEvent);
    if (haveEvent) ready.reset();
    const char* dir = directory.empty() ? nullptr : directory.c_str();
    if (runProgramArgv(args, command, dir, kslEditorSlot(slave), KslMsgEditorRunning) == 0) return 1;
    if (haveEvent) waitEditorReady(ready);
    return 0;
}

// The stars are part of the single file argument, and the result of the start is ignored.
void COMHAND::runLogViewer() {
    const std::string program = toolDirectory() + "evtrail";
    const std::string file = hisLogFilePath(historySettings());
    runProgramArgv({program, "*" + file + "*"}, program + " *" + file + "*", nullptr, in_->logViewerSlot,
                   ComToolRunningMessage);
}

// ---- choosing the programs ----------------------------------------------------------------------

namespace {
// Programs here have no ".exe": the dialog also offers every file, and adds
// no extension to a typed name.
void kslChooseProgram(const std::string& filter, const std::string& current,
                      void (*store)(const std::string&)) {
    plat::FileDialogRequest request;
    // The filter has to end in "||": its last bar is dropped, so that the extra pair follows the
    // remaining one and a new "||" closes the list.
    request.filter = filter.substr(0, filter.size() - 1) + "All files (*)|*||";
    request.initialPath = current;
    std::string path;
    // The setter runs only when the dialog reports a choice; otherwise the current program stays.
    if (plat::userPrompt().fileDialog(request, path)) store(path);
}
} // namespace

void COMHAND::chooseCompilerPath() {
    kslChooseProgram("Copiler exe file (*.exe) | *.exe||", kslCompilerProgram(), setKslCompilerProgram);
}

void COMHAND::chooseEditorPath() {
    kslChooseProgram("Editor exe file (*.exe) | *.exe||", kslEditorProgram(), setKslEditorProgram);
}

// This slot belongs to the driver object, unlike the editor and compiler slots, which the whole
// process shares.
ProgramSlot& COMHAND::logViewerSlot() {
    return in_->logViewerSlot;
}
