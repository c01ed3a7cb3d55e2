// The scope window: tool bar, one plot pane, name field and value label per
// channel, the time field and the status line. Here the window is built, laid
// out and painted, and its messages are taken in; what its tools, keys and
// menus do is in scope_tool_commands.cpp, the panes' drawing in scope_obj.cpp.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/gui/controls.h"
#include "platform/gui/menu.h"
#include "scope/core/scope_engine.h"
#include "scope/core/scope_view.h"
#include "scope/scope_obj.h"
#include "scope/scope_range_dialog.h"
#include "scope/scope_services.h"
#include "scope/scope_tool_parts.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr int scopeToolStripWidth = 70;
constexpr int scopeToolNarrowMargin = 23; // the side controls hidden
constexpr int scopeToolTimeFieldId = 1100;
constexpr int scopeToolNameFieldId = 1000;
constexpr plat::Colorref scopeToolRunningBar = plat::rgb(255, 255, 155);
constexpr plat::Colorref scopeToolTimeLabel = plat::rgb(80, 80, 80);
constexpr int scopeToolSideFirstId = 1200; // "...", ".", "F", count, "R"
constexpr unsigned scopeToolScenarioFirst = 27824;
// Menu ids start here, and the entry for n channels is 27924 + n - 1, so 27926 asks for three. The
// scenario ids start 100 lower, so ScopeScenarioRows must stay at 100 or less or the two ranges
// overlap in onMenuOrFieldCommand.
constexpr unsigned scopeToolCountFirst = 27924;
// onCommand tests this range before scopeToolCommonBoxId. With ScopeMaxChannels above 10 the range
// would reach 1310, and a click on "c.s." would be taken for a channel's box.
constexpr int scopeToolShowBoxFirstId = 1300; // "Enable show plot" of channel k: + k
constexpr int scopeToolCommonBoxId = 1310;
constexpr int scopeToolGridSliderId = 1311;
// The tool bar starts below these four pixels, so a press on them reaches the scope window itself
// and onInputMessage can begin the drag.
constexpr int scopeToolGrip = 4; // the docked scope's top edge, dragged to resize
// Posted to the dock parent when a grip drag ends. WPARAM carries the signed distance in pixels,
// negative for a drag upwards.
constexpr unsigned scopeToolPaneResize = 19674;
constexpr plat::Colorref scopeToolGeneralField = plat::rgb(220, 255, 230);
constexpr plat::Colorref scopeToolAxisField = plat::rgb(255, 225, 235);
constexpr plat::Colorref scopeToolPrefixText = plat::rgb(96, 96, 96);
constexpr const char* scopeToolSideTips[] = {"Start scope with pre defined variables/scenarios...",
                                             "Put scope always in top", "Fix range/ Auto range setup...",
                                             "Set number of scope channels...", "Set simulink/real time"};

// The tool bar: 13 entries (tool number or -1 for a separator) and style.
struct ScopeToolButton {
    // Added to firstToolId this gives the button's command id. The same number indexes toolStates
    // and hiddenTools, so renumbering a tool means changing those uses as well.
    int tool;
    uint8_t style;
    const char* tip;
};
// The order here also picks the pictures: createToolBar counts images over the non-separator
// entries. An entry put in the middle shifts the image of those after it, so the bitmap strip has
// to follow the same order.
constexpr ScopeToolButton scopeToolButtons[] = {
    {0, plat::TbStyleCheck, "Scope On/Off (PageDown)"},
    {1, plat::TbStyleCheck, "View in paper mode (Ctrl+T)"},
    {2, plat::TbStyleButton, "Toggle scopes windows (PageUp)"},
    {-1, plat::TbStyleSep, ""},
    {3, plat::TbStyleButton, "Fit graph to window"},
    {4, plat::TbStyleCheck, "Fit graph to window dynamically"},
    {5, plat::TbStyleCheck, "Fit graph to window dynamically + clip"},
    {-1, plat::TbStyleSep, ""},
    {6, plat::TbStyleButton, "Show last data with plot view tool"},
    {7, plat::TbStyleButton, "Reset scope (Ctrl+L)"},
    {8, plat::TbStyleCheck, "Toggle window float (F4)"},
    {9, plat::TbStyleCheck, "Show all plots in same window"},
    {10, plat::TbStyleButton, "Open record window..."},
};

// A channel's name field: a right click opens the general/axis menu of its
// channel; Ctrl+A toggles the channel's kind, Ctrl+R resets the plots and
// Ctrl+T toggles paper mode.
class ScopeNameField : public plat::Edit {
  public:
    ScopeNameField(ScopeTool& tool, int channel) : tool_(tool), channel_(channel) {}
    // The window is destroyed while this class is still whole, so messages sent during the
    // destruction can still be dispatched to its own windowProc. They may use tool_, which
    // therefore has to outlive the field.
    ~ScopeNameField() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg == plat::WmRButtonDown) {
            plat::Point p{plat::xOfLParam(lParam), plat::yOfLParam(lParam)};
            clientToScreen(p);
            tool_.showChannelKindMenu(channel_, p);
            return 0;
        }
        if (msg == plat::WmChar && wParam == 1) { // Ctrl+A
            tool_.toggleGeneral(channel_);
            return 0;
        }
        // Characters other than Ctrl+A are offered to the scope first, and the edit control sees
        // just those that onControlChar declines. The Ctrl+A test has to stand before this line,
        // because here it would lose its channel number.
        if (msg == plat::WmChar && tool_.onControlChar(static_cast<int>(wParam))) return 0;
        return plat::Edit::windowProc(msg, wParam, lParam);
    }

  private:
    ScopeTool& tool_;
    int channel_;
};

} // namespace

// ---- the scope window ------------------------------------------------------------------------

