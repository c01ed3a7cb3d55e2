// Diagram images from outside (".sal" files, the clipboard): RestoreImage on
// arbitrary bytes, sub-block insides included. What restores must build
// again into an image whose sizes and types read back (a record the first
// restore moved may still lie out of range, so a format error is allowed).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "algo/core/diagram.h"
#include "algo/core/diagram_image.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_diagram_image) {
    FakeControllerIo io;
    io.prefix = "X_";
    Diagram d;
    d.services.io = &io;
    RestoreImage(d, std::span<const uint8_t>(data, size), true, true, 0, nullptr, nullptr);
    std::vector<uint8_t> image;
    if (!BuildImage(d, true, 0, 0, image)) return 0;
    Diagram again;
    again.services.io = &io;
    const int rc = RestoreImage(again, image, true, true, 0, nullptr, nullptr);
    if (rc == ImageSizeConflict || rc == ImageUnknownType) std::abort();
    return 0;
}
