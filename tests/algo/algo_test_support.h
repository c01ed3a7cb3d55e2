#pragma once
// Small builders for diagram tests: blocks and lines placed into a diagram.
#include <memory>
#include <string>
#include <vector>

#include "algo/core/algo_seams.h"
#include "algo/core/blocks.h"
#include "algo/core/diagram.h"
#include "algo/core/line_c.h"

namespace algotest {

// Appends a block of `type` at (x, y) with the given size and pin counts, laid out.
inline VOBJEL* addBlock(Diagram& d, int type, int32_t x, int32_t y, int32_t w, int32_t h, int ins, int outs) {
    std::unique_ptr<VOBJEL> e = makeElement(type, &d);
    if (auto* box = dynamic_cast<VVAR*>(e.get())) box->borrowField("v", KindAxis);
    e->rect = {x, y, x + w, y + h};
    e->inputCount = ins;
    e->outputCount = outs;
    e->Normalize();
    e->LayoutPins();
    VOBJEL* raw = e.get();
    d.append(e);
    return raw;
}

inline LineC* addLine(Diagram& d, DiagPoint from, DiagPoint to, int cornerMode = 0) {
    auto line = std::make_unique<LineC>(&d);
    line->displayMode = cornerMode;
    line->setPoints(from, to);
    LineC* raw = line.get();
    std::unique_ptr<VOBJEL> e = std::move(line);
    d.append(e);
    return raw;
}

// The absolute centre of a block's pin.
inline DiagPoint inputAt(const VOBJEL* e, int k) {
    const InputPin& p = e->inputs[static_cast<size_t>(k)];
    return {e->rect.left + p.x + 2, e->rect.top + p.y + 2};
}
inline DiagPoint outputAt(const VOBJEL* e, int k) {
    const OutputPin& p = e->outputs[static_cast<size_t>(k)];
    return {e->rect.left + p.x + 2, e->rect.top + p.y + 2};
}

// A message pane that keeps its lines.
struct PaneLines : MessagePane {
    struct Line {
        std::string text;
        uint32_t colour;
        const VOBJEL* link;
    };
    void print(const std::string& text, uint32_t colour, const VOBJEL* link) override {
        lines.push_back({text, colour, link});
    }
    void show() override { ++shown; }
    std::vector<Line> lines;
    int shown = 0;
};

} // namespace algotest
