// The Bode window: its set-up, hover tips, buttons, menu and mouse; the
// drawing of its views is in graph_bode_draw.cpp.
#include "tuning/ui/graph_bode.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "platform/gui/menu.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/drawing.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

// addLine refuses a line beyond this count, and cuts each text to the next constant.
constexpr int graphTipLineLimit = 15;
constexpr size_t graphTipTextLimit = 120;
constexpr int graphVkDelete = 0x2E;

const plat::Font graphButtonFont{"Arial", 15, 500, false};

// Called before a tip or a pane is made; the look-up first means the class is registered just
// once.
void graphEnsureClass() {
    if (plat::findWindowClass(GraphWindowClass)) return;
    plat::WindowClass wc;
    wc.name = GraphWindowClass;
    plat::registerWindowClass(wc);
}

// Takes the first listed screen, or 1280 x 1024 when none is reported, so callers get a usable
// size.
plat::Rect graphPrimaryScreen() {
    const std::vector<plat::Rect> screens = plat::screenRects();
    return screens.empty() ? plat::Rect{0, 0, 1280, 1024} : screens.front();
}

std::string graphFormat(const char* format, double v) {
    return printedC(format, v);
}

} // namespace

// ---- STIP ----------------------------------------------------------------------------------------

STIP::STIP(plat::Window* pane, plat::Colorref bg) : owner(pane), background(bg) {}

STIP::~STIP() {
    destroy();
}

// The rectangle is only a starting value, since the graph moves and sizes a tip before showing it.
// There is no visible style, so a new tip stays hidden until show is called.
bool STIP::make() {
    graphEnsureClass();
    plat::CreateParams p;
    p.className = GraphWindowClass;
    p.style = plat::WsPopup | plat::WsBorder;
    p.exStyle = plat::WsExToolWindow | plat::WsExTopmost;
    p.rect = {100, 100, 200, 130};
    p.parent = owner;
    return create(p);
}

// Returns the stored length after the cut, or -1 when the tip is full. showHoverTip uses these
// lengths to size the window.
int STIP::addLine(const std::string& text, int x, int y, plat::Colorref colour) {
    if (lineCount >= graphTipLineLimit) return -1;
    Line l;
    l.text = text.substr(0, graphTipTextLimit);
    l.colour = colour;
    l.x = x;
    l.y = y;
    l.length = static_cast<int>(l.text.size());
    // Callers empty a tip by setting lineCount to 0 and leave the vector alone, so old entries are
    // overwritten before new ones are added. lineCount, not lines.size(), tells how many lines are
    // valid.
    if (static_cast<int>(lines.size()) > lineCount)
        lines[static_cast<size_t>(lineCount)] = l;
    else
        lines.push_back(l);
    ++lineCount;
    return l.length;
}

void STIP::drawFrame(plat::Dc* dc) {
    if (dc == nullptr) return;
    // Without focus the frame is drawn in the background colour, which wipes out the black one
    // drawn while the tip had focus.
    const plat::Pen old = dc->selectPen({plat::PsSolid, 1, focused ? 0u : background});
    const plat::Brush oldBrush = dc->selectBrush(plat::nullBrush());
    dc->rectangle(0, 0, width, height);
    dc->selectBrush(oldBrush);
    dc->selectPen(old);
}

// With a null context the tip draws straight to its own window, and does nothing if that window is
// gone. Passing fill as false redraws only the text, which avoids flicker but suits only unchanged
// content.
void STIP::paint(plat::Dc* given, bool fill) {
    std::unique_ptr<plat::Dc> own;
    plat::Dc* dc = given;
    if (dc == nullptr) {
        if (!alive()) return;
        own = std::make_unique<plat::Dc>(*this);
        dc = own.get();
    }
    if (fill) {
        dc->fillRect({0, 0, width, height}, background);
        drawFrame(dc);
    }
    textFont* font = sharedBitmapFont();
    dc->setBkColor(background);
    // Opaque mode lets each character cover the one below it, so the text can be redrawn without a
    // fill.
    dc->setBkMode(plat::BkOpaque);
    for (int i = 0; i < lineCount; ++i) {
        const Line& l = lines[static_cast<size_t>(i)];
        dc->setTextColor(l.colour);
        // Without the shared bitmap font the text is drawn with the context's own font at the same
        // position.
        if (font != nullptr) {
            font->setAlign(dc, 0);
            font->drawText(*dc, l.x, l.y, l.text.c_str());
        } else {
            dc->textOut(l.x, l.y, l.text);
        }
    }
}

