// The filter property windows and their Bode panel.
#include "algo/ui/prop_filter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "algo/algo_services.h"
#include "algo/core/blocks.h"
#include "algo/core/compile_state.h"
#include "algo/core/diagram.h"
#include "algo/ui/base_simu_win.h"
#include "comm/xnr_int.h"
#include "mainwin/ui/widget_axis.h"
#include "platform/gui/dc.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/drawn_buttons.h"
#include "toolkit/ui/text_button.h"

namespace {

// One set of function pointers serves every filter window. Both pointers start null, and each use
// tests its pointer first, so a window opened before registration has no graph and runs at the
// default rate.
PropBodeServices filterServices;

constexpr int filterBodeBitmap = 190;
constexpr int filterFieldHeight = 16;
constexpr int filterFieldWidth = 128;
constexpr int filterFieldPitch = 17;
// Also the length of the word buffer in transferParams: the clamp in buildCoefficientFields keeps
// a parameter's field count within it, so raising one without the other would overrun the buffer.
constexpr int filterMaxFields = 20;
constexpr int filterButtonWidth = 120;
constexpr int filterButtonHeight = 24;
// The graph starts 4 below the panel's top and is 369 high, so it ends at 373 and leaves 2 pixels
// above this row.
constexpr int filterGraphGap = 375; // from the panel's top to the row under the graph
constexpr int filterPanelMinWidth = 440;
constexpr int filterErrorChars = 140;
// Wide enough for the longest row of an order 3 denominator, "*s^2+s^3": paint advances
// 6+8+6+8+8+6 = 42 pixels for it.
constexpr int filterMarkWidth = 60;
constexpr int filterDegreeFieldX = 150;
// Posted to the window itself: 0 the degree was entered, 1 a new order rebuilds.
constexpr unsigned filterSelfMessage = 2424;
constexpr plat::Colorref filterCaptionGrey = plat::rgb(100, 100, 100);
constexpr plat::Colorref filterMarkGrey = plat::rgb(100, 100, 100);

// The cast is unchecked. It holds because these callbacks are attached only to controls that
// PROPFILTER's own build steps create.
PROPFILTER* filterOf(baseWnd* w) {
    return static_cast<PROPFILTER*>(w);
}
void filterBodeClick(baseWnd* w, void* /*argument*/) {
    filterOf(w)->toggleBodePanel();
}
void filterFieldEnter(baseWnd* w, void* /*argument*/) {
    filterOf(w)->recomputeBode();
}
void filterGetClick(baseWnd* w, void* /*argument*/) {
    filterOf(w)->transferParams(false, true);
}
void filterSendClick(baseWnd* w, void* /*argument*/) {
    filterOf(w)->transferParams(true, true);
}
void filterUpdClick(baseWnd* w, void* /*argument*/) {
    filterOf(w)->takePanelValuesAsInit();
}
void filterDegreeEnter(baseWnd* w, void* /*argument*/) {
    // Entering a new order rebuilds the window and with it this field.
    plat::postMessage(w->id(), filterSelfMessage, 0, 0);
}

// Without a selected axis the transfers and the sample rate go to slave 0.
int filterSlave(const CompileState& cs) {
    return cs.axis != nullptr ? cs.axis->slave() : 0;
}

// The coefficient a field stands for: the full-precision value read or
// computed while the field shows it, else what the user typed. The fields
// show 6 digits; a coefficient cut to them can move a filter's poles a long
// way (a low pass at 1 Hz loses its DC gain).
double filterFieldValue(const TextButton* f) {
    // A null field counts as 0. The rational window's recomputeBode relies on this when a column
    // has fewer fields than the order asks for.
    return f != nullptr ? f->getDouble(false) : 0.0;
}

// The caption of a coefficient: the fixed name suffix without its first character.
std::string filterCaption(const VOBJEL& e, int k) {
    const char* s = e.row().parSuffix[static_cast<size_t>(k)];
    if (s == nullptr || s[0] == 0) return {};
    return std::string(s + 1);
}

} // namespace

