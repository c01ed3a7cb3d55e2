// The X-Y plain pane.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

#include "comm/xnr_database.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/ui/widget_family.h"
#include "mainwin/var_name_tables.h"
#include "scope/core/xy_settings.h"
#include "scope/scope_services.h"
#include "toolkit/settings.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/text_button.h"

namespace {

constexpr plat::Colorref plainBackground = 0xE6DCB4;
constexpr plat::Colorref plainPlaneColour = 0xFFFFFA;
constexpr plat::Colorref plainGridColour = 0x969696;
constexpr plat::Colorref plainTargetColour = 0x0000C8;
constexpr plat::Colorref plainPositionColour = 0x8C0000;
constexpr plat::Colorref plainIntegerTextColour = 0x960000;
constexpr plat::Colorref plainScaledTextColour = 0x006400;
constexpr int plainFieldWidth = 75;
// The state number onMouseTarget() tests on both axis tables before it sends a move.
constexpr int plainStateRun = 0;
constexpr int plainOrientationPicture = 20;                        // the orientation menu's pictures
constexpr plat::Colorref plainOrientationX = plat::rgb(200, 0, 0); // the X arrow
constexpr plat::Colorref plainOrientationY = plat::rgb(0, 0, 200); // the Y arrow
constexpr int plainWidgetTagBase = 27000;
// One flag for the whole process, not one per pane. It folds many change reports into a single
// posted message.
std::atomic<bool> plainRefreshPosted{false};

// A resize of the host, so its layout runs again after a dock change.
void plainPostResize(plat::Window* host) {
    if (host == nullptr || !host->alive()) return;
    const plat::Rect client = host->clientRect();
    plat::postMessage(host->id(), plat::WmSize, 0, plat::makeLParam(client.right, client.bottom));
}

// The lookup takes its name by reference to a string that is not const, so it gets a local copy.
// The element number it also delivers is not needed here.
int plainRowOf(const char* name) {
    std::string n = name;
    int element = 0;
    return varIndexOfName(n, element);
}

// Called for a changed target or position. It just posts, so several widgets changing together
// lead to one redraw instead of one each.
void plainWidgetChanged(void* pane) {
    postXyPlainRefresh(static_cast<XYPLAIN*>(pane)->id());
}

} // namespace

void postXyPlainRefresh(plat::WindowId pane) {
    // The pane is tested first, so a call without a window leaves the flag alone. exchange() sets
    // the flag and returns its old value in one step, so of two threads asking at once just one
    // posts.
    if (pane == 0 || plainRefreshPosted.exchange(true)) return;
    // After a failed post no message is under way, and a flag left set would block later requests.
    if (!plat::postMessage(pane, XyPlainRefreshMessage, 0, 0)) plainRefreshPosted.store(false);
}

// Until this runs, requests made after a successful post are dropped.
void clearXyPlainRefreshFlag() {
    plainRefreshPosted.store(false);
}

struct XyPlainParts {
    GuiMainPar* main = nullptr;
    std::array<AxisVarTable, 2> tables;
    // The index is fixed by create(): 0 and 1 are sw1 and sw2 of X, 2 and 3 those of Y, 4 and 5
    // target and position of X, 6 and 7 those of Y. Other methods rely on it, for example with 4 +
    // 2 * axis for a target.
    std::array<XNROBJ*, 8> widgets{}; // made and deleted by the view; the registry only lists them
    XyPlaneGeometry geo;
    // Factor from a widget's raw value to display units, per axis. refresh() takes it from the sw1
    // widgets, 0 and 2.
    std::array<double, 2> unitScale{1.0, 1.0};
    std::array<double, 4> limits{0, 0, 0, 0}; // sw1 X, sw2 X, sw1 Y, sw2 Y in display units
    // Target and position are kept in display units. The raw position is kept as well, because
    // drawPositions() hands the value and the scale separately to xyPositionText().
    std::array<double, 2> target{}, position{}, rawPosition{};
    // Places along each axis, before toScreen() assigns them to the screen's dimensions. An entry
    // without a value means that the number has no place, and its marker is not drawn.
    std::array<std::optional<int>, 4> pixels; // target X, Y, position X, Y
    // False until the first refresh(), which therefore draws even if the values equal the initial
    // zeros.
    bool drawn = false;
    int drag = XyDragNone;
    bool moveMode = false;
    int32_t xytarget = XnrUndefinedAddress, moveXY = XnrUndefinedAddress;
    // Left, top, right and bottom on the screen, used for the next float. dockedRect is in the
    // parent's coordinates instead.
    plat::Rect floatRect{50, 50, 550, 450};
    plat::Rect dockedRect;
    plat::Window* dockedParent = nullptr;
    plat::Rect plane{140, 1, 150, 11};
    plat::Bitmap bitmap;
    std::array<std::string, 2> names;
    std::array<std::string, 2> prefixes{"X_", "Y_"};
    std::array<int, 2> slaves{};
    // Holds back layouts from WmSize and bindAxis() until create() has made the widgets and loaded
    // the orientation; closePane() clears it again.
    bool laidOut = false;
    plat::Button* topButton = nullptr;
    plat::Button* floatButton = nullptr;
    plat::Button* closeButton = nullptr;
    plat::Menu orientations;
};

