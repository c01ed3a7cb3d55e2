#pragma once
// The one-line entry field of the drawn toolkit.
//
// A field is not a window: its owner (a widget-container window or a drawn
// dialog) keeps it, routes mouse and key input to the focused field, creates
// the system caret (8 x 3 pixels) and paints it in its paint handler. The
// field draws its text with a bitmap font, one cell per character, through a
// window of `visibleColumns` whole cells that scrolls with the caret.
//
// The field tells its owner about an accepted entry (Enter) or a cancelled one
// (Escape) by posting `enterMessage` or `escapeMessage` with both parameters 0.
// While the user edits, the field shows the edit colours; Escape brings back
// the text the field held when editing began.
//
// A field that shows a value the program refreshes (a controller value polled
// every few milliseconds) offers each new value through holdValue: while the
// user works in the field (from the click or key that starts the work until
// Enter, Escape or the loss of the field's focus) the value is kept aside
// instead of replacing what the user types. Escape and the loss of the focus
// then show the latest value kept; Enter leaves the typed text for the owner
// to write.
//
// A number the program shows rounded (setDouble, setNumber) keeps its full
// precision behind the text: while the field still shows that text, the
// readings give the number itself, so a value read and written back
// unchanged is not cut to the digits shown. Once the text differs (typed,
// or set by setText) the readings parse the text.
//
// Owners set the colour, `enabled` and `readOnly` fields directly. A null
// owner is allowed (nothing is posted or invalidated), which headless tests
// of the editing use.
//
// GUI thread only.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/gui/dc.h"
#include "platform/gui/window.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/drawn_items.h"

class ListBox;

// Longest text a field holds (the value and its terminator fill 120 bytes).
constexpr int TextButtonMaxChars = 119;
// Background and ink of a disabled field.
constexpr plat::Colorref TextButtonDisabledBackground = 0xC8C8C8;
constexpr plat::Colorref TextButtonDisabledText = 0x02808080;
// Colour of the arrows that say the text runs on beyond the view.
constexpr plat::Colorref TextButtonArrowColor = 0xFF0000;
// Size of the caret the owner creates for its fields.
constexpr int TextButtonCaretWidth = 8;
constexpr int TextButtonCaretHeight = 3;

// Control characters a field handles (onKey with extended clear).
enum : int { CharCopy = 3, CharBackspace = 8, CharEnter = 13, CharPaste = 22, CharCut = 24, CharEscape = 27 };

class TextButton : public GuiObj {
  public:
    // Page -100, move mask 3, empty text, no focus, not shown until place().
    // All text colours start as `textColour`, all backgrounds as
    // `backgroundColour`. A null font takes the shared 8 x 12 font.
    TextButton(plat::Window* owner, plat::Colorref textColour, unsigned enterMessage, unsigned escapeMessage,
               plat::Colorref backgroundColour, textFont* font = nullptr);
    virtual ~TextButton() = default;
    TextButton(const TextButton&) = delete;
    TextButton& operator=(const TextButton&) = delete;

    // Placing -------------------------------------------------------------

    // Sets the rectangle; the right edge is trimmed to whole cells
    // (left + 10 + cellWidth x n) and visibleColumns = n - 1 with
    // n = (right - left - 11) / cellWidth. Places the caret when focused.
    void place(int left, int top, int right, int bottom, bool shown);
    // Moves the top-left corner to (x, y) along the move mask's axes, erasing
    // what the old rectangle leaves uncovered; draws the whole field when
    // `redraw` is set. Nothing when the position does not change.
    void move(plat::Dc* dc, int x, int y, plat::Colorref backgroundColour, bool redraw);

    // Value ---------------------------------------------------------------

    // Each sets the text (cut to 119 characters), shows it from its start and
    // makes it the saved text; the user's work in the field ends.
    void setText(const std::string& text);
    void setLong(int32_t v); // "%ld"
    // "%g", three-digit exponents trimmed; reads back as v while shown.
    void setDouble(double v);
    // `text` is how the owner shows `value`; reads back as value while shown.
    void setNumber(const std::string& text, double value);
    // The text now shown stands for `value` (none: for what it reads as),
    // without touching the text, the view or the user's work.
    void rememberNumber(std::optional<double> value);
    // The number the program showed, while the field still shows its text.
    bool shownNumber(double& out) const;
    // hex: blanks removed and read as hexadecimal (32 bits); otherwise decimal.
    // A text that does not parse gives 0.
    int32_t getLong(bool hex) const;
    // The text read by parseInt64 (decimal, or hexadecimal with `hex`).
    int64_t getInt64(bool hex) const;
    // Reads a floating-point number into `out` (the shown number, else the
    // text's); false (out unchanged) when the text holds none.
    bool readDouble(double& out) const;
    // hex: blanks removed, read as a signed 32-bit hexadecimal number;
    // otherwise the decimal reading. A text that does not parse gives 0.
    double getDouble(bool hex) const;
    // The decimal reading truncated toward zero (saturated to 32 bits).
    int32_t getRoundedLong() const;
    const std::string& getText() const { return text; }

    // Input (called by the owner) -----------------------------------------

