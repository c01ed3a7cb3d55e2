/*
 * Shows a scrolling list of text rows in its own window and reports choices to an owner window by
 * posted messages. The rows and the current index live in rows_, while firstRow_ and firstColumn_
 * say which part is on view. Sizing works out how many whole rows and columns fit, and scrolling,
 * hit testing and painting build on those counts. ListCol replaces the painting and hands typing
 * to the owner, so that the owner's input field and the list work as a pair. ListColAddAll adds an
 * optional button. A window must be created before showAtOwner has any effect.
 */
#include "toolkit/ui/list_box.h"

#include <algorithm>
#include <cstring>

#include "platform/gui/keys.h"

namespace {

constexpr unsigned char HoverGlyph = 0x10;

// Values 1 to 20 are system colour indexes, so 5 becomes system colour 5, while 0 and 21 upward
// pass through as colours.
plat::Colorref resolveColour(plat::Colorref c) {
    return c >= 1 && c <= 20 ? plat::sysColor(static_cast<int>(c)) : c;
}

} // namespace

// ---- ListBox ----

ListBox::ListBox(plat::Colorref textColour, int capacity, plat::Colorref backgroundColour, int rowWidth,
                 textFont* font)
    : rows_(capacity, rowWidth), textColour_(textColour), background_(backgroundColour),
      font_(font != nullptr ? font : sharedBitmapFont()) {
    if (font_ != nullptr) {
        // The floor of 1 matters because onSize divides by these values.
        glyphWidth_ = std::max(font_->cellWidth(), 1);
        glyphHeight_ = std::max(font_->cellHeight(), 1);
    }
    // One pixel line more than the glyph, so a 12-pixel font gives rows of 13. paint draws the
    // mark line of a row there, clear of the text.
    rowHeight_ = glyphHeight_ + 1;
}

ListBox::~ListBox() {
    destroy();
}

bool ListBox::create(const std::string& className, const plat::Rect& placement, plat::Window* owner,
                     unsigned notifyMessage) {
    // Stored before the window is made, so that messages arriving during creation find them set.
    // The scroll bar options must also be chosen beforehand, since they go into the style.
    placement_ = placement;
    owner_ = owner;
    ownerId_ = owner != nullptr ? owner->id() : 0;
    notifyMessage_ = notifyMessage;
    plat::CreateParams p;
    p.className = className;
    p.style =
        plat::WsPopup | (vScrollBar != 0 ? plat::WsVScroll : 0u) | (hScrollBar != 0 ? plat::WsHScroll : 0u);
    // A provisional size; showAtOwner moves the window to placement_.
    p.rect = {0, 0, 200, 200};
    p.parent = owner;
    return plat::Window::create(p);
}

int ListBox::setRow(int i, const char* text) {
    int r = rows_.setRow(i, text);
    if (alive()) invalidate(false);
    return r;
}

bool ListBox::deleteRow(int i) {
    if (!rows_.deleteRow(i)) return false;
    if (alive()) invalidate(false);
    return true;
}

void ListBox::setCurrent(int i) {
    // An index that names no row falls back to row 0, whereas select refuses it with -1 and
    // changes nothing.
    rows_.setCurrentRow(rows_.isRow(i) ? i : 0);
    firstRow_ = 0;
    if (alive()) invalidate(false);
}

int ListBox::select(int i) {
    if (!rows_.isRow(i)) return -1;
    rows_.setCurrentRow(i);
    firstRow_ = 0;
    if (alive()) invalidate(false);
    return 0;
}

int ListBox::find(const char* text) {
    int i = rows_.find(text);
    // A failed search leaves the current row and the scroll position as they were.
    if (i >= 0) setCurrent(i);
    return i;
}

void ListBox::clear() {
    rows_.clear();
    firstRow_ = 0;
    firstColumn_ = 0;
    if (alive()) invalidate(false);
}

void ListBox::setRowColor(int i, uint8_t mark) {
    rows_.setMark(i, mark);
    invalidateRow(i);
}

