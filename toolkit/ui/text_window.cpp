/*
 * Shows a window of rows and columns, starting at firstLine_ and firstColumn_, onto the text held
 * in lines_, and paints it with the shared bitmap font. Printing changes the store first;
 * redrawAfterPrint then draws one line, redraws the view or puts the drawing off. Scrolling and
 * mouse hits rely on visibleRows_ and visibleColumns_, so recalcLayout has to run after the client
 * size changes, and after the line count changes to keep the scroll range right. windowProc deals
 * with painting, sizing and scrolling itself and offers the rest to the key and focus handler,
 * then to the mouse handler.
 */
#include "toolkit/ui/text_window.h"
#include "platform/gui/keys.h"

#include <algorithm>
#include <memory>

#include "platform/gui/controls.h"
#include "platform/sys/log.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/ui/bmm_font.h"

namespace {

constexpr const char* TextWindowTag = "textwin";
constexpr int WheelLines = 3;
// WmChar delivers Ctrl+C as character code 3.
constexpr int CtrlC = 3;
// Room the erase paints below the client area, so a growing window shows no
// stale strip before the next paint.
constexpr int EraseExtraBottom = 200;

// F1-F9, F11 and F12 on their first press: the key-data word of an auto-
// repeat has bit 30 set and falls outside these ranges.
bool isFunctionKeyPress(plat::LParam keyData) {
    // The scan code sits in bits 16 to 23 above the repeat count, so a first press of F1 (0x3B)
    // reads 0x3B0001 and F12 (0x58) reads 0x580001. F10, 0x440001, lies between the two ranges.
    uint32_t v = static_cast<uint32_t>(keyData);
    return (v > 0x3B0000u && v < 0x430002u) || (v >= 0x570001u && v <= 0x580001u);
}

// Codes 0xE0-0xFA are shown with the glyphs 0x80-0x9A.
unsigned char glyphFor(char c) {
    // Plain char may be signed, and then 0xE0 would compare as a negative number.
    auto u = static_cast<unsigned char>(c);
    return u >= 0xE0 && u <= 0xFA ? static_cast<unsigned char>(u - 0x60) : u;
}

} // namespace

// Cell sizes are raised to at least 1 because layout and mouse code divide by them.
TextWindow::TextWindow(int slotCount, int cellWidth, int cellHeight, plat::Colorref background,
                       int lineLength)
    : lines_(slotCount, lineLength, background), cellWidth_(std::max(cellWidth, 1)),
      cellHeight_(std::max(cellHeight, 1)), background_(background) {
    // Lets the store have a single changed cell repainted; drawOneCell ignores cells outside the
    // view.
    lines_.setCellChanged([this](TextCell c) { drawOneCell(c); });
}

TextWindow::~TextWindow() {
    // Done in the body, while lines_ and the other members still exist.
    destroy();
}

// Drawing -------------------------------------------------------------------

void TextWindow::drawCell(plat::Dc& dc, textFont& font, int line, int column) {
    // Low four bits are the text colour, high four the background: 0x94 means palette entry 4 on
    // entry 9.
    uint8_t a = lines_.attribute({column, line});
    plat::Colorref fg = lines_.paletteColor(a & 0x0F);
    plat::Colorref bg = lines_.paletteColor(a >> 4);
    // Neighbouring cells often share colours, so the device context is changed only when they
    // differ.
    if (dc.textColor() != fg) dc.setTextColor(fg);
    if (dc.bkColor() != bg) dc.setBkColor(bg);
    font.drawGlyph(&dc, cellX(column), cellY(line), glyphFor(lines_.character({column, line})));
}

void TextWindow::drawRow(plat::Dc& dc, textFont& font, int line) {
    int last = std::min(firstColumn_ + visibleColumns_, lines_.lineLength());
    for (int col = firstColumn_; col < last; ++col)
        drawCell(dc, font, line, col);
}

