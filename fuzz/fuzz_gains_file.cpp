// Parses arbitrary bytes as a gains file (with and without an axis prefix).
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/fuzz_target.h"
#include "platform/sys/raw_file.h"
#include "tuning/core/loop_files.h"

KESTRA_FUZZ_TARGET(fuzz_gains_file) {
    int fd = ::memfd_create("gains", MFD_CLOEXEC);
    if (fd < 0) return 0;
    plat::RawFile file(fd);
    if (size > 0 && !file.write(data, size)) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    GainsParse parse;
    parseGainsFile(path, size > 0 && (data[0] & 1) ? "X" : "", parse);
    for (const GainsEntry& e : parse.entries)
        (void)gainsLine(e.name, e.value);
    return 0;
}
