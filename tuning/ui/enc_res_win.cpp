/*
 * Shows and edits the encoder set-up of one axis and keeps the controller's count in step with it.
 * create builds the rows, binds them and registers them with the registry, and each refresh of the
 * axis-type row then calls recompute. That gathers the rows with readInputs, hands them to
 * encResCompute and lets showResult put scale, captions and row visibility on screen. An edit of
 * the sign, reference or multiplier row sets rewritePending, and a later recompute writes the
 * count again through the scale then in force. The counter settleTicks delays that work after a
 * rebinding or a write.
 */
#include "tuning/ui/enc_res_win.h"

#include <cmath>
#include <cstdio>

#include "comm/xnr_answer_router.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/var_name_tables.h"
#include "toolkit/settings.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/window_state.h"
#include "tuning/ui/bode_view.h"
#include "tuning/ui/field_text_state.h"

namespace {

constexpr plat::Colorref encResFrameColour = 0x960000;
constexpr int encResAdvancedId = 22200, encResExternalId = 22201;

// The lookup gets local variables for both arguments, so whatever it does to them stays here; the
// element is dropped and callers pass element 0 themselves.
int encResRow(const char* name) {
    std::string text = name;
    int element = 0;
    return varIndexOfName(text, element);
}

} // namespace

// ---- the two widgets ---------------------------------------------------------------------

void PARENCRES::writeValue() {
    // The base write goes first, so the hook schedules its recomputation only once the new
    // parameter has been handed on. The hook runs whatever the outcome of that write.
    PAR::writeValue();
    if (afterWrite) afterWrite();
}

double PARCNTPERUNIT::shownValue(double count) const {
    // With scale 1000 a count of 4000 shows as 0.25 in the linear mode; in the other modes scale
    // 0.5 turns the same count into 2000. The linear form needs a count other than 0.
    return displayMode == EncResLinearMode ? countScale / count : count * countScale;
}

void PARCNTPERUNIT::showValue(const std::string& text, uint32_t colour, int k) {
    // With an error pending the value is not usable, so the base class shows the text it was given
    // instead of a scaled number.
    if (lastError != 0) {
        PAR::showValue(text, colour, k);
        return;
    }
    char buf[64];
    {
        CNumericScope c;
        // A count is whole, so a fraction is cut before scaling: 4000.7 is shown as 4000 would be.
        // showNumber below gets the unrounded result beside the rounded text.
        std::snprintf(buf, sizeof buf, "%.*f", digits, shownValue(std::trunc(value)));
    }
    showNumber(buf, colour, k, shownValue(std::trunc(value)));
}

bool PARCNTPERUNIT::countOf(const TextButton& f, int64_t& count) const {
    double v = 0;
    // A newly typed entry is parsed and goes through encResCountFromValue; a field still showing
    // its own number takes the rounding path below. Count 3 at scale 1 in the linear mode shows
    // 0.3333333333, and 1 divided by that is about 3.0000000003: ceil would make it 4, round gives
    // 3 back.
    if (!f.shownNumber(v)) return f.readDouble(v) && encResCountFromValue(v, countScale, displayMode, count);
    // The text is rounded: read back through ceil it can give the next count.
    const double c = std::round(displayMode == EncResLinearMode ? countScale / v : v / countScale);
    // The upper limit lies below the int64 maximum of about 9.22e18, so the cast is defined.
    // Written as a negation, the test also turns away NaN and the infinity that a v of 0 gives in
    // the linear mode.
    if (!(c >= 1 && c < 9.2e18)) return false;
    count = static_cast<int64_t>(c);
    return true;
}

void PARCNTPERUNIT::writeValue() {
    TextButton* f = field(0);
    int64_t count = 0;
    // A missing field, a missing table and an entry without a count all end here, and refused is
    // called for each of them.
    if (f == nullptr || table_ == nullptr || !countOf(*f, count)) {
        // Nothing to write: the field shows the controller's value again.
        if (f != nullptr) f->setText(f->savedText);
        if (refused) refused();
        beginEdit();
        return;
    }
    lastWritten = count;
    // The new count is stored locally before the controller has answered, so the redraw does not
    // fall back to the old value. The outcome of the write is kept in lastWriteResult.
    value = static_cast<double>(count);
    lastWriteResult = table_->writeDouble(row, static_cast<double>(count), element, 0);
    notifyChange();
}

// ---- the window ----------------------------------------------------------------------------