plat::LResult STIP::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmSize:
        width = plat::loWord(static_cast<uintptr_t>(lParam));
        height = plat::hiWord(static_cast<uintptr_t>(lParam));
        return 0;
    case plat::WmSetFocus:
        // Set before drawing, because drawFrame picks its colour from it.
        focused = true;
        paint(nullptr, false);
        drawFrame(std::make_unique<plat::Dc>(*this).get());
        return 0;
    case plat::WmKillFocus:
        focused = false;
        dragging = false;
        drawFrame(std::make_unique<plat::Dc>(*this).get());
        return 0;
    case plat::WmPaint: {
        plat::PaintDc dc(*this);
        paint(&dc, true);
        return 0;
    }
    case plat::WmEraseBkgnd:
        return 1;
    case plat::WmLButtonDown:
        // Capture keeps the moves coming when a fast drag takes the pointer off the small window.
        setCapture();
        dragging = true;
        dragStart = {plat::xOfLParam(lParam), plat::yOfLParam(lParam)};
        return 0;
    case plat::WmMouseMove:
        if (dragging && (wParam & plat::MkLButton) != 0) {
            // dragStart is in client coordinates and is not updated during the drag, because the
            // window follows the pointer. Pressed at x = 10 and moved to 14, the window shifts by
            // 4 and the pointer is at 10 again.
            const plat::Rect r = windowRect();
            const int dx = plat::xOfLParam(lParam) - dragStart.x, dy = plat::yOfLParam(lParam) - dragStart.y;
            moveWindow({r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}, false);
        }
        return 0;
    case plat::WmLButtonUp:
        dragging = false;
        releaseCapture();
        return 0;
    case plat::WmChar:
        // 27 is Escape. The request is posted, not sent, because the owner may destroy this tip in
        // answer, and this handler must have returned by then.
        if (wParam == 27 && owner != nullptr) plat::postMessage(owner->id(), GraphTipRemove, 0, id());
        return 0;
    case plat::WmClose:
        if (owner != nullptr) plat::postMessage(owner->id(), GraphTipRemove, 0, id());
        return 0;
    default:
        return defWindowProc(msg, wParam, lParam);
    }
}

// ---- GraphBode: set-up ---------------------------------------------------------------------------

GraphBode::GraphBode(plat::Window* ownerWindow) : owner(ownerWindow) {
    buildNicholsTable(NicholsLines);
}

// Tips and buttons go before the window itself, since both were created with this pane as their
// owner or parent.
GraphBode::~GraphBode() {
    for (auto& t : tips)
        t.reset();
    crossTip.reset();
    for (auto& b : buttons)
        b.reset();
    destroy();
}

// Fails only when the pane itself can't be created. A button that fails is still stored, so later
// code has to test alive() before it relies on one.
bool GraphBode::make(plat::Window* parent, const plat::Rect& rect, bool visible) {
    graphEnsureClass();
    plat::CreateParams p;
    p.className = GraphWindowClass;
    p.style = plat::WsChild | plat::WsClipChildren | (visible ? plat::WsVisible : 0u);
    p.rect = rect;
    p.parent = parent;
    if (!create(p)) return false;
    const char* faces[3] = {"A", "Z", "M"};
    const char* tipTexts[3] = {"Set back orginal automatic scale", "Zoom to the rectangle drow by mouse",
                               "Move mode... enable move the plane by mouse"};
    for (int i = 0; i < 3; ++i) {
        auto b = std::make_unique<plat::Button>();
        plat::CreateParams bp;
        bp.title = faces[i];
        // No visible style: the buttons appear only when showButtons(true) is called.
        bp.style = plat::WsChild;
        bp.rect = {0, 0, 20, 20};
        bp.parent = this;
        // Counts up from the first id, so the auto scale, zoom and move commands need consecutive
        // values in this order to reach the right case in onCommand.
        bp.controlId = static_cast<int>(GraphCmdAutoScale) + i;
        if (b->create(bp, plat::Button::Push)) {
            b->setFont(graphButtonFont);
            toolTips.addTool(bp.controlId, tipTexts[i]);
        }
        buttons[static_cast<size_t>(i)] = std::move(b);
    }
    placeButtons();
    makeTips();
    return true;
}

void GraphBode::ensureBuffer() {
    // As large as the screen, and never smaller than the pane.
    const plat::Rect screen = graphPrimaryScreen();
    const int w = std::max({screen.width(), width, 1});
    const int h = std::max({screen.height(), height, 1});
    // An existing buffer that is large enough is kept, so it grows but never shrinks, and resizing
    // the pane within the screen costs nothing.
    if (!buffer.isNull() && buffer.width() >= w && buffer.height() >= h) return;
    buffer = plat::Bitmap(w, h);
    // The context belongs to the bitmap it was made on, so a new bitmap needs a new one.
    bufferDc = std::make_unique<plat::Dc>(buffer);
}

