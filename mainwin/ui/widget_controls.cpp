// The widgets drawn with one control each: check box, radio buttons, lamp,
// slider and round gauge. They take the value XNROBJ::onReply stored and its
// error (lastError) in showValue, and show themselves at rest while the
// slave answers with an error or the variable is unresolved.
#include <algorithm>
#include <cmath>

#include "comm/xnr_answer_router.h"
#include "mainwin/ui/gui_main_par.h"
#include "mainwin/ui/widget_family.h"

namespace {

constexpr int ButtonHeight = 16;
constexpr int RadioSpacing = 20;
constexpr int RadioWidth = 90;
constexpr int RadioMaxButtons = 9;
constexpr int RadioDefaultButtons = 2;
constexpr int GaugeRimWidth = 3;
constexpr int LampColourOff = 0;
constexpr int LampColourError = 1;
constexpr int LampColourNormal = 2;

// Slave numbers outside the code table count as free of error. The lower bound has to be tested
// before the cast: -1 would turn into a huge size_t and index far past the table.
bool slaveInError(int slave) {
    return slave >= 0 && slave < SlaveReplyCodeCount && SlaveReplyCodes[static_cast<size_t>(slave)] != 0;
}

// Tests the owner first, so no control is created under a dead window. On false the caller drops
// its button, which is why later code tests the pointer or works from the list of buttons that
// were made.
bool makeButton(WidgetButton& b, GuiMainPar* owner, const std::string& caption, const plat::Rect& r,
                plat::Button::Kind kind) {
    plat::CreateParams p;
    p.title = caption;
    p.style = plat::WsChild | plat::WsVisible | BaseWndClipSiblings;
    p.rect = r;
    p.parent = owner;
    return owner->alive() && b.create(p, kind);
}

// The check box of a widget while it has no value to show: clear and greyed.
void restCheckBox(WidgetButton* box, bool& shownChecked) {
    // The remembered state is cleared even when there is no box. With a box, the two must agree,
    // because takeCheckBoxClick tells a click from a mere release by comparing them.
    shownChecked = false;
    if (box == nullptr) return;
    box->setChecked(false);
    box->enable(false);
}

// Shows `checked` on the box, or rests it while the widget has no good value.
void showCheckBox(const XNROBJ& w, WidgetButton* box, bool& shownChecked, bool checked) {
    if (w.lastError != 0 || !w.resolved() || slaveInError(w.slave())) {
        restCheckBox(box, shownChecked);
        return;
    }
    shownChecked = checked;
    box->setChecked(checked);
    box->enable(true);
}

// A release of the box: true when it changed the box's state and the user
// confirmed a write-protected variable; otherwise the box shows the old state.
bool takeCheckBoxClick(XNROBJ& w, WidgetButton* box, bool& shownChecked, bool canWrite) {
    const bool checked = box->isChecked();
    if (checked == shownChecked) return false; // released without a click
    // The earlier value is put back afterwards instead of 0, so a widget that was already
    // suspended stays suspended after the prompt.
    const int32_t wasSuspended = w.suspended;
    w.suspended = 1; // no replies while the prompt is up
    const int ok = confirmWriteProtected(w.writeProtected);
    w.suspended = wasSuspended;
    if (ok == 0 || !canWrite) {
        // The control has already changed its own mark by the time of the release, so a refused
        // write must set it back to the remembered state.
        box->setChecked(shownChecked);
        return false;
    }
    shownChecked = checked;
    return true;
}

} // namespace

plat::LResult WidgetButton::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    // The base class handles the message first, so that the button's own state is up to date when
    // the callback reads it with isChecked. Called the other way round, takeCheckBoxClick would
    // find no change and drop the click.
    const plat::LResult r = plat::Button::windowProc(msg, wParam, lParam);
    if (msg == plat::WmLButtonUp && released_ != nullptr) released_(widget_, this);
    return r;
}

// ---- CHECKPAR ------------------------------------------------------------------------------

CHECKPAR::CHECKPAR(GuiMainPar* owner, const char* caption, int row_, int x, int y, int width, int tag_,
                   int invert_, AxisVarTable* table)
    : XNROBJ(owner, row_, tag_, 0, 1, table), invert(invert_) {
    // The widget passes itself as the untyped argument of the callback, and released casts it back
    // to exactly this class.
    box_ = std::make_unique<WidgetButton>(released, this);
    if (!makeButton(*box_, owner, caption != nullptr ? caption : "", {x, y, x + width, y + ButtonHeight},
                    plat::Button::Check))
        box_.reset();
}

