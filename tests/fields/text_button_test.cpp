// The entry field: editing, limits, the scrolling view and its arrows, the
// edit state with Enter and Escape, selections and the clipboard, value
// readings, and the colours it draws with (checked on an image).
#include "platform/gui/keys.h"
#include "toolkit/ui/text_button.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>
#include <string>

#include "fields_support.h"
#include "platform/gui/controls.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

using fieldtest::OwnerWindow;

constexpr plat::Colorref Ink = 0x00000000;
constexpr plat::Colorref Paper = 0x00FFFFFF;
constexpr plat::Colorref EditBack = 0x0096FAFF;
constexpr unsigned EnterMsg = 6024;
constexpr unsigned EscapeMsg = 6025;
// Thirty different characters, so a wrong position or a wrong deletion changes the result. With
// ten visible columns the view can start at 20 at the furthest.
const std::string Thirty = "abcdefghijklmnopqrstuvwxyz0123";

// Ten visible columns: (99 - 11) / 8 = 11 cells, one kept for the arrow.
constexpr int L = 10, T = 10, R = 109, B = 28;

// The shared font must exist before the first field is built.
struct ToolkitUp {
    ToolkitUp() {
        plat::ensureGuiApp();
        initToolkit();
    }
};

// Builds a placed, empty field under an owner that records its posts. Tests drive it through onKey
// and onClick as a window would, or set its public view members directly to start from a given
// state. The member order matters: toolkit, then owner, then field.
class Field : public ::testing::Test {
  protected:
    Field() {
        field.editBackground = EditBack;
        field.place(L, T, R, B, true);
    }
    // With extended set, code is a scan code such as ScanEnd; without it, code is a character,
    // control characters included. The result is 1 when the field used the key and 0 when it did
    // not.
    int key(int code, bool extended = false, bool shift = false) {
        return field.onKey(code, extended, shift);
    }
    void type(const std::string& s) {
        for (char c : s)
            key(c);
    }
    // Puts the caret on character i (it must be in view).
    void caretAt(int i) { ASSERT_EQ(field.onClick(L + 6 + (i - field.firstVisible) * 8 + 2, T + 5), 1); }
    // caretColumn counts from the left edge of the view, so the position in the text needs the
    // scroll offset added: 20 + 10 is index 30, the end of Thirty.
    int caretIndex() const { return field.firstVisible + field.caretColumn; }
    // Counts what the owner has received since the test began. The field's messages are posted, so
    // call owner.flush() first or recent ones are missed.
    int count(unsigned msg) const {
        int n = 0;
        for (const auto& p : owner.got)
            n += p.msg == msg;
        return n;
    }
    // Draws onto a fill colour used nowhere else in these tests, so a pixel the field leaves
    // unpainted cannot pass for its paper or ink.
    plat::Bitmap drawn() {
        plat::Bitmap b(140, 40);
        b.fill(0x00123456);
        plat::Dc dc(b);
        field.draw(&dc, true);
        return b;
    }

    // First member, so its constructor runs before those of owner and field.
    ToolkitUp toolkit;
    OwnerWindow owner;
    // Keeps a pointer to owner, so it has to stay below it: it is then built later and destroyed
    // earlier.
    TextButton field{&owner, Ink, EnterMsg, EscapeMsg, Paper};
};

TEST_F(Field, ConstructionAndPlacing) {
    // Built without an owner and not placed, so these are the constructor's own values: 7 columns
    // and not shown, until place works out the columns from the rectangle.
    TextButton f(nullptr, Ink, 1, 2, Paper);
    EXPECT_EQ(f.page, -100);
    EXPECT_EQ(f.moveMask, 3);
    EXPECT_EQ(f.shown, 0);
    EXPECT_EQ(f.visibleColumns, 7);
    EXPECT_EQ(f.enabled, 1);
    EXPECT_EQ(f.readOnly, 0);
    EXPECT_EQ(f.cellWidth, 8);
    EXPECT_EQ(f.cellHeight, 12);
    EXPECT_EQ(f.frameDark, 0x02A0A0A0u);
    EXPECT_EQ(f.frameLight, 0x02FFFFFFu);
    EXPECT_EQ(field.visibleColumns, 10);
    // The right edge is pulled in to a whole number of cells: 10 + 10 + 8 * 11 = 108, not the 109
    // that was asked for. Tests that look near that edge therefore use field.right instead of R.
    EXPECT_EQ(field.right, L + 10 + 8 * 11);
    EXPECT_EQ(field.shown, 1);
}

