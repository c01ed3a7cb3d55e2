// The plot window's special modes: the spectrum of a transform (frequency
// mode) and the X-Y and X-Y-Z displays with their projection.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "grafvue/core/plot_window_model.h"

namespace {

// A pixel as the 16-bit arrays hold it; NaN lands on 0.
int16_t modesPixel(double v) {
    // std::clamp hands a NaN straight through, and converting that to an integer is undefined, so
    // NaN is caught first.
    if (!(v == v)) return 0;
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// The extremes of `p` over [first, end).
void modesExtremes(const PlotObj& p, int32_t first, int32_t end, double& mx, double& mn) {
    // The first sample is read without a test, so callers must pass a non-empty range. A NaN in
    // first place stays as both extremes, because comparisons with it are false, while later NaNs
    // are passed over.
    mx = mn = p.value(first);
    for (int32_t i = first + 1; i < end; ++i) {
        const double v = p.value(i);
        mx = std::max(mx, v);
        mn = std::min(mn, v);
    }
}

// 1 % of a range, or 1 for a range under 1e-9.
double modesMargin(double mx, double mn) {
    // A flat range gets a margin of 1 so that the spans later used as divisors cannot be 0: for 5
    // to 5 the span becomes 2 and the value lands mid-pane.
    return mx - mn < 1e-9 ? 1.0 : (mx - mn) * 0.01;
}

} // namespace

// ---- the projection ----------------------------------------------------------------

void PlotViewMatrix::rotate(int a, int b, double t) {
    // Turns rows a and b by t radians within the plane they span. Both are computed from the old
    // rows before either is stored: at a quarter turn row a takes the old row b, and row b the
    // negated old row a.
    if (a < 0 || a > 2 || b < 0 || b > 2 || a == b) return;
    auto& ra = m[static_cast<size_t>(a)];
    auto& rb = m[static_cast<size_t>(b)];
    const double c = std::cos(t), s = std::sin(t);
    std::array<double, 3> a1, b1;
    for (size_t k = 0; k < 3; ++k) {
        a1[k] = c * ra[k] + s * rb[k];
        b1[k] = c * rb[k] - s * ra[k];
    }
    auto cross = [](const std::array<double, 3>& u, const std::array<double, 3>& v) {
        return std::array<double, 3>{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                     u[0] * v[1] - u[1] * v[0]};
    };
    auto unit = [](std::array<double, 3> u) {
        const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        if (len > 0)
            for (double& x : u)
                x /= len;
        return u;
    };
    // Rounding errors would build up over repeated turns, so the rows are made perpendicular and
    // of unit length again. The double cross product is the part of a1 at right angles to b1,
    // times b1's squared length.
    ra = unit(cross(b1, cross(a1, b1)));
    rb = unit(b1);
}

// Row 0 is the data direction drawn across the pane and row 1 the one drawn upwards. So 0 shows X
// across and Y up, 1 X across and Z up, 2 Y across and Z up. Any other number leaves the matrix
// alone.
bool PlotViewMatrix::preset(int which) {
    switch (which) {
    case 0:
        m = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        return true;
    case 1:
        m = {{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}};
        return true;
    case 2:
        m = {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}};
        return true;
    default:
        return false;
    }
}

// a, b and sign are written only when the key is found. Keys pair up as the two directions of one
// plane, such as q and a for axes 0 and 1; upper-case letters do not match.
bool PlotViewMatrix::keyRotation(char key, int& a, int& b, int& sign) {
    static constexpr struct {
        char key;
        int a, b, sign;
    } keys[] = {{'q', 0, 1, 1},  {'a', 0, 1, -1}, {'w', 0, 2, 1},
                {'s', 0, 2, -1}, {'e', 1, 2, 1},  {'d', 1, 2, -1}};
    for (const auto& k : keys)
        if (k.key == key) {
            a = k.a;
            b = k.b;
            sign = k.sign;
            return true;
        }
    return false;
}

// ---- the curve -------------------------------------------------------------------

