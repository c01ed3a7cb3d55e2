/*
 * Creates, normalises and rotates the diagram's blocks and turns them into records and back. Save
 * and restore pairs handle a class's own fields at fixed byte offsets from 1248 on, behind the
 * base part, so both methods of a pair must agree on the offsets; restore returns 0, or a non-zero
 * code to reject the record. Run-time state such as lamps and selections is written but reset on
 * restore. A sub-block holds a nested diagram and passes saving, restoring and mode changes on to
 * it. createElement gives a placed, ready element, makeElement the bare object.
 */
#include "algo/core/blocks.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "algo/core/diagram.h"
#include "algo/core/diagram_image.h"
#include "algo/core/line_c.h"

namespace {

constexpr size_t OffExt = RecordBaseBytes; // 1248: the class's own fields start here

} // namespace

// ---- VCHNGEINNUM ------------------------------------------------------------------------------------
void VCHNGEINNUM::Normalize() {
    SimpleRect::Normalize();
    // AddMenuItems compares the input count with these limits, so Normalize has to run before the
    // menu is built.
    minInputs = minInputsOfClass();
    maxInputs = maxInputsOfClass();
}

void VCHNGEINNUM::AddMenuItems(MenuRows& menu) {
    if (!editMode()) return;
    menu.push_back({});
    // The flag turns true once the count stands at the limit: with limits 2 and 12, a block of 2
    // inputs gets true for removing and false for adding.
    menu.push_back({"Add input", CmdAddInput, inputCount >= maxInputs});
    menu.push_back({"Remove input", CmdRemoveInput, inputCount <= minInputs});
}

void VCHNGEINNUM::saveExtension(RecordOut& out) const {
    // The limits take 1248 and 1252, the reserved words follow from 1256 in steps of 4. VSIGMA
    // continues at 1332 in the same record, which leaves room for 19 words; a longer array would
    // run into its signs.
    out.i32(OffExt, minInputs);
    out.i32(OffExt + 4, maxInputs);
    for (size_t i = 0; i < reservedWords.size(); ++i)
        out.u32(OffExt + 8 + 4 * i, reservedWords[i]);
}

int VCHNGEINNUM::restoreExtension(const RecordIn& in) {
    for (size_t i = 0; i < reservedWords.size(); ++i)
        reservedWords[i] = in.u32(OffExt + 8 + 4 * i);
    return 0; // the range is the class's, set by Normalize
}

// ---- VSIGMA and the gates ----------------------------------------------------------------------------
void VSIGMA::saveExtension(RecordOut& out) const {
    VCHNGEINNUM::saveExtension(out);
    out.array(1332, signs);
    out.bytes(1344, signChars.data(), signChars.size());
}

int VSIGMA::restoreExtension(const RecordIn& in) {
    // The base part is read first, and its error code is passed on unchanged.
    if (int rc = VCHNGEINNUM::restoreExtension(in); rc != 0) return rc;
    in.array(1332, signs);
    // A sign selects one of two characters.
    for (uint8_t s : signs)
        if (s > 1) return 1;
    // Set afresh instead of being read, so sign 0 stands for '+' and 1 for '-' whatever characters
    // the record holds.
    signChars = {'+', '-'};
    return 0;
}

void VAND::saveExtension(RecordOut& out) const {
    VSIGMA::saveExtension(out);
    out.i32(1356, lampState);
}

int VAND::restoreExtension(const RecordIn& in) {
    // The saved lamp state is not read back; a restored gate starts at -1.
    lampState = -1;
    return VSIGMA::restoreExtension(in);
}

void VSELECT::saveExtension(RecordOut& out) const {
    VCHNGEINNUM::saveExtension(out);
    out.i32(1336, lastValid);
    out.i32(1340, selected);
}

int VSELECT::restoreExtension(const RecordIn& in) {
    // Both fields start over, although saveExtension wrote their last values.
    lastValid = 0;
    selected = -1;
    return VCHNGEINNUM::restoreExtension(in);
}

// ---- comparator and zero switch -------------------------------------------------------------------------
void VCOMP::saveExtension(RecordOut& out) const {
    out.i32(1256, lampState);
}

int VCOMP::restoreExtension(const RecordIn& /*in*/) {
    lampState = -1;
    return 0;
}

void ZEROSWITCH::saveExtension(RecordOut& out) const {
    out.i32(1252, lastValid);
    out.i32(1256, selected);
}

