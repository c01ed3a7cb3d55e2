#pragma once
// The compile-check file that the compiler writes after every run into the
// program directory ("ksldetctres.tmp"): "%ld %ld", the compare result and
// the error count. The caller of a checking run waits for it in 100 ms turns
// on an injectable clock, so tests need not wait out the time limit.
#include <cstdint>
#include <functional>
#include <string>

struct CompileCheck {
    long compare = 0;
    long errors = -3; // stays -3 when the file cannot be parsed
};

// The compiler's thread message to its caller when it could not write the
// file: wParam the errno, lParam the slave. A caller that waits for the file
// then stops waiting and says why, instead of reporting a time-out.
constexpr uint32_t CompileCheckFailMessage = 2042;

constexpr int CompileCheckLooks = 50;
constexpr long CompileCheckTurnMs = 100;

// Reads at most the first 49 bytes of `path`; false when it cannot be opened
// or is not a regular file.
bool readCompileCheck(const std::string& path, CompileCheck& out);
// Looks for the file up to CompileCheckLooks times, one clock turn apart,
// asking `failure` (when given) before each turn whether the compiler said
// that it cannot write the file: its errno, 0 while it did not. A reported
// failure ends the wait at once (Failed, `error` set); a compiler that says
// nothing and writes nothing is waited for until the time-out (TimedOut).
// What the caller reports when the compiler could not write the file:
// "KSL compilation failed: cannot write '<path>': <reason of `error`>".
std::string compileCheckFailureText(const std::string& path, int error);
enum class CompileCheckWait { Read, Failed, TimedOut };
CompileCheckWait waitCompileCheck(const std::string& path, CompileCheck& out,
                                  const std::function<int()>& failure, int& error);
// The clock of the wait (a call sleeps the given milliseconds); null restores
// the real one.
void setCompileCheckSleep(std::function<void(long)> sleep);