void ListBox::setPlacement(int x, int y, int width, int height, bool) {
    // Only records the rectangle; the window itself moves at the next showAtOwner.
    placement_ = {x, y, x + width, y + height};
}

void ListBox::grow(int n) {
    rows_.growExact(n);
}

void ListBox::showAtOwner() {
    // Looked up by id and not through owner_, so an owner window that no longer exists is noticed
    // here.
    plat::Window* owner = plat::findWindow(ownerId_);
    if (!alive() || owner == nullptr) return;
    plat::Rect r = placement_;
    if (!child_) {
        // placement_ is in the owner's client coordinates, but a popup is placed on the screen.
        // With the owner's client origin at (300, 200), a placement at (10, 20) ends up at (310,
        // 220). A child window needs no shift.
        plat::Point o;
        owner->clientToScreen(o);
        r = {r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y};
    }
    moveWindow(r, true);
    show(plat::SwShow);
    // Focus brings the keys here, and losing it later is what closes the plain list, so the window
    // is shown first.
    setFocus();
}

// Scrolling and current row ---------------------------------------------------

void ListBox::scrollRows(int n, bool keep) {
    // Moves the view by n rows. With `keep` the current row is pulled into view, or jumps to the
    // last or first row when the view could not move. With 30 rows, 10 visible, firstRow_ 15 and
    // current 17, a step of 10 gives firstRow_ 20 and current 20; the same step again leaves the
    // view and makes row 29 current.
    const int count = rows_.count();
    const int old = firstRow_;
    int first = firstRow_ + n;
    if (n > 0) first = std::min(first, count - visibleRows_);
    // count - visibleRows_ is negative when the rows do not fill the window, hence the floor of 0.
    firstRow_ = std::max(first, 0);
    if (keep) {
        if (firstRow_ == old) {
            rows_.setCurrentRow(n >= 0 ? count - 1 : 0);
        } else {
            int lastVisible = std::min(firstRow_ + visibleRows_ - 1, count - 1);
            // The inner max keeps the upper bound from falling below the lower one, which
            // std::clamp does not allow; this happens when no whole row fits.
            rows_.setCurrentRow(std::clamp(rows_.current(), firstRow_, std::max(lastVisible, firstRow_)));
        }
    }
    if (alive()) invalidate(false);
}

void ListBox::selectRow(int i) {
    // The old index is taken first because its row needs repainting too, to lose the highlight.
    const int old = rows_.current();
    if (i < 0) {
        rows_.setCurrentRow(-1);
        invalidateRow(old);
        return;
    }
    if (!rows_.isRow(i)) return;
    rows_.setCurrentRow(i);
    // Before the first sizing there is no view to adjust, so storing the index is enough.
    if (visibleRows_ <= 0) return;
    if (i < firstRow_) {
        scrollRows(i - firstRow_, true);
    } else if (i >= firstRow_ + visibleRows_) {
        // Scrolls just far enough to make i the bottom row: firstRow_ 5 with 10 visible and i = 15
        // gives a step of 1 and rows 6 to 15. i then lies inside the new view, so scrollRows keeps
        // it current.
        scrollRows(i - (firstRow_ + visibleRows_ - 1), true);
    } else {
        invalidateRow(old);
        invalidateRow(i);
    }
}

void ListBox::invalidateRow(int i) {
    // One row beyond the whole ones is let through, since paint also draws the row cut off at the
    // bottom edge.
    if (!alive() || i < firstRow_ || i >= firstRow_ + visibleRows_ + 1) return;
    int y = TopMargin + (i - firstRow_) * rowHeight_;
    invalidateRect({0, y, clientRect().right, y + rowHeight_}, false);
}

int ListBox::rowAtY(int y) const {
    if (y < TopMargin) return -1;
    int r = (y - TopMargin) / rowHeight_;
    // The result counts from the top of the view, so callers add firstRow_ and still check isRow,
    // because a short list leaves empty space below. The cut-off bottom row gives -1.
    return r < visibleRows_ ? r : -1;
}