EncResSetUp::EncResSetUp(GuiMainPar* parameterWindow, XnrAnswerRouter* net, AxisVarTable* axis,
                         plat::Colorref background)
    : GuiMainPar(net, axis, background), registry_(parameterWindow != nullptr ? parameterWindow : this) {
    // registry_ falls back to this window when no parameter window is given, so it can be used
    // without a null test.
    setStateFileName(EncResSettingsFile);
}

// The order matters: DestroyWindow saves the field texts and needs the widgets alive, and each
// widget leaves the registry before it is deleted so that no dangling pointer stays listed. The
// registry has to outlive this window.
EncResSetUp::~EncResSetUp() {
    if (alive()) DestroyWindow();
    destroy();
    for (XNROBJ* w : widgets_) {
        registry_->unregisterWidget(w);
        delete w;
    }
}

AxisVarTable* EncResSetUp::axis() const {
    return axisTable_;
}

bool EncResSetUp::hasVar(const char* name) const {
    // Without an axis table each variable counts as missing, which sends onAxisChange into its
    // error branch.
    AxisVarTable* t = axis();
    return t != nullptr && t->hasVar(encResRow(name));
}

// The axis and encoder type radio rows and the check buttons under them.
void EncResSetUp::buildTypeSelectors(AxisVarTable* t) {
    addButton(
        4, 4, 16, 16, ".", [](baseWnd* w, void*) { toggleTopmost(w, nullptr); }, 0, "Put window on top",
        nullptr);
    addGroupFrame(28, 8, 240, 30, "Axis type", encResFrameColour);
    axisTypeWidget =
        new RDIOPAR(this, {"Linear", "Rotary", "AC-servo"}, encResRow("rotaryType"), 36, 18, 76, false, 0, t);
    for (int k = 0; k < 3; ++k)
        axisTypeWidget->setButtonValue(k, k);
    // This callback drives the whole window: recompute runs when the axis-type row reports a
    // change or refresh. The pointer passed must be an EncResSetUp, since the cast is unchecked.
    axisTypeWidget->setChangeCallback([](void* a) { static_cast<EncResSetUp*>(a)->recompute(); }, this);
    addGroupFrame(280, 8, 160, 30, "Encoder type", encResFrameColour);
    encoderTypeWidget =
        new RDIOPAR(this, {"Analog", "Digital"}, encResRow("Aenc_mode"), 288, 18, 72, false, 0, t);
    encoderTypeWidget->setButtonValue(0, 0);
    encoderTypeWidget->setButtonValue(1, 1);
    advancedButton = addOwnButton(ownButtons_, toolTips, this, 28, 46, 90, 18, "Advanced", encResAdvancedId,
                                  plat::Button::Check, "Show enc_sgn , ref_pos_k parameters");
    externalButton =
        addOwnButton(ownButtons_, toolTips, this, 124, 46, 130, 18, "External encoder", encResExternalId,
                     plat::Button::Check, "Set parameters according to external encoder");
}

// The framed value rows (the frame's caption shows the types) and what their
// writes and refusals do.
void EncResSetUp::buildValueRows(AxisVarTable* t) {
    addGroupFrame(8, 72, 484, 130, "---------------------------------------------", encResFrameColour);
    // Takes the text item that addGroupFrame has just added, so nothing that adds a label may come
    // between the two lines. The dashes are replaced by showResult.
    typeCaption = labels().back().get();
    // A field shows (width - 11) / 8 - 1 characters: the count per unit's
    // value, "0.1000000000", shows whole.
    const int fx = 190, fw = 11 + 8 * 13;
    // fw comes to 115, and (115 - 11) / 8 - 1 = 12 characters, the length of the example above.
    int y = 90;
    // Put back once the rows exist, so whatever building them does to the current page does not
    // carry over to controls added later.
    const int saved = currentPage;
    signRow = new PARENCRES(this, nullptr, encResRow("Aenc_sgn"), fx, y, 0, fw, 0, 0, plat::White, 4, 1,
                            ParWithLabel, nullptr, t);
    y += 20;
    refRow = new PARENCRES(this, nullptr, encResRow("ref_pos_k"), fx, y, 0, fw, 0, 0, plat::White, 4, 1,
                           ParWithLabel | ParWithUnitText, nullptr, t);
    refRow->setUnitText("Ref count/Enc count");
    y += 20;
    multiplierRow = new PARENCRES(this, "Multiplier factor:", encResRow("aenc_res"), fx, y, 0, fw, 0, 0,
                                  plat::White, 4, 1, ParWithLabel | ParWithUnitText, nullptr, t);
    multiplierRow->setUnitText("Enc count / pitch");
    y += 20;
    // A plain PAR, unlike the three rows above: editing the pitch schedules no rewrite of the
    // count and reaches the computation only as a changed input.
    pitchRow = new PAR(this, nullptr, encResRow("pitchScrew"), fx, y, 0, fw, 0, 0, plat::White, 4, 1,
                       ParWithLabel | ParWithUnitText, nullptr, t);
    pitchRow->setUnitText("mm");
    y += 20;
    countRow = new PARCNTPERUNIT(this, "", encResRow("cntperunit"), fx, y, 0, fw, 0, 0, plat::White, 4, 1,
                                 ParWithLabel | ParWithUnitText, nullptr, t);
    currentPage = saved;
    auto reschedule = [this] {
        // recompute decrements before it tests, so a 2 skips one refresh and works on the second.
        settleTicks = 2;
        rewritePending = 1;
    };
    // The hooks capture this window, which also owns the rows, so they do not outlive what they
    // point to.
    for (PARENCRES* r : {signRow, refRow, multiplierRow})
        r->afterWrite = reschedule;
    countRow->refused = [this] { showLines(EncResRefused, "", EncResErrorColour); };
}

