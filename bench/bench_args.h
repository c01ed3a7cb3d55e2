#pragma once
// The benches' arguments: a run that would measure nothing (no time, a
// number that is not one) is refused, never reported as a goal met.
#include <cstdlib>

// `text` as a number of seconds above 0; false (and `seconds` untouched)
// for anything else.
inline bool parseBenchSeconds(const char* text, double& seconds) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != 0 || !(value > 0)) return false;
    seconds = value;
    return true;
}
