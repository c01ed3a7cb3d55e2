/*
 * Builds the model of the DSP memory view from a slave's ".vrs" and ".seg" files. loadMemView runs
 * the stages: it checks that the two files belong together, parses the segments, normalises them,
 * derives the blocks and lays both out. The order matters, because the blocks of small cores are
 * made from normalised segments, and a segment can be placed only once it has a block index and
 * that block has its column. A failure ends the load early with a red status text.
 */
#include "firmware/core/dsp_segments.h"

#include <algorithm>
#include <cstdio>

#include "comm/firmware_verify.h"
#include "comm/xnr_files.h"
#include "platform/sys/last_error.h"
#include "platform/sys/raw_file.h"

namespace {

// A segment file is a few dozen lines; this leaves room for any comments.
constexpr size_t MemSegFileMaxBytes = size_t{1} << 20;

// Eight digits are the limit so that the value fits in 32 bits; `out` stays untouched on failure.
bool dspSegHexField(std::string_view word, int64_t& out) {
    if (word.empty() || word.size() > 8) return false;
    uint32_t v = 0;
    for (char c : word) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    out = v;
    return true;
}

std::vector<std::string_view> dspSegWords(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    // Splitting stops after five words; the reader uses the first four, so text behind the numbers
    // is ignored.
    while (at < line.size() && words.size() < 5) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        size_t end = line.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = line.size();
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

} // namespace

MemSegmentRead readSegmentLines(std::string_view text) {
    MemSegmentRead out;
    long counted = 0;
    size_t at = 0;
    // Reading ends at the segment limit, so a malformed line after the twentieth segment is not
    // reported.
    while (at < text.size() && static_cast<int>(out.segments.size()) < MemMaxSegments) {
        size_t nl = text.find('\n', at);
        std::string_view line =
            text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        at = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > MemSegLineMax) line = line.substr(0, MemSegLineMax);
        if (line.empty()) continue;
        // Comment lines count too: a "/" line, an empty line and a bad line report 2. A line of
        // blanks is not empty and fails for want of four words.
        ++counted;
        if (line[0] == '/') continue;
        const auto words = dspSegWords(line);
        MemSegment s;
        if (words.size() < 4 || !dspSegHexField(words[1], s.start) || !dspSegHexField(words[2], s.end) ||
            !dspSegHexField(words[3], s.used)) {
            out.segments.clear();
            out.formatErrorLine = counted;
            return out;
        }
        s.name = std::string(words[0].substr(0, MemSegNameKeep));
        out.segments.push_back(std::move(s));
    }
    return out;
}

void memNormalisationRanges(int coreType, int64_t& a, int64_t& b) {
    if (coreType >= 0 && coreType <= 4) {
        a = 0x40000, b = 0;
    } else if ((coreType >= 5 && coreType <= 11) || (coreType >= 16 && coreType <= 20)) {
        a = 0x100000, b = 0x40000;
    } else if (coreType >= 12 && coreType <= 15) {
        a = 0x400000, b = 0x800000;
    } else {
        // Both ranges become empty, so normaliseSegment leaves the addresses of an unknown core
        // type as they are.
        a = b = 0;
    }
}

void normaliseSegment(MemSegment& s, int coreType) {
    int64_t a = 0, b = 0;
    memNormalisationRanges(coreType, a, b);
    // The start alone picks the range, and end and used scale with it. For core type 16, 0x120000
    // is halved and 0x48000 is doubled, and both become 0x90000.
    if (s.start >= a && s.start < 2 * a) {
        s.start /= 2, s.end /= 2, s.used /= 2, s.factor = 4;
    } else if (s.start >= b && s.start < 2 * b) {
        s.start *= 2, s.end *= 2, s.used *= 2, s.factor = 1;
    } else {
        s.factor = 2;
    }
    s.length = s.end - s.start;
}

