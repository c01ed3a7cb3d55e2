#pragma once
// Starting the system's companion programs, one running instance per program.
// Each program has a `ProgramSlot`, owned by the caller. Starting a program
// whose slot shows it running only posts that instance a thread message. A
// watcher thread per started program notices its end (and reaps it) and marks
// the slot idle. `stopThread` asks a started program to close and waits for it;
// `waitThreadEnd` waits for a worker thread of the system with a time-out.
//
// runProgram, stopThread and waitThreadEnd run on the calling (GUI) thread. The
// watcher shares only `ProgramSlot::process` with them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys/worker_thread.h"

// Messages that ask a started program to close: 2033 the system's own programs,
// 3024 the sibling tools.
enum : uint32_t { ChildCloseMessage = 2033, ToolCloseMessage = 3024 };

struct ProgramSlot {
    ProgramSlot() = default;
    // Releases a watcher that still runs and waits for it; a program that still
    // runs is left running and reaped when it ends.
    ~ProgramSlot();
    ProgramSlot(const ProgramSlot&) = delete;
    ProgramSlot& operator=(const ProgramSlot&) = delete;

    // The process handle: the process id of the running program, 0 when it does
    // not run. Written by the caller's thread and by the watcher.
    std::atomic<int> process{0};
    // The watcher of the program started last.
    std::unique_ptr<plat::WorkerThread> watcher;
    int processId = 0; // -1 after a failed start
    int threadId = 0;  // where thread messages go: the process id
};

// Runs `commandLine` (split into arguments by Windows rules, never through a
// shell) in `currentDir` when not null. When the slot shows the program running,
// posts `threadMessage` (when not 0) to it with our own id as wParam and 0 as
// lParam, and returns 0. Returns nonzero when a program was started. A failed
// start shows "Fail to run '<command line>'" with the system's text and leaves
// the slot idle with process id -1.
int runProgram(const std::string& commandLine, const char* currentDir, ProgramSlot& slot,
               uint32_t threadMessage);

// runProgram with the arguments already split (no splitting, no shell);
// `commandLine` only names the program in the failure message.
int runProgramArgv(const std::vector<std::string>& args, const std::string& commandLine,
                   const char* currentDir, ProgramSlot& slot, uint32_t threadMessage);

// runProgram with the command line "<program> <arguments>" and no directory.
int runProgramArgs(const std::string& program, const std::string& arguments, ProgramSlot& slot,
                   uint32_t threadMessage);

// Asks the slot's program to close with `threadMessage` (when not 0) and waits
// up to `waitMs` (500 ms) for its watcher to see it end: 0 when it ended or did
// not run. Otherwise marks the slot idle, gives the watcher up to 500 ms more to
// let go, and returns -1; the program is left running (and reaped when it ends).
constexpr long ProgramStopWaitMs = 500;
int stopThread(ProgramSlot& slot, uint32_t threadMessage, long waitMs = ProgramStopWaitMs);

// Waits up to `timeoutMs` for the worker `thread` to end and resets it: true.
// When it does not end, shows "<name> does not want to die after
// timeout=<ms> msec" and keeps `thread` as it is: false, and the caller keeps
// alive whatever the thread uses (never detached, never freed under it).
bool waitThreadEnd(std::unique_ptr<plat::WorkerThread>& thread, const char* name, long timeoutMs);
