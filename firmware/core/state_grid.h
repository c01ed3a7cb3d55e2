#pragma once
// The controller state window's grid, headless: which status words are shown
// as rows, the snapped grid size, the cell of a state and the state at a
// point, the cell colours and texts, and the selection moves of the arrow keys.
//
// State i is bit i mod 16 of status word i / 16; bit 0 is the right-most column.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum StateWinDisplayMode : int {
    StateShowNames = 0,
    StateShowBit = 1,
    StateShowId = 2,
    StateShowType = 3,
    StateShowMode = 4,
    StateShowComment = 5
};
constexpr int StateDisplayModes = 6;
constexpr int StateGridColumns = 16;

// What the grid knows of one state.
struct StateCellInfo {
    std::string name; // empty: unnamed
    int32_t id = 0;
    uint8_t type = 0;
    uint8_t mode = 0; // bit 7 inverts the value
    std::string description;
};

// The shown words in row order: all words in full view; otherwise the words
// with a named state; one row (word 0) when none qualifies.
std::vector<int> buildStateRows(const std::vector<StateCellInfo>& states, int wordCount, bool fullView);

struct StateGridSize {
    int width = 0, height = 0, cellWidth = 0, cellHeight = 0;
};
// The grid for a client area: width down to a multiple of 16, height down to
// a multiple of the row count.
StateGridSize snapStateGrid(int clientWidth, int clientHeight, int rows);

// The state under a point, -1 outside the grid.
int stateAtPoint(const StateGridSize& g, const std::vector<int>& shownWords, int x, int y);

struct StateCellRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};
// The cell of state i in row `row` (one pixel inside the lines).
StateCellRect stateCellRect(const StateGridSize& g, int state, int row);

// 0x00BBGGRR colours.
struct StateCellColours {
    uint32_t background = 0;
    uint32_t text = 0;
};
uint32_t stateAccentColour(uint8_t type, int displayMode);
StateCellColours stateCellColours(const StateCellInfo& s, bool active, bool wordFlag, int displayMode);

// The text of a cell by display mode.
std::string stateCellText(const StateCellInfo& s, int state, int displayMode);

// The text broken into lines of as many characters as fit in `width`
// pixels, as `measure` gives a text's width (at least one per line).
std::vector<std::string> stateWrapText(const std::string& text, int width,
                                       const std::function<int(const std::string&)>& measure);

// The arrow-key moves of the selection; keys: 0 up, 1 down, 2 left, 3 right.
int moveStateSelection(int selected, int key, const std::vector<int>& shownWords);

// The settings' display mode and full view as read from "states.sav": a mode
// outside the display modes gives names, a full-view flag not read or other
// than 0 and 1 gives 1. The result names the fields read but not usable
// (comma-separated, empty when none).
std::string normaliseStateSettings(int32_t& displayMode, bool fullViewRead, int32_t& fullView);

// Snaps a dragged window rectangle (outer, in screen terms) so its client
// area holds a whole grid; `edge` is the dragged edge's code (1 left, 2 right,
// 3 top, 6 bottom, 4 top-left, 5 top-right, 7 bottom-left, 8 bottom-right).
void snapStateWindowRect(int& left, int& top, int& right, int& bottom, int edge, int extraWidth,
                         int extraHeight, int rows);
