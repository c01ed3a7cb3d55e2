// The Bode window's drawing: the grid, labels and curves of each view into
// the back buffer, the buffer to the window, and the point markers.
#include "tuning/ui/graph_bode.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr plat::Colorref graphGridGrey = 0xACACAC;

const plat::Font graphLabelFont{"Arial", 13, 400, false};

} // namespace

// With s at 4 no shape reaches more than 4 pixels from (x, y): the square's corners lie at -3 and
// +4, the triangle's base runs from -4 to +4. forgetHighlight restores a patch of just that reach,
// so a larger marker needs a larger patch there. The diamond ignores s.
void drawPlotMarker(plat::Dc& dc, int shape, int x, int y, int s) {
    switch (shape) {
    case 1:
        dc.rectangle(x - 3, y - 3, x + s, y + s);
        break;
    case 2: {
        const plat::Point p[3] = {{x - 4, y + 3}, {x + 4, y + 3}, {x, y - s}};
        dc.polygon(p);
        break;
    }
    case 3: {
        const plat::Point p[4] = {{x - 4, y}, {x, y - 4}, {x + 4, y}, {x, y + 4}};
        dc.polygon(p);
        break;
    }
    default:
        dc.ellipse(x - 3, y - 3, x + s, y + s);
        break;
    }
}

// Redraws the whole plot in the back buffer, then shows it. The mode doubles as the quantity given
// to runPass, except mode 5, which takes two passes: phase first, which fills the background, then
// gain laid over it. The title comes after the passes so that no curve covers it.
void GraphBode::draw(int mode, double fmin, double fmax) {
    if (!alive()) return;
    ensureBuffer();
    if (crossTip && crossTip->alive()) crossTip->show(plat::SwHide);
    paneMode = std::clamp(mode, 0, 6);
    lastFmin = fmin;
    lastFmax = fmax;
    if (paneMode == 5) {
        runPass(QPhaseDeg, false, fmin, fmax);
        runPass(QGainDb, true, fmin, fmax);
    } else {
        runPass(paneMode, false, fmin, fmax);
    }
    plat::Dc& dc = *bufferDc;
    const plat::Font oldFont = dc.selectFont(graphLabelFont);
    dc.setBkMode(plat::BkTransparent);
    dc.setTextColor(0x808080);
    dc.textOut(100, 2, GraphModeTitles[paneMode]);
    dc.selectFont(oldFont);
    copyToWindow();
}

// Sets the axes for one quantity, then draws the grid and the curves. The ranges in map must be
// set before drawGrid and drawCurve, which place everything by it. The pass kind goes into the
// member `overlay` because drawGrid reads it from there.
void GraphBode::runPass(int quantity, bool overlayPass, double fmin, double fmax) {
    overlay = overlayPass;
    const std::span<const BodeCurve> shown(curves.data(), curves.size());
    if (quantity == QNyquist) {
        setXKind(XKindNyquist);
        map.width = width;
        map.height = height;
        if (zoomed) {
            map.xMin = std::min(zoom.x1, zoom.x2);
            map.xMax = std::max(zoom.x1, zoom.x2);
            computeXTicks();
            setYRange(std::min(zoom.y1, zoom.y2), std::max(zoom.y1, zoom.y2), true);
        } else {
            // Without a zoom both axes run from -r to r, which keeps the origin in the middle: r =
            // 2 gives -2 to 2 both ways.
            const double r = nyquistHalfRange(shown, curveCount);
            map.xMin = -r;
            map.xMax = r;
            computeXTicks();
            setYRange(-r, r, true);
        }
        showButtons(true);
    } else if (quantity == QNichols) {
        setXKind(XKindNichols);
        PlotRange x, y;
        nicholsRanges(shown, curveCount, x, y);
        map.xMin = x.min;
        map.xMax = x.max;
        computeXTicks();
        setYRange(y.min, y.max, true);
        showButtons(false);
    } else {
        // The x range is taken from fmin and fmax only when setXKind returns true; otherwise map
        // keeps the range it has. An empty or reversed range is opened up: fmin 10 with fmax 10
        // gives 10 to 11.
        if (setXKind(XKindFrequency)) {
            map.xMin = fmin;
            map.xMax = fmax > fmin ? fmax : fmin + 1;
        }
        computeXTicks();
        double lo = -10, hi = 10;
        curveRange(shown, curveCount, false, quantity, zeroDbCut, lo, hi);
        map.quantity = quantity;
        setYRange(lo, hi, true);
        showButtons(false);
    }
    map.quantity = quantity;
    drawGrid(!overlayPass, false);
    // Walks the order backwards, so its first entry is drawn last and lies on top. Indices outside
    // the span are skipped, since `order` is a separate list that may not match it.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const int i = *it;
        if (i >= 0 && static_cast<size_t>(i) < curves.size())
            drawCurve(curves[static_cast<size_t>(i)], i, fmin, fmax, overlayPass);
    }
    // Reset so that a drawGrid call outside a pass fills the background and draws the vertical
    // lines again.
    overlay = false;
}