ScopeToolParts::ScopeToolParts(ScopeTool& t) : tool(t) {
    for (auto& id : paneIds)
        id.store(0);
}

ScopeToolParts::~ScopeToolParts() = default;

// Starts the panes afresh for a new sample period. The period is stored first because
// recomputeTimeBase reads it, and a pane gets its period, validity and type code before its reset.
// The traces are drawn once the new time base is in place.
void ScopeToolParts::samplingReset(double period) {
    samplePeriod = period;
    columns.reset();
    for (size_t k = 0; k < panes.size(); ++k) {
        ScopeObj& p = *panes[k];
        p.setSamplePeriod(period);
        p.setValid(valids[k]);
        p.setTypeCode(typeCodes[k]);
        p.reset(true);
    }
    recomputeTimeBase();
    for (auto& p : panes)
        p->drawTrace(false);
    // The label texts are also read by paintLabels and written by onErrorMessage under this lock.
    // It is taken after the drawing, so the panes are not drawn with it held.
    std::lock_guard g(labelLock);
    for (auto& l : labels)
        l.clear();
}

// Derives the time base from the time span, the sample period and the pixel width of pane 0, which
// stands for the others since placePane gives them the same width. Without panes, or with a pane
// of zero width, 1 is used. Panes must be placed before this call, and the columns are reset along
// with the base.
void ScopeToolParts::recomputeTimeBase() {
    const int width = panes.empty() ? 1 : std::max(1, panes[0]->clientRect().width());
    timeBase = computeScopeTimeBase(tool.timeScale_, samplePeriod, width);
    columns.reset();
}

// Sets up the state without making a window; createWindow does that. The channel count is forced
// into 1 to ScopeMaxChannels and the ring to at least 1000 rows, so a mode of 0 gives one channel
// and 200 samples give 1000 rows. With a null net there is no engine, which is why its uses are
// guarded by a test of engine_.
ScopeTool::ScopeTool(XnrAnswerRouter* net, plat::Window* owner, int mode, int bufferSamples, int number,
                     plat::Colorref background, const char* name)
    : net_(net), owner_(owner), channelCount_(std::clamp(mode, 1, ScopeMaxChannels)),
      ringRows_(std::max(bufferSamples, 1000)), parts_(std::make_unique<ScopeToolParts>(*this)) {
    parts_->background = background;
    parts_->dockParent = owner;
    if (name != nullptr) name_ = name;
    if (net != nullptr)
        engine_ = std::make_unique<ScopeEngine>(*net, *parts_, std::clamp(number, 0, XnrScopeCount - 1),
                                                ringRows_, background);
}

// The order matters. The published window ids go to 0 first, so a later reader finds no id of a
// window about to vanish. The engine is stopped while parts_, to which it was given a reference,
// is still complete. The panel's child windows then go before their parent.
ScopeTool::~ScopeTool() {
    parts_->scopeId.store(0);
    for (auto& id : parts_->paneIds)
        id.store(0);
    if (engine_) engine_->stop();
    rangeDialog_.reset();
    destroyPanel();
    destroy();
}

// Returns 1 on success and 0 when the window can't be created. The tool bar comes before
// buildPanel because the layout starts below topOffset, which createToolBar sets. A firstToolId of
// 0 leaves the bar out, and onCommand then skips the tool range. Without a parent the owner serves
// as the dock.
int ScopeTool::createWindow(const std::string& className, const std::string& title, uint32_t style,
                            const plat::Rect& rect, plat::Window* parent, int firstToolId, int toolBitmap) {
    plat::CreateParams params;
    params.className = className;
    params.title = title;
    params.style = style;
    params.rect = rect;
    params.parent = parent;
    if (!create(params)) return 0;
    parts_->scopeId.store(id());
    parts_->dockParent = parent != nullptr ? parent : owner_;
    parts_->dockRect = rect;
    if (firstToolId != 0) createToolBar(firstToolId, toolBitmap);
    createSideControls();
    buildPanel();
    return 1;
}

// The tool bar under the grip, one button (and tip) per tool.
void ScopeTool::createToolBar(int firstToolId, int toolBitmap) {
    parts_->firstToolId = firstToolId;
    plat::CreateParams tp;
    tp.style = plat::WsChild | plat::WsVisible;
    // The height is made of a 16 pixel image, 7 pixels of button edge and 2 more, so the bar runs
    // from y = 4 to y = 29.
    tp.rect = {0, scopeToolGrip, clientRect().width(), scopeToolGrip + 16 + 7 + 2};
    tp.parent = this;
    tp.controlId = firstToolId - 1;
    if (!parts_->toolBar.create(tp)) return;
    parts_->toolBar.setBorders(0, 0, 1, 1);
    parts_->toolBar.setButtonSize(16 + 7);
    parts_->toolBar.setImageSize(16);
    if (plat::Bitmap strip = loadBitmapResource(toolBitmap); !strip.isNull())
        parts_->toolBar.setBitmap(strip);
    parts_->toolBar.setToolTips(&parts_->tips);
    // Separators take no image, so the count runs on across them: tool 3, the entry after the
    // first separator, gets image 3.
    int image = 0;
    for (const ScopeToolButton& b : scopeToolButtons) {
        if (b.tool < 0) {
            parts_->toolBar.addButton(-1, 0, plat::TbStateEnabled, b.style);
            continue;
        }
        parts_->tips.addTool(firstToolId + b.tool, b.tip);
        parts_->toolBar.addButton(image++, firstToolId + b.tool, plat::TbStateEnabled, b.style, b.tip);
    }
    // Taken from the real height of the bar, which may differ from the one asked for. A height of
    // 25 gives 29, and the side controls and panes are measured from there. If the bar could not
    // be created, the early return above leaves topOffset as it was.
    parts_->topOffset = scopeToolGrip + parts_->toolBar.height();
}