// The base needs its arguments before any member exists, so the owner is cast anew for each. An
// owner that is no GuiMainPar gives null for both, and the widgets are then not registered
// anywhere.
XYPLAIN::XYPLAIN(plat::Window* owner)
    : GuiMainPar(dynamic_cast<GuiMainPar*>(owner) != nullptr ? dynamic_cast<GuiMainPar*>(owner)->network()
                                                             : nullptr,
                 dynamic_cast<GuiMainPar*>(owner) != nullptr ? dynamic_cast<GuiMainPar*>(owner)->axisTable()
                                                             : nullptr,
                 plainBackground),
      owner_(owner), parts_(std::make_unique<XyPlainParts>()) {
    parts_->main = dynamic_cast<GuiMainPar*>(owner);
    for (AxisVarTable& t : parts_->tables) {
        t.setNetwork(network());
        t.setOwner(this);
    }
}

XYPLAIN::~XYPLAIN() {
    // The main window lists these pointers without owning them, so they leave its list before they
    // are deleted.
    if (parts_->main != nullptr)
        for (XNROBJ* w : parts_->widgets)
            if (w != nullptr) parts_->main->unregisterWidget(w);
    for (XNROBJ*& w : parts_->widgets) {
        delete w;
        // Cleared because destroy() comes afterwards: widget() then returns null, which layout()
        // and refresh() can cope with.
        w = nullptr;
    }
    destroy();
}

XNROBJ* XYPLAIN::widget(int k) const {
    return k >= 0 && k < 8 ? parts_->widgets[static_cast<size_t>(k)] : nullptr;
}
int XYPLAIN::dragMode() const {
    return parts_->drag;
}
bool XYPLAIN::moveMode() const {
    return parts_->moveMode;
}
const XyPlaneGeometry& XYPLAIN::geometry() const {
    return parts_->geo;
}
plat::Rect XYPLAIN::planeRect() const {
    return parts_->plane;
}
const plat::Bitmap& XYPLAIN::planeImage() const {
    return parts_->bitmap;
}
int XYPLAIN::orientation() const {
    return parts_->geo.orientation();
}

// The saved state is loaded before laidOut is set, so the first layout already uses the stored
// orientation. Returns 0 when the window cannot be made, otherwise 1.
int XYPLAIN::create(int slaveX, int slaveY, const std::string& prefixX, const std::string& prefixY,
                    const std::string& className, const std::string& title, uint32_t style,
                    const plat::Rect& rect, plat::Window* parent) {
    plat::CreateParams p;
    p.className = className;
    p.title = title;
    p.style = style;
    p.rect = rect;
    p.parent = parent;
    if (!plat::Window::create(p)) return 0;
    parts_->dockedParent = parent;
    parts_->topButton = addButton(
        1, 35, 24, 24, ".", [](baseWnd* w, void*) { w->setTopmost(!w->isTopmost()); }, 0, "Put window on top",
        nullptr);
    parts_->floatButton = addButton(
        1, 65, 24, 24, "", [](baseWnd* w, void*) { static_cast<XYPLAIN*>(w)->toggleFloat(); }, 0,
        "Toggle window float", nullptr);
    if (parts_->floatButton != nullptr)
        parts_->floatButton->setImage(resart::resourceBitmap(resart::FloatFace));
    // The close request is posted, not carried out here, so the button's callback has returned
    // before closePane() destroys the window and its buttons.
    parts_->closeButton = addButton(
        1, 100, 17, 16, "", [](baseWnd* w, void*) { plat::postMessage(w->id(), plat::WmClose, 0, 0); }, 0,
        "Close window", nullptr);
    if (parts_->closeButton != nullptr)
        parts_->closeButton->setImage(resart::resourceBitmap(resart::CloseFace));
    const int sw1 = plainRowOf("sw1_pos"), sw2 = plainRowOf("sw2_pos");
    const int trg = plainRowOf("trg"), ref = plainRowOf("ref_pos");
    // The number k is both the place in the widget array and the tag's offset. The row names the
    // variable, and the table given by axis decides whose variable it is.
    auto makePar = [&](int row, int axis, int k, int divider) {
        auto* w =
            new PAR(this, nullptr, row, 1, 1, plainWidgetTagBase + k, plainFieldWidth, 0, 0,
                    plat::rgb(255, 255, 255), 0, 1, 0, nullptr, &parts_->tables[static_cast<size_t>(axis)]);
        w->setRefreshDivider(divider, true);
        parts_->widgets[static_cast<size_t>(k)] = w;
    };
    makePar(sw1, 0, 0, 2);
    makePar(sw2, 0, 1, 2);
    makePar(sw1, 1, 2, 2);
    makePar(sw2, 1, 3, 2);
    makePar(trg, 0, 4, 1);
    makePar(trg, 1, 6, 1);
    // The positions are plain XNROBJs without an entry field, since they are shown on the plane
    // and not typed in. They fill places 5 and 7.
    for (int axis = 0; axis < 2; ++axis) {
        auto* w = new XNROBJ(this, ref, plainWidgetTagBase + 5 + 2 * axis, 0, 1,
                             &parts_->tables[static_cast<size_t>(axis)]);
        w->setRefreshDivider(1, true);
        parts_->widgets[static_cast<size_t>(5 + 2 * axis)] = w;
    }
    // Targets and positions ask for a redraw when they change. The limits, 0 to 3, have no
    // callback here; refresh() compares them each time it runs.
    for (int k = 4; k < 8; ++k)
        parts_->widgets[static_cast<size_t>(k)]->setChangeCallback(plainWidgetChanged, this);
    bindAxis(slaveX, slaveY, prefixX, prefixY);
    if (parts_->main != nullptr) {
        for (XNROBJ* w : parts_->widgets)
            parts_->main->registerWidget(w);
        parts_->main->refreshAllWidgets();
    }
    loadState();
    parts_->laidOut = true;
    // Sets the orientation that is already stored, for the sake of the layout() call that comes
    // with it.
    setOrientation(parts_->geo.orientation());
    if (parts_->topButton != nullptr) parts_->topButton->show(plat::SwHide);
    return 1;
}