void CHECKPAR::setAtRest() {
    restCheckBox(box_.get(), shownChecked_);
}

void CHECKPAR::bind() {
    XNROBJ::bind();
    // A resolved box is left as it is here; the next showValue enables it and sets its mark.
    if (!resolved()) setAtRest();
}

void CHECKPAR::showValue(const std::string&, uint32_t, int field) {
    if (field != 0 || !box_) return;
    // Comparing the two truth values flips the mark when invert is set. A value of 5 counts as
    // set: it checks the box with invert 0 and clears it with invert 1.
    showCheckBox(*this, box_.get(), shownChecked_, (value != 0) != (invert != 0));
}

void CHECKPAR::notifyChange() {
    // The box is cleared and greyed until showValue next brings a good value, so the old mark
    // cannot be clicked or taken for the new state.
    setAtRest();
    XNROBJ::notifyChange();
}

void CHECKPAR::released(void* widget, WidgetButton* button) {
    auto* self = static_cast<CHECKPAR*>(widget);
    if (!takeCheckBoxClick(*self, button, self->shownChecked_, self->table_ != nullptr)) return;
    // This undoes the inversion of showValue. With invert 1, a checked box writes 0, and a reply
    // of 0 then shows the box checked again. The table needs no test below, since
    // takeCheckBoxClick returns true only when one was passed as present.
    const uint32_t v = (self->shownChecked_ != (self->invert != 0)) ? 1 : 0;
    self->table_->writeU32(self->row, v);
}

// ---- RDIOPAR -------------------------------------------------------------------------------

RDIOPAR::RDIOPAR(GuiMainPar* owner, const std::vector<std::string>& captions, int row_, int x, int y,
                 int step, bool vertical, int tag_, AxisVarTable* table)
    : XNROBJ(owner, row_, tag_, 0, 1, table) {
    int n = static_cast<int>(captions.size());
    // An empty list, or one longer than the maximum, falls back to the default count. An empty
    // list thus gives two buttons without captions, and a list of ten gives two buttons with its
    // first two captions.
    if (n < 1 || n > RadioMaxButtons) n = RadioDefaultButtons;
    if (step <= 0) step = RadioSpacing;
    for (int k = 0; k < n; ++k) {
        // Only one coordinate moves with k. A vertical group at y 100 with step 0 takes the
        // default spacing and stands at 100, 120, 140 and so on.
        const int bx = vertical ? x : x + step * k;
        const int by = vertical ? y + step * k : y;
        auto b = std::make_unique<WidgetButton>(released, this);
        const std::string caption =
            k < static_cast<int>(captions.size()) ? captions[static_cast<size_t>(k)] : "";
        if (!makeButton(*b, owner, caption, {bx, by, bx + RadioWidth, by + ButtonHeight},
                        plat::Button::Radio))
            continue;
        // Both lists grow together, so an index always pairs a button with its value. A button
        // that could not be made is left out of both: if the second of three fails, the values are
        // 0 and 2, at indexes 0 and 1.
        buttons_.push_back(std::move(b));
        values_.push_back(k);
    }
}

WidgetButton* RDIOPAR::button(int k) const {
    return k >= 0 && k < buttonCount() ? buttons_[static_cast<size_t>(k)].get() : nullptr;
}

void RDIOPAR::setButtonValue(int k, int32_t v) {
    if (k >= 0 && k < buttonCount()) values_[static_cast<size_t>(k)] = v;
}

void RDIOPAR::setChecked(int k) {
    // Every button is set, not just the new one, so the group follows checked_ whatever the
    // controls did by themselves. An index of -1 matches no button and clears the whole group.
    checked_ = k;
    for (int j = 0; j < buttonCount(); ++j)
        buttons_[static_cast<size_t>(j)]->setChecked(j == k);
}

void RDIOPAR::setAtRest() {
    for (auto& b : buttons_)
        b->enable(false);
    setChecked(-1);
}

void RDIOPAR::bind() {
    XNROBJ::bind();
    if (!resolved()) setAtRest();
}

void RDIOPAR::showValue(const std::string&, uint32_t, int field) {
    if (field != 0) return;
    if (lastError != 0 || !resolved() || slaveInError(slave())) {
        setAtRest();
        return;
    }
    const int32_t v = static_cast<int32_t>(value);
    // Buttons are found by their value, not by their position. With values 0 and 2, a reply of 2
    // checks index 1, while a reply of 7 matches nothing and checks index 0. Of two buttons with
    // the same value the first is taken.
    const auto it = std::find(values_.begin(), values_.end(), v);
    for (auto& b : buttons_)
        b->enable(true);
    setChecked(it != values_.end() ? static_cast<int>(it - values_.begin()) : 0);
}

