/*
 * Shows and edits the coefficients of a filter made of one or two second-order sections and plots
 * its frequency response. Values arrive through setParam or are committed by the user or the
 * default buttons, and both ways end in a text plus an optional exact number per coefficient. A
 * state per coefficient decides who may write it: setParam changes just those that still follow,
 * and a commit marks its coefficient as edited. updateResponse then reads the range fields and the
 * stored values, computes the curve, checks the poles and redraws the pane. Sending and closing
 * are left to the owner window, which gets posted messages. make has to run first, since it
 * creates the fields and buttons.
 */
#include "tuning/ui/filter_wnd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "toolkit/text_functions.h"
#include "toolkit/ui/bmm_font.h"
#include "tuning/core/bode_plot.h"
#include "tuning/core/filter_poles.h"
#include "tuning/ui/bode_view.h"

namespace {

constexpr plat::Colorref filterWndBlack = 0;
constexpr plat::Colorref filterWndMarkRed = plat::rgb(200, 0, 0);
constexpr plat::Colorref filterWndUnitGrey = plat::rgb(100, 100, 100);
constexpr plat::Colorref filterWndRadian = plat::rgb(205, 110, 110);
constexpr const char* filterWndRowNames[4] = {"fr", "xi", "k1", "k2"};

intptr_t filterWndIndex(void* argument) {
    return reinterpret_cast<intptr_t>(argument);
}

// The callbacks get the coefficient index packed into the pointer argument; it is a plain number
// and must not be dereferenced. A window that is not a FilterWnd is ignored.
void filterWndParamEnter(baseWnd* w, void* argument) {
    if (auto* f = dynamic_cast<FilterWnd*>(w)) f->paramEntered(static_cast<int>(filterWndIndex(argument)));
}
void filterWndParamEscape(baseWnd* w, void* argument) {
    if (auto* f = dynamic_cast<FilterWnd*>(w)) f->paramEscaped(static_cast<int>(filterWndIndex(argument)));
}
void filterWndRangeEnter(baseWnd* w, void*) {
    if (auto* f = dynamic_cast<FilterWnd*>(w)) f->rangeEntered();
}
void filterWndStepEnter(baseWnd* w, void*) {
    if (auto* f = dynamic_cast<FilterWnd*>(w)) f->stepEntered();
}
void filterWndButton(baseWnd* w, void* argument) {
    auto* f = dynamic_cast<FilterWnd*>(w);
    if (f == nullptr) return;
    // The case numbers are the button positions in the arrays of buildControllerButtons, so
    // reordering one means reordering the other. Index 4, the help button, takes the default
    // branch.
    switch (filterWndIndex(argument)) {
    case 0:
        f->updateFromController();
        break;
    case 1:
        f->sendToController();
        break;
    case 2:
        f->setDefaults(false);
        break;
    case 3:
        f->setDefaults(true);
        break;
    default:
        if (f->owner != nullptr) plat::postMessage(f->owner->id(), FilterHelpMessage, 0, 0);
        break;
    }
}

std::string filterWndNumber(double v) {
    std::string s = printedC("%g", v);
    trimExponent(s);
    return s;
}

} // namespace

// An n other than 8 becomes 4, so paramCount is a whole number of four-coefficient sections.
// texts, states and shownValues_ get that fixed size here, which is why the other methods check k
// against paramCount before indexing.
FilterWnd::FilterWnd(plat::Window* ownerWindow, int id, int n, double fs, plat::Colorref bg)
    : baseWnd(bg), owner(ownerWindow), filterId(id), paramCount(n == 8 ? 8 : 4), sampleRate(fs),
      texts(static_cast<size_t>(paramCount)), states(static_cast<size_t>(paramCount), FilterStateFollows),
      curve(1), pane(this), shownValues_(static_cast<size_t>(paramCount)) {
    pane.curves = curve;
}

// Full screen is left while the pane and this window still exist. WmDestroy does the same for a
// window destroyed by other means.
FilterWnd::~FilterWnd() {
    if (pane.fullScreen) pane.toggleFullScreen(nullptr);
    destroy();
}

