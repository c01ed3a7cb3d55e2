// The plot window's tool bar, menu bar, status bar and legend pop-up, the
// rename dialog it opens, and the held rotation buttons of the X-Y-Z display.
#include <algorithm>
#include <vector>

#include "grafvue/core/single_plot_file.h"
#include "grafvue/ui/plot_window.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"
#include "toolkit/ui/resource_art.h"

namespace {

// Builds the window's controls and keeps them in step with the model. The menu items, the tool
// buttons and the view buttons carry ids that command() understands, and after each id it knows
// command() calls updateMenus(), which sets greying, checks, status text and view buttons in one
// pass. The legend pop-up records its plot in model.popupSlot, which its commands and the rename
// dialog read back. A held rotation button sends its own command once and then leaves the
// repeating to a timer.
constexpr int barsImageSize = 16;
constexpr unsigned barsRotatePeriodMs = 30;

} // namespace

void PlotWindow::createBars() {
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible;
    // 36 - 6 = 30 pixels high, so 6 pixels of the reserved band stay free below the bar.
    p.rect = {0, 0, clientRect().right, PlotToolBarHeight - 6};
    p.parent = this;
    p.controlId = PlotToolBarId;
    // A failed tool bar is reported and the window goes on without it; the update methods test
    // toolBar_.alive() before they touch it.
    if (!toolBar_.create(p)) {
        showOsError("Fail to open Tool Bar", 0);
    } else {
        toolBar_.setBorders(0, 0, 1, 1);
        toolBar_.setButtonSize(barsImageSize + 7);
        toolBar_.setImageSize(barsImageSize);
        const plat::Bitmap strip = resart::resourceBitmap(resart::PlotToolStrip);
        // A missing strip costs only the pictures: the buttons are still added below, with their
        // ids and tips.
        if (strip.isNull())
            showOsError("Fail to add bitmap", 0);
        else
            toolBar_.setBitmap(strip);
        toolBar_.setToolTips(&toolTips_);
        addToolButtons();
    }
    // Part 0 ends at pixel 150 and part 1 takes the rest of the bar; updateMenus() writes
    // model.status1 into part 1.
    if (statusBar_.create(*this, PlotStatusBarId)) statusBar_.setParts({150, -1});
    static constexpr const char* viewTips[3] = {"Vertical Zoom (Note: locate vertical lines by Ctrl+Mouse",
                                                "Clear vertical  zoom lines",
                                                "Vertical Unzoom (go back to automatic scale)"};
    static constexpr const char* viewTexts[3] = {"+", "x", "-"};
    // Three buttons per view, in the order viewButton() indexes: i = 7 is button 1 of view 3,
    // shows "x" and has the id 8074 + 7 = 8081, which rangedCommand() splits again with / 3 and %
    // 3.
    for (size_t i = 0; i < viewButtons_.size(); ++i) {
        plat::CreateParams c;
        c.title = viewTexts[i % 3];
        // Created without WsVisible, so a button stays hidden until layoutViewButtons() has placed
        // it beside a pane.
        c.style = plat::WsChild;
        c.rect = {0, 0, 16, 16};
        c.parent = this;
        c.controlId = static_cast<int>(PlotCmdViewButton + i);
        if (viewButtons_[i].create(c, plat::Button::Push)) viewButtons_[i].setToolTip(viewTips[i % 3]);
    }
}

// The buttons of the command table's rows that have a picture, in the order
// of their pictures (the order of the bitmap strip).
void PlotWindow::addToolButtons() {
    // The pointers go into the static command table, so they stay valid while the buttons are
    // added.
    std::vector<const CommandRow*> buttons;
    for (const CommandRow& r : commandTable())
        if (r.picture != NoPlotButton) buttons.push_back(&r);
    // The table's picture numbers must stay distinct: std::sort does not keep the order of equal
    // elements, and a button's number is also its index in the strip.
    std::sort(buttons.begin(), buttons.end(),
              [](const CommandRow* a, const CommandRow* b) { return a->picture < b->picture; });
    for (const CommandRow* r : buttons) {
        // The separator takes no picture (-1) and no command (0). A row with flags 3, such as the
        // bit expansion, gets both the separator and the check style.
        if ((r->barFlags & 1) != 0) toolBar_.addButton(-1, 0, plat::TbStateEnabled, plat::TbStyleSep);
        const uint8_t style = (r->barFlags & 2) != 0 ? plat::TbStyleCheck : plat::TbStyleButton;
        toolTips_.addTool(static_cast<int>(r->id), r->tip);
        toolBar_.addButton(r->picture, static_cast<int>(r->id), plat::TbStateEnabled, style, r->tip);
    }
}

