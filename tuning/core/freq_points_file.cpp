#include "tuning/core/freq_points_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "platform/sys/last_error.h"
#include "platform/sys/raw_file.h"
#include "toolkit/text_functions.h"

namespace {

constexpr const char* freqPointsOpenFailText = "Fail to open frequncy points file '%s'";
constexpr const char* freqPointsOrderText = "%s line %ld: First frequncy should be less then second frequncy";
constexpr const char* freqPointsSyntaxText = "%s line %ld: Syntax error";
constexpr const char* freqPointsReadText = "read %ld points from '%s'";

// The message with the whole path (printedC would cut a long one).
template <class... Args> std::string freqPointsText(const char* format, Args... args) {
    const CNumericScope cNumbers;
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, args...);
    out.resize(static_cast<size_t>(n));
    return out;
}

// The next line of `text` from `at` as a line buffer of 99 characters takes
// it: through its line end, or its first 99 characters (the rest is the next
// line).
std::string_view freqPointsNextLine(std::string_view text, size_t& at) {
    const std::string_view rest = text.substr(at);
    const size_t nl = rest.substr(0, FreqPointsLineChars).find('\n');
    const std::string_view line = rest.substr(0, nl == std::string_view::npos ? FreqPointsLineChars : nl + 1);
    at += line.size();
    return line;
}

// The points of one line added to `points`: 0, or -2 / -3 as the file's result.
int freqPointsFromLine(const char* line, std::vector<double>& points) {
    if (line[0] == '/') return 0;
    double f1 = 0, f2 = 0, k = 0;
    // Numbers in the file have a decimal point whatever the client's locale.
    const CNumericScope cNumbers;
    const int n = std::sscanf(line, "%lg %lg %lg", &f1, &f2, &k);
    if (n <= 0) return 0;
    if (n == 1) {
        // Sorting needs numbers that compare.
        if (!std::isfinite(f1)) return -3;
        if (points.size() >= FreqPointsMax) return -3;
        points.push_back(f1);
        return 0;
    }
    if (n != 3) return -3;
    if (!std::isfinite(f1) || !std::isfinite(f2) || !std::isfinite(k)) return -3;
    if (!(f1 < f2)) return -2;
    // Without a first frequency above 0 and a step above 0 the range never
    // reaches its end.
    if (f1 <= 0 || k <= 0) return -3;
    for (long i = 0;; ++i) {
        const double f = f1 * std::pow(10.0, static_cast<double>(i) * k);
        if (!(f < f2)) break;
        if (points.size() >= FreqPointsMax) return -3;
        points.push_back(f);
    }
    if (points.size() >= FreqPointsMax) return -3;
    points.push_back(f2);
    return 0;
}

} // namespace

long readFreqPointsFile(const std::string& path, std::vector<double>& points, std::string& message) {
    std::string text;
    plat::setLastError(0);
    if (!plat::readWholeFile(path, text, FreqPointsFileMaxBytes)) {
        message = freqPointsText(freqPointsOpenFailText, path.c_str()) + plat::whyNotRead(plat::lastError());
        return -1;
    }
    points.clear();
    long number = 0;
    for (size_t at = 0; at < text.size();) {
        ++number;
        const std::string line(freqPointsNextLine(text, at));
        const int rc = freqPointsFromLine(line.c_str(), points);
        if (rc != 0) {
            message =
                freqPointsText(rc == -2 ? freqPointsOrderText : freqPointsSyntaxText, path.c_str(), number);
            return rc;
        }
    }
    std::sort(points.begin(), points.end());
    // Of two points closer than 1e-9 the later one stays.
    std::vector<double> kept;
    kept.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        if (i + 1 == points.size() || points[i + 1] - points[i] >= FreqPointsSameBelow)
            kept.push_back(points[i]);
    points.swap(kept);
    const long count = static_cast<long>(points.size());
    message = freqPointsText(freqPointsReadText, count, path.c_str());
    return count;
}
