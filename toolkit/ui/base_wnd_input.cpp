// The widget-container window's message procedure: callback routing,
// painting, moving the items, scrolling, keys, focus and the mouse.
#include <algorithm>

#include "platform/gui/draw_record.h"
#include "platform/gui/keys.h"
#include "toolkit/ui/base_wnd.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/drawing.h"

namespace {

// onKey takes scan codes and this one character code in the same parameter, because Tab reaches
// the window as a WmChar.
constexpr int TabCode = 9;
// Where the caret waits while no field has the focus.
constexpr int HiddenCaretPos = -100;
// Parks the caret outside the client area when placeCaret rebuilds it and no field has the focus.
constexpr int MovedCaretPos = -10;
// A point meant to lie outside every field. onKillFocus passes it to focusFieldAt, so the fields
// see a click elsewhere.
constexpr int NoFieldPos = -20000;
// Wheel delta per pixel scrolled: a standard notch of 120 moves the content by 30 pixels.
constexpr int WheelDivisor = 4;

plat::Rect shifted(const plat::Rect& r, int dx, int dy) {
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// A paint of a small area (a field, a label that moved) draws only the items
// it can reach: drawing every lamp and field of the window, clipped away,
// cost more than the area itself. The margin takes what an item draws past
// its box (a bevel, a glyph's overhang). The drawing record sees every item:
// text drawn wholly outside its window is what it looks for.
constexpr int PaintReachMargin = 4;

bool reaches(const plat::Dc* dc, const plat::Rect& box) {
    const int m = PaintReachMargin;
    return plat::drawRecordOn() || dc->reaches({box.left - m, box.top - m, box.right + m, box.bottom + m});
}

// Adds one to right and bottom so the field's last column and row count as part of the area to
// paint.
plat::Rect fieldBox(const TextButton& f) {
    return {f.left, f.top, f.right + 1, f.bottom + 1};
}

} // namespace

// ---- routing ----

// A field message, a command or a child's scroll message names a callback
// index; a known index runs its callback (when set) and ends the message.
bool baseWnd::routeCallback(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    // Both ends of the message range are inclusive. The pending flags are cleared below even when
    // no callback ran, so this test is kept apart from the routing result.
    const bool fieldMessage = msg >= BaseWndFieldMessageBase && msg <= BaseWndFieldMessageLast;
    const bool routed = runCallbackOf(msg, wParam, lParam);
    // The entry a field's Enter announced has been handled (the callback may
    // have rebuilt the fields, so look them up afresh).
    if (fieldMessage)
        for (int k = 0; TextButton* f = field(k); ++k)
            if (f->enterMessage == msg) f->entryPending = false;
    return routed;
}

// Turns the message into an index into callbacks_ by subtracting the base of its kind, so
// BaseWndFieldMessageBase + 2 runs callback 2. Returns true for an index in range even if its slot
// is empty, which still ends the message. An id below its base gives a negative index and is
// refused.
bool baseWnd::runCallbackOf(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    int i = -1;
    if (msg >= BaseWndFieldMessageBase && msg <= BaseWndFieldMessageLast) {
        i = static_cast<int>(msg - BaseWndFieldMessageBase);
    } else if (msg == plat::WmCommand) {
        i = plat::loWord(wParam) - BaseWndCommandBase;
    } else if ((msg == plat::WmHScroll || msg == plat::WmVScroll) && lParam != 0) {
        // A non-zero lParam names the child slider that scrolled. The window's own bars send 0
        // there and go on to onScrollBar.
        const plat::Window* child = plat::findWindow(static_cast<plat::WindowId>(lParam));
        if (child == nullptr || child->controlId() == 0) return false;
        i = child->controlId() - BaseWndSliderIdBase;
    }
    if (i < 0 || i >= callbackCount()) return false;
    // Set before the call so the callback can tell which entry is running. It is not reset
    // afterwards.
    runningCallback_ = i;
    if (BaseWndCallback cb = callbacks_[static_cast<size_t>(i)]) cb(this, arguments_[static_cast<size_t>(i)]);
    return true;
}

// Callbacks get the first look at each message. What they don't claim goes through the switch,
// then the key and focus handler, then the mouse handler, and last to the default procedure.
plat::LResult baseWnd::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    // Stored before routing, so a slider's callback can already read the code of the scroll that
    // triggered it.
    if (msg == plat::WmHScroll || msg == plat::WmVScroll) lastScrollCode = plat::loWord(wParam);
    if (routeCallback(msg, wParam, lParam)) return 0;
    switch (msg) {
    case plat::WmPaint: {
        // The caret stays hidden for the whole life of the PaintDc. The inner block ends that
        // context before the caret is shown again.
        plat::Window::hideCaret();
        {
            plat::PaintDc dc(*this);
            paint(&dc);
        }
        plat::Window::showCaret();
        return 0;
    }
    case plat::WmEraseBkgnd:
        // wParam carries a pointer to the drawing context for this message. The result is 1 even
        // without a context, so no default erase follows.
        if (wParam != 0) reinterpret_cast<plat::Dc*>(wParam)->fillRect(clientRect(), brush_);
        return 1;
    case plat::WmSize:
        onSize();
        return 0;
    case plat::WmVScroll:
    case plat::WmHScroll:
        onScrollBar(msg == plat::WmVScroll ? plat::SbVert : plat::SbHorz, plat::loWord(wParam),
                    static_cast<int16_t>(plat::hiWord(wParam)));
        return 0;
    case plat::WmMouseWheel:
        // The delta is signed: the cast keeps a turn towards the user negative instead of making
        // it a large positive number.
        onWheel(static_cast<int16_t>(plat::hiWord(wParam)));
        return 0;
    default:
        break;
    }
    if (onKeyOrFocusMessage(msg, wParam, lParam) || onMouseMessage(msg, wParam, lParam)) return 0;
    return defWindowProc(msg, wParam, lParam);
}