// Also resets the order to 0, 1, 2 and so on, which undoes what selectCurve moved to the front. A
// negative count becomes 0.
void GraphBode::setCurveCount(int n) {
    curveCount = std::max(0, n);
    order.resize(static_cast<size_t>(curveCount));
    std::iota(order.begin(), order.end(), 0);
}

// An index outside the curves, such as -1 for a click on empty space, changes the selection but
// leaves the order alone.
void GraphBode::selectCurve(int index) {
    selected = index;
    if (index < 0 || index >= curveCount) return;
    auto it = std::find(order.begin(), order.end(), index);
    // Brings the curve to the front and keeps the others in sequence: with order 0, 1, 2, 3 and
    // index 2 the result is 2, 0, 1, 3.
    if (it != order.end()) std::rotate(order.begin(), it, it + 1);
}

void GraphBode::setXRange(double min, double max, bool redraw) {
    // Written as a negation so that a NaN maximum is caught as well as an empty or reversed range.
    // A range of 5 to 5 becomes 5 to 6.
    if (!(max > min)) max = min + 1;
    map.xMin = min;
    map.xMax = max;
    computeXTicks();
    if (redraw) drawGrid(true, true);
}

void GraphBode::setUnits(int u) {
    unit = u;
}

void GraphBode::computeXTicks() {
    map.width = width;
    // Before the first size message there is no width to divide up, so there are no ticks and the
    // scales are left alone.
    if (width <= 0) {
        xTickCount = 0;
        return;
    }
    double scale = 0;
    if (xKind == XKindFrequency) {
        // The map keeps its range in Hz; only the ticks are laid out in radians per second when
        // unit is 1. A range of 1 to 100 Hz then gets ticks from about 6.28 to 628.
        const double k = unit == 1 ? 2 * std::numbers::pi : 1.0;
        xTickCount = makeLogTicks(map.xMax * k, map.xMin * k, width, AxisTickLimit, xTicks.data(), scale);
    } else {
        const bool nichols = xKind == XKindNichols;
        xTickCount = makeAxisTicks(map.xMax, map.xMin, 0, width, nichols ? 40 : 32, AxisTickLimit,
                                   xTicks.data(), scale, nichols ? -180.0 : 0.0, nichols);
    }
    map.computeScales();
}

void GraphBode::computeYTicks() {
    map.height = height;
    if (height <= 0) {
        yTickCount = 0;
        return;
    }
    double scale = 0;
    const bool degrees = paneMode == 3 || (paneMode == 5 && !overlay);
    yTickCount =
        makeAxisTicks(map.yMax, map.yMin, 0, height, 25, AxisTickLimit, yTicks.data(), scale, 0.0, degrees);
    // Labels are either right-aligned, counting 8 pixels for each character, or start at column 2.
    // In a pane 400 wide a label of 3 characters starts at 400 - 24 - 2 = 374.
    const bool right = paneMode == 0 || paneMode == 1 || overlay;
    for (int i = 0; i < yTickCount; ++i) {
        AxisTick& t = yTicks[static_cast<size_t>(i)];
        t.labelX = static_cast<int16_t>(right ? width - 8 * t.labelLength - 2 : 2);
    }
    map.computeScales();
    // Read after computeScales because it depends on the new scale. The slope guide's tip is
    // placed by this row.
    zeroRow = map.zeroRow();
}

// Works on a copy of the range, so when applyYRange declines, the map and the ticks stay as they
// were and the caller gets false.
bool GraphBode::setYRange(double min, double max, bool force) {
    PlotRange r{map.yMin, map.yMax};
    if (!applyYRange(r, min, max, force, xKind == XKindNyquist)) return false;
    map.yMin = r.min;
    map.yMax = r.max;
    computeYTicks();
    return true;
}

// Returns true only for a real change. The Y range is then reset to 0 to 0, so the caller has to
// set a new one before the map is used for drawing.
bool GraphBode::setXKind(int kind) {
    if (kind == xKind) return false;
    // Zooming, panning and the dragged rectangle belong to the Nyquist view and must not carry
    // over into another one.
    if (xKind == XKindNyquist) {
        moveMode = dragging = zoomed = false;
        dragRect = {};
    }
    xKind = kind;
    map.xKind = kind;
    map.yMin = map.yMax = 0;
    return true;
}

// ---- GraphBode: interaction ------------------------------------------------------------------------

int GraphBode::nearestPoint(int x, int y, int& pointIndex, int& curveIndex) const {
    // The leading :: picks the free function; without it the method would be looked up first.
    return ::nearestPoint(std::span<const BodeCurve>(curves.data(), curves.size()), order, curveCount,
                          complexView(), paneMode, width, x, y, pointIndex, curveIndex);
}

void GraphBode::hideHoverTip() {
    if (STIP* t = hoverTip(); t != nullptr && t->alive()) t->show(plat::SwHide);
}

