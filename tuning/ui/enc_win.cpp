/*
 * Runs the encoder test window: a panel for the axis and one for each of two encoder channels,
 * with parameter rows, lamps and an optional XY scope of the sin/cos signals. Each channel has a
 * variable table of its own, bound to the axis prefix plus the channel letter. create builds the
 * panels, then onAxisChange binds the tables and rows, and bindChannelScopes names and restarts
 * the scopes; the scopes depend on that order. Switching between ADC and Volts goes through
 * selectUnits, which rebinds the rows and the scope. The chosen ranges live in the global
 * encoderScopeRanges and so outlast the window.
 */
#include "tuning/ui/enc_win.h"

#include <algorithm>
#include <cstdio>

#include "comm/xnr_answer_router.h"
#include "mainwin/ui/widget_family.h"
#include "mainwin/var_name_tables.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/window_state.h"
#include "tuning/ui/bode_view.h"

// Indexed by channel x 2 + units, with ADC as 0 and Volts as 1, so channel B in Volts uses entry
// 3. storeChannelModes fills it; buildChannel and applyUnits read it.
EncoderScopeRanges encoderScopeRanges;

namespace {

constexpr int encStateDsbl = 8, encStateErr = 18, encStateIndA = 11, encStateIndB = 57;
// Channel B in Volts gets 22300 + 1 x 2 + 1 = 22303, and windowProc takes the same sum apart
// again.
constexpr int encUnitsIdBase = 22300; // + channel x 2 + units
constexpr int encRowH = 18;
constexpr plat::Colorref encFrameColour = 0x800000;
constexpr const char* encChannelLetters[2] = {"A", "B"};
// buildChannel picks rows by their position here: 2 and 3 are the cos and sin rows that change
// with the units, 5 gets the Hz unit and 6 to 8 the marked labels. Inserting a name means
// adjusting those indexes and the row count.
constexpr const char* encChannelRows[17] = {"enc_pos",   "enc_d",     "enc_cos",   "enc_sin",    "enc_ab",
                                            "enc_freq",  "enc_err",   "enc_err_q", "enc_ab_err", "enc_err_l",
                                            "enc_sgn",   "enc_th",    "enc_cos_g", "enc_sin_g",  "enc_c_ofs",
                                            "enc_s_ofs", "enc_mulFac"};
// While this is null the window works without scopes, which is why scopes_ entries are tested
// before use.
TuningXyScopeFactory encXyFactory = nullptr;

int encRow(const char* name) {
    std::string text = name;
    int element = 0;
    return varIndexOfName(text, element);
}

// The cast is unchecked, so it may be used only in callbacks of buttons that an ENCWIN has added.
ENCWIN* encOf(baseWnd* w) {
    return static_cast<ENCWIN*>(w);
}

} // namespace

// Has to be set before a window is created: buildChannel asks for the factory once, and windows
// already open do not pick up a later one.
void setTuningXyScopeFactory(TuningXyScopeFactory factory) {
    encXyFactory = factory;
}

TuningXyScopeFactory tuningXyScopeFactory() {
    return encXyFactory;
}

// ---- elements ---------------------------------------------------------------------------------

BaseElement::BaseElement(plat::Window* w, const plat::Rect& r)
    : rect(r), centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, window(w) {}

