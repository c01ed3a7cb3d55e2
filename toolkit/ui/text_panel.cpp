/*
 * Turns the scrolling text window into a pick list. Clicks, arrow keys and page keys all end in
 * moveSelection, which swaps the highlight by rewriting the background half of the stored
 * attribute bytes, so later redraws from the line store show it too. The pointer glyph is not
 * stored: it is painted straight into the left margin for pointerLine, and its screen row is
 * worked out from firstLine_. Messages not finished here go on to TextWindow.
 */
#include "toolkit/ui/text_panel.h"

#include <algorithm>
#include <cstring>

#include "platform/gui/keys.h"
#include "toolkit/ui/bmm_font.h"

namespace {

constexpr int PanelLeftMargin = 10; // the pointer glyph lives in the margin
constexpr int PanelTopMargin = 2;
constexpr int PointerX = 1;

} // namespace

TEXTP::TEXTP(int slotCount, plat::Colorref background, int lineLength)
    : TextWindow(slotCount, CellWidth, CellHeight, background, lineLength) {
    leftMargin = PanelLeftMargin;
    topMargin = PanelTopMargin;
}

bool TEXTP::isSelectable(int) {
    return true;
}

void TEXTP::clear() {
    TextWindow::clear();
    // Old line numbers mean nothing after a clear; with -1, highlightLine and hidePointer draw
    // nothing.
    selectedLine = -1;
    selectedSlot = -1;
    pointerLine = -1;
}

void TEXTP::printTagged(const char* text, int column, int foreground, int background, int newLine, int batch,
                        int line) {
    if (line < 0) {
        printIdx(text, column, foreground, background, newLine, batch);
        return;
    }
    int length = lines_.lineLength();
    if (text == nullptr || line >= lines_.lineCount() || column < 0 || column >= length) return;
    int slot = lines_.slotOf(line);
    // Bounded by the cells left in the line: with 80 cells and column 75 at most 5 bytes are
    // copied. The terminator is not copied, and cells after the text keep their old content.
    int n = static_cast<int>(strnlen(text, length - column));
    std::memcpy(lines_.text(slot) + column, text, n);
    std::memset(lines_.attributes(slot) + column, (background & 0x0F) << 4 | (foreground & 0x0F), n);
}

// The new background goes in the high four bits and the text colour stays: 0x17 becomes 0x97 when
// on and 0x07 when off. The range check also covers selectedLine being -1.
void TEXTP::highlightLine(int line, bool on) {
    if (line < 0 || line >= lines_.lineCount()) return;
    int slot = lines_.slotOf(line);
    if (!isSelectable(slot)) return;
    uint8_t* a = lines_.attributes(slot);
    // The last two cells hold CR and LF and keep their attribute.
    for (int col = 0; col < lines_.lineLength() - 2; ++col)
        a[col] = static_cast<uint8_t>((a[col] & 0x0F) | (on ? HighlightBackground << 4 : 0));
    drawLine(line);
}

void TEXTP::highlightRow(int row, bool on) {
    if (row >= 0 && row < visibleRows_) highlightLine(firstLine_ + row, on);
}

// The old highlight must go first, while selectedLine still names it. A line refused by
// isSelectable still becomes selectedLine, but gets no highlight.
void TEXTP::moveSelection(int line) {
    highlightLine(selectedLine, false);
    selectedLine = line;
    selectedSlot = lines_.slotOf(line);
    highlightLine(line, true);
}

// Useful after printTagged, which overwrites the attributes and with them the highlight.
void TEXTP::selectLine(int line) {
    drawLine(line);
    if (line == selectedLine) highlightLine(line, true);
}

void TEXTP::refreshSelection() {
    highlightLine(selectedLine, false);
}

void TEXTP::selectAtY(int y) {
    // A click in the top margin counts as the first row.
    y = std::max(y, topMargin);
    int row = (y - topMargin) / cellHeight_;
    // Below the last line there is nothing to select; the selection stays.
    if (firstLine_ + row < lines_.lineCount()) moveSelection(firstLine_ + row);
    moveMarker(y);
}

void TEXTP::bringIntoView(int line) {
    if (line < firstLine_)
        scrollLinesTo(line);
    else if (line >= firstLine_ + visibleRows_)
        scrollLinesTo(line - visibleRows_ + 1);
}