// The struct is copied. An open window that already has a graph keeps it, while the sample rate
// function is looked up again at the next recomputeBode.
void setPropBodeServices(const PropBodeServices& services) {
    filterServices = services;
}

bool isFilterPropType(int type) {
    switch (type) {
    case TypeSof:
    case TypeLpf:
    case TypeLpf1:
    case TypeLag:
    case TypeLead:
    case TypePi:
    case TypeSrat:
    case TypeZrat:
        return true;
    default:
        return false;
    }
}

std::unique_ptr<PROP> makeFilterPropWindow(BaseSimuWin& editor, VOBJEL& block) {
    if (!isFilterPropType(block.type)) return nullptr;
    // PROPRATFUNC casts its block to VSRAT without a check, so no type but these two may reach it.
    if (block.type == TypeSrat || block.type == TypeZrat) return std::make_unique<PROPRATFUNC>(editor, block);
    return std::make_unique<PROPFILTER>(editor, block);
}

// With 's', 3 and 2 the rows are "+", "*s+", "*s^2" for the numerator and "+", "*s+s^2" for the
// denominator. A single numerator row gives an empty text that is still stored, because paint
// finds a row's height by its index. A single denominator row gives "+s".
std::vector<std::string> propRatMarks(char letter, int numeratorRows, int denominatorRows) {
    std::vector<std::string> rows;
    auto list = [&](int n, bool denominator) {
        for (int i = 0; i < n; ++i) {
            std::string t;
            if (i == 0) {
                if (n >= 2) t = "+";
            } else {
                t = std::string("*") + letter;
                if (i >= 2) t += "^" + std::to_string(i);
                if (i < n - 1) t += "+";
            }
            if (denominator && i == n - 1) {
                // The implied leading term of the monic denominator.
                t += std::string("+") + letter;
                if (n >= 2) t += "^" + std::to_string(n);
            }
            rows.push_back(std::move(t));
        }
    };
    list(numeratorRows, false);
    list(denominatorRows, true);
    return rows;
}

// ---- PROPFILTER -------------------------------------------------------------------------------

PROPFILTER::PROPFILTER(BaseSimuWin& editor, VOBJEL& block) : PROP(editor, block) {}

PROPFILTER::~PROPFILTER() {
    // The graph is a child: it goes before its parent.
    if (graph_) graph_->exitFullScreen();
    graph_.reset();
}

uint32_t PROPFILTER::frameStyle() const {
    return plat::WsThickFrame | plat::WsVScroll;
}

// Null for an index out of range and for a hidden parameter, whose row exists but is empty, so
// callers may probe without checking the counts first.
TextButton* PROPFILTER::panelField(int k, int i) const {
    if (k < 0 || k >= static_cast<int>(panelFields_.size())) return nullptr;
    const auto& row = panelFields_[static_cast<size_t>(k)];
    return i >= 0 && i < static_cast<int>(row.size()) ? row[static_cast<size_t>(i)] : nullptr;
}

int PROPFILTER::panelFieldCount() const {
    int n = 0;
    for (const auto& row : panelFields_)
        n += static_cast<int>(row.size());
    return n;
}

std::string PROPFILTER::errorText() const {
    return errorLabel_ != nullptr ? errorLabel_->text : std::string();
}

std::string PROPFILTER::rateText() const {
    return rateLabel_ != nullptr ? rateLabel_->text : std::string();
}