// Binds both tables, tells the widgets and finds out whether the slave can
// move both axes to a point in one request.
void XYPLAIN::bindAxis(int slaveX, int slaveY, const std::string& prefixX, const std::string& prefixY) {
    parts_->slaves = {slaveX, slaveY};
    parts_->prefixes = {prefixX, prefixY};
    parts_->tables[0].bindAxis(slaveX, prefixX.c_str());
    parts_->tables[1].bindAxis(slaveY, prefixY.c_str());
    // The widgets look their variables up through the tables, so they are bound after both tables
    // have changed.
    for (XNROBJ* w : parts_->widgets)
        if (w != nullptr) w->bind();
    if (parts_->main != nullptr) parts_->main->refreshAllWidgets();
    // Reset first, so that without a network the addresses of the earlier slave do not linger and
    // moveMode becomes false.
    parts_->xytarget = XnrUndefinedAddress;
    parts_->moveXY = XnrUndefinedAddress;
    if (XnrAnswerRouter* net = network()) {
        int length = 0, kind = 0;
        parts_->xytarget = net->lookupVar("xytarget", slaveX, length, kind);
        int32_t value = XnrUndefinedAddress;
        // A result other than 0 counts as not found, whatever the lookup left in value.
        if (net->lookupLabel("moveXY", value, slaveX) != 0) value = XnrUndefinedAddress;
        parts_->moveXY = value;
    }
    // The combined move needs both the variable that takes the point and the label that starts it.
    // If either is undefined, a Ctrl+click just writes the two targets.
    parts_->moveMode = parts_->xytarget != XnrUndefinedAddress && parts_->moveXY != XnrUndefinedAddress;
    for (int a = 0; a < 2; ++a) {
        std::string n = parts_->prefixes[static_cast<size_t>(a)];
        // The name at the arrow is the prefix without one trailing underscore, so "X_" gives "X".
        // An empty prefix gives an empty name.
        if (!n.empty() && n.back() == '_') n.pop_back();
        parts_->names[static_cast<size_t>(a)] = n.substr(0, 199);
    }
    cancelEdits();
    if (parts_->laidOut) {
        layout();
        postXyPlainRefresh(id());
    }
}

// A new orientation can exchange the axes' places and directions, so fields, ticks and image are
// all done again.
void XYPLAIN::setOrientation(int entry) {
    parts_->geo.setOrientation(entry);
    layout();
}

// ---- layout and drawing -------------------------------------------------------------------------