    // A click: 1 when (x, y) lies strictly inside and the field took the
    // focus, with the caret at the clicked column. A point outside takes the
    // focus away; the owner passes (-1, -1) for that. Disabled or read-only
    // fields answer 0 and change nothing.
    virtual int onClick(int x, int y);
    // A double click: selects the name under the point, or everything when
    // the point lies right of the text.
    void clickAt(int x, int y);
    // Extends the selection to the point while the button is held.
    void dragSelect(int x, int y);
    // `extended`: code is a scan code (ScanHome...); else a character. 1 when
    // handled.
    virtual int onKey(int code, bool extended, bool shift);
    // Focuses the field with the caret at the right of its visible part.
    void placeCaret();
    // Selects the whole text (Ctrl+A where the owner offers it).
    void selectAll();
    // A drop-down list for the name fields; plain fields have none.
    virtual void setList(ListBox* list);

    // Edit state and painting ---------------------------------------------

    // Enters the edit state (edit colours, saved text) unless already in it.
    void beginEdit();
    // Leaves the edit state keeping the text, without a message.
    void endEdit();
    // Takes the normal background and invalidates the field (no erase).
    void invalidate();
    bool inEditState() const { return background == editBackground; }
    // The user works in the field (see above).
    bool userEditing() const { return userEditing_; }
    // While the user works in the field: keeps `value` (shown in `colour`,
    // standing for `number` when given) for when the work ends without an
    // entry, and answers true. Otherwise false, and the caller shows the value
    // itself.
    bool holdValue(const std::string& value, plat::Colorref colour,
                   std::optional<double> number = std::nullopt);
    // Draws the text (and with `full` the margins, arrows and frame). Nothing
    // when not shown.
    void draw(plat::Dc* dc, bool full);
    void drawFrame(plat::Dc* dc);
    // Moves the system caret under the caret column.
    void setCaret();
    // With the focus in the owner: the caret behind the visible text.
    void caretToEnd();
    // Invalidates the selected cells; with `collapse` drops the selection.
    void redrawSelection(bool collapse);
    void copySelection();
    void paste();
    void deleteSelection();

    // Fields ---------------------------------------------------------------

    textFont* font = nullptr; // not owned
    int32_t cellWidth = 8;
    int32_t cellHeight = 12;
    int32_t firstVisible = 0;    // index of the first character shown
    int32_t selectionAnchor = 0; // where the selection began
    int32_t selectionEnd = 0;    // caret side; anchor == end: no selection
    int32_t wordSelected = 0;    // a double-click selection stands
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t shown = 0;
    int32_t visibleColumns = 7;
    int32_t caretColumn = 0; // counted from firstVisible
    std::string text;        // at most TextButtonMaxChars characters
    std::string savedText;   // the text when editing began
    // Between Enter and the owner's handling of its posted message the field
    // holds the accepted entry: values shown in the meantime must not replace it.
    bool entryPending = false;
    unsigned enterMessage = 0;
    unsigned escapeMessage = 0;
    int32_t focused = 0;
    int32_t digitGrouping = 0; // marks every third digit from the right
    plat::Colorref textColour = 0;
    plat::Colorref savedTextColour = 0;
    plat::Colorref editTextColour = 0;
    plat::Colorref editBackground = 0;
    plat::Colorref background = 0; // the one in force
    plat::Colorref normalBackground = 0;
    plat::Colorref frameDark = FrameDarkColor;
    plat::Colorref frameLight = FrameLightColor;
    plat::Window* owner = nullptr;
    // A text that stands for "nothing entered" ("..." in a name field): what
    // the user types or pastes replaces it instead of joining it.
    std::string placeholder;
    int32_t enabled = 1;
    int32_t readOnly = 0;

  private:
    // Ends the user's work in the field; with `showKept` the latest value
    // kept meanwhile (if any) replaces the text.
    void endUserWork(bool showKept);
    bool hasSelection() const { return selectionAnchor != selectionEnd; }
    int length() const { return static_cast<int>(text.size()); }
    int columnAt(int x) const;
    void invalidateOwner(const plat::Rect& r) const;
    void invalidateTextArea() const;
    void invalidateField() const;
    void postToOwner(unsigned msg) const;
    int onExtendedKey(int code, bool shift);
    void moveCaret(int code);
    void deleteForward();
    void selectPlaceholder();
    int typeChar(char c);
    int backspace();
    int enter();
    int escape();
    int cut();
    void drawChars(plat::Dc* dc, plat::Colorref ink, plat::Colorref back, int& x);
    void drawGroupMarks(plat::Dc* dc, plat::Colorref back);
    void drawMargins(plat::Dc* dc, plat::Colorref back, int x);

    bool userEditing_ = false;
    bool kept_ = false;
    std::string keptText_;
    std::optional<double> keptNumber_;
    plat::Colorref keptColour_ = 0;
    // The number behind shownText_ (see above).
    std::optional<double> shownNumber_;
    std::string shownText_;
};

// A small filled triangle of 1-pixel lines: size > 0 points left with its tip
// at (x, y), size < 0 points right with its base at x.
void drawArrow(plat::Dc* dc, int x, int y, int size, plat::Colorref colour);