// The order of the steps matters. The base sets the content height, the derived window's controls
// extend it, and the result is the panel's top. buildPanelFields then fixes the panel's width and
// height, which the graph and the buttons are placed by. Mode and window size come last, when all
// the controls exist.
void PROPFILTER::build() {
    // The base deletes every control before it builds: nothing of the panel is left.
    panelFields_.clear();
    errorLabel_ = rateLabel_ = nullptr;
    bodeButton_ = nullptr;
    getButton_ = sendButton_ = updButton_ = nullptr;
    PROP::build();
    int y = contentHeight_;
    buildOwnControls(y);
    contentHeight_ = y;
    const int h = y;
    baseHeight_ = h;
    const int cw = contentWidth();

    // Left of the label field and its caption.
    bodeButton_ = addBitmapButton(std::max(cw - 230, 50), 2, filterBodeBitmap, nullptr, nullptr,
                                  filterBodeClick, "Show bode transfer function", nullptr);
    buildPanelFields(h);
    // The graph is not one of the base's controls and survives a rebuild, so an existing one is
    // just moved to the new layout. On the first build this does nothing and makeGraph follows.
    placeGraph();
    if (!graph_ && filterServices.makeGraph != nullptr) makeGraph(h);
    buildPanelButtons(h);
    adaptToMode(editor_.editMode());
    sizeAfterBuild(cw, h);
}

// The panel: the coefficient column under the graph when it is short, else beside it.
void PROPFILTER::buildPanelFields(int h) {
    const VOBJEL& e = block();
    int values = 0;
    size_t longest = 0;
    for (int k = 0; k < std::min(e.paramCount, MaxParams); ++k) {
        values += std::clamp(e.ParamValueCount(k), 0, filterMaxFields);
        if (e.row().hidden[static_cast<size_t>(k)] == 0)
            longest = std::max(longest, filterCaption(e, k).size());
    }
    // Captions are right-aligned against the fields, so the column starts one caption width in. A
    // longest caption of 4 characters gives 8*4+10 = 42.
    const int captionWidth = 8 * static_cast<int>(longest) + 10;
    panelWidth_ = std::max(filterPanelMinWidth, contentWidth() + PropInitPanelWidth);
    beside_ = values >= 5;
    int x = 50;
    int row = h + filterGraphGap;
    if (beside_) {
        x = captionWidth;
        row = h + 5;
        // Keeps the column clear of the graph, which takes the right 440 pixels. With a caption
        // width of 42 the panel is at least 135+440+42 = 617 wide: the graph starts at 177 and the
        // fields end at 42+128 = 170.
        panelWidth_ = std::max(panelWidth_, panelFieldWidth_ + filterPanelMinWidth + captionWidth);
    }
    for (int k = 0; k < std::min(e.paramCount, MaxParams); ++k) {
        // A hidden parameter gets an empty row too, so the index into panelFields_ stays the
        // parameter number that transferParams and recomputeBode use.
        panelFields_.emplace_back();
        if (e.row().hidden[static_cast<size_t>(k)] == 0) buildCoefficientFields(k, x, row);
    }
    // The taller of the coefficient column and the button area decides. The minimum is 375+68 =
    // 443: the second button ends at 375+28+24 = 427 and the text line, 14 above the bottom,
    // starts at 429.
    panelHeight_ = std::max(row + 15, h + filterGraphGap + 68) - h;
}

// Parameter k's caption and one field per value, from `row` down.
void PROPFILTER::buildCoefficientFields(int k, int x, int& row) {
    const VOBJEL& e = block();
    const int n = std::clamp(e.ParamValueCount(k), 0, filterMaxFields);
    addText(x - 1, row + 2, filterCaption(e, k).c_str(), filterCaptionGrey, AlignRight, PropBackground, 16);
    for (int i = 0; i < n; ++i) {
        TextButton* f = addField(x, row, filterFieldWidth, filterFieldHeight, 30, filterFieldEnter, nullptr,
                                 0, nullptr, 0, PropCoefficientBackground);
        f->normalBackground = f->background = PropCoefficientBackground;
        // The fields start from the element's own values; opening the panel then replaces them
        // with the controller's where the read succeeds.
        f->setDouble(static_cast<double>(e.GetParamValue(k, i)));
        panelFields_.back().push_back(f);
        row += filterFieldPitch;
    }
    // Three values take 3*17+4 = 55 pixels. PROPRATFUNC::paint repeats this pitch and the gap of 4
    // between numerator and denominator, so a change here must be made there as well or the marks
    // drift off their fields.
    row += n > 1 ? 4 : 1;
}