// The vertical lines (doubled where a tick asks), in the colour of the x axis's kind.
void GraphBode::drawVerticalLines(plat::Dc& dc) {
    plat::Colorref colour = graphGridGrey;
    if (xKind == XKindNichols)
        colour = 0x647878;
    else if (xKind == XKindFrequency && unit == 1)
        colour = 0x9696CD;
    dc.selectPen({plat::PsSolid, 1, colour});
    for (int i = 0; i < xTickCount; ++i) {
        const AxisTick& t = xTicks[static_cast<size_t>(i)];
        // Tick pixels count from the right edge: with width 500, pixel 120 puts the line at x =
        // 380. drawXLabels turns them round the same way.
        const int x = width - t.pixel;
        dc.moveTo(x, 0);
        dc.lineTo(x, height);
        if (t.kind == 2) {
            dc.moveTo(x + 1, 0);
            dc.lineTo(x + 1, height);
        }
    }
}

// The horizontal lines and their labels; a phase pass has its own colours.
void GraphBode::drawHorizontalLines(plat::Dc& dc, bool phasePass) {
    plat::Colorref colour = 0xAAAA46, labelColour = 0x1E461E;
    if (xKind == XKindNyquist)
        colour = 0xC0C0C0, labelColour = 0x323232;
    else if (xKind == XKindNichols)
        colour = 0x647878, labelColour = 0x1E461E;
    else if (phasePass)
        colour = 0x00AAAA, labelColour = 0x004646;
    dc.selectPen({plat::PsSolid, 1, colour});
    dc.setTextColor(labelColour);
    for (int i = 0; i < yTickCount; ++i) {
        const AxisTick& t = yTicks[static_cast<size_t>(i)];
        const int y = t.pixel;
        dc.moveTo(0, y);
        dc.lineTo(width, y);
        if (t.kind == 2) {
            dc.moveTo(0, y + 1);
            dc.lineTo(width, y + 1);
        }
        // A label sits 12 pixels above its line. Lines in the bottom 15 pixels go without one,
        // because drawXLabels writes its row there: at height 300 that means y from 285 on.
        if (y < height - 15) dc.textOut(t.labelX, y - 12, t.label);
    }
}

// The x axis's labels along the bottom.
void GraphBode::drawXLabels(plat::Dc& dc) {
    dc.setTextColor(xKind == XKindNyquist ? 0x323232 : xKind == XKindNichols ? 0x004646 : 0x484848);
    for (int i = 0; i < xTickCount; ++i) {
        const AxisTick& t = xTicks[static_cast<size_t>(i)];
        if (t.labelLength > 0) dc.textOut(width - t.pixel + 3, height - 14, t.label);
    }
}

void GraphBode::drawGrid(bool fill, bool copy) {
    if (!alive()) return;
    ensureBuffer();
    plat::Dc& dc = *bufferDc;
    // In mode 5 the first pass is the phase and the overlaid one the gain, so `overlay` decides
    // which colours the horizontal lines get.
    const bool phasePass = paneMode == 2 || paneMode == 3 || (paneMode == 5 && !overlay);
    // Stored in the member because drawNichols and the hollow markers of drawCurve paint with it
    // afterwards.
    background = GraphModeBackground[paneMode];
    if (fill && !overlay) dc.fillRect({0, 0, width, height}, background);
    dc.setBkMode(plat::BkTransparent);
    const plat::Font oldFont = dc.selectFont(graphLabelFont);
    const plat::Pen oldPen = dc.pen();
    // An overlaid pass draws only its own horizontal lines over the first.
    if (!overlay) drawVerticalLines(dc);
    drawHorizontalLines(dc, phasePass);
    if (!overlay) drawXLabels(dc);
    if (xKind == XKindNyquist) drawNyquistMarks();
    if (xKind == XKindNichols) drawNichols();
    dc.selectPen(oldPen);
    dc.selectFont(oldFont);
    if (copy) copyToWindow();
}

