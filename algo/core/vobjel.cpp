/*
 * Implements what all diagram elements share: pins, geometry, names, parameter transfers, text
 * search, menu rows and the saved record, with SimpleRect adding the drawing and hit test of a
 * box. Pin positions are kept relative to the rectangle, so a move leaves them valid while a
 * change of size, orientation or pin count needs LayoutPins. Colour, parameter count, value types
 * and segments come from the type table's row. Restoring checks the record's counts and
 * coordinates before Normalize brings the element into the diagram's area, and links come back
 * null, to be rebuilt elsewhere.
 */
#include "algo/core/vobjel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/core/diagram.h"
#include "algo/core/record_bytes.h"
#include "toolkit/text_functions.h"

namespace {

// Record offsets of the root's fields.
constexpr size_t OffType = 4, OffReserved0 = 8, OffFill = 12, OffFrame = 16, OffRect = 20,
                 OffOrientation = 36, OffGlyph = 40, OffAnchor = 48, OffInCount = 56, OffOutCount = 60,
                 OffInputs = 64, OffOutputs = 256, OffDisplayMode = 480, OffSelect = 484, OffParams = 488,
                 OffReserved1 = 788, OffLabel = 796, OffGrabbed = 808, OffParamCount = 812,
                 OffReserved2 = 816;
// The tables hold (256 - 64) / 16 = 12 inputs, (480 - 256) / 28 = 8 outputs and (788 - 488) / 20 =
// 15 parameters. Bytes 8 to 11 of a pin entry are neither written nor read, as links are not
// stored.
constexpr size_t InputBytes = 16, OutputBytes = 28, ParamBytes = 20;

// Set in a variable's address when the controller holds it as a float; otherwise values are sent
// as integers.
constexpr uint32_t vobjelFloatAddressBit = 1u << 29;
constexpr int MaxLabelChars = 99;

void putPoint(RecordOut& out, size_t off, DiagPoint p) {
    out.i32(off, p.x);
    out.i32(off + 4, p.y);
}

DiagPoint getPoint(const RecordIn& in, size_t off) {
    return {in.i32(off), in.i32(off + 4)};
}

// A float as the controller's integer variables take it: truncated toward
// zero and held inside the 32-bit range (NaN becomes 0).
uint32_t truncatedWord(float v) {
    // NaN must leave before the clamp, which would pass it through to a cast that is undefined for
    // it.
    if (std::isnan(v)) return 0;
    // Works in double because a float cannot hold 2147483647 exactly. So -2.7 becomes -2, sent as
    // 0xFFFFFFFE, and 1e10 is held at 0x7FFFFFFF.
    const double d = std::trunc(static_cast<double>(v));
    const double lo = std::numeric_limits<int32_t>::min();
    const double hi = std::numeric_limits<int32_t>::max();
    return static_cast<uint32_t>(static_cast<int32_t>(std::clamp(d, lo, hi)));
}

} // namespace

bool coordinateInRange(int64_t v) {
    // Both limits are themselves out of range.
    return v > -MaxCoordinate && v < MaxCoordinate;
}

VOBJEL::VOBJEL(Diagram* owner_, int type_) : type(type_), owner(owner_) {
    fillColour = row().colour;
    paramCount = row().parCount;
}

VOBJEL::~VOBJEL() = default;

bool VOBJEL::editMode() const {
    // An element without a diagram counts as not in edit mode.
    return owner != nullptr && owner->editMode != 0;
}

// ---- pins ----------------------------------------------------------------------------------------
namespace {

// A point on one side of a w x h element (0 left, 1 top, 2 right, 3 bottom),
// `along` pixels past the centre line (cx, cy) of that side.
DiagPoint sidePoint(int side, int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t along) {
    // The result is the top left corner of the pin's box, so the right and bottom sides step back
    // by PinBox to keep the box inside the element.
    switch (side) {
    case 1:
        return {cx + along, 0};
    case 2:
        return {w - PinBox, cy + along};
    case 3:
        return {cx + along, h - PinBox};
    default:
        return {0, cy + along};
    }
}

// Per orientation: the symbol's offset and the parameter text's offset from (cx, cy).
constexpr DiagPoint GlyphOffsets[4] = {{6, -3}, {0, 6}, {-9, -3}, {0, -13}};
constexpr DiagPoint AnchorOffsets[4] = {{-2, -10}, {-5, -6}, {-11, -10}, {-5, -14}};

} // namespace

