/*
 * Runs a frequency-graph window with a button panel on the left, one or two graph panes beside it
 * and range fields around the graph. build() creates the children once; after that, button
 * commands, window messages and field entries change the view state, layout() places the panes and
 * redraw() draws them. A new frequency range is read from the fields by applyFreqRange(), which
 * corrects it and hands it to panes, curves and owner. The `built` flag keeps layout and drawing
 * from running before the children exist.
 */
#include "tuning/ui/bode_view.h"

#include <algorithm>
#include <cmath>

#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"
#include "tuning/core/bode_plot.h"

namespace {

constexpr plat::Colorref bodeViewFieldText = 0x3C7814;
constexpr plat::Colorref bodeViewUnitGrey = 0x646464;
constexpr plat::Colorref bodeViewRadianColour = 0x6E6ECD;
constexpr int bodeViewButtonHeight = 19;
constexpr int bodeViewButtonPitch = 18;
constexpr plat::Colorref bodeViewLogBackground = 0xFAFAFF;

// Entry callback shared by the three range fields. The cast makes it do nothing for a window that
// is not a BodeView.
void bodeViewFieldEntered(baseWnd* w, void*) {
    if (auto* v = dynamic_cast<BodeView*>(w)) v->applyFreqRange();
}

// Shown with "%g"; the range read back from the field is v itself while
// the field shows it, not its 6 digits.
void bodeViewSetField(TextButton* f, double v) {
    if (f == nullptr) return;
    f->setDouble(v);
    f->invalidate();
}

} // namespace

// A negative slot count is raised to 0 before the cast, since -1 as size_t would ask for an
// enormous number of curves. The slots are handed to both panes here.
BodeView::BodeView(plat::Window* ownerWindow, plat::Colorref bg, int* flag, int slots)
    : baseWnd(bg), owner(ownerWindow), aliveFlag(flag), curves(static_cast<size_t>(std::max(slots, 0))),
      pane1(this), pane2(this) {
    pane1.curves = curves;
    pane2.curves = curves;
}

// Full screen is left while the window and its panes still exist. The call is harmless when
// WmDestroy makes it again, because exitFullScreen() returns at once if pane1 is not full screen.
BodeView::~BodeView() {
    if (aliveFlag != nullptr) *aliveFlag = 0;
    exitFullScreen();
    destroy();
}

// The children need an existing parent window, so build() runs only after a successful create.
bool BodeView::make(const plat::CreateParams& params) {
    if (!plat::Window::create(params)) return false;
    build();
    return true;
}

// The unit buttons are children of this group, so their commands arrive here. Passing them to the
// parent lets BodeView::onPanelCommand handle them like those of its own buttons.
plat::LResult BodeRadioGroup::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (msg == plat::WmCommand && parent() != nullptr) return parent()->sendMessage(msg, wParam, lParam);
    if (msg == plat::WmEraseBkgnd) {
        // For this message wParam carries the drawing context. Returning 1 reports the background
        // as erased, so no default erase follows.
        if (wParam != 0) reinterpret_cast<plat::Dc*>(wParam)->fillRect(clientRect(), background);
        return 1;
    }
    return defWindowProc(msg, wParam, lParam);
}

bool BodeRadioGroup::make(plat::Window* parentWindow, const plat::Rect& r) {
    plat::CreateParams gp;
    gp.style = plat::WsChild | plat::WsVisible;
    gp.rect = r;
    gp.parent = parentWindow;
    return create(gp);
}

// Creates a button and hands its ownership to `store`. If creation fails, nothing is stored, no
// tip is added and null comes back, which is why users of these pointers test them. The returned
// pointer stays good when the vector grows, because only the unique_ptr moves and not the button.
plat::Button* addOwnButton(std::vector<std::unique_ptr<plat::Button>>& store, plat::ToolTipControl& tips,
                           plat::Window* parentWindow, int x, int y, int w, int h, const std::string& caption,
                           int id, plat::Button::Kind kind, const std::string& tip) {
    auto b = std::make_unique<plat::Button>();
    plat::CreateParams p;
    p.title = caption;
    p.style = plat::WsChild | plat::WsVisible;
    p.rect = {x, y, x + w, y + h};
    p.parent = parentWindow;
    p.controlId = id;
    if (!b->create(p, kind)) return nullptr;
    if (!tip.empty()) tips.addTool(id, tip);
    store.push_back(std::move(b));
    return store.back().get();
}