// The factory may return null, and the rest of the window tests for that. The range ends at half
// the sample rate, 10000 Hz at the default rate. The two labels do not exist yet on this first
// build, and recomputeBode copes with that if a range message arrives this early.
void PROPFILTER::makeGraph(int h) {
    graph_ = filterServices.makeGraph(this, PropBackground,
                                      {panelWidth_ - filterPanelMinWidth, h + 4,
                                       panelWidth_ - filterPanelMinWidth + PropBodeGraphWidth,
                                       h + 4 + PropBodeGraphHeight});
    if (graph_) {
        graph_->setFreqRange(0.1, sampleRate_ * 0.5);
        graph_->setCurveCount(1);
    }
}

// The controller buttons under the graph, the sample rate and the error line.
void PROPFILTER::buildPanelButtons(int h) {
    const int buttons = h + filterGraphGap;
    getButton_ = addButton(panelWidth_ - 250, buttons, filterButtonWidth, filterButtonHeight, "Get from Cont",
                           filterGetClick, 0, "Get parameters from controller", nullptr);
    sendButton_ = addButton(panelWidth_ - 250, buttons + 28, filterButtonWidth, filterButtonHeight,
                            "Send to Cont", filterSendClick, 0, "Send parameters to controller", nullptr);
    // The button copies into the initial-value fields, so it is left out when the base window has
    // no button for that panel.
    if (panelButton() != nullptr)
        updButton_ = addButton(panelWidth_ - 125, buttons, filterButtonWidth, filterButtonHeight, "upd init",
                               filterUpdClick, 0, "Update object init values", nullptr);
    const int bottom = h + panelHeight_ - 14;
    rateLabel_ = addText(panelWidth_ - 8, bottom, printedC("ax SR: %1.0fHz", sampleRate_).c_str(),
                         plat::Black, AlignRight, PropBackground, 40);
    errorLabel_ = addText(5, bottom, "", PropErrorColour, 0, PropBackground, filterErrorChars + 1);
}

void PROPFILTER::sizeAfterBuild(int cw, int h) {
    if (bodeShown_) {
        // The panel reopens at the new size.
        bodeShown_ = false;
        toggleBodePanel();
    } else if (!initPanelShown()) {
        sizeWindow(cw, h);
    } else {
        sizeWindow(cw + PropInitPanelWidth, h);
    }
    // Kept on the screen.
    const plat::Rect r = windowRect();
    // Only the left and top edges are checked, and the size is kept: a window at left -20 and 500
    // wide moves to 0 to 500.
    if (r.left < 0 || r.top < 0)
        moveWindow({std::max(r.left, 0), std::max(r.top, 0), std::max(r.left, 0) + r.width(),
                    std::max(r.top, 0) + r.height()});
}

void PROPFILTER::placeGraph() {
    if (!graph_ || graph_->window() == nullptr) return;
    // The layout is in content coordinates but a child window is placed in client coordinates,
    // hence the scroll position is taken off. Without it a rebuild of a scrolled window would put
    // the graph below its place.
    graph_->window()->moveWindow({panelWidth_ - filterPanelMinWidth, baseHeight_ + 4 - vertical.position,
                                  panelWidth_ - filterPanelMinWidth + PropBodeGraphWidth,
                                  baseHeight_ + 4 - vertical.position + PropBodeGraphHeight});
}

void PROPFILTER::sizeWindow(int width, int height) {
    // The panel sets the largest height itself and keeps the scroll position.
    setContentSize(width, height, false);
    invalidate();
}