// Inputs sit on the side the orientation names, outputs on the opposite one,
// 12 pixels apart around the side's centre; the output column starts one
// pixel further along than the input column.
void VOBJEL::LayoutPins() {
    const int32_t w = rect.width(), h = rect.height();
    // For a 100 x 40 element cx is 51 and cy is 21. In orientation 0 a single input lands at (0,
    // 17) and a single output at y 18; two inputs get the offsets -10 and +2 from cy.
    const int32_t cx = w / 2 + 1, cy = h / 2 + 1;
    // The counts are clamped because they index the fixed pin arrays below.
    const int ins = std::clamp(inputCount, 0, MaxInputs), outs = std::clamp(outputCount, 0, MaxOutputs);
    const int o = orientation & 3;
    for (int i = 0; i < ins; ++i) {
        const DiagPoint p = sidePoint(o, w, h, cx, cy, -(6 * ins - 2) + 12 * i);
        inputs[static_cast<size_t>(i)].x = p.x;
        inputs[static_cast<size_t>(i)].y = p.y;
    }
    for (int j = 0; j < outs; ++j) {
        const DiagPoint p = sidePoint((o + 2) % 4, w, h, cx, cy, -(6 * outs - 2) + 1 + 12 * j);
        outputs[static_cast<size_t>(j)].x = p.x;
        outputs[static_cast<size_t>(j)].y = p.y;
    }
    glyphOffset = GlyphOffsets[o];
    textAnchor = {cx + AnchorOffsets[o].x, cy + AnchorOffsets[o].y};
}

void VOBJEL::DrawInputMark(Canvas& dc, int k, int orient) {
    // One triangle per orientation, relative to the pin's corner. The third point is the tip and
    // points into the element: to the right at orientation 0, to the left at 2.
    static constexpr DiagPoint Marks[4][3] = {{{0, -3}, {0, 7}, {5, 2}},
                                              {{-3, 0}, {7, 0}, {2, 5}},
                                              {{4, -3}, {4, 7}, {-1, 2}},
                                              {{-3, 4}, {7, 4}, {2, -1}}};
    if (k < 0 || k >= MaxInputs) return;
    const InputPin& p = inputs[static_cast<size_t>(k)];
    const auto& m = Marks[static_cast<size_t>(orient & 3)];
    DiagPoint corners[3];
    for (size_t i = 0; i < 3; ++i)
        corners[i] = {rect.left + p.x + m[i].x, rect.top + p.y + m[i].y};
    dc.polygon(corners);
}

void VOBJEL::DrawPins(Canvas& dc) {
    for (int k = 0; k < std::min(inputCount, MaxInputs); ++k) {
        const bool linked = inputs[static_cast<size_t>(k)].link != nullptr;
        // No pen is set for the input marks, so they are outlined with the pen the caller left.
        // PinColour applies from the outputs on.
        dc.setBrush(linked ? Black : fillColour);
        DrawInputMark(dc, k, orientation);
    }
    dc.setPen(PinColour, 1, PenStyle::Solid);
    for (int j = 0; j < std::min(outputCount, MaxOutputs); ++j) {
        const OutputPin& p = outputs[static_cast<size_t>(j)];
        dc.setBrush(p.link != nullptr ? PinColour : fillColour);
        const int32_t x = rect.left + p.x, y = rect.top + p.y;
        dc.ellipse({x, y, x + PinBox, y + PinBox});
    }
}

bool VOBJEL::inPinBox(int32_t pinX, int32_t pinY, int32_t x, int32_t y) const {
    // Pin positions are relative to the element, while x and y are diagram coordinates.
    const int32_t l = rect.left + pinX, t = rect.top + pinY;
    return DiagRect{l, t, l + PinBox, t + PinBox}.contains(x, y);
}

void VOBJEL::SetPinCounts(int ins, int outs) {
    // Compared unsigned, so negative counts are ignored too.
    if (static_cast<unsigned>(ins) < MaxInputs) inputCount = ins;
    if (static_cast<unsigned>(outs) < MaxOutputs) outputCount = outs;
    // Each count is accepted or ignored on its own, and the pins are laid out again in either
    // case.
    LayoutPins();
}

