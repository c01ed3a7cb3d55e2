/*
 * Keeps the scope's picture in an off-screen bitmap and copies it to the window when a paint
 * message arrives. The engine posts messages to the window; on a draw message the new points are
 * taken, drawn into the bitmap, and the touched area is invalidated. Changes to size, range, mode
 * or run state go through drawGrid, which lays out the plot again, hands its size to the engine
 * and starts an empty bitmap, so the trace begins anew. Menu choices arrive as commands in
 * onCommand, whose handlers update the state before redrawing and refreshing the menus. The modal
 * dialog at the end turns a typed rate into the scope's rate divider.
 */
#include "scope/xy_scope.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "comm/com_error_text.h"
#include "comm/comhand.h"

namespace {

constexpr uint32_t xyScopeClassDblClks = 0x8;
// One value shared by the scopes in the process, atomic so that threads can read and write it
// without a lock.
std::atomic<int> xyScopeSharedOption{0};

// A class name that is already registered is left as it is, so several scopes can be created with
// the same class.
void xyScopeRegisterClass(const std::string& name) {
    if (plat::findWindowClass(name)) return;
    plat::WindowClass wc;
    wc.name = name;
    wc.style = xyScopeClassDblClks;
    wc.hasBackground = true;
    wc.background = plat::solidBrush(XyBackground);
    plat::registerWindowClass(wc);
}

// An empty rectangle counts as nothing instead of as a point at the origin. This lets callers
// start from an empty one and add areas: empty joined with {9, 9, 13, 13} gives {9, 9, 13, 13},
// not a box stretched to 0, 0.
plat::Rect xyScopeUnion(const plat::Rect& a, const plat::Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// The area a point drawn at p touches (big pixels included) added to r.
void xyScopeGrow(plat::Rect& r, plat::Point p) {
    // p = (10, 10) gives {9, 9, 13, 13}: the 2 by 2 block at 10 and 11 with one pixel to spare on
    // each side.
    r = xyScopeUnion(r, {p.x - 1, p.y - 1, p.x + 3, p.y + 3});
}

// A ring point (pixels from the plot's corner) in client coordinates.
plat::Point xyScopeAt(const plat::Rect& plot, const std::array<int32_t, 2>& p) {
    return plat::Point{plot.left + p[0], plot.top + p[1]};
}

// The text is taken by its stored length, not up to a terminator. The clamp comes before the cast
// because a negative length would turn into a huge size_t.
std::string xyScopeTickLabel(const AxisTick& t) {
    return std::string(t.label, static_cast<size_t>(std::clamp(t.labelLength, 0, 25)));
}

} // namespace

int XYscope::sharedDisplayOption() {
    return xyScopeSharedOption.load();
}

void XYscope::setSharedDisplayOption(int value) {
    xyScopeSharedOption.store(value);
}

// Needs no window yet: it sets up the engine, the menus and the trail, while create() makes the
// window and the status bar.
XYscope::XYscope(plat::Window* owner, int number, XnrAnswerRouter* net)
    : owner_(owner), net_(net), engine_(net, *this, number) {
    const int k = engine_.number();
    // The starting place of the floating window moves 50 pixels right and down per scope number:
    // number 0 gives {100, 100, 500, 550}, number 1 gives {150, 150, 550, 600}.
    floatRect_ = {(k + 2) * 50, (k + 2) * 50, (k + 10) * 50, (k + 11) * 50};
    if (owner_ != nullptr) ownerId_.store(owner_->id());
    // Mode: points, big pixels, limit rate, then the trail entries.
    mode_.appendItem(XyCmdPoints, "&Points");
    mode_.appendItem(XyCmdBigPixels, "&Big pixels");
    mode_.appendItem(XyCmdLimitRate, "Limit rate...");
    mode_.appendSeparator();
    for (int i = 0; i < XyTrailEntries; ++i)
        mode_.appendItem(XyCmdTrailFirst + static_cast<unsigned>(i), XyTrailTexts[static_cast<size_t>(i)]);
    view_.appendItem(XyCmdIcon, "&Icon");
    view_.appendItem(XyCmdWindow, "&Window");
    rebuildRangeMenu();
    rebuildBar();
    // An entry without a trail has a negative count; setTrailLength clamps that to 1, so the ring
    // length is valid for any entry.
    setTrailLength(XyTrailCounts[static_cast<size_t>(trailEntry_)]);
}

// The menu bar is taken off first because bar_ is a member and the window must not refer to it
// once it is gone.
XYscope::~XYscope() {
    plat::setMenuBar(*this, nullptr);
    destroy();
}

// Returns 1 on success and 0 if the window can't be made. An empty class name selects the default
// class, and a null parent falls back to the owner.
int XYscope::create(const std::string& className, uint32_t style, const plat::Rect& rect,
                    plat::Window* parent) {
    const std::string cls = className.empty() ? XyScopeWindowClass : className;
    xyScopeRegisterClass(cls);
    plat::CreateParams p;
    p.className = cls;
    p.style = style | plat::WsChild;
    p.rect = rect;
    p.parent = parent != nullptr ? parent : owner_;
    // A child window needs a parent, so with neither parent nor owner the scope becomes a
    // top-level window.
    if (p.parent == nullptr) p.style &= ~plat::WsChild;
    if (!plat::Window::create(p)) return 0;
    // From here on postToScope can deliver; until the id is stored it returns false.
    selfId_.store(id());
    // Stored again here, which picks up an owner window that was made after the constructor ran.
    if (owner_ != nullptr) ownerId_.store(owner_->id());
    dockedRect_ = rect;
    status_ = std::make_unique<plat::StatusBar>();
    if (status_->create(*this, 1)) {
        // Pane 0 ends at 80 and shows the rate, pane 1 ends at 130 and shows Run or Stop, and pane
        // 2 takes the rest for error texts. The bar stays hidden until the scope floats or is
        // embedded.
        status_->setParts({80, 130, -1});
        status_->setBackground(XyStatusBackground);
        status_->show(plat::SwHide);
    }
    setSizingHook([this](int edges, const plat::Rect& r) { return sizeSquare(edges, r); });
    engine_.setDefaultDepth(net_ != nullptr ? xyScopeDepthFor(net_->activeSetup()) : XyScopeDepth);
    updateMenu();
    drawGrid(true);
    return 1;
}

// ---- sampling -----------------------------------------------------------------------------

void XYscope::start(double period, int slave) {
    clearError();
    const int missing = engine_.start(period, slave);
    if (missing >= 0) showError(XyErrUnknownVariable, engine_.name(missing));
    drawGrid(true);
}

// The engine stops before the redraw because drawGridLines checks whether it is running. Stopping
// therefore removes both the trace and the grid lines.
void XYscope::stop() {
    engine_.setRun(false);
    drawGrid(true);
    setStatus(1, " Stop");
    updateMenu();
}

void XYscope::setRun(bool on) {
    engine_.setRun(on);
    drawGrid(true);
    setStatus(1, on ? " Run" : " Stop");
    updateMenu();
}

// ---- display settings ----------------------------------------------------------------------

void XYscope::setUnits(int units) {
    units_ = units != 0 ? 1 : 0;
    rebuildRangeMenu();
    updateMenu();
}

// Sent as a menu command so that it passes the same rangeCommandsApply check as a user's choice.
// An index outside the table is clamped to the first or last entry.
void XYscope::selectRange(int i) {
    sendMessage(plat::WmCommand,
                XyCmdRangeFirst + static_cast<unsigned>(std::clamp(i, 0, XyRangeEntries - 1)), 0);
}

void XYscope::selectTrail(int i) {
    // Applied even when it is the current entry.
    trailEntry_ = -1;
    // Posted if the window exists, otherwise, or if posting fails, handled at once. Until the
    // command is handled trailEntry_ stays -1, which drawNewPoints treats as entry 0.
    const plat::WindowId self = selfId_.load();
    const unsigned command = XyCmdTrailFirst + static_cast<unsigned>(std::clamp(i, 0, XyTrailEntries - 1));
    if (self == 0 || !plat::postMessage(self, plat::WmCommand, command, 0)) onCommand(command);
}

// The ring is emptied along with the length change, because trailStart_ and the wrap-around in
// pushTrail are valid for one length only.
void XYscope::setTrailLength(int count) {
    trailLength_ = std::clamp(count, 1, XyTrailMaxPoints);
    trail_.clear();
    trailStart_ = 0;
}

void XYscope::setRange(int axis, double min, double max) {
    engine_.setRange(axis, min, max);
}

void XYscope::setPoints(bool on) {
    points_ = on;
    drawGrid(true);
    updateMenu();
}

void XYscope::setBigPixels(bool on) {
    bigPixels_ = on;
    drawGrid(true);
    updateMenu();
}

void XYscope::setLabelsOn(bool on) {
    labelsOn_ = on;
    drawGrid(true);
}

void XYscope::rebuildRangeMenu() {
    range_.removeAll();
    for (int i = 0; i < XyRangeEntries; ++i)
        range_.appendItem(XyCmdRangeFirst + static_cast<unsigned>(i),
                          XyRangeTexts[static_cast<size_t>(units_)][static_cast<size_t>(i)]);
}

// The bar and the right-click menu share the same submenus, so a check mark set once shows in
// both. Top and the host's extra menu go into the bar alone.
void XYscope::rebuildBar() {
    for (plat::Menu* m : {&bar_, &popup_}) {
        m->removeAll();
        m->appendPopup(&mode_, "&Mode");
        if (!embedded_) {
            m->appendPopup(&view_, "&View");
            m->appendPopup(&range_, "&Range");
        }
        m->appendItem(XyCmdRun, engine_.running() ? "&On" : "&Off");
    }
    bar_.appendItem(XyCmdTop, topmost_ ? "Top=0n" : "Top");
    if (extra_ != nullptr) bar_.appendPopup(extra_, extraText_);
}

// The extra menu is kept as a plain pointer and added again at each rebuild, so it must stay alive
// as long as the scope may rebuild its bar. After embedding, the status bar belongs to the host's
// window and toggleFloat no longer shows or hides it.
void XYscope::embedIn(plat::Window& host, plat::Menu* extra, const std::string& extraText) {
    embedded_ = true;
    extra_ = extra;
    extraText_ = extraText;
    if (status_ && status_->alive()) {
        status_->setParent(&host);
        status_->show(plat::SwShow);
    }
    rebuildBar();
    updateMenu();
}

void XYscope::updateMenu() {
    // The bar's On/Off and Top items show the state in their text.
    for (int pos = 0; pos < bar_.itemCount(); ++pos) {
        const unsigned id = bar_.itemId(pos);
        const std::string want = id == XyCmdRun   ? (engine_.running() ? "&On" : "&Off")
                                 : id == XyCmdTop ? (topmost_ ? "Top=0n" : "Top")
                                                  : bar_.itemText(pos);
        // One differing text is enough to rebuild everything, including the On/Off item of popup_.
        // The loop must end here because the rebuild has replaced the items it was walking
        // through.
        if (want != bar_.itemText(pos)) {
            rebuildBar();
            break;
        }
    }
    mode_.checkItem(XyCmdPoints, points_);
    // Big pixels apply to point mode. In line mode the entry is greyed and unchecked, but
    // bigPixels_ keeps its value for the return to points.
    mode_.enableItem(XyCmdBigPixels, points_);
    mode_.checkItem(XyCmdBigPixels, points_ && bigPixels_);
    for (int i = 0; i < XyTrailEntries; ++i)
        mode_.checkItem(XyCmdTrailFirst + static_cast<unsigned>(i), i == trailEntry_);
    view_.checkItem(XyCmdIcon, !floating_);
    view_.checkItem(XyCmdWindow, floating_);
    for (int i = 0; i < XyRangeEntries; ++i)
        range_.checkItem(XyCmdRangeFirst + static_cast<unsigned>(i), i == rangeEntry_);
}

// While docked the choice is only remembered; toggleFloat applies it when the window floats next.
void XYscope::toggleTopmost() {
    topmost_ = !topmost_;
    if (floating_) setTopmost(topmost_);
    updateMenu();
}

// ---- window mode -----------------------------------------------------------------------------

void XYscope::toggleFloat() {
    if (!alive()) return;
    if (!floating_) {
        dockedRect_ = rectInParent();
        floating_ = true;
        gridColour_ = XyGridFloating;
        setParent(nullptr, true);
        if (!embedded_) plat::setMenuBar(*this, &bar_);
        moveWindow(floatRect_);
        if (topmost_) setTopmost(true);
        if (status_ && !embedded_) status_->show(plat::SwShow);
        show(plat::SwShow);
    } else {
        floatRect_ = windowRect();
        floating_ = false;
        gridColour_ = XyGridDocked;
        if (!embedded_) plat::setMenuBar(*this, nullptr);
        setTopmost(false);
        if (status_ && !embedded_) status_->show(plat::SwHide);
        // The parent comes back before the move because dockedRect_ is in the parent's
        // coordinates.
        setParent(owner_);
        moveWindow(dockedRect_);
        show(plat::SwShow);
    }
    updateMenu();
    drawGrid(true);
}

// The drawing area stays square while the user sizes the floating window.
plat::Rect XYscope::sizeSquare(int edges, const plat::Rect& proposed) {
    if (!floating_ || embedded_) return proposed;
    // What the frame adds, as measured at the last size change: while the
    // hook runs the window already has the proposed size but the client
    // area may not yet.
    plat::Size frame = frameExtra_;
    // No size change has been measured yet, so the frame is measured now.
    if (frame.cx <= 0 && frame.cy <= 0) {
        const plat::Rect client = clientRect();
        frame = {windowRect().width() - client.width(), windowRect().height() - client.height()};
    }
    const int extraW = frame.cx;
    const int extraH = frame.cy + XyStatusHeight;
    const int w = proposed.width() - extraW, h = proposed.height() - extraH;
    const bool horizontal = (edges & (SizingLeft | SizingRight)) != 0;
    const bool vertical = (edges & (SizingTop | SizingBottom)) != 0;
    // A corner drag follows the larger dimension, a single edge its own.
    int side = horizontal && vertical ? std::max(w, h) : horizontal ? w : h;
    const std::vector<plat::Rect> screens = plat::screenRects();
    if (!screens.empty()) side = std::min(side, screens.front().width() - 60 - extraW);
    // Applied after the screen limit, so the side is at least 10 even if that limit comes out
    // smaller or negative.
    side = std::max(side, 10);
    plat::Rect r = proposed;
    // The edge opposite the dragged one stays put. Without a left or top drag, the left and top
    // edges are the fixed ones.
    if ((edges & SizingLeft) != 0)
        r.left = r.right - (side + extraW);
    else
        r.right = r.left + side + extraW;
    if ((edges & SizingTop) != 0)
        r.top = r.bottom - (side + extraH);
    else
        r.bottom = r.top + side + extraH;
    return r;
}

// ---- drawing ------------------------------------------------------------------------------

void XYscope::drawGrid(bool repaint) {
    if (!alive()) return;
    plat::Rect client = clientRect();
    int height = client.height();
    if (floating_ && !embedded_) {
        height = std::max(height - XyStatusHeight, 10);
        if (status_) status_->moveWindow({0, height, client.width(), client.height()});
    }
    const bool labels = floating_ || labelsOn();
    const int lw = labels ? labelWidth() : 0, lh = labels ? labelHeight() : 0;
    // Labels take a strip at the left and one at the bottom: a 400 by 300 client with lw 40 and lh
    // 15 gives {40, 0, 400, 285}. The plot keeps at least one pixel each way, however small the
    // window.
    plot_ = {lw, 0, std::max(client.width(), lw + 1), std::max(height - lh, 1)};
    // The setup is looked at on each redraw, so a change of connection after create() still
    // selects the right depth.
    engine_.resetLayout(plot_.width(), plot_.height(),
                        net_ != nullptr && xyScopeDepthFor(net_->activeSetup()) == XyScopeUdpDepth
                            ? XyScopeUdpDepth
                            : engine_.defaultDepth());
    // Trail points and the last point are pixels of the old layout. Keeping them would draw the
    // trail in the wrong place or join a line to a stale position.
    trail_.clear();
    trailStart_ = 0;
    trailBounds_ = {};
    hasLast_ = false;
    image_ = plat::Bitmap(std::max(client.width(), 1), std::max(client.height(), 1));
    plat::Dc dc(image_);
    dc.fillRect({0, 0, image_.width(), image_.height()}, XyBackground);
    drawGridLines(dc, {0, 0, image_.width(), image_.height()});
    if (labels) drawLabels(dc);
    if (repaint) invalidate(false);
}

// The clip lets drawTrail restore just the part it wiped. On a normal return the clip is removed,
// so a caller that needs its own must set it again.
void XYscope::drawGridLines(plat::Dc& dc, const plat::Rect& clip) {
    if (!engine_.running() || !(floating_ || labelsOn())) return;
    dc.setClipRect(clip);
    dc.selectPen({plat::PsSolid, 1, gridColour_});
    const XyScopeAxis& ax = engine_.axis(0);
    const XyScopeAxis& ay = engine_.axis(1);
    for (int i = 0; i < ax.tickCount; ++i) {
        // A line at the range's end falls one past the plot: drawn on its
        // last column (and row, below), as the labels are.
        const int x = std::min(plot_.left + ax.tickPixelX(i), plot_.right - 1);
        // Ticks of kind 2 get a line two pixels wide.
        for (int k = 0; k < (ax.ticks[static_cast<size_t>(i)].kind == 2 ? 2 : 1); ++k) {
            dc.moveTo(x + k, plot_.top);
            dc.lineTo(x + k, plot_.bottom);
        }
    }
    for (int i = 0; i < ay.tickCount; ++i) {
        const int y = std::min(plot_.top + ay.tickPixelY(i), plot_.bottom - 1);
        for (int k = 0; k < (ay.ticks[static_cast<size_t>(i)].kind == 2 ? 2 : 1); ++k) {
            dc.moveTo(plot_.left, y + k);
            dc.lineTo(plot_.right, y + k);
        }
    }
    dc.setClipRect({});
}

void XYscope::drawLabels(plat::Dc& dc) {
    dc.selectFont(plat::Font{"Arial", 11, 400, false});
    dc.setTextColor(gridColour_);
    dc.setBkMode(plat::BkTransparent);
    const XyScopeAxis& ax = engine_.axis(0);
    const XyScopeAxis& ay = engine_.axis(1);
    for (int i = 0; i < ay.tickCount; ++i) {
        const std::string t = xyScopeTickLabel(ay.ticks[static_cast<size_t>(i)]);
        const int y = plot_.top + ay.tickPixelY(i) - dc.textExtent(t).cy / 2;
        // Centred on the tick but kept inside the plot's height. With bottom 285 and text 14 high,
        // a tick at 0 gives -7, moved to 0, and one at 285 gives 278, moved to 275.
        dc.textOut(2, std::clamp(y, 0, std::max(plot_.bottom - 10, 0)), t);
    }
    for (int i = 0; i < ax.tickCount; ++i) {
        const std::string t = xyScopeTickLabel(ax.ticks[static_cast<size_t>(i)]);
        const int x = plot_.left + ax.tickPixelX(i) - dc.textExtent(t).cx / 2;
        dc.textOut(std::max(x, 0), plot_.bottom + 1, t);
    }
}

// The big pixel grows right and down from x, y. xyScopeGrow must cover the same block, or parts of
// it would not be repainted.
void XYscope::plotPoint(plat::Dc& dc, int x, int y, plat::Colorref c) {
    dc.setPixel(x, y, c);
    if (!bigPixels_) return;
    dc.setPixel(x + 1, y, c);
    dc.setPixel(x, y + 1, c);
    dc.setPixel(x + 1, y + 1, c);
}

void XYscope::drawNewPoints() {
    if (!engine_.takeNewPoints(fresh_) || fresh_.empty() || image_.isNull()) return;
    plat::Dc dc(image_);
    // Keeps lines and points that leave the plot from painting over the labels.
    dc.setClipRect(plot_);
    plat::Rect changed;
    // A negative count marks the entry without a trail. The max covers the -1 that selectTrail
    // leaves until its command is handled.
    if (XyTrailCounts[static_cast<size_t>(std::max(trailEntry_, 0))] < 0)
        drawFreshPoints(dc, changed);
    else
        drawTrail(dc, changed);
    dc.setClipRect({});
    if (!changed.empty()) invalidateRect(changed, false);
}

// No trail: the new points add to what is drawn, joined to the last one in
// line mode.
void XYscope::drawFreshPoints(plat::Dc& dc, plat::Rect& changed) {
    const bool lines = !points_;
    dc.selectPen({plat::PsSolid, 1, XyTraceColour});
    for (const auto& p : fresh_) {
        const plat::Point q = xyScopeAt(plot_, p);
        // The first point after drawGrid has no predecessor and is drawn as a point even in line
        // mode.
        if (lines && hasLast_) {
            const plat::Point l = xyScopeAt(plot_, last_);
            dc.moveTo(l.x, l.y);
            dc.lineTo(q.x, q.y);
            // As in GDI, lineTo leaves out its end point, so that pixel is set separately.
            dc.setPixel(q.x, q.y, XyTraceColour);
            // Adding both ends is enough, as their common rectangle encloses the line between
            // them.
            xyScopeGrow(changed, l);
        } else {
            plotPoint(dc, q.x, q.y, XyTraceColour);
        }
        xyScopeGrow(changed, q);
        last_ = p;
        hasLast_ = true;
    }
}

// A trail: the previous one wiped, the new points into the trail ring, the
// whole trail drawn again fading from old to new.
void XYscope::drawTrail(plat::Dc& dc, plat::Rect& changed) {
    // Wipe the previous trail: background and grid again.
    if (!trailBounds_.empty()) {
        dc.setClipRect({});
        dc.fillRect(trailBounds_, XyBackground);
        drawGridLines(dc, trailBounds_);
        // drawGridLines has removed the clip, so it is set again before the trail is drawn.
        dc.setClipRect(plot_);
        // The wiped area must reach the window too, or old trail pixels would stay visible where
        // the new trail doesn't pass.
        changed = trailBounds_;
    }
    pushTrail();
    const bool lines = !points_;
    const int c = static_cast<int>(trail_.size());
    plat::Rect bounds;
    plat::Point prev{};
    for (int j = 0; j < c; ++j) {
        // Walks from oldest to newest. In a full ring of 4 with trailStart_ 1, j = 0 to 3 reads
        // slots 1, 2, 3, 0; before the ring is full trailStart_ is 0.
        const auto& p = trail_[(trailStart_ + static_cast<size_t>(j)) % trail_.size()];
        const int i = xyTrailIntensity(trailLength_, c, j);
        const plat::Colorref colour = plat::rgb(i, i, 0);
        const plat::Point q = xyScopeAt(plot_, p);
        if (lines && j > 0) {
            dc.selectPen({plat::PsSolid, 1, colour});
            dc.moveTo(prev.x, prev.y);
            dc.lineTo(q.x, q.y);
            dc.setPixel(q.x, q.y, colour);
        } else {
            plotPoint(dc, q.x, q.y, colour);
        }
        xyScopeGrow(bounds, q);
        prev = q;
    }
    // Trimmed to the plot because the next call fills this rectangle with background without a
    // clip, which would otherwise erase labels.
    trailBounds_ = {std::max(bounds.left, plot_.left), std::max(bounds.top, plot_.top),
                    std::min(bounds.right, plot_.right), std::min(bounds.bottom, plot_.bottom)};
    changed = xyScopeUnion(changed, trailBounds_);
}

// The new points into the trail ring (oldest overwritten when full).
void XYscope::pushTrail() {
    const size_t n = static_cast<size_t>(trailLength_);
    for (const auto& p : fresh_) {
        if (trail_.size() < n) {
            trail_.push_back(p);
        } else {
            // With n = 3 and points A, B, C, D, D replaces A in slot 0 and trailStart_ becomes 1,
            // so the order reads B, C, D.
            trail_[trailStart_] = p;
            trailStart_ = (trailStart_ + 1) % n;
        }
    }
}

// ---- status and errors ------------------------------------------------------------------------

void XYscope::setStatus(int pane, const std::string& text) {
    statusTexts_[static_cast<size_t>(pane)] = text;
    if (status_ && status_->alive()) status_->setText(pane, text);
}

std::string XYscope::statusText(int pane) const {
    return pane >= 0 && pane < 3 ? statusTexts_[static_cast<size_t>(pane)] : std::string();
}

// Resetting shownError_ lets the same code be shown again later.
void XYscope::clearError() {
    shownError_ = 0;
    setStatus(2, "");
    if (status_ && status_->alive()) status_->setBackground(XyStatusBackground);
}

void XYscope::showError(int code, const std::string& name) {
    // A repeat of the code on display is ignored, even with another name, so the first text stays
    // until the error is cleared or a different code arrives.
    if (code == shownError_) return;
    if (code == 0) {
        clearError();
        return;
    }
    shownError_ = code;
    std::string text;
    // Codes 1 and 252 share the boot mode text.
    if (code == 1 || code == 252)
        text = comErrorText(XyErrBootMode, name, engine_.slave(), net_);
    else if (code == 3)
        text = XyTimeOutText;
    else
        text = comErrorText(code, name, engine_.slave(), net_);
    setStatus(2, text);
    if (status_ && status_->alive()) status_->setBackground(XyErrorBackground);
}

// ---- posts from the receive thread ----------------------------------------------------------

bool XYscope::postToScope(unsigned message, uintptr_t wParam, intptr_t lParam) {
    const plat::WindowId self = selfId_.load();
    return self != 0 && plat::postMessage(self, message, wParam, lParam);
}

bool XYscope::postToOwner(unsigned message, uintptr_t wParam, intptr_t lParam) {
    const plat::WindowId owner = ownerId_.load();
    return owner != 0 && plat::postMessage(owner, message, wParam, lParam);
}

// ---- messages ---------------------------------------------------------------------------------

bool XYscope::onCommand(unsigned id) {
    if (id == XyCmdPoints) {
        setPoints(!points_);
    } else if (id == XyCmdBigPixels) {
        if (points_) setBigPixels(!bigPixels_);
    } else if (id == XyCmdLimitRate) {
        openLimitRate();
    } else if (id >= XyCmdTrailFirst && id < XyCmdTrailFirst + XyTrailEntries) {
        const int i = static_cast<int>(id - XyCmdTrailFirst);
        if (i == trailEntry_) return true; // already selected: nothing changes
        trailEntry_ = i;
        const int count = XyTrailCounts[static_cast<size_t>(i)];
        // An entry without a trail leaves the ring length alone, since drawFreshPoints doesn't use
        // the ring; drawGrid empties it either way.
        if (count > 0) setTrailLength(count);
        drawGrid(true);
        updateMenu();
    } else if (id == XyCmdIcon) {
        if (floating_) toggleFloat();
    } else if (id == XyCmdWindow) {
        if (!floating_) toggleFloat();
    } else if (id >= XyCmdRangeFirst && id < XyCmdRangeFirst + XyRangeEntries) {
        if (!rangeCommandsApply()) return true;
        rangeEntry_ = static_cast<int>(id - XyCmdRangeFirst);
        const double v = xyRangeHalfWidth(units_, rangeEntry_);
        // Both axes get the same range centred on zero, from -v to v.
        engine_.setRange(0, -v, v);
        engine_.setRange(1, -v, v);
        drawGrid(true);
        updateMenu();
    } else if (id == XyCmdRun) {
        setRun(!engine_.running());
    } else if (id == XyCmdTop) {
        toggleTopmost();
    } else {
        return false;
    }
    return true;
}

// The first handler that returns a value ends the search; an empty optional passes the message on.
plat::LResult XYscope::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (auto r = onWindowMessage(msg, wParam, lParam)) return *r;
    if (auto r = onEngineMessage(msg, wParam, lParam)) return *r;
    return plat::Window::windowProc(msg, wParam, lParam);
}

