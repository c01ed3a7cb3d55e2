// The axis widgets: rows bound by a typed or given name, the phase count,
// the jog slider with its sequences, the travel slider and the phase-error
// gauge.
//
// The jog slider's sequences are small state machines: each call of
// runSequence does one step, and a step that must let the drive settle sets
// a time before which the next call does nothing, so the GUI thread never
// sleeps through them.
#include "mainwin/ui/widget_axis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "comm/ui/name_fields.h"
#include "comm/xnr_answer_router.h"
#include "comm/xnr_database.h"
#include "mainwin/ui/gui_main_par.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/sliders.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int NameFieldGap = 4;
constexpr int NameFieldLength = 40;
constexpr int NameListRowWidth = 50;
constexpr int FieldHeight = 16;
constexpr int RelaySettleMs = 100;
constexpr int EnableWaitMs = 200; // 20 x 10 ms
constexpr int LocateSettleMs = 5;
constexpr int RampSteps = 50;
constexpr double RampStepMin = 0.0001;
constexpr uint32_t LocateNow = 0x80000001u;
constexpr int JogTargetEvery = 4;
constexpr int ProfileIdle = 0;
constexpr int ProfileStopped = 6;
constexpr int GaugeRadius = 22;
constexpr double GaugeArcStart = 3 * std::numbers::pi / 2;
constexpr double GaugeArcEnd = -std::numbers::pi / 2;
constexpr double PhaseTicks[] = {-36.0, 36.0};
constexpr plat::Colorref PhaseTickColours[] = {0x9600, 255};
constexpr double TravelPadFraction = 0.02;
constexpr int TravelMinSpan = 100;
constexpr int TravelTextDy = 14;

// The database of a network object as the name fields read it.
class NetSource final : public XnrNameSource {
  public:
    explicit NetSource(const XnrInt* net) : net_(net) {}
    void withDatabase(const std::function<void(const XnrDataBase*)>& use) const override {
        // Without a network the callback still runs, but it gets a null database, so code passed
        // in here has to accept null.
        if (net_ == nullptr)
            use(nullptr);
        else
            net_->withDatabase(use);
    }

  private:
    const XnrInt* net_;
};

// Looks `name` up for `slave` and takes the variable's write protection, type
// and element stride into `w`; the address (XnrObjUnresolved when the name is
// unknown) and the variable's size code.
int32_t lookUpVariable(XnrAnswerRouter& net, const std::string& name, int slave, XNROBJ& w,
                       uint8_t& sizeCode) {
    // On an unknown name the protection, type and stride in `w` keep their earlier values, so a
    // caller must test the returned address before it relies on them. Only `sizeCode` is reset in
    // either case.
    int length = 0, kind = 0, stride = 0;
    sizeCode = 0;
    const int32_t a = net.lookupVarInfo(name, slave, length, sizeCode, kind, stride);
    if (a != XNROBJ::XnrObjUnresolved) {
        w.writeProtected = (sizeCode & AttributeWriteProtected) != 0 ? 1 : 0;
        w.typeCode = static_cast<uint8_t>(kind);
        // A stride below 1 is raised to 1, because PARVAR::setElement() multiplies by it: with a
        // stride of 0 each element would land on the same address.
        w.elementStride = static_cast<uint8_t>(std::max(stride, 1));
    }
    return a;
}

} // namespace

// One record is shared by the widgets here. refreshSTable() fills it and the widgets read it
// afresh on each use, so a slave change reaches them without a copy to update.
STableInfo& currentSTable() {
    static STableInfo info;
    return info;
}

void refreshSTable(XnrInt* net, int slave) {
    STableInfo& t = currentSTable();
    // The reset comes before the null test, so a missing network leaves address -100 and length 0
    // rather than the table of the previous slave.
    t = STableInfo{};
    if (net == nullptr) return;
    int length = 0, kind = 0;
    t.address = net->lookupVar("s_table", slave, length, kind);
    t.length = t.address != XNROBJ::XnrObjUnresolved ? length : 0;
}

// ---- PARVAR ---------------------------------------------------------------------------------

PARVAR::PARVAR(GuiMainPar* owner, const char* name, int kind, int x, int y, int nameWidth, int fieldWidth,
               int tag_, int elementCount_, AxisVarTable* table)
    : PAR(owner, "", -1, x, y, tag_, fieldWidth, 0, 0, plat::rgb(255, 255, 255), 6, elementCount_, 0, nullptr,
          table),
      kind_(std::clamp(kind, 0, 1)) {
    // The name field sits left of the value field and ends NameFieldGap pixels before it: with x =
    // 200 and nameWidth = 80 it covers 116 to 196. bind() reads the variable's name back from this
    // field.
    nameField_ = owner->addField(x - nameWidth - NameFieldGap, y, nameWidth, FieldHeight, NameFieldLength,
                                 nameEntered, this, NameListRowWidth, owner->network(), 0,
                                 kind_ == 0 ? ParVarGeneralColour : ParVarAxisColour);
    if (nameField_ != nullptr) {
        nameField_->placeholder = ParVarNoName;
        nameField_->setText(name != nullptr && name[0] != 0 ? name : ParVarNoName);
    }
}

void PARVAR::nameEntered(baseWnd*, void* argument) {
    auto* self = static_cast<PARVAR*>(argument);
    // The argument is a raw pointer kept by the field's callback, so it is checked against the
    // live widgets before anything is read through it.
    if (!isLiveWidget(self)) return;
    self->bind();
    self->beginEdit();
}