void VOBJEL::Disconnect() {
    // Clears every slot, beyond the counts in use too, but only on this side: an attached line's
    // own links are left as they are.
    for (InputPin& p : inputs)
        p.link = nullptr;
    for (OutputPin& p : outputs)
        p.link = nullptr;
}

int VOBJEL::AttachLineEnd(VOBJEL* line, int32_t x, int32_t y, int& pinIndex) {
    // Returns 0 for no free pin at the point, 1 for an input and 2 for an output. pinIndex is
    // written only for an output. Only this element's link is set, not the line's.
    if (!rect.contains(x, y)) return 0;
    for (int k = 0; k < std::min(inputCount, MaxInputs); ++k) {
        InputPin& p = inputs[static_cast<size_t>(k)];
        if (p.link == nullptr && inPinBox(p.x, p.y, x, y)) {
            p.link = line;
            return 1;
        }
    }
    // A line's first input is its source, so a line that already has one cannot take a second
    // output.
    if (line->inputs[0].link != nullptr) return 0;
    for (int j = 0; j < std::min(outputCount, MaxOutputs); ++j) {
        OutputPin& p = outputs[static_cast<size_t>(j)];
        if (p.link == nullptr && inPinBox(p.x, p.y, x, y)) {
            p.link = line;
            pinIndex = j;
            return 2;
        }
    }
    return 0;
}

// ---- geometry -------------------------------------------------------------------------------------
void VOBJEL::Normalize() {
    // Brings a restored element into a usable state. The property window goes, and an unknown
    // display mode falls back to 0.
    propWindow.reset();
    if (displayMode < 0 || displayMode > 3) displayMode = 0;
    // Colour and parameter count follow the type table, so whatever a record held for them does
    // not survive.
    fillColour = row().colour;
    paramCount = row().parCount;
    // Lines may be flat or have swapped corners, so the minimum size is not forced on them.
    if (!isLine()) {
        rect.right = std::max(rect.right, rect.left + MinElementSize);
        rect.bottom = std::max(rect.bottom, rect.top + MinElementSize);
    }
    if (owner == nullptr) return;
    const int32_t leftEdge = -owner->originX, rightEdge = owner->extentX - owner->originX;
    const int32_t topEdge = -owner->originY, bottomEdge = owner->extentY - owner->originY;
    // The left and top edges are tested first, so an element overrunning both opposite edges is
    // shifted for the left or top one alone.
    int32_t dx = 0, dy = 0;
    if (rect.left < leftEdge)
        dx = -rect.left;
    else if (rect.right >= rightEdge)
        dx = rightEdge - rect.right;
    if (rect.top < topEdge)
        dy = -rect.top;
    else if (rect.bottom >= bottomEdge)
        dy = bottomEdge - rect.bottom;
    // Attached lines are not dragged along by this correction.
    if (dx != 0 || dy != 0) MoveBy(dx, dy, 0, false);
}