// Takes nothing from the record and so cannot fail; the two saved values are ignored.
int ZEROSWITCH::restoreExtension(const RecordIn& /*in*/) {
    lastValid = 0;
    selected = -1;
    return 0;
}

// ---- mirroring blocks -------------------------------------------------------------------------------------
int MirroringBlock::Rotate() {
    // Half a turn, so a block stays within its pair of orientations: 0 and 2 alternate, while 3
    // becomes 5 and then 1. The pins are laid out again to match the new orientation.
    orientation += 2;
    if (orientation >= 4) orientation -= 4;
    LayoutPins();
    return 1;
}

// ---- rational functions, delay, generators
// ------------------------------------------------------------------
void VSRAT::saveExtension(RecordOut& out) const {
    // The numerator has the 52 bytes from 1252 to 1304, that is 13 floats; a larger array would
    // run into the denominator.
    out.i32(1248, order);
    for (size_t i = 0; i < numerator.size(); ++i)
        out.f32(1252 + 4 * i, numerator[i]);
    for (size_t i = 0; i < denominator.size(); ++i)
        out.f32(1304 + 4 * i, denominator[i]);
}

int VSRAT::restoreExtension(const RecordIn& in) {
    order = in.i32(1248);
    // A bad order rejects the record before a coefficient is read. By then order already holds the
    // bad value, so a rejected block must not be used further.
    if (order < 1 || order > MaxRatOrder) return 1;
    for (size_t i = 0; i < numerator.size(); ++i)
        numerator[i] = in.f32(1252 + 4 * i);
    for (size_t i = 0; i < denominator.size(); ++i)
        denominator[i] = in.f32(1304 + 4 * i);
    return 0;
}

void DELAY::saveExtension(RecordOut& out) const {
    out.i32(1248, capacity);
}

int DELAY::restoreExtension(const RecordIn& in) {
    capacity = in.i32(1248);
    return 0;
}

int VWAVESIN::restoreExtension(const RecordIn& /*in*/) {
    // This block has a fixed size: the far corner is computed from left and top, which must
    // already hold the restored position, and a saved width or height is dropped.
    rect.right = rect.left + WaveBlockSize;
    rect.bottom = rect.top + WaveBlockSize;
    return 0;
}

// ---- look-up tables
// -------------------------------------------------------------------------------------------
void LUT1IN::saveExtension(RecordOut& out) const {
    // The types with tables of their own write values as well; the variants with external inputs
    // store just the size. The y values have the 80 bytes from 1252 to 1332, exactly 20 floats,
    // and the x values follow.
    out.i32(1248, tableSize);
    if (type == TypeLut1 || type == TypeLut1Xy)
        for (size_t i = 0; i < yValues.size(); ++i)
            out.f32(1252 + 4 * i, yValues[i]);
    if (type == TypeLut1Xy)
        for (size_t i = 0; i < xValues.size(); ++i)
            out.f32(1332 + 4 * i, xValues[i]);
}

int LUT1IN::restoreExtension(const RecordIn& in) {
    // A table longer than the 20 kept values lives in the controller only.
    tableSize = std::max(in.i32(1248), 2);
    if (type == TypeLut1 || type == TypeLut1Xy)
        for (size_t i = 0; i < yValues.size(); ++i)
            yValues[i] = in.f32(1252 + 4 * i);
    if (type == TypeLut1Xy)
        for (size_t i = 0; i < xValues.size(); ++i)
            xValues[i] = in.f32(1332 + 4 * i);
    return 0;
}

// k is the parameter's position in the type table: Y_table is the third parameter of the LUT 1D
// row, hence 2. Null marks a parameter without a table, which the methods below hand to VOBJEL.
std::array<float, MaxLutSize>* LUT1::tableOf(int k) {
    return k == 2 ? &yValues : nullptr;
}

// In the x-y row X_table and Y_table are the first two parameters, hence 0 and 1.
std::array<float, MaxLutSize>* LUT1XY::tableOf(int k) {
    if (k == 0) return &xValues;
    return k == 1 ? &yValues : nullptr;
}

int LUT1::ParamValueCount(int k) const {
    return tableOf(k) != nullptr ? std::max(tableSize, 2) : 1;
}

float LUT1::GetParamValue(int k, int i) const {
    const auto* t = tableOf(k);
    if (t == nullptr) return VOBJEL::GetParamValue(k, i);
    return i >= 0 && i < MaxLutSize ? (*t)[static_cast<size_t>(i)] : 0.0f;
}