void PROPFILTER::toggleBodePanel() {
    bodeShown_ = !bodeShown_;
    // The two panels exclude each other: the button is disabled here, and windowProc swallows the
    // Tab key while this panel is open.
    if (plat::Button* b = panelButton()) b->enable(!bodeShown_);
    if (bodeShown_) {
        placeGraph();
        sizeWindow(panelWidth_, baseHeight_ + panelHeight_);
        // The panel starts with the controller's values; a failure is not reported.
        transferParams(false, false);
    } else {
        // The initial-value panel may have been open before, so its width is given back on
        // closing.
        sizeWindow(contentWidth() + (initPanelShown() ? PropInitPanelWidth : 0), baseHeight_);
    }
}

// Goes parameter by parameter, one named block each. There is no rollback: when the third
// parameter fails, the first two stay transferred. A read goes into a local buffer and reaches the
// fields only on success, so a failed parameter keeps its old values. The network is tested inside
// the loop, so a window without fields returns 0 even with no controller.
int PROPFILTER::transferParams(bool write, bool report) {
    VOBJEL& e = block();
    XnrInt* net = editor_.context().network();
    const int slave = filterSlave(editor_.context().compile);
    int rc = 0;
    std::string failure;
    for (int k = 0; k < static_cast<int>(panelFields_.size()) && rc == 0; ++k) {
        const auto& fields = panelFields_[static_cast<size_t>(k)];
        if (fields.empty()) continue;
        const std::string name = e.GetParamName(k);
        const int n = static_cast<int>(fields.size());
        std::array<int32_t, filterMaxFields> words{};
        if (net == nullptr) {
            rc = -1;
            failure = "no controller";
            break;
        }
        if (write) {
            // The bits of the float travel in an integer word, not its rounded value: 1.0 is sent
            // as 1065353216. The read below reverses this.
            for (int i = 0; i < n; ++i)
                words[static_cast<size_t>(i)] = std::bit_cast<int32_t>(
                    static_cast<float>(filterFieldValue(fields[static_cast<size_t>(i)])));
            rc = net->writeBlockByName(name, slave, words.data(), n, &failure);
        } else {
            rc = net->readBlockByName(name, slave, words.data(), n, &failure);
            if (rc == 0)
                for (int i = 0; i < n; ++i)
                    fields[static_cast<size_t>(i)]->setDouble(
                        static_cast<double>(std::bit_cast<float>(words[static_cast<size_t>(i)])));
        }
    }
    // Success clears the text as well, so an earlier failure does not linger. An unreported
    // failure is still returned in rc.
    if (rc == 0 || !report) failure.clear();
    if (failure.size() > static_cast<size_t>(filterErrorChars)) failure.resize(filterErrorChars);
    transferFailure_ = failure;
    // Needed besides the call in recomputeBode, which returns before its own when there is no
    // graph.
    showErrorLine();
    invalidate();
    recomputeBode();
    return rc;
}

void PROPFILTER::takePanelValuesAsInit() {
    for (int k = 0; k < static_cast<int>(panelFields_.size()); ++k) {
        const auto& fields = panelFields_[static_cast<size_t>(k)];
        for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
            TextButton* init = initField(k, i);
            // Values with no visible counterpart among the initial-value fields are passed over.
            if (init == nullptr || init->shown == 0) continue;
            init->setDouble(filterFieldValue(fields[static_cast<size_t>(i)]));
        }
    }
    // Applies (one undo step) only when a value or name differs.
    applyIfModified();
}