// The time field, the side buttons, "c.s." and the grid-light slider (layout
// places them).
void ScopeTool::createSideControls() {
    plat::CreateParams fp;
    fp.style = plat::WsChild | plat::WsVisible;
    fp.rect = {0, 0, 60, 18};
    fp.parent = this;
    fp.controlId = scopeToolTimeFieldId;
    if (parts_->timeField.create(fp)) parts_->timeField.setText(scopeTimeText(timeScale_));
    // The order matches scopeToolSideTips and the cases of onSideButton. The "2" is a first text
    // that placeSideControls replaces with the number of panes.
    const char* sideTexts[] = {"...", ".", "F", "2", "R"};
    for (int i = 0; i < 5; ++i) {
        plat::CreateParams bp;
        bp.style = plat::WsChild | plat::WsVisible;
        bp.rect = {0, 0, 20, 20};
        bp.parent = this;
        bp.title = sideTexts[i];
        bp.controlId = scopeToolSideFirstId + i;
        if (parts_->side[static_cast<size_t>(i)].create(bp, plat::Button::Push))
            parts_->side[static_cast<size_t>(i)].setToolTip(scopeToolSideTips[i]);
    }
    plat::CreateParams cp;
    // Created without WsVisible: placeSideControls decides when the box appears, as it applies to
    // the overlaid layout alone.
    cp.style = plat::WsChild;
    cp.rect = {0, 0, 44, 16};
    cp.parent = this;
    cp.title = "c.s.";
    cp.controlId = scopeToolCommonBoxId;
    if (parts_->commonBox.create(cp, plat::Button::Check)) {
        parts_->commonBox.setChecked(parts_->commonScale);
        parts_->commonBox.setToolTip("Common scale for all plots");
    }
    plat::CreateParams gp;
    gp.style = plat::WsChild | plat::WsVisible;
    gp.rect = {0, 0, 20, 100};
    gp.parent = this;
    gp.title = "Grid light";
    gp.controlId = scopeToolGridSliderId;
    if (parts_->gridSlider.create(gp, true)) {
        parts_->gridSlider.setRange(0, 255);
        parts_->gridSlider.setPos(parts_->gridLight);
        parts_->gridSlider.setToolTip("Grid light");
    }
}

// Builds pane, name field and show box for one channel per turn, so the three lists share the
// channel number as index. A pane that can't be created ends the loop, and the layout then works
// with the panes made so far. Call it with empty lists, since it appends to them.
void ScopeTool::buildPanel() {
    if (!alive()) return;
    for (int k = 0; k < channelCount_; ++k) {
        auto pane = std::make_unique<ScopeObj>(k, *this);
        if (!pane->createPane({scopeToolStripWidth, 0, scopeToolStripWidth + 10, 10})) {
            parts_->status = "Fail to create scope object";
            parts_->statusColour = ScopeRed;
            break;
        }
        pane->setFixedRange(parts_->fixed[static_cast<size_t>(k)], parts_->maxima[static_cast<size_t>(k)],
                            parts_->minima[static_cast<size_t>(k)]);
        pane->range().setFitMode(parts_->fitMode == ScopeFitNone ? 7 : parts_->fitMode);
        pane->setPaperMode(parts_->paper);
        // Stored after createPane has succeeded, so the slot keeps its former value if the
        // creation fails.
        parts_->paneIds[static_cast<size_t>(k)].store(pane->id());
        parts_->panes.push_back(std::move(pane));
        auto field = std::make_unique<ScopeNameField>(*this, k);
        plat::CreateParams np;
        np.style = plat::WsChild | plat::WsVisible;
        np.rect = {0, 0, scopeToolStripWidth - 4, 18};
        np.parent = this;
        np.controlId = scopeToolNameFieldId + k;
        if (field->create(np)) field->setText(channels_[static_cast<size_t>(k)]);
        // The field is kept even when its window could not be created, because skipping it would
        // shift the index of later channels. Code that uses the fields therefore tests alive().
        parts_->names.push_back(std::move(field));
        auto box = std::make_unique<plat::Button>();
        plat::CreateParams bp;
        bp.style = plat::WsChild;
        bp.rect = {0, 0, 120, 16};
        bp.parent = this;
        bp.title = "Enable show plot";
        bp.controlId = scopeToolShowBoxFirstId + k;
        if (box->create(bp, plat::Button::Check)) box->setChecked(parts_->shown[static_cast<size_t>(k)]);
        parts_->showBoxes.push_back(std::move(box));
    }
    for (auto& p : parts_->panes)
        p->setGridLight(parts_->gridLight);
    colourNameFields();
    layout();
}

// Takes the panel down but keeps the window and the settings. The names have to be read before the
// fields go, since the edit controls hold what was typed last; buildPanel puts the saved texts
// back.
void ScopeTool::destroyPanel() {
    for (auto& id : parts_->paneIds)
        id.store(0);
    readFields();
    // Out of the lists first: a message during the windows' destruction
    // must find no half-destroyed pane.
    auto panes = std::move(parts_->panes);
    auto names = std::move(parts_->names);
    auto boxes = std::move(parts_->showBoxes);
    parts_->panes.clear();
    parts_->names.clear();
    parts_->showBoxes.clear();
    panes.clear();
    names.clear();
    boxes.clear();
}

// Copies the typed names into channels_. A field without a live window leaves the stored name
// alone, so a failed creation does not wipe it.
void ScopeTool::readFields() {
    for (size_t k = 0; k < parts_->names.size(); ++k)
        if (parts_->names[k] && parts_->names[k]->alive()) channels_[k] = parts_->names[k]->text();
}