plat::Button* BodeView::addPanelButton(plat::Window* parentWindow, int x, int y, int w, int h,
                                       const std::string& caption, int id, plat::Button::Kind kind,
                                       const std::string& tip) {
    return addOwnButton(ownButtons_, toolTips, parentWindow, x, y, w, h, caption, id, kind, tip);
}

// These rectangles are provisional, as layout() sets the real ones. The right edge is kept at
// least 10 pixels past the panel so that a narrow client area gives no negative width.
void BodeView::buildPanes() {
    const plat::Rect c = clientRect();
    pane1.make(this,
               {panelWidth, top, std::max(c.right, panelWidth + 10), std::max(c.bottom - bottomMargin, 10)},
               true);
    pane2.make(this,
               {panelWidth, top, std::max(c.right, panelWidth + 10), std::max(c.bottom - bottomMargin, 10)},
               false);
    pane1.setCurveCount(0);
    pane2.setCurveCount(0);
}

// The frequency range's fields and labels, on every page; layout() places them.
void BodeView::buildRangeFields() {
    // Controls are added to the current page, so it is switched to AllPages for these and put back
    // afterwards.
    const int saved = currentPage;
    currentPage = AllPages;
    minField =
        addNumField(0, 0, 90, 17, 12, bodeViewFieldEntered, nullptr, nullptr, plat::rgb(255, 255, 255));
    stepField =
        addNumField(0, 0, 75, 17, 12, bodeViewFieldEntered, nullptr, nullptr, plat::rgb(255, 255, 255));
    maxField =
        addNumField(0, 0, 92, 17, 12, bodeViewFieldEntered, nullptr, nullptr, plat::rgb(255, 255, 255));
    for (TextButton* f : {minField, stepField, maxField})
        if (f != nullptr) f->textColour = bodeViewFieldText;
    stepLabel = addText(5, 0, "Step", 0, 0, background(), 8);
    unitLabel = addText(0, 0, "Hertz", bodeViewUnitGrey, 6, background(), 12);
    currentPage = saved;
    // These starting texts become the actual range when build() calls applyFreqRange(), which
    // reads the fields.
    bodeViewSetField(minField, 0.5);
    bodeViewSetField(stepField, 0.1);
    bodeViewSetField(maxField, 10000);
}

// Stacks the option controls from `y` down and returns the position for the next control. With y =
// 137 the boxes stand at 137, 155 and 173, the unit group at 197, and 239 is returned.
int BodeView::buildOptionBoxes(int y) {
    const int x = 4, w = panelWidth - 9;
    pointsBox = addPanelButton(this, x, y, w, 18, "Points", BodeIdPoints, plat::Button::Check,
                               "Toggle show points on graph");
    y += 18;
    splitBox = addPanelButton(this, x, y, w, 18, "2 Win", BodeIdSplit, plat::Button::Check,
                              "Show phase in 2 seperate win in phase+gain mode");
    y += 18;
    zeroDbBox = addPanelButton(this, x, y, w, 18, "Odb cut", BodeIdZeroDb, plat::Button::Check,
                               "Show the Odb frequency cross");
    y += 24;
    // Only the check marks are set here; they have to agree with the initial values of
    // pointMarkers and split.
    if (pointsBox != nullptr) pointsBox->setChecked(true);
    if (splitBox != nullptr) splitBox->setChecked(true);
    auto group = std::make_unique<BodeRadioGroup>(background());
    // If the group cannot be made, both unit buttons stay uncreated, and setUnit() copes with that
    // through its null tests.
    if (group->make(this, {x, y, x + w, y + 38})) {
        hertzButton = addPanelButton(group.get(), 0, 0, w, 18, "Hertz", BodeIdHertz, plat::Button::Radio,
                                     "Frequency units in Hertz");
        radianButton = addPanelButton(group.get(), 0, 19, w, 18, "Rad/sec", BodeIdRadian, plat::Button::Radio,
                                      "Frequency units in Rad/sec");
        if (hertzButton != nullptr) hertzButton->setChecked(true);
    }
    // The group window is owned here, while the two buttons inside it are owned by ownButtons_.
    unitGroup_ = std::move(group);
    return y + 42;
}