void TextWindow::drawLine(int line) {
    textFont* font = sharedBitmapFont();
    // Without a window, a font or a visible line this does nothing, so callers can change stored
    // text and call it without checking first.
    if (!alive() || font == nullptr || !lineVisible(line) || line >= lines_.lineCount()) return;
    plat::Dc dc(*this);
    drawRow(dc, *font, line);
}

void TextWindow::drawOneCell(TextCell c) {
    textFont* font = sharedBitmapFont();
    if (!alive() || font == nullptr || !lineVisible(c.line) || c.column < firstColumn_ ||
        c.column >= firstColumn_ + visibleColumns_)
        return;
    plat::Dc dc(*this);
    drawCell(dc, *font, c.line, c.column);
}

// Sets the scroll bar position and paints up to `rows` rows. WmPaint passes its own dc; with a
// null dc one is created for the length of the call. With rows 0 only the scroll bar is updated.
void TextWindow::updateScrollBar(int rows, plat::Dc* dc) {
    if (verticalScrollBar) setScrollPos(plat::SbVert, firstLine_);
    if (rows == 0 || !alive()) return;
    textFont* font = sharedBitmapFont();
    if (font == nullptr) {
        logDebug(TextWindowTag, "no common font yet, nothing drawn");
        return;
    }
    // The early returns all come before this point, so every hideCaret here is matched by the
    // showCaret at the end.
    plat::Window::hideCaret();
    std::unique_ptr<plat::Dc> own;
    if (dc == nullptr) {
        own = std::make_unique<plat::Dc>(*this);
        dc = own.get();
    }
    int end = std::min(lines_.lineCount(), firstLine_ + std::min(rows, visibleRows_));
    for (int line = firstLine_; line < end; ++line)
        drawRow(*dc, *font, line);
    // Rows below the last line keep nothing of an earlier view.
    int blankTop = cellY(std::max(end, firstLine_));
    // This also covers the strip too low for a whole row: a text height of 250 with 12-pixel cells
    // holds 20 rows and leaves 10 pixels.
    if (blankTop < topMargin + textHeight_)
        dc->fillRect({leftMargin, blankTop, leftMargin + textWidth_, topMargin + textHeight_},
                     lines_.paletteColor(0));
    placeCaret();
    plat::Window::showCaret();
}

// Derives the visible rows and columns from the client area less the margins, then pulls the view
// back into range and updates the scroll bars. Only whole cells count. The order matters, because
// the range checks use the freshly computed counts.
void TextWindow::recalcLayout(bool redraw) {
    plat::Rect c = clientRect();
    textWidth_ = std::max(c.width() - leftMargin - rightMargin, 0);
    textHeight_ = std::max(c.height() - topMargin - bottomMargin, 0);
    visibleRows_ = textHeight_ / cellHeight_;
    bool moved = false;
    if (firstLine_ > 0 && lines_.lineCount() <= visibleRows_) {
        firstLine_ = std::max(firstLine_ - visibleRows_, 0);
        moved = true;
    }
    if (verticalScrollBar) setScrollInfo(plat::SbVert, 0, lines_.lineCount() - 1, visibleRows_, firstLine_);
    visibleColumns_ = std::min(textWidth_ / cellWidth_, lines_.lineLength());
    // A wider window may need fewer columns scrolled off: with 80 cells, going from 40 to 60
    // visible columns pulls firstColumn_ from 40 to 20.
    firstColumn_ = std::clamp(firstColumn_, 0, std::max(lines_.lineLength() - visibleColumns_, 0));
    if (horizontalScrollBar)
        setScrollInfo(plat::SbHorz, 0, lines_.lineLength() - 1, visibleColumns_, firstColumn_);
    // A moved view is redrawn even when the caller asked for no redraw, since the rows on screen
    // are then out of date.
    if (redraw || moved) redrawRows();
}

// Keeps the last page full: 100 lines and 20 rows give 80, while 12 lines give 0.
int TextWindow::maxFirstLine() const {
    return std::max(lines_.lineCount() - visibleRows_, 0);
}

