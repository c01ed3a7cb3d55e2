// The entry field. Positions: character i is drawn at
// x = left + 6 + (i - firstVisible) x cellWidth, y = top + 2; the caret index
// is firstVisible + caretColumn. Every editing step keeps that index within
// the text, so the field never reads or writes past its value.
#include "toolkit/ui/text_button.h"
#include "platform/gui/keys.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/gui/controls.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/drawing.h"

namespace {

// Clamps before the cast, so 3000000000 gives 2147483647 instead of wrapping to a negative number.
int32_t saturate32(long long v) {
    return static_cast<int32_t>(
        std::clamp<long long>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Hexadecimal reading of a text without blanks, as the C library reads an
// unsigned long of 32 bits: an optional sign (a minus negates modulo 2^32), an
// optional "0x"; an over-long number saturates; none gives 0.
uint32_t readHex32(std::string text) {
    removeSpaces(text);
    const char* p = text.c_str();
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // strtoull accepts a sign of its own, so without this test "--5" would have one minus taken
    // off here and a second one applied by the library. Two signs count as no number.
    if (*p == '-' || *p == '+') return 0;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(p, &end, 16);
    if (end == p) return 0;
    // An over-long number saturates before the sign is looked at. The 64-bit library result needs
    // its own comparison with the 32-bit limit, because ERANGE reports only an overflow of 64
    // bits.
    if (errno == ERANGE || v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    const uint32_t u = static_cast<uint32_t>(v);
    // Subtracting from an unsigned zero wraps: "-1" gives 0xFFFFFFFF, which getLong hands on as
    // -1.
    return negative ? 0u - u : u;
}

// Succeeds as soon as a number starts the text; what follows the number is not examined. On
// failure `out` keeps its value, which getDouble and getRoundedLong rely on for their 0.
bool readDecimal(const std::string& text, double& out) {
    char* end = nullptr;
    const double v = strtodC(text.c_str(), &end);
    if (end == text.c_str()) return false;
    out = v;
    return true;
}

} // namespace

TextButton::TextButton(plat::Window* owner_, plat::Colorref textColour_, unsigned enterMessage_,
                       unsigned escapeMessage_, plat::Colorref backgroundColour, textFont* font_)
    : font(font_ != nullptr ? font_ : sharedBitmapFont()), enterMessage(enterMessage_),
      escapeMessage(escapeMessage_), textColour(textColour_), savedTextColour(textColour_),
      editTextColour(textColour_), editBackground(backgroundColour), background(backgroundColour),
      normalBackground(backgroundColour), owner(owner_) {
    page = -100;
    moveMask = 3;
    // place() and columnAt() divide by cellWidth, so it must not become 0. A font without positive
    // cell sizes leaves the default cell of 8 x 12 in force.
    if (font != nullptr && font->cellWidth() > 0 && font->cellHeight() > 0) {
        cellWidth = font->cellWidth();
        cellHeight = font->cellHeight();
    }
}

// ---- placing ----

void TextButton::place(int left_, int top_, int right_, int bottom_, bool shown_) {
    top = top_;
    bottom = bottom_;
    left = left_;
    shown = shown_ ? 1 : 0;
    // With left 10, right 101 and 8-pixel cells: (101 - 10 - 11) / 8 = 10 cells, so 9 visible
    // columns and a right edge trimmed to 100. The cell held back leaves room for the caret behind
    // the last visible character, which is why caretColumn may equal visibleColumns.
    const int cells = std::max(0, (right_ - left_ - 11) / cellWidth);
    visibleColumns = std::max(0, cells - 1);
    right = left + 10 + cellWidth * cells;
    if (focused != 0) setCaret();
}

void TextButton::move(plat::Dc* dc, int x, int y, plat::Colorref backgroundColour, bool redraw) {
    if (moveMask == 0) return;
    if ((moveMask & 1) == 0) x = left;
    if ((moveMask & 2) == 0) y = top;
    if (x == left && y == top) return;
    const int dx = x - left, dy = y - top;
    // `right` and `bottom` are the last pixels of the field itself, while a Rect ends one past its
    // area, hence the + 1.
    const plat::Rect before{left, top, right + 1, bottom + 1};
    const plat::Rect after{before.left + dx, before.top + dy, before.right + dx, before.bottom + dy};
    eraseUncovered(dc, backgroundColour, before, after);
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
    if (redraw) draw(dc, true);
}

// ---- value ----

void TextButton::setText(const std::string& value) {
    // A value set by the program ends the user's work in the field.
    userEditing_ = false;
    // A value kept by holdValue is older than the one being set and must not come back later.
    // endUserWork therefore takes its kept value out before it calls this method.
    kept_ = false;
    shownNumber_.reset();
    text = value.substr(0, std::min(value.size(), value.find('\0')));
    if (text.size() > static_cast<size_t>(TextButtonMaxChars)) text.resize(TextButtonMaxChars);
    firstVisible = 0;
    savedText = text;
    // A caret or selection left behind a shorter value would point past it.
    caretColumn = std::clamp(caretColumn, 0, length());
    selectionAnchor = std::clamp(selectionAnchor, 0, length());
    selectionEnd = std::clamp(selectionEnd, 0, length());
}

// The longest result, "-2147483648", takes 12 bytes with its terminator, so the buffer suffices.
void TextButton::setLong(int32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%" PRId32, v);
    setText(buf);
}

// For 0.1234567 the field shows 0.123457, while readDouble goes on giving 0.1234567 until the text
// changes.
void TextButton::setDouble(double v) {
    std::string s = printedC("%g", v);
    trimExponent(s);
    setNumber(s, v);
}

// The order matters: setText forgets the number behind the old text, so the new one can be stored
// only afterwards.
void TextButton::setNumber(const std::string& shown, double value) {
    setText(shown);
    rememberNumber(value);
}

// Copies the field's own text, not the caller's string, because setText may have cut it; a cut
// text thus still matches in shownNumber.
void TextButton::rememberNumber(std::optional<double> value) {
    shownNumber_ = value;
    shownText_ = text;
}

// The test compares contents and keeps no record of edits. A user who changes the text and then
// types the same characters again gets the full-precision number back.
bool TextButton::shownNumber(double& out) const {
    if (!shownNumber_ || text != shownText_) return false;
    out = *shownNumber_;
    return true;
}

// Parses the text itself and ignores the number behind it. Decimal reading stops at the first
// character that does not belong to an integer, so "12.7" gives 12; hexadecimal "FFFFFFFF" gives
// -1.
int32_t TextButton::getLong(bool hex) const {
    if (hex) return static_cast<int32_t>(readHex32(text));
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    return end == text.c_str() ? 0 : saturate32(v);
}

int64_t TextButton::getInt64(bool hex) const {
    return parseInt64(text, hex);
}

bool TextButton::readDouble(double& out) const {
    return shownNumber(out) || readDecimal(text, out);
}

double TextButton::getDouble(bool hex) const {
    if (hex) return static_cast<double>(static_cast<int32_t>(readHex32(text)));
    double v = 0;
    return readDouble(v) ? v : 0.0;
}

int32_t TextButton::getRoundedLong() const {
    double v = 0;
    // NaN and values beyond 32 bits are dealt with before the cast, since converting them to an
    // integer is undefined in C++.
    if (!readDouble(v) || std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(std::trunc(v));
}

// ---- owner services ----

int TextButton::columnAt(int x) const {
    // Gives a column of the view, not an index into the text; callers add firstVisible. With left
    // 100 and 8-pixel cells, x = 121 gives (121 - 100 - 5) / 8 = 2. Columns beyond the text are
    // possible, so callers also limit the result.
    return (x - left - 5) / cellWidth;
}

void TextButton::invalidateOwner(const plat::Rect& r) const {
    if (owner != nullptr && owner->alive()) owner->invalidateRect(r, false);
}

void TextButton::invalidateTextArea() const {
    invalidateOwner({left + 1, top + 1, right - 1, bottom - 1});
}

void TextButton::invalidateField() const {
    invalidateOwner({left, top, right + 1, bottom + 1});
}

// The message is queued, so the owner handles it after the current key has been worked off and
// sees the field in its final state. The lines that follow a call can still change the field.
void TextButton::postToOwner(unsigned msg) const {
    if (owner != nullptr) plat::postMessage(owner->id(), msg, 0, 0);
}

// ---- mouse ----

int TextButton::onClick(int x, int y) {
    if (enabled == 0 || readOnly != 0) return 0;
    if (left < x && x < right && top < y && y < bottom) {
        wordSelected = 0;
        focused = 1;
        userEditing_ = true;
        // The caret stops at the nearest of three limits: the clicked column, the end of the text
        // and the spare cell behind the view. A click on column 6 of a 3-character text puts it at
        // column 3.
        caretColumn = std::max(0, std::min({columnAt(x), length() - firstVisible, visibleColumns}));
        setCaret();
        // Must come before the new anchor is stored: it works out the old selection's cells from
        // the old positions, and the highlight would otherwise stay on the screen.
        redrawSelection(true);
        selectionAnchor = selectionEnd = firstVisible + caretColumn;
        return 1;
    }
    // Leaving the field ends the user's work in it without an entry.
    if (focused != 0) endUserWork(true);
    focused = 0;
    redrawSelection(true);
    return 0;
}

void TextButton::clickAt(int x, int y) {
    if (enabled == 0 || !(x > left && top < y && y < bottom)) return;
    // In "abc def" a click on the "e" gives i = 5; the end runs on to 7 and the anchor back to 4,
    // so "def" is selected. A click directly behind the last character (i equal to the length)
    // leaves an empty selection there, and one further right selects everything.
    const int i = std::max(0, columnAt(x) + firstVisible);
    if (i > length()) {
        selectionAnchor = 0;
        selectionEnd = length();
    } else {
        selectionAnchor = selectionEnd = i;
        if (i < length() && isNameChar(text[i])) {
            while (selectionEnd < length() && isNameChar(text[selectionEnd]))
                ++selectionEnd;
            while (selectionAnchor > 0 && isNameChar(text[selectionAnchor - 1]))
                --selectionAnchor;
            if (!isNameChar(text[selectionAnchor]) && selectionAnchor < selectionEnd) ++selectionAnchor;
        }
    }
    redrawSelection(false);
    // Makes dragSelect ignore mouse movement while the button is still down, which would otherwise
    // change the selected word. The next onClick inside the field clears it.
    wordSelected = 1;
    userEditing_ = true;
}

void TextButton::dragSelect(int x, int y) {
    if (enabled == 0 || wordSelected != 0 || !(left < x && x < right && top < y && y < bottom)) return;
    int i = std::max(0, columnAt(x) + firstVisible);
    if (i == selectionEnd) return;
    // The range spans the old and the new selection, so cells that leave the selection are
    // repainted as well as those that join it.
    const int lo = std::min({selectionAnchor, selectionEnd, i});
    const int hi = std::max({selectionAnchor, selectionEnd, i});
    invalidateOwner({left + 4 + (lo - firstVisible) * cellWidth, top,
                     left + 6 + (hi - firstVisible) * cellWidth, bottom + 1});
    selectionEnd = std::min(i, length());
}

void TextButton::placeCaret() {
    // Acts as a click and so inherits its rules: a disabled or read-only field is left alone, and
    // the point must lie strictly inside, which needs a bottom edge below top + cellHeight. With 7
    // columns of 8 pixels the column is (56 - 5) / 8 = 6, or the end of a shorter text.
    onClick(left + visibleColumns * cellWidth, top + cellHeight);
}

void TextButton::setList(ListBox*) {}

void TextButton::selectAll() {
    if (enabled == 0) return;
    selectionAnchor = 0;
    selectionEnd = length();
    wordSelected = 1;
    userEditing_ = true;
    redrawSelection(false);
}

// Only marks the placeholder; the deleteSelection that follows in typeChar or paste removes it.
// Callers run beginEdit first, so on entering the edit state the placeholder becomes the saved
// text and Escape can restore it.
void TextButton::selectPlaceholder() {
    if (placeholder.empty() || text != placeholder) return;
    selectionAnchor = 0;
    selectionEnd = length();
}

// ---- keys ----

int TextButton::onKey(int code, bool extended, bool shift) {
    if (enabled == 0 || readOnly != 0) return 0;
    // Scan codes and characters share the same number range, so this has to be settled before the
    // code is compared with any character.
    if (extended) return onExtendedKey(code, shift);
    if (code >= 32 && code <= 127) return typeChar(static_cast<char>(code));
    switch (code) {
    case CharBackspace:
        return backspace();
    case CharEnter:
        return enter();
    case CharEscape:
        return escape();
    case CharCopy:
        copySelection();
        return 1;
    case CharPaste:
        beginEdit();
        selectPlaceholder();
        paste();
        return 1;
    case CharCut:
        return cut();
    default:
        return 0;
    }
}

int TextButton::onExtendedKey(int code, bool shift) {
    if (code == plat::ScanDelete) {
        beginEdit();
        if (hasSelection())
            deleteSelection();
        else
            deleteForward();
        invalidateTextArea();
        setCaret();
        return 1;
    }
    if (code != plat::ScanHome && code != plat::ScanLeft && code != plat::ScanRight && code != plat::ScanEnd)
        return 0;
    // With Shift the anchor is fixed at the caret before it moves, unless a selection exists and
    // is being extended. From index 3, Shift and Right give anchor 3 and end 4. Without Shift the
    // selection is dropped before the move.
    if (shift) {
        if (!hasSelection()) selectionAnchor = selectionEnd = firstVisible + caretColumn;
    } else {
        redrawSelection(true);
    }
    moveCaret(code);
    if (shift) {
        selectionEnd = firstVisible + caretColumn;
        invalidateTextArea();
    }
    setCaret();
    return 1;
}

void TextButton::moveCaret(int code) {
    switch (code) {
    case plat::ScanHome:
        caretColumn = 0;
        if (firstVisible > 0) {
            firstVisible = 0;
            invalidateTextArea();
        }
        break;
    case plat::ScanLeft:
        // At the left edge the caret stays put and the view scrolls by one character; at the start
        // of the text nothing changes.
        if (--caretColumn < 0) {
            caretColumn = 0;
            if (firstVisible > 0) {
                --firstVisible;
                invalidateTextArea();
            }
        }
        break;
    case plat::ScanRight:
        ++caretColumn;
        // Tries the step first and takes it back at the end of the text. Beyond the spare cell the
        // view scrolls instead, so the caret index still grows by one.
        if (firstVisible + caretColumn > length()) {
            --caretColumn;
        } else if (caretColumn > visibleColumns) {
            --caretColumn;
            ++firstVisible;
            invalidateTextArea();
        }
        break;
    case plat::ScanEnd:
        // For 20 characters and 7 columns: caret column 7 and first visible 13, together index 20.
        // A 5-character text is shown from its start with the caret at column 5.
        caretColumn = std::min(length(), visibleColumns);
        firstVisible = std::max(length() - visibleColumns, 0);
        invalidateTextArea();
        break;
    default:
        break;
    }
}

void TextButton::deleteForward() {
    const int i = firstVisible + caretColumn;
    if (i >= 0 && i < length()) text.erase(static_cast<size_t>(i), 1);
}

int TextButton::typeChar(char c) {
    beginEdit();
    selectPlaceholder();
    if (length() >= TextButtonMaxChars) return 1;
    deleteSelection();
    // Computed after the deletion, which may have moved both the view and the caret. The clamp
    // keeps insert within the text, as a position beyond its end would throw.
    const int i = std::clamp(firstVisible + caretColumn, 0, length());
    text.insert(static_cast<size_t>(i), 1, c);
    caretColumn = i - firstVisible + 1;
    if (caretColumn > visibleColumns) {
        ++firstVisible;
        --caretColumn;
    }
    invalidateTextArea();
    setCaret();
    return 1;
}

int TextButton::backspace() {
    beginEdit();
    if (firstVisible + caretColumn <= 0) return 1;
    if (--caretColumn < 0) {
        // Scroll back by half a view so the user sees what is being deleted;
        // at least one character, so the caret stays in the view.
        const int d = std::min(firstVisible, std::max(1, visibleColumns / 2));
        // With firstVisible 10, caret column 0 and 7 columns, d is 3: the view starts at 7 and the
        // caret column is 2. That is index 9, the character before the old caret position.
        firstVisible -= d;
        caretColumn = d - 1;
    }
    // The caret has already stepped back, so deleting forward removes the character that stood
    // before it.
    deleteForward();
    invalidateTextArea();
    setCaret();
    return 1;
}

int TextButton::enter() {
    // Drops any value kept meanwhile, so that it cannot replace the typed text the owner is about
    // to read.
    endUserWork(false);
    savedText = text;
    entryPending = true;
    postToOwner(enterMessage);
    invalidateField();
    // Invalidating only marks the area; painting follows later and picks up the background set
    // here, so the order of these two lines does no harm.
    background = normalBackground;
    return 1;
}

int TextButton::escape() {
    textColour = savedTextColour;
    postToOwner(escapeMessage);
    // The edit state is recognised by the background colour alone. When both backgrounds are
    // equal, beginEdit never sees a change and stores no saved text, so there is nothing reliable
    // to go back to and the text stays.
    if (inEditState() && normalBackground != editBackground) {
        text = savedText;
        // The view and the caret may lie behind the restored (shorter) text.
        firstVisible = std::min(firstVisible, length());
        caretColumn = std::clamp(caretColumn, 0, length() - firstVisible);
        selectionAnchor = std::min(selectionAnchor, length());
        selectionEnd = std::min(selectionEnd, length());
    }
    redrawSelection(true);
    // A value kept during the work takes the place of the text just restored, so the field shows
    // the program's latest value and not the one from when editing began.
    endUserWork(true);
    invalidateField();
    caretToEnd();
    background = normalBackground;
    return 1;
}

int TextButton::cut() {
    // Without a selection the key counts as not handled, and the field does not enter the edit
    // state.
    if (!hasSelection()) return 0;
    beginEdit();
    copySelection();
    deleteSelection();
    setCaret();
    invalidateTextArea();
    return 1;
}

// ---- edit state ----

void TextButton::beginEdit() {
    userEditing_ = true;
    // Colour and background are saved only on the change into the edit look. Every editing key
    // calls this method, and saving again on the second key would overwrite the original colour
    // and text with edited ones.
    if (textColour != editTextColour) {
        savedTextColour = textColour;
        textColour = editTextColour;
    }
    if (background != editBackground) {
        background = editBackground;
        savedText = text;
        invalidateField();
    }
}

void TextButton::endEdit() {
    endUserWork(false);
    if (!inEditState()) return;
    savedText = text;
    invalidateField();
    background = normalBackground;
}

bool TextButton::holdValue(const std::string& value, plat::Colorref colour, std::optional<double> number) {
    if (!userEditing_) return false;
    // One value is kept, not a queue: if 1.0, 1.1 and 1.2 arrive during the work, Escape shows
    // 1.2.
    kept_ = true;
    keptText_ = value;
    keptNumber_ = number;
    keptColour_ = colour;
    return true;
}

void TextButton::endUserWork(bool showKept) {
    // The flag is read and cleared first because setText below clears it too. With `showKept`
    // unset the kept value is thereby discarded for good.
    const bool kept = std::exchange(kept_, false);
    userEditing_ = false;
    if (!showKept || !kept) return;
    setText(std::exchange(keptText_, std::string()));
    // Has to follow setText, which resets the number behind the text.
    rememberNumber(std::exchange(keptNumber_, std::nullopt));
    // Both colours are set because escape() takes textColour from savedTextColour; a stale saved
    // colour would return with the next Escape.
    textColour = savedTextColour = keptColour_;
    selectionAnchor = selectionEnd;
    background = normalBackground;
    invalidateField();
}

void TextButton::invalidate() {
    background = normalBackground;
    invalidateField();
}

// ---- selection and clipboard ----

void TextButton::redrawSelection(bool collapse) {
    if (hasSelection()) {
        const int lo = std::min(selectionAnchor, selectionEnd);
        const int hi = std::max(selectionAnchor, selectionEnd);
        // The strip starts 2 pixels left of the first selected glyph and is worked out before the
        // collapse below, which would leave no range to repaint.
        invalidateOwner({left + 4 + (lo - firstVisible) * cellWidth, top,
                         left + 6 + (hi - firstVisible) * cellWidth, bottom + 1});
    }
    if (collapse) selectionAnchor = selectionEnd;
}

void TextButton::deleteSelection() {
    const int a = std::min(selectionAnchor, selectionEnd);
    const int b = std::max(selectionAnchor, selectionEnd);
    if (a == b) return;
    // A selection lying wholly behind the text is dropped without erasing, since erase throws for
    // a position past the end.
    if (a >= length()) {
        selectionAnchor = selectionEnd = 0;
        return;
    }
    text.erase(static_cast<size_t>(a), static_cast<size_t>(std::min(b, length()) - a));
    selectionAnchor = selectionEnd = a;
    // With firstVisible 5 and a selection from 2 to 8, the column becomes 2 - 5 = -3; the view
    // then moves to 2 with the caret at column 0.
    caretColumn = a - firstVisible;
    if (caretColumn < 0) {
        // The selection began left of the view: show it from there, so the
        // caret stays where the deleted text was.
        firstVisible = a;
        caretColumn = 0;
    }
}

void TextButton::copySelection() {
    const int a = std::clamp(std::min(selectionAnchor, selectionEnd), 0, length());
    const int b = std::clamp(std::max(selectionAnchor, selectionEnd), 0, length());
    // An empty selection leaves the clipboard as it was.
    if (a < b) plat::setClipboardText(text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
}

void TextButton::paste() {
    std::string clip = plat::clipboardText();
    clip.resize(std::min(clip.size(), clip.find('\0')));
    // Returns before the deletion, so an empty clipboard does not cost the user the selected text.
    if (clip.empty()) return;
    deleteSelection();
    // Measured after the deletion, so the replaced characters make room: in a full field with 10
    // selected, the first 10 of 15 pasted characters go in.
    const size_t room = static_cast<size_t>(TextButtonMaxChars - std::min(length(), TextButtonMaxChars));
    const int n = static_cast<int>(std::min(clip.size(), room));
    if (n > 0) {
        const int i = std::clamp(firstVisible + caretColumn, 0, length());
        text.insert(static_cast<size_t>(i), clip, 0, static_cast<size_t>(n));
        caretColumn = i - firstVisible + n;
        if (caretColumn > visibleColumns) {
            // Scrolls just far enough to show the caret. Pasting 10 characters at column 2 of 7
            // gives column 12, so the view advances by 5 and the caret stands at column 7.
            firstVisible += caretColumn - visibleColumns;
            caretColumn = visibleColumns;
        }
    }
    setCaret();
    invalidateField();
}

// ---- caret ----

void TextButton::setCaret() {
    plat::Window::setCaretPos(left + 4 + caretColumn * cellWidth, top + 1 + cellHeight);
}

void TextButton::caretToEnd() {
    // With the focus elsewhere the caret may be serving another field or window, so it is left
    // alone.
    if (focused == 0 || owner == nullptr || !owner->hasFocus()) return;
    caretColumn = std::max(0, std::min(length() - firstVisible, visibleColumns));
    setCaret();
}

// ---- drawing ----

void TextButton::drawChars(plat::Dc* dc, plat::Colorref ink, plat::Colorref back, int& x) {
    // `x` leaves this method just behind the last glyph, and draw() fills the rest of the field
    // from there. The lower limit of 0 covers a view that starts behind the text.
    const int count = std::max(0, std::min(length() - firstVisible, visibleColumns));
    const int lo = std::min(selectionAnchor, selectionEnd);
    const int hi = std::max(selectionAnchor, selectionEnd);
    const plat::Colorref oldText = dc->textColor();
    const plat::Colorref oldBack = dc->bkColor();
    x = left + 6;
    for (int i = firstVisible; i < firstVisible + count; ++i, x += cellWidth) {
        const bool selected = lo != hi && i >= lo && i < hi;
        // Selected cells swap ink and background. The swapped background is textColour even in a
        // disabled field, where `ink` is the grey.
        dc->setTextColor(selected ? back : ink);
        dc->setBkColor(selected ? textColour : back);
        if (font != nullptr) font->drawGlyph(dc, x, top + 2, static_cast<unsigned char>(text[i]));
    }
    // The context belongs to the caller, so its colours are put back.
    dc->setTextColor(oldText);
    dc->setBkColor(oldBack);
}

void TextButton::drawGroupMarks(plat::Dc* dc, plat::Colorref back) {
    const int count = std::max(0, std::min(length() - firstVisible, visibleColumns));
    const int lastVisible = firstVisible + count - 1;
    const int lo = std::min(selectionAnchor, selectionEnd);
    const int hi = std::max(selectionAnchor, selectionEnd);
    // Groups are counted from the end of the text, so marks keep their places when the view
    // scrolls. Seven characters shown from 0 give g = 1 and marks after characters 1 and 4; shown
    // from 2 they give g = 2 and again the mark after character 4.
    int g = (length() - firstVisible) % 3;
    if (g == 0) g = 3;
    int x = left + 5 + g * cellWidth;
    const int y = top + cellHeight;
    for (int p = firstVisible + g; p < lastVisible + 1; p += 3, x += 3 * cellWidth) {
        // A mark needs a digit before it: in "-123456" the place after the minus sign gets none.
        if (!std::isdigit(static_cast<unsigned char>(text[p - 1]))) continue;
        const bool selected = lo != hi && p - 1 >= lo && p - 1 < hi;
        const plat::Colorref c = selected ? back : textColour;
        dc->setPixel(x, y, c);
        dc->setPixel(x - 1, y + 1, c);
    }
}

void TextButton::drawMargins(plat::Dc* dc, plat::Colorref back, int x) {
    fillRectColor(dc, left, top, x, top + 3, back);
    fillRectColor(dc, left + 1, top + 2 + cellHeight, right, bottom + 1, back);
    fillRectColor(dc, left + 1, top + 2, left + 7, bottom, back);
    const int y = top + 2 + cellHeight / 2;
    if (firstVisible > 0) drawArrow(dc, left + 1, y, 3, TextButtonArrowColor);
    if (length() - firstVisible > visibleColumns) drawArrow(dc, right - 5, y, -3, TextButtonArrowColor);
    // Drawn last, because the fills above run over the frame's edges.
    drawFrame(dc);
}

void TextButton::draw(plat::Dc* dc, bool full) {
    if (dc == nullptr || shown == 0) return;
    // Disabled colours are chosen for this drawing only; the stored ones stay and return once the
    // field is enabled.
    const plat::Colorref back = enabled != 0 ? background : TextButtonDisabledBackground;
    const plat::Colorref ink = enabled != 0 ? textColour : TextButtonDisabledText;
    if (font != nullptr) font->setAlign(dc, AlignLeft | AlignTop);
    int x = left + 6;
    drawChars(dc, ink, back, x);
    if (digitGrouping != 0) drawGroupMarks(dc, back);
    fillRectColor(dc, x - 1, top + 1, right + 1, bottom + 1, back);
    // Follows the fill of the rest of the line, which would otherwise cover the right arrow and
    // the frame's right edge.
    if (full) drawMargins(dc, back, x);
}

void TextButton::drawFrame(plat::Dc* dc) {
    if (shown != 0) drawBevel(dc, left, top, right, bottom, -1, frameDark, frameLight);
}

void drawArrow(plat::Dc* dc, int x, int y, int size, plat::Colorref colour) {
    if (dc == nullptr || size == 0) return;
    const plat::Pen old = selectPen(dc, colour, plat::PsSolid, 1);
    if (size > 0) {
        // For size 3 the columns x to x + 3 reach 0, 1, 2 and 3 pixels up and down from y. The
        // other branch runs the heights from 3 to 0, which puts the tip at x + 3.
        for (int k = 0; k <= size; ++k) {
            dc->moveTo(x + k, y - k);
            dc->lineTo(x + k, y + k);
        }
    } else {
        const int s = -size;
        for (int k = 0; k <= s; ++k) {
            dc->moveTo(x + k, y - s + k);
            dc->lineTo(x + k, y + s - k);
        }
    }
    dc->selectPen(old);
}