// The order matters: the range fields must exist before applyFreqRange() reads them, and `built`
// must be set before it, or redraw() and layout() would return without doing anything.
void BodeView::build() {
    client();
    graphRect = {};
    buildPanes();
    const int x = 4, w = panelWidth - 9;
    int y = 6;
    static constexpr const char* tips[7] = {"Gain",    "Gain(db)",     "Phase",  "Phase(deg)",
                                            "Nyquist", "Phase & Gain", "Nichols"};
    for (int i = 0; i < 7; ++i, y += bodeViewButtonPitch)
        viewButtons[static_cast<size_t>(i)] =
            addPanelButton(this, x, y, w, bodeViewButtonHeight, BodeViewModeCaptions[i], BodeIdViewMode + i,
                           plat::Button::Radio, tips[i]);
    buildRangeFields();
    // The loop leaves y one pitch below the last view button. From 6, seven steps of 18 give 132,
    // and 132 + 23 - 18 = 137 is 23 pixels below the top of that button.
    y = buildOptionBoxes(y + 23 - bodeViewButtonPitch);
    fullScreenButton = addPanelButton(this, x, y, w, 28, "Full scr", BodeIdFullScreen, plat::Button::Push,
                                      "Show grap in full screen");
    panelBottom = y + 32;
    setControlsFont(nullptr);
    built = true;
    applyFreqRange();
    if (viewButtons[5] != nullptr) viewButtons[5]->setChecked(true);
    setViewMode(5);
    // setViewMode() returns early if the mode already is 5, so the layout is done here in any
    // case.
    layout();
}

void BodeView::paint(plat::Dc* dc) {
    baseWnd::paint(dc);
    if (dc == nullptr || !built) return;
    const plat::Pen old = dc->selectPen({plat::PsSolid, 1, 0x808080});
    // With a null brush the rectangle is only a frame and does not paint over the panel. The old
    // pen and brush are put back because the context belongs to the caller.
    const plat::Brush oldBrush = dc->selectBrush(plat::nullBrush());
    dc->rectangle(1, 1, panelWidth - 3, panelBottom);
    dc->selectBrush(oldBrush);
    dc->selectPen(old);
}

// Places the panes, fields and labels for the current mode and size without drawing any curves, so
// callers that need a new picture call redraw() afterwards.
void BodeView::layout() {
    if (!built) return;
    pane1.clearTips();
    pane2.clearTips();
    const bool twoPanes = viewMode == 5 && split;
    // In full screen only the panes are placed, on the first screen reported or on 1280 x 1024 if
    // there is none. The early return leaves graphRect, fields and labels as the window last had
    // them.
    if (pane1.fullScreen) {
        const std::vector<plat::Rect> screens = plat::screenRects();
        const plat::Rect s = screens.empty() ? plat::Rect{0, 0, 1280, 1024} : screens.front();
        if (twoPanes) {
            const int mid = s.top + s.height() / 2;
            pane1.moveWindow({s.left, s.top, s.right, mid});
            pane2.moveWindow({s.left, mid, s.right, s.bottom});
            pane2.show(plat::SwShow);
        } else {
            pane1.moveWindow(s);
            pane2.show(plat::SwHide);
        }
        return;
    }
    const plat::Rect c = clientRect();
    const int left = panelWidth + extraLeft;
    int w = std::min(c.width() - panelWidth, maxSide);
    int h = std::min(c.height() - bottomMargin - top, maxSide);
    // The Nyquist view gets a square, cut to the shorter side: 600 x 400 becomes 400 x 400.
    if (viewMode == 4) w = h = std::min(w, h);
    // A window smaller than the panel and margins would give zero or negative sides, so each is
    // held at 1 or more.
    w = std::max(w, 1);
    h = std::max(h, 1);
    graphRect = {left, top, left + w, top + h};
    const int oldWidth2 = pane2.width;
    // pane2 takes over the selection and curve order of pane1, so both halves agree on them.
    pane2.selected = pane1.selected;
    pane2.order = pane1.order;
    if (twoPanes) {
        const int mid = top + h / 2;
        pane1.moveWindow({left, top, left + w, mid});
        pane2.moveWindow({left, mid, left + w, top + h});
        pane2.show(plat::SwShow);
    } else {
        pane2.show(plat::SwHide);
        pane1.moveWindow(graphRect);
    }
    // The ticks of pane2 are recomputed only when its width changed, those of pane1 on every
    // layout.
    if (pane2.width != oldWidth2) pane2.computeXTicks();
    pane1.computeXTicks();
    const int bottom = graphRect.bottom;
    if (minField != nullptr) minField->place(left, bottom + 2, left + 90, bottom + 19, true);
    if (stepField != nullptr) stepField->place(2, bottom - 18, 77, bottom - 1, true);
    if (maxField != nullptr)
        maxField->place(graphRect.right - 90, bottom + 2, graphRect.right + 2, bottom + 19, true);
    if (stepLabel != nullptr) {
        stepLabel->x = 5;
        stepLabel->y = static_cast<int16_t>(bottom - 19 - 14);
    }
    if (unitLabel != nullptr) {
        // Midpoint between the end of the minimum field and the start of the maximum field. For
        // left = 100 and right = 700 it is (192 + 608) / 2 = 400, where the label begins.
        unitLabel->x = static_cast<int16_t>((left + 92 + graphRect.right - 92) / 2);
        unitLabel->y = static_cast<int16_t>(bottom + 2);
    }
    invalidate(true);
}