void RDIOPAR::released(void* widget, WidgetButton* button) {
    auto* self = static_cast<RDIOPAR*>(widget);
    int k = -1;
    for (int j = 0; j < self->buttonCount(); ++j)
        if (self->buttons_[static_cast<size_t>(j)].get() == button) k = j;
    // Three cases are no choice: an unknown button, a release that left the button unchecked, and
    // a release of the button that is already the current one. Without the last test each repeated
    // click would write again.
    if (k < 0 || !button->isChecked() || k == self->checked_) return;
    const int ok = confirmWriteProtected(self->writeProtected);
    XnrAnswerRouter* net = self->network();
    if (ok == 0 || net == nullptr || !self->resolved()) {
        // checked_ still holds the old choice at this point, so this moves the mark back from the
        // button the user pressed.
        self->setChecked(self->checked_);
        return;
    }
    self->checked_ = k;
    const int32_t v = self->values_[static_cast<size_t>(k)];
    // A state is set through its state code, where a positive button value sends 2 and any other
    // sends 0. A plain variable receives the button's value itself at the bound address.
    if (self->typeCode == TypeState)
        net->setState(self->slave(), self->stateCode, v > 0 ? 2 : 0);
    else
        net->writeVarValue(static_cast<uint32_t>(self->address), v, self->slave(), WriteModeInteger);
}

// ---- PARLAMP -------------------------------------------------------------------------------

PARLAMP::PARLAMP(GuiMainPar* owner, const char* label, int row_, int x, int y, int size, int tag_,
                 AxisVarTable* table)
    : XNROBJ(owner, row_, tag_, 0, 1, table) {
    lamp_ = owner->addLamp(x, y, size, LampColourNormal, label != nullptr ? label : "");
}

void PARLAMP::bind() {
    XNROBJ::bind();
    // The conditional operator binds more weakly than ||, so the whole test selects 1 or 0: the
    // lamp is disabled when it is unresolved or suspended.
    if (lamp_ != nullptr) lamp_->setDisabled(!resolved() || suspended != 0 ? 1 : 0);
}

void PARLAMP::setSuspended(int flag) {
    suspended = flag;
    if (lamp_ != nullptr) lamp_->setDisabled(!resolved() || suspended != 0 ? 1 : 0);
}

void PARLAMP::showValue(const std::string&, uint32_t, int field) {
    if (field == 0) showState();
}

// A blinking lamp follows the common blink phase between its replies too: a
// reply that always came in the same phase would show it never lit.
void PARLAMP::updateLamp() {
    // Requiring answered keeps the lamp from being drawn from a value that no reply has set yet.
    if (answered && resolved() && suspended == 0 && live()) showState();
}

void PARLAMP::showState() {
    if (lamp_ == nullptr) return;
    if (lastError != 0) {
        lamp_->setState(LampColourOff, 0);
        return;
    }
    // The fraction is dropped before the choice, so 1.9 acts as 1 and -0.5 as 0. Zero is unlit, 1
    // blinks unless steadyOne is set, 2 is steady unless blinkTwo is set, and negative values
    // light the error colour. Values from 3 up match no branch and leave the lamp as it was.
    const int32_t v = static_cast<int32_t>(value);
    const int blink = lampBlinkPhase();
    if (v == 0)
        lamp_->setState(LampColourNormal, 0);
    else if (v == 1)
        lamp_->setState(LampColourNormal, steadyOne != 0 ? 1 : blink);
    else if (v == 2)
        lamp_->setState(LampColourNormal, blinkTwo != 0 ? blink : 1);
    else if (v < 0)
        lamp_->setState(LampColourError, 1);
}

// ---- PARSLIDER -----------------------------------------------------------------------------

PARSLIDER::PARSLIDER(GuiMainPar* owner, int row_, int left, int top, int right, int bottom, int tag_,
                     AxisVarTable* table, int sliderKind)
    : XNROBJ(owner, row_, tag_, 0, 1, table), window_(owner) {
    slider_ = owner->addSlider(left, top, right, bottom, plat::WsVisible, "", scrolled, this, sliderKind);
    // The slider belongs to the owner window and keeps this pointer as its callback argument. The
    // registration lets scrolled find out whether the widget still exists before using it.
    addLiveWidget(this);
}