void XYPLAIN::layout() {
    if (!alive()) return;
    const plat::Rect c = clientRect();
    const int o = parts_->geo.orientation();
    // The two bits choose the margins. In a client area of 600 by 400, orientation 0 puts the
    // plane at 140, 1 to 599, 369. With bit 0 set it runs from 12 to 380 vertically, with bit 1
    // set from 130 to 586 horizontally.
    const bool bit0 = (o & 1) != 0, bit1 = (o & 2) != 0;
    const int top = bit0 ? 12 : 1, left = bit1 ? 130 : 140;
    const int width = std::max(c.right - (bit1 ? 14 : 1) - left, 10);
    const int height = std::max(c.bottom - (bit0 ? 20 : 31) - top, 10);
    parts_->plane = {left, top, left + width, top + height};
    parts_->geo.setSize(width, height);
    // One pixel larger than the plane each way, so that lines at pixel 0 and at pixel width or
    // height both fit.
    parts_->bitmap = plat::Bitmap(width + 1, height + 1);
    // The limit fields: the horizontal axis's under the plane, the vertical
    // axis's left of it; an inverted axis has its two fields exchanged.
    const XyPlaneGeometry& g = parts_->geo;
    // Widgets that are no PAR or have no field are passed over, so a layout also works when a
    // widget is missing.
    auto place = [&](int k, int x, int y) {
        XNROBJ* w = widget(k);
        auto* par = dynamic_cast<PAR*>(w);
        if (par == nullptr || par->field(0) == nullptr) return;
        par->field(0)->place(x, y, x + plainFieldWidth, y + 16, true);
        par->field(0)->invalidate();
    };
    const int hAxis = g.axisOn(0), vAxis = g.axisOn(1);
    {
        // For a client width of 600, sw1 goes to x 50, sw2 to 475 and the target between them to
        // 262. Inverting the axis exchanges the first two and leaves the target in place.
        int a = 50, b = c.right - 125;
        if (g.inverted(hAxis)) std::swap(a, b);
        place(hAxis * 2, a, c.bottom - 17);
        place(hAxis * 2 + 1, b, c.bottom - 17);
        place(4 + hAxis * 2, (a + b) / 2, c.bottom - 17);
    }
    {
        int a = top, b = top + height - 17;
        if (g.inverted(vAxis)) std::swap(a, b);
        place(vAxis * 2, 1, a);
        place(vAxis * 2 + 1, 1, b);
        place(4 + vAxis * 2, 1, (a + b) / 2);
    }
    if (parts_->closeButton != nullptr) parts_->closeButton->moveWindow({1, c.bottom - 17, 18, c.bottom - 1});
    // The ticks depend on the size set above, and the image on the ticks, so this order matters.
    layoutTicks();
    drawPlane();
    invalidate(true);
}

void XYPLAIN::layoutTicks() {
    XyPlaneGeometry& g = parts_->geo;
    g.setLimits(0, parts_->limits[0], parts_->limits[1]);
    g.setLimits(1, parts_->limits[2], parts_->limits[3]);
    g.layoutTicks();
}

// Repaints the whole image from stored state, without asking the widgets. paint() can then copy it
// as often as the window needs.
void XYPLAIN::drawPlane() {
    if (parts_->bitmap.isNull()) return;
    const XyPlaneGeometry& g = parts_->geo;
    plat::Dc dc(parts_->bitmap);
    dc.fillRect({0, 0, parts_->bitmap.width(), parts_->bitmap.height()}, plainPlaneColour);
    dc.selectFont(plat::Font{"Arial", 11, 400, false});
    dc.setBkMode(plat::BkTransparent);
    dc.setTextColor(plainGridColour);
    dc.selectPen({plat::PsSolid, 1, plainGridColour});
    for (int a = 0; a < 2; ++a) {
        const bool vertical = g.dimensionOf(a) == 0; // lines across the plane for a horizontal axis
        for (int i = 0; i < g.tickCount(a); ++i) {
            const AxisTick& t = g.tick(a, i);
            const std::optional<int> p = g.toPixel(t.value, a);
            if (!p) continue;
            // Ticks of kind 2 are drawn three pixels wide, at p - 1, p and p + 1; the others get a
            // single line.
            const int spread = t.kind == 2 ? 1 : 0;
            for (int d = -spread; d <= spread; ++d) {
                if (vertical) {
                    dc.moveTo(*p + d, 0);
                    dc.lineTo(*p + d, g.height() + 1);
                } else {
                    dc.moveTo(0, *p + d);
                    dc.lineTo(g.width() + 1, *p + d);
                }
            }
            const std::string label(t.label, static_cast<size_t>(std::clamp(t.labelLength, 0, 25)));
            if (vertical)
                dc.textOut(*p + 2, g.height() - 12, label);
            else
                dc.textOut(2, *p - 12, label);
        }
    }
    // The target goes first, so the position's marker and cross lines lie on top where the two
    // meet.
    drawPositions(dc, parts_->target[0], parts_->target[1], parts_->pixels[0], parts_->pixels[1],
                  plainTargetColour, false);
    drawPositions(dc, parts_->rawPosition[0], parts_->rawPosition[1], parts_->pixels[2], parts_->pixels[3],
                  plainPositionColour, true);
}