// "n^name" sets the slave override to n; a name without it watches the table's slave.
void PARVAR::parseName(std::string& name) {
    // The override is cleared first, so a name typed without a caret drops the slave chosen by an
    // earlier one. "2^pos" gives slave 2 and "pos". In "x^pos" the number does not end at the
    // caret, so the override stays -1, yet the part up to the caret is still removed.
    slaveOverride = -1;
    const size_t caret = name.find('^');
    if (caret == std::string::npos) return;
    char* end = nullptr;
    const long s = std::strtol(name.c_str(), &end, 10);
    if (end == name.c_str() + caret && s >= 0 && s < SlaveReplyCodeCount)
        slaveOverride = static_cast<int32_t>(s);
    name.erase(0, caret + 1);
}

void PARVAR::bind() {
    // Address and row are cleared before the lookup, so an empty name, "...", a missing network or
    // an unknown variable all leave the row unbound. The remaining steps still run in that case,
    // which refreshes the colour, the shown value and the full name, and informs the owner and the
    // callback.
    address = baseAddress_ = XnrObjUnresolved;
    row = -1;
    std::string name = nameField_ != nullptr ? nameField_->text : std::string();
    parseName(name);
    if (slaveOverride >= 0 && nameField_ != nullptr)
        nameField_->setText(printedC("%ld^%s", long{slaveOverride}, name.c_str()));
    // The prefix is added after the slave part is cut off and after the field's text is rewritten,
    // so it goes into the lookup but never appears in the name field.
    if (kind_ == 1 && table_ != nullptr) name = table_->prefix() + name;
    lookedUp_ = name;
    XnrAnswerRouter* net = network();
    plat::Colorref access = 0;
    if (net != nullptr && name != ParVarNoName && !name.empty()) {
        uint8_t sizeCode = 0;
        baseAddress_ = lookUpVariable(*net, name, slave(), *this, sizeCode);
        if (baseAddress_ != XnrObjUnresolved) {
            access = varAccessColor(slave(), sizeCode, baseAddress_, NetSource(net));
            if (typeCode == TypeFloat || typeCode == TypeState) displayFormat = FormatSigned;
        }
    }
    address = baseAddress_;
    finishBind();
    // The row is searched with the base address, not with `address`, which setElement() moves on
    // to a single element. State variables and names outside the table keep row -1.
    if (resolved() && typeCode != TypeState && table_ != nullptr) row = table_->indexOfAddress(baseAddress_);
    if (nameField_ != nullptr) {
        nameField_->textColour = nameField_->savedTextColour = access;
        nameField_->invalidate();
    }
    showBound();
    setFullName(lookedUp_);
    // The row travels as an unsigned value, so an unbound row of -1 arrives as the largest
    // uintptr_t and has to be cast back by the receiver.
    if (owner_ != nullptr) owner_->postToSelf(MsgReapplyUnit, static_cast<uintptr_t>(row), tag);
    if (callback_ != nullptr) callback_(callbackArgument_);
}

// The address is counted from the base each time, so repeated calls do not add up: base 1000 with
// stride 4 gives 1012 for element 3, and 1004 for a following element 1. Unresolved and state
// variables only remember the element number.
void PARVAR::setElement(int e) {
    element = e;
    if (baseAddress_ == XnrObjUnresolved || typeCode == TypeState) return;
    address = baseAddress_ + static_cast<int32_t>(elementStride) * e;
}

// With `rebind` 0 only the kind and the field's colour change. The row keeps watching the variable
// found under the old kind until the next bind().
void PARVAR::setVariableKind(int kind, int rebind) {
    kind_ = std::clamp(kind, 0, 1);
    if (nameField_ != nullptr) {
        nameField_->normalBackground = nameField_->background =
            kind_ == 0 ? ParVarGeneralColour : ParVarAxisColour;
        nameField_->invalidate();
    }
    if (rebind != 0) bind();
}

void PARVAR::toggleVariableKind(int flag) {
    setVariableKind(1 - kind_, flag);
}

void PARVAR::clearVariable() {
    setVariableName(ParVarNoName);
}

// The name takes the way through the field because bind() reads it from there. So the "n^name"
// form works here too, and a widget whose name field could not be made ends up unbound.
void PARVAR::setVariableName(const std::string& name) {
    if (nameField_ != nullptr) nameField_->setText(name);
    bind();
}

int PARVAR::findField(uintptr_t control) {
    if (nameField_ != nullptr && reinterpret_cast<uintptr_t>(nameField_) == control) return 1;
    return PAR::findField(control);
}

int PARVAR::onMouse(int x, int y, uintptr_t window, uintptr_t hostWindow) {
    if (nameField_ == nullptr || window != static_cast<uintptr_t>(window_->id()) || !live()) return 0;
    // The right and bottom edges do not belong to the field. Clicks beside it go on to the value
    // row's own handling, and clicks in another window are refused before this test.
    const bool inName =
        x >= nameField_->left && x < nameField_->right && y >= nameField_->top && y < nameField_->bottom;
    if (!inName) return PAR::onMouse(x, y, window, hostWindow);
    showPopup(kind_, hostWindow);
    return 1;
}

// Named variables are written by address on their own slave.
void PARVAR::writeValue() {
    writeByAddress(0.0);
}

// ---- GENVAR ---------------------------------------------------------------------------------

GENVAR::GENVAR(GuiMainPar* owner, const std::string& name, int slave_, int x, int y, int tag_, int fieldWidth,
               int labelGap, int flags, AxisVarTable* table)
    : PAR(owner, name.c_str(), -1, x, y, tag_, fieldWidth, 0, 0, plat::rgb(255, 255, 255), labelGap, 1, flags,
          nullptr, table),
      name_(name) {
    slaveOverride = slave_;
}

