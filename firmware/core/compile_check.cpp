/*
 * Turns the compiler's result file into a verdict for a caller that waits on it. The wait loop
 * reads the file, asks the caller's failure probe and then sleeps one turn. The sleep goes through
 * a replaceable function, which a mutex guards.
 */
#include "firmware/core/compile_check.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/sys/raw_file.h"
#include "platform/sys/save_failures.h"

namespace {

std::mutex compileCheckMutex;
std::function<void(long)> compileCheckSleep;

void compileCheckTurn(long ms) {
    std::function<void(long)> sleep;
    {
        // Copied under the lock but called outside it, so a sleeping waiter does not hold up
        // setCompileCheckSleep.
        std::lock_guard g(compileCheckMutex);
        sleep = compileCheckSleep;
    }
    if (sleep)
        sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

bool readCompileCheck(const std::string& path, CompileCheck& out) {
    out = CompileCheck{};
    plat::RawFile f = plat::RawFile::openRead(path);
    if (!f.valid()) return false;
    char text[50] = {};
    const long long n = f.read(text, 49);
    if (n < 0) return false;
    text[n] = 0;
    long compare = 0, errors = 0;
    const int fields = std::sscanf(text, "%ld %ld", &compare, &errors);
    // One number sets compare and leaves errors at -3; an empty file still returns true, so
    // callers must look at errors.
    if (fields >= 1) out.compare = compare;
    if (fields == 2) out.errors = errors;
    return true;
}

std::string compileCheckFailureText(const std::string& path, int error) {
    return "KSL compilation failed: cannot write '" + path + "': " + plat::saveErrorText(error);
}

CompileCheckWait waitCompileCheck(const std::string& path, CompileCheck& out,
                                  const std::function<int()>& failure, int& error) {
    error = 0;
    for (int look = 0; look < CompileCheckLooks; ++look) {
        if (readCompileCheck(path, out)) return CompileCheckWait::Read;
        // The file is looked for first: one that the compiler managed to
        // write after all is its verdict.
        if (failure && (error = failure()) != 0) return CompileCheckWait::Failed;
        compileCheckTurn(CompileCheckTurnMs);
    }
    // The last turn ended with a sleep of 100 ms, so a file written during it is still found here.
    if (readCompileCheck(path, out)) return CompileCheckWait::Read;
    if (failure && (error = failure()) != 0) return CompileCheckWait::Failed;
    return CompileCheckWait::TimedOut;
}

void setCompileCheckSleep(std::function<void(long)> sleep) {
    std::lock_guard g(compileCheckMutex);
    compileCheckSleep = std::move(sleep);
}