void PROPFILTER::recomputeBode() {
    const VOBJEL& e = block();
    // Indexed by parameter number and filled with the first value of each; hidden parameters stay
    // 0.
    std::array<double, MaxParams> p{};
    for (size_t k = 0; k < panelFields_.size() && k < p.size(); ++k)
        if (!panelFields_[k].empty()) p[k] = filterFieldValue(panelFields_[k][0]);
    const AlgEditorContext& context = editor_.context();
    // Asked for at every recompute, since the axis or its rate may have changed while the window
    // was open. It comes before the graph test so that the caption is right without a graph too.
    sampleRate_ = filterServices.sampleRate != nullptr
                      ? filterServices.sampleRate(context.network(), filterSlave(context.compile),
                                                  context.compile.prefix())
                      : PropDefaultSampleRate;
    if (rateLabel_ != nullptr) rateLabel_->setText(printedC("ax SR: %1.0fHz", sampleRate_).c_str(), this);
    if (!graph_) return;
    switch (e.type) {
    case TypeSof:
        // The parameters do not stand in the graph's order: 4 and 5 are the two gains k1 and k2, 1
        // is the damping and 0 the natural frequency.
        graph_->showSecondOrder(p[4], p[5], p[1], p[0], sampleRate_);
        break;
    case TypeLpf:
        // Has no damping parameter of its own: the curve uses the fixed Butterworth value, about
        // 0.7071, and both gains 0.
        graph_->showSecondOrder(0, 0, std::sqrt(0.5), p[0], sampleRate_);
        break;
    case TypeLpf1:
        graph_->showFirstOrder(p, sampleRate_, 0);
        break;
    case TypeLag:
        graph_->showFirstOrder(p, sampleRate_, 1);
        break;
    case TypeLead:
        graph_->showFirstOrder(p, sampleRate_, 2);
        break;
    case TypePi:
        graph_->showFirstOrder(p, sampleRate_, 3);
        break;
    default:
        break;
    }
    graph_->redraw();
    showErrorLine();
}

void PROPFILTER::showErrorLine() {
    std::string line = transferFailure_;
    const std::string mark = graph_ ? graph_->stabilityMark() : std::string();
    // Gives, for example, "no controller; unstable: pole radius 1.02". The transfer failure stands
    // first, so when the line is cut to 140 characters it is the mark that loses its end.
    if (!mark.empty()) line = line.empty() ? mark : line + "; " + mark;
    if (line.size() > static_cast<size_t>(filterErrorChars)) line.resize(filterErrorChars);
    if (errorLabel_ != nullptr) errorLabel_->setText(line.c_str(), this);
}

void PROPFILTER::updateInitButton() {
    // Needs edit mode and at least one initial-value field to write to.
    if (updButton_ != nullptr) updButton_->enable(editor_.editMode() != 0 && initFieldCount() > 0);
}

void PROPFILTER::adaptToMode(int editMode) {
    PROP::adaptToMode(editMode);
    updateInitButton();
}

void PROPFILTER::onMoveSize(int dy, int dx, plat::Dc* dc) {
    // The graph scrolls with the controls.
    if (graph_ && graph_->window() != nullptr && (dx != 0 || dy != 0)) {
        // The new place is computed from the current one, so both offsets must be applied exactly
        // once per scroll step. Note that the parameters come as dy, dx.
        const plat::Rect r = graph_->window()->rectInParent();
        graph_->window()->moveWindow({r.left + dx, r.top + dy, r.right + dx, r.bottom + dy});
    }
    PROP::onMoveSize(dy, dx, dc);
}

plat::LResult PROPFILTER::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    // The curve was swept over the old range and has to be computed again for the new one.
    case PropBodeRangeChanged:
        recomputeBode();
        return 0;
    case plat::WmClose:
        if (graph_) graph_->exitFullScreen();
        break;
    case plat::WmChar:
        // The initial-value panel stays closed while the Bode panel is open.
        if (wParam == 9 && bodeShown_) return 0;
        break;
    default:
        break;
    }
    return PROP::windowProc(msg, wParam, lParam);
}

// ---- PROPRATFUNC ------------------------------------------------------------------------------