GENVAR::GENVAR(GuiMainPar* owner, const std::string& name, int slave_, int x, int y, int tag_, int fieldWidth,
               bool withTypeLetter, AxisVarTable* table)
    : PAR(owner, name.c_str(), -1, x, y, tag_, fieldWidth, 0, 0, plat::rgb(255, 255, 255), 0, 1, 0, nullptr,
          table),
      name_(name) {
    slaveOverride = slave_;
    if (withTypeLetter) addTypeLetter(x + fieldWidth + 2, y + FieldHeight / 2);
}

// The name is looked up exactly as stored: unlike PARVAR there is no "n^" part to parse and no
// prefix to add, since the slave came in separately through the constructor or setVariable().
void GENVAR::bind() {
    address = XnrObjUnresolved;
    row = -1;
    XnrAnswerRouter* net = network();
    plat::Colorref access = 0;
    if (net != nullptr && !name_.empty()) {
        uint8_t sizeCode = 0;
        address = lookUpVariable(*net, name_, slave(), *this, sizeCode);
        if (address != XnrObjUnresolved && colourLabel != 0)
            access = varAccessColor(slave(), sizeCode, address, NetSource(net));
    }
    // The address is kept from before finishBind(), so the row search does not depend on what that
    // call makes of `address`.
    const int32_t base = address;
    finishBind();
    if (resolved() && typeCode != TypeState && table_ != nullptr) row = table_->indexOfAddress(base);
    showBound();
    setFullName(name_);
    if (colourLabel != 0 && labelItem() != nullptr)
        labelItem()->setTextColor(labelItem()->text.c_str(), access, window_);
    if (owner_ != nullptr) owner_->postToSelf(MsgReapplyUnit, static_cast<uintptr_t>(row), tag);
}

int GENVAR::poll(int s) {
    // A row in a hidden or closed window answers "not due" and never reaches the base poll, so it
    // puts no load on the communication.
    if (!window_->alive() || !window_->isVisible()) return PollNotDue;
    return PAR::poll(s);
}

void GENVAR::setVariable(const std::string& name, int slave_) {
    // The full name is stored and only the label is shortened, because bind() looks up `name_`:
    // with a prefix "A1_" the variable "A1_pos" is labelled "pos" but still found as "A1_pos".
    name_ = name;
    slaveOverride = slave_;
    std::string shown = name;
    if (stripPrefix != 0 && table_ != nullptr) {
        const std::string prefix = table_->prefix();
        if (!prefix.empty() && shown.starts_with(prefix)) shown.erase(0, prefix.size());
    }
    setLabel(shown);
    bind();
}

void GENVAR::writeValue() {
    writeByAddress(displayOffset);
}

// ---- PARPHASE -------------------------------------------------------------------------------

PARPHASE::PARPHASE(GuiMainPar* owner, const char* label, int row_, int x, int y, int tag_, int fieldWidth,
                   int flags, AxisVarTable* table)
    : PAR(owner, label, row_, x, y, tag_, fieldWidth, 0, 0, plat::rgb(255, 255, 255), 6, 1, flags, nullptr,
          table) {
    fieldMode = 0;
}

void PARPHASE::derivedUpdate() {
    const int32_t length = currentSTable().length;
    if (length <= 0) {
        // Without a sine table there is no phase count, and nothing to correct.
        phases_ = 0;
        showValue(ParNoValueText, textColour, 0);
        return;
    }
    const int32_t steps = static_cast<int32_t>(value);
    // The sign of the step count only carries the direction, so the count uses its absolute value.
    // The lower bound of 1 keeps a reading of 0 from dividing by zero; it then yields a count far
    // above 3, which leads to the correction below.
    const int64_t perPhase = std::max<int64_t>(1, std::llabs(steps));
    int count = static_cast<int>(length / perPhase);
    // A two-phase motor is stored as a quarter of the table. With length 1024, 341 steps give 1024
    // / 341 = 3 phases, and 256 steps give 4, which is turned into 2.
    if (count == 4) count = 2;
    // Any other count is replaced on the controller by the three-phase setting, 341 for length
    // 1024. This pass still stores and shows the count taken from the old reading.
    if ((count < 2 || count > 3) && table_ != nullptr) table_->writeDouble(VarStPhase, length / 3, 0, 0);
    phases_ = count;
    showValue(printedC("%ld", long{count}), textColour, 0);
}

void PARPHASE::writeValue() {
    // The focused field is noted first, because setFocus() below takes the focus away from it and
    // the typed text could no longer be located.
    const int k = focusedField();
    const int ok = confirmWriteProtected(writeProtected);
    window_->setFocus();
    const int32_t length = currentSTable().length;
    double typed = 0;
    if (ok != 0 && table_ != nullptr && length > 0 && readField(k, typed)) {
        // The typed phase count is turned back into table steps: with length 1024, 3 writes 341
        // and any other number writes 256. A negative current value keeps its sign, so changing
        // the count does not reverse the direction.
        int32_t steps = static_cast<int32_t>(typed) == 3 ? length / 3 : length / 4;
        if (value < 0) steps = -steps;
        lastWriteResult = table_->writeDouble(row, steps, element, 0);
    }
    beginEdit();
}

// ---- DIR_CONTROL ----------------------------------------------------------------------------