int EncResSetUp::create(const std::string& className, const std::string& title, uint32_t style,
                        const plat::Rect& rect) {
    plat::CreateParams p;
    p.className = className;
    p.title = title;
    p.style = style | plat::WsClipChildren;
    p.rect = rect;
    // On failure nothing has been built yet and widgets_ is still empty, so the destructor has no
    // rows to release.
    if (!plat::Window::create(p)) return 0;
    AxisVarTable* t = axis();
    buildTypeSelectors(t);
    buildValueRows(t);
    line1 = addText(12, 214, "", EncResTextColour, AlignLeft | AlignVCenter, background(), 100);
    line2 = addText(12, 236, "", EncResTextColour, AlignLeft | AlignVCenter, background(), 100);
    // Fixes what recompute checks for errors and what the destructor deletes; a row left out here
    // would be neither polled nor freed.
    widgets_ = {axisTypeWidget, encoderTypeWidget, signRow, refRow, multiplierRow, pitchRow, countRow};
    for (XNROBJ* w : widgets_) {
        w->bind();
        registry_->registerWidget(w);
    }
    // The force flag is needed because rowPages_ already starts with these values: without it the
    // call would return before any row got its page.
    applyRowPages({1, 1, 1, 1, -1}, true);
    loadStateFile(EncResSettingsFile);
    onAxisChange(0, "");
    // The external encoder button belongs to the advanced controls and stays hidden until
    // setAdvanced shows it.
    if (externalButton != nullptr) externalButton->show(plat::SwHide);
    setClientSize(this, EncResClientWidth, EncResClientHeight, true);
    // A saved placement comes back hidden: the window shows once it is placed.
    if ((style & plat::WsVisible) != 0) show(plat::SwShow);
    return 1;
}

void EncResSetUp::showLines(const std::string& a, const std::string& b, uint32_t colour) {
    if (line1 != nullptr) line1->setTextColor(a.c_str(), colour, this);
    if (line2 != nullptr) line2->setTextColor(b.c_str(), colour, this);
}

void EncResSetUp::onAxisChange(int /*slave*/, const std::string& /*prefix*/) {
    AxisVarTable* t = axis();
    if (multiplierRow != nullptr) {
        // An axis with one global multiplier uses that; otherwise the row follows the external
        // encoder choice, Benc_mulFac when it is on and Aenc_mulFac when it is off.
        if (hasVar("aenc_res")) {
            multiplierRow->setIndex(encResRow("aenc_res"), 0);
            multiplierRow->setLabel("Multiplier (global):");
        } else {
            multiplierRow->setIndex(encResRow(externalEncoder != 0 ? "Benc_mulFac" : "Aenc_mulFac"), 0);
            multiplierRow->setLabel("Multiplier:");
        }
    }
    if (signRow != nullptr) {
        // Aenc_sgn decides for both encoders whether the lettered names exist. Without it the row
        // shows enc_sgn, and the external choice makes no difference.
        const char* sign = hasVar("Aenc_sgn") ? (externalEncoder != 0 ? "Benc_sgn" : "Aenc_sgn") : "enc_sgn";
        signRow->setIndex(encResRow(sign), 0);
        signRow->setLabel(sign);
    }
    valid = 1;
    // Both variables are required. The first one missing is reported and clears valid, which makes
    // recompute return at once until a later call finds both.
    for (const char* n : {"rotaryType", "cntperunit"}) {
        if (hasVar(n)) continue;
        const std::string text =
            comErrorText(201, n, t != nullptr ? t->slave() : 0, t != nullptr ? t->network() : nullptr);
        showLines(text, "", EncResErrorColour);
        if (typeCaption != nullptr) typeCaption->setText("", this);
        resetInputs();
        valid = 0;
        break;
    }
    char title[160];
    std::snprintf(title, sizeof title, ToolTitleFormat, EncResTitle,
                  static_cast<long>(t != nullptr ? t->slave() : 0), t != nullptr ? t->prefix() : "");
    setText(title);
    // The rows may just have been bound to other variables. From 4 the counter runs 3, 2, 1, 0, so
    // three refreshes pass and the fourth computes.
    settleTicks = EncResSettleTicks;
}