void TEXTP::scrollToLine(int line) {
    if (line < 0 || line >= lines_.lineCount()) return;
    if (!lineVisible(line)) {
        // The pointer keeps its screen row while the lines move under it, so pointerLine has to
        // shift along or hidePointer would erase the wrong row.
        int pointerRow = pointerLine >= 0 ? pointerLine - firstLine_ : -1;
        int first = std::max(line - visibleRows_ / 2, 0);
        if (lines_.lineCount() > visibleRows_) first = std::min(first, lines_.lineCount() - visibleRows_);
        firstLine_ = first;
        if (pointerRow >= 0) pointerLine = firstLine_ + pointerRow;
        redrawRows();
    }
    moveSelection(line);
}

// Pointer ---------------------------------------------------------------------

void TEXTP::drawMarker(int row, bool on) {
    textFont* font = sharedBitmapFont();
    if (!alive() || font == nullptr || row < 0 || row >= visibleRows_) return;
    int line = firstLine_ + row;
    bool selectable = line < lines_.lineCount() && isSelectable(lines_.slotOf(line));
    // Erasing means drawing the glyph in the background colour. A row past the last line gets
    // otherPointerColour.
    plat::Colorref colour = !on ? background_ : selectable ? pointerColour : otherPointerColour;
    plat::Dc dc(*this);
    dc.setTextColor(colour);
    dc.setBkColor(background_);
    font->drawGlyph(&dc, PointerX, topMargin + row * cellHeight_, static_cast<unsigned char>(pointerText[0]));
}

// The row comes from the current firstLine_, so call this before the view moves.
void TEXTP::hidePointer() {
    if (pointerLine >= 0) drawMarker(pointerLine - firstLine_, false);
    pointerLine = -1;
}

void TEXTP::moveMarker(int y) {
    int row = (y - topMargin) / cellHeight_;
    // The test on y is needed because division rounds towards zero: y = 0 gives (0 - 2) / 12 = 0,
    // which looks like the first row.
    if (y < topMargin || row >= visibleRows_) {
        hidePointer();
        return;
    }
    if (firstLine_ + row == pointerLine) return;
    hidePointer();
    pointerLine = firstLine_ + row;
    drawMarker(row, true);
}

// Keys and messages -------------------------------------------------------------

void TEXTP::onExtKey(int scanCode) {
    if (shiftHeld) {
        onShiftKey(scanCode);
        return;
    }
    if (scanCode == plat::ScanUp) {
        if (selectedLine <= 0) return;
        bringIntoView(selectedLine - 1);
        moveSelection(selectedLine - 1);
    } else if (scanCode == plat::ScanDown) {
        int from = selectedLine < firstLine_ ? firstLine_ - 1 : selectedLine;
        if (from >= lines_.lineCount() - 1) return;
        bringIntoView(from + 1);
        moveSelection(from + 1);
    }
}

plat::LResult TEXTP::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    auto keyData = static_cast<uint32_t>(lParam);
    bool leftShift = wParam == plat::VkShift && plat::scanCodeOf(lParam) == plat::ScanLeftShift;
    switch (msg) {
    case plat::WmSize:
    case plat::WmVScroll:
    case plat::WmMouseWheel:
        hidePointer();
        break;
    case plat::WmKillFocus:
        // The key-up may go to another window once focus is lost, which would leave shiftHeld
        // stuck.
        shiftHeld = false;
        if (sharedBitmapFont() != nullptr) hidePointer();
        break;
    case plat::WmKeyDown:
        if (leftShift && !(keyData & plat::KeyRepeatBit)) shiftHeld = true;
        if ((keyData & plat::KeyExtendedBit) && (plat::scanCodeOf(lParam) == plat::ScanPageUp ||
                                                 plat::scanCodeOf(lParam) == plat::ScanPageDown)) {
            hidePointer();
            scrollLinesTo(firstLine_ +
                          (plat::scanCodeOf(lParam) == plat::ScanPageUp ? -visibleRows_ : visibleRows_));
            moveSelection(firstLine_);
            return 0;
        }
        break;
    case plat::WmKeyUp:
        if (leftShift) shiftHeld = false;
        break;
    case plat::WmMouseMove:
        moveMarker(plat::yOfLParam(lParam));
        // Not passed on, so the base class starts no drag selection.
        return 0;
    case plat::WmLButtonDown:
        selectAtY(plat::yOfLParam(lParam));
        setFocus();
        return 0;
    case plat::WmLButtonDblClk:
        selectAtY(plat::yOfLParam(lParam));
        return 0;
    default:
        break;
    }
    return TextWindow::windowProc(msg, wParam, lParam);
}