// Places everything for the present client size and redraws. The order carries data: placePane
// fixes the pane width and the field rectangles, placeNameFields splits the latter,
// recomputeTimeBase reads the width, and convertRows then works with the new base before the
// traces are drawn. The side controls are placed even when there is no pane.
void ScopeTool::layout() {
    if (!alive()) return;
    const plat::Rect c = clientRect();
    const int top0 = parts_->topOffset;
    const int W = c.width(), H = c.height() - top0, R = parts_->rightMargin;
    const int count = static_cast<int>(parts_->panes.size());
    placeSideControls(c, count);
    if (count == 0) return;
    // A mode naming a channel without a pane would leave no pane on show, so it falls back to the
    // stacked layout: mode 3 with two panes becomes 0.
    if (layoutMode_ > count) layoutMode_ = 0;
    // What remains between the name strip and the right margin. A client width of 600 with the
    // narrow margin of 23 gives 600 - 23 - 70 = 507; a very small window still gives 1.
    const int paneWidth = std::max(1, W - R - scopeToolStripWidth);
    for (int k = 0; k < count; ++k)
        placePane(k, count, H, paneWidth);
    if (engine_) engine_->setOnePaneLayout(layoutMode_ == -1);
    placeNameFields();
    parts_->recomputeTimeBase();
    parts_->convertRows();
    for (auto& p : parts_->panes)
        p->clearDrawn();
    for (auto& p : parts_->panes)
        p->drawTrace(false);
    invalidate(true);
}

// The tool bar, the time field and the column of side controls at the right.
void ScopeTool::placeSideControls(const plat::Rect& c, int count) {
    const int top0 = parts_->topOffset;
    const int W = c.width();
    if (parts_->toolBar.alive()) parts_->toolBar.moveWindow({0, scopeToolGrip, W, top0});
    if (parts_->timeField.alive())
        parts_->timeField.moveWindow({W - 100, c.height() - 20, W - 40, c.height() - 2});
    for (int i = 0; i < 5; ++i) {
        plat::Button& b = parts_->side[static_cast<size_t>(i)];
        if (!b.alive()) continue;
        // The buttons are 22 pixels square at a pitch of 24. With the panes' area starting at 29,
        // the count button (i = 3) lies from 105 to 127.
        b.moveWindow({W - 44, top0 + 4 + 24 * i, W - 22, top0 + 26 + 24 * i});
    }
    if (parts_->side[3].alive()) parts_->side[3].setText(std::to_string(count));
    // Under the side buttons: "c.s." (one-pane layout only) and the grid-light slider.
    if (parts_->commonBox.alive()) {
        parts_->commonBox.moveWindow({W - 46, top0 + 4 + 24 * 5, W - 2, top0 + 20 + 24 * 5});
        // The box also depends on controlsShown, because showControls does not switch it directly
        // but leaves that to the layout it runs.
        parts_->commonBox.show(
            layoutMode_ == -1 && count > 0 && parts_->controlsShown ? plat::SwShowNoActivate : plat::SwHide);
    }
    // The slider stretches to 26 pixels above the bottom but keeps at least 30 pixels of height.
    // With top0 = 29 it starts at 177; a client height of 500 ends it at 474, while one of 200
    // ends it at 207.
    if (parts_->gridSlider.alive())
        parts_->gridSlider.moveWindow(
            {W - 44, top0 + 4 + 24 * 6, W - 22, std::max(top0 + 34 + 24 * 6, c.height() - 26)});
}

// Pane k, its name field and value label: stacked (mode 0), or one pane with
// the fields below it (-1: all channels overlaid, k > 0: channel k - 1 only).
void ScopeTool::placePane(int k, int count, int H, int paneWidth) {
    const int top0 = parts_->topOffset;
    ScopeObj& p = *parts_->panes[static_cast<size_t>(k)];
    p.setOverlay(layoutMode_ == -1);
    p.setShown(parts_->shown[static_cast<size_t>(k)]);
    bool visible = true;
    plat::Rect fieldRect;
    plat::Rect labelRect;
    if (layoutMode_ == 0) {
        // The 21 pixels keep the status line and time field free. For H = 421 and two channels the
        // share is 200, so the panes start at top0 + 4 and top0 + 204 and are 184 high, which
        // leaves a gap between them.
        const int share = (H - 21) / count;
        const int y = top0 + static_cast<int>(k * share) + 4;
        p.place(scopeToolStripWidth, y, paneWidth, std::max(10, share - 16));
        fieldRect = {2, y, scopeToolStripWidth - 2, y + 18};
        labelRect = {2, y + 20, scopeToolStripWidth - 2, y + 34};
        p.setStripCovered(labelRect.bottom - y);
    } else {
        // Space is kept for one 16 pixel row per channel when overlaid, and for a single row
        // otherwise. With H = 421 and two channels bottom is 368, and the rows start at top0 + 370
        // and top0 + 386. With one channel on show it is 384.
        const int bottom = layoutMode_ == -1 ? H - 16 * count - 21 : H - 37;
        p.place(scopeToolStripWidth, top0 + 4, paneWidth, std::max(10, bottom - 4));
        p.setStripCovered(0);
        // The overlaid layout uses the window of pane 0 for the channels together; the other panes
        // are placed at the same spot but hidden.
        visible = layoutMode_ == -1 ? k == 0 : k == layoutMode_ - 1;
        const int row = layoutMode_ == -1 ? k : 0;
        const int y = top0 + bottom + 2 + 16 * row;
        fieldRect = {scopeToolStripWidth, y, scopeToolStripWidth + 140, y + 16};
        labelRect = {scopeToolStripWidth + 150, y, scopeToolStripWidth + 300, y + 16};
        if (layoutMode_ > 0 && k != layoutMode_ - 1) {
            // The field is moved out of sight instead of being hidden. Its rectangle must stay
            // non-empty, or placeNameFields would not move it, and its negative left edge tells
            // that method to give it no prefix.
            fieldRect = {-400, -400, -300, -380};
            labelRect = {};
        }
    }
    p.show(visible ? plat::SwShow : plat::SwHide);
    parts_->fieldRects[static_cast<size_t>(k)] = fieldRect;
    if (static_cast<size_t>(k) < parts_->showBoxes.size()) {
        plat::Button& box = *parts_->showBoxes[static_cast<size_t>(k)];
        if (box.alive()) {
            box.moveWindow({labelRect.right + 4, labelRect.top, labelRect.right + 124, labelRect.top + 16});
            box.show(layoutMode_ == -1 ? plat::SwShowNoActivate : plat::SwHide);
        }
    }
    parts_->labelRects[static_cast<size_t>(k)] = labelRect;
    // An empty label rectangle also tells the engine that this channel's value is not on show, as
    // for the channels left out when one is displayed alone.
    if (engine_) engine_->setValueShown(k, !labelRect.empty());
}

