// The compile-and-load workflow around the controller-program window: the
// compile-need test of the auto-load, the compiler's messages and what they
// start, and the reading of a program's main source.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "comm/ksl_launch.h"
#include "comm/xnr_database.h"
#include "comm/xnr_int.h"
#include "firmware/core/compile_check.h"
#include "firmware/firmware_services.h"
#include "firmware/prog_windows.h"
#include "platform/gui/message_filter.h"
#include "platform/sys/log.h"
#include "platform/sys/save_failures.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/text_functions.h"

namespace {

constexpr const char* ProgCompileTag = "compile";
constexpr plat::Colorref CompileLogBackground = 0xEAE6E4;
constexpr plat::Colorref CompileLogRed = 0x0000FF;
constexpr plat::Colorref CompileLogBlue = 0xFA0000;
constexpr uint32_t CompileNotifyReload = 3026;
constexpr int64_t SourceLineNoJump = int64_t{1} << 31;

std::string compileSlaveDir(COMHAND& driver, int slave) {
    std::string dir;
    driver.withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr && !db->isBadSlave(slave)) dir = db->kslDir[static_cast<size_t>(slave)];
    });
    return dir;
}

void compileLog(AutoLoadLog* log, const std::string& text, plat::Colorref colour, int column) {
    if (log != nullptr) log->print(text.c_str(), column, colour, CompileLogBackground, 1, 0);
}

// The compiler is asked whether it said it cannot write the check file; the
// GUI thread is blocked meanwhile, so its message is taken out of the queue.
int compilerCheckFailure() {
    const int compiler = kslCompilerSlot().processId;
    plat::ThreadMessage m;
    if (compiler <= 0 || !plat::takeThreadMessage(CompileCheckFailMessage, compiler, m)) return 0;
    return m.wParam > 0 && m.wParam <= INT_MAX ? static_cast<int>(m.wParam) : EIO;
}

// Waits for the compiler's check file; false (and the reason in the log)
// when it did not come.
bool compileCheckArrived(const std::string& file, CompileCheck& check, AutoLoadLog* log) {
    int error = 0;
    switch (waitCompileCheck(file, check, compilerCheckFailure, error)) {
    case CompileCheckWait::Read:
        return true;
    case CompileCheckWait::Failed:
        compileLog(log, compileCheckFailureText(file, error), CompileLogRed, 0);
        logWarn(ProgCompileTag, "%s", compileCheckFailureText(file, error).c_str());
        return false;
    case CompileCheckWait::TimedOut:
        break;
    }
    compileLog(log, "Time out wait to KSL compilation", CompileLogRed, 0);
    return false;
}

} // namespace

int checkKslSupport(COMHAND& driver, int slave) {
    if (driver.slaveHasTaskVars(slave)) return 1;
    std::string name;
    char text[160];
    if (driver.slaveName(slave, name))
        std::snprintf(text, sizeof text, "Slave %s(%ld) not support KSL", name.c_str(),
                      static_cast<long>(slave));
    else
        std::snprintf(text, sizeof text, "Slave %ld not defined", static_cast<long>(slave));
    plat::userPrompt().messageBox(text, "", plat::MbOk | plat::MbIconWarning | plat::MbTopmost);
    return 0;
}

int readMainSourceName(std::string& mainSource, std::string& listPath, int slave, XnrInt* net) {
    mainSource.clear();
    listPath.clear();
    return net == nullptr ? 1 : readKslMainSource(*net, slave, mainSource, listPath);
}

int compileSlaveProgram(COMHAND& driver, int slave, int mode) {
    if (!driver.slaveHasTaskVars(slave)) return -1;
    std::string mainSource, listPath;
    if (readKslMainSource(driver, slave, mainSource, listPath) != 0) return 1;
    driver.compileKsl(mainSource, slave, mode, 1);
    return 0;
}