// Callers may pass a target beyond either end, such as firstLine_ - visibleRows_ near the top; the
// clamp takes care of it.
void TextWindow::scrollLinesTo(int first) {
    firstLine_ = std::clamp(first, 0, maxFirstLine());
    redrawRows();
}

void TextWindow::scrollColumnsTo(int first) {
    firstColumn_ = std::clamp(first, 0, std::max(lines_.lineLength() - visibleColumns_, 0));
    if (horizontalScrollBar) setScrollPos(plat::SbHorz, firstColumn_);
    redrawRows();
}

// Printing ------------------------------------------------------------------

int TextWindow::printIdx(const char* text, int column, int foreground, int background, int newLine,
                         int batch) {
    if (!lines_.hasStore()) return 0;
    // Goes before the text changes, because a new line can renumber the existing ones and the
    // marked cells would then cover other text.
    lines_.removeHighlight();
    plat::Window::hideCaret();
    // Printing brings the view back to the first column.
    if (firstColumn_ > 0) {
        firstColumn_ = 0;
        redrawRows();
    }
    bool wrapped = newLine ? lines_.newLine() : false;
    lines_.writeLast(text, column, static_cast<uint8_t>((background & 0x0F) << 4 | (foreground & 0x0F)));
    redrawAfterPrint(wrapped, batch);
    placeCaret();
    // The line count may have grown, so the scroll range is brought up to date; the drawing is
    // already settled above.
    recalcLayout(false);
    plat::Window::showCaret();
    return 0;
}

// Batch 0 redraws at once. Otherwise `batch` calls are skipped and the next one redraws: with 3,
// the fourth call draws and the count starts again. Until then the screen lags behind the store.
void TextWindow::batchRedraw(int batch) {
    if (batch == 0) {
        redrawRows();
        return;
    }
    if (++redrawCounter_ > batch) {
        redrawRows();
        redrawCounter_ = 0;
    }
}

void TextWindow::redrawAfterPrint(bool wrapped, int batch) {
    int last = lines_.lineCount() - 1;
    if (last >= firstLine_ + visibleRows_) {
        firstLine_ = std::max(lines_.lineCount() - visibleRows_, 0);
        batchRedraw(batch);
    } else if (wrapped) {
        // A view in the middle keeps showing the same text: its lines moved
        // down by one number.
        if (firstLine_ > 0 && firstLine_ + visibleRows_ < lines_.lineCount())
            --firstLine_;
        else
            batchRedraw(batch);
    } else if (batch == 0) {
        // Nothing scrolled, so only the last line differs from what is on screen.
        drawLine(last);
    } else {
        batchRedraw(batch);
    }
}

void TextWindow::print(const char* text, int column, plat::Colorref foreground, plat::Colorref background,
                       int newLine, int batch) {
    printIdx(text, column, colorIndex(foreground), colorIndex(background), newLine, batch);
}

// Each call starts a new line and draws without batching; the unnamed last parameter has no
// effect.
void TextWindow::printLine(const char* text, plat::Colorref colour, int) {
    print(text, 0, colour, background_, 1, 0);
}

void TextWindow::rewriteLastLine(const char* text, int foreground) {
    if (!lines_.hasStore()) return;
    // Cleared first, or a shorter text would leave the tail of the old one. The print then passes
    // newLine 0 to stay on this line.
    lines_.clearLine(lines_.slotOf(lines_.lineCount() - 1));
    printIdx(text, 0, foreground, 0, 0, 0);
}

// Only fills the store: no redraw or layout update is done here.
void TextWindow::addLinePair(const char* first, const char* second, int firstAttribute, int secondAttribute) {
    if (!lines_.hasStore()) return;
    lines_.addLinePair(first, second, static_cast<uint8_t>(firstAttribute),
                       static_cast<uint8_t>(secondAttribute));
}