// The mode is tested before the unit, because the label names the horizontal axis: degrees in the
// Nichols view (6), nothing in the Nyquist view (4), and the frequency unit in the others.
void BodeView::updateUnitLabel() {
    if (unitLabel == nullptr) return;
    if (viewMode == 6)
        unitLabel->setTextColor("Degree", 0, this);
    else if (viewMode == 4)
        unitLabel->setTextColor("", 0, this);
    else if (unit == 1)
        unitLabel->setTextColor("Rad/sec", bodeViewRadianColour, this);
    else
        unitLabel->setTextColor("Hertz", bodeViewUnitGrey, this);
}

// Modes 0 to 6 follow the order of the view buttons. The current mode and values out of range are
// ignored, so a repeated click costs no redraw.
void BodeView::setViewMode(int mode) {
    if (mode == viewMode || mode < 0 || mode > 6) return;
    // The guide is erased while the old mode and layout still stand, before either changes.
    pane1.eraseSlopeGuide();
    viewMode = mode;
    updateUnitLabel();
    if (splitBox != nullptr) splitBox->enable(mode == 5);
    // Marks are corrected only where they differ, which also covers a mode set by code and not by
    // a click.
    for (int i = 0; i < 7; ++i)
        if (viewButtons[static_cast<size_t>(i)] != nullptr &&
            viewButtons[static_cast<size_t>(i)]->isChecked() != (i == mode))
            viewButtons[static_cast<size_t>(i)]->setChecked(i == mode);
    layout();
    redraw();
}

// In the split view the combined mode 5 is drawn as two single ones: mode 1, gain in dB, above and
// mode 3, phase in degrees, below. Otherwise pane1 draws the mode itself.
void BodeView::redraw() {
    if (!built) return;
    if (viewMode == 5 && split) {
        pane1.draw(1, fmin, fmax);
        pane2.draw(3, fmin, fmax);
    } else {
        pane1.draw(viewMode, fmin, fmax);
    }
}