int testCompileNeeded(COMHAND& driver, int slave, AutoLoadLog* log, int mode) {
    const std::string file = compileSlaveDir(driver, slave) + CompileCheckFileName;
    std::error_code ec;
    std::filesystem::remove(file, ec);
    const int r = compileSlaveProgram(driver, slave, mode);
    if (r < 0) return 0;
    std::string name;
    driver.slaveName(slave, name);
    compileLog(log, name + ": Test if KSL need complilation", 0, 0);
    if (r >= 1) {
        compileLog(log, "Fail to detect main KSL file", CompileLogRed, 0);
        return -2;
    }
    CompileCheck check;
    if (!compileCheckArrived(file, check, log)) return -1;
    if (check.compare == 0)
        compileLog(log, "No need KSL compilation", 0, 2);
    else if (check.errors != 0)
        compileLog(log, "Need KSL compilation, Fail", CompileLogRed, 2);
    else
        compileLog(log, "Need KSL compilation, ended successfully", CompileLogBlue, 2);
    return static_cast<int>(check.errors);
}

namespace {

// A source line the user picked in the compiler's window: opened in the
// slave's editor unless only selected, and passed on to that editor.
void compilerShowSourceLine(const plat::ThreadMessage& message, XnrInt* net) {
    const int slave = static_cast<int>(message.wParam >> 24 & 0x1F);
    const std::string stored = kslCurrentSource(slave);
    if (stored.empty() || net == nullptr) return;
    std::string path = stored;
    std::string dir;
    net->withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr) db->slaveDir(dir, slave);
    });
    fullPathName(path, false, dir);
    if ((message.wParam & SourceLineNoJump) == 0) setKslSourceName(path, slave, *net, 0);
    const int editor = kslEditorSlot(slave).threadId;
    if (editor > 0) plat::postThreadMessage(editor, message.msg, message.wParam, message.lParam);
}

} // namespace

// Messages of the compile workflow count only from the programs this process
// started: the compiler's (2024, 2040, 2041, 2042) from the running compiler, an
// editor's end (2032) from that slave's editor. Anything else is dropped.
int handleCompilerMessage(const plat::ThreadMessage& message, XnrInt* net) {
    const uint32_t msg = message.msg;
    if (msg == CompileNotifyReload) {
        if (net == nullptr) return 0;
        net->setNotifyState(5);
        return 1;
    }
    if (msg != MsgShowSourceLine && msg != MsgLoadAfterCompile && msg != MsgCompileRunEnded &&
        msg != MsgEditorClosed && msg != CompileCheckFailMessage)
        return 0;
    const int source = kslMessageSource(message.senderPid);
    if (msg == MsgEditorClosed) {
        if (source >= 0 && source < KslSlaves)
            resetKslSourceSlot(source);
        else
            logInfo(ProgCompileTag, "editor end from pid %d dropped: not an editor this process started",
                    message.senderPid);
        return 0;
    }
    if (source != KslSlaves) {
        logInfo(ProgCompileTag, "message %u from pid %d dropped: not the compiler this process started", msg,
                message.senderPid);
        return 1;
    }
    switch (msg) {
    case MsgCompileRunEnded:
        return 1;
    case CompileCheckFailMessage:
        // Nobody waits for the file now; the compiler's window shows it too.
        logWarn(ProgCompileTag, "the compiler of slave %lld cannot write its %s: %s",
                static_cast<long long>(message.lParam), CompileCheckFileName,
                plat::saveErrorText(static_cast<int>(message.wParam)).c_str());
        return 1;
    case MsgLoadAfterCompile: {
        if (net == nullptr) return 0;
        const int mode = static_cast<int>(message.wParam);
        const int slave = static_cast<int>(message.lParam);
        if (slave < 0 || slave >= KslSlaves) return 1;
        if (mode != 0) {
            net->openKslWindowFor(slave, mode != 5);
        } else if (!kslCurrentSource(slave).empty()) {
            net->compileKsl(kslCurrentSource(slave), slave, 0, 1);
        }
        return 1;
    }
    case MsgShowSourceLine:
        compilerShowSourceLine(message, net);
        return 1;
    default:
        return 0;
    }
}

void closeCompiler() {
    closeKslCompiler();
}