void ListBox::notifyOwner(unsigned msg, plat::WParam wParam, plat::LParam lParam) const {
    // Posted and not sent, so the owner reacts after the current handler has returned and may then
    // hide or change the list.
    if (ownerId_ != 0) plat::postMessage(ownerId_, msg, wParam, lParam);
}

// Painting --------------------------------------------------------------------

void ListBox::paint(plat::Dc& dc) {
    // There is no background erase, so the fills and the opaque text must together cover the
    // client area: the two margins, then the rows, then the rest below them.
    const plat::Rect c = clientRect();
    dc.selectPen(plat::nullPen());
    dc.fillRect({0, 0, c.right, TopMargin}, background_);
    dc.fillRect({0, 0, LeftMargin, c.bottom}, background_);
    int y = TopMargin;
    for (int i = firstRow_; i < rows_.count() && y < c.bottom; ++i, y += rowHeight_) {
        const char* text = rows_.row(i);
        int length = static_cast<int>(std::strlen(text));
        // Text width is measured while painting, so the horizontal range grows as longer rows come
        // into view.
        longestRow_ = std::max(longestRow_, length);
        bool current = i == rows_.current();
        plat::Colorref ink = current ? ListCurrentText : textColour_;
        plat::Colorref back = current ? ListCurrentBackground : background_;
        // One column beyond the whole ones fills the cut-off column at the right. Length 30,
        // firstColumn_ 5 and 20 visible columns give min(25, 21) = 21. A row that ends before
        // firstColumn_ gives 0, and its text is skipped.
        int n = std::clamp(length - firstColumn_, 0, visibleColumns_ + 1);
        int textRight = LeftMargin + n * glyphWidth_;
        if (font_ != nullptr && n > 0) {
            dc.setTextColor(ink);
            dc.setBkColor(back);
            font_->setAlign(&dc, AlignLeft | AlignTop);
            font_->drawString(&dc, LeftMargin, y, text + firstColumn_, n);
        }
        dc.fillRect({textRight, y, c.right, y + rowHeight_}, back);
        dc.fillRect({LeftMargin, y + glyphHeight_, textRight, y + rowHeight_}, back);
        if (rows_.mark(i) != 0)
            dc.fillRect({LeftMargin, y + rowHeight_ - 1, c.right, y + rowHeight_}, markColour);
    }
    if (y < c.bottom) dc.fillRect({0, y, c.right, c.bottom}, background_);
    // Comes after the loop because longestRow_ may just have grown.
    updateScrollBars();
}

void ListBox::updateScrollBars() {
    if (!alive()) return;
    const int count = rows_.count();
    bool wantV = vScrollBar != 0 && count > visibleRows_;
    bool changed = false;
    if (wantV != vBarShown_) {
        changed = true;
        // The flag is set before the bar changes: showing a bar resizes the client area, which can
        // lead back here through onSize, and that inner call must see no further change.
        vBarShown_ = wantV;
        showScrollBar(plat::SbVert, wantV);
    }
    // With 30 rows and a page of 10 the thumb stops at 20, the same limit that scrollRows applies.
    if (wantV) setScrollInfo(plat::SbVert, 0, count - 1, visibleRows_, firstRow_);
    bool fits = longestRow_ <= visibleColumns_;
    bool wantH = hScrollBar != 0 && (keepHorizontalBar_ || !fits);
    if (wantH != hBarShown_) {
        changed = true;
        hBarShown_ = wantH;
        showScrollBar(plat::SbHorz, wantH);
    }
    // A fitting text gets one full page: the bar shows but cannot move.
    // Showing or hiding a bar resizes the client area under a running paint.
    if (changed) invalidate(false);
    if (wantH)
        setScrollInfo(plat::SbHorz, 0, std::max(longestRow_ - 1, 0), std::max(visibleColumns_, 1),
                      firstColumn_);
}

// Messages --------------------------------------------------------------------