// Takes -1 for overlaid, 0 for stacked and k for channel k - 1 alone, clamped to the channel
// count. Tool 9's button and stored state follow the overlaid mode here, so callers need not set
// them. The layout may still fall back to 0 if fewer panes exist.
void ScopeTool::setLayoutMode(int mode) {
    layoutMode_ = std::clamp(mode, -1, channelCount_);
    if (parts_->toolBar.alive()) parts_->toolBar.setChecked(parts_->firstToolId + 9, layoutMode_ == -1);
    parts_->toolStates[9] = layoutMode_ == -1 ? 1 : 0;
    layout();
}

// The pointer stays owned by the panel and is good until destroyPanel. A channel outside the
// existing panes gives null, which can happen below channelCount_ when a pane could not be
// created.
ScopeObj* ScopeTool::pane(int channel) const {
    return channel >= 0 && channel < static_cast<int>(parts_->panes.size())
               ? parts_->panes[static_cast<size_t>(channel)].get()
               : nullptr;
}

// Matches the scope itself, its panes, the name fields and the time field. The tool bar, side
// buttons, boxes and slider are not among the windows compared.
bool ScopeTool::ownsWindow(plat::WindowId window) const {
    if (window == id()) return true;
    for (const auto& p : parts_->panes)
        if (p->id() == window) return true;
    for (const auto& f : parts_->names)
        if (f && f->id() == window) return true;
    return parts_->timeField.alive() && parts_->timeField.id() == window;
}

std::string ScopeTool::statusText() const {
    std::lock_guard g(parts_->labelLock);
    return parts_->status;
}

bool ScopeTool::isToolChecked(int tool) const {
    return tool >= 0 && tool < ScopeToolButtonCount && parts_->toolStates[static_cast<size_t>(tool)] != 0;
}

// Replays stored tool states by running the tools. The state is cleared before runTool, so a tool
// that toggles starts from off and ends up on. Tool 0 is passed over with its state kept while the
// engine is running, so the replay does not run it a second time.
void ScopeTool::applyToolStates() {
    for (int t = 0; t < ScopeToolButtonCount; ++t)
        if (parts_->toolStates[static_cast<size_t>(t)] != 0) {
            if (t == 0 && engine_ && engine_->running()) continue;
            parts_->toolStates[static_cast<size_t>(t)] = 0;
            runTool(t);
        }
}

// The right margin changes with the controls, so the panes must be laid out again to use or give
// up the space. The time field stays visible in both cases.
void ScopeTool::showControls(bool show) {
    parts_->controlsShown = show;
    parts_->rightMargin = show ? scopeToolRightMargin : scopeToolNarrowMargin;
    const int cmd = show ? plat::SwShowNoActivate : plat::SwHide;
    for (plat::Button& b : parts_->side)
        if (b.alive()) b.show(cmd);
    if (parts_->gridSlider.alive()) parts_->gridSlider.show(cmd);
    layout();
}

void ScopeTool::hideToolButtons(const std::array<int, ScopeToolButtonCount>& flags) {
    for (int t = 0; t < ScopeToolButtonCount; ++t) {
        // A flag of exactly 1 hides the tool, and other values show it. The choice is stored even
        // without a tool bar, so isToolHidden can answer in both cases.
        parts_->hiddenTools[static_cast<size_t>(t)] = flags[static_cast<size_t>(t)] == 1;
        if (parts_->toolBar.alive())
            parts_->toolBar.hideButton(parts_->firstToolId + t, parts_->hiddenTools[static_cast<size_t>(t)]);
    }
}

bool ScopeTool::isToolHidden(int tool) const {
    return tool >= 0 && tool < ScopeToolButtonCount && parts_->hiddenTools[static_cast<size_t>(tool)];
}

// Changes the stored state and the look of the button without running the tool; applyToolStates is
// the one that acts on stored states.
void ScopeTool::checkToolButton(int tool, bool on) {
    if (tool < 0 || tool >= ScopeToolButtonCount) return;
    parts_->toolStates[static_cast<size_t>(tool)] = on ? 1 : 0;
    if (parts_->toolBar.alive()) parts_->toolBar.setChecked(parts_->firstToolId + tool, on);
}