void GraphBode::showHoverTip(int x, int y) {
    int point = -1, curve = -1;
    // While the tip is up the pane holds the capture, so positions outside the pane, negative ones
    // too, arrive here. They count as no hit, which is how the tip goes away when the pointer
    // leaves.
    const int found = (x >= 0 && y >= 0 && x < width && y < height) ? nearestPoint(x, y, point, curve) : 0;
    if (found == 0) {
        hideHoverTip();
        if (capture() == this) releaseCapture();
        forgetHighlight();
        lastTipCurve = -1;
        return;
    }
    const BodeCurve& c = curves[static_cast<size_t>(curve)];
    const ONEFREQ& p = c.points[static_cast<size_t>(point)];
    // A result of 1 means the point's first screen position was hit, any other non-zero result its
    // second.
    const plat::Point at = found == 1 ? plat::Point{p.x1, p.y1} : plat::Point{p.x2, p.y2};
    // The marker is redrawn only when it moves or the curve changes. The old one has to be removed
    // first, while highlight still holds its place.
    if (at != highlight || curve != lastTipCurve) {
        forgetHighlight();
        highlight = at;
        highlightColour = c.hollowMarkers != 0 ? 0x009696 : 0x64FAE6;
        highlightShape = static_cast<int>(c.markerShape);
        drawHighlight(at.x, at.y, c);
    }
    STIP* tip = hoverTip();
    if (tip == nullptr || !tip->alive()) return;
    tip->lineCount = 0;
    if (unit == 1)
        tip->addLine(printedC("%0.2f R/sec (=%0.2fHz)", 2 * std::numbers::pi * p.frequency, p.frequency), 3,
                     3, 0x006400);
    else
        tip->addLine(printedC("%0.2f Hz", p.frequency), 3, 3, 0x006400);
    tip->addLine(printedC("%0.2f db", p.gainDb), 3, 16, 0x820000);
    tip->addLine(printedC("%0.1f deg", p.phaseDeg), 3, 28, 0x006464);
    const std::string name = c.name();
    if (!name.empty()) tip->addLine(name, 3, 40, 0x736E6E);
    int longest = 0;
    for (int i = 0; i < tip->lineCount; ++i)
        longest = std::max(longest, tip->lines[static_cast<size_t>(i)].length);
    // Allows 8 pixels for each character plus 8 for margins, so 20 characters need 168. The taller
    // height makes room for the name line at row 40, which is there only for a named curve.
    const int w = 8 * longest + 8, h = tip->lineCount > 3 ? 55 : 43;
    plat::Point origin{0, 0};
    clientToScreen(origin);
    tip->moveWindow(
        {origin.x + at.x + 12, origin.y + at.y + 18, origin.x + at.x + 12 + w, origin.y + at.y + 18 + h},
        false);
    // Has to be worked out before the three fields below are updated. An unchanged tip that is
    // already visible gets its text redrawn without a fill, so it doesn't flicker as the mouse
    // moves.
    const bool changed = p.frequency != lastTipFrequency || curve != lastTipCurve || point != lastTipPoint;
    lastTipFrequency = p.frequency;
    lastTipCurve = curve;
    lastTipPoint = point;
    // paint fills and frames by these fields, so they are set before it is called.
    tip->width = w;
    tip->height = h;
    tip->paint(nullptr, changed || !tip->isVisible());
    // Shown without activation so that the keyboard focus stays where it was.
    if (!tip->isVisible()) tip->show(plat::SwShowNoActivate);
    // Needed to hear of the pointer leaving the pane; the branch for no hit releases it.
    if (capture() != this) setCapture();
}

void GraphBode::eraseSlopeGuide() {
    if (!guideDrawn) return;
    guideDrawn = false;
    // Column strips along the line bring back what lay under it.
    const int step = 4;
    // The test avoids a division by zero when both ends share a column; one strip is then
    // restored.
    const double k = guide.x2 != guide.x1 ? double(guide.y2 - guide.y1) / (guide.x2 - guide.x1) : 0.0;
    for (int x = guide.x1; x <= guide.x2; x += step) {
        const double ya = guide.y1 + k * (x - guide.x1), yb = guide.y1 + k * (x + step - guide.x1);
        // Margins cover the pen width and rounding. For a line at row 100 with k = 0.5, the first
        // strip runs from ya = 100 to yb = 102, so rows 98 to 105 are restored.
        const int top = static_cast<int>(std::floor(std::min(ya, yb))) - 2;
        const int bottom = static_cast<int>(std::ceil(std::max(ya, yb))) + 3;
        restoreArea(x - 1, top, step + 2, bottom - top);
    }
}

