#pragma once
// The DSP memory view's model, headless: the segment lines of a slave's
// ".seg" file, their normalisation to one address unit, the memory blocks of
// the slave's core type, which block holds which segment, the colours and the
// pixel layout of the block columns.
//
// Segment ends are exclusive here, as the database's segment reader takes
// them: a segment's length is end - start.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int MemMaxSegments = 20;
constexpr int MemMaxBlocks = 5;
constexpr size_t MemSegNameKeep = 51;
constexpr size_t MemSegLineMax = 140;

struct MemRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const MemRect&) const = default;
};

struct MemBlock {
    int64_t start = 0;
    int64_t end = 0; // inclusive
    int64_t size = 0;
    bool external = false;
    MemRect column;
    MemRect previousColumn;
    int64_t height = 0;
};

struct MemSegment {
    std::string name;
    int64_t start = 0;
    int64_t end = 0; // exclusive
    int64_t used = 0;
    int64_t length = 0;
    int factor = 2; // bytes per address unit after normalisation
    MemRect usedRect;
    MemRect freeRect;
    int block = -1;
    uint32_t fill = 0; // 0x00BBGGRR
    uint32_t hatch = 0;
    uint32_t label = 0;
};

constexpr uint32_t memRgb(int r, int g, int b) {
    return static_cast<uint32_t>(r & 255) | static_cast<uint32_t>(g & 255) << 8 |
           static_cast<uint32_t>(b & 255) << 16;
}

// Reads the segment lines ("%s %08x %08x %08x": name, start, end, used).
// Empty lines and lines starting with "/" are skipped; at most MemMaxSegments
// are read. formatErrorLine: 0, or the count of non-empty lines up to the
// malformed one (then no segments are returned).
struct MemSegmentRead {
    std::vector<MemSegment> segments;
    long formatErrorLine = 0;
};
MemSegmentRead readSegmentLines(std::string_view text);

// The normalisation ranges of a core type.
void memNormalisationRanges(int coreType, int64_t& a, int64_t& b);
// Brings a segment to the common unit: [A, 2A) halves (factor 4), [B, 2B)
// doubles (factor 1), else unchanged (factor 2); sets the length.
void normaliseSegment(MemSegment& segment, int coreType);

// The memory blocks of a core type; for the small cores (below 10) they are
// made from the segments and the address of "bootst" (-1 when unknown).
std::vector<MemBlock> memoryBlocks(int coreType, const std::vector<MemSegment>& segments, int64_t bootst);

// The block of each segment (first block whose range holds its start), the
// colours, and the memory that no segment covers (block sizes less segment
// lengths).
int64_t assignSegments(std::vector<MemSegment>& segments, const std::vector<MemBlock>& blocks, int coreType);

// Block columns for a client area of the given height.
void layoutMemBlocks(std::vector<MemBlock>& blocks, int clientHeight);
void layoutMemSegments(std::vector<MemSegment>& segments, const std::vector<MemBlock>& blocks);
// The client width that shows every column and the status text whose right
// edge is `statusRight` (pixels, 0 for none), at least 400.
int memViewWidth(const std::vector<MemBlock>& blocks, int statusRight = 0);

// Everything the view needs for one slave.
struct MemView {
    std::vector<MemSegment> segments;
    std::vector<MemBlock> blocks;
    int64_t undefinedSize = 0;
    std::string status; // the status label's text
    bool statusRed = false;
};
// Loads the view from "<dir><name>.vrs" and "<dir><name>.seg".
MemView loadMemView(const std::string& dir, const std::string& name, int coreType, int64_t bootst,
                    int clientHeight);