void LUT1::SetParamValue(float value, int k, int i) {
    auto* t = tableOf(k);
    if (t == nullptr) {
        VOBJEL::SetParamValue(value, k, i);
        return;
    }
    if (i >= 0 && i < MaxLutSize) (*t)[static_cast<size_t>(i)] = value;
}

// For a table the pointer leads to MaxLutSize floats, so a caller must stop there even when
// ParamValueCount is larger.
float* LUT1::ParamValueAddress(int k) {
    auto* t = tableOf(k);
    return t != nullptr ? t->data() : VOBJEL::ParamValueAddress(k);
}

// ---- custom code blocks
// ------------------------------------------------------------------------------------------
VCASTUM::VCASTUM(Diagram* owner, int type) : SimpleRect(owner, type) {
    // The arrays are filled over their full length, so a pin or parameter added later already has
    // a type and a segment: float, in the second segment.
    inTypes.fill(DataFloat);
    parTypes.fill(DataFloat);
    outTypes.fill(DataFloat);
    parSegments.fill(1);
    outSegments.fill(1);
    setFieldText(sourceFile, type == TypeCastumC ? "func1.c" : "kestra.asm", sourceFile.size() - 1);
}

int VCASTUM::openCodeEditor(const std::string& program, const std::string& slaveDir) {
    return editor.open(program, source(), slaveDir, routine());
}

void VCASTUM::Normalize() {
    SimpleRect::Normalize();
    // The user declares this block's parameters; the table's count does not apply.
    paramCount = std::clamp(ownParamCount_, 0, MaxParams);
    // Growing to the minimum size moves the right and bottom edges; the top left corner stays in
    // place.
    rect.right = std::max(rect.right, rect.left + CustomMinSize);
    rect.bottom = std::max(rect.bottom, rect.top + CustomMinSize);
    // No editor runs for a block just made or read back.
    if (!editor.running()) editorLink = {0, -1, -1, -1};
}

void VCASTUM::SetPinCounts(int ins, int outs) {
    // The counts are compared after the root's setter has run, since it may limit the request. The
    // block is resized just when a count really changed, so otherwise its present size survives.
    const int32_t insBefore = inputCount, outsBefore = outputCount;
    VOBJEL::SetPinCounts(ins, outs);
    if (inputCount != insBefore || outputCount != outsBefore) resizeAlongPins();
    LayoutPins();
}

void VCASTUM::setCounts(int ins, int pars, int outs) {
    // Done ahead of the early return below, because a new parameter count must be kept even when
    // the pins stay the same.
    setOwnParamCount(pars);
    const int32_t insBefore = inputCount, outsBefore = outputCount;
    // Twelve inputs and eight outputs fit the pin arrays; the root's setter stops one short.
    inputCount = std::clamp(ins, 0, MaxInputs);
    outputCount = std::clamp(outs, 0, MaxOutputs);
    if (inputCount == insBefore && outputCount == outsBefore) return;
    resizeAlongPins();
    LayoutPins();
}

// Sets the length of the side that carries the pins, 12 units a pin plus 5: 12 inputs and 3
// outputs give 12 * 12 + 5 = 149. The result replaces the old length, so removing pins shrinks the
// block again, down to CustomMinSize.
void VCASTUM::resizeAlongPins() {
    const int32_t m = std::max(inputCount, outputCount);
    const int32_t along = std::max<int32_t>(CustomMinSize, 12 * m + 5);
    // The pins lie on the left and right edges in orientations 0 and 2, on top and bottom in 1 and 3.
    if ((orientation & 1) == 0)
        rect.bottom = rect.top + along;
    else
        rect.right = rect.left + along;
}

// Compares just the entries in use, up to the three counts, so leftovers of removed pins do not
// matter. A segment byte passes as default when it is non-zero, not just when it is the 1 that
// setDefaultTypes writes.
bool VCASTUM::atDefaultTypes() const {
    for (int k = 0; k < std::clamp(inputCount, 0, MaxInputs); ++k)
        if (inTypes[static_cast<size_t>(k)] != DataFloat) return false;
    for (int k = 0; k < std::clamp(paramCount, 0, MaxParams); ++k)
        if (parTypes[static_cast<size_t>(k)] != DataFloat || parSegments[static_cast<size_t>(k)] == 0)
            return false;
    for (int k = 0; k < std::clamp(outputCount, 0, MaxOutputs); ++k)
        if (outTypes[static_cast<size_t>(k)] != DataFloat || outSegments[static_cast<size_t>(k)] == 0)
            return false;
    return true;
}