// Looks up for each view the pane that shows it, then places the view's three buttons there or
// hides them. It runs from updateMenus(), so the buttons follow a change of the shown views after
// the next command.
void PlotWindow::layoutViewButtons() {
    // The X-Y and X-Y-Z displays count as zero panes, which hides all the view buttons.
    const int shown = model.displayMode == 0 ? shownViews() : 0;
    for (int v = 0; v < GraphMaxViews; ++v) {
        int pane = -1;
        for (int k = 0; k < shown; ++k)
            if (model.paneView(k) == v + 1) pane = k;
        for (int b = 0; b < 3; ++b) {
            plat::Button& button = viewButtons_[static_cast<size_t>(3 * v + b)];
            // A button that could not be created is passed over.
            if (!button.alive()) continue;
            if (pane < 0) {
                button.show(plat::SwHide);
                continue;
            }
            const plat::Rect r = paneRect(pane);
            // Squares of 16 pixels with a gap of 1, from 2 pixels right of the pane: their tops
            // lie 16, 33 and 50 pixels below the pane's top.
            button.moveWindow({r.right + 2, r.top + 16 + 17 * b, r.right + 18, r.top + 32 + 17 * b});
            button.enable(model.viewButtonEnabled(v + 1, b));
            button.show(plat::SwShowNormal);
        }
    }
}

void PlotWindow::buildMenus() {
    fileMenu_.appendItem(PlotCmdOpenBundle, "Open");
    fileMenu_.appendItem(PlotCmdSaveBundle, "Save");
    fileMenu_.appendItem(PlotCmdOpenSingle, "Open single plot");
    fileMenu_.appendItem(PlotCmdExportText, "Save to TXT file");
    fileMenu_.appendItem(PlotCmdExportTextTime, "Save to TXT file (with Time)");
    fileMenu_.appendItem(PlotCmdSaveBitmap, "Save to BMP file");
    fileMenu_.appendItem(PlotCmdPrint, "Print");
    fileMenu_.appendItem(PlotCmdResetPlots, "Reset plots");

    showMenu_.appendItem(PlotCmdAllGraphs, "All grpahs");
    showMenu_.appendSeparator();
    // Labels count from 1 and ids from 0: "Only graph 3" is 9024 + 2. rangedCommand() takes the
    // ids apart again.
    for (int k = 0; k < GraphMaxViews; ++k)
        showMenu_.appendItem(PlotCmdOnlyGraph + static_cast<unsigned>(k),
                             "Only graph " + std::to_string(k + 1));
    for (int k = 0; k < GraphMaxViews; ++k)
        maxMenu_.appendItem(PlotCmdGraphs + static_cast<unsigned>(k), std::to_string(k + 1) + " graphs");
    // The text after the tab only shows the shortcut; the item itself binds no key.
    viewMenu_.appendPopup(&showMenu_, "Show\tPage up");
    viewMenu_.appendPopup(&maxMenu_, "Maximum graphs");
    viewMenu_.appendSeparator();
    viewMenu_.appendItem(PlotCmdXY, "X-Y\tCtrl+Y");
    viewMenu_.appendItem(PlotCmdXYZ, "X-Y-Z");
    viewMenu_.appendSeparator();
    // Grid, log x, statistics and clear have a menu id apart from their tool-bar id. Both ids lead
    // to the same handler case, so a change to one of these commands must cover both.
    viewMenu_.appendItem(PlotCmdGridMenu, "Grid\tCtrl+G");
    viewMenu_.appendItem(PlotCmdLogXMenu, "Logx\tCtrl+L");
    viewMenu_.appendSeparator();
    viewMenu_.appendItem(PlotCmdZoom, "Zoom\tCtrl+Z");
    viewMenu_.appendItem(PlotCmdUndoZoom, "Undo zoom");
    viewMenu_.appendItem(PlotCmdRedoZoom, "Redo zoom");
    viewMenu_.appendItem(PlotCmdWholeRecord, "Full plot data\tCtrl+U");
    viewMenu_.appendSeparator();
    viewMenu_.appendItem(PlotCmdStep, "Step resolution");
    viewMenu_.appendItem(PlotCmdFullView, "Full plot view");
    viewMenu_.appendSeparator();
    viewMenu_.appendItem(PlotCmdSquare, "Make plot window squer");

    toolsMenu_.appendItem(PlotCmdFft, "FFT\tCtrl+F");
    toolsMenu_.appendItem(PlotCmdMath, "Math Operation\tCtrl+M");
    toolsMenu_.appendItem(PlotCmdClearMenu, "Clear gra&phs");
    toolsMenu_.appendItem(PlotCmdStatisticsMenu, "Statistics");

    menuBar_.appendPopup(&fileMenu_, "&File");
    menuBar_.appendPopup(&viewMenu_, "&View");
    menuBar_.appendPopup(&toolsMenu_, "&Tools");
    // Plots must stay the fourth entry: updateMenuChecks() greys it by its position, 3 counted
    // from 0.
    menuBar_.appendPopup(&plotsMenu_, "&Plots");
    plat::setMenuBar(*this, &menuBar_);
    // The Plots menu is filled from the model, then updateMenus() sets the first greying and
    // checks, which needs the items above to exist.
    rebuildPlotsMenu();
    updateMenus();
}