void BodeView::applyFreqRange() {
    // Starting from the current values lets a field that could not be created keep its old value.
    double mn = fmin, mx = fmax, st = step;
    if (minField != nullptr) mn = minField->getDouble(false);
    if (maxField != nullptr) mx = maxField->getDouble(false);
    if (stepField != nullptr) st = stepField->getDouble(false);
    const FreqRangeFix f = correctFreqRange(mn, mx, st);
    // Only corrected values are written back, so an accepted entry keeps the text the user typed.
    if (f.stepFixed) bodeViewSetField(stepField, f.step);
    if (f.minFixed) bodeViewSetField(minField, f.min);
    if (f.maxFixed) bodeViewSetField(maxField, f.max);
    fmin = f.min;
    fmax = f.max;
    step = f.step;
    pane1.setXRange(fmin, fmax, true);
    pane2.setXRange(fmin, fmax, true);
    // Only slots in use are fitted, and the smaller of the two counts keeps the index inside
    // `curves`.
    const int n = std::min(pane1.curveCount, static_cast<int>(curves.size()));
    for (int i = 0; i < n; ++i)
        curves[static_cast<size_t>(i)].fitRange(fmin, fmax);
    // The message is sent, not posted, so the owner's handler runs at this point and finds the new
    // range already stored. With an owner the redraw is left to that handler; without one the view
    // redraws itself.
    if (owner != nullptr)
        owner->sendMessage(BodeFreqRangeChanged, 0, 0);
    else
        redraw();
    for (TextButton* fld : {minField, maxField})
        if (fld != nullptr) fld->invalidate();
}

void BodeView::selectCurve(int index) {
    pane1.selectCurve(index);
    pane2.selectCurve(index);
}

// The values travel through the fields, so they get the same correction as typed ones.
void BodeView::setFreqRange(double min, double max) {
    bodeViewSetField(minField, min);
    bodeViewSetField(maxField, max);
    applyFreqRange();
}

void BodeView::setFreqRangeFromCurve(int slot) {
    if (slot < 0 || slot >= pane1.curveCount || slot >= static_cast<int>(curves.size())) return;
    const BodeCurve& c = curves[static_cast<size_t>(slot)];
    if (c.points.empty()) return;
    // The first and last points serve as minimum and maximum, which requires points in rising
    // frequency. Points from 1 to 500 Hz give the range 1 to 500; a single point gives equal ends,
    // which applyFreqRange() then corrects.
    setFreqRange(c.points.front().frequency, c.points.back().frequency);
}

void BodeView::setCurveCount(int n) {
    // loadGraphFiles() relies on this limit, because its slot number can step past the last slot.
    n = std::clamp(n, 0, static_cast<int>(curves.size()));
    pane1.setCurveCount(n);
    pane2.setCurveCount(n);
}

// Only pane1 gets the flag, as it is the one that shows the gain when the view is split. Nothing
// is redrawn here; that is up to the caller.
void BodeView::setZeroDbCut(bool flag) {
    pane1.zeroDbCut = flag;
    if (zeroDbBox != nullptr) zeroDbBox->setChecked(flag);
}

// Unlike toggleFullScreen() this neither lays out nor redraws, so it can run while the window is
// being destroyed.
void BodeView::exitFullScreen() {
    if (!pane1.fullScreen) return;
    pane1.toggleFullScreen(nullptr);
    if (pane2.fullScreen) pane2.toggleFullScreen(nullptr);
}

// Unit 0 is Hertz and 1 is rad/sec. Each pane gets the unit before its ticks are computed, since
// the ticks depend on it.
void BodeView::setUnit(int u) {
    if (u == unit) return;
    unit = u;
    for (GraphBode* p : {&pane1, &pane2}) {
        p->setUnits(u);
        p->computeXTicks();
    }
    redraw();
    // In modes 4 and 6 the label shows no frequency unit. A change made there appears when
    // setViewMode() next updates the label.
    if (viewMode != 4 && viewMode != 6) updateUnitLabel();
    if (hertzButton != nullptr) hertzButton->setChecked(u == 0);
    if (radianButton != nullptr) radianButton->setChecked(u == 1);
}

void BodeView::toggleFullScreen() {
    if (viewMode == 5 && split) {
        const std::vector<plat::Rect> screens = plat::screenRects();
        const plat::Rect s = screens.empty() ? plat::Rect{0, 0, 1280, 1024} : screens.front();
        const int mid = s.top + s.height() / 2;
        // The same halves as in layout(): a screen from 0 to 1024 is divided at 512.
        const plat::Rect upper{s.left, s.top, s.right, mid}, lower{s.left, mid, s.right, s.bottom};
        pane1.toggleFullScreen(&upper);
        pane2.toggleFullScreen(&lower);
    } else {
        pane1.toggleFullScreen(nullptr);
        // pane2 is toggled even when it is not in use, so that its state follows pane1; layout()
        // then hides it.
        pane2.toggleFullScreen(nullptr);
    }
    layout();
    redraw();
}

