/*
 * Shows a driver's request counters, byte totals and transfer rates in a small window with Reset
 * and Close buttons. A 500 ms timer and messages posted per request kind both lead to update,
 * which draws the changed numbers straight onto the window; paint draws the whole picture, labels
 * and frames included. The statistics object is shared with the code that counts, so the window
 * registers with it in open and must deregister before it goes away. Rates are recomputed in
 * update alone, and paint repeats the last results.
 */
#include "comm/ui/traffic_window.h"

#include <chrono>
#include <cstdio>

#include "comm/ui/com_state_icons.h"
#include "platform/sys/log.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/drawn_dialog.h"
#include "toolkit/ui/window_state.h"

// The index is the row on screen. Rows 24 and 25 are the totals and 26 to 28 the rates; the rows
// before them must keep the order of the counters that drawCounters writes beside them.
const char* const TrafficRowLabels[TrafficRows] = {
    "Read",        "Write",        "Write short", "Write long",   "Run",          "Set state",
    "Write Flash", "Write FlashB", "Scope",       "Record",       "Read  buf",    "Write buf",
    "ReadExt",     "ReadBufExt",   "Read  64bit", "Write 64bit",  "Read pac",     "prlst ack",
    "setget",      "guicom",       "Auto update", "Event state",  "Event Print",  "Uknown",
    "Tx total",    "Rx total",     "Read rate",   "Tx(byte/sec)", "Rx(byte/sec)",
};

namespace {

constexpr int TrafficLabelX = 85;
constexpr int TrafficFirstCounterY = 27;
constexpr int TrafficRowStep = 14;
constexpr int TrafficTotalY[2] = {375, 389};
constexpr int TrafficRateY[3] = {415, 429, 443};

// The steady clock never runs backwards, so setting the system time can't distort the intervals
// the rates are measured over.
int64_t trafficTickMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each label sits two pixels above its value: row 0 at 25 beside 27, row 24 at 25 + 336 + 12 = 373
// beside 375, row 26 at 25 + 364 + 24 = 413 beside 415. A gap changed here must be changed in
// TrafficTotalY and TrafficRateY too.
int trafficLabelY(int row) {
    int y = 25 + TrafficRowStep * row;
    if (row >= 24 && row < 26) y += 12;
    if (row >= 26) y += 24;
    return y;
}

} // namespace

// rates_ calls nowMs_ while it is being initialised, so nowMs_ has to be declared before it in the
// class.
Traffic::Traffic(COMHAND& driver, NowFn nowMs)
    : driver_(driver), stats_(driver.requestStats()), nowMs_(nowMs ? std::move(nowMs) : NowFn(trafficTickMs)),
      rates_(stats_, nowMs_()), font_(dialogFont()), countersFrame_({2, 21, 198, 368}, 0, true),
      totalsFrame_({2, 372, 198, 404}, 0, true) {
    counterEdges_.fill(0);
    totalEdges_.fill(0);
}

Traffic::~Traffic() {
    // Under the statistics lock: a thread counting now never posts to us after this.
    if (registered_) stats_.setWindow(nullptr);
    if (alive()) destroy();
}

bool Traffic::open(const std::string& title) {
    guiThread_ = std::this_thread::get_id();
    plat::CreateParams p;
    p.className = "dlgsocwin";
    p.title = title;
    p.style = plat::WsCaption | plat::WsSysMenu | plat::WsClipChildren;
    p.rect = {10, 10, 10 + TrafficClientWidth, 10 + TrafficClientHeight};
    if (!create(p)) return false;
    setClientSize(this, TrafficClientWidth, TrafficClientHeight, false);
    auto makeButton = [this](const char* caption, unsigned command, const plat::Rect& r) {
        auto b = std::make_unique<plat::Button>();
        plat::CreateParams bp;
        bp.title = caption;
        bp.style = plat::WsChild | plat::WsVisible;
        bp.rect = r;
        bp.parent = this;
        bp.controlId = static_cast<int>(command);
        // A button that can't be created is only logged; the window opens without it.
        if (!b->create(bp, plat::Button::Push)) logDebug("traffic", "button %u not created", command);
        return b;
    };
    reset_ = makeButton("Reset", TrafficResetCommand, {4, 463, 80, 489});
    close_ = makeButton("Close", TrafficCloseCommand, {94, 463, 185, 489});
    setTimer(TrafficTimer, 500);
    // Registered only now that the window exists and can take posts. registered_ lets the
    // destructor and WmDestroy undo this only if it was done.
    stats_.setWindow(this);
    registered_ = true;
    show(plat::SwShow);
    return true;
}

// Draws at once on the caller's thread, whereas postKind leaves the drawing to the window's
// message queue.
void Traffic::sendKind(int kind) {
    update(kind);
}

bool Traffic::postKind(int kind) {
    return plat::postMessage(id(), TrafficKindMessage, static_cast<plat::WParam>(kind), 0);
}

void Traffic::prepare(plat::Dc& dc) {
    if (textFont* f = sharedBitmapFont()) f->setAlign(&dc, AlignLeft);
    dc.setBkColor(plat::sysColor(plat::ColorMenu));
}

// rightEdge remembers where the previous text ended. When 12345 becomes 0 after a reset, the strip
// behind the 0 is filled; a text that grows covers the old one by itself.
void Traffic::drawValue(plat::Dc& dc, uint32_t value, int y, int& rightEdge) {
    textFont* f = sharedBitmapFont();
    if (f == nullptr) return;
    char text[24];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
    const int right = f->drawClipped(&dc, text, TrafficValueX, y);
    // A shorter text than last time: the digits it no longer covers go.
    if (rightEdge > right) {
        const plat::Rect stale{right, y, rightEdge, y + 12};
        dc.fillRect(stale, plat::sysColor(plat::ColorMenu));
        invalidateRect(stale, true);
    }
    rightEdge = right;
}