// Acts only in pane modes 1 and 5. If no valid line passes through the point, the old guide stays
// on screen.
void GraphBode::drawSlopeGuide(int x, int y) {
    if (paneMode != 1 && paneMode != 5) return;
    const double slope = slopeOfIndex(slopeIndex);
    const SlopeGuide g = slopeGuideThrough(map, slope, x, y);
    if (!g.valid) return;
    // Must come before guide is overwritten, because erasing works from the stored end points.
    eraseSlopeGuide();
    guide = g;
    guideDrawn = true;
    {
        // The inner block releases the context before the tip is moved and painted.
        plat::Dc dc(*this);
        dc.selectPen({plat::PsSolid, 1, SlopeGuideColour});
        dc.moveTo(g.x1, g.y1);
        dc.lineTo(g.x2, g.y2);
    }
    crossingFrequency = g.crossingFrequency;
    if (!crossTip || !crossTip->alive()) return;
    // A level line has no single crossing, and g.k is the divisor in the column calculation below.
    if (!zeroDbCut || g.k == 0) {
        crossTip->show(plat::SwHide);
        return;
    }
    std::string text = unit == 1 ? graphFormat("%g", 2 * std::numbers::pi * crossingFrequency)
                                 : graphFormat("%g", crossingFrequency);
    trimExponent(text);
    text += unit == 1 ? " R/sec" : " Hz";
    crossTip->lineCount = 0;
    crossTip->addLine(text, 3, 3, 0x006400);
    const int w = 8 * static_cast<int>(text.size()) + 7, h = 19;
    // The column where the line meets the 0 dB row: with x1 = 0, y1 = 50, k = 0.5 and zeroRow =
    // 150 it is (150 - 50) / 0.5 = 200.
    const int column = static_cast<int>(g.x1 + (zeroRow - g.y1) / g.k);
    plat::Point origin{0, 0};
    clientToScreen(origin);
    // Keeps the tip within the pane's width. The inner max matters when the tip is wider than the
    // pane: std::clamp needs an upper bound that is not below the lower one.
    int left = std::clamp(origin.x + column + 3, origin.x, origin.x + std::max(0, width - w));
    // A falling or level slope puts the tip's top 16 pixels above the row, a rising one 3 pixels
    // below it, so it keeps clear of the line to the right of the crossing.
    const int top = origin.y + (slope <= 0 ? zeroRow - 16 : zeroRow + 3);
    crossTip->width = w;
    crossTip->height = h;
    crossTip->moveWindow({left, top, left + w, top + h}, false);
    crossTip->paint(nullptr, true);
    crossTip->show(plat::SwShowNoActivate);
}

// Starts over with one hidden hover tip and one hidden crossing tip; tips the user had fixed are
// lost. Fixed tips fill slots 0 to fixedTips - 1 and the hover tip sits in slot fixedTips, hence
// slot 0 here.
void GraphBode::makeTips() {
    for (auto& t : tips)
        t.reset();
    fixedTips = 0;
    tips[0] = std::make_unique<STIP>(this, GraphHoverTipBackground);
    tips[0]->make();
    crossTip = std::make_unique<STIP>(this, GraphCrossTipBackground);
    crossTip->make();
}

// Leaves a single hidden hover tip in slot 0. If tips were fixed, slot 0 holds one of them; it is
// swapped out and destroyed, and a new hover tip is made for the empty slot. If none were, the
// hover tip already there is kept.
void GraphBode::clearTips() {
    for (int i = 1; i < GraphTipSlots; ++i)
        tips[static_cast<size_t>(i)].reset();
    if (fixedTips > 0 && fixedTips < GraphTipSlots) {
        // The hover tip goes back to slot 0.
        std::swap(tips[0], tips[static_cast<size_t>(fixedTips)]);
        tips[static_cast<size_t>(fixedTips)].reset();
    }
    fixedTips = 0;
    if (!tips[0]) {
        tips[0] = std::make_unique<STIP>(this, GraphHoverTipBackground);
        tips[0]->make();
    }
    hideHoverTip();
}

void GraphBode::removeTip(plat::WindowId tipId) {
    // The crossing tip is only hidden, because drawSlopeGuide uses the same window again.
    if (crossTip && crossTip->id() == tipId) {
        crossTip->show(plat::SwHide);
        return;
    }
    for (int i = 0; i < fixedTips; ++i) {
        if (!tips[static_cast<size_t>(i)] || tips[static_cast<size_t>(i)]->id() != tipId) continue;
        tips[static_cast<size_t>(i)].reset();
        // Closes the gap so that the hover tip again sits in slot fixedTips once the count drops.
        // With fixed tips A and B and hover tip H, removing A leaves B and H in slots 0 and 1 and
        // fixedTips at 1.
        for (int j = i; j + 1 < GraphTipSlots; ++j)
            tips[static_cast<size_t>(j)] = std::move(tips[static_cast<size_t>(j + 1)]);
        --fixedTips;
        return;
    }
}