bool baseWnd::onKeyOrFocusMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmKeyDown:
        onKeyDown(wParam, lParam);
        return true;
    case plat::WmKeyUp:
        onKeyUp(wParam, lParam);
        return true;
    case plat::WmChar:
        keyToField(static_cast<int>(wParam));
        // Tab goes to the field as a character first and then to onKey as navigation. Shift+Tab
        // arrives as the same character, so shiftHeld_ decides the direction there.
        if (wParam == TabCode) onKey(TabCode);
        return true;
    case plat::WmSetFocus:
        onSetFocus();
        return true;
    case plat::WmKillFocus:
        onKillFocus();
        return true;
    default:
        return false;
    }
}

bool baseWnd::onMouseMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    const int x = plat::xOfLParam(lParam);
    const int y = plat::yOfLParam(lParam);
    switch (msg) {
    case plat::WmLButtonDown:
        onLButtonDown(lParam);
        return true;
    case plat::WmMouseMove:
        // The focused field gets the drag, not the field under the pointer, so a selection can go
        // on after the mouse leaves the box.
        if ((wParam & plat::MkLButton) != 0)
            if (TextButton* f = field(focusedField_)) f->dragSelect(x, y);
        fieldAt(lParam, true);
        return true;
    case plat::WmLButtonDblClk:
        if (TextButton* f = field(focusedField_)) f->clickAt(x, y);
        return true;
    case plat::WmLButtonUp:
    case plat::WmRButtonUp:
        fieldAt(lParam, true);
        return true;
    case BaseWndListMessage:
        // The cast gives null both for no focused field and for a field of another type, so the
        // list message is then swallowed without effect.
        if (auto* h = dynamic_cast<NameFieldListHandler*>(field(focusedField_)))
            h->onListMessage(wParam, lParam);
        return true;
    default:
        return false;
    }
}

// ---- painting and moving ----