// Builds the list anew from the model. updateMenus() does not touch these items, so code that
// adds, removes, hides or shows plots has to call this itself.
void PlotWindow::rebuildPlotsMenu() {
    plotsMenu_.removeAll();
    plotsMenu_.appendItem(PlotCmdHideAll, "Hide all plots");
    plotsMenu_.appendItem(PlotCmdShowAll, "Show all plots");
    plotsMenu_.appendSeparator();
    for (int i = 0; i < model.current.count; ++i) {
        const int32_t slot = model.current.firstSlot + i;
        const PlotObj* p = model.plots[static_cast<size_t>(slot)].get();
        if (p == nullptr) continue;
        // Divides the record's own plots from those added after them: with 4 record plots the line
        // comes before slot 4. The test i > 0 avoids a second line right under the one above when
        // there are no record plots.
        if (i == model.recordPlots && i > 0 && model.current.firstSlot == 0) plotsMenu_.appendSeparator();
        // A check means the plot is not hidden. The id carries the slot and not the list position,
        // so slot 5 is 9529 even when empty slots were skipped before it.
        plotsMenu_.appendItem(
            PlotCmdTogglePlot + static_cast<unsigned>(slot), p->name,
            model.hidden[static_cast<size_t>(slot)] ? 0u : static_cast<unsigned>(plat::MfChecked));
    }
}

void PlotWindow::updateMenus() {
    // The flags are worked out once and handed to all three parts, so the menus and the tool bar
    // show the same state.
    const PlotCommands c = model.updateCommands();
    const bool special = model.displayMode != 0;
    updateEnabledCommands(c, special);
    updateMenuChecks(c, special);
    updateToolBarStates(c, special);
    // Written only when it differs, since this runs after each command the window knows.
    if (statusBar_.alive() && statusBar_.text(1) != model.status1) statusBar_.setText(1, model.status1);
    layoutViewButtons();
}

// The commands the menus and the tool bar offer now.
void PlotWindow::updateEnabledCommands(const PlotCommands& c, bool special) {
    struct Row {
        unsigned id;
        bool on;
    };
    // A command with two ids needs a row for each. Log x stays enabled while it is on, even if
    // c.logX is false, so that it can be switched off again. Leaving the frequency view is greyed
    // in the special displays, where modeCommand() refuses it too.
    const Row rows[] = {
        {PlotCmdXY, c.xy},
        {PlotCmdXYZ, c.xyz},
        {PlotCmdSquare, c.square},
        {PlotCmdFft, c.fft},
        {PlotCmdLeaveFft, c.escape && !special},
        {PlotCmdStatistics, c.statistics},
        {PlotCmdStatisticsMenu, c.statistics},
        {PlotCmdMath, c.math},
        {PlotCmdClear, c.clear},
        {PlotCmdClearMenu, c.clear},
        {PlotCmdCursors, c.cursors},
        {PlotCmdReference, c.reference},
        {PlotCmdZoom, c.zoom},
        {PlotCmdUndoZoom, c.undo},
        {PlotCmdRedoZoom, c.redo},
        {PlotCmdWholeRecord, c.wholeRecord},
        {PlotCmdLogX, c.logX || (model.logX && !special)},
        {PlotCmdLogXMenu, c.logX || (model.logX && !special)},
        {PlotCmdExportText, c.exports},
        {PlotCmdExportTextTime, c.exports},
        {PlotCmdFullView, c.fullView},
        {PlotCmdOpenSingle, c.openSingle},
        {PlotCmdMath, c.math},
    };
    // A row does not say where its id appears, so each id goes to the three menus and to the tool
    // bar.
    for (const Row& r : rows) {
        fileMenu_.enableItem(r.id, r.on);
        viewMenu_.enableItem(r.id, r.on);
        toolsMenu_.enableItem(r.id, r.on);
        if (toolBar_.alive()) toolBar_.setEnabled(static_cast<int>(r.id), r.on);
    }
}