bool FilterWnd::make(const plat::CreateParams& params) {
    if (!plat::Window::create(params)) return false;
    int bw = 0, bh = 0;
    getBorderSize(bw, bh);
    const plat::Rect r = windowRect();
    // The created window keeps its top left corner but not its size: the border is added to the
    // wanted client size, so that the fixed control positions fit inside.
    moveWindow({r.left, r.top, r.left + FilterClientWidth + bw, r.top + FilterClientHeight + bh});
    build();
    return true;
}

plat::Button* FilterWnd::addOwnButton(plat::Window* parentWindow, int x, int y, int w, int h,
                                      const char* caption, int id, plat::Button::Kind kind, const char* tip) {
    // The leading :: selects the free function; without it the name would find this method again.
    // The parent can be another window than this one, as with the unit group.
    return ::addOwnButton(ownButtons_, toolTips, parentWindow, x, y, w, h, caption, id, kind, tip);
}

// The frequency range's fields and labels under the graph.
void FilterWnd::buildRangeFields() {
    lowField = addNumField(130, 410, 100, 17, 12, filterWndRangeEnter, nullptr, nullptr);
    stepField = addNumField(130, 435, 100, 17, 12, filterWndStepEnter, nullptr, nullptr);
    highField = addNumField(410, 410, 100, 17, 12, filterWndRangeEnter, nullptr, nullptr);
    for (TextButton* f : {lowField, stepField, highField})
        if (f != nullptr) f->editTextColour = FilterEditColour;
    addText(125, 435, "Step", plat::rgb(80, 120, 70), AlignRight, background(), 8);
    unitLabel = addText(320, 410, "Hertz", plat::rgb(80, 120, 70), AlignLeft, background(), 12);
}

// The graph's mode buttons, "Points", the unit group and "Full screen".
void FilterWnd::buildGraphButtons() {
    for (int i = 0; i < 7; ++i)
        modeButtons[static_cast<size_t>(i)] =
            addOwnButton(this, 10, 20 + 20 * i, 120, 20, GraphModeTitles[i], FilterIdMode + i,
                         plat::Button::Radio, GraphModeTitles[i]);
    if (modeButtons[1] != nullptr) modeButtons[1]->setChecked(true);
    pointsBox = addOwnButton(this, 10, 170, 110, 20, "Points", FilterIdPoints, plat::Button::Check,
                             "Toggle show points on graph");
    if (pointsBox != nullptr) pointsBox->setChecked(true);
    // The unit buttons are children of the group, so their positions count from its corner:
    // Rad/sec at 0, 21 appears at 10, 221 in this window. If the group cannot be made, both
    // pointers stay unset, hence the null checks.
    auto group = std::make_unique<BodeRadioGroup>(background());
    if (group->make(this, {10, 200, 120, 242})) {
        hertzButton = addOwnButton(group.get(), 0, 0, 110, 20, "Hertz", FilterIdHertz, plat::Button::Radio,
                                   "Frequency units in Hertz");
        radianButton = addOwnButton(group.get(), 0, 21, 110, 20, "Rad/sec", FilterIdRadian,
                                    plat::Button::Radio, "Frequency units in Rad/sec");
        if (hertzButton != nullptr) hertzButton->setChecked(true);
    }
    unitGroup_ = std::move(group);
    addOwnButton(this, 15, 260, 100, 30, "Full screen", FilterIdFullScreen, plat::Button::Push,
                 "Show grap in full screen");
}

// The frame and the buttons that talk to the controller.
void FilterWnd::buildControllerButtons() {
    addGroupFrame(5, 10, 520, 450, nullptr, 0);
    const char* captions[5] = {"Update from Cont", "Send to Cont", "Set default", "Disable filter",
                               "Help..."};
    const char* tips[5] = {"Get parameters from controller", "Send parameters to controller",
                           "Configure low pass filter", "Set filter gain=0db for all frequency", ""};
    // Addresses of the members, so that one loop can fill them. The loop index also goes along as
    // the callback argument that filterWndButton switches on.
    plat::Button** slots[5] = {&updateButton, &sendButton, &defaultButton, &disableButton, &helpButton};
    for (int i = 0; i < 5; ++i)
        *slots[i] = addButton(400, 465 + 30 * i, 150, 26, captions[i], filterWndButton, 0, tips[i],
                              reinterpret_cast<void*>(static_cast<intptr_t>(i)));
}