// The entries depend on the pane mode: slopes for 1 and 5, phase shifts for 3 and 5, tip commands
// in every mode. The choice comes back to onCommand.
void GraphBode::showContextMenu(int x, int y) {
    plat::Menu menu;
    if (paneMode == 1 || paneMode == 5) {
        for (int i = 0; i < SlopeCount; ++i)
            menu.appendItem(GraphCmdSlope + static_cast<unsigned>(i),
                            graphFormat("%g dB/dec", slopeOfIndex(i)),
                            i == slopeIndex ? plat::MfChecked : 0u);
        if (paneMode == 5) menu.appendSeparator();
    }
    if (paneMode == 3 || paneMode == 5) {
        // The phase commands apply to the selected curve, so they are grey when none is selected.
        const unsigned grey = selected >= 0 ? 0u : plat::MfGrayed;
        menu.appendItem(GraphCmdAdd360, "Add 360 deg", grey);
        menu.appendItem(GraphCmdSub360, "Sub 360 deg", grey);
        menu.appendItem(GraphCmdAdd180, "Add 180 deg", grey);
        menu.appendItem(GraphCmdSub180, "Sub 180 deg", grey);
    }
    menu.appendSeparator();
    const STIP* hover = hoverTip();
    // Fixing a tip needs one on screen, so the caller must not hide the hover tip before this menu
    // is built.
    const bool hoverShown = hover != nullptr && hover->isVisible();
    menu.appendItem(GraphCmdFixTip, "Make tip visible",
                    fixedTips < GraphMaxFixedTips && hoverShown ? 0u : plat::MfGrayed);
    menu.appendItem(GraphCmdClearTips, "Clear all tips", fixedTips > 0 ? 0u : plat::MfGrayed);
    plat::Point p{x + 5, y + 2};
    clientToScreen(p);
    plat::trackPopupMenu(menu, p.x, p.y, *this);
}

void GraphBode::placeButtons() {
    if (!buttons[0] || !buttons[0]->alive()) return;
    // The buttons are squares of at least 20 pixels against the right edge. In a pane 400 wide
    // with side 20 their left edges are at 338, 358 and 378.
    const int side = std::max(buttons[0]->clientRect().width(), 20);
    for (int i = 0; i < 3; ++i) {
        const int left = width - (3 - i) * side - 2;
        if (buttons[static_cast<size_t>(i)])
            buttons[static_cast<size_t>(i)]->moveWindow({left, 2, left + side, 2 + side});
    }
}

void GraphBode::showButtons(bool on) {
    for (auto& b : buttons)
        if (b && b->alive()) b->show(on ? plat::SwShowNoActivate : plat::SwHide);
    if (on) updateButtons();
}

// A works only while a zoom or pan is in force and Z only with a rectangle to zoom to. Call this
// after zoomed, dragRect or moveMode changes, or the buttons show the old state.
void GraphBode::updateButtons() {
    if (buttons[0]) buttons[0]->enable(zoomed);
    if (buttons[1]) buttons[1]->enable(!dragRect.empty());
    if (buttons[2]) buttons[2]->setText(moveMode ? "[M]" : "M");
}

void GraphBode::zoomToDragRect() {
    if (dragRect.empty() || xKind != XKindNyquist) return;
    const plat::Rect screen = graphPrimaryScreen();
    ZoomRanges z;
    // When the zoom is refused, zoom and the rectangle are kept, so the user still sees what was
    // marked.
    if (!zoomToRect(map, dragRect.left, dragRect.top, dragRect.right, dragRect.bottom, screen.width(),
                    screen.height(), z)) {
        plat::userPrompt().messageBox(GraphZoomLimitText, "", plat::MbIconError | plat::MbTopmost);
        return;
    }
    zoom = z;
    zoomed = true;
    // Cleared before drawing, since the rectangle was measured in the old scale.
    dragRect = {};
    draw(paneMode, lastFmin, lastFmax);
}

