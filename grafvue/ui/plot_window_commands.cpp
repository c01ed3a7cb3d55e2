// The plot window's menu commands, each group in a handler of its own: the
// files (bundles and single plots), zoom, output (print, export), the views,
// drawing, number format, the look and the list of plots, the modes, and the
// commands that act on a range of plots.
#include "grafvue/ui/plot_window.h"

#include <span>
#include <string>

#include "grafvue/ui/bundle_open.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/ui/print_export.h"

namespace {

// Turns command ids into changes of the model, files, dialogs and child windows. command() looks
// an id up in CommandTable, gives it to rangedCommand() if it is not there, and returns false when
// neither knows it. A handler reports whether the window must be drawn again, while the menus are
// refreshed after each known id. Handlers that change the list of plots rebuild the Plots menu and
// then call refreshChildren(). Several test the display mode or updateCommands() themselves, so an
// id that arrives while its item is greyed has no effect.
bool plotAskFile(bool save, const char* filter, const char* ext, std::string& path) {
    plat::FileDialogRequest req;
    req.save = save;
    req.filter = filter;
    req.defaultExt = ext;
    req.overwritePrompt = save;
    return plat::userPrompt().fileDialog(req, path);
}

// A description and its pattern are separated by a bar, and the double bar ends the list.
constexpr const char* plotBundleFilter = "graph  file (*.gpp) | *.gpp||";
constexpr const char* plotSingleFilter = "single plot file (*.gp1) | *.gp1||";

} // namespace

bool PlotWindow::command(unsigned id) {
    bool changed = false;
    if (const CommandHandler handler = commandHandler(id); handler != nullptr)
        changed = (this->*handler)(id);
    else if (!rangedCommand(id, changed))
        return false;
    // Runs even when nothing has to be drawn, since a handler may have changed the status text, a
    // mode or what can be undone.
    updateMenus();
    if (changed) invalidate(false);
    return true;
}

// The window's command table: each single command id with its handler and,
// for a tool-bar button, its picture (the button's place in the bar and in
// the bitmap strip), a separator before it, a check button, its tool tip.
// The ranges of ids are rangedCommand's.
namespace {
using P = PlotWindow;
// These are the bits addToolButtons() tests as barFlags & 1 and barFlags & 2, so the values must
// stay 1 and 2.
constexpr uint8_t PlotBarSep = 1, PlotBarCheck = 2;
} // namespace

