/*
 * Works out what a grid of status bits shows and where, without drawing anything itself. The list
 * from buildStateRows maps grid rows to status words, so the hit test and the arrow moves must be
 * given the same list the cells were laid out with. snapStateGrid fixes the size first, and its
 * exact multiples give cells of equal whole-pixel size. Colours and texts follow from one cell
 * record and the display mode. Nothing is kept between calls: the caller holds the selection, the
 * rows and the size.
 */
#include "firmware/core/state_grid.h"

#include <algorithm>
#include <cstdio>

#include "comm/xnr_database.h"

namespace {

constexpr uint32_t stateGridRgb(int r, int g, int b) {
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
}
constexpr uint32_t stateGridSilver = stateGridRgb(192, 192, 192);

} // namespace

std::vector<int> buildStateRows(const std::vector<StateCellInfo>& states, int wordCount, bool fullView) {
    std::vector<int> rows;
    for (int w = 0; w < wordCount; ++w) {
        if (fullView) {
            rows.push_back(w);
            continue;
        }
        // One named state is enough, so the scan stops there and the word is pushed once. Cells
        // past the end of `states` count as unnamed.
        for (int b = 0; b < StateGridColumns; ++b) {
            const size_t i = static_cast<size_t>(w * StateGridColumns + b);
            if (i < states.size() && !states[i].name.empty()) {
                rows.push_back(w);
                break;
            }
        }
    }
    if (rows.empty()) rows.push_back(0);
    return rows;
}

StateGridSize snapStateGrid(int clientWidth, int clientHeight, int rows) {
    StateGridSize g;
    // Zero rows would divide by zero below. A client area of 645 by 300 with 7 rows gives a grid
    // of 640 by 294 with cells of 40 by 42.
    rows = std::max(rows, 1);
    g.width = std::max(clientWidth, 0) / StateGridColumns * StateGridColumns;
    g.height = std::max(clientHeight, 0) / rows * rows;
    g.cellWidth = g.width / StateGridColumns;
    g.cellHeight = g.height / rows;
    return g;
}

int stateAtPoint(const StateGridSize& g, const std::vector<int>& shownWords, int x, int y) {
    // A client area under 16 pixels wide snaps to a cell width of 0, so this test also guards the
    // divisions below.
    if (g.cellWidth <= 0 || g.cellHeight <= 0 || x < 0 || y < 0 || x >= g.width || y >= g.height) return -1;
    const size_t row = static_cast<size_t>(y / g.cellHeight);
    if (row >= shownWords.size()) return -1;
    const int bit = (g.width - x) / g.cellWidth;
    if (bit < 0 || bit >= StateGridColumns) return -1;
    // The row is a position in the list, not a word number: with shown words {0, 3}, row 1 and bit
    // 2 give state 3 * 16 + 2 = 50.
    return shownWords[row] * StateGridColumns + bit;
}

StateCellRect stateCellRect(const StateGridSize& g, int state, int row) {
    const int bit = state % StateGridColumns;
    StateCellRect r;
    r.left = g.width - (bit + 1) * g.cellWidth + 1;
    r.top = row * g.cellHeight + 1;
    r.right = r.left + g.cellWidth - 1;
    r.bottom = r.top + g.cellHeight - 1;
    return r;
}

uint32_t stateAccentColour(uint8_t type, int displayMode) {
    static const uint32_t typeColours[] = {
        stateGridRgb(255, 0, 0),     stateGridRgb(255, 150, 0),   stateGridRgb(255, 200, 0),
        stateGridRgb(0, 255, 0),     stateGridRgb(0, 150, 255),   stateGridRgb(255, 0, 255),
        stateGridRgb(0, 255, 255),   stateGridRgb(50, 255, 210),  stateGridRgb(0, 0, 255),
        stateGridRgb(0, 255, 125),   stateGridRgb(130, 255, 130), stateGridRgb(255, 255, 255),
        stateGridRgb(205, 205, 240), stateGridRgb(200, 133, 255), stateGridRgb(80, 90, 90)};
    static const uint32_t modeColours[] = {stateGridRgb(255, 255, 0),   stateGridRgb(255, 255, 255),
                                           stateGridRgb(140, 255, 255), stateGridRgb(100, 255, 150),
                                           stateGridRgb(255, 125, 255), stateGridRgb(255, 190, 150)};
    // The upper four bits of the type pick the colour: 0x20 gives entry 1. Types below 16 have no
    // entry and take the mode's colour, whose index is clamped to stay inside the table.
    if (displayMode == StateShowNames && type >= 16) return typeColours[type / 16 - 1];
    return modeColours[std::clamp(displayMode, 0, StateDisplayModes - 1)];
}

