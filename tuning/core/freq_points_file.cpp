#include "tuning/core/freq_points_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "toolkit/text_functions.h"

namespace {

constexpr const char* freqPointsOpenFailText = "Fail to open frequncy points file '%s'";
constexpr const char* freqPointsOrderText = "%s line %ld: First frequncy should be less then second frequncy";
constexpr const char* freqPointsSyntaxText = "%s line %ld: Syntax error";
constexpr const char* freqPointsReadText = "read %ld points from '%s'";

// The message with the whole path (printedC would cut a long one).
template <class... Args>
std::string freqPointsText(const char* format, Args... args) {
    const CNumericScope cNumbers;
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, args...);
    out.resize(static_cast<size_t>(n));
    return out;
}

struct FreqPointsFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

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
    std::unique_ptr<std::FILE, FreqPointsFileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file) {
        message = freqPointsText(freqPointsOpenFailText, path.c_str());
        return -1;
    }
    points.clear();
    char line[FreqPointsLineChars + 1];
    long number = 0;
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        ++number;
        const int rc = freqPointsFromLine(line, points);
        if (rc != 0) {
            message = freqPointsText(rc == -2 ? freqPointsOrderText : freqPointsSyntaxText, path.c_str(), number);
            return rc;
        }
    }
    std::sort(points.begin(), points.end());
    // Of two points closer than 1e-9 the later one stays.
    std::vector<double> kept;
    kept.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        if (i + 1 == points.size() || points[i + 1] - points[i] >= FreqPointsSameBelow) kept.push_back(points[i]);
    points.swap(kept);
    const long count = static_cast<long>(points.size());
    message = freqPointsText(freqPointsReadText, count, path.c_str());
    return count;
}