DIR_CONTROL::DIR_CONTROL(GuiMainPar* owner, int row_, int left, int top, int right, int bottom, int tag_,
                         AxisVarTable* table)
    : PARSLIDER(owner, row_, left, top, right, bottom, tag_, table) {
    statusItem_ = owner->addText(left, bottom + 2, "", 0, AlignLeft, owner->background(), 60);
    progress_ = owner->addProgBar(left, bottom + 18, right - left, 10, 1, plat::rgb(255, 255, 255),
                                  lampColorTable[2].on, 0);
    if (progress_ != nullptr) progress_->show(plat::SwHide, true);
}

void DIR_CONTROL::showStatus(const std::string& text, plat::Colorref colour) {
    // showValue() can set the same status with every reading, so an unchanged text and colour is
    // dropped here and does not repaint.
    if (text == status_ && colour == statusColour_) return;
    status_ = text;
    statusColour_ = colour;
    if (statusItem_ != nullptr) statusItem_->setTextColor(text.c_str(), colour, window_);
}

bool DIR_CONTROL::hasExeSm() const {
    // This chooses between two ways to power up. If the controller has the function, stepSetup()
    // runs it and stepRamp() merely follows the amplitude; otherwise both write the variables
    // themselves, one step at a time.
    return table_ != nullptr && table_->funcRef(FuncExeSm) != XNROBJ::XnrObjUnresolved;
}

bool DIR_CONTROL::write(int k, double v) {
    return table_ != nullptr && table_->writeDouble(k, v, 0, 0) == 0;
}

void DIR_CONTROL::waitFor(int ms) {
    resumeAt_ = Clock::now() + std::chrono::milliseconds(ms);
}

bool DIR_CONTROL::waiting() const {
    return Clock::now() < resumeAt_;
}

void DIR_CONTROL::start(Sequence s) {
    // A request during a running sequence is dropped, not queued, so the saved values of the
    // running one cannot be overwritten by a second start.
    if (table_ == nullptr || sequence_ != Sequence::None) return;
    sequence_ = s;
    step_ = Step::Start;
    // A sequence that failed after setting a wait leaves that time behind. Clearing it lets the
    // first step run at once, within this call.
    resumeAt_ = {};
    runSequence();
}

bool DIR_CONTROL::runSequence() {
    if (sequence_ == Sequence::None) return false;
    // A wait counts as running, so the owner's timer keeps calling. A step that returns false ends
    // the sequence through fail(); a step may also end it itself by setting Sequence::None and
    // returning true.
    if (waiting()) return true;
    bool ok = true;
    switch (step_) {
    case Step::Start:
        ok = stepStart();
        break;
    case Step::Setup:
        ok = stepSetup();
        break;
    case Step::WaitEnabled:
        ok = stepWaitEnabled();
        break;
    case Step::Ramp:
        ok = stepRamp();
        break;
    case Step::Locate:
        ok = stepLocate();
        break;
    case Step::Complete:
        ok = complete();
        break;
    }
    if (!ok) fail();
    return sequence_ != Sequence::None;
}

bool DIR_CONTROL::stepStart() {
    // The axis is switched off before anything else is touched; the sequence changes motor type,
    // amplitude and signs from here on.
    if (!write(VarEn, 0)) return false;
    showStatus(sequence_ == Sequence::ToggleDirection ? "Toggle Direction, wait..." : "Start enable, wait...",
               0);
    uint32_t type = 0;
    if (table_->readInt(RowMType, type) != 0) return false;
    if (type != 0 && type != 2) {
        // The sequence ends with true, not false: false would lead to fail(), whose message would
        // replace this more exact one.
        sequence_ = Sequence::None;
        showStatus("Axis is not stepper/dcbl type", ColourRed);
        return true;
    }
    savedMType_ = type;
    XnrAnswerRouter* net = network();
    const int32_t relay = table_->stateBit(StateRowIcRelayCmd);
    if (net != nullptr && relay >= 0 && table_->testState(StateRowIcRelayCmd) == 0) {
        if (net->setState(table_->slave(), relay, 2) != 0) return false;
        // The wait does not hold up the rest of this step; it delays the next one, so stepSetup()
        // finds the relay settled.
        waitFor(RelaySettleMs);
    }
    if (table_->readDouble(RowSmAmpl, savedAmpl_) != 0) return false;
    // The ramp takes about RampSteps calls: an amplitude of 2000 rises by 40 each time and the bar
    // counts to 50. The minimum keeps the step above zero for an amplitude of 0, as the bar's
    // values are divided by it.
    rampStep_ = std::max(RampStepMin, std::fabs(savedAmpl_) / RampSteps);
    if (progress_ != nullptr) {
        progress_->setRange(0, static_cast<int32_t>(savedAmpl_ / rampStep_));
        progress_->setValue(0);
        progress_->show(plat::SwShow, true);
    }
    step_ = Step::Setup;
    return true;
}

bool DIR_CONTROL::stepSetup() {
    if (hasExeSm()) {
        if (table_->runFunction(FuncExeSm) != 0) return false;
    } else {
        // The amplitude goes to 0 before the enable at the end of this step, so the motor gets no
        // current command until stepRamp() raises it. Each write is checked, and the first that
        // fails stops the rest.
        if (!write(RowMType, 2) || !write(RowSmAmpl, 0) || !write(RowStOffs, 0) || !write(VarDcBl, 0))
            return false;
        if (table_->hasVar(RowSPointer) &&
            table_->writeU32(RowSPointer, static_cast<uint32_t>(currentSTable().address) & 0xFFFFFFu) != 0)
            return false;
    }
    // Encoder sign and phase step are turned together; turning just one would make feedback and
    // commutation disagree. Controllers without the first sign variable use the second.
    if (sequence_ == Sequence::ToggleDirection) {
        const int sign = table_->hasVar(VarEncSgn) ? VarEncSgn : VarAencSgn;
        if (table_->negate(sign) != 0 || table_->negate(VarStPhase) != 0) return false;
    }
    if (!hasExeSm() && !write(VarEn, 1)) return false;
    enableDeadline_ = Clock::now() + std::chrono::milliseconds(EnableWaitMs);
    step_ = Step::WaitEnabled;
    return true;
}