// clang-format off
const PlotWindow::CommandRow PlotWindow::CommandTable[] = {
    {PlotCmdShowMenu, &P::viewCommand, 0, PlotBarSep, "Set show mode..."},
    {PlotCmdMaxMenu, &P::viewCommand, 1, 0, "Set maximum number of graph views..."},
    {PlotCmdAllGraphs, &P::viewCommand, 2, PlotBarCheck, "Show all graphs"},
    {PlotCmdXY, &P::modeCommand, 3, PlotBarCheck, "X-Y mode, plot in A as function of the  plot shown in B (Ctrl+Y)"},
    {PlotCmdXYZ, &P::modeCommand, 4, PlotBarCheck, "Show first 3 graphs in 3D"},
    {PlotCmdClear, &P::viewCommand, 5, PlotBarSep, "Clear graphs (Delete)"},
    {PlotCmdCursors, &P::viewCommand, 6, PlotBarCheck, "Put dash and solid cursors (Ctrl+C)"},
    {PlotCmdReference, &P::viewCommand, 7, 0, "Put the dash  cursor in the location of the solid cursor (Ctrl+R)"},
    {PlotCmdZoom, &P::zoomCommand, 8, 0, "Zoom the area between cursors (Ctrl+Z)"},
    {PlotCmdUndoZoom, &P::zoomCommand, 9, 0, "Undo zoom"},
    {PlotCmdRedoZoom, &P::zoomCommand, 10, 0, "Redo zoom"},
    {PlotCmdWholeRecord, &P::zoomCommand, 11, 0, "Show full plot data (Ctrl+U)"},
    {PlotCmdFft, &P::modeCommand, 12, PlotBarSep, "FFT... (Ctrl+F)"},
    {PlotCmdLeaveFft, &P::modeCommand, 13, 0, "Escape Frequency mode ( esc )"},
    {PlotCmdStatistics, &P::modeCommand, 14, PlotBarSep, "Statistics table"},
    {PlotCmdExportText, &P::outputCommand, 15, 0, "Save all plots into text file with the specified zoom "},
    {PlotCmdSaveBitmap, &P::outputCommand, 16, 0, "Save window into bitmap file"},
    {PlotCmdGrid, &P::drawingCommand, 17, PlotBarCheck, "Grid (Ctrl+G)"},
    {PlotCmdLogX, &P::drawingCommand, 18, PlotBarCheck, "X axis logarithm (Ctrl+L)"},
    {PlotCmdPrint, &P::outputCommand, 19, PlotBarSep, "Send to printer"},
    {PlotCmdExpandBits, &P::drawingCommand, 20, PlotBarSep | PlotBarCheck,
     "Expend plot to bits according to 'expbit.txt' file"},
    {PlotCmdHex, &P::formatCommand, 21, PlotBarSep, "Show all values in HEX format"},
    {PlotCmdDecimal, &P::formatCommand, 22, 0, "Show all values in decimal format"},
    {PlotCmdFloat, &P::formatCommand, 23, 0, "Show all values in float format"},
    {PlotCmdNatural, &P::formatCommand, 24, 0, "Set all values display to default"},
    {PlotCmdMath, &P::modeCommand, 25, PlotBarSep, "Math operation ... Ctrl+M"},
    {PlotCmdOpenBundle, &P::fileCommand},       {PlotCmdSaveBundle, &P::fileCommand},
    {PlotCmdOpenSingle, &P::fileCommand},       {PlotCmdResetPlots, &P::fileCommand},
    {PlotCmdExportTextTime, &P::outputCommand}, {PlotCmdClearMenu, &P::viewCommand},
    {PlotCmdGridMenu, &P::drawingCommand},      {PlotCmdLogXMenu, &P::drawingCommand},
    {PlotCmdStep, &P::drawingCommand},          {PlotCmdFullView, &P::drawingCommand},
    {PlotCmdHideAll, &P::formatCommand},        {PlotCmdShowAll, &P::formatCommand},
    {PlotCmdPlotHex, &P::plotLookCommand},      {PlotCmdPlotDecimal, &P::plotLookCommand},
    {PlotCmdPlotFloat, &P::plotLookCommand},    {PlotCmdPlotRename, &P::plotLookCommand},
    {PlotCmdPlotColour, &P::plotLookCommand},   {PlotCmdPlotEnable, &P::plotListCommand},
    {PlotCmdPlotDisable, &P::plotListCommand},  {PlotCmdPlotHide, &P::plotListCommand},
    {PlotCmdPlotSave, &P::plotListCommand},     {PlotCmdPlotRemove, &P::plotListCommand},
    {PlotCmdStatisticsMenu, &P::modeCommand},   {PlotCmdSquare, &P::modeCommand},
    {PlotCmdPresetXY, &P::modeCommand},         {PlotCmdPresetXZ, &P::modeCommand},
    {PlotCmdPresetYZ, &P::modeCommand},
};
// clang-format on

std::span<const PlotWindow::CommandRow> PlotWindow::commandTable() {
    return CommandTable;
}

// The first row with the id wins, so an id belongs in the table once. The table is also asked
// before the ranges: a row whose id lies inside a range would take that id away from
// rangedCommand().
PlotWindow::CommandHandler PlotWindow::commandHandler(unsigned id) {
    for (const CommandRow& row : CommandTable)
        if (row.id == id) return row.handler;
    return nullptr;
}

// The handlers return whether the window must be drawn again.

