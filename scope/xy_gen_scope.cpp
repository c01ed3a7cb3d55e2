// The general X-Y scope window.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "comm/ui/slave_menu.h"
#include "scope/core/xy_settings.h"
#include "scope/scope_services.h"
#include "scope/xy_scope.h"
#include "toolkit/settings.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/text_button.h"

namespace {

constexpr int genScopeLeft = 60;         // the Y label strip's width
constexpr int genScopeBottom = 125;      // the band under the scope
constexpr int genPanelTop = 106;         // group frames, above the bottom edge
constexpr unsigned genSlaveBase = 18100; // items 19124 + slave
// The command handler takes 32 ids from here, 19124 to 19155, and gets the slave number by
// subtracting this value, so id 19127 selects slave 3.
constexpr unsigned genSlaveFirst = genSlaveBase + 1024;
constexpr unsigned genTimerId = 0;
// A tick that finds no sample since the tick before blanks the readouts, so they go empty 500 to
// 1000 ms after the last sample.
constexpr unsigned genTimerMs = 500;
constexpr plat::Colorref genReadoutColour = 0x780000;
constexpr plat::Colorref genLabelColour = 0x008200;
constexpr plat::Colorref genRangeField = 0xFAF0FA;
constexpr plat::Colorref genNameField = 0xE6FFDC;
// Positions in the window's field list, in the order in which buildPanel() adds the fields.
// writeState() and readState() store the texts by the same index, so a changed order would mix up
// settings saved before.
enum : int { genUp = 0, genDown, genYVar, genLeft, genRight, genXVar };

// applyRanges() writes the result back into the field, so a limit that cannot be read turns into 0
// on the screen too.
double genFieldValue(const TextButton* f) {
    double v = 0;
    if (f == nullptr || !f->readDouble(v) || !std::isfinite(v)) return 0; // not a number: 0
    return v;
}

// The text is cut by its stored length, not by a terminating zero. The clamp comes before the
// cast, because a negative length turned into size_t would be huge.
std::string genTickText(const AxisTick& t) {
    return std::string(t.label, static_cast<size_t>(std::clamp(t.labelLength, 0, 25)));
}

void genOnNameEnter(baseWnd* w, void*) {
    static_cast<xyGenScope*>(w)->applyVariables();
}

void genOnRangeEnter(baseWnd* w, void*) {
    static_cast<xyGenScope*>(w)->applyRanges(false);
}

} // namespace

struct XyGenScopeParts {
    std::unique_ptr<GENXYscope> scope;
    plat::Menu slaves;
    STRW* readouts[2] = {nullptr, nullptr};
    // Set by each sample message and cleared by each timer tick; a tick that finds it already
    // clear empties the readouts.
    bool valueFlag = false;
    // The client height the panel was last placed for. layoutPanel() moves the panel by the
    // difference to the present height.
    int lastHeight = 0;
    // Prepared images of the tick labels, which paint() just copies. They are null until a WmSize
    // has been handled, and drawTickLabels() does nothing before that.
    plat::Bitmap yStrip, xStrip;
    int slave = 0;
    // readState() leaves the value here and create() passes it to the scope after the load;
    // writeState() then asks the scope itself.
    int trailEntry = XyDefaultTrailEntry;
    bool destroying = false;
};

xyGenScope::xyGenScope(GuiMainPar* parameterWindow, XnrAnswerRouter* net, plat::Colorref background)
    : baseWnd(background), main_(parameterWindow), net_(net), parts_(std::make_unique<XyGenScopeParts>()) {
    setStateFileName(XyScopeSettingsName);
}

xyGenScope::~xyGenScope() {
    if (alive() && !parts_->destroying) {
        parts_->destroying = true;
        // The network object must not poll or answer a scope on its way out.
        if (net_ != nullptr) net_->waitIdle(0);
        if (parts_->scope && parts_->scope->isFloating()) parts_->scope->toggleFloat();
        if (net_ != nullptr) net_->setXyScope(XyGenScopeNumber, nullptr);
        // Pairs with waitIdle(0) above and comes after the scope was withdrawn, so the resumed
        // network object no longer holds a pointer to it.
        if (net_ != nullptr) net_->resume();
        killTimer(genTimerId);
        // The bar is the scope's own object, put on in create(), so the window lets go of it
        // before the scope is deleted.
        plat::setMenuBar(*this, nullptr);
        // writeState() takes the trail, pixel size, points and rate divider from the scope and the
        // texts from the fields, so both must still exist here.
        saveStateFile(stateFileName());
        setStateFileName({});
        parts_->scope.reset();
        DestroyWindow();
    }
    parts_->scope.reset();
}