void baseWnd::paint(plat::Dc* dc) {
    dc->selectFont(arialFont_);
    // The shared font keeps the alignment of its last user, so it is put back to left and top
    // before items draw with it.
    if (textFont* arial = sharedArialFont()) arial->setAlign(dc, AlignLeft | AlignTop);
    for (auto& r : rects_)
        if (onCurrentPage(r->page)) r->draw(dc);
    for (auto& t : propPages_)
        if (onCurrentPage(t->page)) t->draw(dc, -1, true);
    // The order is the stacking order: rectangles and property pages lie underneath, and later
    // items cover earlier ones. Opaque mode makes text fill its own background from here on.
    dc->setBkMode(plat::BkOpaque);
    for (auto& b : progBars_)
        b->draw(dc);
    for (auto& l : labels_)
        if (onCurrentPage(l->page) && reaches(dc, l->getRect())) l->draw(dc);
    for (auto& f : fields_)
        if (onCurrentPage(f->page) && reaches(dc, fieldBox(*f))) f->draw(dc, true);
    // Set after the fields have drawn, since their drawing may leave other colours in the context.
    dc->setTextColor(lampLabelColour);
    dc->setBkColor(labelBackground);
    for (auto& l : lamps_)
        if (onCurrentPage(l->page) && reaches(dc, l->area())) l->drawLabel(dc);
    for (auto& i : images_)
        if (onCurrentPage(i->page) && reaches(dc, i->rect())) i->draw(dc);
    for (auto& g : spidometers_) {
        if (!onCurrentPage(g->page)) continue;
        if (g->drawn == 0) g->draw(false); // the dial is made on first sight
        g->blit(dc);
    }
}

// Shifts the items of all pages, not just the current one, so a page shown later is already at the
// right scroll offset. Labels, fields and dials take new absolute positions, while images and
// lamps take the distance. Rectangles, dials and progress bars with a zero moveMask stay put. dc
// may be null when redraw is false.
void baseWnd::moveItems(plat::Dc* dc, int dx, int dy, bool redraw) {
    const plat::Colorref bg = background_;
    for (auto& l : labels_)
        l->move(dc, l->x + dx, l->y + dy, redraw, bg);
    for (auto& f : fields_)
        f->move(dc, f->left + dx, f->top + dy, bg, redraw);
    for (auto& r : rects_)
        if (r->moveMask != 0) r->setRect(dc, shifted(r->rect, dx, dy), bg, redraw);
    for (auto& t : propPages_)
        t->setRect(dc, shifted(t->rect, dx, dy), redraw);
    for (auto& i : images_)
        i->move(dc, dx, dy, bg, redraw);
    for (auto& g : spidometers_)
        if (g->moveMask != 0) g->move(g->x + dx, g->y + dy, redraw, dc);
    for (auto& b : progBars_)
        if (b->moveMask != 0) b->setRect(shifted(b->rect, dx, dy), bg);
    for (auto& l : lamps_)
        l->move(dc, dx, dy, bg, redraw);
}

void baseWnd::moveChildren(int dx, int dy) {
    auto moveBy = [](plat::Window& w, int mx, int my) {
        // A zero shift is skipped, which spares a child a needless move and repaint.
        if (mx != 0 || my != 0) w.moveWindow(shifted(w.rectInParent(), mx, my), true);
    };
    // Bit 1 of moveMask allows horizontal movement and bit 2 vertical: with mask 1, a move by (10,
    // 20) shifts the button by (10, 0). Bitmap buttons and sliders follow both axes.
    for (auto& b : pushButtons_)
        moveBy(*b.button, (b.item->moveMask & 1) != 0 ? dx : 0, (b.item->moveMask & 2) != 0 ? dy : 0);
    for (auto& b : bitmapButtons_)
        moveBy(*b, dx, dy);
    for (auto& s : sliders_)
        moveBy(*s, dx, dy);
}