PARSLIDER::~PARSLIDER() {
    removeLiveWidget(this);
    if (slider_ != nullptr) slider_->enable(false);
}

void PARSLIDER::bind() {
    XNROBJ::bind();
    if (slider_ != nullptr) slider_->show(resolved() && live() ? plat::SwShow : plat::SwHide);
}

void PARSLIDER::setRange(int low, int high, int pad) {
    if (slider_ == nullptr) return;
    // The sum is formed in 64 bits and then clamped, so padding cannot overflow: a low end of
    // INT32_MIN stays there whatever positive pad is taken off.
    const auto widen = [](int v, int64_t by) {
        return static_cast<int>(std::clamp<int64_t>(v + by, INT32_MIN, INT32_MAX));
    };
    slider_->setRange(widen(low, -int64_t{pad}), widen(high, pad), true);
    // The division is whole, so a range of 0 to 100 with tickCount 8 puts a mark every 12, from 0
    // to 96. A range smaller than tickCount gives 0, and the test below then avoids an endless
    // loop. tickCount must be set before this call to have an effect.
    const int64_t every = tickCount > 0 ? (int64_t{high} - low) / tickCount : 0;
    if (every > 0)
        for (int64_t t = low; t <= high; t += every)
            slider_->setTic(static_cast<int>(t));
}

void PARSLIDER::setPageSize(int n) {
    pageSize = n;
}

void PARSLIDER::showValue(const std::string&, uint32_t, int field) {
    // A reply must not pull the thumb away while the user drags it. After an error the slider
    // keeps its last position.
    if (field != 0 || slider_ == nullptr || dragging_ || lastError != 0) return;
    slider_->setPos(static_cast<int>(displayScale * value));
}

void PARSLIDER::scrolled(baseWnd* window, void* argument) {
    auto* self = static_cast<PARSLIDER*>(argument);
    // The argument may point to a destroyed widget, so its address is looked up before anything is
    // read through it.
    if (isLiveWidget(self)) self->onScroll(window->lastScrollCode);
}

void PARSLIDER::onScroll(int code) {
    // Tracking only marks the drag; the value is written once, when the scroll ends. That also
    // lets replies move the thumb again.
    if (code == plat::SbThumbTrack) {
        dragging_ = true;
        return;
    }
    if (code != plat::SbEndScroll) return;
    dragging_ = false;
    writePosition();
}

void PARSLIDER::writePosition() {
    if (slider_ == nullptr || table_ == nullptr || !resolved()) return;
    double position = slider_->getPos();
    if (reverse != 0) position = slider_->getRangeMax() - slider_->getRangeMin() - position;
    // A writeRow of 0 or more sends the value to another row than the one shown. Display and write
    // have separate scales: with displayScale 0.1 and writeScale 10, a value of 500 stands at
    // position 50, and position 50 writes 500.
    lastWriteResult = table_->writeDouble(writeRow >= 0 ? writeRow : row, position * writeScale, 0, 0);
}

// ---- SPIDOPAR ------------------------------------------------------------------------------

SPIDOPAR::SPIDOPAR(GuiMainPar* owner, int row_, int x, int y, int radius, double low, double high,
                   plat::Colorref colour, int tag_, AxisVarTable* table)
    : XNROBJ(owner, row_, tag_, 0, 1, table), window_(owner), colour_(colour) {
    gauge_ = owner->addSpidometer(x, y, radius, GaugeRimWidth);
    if (gauge_ == nullptr) return;
    gauge_->setRange(low, high, nullptr, 0);
    gauge_->setColor(colour);
}

void SPIDOPAR::showNoValue() {
    // The showing_ flag makes repeated errors cost one redraw only. It is cleared even when
    // nothing may be drawn, so that the next good value restores the colour.
    if (gauge_ == nullptr || !showing_) return;
    showing_ = false;
    gauge_->setColor(window_->background());
    if (live()) gauge_->drawValue(0.0, true, true);
}

void SPIDOPAR::bind() {
    XNROBJ::bind();
    if (!resolved()) showNoValue();
}

void SPIDOPAR::setSuspended(int flag) {
    suspended = flag;
    // Lifting the suspension draws nothing; the gauge comes back with the next good reply, through
    // showValue.
    if (flag != 0) showNoValue();
}

