// The plot window's menu commands, each group in a handler of its own: the
// files (bundles and single plots), zoom, output (print, export), the views,
// drawing, number format, the look and the list of plots, the modes, and the
// commands that act on a range of plots.
#include "grafvue/ui/plot_window.h"

#include <string>

#include "grafvue/ui/bundle_open.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/ui/print_export.h"

namespace {

bool plotAskFile(bool save, const char* filter, const char* ext, std::string& path) {
    plat::FileDialogRequest req;
    req.save = save;
    req.filter = filter;
    req.defaultExt = ext;
    req.overwritePrompt = save;
    return plat::userPrompt().fileDialog(req, path);
}

constexpr const char* plotBundleFilter = "graph  file (*.gpp) | *.gpp||";
constexpr const char* plotSingleFilter = "single plot file (*.gp1) | *.gp1||";

} // namespace

bool PlotWindow::command(unsigned id) {
    bool changed = false;
    if (const CommandHandler handler = commandHandler(id); handler != nullptr)
        changed = (this->*handler)(id);
    else if (!rangedCommand(id, changed))
        return false;
    updateMenus();
    if (changed) invalidate(false);
    return true;
}

// The handler of each single command id; the ranges of ids are rangedCommand's.
PlotWindow::CommandHandler PlotWindow::commandHandler(unsigned id) {
    struct Row {
        unsigned id;
        CommandHandler handler;
    };
    // clang-format off
    static const Row rows[] = {
        {PlotCmdOpenBundle, &PlotWindow::fileCommand},        {PlotCmdSaveBundle, &PlotWindow::fileCommand},
        {PlotCmdOpenSingle, &PlotWindow::fileCommand},        {PlotCmdResetPlots, &PlotWindow::fileCommand},
        {PlotCmdZoom, &PlotWindow::zoomCommand},              {PlotCmdUndoZoom, &PlotWindow::zoomCommand},
        {PlotCmdRedoZoom, &PlotWindow::zoomCommand},          {PlotCmdWholeRecord, &PlotWindow::zoomCommand},
        {PlotCmdExportText, &PlotWindow::outputCommand},      {PlotCmdExportTextTime, &PlotWindow::outputCommand},
        {PlotCmdSaveBitmap, &PlotWindow::outputCommand},      {PlotCmdPrint, &PlotWindow::outputCommand},
        {PlotCmdAllGraphs, &PlotWindow::viewCommand},         {PlotCmdShowMenu, &PlotWindow::viewCommand},
        {PlotCmdMaxMenu, &PlotWindow::viewCommand},           {PlotCmdClear, &PlotWindow::viewCommand},
        {PlotCmdClearMenu, &PlotWindow::viewCommand},         {PlotCmdCursors, &PlotWindow::viewCommand},
        {PlotCmdReference, &PlotWindow::viewCommand},         {PlotCmdGrid, &PlotWindow::drawingCommand},
        {PlotCmdGridMenu, &PlotWindow::drawingCommand},       {PlotCmdLogX, &PlotWindow::drawingCommand},
        {PlotCmdLogXMenu, &PlotWindow::drawingCommand},       {PlotCmdStep, &PlotWindow::drawingCommand},
        {PlotCmdFullView, &PlotWindow::drawingCommand},       {PlotCmdExpandBits, &PlotWindow::drawingCommand},
        {PlotCmdHex, &PlotWindow::formatCommand},             {PlotCmdDecimal, &PlotWindow::formatCommand},
        {PlotCmdFloat, &PlotWindow::formatCommand},           {PlotCmdNatural, &PlotWindow::formatCommand},
        {PlotCmdHideAll, &PlotWindow::formatCommand},         {PlotCmdShowAll, &PlotWindow::formatCommand},
        {PlotCmdPlotHex, &PlotWindow::plotLookCommand},       {PlotCmdPlotDecimal, &PlotWindow::plotLookCommand},
        {PlotCmdPlotFloat, &PlotWindow::plotLookCommand},     {PlotCmdPlotRename, &PlotWindow::plotLookCommand},
        {PlotCmdPlotColour, &PlotWindow::plotLookCommand},    {PlotCmdPlotEnable, &PlotWindow::plotListCommand},
        {PlotCmdPlotDisable, &PlotWindow::plotListCommand},   {PlotCmdPlotHide, &PlotWindow::plotListCommand},
        {PlotCmdPlotSave, &PlotWindow::plotListCommand},      {PlotCmdPlotRemove, &PlotWindow::plotListCommand},
        {PlotCmdXY, &PlotWindow::modeCommand},                {PlotCmdXYZ, &PlotWindow::modeCommand},
        {PlotCmdFft, &PlotWindow::modeCommand},               {PlotCmdLeaveFft, &PlotWindow::modeCommand},
        {PlotCmdStatistics, &PlotWindow::modeCommand},        {PlotCmdStatisticsMenu, &PlotWindow::modeCommand},
        {PlotCmdSquare, &PlotWindow::modeCommand},            {PlotCmdMath, &PlotWindow::modeCommand},
        {PlotCmdPresetXY, &PlotWindow::modeCommand},          {PlotCmdPresetXZ, &PlotWindow::modeCommand},
        {PlotCmdPresetYZ, &PlotWindow::modeCommand},
    };
    // clang-format on
    for (const Row& row : rows)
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
        if (openUserBundle(path, model.workDir, note) != 0) {
            // A limit setting that is not a size is told also when the bundle was refused.
            if (note.empty()) return false;
            model.status1 = note;
            return true;
        }
        reload(true, true);
        model.status1 = "Load from: " + path + (note.empty() ? "" : "; " + note);
        return true;
    }
    case PlotCmdSaveBundle:
        if (!plotAskFile(true, plotBundleFilter, "gpp", path) || writePackedRecord(path, model.workDir) != 0)
            return false;
        model.status1 = "Save to: " + path;
        return true;
    case PlotCmdOpenSingle: {
        bool changed = false;
        if (model.hasFreeSlot() && plotAskFile(false, plotSingleFilter, "gp1", path))
            changed = model.loadSinglePlot(path);
        if (changed) {
            rebuildPlotsMenu();
            refreshChildren();
        }
        return changed;
    }
    default: // PlotCmdResetPlots
        reload(true, true);
        return false;
    }
}