bool PlotWindow::fileCommand(unsigned id) {
    std::string path;
    switch (id) {
    case PlotCmdOpenBundle: {
        if (!plotAskFile(false, plotBundleFilter, "gpp", path)) return false;
        std::string note;
        // A nonzero result means the bundle was not opened. The present plots then stay and at
        // most the note is shown.
        if (openUserBundle(path, model.workDir, note) != 0) {
            // A limit setting that is not a size is told also when the bundle was refused.
            if (note.empty()) return false;
            model.status1 = note;
            return true;
        }
        reload(true, true);
        // Set after reload(), so it replaces any status text the reload leaves behind.
        model.status1 = "Load from: " + path + (note.empty() ? "" : "; " + note);
        return true;
    }
    case PlotCmdSaveBundle:
        // The || stops at a cancelled dialog, so nothing is written then. A failed write also
        // leaves the status text alone.
        if (!plotAskFile(true, plotBundleFilter, "gpp", path) || writePackedRecord(path, model.workDir) != 0)
            return false;
        model.status1 = "Save to: " + path;
        return true;
    case PlotCmdOpenSingle: {
        bool changed = false;
        // The free slot is tested first, so the user is not asked for a file that could not be
        // placed.
        if (model.hasFreeSlot() && plotAskFile(false, plotSingleFilter, "gp1", path))
            changed = model.loadSinglePlot(path);
        if (changed) {
            rebuildPlotsMenu();
            refreshChildren();
        }
        return changed;
    }
    default: // PlotCmdResetPlots
        // reload() draws the window itself, so no second redraw is asked for.
        reload(true, true);
        return false;
    }
}

bool PlotWindow::zoomCommand(unsigned id) {
    bool changed = false;
    switch (id) {
    case PlotCmdZoom:
        // Asked again here because the command can come from elsewhere than its button, which may
        // be greyed at that moment.
        if (model.updateCommands().zoom) changed = model.zoomToCursors();
        break;
    case PlotCmdUndoZoom:
        changed = model.undoZoom();
        break;
    case PlotCmdRedoZoom:
        changed = model.redoZoom();
        break;
    default:
        changed = model.wholeRecord();
        break; // PlotCmdWholeRecord
    }
    // The FFT window and the statistics work on the shown range, so they must follow each change
    // of it.
    if (changed) refreshChildren();
    return changed;
}

bool PlotWindow::outputCommand(unsigned id) {
    switch (id) {
    case PlotCmdExportText:
        exportText(false);
        break;
    case PlotCmdExportTextTime:
        exportText(true);
        break;
    case PlotCmdSaveBitmap:
        saveWindowBitmap(this);
        break;
    default:
        printWindow(this);
        break; // PlotCmdPrint
    }
    // Printing and exporting change nothing in the panes.
    return false;
}

bool PlotWindow::viewCommand(unsigned id) {
    switch (id) {
    case PlotCmdAllGraphs:
        // All graphs is also the way out of the X-Y and X-Y-Z displays: they are left first, then
        // the panes are chosen.
        if (model.displayMode != 0) leaveModes();
        // One past the last view stands for all: with 3 views the single graphs are 0 to 2, and 3
        // shows them all.
        model.selectedView = model.viewCount;
        return true;
    case PlotCmdShowMenu:
    case PlotCmdMaxMenu: {
        if (model.displayMode != 0) return false;
        // Client coordinates near the left end of the tool bar, 25 pixels apart for the two menus,
        // turned into screen coordinates for the pop-up.
        plat::Point at{id == PlotCmdShowMenu ? 0 : 25, 27};
        clientToScreen(at);
        plat::trackPopupMenu(id == PlotCmdShowMenu ? showMenu_ : maxMenu_, at.x, at.y, *this);
        // The item picked in the pop-up is a command of its own, handled by rangedCommand() or as
        // all graphs, and asks for the redraw then.
        return false;
    }
    case PlotCmdClear:
    case PlotCmdClearMenu:
        // Repeats the test that greys the button, so a key press cannot clear the graphs while the
        // command is not offered.
        if (!model.updateCommands().clear) return false;
        model.disableAll();
        refreshChildren();
        return true;
    case PlotCmdCursors:
        return model.toggleCursors();
    default: { // PlotCmdReference
        const bool changed = model.referenceCursor();
        if (changed) refreshChildren();
        return changed;
    }
    }
}

