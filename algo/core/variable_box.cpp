// The variable box and the assignment: naming, the driven state found from
// the box's feed, and the assignment's code.
#include <algorithm>
#include <array>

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
    // Both results are reset first, so a box with no input reports index 0 and no pin crossed.
    passedPin = false;
    index = 0;
    VOBJEL* cur = box.inputCount > 0 ? box.inputs[0].link : nullptr;
    for (int steps = 0; cur != nullptr && steps < varBoxMaxWalk; ++steps) {
        if (cur->type == TypeLine) {
            // A line keeps the feeder's output number in its first input, so the index is read
            // before cur moves on to the element behind the line.
            index = cur->inputs[0].sourceIndex;
            cur = cur->inputs[0].link;
            continue;
        }
        if (cur->type == TypeGroupIn) {
            const Diagram* d = cur->owner;
            const VGROUP* group = d != nullptr ? d->owningGroup : nullptr;
            // An input pin on a diagram that no group owns has nothing outside it, so the box
            // counts as unfed.
            if (group == nullptr) return nullptr;
            const int32_t pin = static_cast<const VGROUPIN*>(cur)->pinNumber;
            // pinNumber indexes the group's input array, so it is checked against both the group's
            // own count and the array size.
            if (pin < 0 || pin >= std::min(group->inputCount, MaxInputs)) return nullptr;
            passedPin = true;
            // The walk leaves the sub-block here and goes on from what is wired to the group's
            // matching input. If that is a line, the next round sets the index again.
            index = 0;
            cur = group->inputs[static_cast<size_t>(pin)].link;
            continue;
        }
        return cur;
    }
    // Reached when the chain ends at an open pin or when the step limit is spent, as it is for
    // lines linked in a ring.
    return nullptr;
}

// Box widths with fields, and the name-sized width of display mode 2.
constexpr int32_t varBoxWidth = 135;
constexpr int32_t assignBoxWidth = 142;
// In display mode 2 a name of 10 characters gives a variable box 8 * 10 + 14 = 94 pixels wide and
// an assignment 8 * 10 + 24 = 104.
constexpr int32_t varBoxCharWidth = 8;
constexpr int32_t varBoxNamePad = 14;
constexpr int32_t assignBoxNamePad = 24;
constexpr int32_t varBoxFieldRight = 130;
constexpr uint32_t varBoxReadOnlyColour = 0xC8C8CD;

// Text alignment flags of the canvas: centred on the base line.
constexpr unsigned varBoxCentreBaseline = 6 | 24;
constexpr int commentLabelChars = 12;

} // namespace

void VVAR::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    // Modes 2 and 3 have no name field in the pool, so the name is painted on the box itself.
    if (overlayOnly || (displayMode != 2 && displayMode != 3)) return;
    dc.text(rect.left + 7, rect.top + 2, outputName(0), Black, fillColour, 0);
}

void VVAR::MoveBy(int32_t dx, int32_t dy, int flag, bool dragLines) {
    SimpleRect::MoveBy(dx, dy, flag, dragLines);
    // With flag 0 only the rectangle moves, and the pool's fields keep their places until the next
    // PlaceFields.
    if (flag != 0) PlaceFields();
}