plat::LResult ScopeTool::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case ScopeMsgRate:
        onRateMessage(wParam, lParam);
        return 0;
    case ScopeMsgError:
        onErrorMessage(wParam, lParam);
        return 0;
    case scopeToolLabelsMsg + 1:
        rangeDialog_.reset();
        return 0;
    case ScopeMsgClear:
        clearPlots(0);
        return 0;
    case plat::WmClose:
        // A floating scope closed from its frame goes back into its dock:
        // the owner keeps it and shows it again by F4.
        if (floating_.load() && parts_->dockParent != nullptr && parts_->dockParent->alive()) {
            toggleFloat();
            return 0;
        }
        return defWindowProc(msg, wParam, lParam);
    case ScopeMsgStop:
        stop(1);
        return 0;
    case scopeToolLabelsMsg:
        // Lowered before the rectangles are invalidated, so a flag raised during the loop survives
        // and is not wiped out. The erase is left out because paintLabels fills its own
        // background.
        parts_->labelsPending.store(false);
        for (const plat::Rect& r : parts_->labelRects)
            if (!r.empty()) invalidateRect(r, false);
        return 0;
    case plat::WmCommand:
        if (onCommand(plat::loWord(wParam), plat::hiWord(wParam))) return 0;
        return defWindowProc(msg, wParam, lParam);
    case plat::WmEraseBkgnd: {
        plat::Dc dc(*this);
        dc.fillRect(clientRect(), parts_->background);
        // A non-zero result tells the system that the background is done, so the class brush does
        // not paint over it.
        return 1;
    }
    case plat::WmPaint:
        paintFace();
        return 0;
    default:
        return onInputMessage(msg, wParam, lParam);
    }
}

// Mouse, keyboard, slider and size messages.
plat::LResult ScopeTool::onInputMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmVScroll:
        if (parts_->gridSlider.alive() && static_cast<plat::WindowId>(lParam) == parts_->gridSlider.id()) {
            const int code = plat::loWord(wParam);
            // While the thumb is dragged the position comes with the message, in the high word.
            // For the other scroll codes that word is not a position, so the slider is asked.
            setGridLight(code == plat::SbThumbTrack ? static_cast<int>(plat::hiWord(wParam))
                                                    : parts_->gridSlider.pos());
        }
        return 0;
    case plat::WmChar:
        if (onControlChar(static_cast<int>(wParam))) return 0;
        return defWindowProc(msg, wParam, lParam);
    case plat::WmLButtonDown:
        // The docked scope's top edge: its drag resizes the pane above.
        if (!floating_.load() && plat::yOfLParam(lParam) < scopeToolGrip) {
            // A value of 0 or more marks a drag in progress and holds its starting height; -1
            // means none. The capture keeps mouse messages coming when the pointer leaves the
            // narrow strip.
            parts_->gripY = plat::yOfLParam(lParam);
            setCapture();
            return 0;
        }
        return defWindowProc(msg, wParam, lParam);
    case plat::WmMouseMove:
        // The sizing cursor stays during a drag even when the pointer is off the strip, which is
        // why gripY is tested along with the position.
        setCursorShape(!floating_.load() && (parts_->gripY >= 0 || plat::yOfLParam(lParam) < scopeToolGrip)
                           ? plat::CursorShape::SizeNS
                           : plat::CursorShape::Arrow);
        return defWindowProc(msg, wParam, lParam);
    case plat::WmLButtonUp:
        if (parts_->gripY >= 0) {
            releaseCapture();
            // The position is signed and relative to this window: a press at 2 released at -30
            // gives -32. The cast through intptr_t keeps the sign in the unsigned WPARAM. A press
            // without movement posts nothing.
            const int delta = plat::yOfLParam(lParam) - parts_->gripY;
            parts_->gripY = -1;
            if (delta != 0 && parts_->dockParent != nullptr && parts_->dockParent->alive())
                plat::postMessage(parts_->dockParent->id(), scopeToolPaneResize,
                                  static_cast<plat::WParam>(static_cast<intptr_t>(delta)), 0);
            return 0;
        }
        return defWindowProc(msg, wParam, lParam);
    case plat::WmSize:
        // Size messages can arrive while the window is being created, before there are panes. They
        // are passed on without a layout, since buildPanel runs one itself.
        if (!parts_->panes.empty()) {
            layout();
        }
        return defWindowProc(msg, wParam, lParam);
    default:
        return defWindowProc(msg, wParam, lParam);
    }
}

// WPARAM is the elapsed time in milliseconds and LPARAM the count received in it, shared among the
// valid channels. A count of 8000 in 500 ms with two channels gives 8000 Hz. Both divisors are
// held at 1 or more, and a message that arrives after the engine has stopped is dropped.
void ScopeTool::onRateMessage(plat::WParam wParam, plat::LParam lParam) {
    if (!engine_ || !engine_->running()) return;
    const double ms = std::max<double>(1.0, static_cast<double>(wParam));
    const double rate = static_cast<double>(lParam) * 1000.0 / (ms * std::max(1, engine_->validChannels()));
    char text[160];
    std::snprintf(text, sizeof text, "%s DSP rate=%gHz, Rate=%0.1fHz ", engine_->decimation() ? "Max" : "",
                  engine_->maxRate(), rate);
    parts_->setStatusText(text, ScopeRateColour);
}

// WPARAM is the error code; LPARAM packs the slave number from bit 16 up and the controller flag
// in bit 0, so 0x30001 means slave 3 with the flag set. Code 0 clears the status line and leaves
// the labels alone. Other codes also mark the labels of the channels sampled from that slave.
void ScopeTool::onErrorMessage(plat::WParam wParam, plat::LParam lParam) {
    const int code = static_cast<int>(wParam);
    const int slave = static_cast<int>(lParam >> 16);
    const bool controller = (lParam & 1) != 0;
    if (code == 0) {
        parts_->setStatusText({}, ScopeStatusColour);
        return;
    }
    const std::string text = scopeErrorText(code, controller, slave, net_);
    parts_->setStatusText(text, ScopeRed);
    if (engine_) {
        std::lock_guard g(parts_->labelLock);
        for (int k = 0; k < static_cast<int>(parts_->panes.size()); ++k)
            if (engine_->channels[static_cast<size_t>(k)].slave == slave) {
                parts_->labels[static_cast<size_t>(k)] = scopeLabelErrorText(text);
                parts_->labelColours[static_cast<size_t>(k)] = ScopeRed;
            }
    }
    invalidate(false);
}