// The coefficients of both sections: a field and a change mark per row.
void FilterWnd::buildParamFields() {
    addGroupFrame(10, 470, 380, 140, nullptr, 0);
    addText(25, 475, "Filter coffiecents", plat::rgb(80, 80, 80), AlignLeft, background(), 24);
    stabilityMark = addText(170, 475, "", filterWndMarkRed, AlignLeft, background(), 40);
    for (int s = 0; s < paramCount / 4; ++s) {
        const int x = 70 + 190 * s;
        addText(x + 25, 495, s == 0 ? "First" : "Second", 0, AlignLeft, background(), 8);
        for (int r = 0; r < 4; ++r) {
            const int y = 510 + 25 * r;
            // Coefficients are numbered section by section in row order, so k1 of the second
            // section is 4 * 1 + 2 = 6. updateResponse and updateStabilityMark rely on this order
            // when they pick coefficients by offset.
            const int k = 4 * s + r;
            addText(x - 3, y, filterWndRowNames[r], 0, AlignRight, background(), 4);
            TextButton* f =
                addNumField(x, y, 110, 17, 16, filterWndParamEnter,
                            reinterpret_cast<void*>(static_cast<intptr_t>(k)), filterWndParamEscape);
            if (f != nullptr) {
                f->editTextColour = FilterEditColour;
                f->textColour = FilterDefaultTextColour;
            }
            // A field that could not be made is still pushed as null, and the mark likewise, so
            // that position k in both lists belongs to coefficient k.
            paramFields.push_back(f);
            marks.push_back(addText(x + 110, y, "    ", filterWndMarkRed, AlignLeft, background(), 4));
        }
    }
}

void FilterWnd::build() {
    pane.make(this, {130, 20, 510, 400}, true);
    pane.setCurveCount(1);
    const int saved = currentPage;
    currentPage = AllPages;
    buildRangeFields();
    buildGraphButtons();
    buildControllerButtons();
    buildParamFields();
    currentPage = saved;
    // The range fields need their texts before the first updateResponse, because that reads low,
    // high and step back from them.
    if (lowField != nullptr) lowField->setText("1");
    if (stepField != nullptr) stepField->setText("0.05");
    if (highField != nullptr) highField->setText(filterWndNumber(sampleRate * 0.5));
    low = 1.0;
    // The upper end is half the sample rate if that lies above low, otherwise ten times low: 20000
    // gives 1 to 10000, while 2 gives a half of 1, which is not above low, and so 1 to 10.
    high = std::max(sampleRate * 0.5, 1.0) > low ? sampleRate * 0.5 : low * 10;
    pane.setXRange(low, high, false);
    setControlsFont(nullptr);
    updateControllerButtons();
    invalidate(true);
}

// Both buttons are enabled only while at least one coefficient is edited. Call this after changing
// states; commitParam leaves it to its callers so that several commits need one refresh.
void FilterWnd::updateControllerButtons() {
    edited = std::find(states.begin(), states.end(), FilterStateEdited) != states.end();
    if (updateButton != nullptr) updateButton->enable(edited);
    if (sendButton != nullptr) sendButton->enable(edited);
}

// Disabling overrides an edited state, and setParam then skips the coefficient. Enabling acts only
// on a disabled one, which goes back to following; an edited one stays edited. Nothing is touched
// when the state does not change.
void FilterWnd::enableParam(int k, bool on) {
    if (k < 0 || k >= paramCount) return;
    int& state = states[static_cast<size_t>(k)];
    const int before = state;
    if (on && state == FilterStateDisabled) state = FilterStateFollows;
    if (!on && state != FilterStateDisabled) state = FilterStateDisabled;
    if (state == before) return;
    if (TextButton* f =
            k < static_cast<int>(paramFields.size()) ? paramFields[static_cast<size_t>(k)] : nullptr) {
        f->enabled = on ? 1 : 0;
        f->setText("0");
        f->invalidate();
    }
}