// Null until create() has made the scope, so callers test it before use.
GENXYscope* xyGenScope::scope() const {
    return parts_->scope.get();
}

plat::Menu* xyGenScope::slavesMenu() const {
    return &parts_->slaves;
}

// Axis 0 is X, any other number Y. The string is empty before the panel exists and after the timer
// has blanked an old value.
std::string xyGenScope::readout(int axis) const {
    const STRW* r = parts_->readouts[axis != 0 ? 1 : 0];
    return r != nullptr ? r->text : std::string();
}

int xyGenScope::create(const std::string& className, const std::string& title, uint32_t style,
                       const plat::Rect& rect) {
    plat::CreateParams p;
    p.className = className;
    p.title = title;
    // Shown once its menu bar is on: a bar put on a shown window leaves the
    // window unpainted on some X servers.
    p.style = (style | plat::WsClipChildren) & ~plat::WsVisible;
    p.rect = rect;
    if (!plat::Window::create(p)) return 0;
    auto& scope = parts_->scope;
    scope = std::make_unique<GENXYscope>(this, XyGenScopeNumber, net_);
    // The bar first: the window's children are then made inside its frame.
    plat::setMenuBar(*this, &scope->menuBar());
    // Measured with the bar already on, since buildPanel() places the whole panel relative to this
    // height.
    const plat::Rect c = clientRect();
    parts_->lastHeight = c.bottom;
    scope->setDefaultDepth(XyScopeDepth);
    // A client area of 800 by 700 gives the pane the rectangle 60, 0, 800, 575. The lower bounds
    // keep it 10 pixels wide and high in a tiny window.
    if (scope->create(
            "", plat::WsVisible,
            {genScopeLeft, 0, std::max(c.right, genScopeLeft + 10), std::max(c.bottom - genScopeBottom, 10)},
            this) == 0)
        return 0;
    scope->setText("X-Y"); // its caption when the user floats it
    scope->setLabelsOn(true);
    scope->embedIn(*this, &parts_->slaves, "Slaves");
    // Must come before the load, because readState() writes into the fields made here; texts the
    // file does not supply keep their initial values.
    buildPanel();
    loadStateFile(stateFileName());
    scope->selectTrail(parts_->trailEntry);
    applyVariables();
    applyRanges(false);
    scope->updateMenu();
    // The network object gets the scope only now, with its trail, variables and ranges already
    // set.
    if (net_ != nullptr) net_->setXyScope(XyGenScopeNumber, scope.get());
    setTimer(genTimerId, genTimerMs);
    if ((style & plat::WsVisible) != 0) show(plat::SwShow);
    const plat::Rect shown = clientRect();
    // Handling WmSize makes the label strips, fits the pane and draws the labels, so one more pass
    // is posted for when everything exists.
    plat::postMessage(id(), plat::WmSize, 0, plat::makeLParam(shown.right, shown.bottom));
    return 1;
}