void VCASTUM::setDefaultTypes() {
    inTypes.fill(DataFloat);
    parTypes.fill(DataFloat);
    outTypes.fill(DataFloat);
    parSegments.fill(1);
    outSegments.fill(1);
}

// Keeps the count twice: paramCount takes effect at once, and ownParamCount_ is the copy from
// which Normalize sets it again after the base class has run.
void VCASTUM::setOwnParamCount(int n) {
    ownParamCount_ = std::clamp(n, 0, MaxParams);
    paramCount = ownParamCount_;
}

namespace {
// An index outside the array answers 0, which differs from DataFloat and so reads as an integer
// type, or as the first segment.
template <size_t N> uint8_t byteAt(const std::array<uint8_t, N>& a, int k) {
    return k >= 0 && static_cast<size_t>(k) < N ? a[static_cast<size_t>(k)] : 0;
}
} // namespace

// The type getters answer from the block's own arrays and not from the type table, since two
// custom blocks of one type may declare different pins.
uint8_t VCASTUM::InputType(int k) const {
    return byteAt(inTypes, k);
}
uint8_t VCASTUM::ParamType(int k) const {
    return byteAt(parTypes, k);
}
uint8_t VCASTUM::OutputType(int k) const {
    return byteAt(outTypes, k);
}
// The table's segment bytes of these rows are 0, so the root answers 1 only
// when the slave has no first segment.
uint8_t VCASTUM::ParamSegment(int k) const {
    return VOBJEL::ParamSegment(k) != 0 ? 1 : byteAt(parSegments, k);
}
uint8_t VCASTUM::OutputSegment(int k) const {
    return VOBJEL::OutputSegment(k) != 0 ? 1 : byteAt(outSegments, k);
}

void VCASTUM::saveExtension(RecordOut& out) const {
    // The five byte arrays lie back to back: 12 input types from 1248, 15 parameter types from
    // 1260, 8 output types from 1275, 15 parameter segments from 1283 and 8 output segments from
    // 1298, ending at 1306. A change of MaxInputs, MaxParams or MaxOutputs would break these
    // offsets.
    out.array(1248, inTypes);
    out.array(1260, parTypes);
    out.array(1275, outTypes);
    out.array(1283, parSegments);
    out.array(1298, outSegments);
    out.array(1306, routineName);
    out.array(1336, sourceFile);
    // Written for the C type alone; the test in restoreExtension has to stay the same.
    if (type == TypeCastumC) out.array(1604, passing);
}

int VCASTUM::restoreExtension(const RecordIn& in) {
    in.array(1248, inTypes);
    in.array(1260, parTypes);
    in.array(1275, outTypes);
    in.array(1283, parSegments);
    in.array(1298, outSegments);
    in.array(1306, routineName);
    in.array(1336, sourceFile);
    if (type == TypeCastumC) in.array(1604, passing);
    editorLink = {0, -1, -1, -1};
    // paramCount must already hold the record's count here. Without this copy the next Normalize
    // would replace it with the old ownParamCount_.
    ownParamCount_ = paramCount;
    return 0;
}

// ---- variable box and assignment
// ------------------------------------------------------------------------------------
VVAR::~VVAR() {
    // The slot is borrowed from the owner's pool and goes back here, so the owner and its pool
    // must outlive the box. A negative slot means that nothing is borrowed.
    if (slot >= 0 && owner != nullptr) owner->pool().giveBack(slot);
}

bool VVAR::borrowField(std::string_view name, uint32_t k) {
    if (owner == nullptr) return false;
    // The old slot goes back before a new one is asked for, so a failed borrow leaves the box
    // without a field, not with its former one. Without an owner the call fails and changes
    // nothing.
    if (slot >= 0) owner->pool().giveBack(slot);
    slot = owner->pool().borrow(name, static_cast<int>(k));
    if (slot < 0) return false;
    PlaceFields();
    return true;
}

// The pool's name has priority; varName serves while no valid slot is held.
std::string VVAR::boundName() const {
    if (slot >= 0 && owner != nullptr && owner->pool().valid(slot)) return owner->pool().name(slot);
    return std::string(fieldText(varName));
}

