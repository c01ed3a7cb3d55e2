// The sub-block's own behaviour beside its record: the enable input's place
// and condition, the window of its inside, the pin blocks' names and the
// conditional skip around the inside's code.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "algo/core/blocks.h"
#include "algo/core/code_text_buf.h"
#include "algo/core/compiler.h"
#include "algo/core/diagram.h"
#include "algo/core/diagram_search.h"
#include "algo/core/emission.h"
#include "algo/core/line_c.h"

// Indexed by conditionRow(). EnableSkipMnemonics and the switch in UpdateLive use the same row
// order, so a row moved or added here has to move in all three.
const std::array<const char*, MaxEnableCondition + 1> EnableConditionTexts{"Enb<>0", "Enb=0", "Enb>0",
                                                                           "Enb>=0", "Enb<0", "Enb<=0"};
// Each mnemonic is the opposite of the condition text in the same row, because the jump is taken
// when the inside must not run. Row 2, "Enb>0", pairs with "le": the code is skipped when the
// value is zero or less.
const std::array<const char*, MaxEnableCondition + 1> EnableSkipMnemonics{"eq", "ne", "le", "lt", "ge", "gt"};

namespace {

// Shared by all diagrams. Naming a sub-block uses the number up, and only resetSubBlockCounter
// sets it back.
long subBlockNextNumber = 1;

// Gives null both for an element without a diagram and for one whose diagram is not the inside of
// a sub-block. The pin blocks use this to tell whether they sit in a legal place.
VGROUP* subBlockOwnerOf(const VOBJEL& e) {
    return e.owner != nullptr ? e.owner->owningGroup : nullptr;
}

constexpr uint32_t subBlockConditionColour = 0x007800;
constexpr uint32_t subBlockRingColour = 0x646464;
constexpr uint32_t subBlockLockColour = 0x0AB4D2;
constexpr uint32_t subBlockLampOn = 0x00C800;
constexpr uint32_t subBlockLampOff = 0x004000;
constexpr uint32_t subBlockLampUnknown = 0xA0A0A0;
constexpr int subBlockLampSize = 10;
constexpr int subBlockLabelChars = 10;
// Canvas text alignment: left/top, right, centred, bottom.
constexpr unsigned subBlockAlignRight = 2;
constexpr unsigned subBlockAlignCentre = 6;
constexpr unsigned subBlockAlignBottom = 8;

// The edge a pin at (x, y) of a block w x h wide sits on: 0 top, 1 right, 2 bottom, 3 left.
int subBlockPinEdge(int32_t x, int32_t y, int32_t w, int32_t h) {
    // The order of the tests decides the corners: a pin at (0, 0) counts as left, not top.
    // Whatever fits none of the first three tests is taken as bottom, so the height is not needed.
    if (x <= 0) return 3;
    if (x >= w - PinBox) return 1;
    if (y <= 0) return 0;
    (void)h;
    return 2;
}

// A pin's number written just inside the block beside the pin.
void subBlockPinNumber(Canvas& dc, const VOBJEL& e, int32_t px, int32_t py, long number,
                       uint32_t background) {
    const std::string t = codeText("%ld", number);
    const int32_t x = e.rect.left + px, y = e.rect.top + py;
    // The text is shifted away from the pin towards the middle of the block, so each edge needs
    // its own offset and alignment.
    switch (subBlockPinEdge(px, py, e.rect.width(), e.rect.height())) {
    case 0:
        dc.text(x + PinBox / 2, y + PinBox + 1, t, Black, background, subBlockAlignCentre);
        break;
    case 1:
        dc.text(x - 2, y - 4, t, Black, background, subBlockAlignRight);
        break;
    case 2:
        dc.text(x + PinBox / 2, y - 1, t, Black, background, subBlockAlignCentre | subBlockAlignBottom);
        break;
    default:
        dc.text(x + PinBox + 2, y - 4, t, Black, background, 0);
        break;
    }
}

void subBlockPadlock(Canvas& dc, int32_t cx, int32_t cy, bool unlocked, uint32_t fill) {
    dc.setNullBrush();
    dc.setPen(subBlockRingColour, 2, PenStyle::Solid);
    // The ring is drawn before the body. It reaches down to cy + 5 while the body starts at cy -
    // 2, so the body covers its lower part and only the bow stays visible.
    dc.ellipse({cx - 4, cy - 9, cx + 4, cy + 5});
    dc.setPen(Black, 1, PenStyle::Solid);
    dc.setBrush(subBlockLockColour);
    dc.rectangle({cx - 6, cy - 2, cx + 6, cy + 7});
    dc.setPen(Black, 1, PenStyle::Solid);
    const std::array<DiagPoint, 2> keyhole{DiagPoint{cx, cy + 1}, DiagPoint{cx, cy + 4}};
    dc.polyline(keyhole);
    if (unlocked) {
        // The ring's left side opens.
        dc.setPen(fill, 1, PenStyle::Null);
        dc.setBrush(fill);
        dc.rectangle({cx - 6, cy - 6, cx - 1, cy - 2});
    }
}

// A sub-block's inside keeps at most so many pin blocks; the sub-block's
// side takes a pitch for each pin, and never less than its least side.
constexpr int MaxGroupInputs = 10;
constexpr int MaxGroupOutputs = 8;
constexpr int GroupPinPitch = 12;
constexpr int GroupMinSide = 70;

// Keeps the first `max` pin blocks of `type`, deletes the others, and
// numbers the kept ones 0, 1, ... in the order of their pin numbers.
int keepPinElements(Diagram& d, int type, int max) {
    // The pointers refer to the elements themselves, not to places in the list, so erasing other
    // entries below leaves them valid.
    std::vector<VGROUPIN*> kept;
    auto& list = d.elements;
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->type != type) {
            ++it;
            continue;
        }
        // Which blocks survive depends on their place in the element list, not on their pin
        // numbers. With a limit of 8, the ninth block in the list goes even if its pin number is
        // 0.
        if (static_cast<int>(kept.size()) < max) {
            kept.push_back(static_cast<VGROUPIN*>(it->get()));
            ++it;
            continue;
        }
        // The selection must be cleared before the erase, or it would point to a destroyed
        // element.
        if (d.lastSelected == it->get()) d.lastSelected = nullptr;
        (*it)->Disconnect();
        it = list.erase(it);
    }
    // The sort is stable, so blocks with equal numbers keep their list order. Numbers 5, 2, 2
    // become 2, 0, 1, which leaves no gaps and no duplicates.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const VGROUPIN* a, const VGROUPIN* b) { return a->pinNumber < b->pinNumber; });
    for (size_t i = 0; i < kept.size(); ++i)
        kept[i]->pinNumber = static_cast<int32_t>(i);
    return static_cast<int>(kept.size());
}