// Fields 0 to 2 go into the Y frame and 3 to 5 into the X frame, in rows 19 pixels apart. With a
// client height of 700, top is 594 and field 4 (genRight) gets gx 223 and y 623, its entry box
// starting at x 265.
void xyGenScope::buildPanel() {
    const int top = parts_->lastHeight - genPanelTop;
    const plat::Colorref bg = background();
    addGroupFrame(2, top, 210, 84, " Y ", 0);
    addGroupFrame(217, top, 230, 84, " X ", 0);
    const char* labels[6] = {"Up:", "Down:", "Var:", "Left:", "Right:", "Var:"};
    const char* initial[6] = {"2e8", "-1e8", "Y_enc_pos", "-1e8", "2e8", "X1_enc_pos"};
    for (int i = 0; i < 6; ++i) {
        const int gx = i < 3 ? 8 : 223;
        const int y = top + 10 + (i % 3) * 19;
        addText(gx, y + 2, labels[i], 0, plat::DtLeft, bg, 12);
        const bool name = i == genYVar || i == genXVar;
        BaseWndCallback cb = name ? genOnNameEnter : genOnRangeEnter;
        TextButton* f = addField(gx + 42, y, name ? 150 : 110, 17, XyScopeFieldBytes, cb, nullptr, 0, nullptr,
                                 0, name ? genNameField : genRangeField);
        if (f != nullptr) f->setText(initial[i]);
    }
    // The readouts under the name fields, above the frames' bottom lines.
    parts_->readouts[1] = addText(50, top + 67, "", genReadoutColour, plat::DtLeft, bg, 40);
    // Index 0 is the X axis although its frame is the right-hand one; onSampleValues() picks the
    // readout by axis number.
    parts_->readouts[0] = addText(265, top + 67, "", genReadoutColour, plat::DtLeft, bg, 40);
    addButton(
        168, top + 10, 36, 36, "^\nv", [](baseWnd* w, void*) { static_cast<xyGenScope*>(w)->flipUpDown(); },
        0, "flip up down", nullptr);
    addButton(
        400, top + 12, 40, 22, "< >", [](baseWnd* w, void*) { static_cast<xyGenScope*>(w)->flipLeftRight(); },
        0, "flip left right", nullptr);
    addButton(
        450, top, 80, 22, "Square", [](baseWnd* w, void*) { static_cast<xyGenScope*>(w)->applyRanges(true); },
        0, "Make scope window Square (Ctrl+R)", nullptr);
    addButton(
        450, top + 26, 80, 22, "X-Y flip", [](baseWnd* w, void*) { static_cast<xyGenScope*>(w)->flipXY(); },
        0, "Flip X-Y", nullptr);
    addButton(
        450, top + 52, 80, 22, "Clear", [](baseWnd* w, void*) { static_cast<xyGenScope*>(w)->clearScope(); },
        0, "Clear scope(Ctrl+Y)", nullptr);
}

// ---- operations ---------------------------------------------------------------------------------

void xyGenScope::applyVariables() {
    // Runs at creation, on Enter in a name field, after flipXY() and when a slave is chosen. The
    // names are set before start(), so that the scope starts with them on the chosen slave.
    GENXYscope* s = scope();
    if (s == nullptr) return;
    if (net_ != nullptr) fillSlaveMenu(parts_->slaves, *net_, static_cast<int>(genSlaveBase), parts_->slave);
    if (field(genXVar) != nullptr) s->setName(0, field(genXVar)->getText());
    if (field(genYVar) != nullptr) s->setName(1, field(genYVar)->getText());
    s->start(-1.0, parts_->slave);
}

void xyGenScope::applyRanges(bool square) {
    GENXYscope* s = scope();
    // The code below uses the six fields without null tests, so nothing happens until buildPanel()
    // has added them.
    if (s == nullptr || fieldCount() < 6) return;
    const double up = genFieldValue(field(genUp)), down = genFieldValue(field(genDown));
    const double left = genFieldValue(field(genLeft)), right = genFieldValue(field(genRight));
    double x0 = left, x1 = right, y0 = down, y1 = up;
    if (square) {
        // Both axes get the span that covers all four limits. With left 5, right 1, down 0 and up
        // 10, lo is 0 and hi is 10, so X runs from 10 to 0 and Y from 0 to 10.
        const double lo = std::min({up, down, left, right}), hi = std::max({up, down, left, right});
        // Each axis keeps its direction.
        x0 = left > right ? hi : lo;
        x1 = left > right ? lo : hi;
        y0 = down > up ? hi : lo;
        y1 = down > up ? lo : hi;
    }
    s->setRange(0, x0, x1);
    s->setRange(1, y0, y1);
    field(genLeft)->setDouble(x0);
    field(genRight)->setDouble(x1);
    field(genDown)->setDouble(y0);
    field(genUp)->setDouble(y1);
    for (int i : {genUp, genDown, genLeft, genRight})
        field(i)->invalidate();
    const plat::Rect sc = s->clientRect();
    const int w = sc.width(), h = sc.height();
    // Aims at a square pane with the length of its shorter side, but at least 480. From 600 by
    // 400, grow is 80, dw is 80 - 200 = -120 and dh is 80, which gives 480 by 480. A floating
    // scope does not follow this window's size and is left alone.
    if (square && w != h && !s->isFloating()) {
        const int grow = std::max(0, 480 - std::min(w, h));
        const int dw = grow - (w > h ? w - h : 0);
        const int dh = grow - (h > w ? h - w : 0);
        const plat::Rect r = windowRect();
        moveWindow({r.left, r.top, r.right + dw, r.bottom + dh});
        return; // the resize redraws
    }
    s->drawGrid(true);
    drawTickLabels();
}

