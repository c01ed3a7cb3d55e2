// The state window's grid arithmetic, colours, texts and settings.
#include <gtest/gtest.h>

#include "firmware/core/state_grid.h"

namespace {

// Builds words * 16 cells, where index = word * 16 + bit, so {40, "flt"} names bit 8 of word 2.
// Named indexes must lie below that size, as the access is not range checked.
std::vector<StateCellInfo> stateGridStates(int words,
                                           std::initializer_list<std::pair<int, const char*>> named) {
    std::vector<StateCellInfo> s(static_cast<size_t>(words) * 16);
    for (const auto& [i, name] : named)
        s[static_cast<size_t>(i)].name = name;
    return s;
}

} // namespace

TEST(StateGrid, RowsSnapAndPositions) {
    const auto states = stateGridStates(4, {{3, "run"}, {40, "flt"}});
    // With true every word gets a row. With false only words holding a name stay: index 3 is in
    // word 0 and 40 in word 2.
    EXPECT_EQ(buildStateRows(states, 4, true), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(buildStateRows(states, 4, false), (std::vector<int>{0, 2}));
    EXPECT_EQ(buildStateRows(stateGridStates(3, {}), 3, false), std::vector<int>{0})
        << "normal view, no names: one row";
    // Even with no words at all there is one row, so later divisions by the row count have
    // something to divide by.
    EXPECT_EQ(buildStateRows({}, 0, false), std::vector<int>{0});

    // Client size and row count, then the expected grid. Cells are whole pixels, w / 16 by h /
    // rows, and the grid is cut back to fit them: 607 / 16 = 37 gives a width of 592, and 383 / 3
    // = 127 gives a height of 381. Below 16 pixels the cell width is 0.
    struct Case {
        int w, h, rows, gw, gh, cw, ch;
    } cases[] = {
        {600, 380, 4, 592, 380, 37, 95},
        {607, 383, 3, 592, 381, 37, 127},
        {15, 10, 1, 0, 10, 0, 10},
        {320, 100, 7, 320, 98, 20, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const StateGridSize g = snapStateGrid(c.w, c.h, c.rows);
        EXPECT_EQ(g.width, c.gw);
        EXPECT_EQ(g.height, c.gh);
        EXPECT_EQ(g.cellWidth, c.cw);
        EXPECT_EQ(g.cellHeight, c.ch);
    }

    // Cells are 20 by 50 here. The second row on screen shows word 2, so row number and word
    // number differ.
    const StateGridSize g = snapStateGrid(320, 100, 2);
    const std::vector<int> shown = {0, 2};
    EXPECT_EQ(stateAtPoint(g, shown, 319, 0), 0) << "bit 0 at the right";
    EXPECT_EQ(stateAtPoint(g, shown, 1, 0), 15);
    // x 310 is the last column, bit 0, and y 60 is the second row, word 2: 2 * 16 + 0 = 32.
    EXPECT_EQ(stateAtPoint(g, shown, 310, 60), 32);
    // The grid is 100 high, so y 100 is the first pixel below it.
    EXPECT_EQ(stateAtPoint(g, shown, 300, 100), -1);
    // State 33 is bit 1 of word 2, in the last column but one, which starts at 280. The rectangle
    // begins one pixel further in, at 281 and 51.
    const StateCellRect r = stateCellRect(g, 33, 1);
    EXPECT_EQ(r.left, 320 - 2 * 20 + 1);
    EXPECT_EQ(r.top, 51);
    // The way back: a point inside the rectangle must find the state it was made for.
    EXPECT_EQ(stateAtPoint(g, shown, r.left + 5, r.top + 5), 33);

    // Arrow keys: up/down keep the bit, left goes to the higher bit.
    EXPECT_EQ(moveStateSelection(-1, 1, shown), 0);
    // Down goes to the next shown row, not the next word: 3 in word 0 becomes 2 * 16 + 3 = 35. At
    // the edges below, the selection stays put and does not wrap round.
    EXPECT_EQ(moveStateSelection(3, 1, shown), 35);
    EXPECT_EQ(moveStateSelection(35, 0, shown), 3);
    EXPECT_EQ(moveStateSelection(35, 1, shown), 35);
    EXPECT_EQ(moveStateSelection(15, 2, shown), 15);
    EXPECT_EQ(moveStateSelection(15, 3, shown), 14);
    EXPECT_EQ(moveStateSelection(0, 3, shown), 0);

    // Dragging an edge snaps the client area to whole cells.
    int left = 100, top = 100, right = 100 + 8 + 333, bottom = 100 + 50 + 207;
    // The frame takes 8 by 50. The client width 333 shrinks to 16 * 20 = 320, while 207 is already
    // 3 * 69 and stays.
    snapStateWindowRect(left, top, right, bottom, 8, 8, 50, 3);
    EXPECT_EQ(right - left - 8, 320);
    EXPECT_EQ(bottom - top - 50, 207);
    EXPECT_EQ(left, 100);
    // Both edges are set back, as the first call changed right. The fifth argument picks the
    // dragged edge; with 1 the left edge moves to 441 - 328 = 113.
    left = 100, right = 441;
    snapStateWindowRect(left, top, right, bottom, 1, 8, 50, 3);
    EXPECT_EQ(right, 441) << "the left edge moves";
    EXPECT_EQ(right - left - 8, 320);
}

TEST(StateGrid, ColoursTextsAndSettings) {
    StateCellInfo s;
    s.name = "run";
    s.id = 17;
    s.type = 0x23;
    s.mode = 0x81;
    s.description = "running";
    // Colours keep red in the lowest byte, so 0x000096FF reads as red 0xFF, green 0x96, blue 0.
    EXPECT_EQ(stateAccentColour(0x23, StateShowNames), 0x000096FFu) << "type colour 1: (255, 150, 0)";
    EXPECT_EQ(stateAccentColour(0x23, StateShowId), 0x00FFFF8Cu) << "mode colour of mode 2";
    // With both flags set the accent fills the cell under black text. With the first one cleared,
    // as in the next case, the accent moves to the text on a dark background.
    StateCellColours c = stateCellColours(s, true, true, StateShowNames);
    EXPECT_EQ(c.background, 0x000096FFu);
    EXPECT_EQ(c.text, 0u);
    c = stateCellColours(s, false, true, StateShowNames);
    EXPECT_EQ(c.background, 0x005A5A50u);
    EXPECT_EQ(c.text, 0x000096FFu);
    s.type = 0x12;
    EXPECT_EQ(stateCellColours(s, true, false, StateShowNames).text, 0x007878FFu)
        << "red accent shows light red";
    StateCellInfo unnamed;
    EXPECT_EQ(stateCellColours(unnamed, false, false, StateShowNames).text, 0x00A0A0A0u);

    // Expected text per display mode, for the named cell and for one without a name. The bit
    // number comes from the call and so shows in both; the mode value prints as hex without a
    // prefix.
    struct Case {
        int mode;
        const char* named;
        const char* unnamedText;
    } cases[] = {
        {StateShowNames, "run", ""},   {StateShowBit, "5", "5"},  {StateShowId, "17", ""},
        {StateShowType, "Axis", "Sw"}, {StateShowMode, "81", ""}, {StateShowComment, "running", ""},
    };
    // The type is set again because the colour checks left it at 0x12, and the "Axis" text belongs
    // to this value.
    s.type = 0x01;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        EXPECT_EQ(stateCellText(s, 5, k.mode), k.named);
        EXPECT_EQ(stateCellText(unnamed, 5, k.mode), k.unnamedText);
    }
    // Lines of as many characters as fit, at least one: in a face of one width,
    // and in a proportional one (an "l" narrower), where a name that fits
    // stays whole.
    const auto fixed = [](const std::string& t) { return 8 * static_cast<int>(t.size()); };
    const auto proportional = [](const std::string& t) {
        int w = 0;
        for (char c : t)
            w += c == 'l' ? 3 : 8;
        return w;
    };
    EXPECT_EQ(stateWrapText("abcdefg", 24, fixed), (std::vector<std::string>{"abc", "def", "g"}));
    // No character fits a width of 0, yet each line still takes one. Without that rule the
    // wrapping could not move forward.
    EXPECT_EQ(stateWrapText("ab", 0, fixed).size(), 2u);
    // Four characters of 8 and an "l" of 3 make exactly 35, so a line may fill the width
    // completely. One more "a" would need 43 and goes to the next line.
    EXPECT_EQ(stateWrapText("Xdsbl", 35, proportional), (std::vector<std::string>{"Xdsbl"}));
    EXPECT_EQ(stateWrapText("Xdsbla", 35, proportional), (std::vector<std::string>{"Xdsbl", "a"}));

    // A mode out of range falls back to 0 and full is switched on. The second call shows that a
    // valid mode and a cleared full pass through unchanged when the flag is true.
    int32_t mode = 7, full = 0;
    normaliseStateSettings(mode, false, full);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(full, 1);
    mode = 4, full = 0;
    normaliseStateSettings(mode, true, full);
    EXPECT_EQ(mode, 4);
    EXPECT_EQ(full, 0);
}