void GraphBode::drawNyquistMarks() {
    plat::Dc& dc = *bufferDc;
    // Gain 1 at phase pi is the point -1 of the plane; it gets a small cross if it can be mapped
    // to a pixel.
    ONEFREQ minusOne(1.0, 1.0, std::numbers::pi, -1);
    int32_t x = 0, y = 0;
    dc.selectPen({plat::PsSolid, 1, 0x0000FF});
    if (map.pixelOf(minusOne, x, y)) {
        dc.moveTo(x - 3, y);
        dc.lineTo(x + 4, y);
        dc.moveTo(x, y - 3);
        dc.lineTo(x, y + 4);
    }
    ONEFREQ a(1.0, 1.0, std::numbers::pi, -1), b(1.0, 1.0, 0.0, -1);
    int32_t ax = 0, ay = 0, bx = 0, by = 0;
    ONEFREQ top(1.0, 1.0, std::numbers::pi / 2, -1), bottom(1.0, 1.0, -std::numbers::pi / 2, -1);
    int32_t tx = 0, ty = 0, ux = 0, uy = 0;
    // The unit circle is drawn from its four extreme points: -1 gives the left edge, +1 the right,
    // phase pi/2 the top and -pi/2 the bottom. If one of them can't be mapped, the circle is left
    // out. The null brush keeps the grid visible inside it.
    if (map.pixelOf(a, ax, ay) && map.pixelOf(b, bx, by) && map.pixelOf(top, tx, ty) &&
        map.pixelOf(bottom, ux, uy)) {
        const plat::Brush old = dc.selectBrush(plat::nullBrush());
        dc.ellipse(ax, ty, bx + 1, uy + 1);
        dc.selectBrush(old);
    }
}

void GraphBode::drawNichols() {
    plat::Dc& dc = *bufferDc;
    nicholsPixels_.resize(NicholsLineCount);
    // Points far outside the view are held to the 16-bit range, so 50000 becomes 32767, and
    // fractions are cut off.
    const auto clampPixel = [](double v) {
        return static_cast<int32_t>(
            static_cast<int16_t>(static_cast<int32_t>(std::clamp(v, -32767.0, 32767.0))));
    };
    for (int c = 0; c < NicholsLineCount; ++c) {
        const NicholsLine& l = NicholsLines[static_cast<size_t>(c)];
        for (int i = 0; i < NicholsLinePoints; ++i)
            nicholsPixels_[static_cast<size_t>(c)][static_cast<size_t>(i)] = {
                clampPixel((l.phase[i] - map.xMin) * map.xScale),
                clampPixel(height - (l.gain[i] - map.yMin) * map.yScale)};
    }
    // Opaque text blanks the lines under each label; the mode goes back to transparent at the end
    // for the texts drawn later.
    dc.setBkMode(plat::BkOpaque);
    dc.setBkColor(background);
    // Starts far to the left so that the first label on the pane passes the 35 pixel spacing test
    // below.
    int lastLabel = -1000;
    for (int c = 0; c < NicholsLineCount; ++c) {
        const bool gain = c < NicholsGainLines;
        const plat::Colorref colour = gain ? 0xC800DC : 0xFF0096;
        const auto& pts = nicholsPixels_[static_cast<size_t>(c)];
        dc.selectPen({plat::PsSolid, 1, colour});
        dc.polyline(pts);
        dc.setTextColor(colour);
        const NicholsLine& l = NicholsLines[static_cast<size_t>(c)];
        const std::string label(l.label, static_cast<size_t>(l.labelLength));
        const int tw = dc.textExtent(label).cx;
        if (gain) {
            const plat::Point p = pts[0];
            // In the right quarter the label ends at the point instead of being centred on it, so
            // it stays inside the pane. With width 400 and a text of 30, a point at 350 starts the
            // text at 320, one at 200 starts it at 185.
            const int x = p.x > width * 3 / 4 ? p.x - tw : p.x - tw / 2;
            dc.textOut(x, p.y - 7 - 13, label);
        } else {
            const int row = height - 30;
            // The label goes beside the first point at or above the row 30 pixels from the bottom.
            // The search stops there even when the label is dropped for standing too close to the
            // last one written.
            for (const plat::Point& p : pts)
                if (p.y <= row) {
                    const int x = p.x + 1;
                    if (std::abs(x - lastLabel) > 35) {
                        dc.textOut(x - tw / 2, row, label);
                        lastLabel = x;
                    }
                    break;
                }
        }
    }
    dc.setBkMode(plat::BkTransparent);
}