// Swaps the texts and lets applyRanges() read them again. An Up below Down is a valid setting that
// reverses the axis.
void xyGenScope::flipUpDown() {
    const std::string a = field(genUp)->getText();
    field(genUp)->setText(field(genDown)->getText());
    field(genDown)->setText(a);
    applyRanges(false);
}

void xyGenScope::flipLeftRight() {
    const std::string a = field(genLeft)->getText();
    field(genLeft)->setText(field(genRight)->getText());
    field(genRight)->setText(a);
    applyRanges(false);
}

void xyGenScope::flipXY() {
    // Down pairs with Left and Up with Right, so start stays start and end stays end: Y from -1 to
    // 2 and X from 5 to 9 become Y from 5 to 9 and X from -1 to 2.
    for (auto [a, b] :
         {std::pair{genYVar, genXVar}, std::pair{genDown, genLeft}, std::pair{genUp, genRight}}) {
        const std::string t = field(a)->getText();
        field(a)->setText(field(b)->getText());
        field(b)->setText(t);
        field(a)->invalidate();
        field(b)->invalidate();
    }
    applyVariables();
    applyRanges(false);
}

void xyGenScope::clearScope() {
    if (GENXYscope* s = scope()) {
        s->clearError();
        s->drawGrid(true);
    }
}

void xyGenScope::toggleTop() {
    GENXYscope* s = scope();
    const bool on = !isTopmost();
    setTopmost(on);
    if (s != nullptr) {
        s->setTopmostFlag(on);
        s->updateMenu();
    }
}

// The engine knows each axis's type and turns the raw word into a number. Integers are printed
// through long long, because %g would shorten 12345678 to 1.23457e+07.
void xyGenScope::onSampleValues(uint32_t rawX, uint32_t rawY) {
    GENXYscope* s = scope();
    if (s == nullptr) return;
    const uint32_t raw[2] = {rawX, rawY};
    for (int axis = 0; axis < 2; ++axis) {
        char text[64];
        const bool isFloat = s->engine().isFloat(axis);
        const double v = s->engine().value(axis, raw[axis]);
        if (isFloat)
            std::snprintf(text, sizeof text, "%g", v);
        else
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
        std::string t = text;
        if (!isFloat) insertThousandsSeparators(t);
        STRW* r = parts_->readouts[axis];
        if (r != nullptr && r->text != t) r->setText(t.c_str(), this);
    }
}

// ---- drawing ----------------------------------------------------------------------------------

void xyGenScope::makeLabelStrips() {
    const plat::Rect c = clientRect();
    // The new bitmaps carry no labels, so drawTickLabels() has to follow. The minimum of 1 covers
    // a window lower than the band under the scope, where the height would be negative.
    parts_->yStrip = plat::Bitmap(genScopeLeft, std::max(c.bottom - genScopeBottom, 1));
    parts_->xStrip = plat::Bitmap(std::max(c.right, 1), 20);
}