bool BaseElement::hitTest(int x, int y) const {
    // Left and top edges count as inside, right and bottom do not: with left 8 and right 18, x = 8
    // hits and x = 18 misses. A hidden element is not hit at all.
    return visible != 0 && x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

// Packs the position into one parameter, y in the upper 16 bits: x = 20, y = 3 gives 3 x 65536 +
// 20 = 196628. The result 1 tells windowProc that the click is used up, even if there was no
// window to post to.
int BaseElement::click(int x, int y) {
    if (window != nullptr)
        plat::postMessage(window->id(), message, param, static_cast<plat::LParam>((y << 16) + x));
    return 1;
}

void BaseElement::invalidate() {
    if (window != nullptr) window->invalidateRect(rect, true);
}

bool BaseElement::updateHover(int x, int y) {
    const bool hit = hitTest(x, y);
    // Runs on each mouse move, so it draws only when the state flips. It paints straight to the
    // window, and the full fill in draw wipes the thicker frame when the mouse leaves.
    if ((hit ? 1 : 0) != hover) {
        hover = hit ? 1 : 0;
        if (window != nullptr && window->alive()) {
            plat::Dc dc(*window);
            draw(dc);
        }
    }
    return hit;
}

ERect::ERect(plat::Window* w, const plat::Rect& r, plat::Colorref bg, plat::Colorref fr, const std::string& t,
             plat::Colorref tc)
    : BaseElement(w, r), background(bg), frame(fr), textColour(tc), text(t) {}

void ERect::draw(plat::Dc& dc) {
    if (visible == 0) return;
    dc.fillRect(rect, background);
    const int width = hover != 0 ? 2 : 1;
    // The hover frame is two pixels wide, so its path is moved in by one to keep the stroke inside
    // the rectangle.
    const plat::Rect r =
        hover != 0 ? plat::Rect{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1} : rect;
    const plat::Pen previous = dc.selectPen(plat::Pen{plat::PsSolid, width, frame});
    // The path ends where it began, giving four lines for five points. Right and bottom are
    // reduced by one because those edges lie outside the rectangle.
    const plat::Point pts[5] = {{r.left, r.top},
                                {r.right - 1, r.top},
                                {r.right - 1, r.bottom - 1},
                                {r.left, r.bottom - 1},
                                {r.left, r.top}};
    for (int i = 1; i < 5; ++i) {
        dc.moveTo(pts[i - 1].x, pts[i - 1].y);
        dc.lineTo(pts[i].x, pts[i].y);
    }
    // The earlier pen goes back into the device context, which the caller goes on using.
    dc.selectPen(previous);
    if (!text.empty()) {
        dc.setTextColor(textColour);
        dc.setBkColor(background);
        dc.drawText(text, rect, plat::DtCenter | plat::DtVCenter | plat::DtSingleLine);
    }
}

// ---- the window --------------------------------------------------------------------------------

ENCWIN::ENCWIN(plat::Window* owner, XnrAnswerRouter* net, AxisVarTable* axis,
               std::function<void(plat::Window*)> focusAxisList, std::function<void()> openEncoderResolution)
    : GuiMainPar(net, axis, EncBackground), owner_(owner), focusAxisList_(std::move(focusAxisList)),
      openEncoderResolution_(std::move(openEncoderResolution)), registry_(this) {
    // An owner that is itself a parameter window takes over the polling of the rows; with any
    // other owner, or none, this window registers them with itself.
    if (auto* main = dynamic_cast<GuiMainPar*>(owner)) registry_ = main;
    for (auto& t : tables_)
        t = std::make_unique<AxisVarTable>();
}

// Each widget is unregistered before it is deleted so that the registry keeps no dangling pointer,
// and the registry must therefore outlive this window. The scopes go last, after DestroyWindow has
// detached them from the network.
ENCWIN::~ENCWIN() {
    if (alive()) DestroyWindow();
    destroy();
    for (XNROBJ* w : widgets_) {
        registry_->unregisterWidget(w);
        delete w;
    }
    widgets_.clear();
    for (auto& s : scopes_)
        s.reset();
}

AxisVarTable* ENCWIN::axis() const {
    return axisTable_;
}

bool ENCWIN::channelHas(int c, const char* name) const {
    // Asks the channel's own table, so the plain name is looked up for that channel and the answer
    // can differ between A and B.
    return tables_[static_cast<size_t>(c)]->hasVar(encRow(name));
}

int ENCWIN::holdNetwork() {
    // Paired with releaseNetwork, which resumes the router. Without a network both do nothing, and
    // this returns 0.
    return network() != nullptr ? network()->waitIdle(0) : 0;
}

void ENCWIN::releaseNetwork() {
    if (network() != nullptr) network()->resume();
}

void ENCWIN::registerScope(int channel, ScopeClient* client) {
    // DestroyWindow passes a null client to detach the scope before the window goes.
    if (network() != nullptr) network()->setXyScope(channel, client);
}

bool ENCWIN::create(const plat::CreateParams& params) {
    plat::CreateParams p = params;
    if (p.className.empty()) p.className = EncClassName;
    if (!plat::Window::create(p)) return false;
    AxisVarTable* t = axis();
    // The tables need their network and owner before the panels are built, as the channel widgets
    // are given pointers to them. With no axis table, this window stands in for both.
    for (auto& table : tables_) {
        table->setNetwork(t != nullptr ? t->network() : network());
        table->setOwner(t != nullptr ? t->owner() : this);
    }
    buildMainPanel();
    for (int c = 0; c < 2; ++c)
        buildChannel(c);
    onAxisChange(0, "");
    // onAxisChange leaves the scopes alone, so they are named and started here, once the channel
    // tables are bound.
    bindChannelScopes();
    // The channel rows were already bound in onAxisChange; this loop also binds the main panel's
    // rows and registers both sets.
    for (XNROBJ* w : widgets_) {
        w->bind();
        registry_->registerWidget(w);
    }
    registry_->refreshAllWidgets();
    return true;
}

void ENCWIN::buildMainPanel() {
    AxisVarTable* t = axis();
    addButton(
        4, 4, 16, 16, ".", [](baseWnd* w, void*) { toggleTopmost(w, nullptr); }, 0, "Put window on top",
        nullptr);
    auto* en = new STATELAMP(this, "Axis enable", encStateDsbl, 40, 12, 10, 2, 0, t);
    en->normalValue = 1;
    widgets_.push_back(en);
    addButton(
        130, 4, 36, 16, "Enc",
        [](baseWnd* w, void*) {
            // The callback is optional, and calling an empty std::function would throw. The axis
            // button below tests its callback for the same reason.
            if (encOf(w)->openEncoderResolution_) encOf(w)->openEncoderResolution_();
        },
        0, "Open encoder resolution and axis type set up", nullptr);
    auto* dl = new CHECKPAR(this, "Dual loop", encRow("dl"), 8, 28, 100, 0, 0, t);
    if (dl->box() != nullptr) dl->box()->setToolTip("Dual loop ($_dl)");
    widgets_.push_back(dl);
    int y = 56;
    // The 11 stands for the names in the list below and gives a height of 11 x 18 + 12 = 210; a
    // name added there needs a larger number here.
    addGroupFrame(4, y - 6, EncPanelLeft - 10, 11 * encRowH + 12, nullptr, encFrameColour);
    for (const char* n : {"enc_pos", "enc_d", "ref_pos", "ref_pos_k", "alt_f_idle", "enc_fr_idle", "pos_err",
                          "enc_delta", "enc_delta_max", "vel_ff_th", "locate_pos"}) {
        auto* w = new PAR(this, nullptr, encRow(n), 120, y, 0, 110, 0, 0, plat::White, 4, 1, ParWithLabel,
                          nullptr, t);
        // Copied into a string so that the comparisons below compare text and not pointers.
        const std::string name = n;
        if (name == "ref_pos" || name == "pos_err" || name == "enc_delta") w->setFieldsReadOnly(1);
        if (name == "alt_f_idle") w->setDisplayFormat(FormatHex);
        widgets_.push_back(w);
        y += encRowH;
    }
    y += 20;
    addGroupFrame(4, y - 6, EncPanelLeft - 10, encRowH + 14, "Multiplier factor (global)", encFrameColour);
    widgets_.push_back(new PAR(this, nullptr, encRow("aenc_res"), 120, y + 2, 0, 110, 0, 0, plat::White, 4, 1,
                               ParWithLabel, nullptr, t));
    y += encRowH + 20;
    addButton(
        8, y, 90, 20, "Change axis",
        [](baseWnd* w, void*) {
            if (encOf(w)->focusAxisList_) encOf(w)->focusAxisList_(w);
        },
        0, "Select other axis (Alt+X)", nullptr);
}

void ENCWIN::buildChannel(int c) {
    AxisVarTable* ct = tables_[static_cast<size_t>(c)].get();
    const size_t cc = static_cast<size_t>(c);
    const int x0 = EncPanelLeft + c * EncPanelWidth;
    titles[cc] = addText(x0 + 8, 10, "", 0, AlignLeft | AlignVCenter, background(), 40);
    scopeRects_[cc] = {x0 + 8, 22, x0 + EncPanelWidth - 12, 22 + 200};
    // The element covers the same rectangle as the scope. Clicking it posts EncScopeFrontMessage
    // with the channel number, and windowProc then brings that scope to the front.
    elements_[cc] = std::make_unique<ERect>(this, scopeRects_[cc], background(), 0xFF0000, "", 0xFFFF00);
    elements_[cc]->message = EncScopeFrontMessage;
    elements_[cc]->param = static_cast<unsigned>(c);
    if (TuningXyScopeFactory make = tuningXyScopeFactory()) {
        scopes_[cc] = make(network(), this, c, scopeRects_[cc]);
        if (scopes_[cc] != nullptr) {
            // The scope starts in ADC units at the entry kept for them.
            scopes_[cc]->setUnits(0);
            scopes_[cc]->selectRange(
                static_cast<int>(std::min<uint32_t>(encoderScopeRanges.range[cc * 2], 5)));
            // Hands the router the scope's client; DestroyWindow has to take it back before the
            // scope is deleted.
            registerScope(c, scopes_[cc]->client());
        }
    }
    int y = 228;
    // Clr and Tune have no callback: windowProc recognises their clicks by comparing control ids.
    clrButtons[cc] = addButton(x0 + 8, y, 40, 18, "Clr", nullptr, 0, "Clear encoder errors", nullptr);
    tuneButtons[cc] =
        addButton(x0 + 52, y, 40, 18, "Tune", nullptr, 0, "Auto tune sin/cos offset+gain", nullptr);
    auto* autoLamp = new PARLAMP(this, "", encRow("enc_auto_fl"), x0 + 104, y + 9, 10, 0, ct);
    auto* err = new STATELAMP(this, "err", encStateErr, x0 + 130, y + 9, 10, 1, 0, ct);
    indLamps[cc] = new STATELAMP(this, c == 0 ? "ind" : "Bind", c == 0 ? encStateIndA : encStateIndB,
                                 x0 + 170, y + 9, 10, 2, 0, ct);
    auto* digital = new CHECKPAR(this, "Digital", encRow("enc_mode"), x0 + 210, y, 70, 0, 0, ct);
    if (digital->box() != nullptr) digital->box()->setToolTip("SWitch to digital mode");
    channelWidgets_[cc] = {autoLamp, err, indLamps[cc], digital};
    y += 24;
    for (int k = 0; k < 17; ++k) {
        auto* w = new PAR(this, nullptr, encRow(encChannelRows[k]), x0 + 130, y, 0, 100, 0, 0, plat::White, 4,
                          1, ParWithLabel | ParWithUnitText, nullptr, ct);
        w->prefixLabel(encChannelLetters[c]);
        if (k == 5) w->setUnitText("Hz");
        if (k >= 6 && k <= 8 && w->labelItem() != nullptr) w->labelItem()->textColour = 255;
        // Kept because applyUnits later points these two rows at the Volts variables and back.
        if (k == 2) cosRows[cc] = w;
        if (k == 3) sinRows[cc] = w;
        channelWidgets_[cc].push_back(w);
        // The rows are 16 apart with three extra gaps of 6, so from 252 they take 17 x 16 + 18 =
        // 290 and the unit buttons are placed from y = 542.
        y += encRowH - 2;
        if (k == 1 || k == 4 || k == 8) y += 6;
    }
    adcButtons[cc] =
        addOwnButton(ownButtons_, toolTips, this, x0 + 8, y + 4, 60, 18, "ADC", encUnitsIdBase + c * 2,
                     plat::Button::Radio, "Show sin/cos signals in ADC units after scale +offset");
    voltsButtons[cc] =
        addOwnButton(ownButtons_, toolTips, this, x0 + 72, y + 4, 60, 18, "Volts", encUnitsIdBase + c * 2 + 1,
                     plat::Button::Radio, "Show sin/cos original signals in Volts units");
    // Each channel's pair is a group of its own: the buttons are not left
    // to the toolkit's exclusiveness, which takes all radio buttons of the
    // window as one group; selectUnits checks the pair.
    for (plat::Button* b : {adcButtons[cc], voltsButtons[cc]})
        if (b != nullptr) b->setGroupExclusive(false);
    // Matches the setUnits(0) given to the scope above, so buttons and scope start in agreement.
    if (adcButtons[cc] != nullptr) adcButtons[cc]->setChecked(true);
    addGroupFrame(x0 + 2, 2, EncPanelWidth - 6, y + 28, nullptr, encFrameColour);
    // widgets_ owns the rows and is the list the destructor deletes from; channelWidgets_ only
    // groups the same pointers so that onAxisChange can rebind one channel.
    for (XNROBJ* w : channelWidgets_[cc])
        widgets_.push_back(w);
}

// ---- axis and scopes ------------------------------------------------------------------------

void ENCWIN::onAxisChange(int /*slave*/, const std::string& /*prefix*/) {
    // Slave and prefix come from the axis table and not from the arguments, so the table must
    // already be bound to the new axis.
    AxisVarTable* t = axis();
    const int slave = t != nullptr ? t->slave() : 0;
    const std::string prefix = t != nullptr ? t->prefix() : "";
    for (int c = 0; c < 2; ++c) {
        // With an axis prefix of X the channel tables are bound to XA and XB.
        const std::string channelPrefix = prefix + encChannelLetters[c];
        tables_[static_cast<size_t>(c)]->bindAxis(slave, channelPrefix.c_str());
        for (XNROBJ* w : channelWidgets_[static_cast<size_t>(c)])
            w->bind();
        // A channel without enc_sin_v cannot show Volts: it is put back to ADC and its Volts
        // button is disabled. A channel that has it keeps its present choice.
        const bool volts = channelHas(c, "enc_sin_v");
        if (!volts) {
            if (adcButtons[static_cast<size_t>(c)] != nullptr)
                adcButtons[static_cast<size_t>(c)]->setChecked(true);
            if (voltsButtons[static_cast<size_t>(c)] != nullptr)
                voltsButtons[static_cast<size_t>(c)]->setChecked(false);
            // Passing false keeps selectUnits from restarting the scopes for each channel; the
            // caller does that once with bindChannelScopes.
            selectUnits(c, 0, false);
        }
        if (voltsButtons[static_cast<size_t>(c)] != nullptr)
            voltsButtons[static_cast<size_t>(c)]->enable(volts);
    }
}

void ENCWIN::bindChannelScopes() {
    AxisVarTable* t = axis();
    const int slave = t != nullptr ? t->slave() : 0;
    const std::string prefix = t != nullptr ? t->prefix() : "";
    for (int c = 0; c < 2; ++c) {
        const size_t cc = static_cast<size_t>(c);
        char title[64];
        // Slave 2, prefix X and the first channel give the title 2:XA.
        std::snprintf(title, sizeof title, "%ld:%s%s", static_cast<long>(slave), prefix.c_str(),
                      encChannelLetters[c]);
        if (titles[cc] != nullptr) titles[cc]->setText(title, this);
        if (TuningXyScope* s = scopes_[cc].get()) {
            const bool volts = s->units() == 1;
            const std::string cp = prefix + encChannelLetters[c];
            // The names follow the scope's present units, so setUnits has to come before this
            // call, as it does in selectUnits.
            s->setNames(cp + (volts ? "enc_cos_v" : "enc_cos"), cp + (volts ? "enc_sin_v" : "enc_sin"));
            s->window()->setText(std::string(title) + "   " + (volts ? "Volts" : "ADC"));
            // Restarted after the new names are set, so that the scope runs on the new signals and
            // the current slave.
            s->restart(slave);
        }
        // The lamp reads the channel's table only if max_err is found there, otherwise the table
        // of the axis.
        if (indLamps[cc] != nullptr)
            indLamps[cc]->rebindTable(channelHas(c, "max_err") ? tables_[cc].get() : t);
    }
    // The presence of enc_pos in the second table decides whether the window is two panels wide or
    // one; the widgets of B exist either way.
    channelBShown = channelHas(1, "enc_pos");
    setClientSize(this, EncPanelLeft + (channelBShown ? 2 : 1) * EncPanelWidth, EncClientHeight, true);
    char title[160];
    std::snprintf(title, sizeof title, ToolTitleFormat, "Encoder test", static_cast<long>(slave),
                  prefix.c_str());
    setText(title);
    cancelEdits();
}

void ENCWIN::stopScopes() {
    // The scopes are only stopped and stay registered, and bindChannelScopes starts them again.
    for (auto& s : scopes_)
        if (s != nullptr) s->stop();
}

void ENCWIN::storeChannelModes(int channel) {
    // A channel other than 0 or 1, or one without a scope, stores nothing, so callers need no
    // check of their own.
    TuningXyScope* s = channel == 0 || channel == 1 ? scopes_[static_cast<size_t>(channel)].get() : nullptr;
    if (s == nullptr) return;
    // Reads the units from the scope, so it has to run before they are switched; afterwards the
    // range would land in the entry of the other units.
    const size_t k = static_cast<size_t>(channel * 2 + (s->units() == 1 ? 1 : 0));
    encoderScopeRanges.range[k] = static_cast<uint32_t>(s->rangeEntry());
    // The display option has one shared entry, and only the first channel updates it.
    if (channel == 0) encoderScopeRanges.option = s->sharedDisplayOption();
}

void ENCWIN::applyUnits(int c, int units) {
    const size_t cc = static_cast<size_t>(c);
    AxisVarTable* ct = tables_[cc].get();
    const bool volts = units == 1;
    PAR* rows[2] = {cosRows[cc], sinRows[cc]};
    const char* names[2] = {volts ? "enc_cos_v" : "enc_cos", volts ? "enc_sin_v" : "enc_sin"};
    for (int k = 0; k < 2; ++k) {
        if (rows[k] == nullptr) continue;
        rows[k]->setIndex(encRow(names[k]), 0);
        rows[k]->setLabel(names[k]);
        // setLabel replaces the whole label, so the channel letter has to be put in front again
        // after it.
        rows[k]->prefixLabel(encChannelLetters[c]);
        rows[k]->setUnitText(volts ? "Volt" : "");
    }
    (void)ct;
    if (TuningXyScope* s = scopes_[cc].get()) {
        s->setUnits(units);
        // Each unit has its own remembered range, and the entry is limited to 5. As the minimum is
        // taken unsigned, a negative entry that was stored wraps to a large number and also ends
        // at 5.
        s->selectRange(
            static_cast<int>(std::min<uint32_t>(encoderScopeRanges.range[cc * 2 + (volts ? 1 : 0)], 5)));
    }
}

void ENCWIN::selectUnits(int c, int units, bool fromButton) {
    const size_t cc = static_cast<size_t>(c);
    if (adcButtons[cc] != nullptr) adcButtons[cc]->setChecked(units == 0);
    if (voltsButtons[cc] != nullptr) voltsButtons[cc]->setChecked(units == 1);
    // Saves the range of the old units before applyUnits switches the scope to the new ones.
    storeChannelModes(c);
    applyUnits(c, units);
    // A click changes the signal names, so the scopes must be renamed and restarted. In
    // onAxisChange this is left to the caller.
    if (fromButton) bindChannelScopes();
}

// ---- clear errors and tune ---------------------------------------------------------------------

int ENCWIN::writeZero(AxisVarTable& t, const char* name) {
    // Returns the table's write result, where the callers take 0 as success.
    return t.writeDouble(encRow(name), 0.0, 0, 0);
}

void ENCWIN::clearErrors(int c) {
    AxisVarTable& ct = *tables_[static_cast<size_t>(c)];
    // The steps build on each other: if clearing the error count fails, the flags are left as they
    // are.
    if (writeZero(ct, "enc_err") != 0) return;
    (void)writeZero(ct, "enc_err_q"); // its result does not stop the clearing
    if (channelHas(c, "enc_err_fl")) {
        if (writeZero(ct, "enc_err_fl") != 0) return;
    } else if (channelHas(c, "encerr_fl")) {
        AxisVarTable* t = axis();
        if (t == nullptr || writeZero(*t, "encerr_fl") != 0) return;
    }
    if (channelHas(c, "enc_ab_err")) {
        // The flag is cleared only once its count has been, so it does not go out while the count
        // still stands.
        if (writeZero(ct, "enc_ab_err") == 0) (void)writeZero(ct, "enc_ab_err_fl");
    }
}

void ENCWIN::tune(int c) {
    // Writes the same variable that the unnamed lamp beside the buttons shows, so the lamp follows
    // the request. The write result is not looked at.
    tables_[static_cast<size_t>(c)]->writeDouble(encRow("enc_auto_fl"), 1.0, 0, 0);
}

// ---- messages and painting -----------------------------------------------------------------------

void ENCWIN::DestroyWindow() {
    // Lets the teardown run only once, even if destroying the window leads back into this method.
    if (destroying_) return;
    destroying_ = true;
    // The router is held while the scopes are detached and resumed before the window itself goes.
    // The result of the wait is ignored, so closing goes on in any case.
    holdNetwork();
    for (int c = 0; c < 2; ++c) {
        storeChannelModes(c);
        TuningXyScope* s = scopes_[static_cast<size_t>(c)].get();
        if (s == nullptr) continue;
        // A floating scope is docked again before the window it belongs to is destroyed.
        if (s->isFloating()) s->toggleFloat();
        registerScope(c, nullptr);
    }
    releaseNetwork();
    baseWnd::DestroyWindow();
}

void ENCWIN::showTextLine(const std::string& text, uint32_t colour) {
    // Without this test a window that is its own registry would call itself here without end.
    if (registry_ != this)
        registry_->showTextLine(text, colour);
    else
        GuiMainPar::showTextLine(text, colour);
}

void ENCWIN::paint(plat::Dc* dc) {
    // Elements are drawn before the base class paints, so whatever the base draws lies on top of
    // them.
    if (dc != nullptr)
        for (auto& e : elements_)
            if (e != nullptr) e->draw(*dc);
    GuiMainPar::paint(dc);
}

plat::LResult ENCWIN::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmClose:
        for (XNROBJ* w : widgets_)
            registry_->unregisterWidget(w);
        // Sent and not posted, so the owner has dealt with the message before the window is
        // destroyed on the next line.
        if (owner_ != nullptr && owner_->alive() && owner_ != this) owner_->sendMessage(EncEndMessage, 0, 0);
        DestroyWindow();
        return 0;
    case plat::WmMouseMove: {
        // The 16-bit cast keeps the sign: 0xFFFB is -5, a position left of the client area, and
        // not 65531.
        const int x = static_cast<int16_t>(lParam & 0xFFFF),
                  y = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
        // updateHover stands before the hoverElement test in the condition, so it runs for both
        // elements and the one just left loses its highlight even when the other has been hit.
        hoverElement = -1;
        for (int c = 0; c < 2; ++c)
            if (elements_[static_cast<size_t>(c)] != nullptr &&
                elements_[static_cast<size_t>(c)]->updateHover(x, y) && hoverElement < 0)
                hoverElement = c;
        break;
    }
    case plat::WmLButtonDown: {
        const int x = static_cast<int16_t>(lParam & 0xFFFF),
                  y = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
        // Relies on the element found by the last mouse move. A click it takes is not passed to
        // the base class.
        if (hoverElement >= 0 && elements_[static_cast<size_t>(hoverElement)]->click(x, y) != 0) return 0;
        break;
    }
    case EncScopeFrontMessage:
        // The index comes from a message parameter, so it is checked against the two channels
        // before scopes_ is read.
        if (wParam < 2 && scopes_[wParam] != nullptr) scopes_[wParam]->bringToFront();
        return 0;
    case plat::WmCommand: {
        const int id = plat::loWord(wParam);
        if (id >= encUnitsIdBase && id < encUnitsIdBase + 4) {
            // Id 22303 has the offset 3, and 3 / 2 = 1 with remainder 1 selects channel B in
            // Volts.
            const int c = (id - encUnitsIdBase) / 2, units = (id - encUnitsIdBase) % 2;
            selectUnits(c, units, true);
            return 0;
        }
        for (int c = 0; c < 2; ++c) {
            if (clrButtons[static_cast<size_t>(c)] != nullptr &&
                id == clrButtons[static_cast<size_t>(c)]->controlId()) {
                clearErrors(c);
                return 0;
            }
            if (tuneButtons[static_cast<size_t>(c)] != nullptr &&
                id == tuneButtons[static_cast<size_t>(c)]->controlId()) {
                tune(c);
                return 0;
            }
        }
        break;
    }
    default:
        break;
    }
    return GuiMainPar::windowProc(msg, wParam, lParam);
}