void XYPLAIN::drawPositions(plat::Dc& dc, double valueX, double valueY, std::optional<int> px,
                            std::optional<int> py, plat::Colorref colour, bool withValues) {
    // A value that is not a number has no place on the plane.
    if (!px || !py) return;
    const XyPlaneGeometry& g = parts_->geo;
    const auto [x, y] = g.toScreen(*px, *py);
    dc.fillRect({x - 2, y - 2, x + 4, y + 4}, colour);
    dc.selectPen({plat::PsSolid, 1, colour});
    // Each cross line is left out when its coordinate is off the plane; the other one is still
    // drawn and shows the coordinate that is in range.
    if (x >= 0 && x <= g.width()) {
        dc.moveTo(x, 0);
        dc.lineTo(x, g.height() + 1);
    }
    if (y >= 0 && y <= g.height()) {
        dc.moveTo(0, y);
        dc.lineTo(g.width() + 1, y);
    }
    if (!withValues) return;
    const double values[2] = {valueX, valueY};
    dc.selectFont(plat::Font{"Arial", 12, 400, false});
    dc.setBkMode(plat::BkTransparent);
    for (int dim = 0; dim < 2; ++dim) {
        // Each coordinate's text with its own axis's scale.
        const int a = g.axisOn(dim);
        const double scale = parts_->unitScale[static_cast<size_t>(a)];
        const std::string t = xyPositionText(values[a], scale);
        if (t.empty()) continue;
        dc.setTextColor(scale == 1.0 ? plainIntegerTextColour : plainScaledTextColour);
        const plat::Size sz = dc.textExtent(t);
        if (dim == 0) {
            // The horizontal value is centred on the marker and pushed inward at the edges. With a
            // plane 459 wide and a text of 40, a marker at x 10 would give -10, so the text starts
            // at 0.
            const int tx = std::clamp(x - sz.cx / 2, 0, std::max(g.width() - sz.cx, 0));
            // The text goes to the edge of the other half, so that it stays away from the marker:
            // at the bottom for a marker in the upper half, otherwise at the top.
            const int ty = y <= g.height() / 2 ? g.height() - sz.cy : 1;
            dc.textOut(tx, ty, t);
        } else {
            const int ty = std::clamp(y - sz.cy, 0, std::max(g.height() - sz.cy, 0));
            const int tx = x <= g.width() / 2 ? g.width() - sz.cx - 1 : 1;
            dc.textOut(tx, ty, t);
        }
    }
}

void XYPLAIN::paint(plat::Dc* dc) {
    GuiMainPar::paint(dc);
    if (!parts_->bitmap.isNull()) {
        plat::Dc src(parts_->bitmap);
        dc->bitBlt(parts_->plane.left, parts_->plane.top, parts_->bitmap.width(), parts_->bitmap.height(),
                   src, 0, 0);
    }
    // The axis arrows, each toward growing values, with the axis name at its head.
    const XyPlaneGeometry& g = parts_->geo;
    const plat::Rect& pl = parts_->plane;
    dc->selectPen({plat::PsSolid, 1, 0});
    dc->setBkMode(plat::BkTransparent);
    dc->setTextColor(0);
    {
        const int a = g.axisOn(0);
        // The arrow stands just outside the edge where the vertical axis starts: above the plane
        // normally, below it when that axis is inverted.
        const int y = g.inverted(g.axisOn(1)) ? pl.bottom + 7 : pl.top - 7;
        const int x0 = pl.left + 20;
        const int dir = g.inverted(a) ? -1 : 1;
        // With the plane's left edge at 140, the arrow runs from 160 to 210, or from 210 to 160
        // when the axis is inverted. It covers the same stretch either way.
        const int xs = dir > 0 ? x0 : x0 + 50, xe = xs + dir * 50;
        dc->moveTo(xs, y);
        dc->lineTo(xe, y);
        dc->moveTo(xe - dir * 4, y - 3);
        dc->lineTo(xe, y);
        dc->lineTo(xe - dir * 4, y + 4);
        dc->textOut(dir > 0 ? xe + 3 : xe - 3 - dc->textExtent(parts_->names[static_cast<size_t>(a)]).cx,
                    y - 7, parts_->names[static_cast<size_t>(a)]);
    }
    {
        const int a = g.axisOn(1);
        const int x = g.inverted(g.axisOn(0)) ? pl.right + 6 : pl.left - 6;
        // Pixels count downward, so an axis that is not inverted grows toward the bottom. With the
        // plane's top at 1 the arrow goes from 31 to 81, inverted from 81 to 31.
        const int dir = g.inverted(a) ? -1 : 1; // pixel direction of growing values
        const int y0 = pl.top + 30;
        const int ys = dir > 0 ? y0 : y0 + 50, ye = ys + dir * 50;
        dc->moveTo(x, ys);
        dc->lineTo(x, ye);
        dc->moveTo(x - 3, ye - dir * 4);
        dc->lineTo(x, ye);
        dc->lineTo(x + 4, ye - dir * 4);
        const std::string& n = parts_->names[static_cast<size_t>(a)];
        dc->textOut(x - dc->textExtent(n).cx / 2, dir > 0 ? ye + 2 : ye - 14, n);
    }
}

// ---- refresh --------------------------------------------------------------------------------------