PROPRATFUNC::PROPRATFUNC(BaseSimuWin& editor, VOBJEL& block) : PROPFILTER(editor, block) {
    extraWidth_ = 55;
    // Leaves 175-128 = 47 pixels between a field and the graph for the power marks. It must be set
    // before build, which derives the panel width from it.
    panelFieldWidth_ = 175;
}

void PROPRATFUNC::build() {
    // Deleted with the base's controls.
    degreeField_ = nullptr;
    PROPFILTER::build();
}

// Called from PROPFILTER::build after the base's controls; moving y on by 20 pushes the panel down
// below this row. shownDegree_ records the order the coefficient fields were built for, which
// later tells whether a rebuild is due.
void PROPRATFUNC::buildOwnControls(int& y) {
    addText(filterDegreeFieldX - 4, y + 2, "Polynomial degree:", plat::Black, AlignRight, PropBackground, 24);
    degreeField_ = addField(filterDegreeFieldX, y, 60, 17, 8, filterDegreeEnter, nullptr);
    y += 20;
    const auto& rat = static_cast<const VSRAT&>(block());
    shownDegree_ = rat.order;
    degreeField_->setText(std::to_string(rat.order));
}

void PROPRATFUNC::setCountText(const std::string& text) {
    if (degreeField_ == nullptr) return;
    degreeField_->setText(text);
    degreeField_->invalidate();
    // A new order changes the fields: built again once the field's own handling is done.
    if (static_cast<const VSRAT&>(block()).order != shownDegree_)
        plat::postMessage(id(), filterSelfMessage, 1, 0);
}

void PROPRATFUNC::onDegreeEntered() {
    // Outside edit mode Enter has no effect. The text is handed to the block as typed, and no
    // field is changed here.
    if (degreeField_ == nullptr || editor_.editMode() == 0) return;
    block().SetCountFromText(degreeField_->getText());
}

void PROPRATFUNC::adaptToMode(int editMode) {
    PROPFILTER::adaptToMode(editMode);
    // The base may call this while a build is still under way, when build() has set the pointer to
    // null and the field is not yet made.
    if (degreeField_ == nullptr) return;
    const bool edit = editMode != 0;
    degreeField_->readOnly = edit ? 0 : 1;
    degreeField_->normalBackground = degreeField_->background = edit ? PropEditableValue : PropReadOnly;
}

void PROPRATFUNC::recomputeBode() {
    const auto& rat = static_cast<const VSRAT&>(block());
    // Must run first, because the curve below uses the sample rate it has just stored.
    PROPFILTER::recomputeBode(); // the rate and its caption; other types leave the curve
    PropBodeGraph* g = graph();
    if (g == nullptr || panelFields_.size() < 2) return;
    const int n = std::clamp(rat.order, 1, MaxRatOrder);
    // The index is the power. For order 2 with numerator fields 1, 0.5, 0 and denominator fields
    // 4, 2 the arrays are {1, 0.5, 0} and {4, 2, 1}, the denominator being s^2+2s+4. Its leading 1
    // has no field.
    std::vector<double> num(static_cast<size_t>(n) + 1, 0.0), den(static_cast<size_t>(n) + 1, 0.0);
    for (int i = 0; i <= n; ++i)
        num[static_cast<size_t>(i)] = filterFieldValue(panelField(0, i));
    for (int i = 0; i < n; ++i)
        den[static_cast<size_t>(i)] = filterFieldValue(panelField(1, i));
    den[static_cast<size_t>(n)] = 1.0; // monic
    const int order = static_cast<int>(panelFields_[1].size());
    // The last argument is 0 for s and 1 for z, which depends on TypeZrat following directly after
    // TypeSrat.
    g->showRational(num, den, order, sampleRate(), rat.type - TypeSrat);
    g->redraw();
    showErrorLine();
}