std::vector<MemBlock> memoryBlocks(int coreType, const std::vector<MemSegment>& segments, int64_t bootst) {
    std::vector<MemBlock> blocks;
    auto add = [&](int64_t start, int64_t end, bool external = false) {
        MemBlock b;
        b.start = start, b.end = end, b.size = end - start + 1, b.external = external;
        // The end is inclusive here, hence the + 1: 0x90000 to 0x95554 is 0x5555 units.
        blocks.push_back(b);
    };
    if (coreType < 10) {
        if (segments.empty()) return blocks;
        // The low 24 bits of `bootst` split the segments into two blocks; an unknown address
        // splits at 0.
        const int64_t second = bootst >= 0 ? (bootst & 0xFFFFFF) : 0;
        int64_t highest = segments[0].start, highestBelow = segments[0].start;
        for (const MemSegment& s : segments) {
            highest = std::max(highest, s.start);
            if (s.start < second) highestBelow = std::max(highestBelow, s.start);
        }
        // Both blocks end at a segment's start, not its end. assignSegments places a segment by
        // its start, so the last one still falls inside.
        add(segments[0].start, highestBelow);
        add(second, highest);
    } else if (coreType <= 18) {
        add(0x90000, 0x95554), add(0xB0000, 0xB5554), add(0xC0000, 0xC3FFF), add(0xE0000, 0xE3FFF);
    } else {
        add(0x8C000, 0x93FFF), add(0xAC000, 0xB3FFF), add(0xC0000, 0xC7FFF), add(0xE0000, 0xE7FFF);
        add(0x8000000, 0x9FFFFFF, true);
    }
    return blocks;
}

int64_t assignSegments(std::vector<MemSegment>& segments, const std::vector<MemBlock>& blocks, int coreType) {
    int64_t a = 0, b = 0;
    memNormalisationRanges(coreType, a, b);
    int high = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        MemSegment& s = segments[i];
        s.block = -1;
        for (size_t k = 0; k < blocks.size(); ++k)
            if (s.start >= blocks[k].start && s.start <= blocks[k].end) {
                s.block = static_cast<int>(k);
                break;
            }
        const int n = static_cast<int>(i);
        // Segments at 2A or above draw from a colour series of their own with its own counter: the
        // first is (0, 100, 0), the second (64, 100, 192).
        if (s.start >= 2 * a) {
            s.fill = memRgb((64 * high) % 256, 100, ((-64 * high) % 256 + 256) % 256);
            ++high;
        } else {
            s.fill = memRgb((21 * n) % 256, (33 * n) % 128 + 30, (81 * n) % 256);
        }
    }
    static const struct {
        const char* name;
        uint32_t colour;
    } named[] = {{"d40_data", memRgb(180, 120, 40)},  {"seg_rth", memRgb(70, 170, 60)},
                 {"pm_code", memRgb(150, 150, 50)},   {"d16_data", memRgb(90, 160, 170)},
                 {"d32_data", memRgb(110, 170, 140)}, {"d32_data1", memRgb(110, 170, 140)},
                 {"d64_data", memRgb(110, 130, 40)},  {"d32_kestra", memRgb(210, 40, 230)},
                 {"d40_kestra", memRgb(180, 0, 180)}};
    // Runs after the numbered colours to override them. Only the first segment of a given name is
    // recoloured; a second one keeps its numbered colour.
    for (const auto& n : named)
        for (MemSegment& s : segments)
            if (s.name == n.name) {
                s.fill = n.colour;
                break;
            }
    int64_t undefined = 0;
    for (const MemBlock& blk : blocks)
        undefined += blk.size;
    for (MemSegment& s : segments) {
        const uint32_t c = s.fill;
        // The hatch is derived from the final fill, a third brighter per channel and wrapped at
        // 256: 90 gives 120, but 210 gives 280 and so 24.
        s.hatch = memRgb(static_cast<int>(((c & 255) / 3 * 4) & 255),
                         static_cast<int>(((c >> 8 & 255) / 3 * 4) & 255),
                         static_cast<int>(((c >> 16 & 255) / 3 * 4) & 255));
        s.label = memRgb(255, 255, 140);
        // A segment outside the blocks is subtracted as well, so the result can be negative.
        undefined -= s.length;
    }
    return undefined;
}

void layoutMemBlocks(std::vector<MemBlock>& blocks, int clientHeight) {
    const int64_t h = std::max(clientHeight - 85, 100);
    // Starts at 1 so that the division below cannot be by zero. External memory is left out of the
    // scale: its 0x2000000 units would shrink a block of 0x8000 to 1/1024 of the height.
    int64_t largest = 1;
    for (const MemBlock& b : blocks)
        if (!b.external) largest = std::max(largest, b.size);
    for (size_t i = 0; i < blocks.size(); ++i) {
        MemBlock& b = blocks[i];
        b.previousColumn = b.column;
        b.height = b.external ? h : h * b.size / largest;
        // Columns are 150 pixels wide with gaps of 5, so the third spans 315 to 465.
        const int x = 5 + 155 * static_cast<int>(i);
        b.column = {x, 80, x + 150, 80 + static_cast<int>(std::clamp<int64_t>(b.height, 0, 1 << 20))};
    }
}