void XYPLAIN::refresh() {
    // Collects the widgets' values, scales them to display units and redraws when something
    // visible changed. A missing widget counts as value 0 and scale 1.
    auto value = [this](int k) { return widget(k) != nullptr ? widget(k)->value : 0.0; };
    auto scaleOf = [this](int k) { return widget(k) != nullptr ? widget(k)->scale : 1.0; };
    parts_->unitScale = {scaleOf(0), scaleOf(2)};
    const std::array<double, 4> limits{value(0) * parts_->unitScale[0], value(1) * parts_->unitScale[0],
                                       value(2) * parts_->unitScale[1], value(3) * parts_->unitScale[1]};
    bool changed = false;
    for (size_t i = 0; i < 4; ++i)
        if (!(limits[i] == parts_->limits[i])) changed = true; // not a number: changed
    // Has to precede the toPixel() calls below, because the limits decide which pixel a value
    // falls on.
    if (changed) {
        parts_->limits = limits;
        layoutTicks();
    }
    const std::array<double, 2> target{value(4) * parts_->unitScale[0], value(6) * parts_->unitScale[1]};
    const std::array<double, 2> position{value(5) * parts_->unitScale[0], value(7) * parts_->unitScale[1]};
    const XyPlaneGeometry& g = parts_->geo;
    const std::array<std::optional<int>, 4> pixels{g.toPixel(target[0], 0), g.toPixel(target[1], 1),
                                                   g.toPixel(position[0], 0), g.toPixel(position[1], 1)};
    // The pixels are compared as well as the values, since a new size or orientation moves the
    // markers while the values stay the same. A target or position that is not a number never
    // equals itself, so it leads to a redraw each time.
    if (!changed && parts_->drawn && target == parts_->target && position == parts_->position &&
        pixels == parts_->pixels)
        return;
    parts_->target = target;
    parts_->position = position;
    parts_->rawPosition = {value(5), value(7)};
    parts_->pixels = pixels;
    parts_->drawn = true;
    drawPlane();
    // The extra pixel covers the image's last column and row. No background is erased, because the
    // image fills the area.
    invalidateRect({parts_->plane.left, parts_->plane.top, parts_->plane.right + 1, parts_->plane.bottom + 1},
                   false);
}

// ---- the mouse ------------------------------------------------------------------------------------

int XYPLAIN::hitTest(plat::Point client) {
    const XyPlaneGeometry& g = parts_->geo;
    // Without a target on the plane, this far-off place keeps the hit test from finding a marker.
    std::array<int, 2> target{-100000, -100000};
    if (parts_->pixels[0] && parts_->pixels[1]) target = g.toScreen(*parts_->pixels[0], *parts_->pixels[1]);
    const int mode = g.hitTest(client.x - parts_->plane.left, client.y - parts_->plane.top, target);
    // During a drag the cursor keeps the drag's shape even if the pointer runs ahead of the
    // marker. The return value is still what lies under the pointer.
    const int shown = parts_->drag != XyDragNone ? parts_->drag : mode;
    setCursorShape(shown == XyDragBoth         ? plat::CursorShape::SizeAll
                   : shown == XyDragHorizontal ? plat::CursorShape::SizeWE
                   : shown == XyDragVertical   ? plat::CursorShape::SizeNS
                                               : plat::CursorShape::Arrow);
    return mode;
}

void XYPLAIN::onMouseTarget(plat::Point client, bool sendMove, int dragMode) {
    // A move of both axes is no business of a running axis.
    if (sendMove &&
        (parts_->tables[0].testState(plainStateRun) != 0 || parts_->tables[1].testState(plainStateRun) != 0))
        return;
    const XyPlaneGeometry& g = parts_->geo;
    const int p[2] = {client.x - parts_->plane.left, client.y - parts_->plane.top};
    std::array<double, 2> byDim{};
    std::array<double, 2> byAxis{};
    for (int dim = 0; dim < 2; ++dim) {
        const int a = g.axisOn(dim);
        const double scale = parts_->unitScale[static_cast<size_t>(a)];
        double v = g.valueAt(a, p[dim]);
        // The plane is in display units while the slave takes raw ones: at a scale of 0.5, a point
        // at 100 becomes 200. A scale of 0 or one that is not finite cannot be divided by and is
        // skipped.
        if (scale != 0 && std::isfinite(scale)) v /= scale;
        // The same number is filed twice: by screen dimension for the drag bits below, and by axis
        // for the move, whose array has X first in any orientation.
        byDim[static_cast<size_t>(dim)] = v;
        byAxis[static_cast<size_t>(a)] = v;
    }
    if (sendMove && parts_->moveMode && network() != nullptr) {
        int32_t ints[2];
        for (int a = 0; a < 2; ++a) {
            const double v = byAxis[static_cast<size_t>(a)];
            // Limited before the cast, because converting a double outside the int32 range is
            // undefined. So 3e9 becomes 2147483647, -12.7 becomes -12, and what is not finite
            // becomes 0.
            ints[a] = std::isfinite(v)
                          ? static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0))
                          : 0;
        }
        std::string text;
        // Both coordinates travel in one request to the X axis's slave, the one on which
        // bindAxis() looked up the two addresses.
        network()->writeArrayText(static_cast<uint32_t>(parts_->moveXY), ints, 2,
                                  static_cast<uint32_t>(parts_->xytarget), &text, parts_->tables[0].slave());
    }
    const int trg = plainRowOf("trg");
    // Bit 0 of dragMode stands for the horizontal dimension and bit 1 for the vertical one,
    // whichever axis lies there. The marker is not moved here; it follows when refresh() finds a
    // new target value.
    for (int dim = 0; dim < 2; ++dim)
        if ((dragMode >> dim & 1) != 0)
            parts_->tables[static_cast<size_t>(g.axisOn(dim))].writeDouble(
                trg, byDim[static_cast<size_t>(dim)], 0, 0);
}