bool DIR_CONTROL::stepWaitEnabled() {
    // Running out of time is not a failure here: after EnableWaitMs the sequence moves on anyway,
    // and stepRamp() fails it if the axis is still disabled.
    if (table_->testState(StateDsbl) != 0 && Clock::now() < enableDeadline_) return true;
    ramp_ = 0;
    step_ = Step::Ramp;
    return true;
}

bool DIR_CONTROL::stepRamp() {
    // The test is repeated on each ramp step, so an axis that drops out halfway ends the sequence
    // instead of being ramped further.
    if (table_->testState(StateDsbl) != 0) return false;
    if (hasExeSm()) {
        if (table_->readDouble(RowSmAmpl, ramp_) != 0) return false;
    } else {
        // The last step is cut to the saved amplitude, so rounding in the sum can neither
        // overshoot it nor keep the comparison below from being met.
        ramp_ = std::min(ramp_ + rampStep_, savedAmpl_);
        if (!write(RowSmAmpl, ramp_)) return false;
    }
    if (progress_ != nullptr) progress_->setValue(static_cast<int32_t>(ramp_ / rampStep_));
    if (ramp_ >= savedAmpl_) step_ = Step::Locate;
    return true;
}

// The ramp is up: the motor locks onto the present position, then settles.
bool DIR_CONTROL::stepLocate() {
    if (table_->writeU32(RowLocatePos, LocateNow) != 0) return false;
    waitFor(LocateSettleMs);
    step_ = Step::Complete;
    return true;
}

bool DIR_CONTROL::complete() {
    const bool toggle = sequence_ == Sequence::ToggleDirection;
    // Only the direction toggle puts the saved motor type back; an enable leaves the type that the
    // setup produced. `sequence_` is cleared after these writes, so if one fails, fail() can still
    // tell which sequence it was.
    if (table_->addPhaseError() != 0 || (toggle && !write(RowMType, savedMType_))) return false;
    sequence_ = Sequence::None;
    showStatus(toggle ? "Toggle Direction, ended successfully" : "Enable axis, ended successfully",
               AxisOkColour);
    if (progress_ != nullptr) progress_->show(plat::SwHide, true);
    return true;
}

void DIR_CONTROL::fail() {
    // The kind of sequence is read before it is cleared, as message and clean-up depend on it. The
    // hint about the hardware input is given for an enable only, and only if a lamp is attached
    // and off.
    const bool toggle = sequence_ == Sequence::ToggleDirection;
    sequence_ = Sequence::None;
    if (toggle) {
        showStatus("Toggle Direction Fail", ColourRed);
    } else {
        showStatus("Enable proccess fail", ColourRed);
        if (hardwareEnableLamp != nullptr && hardwareEnableLamp->on == 0)
            window_->showTextLine("Hardware enable input is not active!", ColourRed);
        write(RowSmAmpl, savedAmpl_);
    }
    if (progress_ != nullptr) progress_->show(plat::SwHide, true);
}

void DIR_CONTROL::onScroll(int code) {
    if (slider_ == nullptr) return;
    if (code == plat::SbThumbTrack) {
        jog(slider_->getTrackPos());
        return;
    }
    // An end-of-scroll without a preceding thumb drag is ignored, so it sends no stop command.
    if (code == plat::SbEndScroll && jogging_) release();
}

void DIR_CONTROL::beginDrag() {
    uint32_t encPos = 0, refPos = 0;
    // Everything is read before the first write below, since the drag overwrites motor type and
    // speed. afterStop() restores those two, and checkDirection() measures the movement from the
    // two saved positions.
    table_->readInt(RowMType, savedMType_);
    table_->readInt(RowVelMax, savedVelMax_);
    table_->readInt(RowEncPos, encPos);
    table_->readInt(RowRefPos, refPos);
    savedEncPos_ = static_cast<int32_t>(encPos);
    savedRefPos_ = static_cast<int32_t>(refPos);
    write(RowJerkMode, 0);
    write(RowSwProtErrcnt, 0);
    write(RowMType, 2);
    jogging_ = true;
    stopping_ = false;
    jogSteps_ = 0;
    lastDirection_ = 0;
}

void DIR_CONTROL::jog(int position) {
    if (table_ == nullptr || !resolved()) return;
    if (!jogging_) beginDrag();
    dragging_ = true;
    // The speed follows the thumb on every call, while the target further down is sent less often.
    // The sign of the position sets the direction and its distance from zero the speed.
    write(RowVelMax, static_cast<float>(std::abs(position)));
    const int direction = position > 0 ? 1 : position < 0 ? -1 : 0;
    const bool turned = direction != lastDirection_;
    lastDirection_ = direction;
    // A new target goes out on every fourth call, or at once when the direction changes.
    // `lastDirection_` starts at 0, so the first move off centre counts as a change and the axis
    // starts without delay.
    if (++jogSteps_ % JogTargetEvery != 0 && !turned) return;
    // Positions up to one page from the centre form a dead zone: the speed is still written there,
    // but no new target.
    if (std::abs(position) <= pageSize || direction == 0) return;
    uint32_t refPos = 0;
    if (table_->readInt(RowRefPos, refPos) != 0) return;
    // The target lies one table length, an electrical turn, ahead of the reference, so it has to
    // be renewed for the axis to keep moving: reference 5000, direction -1 and length 1024 give
    // 3976. The sum is made in 64 bits and then wraps into the controller's 32-bit range.
    const int64_t target =
        int64_t{static_cast<int32_t>(refPos)} + int64_t{direction} * currentSTable().length;
    table_->sendWrite(RowTrg, static_cast<uint32_t>(static_cast<int32_t>(target)));
}