// Takes dy before dx, the reverse of moveItems and moveChildren. With a context given, each item
// redraws itself as it moves. Without one, a live window moves everything silently and then erases
// and paints once. With no window, only the stored item positions change.
void baseWnd::onMoveSize(int dy, int dx, plat::Dc* dc) {
    // Remembered because the flag is cleared below. The caret is removed before anything moves and
    // rebuilt at the field's new place at the end.
    const bool caretWasMade = caretMade_;
    plat::Window::hideCaret();
    if (caretWasMade) {
        plat::Window::destroyCaret();
        caretMade_ = false;
    }
    if (dc != nullptr) {
        moveItems(dc, dx, dy, true);
        moveChildren(dx, dy);
    } else if (alive()) {
        plat::Dc own(*this);
        moveItems(&own, dx, dy, false);
        moveChildren(dx, dy);
        // The items moved without drawing, so the old picture has to be wiped before paint puts
        // them at their new places.
        own.fillRect(clientRect(), brush_);
        paint(&own);
    } else {
        moveItems(nullptr, dx, dy, false);
    }
    if (caretWasMade) placeCaret();
}

// ---- scrolling ----

void baseWnd::setVScroll(int previous) {
    // The furthest position shows the last client-height of the content: a maximum of 1000 in a
    // client 300 high gives 700. Content that fits gives 0.
    const int top = std::max(0, vertical.maximum - client_.height());
    vertical.position = std::clamp(vertical.position, 0, top);
    // Items move against the scroll position: going from 0 to 40 gives dy = -40 and lifts them. No
    // change after clamping means no repaint.
    if (previous != vertical.position) onMoveSize(previous - vertical.position, 0, nullptr);
}

void baseWnd::setHScroll(int previous) {
    const int right = std::max(0, horizontal.maximum - client_.width());
    horizontal.position = std::clamp(horizontal.position, 0, right);
    if (previous != horizontal.position) onMoveSize(0, previous - horizontal.position, nullptr);
}

// The caller has already stored the wanted positions and passes the old ones. Both axes are
// clamped first and then moved together, so a diagonal jump costs one repaint.
void baseWnd::scrollTo(int previousH, int previousV) {
    horizontal.position =
        std::clamp(horizontal.position, 0, std::max(0, horizontal.maximum - client_.width()));
    vertical.position = std::clamp(vertical.position, 0, std::max(0, vertical.maximum - client_.height()));
    const int dx = previousH - horizontal.position;
    const int dy = previousV - vertical.position;
    if (dx != 0 || dy != 0) onMoveSize(dy, dx, nullptr);
}

void baseWnd::updateScrollBars() {
    struct Bar {
        bool on;
        int bar;
        // A reference, so resetting the position below changes the window's own axis.
        ScrollAxis& axis;
        int page;
    };
    Bar bars[] = {{vScrollOn, plat::SbVert, vertical, client_.height()},
                  {hScrollOn, plat::SbHorz, horizontal, client_.width()}};
    for (Bar& b : bars) {
        if (!b.on) continue;
        // When the client is at least as large as the content, the position returns to 0 and the
        // items move back by the same amount, or they would stay shifted with no usable bar to
        // bring them back.
        const bool nothingToScroll = b.page >= b.axis.maximum - b.axis.minimum;
        if (nothingToScroll && b.axis.position != 0) {
            const int back = b.axis.position;
            b.axis.position = 0;
            if (b.bar == plat::SbVert)
                onMoveSize(back, 0, nullptr);
            else
                onMoveSize(0, back, nullptr);
        }
        // The bar's range includes its end, hence the minus one. With a maximum of 1000 and a page
        // of 300 the thumb stops at 999 - 300 + 1 = 700, the same limit setVScroll clamps to.
        setScrollInfo(b.bar, b.axis.minimum, b.axis.maximum - 1, b.page, b.axis.position);
        enableScrollBar(b.bar, !nothingToScroll);
    }
}

