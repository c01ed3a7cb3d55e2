/*
 * Filters log messages by level and prints them as single lines. The threshold is read from the
 * environment once, at the first logEnabled call. A message that passes is formatted into a local
 * buffer before the mutex is taken, so the lock covers only the output.
 */
#include "platform/sys/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace plat {

namespace {

LogLevel levelFromEnvironment() {
    const char* v = std::getenv("KESTRA_LOG");
    if (v == nullptr) return LogLevel::Warn;
    static const char* const names[] = {"error", "warn", "info", "debug", "trace"};
    // The names stand in LogLevel's order, so the index is the level: "debug" at 3 gives Debug.
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(v, names[i]) == 0) return static_cast<LogLevel>(i);
    return LogLevel::Warn;
}

std::mutex logMutex;

} // namespace

bool logEnabled(LogLevel level) {
    static const LogLevel configured = levelFromEnvironment();
    return level <= configured;
}

void logWrite(LogLevel level, const char* tag, const char* fmt, ...) {
    if (!logEnabled(level)) return;
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    static const char letters[] = "EWIDT";
    std::lock_guard g(logMutex);
    std::fprintf(stderr, "%c [%s] %s\n", letters[static_cast<int>(level)], tag, line);
}

} // namespace plat