// The sub-block's pins follow the pin blocks inside it.
void fitGroupPins(VGROUP& g, int n, int m) {
    // The enable input has no pin block inside, so it is added on top of the counted ones. It
    // takes the last index, and the indices before it stay equal to the pin numbers inside.
    const int wantInputs = n + (g.enableInput != 0 ? 1 : 0);
    // With unchanged counts nothing is touched, so the block keeps its size and its connections.
    if (g.inputCount == wantInputs && g.outputCount == m) return;
    g.inputCount = std::min(wantInputs, MaxInputs);
    g.outputCount = m;
    // The side is sized by the busier of the two pin rows, and the enable input does not count
    // here. Eight inputs and three outputs give 12 * 8 = 96 plus PinBox. One input and one output
    // fall back to the least side of 70.
    const int32_t side = std::max(GroupPinPitch * std::max(n, m) + PinBox, GroupMinSide);
    // The top left corner stays where it is. Orientations 0 and 2 grow in height, the other two in
    // width.
    if (g.orientation == 0 || g.orientation == 2)
        g.rect.bottom = g.rect.top + side;
    else
        g.rect.right = g.rect.left + side;
    g.Disconnect();
    g.LayoutPins();
    if (g.propertyWindow() != nullptr) g.propertyWindow()->reload();
}

} // namespace