void VVAR::LayoutPins() {
    const int32_t w = rect.width();
    // Orientation 0 has the input on the left and the output on the right; another value swaps
    // them. Starting from 0, Rotate switches between 0 and 2, so these two layouts are enough.
    const bool forward = orientation == 0;
    inputs[0].x = forward ? 0 : w - PinBox;
    inputs[0].y = 6;
    outputs[0].x = forward ? w - PinBox : 0;
    outputs[0].y = 6;
}

int VVAR::Rotate() {
    orientation += 2;
    if (orientation >= 4) orientation -= 4;
    LayoutPins();
    return 1;
}

int VVAR::CycleDisplayMode() {
    displayMode = (displayMode + 1) % 4;
    PlaceFields();
    return 1;
}

void VVAR::SetDisplayMode(int mode) {
    displayMode = mode;
    PlaceFields();
}

void VVAR::saveExtension(RecordOut& out) const {
    // The live field, its slot and its widgets belong to this process: zeros.
    std::array<char, VarNameBytes> name{};
    // Saves the name the pool gives now, not the one in varName, cut to 15 characters. The local
    // array starts as zeros, so the rest of the 40 bytes is defined.
    setFieldText(name, boundName(), NameBytes - 1);
    out.array(1272, name);
    out.u32(1312, kind);
    out.array(1316, reservedA);
    out.u32(1332, reservedB);
    out.i32(1336, driven);
}

int VVAR::restoreExtension(const RecordIn& in) {
    in.array(1272, varName);
    // The name is at most 15 characters whatever the 40 bytes hold.
    std::array<char, VarNameBytes> cut{};
    setFieldText(cut, fieldText(varName), NameBytes - 1);
    varName = cut;
    kind = in.u32(1312);
    in.array(1316, reservedA);
    reservedB = in.u32(1332);
    driven = in.i32(1336);
    // With -1, borrowField has no slot to give back, so this is meant for a box that has borrowed
    // nothing yet. If the borrow fails, the record is rejected with 4.
    slot = -1;
    return borrowField(fieldText(varName), kind) ? 0 : 4;
}

int VASSIGN::restoreExtension(const RecordIn& in) {
    // An assignment has no output, whatever count was there before.
    outputCount = 0;
    return VVAR::restoreExtension(in);
}

// ---- sub-blocks
// ---------------------------------------------------------------------------------------------------
VGROUP::VGROUP(Diagram* owner_, int type_)
    : WithLiveMonitor<SimpleRect>(owner_, type_), inside_(std::make_unique<Diagram>(owner_, this)) {
    inside_->insideOwner = this;
    // The services are copied before the window is made, because the window factory is one of
    // them.
    if (owner_ != nullptr) inside_->services = owner_->services;
    if (inside_->services.groupWindows != nullptr) window_ = inside_->services.groupWindows->make(*this);
}

VGROUP::VGROUP(Diagram* owner_, int32_t x, int32_t y, int type_, int32_t width, int32_t height)
    : VGROUP(owner_, type_) {
    // The delegated constructor has already asked for the window, so the factory sees the block
    // before it gets this rectangle.
    rect = {x, y, x + width, y + height};
}

VGROUP::~VGROUP() {
    // The window was made from this block, so it goes first, while the nested diagram and the
    // other members still exist.
    window_.reset();
}

void VGROUP::setPassword(std::string_view text) {
    setFieldText(passwordBytes, text, PasswordBytes);
}

void VGROUP::Normalize() {
    WithLiveMonitor<SimpleRect>::Normalize();
    const int32_t sw = owner != nullptr ? owner->screenWidth : 1920;
    const int32_t sh = owner != nullptr ? owner->screenHeight : 1080;
    DiagRect& w = windowRect;
    // Left and top are corrected first because the tests of right and bottom build on them. On a
    // screen 1920 wide, left 2000 becomes 0; right 2500 is then not below 0 + 1920 and is set to
    // the minimum width.
    if (w.left < 0 || w.left >= sw) w.left = 0;
    if (w.top < 0 || w.top >= sh) w.top = 0;
    if (w.right < w.left + GroupWindowMinWidth || w.right >= w.left + sw)
        w.right = w.left + GroupWindowMinWidth;
    if (w.bottom < w.top + GroupWindowMinHeight || w.bottom >= w.top + sh)
        w.bottom = w.top + GroupWindowMinHeight;
    if (enableCondition < 0 || enableCondition > MaxEnableCondition) enableCondition = 0;
}