void baseWnd::onScrollBar(int bar, int code, int trackPosition) {
    const bool verticalBar = bar == plat::SbVert;
    if (!(verticalBar ? vScrollOn : hScrollOn)) return;
    ScrollAxis& axis = verticalBar ? vertical : horizontal;
    const int page = verticalBar ? client_.height() : client_.width();
    // Kept before the switch changes the axis: the set functions need the old position to work out
    // how far the items move.
    const int previous = axis.position;
    switch (code) {
    case plat::SbLineDown:
        axis.position += scrollLine;
        break;
    case plat::SbLineUp:
        axis.position -= scrollLine;
        break;
    case plat::SbPageDown:
        axis.position += page;
        break;
    case plat::SbPageUp:
        axis.position -= page;
        break;
    case plat::SbThumbTrack:
    case plat::SbThumbPosition:
        // The steps above may leave the range too; setVScroll or setHScroll clamps the result
        // before anything moves.
        axis.position = trackPosition;
        break;
    default:
        break;
    }
    setFocus();
    if (verticalBar)
        setVScroll(previous);
    else
        setHScroll(previous);
    updateScrollBars();
}

void baseWnd::onWheel(int delta) {
    if (!vScrollOn) return;
    const int previous = vertical.position;
    // Turning the wheel away from the user gives a positive delta and scrolls towards the top.
    vertical.position -= delta / WheelDivisor;
    setVScroll(previous);
    updateScrollBars();
}

void baseWnd::onSize() {
    // Must come first, as the limits below are worked out from client_.
    client_ = clientRect();
    // The current position is passed as the previous one, and clamping then pulls it back. With a
    // maximum of 1000, position 700 and a height grown to 500, it becomes 500 and the items move
    // down by 200.
    if (vertical.position > vertical.maximum - client_.height()) setVScroll(vertical.position);
    if (horizontal.position > horizontal.maximum - client_.width()) setHScroll(horizontal.position);
    updateScrollBars();
}

// ---- keys ----

void baseWnd::onKeyDown(plat::WParam vk, plat::LParam keyData) {
    const auto bits = static_cast<uint32_t>(keyData);
    const int scan = plat::scanCodeOf(keyData);
    const bool firstPress = (bits & plat::KeyRepeatBit) == 0;
    // While Ctrl is held, onCtrlKey sees the key first, and a non-zero answer ends its handling.
    if (ctrlHeld_ && onCtrlKey(static_cast<int>(vk), keyData) != 0) return;
    // Tested ahead of the extended bit, so a Control key that carries that bit is not taken for a
    // navigation key.
    if (vk == plat::VkControl && scan == plat::ScanControl) {
        ctrlHeld_ = true;
    } else if (plat::isFunctionKey(vk)) {
        // Auto-repeat is dropped, so holding a function key acts once.
        if (firstPress) onFunctionKey(keyData);
    } else if ((bits & plat::KeyExtendedBit) != 0) {
        // The separate arrow and page keys carry the extended bit and are passed on by scan code,
        // not by virtual key.
        onKey(scan);
    } else if (vk == plat::VkShift && scan == plat::ScanLeftShift && firstPress) {
        // Only the first press of the left Shift counts, so onShift runs once per change and not
        // with each repeat.
        shiftHeld_ = true;
        onShift();
    }
}

void baseWnd::onKeyUp(plat::WParam vk, plat::LParam keyData) {
    if (vk == plat::VkControl) ctrlHeld_ = false;
    if (vk == plat::VkShift && plat::scanCodeOf(keyData) == plat::ScanLeftShift) {
        shiftHeld_ = false;
        onShift();
    }
}

int baseWnd::keyToField(int character) {
    TextButton* f = field(focusedField_);
    // The false marks a typed character; onKey passes true for a key code. Returns 0 when no field
    // has the focus.
    return f != nullptr ? f->onKey(character, false, shiftHeld_) : 0;
}