void resetSubBlockCounter(long next) {
    subBlockNextNumber = next;
}

void nameNewSubBlock(VGROUP& group) {
    group.setLabel(codeText("SubBlock%ld", subBlockNextNumber++));
}

// Both calls trim and renumber the pin blocks before the outer pins are fitted. Afterwards a
// block's pinNumber is also the index of the outer pin it stands for, which GetOutputName and
// VGROUPOUT::BindVariables rely on.
void VGROUP::fitToInside(Diagram& inside) {
    const int n = keepPinElements(inside, TypeGroupIn, MaxGroupInputs);
    const int m = keepPinElements(inside, TypeGroupOut, MaxGroupOutputs);
    fitGroupPins(*this, n, m);
}

// A stored condition outside the table counts as row 0, "Enb<>0". The text and mnemonic tables are
// indexed with this result and have no range check of their own.
int VGROUP::conditionRow() const {
    return enableCondition >= 0 && enableCondition <= MaxEnableCondition ? enableCondition : 0;
}

void VGROUP::LayoutPins() {
    const int32_t all = std::clamp(inputCount, 0, MaxInputs);
    if (enableInput == 0 || all < 1) {
        WithLiveMonitor<SimpleRect>::LayoutPins();
        return;
    }
    // The base layout spreads as many inputs as inputCount says. Lowering it for this one call
    // keeps the enable pin, which is the last one, out of the row. The count must be restored
    // before anything else reads it.
    inputCount = all - 1;
    WithLiveMonitor<SimpleRect>::LayoutPins();
    inputCount = all;
    const int32_t w = rect.width(), h = rect.height();
    DiagPoint p;
    // Display mode 1 moves the enable pin to the opposite edge. Orientation 1 gives the right edge
    // in mode 0, and (1 + 2) & 3 = 3, the left edge, in mode 1. The pin sits in the middle of its
    // edge.
    switch ((orientation + (displayMode == 1 ? 2 : 0)) & 3) {
    case 0:
        p = {(w - PinBox) / 2, 0};
        break;
    case 1:
        p = {w - PinBox, (h - PinBox) / 2};
        break;
    case 2:
        p = {(w - PinBox) / 2, h - PinBox};
        break;
    default:
        p = {0, (h - PinBox) / 2};
        break;
    }
    inputs[static_cast<size_t>(all - 1)].x = p.x;
    inputs[static_cast<size_t>(all - 1)].y = p.y;
}

void VGROUP::DrawInputMark(Canvas& dc, int k, int orient) {
    // The enable pin is not on the edge of the ordinary inputs, so its mark needs its own
    // direction. It turns with the same display mode as in LayoutPins: orientation 0 gives 1 in
    // mode 0 and 3 in mode 1.
    if (enableInput != 0 && k == inputCount - 1) orient = (orientation + (displayMode == 1 ? 3 : 1)) & 3;
    WithLiveMonitor<SimpleRect>::DrawInputMark(dc, k, orient);
}

int VGROUP::CycleDisplayMode() {
    displayMode = displayMode == 0 ? 1 : 0;
    // The edge of the enable pin depends on displayMode, so the pins must be laid out again after
    // each switch.
    LayoutPins();
    return 1;
}