// Painting, sizing, the mouse and commands; nothing for what goes on to the base.
std::optional<plat::LResult> XYscope::onWindowMessage(unsigned msg, plat::WParam wParam,
                                                      plat::LParam lParam) {
    switch (msg) {
    case plat::WmPaint: {
        plat::PaintDc dc(*this);
        if (!image_.isNull()) {
            plat::Dc src(image_);
            dc.bitBlt(0, 0, image_.width(), image_.height(), src, 0, 0);
        }
        return 0;
    }
    case plat::WmEraseBkgnd:
        // Reports the background as erased, which avoids flicker: painting covers the client area
        // with the bitmap.
        return 1;
    case plat::WmSize:
        // Here the window and its client area agree: what the frame adds.
        if (floating_ && !embedded_)
            frameExtra_ = {windowRect().width() - clientRect().width(),
                           windowRect().height() - clientRect().height()};
        // The bitmap has the client area's size, so a size change needs a new one.
        drawGrid(true);
        return 0;
    case plat::WmClose:
        return 0; // the scope lives as long as its owner
    case plat::WmLButtonDblClk:
        toggleFloat();
        return 0;
    case plat::WmRButtonUp: {
        plat::Point p{plat::xOfLParam(lParam), plat::yOfLParam(lParam)};
        clientToScreen(p);
        // Brings texts and check marks up to date before the menu opens.
        updateMenu();
        plat::trackPopupMenu(popup_, p.x, p.y, *this);
        return 0;
    }
    case plat::WmCommand:
        if (onCommand(static_cast<unsigned>(plat::loWord(wParam)))) return 0;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// What the engine posts from the receive thread.
std::optional<plat::LResult> XYscope::onEngineMessage(unsigned msg, plat::WParam wParam,
                                                      plat::LParam lParam) {
    switch (msg) {
    case XyMsgDraw:
        drawNewPoints();
        return 0;
    case XyMsgRate: {
        if (!floating_ && !rateAlwaysShown()) return 0;
        // wParam counts sample periods and lParam the samples in them. With a period of 0.001 s,
        // 500 samples in 1000 periods give 500 / 1 = 500 per second; a zero time shows 0.
        const double seconds = static_cast<double>(wParam) * engine_.samplePeriod();
        const double rate = seconds > 0 ? static_cast<double>(lParam) / seconds : 0;
        char text[64];
        // The cap of 2e9 keeps the value within a 32-bit long, as a larger double could not be
        // converted.
        std::snprintf(text, sizeof text, " Rate: %ld", static_cast<long>(std::min(rate, 2e9)));
        setStatus(0, text);
        return 0;
    }
    case XyMsgError:
        // While the engine is waiting or a variable is missing, a general error is dropped so that
        // it doesn't replace the message naming the variable.
        if (engine_.waitCount() > 0 || engine_.missingIndex() >= 0) return 0;
        showError(static_cast<int>(wParam), {});
        return 0;
    case XyMsgMissing: {
        const int index = static_cast<int>(lParam);
        showError(static_cast<int>(wParam), engine_.name(index));
        return 0;
    }
    case XyMsgFound:
        clearError();
        return 0;
    case XyMsgRun:
        setRun(wParam != 0);
        return 0;
    default:
        return std::nullopt;
    }
}

// The window behind the dialog is disabled while the modal loop runs: the scope itself when
// floating, otherwise its owner. It is enabled again once the loop returns; if the dialog can't be
// created, nothing is disabled.
void XYscope::openLimitRate() {
    LimitRateDlg dlg(*this);
    if (!dlg.create(this)) return;
    plat::Window* top = floating_ ? this : owner_;
    if (top != nullptr) top->enable(false);
    dlg.runModal();
    if (top != nullptr) top->enable(true);
}

// ---- GENXYscope ---------------------------------------------------------------------------------

GENXYscope::GENXYscope(plat::Window* owner, int number, XnrAnswerRouter* net) : XYscope(owner, number, net) {
    // Both axes start with a span of 3.6e8 that is not centred on zero, unlike the ranges set from
    // the menu.
    engine_.setRange(0, -1.3e8, 2.3e8);
    engine_.setRange(1, -1.3e8, 2.3e8);
}

// ---- LimitRateDlg -----------------------------------------------------------------------------

namespace {
constexpr int limitRateApplyId = 1;
constexpr int limitRateCloseId = 2;
constexpr int limitRateFieldId = 3;
} // namespace

LimitRateDlg::LimitRateDlg(XYscope& scope) : scope_(scope) {}

// The window is destroyed while the field and button members it is parent to still exist.
LimitRateDlg::~LimitRateDlg() {
    destroy();
}

// Placed 20 pixels inside the owner's top left corner, or at a fixed position without a live
// owner; both rectangles are 220 by 85. False means the dialog window itself could not be made.
bool LimitRateDlg::create(plat::Window* owner) {
    plat::CreateParams p;
    p.title = "X-Y scope maximum rate";
    p.style = plat::WsCaption | plat::WsSysMenu | plat::WsVisible;
    plat::Rect at{200, 200, 420, 285};
    if (owner != nullptr && owner->alive()) {
        const plat::Rect o = owner->windowRect();
        at = {o.left + 20, o.top + 20, o.left + 240, o.top + 105};
    }
    p.rect = at;
    if (!plat::Window::create(p)) return false;
    field_ = std::make_unique<plat::Edit>();
    field_->create({"",
                    "",
                    plat::WsChild | plat::WsVisible | plat::WsBorder,
                    0,
                    {10, 28, 110, 48},
                    this,
                    limitRateFieldId});
    applyButton_ = std::make_unique<plat::Button>();
    applyButton_->create(
        {"", "Apply", plat::WsChild | plat::WsVisible, 0, {120, 26, 165, 50}, this, limitRateApplyId},
        plat::Button::Push);
    closeButton_ = std::make_unique<plat::Button>();
    closeButton_->create(
        {"", "Close", plat::WsChild | plat::WsVisible, 0, {170, 26, 215, 50}, this, limitRateCloseId},
        plat::Button::Push);
    refresh();
    invalidate(true);
    return true;
}

// Shows the rate that the current divider gives: a period of 0.001 s and a divider of 4 give 1 /
// 0.004 = 250 Hz.
void LimitRateDlg::refresh() {
    const double period = scope_.engine().samplePeriod();
    char text[64];
    std::snprintf(text, sizeof text, "%lg", 1.0 / (scope_.rateDivider() * period));
    if (field_) field_->setText(text);
}

void LimitRateDlg::apply() {
    if (!field_) return;
    const std::string t = field_->text();
    char* end = nullptr;
    const double r = std::strtod(t.c_str(), &end);
    // strtod leaves end at the start when it finds no number, and the divider then becomes 1,
    // which means no limit. Text after a number is ignored, so "50 Hz" counts as 50.
    const bool number = end != t.c_str();
    scope_.setRateDivider(number ? xyRateDividerFor(r, scope_.engine().samplePeriod()) : 1);
    // Replaces the typed text with the rate the stored divider gives, which can differ from the
    // one asked for.
    refresh();
}

plat::LResult LimitRateDlg::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmPaint: {
        plat::PaintDc dc(*this);
        dc.setBkMode(plat::BkTransparent);
        dc.textOut(10, 6, "Maximum scope sample rate(Hz)");
        return 0;
    }
    case plat::WmCommand:
        if (plat::loWord(wParam) == limitRateApplyId) {
            apply();
            return 0;
        }
        if (plat::loWord(wParam) == limitRateCloseId) {
            // Ends the modal loop, so runModal returns in openLimitRate and the disabled window is
            // enabled again. A value typed but not applied is dropped.
            endModal(0);
            return 0;
        }
        break;
    case plat::WmClose:
        endModal(0);
        return 0;
    default:
        break;
    }
    return plat::Window::windowProc(msg, wParam, lParam);
}