// The commands of the tool bar, the side buttons, their menus and the panel's
// fields; false for one the scope leaves to the default handling.
bool ScopeTool::onCommand(int command, int code) {
    if (parts_->firstToolId != 0 && command >= parts_->firstToolId &&
        command < parts_->firstToolId + ScopeToolButtonCount) {
        runTool(command - parts_->firstToolId);
        return true;
    }
    if (command >= scopeToolSideFirstId && command < scopeToolSideFirstId + 5 && code == plat::BnClicked) {
        onSideButton(command - scopeToolSideFirstId);
        return true;
    }
    if ((command == static_cast<int>(ScopeGeneralCommand) || command == static_cast<int>(ScopeAxisCommand)) &&
        parts_->menuChannel >= 0) {
        const int k = parts_->menuChannel;
        // The channel is used once and forgotten, so a later command with the same id can't act on
        // it again. The kind is toggled only if the chosen one differs from the present one;
        // picking the current kind does nothing.
        parts_->menuChannel = -1;
        if (isGeneral(k) != (command == static_cast<int>(ScopeGeneralCommand))) toggleGeneral(k);
        return true;
    }
    if (command >= scopeToolShowBoxFirstId && command < scopeToolShowBoxFirstId + ScopeMaxChannels &&
        code == plat::BnClicked) {
        const auto k = static_cast<size_t>(command - scopeToolShowBoxFirstId);
        if (k < parts_->showBoxes.size()) setShowPlot(static_cast<int>(k), parts_->showBoxes[k]->isChecked());
        return true;
    }
    if (command == scopeToolCommonBoxId && code == plat::BnClicked) {
        setCommonScale(parts_->commonBox.isChecked());
        return true;
    }
    return onMenuOrFieldCommand(command, code);
}

bool ScopeTool::onMenuOrFieldCommand(int command, int code) {
    if (command >= static_cast<int>(scopeToolScenarioFirst) &&
        command < static_cast<int>(scopeToolScenarioFirst) + ScopeScenarioRows) {
        runScenario(command - static_cast<int>(scopeToolScenarioFirst));
        return true;
    }
    if (command >= static_cast<int>(scopeToolCountFirst) &&
        command < static_cast<int>(scopeToolCountFirst) + ScopeMaxChannels) {
        const int n = command - static_cast<int>(scopeToolCountFirst) + 1;
        // Tested again here although the menu greys out the larger counts, so a command sent in
        // another way can't exceed the limit.
        if (n <= maxChannels()) setChannelCount(n);
        return true;
    }
    if (command == scopeToolTimeFieldId && code == plat::EnKillFocus) {
        // The field shows the span rounded: only another text is a new span.
        const std::string text = parts_->timeField.text();
        const double v = std::atof(text.c_str());
        // Text that atof can't read gives 0 and is ignored like zero and negative values. A
        // rejected entry is not replaced in the field by this code.
        if (v > 0 && v != timeScale_ && text != scopeTimeText(timeScale_)) setTimeScale(v);
        return true;
    }
    if (command >= scopeToolNameFieldId && command < scopeToolNameFieldId + ScopeMaxChannels &&
        code == plat::EnKillFocus) {
        const int k = command - scopeToolNameFieldId;
        // channels_ still holds the name in use, so the comparison finds whether the field was
        // edited. Leaving an unchanged field does not disturb the sampling.
        if (k < static_cast<int>(parts_->names.size()) &&
            parts_->names[static_cast<size_t>(k)]->text() != channels_[static_cast<size_t>(k)])
            restartSampling();
        return true;
    }
    return false;
}

// The side buttons: scenarios menu, on top, range dialog, channel count menu, simulink.
void ScopeTool::onSideButton(int which) {
    plat::Button& b = parts_->side[static_cast<size_t>(which)];
    const plat::Rect r = b.windowRect();
    if (which == 0) {
        plat::Menu menu;
        const auto rows = scopeScenarios(axisHasPerr());
        for (int i = 0; i < ScopeScenarioRows; ++i)
            menu.appendItem(scopeToolScenarioFirst + static_cast<unsigned>(i),
                            rows[static_cast<size_t>(i)].first + ", " + rows[static_cast<size_t>(i)].second);
        plat::trackPopupMenu(menu, r.left, r.bottom, *this);
    } else if (which == 1) {
        parts_->topmost = !parts_->topmost;
        setTopmost(parts_->topmost);
    } else if (which == 2) {
        openRangeDialog();
    } else if (which == 3) {
        plat::Menu menu;
        const int max = maxChannels();
        for (int n = 1; n <= ScopeMaxChannels; ++n)
            menu.appendItem(scopeToolCountFirst + static_cast<unsigned>(n - 1), std::to_string(n),
                            (n > max ? plat::MfGrayed : 0u) | (n == channelCount_ ? plat::MfChecked : 0u));
        plat::trackPopupMenu(menu, r.left, r.bottom, *this);
    } else {
        toggleSimulink();
    }
}

// The paint DC is made first, since it also marks the window as painted. The label lock is taken
// for the last two steps alone, because they read the texts and colours that other methods change
// under it, while the strips and prefixes do not need it.
void ScopeTool::paintFace() {
    plat::PaintDc dc(*this);
    const plat::Rect c = clientRect();
    dc.setBkMode(plat::BkTransparent);
    paintStrips(dc);
    paintPrefixes(dc);
    std::lock_guard g(parts_->labelLock);
    paintLabels(dc);
    paintStatus(dc, c);
}

