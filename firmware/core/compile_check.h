#pragma once
// The compile-check file that the compiler writes after every run into the
// program directory ("ksldetctres.tmp"): "%ld %ld", the compare result and
// the error count. The caller of a checking run waits for it in 100 ms turns
// on an injectable clock, so tests need not wait out the time limit.
#include <functional>
#include <string>

struct CompileCheck {
    long compare = 0;
    long errors = -3; // stays -3 when the file cannot be parsed
};

constexpr int CompileCheckLooks = 50;
constexpr long CompileCheckTurnMs = 100;

// Reads at most the first 49 bytes of `path`; false when it cannot be opened
// or is not a regular file.
bool readCompileCheck(const std::string& path, CompileCheck& out);
// Looks for the file up to CompileCheckLooks times, one clock turn apart;
// false when it never appeared.
bool waitCompileCheck(const std::string& path, CompileCheck& out);
// The clock of the wait (a call sleeps the given milliseconds); null restores
// the real one.
void setCompileCheckSleep(std::function<void(long)> sleep);