void DIR_CONTROL::release() {
    dragging_ = false;
    if (!jogging_ || table_ == nullptr) return;
    jogging_ = false;
    write(RowStopM, 1);
    // The axis is still slowing down here, so nothing is restored yet. The flag lets showValue()
    // call afterStop() on later readings until the profile has ended.
    stopping_ = true;
}

void DIR_CONTROL::writeValue() {
    release();
}

// The profile reads idle or stopped: the jog is over, restore what the drag changed.
void DIR_CONTROL::afterStop() {
    uint32_t profile = 0;
    // A failed read or a profile still moving leaves `stopping_` set, so the whole step is tried
    // again with the next value shown.
    if (table_->readInt(RowPrfSt, profile) != 0) return;
    if (profile != ProfileIdle && profile != ProfileStopped) return;
    stopping_ = false;
    // The position lock is written while the jog's motor type is still active, and the saved type
    // follows two lines later.
    if (savedMType_ == 0) table_->writeU32(RowLocatePos, LocateNow);
    write(RowJerkMode, 1);
    write(RowMType, savedMType_);
    table_->writeU32(RowVelMax, savedVelMax_);
    if (checkFeedback != 0) checkDirection();
}

void DIR_CONTROL::checkDirection() {
    uint32_t encPos = 0, refPos = 0;
    if (table_->readInt(RowEncPos, encPos) != 0 || table_->readInt(RowRefPos, refPos) != 0) return;
    // Both movements are counted from the start of the drag. The reference has to move at least an
    // eighth of the table, 128 steps for length 1024, before the signs are judged: +300 against
    // +290 is fine, +300 against -290 means the feedback runs the wrong way.
    const int64_t enc = int64_t{static_cast<int32_t>(encPos)} - savedEncPos_;
    const int64_t ref = int64_t{static_cast<int32_t>(refPos)} - savedRefPos_;
    if (enc == 0 || ref == 0 || std::llabs(ref) < currentSTable().length / 8) {
        showStatus("Fail to detect feeddback direction, Move again", ColourRed);
        return;
    }
    if ((enc > 0) == (ref > 0)) {
        showStatus("Feedback detect ok", AxisOkColour);
        return;
    }
    showStatus("Start toggle feedback", 0);
    // The phase error is added only after the reversal has succeeded; if either call fails, `rc`
    // is not 0 and the controller's error text is shown.
    if (int rc = table_->reverseDirection(0); rc != 0 || (rc = table_->addPhaseError()) != 0) {
        showStatus(printedC("toggle fb: %s", table_->errorText().c_str()), ColourRed);
        return;
    }
    showStatus("Toggle feedback successfully", AxisOkColour);
}

void DIR_CONTROL::showValue(const std::string& text, uint32_t colour, int field) {
    if (field != 0 || table_ == nullptr) return;
    const int enabled = table_->testState(StateDsbl) == 0 ? 1 : 0;
    // A red message is kept until the enable state changes, then cleared. `lastEnabled_` starts at
    // -1, so the first reading counts as a change.
    if (enabled != lastEnabled_ && statusColour_ == ColourRed) showStatus("", 0);
    lastEnabled_ = enabled;
    if (stopping_ && lastError == 0) afterStop();
    // The notice is held back during a sequence or a jog, because both pass through a disabled
    // state or show texts of their own.
    if (sequence_ == Sequence::None && enabled == 0 && !jogging_)
        showStatus("Axis is not enabled", ColourRed);
    PARSLIDER::showValue(text, colour, field);
}

// ---- TRAVEL ---------------------------------------------------------------------------------

TRAVEL::TRAVEL(GuiMainPar* owner, int row_, int left, int top, int right, int bottom, int tag_,
               AxisVarTable* table)
    : PARSLIDER(owner, row_, left, top, right, bottom, tag_, table, 1) {
    textItem_ = owner->addText(left, top - TravelTextDy, "", 0, AlignHCenter, owner->background(), 40);
    // The cast gives null for a missing slider as well as for one of another type, so later uses
    // of the range slider test this pointer separately from `slider_`.
    rangeSlider_ = dynamic_cast<myCSliderCtrl*>(slider_);
    if (rangeSlider_ != nullptr) rangeSlider_->setHandlesEnabled(false);
}

void TRAVEL::setCompanions(XNROBJ* leftEnd, XNROBJ* rightEnd, XNROBJ* spanLow, XNROBJ* spanHigh,
                           XNROBJ* multiplier) {
    companions_[0] = leftEnd;
    companions_[1] = rightEnd;
    companions_[2] = spanLow;
    companions_[3] = spanHigh;
    companions_[4] = multiplier;
    updateScale();
}

