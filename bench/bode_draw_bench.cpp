// Drawing speed of the frequency-response plot pane. A 1200 x 800 pane
// (offscreen) redraws one curve of 100000 points with point markers in the
// views "Gain(db)" (mode 1), "Phase & Gain" (mode 5, two passes) and
// "Nichols" (mode 6, with its 49 contours). The reference, measured in the
// same run, draws the very pixel points of every pass with a plain polyline
// and one marker per point into a bitmap of the same size. The bench prints
// milliseconds per redraw and the ratios; goals: 1.5x in modes 1 and 5, 2x
// in mode 6.
//
// Usage: bode_draw_bench [passes]   (default 5; runs offscreen unless
// QT_QPA_PLATFORM says otherwise)
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/gui/dc.h"
#include "platform/gui/window.h"
#include "toolkit/ui/toolkit_init.h"
#include "tuning/ui/graph_bode.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Width = 1200;
constexpr int Height = 800;
constexpr int Points = 100000;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

BodeCurve benchCurve() {
    BodeCurve c;
    c.points.reserve(Points);
    for (int i = 0; i < Points; ++i) {
        const double f = std::pow(10.0, 5.0 * i / (Points - 1)); // 1 Hz .. 100 kHz
        const double w = f / 300.0;
        const double gain = 1.0 / std::sqrt((1 - w * w) * (1 - w * w) + 0.16 * w * w);
        const double phase = -std::atan2(0.4 * w, 1 - w * w);
        c.points.emplace_back(f, gain, phase, -1.0);
    }
    c.fitRange(1, 1e5);
    c.colour = 0x0000C0;
    return c;
}

// The pixels of one pass as the pane stored them in the points.
std::vector<plat::Point> passPixels(const BodeCurve& c, bool second) {
    std::vector<plat::Point> out;
    out.reserve(c.points.size());
    for (const ONEFREQ& p : c.points) {
        const plat::Point q = second ? plat::Point{p.x2, p.y2} : plat::Point{p.x1, p.y1};
        if (q.x != PlotNotDrawn) out.push_back(q);
    }
    return out;
}

double referencePass(plat::Dc& dc, const std::vector<plat::Point>& pts) {
    const auto t = Clock::now();
    dc.selectPen({plat::PsSolid, 1, 0x820000});
    dc.polyline(pts);
    dc.selectPen(plat::nullPen());
    dc.selectBrush(plat::solidBrush(0x0000C0));
    for (const plat::Point& p : pts)
        drawPlotMarker(dc, 0, p.x, p.y, 4);
    return msSince(t);
}

} // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    plat::ensureGuiApp();
    initToolkit();
    plat::Window host;
    plat::CreateParams hp;
    hp.title = "bench";
    hp.style = plat::WsOverlappedWindow | plat::WsVisible;
    hp.rect = {0, 0, Width + 40, Height + 60};
    if (!host.create(hp)) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    std::vector<BodeCurve> curves{benchCurve()};
    GraphBode pane(&host);
    if (!pane.make(&host, {0, 0, Width, Height}, true)) {
        std::fprintf(stderr, "no pane\n");
        return 1;
    }
    pane.curves = curves;
    pane.setCurveCount(1);
    pane.setXRange(1, 1e5, false);
    plat::Bitmap refBitmap(pane.buffer.width(), pane.buffer.height());
    plat::Dc ref(refBitmap);

    bool ok = true;
    std::printf("bode_draw_bench: %d points, %dx%d, %d passes each\n", Points, Width, Height, passes);
    for (int mode : {1, 5, 6}) {
        pane.draw(mode, 1, 1e5); // warm up, and the pixels of every pass
        double drawMs = 0, refMs = 0;
        for (int i = 0; i < passes; ++i) {
            const auto t = Clock::now();
            pane.draw(mode, 1, 1e5);
            drawMs += msSince(t);
            const std::vector<plat::Point> first = passPixels(curves[0], false);
            ref.fillRect({0, 0, Width, Height}, 0xFFFFFF);
            refMs += referencePass(ref, first);
            if (mode == 5) refMs += referencePass(ref, passPixels(curves[0], true));
        }
        drawMs /= passes;
        refMs /= passes;
        const double goal = mode == 6 ? 2.0 : 1.5;
        const double ratio = drawMs / refMs;
        ok = ok && ratio <= goal;
        std::printf("mode %d (%s): redraw %.1f ms, reference %.1f ms, ratio %.2f (goal %.1f) %s\n", mode,
                    GraphModeTitles[mode], drawMs, refMs, ratio, goal, ratio <= goal ? "ok" : "MISSED");
    }
    return ok ? 0 : 2;
}