plat::Bitmap xyOrientationPicture(int entry, bool checked) {
    const XyOrientation o = xyOrientation(entry);
    constexpr int size = plainOrientationPicture;
    plat::Bitmap b(size, size);
    b.fill(checked ? plat::rgb(255, 255, 200) : plat::rgb(255, 255, 255));
    plat::Dc dc(b);
    if (checked) {
        dc.selectPen({plat::PsSolid, 1, plat::rgb(0, 0, 0)});
        dc.moveTo(0, 0);
        dc.lineTo(size - 1, 0);
        dc.lineTo(size - 1, size - 1);
        dc.lineTo(0, size - 1);
        dc.lineTo(0, 0);
    }
    // Each axis from the corner where both start, along its dimension
    // (X horizontal unless swapped), toward its growing values: rightward
    // or downward unless inverted.
    const int lo = 3, hi = size - 4;
    const bool xVertical = o.swap;
    const bool horizontalInverted = xVertical ? o.invertY : o.invertX;
    const bool verticalInverted = xVertical ? o.invertX : o.invertY;
    // With X inverted and no swap, the corner is at 16, 3. The X arrow then runs left to 3, 3 and
    // the Y arrow down to 16, 16.
    const int ox = horizontalInverted ? hi : lo, oy = verticalInverted ? hi : lo;
    const int hx = horizontalInverted ? lo : hi, vy = verticalInverted ? lo : hi;
    const auto axis = [&](bool horizontal, plat::Colorref colour) {
        dc.selectPen({plat::PsSolid, 2, colour});
        const int x1 = horizontal ? hx : ox, y1 = horizontal ? oy : vy;
        dc.moveTo(ox, oy);
        dc.lineTo(x1, y1);
        // The head: two strokes back from the tip.
        const int bx = horizontal ? (hx > ox ? -4 : 4) : 0, by = horizontal ? 0 : (vy > oy ? -4 : 4);
        // The strokes end 3 pixels to either side of the shaft: for a tip at 3, 3 pointing left
        // they go to 7, 6 and 7, 0.
        const int wx = horizontal ? 0 : 3, wy = horizontal ? 3 : 0;
        dc.moveTo(x1, y1);
        dc.lineTo(x1 + bx + wx, y1 + by + wy);
        dc.moveTo(x1, y1);
        dc.lineTo(x1 + bx - wx, y1 + by - wy);
    };
    axis(!xVertical, plainOrientationX);
    axis(xVertical, plainOrientationY);
    return b;
}

void XYPLAIN::orientationMenu(plat::Point screen) {
    plat::Menu& m = parts_->orientations;
    // Built anew at each opening, so the check mark and the highlighted picture match the present
    // orientation. The command id is the first id plus the entry, which windowProc() subtracts
    // again.
    m.removeAll();
    for (int i = 0; i < XyOrientationCount; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "    %ld   ", static_cast<long>(i));
        const bool current = i == parts_->geo.orientation();
        m.appendItem(XyPlainOrientationFirstCommand + static_cast<unsigned>(i), text,
                     current ? static_cast<unsigned>(plat::MfChecked) : 0u);
        m.setItemBitmap(XyPlainOrientationFirstCommand + static_cast<unsigned>(i),
                        xyOrientationPicture(i, current));
    }
    plat::trackPopupMenu(m, screen.x, screen.y, *this);
}

// ---- floating, closing, settings ----------------------------------------------------------------

void XYPLAIN::toggleFloat() {
    if (!alive()) return;
    if (!floating_) {
        // Taken while the pane still has its parent, since the rectangle is relative to it.
        parts_->dockedRect = rectInParent();
        floating_ = true;
        setParent(nullptr, true);
        moveWindow(parts_->floatRect);
        if (parts_->topButton != nullptr) parts_->topButton->show(plat::SwShow);
        if (parts_->floatButton != nullptr)
            parts_->floatButton->setImage(resart::resourceBitmap(resart::DockFace));
        show(plat::SwShow);
    } else {
        // Kept for the next float and for saveState(), which writes it while the pane is docked.
        parts_->floatRect = windowRect();
        floating_ = false;
        setTopmost(false);
        setParent(parts_->dockedParent != nullptr ? parts_->dockedParent : owner_);
        moveWindow(parts_->dockedRect);
        if (parts_->topButton != nullptr) parts_->topButton->show(plat::SwHide);
        if (parts_->floatButton != nullptr)
            parts_->floatButton->setImage(resart::resourceBitmap(resart::FloatFace));
        show(plat::SwShow);
    }
    layout();
    // A first parameter of 1 reports a change between floating and docked, 0 in closePane()
    // reports the end of the pane.
    if (owner_ != nullptr && owner_->alive()) plat::postMessage(owner_->id(), XyPlainEndMessage, 1, 0);
    plainPostResize(owner_);
}