// Gantry sums and differences count half steps, and a position multiplier
// divides the encoder position: both are shown in whole units.
void TRAVEL::updateScale() {
    const XNROBJ* m = companions_[4];
    // A missing, unresolved, zero or negative multiplier counts as 1, so the division below is
    // always defined. An encoder position of 4000 with multiplier 4 is shown as 1000 with ":4"; a
    // gantry sum with the same multiplier gets divisor 8.
    const int mult = m != nullptr && m->resolved() ? std::max(1, static_cast<int>(m->value)) : 1;
    divisor_ = 1;
    scale = 1.0;
    if (row == RowGantSum || row == RowGantDiff) {
        divisor_ = 2 * mult;
        scale = 0.5;
    } else if (row == RowEncPos && mult > 1) {
        divisor_ = mult;
    }
    displayScale = 1.0 / divisor_;
}

void TRAVEL::bind() {
    PARSLIDER::bind();
    updateScale();
}

void TRAVEL::updateRange() {
    const XNROBJ* l = companions_[0];
    const XNROBJ* r = companions_[1];
    if (l == nullptr || r == nullptr || slider_ == nullptr) return;
    const int low = static_cast<int>(l->value * displayScale);
    int high = static_cast<int>(r->value * displayScale);
    // Equal or swapped ends would give the slider no length, so the upper end is then put
    // TravelMinSpan above the lower: 0 and 0 become 0 to 100. A range of -5000 to 5000 gets a
    // margin of 200.
    if (high <= low) high = low + TravelMinSpan;
    if (low == low_ && high == high_) return;
    low_ = low;
    high_ = high;
    // The limit lines first: the range's redraw then draws them in place.
    if (rangeSlider_ != nullptr) rangeSlider_->setLimits(low, high);
    setRange(low, high, static_cast<int>((int64_t{high} - low) * TravelPadFraction));
    // The handles' pixels follow the range.
    spanShown_ = false;
}

// The handles mark the selected span; without it they stand at the range's
// ends, so they never point at a span that was not chosen.
void TRAVEL::updateSpan() {
    if (rangeSlider_ == nullptr) return;
    const XNROBJ* a = companions_[2];
    const XNROBJ* b = companions_[3];
    int low = low_, high = high_;
    if (a != nullptr && b != nullptr && a->resolved() && b->resolved()) {
        low = static_cast<int>(a->value * displayScale);
        high = static_cast<int>(b->value * displayScale);
    }
    if (spanShown_ && low == spanLow_ && high == spanHigh_) return;
    spanShown_ = true;
    spanLow_ = low;
    spanHigh_ = high;
    rangeSlider_->setSelRange(low, high);
}

// Every poll answer comes here: the label is redrawn only when its text,
// colour or place changes (a redraw of it repaints the window's items under it).
void TRAVEL::showText(const std::string& text) {
    text_ = text;
    // The value is compared in display units, the units of `low_` and `high_`, so the colour
    // agrees with where the thumb stands.
    const bool outside = value * displayScale < low_ || value * displayScale > high_;
    textColourShown_ = outside ? TravelOutsideColour : textColour;
    if (textItem_ == nullptr || slider_ == nullptr) return;
    const plat::Rect thumb = slider_->thumbRect();
    const auto x = static_cast<int16_t>(slider_->rectInParent().left + (thumb.left + thumb.right) / 2);
    if (x == textItem_->x && text == textItem_->text && textColourShown_ == textItem_->textColour) return;
    // The old place is invalidated before `x` changes; otherwise the text would stay painted where
    // the thumb was.
    textItem_->invalidate(window_);
    textItem_->x = x;
    textItem_->setTextColor(text.c_str(), textColourShown_, window_);
}

void TRAVEL::showValue(const std::string& text, uint32_t colour, int field) {
    if (field != 0) return;
    // The order matters: the scale sets the units of the range, and a changed range clears
    // `spanShown_`, which makes updateSpan() place the handles again.
    updateScale();
    updateRange();
    updateSpan();
    PARSLIDER::showValue(text, colour, field);
    if (lastError != 0) {
        showText(text);
        return;
    }
    std::string t;
    if (unit != nullptr) {
        const double v = value * unit->scale;
        t = unit->precision < 0 ? printedC("%#g", v) : printedC("%0.*f", int{unit->precision}, v);
    } else {
        t = printedC("%ld", long{static_cast<int32_t>(value * displayScale)});
    }
    // The exact comparison with 0.5 and 1.0 works because updateScale() assigns just these two
    // constants. The suffix tells the reader that the number was divided.
    if (divisor_ > 1 && (scale == 0.5 || scale == 1.0)) t += printedC(":%ld", long{divisor_});
    showText(t);
}

void TRAVEL::onReply(uint32_t v, int error) {
    XNROBJ::onReply(v, error);
    // The jerk mode is not put back when the thumb is let go but with the first reply that finds
    // the axis stopped, since the move to the last target may still be running.
    if (jerkCleared_ && !dragging_ && table_ != nullptr && table_->testState(StateRowStp) != 0) restoreJerk();
}

void TRAVEL::restoreJerk() {
    jerkCleared_ = false;
    table_->writeU32(RowJerkMode, savedJerk_);
}

void TRAVEL::notifyChange() {
    showText(ParNoValueText);
    XNROBJ::notifyChange();
}