bool PlotWindow::drawingCommand(unsigned id) {
    switch (id) {
    case PlotCmdGrid:
    case PlotCmdGridMenu:
        model.grid = !model.grid;
        return true;
    case PlotCmdLogX:
    case PlotCmdLogXMenu: {
        if (model.displayMode != 0) return false;
        // setLogX() tells whether the axis really changed; if not, the cursors stay as they were
        // and nothing is redrawn.
        const bool changed = model.setLogX(!model.logX);
        // The cursors are not available on a logarithmic axis.
        if (changed && model.logX) model.cursors[0].shown = model.cursors[1].shown = false;
        return changed;
    }
    case PlotCmdStep:
        model.stepDrawing = !model.stepDrawing;
        return true;
    case PlotCmdFullView:
        if (model.displayMode != 0) return false;
        model.fullData = !model.fullData;
        return true;
    default: // PlotCmdExpandBits
        // Expanding works only on the pane display of the time record, not in the special displays
        // or the frequency view.
        if (model.displayMode != 0 || model.frequencyMode) return false;
        if (!expandOn_) {
            // Takes the result, so the button stays up when the expansion did not happen. Only a
            // successful one brings new plots, and with them new cursors, a new Plots menu and
            // refreshed child windows.
            expandOn_ = model.expandBits();
            if (expandOn_) {
                model.resetCursors();
                rebuildPlotsMenu();
                refreshChildren();
            }
        } else {
            // Switching off does not undo the expansion step by step but reads the record set
            // again. The flag is cleared first, so a menu update during the reload already shows
            // the button up. The reload resets the cursors but does not push the full range.
            expandOn_ = false;
            reload(false, true);
        }
        return true;
    }
}

// The formats of all plots, and hiding or showing all of them.
bool PlotWindow::formatCommand(unsigned id) {
    if (id == PlotCmdHideAll || id == PlotCmdShowAll) {
        // The same flag greys the Plots menu as a whole, so hiding and showing all plots is
        // refused when that menu is.
        if (!model.updateCommands().plotsMenu) return false;
        model.hideAll(id == PlotCmdHideAll);
        rebuildPlotsMenu();
    } else {
        // Hex, decimal and float have consecutive ids and become 0, 1 and 2: 40024 - 40022 = 2.
        // The default needs its own case, since its id would give 3 and not -1.
        model.setAllFormats(id == PlotCmdNatural ? -1 : static_cast<int32_t>(id - PlotCmdHex));
    }
    refreshChildren();
    return true;
}

// The legend popup's format, name and colour of its plot.
bool PlotWindow::plotLookCommand(unsigned id) {
    if (id == PlotCmdPlotRename) {
        openRename();
        // Opening the dialog changes no plot; its callback refreshes and redraws when needed.
        return false;
    }
    // No plot was picked yet (-1) or its slot is empty by now.
    PlotObj* p = model.popupSlot >= 0 ? model.plots[static_cast<size_t>(model.popupSlot)].get() : nullptr;
    if (p == nullptr) return false;
    if (id == PlotCmdPlotColour) {
        // The dialog gets the low 24 bits, the colour itself. The plot is written only after the
        // dialog was confirmed, so a cancel leaves its colour alone.
        uint32_t colour = p->colour & 0xFFFFFF;
        if (!plat::userPrompt().colorDialog(colour)) return false;
        p->colour = colour;
    } else {
        // 6524 to 6526 become 0 to 2, so the three ids must stay consecutive and in this order.
        p->format = static_cast<int32_t>(id - PlotCmdPlotHex);
    }
    refreshChildren();
    return true;
}

// The legend popup's enable, hide, save and remove of its plot.
bool PlotWindow::plotListCommand(unsigned id) {
    switch (id) {
    case PlotCmdPlotEnable:
    case PlotCmdPlotDisable: {
        // setPlotEnabled() tells whether anything changed; otherwise the child windows and the
        // panes are left as they are.
        const bool changed = model.setPlotEnabled(model.popupSlot, id == PlotCmdPlotEnable);
        if (changed) refreshChildren();
        return changed;
    }
    case PlotCmdPlotSave:
        saveSinglePlot(model.popupSlot);
        return true;
    default: { // PlotCmdPlotHide, PlotCmdPlotRemove
        const bool changed =
            id == PlotCmdPlotHide ? model.toggleHidden(model.popupSlot) : model.removePlot(model.popupSlot);
        // The Plots menu lists the plots with their checks, and both hiding and removing alter
        // that list.
        if (changed) {
            rebuildPlotsMenu();
            refreshChildren();
        }
        return changed;
    }
    }
}