void VVAR::PlaceFields() {
    // Sets the box's size from its display mode, lays out the pins for that size, then places the
    // pool's fields inside it. It must run again after a change of mode, orientation or, in mode
    // 2, name.
    const bool assign = type == TypeAssign;
    int32_t w = assign ? assignBoxWidth : varBoxWidth;
    int32_t h = 40;
    switch (displayMode) {
    case 1:
        h = 21;
        break;
    case 2: {
        h = 17;
        const auto chars = static_cast<int32_t>(std::min<size_t>(boundName().size(), NameBytes));
        w = varBoxCharWidth * chars + (assign ? assignBoxNamePad : varBoxNamePad);
        break;
    }
    case 3:
        h = 35;
        break;
    default:
        break;
    }
    // The edge whose pin is wired stays; the other moves, within the editor's area.
    const VOBJEL* rightPin = orientation < 2 ? (outputCount > 0 ? outputs[0].link : nullptr)
                                             : (inputCount > 0 ? inputs[0].link : nullptr);
    if (rightPin != nullptr) {
        // The right edge is the fixed one here. If it lies nearer to 0 than w, the box ends up
        // narrower than w rather than starting at a negative coordinate.
        rect.left = std::max<int32_t>(rect.right - w, 0);
    } else {
        const int32_t limit = owner != nullptr ? owner->extentX : DiagramExtentX;
        // The width is cut at the area's edge but stays at least 1: with left 100, w 135 and a
        // limit of 200 the box ends at 200 and is 100 wide.
        rect.right = std::min<int32_t>(rect.left + w, std::max(limit, rect.left + 1));
    }
    rect.bottom = rect.top + h;
    LayoutPins();
    // The size and pins above are valid without a pool slot; only the fields need one.
    if (owner == nullptr || !owner->pool().valid(slot)) return;
    // In orientation 2 the assignment has its output pin and bar on the left, so its fields start
    // further in.
    const int32_t x0 = rect.left + (assign && orientation == 2 ? 13 : 6);
    const int32_t fr = rect.left + varBoxFieldRight;
    DiagRect name{}, value{};
    if (displayMode == 0) {
        name = {x0, rect.top + 2, fr, rect.top + 19};
        value = {x0, rect.top + 21, fr, rect.top + 37};
    } else if (displayMode == 1) {
        value = {x0, rect.top + 2, fr, rect.top + 18};
    } else if (displayMode == 3) {
        value = {x0, rect.top + 15, fr, rect.top + 31};
    }
    owner->pool().placeFields(slot, name, value, displayMode != 2);
    refreshNameField();
}

bool VVAR::OwnsControl(const void* control) const {
    // The null test comes first so that a slot whose name control is null does not match a null
    // argument.
    return control != nullptr && owner != nullptr && owner->pool().valid(slot) &&
           owner->pool().nameControl(slot) == control;
}

void VVAR::refreshNameField() {
    if (owner == nullptr || !owner->pool().valid(slot)) return;
    // A driven box takes its name from its feeder, so the user may not type over it, even in edit
    // mode.
    const bool editable = editMode() && driven == 0;
    owner->pool().setNameEditable(slot, editable, editable ? kindColour() : varBoxReadOnlyColour);
}

int VASSIGN::Rotate() {
    VVAR::Rotate();
    // Sets width and height from the display mode again, whatever the rotation left, and moves the
    // fields to suit the new orientation.
    PlaceFields();
    return 1;
}

void VASSIGN::DrawBody(Canvas& dc, bool overlayOnly) {
    if (!overlayOnly) {
        dc.setBrush(fillColour);
        dc.setPen(frameColour, 1, PenStyle::Solid);
        const int32_t h = rect.height();
        // The input side carries the half circle (left in orientations 0 and 1).
        const bool inputLeft = orientation < 2;
        // The circle is as wide as the box is high. At height 40 the rectangle starts 20 pixels
        // in, and the circle's outer half forms the rounded end.
        const int32_t circleX = inputLeft ? rect.left : rect.right - h;
        dc.rectangle({rect.left + (inputLeft ? h / 2 : 0), rect.top, rect.right - (inputLeft ? 0 : h / 2),
                      rect.bottom});
        dc.ellipse({circleX, rect.top, circleX + h, rect.bottom});
        const int32_t barX = inputLeft ? rect.right - 3 : rect.left + 3;
        const std::array<DiagPoint, 2> bar{DiagPoint{barX, rect.top + 3}, DiagPoint{barX, rect.bottom - 3}};
        dc.polyline(bar);
        DrawPins(dc);
    }
    drawMarking(dc);
    if (overlayOnly || (displayMode != 2 && displayMode != 3)) return;
    dc.text(rect.left + (orientation >= 2 ? 17 : 7), rect.top + 2, std::string(outputName(0)), Black,
            fillColour, 0);
}

void VCOMMENT::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (overlayOnly) return;
    DrawLabel(dc, (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2 + 1, commentLabelChars,
              varBoxCentreBaseline, labelText(), Black);
}

std::string VVAR::GetOutputName(int k) {
    if (k != 0) return VOBJEL::GetOutputName(k);
    // Only an undriven general variable goes by its bare name; other boxes get the axis prefix
    // from the base class.
    const std::string name(outputName(0));
    if (kind == KindGeneral && driven == 0) return name;
    return VOBJEL::GetOutputName(0);
}