// A keyboard step: the target moves by the step field's value in the key's direction.
void TRAVEL::writeValue() {
    if (table_ == nullptr || stepField == nullptr || !resolved()) return;
    double step = 0;
    if (!stepField->readDouble(step)) return;
    // The product is limited to the 32-bit range before the cast, because converting a larger
    // double to an integer is undefined. A step of 100 with direction -1 moves the target by -100.
    const auto by = static_cast<int32_t>(std::clamp(step * keyDirection, -2147483648.0, 2147483647.0));
    if (clampToRange != 0 && slider_ != nullptr)
        lastWriteResult = table_->stepClamped(RowTrg, by, slider_->getRangeMin(), slider_->getRangeMax());
    else
        lastWriteResult = table_->stepBy(RowTrg, by);
}

void TRAVEL::onScroll(int code) {
    if (slider_ == nullptr || table_ == nullptr || !resolved()) return;
    if (code == plat::SbThumbTrack) {
        if (!dragging_) {
            dragging_ = true;
            dragStart_ = slider_->getTrackPos();
            // The mode is saved only if it is not already cleared. A second drag can begin before
            // the axis has stopped, and would otherwise save the 0 written by the first one as the
            // value to restore.
            if (!jerkCleared_ && table_->readInt(RowJerkMode, savedJerk_) == 0) {
                jerkCleared_ = true;
                table_->sendWrite(RowJerkMode, 0);
            }
        }
        // A normal drag sends a target on each thumb move, turned back into controller units: 500
        // with divisor 2 is sent as 1000. While selecting, the axis stays where it is and only the
        // drag's two ends count.
        if (selecting == 0)
            table_->sendWrite(RowTrg, static_cast<uint32_t>(slider_->getTrackPos() * divisor_));
        return;
    }
    if (code != plat::SbEndScroll || !dragging_) return;
    dragging_ = false;
    if (selecting == 0 || companions_[0] == nullptr || companions_[1] == nullptr) return;
    // The range slider's own position is the polled one: the drag's end is
    // where the trackbar stands.
    const int end = slider_->getTrackPos();
    // The two ends are sorted, so dragging from 800 to 300 sets the same limits, 300 and 800, as
    // dragging the other way.
    const int a = std::min(dragStart_, end), b = std::max(dragStart_, end);
    table_->sendWrite(companions_[0]->row, static_cast<uint32_t>(a * divisor_));
    table_->sendWrite(companions_[1]->row, static_cast<uint32_t>(b * divisor_));
}

// ---- WATCH_PHASE_ERR ------------------------------------------------------------------------

WATCH_PHASE_ERR::WATCH_PHASE_ERR(GuiMainPar* owner, int row_, int x, int y, const char* captionText, int tag_,
                                 AxisVarTable* table)
    : SPIDOPAR(owner, row_, x, y, GaugeRadius, -180.0, 180.0, 0x960000, tag_, table) {
    if (gauge_ != nullptr) {
        // The arc runs from 270 down to -90 degrees, a full circle, so the range of -180 to 180
        // fills the whole dial.
        gauge_->setArc(GaugeArcStart, GaugeArcEnd);
        gauge_->setRange(-180.0, 180.0, PhaseTicks, 2);
        gauge_->setTicks(0, PhaseTickColours, 2);
        gauge_->scaleKind = SpidoPhase;
        gauge_->draw(false);
        if (owner->alive())
            owner->invalidateRect({gauge_->originX, gauge_->originY, gauge_->originX + gauge_->width,
                                   gauge_->originY + gauge_->height});
    }
    caption_ = owner->addText(x, y + GaugeRadius + 8, captionText != nullptr ? captionText : "", 0,
                              AlignHCenter, owner->background(), 30);
    if (caption_ != nullptr && owner->alive()) caption_->invalidate(owner);
}

void WATCH_PHASE_ERR::bind() {
    SPIDOPAR::bind();
    // A slave without a sine table has no phase: the gauge stays unresolved
    // rather than dividing by its zero length.
    const int32_t length = currentSTable().length;
    if (length <= 0) {
        address = XnrObjUnresolved;
        showNoValue();
        text_ = ParNoValueText;
        return;
    }
    // The scale turns table steps into degrees: with length 1024, 256 steps are 90 degrees. It is
    // set after the base bind(), and setScale() does nothing in this class, so a scale from
    // outside cannot replace it.
    scale = 360.0 / length;
}

void WATCH_PHASE_ERR::onReply(uint32_t v, int error) {
    const int32_t length = currentSTable().length;
    if (error == 0 && length > 0) {
        // Into [-length / 2, length / 2): one electrical turn around zero.
        const int64_t half = length / 2;
        // The remainder keeps the sign in C++, hence the correction for negative values. With
        // length 1024, 700 becomes -324, shown as -114 degrees, and -10 goes through 1014 back to
        // -10. Comparing with `length - half` keeps an odd length symmetric: 1023 gives -511 to
        // 511.
        int64_t w = static_cast<int32_t>(v) % int64_t{length};
        if (w < 0) w += length;
        if (w >= length - half) w -= length;
        v = static_cast<uint32_t>(static_cast<int32_t>(w));
    }
    SPIDOPAR::onReply(v, error);
}

void WATCH_PHASE_ERR::showValue(const std::string& text, uint32_t colour, int field) {
    if (field != 0) return;
    // The phase error is shown only while the axis is enabled and standing still; in other states,
    // after an error or without a table, the gauge shows no value.
    const bool stoppedAndEnabled =
        table_ != nullptr && table_->testState(StateRowStp) != 0 && table_->testState(StateDsbl) == 0;
    if (lastError != 0 || !stoppedAndEnabled) {
        showNoValue();
        text_ = ParNoValueText;
        return;
    }
    SPIDOPAR::showValue(text, colour, field);
    text_ = printedC("%ld", std::lround(scale * value));
}