// Takes both the menu entries and the three buttons. Only the button commands reach setFocus at
// the end, which takes the keyboard back from the pressed button; the rest return early.
void GraphBode::onCommand(unsigned cmd) {
    if (cmd >= GraphCmdSlope && cmd < GraphCmdSlope + SlopeCount) {
        slopeIndex = static_cast<int>(cmd - GraphCmdSlope);
        // A menu choice has no point on the graph to go through, so the new guide is drawn through
        // the middle of the pane.
        drawSlopeGuide(width / 2, height / 2);
        return;
    }
    switch (cmd) {
    case GraphCmdAdd360:
    case GraphCmdSub360:
    case GraphCmdAdd180:
    case GraphCmdSub180: {
        // Indexed by the distance from GraphCmdAdd360, so the four ids must be consecutive and in
        // this order: GraphCmdSub180 gives index 3 and -180. The owner receives a signed number
        // inside an unsigned parameter and has to cast it back.
        static constexpr int degrees[4] = {360, -360, 180, -180};
        if (owner != nullptr)
            owner->sendMessage(
                GraphAddDegrees,
                static_cast<plat::WParam>(static_cast<intptr_t>(degrees[cmd - GraphCmdAdd360])), 0);
        return;
    }
    case GraphCmdFixTip: {
        STIP* t = hoverTip();
        if (fixedTips >= GraphMaxFixedTips || t == nullptr) return;
        t->background = GraphFixedTipBackground;
        t->paint(nullptr, true);
        // Raising the count turns the present hover tip into a fixed one without moving it; a new
        // hover tip then goes into the next slot. The array therefore needs at least
        // GraphMaxFixedTips + 1 slots.
        ++fixedTips;
        tips[static_cast<size_t>(fixedTips)] = std::make_unique<STIP>(this, GraphHoverTipBackground);
        tips[static_cast<size_t>(fixedTips)]->make();
        return;
    }
    case GraphCmdClearTips:
        clearTips();
        return;
    case GraphCmdAutoScale:
        zoomed = false;
        dragRect = {};
        draw(paneMode, lastFmin, lastFmax);
        moveMode = false;
        updateButtons();
        break;
    case GraphCmdZoom:
        zoomToDragRect();
        updateButtons();
        break;
    case GraphCmdMove:
        moveMode = !moveMode;
        if (!dragRect.empty()) {
            // The frame is drawn a second time in the same place, which needs the old coordinates,
            // so the rectangle is cleared only afterwards.
            drawDragFrame(*this, dragRect.left, dragRect.top, dragRect.right, dragRect.bottom);
            dragRect = {};
        }
        updateButtons();
        break;
    default:
        return;
    }
    setFocus();
}

// Selects the curve under the pointer, or none. The owner hears first that a click began and then,
// after the selection has changed, which curve was hit, with -1 for none.
void GraphBode::onLButtonDown(int x, int y) {
    if (owner != nullptr) owner->sendMessage(GraphClickStarted, 0, 0);
    int point = -1, curve = -1;
    if (nearestPoint(x, y, point, curve) == 0) curve = -1;
    selectCurve(curve);
    if (owner != nullptr)
        owner->sendMessage(GraphCurveClicked, static_cast<plat::WParam>(static_cast<intptr_t>(curve)), 0);
    if (curve >= 0) {
        if (crossTip && crossTip->alive()) crossTip->show(plat::SwHide);
    } else {
        drawSlopeGuide(x, y);
    }
    lastMouse = {x, y};
    // In the Nyquist view a press on empty space starts a drag, which pans in move mode and
    // otherwise marks a new rectangle in place of the old one.
    if (xKind == XKindNyquist && curve < 0) {
        dragging = true;
        dragStart = {x, y};
        if (!moveMode) {
            if (!dragRect.empty())
                drawDragFrame(*this, dragRect.left, dragRect.top, dragRect.right, dragRect.bottom);
            dragRect = {};
        }
    } else {
        dragging = false;
        dragRect = {};
    }
}

void GraphBode::onMouseMove(plat::WParam keys, int x, int y) {
    // The mask leaves out Shift and Ctrl, so holding them doesn't stop a drag, while a second
    // mouse button does.
    const bool leftOnly = (keys & (plat::MkLButton | plat::MkRButton | plat::MkMButton)) == plat::MkLButton;
    // With a curve selected, or without the left button alone, a move only tracks the hover tip.
    // Otherwise it drags the slope guide, the plane or the rectangle.
    if (!leftOnly || selected >= 0) {
        showHoverTip(x, y);
        lastMouse = {x, y};
        return;
    }
    hideHoverTip();
    drawSlopeGuide(x, y);
    if (xKind == XKindNyquist && dragging) {
        if (moveMode) {
            ZoomRanges z{map.xMin, map.xMax, map.yMin, map.yMax};
            // Pans by the step since the last message, not since the press: from x = 100 to 108 is
            // 8 pixels. That is why lastMouse is updated at the end of every move.
            panZoom(map, x - lastMouse.x, y - lastMouse.y, z);
            zoom = z;
            zoomed = true;
            draw(paneMode, lastFmin, lastFmax);
        } else {
            if (!dragRect.empty())
                drawDragFrame(*this, dragRect.left, dragRect.top, dragRect.right, dragRect.bottom);
            // Orders the corners so that dragging up or left works too: a start at (50, 80) and a
            // pointer at (20, 100) give left 20, top 80, right 50, bottom 100.
            dragRect = {std::min(dragStart.x, x), std::min(dragStart.y, y), std::max(dragStart.x, x),
                        std::max(dragStart.y, y)};
            drawDragFrame(*this, dragRect.left, dragRect.top, dragRect.right, dragRect.bottom);
        }
    }
    lastMouse = {x, y};
}