// Puts the coefficients back to following, so that setParam may write them again. Without
// resetColours the fields and the two controller buttons keep their present look.
void FilterWnd::resetParamStates(bool resetColours) {
    std::fill(states.begin(), states.end(), FilterStateFollows);
    if (!resetColours) return;
    for (TextButton* f : paramFields)
        if (f != nullptr) {
            f->textColour = FilterDefaultTextColour;
            f->invalidate();
        }
    updateControllerButtons();
}

TextButton* FilterWnd::paramField(int k) const {
    return k >= 0 && k < static_cast<int>(paramFields.size()) ? paramFields[static_cast<size_t>(k)] : nullptr;
}

// The stored number counts only while the text it was stored with is still the current one;
// otherwise the text alone is valid. The caller must have checked k.
std::optional<double> FilterWnd::shownValue(int k) const {
    const auto& v = shownValues_[static_cast<size_t>(k)];
    if (!v || v->text != texts[static_cast<size_t>(k)]) return std::nullopt;
    return v->value;
}

double FilterWnd::getParam(int k) const {
    if (k < 0 || k >= paramCount) return 0.0;
    // The exact number goes before the text, which may be rounded: a default of 1590.549431 is
    // shown as 1590.55, but the response is computed with the former. A text that does not start
    // with a number gives 0.
    if (const std::optional<double> v = shownValue(k)) return *v;
    return std::strtod(texts[static_cast<size_t>(k)].c_str(), nullptr);
}

// Takes a value from outside, but not over an edited or disabled coefficient, nor while the user
// is typing in its field. Callers should pass the coefficients in ascending order, because the
// last index triggers the redraw.
void FilterWnd::setParam(int k, const std::string& text, plat::Colorref colour, std::optional<double> value) {
    if (k < 0 || k >= paramCount || states[static_cast<size_t>(k)] != FilterStateFollows) return;
    TextButton* f = paramField(k);
    if (f != nullptr && (f->userEditing() || f->inEditState())) return;
    const std::optional<double> before = shownValue(k);
    // Digits the text does not show may change too; a NaN stays the same NaN.
    const bool sameValue = before.has_value() == value.has_value() &&
                           (!value || *before == *value || (std::isnan(*before) && std::isnan(*value)));
    // The comparison uses what the field shows rather than the stored text, so the "0" that
    // enableParam wrote, or typing that was given up, is replaced even if the incoming value is
    // the same as before.
    const bool differs = !sameValue || (f == nullptr ? texts[static_cast<size_t>(k)] != text
                                                     : f->getText() != text || f->textColour != colour);
    if (differs) {
        if (f != nullptr) {
            f->textColour = colour;
            f->setText(text);
            f->rememberNumber(value);
            f->invalidate();
        }
        if (k < static_cast<int>(marks.size()) && marks[static_cast<size_t>(k)] != nullptr)
            marks[static_cast<size_t>(k)]->setText("    ", this);
        texts[static_cast<size_t>(k)] = text;
        shownValues_[static_cast<size_t>(k)] =
            value ? std::optional<ShownValue>({text, *value}) : std::nullopt;
        changed = true;
    }
    // Collects one round of values into one redraw: with four coefficients, changes to 0, 1 and 2
    // only set the flag, and the accepted call for 3 computes the response once.
    if (k == paramCount - 1 && changed) {
        changed = false;
        updateResponse();
    }
}

// Marks the coefficient as edited whatever its state was, which shuts out setParam until the
// states are reset. The caller checks k and afterwards refreshes the buttons and the response.
void FilterWnd::commitParam(int k, const std::string& text, std::optional<double> value) {
    states[static_cast<size_t>(k)] = FilterStateEdited;
    if (TextButton* f = paramField(k)) {
        f->textColour = filterWndBlack;
        f->setText(text);
        f->rememberNumber(value);
        f->invalidate();
    }
    if (k < static_cast<int>(marks.size()) && marks[static_cast<size_t>(k)] != nullptr)
        marks[static_cast<size_t>(k)]->setText("*", this);
    texts[static_cast<size_t>(k)] = text;
    shownValues_[static_cast<size_t>(k)] = value ? std::optional<ShownValue>({text, *value}) : std::nullopt;
}