uint32_t VGROUP::RecordSize() const {
    // The block's own part has a fixed length and the image of the nested diagram follows it, so
    // the size changes with the contents. SaveToRecord needs a span with room for both.
    return RecordBytes + static_cast<uint32_t>(imageSize(*inside_, true));
}

void VGROUP::SaveToRecord(std::span<uint8_t> out) const {
    WithLiveMonitor<SimpleRect>::SaveToRecord(out.first(RecordBytes));
    writeImage(*inside_, true, 0, 0, out.subspan(RecordBytes));
}

void VGROUP::saveExtension(RecordOut& out) const {
    out.i32(1248, windowRect.left);
    out.i32(1252, windowRect.top);
    out.i32(1256, windowRect.right);
    out.i32(1260, windowRect.bottom);
    out.i32(1268, passwordSet);
    out.i32(1272, unlocked);
    out.array(1276, passwordBytes);
    out.i32(1292, enableInput);
    out.i32(1296, enableCondition);
    out.i32(1312, liveState);
}

int VGROUP::restoreExtension(const RecordIn& in) {
    windowRect = {in.i32(1248), in.i32(1252), in.i32(1256), in.i32(1260)};
    // A coordinate out of range rejects the record, while one that is merely off the screen is
    // left for Normalize to correct.
    if (!coordinateInRange(windowRect.left) || !coordinateInRange(windowRect.top) ||
        !coordinateInRange(windowRect.right) || !coordinateInRange(windowRect.bottom))
        return 1;
    passwordSet = in.i32(1268);
    // The saved value is ignored: a restored sub-block starts with 0 here, while passwordSet and
    // the password bytes come back from the record.
    unlocked = 0;
    in.array(1276, passwordBytes);
    enableInput = in.i32(1292);
    enableCondition = in.i32(1296);
    liveState = -1;
    return 0;
}

int VGROUP::restoreFromRecord(std::span<const uint8_t> rec, size_t& used) {
    // If the base part fails, the nested diagram is not touched. Once it has been cleared, a later
    // failure leaves the former contents gone.
    if (int rc = WithLiveMonitor<SimpleRect>::restoreFromRecord(rec, used); rc != 0) return rc;
    // The inside follows the record; it may use what is left of the image.
    inside_->clear();
    size_t nested = 0;
    if (int rc = restoreNestedImage(*inside_, rec.subspan(RecordBytes), nested); rc != 0) return rc;
    // Reports both parts together, so that the reader of the surrounding image finds the next
    // record behind the nested one.
    used = RecordBytes + nested;
    // The inside's undo ring starts from what was restored.
    if (inside_->services.hooks != nullptr)
        inside_->services.hooks->opened(*inside_, rec.subspan(RecordBytes, nested));
    return 0;
}

void VGROUP::OnEditModeChanged(int mode) {
    if (window_) window_->editModeChanged(mode);
    // A sub-block among the elements repeats these steps for its own inside, so the mode reaches
    // the whole tree.
    inside_->editMode = mode;
    for (auto& e : inside_->elements)
        e->OnEditModeChanged(mode);
}

void VGROUP::AfterSave() {
    // Clears the mark at this level and tells the hooks, then goes on through the elements, so
    // that deeper sub-blocks count as saved too.
    inside_->modified = false;
    if (inside_->services.hooks != nullptr) inside_->services.hooks->saved(*inside_);
    for (auto& e : inside_->elements)
        e->AfterSave();
}

void VGROUPIN::saveExtension(RecordOut& out) const {
    out.i32(1248, pinNumber);
}

int VGROUPIN::restoreExtension(const RecordIn& in) {
    // Restored pins follow those already numbered until the window renumbers them.
    const int64_t n = static_cast<int64_t>(in.i32(1248)) + PinRestoreOffset;
    // The sum is made in 64 bits and capped, so a saved 2147483647 stays at that value instead of
    // overflowing when the offset is added.
    pinNumber = static_cast<int32_t>(std::min<int64_t>(n, std::numeric_limits<int32_t>::max()));
    return 0;
}

// ---- comment
// ---------------------------------------------------------------------------------------------------------
void VCOMMENT::saveExtension(RecordOut& out) const {
    // The reserved area has the 120 bytes from 1248 to 1368 and is carried along without being
    // interpreted.
    out.array(1248, reservedArea);
    out.array(1368, commentText);
}