// The focused field gets the code first, and a non-zero result means it used the key. Otherwise
// Down or Tab goes to the next field, and Up or Shift+Tab to the previous one.
int baseWnd::onKey(int code) {
    TextButton* f = field(focusedField_);
    int result = f != nullptr ? f->onKey(code, true, shiftHeld_) : 0;
    if (result == 0) {
        const bool forward = code == plat::ScanDown || (code == TabCode && !shiftHeld_);
        const bool backward = code == plat::ScanUp || (code == TabCode && shiftHeld_);
        // A field left by a navigation key in its edit state is committed
        // before it loses the focus, which would bring back a value the
        // program showed meanwhile.
        const bool commit = (forward || backward) && f != nullptr && f->inEditState();
        // Sent, not posted, so the Enter has been processed before the field is told below that it
        // was left.
        if (commit) sendMessage(plat::WmChar, CharEnter, 0);
        if (f != nullptr) f->onClick(-1, -1);
        if (forward || backward) moveFocus(forward ? 1 : -1);
    }
    // Page keys scroll whether or not the field used them. The message is posted, so it runs after
    // this key is finished, and its zero lParam marks it as the window's own bar.
    if ((code == plat::ScanPageDown || code == plat::ScanPageUp) && vScrollOn)
        plat::postMessage(id(), plat::WmVScroll,
                          code == plat::ScanPageDown ? plat::SbPageDown : plat::SbPageUp, 0);
    return result;
}

// A field the focus may land on: shown, enabled, on this page and at least
// partly inside the client area.
bool baseWnd::focusable(int i) const {
    const TextButton* f = field(i);
    if (f == nullptr || f->shown == 0 || f->enabled == 0 || !onCurrentPage(f->page)) return false;
    // Strict comparisons: a field that only touches the client's edge does not count as visible.
    return f->right > client_.left && f->left < client_.right && f->bottom > client_.top &&
           f->top < client_.bottom;
}

bool baseWnd::enterField(int i) {
    TextButton* f = field(i);
    if (f == nullptr) return false;
    // A click on the field's caret column, so the field keeps its caret where it was.
    const int x = f->left + 5 + f->caretColumn * f->cellWidth + f->cellWidth / 2;
    // With left 100, caret column 3 and cells 8 wide, x is 100 + 5 + 24 + 4 = 133, the middle of
    // that cell. focusedField_ changes only if the field accepts the click.
    if (f->onClick(x, (f->top + f->bottom) / 2) == 0) return false;
    focusedField_ = i;
    return true;
}

void baseWnd::moveFocus(int step) {
    const int n = fieldCount();
    if (n == 0) return;
    // With no focus, the start lies just outside the list, so the first step lands on field 0
    // going forward or on n - 1 going backward.
    int i = focusedField_ >= 0 ? focusedField_ : (step > 0 ? -1 : n);
    for (int tries = 0; tries < n; ++tries) {
        // Adding n keeps the value from going negative: from field 0 of 5, a step of -1 gives (0 -
        // 1 + 5) % 5 = 4.
        i = (i + step + n) % n;
        if (focusable(i) && enterField(i)) return;
    }
    // No field can take it: the old one keeps it.
    if (focusable(focusedField_)) enterField(focusedField_);
}

// ---- focus and mouse ----

void baseWnd::placeCaret() {
    createCaret(TextButtonCaretWidth, TextButtonCaretHeight);
    // Tells onMoveSize that there is a caret to destroy and rebuild.
    caretMade_ = true;
    if (TextButton* f = field(focusedField_))
        f->setCaret();
    else
        plat::Window::setCaretPos(MovedCaretPos, MovedCaretPos);
    // A newly created caret starts hidden, so it must be shown explicitly.
    plat::Window::showCaret();
}