std::string VVAR::GetParamName(int k) {
    // Parameter 0 and output 0 are the same variable, so both must yield the same full name.
    return k == 0 ? GetOutputName(0) : VOBJEL::GetParamName(k);
}

void VVAR::SyncFromControls() {
    if (owner == nullptr || !owner->pool().valid(slot)) return;
    // Cuts the typed name to leave room for a terminator, then writes it back to the pool so that
    // the field shows exactly what is stored.
    const std::string cut = owner->pool().name(slot).substr(0, NameBytes - 1);
    setOutputName(0, cut);
    setParamName(0, cut);
    owner->pool().setName(slot, cut);
    // The drawn name sizes the box.
    if (displayMode == 2) PlaceFields();
}

void VVAR::OnEditModeChanged(int /*mode*/) {
    refreshNameField();
}

uint32_t VVAR::kindColour() const {
    if (driven != 0) return DrivenVarColour;
    // A general variable without a pool slot is coloured as an axis variable.
    return kind == KindGeneral && slot >= 0 ? GeneralVarColour : AxisVarColour;
}

void VVAR::BindVariables() {
    VOBJEL::BindVariables();
    int index = 0;
    bool passedPin = false;
    VOBJEL* feed = varBoxFeed(*this, index, passedPin);
    // Another variable box wired straight to the input does not drive this one, but one reached
    // through a sub-block pin does.
    if (feed != nullptr && (feed->type != TypeVar || passedPin)) {
        driven = 1;
        const std::string name(feed->outputName(index));
        // Both stored names follow the feeder's output, which keeps GetOutputName and GetParamName
        // in step.
        setOutputName(0, name);
        setParamName(0, name);
        if (owner != nullptr && owner->pool().valid(slot)) {
            owner->pool().setName(slot, name);
            // Only the pool's kind is changed. The box's own kind is kept, and the other branch
            // puts it back when the feed is gone.
            owner->pool().setKind(slot, static_cast<int>(KindAxis));
        }
        if (displayMode == 2 || displayMode == 3) PlaceFields();
    } else {
        driven = 0;
        if (owner != nullptr && owner->pool().valid(slot))
            owner->pool().setKind(slot, static_cast<int>(kind));
    }
    // The colour depends on driven, so it is computed after the feed has been settled.
    fillColour = kindColour();
    refreshNameField();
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
    // Returning early keeps a repeated choice from marking the diagram as changed.
    if (k == kind) return;
    if (owner != nullptr && owner->pool().valid(slot)) owner->pool().setKind(slot, static_cast<int>(k));
    kind = k;
    if (propWindow) propWindow->reload();
    if (owner != nullptr) owner->diagramChanged(true, 1);
}

int VVAR::ReadParamsFromController() {
    // A driven box leaves its value alone and reports success.
    return driven != 0 ? 0 : VOBJEL::ReadParamsFromController();
}

int VVAR::EmitDeclarations(CompileState& cs, CodeTextBuf& text, std::string* error) {
    // A driven box shows its feeder's output, which the feeder declares.
    return driven != 0 ? 0 : VOBJEL::EmitDeclarations(cs, text, error);
}

void VASSIGN::BindVariables() {
    // Calls the root's version, not the variable box's, so a wired input does not make an
    // assignment driven or rename its target.
    VOBJEL::BindVariables();
    if (editMode()) driven = 0;
    fillColour = kindColour();
    refreshNameField();
}

int VASSIGN::EmitCode(CompileState& cs, CodeTextBuf& t, std::string& /*error*/) {
    const std::string target = GetParamName(0);
    std::string source;
    ResolveInputName(this, 0, source, nullptr);
    t.appendLine("\n");
    t.appendLine(codeText("//======%s, %s = %s ========\n", blockDisplayName(type).c_str(), target.c_str(),
                          source.c_str()));
    int targetType = 0;
    // The target's type picks the register, and the source is formatted with that same register.
    // The source must come first, since the second call uses what the first put there.
    const std::string reg = VariableType(cs, target, targetType) != 0 ? "f0" : "r0";
    const bool toState = lookupController(cs, target).state();
    FormatOperand(cs, *this, t, source, reg, false, false, !toState);
    FormatOperand(cs, *this, t, target, reg, true, false, false);
    return 0;
}