int VCOMMENT::restoreExtension(const RecordIn& in) {
    in.array(1248, reservedArea);
    in.array(1368, commentText);
    return 0;
}

// ---- making elements
// ---------------------------------------------------------------------------------------------------
namespace {

// Gives the constructors one common signature, so that a table of function pointers indexed by
// type code can pick the class.
template <class T> std::unique_ptr<VOBJEL> make(Diagram* owner, int type) {
    return std::make_unique<T>(owner, type);
}

using Maker = std::unique_ptr<VOBJEL> (*)(Diagram*, int);

// clang-format off
constexpr Maker Makers[BlockTypeCount] = {
    nullptr, make<SimpleRect>, nullptr, make<VSIGMA>, make<VVAR>, make<VGAIN>, make<VINTEGRAL>, make<VLIMIT>,
    make<VSOF>, make<VGAINP>, make<VGAINP1>, make<SCINT>, make<VABS>, make<VDZ>, make<VSQRT>, make<VLPF>,
    make<VDIFF>, make<VMAX>, make<VMIN>, make<VDIV>, make<VSELECT>, make<VSIGN>, make<VINTLIMIT>, make<VFLOAT>,
    make<VSINUS>, make<VCOSINUS>, make<VLPF1>, make<VLAG>, make<VLEAD>, make<VCOMP>, make<VINT>, make<VDZMINMAX>,
    make<VCASTUM>, make<VLIMITUPDN>, make<VINTLIMITUPDN>, make<VINTLIMITOFFS>, make<VQUANT>, make<VWAVESIN>,
    make<VWAVESQR>, make<DELAY>, make<VPI>, make<VSRAT>, make<VZRAT>, make<VWNOISE>, make<VWTRIG>,
    make<VSEPERATOR>, make<ZEROSWITCH>, make<VAND>, make<VOR>, make<VXOR>, make<VGROUP>, make<VMODULO>,
    make<VGROUPIN>, make<VGROUPOUT>, make<VCASTUMC>, make<VASSIGN>, make<LUT1>, make<LUT1XY>, make<LUT1IN>,
    make<LUT1XYIN>, make<VCOMMENT>,
};
// clang-format on

// Size and pins of a new element where its class fixes them; the block
// library refines the rest.
struct NewShape {
    // These defaults apply to a type without a row in ShapeRows: 40 by 40 with one input and one
    // output.
    int32_t width = 40, height = 40;
    int inputs = 1, outputs = 1;
};

struct ShapeRow {
    int type;
    NewShape shape;
};

// clang-format off
constexpr ShapeRow ShapeRows[] = {
    {TypeVar, {135, 40, 1, 1}},
    {TypeAssign, {135, 40, 1, 0}},
    {TypeSigma, {40, 12 * 2 + 5, 2, 1}},
    {TypeGain, {48, 36, 2, 1}},
    {TypeGainP, {48, 36, 1, 1}},
    {TypeGainP1, {48, 36, 1, 1}},
    {TypeIntegral, {30, 44, 1, 1}},
    {TypeScInt, {30, 44, 1, 1}},
    {TypeLimit, {50, 60, 1, 1}},
    {TypeLimitUpDn, {50, 60, 1, 1}},
    {TypeIntLimit, {50, 60, 1, 1}},
    {TypeIntLimitUpDn, {50, 60, 1, 1}},
    {TypePi, {50, 60, 1, 1}},
    {TypeIntLimitOffs, {50, 60, 3, 1}},
    {TypeDz, {25, 25, 1, 1}},
    {TypeDzMinMax, {25, 25, 1, 1}},
    {TypeQuant, {26, 26, 1, 1}},
    {TypeSof, {36, 44, 1, 1}},
    {TypeLpf, {36, 44, 1, 1}},
    {TypeLpf1, {36, 44, 1, 1}},
    {TypeLag, {36, 44, 1, 1}},
    {TypeLead, {36, 44, 1, 1}},
    {TypeSrat, {36, 44, 1, 1}},
    {TypeZrat, {36, 44, 1, 1}},
    {TypeAbs, {22, 22, 1, 1}},
    {TypeSqrt, {22, 22, 1, 1}},
    {TypeSign, {23, 23, 1, 1}},
    {TypeDiv, {30, 30, 2, 1}},
    {TypeModulo, {30, 30, 2, 1}},
    {TypeSinus, {27, 27, 1, 1}},
    {TypeCosinus, {27, 27, 1, 1}},
    {TypeToFloat, {27, 27, 1, 1}},
    {TypeToInt, {27, 27, 1, 1}},
    {TypeDiff, {36, 36, 1, 1}},
    {TypeMax, {40, 40, 2, 1}},
    {TypeMin, {40, 40, 2, 1}},
    {TypeAnd, {40, 40, 2, 1}},
    {TypeOr, {40, 40, 2, 1}},
    {TypeXor, {40, 40, 2, 1}},
    {TypeSelect, {40, 50, 3, 1}},
    {TypeWaveSin, {WaveBlockSize, WaveBlockSize, 0, 1}},
    {TypeWaveSqr, {WaveBlockSize, WaveBlockSize, 0, 1}},
    {TypeWNoise, {WaveBlockSize, WaveBlockSize, 0, 1}},
    {TypeWTrig, {WaveBlockSize, WaveBlockSize, 0, 1}},
    {TypeCastum, {CustomMinSize, CustomMinSize, 1, 1}},
    {TypeCastumC, {CustomMinSize, CustomMinSize, 1, 1}},
    {TypeComp, {34, 34, 2, 1}},
    {TypeZeroSwitch, {40, 53, 4, 1}},
    {TypeDelay, {34, 26, 1, 1}},
    {TypeLut1, {35, 35, 1, 1}},
    {TypeLut1Xy, {35, 35, 1, 1}},
    {TypeLut1In, {40, 40, 2, 1}},
    {TypeLut1XyIn, {40, 45, 3, 1}},
    {TypeSeparator, {10, 40, 0, 0}},
    {TypeGroup, {80, 70, 0, 0}},
    {TypeGroupIn, {46, 20, 0, 1}},
    {TypeGroupOut, {46, 20, 1, 0}},
    {TypeComment, {80, 35, 0, 0}},
};
// clang-format on

NewShape newShape(int type) {
    // The search goes by type, so the order of the rows is free; of two rows with the same type
    // the first would count.
    for (const ShapeRow& row : ShapeRows)
        if (row.type == type) return row.shape;
    return {};
}

} // namespace