void ListBox::onSize(int width, int height) {
    textWidth_ = width - LeftMargin - RightMargin;
    textHeight_ = height - TopMargin - BottomMargin;
    // Counts whole rows: a text height of 100 with rows of 13 gives 7. A window smaller than its
    // margins gives 0.
    visibleRows_ = std::max(textHeight_ / rowHeight_, 0);
    visibleColumns_ = std::max(textWidth_ / glyphWidth_, 0);
    updateScrollBars();
}

void ListBox::onExtKey(int scanCode, plat::WParam, plat::LParam) {
    const int current = rows_.getCurrent();
    switch (scanCode) {
    case plat::ScanUp:
        // Up on the first row clears the selection, and Down from no selection (-1) goes to row 0.
        // In an empty list Down does nothing, as -1 is not below -1.
        if (current == 0)
            selectRow(-1);
        else if (current > 0)
            selectRow(current - 1);
        break;
    case plat::ScanDown:
        if (current < rows_.count() - 1) selectRow(current + 1);
        break;
    case plat::ScanPageUp:
        scrollRows(-visibleRows_, true);
        break;
    case plat::ScanPageDown:
        scrollRows(visibleRows_, true);
        break;
    case plat::ScanDelete:
        if (deleteKey == 0 || current < 0) break;
        deleteRow(current);
        // Deleting the last row moves the selection to the new last one, or to -1 when the list is
        // now empty.
        if (rows_.current() >= rows_.count()) rows_.setCurrentRow(rows_.count() - 1);
        invalidate(false);
        break;
    default:
        break;
    }
}

void ListBox::onScroll(int bar, int code, int pos) {
    if (bar == plat::SbVert) {
        int old = firstRow_;
        if (code == plat::SbLineUp)
            scrollRows(-1, false);
        else if (code == plat::SbLineDown)
            scrollRows(1, false);
        else if (code == plat::SbThumbTrack)
            scrollRows(pos - firstRow_, false);
        // A vertical scroll that really moved the view goes back to the first column.
        if (firstRow_ != old) firstColumn_ = 0;
        return;
    }
    // The same limit as the bar's: a longest row of 50 with 40 visible columns allows columns 0 to
    // 10.
    int last = std::max(longestRow_ - visibleColumns_, 0);
    int column = firstColumn_;
    if (code == plat::SbLineUp)
        --column;
    else if (code == plat::SbLineDown)
        ++column;
    else if (code == plat::SbThumbTrack)
        column = pos;
    column = std::clamp(column, 0, last);
    if (column == firstColumn_) return;
    firstColumn_ = column;
    invalidate(false);
}

plat::LResult ListBox::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmPaint: {
        plat::PaintDc dc(*this);
        paint(dc);
        return 0;
    }
    case plat::WmEraseBkgnd:
        return 1; // paint covers the whole client area
    case plat::WmSize:
        onSize(plat::loWord(static_cast<uintptr_t>(lParam)), plat::hiWord(static_cast<uintptr_t>(lParam)));
        return 0;
    case plat::WmMouseMove: {
        int r = rowAtY(plat::yOfLParam(lParam));
        // The selection follows the pointer; comparing with the current row avoids a repaint for
        // each small movement within it.
        if (r >= 0 && rows_.isRow(firstRow_ + r) && firstRow_ + r != rows_.current())
            selectRow(firstRow_ + r);
        return 0;
    }
    case plat::WmLButtonDown:
    case plat::WmLButtonDblClk:
        // The message carries no row, so the owner has to ask the list for its current one.
        notifyOwner(notifyMessage_, 0, 0);
        break;
    case plat::WmMouseWheel: {
        // The signed cast matters: a high word of 0xFF88 is -120, which scrolls down. The step is
        // one row per message, whatever the size of the delta.
        int delta = static_cast<int16_t>(plat::hiWord(wParam));
        if (delta != 0) scrollRows(delta < 0 ? 1 : -1, false);
        return 0;
    }
    case plat::WmKeyDown:
        // Arrow, page and Delete keys of the separate block carry this bit; their numeric keypad
        // twins do not and are ignored.
        if (static_cast<uint32_t>(lParam) & plat::KeyExtendedBit)
            onExtKey(plat::scanCodeOf(lParam), wParam, lParam);
        return 0;
    case plat::WmChar:
        if (wParam == plat::CharReturn)
            notifyOwner(notifyMessage_, 0, 0);
        else if (wParam == plat::CharEscape)
            show(plat::SwHide);
        return 0;
    case plat::WmKillFocus:
        show(plat::SwHide);
        return 0;
    case plat::WmVScroll:
    case plat::WmHScroll:
        onScroll(msg == plat::WmVScroll ? plat::SbVert : plat::SbHorz, plat::loWord(wParam),
                 plat::hiWord(wParam));
        return 0;
    default:
        break;
    }
    return defWindowProc(msg, wParam, lParam);
}