void Traffic::drawCounters(plat::Dc& dc) {
    for (int i = 0; i < ComRequestKinds; ++i) {
        const uint32_t value = stats_.counter(i);
        dc.setTextColor(i == ComRequestKindUnknown && value != 0 ? TrafficUnknownRed : TrafficCounterBlue);
        drawValue(dc, value, TrafficFirstCounterY + TrafficRowStep * i,
                  counterEdges_[static_cast<size_t>(i)]);
    }
}

void Traffic::drawTotals(plat::Dc& dc) {
    dc.setTextColor(TrafficTotalOlive);
    drawValue(dc, stats_.sent(), TrafficTotalY[0], totalEdges_[0]);
    drawValue(dc, stats_.received(), TrafficTotalY[1], totalEdges_[1]);
}

void Traffic::drawRate(plat::Dc& dc, double value, int y) {
    textFont* f = sharedBitmapFont();
    if (f == nullptr) return;
    char text[40];
    // The blanks overwrite the rest of a longer earlier text.
    std::snprintf(text, sizeof text, "%lu        ", static_cast<unsigned long>(value < 0 ? 0 : value));
    f->drawClipped(&dc, text, TrafficValueX, y);
}

void Traffic::update(int kind) {
    if (!alive()) return;
    plat::Dc dc(*this);
    prepare(dc);
    drawCounters(dc);
    drawTotals(dc);
    // The timer passes -1 because it answers no post and has no kind to clear.
    if (kind >= 0) stats_.clearPosted(kind);
    // Rates and header are touched only when this reports new rates, so kind messages in quick
    // succession redraw just the counters and totals.
    if (rates_.update(nowMs_())) {
        dc.setTextColor(TrafficRateGreen);
        drawRate(dc, rates_.readRate(), TrafficRateY[0]);
        drawRate(dc, rates_.sentRate(), TrafficRateY[1]);
        drawRate(dc, rates_.receivedRate(), TrafficRateY[2]);
        const int slaveByte = driver_.lastAnswerSlaveByte();
        if (slaveByte != lastSlaveByte_) {
            lastSlaveByte_ = slaveByte;
            invalidateHeader();
        }
    }
}

void Traffic::resetCounters() {
    // The counters go first, so that the rates start over from the cleared values.
    stats_.reset();
    rates_.reset(nowMs_());
}

void Traffic::invalidateHeader() {
    invalidateRect({0, 0, 200, 22}, true);
}

void Traffic::paint(plat::Dc& dc) {
    // The earlier font is selected again at the end, so that font_ is not left in use by the
    // device context.
    const plat::Font previous = dc.selectFont(font_);
    countersFrame_.draw(&dc);
    totalsFrame_.draw(&dc);
    dc.setTextColor(plat::rgb(0, 0, 0));
    // The rows are closer than the font is high: an opaque label would paint
    // its cell over the descenders of the label above. The background is
    // erased before every paint.
    dc.setBkMode(plat::BkTransparent);
    for (int r = 0; r < TrafficRows; ++r) {
        const std::string label = TrafficRowLabels[r];
        dc.textOut(TrafficLabelX - dc.textExtent(label).cx, trafficLabelY(r), label);
    }
    dc.setBkMode(plat::BkOpaque);
    dc.setBkColor(plat::sysColor(plat::ColorMenu));
    prepare(dc);
    drawCounters(dc);
    drawTotals(dc);
    dc.setTextColor(TrafficRateGreen);
    // These are the results of the last update; a repaint does not start a new measuring interval.
    drawRate(dc, rates_.readRate(), TrafficRateY[0]);
    drawRate(dc, rates_.sentRate(), TrafficRateY[1]);
    drawRate(dc, rates_.receivedRate(), TrafficRateY[2]);
    comDrawLastPort(driver_, dc, 2, 3);
    dc.setTextColor(plat::rgb(0, 0, 0));
    comDrawConnectionState(driver_, dc, 60, 3);
    dc.selectFont(previous);
}

plat::LResult Traffic::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmEraseBkgnd: {
        auto* dc = reinterpret_cast<plat::Dc*>(wParam);
        // The same colour that prepare and drawValue use as background, so cleared strips don't
        // stand out. Returning 1 reports the erasing as done.
        if (dc != nullptr) dc->fillRect(clientRect(), plat::sysColor(plat::ColorMenu));
        return 1;
    }
    case plat::WmPaint: {
        plat::PaintDc dc(*this);
        paint(dc);
        return 0;
    }
    case plat::WmTimer:
        if (wParam == TrafficTimer) {
            update(-1);
            return 0;
        }
        break;
    case TrafficKindMessage:
        update(static_cast<int>(wParam));
        return 0;
    case TrafficHeaderMessage:
        invalidateHeader();
        return 0;
    case plat::WmCommand:
        if (plat::loWord(wParam) == TrafficResetCommand) {
            resetCounters();
            return 0;
        }
        if (plat::loWord(wParam) == TrafficCloseCommand) {
            // Posted rather than sent, so the button's command has returned before the window and
            // its buttons are destroyed.
            plat::postMessage(id(), plat::WmClose, 0, 0);
            return 0;
        }
        break;
    case plat::WmDestroy:
        // Gone before the object: the counters must not post to it any more.
        if (registered_) {
            stats_.setWindow(nullptr);
            // Keeps the destructor from clearing the registration again, which by then could
            // belong to another window.
            registered_ = false;
        }
        break;
    default:
        break;
    }
    return plat::Window::windowProc(msg, wParam, lParam);
}