void xyGenScope::drawTickLabels() {
    GENXYscope* s = scope();
    if (s == nullptr || parts_->yStrip.isNull()) return;
    const plat::Rect c = clientRect();
    const plat::Rect plot = s->plotRect();
    // plotRect() counts from the pane's own corner, which lies at 60, 0 in this window, so x alone
    // needs an offset.
    const plat::Point origin{genScopeLeft + plot.left, plot.top};
    {
        plat::Dc dc(parts_->yStrip);
        dc.fillRect({0, 0, parts_->yStrip.width(), parts_->yStrip.height()}, background());
        dc.selectFont(plat::Font{"Arial", 11, 400, false});
        dc.setTextColor(genLabelColour);
        dc.setBkMode(plat::BkTransparent);
        const XyScopeAxis& ay = s->engine().axis(1);
        for (int i = 0; i < ay.tickCount; ++i) {
            const std::string t = genTickText(ay.ticks[static_cast<size_t>(i)]);
            const plat::Size sz = dc.textExtent(t);
            // The labels of the edge lines stay inside the strip.
            const int y = std::clamp(origin.y + ay.tickPixelY(i) - sz.cy / 2, 0,
                                     std::max(parts_->yStrip.height() - sz.cy, 0));
            dc.textOut(genScopeLeft - 2 - sz.cx, y, t);
        }
    }
    {
        plat::Dc dc(parts_->xStrip);
        dc.fillRect({0, 0, parts_->xStrip.width(), parts_->xStrip.height()}, background());
        dc.selectFont(plat::Font{"Arial", 11, 400, false});
        dc.setTextColor(genLabelColour);
        dc.setBkMode(plat::BkTransparent);
        const XyScopeAxis& ax = s->engine().axis(0);
        int widest = 0;
        for (int i = 0; i < ax.tickCount; ++i)
            widest = std::max(widest, dc.textExtent(genTickText(ax.ticks[static_cast<size_t>(i)])).cx);
        // Far enough left that the second label is drawn even when the first had no room.
        int lastDrawn = -1000000;
        for (int i = 0; i < ax.tickCount; ++i) {
            const std::string t = genTickText(ax.ticks[static_cast<size_t>(i)]);
            const int x = origin.x + ax.tickPixelX(i) + 2;
            const bool first = i == 0, last = i == ax.tickCount - 1;
            // Spacing goes by the widest label, so neighbours cannot overlap. With widest 40 and
            // lines at x 62, 92 and 122, the first is drawn (62 > 20), the second is not (92 is
            // below 62 + 40) and the third is.
            const bool draw = first ? x > widest / 2 : x > lastDrawn + widest;
            if (!draw) continue;
            // The last line's label ends at the window's edge.
            const int width = dc.textExtent(t).cx;
            dc.textOut(last ? std::min(x - width / 2, c.right - width) : x - width / 2, 1, t);
            lastDrawn = x;
        }
    }
    invalidate(false);
    layoutPanel();
}

void xyGenScope::layoutPanel() {
    const int h = clientRect().bottom;
    if (h == parts_->lastHeight) return;
    // A height going from 700 to 780 gives 80, the shift that keeps the panel's distance from the
    // lower edge.
    const int dy = h - parts_->lastHeight;
    parts_->lastHeight = h;
    onMoveSize(dy, 0, nullptr);
}

void xyGenScope::paint(plat::Dc* dc) {
    const plat::Rect c = clientRect();
    if (!parts_->yStrip.isNull()) {
        plat::Dc src(parts_->yStrip);
        dc->bitBlt(0, 0, parts_->yStrip.width(), parts_->yStrip.height(), src, 0, 0);
    }
    if (!parts_->xStrip.isNull()) {
        plat::Dc src(parts_->xStrip);
        dc->bitBlt(0, c.bottom - genScopeBottom, parts_->xStrip.width(), parts_->xStrip.height(), src, 0, 0);
    }
    baseWnd::paint(dc);
}

// ---- settings file ----------------------------------------------------------------------------

void xyGenScope::writeState(plat::RawFile& f) {
    // readState() reads in the same order, the base part first.
    baseWnd::writeState(f);
    XyScopeSettings s;
    if (GENXYscope* sc = scope()) {
        s.bigPixels = sc->bigPixels() ? 1 : 0;
        s.trailEntry = std::clamp(sc->trailEntry(), 0, XyTrailEntries - 1);
        s.points = sc->points() ? 1 : 0;
        s.rateDivider = sc->rateDivider();
    }
    s.slave = parts_->slave;
    for (int i = 0; i < XyScopeFieldCount && i < fieldCount(); ++i)
        s.fields[static_cast<size_t>(i)] = field(i)->getText();
    const std::vector<uint8_t> bytes = xyScopeSettingsBytes(s);
    f.write(bytes.data(), bytes.size());
}