// Returns true when the id belongs to the panel. For other ids windowProc() passes the command on
// to baseWnd.
bool BodeView::onPanelCommand(int id) {
    if (id >= BodeIdViewMode && id < BodeIdViewMode + 7) {
        setViewMode(id - BodeIdViewMode);
        return true;
    }
    switch (id) {
    case BodeIdPoints:
        // Both panes take the inverse of pane1's flag, so they cannot drift apart.
        pane1.pointMarkers = pane2.pointMarkers = !pane1.pointMarkers;
        if (pointsBox != nullptr) pointsBox->setChecked(pane1.pointMarkers);
        redraw();
        return true;
    case BodeIdSplit:
        split = !split;
        if (splitBox != nullptr) splitBox->setChecked(split);
        layout();
        redraw();
        return true;
    case BodeIdZeroDb:
        // Here the check mark is the source, so the box must have changed its mark before the
        // command arrives. Points and split work the other way: the member flips and the mark
        // follows it.
        pane1.zeroDbCut = zeroDbBox != nullptr && zeroDbBox->isChecked();
        redraw();
        return true;
    case BodeIdHertz:
    case BodeIdRadian:
        setUnit(id == BodeIdRadian ? 1 : 0);
        return true;
    case BodeIdFullScreen:
        toggleFullScreen();
        return true;
    default:
        return false;
    }
}

plat::LResult BodeView::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmCommand:
        if (onPanelCommand(plat::loWord(wParam))) return 0;
        break;
    case GraphCurveClicked:
        // Going through intptr_t keeps the sign, so an index of -1 arrives as -1.
        selectCurve(static_cast<int>(static_cast<intptr_t>(wParam)));
        redraw();
        return 0;
    case GraphAddDegrees: {
        const int s = pane1.selected;
        if (s >= 0 && s < static_cast<int>(curves.size())) {
            // The degrees are signed too: -90 must not turn into a huge positive shift. The curve
            // is then fitted to the current range again before it is drawn.
            curves[static_cast<size_t>(s)].shiftPhase(static_cast<double>(static_cast<intptr_t>(wParam)));
            curves[static_cast<size_t>(s)].fitRange(fmin, fmax);
            redraw();
        }
        return 0;
    }
    case plat::WmSize: {
        // The base class handles the new size first. A size message can arrive during creation,
        // when `built` is still false and there is nothing to lay out.
        const plat::LResult r = baseWnd::windowProc(msg, wParam, lParam);
        if (built) {
            pane1.eraseSlopeGuide();
            layout();
            redraw();
        }
        return r;
    }
    case plat::WmClose:
        if (aliveFlag != nullptr) *aliveFlag = 0;
        break;
    case plat::WmChar:
        // 27 is the Escape key, which leaves full screen and is otherwise passed on.
        if (wParam == 27 && pane1.fullScreen) {
            toggleFullScreen();
            return 0;
        }
        break;
    case plat::WmDestroy:
        // Cleared here as well because a window can be destroyed without a close message.
        if (aliveFlag != nullptr) *aliveFlag = 0;
        exitFullScreen();
        break;
    default:
        break;
    }
    return baseWnd::windowProc(msg, wParam, lParam);
}

void BodeView::onFunctionKey(plat::LParam keyData) {
    // Bits 16 to 23 of the key data hold the scan code: 0x003C0001 gives 0x3C. The key makes all
    // curves in use visible again.
    if (((keyData >> 16) & 0xFF) != 0x3C) return; // F2
    const int n = std::min(pane1.curveCount, static_cast<int>(curves.size()));
    for (int i = 0; i < n; ++i)
        curves[static_cast<size_t>(i)].shown = 1;
    redraw();
}