void PlotObj::initXY(uint32_t curveColour, int32_t pointCount, int32_t first, double max, double min) {
    *this = PlotObj();
    colour = curveColour;
    format = PlotFloat;
    firstSample = first;
    cacheMax = max;
    cacheMin = min;
    try {
        // One entry per sample instead of the fixed PlotMaxPoints, since toPixelsXY and toPixels3D
        // write index k for each k below count.
        pixelX.assign(static_cast<size_t>(std::max(pointCount, 0)), 0);
        pixelY.assign(static_cast<size_t>(std::max(pointCount, 0)), 0);
    } catch (const std::bad_alloc&) {
        pixelX.clear();
        pixelY.clear();
        return;
    }
    points = 0;
    count = pointCount;
    valid = 1;
}

void PlotObj::toPixelsXY(const PlotObj& x, const PlotObj& y, int width, int height, double minX, double maxX,
                         double minY, double maxY) {
    points = 0;
    if (valid == 0) return;
    const double gX = modesMargin(maxX, minX), gY = modesMargin(maxY, minY);
    // The margin is on both sides. With X from 0 to 100 and a pane 510 wide, gX is 1 and spanX
    // 102, so X = 0 lands in column 5 and X = 100 in column 505.
    const double spanX = maxX - minX + 2 * gX, spanY = maxY - minY + 2 * gY;
    for (int32_t k = 0; k < count; ++k) {
        const int64_t i = static_cast<int64_t>(firstSample) + k;
        pixelX[static_cast<size_t>(k)] = modesPixel((x.value(i) - (minX - gX)) * width / spanX);
        pixelY[static_cast<size_t>(k)] = modesPixel(height - (y.value(i) - (minY - gY)) * height / spanY);
    }
    points = count;
}

void PlotObj::toPixels3D(const PlotObj& x, const PlotObj& y, const PlotObj& z, int width, int height,
                         const std::array<double, 3>& row0, const std::array<double, 3>& row1,
                         const std::array<double, 3>& c, double r) {
    points = 0;
    if (valid == 0) return;
    for (int32_t k = 0; k < count; ++k) {
        const int64_t i = static_cast<int64_t>(firstSample) + k;
        double col = width / 2.0, row = height / 2.0;
        if (r > 0) {
            const double u = x.value(i) - c[0], v = y.value(i) - c[1], w = z.value(i) - c[2];
            // r is the diagonal of the box around the curve, so no point lies farther than r / 2
            // from the centre and the curve fits the pane at any rotation. For extents 3, 4 and
            // 12, r is 13; in a pane 1300 wide a corner is at most 650 columns from the middle.
            col += (width / r) * (row0[0] * u + row0[1] * v + row0[2] * w);
            row -= (height / r) * (row1[0] * u + row1[1] * v + row1[2] * w);
        }
        pixelX[static_cast<size_t>(k)] = modesPixel(col);
        pixelY[static_cast<size_t>(k)] = modesPixel(row);
    }
    points = count;
}

// ---- frequency mode ------------------------------------------------------------------