// ---- ListCol ----

ListCol::ListCol(plat::Colorref listColour, int capacity, int rowWidth, bool deletable)
    : ListBox(resolveColour(listColour), capacity, resolveColour(listColour), rowWidth, sharedBitmapFont()) {
    rows_.setDeletable(deletable);
    // The inherited rowAtY and invalidateRow use rowHeight_, so it must equal the RowHeight that
    // this class paints with.
    rowHeight_ = RowHeight;
    glyphWidth_ = CharWidth;
    keepHorizontalBar_ = false;
}

bool ListCol::Create(const std::string& className, const plat::Rect& rect, plat::Window* owner,
                     unsigned notifyMessage, uint32_t style) {
    placement_ = rect;
    owner_ = owner;
    ownerId_ = owner != nullptr ? owner->id() : 0;
    notifyMessage_ = notifyMessage;
    // showAtOwner needs this to decide between client and screen coordinates.
    child_ = (style & plat::WsChild) != 0;
    plat::CreateParams p;
    p.className = className;
    p.style = style;
    p.rect = rect;
    p.parent = owner;
    return plat::Window::create(p);
}

int ListCol::addRow(const char* text, plat::Colorref colour) {
    int r = rows_.addRow(text, colour);
    if (r >= 0 && alive()) invalidateRow(r);
    return r;
}

bool ListCol::deleteRow(int i) {
    return ListBox::deleteRow(i);
}

void ListCol::grow(int n) {
    rows_.growInBlocks(n);
}

void ListCol::onSize(int width, int height) {
    textWidth_ = width - LeftMargin - RightMargin;
    textHeight_ = height - TopMargin - BottomMargin;
    visibleRows_ = std::max(textHeight_ / RowHeight, 0);
    // The text starts TextX pixels in, after the marker column, so that width is taken off first.
    visibleColumns_ = std::max((textWidth_ - TextX) / CharWidth, 0);
    updateScrollBars();
}

void ListCol::paint(plat::Dc& dc) {
    const plat::Rect c = clientRect();
    // The constructor passes the list colour as the text colour too, so here textColour_ serves as
    // the background; the ink comes from prefixColour and the row's own colour.
    const plat::Colorref list = textColour_;
    dc.selectPen(plat::nullPen());
    dc.fillRect({0, 0, c.right, TopMargin}, list);
    dc.fillRect({0, 0, LeftMargin, c.bottom}, list);
    if (font_ != nullptr) font_->setAlign(&dc, AlignLeft | AlignTop);
    int y = TopMargin;
    for (int i = firstRow_; i < rows_.count() && y < c.bottom; ++i, y += RowHeight) {
        const char* text = rows_.row(i);
        int length = static_cast<int>(std::strlen(text));
        longestRow_ = std::max(longestRow_, length);
        plat::Colorref back = i == rows_.current() ? currentBackground : list;
        dc.fillRect({LeftMargin, y, LeftMargin + MarkerX, y + RowHeight}, list);
        dc.fillRect({LeftMargin + MarkerX, y, LeftMargin + MarkerX + 3, y + RowHeight}, back);
        int n = std::clamp(length - firstColumn_, 0, visibleColumns_ + 1);
        // Number of visible characters that belong to the prefix. With prefixLength 4,
        // firstColumn_ 1 and n = 10, 3 are drawn in prefixColour and 7 in the row's colour;
        // scrolled past the prefix it is 0.
        int grey = std::clamp(prefixLength - firstColumn_, 0, n);
        int x = LeftMargin + TextX;
        if (font_ != nullptr) {
            dc.setBkColor(back);
            dc.setTextColor(prefixColour);
            font_->drawString(&dc, x, y, text + firstColumn_, grey);
            dc.setTextColor(rows_.colour(i));
            font_->drawString(&dc, x + grey * CharWidth, y, text + firstColumn_ + grey, n - grey);
        }
        int textRight = x + n * CharWidth;
        dc.fillRect({x, y + glyphHeight_, textRight, y + RowHeight}, back);
        dc.fillRect({textRight, y, c.right, y + RowHeight}, list);
        if (rows_.mark(i) != 0)
            dc.fillRect({LeftMargin, y + RowHeight - 1, c.right, y + RowHeight}, markColour);
    }
    if (y < c.bottom) dc.fillRect({0, y, c.right, c.bottom}, list);
    // Must follow the rows, whose fills wipe the marker column.
    drawHover(dc, hoverRow_, true);
    updateScrollBars();
}