void VOBJEL::MoveBy(int32_t dx, int32_t dy, int /*flag*/, bool dragLines) {
    if (dragLines) {
        auto dragEnd = [&](VOBJEL* link, int32_t px, int32_t py) {
            // A selected line is skipped, so its end is not shifted by this element's move.
            if (link == nullptr || link->selectState == SelSelected) return;
            link->moveEndInBox(
                {rect.left + px, rect.top + py, rect.left + px + PinBox, rect.top + py + PinBox}, dx, dy);
        };
        for (const InputPin& p : inputs)
            dragEnd(p.link, p.x, p.y);
        for (const OutputPin& p : outputs)
            dragEnd(p.link, p.x, p.y);
    }
    // The rectangle moves last because dragEnd finds the line ends by the pin boxes at the old
    // position.
    rect = {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
}

void VOBJEL::MoveTo(int32_t x, int32_t y) {
    // Pins need no new layout since they are relative to the rectangle, but attached lines stay
    // where they are.
    rect = {x, y, x + rect.width(), y + rect.height()};
}

DiagRect VOBJEL::GetExtent(bool withLinks) const {
    DiagRect r = GetRect();
    if (!withLinks) return r;
    // Grows the rectangle to cover each linked element; open pins are skipped.
    auto unite = [&r](const VOBJEL* e) {
        if (e == nullptr) return;
        const DiagRect o = e->GetRect();
        r = {std::min(r.left, o.left), std::min(r.top, o.top), std::max(r.right, o.right),
             std::max(r.bottom, o.bottom)};
    };
    for (const InputPin& p : inputs)
        unite(p.link);
    for (const OutputPin& p : outputs)
        unite(p.link);
    return r;
}

void VOBJEL::rotateRect() {
    // Swaps width and height around the centre: {0, 0, 100, 40} has its centre at (50, 20) and
    // becomes {30, -30, 70, 70}. The result is not held inside the diagram's area here.
    const int32_t w = rect.width(), h = rect.height();
    const int32_t cx = (rect.left + rect.right) / 2, cy = (rect.top + rect.bottom) / 2;
    rect.left = cx - h / 2;
    rect.right = rect.left + h;
    rect.top = cy - w / 2;
    rect.bottom = rect.top + w;
}

int VOBJEL::Rotate() {
    rotateRect();
    orientation = (orientation + 1) % 4;
    // Pins depend on both the new size and the new orientation, so the layout comes after both.
    LayoutPins();
    return 1;
}

// ---- properties and names --------------------------------------------------------------------------
void VOBJEL::BindVariables() {
    if (propWindow) propWindow->reload();
}

void VOBJEL::OpenProperties(const std::string& windowClass) {
    // A window the user has closed may still be held here. It is dropped first, or the next test
    // would raise a dead window instead of opening a new one.
    if (propWindow && propWindow->closed()) propWindow.reset();
    if (propWindow) {
        propWindow->restoreAndRaise();
        return;
    }
    if (owner == nullptr || owner->services.propertyWindows == nullptr) return;
    // The window is 400 x 300, centred below the element's lower right corner.
    const DiagRect where{rect.right - 200, rect.bottom, rect.right + 200, rect.bottom + 300};
    propWindow = owner->services.propertyWindows->open(*this, windowClass, where);
}

void VOBJEL::CloseProperties() {
    propWindow.reset();
}

void VOBJEL::RefreshPropertiesForMode() {
    if (propertyWindow() == nullptr) return;
    // Unfinished edits are dropped before the fields change over to the new mode.
    propWindow->cancelEdits();
    propWindow->adaptToMode(owner != nullptr ? owner->editMode : 0);
}

std::string_view VOBJEL::labelText() const {
    return fieldText(label);
}
void VOBJEL::setLabel(std::string_view text) {
    setFieldText(label, text);
}

std::string_view VOBJEL::outputName(int k) const {
    if (k < 0 || k >= MaxOutputs) return {};
    return fieldText(outputs[static_cast<size_t>(k)].name);
}

void VOBJEL::setOutputName(int k, std::string_view text) {
    if (k >= 0 && k < MaxOutputs) setFieldText(outputs[static_cast<size_t>(k)].name, text);
}

std::string_view VOBJEL::paramName(int k) const {
    if (k < 0 || k >= MaxParams) return {};
    return fieldText(params[static_cast<size_t>(k)].name);
}

void VOBJEL::setParamName(int k, std::string_view text) {
    if (k >= 0 && k < MaxParams) setFieldText(params[static_cast<size_t>(k)].name, text);
}

namespace {
std::string prefixed(const Diagram* owner, std::string_view name) {
    // An unnamed pin stays unnamed; otherwise it would turn into the bare prefix and look like a
    // variable.
    if (name.empty()) return {};
    std::string out =
        owner != nullptr && owner->services.io != nullptr ? owner->services.io->axisPrefix() : "";
    out += name;
    return out;
}
} // namespace

std::string VOBJEL::GetOutputName(int k) {
    return prefixed(owner, outputName(k));
}
std::string VOBJEL::GetParamName(int k) {
    return prefixed(owner, paramName(k));
}

// ---- type table columns ----------------------------------------------------------------------------
uint8_t VOBJEL::InputType(int k) const {
    return k >= 0 && k < MaxInputs ? row().inType[static_cast<size_t>(k)] : 0;
}
uint8_t VOBJEL::ParamType(int k) const {
    return k >= 0 && k < MaxParams ? row().parType[static_cast<size_t>(k)] : 0;
}
uint8_t VOBJEL::OutputType(int k) const {
    return k >= 0 && k < MaxOutputs ? row().outType[static_cast<size_t>(k)] : 0;
}

namespace {
// Without a first algorithm segment on the slave every variable goes to the second.
bool firstSegmentMissing(const Diagram* owner) {
    // With no diagram or no controller link the segment counts as missing too.
    return owner == nullptr || owner->services.io == nullptr || !owner->services.io->firstSegmentDefined();
}
} // namespace

uint8_t VOBJEL::ParamSegment(int k) const {
    // This test comes before the index check, so even an index out of range gives 1 here.
    if (firstSegmentMissing(owner)) return 1;
    return k >= 0 && k < MaxParams ? row().parSegment[static_cast<size_t>(k)] : 0;
}

uint8_t VOBJEL::OutputSegment(int k) const {
    if (firstSegmentMissing(owner)) return 1;
    return k >= 0 && k < MaxOutputs ? row().outSegment[static_cast<size_t>(k)] : 0;
}

float VOBJEL::GetParamValue(int k, int /*i*/) const {
    return k >= 0 && k < MaxParams ? params[static_cast<size_t>(k)].value : 0.0f;
}

void VOBJEL::SetParamValue(float value, int k, int i) {
    // The root stores one value per parameter, so writes to further elements are ignored, while
    // GetParamValue returns the same value for any i.
    if (i == 0 && k >= 0 && k < MaxParams) params[static_cast<size_t>(k)].value = value;
}

float* VOBJEL::ParamValueAddress(int k) {
    return k >= 0 && k < MaxParams ? &params[static_cast<size_t>(k)].value : nullptr;
}

// ---- parameter transfers ---------------------------------------------------------------------------
void VOBJEL::SyncParamByName(const std::string& name, VOBJEL& source, int k) {
    // Copies the source's parameter k into each parameter here with the same full name, prefix
    // included. The search does not stop at the first match, so duplicates are updated as well.
    const int n = std::min(source.ParamValueCount(k), MaxParamValues);
    for (int j = 0; j < std::min(paramCount, MaxParams); ++j) {
        if (GetParamName(j) != name) continue;
        for (int i = 0; i < n; ++i) {
            const float v = source.GetParamValue(k, i);
            SetParamValue(v, j, i);
            if (propWindow) propWindow->setFieldText(j, i, printedC("%g", static_cast<double>(v)));
        }
    }
}

int VOBJEL::ReadParamsFromController() {
    ControllerIo* io = owner != nullptr ? owner->services.io : nullptr;
    // Without a controller link there is nothing to transfer, which counts as success.
    if (io == nullptr) return 0;
    for (int k = 0; k < std::min(paramCount, MaxParams); ++k) {
        if (row().hidden[static_cast<size_t>(k)] != 0) continue;
        const int n = std::clamp(ParamValueCount(k), 0, MaxParamValues);
        // The buffer starts at zero, so after a partial read any element the call left untouched
        // is stored as 0.
        std::array<float, MaxParamValues> values{};
        std::string text;
        const int rc = io->readBlockByName(GetParamName(k),
                                           std::span<float>(values.data(), static_cast<size_t>(n)), text);
        if (rc != 0 && owner->services.pane != nullptr) owner->services.pane->show();
        // A variable the controller does not know keeps its present value and the loop goes on.
        // Any other failure ends the transfer, with the earlier parameters already updated and the
        // window not reloaded.
        if (rc == ReadNoVariable) continue;
        if (rc != ReadOk && rc != ReadPartial) return rc;
        for (int i = 0; i < n; ++i)
            SetParamValue(values[static_cast<size_t>(i)], k, i);
    }
    if (propWindow) propWindow->reload();
    return 0;
}

int VOBJEL::WriteParamsToController() {
    ControllerIo* io = owner != nullptr ? owner->services.io : nullptr;
    if (io == nullptr) return 0;
    for (int k = 0; k < std::min(paramCount, MaxParams); ++k) {
        if (row().hidden[static_cast<size_t>(k)] != 0) continue;
        const std::string name = GetParamName(k);
        ControllerVar var;
        // Names that are not found, or that lie outside the algorithm segments, are passed over
        // without an error.
        if (!io->lookup(name, var) || !io->inAlgorithmSegments(var.address)) continue;
        const int n = std::clamp(ParamValueCount(k), 0, MaxParamValues);
        std::array<uint32_t, MaxParamValues> words{};
        for (int i = 0; i < n; ++i) {
            const float v = GetParamValue(k, i);
            // The address decides the format: 1.5 goes out as the float bits 0x3FC00000 or as the
            // integer 1.
            words[static_cast<size_t>(i)] =
                (var.address & vobjelFloatAddressBit) != 0 ? std::bit_cast<uint32_t>(v) : truncatedWord(v);
        }
        std::string text;
        const int rc =
            io->writeBlockByName(name, std::span<const uint32_t>(words.data(), static_cast<size_t>(n)), text);
        // The first failed write prints its text and ends the transfer; parameters written before
        // it stay written.
        if (rc == 0) continue;
        if (MessagePane* pane = owner->services.pane) {
            pane->show();
            pane->print(text, ErrorMarkColour, nullptr);
        }
        return rc;
    }
    return 0;
}

int VOBJEL::FindText(const std::string& text) {
    // The mark of an earlier search is cleared first, so an element without a hit ends up
    // unmarked.
    selectState = SelNormal;
    const std::string display = blockDisplayName(type);
    MessagePane* pane = owner != nullptr ? owner->services.pane : nullptr;
    int hits = 0;
    auto hit = [&](const std::string& line) {
        // A missing pane only suppresses the printed line; the element is still marked and the hit
        // counted.
        if (pane != nullptr) pane->print(line, FindTextColour, this);
        selectState = SelFound;
        ++hits;
    };
    for (int k = 0; k < std::min(paramCount, MaxParams); ++k) {
        // The whole stored name must match, case included, and without the axis prefix.
        if (paramName(k) == text)
            hit(printedC(" %s, parameter %ld: %s", display.c_str(), static_cast<long>(k),
                         row().parName[static_cast<size_t>(k)]));
    }
    for (int k = 0; k < std::min(outputCount, MaxOutputs); ++k) {
        if (outputName(k) == text) hit(printedC(" %s, output %ld", display.c_str(), static_cast<long>(k)));
    }
    return hits;
}

// ---- shared members --------------------------------------------------------------------------------
int VOBJEL::SetSelectState(int state) {
    // Returns 1 only when the state really changed.
    if (selectState == state) return 0;
    selectState = state;
    return 1;
}

MenuRows VOBJEL::ContextMenuRows(bool classItems) {
    // Outside edit mode the rows that need editing are greyed but still listed, so the menu keeps
    // its shape.
    const bool locked = !editMode();
    MenuRows rows{{"Delete\tDelete", CmdDelete, locked},
                  {"Cut\tCtrl+X", CmdCut, locked},
                  {"Copy\tCtrl+C", CmdCopy, locked},
                  {"Rotate \tCtrl+R", CmdRotate, locked || isLine()},
                  {"Toggle disp mode\tCtrl+D", CmdToggleDisplay, locked},
                  {},
                  {"Selecet all\tCtrl+A", CmdSelectAll},
                  {"Unselecet\tEsc", CmdUnselect}};
    if (!isLine()) {
        rows.push_back({});
        rows.push_back({"Properties...", CmdProperties});
    }
    if (classItems) AddMenuItems(rows);
    return rows;
}

void VOBJEL::DrawLabel(Canvas& dc, int32_t x, int32_t y, int maxChars, unsigned align, std::string_view text,
                       uint32_t colour) {
    // A negative maxChars becomes 0, and a larger one is held at MaxLabelChars.
    const size_t n =
        std::min<size_t>({text.size(), static_cast<size_t>(std::clamp(maxChars, 0, MaxLabelChars)),
                          static_cast<size_t>(MaxLabelChars)});
    dc.text(x, y, text.substr(0, n), colour, fillColour, align);
}

void VOBJEL::AttachLiveMonitor(std::unique_ptr<LiveMonitor>& slot, int refreshDivider) {
    if (owner == nullptr || owner->services.monitors == nullptr) return;
    slot = owner->services.monitors->makeMonitor(*owner);
    // The factory may return nothing, and the slot then stays empty.
    if (!slot) return;
    slot->setRefreshDivider(refreshDivider);
    // The callback holds a bare pointer to this element, so the monitor in the slot must not
    // outlive it.
    slot->onChange = [this] { UpdateLive(); };
}

// ---- the record ----------------------------------------------------------------------------------
void VOBJEL::SaveToRecord(std::span<uint8_t> rec) const {
    RecordOut out(rec);
    out.u32(OffType, static_cast<uint32_t>(type));
    out.u32(OffReserved0, reserved0);
    // Colour and type are written for the record's sake: restoreFromRecord reads neither back.
    out.u32(OffFill, fillColour);
    out.u32(OffFrame, frameColour);
    out.i32(OffRect, rect.left);
    out.i32(OffRect + 4, rect.top);
    out.i32(OffRect + 8, rect.right);
    out.i32(OffRect + 12, rect.bottom);
    out.i32(OffOrientation, orientation);
    putPoint(out, OffGlyph, glyphOffset);
    putPoint(out, OffAnchor, textAnchor);
    out.i32(OffInCount, inputCount);
    out.i32(OffOutCount, outputCount);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const size_t off = OffInputs + i * InputBytes;
        putPoint(out, off, {inputs[i].x, inputs[i].y});
        // The link itself is not saved, only the number of the output it came from.
        out.i32(off + 12, inputs[i].sourceIndex);
    }
    for (size_t j = 0; j < outputs.size(); ++j) {
        const size_t off = OffOutputs + j * OutputBytes;
        putPoint(out, off, {outputs[j].x, outputs[j].y});
        out.array(off + 12, outputs[j].name);
    }
    out.i32(OffDisplayMode, displayMode);
    out.i32(OffSelect, selectState);
    for (size_t k = 0; k < params.size(); ++k) {
        const size_t off = OffParams + k * ParamBytes;
        out.array(off, params[k].name);
        out.f32(off + NameBytes, params[k].value);
    }
    out.u32(OffReserved1, reserved1[0]);
    out.u32(OffReserved1 + 4, reserved1[1]);
    out.array(OffLabel, label);
    out.i32(OffGrabbed, grabbed);
    out.i32(OffParamCount, paramCount);
    out.array(OffReserved2, reserved2);
    // Derived types add their own data after the common fields are in place.
    saveExtension(out);
}