StateCellColours stateCellColours(const StateCellInfo& s, bool active, bool wordFlag, int displayMode) {
    const uint32_t accent = stateAccentColour(s.type, displayMode);
    const bool named = !s.name.empty();
    StateCellColours c;
    // An active state with its word flag set fills the cell with the accent. Otherwise the accent
    // can only reach the text, and the background is dark grey for a flag without the active
    // state.
    if (active && wordFlag) {
        c.background = accent;
        c.text = named ? 0 : stateGridRgb(160, 160, 160);
        return c;
    }
    c.background = !active && wordFlag ? stateGridRgb(80, 90, 90) : stateGridSilver;
    if (!named)
        c.text = stateGridRgb(160, 160, 160);
    else
        c.text = displayMode == StateShowNames && s.type >= 16 && s.type < 32 ? stateGridRgb(255, 120, 120)
                                                                              : accent;
    return c;
}

std::string stateCellText(const StateCellInfo& s, int state, int displayMode) {
    char buf[64];
    const bool named = !s.name.empty();
    switch (displayMode) {
    case StateShowNames:
        return s.name;
    case StateShowBit:
        std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(state));
        return buf;
    case StateShowId:
        if (!named) return {};
        std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(s.id));
        return buf;
    case StateShowType:
        return (s.type & 15) < 7 ? ioKindName(s.type) : std::string();
    case StateShowMode:
        if (!named) return {};
        std::snprintf(buf, sizeof buf, "%02x", s.mode);
        return buf;
    case StateShowComment:
        return s.description;
    default:
        return {};
    }
}

std::vector<std::string> stateWrapText(const std::string& text, int width,
                                       const std::function<int(const std::string&)>& measure) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t n = 1;
        // Starting at one character makes the loop advance even when that character is wider than
        // `width`. At 10 pixels a character and a width of 35, "abcdef" gives "abc" and "def".
        while (at + n < text.size() && measure(text.substr(at, n + 1)) <= width)
            ++n;
        lines.push_back(text.substr(at, n));
        at += n;
    }
    return lines;
}

int moveStateSelection(int selected, int key, const std::vector<int>& shownWords) {
    if (shownWords.empty()) return selected;
    // Without a selection, or with one whose word is not shown, the result is bit 0 of the first
    // row whatever the key.
    if (selected < 0) return shownWords[0] * StateGridColumns;
    const int word = selected / StateGridColumns, bit = selected % StateGridColumns;
    auto it = std::find(shownWords.begin(), shownWords.end(), word);
    if (it == shownWords.end()) return shownWords[0] * StateGridColumns;
    const size_t row = static_cast<size_t>(it - shownWords.begin());
    switch (key) {
    case 0:
        return row > 0 ? shownWords[row - 1] * StateGridColumns + bit : selected;
    case 1:
        return row + 1 < shownWords.size() ? shownWords[row + 1] * StateGridColumns + bit : selected;
    case 2:
        // Bit numbers grow to the left, so left adds one; both ends stop instead of crossing into
        // another word.
        return bit < StateGridColumns - 1 ? selected + 1 : selected;
    case 3:
        return bit > 0 ? selected - 1 : selected;
    default:
        return selected;
    }
}

std::string normaliseStateSettings(int32_t& displayMode, bool fullViewRead, int32_t& fullView) {
    std::string invalid;
    if (displayMode < 0 || displayMode >= StateDisplayModes) {
        displayMode = StateShowNames;
        invalid = "display mode";
    }
    if (fullViewRead && fullView != 0 && fullView != 1)
        invalid += invalid.empty() ? "full view" : ", full view";
    // A flag that was not read becomes 1 without being reported as invalid.
    if (!fullViewRead || (fullView != 0 && fullView != 1)) fullView = 1;
    return invalid;
}

void snapStateWindowRect(int& left, int& top, int& right, int& bottom, int edge, int extraWidth,
                         int extraHeight, int rows) {
    // The side opposite the dragged one stays in place. An outer width of 700 with 20 extra leaves
    // 680, which snaps to 672, so dragging the left edge sets left to right - 692.
    const StateGridSize g = snapStateGrid(right - left - extraWidth, bottom - top - extraHeight, rows);
    const int w = g.width + extraWidth, h = g.height + extraHeight;
    const bool movesLeft = edge == 1 || edge == 4 || edge == 7;
    const bool movesTop = edge == 3 || edge == 4 || edge == 5;
    if (movesLeft)
        left = right - w;
    else
        right = left + w;
    if (movesTop)
        top = bottom - h;
    else
        bottom = top + h;
}
