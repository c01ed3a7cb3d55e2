#pragma once
// printf into a std::string through a buffer of `Limit` bytes: longer output
// is cut at Limit - 1 characters, as the fixed buffers these texts were
// always formatted in cut it (message lines, log texts, file lines).
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace plat {

template <size_t Limit = 1024>
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

template <size_t Limit> std::string formatText(const char* format, ...) {
    char text[Limit];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

} // namespace plat