// Entry 0 is the initial-value column of the base window, entry 1 the panel's. They are derived
// from the fields each time, so the marks follow when the fields scroll.
std::array<plat::Point, 2> PROPRATFUNC::markOrigins() const {
    std::array<plat::Point, 2> o{{{-1, 0}, {-1, 0}}};
    if (PARVAR* w = paramWidget(0))
        if (TextButton* f = w->field(0)) o[0] = {f->right + 4, f->top};
    if (TextButton* f = panelField(0, 0)) o[1] = {f->right + 4, f->top};
    return o;
}

void PROPRATFUNC::paint(plat::Dc* dc) {
    PROPFILTER::paint(dc);
    if (dc == nullptr) return;
    const auto& rat = static_cast<const VSRAT&>(block());
    const char letter = rat.type == TypeZrat ? 'z' : 's';
    const int numRows = panelFields_.size() > 0 ? static_cast<int>(panelFields_[0].size()) : 0;
    const int denRows = panelFields_.size() > 1 ? static_cast<int>(panelFields_[1].size()) : 0;
    const std::vector<std::string> rows = propRatMarks(letter, numRows, denRows);
    textFont* font = sharedBitmapFont();
    const int oldMode = dc->setBkMode(plat::BkTransparent);
    const plat::Colorref oldText = dc->setTextColor(filterMarkGrey);
    const std::array<plat::Point, 2> origins = markOrigins();
    for (size_t c = 0; c < origins.size(); ++c) {
        const plat::Point o = origins[c];
        if (o.x < 0) continue;
        int y = o.y;
        for (size_t r = 0; r < rows.size(); ++r) {
            if (static_cast<int>(r) == numRows) y += 4;
            int x = o.x;
            const std::string& t = rows[r];
            bool raised = false;
            // '*' and '^' are instructions, not glyphs. A raised power lasts until the first
            // character that is not a digit. "*s^2+" advances 6 for the dot, 8 for the letter, 6
            // for the raised 2 and 8 for the sign, 28 in all.
            for (const char ch : t) {
                if (ch == '*') {
                    dc->fillRect({x + 2, y + 4, x + 4, y + 6}, plat::solidBrush(filterMarkGrey));
                    x += 6;
                    raised = false;
                    continue;
                }
                if (ch == '^') {
                    raised = true;
                    continue;
                }
                if (ch < '0' || ch > '9') raised = false;
                const int top = y + (raised ? 0 : 4);
                if (font != nullptr)
                    font->drawGlyph(dc, x, top, static_cast<unsigned char>(ch));
                else
                    dc->textOut(x, top - 3, std::string(1, ch));
                x += raised ? 6 : 8;
            }
            y += filterFieldPitch;
        }
        // Kept for onMoveSize, which has to know how far down the marks reached when it clears
        // them.
        markBottom_[c] = y;
    }
    dc->setTextColor(oldText);
    dc->setBkMode(oldMode);
}

void PROPRATFUNC::onMoveSize(int dy, int dx, plat::Dc* dc) {
    // The marks are drawn, not items: their old places are cleared first.
    const std::array<plat::Point, 2> origins = markOrigins();
    if (alive()) {
        plat::Dc own(*this);
        for (size_t c = 0; c < origins.size(); ++c)
            if (origins[c].x >= 0)
                own.fillRect(
                    {origins[c].x, origins[c].y, origins[c].x + filterMarkWidth, markBottom_[c] + 10},
                    plat::solidBrush(PropBackground));
    }
    PROPFILTER::onMoveSize(dy, dx, dc);
}

plat::LResult PROPRATFUNC::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    // The order is compared again on arrival. If two rebuild messages were queued, the first
    // rebuild updates shownDegree_ and the second finds nothing to do.
    if (msg == filterSelfMessage) {
        if (wParam == 0)
            onDegreeEntered();
        else if (static_cast<const VSRAT&>(block()).order != shownDegree_)
            rebuild();
        return 0;
    }
    return PROPFILTER::windowProc(msg, wParam, lParam);
}