void VGROUP::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (overlayOnly) {
        // The inside's markings run with this diagram's.
        inside_->dashPhase = owner != nullptr ? owner->dashPhase : 0;
        if (window_) window_->drawOverlays();
        return;
    }
    int32_t cx = (rect.left + rect.right) / 2, cy = (rect.top + rect.bottom) / 2;
    const int nIn = std::clamp(inputCount, 0, MaxInputs);
    const bool enable = enableInput != 0 && nIn >= 1;
    if (enable) {
        const InputPin& pin = inputs[static_cast<size_t>(nIn - 1)];
        int32_t lx = rect.left + pin.x + PinBox / 2, ly = rect.top + pin.y + PinBox / 2;
        const int edge = subBlockPinEdge(pin.x, pin.y, rect.width(), rect.height());
        // The lamp centre lies 10 + 5 = 15 units inside the edge of the enable pin. Only the
        // coordinate across that edge is replaced; the other keeps the lamp in line with the pin.
        const int32_t inset = 10 + subBlockLampSize / 2;
        if (edge == 0) ly = rect.top + inset;
        if (edge == 1) lx = rect.right - inset;
        if (edge == 2) ly = rect.bottom - inset;
        if (edge == 3) lx = rect.left + inset;
        // A negative liveState means that there is no reading, which is shown in grey rather than
        // as a condition that is not met.
        const uint32_t lamp = liveState > 0    ? subBlockLampOn
                              : liveState == 0 ? subBlockLampOff
                                               : subBlockLampUnknown;
        dc.setPen(Black, 1, PenStyle::Solid);
        dc.setBrush(lamp);
        const int32_t r = subBlockLampSize / 2;
        dc.ellipse({lx - r, ly - r, lx + r, ly + r});
        const char* condition = EnableConditionTexts[static_cast<size_t>(conditionRow())];
        // The condition is written only for a pin on the top or bottom edge. The picture and the
        // label then move away from it, 10 down or 15 up. With a pin at the left or right they
        // stay in the middle.
        if (edge == 0) {
            dc.text(cx, ly + r + 4, condition, subBlockConditionColour, fillColour, subBlockAlignCentre);
            cy += 10;
        } else if (edge == 2) {
            dc.text(cx, ly - r - 16, condition, subBlockConditionColour, fillColour, subBlockAlignCentre);
            cy -= 15;
        }
    }
    // The padlock replaces the ordinary picture only if the password flag is set and the password
    // is not empty.
    if (passwordSet != 0 && !password().empty())
        subBlockPadlock(dc, cx, cy - 3, unlocked != 0, fillColour);
    else
        dc.bitmap(row().bitmap, {cx - 7, cy - 10, cx + 7, cy + 4});
    DrawLabel(dc, cx, cy + 9, subBlockLabelChars, subBlockAlignCentre, labelText(), Black);
    // The enable input is left out of the numbering, so each number shown matches the pin block
    // with the same number inside.
    for (int k = 0; k < nIn - (enable ? 1 : 0); ++k)
        subBlockPinNumber(dc, *this, inputs[static_cast<size_t>(k)].x, inputs[static_cast<size_t>(k)].y, k,
                          fillColour);
    for (int j = 0; j < std::clamp(outputCount, 0, MaxOutputs); ++j)
        subBlockPinNumber(dc, *this, outputs[static_cast<size_t>(j)].x, outputs[static_cast<size_t>(j)].y, j,
                          fillColour);
    if (window_) window_->titleChanged();
}

int VGROUP::FindText(const std::string& text) {
    selectState = SelNormal;
    int hits = 0;
    // The inside's hits go to the sub-block window's own pane, headed and
    // totalled there; an inside without a pane of its own only adds its lines.
    MessagePane* outer = owner != nullptr ? owner->services.pane : nullptr;
    // Only a pane that differs from the outer one gets the full search with its own heading. If
    // both diagrams share a pane, the elements are asked one by one, so the outer search keeps a
    // single heading and total.
    if (inside_->services.pane != nullptr && inside_->services.pane != outer) {
        hits = searchObjects(*inside_, text);
    } else {
        for (auto& e : inside_->elements)
            hits += e->FindText(text);
    }
    if (hits > 0) {
        if (MessagePane* pane = owner != nullptr ? owner->services.pane : nullptr)
            pane->print(codeText(" Subblock %s:,  %ld occurrence(s) found inside ...",
                                 std::string(labelText()).c_str(), static_cast<long>(hits)),
                        FindTextColour, this);
        selectState = SelFound;
    }
    return hits;
}

