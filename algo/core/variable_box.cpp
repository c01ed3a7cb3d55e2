// The variable box and the assignment: naming, the driven state found from
// the box's feed, and the assignment's code.
#include "algo/core/blocks.h"
#include "algo/core/code_text_buf.h"
#include "algo/core/compile_state.h"
#include "algo/core/diagram.h"
#include "algo/core/emission.h"
#include "algo/core/line_c.h"

namespace {

// Bounds the walk back through lines on a damaged diagram.
constexpr int varBoxMaxWalk = 100000;

// The element and output that feed the box's input through lines and
// sub-block input pins; `passedPin` when a pin was crossed.
VOBJEL* varBoxFeed(VVAR& box, int& index, bool& passedPin) {
    passedPin = false;
    index = 0;
    VOBJEL* cur = box.inputCount > 0 ? box.inputs[0].link : nullptr;
    for (int steps = 0; cur != nullptr && steps < varBoxMaxWalk; ++steps) {
        if (cur->type == TypeLine) {
            index = cur->inputs[0].sourceIndex;
            cur = cur->inputs[0].link;
            continue;
        }
        if (cur->type == TypeGroupIn) {
            const Diagram* d = cur->owner;
            const VGROUP* group = d != nullptr ? d->owningGroup : nullptr;
            if (group == nullptr) return nullptr;
            const int32_t pin = static_cast<const VGROUPIN*>(cur)->pinNumber;
            if (pin < 0 || pin >= std::min(group->inputCount, MaxInputs)) return nullptr;
            passedPin = true;
            index = 0;
            cur = group->inputs[static_cast<size_t>(pin)].link;
            continue;
        }
        return cur;
    }
    return nullptr;
}

} // namespace

std::string VVAR::GetOutputName(int k) {
    if (k != 0) return VOBJEL::GetOutputName(k);
    const std::string name(outputName(0));
    if (kind == KindGeneral && driven == 0) return name;
    return VOBJEL::GetOutputName(0);
}

std::string VVAR::GetParamName(int k) {
    return k == 0 ? GetOutputName(0) : VOBJEL::GetParamName(k);
}

void VVAR::SyncFromControls() {
    if (owner == nullptr || !owner->pool().valid(slot)) return;
    const std::string cut = owner->pool().name(slot).substr(0, NameBytes - 1);
    setOutputName(0, cut);
    setParamName(0, cut);
    owner->pool().setName(slot, cut);
}

uint32_t VVAR::kindColour() const {
    if (driven != 0) return DrivenVarColour;
    return kind == KindGeneral && slot >= 0 ? GeneralVarColour : AxisVarColour;
}

void VVAR::BindVariables() {
    VOBJEL::BindVariables();
    int index = 0;
    bool passedPin = false;
    VOBJEL* feed = varBoxFeed(*this, index, passedPin);
    if (feed != nullptr && (feed->type != TypeVar || passedPin)) {
        driven = 1;
        const std::string name(feed->outputName(index));
        setOutputName(0, name);
        setParamName(0, name);
        if (owner != nullptr && owner->pool().valid(slot)) {
            owner->pool().setName(slot, name);
            owner->pool().setKind(slot, static_cast<int>(KindAxis));
        }
    } else {
        driven = 0;
        if (owner != nullptr && owner->pool().valid(slot))
            owner->pool().setKind(slot, static_cast<int>(kind));
    }
    fillColour = kindColour();
    if (propWindow) propWindow->reload();
}

void VVAR::AddMenuItems(MenuRows& menu) {
    if (slot < 0) return;
    const bool greyed = driven != 0 || !editMode();
    menu.push_back({});
    menu.push_back({"General variable", CmdGeneralVariable, greyed, kind == KindGeneral});
    menu.push_back({"Axis variable", CmdAxisVariable, greyed, kind == KindAxis});
}

void VVAR::setKind(uint32_t k) {
    if (k == kind) return;
    if (owner != nullptr && owner->pool().valid(slot)) owner->pool().setKind(slot, static_cast<int>(k));
    kind = k;
    if (propWindow) propWindow->reload();
    if (owner != nullptr) owner->diagramChanged(true, 1);
}

int VVAR::ReadParamsFromController() {
    return driven != 0 ? 0 : VOBJEL::ReadParamsFromController();
}

int VVAR::EmitDeclarations(CompileState& cs, CodeTextBuf& text, std::string* error) {
    // A driven box shows its feeder's output, which the feeder declares.
    return driven != 0 ? 0 : VOBJEL::EmitDeclarations(cs, text, error);
}

void VASSIGN::BindVariables() {
    VOBJEL::BindVariables();
    if (editMode()) driven = 0;
    fillColour = kindColour();
}

int VASSIGN::EmitCode(CompileState& cs, CodeTextBuf& t, std::string& /*error*/) {
    const std::string target = GetParamName(0);
    std::string source;
    ResolveInputName(this, 0, source, nullptr);
    t.appendLine("\n");
    t.appendLine(codeText("//======%s, %s = %s ========\n", blockDisplayName(type).c_str(), target.c_str(),
                          source.c_str()));
    int targetType = 0;
    const std::string reg = VariableType(cs, target, targetType) != 0 ? "f0" : "r0";
    const bool toState = lookupController(cs, target).state();
    FormatOperand(cs, *this, t, source, reg, false, false, !toState);
    FormatOperand(cs, *this, t, target, reg, true, false, false);
    return 0;
}