void xyGenScope::readState(plat::RawFile& f) {
    baseWnd::readState(f);
    // Five 4-byte numbers, the reserved bytes and the field texts at fixed width. The base part is
    // already read and not counted.
    const size_t want = 5 * 4 + XyScopeReservedBytes + XyScopeFieldCount * XyScopeFieldBytes;
    std::vector<uint8_t> bytes(want);
    const long long n = f.read(bytes.data(), bytes.size());
    bytes.resize(static_cast<size_t>(std::max<long long>(n, 0)));
    XyScopeSettings s;
    parseXyScopeSettings(bytes, s);
    const std::string path = settingsFilePath(stateFileName());
    if (bytes.size() < want) {
        // The expected size is the present size plus what is missing, because the base part's
        // length is not known here: a file of 300 bytes that lacks 100 is reported as 300 against
        // 400.
        const long long size = f.size();
        reportShortSettingsFile(path, size, size + static_cast<long long>(want - bytes.size()));
    } else if (!s.invalidFields.empty()) {
        reportBadSettingsField(path, s.invalidFields);
    }
    parts_->slave = s.slave;
    if (GENXYscope* sc = scope()) {
        sc->setPoints(s.points != 0);
        sc->setBigPixels(s.bigPixels != 0);
        sc->setRateDivider(s.rateDivider);
    }
    parts_->trailEntry = s.trailEntry;
    // Fields beyond those read keep the texts they had.
    for (int i = 0; i < s.fieldsRead && i < fieldCount(); ++i) {
        field(i)->setText(s.fields[static_cast<size_t>(i)]);
        field(i)->invalidate();
    }
}

// ---- messages ---------------------------------------------------------------------------------

int xyGenScope::onCtrlKey(int virtualKey, plat::LParam) {
    if (virtualKey == 'R') {
        applyRanges(true);
        return 1;
    }
    if (virtualKey == 'Y') {
        clearScope();
        return 1;
    }
    return 0;
}

plat::LResult xyGenScope::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmCommand: {
        const unsigned id = static_cast<unsigned>(plat::loWord(wParam));
        // The menu bar sits on this window, so the scope's commands arrive here and are passed on.
        // The test takes XyCmdPoints to XyCmdRun as one unbroken range of ids.
        if (id >= XyCmdPoints && id <= XyCmdRun && scope() != nullptr) {
            scope()->sendMessage(plat::WmCommand, id, 0);
            return 0;
        }
        if (id == XyCmdTop) {
            toggleTop();
            return 0;
        }
        if (id >= genSlaveFirst && id < genSlaveFirst + 32) {
            parts_->slave = static_cast<int>(id - genSlaveFirst);
            applyVariables();
            return 0;
        }
        break;
    }
    case XyMsgSample:
        onSampleValues(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
        parts_->valueFlag = true;
        return 0;
    case plat::WmTimer:
        if (wParam == genTimerId) {
            if (!parts_->valueFlag)
                for (STRW* r : parts_->readouts)
                    if (r != nullptr && !r->text.empty()) r->setText("", this);
            parts_->valueFlag = false;
            return 0;
        }
        break;
    case plat::WmSize: {
        // The strips are remade and the pane moved before the labels are drawn, since the tick
        // positions come from the pane's new size.
        baseWnd::windowProc(msg, wParam, lParam);
        const plat::Rect c = clientRect();
        makeLabelStrips();
        if (GENXYscope* s = scope(); s != nullptr && !s->isFloating())
            s->moveWindow({genScopeLeft, 0, std::max(c.right, genScopeLeft + 10),
                           std::max(c.bottom - genScopeBottom, 10)});
        if (GENXYscope* s = scope(); s != nullptr && s->statusBar() != nullptr)
            s->statusBar()->moveWindow({0, c.bottom - XyStatusHeight, c.right, c.bottom});
        drawTickLabels();
        return 0;
    }
    case plat::WmClose:
        // While the main window lives, it gets the request and this window does not close itself.
        if (main_ != nullptr && main_->alive()) {
            plat::postMessage(main_->id(), XyScopeCloseMessage, 0, 0);
            return 0;
        }
        break;
    default:
        break;
    }
    return baseWnd::windowProc(msg, wParam, lParam);
}