void GraphBode::drawCurve(BodeCurve& curve, int index, double fmin, double fmax, bool overlayPass) {
    if (!curve.isShown(complexView()) || curve.points.empty()) return;
    plat::Dc& dc = *bufferDc;
    // In the combined view each pass takes the colour of its own single view: 3 for the phase, 1
    // for the gain.
    const int colourMode = paneMode == 5 ? (overlayPass ? 1 : 3) : paneMode;
    const plat::Colorref modeColour = GraphModeCurveColour[colourMode];
    const bool isSelected = index == selected;
    curvePixels(curve, map, fmin, fmax, usesSecondPair(paneMode, overlayPass), pixels_);
    const plat::Pen oldPen = dc.selectPen({plat::PsSolid, isSelected ? 2 : 1, modeColour});
    // A pixel marked `start` lifts the pen, so separate stretches of a curve are not joined by a
    // line.
    for (size_t i = 0; i < pixels_.size(); ++i) {
        const PlotPixel& p = pixels_[i];
        if (p.start)
            dc.moveTo(p.x, p.y);
        else
            dc.lineTo(p.x, p.y);
    }
    if (pointMarkers) {
        const plat::Colorref own = plat::plainColor(curve.colour);
        const bool hollow = curve.hollowMarkers != 0;
        // Markers with an outline use size 3, those drawn with the null pen size 4.
        int size = 4;
        if (isSelected) {
            dc.selectPen({plat::PsSolid, 1, hollow ? own : modeColour});
            size = 3;
        } else if (hollow) {
            dc.selectPen({plat::PsSolid, 1, own});
            size = 3;
        } else {
            dc.selectPen(plat::nullPen());
        }
        // Hollow markers are filled with the background colour, which hides the curve's line under
        // them.
        const plat::Brush oldBrush = dc.selectBrush(plat::solidBrush(hollow ? background : own));
        const int shape = static_cast<int>(curve.markerShape);
        for (const PlotPixel& p : pixels_)
            drawPlotMarker(dc, shape, p.x, p.y, size);
        dc.selectBrush(oldBrush);
    }
    dc.selectPen(oldPen);
}

// The guide and the highlight are drawn on the window and not into the buffer, so copying a piece
// of the buffer back is enough to erase them.
void GraphBode::copyToWindow() {
    if (!alive() || !bufferDc) return;
    {
        plat::Dc dc(*this);
        dc.bitBlt(0, 0, width, height, *bufferDc, 0, 0);
    }
    if (guideDrawn) {
        plat::Dc dc(*this);
        dc.selectPen({plat::PsSolid, 1, SlopeGuideColour});
        dc.moveTo(guide.x1, guide.y1);
        dc.lineTo(guide.x2, guide.y2);
    }
    if (highlight.x >= 0 && lastTipCurve >= 0 && static_cast<size_t>(lastTipCurve) < curves.size())
        drawHighlight(highlight.x, highlight.y, curves[static_cast<size_t>(lastTipCurve)]);
}

void GraphBode::restoreArea(int x, int y, int w, int h) {
    if (!alive() || !bufferDc) return;
    plat::Dc dc(*this);
    dc.bitBlt(x, y, w, h, *bufferDc, x, y);
}

void GraphBode::drawHighlight(int x, int y, const BodeCurve& c) {
    plat::Dc dc(*this);
    dc.selectPen({plat::PsSolid, 1, 0});
    dc.selectBrush(plat::solidBrush(highlightColour));
    drawPlotMarker(dc, static_cast<int>(c.markerShape), x, y, 4);
}

void GraphBode::forgetHighlight() {
    // The patch covers 4 pixels each side of the centre: a highlight at (100, 50) restores 96 to
    // 104 across and 46 to 54 down.
    if (highlight.x >= 0) restoreArea(highlight.x - 4, highlight.y - 4, 9, 9);
    highlight = {-1, -1};
}

// The back buffer, and the slope guide over it.
void GraphBode::paintWindow() {
    // Made before the buffer is tested, so the paint message is answered even when there is
    // nothing to show yet.
    plat::PaintDc dc(*this);
    if (bufferDc) dc.bitBlt(0, 0, width, height, *bufferDc, 0, 0);
    if (guideDrawn) {
        dc.selectPen({plat::PsSolid, 1, SlopeGuideColour});
        dc.moveTo(guide.x1, guide.y1);
        dc.lineTo(guide.x2, guide.y2);
    }
}