// The X-Y and X-Y-Z displays, the frequency view and the tool windows.
bool PlotWindow::modeCommand(unsigned id) {
    switch (id) {
    case PlotCmdXY:
        // A special display is entered only from the panes, so there is no direct step here from
        // X-Y to X-Y-Z or back.
        if (model.displayMode == 0 && model.updateCommands().xy) enterMode(1);
        return false;
    case PlotCmdXYZ:
        if (model.displayMode == 0 && model.updateCommands().xyz) enterMode(2);
        return false;
    case PlotCmdFft:
        openFft();
        return false;
    case PlotCmdLeaveFft:
        // In a special display the frequency view cannot be left; updateEnabledCommands() greys
        // the button by the same rule.
        if (!model.frequencyMode || model.displayMode != 0) return false;
        model.leaveFrequencyMode();
        refreshChildren();
        return true;
    case PlotCmdStatistics:
    case PlotCmdStatisticsMenu:
        openStatistics();
        return false;
    case PlotCmdSquare:
        makeSquare();
        return false;
    case PlotCmdMath:
        openMath();
        return false;
    default: { // the X-Y-Z presets
        // 8024 to 8026 become the presets 0 to 2. Outside the X-Y-Z display the && skips the call,
        // so the view is not turned unseen.
        const bool changed =
            model.displayMode == 2 && model.view.preset(static_cast<int>(id - PlotCmdPresetXY));
        // Takes the focus back from the preset button, so that keys reach the window again.
        setFocus();
        return changed;
    }
    }
}

// The commands of id ranges (one per view, plot or rotation button); false
// for an id that is none of them.
bool PlotWindow::rangedCommand(unsigned id, bool& changed) {
    // The range starts lie 100 apart here (9024 and 9124). With GraphMaxViews above 100 this test
    // would swallow ids of the next range.
    if (id >= PlotCmdOnlyGraph && id < PlotCmdOnlyGraph + GraphMaxViews) {
        // With 2 views the id 9026 gives k = 2 and is ignored, because only graphs 0 and 1 exist.
        if (model.displayMode == 0 && static_cast<int32_t>(id - PlotCmdOnlyGraph) < model.viewCount) {
            model.showGraph(static_cast<int32_t>(id - PlotCmdOnlyGraph));
            changed = true;
        }
        return true;
    }
    if (id >= PlotCmdGraphs && id < PlotCmdGraphs + GraphMaxViews) {
        if (model.displayMode == 0) {
            // The ids count from 0 and the views from 1: 9124 asks for one view, 9126 for three.
            model.setViewCount(static_cast<int32_t>(id - PlotCmdGraphs) + 1);
            refreshChildren();
            changed = true;
        }
        return true;
    }
    if (id >= PlotCmdViewButton && id < PlotCmdViewButton + 3 * GraphMaxViews) {
        const int k = static_cast<int>(id - PlotCmdViewButton);
        // Undoes the numbering of createBars(): k = 7 is view 7 / 3 + 1 = 3 and button 7 % 3 = 1,
        // which clears the zoom lines.
        changed = model.viewButton(k / 3 + 1, k % 3);
        return true;
    }
    if (id >= PlotCmdTogglePlot && id < PlotCmdTogglePlot + GraphSlots) {
        // The && keeps toggleHidden() from running while the Plots menu is greyed. The offset in
        // the id is the plot's slot, as rebuildPlotsMenu() wrote it.
        if (model.updateCommands().plotsMenu &&
            model.toggleHidden(static_cast<int32_t>(id - PlotCmdTogglePlot))) {
            rebuildPlotsMenu();
            refreshChildren();
            changed = true;
        }
        return true;
    }
    // Only even offsets from 0 to 10 are rotation ids; 7025, for example, falls through and is
    // reported as unknown.
    if (id >= PlotCmdRotate && id <= PlotCmdRotate + 10 && (id - PlotCmdRotate) % 2 == 0) {
        static constexpr int rows[3][2] = {{0, 1}, {0, 2}, {1, 2}};
        const unsigned k = (id - PlotCmdRotate) / 2;
        // 7030 gives k = 3, so the rows 0 and 2 turn in the negative direction; 7028 gives k = 2
        // and turns the same rows the positive way.
        if (model.displayMode == 2) rotate(rows[k / 2][0], rows[k / 2][1], k % 2 == 0 ? 1 : -1);
        // Not while a button is held: taking the focus from it releases it.
        if (heldRotation_ < 0) setFocus();
        return true;
    }
    return false;
}