int VOBJEL::restoreFromRecord(std::span<const uint8_t> rec, size_t& used) {
    // Returns 0 on success, 2 when the record is too short, 1 for values out of range, or the
    // extension's own code. The size depends on the type this object was built with. On failure
    // the element is left partly overwritten and used is not set.
    const uint32_t fixed = type == TypeComment ? CommentRecordBytes : RecordBytes;
    if (rec.size() < fixed) return 2;
    const RecordIn in(rec.first(fixed));
    reserved0 = in.u32(OffReserved0);
    frameColour = in.u32(OffFrame);
    rect = {in.i32(OffRect), in.i32(OffRect + 4), in.i32(OffRect + 8), in.i32(OffRect + 12)};
    orientation = in.i32(OffOrientation);
    glyphOffset = getPoint(in, OffGlyph);
    textAnchor = getPoint(in, OffAnchor);
    inputCount = in.i32(OffInCount);
    outputCount = in.i32(OffOutCount);
    // Counts and orientation index fixed arrays and tables: refuse before use.
    if (inputCount < 0 || inputCount > MaxInputs || outputCount < 0 || outputCount > MaxOutputs) return 1;
    if (orientation < 0 || orientation > 3) return 1;
    // Bad coordinates are gathered in one flag and refused after the pins are read, before
    // Normalize computes with them.
    bool coordsOk = coordinateInRange(rect.left) && coordinateInRange(rect.top) &&
                    coordinateInRange(rect.right) && coordinateInRange(rect.bottom) &&
                    coordinateInRange(glyphOffset.x) && coordinateInRange(glyphOffset.y) &&
                    coordinateInRange(textAnchor.x) && coordinateInRange(textAnchor.y);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const size_t off = OffInputs + i * InputBytes;
        inputs[i] = {in.i32(off), in.i32(off + 4), nullptr, in.i32(off + 12)};
        coordsOk = coordsOk && coordinateInRange(inputs[i].x) && coordinateInRange(inputs[i].y);
    }
    for (size_t j = 0; j < outputs.size(); ++j) {
        const size_t off = OffOutputs + j * OutputBytes;
        outputs[j].x = in.i32(off);
        outputs[j].y = in.i32(off + 4);
        // Links start as null, so nothing may follow them until the diagram is wired again.
        outputs[j].link = nullptr;
        in.array(off + 12, outputs[j].name);
        coordsOk = coordsOk && coordinateInRange(outputs[j].x) && coordinateInRange(outputs[j].y);
    }
    if (!coordsOk) return 1;
    displayMode = in.i32(OffDisplayMode);
    selectState = in.i32(OffSelect);
    for (size_t k = 0; k < params.size(); ++k) {
        const size_t off = OffParams + k * ParamBytes;
        in.array(off, params[k].name);
        params[k].value = in.f32(off + NameBytes);
    }
    reserved1 = {in.u32(OffReserved1), in.u32(OffReserved1 + 4)};
    in.array(OffLabel, label);
    grabbed = in.i32(OffGrabbed);
    paramCount = in.i32(OffParamCount);
    in.array(OffReserved2, reserved2);
    // The extension gets the whole record, since its data may lie beyond the fixed part.
    if (int rc = restoreExtension(RecordIn(rec)); rc != 0) return rc;
    // Runs after the extension, so that the checks and any move see the complete element.
    Normalize();
    used = RecordSize();
    return 0;
}