void FilterWnd::paramEntered(int k) {
    if (k < 0 || k >= paramCount || k >= static_cast<int>(paramFields.size())) return;
    TextButton* f = paramFields[static_cast<size_t>(k)];
    // Enter on a value left as shown commits the value, not its rounded text.
    double shown = 0;
    if (f == nullptr)
        commitParam(k, texts[static_cast<size_t>(k)], shownValue(k));
    else
        commitParam(k, f->getText(), f->shownNumber(shown) ? std::optional<double>(shown) : std::nullopt);
    updateControllerButtons();
    updateResponse();
}

void FilterWnd::paramEscaped(int k) {
    if (k < 0 || k >= paramCount || k >= static_cast<int>(paramFields.size())) return;
    TextButton* f = paramFields[static_cast<size_t>(k)];
    if (f == nullptr) return;
    // A coefficient that does not follow gets its stored text and number back. One that follows
    // only regains its colour here; its text is replaced by the next setParam that is accepted.
    if (states[static_cast<size_t>(k)] != FilterStateFollows) {
        f->textColour = filterWndBlack;
        f->setText(texts[static_cast<size_t>(k)]);
        f->rememberNumber(shownValue(k));
    } else {
        f->textColour = FilterDefaultTextColour;
    }
    f->invalidate();
}

void FilterWnd::updateResponse() {
    if (lowField != nullptr) low = lowField->getDouble(false);
    if (highField != nullptr) high = highField->getDouble(false);
    // The sign of the typed step is dropped, so -0.05 works like 0.05.
    const double step = std::abs(stepField != nullptr ? stepField->getDouble(false) : 0.05);
    BodeCurve& c = curve[0];
    auto section = [&](BodeCurve& out, int first) {
        // The filter function takes k1, k2, xi, fr, not the row order: for the second section
        // these are coefficients 6, 7, 5 and 4.
        out.fromSecondOrderFilter(low, high, step, getParam(first + 2), getParam(first + 3),
                                  getParam(first + 1), getParam(first), sampleRate);
    };
    if (paramCount == 4) {
        section(c, 0);
    } else {
        BodeCurve a, b;
        section(a, 0);
        section(b, 4);
        // The two sections act one after the other, so the response of the whole filter is the
        // product of theirs.
        c = curveProduct(a, b);
    }
    ++responseUpdates;
    updateStabilityMark();
    pane.draw(mode, low, high);
}

// The section that cannot run with the largest pole radius, if any.
void FilterWnd::updateStabilityMark() {
    PoleCheck worst;
    for (int first = 0; first + 3 < paramCount; first += 4) {
        const PoleCheck c = secondOrderPoles(getParam(first + 1), getParam(first), sampleRate);
        // A failing section replaces a passing one, and among failing ones the larger radius wins:
        // with 1.1 and then 1.3, the second is reported.
        if (!c.stable && (worst.stable || c.radius > worst.radius)) worst = c;
    }
    if (stabilityMark != nullptr) stabilityMark->setText(poleCheckText(worst).c_str(), this);
}

void FilterWnd::rangeEntered() {
    curve[0].clear();
    low = lowField != nullptr ? lowField->getDouble(false) : low;
    const double typed = highField != nullptr ? highField->getDouble(false) : high;
    high = filterHighFrequency(low, typed);
    // The adjusted upper end must be in the field before updateResponse runs, since that reads the
    // field again and would otherwise bring back the typed value.
    if (high != typed && highField != nullptr) highField->setText(filterWndNumber(high));
    pane.setXRange(low, high, true);
    updateResponse();
    for (TextButton* f : {lowField, highField})
        if (f != nullptr) f->invalidate();
}

void FilterWnd::stepEntered() {
    updateResponse();
    if (stepField != nullptr) stepField->invalidate();
}

// Requests nothing itself: it gives up the edited states and clears the marks, and the values
// change when setParam next delivers them.
void FilterWnd::updateFromController() {
    resetParamStates(true);
    for (STRW* m : marks)
        if (m != nullptr) m->setText("    ", this);
    updateControllerButtons();
}