void baseWnd::onSetFocus() {
    if (lastFocusToList_) return; // back from the shared list: the caret stayed
    createCaret(TextButtonCaretWidth, TextButtonCaretHeight);
    caretMade_ = true;
    if (TextButton* f = field(focusedField_))
        f->setCaret();
    else
        plat::Window::setCaretPos(HiddenCaretPos, HiddenCaretPos);
    plat::Window::showCaret();
}

void baseWnd::onKillFocus() {
    // While the window closes or its parent is hidden, nothing is touched: fields, caret and
    // modifier flags keep their state.
    if (closing_) return;
    if (parent() != nullptr && !parent()->isVisible()) return;
    // The key-up messages will go to another window, so a held Shift or Ctrl would otherwise seem
    // stuck on return.
    shiftHeld_ = false;
    ctrlHeld_ = false;
    const bool toList = sharedList_ && sharedList_->hasFocus();
    // The focus had gone to the shared list before and is now lost again: the list is hidden and
    // this window takes the focus back.
    if (lastFocusToList_ && parent() != nullptr) {
        if (sharedList_) sharedList_->show(plat::SwHide);
        // Stored before setFocus, because onSetFocus reads it to decide whether a caret has to be
        // created.
        lastFocusToList_ = toList;
        setFocus();
        return;
    }
    lastFocusToList_ = toList;
    // With the focus going to the shared list, the field stays the focused one and keeps its
    // caret.
    if (toList) return;
    // Comes before the caret is destroyed, since focusFieldAt still sets a caret position.
    focusFieldAt(NoFieldPos, NoFieldPos);
    plat::Window::destroyCaret();
    caretMade_ = false;
}

// Each field on the current page gets the click, even after one has accepted it, so the others
// learn that it went elsewhere. If several accept, the last wins, which is also the one painted on
// top.
void baseWnd::focusFieldAt(int x, int y) {
    int accepted = -1;
    for (int i = 0; i < fieldCount(); ++i) {
        TextButton* f = fields_[static_cast<size_t>(i)].get();
        if (onCurrentPage(f->page) && f->onClick(x, y) != 0) accepted = i;
    }
    focusedField_ = accepted;
    if (accepted < 0)
        plat::Window::setCaretPos(HiddenCaretPos, HiddenCaretPos);
    else
        fields_[static_cast<size_t>(accepted)]->setCaret();
}

// Sets the cursor shape and tells whether a usable field lies under the point; points on its
// border lines don't count. With arrow false, a miss leaves the cursor as it is.
int baseWnd::fieldAt(plat::LParam position, bool arrow) {
    const int x = plat::xOfLParam(position);
    const int y = plat::yOfLParam(position);
    for (auto& f : fields_) {
        if (f->shown == 0 || f->enabled == 0 || !onCurrentPage(f->page)) continue;
        if (f->left < x && x < f->right && f->top < y && y < f->bottom) {
            setCursorShape(plat::CursorShape::IBeam);
            return 1;
        }
    }
    if (arrow) setCursorShape(plat::CursorShape::Arrow);
    return 0;
}

// The first entry on the current page decides the answer, and onTabSelect runs only for a real
// tab. Returns the tab's index, or -1 for none.
int baseWnd::propPageAt(plat::LParam position) {
    for (size_t i = 0; i < propPages_.size(); ++i) {
        if (!onCurrentPage(propPages_[i]->page)) continue;
        const int tab = propPages_[i]->tabAt(plat::xOfLParam(position), plat::yOfLParam(position));
        if (tab >= 0) onTabSelect(static_cast<int>(i), tab);
        return tab;
    }
    return -1;
}

void baseWnd::onLButtonDown(plat::LParam position) {
    // Taking the focus first lets onSetFocus create the caret that focusFieldAt then positions.
    // Tabs come last, so the fields are tested against the page that was visible when the button
    // went down.
    setFocus();
    focusFieldAt(plat::xOfLParam(position), plat::yOfLParam(position));
    fieldAt(position, true);
    propPageAt(position);
}