bool PlotWindow::zoomCommand(unsigned id) {
    bool changed = false;
    switch (id) {
    case PlotCmdZoom:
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
    return false;
}

bool PlotWindow::viewCommand(unsigned id) {
    switch (id) {
    case PlotCmdAllGraphs:
        if (model.displayMode != 0) leaveModes();
        model.selectedView = model.viewCount;
        return true;
    case PlotCmdShowMenu:
    case PlotCmdMaxMenu: {
        if (model.displayMode != 0) return false;
        plat::Point at{id == PlotCmdShowMenu ? 0 : 25, 27};
        clientToScreen(at);
        plat::trackPopupMenu(id == PlotCmdShowMenu ? showMenu_ : maxMenu_, at.x, at.y, *this);
        return false;
    }
    case PlotCmdClear:
    case PlotCmdClearMenu:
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
        if (model.displayMode != 0 || model.frequencyMode) return false;
        if (!expandOn_) {
            expandOn_ = model.expandBits();
            if (expandOn_) {
                model.resetCursors();
                rebuildPlotsMenu();
                refreshChildren();
            }
        } else {
            expandOn_ = false;
            reload(false, true);
        }
        return true;
    }
}

// The formats of all plots, and hiding or showing all of them.
bool PlotWindow::formatCommand(unsigned id) {
    if (id == PlotCmdHideAll || id == PlotCmdShowAll) {
        if (!model.updateCommands().plotsMenu) return false;
        model.hideAll(id == PlotCmdHideAll);
        rebuildPlotsMenu();
    } else {
        model.setAllFormats(id == PlotCmdNatural ? -1 : static_cast<int32_t>(id - PlotCmdHex));
    }
    refreshChildren();
    return true;
}

// The legend popup's format, name and colour of its plot.
bool PlotWindow::plotLookCommand(unsigned id) {
    if (id == PlotCmdPlotRename) {
        openRename();
        return false;
    }
    PlotObj* p = model.popupSlot >= 0 ? model.plots[static_cast<size_t>(model.popupSlot)].get() : nullptr;
    if (p == nullptr) return false;
    if (id == PlotCmdPlotColour) {
        uint32_t colour = p->colour & 0xFFFFFF;
        if (!plat::userPrompt().colorDialog(colour)) return false;
        p->colour = colour;
    } else {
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
        if (model.displayMode == 0 && model.updateCommands().xy) enterMode(1);
        return false;
    case PlotCmdXYZ:
        if (model.displayMode == 0 && model.updateCommands().xyz) enterMode(2);
        return false;
    case PlotCmdFft:
        openFft();
        return false;
    case PlotCmdLeaveFft:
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
        const bool changed = model.displayMode == 2 && model.view.preset(static_cast<int>(id));
        setFocus();
        return changed;
    }
    }
}

// The commands of id ranges (one per view, plot or rotation button); false
// for an id that is none of them.
bool PlotWindow::rangedCommand(unsigned id, bool& changed) {
    if (id >= PlotCmdOnlyGraph && id < PlotCmdOnlyGraph + GraphMaxViews) {
        if (model.displayMode == 0 && static_cast<int32_t>(id - PlotCmdOnlyGraph) < model.viewCount) {
            model.showGraph(static_cast<int32_t>(id - PlotCmdOnlyGraph));
            changed = true;
        }
        return true;
    }
    if (id >= PlotCmdGraphs && id < PlotCmdGraphs + GraphMaxViews) {
        if (model.displayMode == 0) {
            model.setViewCount(static_cast<int32_t>(id - PlotCmdGraphs) + 1);
            refreshChildren();
            changed = true;
        }
        return true;
    }
    if (id >= PlotCmdViewButton && id < PlotCmdViewButton + 3 * GraphMaxViews) {
        const int k = static_cast<int>(id - PlotCmdViewButton);
        changed = model.viewButton(k / 3 + 1, k % 3);
        return true;
    }
    if (id >= PlotCmdTogglePlot && id < PlotCmdTogglePlot + GraphSlots) {
        if (model.updateCommands().plotsMenu &&
            model.toggleHidden(static_cast<int32_t>(id - PlotCmdTogglePlot))) {
            rebuildPlotsMenu();
            refreshChildren();
            changed = true;
        }
        return true;
    }
    if (id >= PlotCmdRotate && id <= PlotCmdRotate + 10 && (id - PlotCmdRotate) % 2 == 0) {
        static constexpr int rows[3][2] = {{0, 1}, {0, 2}, {1, 2}};
        const unsigned k = (id - PlotCmdRotate) / 2;
        if (model.displayMode == 2) rotate(rows[k / 2][0], rows[k / 2][1], k % 2 == 0 ? 1 : -1);
        // Not while a button is held: taking the focus from it releases it.
        if (heldRotation_ < 0) setFocus();
        return true;
    }
    return false;
}