void XYPLAIN::loadState() {
    plat::RawFile f = openSettingsFileForRead(XyPlainSettingsName);
    if (!f.valid()) return;
    // Four edges of the floating rectangle and the orientation, 4 bytes each.
    std::vector<uint8_t> bytes(20);
    const long long n = f.read(bytes.data(), bytes.size());
    bytes.resize(static_cast<size_t>(std::max<long long>(n, 0)));
    XyPlainSettings s;
    parseXyPlainSettings(bytes, s);
    if (bytes.size() < 20)
        reportShortSettingsFile(settingsFilePath(XyPlainSettingsName), n, 20);
    else if (!s.invalidFields.empty())
        reportBadSettingsField(settingsFilePath(XyPlainSettingsName), s.invalidFields);
    parts_->floatRect = {s.floatRect[0], s.floatRect[1], s.floatRect[2], s.floatRect[3]};
    // Just stored here; create() does the layout once the load is through.
    parts_->geo.setOrientation(s.orientation);
}

void XYPLAIN::saveState() {
    XyPlainSettings s;
    const plat::Rect r = floating_ ? windowRect() : parts_->floatRect;
    s.floatRect = {r.left, r.top, r.right, r.bottom};
    s.orientation = parts_->geo.orientation();
    plat::RawFile f = openSettingsFileForWrite(XyPlainSettingsName);
    if (!f.valid()) return;
    const std::vector<uint8_t> bytes = xyPlainSettingsBytes(s);
    if (f.write(bytes.data(), bytes.size())) f.close();
}

void XYPLAIN::closePane() {
    // From here on a WmSize, such as docking can cause, no longer starts a layout.
    parts_->laidOut = false;
    if (parts_->main != nullptr)
        for (XNROBJ* w : parts_->widgets)
            if (w != nullptr) parts_->main->unregisterWidget(w);
    // Docking first stores the floating rectangle, which saveState() below then writes.
    if (floating_) toggleFloat();
    // Sent, not posted, so the owner's handler runs before the next line. That handler must not
    // delete the pane, which is still used afterwards.
    if (owner_ != nullptr && owner_->alive()) owner_->sendMessage(XyPlainEndMessage, 0, 0);
    saveState();
    destroy();
}

plat::LResult XYPLAIN::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    const plat::Point at{plat::xOfLParam(lParam), plat::yOfLParam(lParam)};
    // The plane sees mouse messages first; an empty result means it did not use the message, and
    // the switch below goes on with it.
    if (auto r = onPlaneMouse(msg, wParam, at)) return *r;
    switch (msg) {
    case XyPlainRefreshMessage:
        refresh();
        return 0;
    case plat::WmSize:
        GuiMainPar::windowProc(msg, wParam, lParam);
        if (parts_->laidOut) layout();
        return 0;
    case plat::WmRButtonUp: {
        plat::Point s = at;
        clientToScreen(s);
        orientationMenu(s);
        return 0;
    }
    case plat::WmCommand: {
        const unsigned id = static_cast<unsigned>(plat::loWord(wParam));
        if (id >= XyPlainOrientationFirstCommand &&
            id < XyPlainOrientationFirstCommand + XyOrientationCount) {
            setOrientation(static_cast<int>(id - XyPlainOrientationFirstCommand));
            return 0;
        }
        break;
    }
    case plat::WmClose:
        closePane();
        // Does not go on to the base, as closePane() has already destroyed the window.
        return 0;
    default:
        break;
    }
    return GuiMainPar::windowProc(msg, wParam, lParam);
}

// Clicks and drags on the plane: Ctrl+click moves both targets at once, a
// press on a marker drags it. Nothing for what goes on to the base.
std::optional<plat::LResult> XYPLAIN::onPlaneMouse(unsigned msg, plat::WParam wParam, plat::Point at) {
    const plat::Rect& pl = parts_->plane;
    // The right and bottom edges count as inside, matching the image's extra pixel.
    const bool onPlane = at.x >= pl.left && at.x <= pl.right && at.y >= pl.top && at.y <= pl.bottom;
    switch (msg) {
    case plat::WmLButtonDown:
        if (!onPlane) return std::nullopt;
        if ((wParam & plat::MkControl) != 0) {
            parts_->drag = XyDragBoth;
            onMouseTarget(at, true, XyDragBoth);
            // The mode holds just for this one call, so moving on with the button down does not
            // drag anything.
            parts_->drag = XyDragNone;
            return 0;
        }
        parts_->drag = hitTest(at);
        // With the capture, moves outside the pane still arrive and the drag goes on. A press that
        // hits no marker takes no capture.
        if (parts_->drag != XyDragNone) setCapture();
        return 0;
    case plat::WmMouseMove:
        // The button is tested as well, so a drag whose release was not seen here writes no
        // further targets.
        if (parts_->drag != XyDragNone && (wParam & plat::MkLButton) != 0) {
            onMouseTarget(at, false, parts_->drag);
            hitTest(at);
            return 0;
        }
        if (onPlane) {
            hitTest(at);
            return 0;
        }
        return std::nullopt;
    case plat::WmLButtonUp:
        if (parts_->drag != XyDragNone) {
            parts_->drag = XyDragNone;
            plat::Window::releaseCapture();
            return 0;
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}