TEST_F(Field, EndShowsTheTailWithOnlyTheLeftArrow) {
    field.setText(Thirty);
    caretAt(0);
    ASSERT_EQ(key(plat::ScanEnd, true), 1);
    // The last ten of thirty characters fill the view, 30 - 10 = 20, and the caret stands one
    // column behind the last of them.
    EXPECT_EQ(field.firstVisible, 20);
    EXPECT_EQ(field.caretColumn, 10);
    // The middle of the text row: cells start 2 below the top and are 12 high.
    const int arrowY = T + 2 + 6;
    plat::Bitmap b = drawn();
    EXPECT_EQ(b.pixel(L + 3, arrowY), TextButtonArrowColor);           // left arrow
    EXPECT_NE(b.pixel(field.right - 4, arrowY), TextButtonArrowColor); // no right arrow

    ASSERT_EQ(key(plat::ScanHome, true), 1);
    EXPECT_EQ(field.firstVisible, 0);
    EXPECT_EQ(field.caretColumn, 0);
    b = drawn();
    EXPECT_NE(b.pixel(L + 3, arrowY), TextButtonArrowColor);
    EXPECT_EQ(b.pixel(field.right - 4, arrowY), TextButtonArrowColor);
}

// View and caret are set directly, so each row starts from an exact state without keys leading up
// to it. The caret column runs from 0 to 10 inclusive, 10 being the place behind the last visible
// character. One more step right from there, index 10 to 11, moves the view to 1 and leaves the
// column at 10.
TEST_F(Field, CaretMovesAndScrollsAtTheEdges) {
    struct Case {
        const char* name;
        std::string text;
        int firstVisible, caretColumn, scanCode;
        int wantFirst, wantColumn;
    };
    const Case cases[] = {
        {"right at the text end stays", "abc", 0, 3, plat::ScanRight, 0, 3},
        {"right inside the view", Thirty, 0, 4, plat::ScanRight, 0, 5},
        {"right past the view scrolls", Thirty, 0, 10, plat::ScanRight, 1, 10},
        {"right at the end of a scrolled text stays", Thirty, 20, 10, plat::ScanRight, 20, 10},
        {"left at column 0 scrolls back", Thirty, 5, 0, plat::ScanLeft, 4, 0},
        {"left at the start stays", Thirty, 0, 0, plat::ScanLeft, 0, 0},
        {"home", Thirty, 20, 7, plat::ScanHome, 0, 0},
        {"end of a short text", "abc", 0, 0, plat::ScanEnd, 0, 3},
        {"an unknown extended key", Thirty, 3, 3, 72, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field.setText(c.text);
        field.firstVisible = c.firstVisible;
        field.caretColumn = c.caretColumn;
        // 72 stands for a key the field has no use for: it must return 0 and leave view and caret
        // alone.
        EXPECT_EQ(key(c.scanCode, true), c.scanCode == 72 ? 0 : 1);
        EXPECT_EQ(field.firstVisible, c.wantFirst);
        EXPECT_EQ(field.caretColumn, c.wantColumn);
    }
}

// The anchor stays where the first shifted move began and the end follows the caret, so the end
// may lie left of the anchor (3 and 1 here). Both are indexes into the text, not view columns.
TEST_F(Field, ShiftArrowsSelectAndPlainArrowsDrop) {
    field.setText("hello world");
    caretAt(3);
    key(plat::ScanLeft, true, true);
    key(plat::ScanLeft, true, true);
    EXPECT_EQ(field.selectionAnchor, 3);
    EXPECT_EQ(field.selectionEnd, 1);
    key(plat::ScanEnd, true, true);
    EXPECT_EQ(field.selectionAnchor, 3);
    EXPECT_EQ(field.selectionEnd, 11); // the end of the text
    // The caret is already at the end and cannot move, but the plain arrow must still drop the
    // selection.
    key(plat::ScanRight, true);
    EXPECT_EQ(field.selectionAnchor, field.selectionEnd);
}

TEST_F(Field, TypingInsertsAndScrollsTheView) {
    caretAt(0);
    type("0123456789ab");
    EXPECT_EQ(field.text, "0123456789ab");
    // Twelve characters in ten columns: the caret at index 12 is shown as 2 + 10.
    EXPECT_EQ(field.firstVisible, 2);
    EXPECT_EQ(field.caretColumn, 10);
    key(plat::ScanHome, true);
    key(plat::ScanRight, true);
    type("X");
    EXPECT_EQ(field.text, "0X123456789ab");
    EXPECT_EQ(caretIndex(), 2);
    // Delete takes the character behind the caret, here the "1" at index 2, and leaves the caret
    // where it is.
    key(plat::ScanDelete, true);
    EXPECT_EQ(field.text, "0X23456789ab");
    EXPECT_EQ(key(1), 0); // unhandled control character
    EXPECT_EQ(key(31), 0);
}

TEST_F(Field, TypingReplacesTheSelection) {
    field.setText("abcdef");
    caretAt(1);
    // Two shifted steps from index 1 select "bc". The typed character goes in at index 1, which
    // leaves the caret at 2.
    key(plat::ScanRight, true, true);
    key(plat::ScanRight, true, true);
    type("X");
    EXPECT_EQ(field.text, "aXdef");
    EXPECT_EQ(caretIndex(), 2);
}

// A name field's "..." stands for no name: what is typed or pasted where it
// shows replaces it, wherever the caret is; other text is kept.
TEST_F(Field, TypingOrPastingReplacesThePlaceholder) {
    field.placeholder = "...";
    plat::setClipboardText("pos");
    // The last two rows mark the limit of the rule: the whole text must equal the placeholder, so
    // "a..." is a name and keeps its dots.
    const struct {
        const char* name;
        const char* start;
        int caret;
        int code;
        const char* want;
    } cases[] = {
        {"typed at the end", "...", 3, 'x', "x"},
        {"typed at the start", "...", 0, 'x', "x"},
        {"pasted", "...", 2, CharPaste, "pos"},
        {"a name is kept", "ab", 2, 'x', "abx"},
        {"dots in a name are kept", "a...", 4, 'x', "a...x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field.setText(c.start);
        caretAt(c.caret);
        key(c.code);
        EXPECT_EQ(field.text, c.want);
        // Each row ends with the caret behind the inserted text, which is also the end of the
        // whole text. A caret left at its old index, such as 3 in the one-character "x", would
        // fail here.
        EXPECT_EQ(caretIndex(), static_cast<int>(std::string(c.want).size()));
    }
}

TEST_F(Field, SelectAllSelectsTheWholeTextForTheNextKey) {
    field.setText("abcdef");
    caretAt(2);
    // The selection covers the whole text whatever the caret position, so the next character
    // replaces all six and not just what follows index 2.
    field.selectAll();
    EXPECT_EQ(field.selectionAnchor, 0);
    EXPECT_EQ(field.selectionEnd, 6);
    type("z");
    EXPECT_EQ(field.text, "z");
}

TEST_F(Field, DeletingASelectionThatBeganLeftOfTheViewKeepsTheCaretThere) {
    // Selected from 5 to 25 with the view scrolled to 15: the replacement
    // goes where the selection was, not to the start of the text.
    field.setText(Thirty);
    // The caret is at 15 + 10 = 25, the selection's end, while the anchor is ten characters left
    // of the view. Removing 5 to 25 must bring the view back too, so that the caret ends at 6,
    // behind the "X".
    field.selectionAnchor = 5;
    field.selectionEnd = 25;
    field.firstVisible = 15;
    field.caretColumn = 10;
    type("X");
    EXPECT_EQ(field.text, Thirty.substr(0, 5) + "X" + Thirty.substr(25));
    EXPECT_EQ(caretIndex(), 6);
}

// Half of ten columns is 5, and the view start stops at 0. From 20 the view goes to 15 and
// character 19 is deleted, leaving the caret at 15 + 4. From 3 the view goes to 0 and character 2
// is deleted, leaving the caret at 2.
TEST_F(Field, BackspaceOnTheFirstVisibleCharacterScrollsBackHalfAView) {
    struct Case {
        int firstVisible;
        int wantFirst, wantColumn, removed;
    };
    const Case cases[] = {{20, 15, 4, 19}, {3, 0, 2, 2}, {1, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstVisible);
        field.setText(Thirty);
        field.firstVisible = c.firstVisible;
        field.caretColumn = 0;
        ASSERT_EQ(key(CharBackspace), 1);
        EXPECT_EQ(field.firstVisible, c.wantFirst);
        EXPECT_EQ(field.caretColumn, c.wantColumn);
        std::string want = Thirty;
        want.erase(static_cast<size_t>(c.removed), 1);
        EXPECT_EQ(field.text, want);
    }
    field.setText("abc");
    field.firstVisible = 0;
    field.caretColumn = 0;
    // The key still counts as used although the text does not change.
    EXPECT_EQ(key(CharBackspace), 1); // at index 0: nothing to delete
    EXPECT_EQ(field.text, "abc");
}

TEST_F(Field, EscapeRestoresAndEnterKeepsWithOneMessageEach) {
    field.setText("12");
    caretAt(2);
    type("3");
    EXPECT_TRUE(field.inEditState());
    EXPECT_EQ(field.text, "123");
    ASSERT_EQ(key(CharEscape), 1);
    EXPECT_EQ(field.text, "12");
    EXPECT_FALSE(field.inEditState());
    ASSERT_TRUE(owner.flush());
    EXPECT_EQ(count(EscapeMsg), 1);
    EXPECT_EQ(count(EnterMsg), 0);

    // No new click is needed after Escape: the caret is still at index 2, and typing starts the
    // edit state again.
    type("4");
    ASSERT_EQ(key(CharEnter), 1);
    EXPECT_EQ(field.text, "124");
    EXPECT_EQ(field.savedText, "124");
    EXPECT_FALSE(field.inEditState());
    ASSERT_TRUE(owner.flush());
    // The owner's record is not cleared between the two halves, so the Escape count must still be
    // 1 here: Enter posts its own message and no second Escape.
    EXPECT_EQ(count(EnterMsg), 1);
    EXPECT_EQ(count(EscapeMsg), 1);
    for (const auto& p : owner.got)
        EXPECT_EQ(p.wParam, 0u);

    type("5");
    key(CharEscape); // back to the value Enter accepted
    EXPECT_EQ(field.text, "124");
}

// A value the program refreshes is held back while the user works in the
// field (from the click or key that starts it): Enter keeps what was typed,
// Escape and leaving the field show the latest value held; a value set by
// the program ends the work.
TEST_F(Field, RefreshedValuesWaitWhileTheUserWorks) {
    constexpr plat::Colorref Fresh = 0x00008000;
    // Each row ends the same piece of work in a different way. Before it ends, "1501" and then
    // "1502" are held, so a row that shows the held value must show the later one.
    struct Case {
        const char* name;
        std::function<void()> end; // how the work ends
        const char* text;          // then shown
        bool freshColour;
    };
    const Case cases[] = {
        {"Enter keeps the typed text", [this] { key(CharEnter); }, "15007", false},
        {"Escape shows the latest value", [this] { key(CharEscape); }, "1502", true},
        {"leaving the field shows the latest value", [this] { field.onClick(-1, -1); }, "1502", true},
        {"a value set by the program wins", [this] { field.setText("---"); }, "---", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field.setText("1500");
        // False means the field did not take the value and the caller has to show it; true means
        // it is kept for later.
        EXPECT_FALSE(field.holdValue("1499", Fresh)); // nobody works in it: the owner shows it
        caretAt(4);
        EXPECT_TRUE(field.userEditing());
        EXPECT_TRUE(field.holdValue("1501", Fresh)); // a click alone already holds
        type("7");
        EXPECT_TRUE(field.holdValue("1502", Fresh));
        EXPECT_EQ(field.text, "15007");
        c.end();
        EXPECT_FALSE(field.userEditing());
        EXPECT_EQ(field.text, c.text);
        // The colour is held together with the value and arrives with it, so it must not show when
        // the typed or the program's text wins.
        EXPECT_EQ(field.textColour == Fresh, c.freshColour);
        EXPECT_FALSE(field.holdValue("1503", Fresh));
        // Two of the rows leave the field in the fresh colour, which would carry over into the
        // next row.
        field.textColour = Ink;
    }
}

TEST_F(Field, EscapeAfterTheViewScrolledKeepsTheCaretInsideTheText) {
    field.setText("ab");
    caretAt(2);
    // 32 characters scroll the view to 22, far beyond the two characters that Escape brings back.
    type(Thirty);
    key(CharEscape);
    EXPECT_EQ(field.text, "ab");
    EXPECT_LE(caretIndex(), 2);
    type("c"); // would write behind the text without the clamp
    EXPECT_EQ(field.text.size(), 3u);
}

TEST_F(Field, EditColoursComeAndGo) {
    field.editTextColour = 0x000000FF;
    caretAt(0);
    type("7");
    EXPECT_EQ(field.textColour, 0x000000FFu);
    EXPECT_EQ(field.background, EditBack);
    plat::Bitmap b = drawn();
    // This point lies in the margin left of the first cell, which starts at L + 6, so no glyph can
    // cover it and it shows the plain background.
    EXPECT_EQ(b.pixel(L + 2, T + 10), EditBack);
    key(CharEscape);
    EXPECT_EQ(field.textColour, Ink);
    EXPECT_EQ(field.background, Paper);
    b = drawn();
    EXPECT_EQ(b.pixel(L + 2, T + 10), Paper);
}

TEST_F(Field, DoubleClickSelectsTheNameOrEverything) {
    // 11 + 8 * 21 gives 21 cells, one of them kept for the arrow.
    field.place(L, T, L + 11 + 8 * 21, B, true); // 20 columns: the whole text in view
    field.setText("a+pos_err*2");
    caretAt(0);
    // Takes the whole name around the click, "pos_err" from 2 up to 9. The underscore belongs to a
    // name, while "+" and "*" end it.
    field.clickAt(L + 6 + 4 * 8 + 3, T + 5); // on the "s"
    EXPECT_EQ(field.selectionAnchor, 2);
    EXPECT_EQ(field.selectionEnd, 9);
    EXPECT_EQ(field.wordSelected, 1);
    field.dragSelect(L + 6 + 1 * 8, T + 5); // a standing word selection ignores drags
    EXPECT_EQ(field.selectionEnd, 9);

    // Column 15 is beyond the eleven characters, which selects the whole text.
    field.clickAt(L + 6 + 15 * 8, T + 5); // right of the text
    EXPECT_EQ(field.selectionAnchor, 0);
    EXPECT_EQ(field.selectionEnd, 11);

    field.clickAt(L + 6 + 1 * 8 + 3, T + 5); // on "+": nothing selected
    EXPECT_EQ(field.selectionAnchor, field.selectionEnd);
}

// The click sets the anchor and the drag moves the end alone. Column 12 is past the six
// characters, so the end stops at 6 and remains a valid index into the text.
TEST_F(Field, DragExtendsTheSelectionWithinTheText) {
    field.place(L, T, L + 11 + 8 * 21, B, true);
    field.setText("abcdef");
    caretAt(1);
    field.dragSelect(L + 6 + 4 * 8 + 2, T + 5);
    EXPECT_EQ(field.selectionAnchor, 1);
    EXPECT_EQ(field.selectionEnd, 4);
    field.dragSelect(L + 6 + 12 * 8 + 2, T + 5); // past the text: limited to its length
    EXPECT_EQ(field.selectionEnd, 6);
}

TEST_F(Field, ClipboardCutCopyPaste) {
    field.setText("hello world");
    caretAt(0);
    EXPECT_EQ(key(CharCut), 0); // nothing selected
    for (int i = 0; i < 5; ++i)
        key(plat::ScanRight, true, true);
    // Copying leaves the selection standing, so the cut that follows works on the same five
    // characters.
    EXPECT_EQ(key(CharCopy), 1);
    EXPECT_EQ(plat::clipboardText(), "hello");
    EXPECT_EQ(key(CharCut), 1);
    EXPECT_EQ(field.text, " world");
    EXPECT_EQ(caretIndex(), 0);
    key(plat::ScanEnd, true);
    EXPECT_EQ(key(CharPaste), 1);
    EXPECT_EQ(field.text, " worldhello");
    EXPECT_EQ(caretIndex(), 11);
    // The eleven characters are one more than the view holds, so the paste scrolls by one and
    // leaves the caret in the last column, 1 + 10.
    EXPECT_EQ(field.caretColumn, field.visibleColumns);
}

// The limit holds on each way in. Typing into a full field counts as used but changes nothing, a
// paste is cut to the room left, and setText cuts as well.
TEST_F(Field, TheTextStopsAt119Characters) {
    plat::setClipboardText(std::string(200, 'p'));
    caretAt(0);
    key(CharPaste);
    EXPECT_EQ(field.text, std::string(119, 'p'));
    EXPECT_EQ(key('q'), 1); // refused without a message
    EXPECT_EQ(field.text.size(), 119u);
    key(CharPaste);
    EXPECT_EQ(field.text.size(), 119u);

    field.setText(std::string(118, 'a'));
    key(plat::ScanEnd, true);
    // There is room for one more character, so just the "1" goes in.
    plat::setClipboardText("12345");
    key(CharPaste);
    EXPECT_EQ(field.text, std::string(118, 'a') + "1");

    field.setText(std::string(200, 'z'));
    EXPECT_EQ(field.text.size(), 119u);
}

TEST_F(Field, ADisabledFieldIgnoresInputAndDrawsGrey) {
    field.setText("Ab1");
    field.enabled = 0;
    EXPECT_EQ(field.onClick(L + 20, T + 5), 0);
    // A refused click must not take the focus either.
    EXPECT_EQ(field.focused, 0);
    EXPECT_EQ(key('x'), 0);
    EXPECT_EQ(key(plat::ScanEnd, true), 0);
    EXPECT_EQ(field.text, "Ab1");

    const plat::Bitmap b = drawn();
    // Collects the colours inside the one-pixel frame. The exact comparison allows background and
    // text colour and nothing else, so a drawn caret or a blended glyph edge would fail it.
    std::set<plat::Colorref> inside;
    for (int y = T + 1; y < B - 1; ++y)
        for (int x = L + 1; x < field.right - 1; ++x)
            inside.insert(b.pixel(x, y));
    EXPECT_EQ(inside, (std::set<plat::Colorref>{0xC8C8C8, 0x808080}));

    // The same text drawn enabled goes back to the field's own colours, so the grey comes from the
    // enabled flag and is not stored over them.
    field.enabled = 1;
    const plat::Bitmap e = drawn();
    inside.clear();
    for (int y = T + 1; y < B - 1; ++y)
        for (int x = L + 1; x < field.right - 1; ++x)
            inside.insert(e.pixel(x, y));
    EXPECT_EQ(inside, (std::set<plat::Colorref>{Paper, Ink}));
}

TEST_F(Field, AReadOnlyFieldIgnoresInput) {
    field.setText("fixed");
    field.readOnly = 1;
    EXPECT_EQ(field.onClick(L + 20, T + 5), 0);
    EXPECT_EQ(key('x'), 0);
    EXPECT_EQ(field.text, "fixed");
}

TEST_F(Field, ASelectionIsDrawnInverted) {
    field.setText("MMMM");
    caretAt(1);
    // Selects the one character from 1 to 2, leaving cell 0 as the unselected one to compare with.
    key(plat::ScanRight, true, true);
    const plat::Bitmap b = drawn();
    // Cell 1 is selected: its background is the text colour.
    EXPECT_EQ(b.pixel(L + 6 + 8, T + 2), Ink);
    EXPECT_EQ(b.pixel(L + 6, T + 2), Paper);
}

// Counting from the right splits the text into 1, 234 and 567. Each mark is slanted, its lower
// pixel one to the left, so both pixels are checked.
TEST_F(Field, DigitGroupingMarksEveryThirdDigitFromTheRight) {
    field.setText("1234567");
    field.digitGrouping = 1;
    const plat::Bitmap b = drawn();
    // 7 mod 3 = 1: marks behind the "1" and the "4".
    for (int x : {L + 5 + 8, L + 5 + 4 * 8}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(b.pixel(x, T + 12), Ink);
        EXPECT_EQ(b.pixel(x - 1, T + 13), Ink);
    }
    field.digitGrouping = 0;
    EXPECT_EQ(drawn().pixel(L + 5 + 8, T + 12), Paper);
}

TEST_F(Field, ValuesAreSetAndRead) {
    struct Case {
        const char* text;
        int32_t longDec, longHex;
        double dblHex;
        int32_t rounded;
    };
    // Decimal readings stop at the first character that does not fit, so "1A 2B" gives 1.
    // Hexadecimal ones skip the space and give 0x1A2B, and eight digits wrap into a signed 32-bit
    // value, so "FFFFFFFF" is -1. Text without a number reads as 0.
    const Case cases[] = {
        {"1A 2B", 1, 0x1A2B, 0x1A2B, 1},
        {"FFFFFFFF", 0, -1, -1.0, 0},
        {"-42", -42, -0x42, -66.0, -42},
        {"-2.9", -2, -2, -2.0, -2},
        {"1e12", 1, 0x1E12, 0x1E12, INT32_MAX},
        {"abc", 0, 0xABC, 0xABC, 0},
        {"zz", 0, 0, 0.0, 0},
        {"", 0, 0, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        field.setText(c.text);
        EXPECT_EQ(field.getLong(false), c.longDec);
        EXPECT_EQ(field.getLong(true), c.longHex);
        EXPECT_EQ(field.getDouble(true), c.dblHex);
        // Cuts toward zero despite its name, -2.9 giving -2, and stops at the largest 32-bit value
        // for 1e12.
        EXPECT_EQ(field.getRoundedLong(), c.rounded);
    }
    field.setText("2.5");
    double d = 0;
    EXPECT_TRUE(field.readDouble(d));
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(field.getDouble(false), 2.5);
    field.setText("x");
    // readDouble reports text that is not a number, where the get methods simply return 0.
    EXPECT_FALSE(field.readDouble(d));
    field.setText("0x10");
    EXPECT_EQ(field.getInt64(true), 16);

    field.setLong(-7);
    EXPECT_EQ(field.text, "-7");
    field.setDouble(1.5e-5);
    EXPECT_EQ(field.text, "1.5e-5");
    field.setDouble(100000);
    EXPECT_EQ(field.text, "100000");
    // A value set by the program also becomes the one that Escape goes back to.
    EXPECT_EQ(field.savedText, "100000");
    EXPECT_EQ(field.firstVisible, 0);
}

// A number shown rounded reads back whole while its text stands; typed or
// program-set text reads as written.
TEST_F(Field, ShownNumbersReadBackAtFullPrecision) {
    constexpr double exact = 0.99944475710391998; // a float's value, shown "0.999445"
    auto typeOne = [this] {
        // The shown text has eight characters, so this is its end and the extra digit makes a
        // different number.
        caretAt(8);
        type("1");
    };
    struct Case {
        const char* name;
        std::function<void()> after; // what happens once the number is shown
        const char* text;
        double read;
    };
    // The remembered number counts while the text equals the one it was shown with. Typing a digit
    // and deleting it again brings the exact value back, but setText forgets it even for equal
    // text. The polled rows click first, because holdValue keeps nothing while nobody works in the
    // field.
    const Case cases[] = {
        {"untouched", [] {}, "0.999445", exact},
        {"typed over", typeOne, "0.9994451", 0.9994451},
        {"typed, then Escape", [&] { typeOne(), key(CharEscape); }, "0.999445", exact},
        {"typed back to the same text", [&] { typeOne(), key(CharBackspace); }, "0.999445", exact},
        {"the same text set again", [this] { field.setText("0.999445"); }, "0.999445", 0.999445},
        {"another number's text", [this] { field.setNumber("0.9994", exact); }, "0.9994", exact},
        {"remembered no longer", [this] { field.rememberNumber(std::nullopt); }, "0.999445", 0.999445},
        {"a polled number kept during work, shown on Escape",
         [this] { caretAt(0), field.holdValue("1.5", Ink, 1.4999999), key(CharEscape); }, "1.5", 1.4999999},
        {"a polled text kept during work", [this] { caretAt(0), field.holdValue("3", Ink), key(CharEscape); },
         "3", 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets both text and remembered number afresh, so no row depends on what the one before it
        // left.
        field.setDouble(exact);
        c.after();
        EXPECT_EQ(field.text, c.text);
        double d = 0;
        EXPECT_TRUE(field.readDouble(d));
        EXPECT_EQ(d, c.read);
        EXPECT_EQ(field.getDouble(false), c.read);
    }
    field.setDouble(2999999.6); // "3e+06"
    // Taken from the remembered number and cut, not rounded to 3000000; getLong below stops at the
    // "e" of the text.
    EXPECT_EQ(field.getRoundedLong(), 2999999);
    EXPECT_EQ(field.getLong(false), 3); // integer readings still read the text
}

TEST_F(Field, PlaceCaretFocusesAtTheRightOfTheView) {
    field.setText(Thirty);
    field.placeCaret();
    EXPECT_EQ(field.focused, 1);
    EXPECT_EQ(field.caretColumn, 9); // (10 x 8 - 5) / 8
    // A click outside the field is not used, but it does take the focus away.
    EXPECT_EQ(field.onClick(-1, -1), 0);
    EXPECT_EQ(field.focused, 0);
}

TEST_F(Field, MoveShiftsTheRectangleAlongTheMask) {
    plat::Bitmap b(200, 60);
    b.fill(Paper);
    plat::Dc dc(b);
    // The new position is the top left corner, and the size stays at 98 by 18. The default mask 3
    // allows both directions.
    field.move(&dc, 30, 20, Paper, true);
    EXPECT_EQ(field.left, 30);
    EXPECT_EQ(field.top, 20);
    EXPECT_EQ(field.right, 30 + 98);
    EXPECT_EQ(field.bottom, 38);
    // Mask 1 leaves just the horizontal direction: left follows to 40, while the 50 asked for the
    // top is ignored.
    field.moveMask = 1;
    field.move(&dc, 40, 50, Paper, false);
    EXPECT_EQ(field.left, 40);
    EXPECT_EQ(field.top, 20);
}

} // namespace