// The rows' values as the computation's inputs (axis type `axisType`).
EncResInputs EncResSetUp::readInputs(int t) const {
    // When the axis has no Aenc_mode the encoder type is derived: analog (0) if aenc_sin exists,
    // digital (1) if not.
    EncResInputs in;
    in.axisType = t;
    if (hasVar("Aenc_mode"))
        in.encoderType = static_cast<int>(encoderTypeWidget->value);
    else
        in.encoderType = hasVar("aenc_sin") ? 0 : 1;
    // A hidden row is not read, and a sign or ratio of 0 would divide by
    // zero: until it has a value above 0 it counts as unbound.
    const double sign = std::fabs(signRow->value);
    // Only the magnitude is used, so -2 gives 2, while a row that is unbound, failed or 0 gives
    // 1.0.
    in.sign = signRow->resolved() && signRow->lastError == 0 && sign > 0 ? sign : 1.0;
    // The fraction is cut before the test, so a ratio of 0.5 becomes 0 and is then taken as 1.
    const int ratio = static_cast<int>(refRow->value);
    in.refRatio = refRow->resolved() && refRow->lastError == 0 && ratio > 0 ? ratio : 1;
    in.multiplier = static_cast<int>(multiplierRow->value);
    in.pitch = pitchRow->resolved() && pitchRow->lastError == 0 ? pitchRow->value : 1.0;
    in.count = static_cast<int64_t>(countRow->value);
    // Tells the computation that the count's variable has a type reaching beyond 32 bits.
    in.count64 = countRow->typeCode == TypeInt64 || countRow->typeCode == TypeDouble;
    return in;
}

// The computed caption, scale, count row and lines; a changed scale first
// asks for another pass, which shows the rest.
void EncResSetUp::showResult(const EncResResult& r, int encoderType) {
    if (typeCaption != nullptr) typeCaption->setText(r.caption.c_str(), this);
    // Sets the button from the type actually used, which matters on an axis where it was derived
    // and not read.
    if (encoderTypeWidget != nullptr) encoderTypeWidget->setChecked(encoderType == 0 ? 0 : 1);
    const double oldScale = countRow->countScale;
    countRow->countScale = r.scale;
    countRow->displayMode = r.displayMode;
    // Going from scale 1.0 to 0.5, this pass only stores 0.5 and sets the flag; the next one finds
    // both equal and updates label, unit, digits and lines together.
    if (r.scale != oldScale) {
        forceRecompute = 1;
    } else {
        countRow->setLabel(r.label);
        countRow->setUnitTextColor(r.unit, r.unitRed ? EncResErrorColour : 0);
        countRow->digits = r.digits;
        countRow->notifyChange();
        showLines(r.line1, r.line2, r.colour);
        // Only the multiplier and pitch rows are decided here. The first two entries belong to
        // setAdvanced and are passed through unchanged.
        applyRowPages({rowPages_[0], rowPages_[1], r.multiplierShown ? EncResPageShown : EncResPageHidden,
                       r.pitchShown ? EncResPageShown : EncResPageHidden, rowPages_[4]});
    }
}