void layoutMemSegments(std::vector<MemSegment>& segments, const std::vector<MemBlock>& blocks) {
    for (MemSegment& s : segments) {
        // A segment without a block keeps the rectangles it had, empty for a fresh one.
        if (s.block < 0 || s.block >= static_cast<int>(blocks.size())) continue;
        const MemBlock& b = blocks[static_cast<size_t>(s.block)];
        const int64_t t = b.column.top, h = b.column.bottom - b.column.top, z = std::max<int64_t>(b.size, 1);
        // Maps an address to a pixel row in the block's column. With a block at 0x8C000 of 0x8000
        // units and a column from 80 to 592, 0x90000 lands at 80 + 256 = 336.
        auto y = [&](int64_t at) {
            return static_cast<int>(std::clamp<int64_t>(t + (at - b.start) * h / z, -(1 << 24), 1 << 24));
        };
        s.usedRect = {b.column.left, y(s.start), b.column.right, y(s.start + s.used)};
        s.freeRect = {b.column.left, s.usedRect.bottom, b.column.right, y(s.end)};
    }
}

int memViewWidth(const std::vector<MemBlock>& blocks, int statusRight) {
    // The last block is the rightmost, as layoutMemBlocks places them from left to right; it has
    // to run first.
    const int columns = blocks.empty() ? 0 : blocks.back().column.right + 5;
    return std::max({columns, statusRight + 5, 400});
}

MemView loadMemView(const std::string& dir, const std::string& name, int coreType, int64_t bootst,
                    int clientHeight) {
    MemView v;
    char buf[700];
    std::snprintf(buf, sizeof buf, "Core type %d", coreType);
    v.status = buf;
    const std::string vrs = dir + name + ".vrs", seg = dir + name + ".seg";
    FirmwareAttributes attr[2];
    const std::string* paths[2] = {&vrs, &seg};
    for (int i = 0; i < 2; ++i) {
        // Cleared so that the reason added to the status below comes from this read and not from
        // an earlier call.
        plat::setLastError(0);
        const int rc = readFirmwareFileAttributes(*paths[i], attr[i], -1, -1, -1);
        if (rc == 0) continue;
        const char* form = rc == -1   ? "Fail open file %s"
                           : rc == -2 ? "%s: error ver line"
                                      : "%s: no ver line";
        std::snprintf(buf, sizeof buf, form, paths[i]->c_str());
        v.status = buf + (rc == -1 ? plat::whyNotRead(plat::lastError()) : std::string()), v.statusRed = true;
        return v;
    }
    if (compareFileAttributes(attr[0], attr[1]) != 0) {
        std::snprintf(buf, sizeof buf, "%s: is not up to date", seg.c_str());
        v.status = buf, v.statusRed = true;
        return v;
    }
    std::string text;
    plat::setLastError(0);
    if (!plat::readWholeFile(seg, text, MemSegFileMaxBytes)) {
        std::snprintf(buf, sizeof buf, "Fail open file %s", seg.c_str());
        v.status = buf + plat::whyNotRead(plat::lastError()), v.statusRed = true;
        return v;
    }
    MemSegmentRead read = readSegmentLines(text);
    if (read.formatErrorLine > 0) {
        std::snprintf(buf, sizeof buf, "%s: format err line %ld", seg.c_str(), read.formatErrorLine);
        v.status = buf, v.statusRed = true;
        return v;
    }
    v.segments = std::move(read.segments);
    for (MemSegment& s : v.segments)
        normaliseSegment(s, coreType);
    // With fewer than two segments the view has no blocks, and the status keeps the core type in
    // its normal colour.
    if (v.segments.size() < 2) return v;
    v.blocks = memoryBlocks(coreType, v.segments, bootst);
    layoutMemBlocks(v.blocks, clientHeight);
    v.undefinedSize = assignSegments(v.segments, v.blocks, coreType);
    layoutMemSegments(v.segments, v.blocks);
    if (v.undefinedSize != 0) {
        std::snprintf(buf, sizeof buf, "Undefined memory size: %ld", static_cast<long>(v.undefinedSize));
        v.status = buf, v.statusRed = true;
    }
    return v;
}