void ListCol::drawHover(plat::Dc& dc, int row, bool on) {
    // Rows outside the view, including a cut-off one at the bottom, get no marker. Turning it off
    // draws a blank in the same cell.
    if (font_ == nullptr || row < firstRow_ || row >= firstRow_ + visibleRows_ || !rows_.isRow(row)) return;
    const plat::Colorref list = textColour_;
    dc.setTextColor(plat::plainColor(~list));
    dc.setBkColor(list);
    font_->setAlign(&dc, AlignLeft | AlignTop);
    font_->drawGlyph(&dc, LeftMargin, TopMargin + (row - firstRow_) * RowHeight, on ? HoverGlyph : ' ');
}

void ListCol::setHover(int row) {
    if (row == hoverRow_) return;
    int old = hoverRow_;
    // Stored even without a live window, so the next paint picks it up. The markers are otherwise
    // drawn directly, which spares a repaint of the rows.
    hoverRow_ = row;
    if (!alive()) return;
    plat::Dc dc(*this);
    drawHover(dc, old, false);
    drawHover(dc, row, true);
}

void ListCol::moveCurrentByKey(int scanCode) {
    // The marker is removed first because its position is worked out from firstRow_, which the key
    // may change.
    setHover(-1);
    // Up with nothing selected enters from the bottom of the view, where the base class would do
    // nothing. Together with the base rule for row 0, repeated Up leaves the list at the top and
    // comes back in below.
    if (scanCode == plat::ScanUp && rows_.getCurrent() < 0) {
        int last = std::min(firstRow_ + visibleRows_ - 1, rows_.count() - 1);
        if (last >= 0) selectRow(last);
    } else {
        // The explicit base call is needed: the plain name would lead back to this class's
        // onExtKey and recurse without end.
        ListBox::onExtKey(scanCode, 0, 0);
    }
    // Also sent when nothing is selected, so the owner must be ready for -1 cast to WParam.
    notifyOwner(notifyMessage_ + 1, static_cast<plat::WParam>(rows_.getCurrent()), prefixLength);
    setHover(rows_.getCurrent());
}

void ListCol::onExtKey(int scanCode, plat::WParam vk, plat::LParam keyData) {
    switch (scanCode) {
    case plat::ScanLeft:
    case plat::ScanRight:
    case plat::ScanDelete:
    case plat::ScanHome:
    case plat::ScanEnd:
        // Delete is passed on as well, so the row deletion in the base class is not reached from
        // here.
        notifyOwner(plat::WmKeyDown, vk, keyData);
        break; // editing stays in the owner's field
    case plat::ScanUp:
    case plat::ScanDown:
    case plat::ScanPageUp:
    case plat::ScanPageDown:
        moveCurrentByKey(scanCode);
        break;
    default:
        break;
    }
}