void EncResSetUp::recompute() {
    if (valid == 0 || countRow == nullptr || axisTypeWidget == nullptr) return;
    // Checked before the counter is touched, so a failed read uses up no settling refresh.
    // Forgetting the inputs makes the next good pass draw everything again over the error text.
    for (XNROBJ* w : widgets_) {
        // A failed read (not the "changed" mark, nor a row the axis lacks).
        if (w->resolved() && w->live() && w->lastError > 0) {
            showLines(EncResCommFail, "", EncResErrorColour);
            if (typeCaption != nullptr) typeCaption->setText("", this);
            resetInputs();
            return;
        }
    }
    // At rest the counter is 0: it drops to -1, passes the test and is set back to 0, so it does
    // not run ever further below zero.
    if (--settleTicks > 0) return;
    settleTicks = 0;
    const int t = static_cast<int>(axisTypeWidget->value);
    const int wantRow = encResRow(t == 0 ? "cntperunit" : "enc_360");
    // After a change of axis type the row still holds the other variable's value, so it is rebound
    // and given time to be read before anything is computed.
    if (countRow->row != wantRow) {
        countRow->setIndex(wantRow, 0);
        settleTicks = EncResSettleTicks;
        return;
    }
    const EncResInputs in = readInputs(t);
    const bool same = lastInputs_.has_value() && *lastInputs_ == in && lastScale_ == countRow->countScale;
    if (!same || forceRecompute != 0) {
        lastInputs_ = in;
        // Takes the scale before showResult replaces it, so a changed scale also shows up as a
        // difference in the next pass.
        lastScale_ = countRow->countScale;
        // Has to be cleared before showResult, which may set it again to ask for another pass.
        forceRecompute = 0;
        showResult(encResCompute(in), in.encoderType);
    }
    // Comes after the computation so that the write uses the new scale. If the field shows 2000
    // and the scale went from 0.5 to 0.25 outside the linear mode, the count goes from 4000 to
    // 8000 and the shown value stays.
    if (rewritePending != 0) {
        rewritePending = 0;
        countRow->writeValue();
    }
}

void EncResSetUp::applyRowPages(const std::array<int, 5>& pages, bool force) {
    // showResult calls this with mostly unchanged pages, and returning here saves a repaint of the
    // window.
    if (pages == rowPages_ && !force) return;
    rowPages_ = pages;
    PAR* rows[5] = {signRow, refRow, multiplierRow, pitchRow, countRow};
    for (int k = 0; k < 5; ++k) {
        PAR* r = rows[k];
        if (r == nullptr) continue;
        const int8_t page = static_cast<int8_t>(pages[static_cast<size_t>(k)]);
        r->page = page; // polled only while shown
        // Fields, label, unit and type letter each carry a page of their own; one left behind
        // would stay on screen when its row is hidden.
        for (int f = 0; f < r->fieldCount; ++f)
            if (r->field(f) != nullptr) r->field(f)->page = page;
        for (STRW* s : {r->labelItem(), r->unitItem(), r->typeLetterItem()})
            if (s != nullptr) s->page = page;
    }
    invalidate();
}

void EncResSetUp::setAdvanced(bool on) {
    // Sets the button too, so a call from code leaves it in agreement with the rows.
    if (advancedButton != nullptr) advancedButton->setChecked(on);
    const int page = on ? EncResPageShown : EncResPageHidden;
    if (externalButton != nullptr) externalButton->show(on ? plat::SwShowNoActivate : plat::SwHide);
    applyRowPages({page, page, rowPages_[2], rowPages_[3], rowPages_[4]});
}

void EncResSetUp::setExternalEncoder(bool on) {
    externalEncoder = on ? 1 : 0;
    // Running the axis change again rebinds the multiplier and sign rows to the chosen encoder and
    // restarts the settling.
    onAxisChange(0, "");
}

void EncResSetUp::DestroyWindow() {
    baseWnd::DestroyWindow(); // the state file: placement and field texts
}

void EncResSetUp::writeState(plat::RawFile& f) {
    baseWnd::writeState(f);
    writeFieldTexts(f);
}

// Must read in the order writeState wrote, placement first and field texts second, as both work on
// the same file stream.
void EncResSetUp::readState(plat::RawFile& f) {
    baseWnd::readState(f);
    readCheckedFieldTexts(*this, f, settingsFilePath(stateFileName()));
}

void EncResSetUp::showTextLine(const std::string& text, uint32_t colour) {
    // The test prevents endless recursion: with registry_ equal to this window, the virtual call
    // would come straight back here.
    if (registry_ != this)
        registry_->showTextLine(text, colour);
    else
        GuiMainPar::showTextLine(text, colour);
}

plat::LResult EncResSetUp::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmCommand:
        if (plat::loWord(wParam) == encResAdvancedId) {
            setAdvanced(advancedButton != nullptr && advancedButton->isChecked());
            return 0;
        }
        if (plat::loWord(wParam) == encResExternalId) {
            setExternalEncoder(externalButton != nullptr && externalButton->isChecked());
            return 0;
        }
        break;
    case plat::WmClose:
        // Taken off the registry first, so polling no longer reaches the rows while the window is
        // closing.
        for (XNROBJ* w : widgets_)
            registry_->unregisterWidget(w);
        if (registry_ != this && registry_->alive()) {
            // Posted and not sent, so this handler has returned before the owner reacts to the
            // message.
            plat::postMessage(registry_->id(), EncResCloseMessage, 0, 0);
            return 0;
        }
        break;
    default:
        break;
    }
    return GuiMainPar::windowProc(msg, wParam, lParam);
}