void GraphBode::toggleFullScreen(const plat::Rect* rect) {
    if (!fullScreen) {
        // The parent and the place within it are stored before the pane is detached, because they
        // are no longer available afterwards and the way back needs them.
        savedParent = parent();
        savedRect = rectInParent();
        setParent(nullptr);
        moveWindow(rect != nullptr ? *rect : graphPrimaryScreen(), false);
        setTopmost(true);
        fullScreen = true;
    } else {
        setTopmost(false);
        setParent(savedParent);
        moveWindow(savedRect, false);
        fullScreen = false;
    }
    // Everything that depends on the size is rebuilt here in order: the size first, then the
    // buffer, ticks and buttons. The tips are made anew, so fixed ones are lost on each switch.
    const plat::Rect c = clientRect();
    width = c.width();
    height = c.height();
    ensureBuffer();
    computeXTicks();
    computeYTicks();
    placeButtons();
    setFocus();
    makeTips();
    // The old marker and guide were drawn for the previous size; forgetting them stops later code
    // from restoring areas at places that no longer match.
    highlight = {-1, -1};
    guideDrawn = false;
}

void GraphBode::onSizeMessage(plat::LParam lParam) {
    width = plat::loWord(static_cast<uintptr_t>(lParam));
    height = plat::hiWord(static_cast<uintptr_t>(lParam));
    map.width = width;
    map.height = height;
    ensureBuffer();
    placeButtons();
}

void GraphBode::onMouseMessage(unsigned msg, plat::WParam wParam, int x, int y) {
    switch (msg) {
    case plat::WmMouseMove:
        onMouseMove(wParam, x, y);
        break;
    case plat::WmLButtonDown:
        setFocus();
        onLButtonDown(x, y);
        break;
    case plat::WmLButtonUp:
        dragging = false;
        // The Z button becomes available here, once a rectangle has been dragged out.
        updateButtons();
        break;
    default: // right button
        if (owner != nullptr) owner->sendMessage(GraphClickStarted, 0, 0);
        // The menu has to come first, as it offers to fix the hover tip only while that tip is
        // visible.
        showContextMenu(x, y);
        hideHoverTip();
        break;
    }
}

// Typed characters and the extended Delete key go on to the owner.
void GraphBode::forwardKeyMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    // Bit 24 of lParam marks an extended key, so the separate Delete key passes and the one on the
    // numeric pad does not.
    if (owner == nullptr) return;
    if (msg == plat::WmChar)
        plat::postMessage(owner->id(), plat::WmChar, wParam, lParam);
    else if (wParam == graphVkDelete && ((lParam >> 24) & 1) != 0)
        plat::postMessage(owner->id(), plat::WmKeyDown, wParam, lParam);
}

plat::LResult GraphBode::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmSize:
        onSizeMessage(lParam);
        return 0;
    // Reports the background as erased; painting covers the pane, and a separate erase would
    // flicker.
    case plat::WmEraseBkgnd:
        return 1;
    case plat::WmPaint:
        paintWindow();
        return 0;
    case plat::WmMouseMove:
    case plat::WmLButtonDown:
    case plat::WmLButtonUp:
    case plat::WmRButtonDown:
        onMouseMessage(msg, wParam, plat::xOfLParam(lParam), plat::yOfLParam(lParam));
        return 0;
    case plat::WmCommand:
        onCommand(static_cast<unsigned>(plat::loWord(wParam)));
        return 0;
    case GraphTipRemove:
        // Tips post this with their own window id in lParam on Escape or close.
        removeTip(static_cast<plat::WindowId>(lParam));
        return 0;
    case plat::WmChar:
    case plat::WmKeyDown:
        forwardKeyMessage(msg, wParam, lParam);
        return 0;
    case plat::WmClose:
        // Only a pane in full screen needs special care: closing it must not destroy it, so the
        // owner is sent an Escape instead.
        if (!fullScreen) return defWindowProc(msg, wParam, lParam);
        // Closing the full screen pane returns it to its owner (as Escape).
        if (owner != nullptr) plat::postMessage(owner->id(), plat::WmChar, 27, 0);
        return 0;
    // The tips are separate popups that post to this window, so they go as soon as it is
    // destroyed, even if the object lives on. The resets in the destructor then find nothing to
    // do.
    case plat::WmDestroy:
        for (auto& t : tips)
            t.reset();
        crossTip.reset();
        return 0;
    default:
        return defWindowProc(msg, wParam, lParam);
    }
}