void SPIDOPAR::showValue(const std::string&, uint32_t, int field) {
    if (field != 0 || gauge_ == nullptr) return;
    if (lastError != 0 || slaveInError(slave())) {
        showNoValue();
        return;
    }
    if (!showing_) gauge_->setColor(colour_);
    showing_ = true;
    if (live()) gauge_->drawValue(scale * value, false, false);
}

// ---- STATELAMP -----------------------------------------------------------------------------

namespace {
constexpr int StateRowStopped = 9;
constexpr int StateRowSmclFault = 24;
constexpr int StateFlagInverted = 0x80;
} // namespace

STATELAMP::STATELAMP(GuiMainPar* owner, const char* caption, int stateRow, int x, int y, int size,
                     int colourIndex_, int tag_, AxisVarTable* table)
    : XNROBJ(owner, stateRow, tag_, 0, 1, table), colourIndex(colourIndex_) {
    // An empty caption counts as none, which leaves bind free to label the lamp with the state's
    // name from the table.
    captionGiven_ = caption != nullptr && caption[0] != 0;
    lamp_ = owner->addLamp(x, y, size, colourIndex, captionGiven_ ? caption : "");
}

void STATELAMP::bind() {
    // The row is a state row, not a variable row: the base binding does not apply.
    address = XnrObjUnresolved;
    statusBit = table_ != nullptr ? table_->stateBit(row) : -1;
    invertState = table_ != nullptr ? table_->invertMark(row) : 0;
    // The bit number stands in for an address, so that resolved() tells whether the state was
    // found.
    if (statusBit >= 0) address = statusBit;
    if (!captionGiven_ && lamp_ != nullptr && table_ != nullptr && statusBit >= 0) {
        std::string name;
        table_->stateName(row, name);
        lamp_->setLabel(name.c_str());
    }
    if (lamp_ != nullptr) lamp_->setDisabled(resolved() ? 0 : 1);
    showLit(false);
}

void STATELAMP::setSuspended(int flag) {
    suspended = flag;
    if (lamp_ != nullptr) lamp_->setDisabled(!resolved() || suspended != 0 ? 1 : 0);
}

int STATELAMP::poll(int) {
    return PollNotDue; // the lamp reads the driver's status words, never the controller
}

bool STATELAMP::stateActive() const {
    XnrAnswerRouter* net = network();
    // These failures return false before the inversion is applied. Otherwise an inverted state
    // that cannot be read would pass for active.
    if (net == nullptr || statusBit < 0 || slaveInError(slave())) return false;
    int32_t v = 0;
    if (net->stateEntry(slave(), statusBit, v) != 0) return false;
    const bool on = v != 0;
    return invertState != 0 ? !on : on;
}

void STATELAMP::showLit(bool lit) {
    if (lamp_ == nullptr) return;
    if (!lit) {
        lamp_->setState(colourIndex, 0);
        return;
    }
    // The blink phase is sampled at the moment of the call, so a blinking lamp only blinks if
    // updateLamp keeps being called.
    lamp_->setState(colourIndex, blink != 0 ? lampBlinkPhase() : 1);
}

void STATELAMP::updateLamp() {
    if (!resolved() || suspended != 0 || slaveInError(slave())) {
        showLit(false);
        return;
    }
    // Both sides are reduced to 0 or 1 and the lamp is lit when they differ. With normalValue 1,
    // an active state is dark and an inactive one lit; with 0 it is the other way round.
    showLit((stateActive() ? 1 : 0) != (normalValue != 0 ? 1 : 0));
}

// ---- STATELAMPGEN --------------------------------------------------------------------------

STATELAMPGEN::STATELAMPGEN(GuiMainPar* owner, const char* caption, const std::string& stateName_, int x,
                           int y, int size, int colourIndex_, int tag_, AxisVarTable* table)
    : STATELAMP(owner, caption != nullptr ? caption : stateName_.c_str(), -1, x, y, size, colourIndex_, tag_,
                table),
      name_(stateName_) {}

void STATELAMPGEN::bind() {
    address = XnrObjUnresolved;
    statusBit = -1;
    invertState = 0;
    XnrAnswerRouter* net = network();
    // The state is looked up by name through the router instead of by table row. Without a router,
    // a name or a match, the values set above remain and the lamp is disabled.
    if (net != nullptr && !name_.empty()) {
        const int s = slave();
        const int bit = net->lookupState(name_, s);
        if (bit >= 0) {
            statusBit = bit;
            address = bit;
            invertState = (net->stateBitFlags(s, bit) & StateFlagInverted) != 0 ? 1 : 0;
        }
    }
    if (lamp() != nullptr) lamp()->setDisabled(resolved() ? 0 : 1);
    showLit(false);
}