void TextWindow::clear() {
    if (!lines_.hasStore()) return;
    plat::Window::hideCaret();
    // Reset before recalcLayout, which passes firstLine_ to the scroll bar.
    firstLine_ = 0;
    lines_.reset();
    recalcLayout(false);
    if (alive()) {
        plat::Dc dc(*this);
        plat::Rect c = clientRect();
        dc.fillRect({0, topMargin, c.right, c.bottom}, lines_.paletteColor(0));
    }
    plat::Window::showCaret();
    redrawCounter_ = 0;
    // Bounded by the slot count as well, because a tall window can have more rows than the store
    // has slots.
    for (int s = 0; s < std::min(visibleRows_, lines_.slotCount()); ++s)
        lines_.clearLine(s);
}

// A nonzero `rows` forces a redraw even when the view is already at the end.
void TextWindow::scrollToEnd(int rows) {
    int first = std::max(lines_.lineCount() - visibleRows_, 0);
    bool changed = first != firstLine_;
    firstLine_ = first;
    if (changed || rows != 0) redrawRows();
    recalcLayout(false);
}

// The store keeps its own background setting, so both have to change together before the repaint.
void TextWindow::setBackground(plat::Colorref colour) {
    background_ = colour;
    lines_.setBackground(colour);
    invalidate(true);
}

// Clipboard and file ----------------------------------------------------------

void TextWindow::copySelection() {
    plat::setClipboardText(lines_.selectedText());
}

// Returns 0 when saved, -1 when the dialog gives no path, and 1 after reporting a failure to the
// user.
int TextWindow::saveToTextFile(plat::Window*) {
    plat::FileDialogRequest request;
    request.save = true;
    request.filter = "Save window to text file (*.txt)|*.txt|All files (*.*)|*.*||";
    // The wildcard default extension adds nothing to a typed name, so none is passed on.
    std::string path;
    if (!plat::userPrompt().fileDialog(request, path)) return -1;
    plat::RawFile file = plat::RawFile::createWrite(path);
    // The close is checked too, since some write errors only show up there.
    if (!file.valid() || !file.write(lines_.savedText()) || !file.close()) {
        plat::userPrompt().messageBox("Fail to open file " + path, "Error save to file",
                                      plat::MbOk | plat::MbIconError);
        return 1;
    }
    return 0;
}

// Messages --------------------------------------------------------------------

plat::LResult TextWindow::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmEraseBkgnd: {
        // Here wParam carries a pointer to a plat::Dc. Returning 1 tells the system that the
        // background is done, 0 that it is not.
        auto* dc = reinterpret_cast<plat::Dc*>(wParam);
        if (dc == nullptr) return 0;
        plat::Rect c = clientRect();
        dc->fillRect({0, 0, c.right + 1, c.bottom + EraseExtraBottom}, lines_.paletteColor(0));
        return 1;
    }
    case plat::WmPaint: {
        plat::PaintDc dc(*this);
        updateScrollBar(visibleRows_, &dc);
        return 0;
    }
    case plat::WmSize:
        onSizeMessage();
        return 0;
    case plat::WmVScroll:
        onVerticalScroll(plat::loWord(wParam), static_cast<int16_t>(plat::hiWord(wParam)));
        return 0;
    case plat::WmHScroll:
        onHorizontalScroll(plat::loWord(wParam), static_cast<int16_t>(plat::hiWord(wParam)));
        return 0;
    case plat::WmMouseWheel: {
        // The cast keeps the sign: a high word of 0xFF88 means -120, a turn towards the user,
        // which scrolls down. The step is WheelLines whatever the size of delta.
        int delta = static_cast<int16_t>(plat::hiWord(wParam));
        if (delta != 0) scrollLinesTo(firstLine_ + (delta < 0 ? WheelLines : -WheelLines));
        return 0;
    }
    default:
        break;
    }
    if (onKeyOrFocusMessage(msg, wParam, lParam) || onMouseMessage(msg, wParam, lParam)) return 0;
    return defWindowProc(msg, wParam, lParam);
}