// Picks the slot to save. A selected curve wins, even if hidden; without one there must be exactly
// one shown curve with points. If slots 0 and 2 both qualify, the user is asked to select and -101
// is returned; if none does, the result is -1.
int BodeView::graphToSave(int count) {
    if (pane1.selected >= 0 && pane1.selected < count) return pane1.selected;
    int slot = -1, candidates = 0;
    for (int i = 0; i < count; ++i)
        if (curves[static_cast<size_t>(i)].shown != 0 && !curves[static_cast<size_t>(i)].points.empty()) {
            ++candidates;
            slot = i;
        }
    if (candidates > 1) {
        plat::userPrompt().messageBox(BodeSelectPlotText, "No plot is selected", plat::MbIconWarning);
        return -101;
    }
    if (candidates == 0) {
        plat::userPrompt().messageBox(BodeNoPlotsText, "No plots", plat::MbIconWarning);
        return -1;
    }
    return slot;
}

int BodeView::saveGraphFile(const std::string* fileName, int count) {
    const int slot = graphToSave(count);
    // Negative results go straight to the caller, and a cancelled file dialog also gives -1.
    if (slot < 0) return slot;
    std::string path;
    if (fileName != nullptr && !fileName->empty()) {
        path = *fileName;
    } else {
        plat::FileDialogRequest r;
        r.filter = BodeGraphFilter;
        r.defaultExt = "fgr";
        r.save = true;
        r.overwritePrompt = true;
        if (!plat::userPrompt().fileDialog(r, path)) return -1;
    }
    const std::string text = "Save graph to: '" + path + "'";
    const int result = curves[static_cast<size_t>(slot)].save(path, false, false);
    if (result != 0) showOsError(text, 16);
    return result;
}

int BodeView::loadGraphFiles(bool multiple, int firstSlot, int slotStep, bool redrawAfter, TextWindow* log) {
    const int count = std::min(pane1.curveCount, static_cast<int>(curves.size()));
    plat::FileDialogRequest r;
    r.filter = BodeGraphFilter;
    r.defaultExt = "fgr";
    std::vector<std::string> paths;
    if (multiple) {
        if (!plat::userPrompt().fileDialogMultiple(r, paths)) return -1;
    } else {
        std::string one;
        if (!plat::userPrompt().fileDialog(r, one)) return -1;
        paths.push_back(one);
    }
    // A negative first slot means append: with 3 curves in use the first file goes to slot 3.
    int slot = firstSlot < 0 ? count : firstSlot;
    // A step below 1 would load each file over the one before it.
    const int stepSlots = std::max(slotStep, 1);
    bool any = false;
    for (const std::string& path : paths) {
        // Files that no longer fit are skipped without a message.
        if (slot >= static_cast<int>(curves.size())) break;
        if (log != nullptr) log->print(("Load: " + path).c_str(), 0, 0, bodeViewLogBackground, 1, 0);
        BodeCurve& c = curves[static_cast<size_t>(slot)];
        c.shown = 1;
        const int result = c.load(path, true);
        // Both 0 and -1 count as loaded. After any other result the slot does not advance, so the
        // next file takes it.
        if (result != 0 && result != -1) {
            if (log != nullptr) log->print("Fail", 0, 0, bodeViewLogBackground, 1, 0);
            continue;
        }
        c.setSourcePath(path);
        c.fitRange(fmin, fmax);
        slot += stepSlots;
        // The slot has already advanced, so it serves as the count. Starting at slot 1 with step
        // 2, three files land in 1, 3 and 5 and the count becomes 3, 5 and 7, limited to the slots
        // there are.
        setCurveCount(slot);
        any = true;
        if (redrawAfter) redraw();
        updateControls();
    }
    // One loaded file is enough for success, even if others failed.
    return any ? 0 : -1;
}

// Loading asks for its files in a dialog and does not use `fileName`; saving uses only `fileName`,
// and opens a dialog when it is null or empty.
int BodeView::saveOrLoadGraphs(bool load, const std::string* fileName, bool multiple, int firstSlot,
                               int slotStep, bool redrawAfter, TextWindow* log) {
    if (load) return loadGraphFiles(multiple, firstSlot, slotStep, redrawAfter, log);
    return saveGraphFile(fileName, std::min(pane1.curveCount, static_cast<int>(curves.size())));
}
