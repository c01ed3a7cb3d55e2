// Drawing speed of the algorithm editor. An editor window of 1920 x 1080
// (offscreen) holds a full diagram of 420 elements (300 blocks of the
// library's types in a grid, 120 wires between them). Measured: a full
// redraw (back buffer filled, every element drawn, copied to the window) and
// one drag step of a selected block as the mouse delivers it (the move, the
// diagram-changed procedure in mode 1, the partial redraw). The reference,
// measured in the same run, fills a bitmap of the same size and copies it to
// the window. Prints milliseconds per operation and the ratios; goal: under
// 16 ms each.
//
// Usage: algo_redraw_bench [passes]   (default 20; runs offscreen unless
// QT_QPA_PLATFORM says otherwise)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "algo/algo_services.h"
#include "algo/core/blocks.h"
#include "algo/core/line_c.h"
#include "algo/ui/base_simu_win.h"
#include "bench/bench_stats.h"
#include "platform/gui/window.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

using RedrawClock = std::chrono::steady_clock;
constexpr int Width = 1920;
constexpr int Height = 1080;

double msSince(RedrawClock::time_point t) {
    return std::chrono::duration<double, std::milli>(RedrawClock::now() - t).count();
}

// Blocks in a 20 x 15 grid, each row's neighbours joined by wires.
void fillDiagram(BaseSimuWin& editor) {
    Diagram& d = editor.diagram();
    static const int types[] = {TypeGain, TypeSigma, TypeLimit, TypeAbs,      TypeSqrt,
                                TypeLpf,  TypeMax,   TypeSign,  TypeIntegral, TypeDz};
    int n = 0;
    for (int row = 0; row < 15; ++row)
        for (int col = 0; col < 20; ++col, ++n)
            editor.appendElement(createElement(types[n % 10], &d, 20 + col * 95, 30 + row * 70));
    for (int row = 0; row < 15 && d.size() < MaxElements; ++row)
        for (int col = 0; col < 8 && d.size() < MaxElements; ++col) {
            VOBJEL* a = d.at(static_cast<size_t>(row * 20 + col * 2));
            VOBJEL* b = d.at(static_cast<size_t>(row * 20 + col * 2 + 1));
            auto line = std::make_unique<LineC>(&d, 0, 0);
            line->setPoints({a->rect.left + a->outputs[0].x + 2, a->rect.top + a->outputs[0].y + 2},
                            {b->rect.left + b->inputs[0].x + 2, b->rect.top + b->inputs[0].y + 2});
            editor.appendElement(std::move(line));
        }
    d.diagramChanged(false, 0);
}

// Reference: a bitmap of the window's size filled and copied to the window.
double redrawReference(BaseSimuWin& editor, int passes) {
    plat::Bitmap buffer(Width + 1, Height + 1);
    const auto t = RedrawClock::now();
    for (int i = 0; i < passes; ++i) {
        plat::Dc dc(buffer);
        dc.fillRect({0, 0, Width + 1, Height + 1}, AlgEditBackground);
        plat::Dc win(editor);
        win.bitBlt(0, 0, Width + 1, Height + 1, dc, 0, 0);
    }
    return msSince(t) / passes;
}

// A drag step: the mouse moves 8 pixels with the button held on a selected block.
double redrawDrag(BaseSimuWin& editor, int passes) {
    VOBJEL* block = editor.diagram().at(150);
    const int x = block->rect.left + 3;
    const int y = block->rect.top + 3;
    editor.sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(x, y));
    editor.sendMessage(plat::WmMouseMove, plat::MkLButton, plat::makeLParam(x + 8, y));
    const auto t = RedrawClock::now();
    for (int i = 0; i < passes; ++i) {
        const int dx = (i % 2 == 0) ? 0 : 8;
        editor.sendMessage(plat::WmMouseMove, plat::MkLButton, plat::makeLParam(x + dx, y));
    }
    const double ms = msSince(t) / passes;
    editor.sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(x, y));
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int passes = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    plat::ensureGuiApp();
    initToolkit();
    installResourceArt();
    plat::WindowClass wc;
    wc.name = AlgEditorClassName;
    wc.hasBackground = true;
    wc.background = plat::solidBrush(AlgFrameBackground);
    plat::registerWindowClass(wc);
    plat::Window host;
    plat::CreateParams hp;
    hp.rect = {0, 0, Width, Height};
    if (!host.create(hp)) return 1;
    host.show(plat::SwShowNormal);
    BaseSimuWin editor(nullptr, nullptr);
    plat::CreateParams p;
    p.className = AlgEditorClassName;
    p.style = plat::WsChild | plat::WsVisible;
    p.rect = {0, 0, Width, Height};
    p.parent = &host;
    if (!editor.create(p)) return 1;
    editor.SetEditMode(1, 0);
    fillDiagram(editor);
    std::printf("elements: %zu, window %d x %d\n", editor.diagram().size(), editor.clientRect().width(),
                editor.clientRect().height());

    const double reference = redrawReference(editor, passes);
    const auto t = RedrawClock::now();
    for (int i = 0; i < passes; ++i)
        editor.redrawAll();
    const double full = msSince(t) / passes;
    const double drag = redrawDrag(editor, passes);

    std::printf("reference fill + copy: %8.3f ms\n", reference);
    std::printf("full redraw:           %8.3f ms  ratio %.2f\n", full, full / reference);
    std::printf("drag step:             %8.3f ms  ratio %.2f\n", drag, drag / reference);
    BenchVerdict verdict;
    verdict.check(full < 16, "full redraw under 16 ms (%.3f ms)", full);
    verdict.check(drag < 16, "drag step under 16 ms (%.3f ms)", drag);
    return verdict.exitCode();
}