void VGROUP::UpdateLive() {
    double v = 0;
    // The state stays -1 unless the monitor delivers a reading.
    int32_t state = -1;
    if (monitor && monitor->reading(v)) {
        bool on = false;
        // The rows follow EnableConditionTexts. A value of 0.0 gives off in row 2, "Enb>0", and on
        // in row 3, "Enb>=0".
        switch (conditionRow()) {
        case 0:
            on = v != 0.0;
            break;
        case 1:
            on = v == 0.0;
            break;
        case 2:
            on = v > 0.0;
            break;
        case 3:
            on = v >= 0.0;
            break;
        case 4:
            on = v < 0.0;
            break;
        default:
            on = v <= 0.0;
            break;
        }
        state = on ? 1 : 0;
    }
    // A redraw is requested only when the state changes, not for every new reading.
    if (state == liveState) return;
    liveState = state;
    if (owner != nullptr && owner->services.hooks != nullptr) owner->services.hooks->redraw(*owner, this);
}

void VGROUP::BindVariables() {
    // The names must be cleared before the inside is bound, because the output pin blocks write
    // them into this block while they are bound. Clearing later would wipe them, and not clearing
    // would leave the name of an output that is no longer connected.
    for (auto& o : outputs)
        o.name.fill(0);
    inside_->bindVariables();
    if (enableInput != 0 && inputCount >= 1) {
        std::string name;
        if (ResolveInputName(this, inputCount - 1, name, nullptr) != 0) {
            if (monitor) monitor->bind(name);
        } else {
            // Without a resolvable source for the enable input an earlier state no longer means
            // anything, so the lamp returns to unknown.
            liveState = -1;
        }
    }
    WithLiveMonitor<SimpleRect>::BindVariables();
}

void VGROUP::OpenProperties(const std::string& /*windowClass*/) {
    if (window_) window_->open();
}

void VGROUP::CloseProperties() {
    WithLiveMonitor<SimpleRect>::CloseProperties();
    if (window_) window_->close(true);
}

void VGROUP::SyncParamByName(const std::string& name, VOBJEL& source, int k) {
    // An element of the inside can be a sub-block itself, so the call works down through nested
    // levels.
    for (auto& e : inside_->elements)
        e->SyncParamByName(name, source, k);
}

// The inside's header goes into the inside's own text, which the driver
// appends after this window's.
int VGROUP::EmitDeclarations(CompileState& cs, CodeTextBuf& /*text*/, std::string* error) {
    if (writeDeclarations(cs, *inside_) == 0) return 0;
    if (error != nullptr) *error = "compilation error inside group (header)";
    return CompileErrorEmit;
}

// The code goes into the inside's own text, and the text passed in stays untouched. Any failure
// inside is reported as CompileErrorEmit with one general message.
int VGROUP::EmitCode(CompileState& cs, CodeTextBuf& /*text*/, std::string& error) {
    if (writeAlgorithmCode(cs, *inside_) == 0) return 0;
    error = "compilation error inside subblock (code)";
    return CompileErrorEmit;
}

int VGROUP::EmitReset(CompileState& cs, CodeTextBuf& /*text*/, std::string& error) {
    if (writeResetCode(cs, *inside_) == 0) return 0;
    error = "compilation error inside subblock (code seten)";
    return CompileErrorEmit;
}

// ---- pin blocks
// ---------------------------------------------------------------------------------------------
void VGROUPIN::DrawBody(Canvas& dc, bool overlayOnly) {
    if (!overlayOnly) {
        const bool out = type == TypeGroupOut;
        // An output block counts as wired by its input and an input block by its output, since
        // those are the sides that face the inside. An unwired block is filled white.
        const bool wired = out ? (inputCount > 0 && inputs[0].link != nullptr)
                               : (outputCount > 0 && outputs[0].link != nullptr);
        const int32_t l = rect.left, t = rect.top, r = rect.right, b = rect.bottom, mid = (t + b) / 2;
        // The tip takes a third of the width but at most 10, so a block 24 wide gets a tip of 8.
        const int32_t tip = std::min<int32_t>(10, rect.width() / 3);
        const std::array<DiagPoint, 5> arrow{DiagPoint{l, t}, DiagPoint{r - tip, t}, DiagPoint{r, mid},
                                             DiagPoint{r - tip, b}, DiagPoint{l, b}};
        dc.setBrush(wired ? fillColour : White);
        dc.setPen(frameColour, selectState == SelHover ? 2 : 1, PenStyle::Solid);
        dc.polygon(arrow);
        DrawPins(dc);
        dc.text((l + r - tip) / 2, mid, codeText(out ? "OUT%ld" : "IN%ld", static_cast<long>(pinNumber)),
                Black, wired ? fillColour : White, subBlockAlignCentre | 24);
    }
    drawMarking(dc);
}