bool TextWindow::onKeyOrFocusMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmSetFocus:
        onFocus();
        focus = true;
        createCaret(0);
        return true;
    case plat::WmKillFocus:
        // Windows gives a message queue a single caret, so it is created on gaining focus and
        // destroyed on losing it.
        plat::Window::destroyCaret();
        focus = false;
        return true;
    case plat::WmKeyDown:
        onKeyDown(lParam);
        return true;
    case plat::WmChar:
        // With selection disabled, Ctrl+C goes to onChar like other characters.
        if (wParam == CtrlC && selectionEnabled)
            copySelection();
        else
            onChar(static_cast<int>(wParam));
        return true;
    case plat::WmKeyUp:
        onKeyUp();
        return true;
    default:
        return false;
    }
}

bool TextWindow::onMouseMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    // Worked out before the message is known to be a mouse one; p means something only in the
    // cases below.
    const plat::Point p{plat::xOfLParam(lParam), plat::yOfLParam(lParam)};
    switch (msg) {
    case plat::WmRButtonUp:
        onRightButtonUp(lParam);
        return true;
    case plat::WmLButtonDown:
        onLeftButtonDown(p);
        return true;
    case plat::WmLButtonDblClk:
        // Only noted here; onLeftButtonUp selects the word when the button is released.
        doubleClick_ = true;
        return true;
    case plat::WmMouseMove:
        onMouseMove(wParam, p);
        return true;
    case plat::WmLButtonUp:
        onLeftButtonUp();
        return true;
    default:
        return false;
    }
}

void TextWindow::onSizeMessage() {
    onSize();
    if (sharedBitmapFont() != nullptr) {
        // This first pass supplies the new visibleRows_ for the check below; the second passes the
        // corrected firstLine_ to the scroll bar.
        recalcLayout(false);
        if (firstLine_ + visibleRows_ > lines_.lineCount() && firstLine_ > 0) {
            firstLine_ = std::max(lines_.lineCount() - visibleRows_, 0);
            redrawRows();
        }
        recalcLayout(false);
    }
    placeCaret();
    invalidate(true);
    lastClient_ = clientRect();
}

// The steps need no end checks because scrollLinesTo clamps. The view follows the thumb while it
// is dragged; codes not listed are ignored.
void TextWindow::onVerticalScroll(int code, int position) {
    switch (code) {
    case plat::SbLineUp:
        scrollLinesTo(firstLine_ - 1);
        break;
    case plat::SbLineDown:
        scrollLinesTo(firstLine_ + 1);
        break;
    case plat::SbPageUp:
        scrollLinesTo(firstLine_ - visibleRows_);
        break;
    case plat::SbPageDown:
        scrollLinesTo(firstLine_ + visibleRows_);
        break;
    case plat::SbThumbTrack:
        scrollLinesTo(position);
        break;
    default:
        break;
    }
}

// Win32 uses the same values for line left and right as for line up and down, hence the names
// below.
void TextWindow::onHorizontalScroll(int code, int position) {
    switch (code) {
    case plat::SbLineUp:
        scrollColumnsTo(firstColumn_ - 1);
        break;
    case plat::SbLineDown:
        scrollColumnsTo(firstColumn_ + 1);
        break;
    case plat::SbThumbTrack:
        if (horizontalScrollBar) setScrollPos(plat::SbHorz, position);
        scrollColumnsTo(position);
        break;
    default:
        break;
    }
}

void TextWindow::onKeyDown(plat::LParam keyData) {
    // The extended bit marks the separate navigation keys. Those not handled here, such as the
    // arrows, go to onExtKey; without the bit only function keys are acted on.
    if (static_cast<uint32_t>(keyData) & plat::KeyExtendedBit) {
        switch (plat::scanCodeOf(keyData)) {
        case plat::ScanPageUp:
            scrollLinesTo(firstLine_ - visibleRows_);
            break;
        case plat::ScanPageDown:
            scrollLinesTo(firstLine_ + visibleRows_);
            break;
        case plat::ScanInsert:
            insertFlag = !insertFlag;
            createCaret(1);
            break;
        default:
            onExtKey(plat::scanCodeOf(keyData));
            break;
        }
        return;
    }
    if (isFunctionKeyPress(keyData)) onFunctionKey(keyData);
}

