// A slave's ".seg" file as the DSP memory view reads it, with the blocks and
// layout of the core type the first byte picks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "firmware/core/dsp_segments.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_dsp_segments) {
    if (size < 2) return 0;
    const int core = data[0] % 24;
    const int height = 100 + data[1] * 4;
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    MemSegmentRead read = readSegmentLines(text);
    if (read.segments.size() > static_cast<size_t>(MemMaxSegments)) __builtin_trap();
    for (MemSegment& s : read.segments) {
        if (s.name.size() > MemSegNameKeep) __builtin_trap();
        normaliseSegment(s, core);
    }
    std::vector<MemBlock> blocks = memoryBlocks(core, read.segments, data[1] * 0x1000);
    layoutMemBlocks(blocks, height);
    (void)assignSegments(read.segments, blocks, core);
    layoutMemSegments(read.segments, blocks);
    (void)memViewWidth(blocks);
    return 0;
}
