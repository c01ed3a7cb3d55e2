// Reads arbitrary bytes as a frequency points file; the points must come out
// sorted, finite and within the limit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "platform/sys/raw_file.h"
#include "tuning/core/freq_points_file.h"

KESTRA_FUZZ_TARGET(fuzz_freq_points) {
    int fd = ::memfd_create("points", MFD_CLOEXEC);
    if (fd < 0) return 0;
    plat::RawFile file(fd);
    if (size > 0 && !file.write(data, size)) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::vector<double> points;
    std::string message;
    const long n = readFreqPointsFile(path, points, message);
    if (n < 0) return 0;
    if (static_cast<size_t>(n) != points.size() || points.size() > FreqPointsMax) std::abort();
    for (size_t i = 0; i < points.size(); ++i) {
        if (!std::isfinite(points[i])) std::abort();
        if (i > 0 && !(points[i] - points[i - 1] >= FreqPointsSameBelow)) std::abort();
    }
    return 0;
}
