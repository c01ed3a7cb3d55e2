/*
 * Passes tick computation on to the toolkit with the panes' fixed choices, dropping the scale it
 * also returns, and formats tick labels.
 */
#include "grafvue/core/plot_ticks.h"

#include <cstdio>

#include "toolkit/text_functions.h"

double niceStep(double max, double min, int minDistance, int pixels) {
    return niceGridStep(max, min, minDistance, pixels);
}

int linearTicks(double max, double min, int pixels, int minDistance, int maxCount, AxisTick* table) {
    double scale = 0;
    return makeLinearTicks(max, min, 0, pixels, minDistance, maxCount, table, scale, nullptr, nullptr);
}

int logTicks(double max, double min, int pixels, int maxCount, AxisTick* table) {
    double scale = 0;
    return makeLogTicks(max, min, pixels, maxCount, table, scale);
}

std::string tickLabel(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", value);
    std::string s = buf;
    trimExponent(s);
    // The sign gets its own character: "-1234.5" stays whole, whereas "0.12345" is too long and
    // becomes "0.12".
    if (s.size() > (s[0] == '-' ? 7u : 6u)) {
        std::snprintf(buf, sizeof buf, "%3.2g", value);
        s = buf;
        trimExponent(s);
    }
    return s;
}