// The panes' label strips: every pane's in the one-pane-per-channel layout,
// else the one of the pane on show.
void ScopeTool::paintStrips(plat::Dc& dc) {
    for (size_t k = 0; k < parts_->panes.size(); ++k) {
        const ScopeObj& p = *parts_->panes[k];
        const bool onShow =
            layoutMode_ == 0 || (layoutMode_ == -1 ? k == 0 : static_cast<int>(k) == layoutMode_ - 1);
        if (!onShow || p.strip().isNull()) continue;
        const plat::Rect& r = p.stripRect();
        plat::Dc src(p.strip());
        // The strip is a bitmap belonging to the pane but shown on the scope window, at the
        // rectangle the pane reports. A hidden pane is skipped so its strip can't cover the one on
        // show.
        dc.bitBlt(r.left, r.top, r.width(), r.height(), src, 0, 0, plat::RopSrcCopy);
    }
}

// An axis channel's prefix, in front of its name and in its field's colour.
void ScopeTool::paintPrefixes(plat::Dc& dc) {
    for (size_t k = 0; k < parts_->panes.size(); ++k) {
        const plat::Rect& r = parts_->prefixRects[k];
        if (r.empty()) continue;
        dc.fillRect(r, scopeToolAxisField);
        dc.setTextColor(scopeToolPrefixText);
        // The text is set to the right, one pixel short of the edge, so the prefix seems to run on
        // into the name field that starts there.
        dc.drawText(prefixes_[k], {r.left, r.top, r.right - 1, r.bottom},
                    plat::DtRight | plat::DtVCenter | plat::DtSingleLine);
    }
}

// The channels' values (the caller holds the label lock).
void ScopeTool::paintLabels(plat::Dc& dc) {
    for (size_t k = 0; k < parts_->panes.size(); ++k) {
        const plat::Rect& r = parts_->labelRects[k];
        if (r.empty()) continue;
        // The old value is wiped here, because the label rectangles are invalidated without an
        // erase and the text itself is drawn transparently.
        dc.fillRect(r, parts_->background);
        dc.setTextColor(parts_->labelColours[k]);
        dc.drawText(parts_->labels[k], {r.left + 10, r.top, r.right, r.bottom},
                    plat::DtLeft | plat::DtSingleLine);
        // The channel's trace colour in front of its value.
        dc.fillRect({r.left, r.bottom - 10, r.left + 8, r.bottom - 2}, parts_->panes[k]->colours().newest);
    }
}

// The status line, the time axis caption and, while sampling, the running bar
// (the caller holds the label lock).
void ScopeTool::paintStatus(plat::Dc& dc, const plat::Rect& c) {
    // Ends 160 pixels before the right edge, where the "Time(s)" caption begins; the time field
    // follows at 100. In a narrow window the rectangle keeps a width of one pixel.
    const plat::Rect statusRect{5, c.height() - 16, std::max(6, c.width() - 160), c.height()};
    dc.fillRect(statusRect, parts_->background);
    dc.setTextColor(parts_->statusColour);
    dc.drawText(parts_->status, statusRect, plat::DtLeft | plat::DtSingleLine);
    dc.setTextColor(scopeToolTimeLabel);
    dc.drawText("Time(s)", {c.width() - 160, c.height() - 18, c.width() - 102, c.height()},
                plat::DtRight | plat::DtSingleLine);
    if (parts_->toolBar.alive() && engine_ && engine_->running())
        dc.fillRect({0, parts_->topOffset - 2, c.width(), parts_->topOffset}, scopeToolRunningBar);
}

// A general channel's field is green and shows the name alone; an axis
// channel's is pink, with the axis prefix in front of the name.
void ScopeTool::colourNameFields() {
    for (size_t k = 0; k < parts_->names.size(); ++k)
        if (parts_->names[k] && parts_->names[k]->alive())
            parts_->names[k]->setBackground(parts_->general[k] ? scopeToolGeneralField : scopeToolAxisField);
    placeNameFields();
}

void ScopeTool::placeNameFields() {
    if (!alive()) return;
    plat::Dc dc(*this);
    for (size_t k = 0; k < parts_->names.size(); ++k) {
        const plat::Rect old = parts_->prefixRects[k];
        plat::Rect field = parts_->fieldRects[k];
        plat::Rect prefix{};
        // A field moved out of sight (another channel alone on show) keeps no prefix.
        if (!parts_->general[k] && !prefixes_[k].empty() && field.left >= 0 && !field.empty()) {
            // The prefix takes its text width plus 4, but at most half the field. In the stacked
            // layout the field is 66 wide: a text of 20 pixels takes 24, while one of 40 is cut to
            // 33. The split works on a copy, so fieldRects keeps the full width and repeated calls
            // do not shrink the name.
            const int width = std::min(dc.textExtent(prefixes_[k]).cx + 4, field.width() / 2);
            prefix = {field.left, field.top, field.left + width, field.bottom};
            field.left += width;
        }
        parts_->prefixRects[k] = prefix;
        if (parts_->names[k] && parts_->names[k]->alive() && !parts_->fieldRects[k].empty() &&
            parts_->names[k]->rectInParent() != field)
            parts_->names[k]->moveWindow(field);
        // The place the prefix leaves is erased, since nothing else may paint there. The new place
        // needs no erase because paintPrefixes fills it.
        if (old != prefix) {
            if (!old.empty()) invalidateRect(old, true);
            if (!prefix.empty()) invalidateRect(prefix, false);
        }
    }
}

// Gives the prefix just when it is on display, judged by its rectangle. General channels, channels
// out of sight and numbers out of range give an empty string.
std::string ScopeTool::fieldPrefix(int channel) const {
    return channel >= 0 && channel < ScopeMaxChannels &&
                   !parts_->prefixRects[static_cast<size_t>(channel)].empty()
               ? prefixes_[static_cast<size_t>(channel)]
               : std::string();
}