// The checks of the View, Show and Max menus; the Plots menu as a whole.
void PlotWindow::updateMenuChecks(const PlotCommands& c, bool special) {
    // The Plots menu is greyed as a whole in the special displays and in frequency mode.
    menuBar_.enableItemAt(3, c.plotsMenu);
    viewMenu_.checkItem(PlotCmdXY, model.displayMode == 1);
    viewMenu_.checkItem(PlotCmdXYZ, model.displayMode == 2);
    viewMenu_.checkItem(PlotCmdGridMenu, model.grid);
    viewMenu_.checkItem(PlotCmdLogXMenu, model.logX);
    viewMenu_.checkItem(PlotCmdStep, model.stepDrawing);
    viewMenu_.checkItem(PlotCmdFullView, model.fullData);
    for (int k = 0; k < GraphMaxViews; ++k) {
        // With 3 views, the items for k = 0 to 2 are enabled; rangedCommand() makes the same test
        // before it shows a graph.
        showMenu_.enableItem(PlotCmdOnlyGraph + static_cast<unsigned>(k), k < model.viewCount && !special);
        showMenu_.checkItem(PlotCmdOnlyGraph + static_cast<unsigned>(k), k == model.selectedView && !special);
        maxMenu_.checkItem(PlotCmdGraphs + static_cast<unsigned>(k), k + 1 == model.viewCount);
        maxMenu_.enableItem(PlotCmdGraphs + static_cast<unsigned>(k), !special);
    }
}

// The "all graphs" check and the tool bar's checked and enabled buttons.
void PlotWindow::updateToolBarStates(const PlotCommands& c, bool special) {
    // A selectedView at or above viewCount means all graphs: with 3 views, 0 to 2 pick a single
    // graph and 3 picks all.
    showMenu_.checkItem(PlotCmdAllGraphs, !special && model.selectedView >= model.viewCount);
    if (toolBar_.alive()) {
        toolBar_.setChecked(PlotCmdAllGraphs, !special && model.selectedView >= model.viewCount);
        toolBar_.setChecked(PlotCmdXY, model.displayMode == 1);
        toolBar_.setChecked(PlotCmdXYZ, model.displayMode == 2);
        toolBar_.setChecked(PlotCmdCursors, model.cursors[0].shown);
        toolBar_.setChecked(PlotCmdGrid, model.grid);
        toolBar_.setChecked(PlotCmdLogX, model.logX);
        toolBar_.setChecked(PlotCmdExpandBits, expandOn_);
        toolBar_.setEnabled(PlotCmdShowMenu, !special);
        toolBar_.setEnabled(PlotCmdMaxMenu, !special);
        toolBar_.setEnabled(PlotCmdLeaveFft, c.escape && !special);
    }
}