// Mouse selection -------------------------------------------------------------

bool TextWindow::cellAtPoint(plat::Point p, TextCell& cell, bool& scrolled) {
    // Finds the cell under p. A point outside the visible cells is pinned to the nearest edge and
    // the view moves one step that way; `scrolled` reports whether it really moved. Returns false
    // when the store has no such cell, for instance below the last line.
    scrolled = false;
    int column = (p.x - leftMargin) / cellWidth_;
    int row = (p.y - topMargin) / cellHeight_;
    auto scrollColumns = [&](int first) {
        // At either end this leaves `scrolled` false, which is what stops the repeated scrolling
        // of a drag.
        if (first == firstColumn_ || first < 0 || first > lines_.lineLength() - visibleColumns_) return;
        scrollColumnsTo(first);
        scrolled = true;
    };
    auto scrollLines = [&](int first) {
        if (first == firstLine_ || first < 0 || first > maxFirstLine()) return;
        scrollLinesTo(first);
        scrolled = true;
    };
    // Tested on p.x because division rounds towards zero, so a point just left of the text would
    // also give column 0.
    if (p.x < leftMargin) {
        column = 0;
        scrollColumns(firstColumn_ - 1);
    } else if (column >= visibleColumns_) {
        column = std::max(visibleColumns_ - 1, 0);
        scrollColumns(firstColumn_ + 1);
    }
    if (p.y < topMargin) {
        row = 0;
        scrollLines(firstLine_ - 1);
    } else if (row >= visibleRows_) {
        row = std::max(visibleRows_ - 1, 0);
        scrollLines(firstLine_ + 1);
    }
    cell = {firstColumn_ + column, firstLine_ + row};
    return lines_.validCell(cell);
}

void TextWindow::onLeftButtonDown(plat::Point p) {
    lastMouse_ = p;
    lines_.removeHighlight();
    // A press in the margins is refused before cellAtPoint runs, so it cannot scroll the view.
    bool inArea = p.x >= leftMargin && p.x < leftMargin + textWidth_ && p.y >= topMargin &&
                  p.y < topMargin + textHeight_;
    TextCell cell;
    bool scrolled = false;
    clickedValid_ = inArea && cellAtPoint(p, cell, scrolled);
    if (!clickedValid_) return;
    clicked_ = cell;
    mouseUp_ = false;
    lines_.beginDrag(cell);
}

void TextWindow::onMouseMove(plat::WParam keys, plat::Point p) {
    autoScrollPosted_ = false;
    // The comparison is exact: with Shift, Ctrl or another button also down, the move does not
    // extend the selection.
    if (keys != plat::MkLButton || mouseUp_ || !selectionEnabled) return;
    // With the mouse captured, moves outside the window still arrive and can scroll.
    setCapture();
    lastMouse_ = p;
    TextCell cell;
    bool scrolled = false;
    // A mouse at rest sends no moves, so after a scroll the same point is posted again. Each
    // posted move scrolls one more step until the button is released or the view reaches an end.
    bool found = cellAtPoint(p, cell, scrolled);
    // Dragging beyond an edge keeps scrolling while the button is held.
    if (scrolled && !autoScrollPosted_)
        autoScrollPosted_ =
            plat::postMessage(id(), plat::WmMouseMove, plat::MkLButton, plat::makeLParam(p.x, p.y));
    if (found) lines_.dragTo(cell);
}

void TextWindow::onLeftButtonUp() {
    // Released only when this window holds the capture, so that of another window is left alone.
    if (plat::Window::capture() == this) plat::Window::releaseCapture();
    mouseUp_ = true;
    if (!doubleClick_ || !selectionEnabled) return;
    doubleClick_ = false;
    lines_.removeHighlight();
    // clicked_ dates from the first press, because the double-click message sets only a flag. If
    // that press hit no cell, no word is selected.
    if (clickedValid_) lines_.selectWord(clicked_);
}
