// Reads arbitrary bytes as a graph file (either form), then writes the curve
// back and exports it as text, so every path behind a successful read runs.
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/fuzz_target.h"
#include "platform/sys/raw_file.h"
#include "tuning/core/bode_curve.h"

KESTRA_FUZZ_TARGET(fuzz_graph_file) {
    int fd = ::memfd_create("fgr", MFD_CLOEXEC);
    if (fd < 0) return 0;
    plat::RawFile in(fd);
    if (size > 0 && !in.write(data, size)) return 0;
    if (!in.seek(0)) return 0;
    BodeCurve curve;
    if (curve.read(in) > 0) return 0;
    plat::RawFile out = plat::RawFile::open("/dev/null", plat::GenericWrite, plat::OpenExisting);
    if (out.valid()) curve.write(out);
    curve.exportText("/dev/null", nullptr, 1);
    double re, im, m, f;
    curve.interpolate(10.0, re, im);
    curve.gainMargin(0, 1e9, m, f);
    curve.phaseMargin(0, 1e9, m, f);
    curve.bandwidth3dB(0, 1e9, f);
    return 0;
}