void STATELAMPGEN::setStateName(const std::string& name) {
    name_ = name;
    // Binding again at once replaces the bit, which still belonged to the old name.
    bind();
}

// ---- STATELAMPSMCL -------------------------------------------------------------------------

void STATELAMPSMCL::updateLamp() {
    if (!resolved() || suspended != 0 || slaveInError(slave()) || table_ == nullptr) {
        showLit(false);
        return;
    }
    // testState answers 0 for an absent row, so a missing row 24 counts as clear.
    const bool enabled = table_->testState(StateDsbl) == 0;
    // The lamp means that nothing stands in the way: it is lit only while the StateDsbl row, its
    // own state and both further rows are all clear.
    showLit(enabled && !stateActive() && table_->testState(StateRowStopped) == 0 &&
            table_->testState(StateRowSmclFault) == 0);
}

// ---- GENCHECKPAR ---------------------------------------------------------------------------

GENCHECKPAR::GENCHECKPAR(GuiMainPar* owner, const char* caption, const std::string& name, int x, int y,
                         int width, int tag_, AxisVarTable* table)
    : GENXNROBJ(owner, tag_, name, -1, 0, 1, table) {
    box_ = std::make_unique<WidgetButton>(released, this);
    if (!makeButton(*box_, owner, caption != nullptr ? caption : name, {x, y, x + width, y + ButtonHeight},
                    plat::Button::Check))
        box_.reset();
}

void GENCHECKPAR::setAtRest() {
    restCheckBox(box_.get(), shownChecked_);
}

void GENCHECKPAR::bind() {
    // The variable lives on the slave the table is bound to now.
    slaveOverride = table_ != nullptr ? table_->slave() : -1;
    GENXNROBJ::bind();
    if (!resolved()) setAtRest();
}

void GENCHECKPAR::showValue(const std::string&, uint32_t, int field) {
    if (field != 0 || !box_) return;
    showCheckBox(*this, box_.get(), shownChecked_, (value != 0) != (invert != 0));
}

void GENCHECKPAR::notifyChange() {
    setAtRest();
    XNROBJ::notifyChange();
}

void GENCHECKPAR::writeValue() {
    XnrAnswerRouter* net = network();
    if (net == nullptr || !resolved()) return;
    // Turns the mark back into the variable's sense, undoing the inversion of showValue. A state
    // then gets 2 or 0, a variable 1 or 0.
    const bool set = shownChecked_ != (invert != 0);
    if (typeCode == TypeState)
        net->setState(slave(), stateCode, set ? 2 : 0);
    else
        net->writeVarValue(static_cast<uint32_t>(address), set ? 1 : 0, slave(), WriteModeInteger);
}

void GENCHECKPAR::released(void* widget, WidgetButton* button) {
    auto* self = static_cast<GENCHECKPAR*>(widget);
    if (takeCheckBoxClick(*self, button, self->shownChecked_, self->resolved())) self->writeValue();
}

// ---- PARSCALESPIDO -------------------------------------------------------------------------

namespace {
constexpr double FullScaleHeadroom = 1.05;
constexpr double FullScaleMinimum = 1e-7;
} // namespace

PARSCALESPIDO::PARSCALESPIDO(XnrOwnerWindow* owner, int row_, SPIDOMETER* gauge, double factor_, int tag_,
                             AxisVarTable* table)
    : XNROBJ(owner, row_, tag_, 0, 1, table), factor(factor_), gauge_(gauge) {}

void PARSCALESPIDO::onReply(uint32_t r, int error) {
    // The base class goes first, because the lines below use the value and lastError it stores for
    // this reply.
    XNROBJ::onReply(r, error);
    // While the gauge is not shown the range waits for a reply it shows.
    if (suspended != 0 || !resolved() || !live() || error != 0 || lastError != 0 || gauge_ == nullptr) return;
    // A value of 2000 with scale 0.5 and factor 1 gives 1000, and the headroom makes the dial run
    // from 0 to 1050. A resolved linked variable multiplies the result by its unscaled value.
    double full = value * scale * factor;
    if (linked != nullptr && linked->resolved()) full *= linked->value;
    if (!(full > FullScaleMinimum)) full = 1.0; // also a NaN
    // A new range is drawn at once: the dial's numbers are the needle's scale.
    if (gauge_->setRange(0.0, FullScaleHeadroom * full, nullptr, 0) != 0) gauge_->draw(true);
}