plat::LResult ListCol::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmMouseMove: {
        int r = rowAtY(plat::yOfLParam(lParam));
        // Hovering moves the marker alone; the current row changes on a click or a key.
        if (r >= 0 && rows_.isRow(firstRow_ + r)) setHover(firstRow_ + r);
        return 0;
    }
    case plat::WmLButtonDown: {
        setFocus();
        int r = rowAtY(plat::yOfLParam(lParam));
        if (r >= 0 && rows_.isRow(firstRow_ + r)) selectRow(firstRow_ + r);
        notifyOwner(notifyMessage_ + 1, static_cast<plat::WParam>(rows_.getCurrent()), prefixLength);
        return 0;
    }
    case plat::WmLButtonDblClk:
        // A double click reaches the owner as a typed Return, so both ways of choosing share one
        // path there.
        notifyOwner(plat::WmChar, plat::CharReturn, 0);
        return 0;
    case plat::WmChar:
        if (wParam == plat::CharEscape)
            show(plat::SwHide);
        else
            notifyOwner(plat::WmChar, wParam, lParam);
        return 0;
    case plat::WmKillFocus: {
        plat::Window* owner = plat::findWindow(ownerId_);
        bool toOwner = owner != nullptr && owner->hasFocus();
        // Focus moving to the owner's window or to this list's own button does not count as
        // leaving. Otherwise the owner is told, and it decides whether to hide the list.
        if (!toOwner && !focusGoesToOwnButton()) notifyOwner(plat::WmKillFocus, 0, 0);
        return 0;
    }
    default:
        break;
    }
    return ListBox::windowProc(msg, wParam, lParam);
}

// ---- ListColAddAll ----

ListColAddAll::ListColAddAll(plat::Colorref listColour, int capacity, int rowWidth, bool deletable,
                             int addAllMessage)
    : ListCol(listColour, capacity, rowWidth, deletable), addAllMessage_(addAllMessage) {}

ListColAddAll::~ListColAddAll() {
    // The button is a child of this window, so it goes first. Destroying the window here, and not
    // just in the base destructor, lets late messages still find the overrides, which cope with an
    // empty button_.
    button_.reset();
    destroy();
}

bool ListColAddAll::Create(const std::string& className, const plat::Rect& rect, plat::Window* owner,
                           unsigned notifyMessage, uint32_t style) {
    if (!ListCol::Create(className, rect, owner, notifyMessage, style)) return false;
    // A message number of 0 or less means a list without the button.
    if (addAllMessage_ <= 0) return true;
    button_ = std::make_unique<plat::Button>();
    plat::CreateParams p;
    p.title = "Add all";
    p.style = plat::WsChild;
    p.rect = {0, 0, 20, 20};
    p.parent = this;
    p.controlId = AddAllCommand;
    // A failed button is dropped and creation still succeeds; later code tests button_ before
    // using it.
    if (!button_->create(p, plat::Button::Push)) button_.reset();
    return true;
}

void ListColAddAll::setPlacement(int x, int y, int width, int height, bool flag) {
    ListCol::setPlacement(x, y, width, height, flag);
    // Unlike the base version this shows the list at once. It must come before clientRect is read,
    // as the button is placed from the new size.
    showAtOwner();
    if (!button_) return;
    button_->show(plat::SwHide);
    if (!flag) return;
    plat::Rect c = clientRect();
    // Bottom left corner, 82 by 22 pixels: a client height of 200 puts the button at 177 to 199.
    button_->moveWindow({c.left + 2, c.bottom - 23, c.left + 2 + 82, c.bottom - 23 + 22}, true);
    button_->show(plat::SwShow);
}

bool ListColAddAll::focusGoesToOwnButton() const {
    return button_ && button_->hasFocus();
}

plat::LResult ListColAddAll::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmCommand && plat::loWord(wParam) == AddAllCommand && addAllMessage_ > 0) {
        notifyOwner(static_cast<unsigned>(addAllMessage_), 0, 0);
        show(plat::SwHide);
        return 0;
    }
    return ListCol::windowProc(msg, wParam, lParam);
}