bool PlotWindowModel::prepareFft(int32_t slot, int method, int64_t n, FftInput& input) const {
    input = FftInput();
    input.slot = slot;
    input.method = method;
    input.keptRange = range;
    const PlotObj* p = slot >= 0 && slot < GraphSlots ? plots[static_cast<size_t>(slot)].get() : nullptr;
    if (p == nullptr) return false;
    input.plotName = p->name;
    const int64_t first = range.first, len = static_cast<int64_t>(range.end) - range.first;
    if (method == 3) n = len;
    if (n < 1 || len < 1) return false;
    input.n = n;
    try {
        input.values.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The method decides how the input continues past the range. For a range of 4 samples and n =
    // 6, method 0 reads the plot's two following samples, method 2 repeats the first two of the
    // range, and method 1 leaves zeros. Method 3 never gets there, as its n is the range's length.
    for (int64_t k = 0; k < n; ++k) {
        double v = 0;
        if (method == 0 || k < len)
            v = p->value(first + k);
        else if (method == 2)
            v = p->value(first + k % len);
        input.values[static_cast<size_t>(k)] = v;
    }
    return true;
}

void PlotWindowModel::enterFrequencyMode(FftInput&& input, std::vector<std::complex<double>>&& result) {
    if (displayMode != 0) leaveXYZ();
    if (frequencyMode) leaveFrequencyMode();
    frequencyMode = true;
    keptRange = input.keptRange;
    // Leaving an earlier spectrum has already put the time display's zoom back, so this cannot
    // keep the zoom of a spectrum.
    keptZoom = zoom;
    char buf[200];
    std::snprintf(buf, sizeof buf, "FFT %s", input.plotName.c_str());
    fftTitle = buf;
    spectrum = std::move(result);
    const int64_t n = input.n;
    frequency.count = 3;
    frequency.firstSlot = PlotFftSlot;
    // Only the first half of the transform is shown, as the second mirrors it for real input, and
    // bin 0, the constant part, is left out. For n = 1000 and a period of 0.001 s the step is 1 Hz
    // and bins 1 to 499 are shown.
    frequency.samplesPerPlot = static_cast<int32_t>(n / 2);
    frequency.firstSample = 1;
    frequency.period = 1.0 / (loaded.period * static_cast<double>(n));
    current = frequency;
    range = {1, frequency.samplesPerPlot};
    zoom.reset(range);
    static constexpr struct {
        const char* name;
        uint32_t colour;
        int32_t view;
    } results[3] = {{"Amp", plotRgb(100, 0, 0), FftMagnitude},
                    {"Arg", plotRgb(100, 100, 0), FftPhase},
                    {"DB", plotRgb(100, 0, 100), FftDb}};
    for (int k = 0; k < 3; ++k) {
        auto p = std::make_unique<PlotObj>();
        // allocate() clears the view, spectrum, count and valid, so it must come before these
        // fields are set.
        p->allocate(0); // the pixel arrays; the values come from the spectrum
        p->name = results[k].name;
        p->colour = results[k].colour;
        p->fftView = results[k].view;
        p->spectrum = &spectrum;
        p->count = frequency.samplesPerPlot;
        p->scale = 1.0;
        p->bytesPerSample = 8;
        // value() takes the spectrum branch only while the float flag is 0, though the values
        // themselves are floating-point.
        p->isFloat = 0;
        p->format = PlotFloat;
        p->valid = 1;
        plots[static_cast<size_t>(PlotFftSlot + k)] = std::move(p);
        hidden[static_cast<size_t>(PlotFftSlot + k)] = false;
    }
    resetCursors();
}

void PlotWindowModel::leaveFrequencyMode() {
    if (!frequencyMode) return;
    if (displayMode != 0) leaveXYZ();
    frequencyMode = false;
    clearZoomLines();
    // The plots hold pointers to the spectrum, so they go before it is emptied.
    for (int s = PlotFftSlot; s < PlotXySlot; ++s)
        plots[static_cast<size_t>(s)].reset();
    spectrum.clear();
    spectrum.shrink_to_fit();
    fftTitle.clear();
    current = loaded;
    zoom = keptZoom;
    // The range of before, as a zoom between its first and last sample: the
    // cursors go where a zoom puts them, not to the spectrum's bins.
    range = keptRange;
    zoom.push(range);
    rangeChanged();
}

// ---- X-Y and X-Y-Z -------------------------------------------------------------------

bool PlotWindowModel::enterXY() {
    int32_t xs = -1, ys = -1;
    for (int i = 0; i < current.count; ++i) {
        const int32_t slot = current.firstSlot + i;
        const PlotObj* p = plots[static_cast<size_t>(slot)].get();
        if (p == nullptr || p->valid == 0) continue;
        if (xs < 0 && drawnView[static_cast<size_t>(slot)] == 2) xs = slot;
        if (ys < 0 && drawnView[static_cast<size_t>(slot)] == 1) ys = slot;
    }
    // Nothing has been changed up to here, so a refusal leaves the window as it was. The range
    // must hold a sample because modesExtremes reads its first one.
    if (xs < 0 || ys < 0 || fftWindowOpen || range.end <= range.first) return false;
    if (displayMode != 0) leaveXYZ();
    const PlotObj& x = *plots[static_cast<size_t>(xs)];
    const PlotObj& y = *plots[static_cast<size_t>(ys)];
    double mxX, mnX, mxY, mnY;
    modesExtremes(x, range.first, range.end, mxX, mnX);
    modesExtremes(y, range.first, range.end, mxY, mnY);
    auto curve = std::make_unique<PlotObj>();
    // The cache extremes carry Y's range to projectCurve. If the pixel arrays could not be had,
    // the mode is still entered but the curve draws no points.
    curve->initXY(y.colour, range.end - range.first, range.first, mxY, mnY);
    const double g = modesMargin(mxX, mnX);
    xAxisMin = mnX - g;
    xAxisMax = mxX + g;
    xyzSlots = {xs, ys, -1};
    clearZoomLines();
    plots[PlotXySlot] = std::move(curve);
    displayMode = 1;
    for (PlotCursor& c : cursors)
        c.shown = false;
    logX = false;
    keptSelectedView_ = selectedView;
    current.firstSlot = PlotXySlot;
    current.count = 1;
    drawnView[PlotXySlot] = homeView[PlotXySlot] = 1;
    hidden[PlotXySlot] = false;
    selectedView = 0;
    return true;
}

bool PlotWindowModel::enter3D() {
    if (current.count < 3 || range.end <= range.first) return false;
    if (displayMode != 0) leaveXYZ();
    std::array<const PlotObj*, 3> p{};
    for (size_t k = 0; k < 3; ++k) {
        const int32_t slot = current.firstSlot + static_cast<int32_t>(k);
        p[k] = plots[static_cast<size_t>(slot)].get();
        if (p[k] == nullptr) return false;
        xyzSlots[k] = slot;
    }
    double d2 = 0;
    for (size_t k = 0; k < 3; ++k) {
        double mx, mn;
        modesExtremes(*p[k], range.first, range.end, mx, mn);
        // The curve turns about the middle of its bounding box, and the box's diagonal is the one
        // scale for every view, so turning does not change its size.
        centre[k] = (mx + mn) / 2;
        d2 += (mx - mn) * (mx - mn);
    }
    curveSize = std::sqrt(d2);
    auto curve = std::make_unique<PlotObj>();
    curve->initXY(p[1]->colour, range.end - range.first, range.first, curveSize, 0);
    xAxisMin = 0;
    xAxisMax = curveSize;
    plots[PlotXySlot] = std::move(curve);
    clearZoomLines();
    displayMode = 2;
    for (PlotCursor& c : cursors)
        c.shown = false;
    logX = false;
    keptSelectedView_ = selectedView;
    current.firstSlot = PlotXySlot;
    current.count = 1;
    drawnView[PlotXySlot] = homeView[PlotXySlot] = 1;
    hidden[PlotXySlot] = false;
    selectedView = 0;
    return true;
}

void PlotWindowModel::leaveXYZ() {
    if (displayMode == 0) return;
    displayMode = 0;
    // The header to go back to depends on the mode beneath, since the X-Y-Z display can be opened
    // over a spectrum.
    current = frequencyMode ? frequency : loaded;
    plots[PlotXySlot].reset();
    drawnView[PlotXySlot] = 0;
    xyzSlots = {-1, -1, -1};
    selectedView = keptSelectedView_;
}

void PlotWindowModel::projectCurve(int width, int height) {
    PlotObj* curve = plots[PlotXySlot].get();
    if (displayMode == 0 || curve == nullptr) return;
    auto slotPlot = [&](int32_t s) -> const PlotObj& {
        // A slot whose plot is gone is replaced by an empty plot, whose value() is 0 for every
        // sample.
        static const PlotObj none;
        const PlotObj* p = s >= 0 ? plots[static_cast<size_t>(s)].get() : nullptr;
        return p != nullptr ? *p : none;
    };
    if (displayMode == 1) {
        const PlotObj &x = slotPlot(xyzSlots[0]), &y = slotPlot(xyzSlots[1]);
        double mxX, mnX;
        modesExtremes(x, range.first, range.end, mxX, mnX);
        curve->toPixelsXY(x, y, width, height, mnX, mxX, curve->cacheMin, curve->cacheMax);
    } else {
        curve->toPixels3D(slotPlot(xyzSlots[0]), slotPlot(xyzSlots[1]), slotPlot(xyzSlots[2]), width, height,
                          view.m[0], view.m[1], centre, curveSize);
    }
}