// An input block has no variable of its own. It hands on the name of the signal wired to the outer
// input with the same number, so the inside reads that variable directly. A number out of range or
// an unresolved input gives an empty name.
std::string VGROUPIN::GetOutputName(int /*k*/) {
    std::string name;
    VGROUP* g = subBlockOwnerOf(*this);
    if (g == nullptr || pinNumber < 0 || pinNumber >= std::min(g->inputCount, MaxInputs) ||
        ResolveInputName(g, pinNumber, name, nullptr) == 0)
        name.clear();
    // The own field holds 15 characters; a longer full name is cut there only.
    setOutputName(0, name);
    return name;
}

// Inside a sub-block there is nothing to emit, because the connection is made by names alone.
// Anywhere else the block has no outer pin to stand for, and the compilation stops with code 20.
int VGROUPIN::EmitCode(CompileState& /*cs*/, CodeTextBuf& /*text*/, std::string& error) {
    if (subBlockOwnerOf(*this) != nullptr) return 0;
    error = "This object should locate only in subblock";
    return 20;
}

std::string VGROUPOUT::GetOutputName(int /*k*/) {
    std::string name;
    if (ResolveInputName(this, 0, name, nullptr) == 0) name.clear();
    return name;
}

void VGROUPOUT::BindVariables() {
    VOBJEL* in = inputCount > 0 ? inputs[0].link : nullptr;
    // Straight from an input pin the sub-block would only copy a value to itself.
    bool drop = in != nullptr && in->isLine() && in->inputs[0].link != nullptr &&
                in->inputs[0].link->type == TypeGroupIn;
    int index = 0;
    VOBJEL* source = FindSource(this, 0, index);
    // A source of type TypeVar is dropped in the same way as a direct wire from an input block.
    if (source != nullptr && source->type == TypeVar) drop = true;
    VGROUP* g = subBlockOwnerOf(*this);
    if (drop) {
        // Dropping takes the link off this block's input and gives the sub-block's output no name,
        // so that output stays empty as VGROUP::BindVariables left it.
        inputs[0].link = nullptr;
    } else if (source != nullptr && g != nullptr && pinNumber >= 0 &&
               pinNumber < std::min(g->outputCount, MaxOutputs)) {
        // The outer output takes over the name of the source inside, so blocks outside read that
        // variable without a copy.
        g->setOutputName(pinNumber, source->outputName(index));
    }
    VGROUPIN::BindVariables();
}

// ---- the enable skip
// ----------------------------------------------------------------------------------------
int EmitEnableJump(CompileState& cs, VGROUP& group, CodeTextBuf& text, const std::string& label) {
    // Loads the enable value into r0 and jumps to the label when the condition is not met. The
    // caller has to place the label behind the inside's code. Without any input the name stays
    // empty and goes to FormatOperand like that.
    std::string name;
    if (group.inputCount >= 1) ResolveInputName(&group, group.inputCount - 1, name, nullptr);
    FormatOperand(cs, group, text, name, "r0", false, false, false);
    // The pass sets the ALU flags that the conditional jump tests, so it must stand directly
    // before the jump.
    text.appendLine(" r0 = pass r0;\n");
    text.appendLine(codeText(" if %s jump %s;\n",
                             EnableSkipMnemonics[static_cast<size_t>(group.conditionRow())], label.c_str()));
    return 0;
}
