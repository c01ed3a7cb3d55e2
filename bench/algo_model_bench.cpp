// The model work of one drag step in a full editor window: a reconnect pass
// over 140 blocks and 280 lines, two image builds and their byte compare (the
// editor's "did anything change" test). Prints the time of a step and its
// ratio to one plain copy of the image measured in the same run. Goal: a step
// under 4 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algo/core/blocks.h"
#include "algo/core/diagram.h"
#include "algo/core/diagram_image.h"
#include "algo/core/line_c.h"
#include "bench/bench_stats.h"

namespace {

using Clock = std::chrono::steady_clock;

double microsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

DiagPoint pinPoint(const VOBJEL* e, int32_t x, int32_t y) {
    return {e->rect.left + x + 2, e->rect.top + y + 2};
}

void addLine(Diagram& d, DiagPoint a, DiagPoint b, int mode) {
    auto line = std::make_unique<LineC>(&d);
    line->displayMode = mode;
    line->setPoints(a, b);
    std::unique_ptr<VOBJEL> e = std::move(line);
    d.append(e);
}

// 14 columns of 10 blocks; each block's output feeds the first input of the
// block to its right, and a branch from the middle of that line feeds the
// second input of the block below it.
void buildWindow(Diagram& d) {
    std::vector<VOBJEL*> blocks;
    for (int c = 0; c < 14; ++c) {
        for (int r = 0; r < 10; ++r) {
            std::unique_ptr<VOBJEL> e = createElement(TypeSigma, &d, 40 + 200 * c, 40 + 200 * r);
            e->setOutputName(0, "sum");
            blocks.push_back(e.get());
            d.append(e);
        }
    }
    auto at = [&](int c, int r) { return blocks[static_cast<size_t>((c % 14) * 10 + r % 10)]; };
    for (int c = 0; c < 14; ++c) {
        for (int r = 0; r < 10; ++r) {
            const VOBJEL* from = at(c, r);
            const VOBJEL* to = at(c + 1, r);
            const VOBJEL* below = at(c + 1, r + 1);
            const DiagPoint out = pinPoint(from, from->outputs[0].x, from->outputs[0].y);
            const DiagPoint in = pinPoint(to, to->inputs[0].x, to->inputs[0].y);
            addLine(d, out, in, 2);
            const DiagPoint corner{in.x, out.y};
            const DiagPoint mid{(out.x + corner.x) / 2, out.y};
            const DiagPoint in2 = pinPoint(below, below->inputs[1].x, below->inputs[1].y);
            addLine(d, mid, in2, 1);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const int steps = argc > 1 ? std::atoi(argv[1]) : 200;
    Diagram d;
    buildWindow(d);
    d.reconnect();
    int complete = 0;
    for (auto& e : d.elements)
        if (e->isLine()) complete += static_cast<LineC*>(e.get())->complete() ? 1 : 0;

    std::vector<uint8_t> before, after, copy;
    BuildImage(d, true, 0, 0, before);
    copy.resize(before.size());
    double copyBest = 1e18;
    for (int i = 0; i < steps; ++i) {
        const auto t0 = Clock::now();
        std::memcpy(copy.data(), before.data(), before.size());
        copyBest = std::min(copyBest, microsSince(t0));
    }
    double stepBest = 1e18, stepSum = 0;
    size_t same = 0;
    for (int i = 0; i < steps; ++i) {
        const auto t0 = Clock::now();
        d.reconnect();
        BuildImage(d, true, 0, 0, before);
        BuildImage(d, true, 0, 0, after);
        same += before == after ? 1 : 0;
        const double us = microsSince(t0);
        stepBest = std::min(stepBest, us);
        stepSum += us;
    }
    std::printf("elements %zu (complete lines %d), image %zu bytes, identical builds %zu/%d\n", d.size(),
                complete, before.size(), same, steps);
    std::printf("drag step: best %.0f us, mean %.0f us\n", stepBest, stepSum / steps);
    std::printf("one plain copy of the image: %.1f us; ratio step/copy %.0f\n", copyBest,
                stepBest / copyBest);
    BenchVerdict verdict;
    verdict.check(stepBest < 4000, "drag step under 4000 us (best %.0f us)", stepBest);
    return verdict.exitCode();
}