// Posts only the filter's id; the values stay here for the owner to fetch. The states are not
// changed, so the coefficients remain edited after the click.
void FilterWnd::sendToController() {
    if (owner != nullptr)
        plat::postMessage(owner->id(), FilterSendMessage, static_cast<plat::WParam>(filterId), 0);
}

// Commits a whole set as edits, without sending it. The low pass has fr = fs / (4 pi) - 1, about
// 1590.55 for a sample rate of 20000, and xi = 0.707; disabling differs only in fr = 0. The
// remaining coefficients, including all four of a second section, become 0.
void FilterWnd::setDefaults(bool disable) {
    for (int k = 0; k < paramCount; ++k) {
        std::string text = "0";
        std::optional<double> value;
        if (k == 0 && !disable) {
            value = sampleRate / (4 * std::numbers::pi) - 1;
            text = printedC("%g", *value);
        }
        if (k == 1) text = "0.707";
        commitParam(k, text, value);
    }
    updateControllerButtons();
    updateResponse();
}

// Changes how the frequency axis is shown: low, high and the curve stay as they are, and only the
// ticks, the drawing and the label are renewed.
void FilterWnd::setUnit(int u) {
    if (u == unit) return;
    unit = u;
    pane.setUnits(u);
    pane.computeXTicks();
    pane.draw(mode, low, high);
    if (unitLabel != nullptr)
        unitLabel->setTextColor(u == 1 ? "Rad/sec" : "Hertz", u == 1 ? filterWndRadian : filterWndUnitGrey,
                                this);
}

plat::LResult FilterWnd::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmCommand: {
        const int id = plat::loWord(wParam);
        // The seven mode buttons have consecutive ids in title order, so the distance from the
        // first id is the mode.
        if (id >= FilterIdMode && id < FilterIdMode + 7) {
            mode = id - FilterIdMode;
            pane.draw(mode, low, high);
            return 0;
        }
        if (id == FilterIdPoints) {
            pane.pointMarkers = !pane.pointMarkers;
            if (pointsBox != nullptr) pointsBox->setChecked(pane.pointMarkers);
            pane.draw(mode, low, high);
            return 0;
        }
        if (id == FilterIdHertz || id == FilterIdRadian) {
            setUnit(id == FilterIdRadian ? 1 : 0);
            return 0;
        }
        if (id == FilterIdFullScreen) {
            pane.toggleFullScreen(nullptr);
            // Back from full screen, the pane returns to the rectangle that build gave it; keep
            // the two in step.
            if (!pane.fullScreen) pane.moveWindow({130, 20, 510, 400});
            pane.draw(mode, low, high);
            return 0;
        }
        break;
    }
    case GraphCurveClicked:
        // The cast through a signed type keeps a negative index negative, which the range check on
        // pane.selected below then treats as no curve.
        pane.selectCurve(static_cast<int>(static_cast<intptr_t>(wParam)));
        pane.draw(mode, low, high);
        return 0;
    case GraphAddDegrees:
        if (pane.selected >= 0 && pane.selected < static_cast<int>(curve.size())) {
            // The degrees are signed too, so a shift of -90 arrives as such. The phase is shifted
            // before the fit, which then works on the new values.
            curve[static_cast<size_t>(pane.selected)].shiftPhase(
                static_cast<double>(static_cast<intptr_t>(wParam)));
            curve[static_cast<size_t>(pane.selected)].fitRange(low, high);
            pane.draw(mode, low, high);
        }
        return 0;
    case plat::WmChar:
        // Escape ends full screen; at other times the character goes on to the base class.
        if (wParam == 27 && pane.fullScreen) {
            pane.toggleFullScreen(nullptr);
            pane.draw(mode, low, high);
            return 0;
        }
        break;
    case plat::WmClose:
        // With an owner the window does not close itself: the owner is told which filter it is and
        // decides. Without one, the base class handles the close.
        if (owner != nullptr) {
            plat::postMessage(owner->id(), FilterCloseMessage, static_cast<plat::WParam>(filterId), 0);
            return 0;
        }
        break;
    case plat::WmDestroy:
        if (pane.fullScreen) pane.toggleFullScreen(nullptr);
        break;
    default:
        break;
    }
    return baseWnd::windowProc(msg, wParam, lParam);
}
