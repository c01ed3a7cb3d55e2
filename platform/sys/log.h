#pragma once
// One logging facility for core code: a per-file tag and a level. The level is
// taken from the environment variable KESTRA_LOG (error, warn, info, debug,
// trace; default warn) and the lines go to standard error.
#include <cstdarg>

namespace plat {

enum class LogLevel { Error = 0, Warn, Info, Debug, Trace };

bool logEnabled(LogLevel level);
void logWrite(LogLevel level, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

#define logError(tag, ...) ::plat::logWrite(::plat::LogLevel::Error, tag, __VA_ARGS__)
#define logWarn(tag, ...) ::plat::logWrite(::plat::LogLevel::Warn, tag, __VA_ARGS__)
#define logInfo(tag, ...) ::plat::logWrite(::plat::LogLevel::Info, tag, __VA_ARGS__)
#define logDebug(tag, ...) ::plat::logWrite(::plat::LogLevel::Debug, tag, __VA_ARGS__)
#define logTrace(tag, ...) ::plat::logWrite(::plat::LogLevel::Trace, tag, __VA_ARGS__)

} // namespace plat