// ---- SimpleRect ------------------------------------------------------------------------------------
SimpleRect::SimpleRect(Diagram* owner_, int32_t x, int32_t y, int type_, int32_t width, int32_t height)
    : VOBJEL(owner_, type_) {
    rect = {x, y, x + width, y + height};
}

void SimpleRect::drawMarking(Canvas& dc) const {
    // The marking is drawn one pixel up and to the left of the element's rectangle. Normal and
    // hovered elements get none.
    const DiagRect r{rect.left - 1, rect.top - 1, rect.right - 1, rect.bottom - 1};
    switch (selectState) {
    case SelSelected:
        dc.dashedRect(r, 6, 6, Black, SelectedMarkColour, 1);
        break;
    case SelError:
        dc.dashedRect(r, 6, 6, ErrorMarkColour, White, 2);
        break;
    case SelFound:
        dc.dashedRect(r, 6, 6, Black, FoundMarkColour, 2);
        break;
    default:
        break;
    }
}

void SimpleRect::DrawBody(Canvas& dc, bool overlayOnly) {
    if (!overlayOnly) {
        dc.setBrush(fillColour);
        DiagRect r = rect;
        if (selectState == SelNormal) {
            dc.setPen(frameColour, 1, PenStyle::Solid);
        } else if (selectState == SelHover) {
            // The thicker hover frame is drawn one pixel further in at the left and top.
            dc.setPen(frameColour, 2, PenStyle::Solid);
            r.left += 1;
            r.top += 1;
        } else {
            // Selected, failed and found elements get their outline from drawMarking, so the body
            // is filled without a frame and reaches one pixel further to meet it.
            dc.setPen(frameColour, 1, PenStyle::Null);
            r.left -= 1;
            r.top -= 1;
        }
        dc.rectangle(r);
        DrawPins(dc);
    }
    // Drawn in both cases, so a call with overlayOnly refreshes the marking without repainting the
    // body.
    drawMarking(dc);
}

int SimpleRect::HitTest(int32_t x, int32_t y, int& distance, bool /*ctrl*/) {
    // The distance is a fixed 3 and is set even on a miss, as grabbed is; only the return value
    // tells whether the point was inside.
    distance = 3;
    grabbed = GrabBody;
    if (!rect.contains(x, y)) return 0;
    // Outside edit mode a hit is always on the body, since no line can be started from a pin.
    if (!editMode()) return 1;
    for (int k = 0; k < std::min(inputCount, MaxInputs); ++k) {
        const InputPin& p = inputs[static_cast<size_t>(k)];
        // Only unlinked pins can be grabbed; a point on a linked one counts as the body.
        if (p.link == nullptr && inPinBox(p.x, p.y, x, y)) grabbed = GrabPin;
    }
    for (int j = 0; j < std::min(outputCount, MaxOutputs); ++j) {
        const OutputPin& p = outputs[static_cast<size_t>(j)];
        if (p.link == nullptr && inPinBox(p.x, p.y, x, y)) grabbed = GrabPin;
    }
    return 1;
}