std::unique_ptr<VOBJEL> makeElement(int type, Diagram* owner) {
    if (type < FirstElementType || type > LastElementType) return nullptr;
    // The line needs its own branch ahead of the table: its constructor takes no type, and its
    // place in Makers is null.
    if (type == TypeLine) return std::make_unique<LineC>(owner);
    return Makers[type](owner, type);
}

std::unique_ptr<VOBJEL> createElement(int type, Diagram* owner, int32_t x, int32_t y) {
    // A line gets its position through the constructor and has no row in ShapeRows, so it skips
    // the shape and pin steps below.
    if (type == TypeLine) {
        auto line = std::make_unique<LineC>(owner, x, y);
        line->Normalize();
        return line;
    }
    std::unique_ptr<VOBJEL> e = makeElement(type, owner);
    if (!e) return nullptr;
    const NewShape s = newShape(type);
    // Has to come before Normalize and LayoutPins: a custom block checks this size against its
    // minimum, and a variable box places its pins by the width.
    e->rect = {x, y, x + s.width, y + s.height};
    e->inputCount = s.inputs;
    e->outputCount = s.outputs;
    if (type == TypeComment) e->frameColour = CommentFrameColour;
    // Catches the assignment too, which builds on VVAR. The display mode is set first because
    // borrowField places the fields. If the borrow fails, as it does without an owner, the
    // half-made element is destroyed and the caller gets null.
    if (auto* box = dynamic_cast<VVAR*>(e.get())) {
        box->displayMode = 2;
        if (!box->borrowField(NewVariableName, KindAxis)) return nullptr;
        setFieldText(box->varName, NewVariableName, NameBytes - 1);
    }
    e->Normalize();
    e->LayoutPins();
    if (auto* group = dynamic_cast<VGROUP*>(e.get())) {
        nameNewSubBlock(*group);
        Diagram& inside = group->inside();
        // A new sub-block takes the mode of the diagram it is placed in, or 1 when it has no
        // owner.
        inside.editMode = owner != nullptr ? owner->editMode : 1;
        // The inside's undo ring starts from the empty diagram.
        std::vector<uint8_t> empty;
        if (inside.services.hooks != nullptr && BuildImage(inside, true, 0, 0, empty))
            inside.services.hooks->opened(inside, empty);
    }
    return e;
}
