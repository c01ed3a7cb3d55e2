#include "toolkit/program_start.h"

#include <unistd.h>

#include "platform/sys/log.h"
#include "platform/sys/process.h"
#include "platform/sys/thread_messages.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"

namespace {

const char ProgramStartTag[] = "progstart";
constexpr long WatchPeriodMs = 200;
constexpr long ReleaseWaitMs = 500; // after giving up on a program

// Waits for the child in 200 ms steps until it ends or someone else marks the
// slot idle; marks it idle itself only while it still names this child, so a
// late watcher never clears a newer start.
int watchProgram(std::atomic<int>& process, int pid) {
    plat::ChildProcess child(pid);
    while (process.load() == pid) {
        if (child.waitFor(WatchPeriodMs) != plat::WaitResult::TimedOut) break;
    }
    int expected = pid;
    process.compare_exchange_strong(expected, 0);
    if (child.ended())
        logDebug(ProgramStartTag, "pid %d ended with %d", pid, child.exitCode());
    else
        child.releaseToReaper();
    return 0;
}

// A watcher of an earlier start that was given up on lets go within one watch
// period. Wait for it without limit before the slot takes a new one: it refers
// to the slot, so it must not outlive it.
void retireWatcher(ProgramSlot& slot) {
    if (slot.watcher == nullptr) return;
    slot.watcher->joinFor(-1);
    slot.watcher.reset();
}

void reportStartFailure(const std::string& commandLine, ProgramSlot& slot) {
    slot.process.store(0);
    slot.processId = -1;
    slot.threadId = -1;
    showOsError("Fail to run '" + commandLine + "'", plat::MbIconError);
}

} // namespace

ProgramSlot::~ProgramSlot() {
    process.store(0);
    if (watcher != nullptr) watcher->joinFor(-1);
}

int runProgram(const std::string& commandLine, const char* currentDir, ProgramSlot& slot,
               uint32_t threadMessage) {
    return runProgramArgv(plat::splitCommandLine(commandLine), commandLine, currentDir, slot, threadMessage);
}

int runProgramArgv(const std::vector<std::string>& args, const std::string& commandLine,
                   const char* currentDir, ProgramSlot& slot, uint32_t threadMessage) {
    if (slot.process.load() != 0) {
        if (threadMessage != 0 && !plat::postThreadMessage(slot.threadId, threadMessage, ::getpid(), 0))
            logInfo(ProgramStartTag, "message %u to pid %d not delivered", threadMessage, slot.threadId);
        return 0;
    }
    retireWatcher(slot);
    int pid = plat::startProcess(args, currentDir);
    if (pid <= 0) {
        reportStartFailure(commandLine, slot);
        return 0;
    }
    slot.processId = pid;
    slot.threadId = pid;
    slot.process.store(pid);
    auto watcher = std::make_unique<plat::WorkerThread>();
    if (!watcher->start([&process = slot.process, pid] { return watchProgram(process, pid); })) {
        // Without a watcher nobody would mark the slot idle; reap in the background.
        plat::ChildProcess(pid).releaseToReaper();
        slot.process.store(0);
        return 1;
    }
    slot.watcher = std::move(watcher);
    return 1;
}

int runProgramArgs(const std::string& program, const std::string& arguments, ProgramSlot& slot,
                   uint32_t threadMessage) {
    return runProgram(program + " " + arguments, nullptr, slot, threadMessage);
}

int stopThread(ProgramSlot& slot, uint32_t threadMessage, long waitMs) {
    if (slot.process.load() == 0) return 0;
    if (threadMessage != 0) plat::postThreadMessage(slot.threadId, threadMessage, 0, 0);
    if (slot.watcher == nullptr || slot.watcher->joinFor(waitMs)) return 0;
    logInfo(ProgramStartTag, "pid %d did not close in time; given up", slot.threadId);
    slot.process.store(0);
    if (slot.watcher->joinFor(ReleaseWaitMs)) slot.watcher.reset();
    return -1;
}

bool waitThreadEnd(std::unique_ptr<plat::WorkerThread>& thread, const char* name, long timeoutMs) {
    if (thread == nullptr) return true;
    if (!thread->joinFor(timeoutMs)) {
        std::string text =
            std::string(name) + " does not want to die after timeout=" + std::to_string(timeoutMs) + " msec";
        logError(ProgramStartTag, "%s", text.c_str());
        plat::userPrompt().messageBox(text, "", plat::MbIconError | plat::MbTopmost);
        return false;
    }
    thread.reset();
    return true;
}
