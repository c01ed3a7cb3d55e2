// The sub-block's own behaviour beside its record: the enable input's place
// and condition, the window of its inside, the pin blocks' names and the
// conditional skip around the inside's code.
#include <algorithm>

#include "algo/core/blocks.h"
#include "algo/core/code_text_buf.h"
#include "algo/core/diagram.h"
#include "algo/core/emission.h"
#include "algo/core/line_c.h"

const std::array<const char*, MaxEnableCondition + 1> EnableConditionTexts{"Enb<>0", "Enb=0", "Enb>0",
                                                                           "Enb>=0", "Enb<0", "Enb<=0"};
const std::array<const char*, MaxEnableCondition + 1> EnableSkipMnemonics{"eq", "ne", "le", "lt", "ge", "gt"};

namespace {

long subBlockNextNumber = 1;

VGROUP* subBlockOwnerOf(const VOBJEL& e) {
    return e.owner != nullptr ? e.owner->owningGroup : nullptr;
}

} // namespace

void resetSubBlockCounter(long next) {
    subBlockNextNumber = next;
}

void nameNewSubBlock(VGROUP& group) {
    group.setLabel(codeText("SubBlock%ld", subBlockNextNumber++));
}

int VGROUP::conditionRow() const {
    return enableCondition >= 0 && enableCondition <= MaxEnableCondition ? enableCondition : 0;
}

void VGROUP::LayoutPins() {
    const int32_t all = std::clamp(inputCount, 0, MaxInputs);
    if (enableInput == 0 || all < 1) {
        WithLiveMonitor<SimpleRect>::LayoutPins();
        return;
    }
    inputCount = all - 1;
    WithLiveMonitor<SimpleRect>::LayoutPins();
    inputCount = all;
    const int32_t w = rect.width(), h = rect.height();
    DiagPoint p;
    switch ((orientation + (displayMode == 1 ? 2 : 0)) & 3) {
    case 0: p = {(w - PinBox) / 2, 0}; break;
    case 1: p = {w - PinBox, (h - PinBox) / 2}; break;
    case 2: p = {(w - PinBox) / 2, h - PinBox}; break;
    default: p = {0, (h - PinBox) / 2}; break;
    }
    inputs[static_cast<size_t>(all - 1)].x = p.x;
    inputs[static_cast<size_t>(all - 1)].y = p.y;
}

void VGROUP::DrawInputMark(Canvas& dc, int k, int orient) {
    if (enableInput != 0 && k == inputCount - 1) orient = (orientation + (displayMode == 1 ? 3 : 1)) & 3;
    WithLiveMonitor<SimpleRect>::DrawInputMark(dc, k, orient);
}

int VGROUP::CycleDisplayMode() {
    displayMode = displayMode == 0 ? 1 : 0;
    LayoutPins();
    return 1;
}

void VGROUP::BindVariables() {
    for (auto& o : outputs)
        o.name.fill(0);
    inside_->bindVariables();
    if (enableInput != 0 && inputCount >= 1) {
        std::string name;
        if (ResolveInputName(this, inputCount - 1, name, nullptr) != 0) {
            if (monitor) monitor->bind(name);
        } else {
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
    for (auto& e : inside_->elements)
        e->SyncParamByName(name, source, k);
}

// ---- pin blocks
// ---------------------------------------------------------------------------------------------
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
    if (source != nullptr && source->type == TypeVar) drop = true;
    VGROUP* g = subBlockOwnerOf(*this);
    if (drop) {
        inputs[0].link = nullptr;
    } else if (source != nullptr && g != nullptr && pinNumber >= 0 &&
               pinNumber < std::min(g->outputCount, MaxOutputs)) {
        g->setOutputName(pinNumber, source->outputName(index));
    }
    VGROUPIN::BindVariables();
}

// ---- the enable skip
// ----------------------------------------------------------------------------------------
int EmitEnableJump(CompileState& cs, VGROUP& group, CodeTextBuf& text, const std::string& label) {
    std::string name;
    if (group.inputCount >= 1) ResolveInputName(&group, group.inputCount - 1, name, nullptr);
    FormatOperand(cs, group, text, name, "r0", false, false, false);
    text.appendLine(" r0 = pass r0;\n");
    text.appendLine(codeText(" if %s jump %s;\n", EnableSkipMnemonics[static_cast<size_t>(group.conditionRow())],
                             label.c_str()));
    return 0;
}