void PlotWindow::legendPopup(int32_t slot, plat::Point at) {
    const PlotObj* p =
        slot >= 0 && slot < GraphSlots ? model.plots[static_cast<size_t>(slot)].get() : nullptr;
    // An empty or invalid slot opens no menu and leaves popupSlot as it was.
    if (p == nullptr || p->valid == 0) return;
    // Set before the menu opens, because the handlers of its items find their plot through
    // popupSlot.
    model.popupSlot = slot;
    const bool drawn = model.drawnView[static_cast<size_t>(slot)] != 0;
    plat::Menu m;
    m.appendItem(PlotCmdPlotHex, "&Hex", p->format == PlotHex ? plat::MfChecked : 0u);
    m.appendItem(PlotCmdPlotDecimal, "&Decimal", p->format == PlotDecimal ? plat::MfChecked : 0u);
    m.appendItem(PlotCmdPlotFloat, "&Float", p->format == PlotFloat ? plat::MfChecked : 0u);
    m.appendSeparator();
    // One of Enable and Disable is greyed, depending on whether the plot is drawn in a view now.
    m.appendItem(PlotCmdPlotEnable, "Enable", drawn ? plat::MfGrayed : 0u);
    m.appendItem(PlotCmdPlotDisable, "Disable", drawn ? 0u : plat::MfGrayed);
    m.appendItem(PlotCmdPlotRename, "Rename...");
    m.appendItem(PlotCmdPlotColour, "Change color...");
    m.appendItem(PlotCmdPlotHide, "Hide plot");
    m.appendSeparator();
    m.appendItem(PlotCmdPlotSave, "Save < " + p->name + " > to file");
    m.appendItem(PlotCmdPlotRemove, "Remove plot");
    // The menu is tracked in screen coordinates; at is a copy, so the caller's point does not
    // change.
    clientToScreen(at);
    plat::trackPopupMenu(m, at.x, at.y, *this);
}

void PlotWindow::openRename() {
    PlotObj* p = model.popupSlot >= 0 ? model.plots[static_cast<size_t>(model.popupSlot)].get() : nullptr;
    if (p == nullptr) return;
    // An open dialog is pointed at the new plot and brought to the front, so there is at most one.
    if (rename_) {
        rename_->setPlot(*p);
        rename_->setForeground();
        return;
    }
    rename_ = std::make_unique<PlotRenameDialog>(
        this,
        [this]() -> PlotObj* {
            // Looked up again on each call instead of keeping p, so an emptied slot gives null and
            // not a pointer to a deleted plot.
            return model.popupSlot >= 0 ? model.plots[static_cast<size_t>(model.popupSlot)].get() : nullptr;
        },
        [this] {
            refreshChildren();
            invalidate(false);
        });
    // A dialog that failed to open is dropped, so renameDialog() gives null and the next call
    // starts afresh.
    if (!rename_->createFor(*p)) rename_.reset();
}

void PlotWindow::saveSinglePlot(int32_t slot) {
    const PlotObj* p =
        slot >= 0 && slot < GraphSlots ? model.plots[static_cast<size_t>(slot)].get() : nullptr;
    if (p == nullptr) return;
    plat::FileDialogRequest req;
    req.save = true;
    req.filter = "single plot file (*.gp1) | *.gp1||";
    req.defaultExt = "gp1";
    req.overwritePrompt = true;
    std::string path;
    if (!plat::userPrompt().fileDialog(req, path)) return;
    // The set's sample count and period are passed along with the plot. The status text changes
    // only when the write succeeded.
    if (saveSinglePlotFile(pathInDir(model.workDir, path), *p, model.current.samplesPerPlot,
                           model.current.period))
        model.status1 = "Save plot < " + p->name + " > to: " + path;
}

// A press turns the curve one step at once and starts the 30 ms timer; the release of the same
// button stops it.
void PlotWindow::holdRotation(int k, bool down) {
    if (!down) {
        if (heldRotation_ == k) {
            // Cleared before setFocus(), so whatever the focus change sets off finds no button
            // held.
            heldRotation_ = -1;
            killTimer(PlotRotateTimer);
            setFocus(); // the rotation keys again
        }
        return;
    }
    if (model.displayMode != 2 || k < 0 || k > 5) return;
    // Set before the command runs: rangedCommand() leaves the focus alone while a button is held,
    // and taking it would end the hold at its first step.
    heldRotation_ = k;
    command(PlotCmdRotate + 2 * static_cast<unsigned>(k));
    setTimer(PlotRotateTimer, barsRotatePeriodMs);
}

// Tells the owner of the press or release first and then lets the base class handle the message as
// for an ordinary button. With no owner it is just a button.
plat::LResult PlotRotateButton::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    if (owner != nullptr && (msg == plat::WmLButtonDown || msg == plat::WmLButtonUp))
        owner->holdRotation(index, msg == plat::WmLButtonDown);
    return plat::Button::windowProc(msg, wParam, lParam);
}
