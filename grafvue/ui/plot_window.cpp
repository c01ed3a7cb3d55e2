#include "grafvue/ui/plot_window.h"

#include <cstdlib>

#include "grafvue/core/plot_ticks.h"
#include "platform/gui/dc.h"
#include "platform/gui/keys.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/thread_messages.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"
#include "toolkit/plot_viewer_names.h"
#include "toolkit/ui/print_export.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr plat::LParam plotStopKeyData = 0x580001;
constexpr plat::Colorref plotGridGrey = plat::rgb(192, 192, 192);
constexpr plat::Colorref plotLabelGrey = plat::rgb(100, 100, 100);
constexpr plat::Colorref plotBackground = plat::rgb(225, 225, 214);

plat::Colorref plotCurveColour(uint32_t c) { return c & 0xFFFFFF; }

int plotLoword(plat::LParam l) { return static_cast<int16_t>(l & 0xFFFF); }
int plotHiword(plat::LParam l) { return static_cast<int16_t>((l >> 16) & 0xFFFF); }

} // namespace

bool PlotWindow::createMain(const plat::Rect& rect) {
    plat::WindowClass wc;
    wc.name = "maincl";
    wc.hasBackground = true;
    wc.background = plat::solidBrush(plotBackground);
    if (!plat::findWindowClass(wc.name)) plat::registerWindowClass(wc);
    plat::CreateParams p;
    p.className = "maincl";
    p.title = PlotWindowTitle;
    p.style = plat::WsOverlappedWindow | plat::WsClipChildren;
    p.rect = rect;
    if (!create(p)) {
        showOsError("Fail to open the main window", 0);
        return false;
    }
    if (!focusEvent.open(GFocusEventName)) showOsError("Fail to create GraphFocusEvent event handle", 0);
    if (!reloadEvent.open(GReloadEventName)) showOsError("Fail to create GraphReloadEvent event handle", 0);
    const GraphSettings s = readGraphSettings();
    model.applySettings(s);
    if (s.placementRead) {
        uint8_t raw[WindowStateFile::PlacementSize];
        std::copy(s.placement.begin(), s.placement.end(), raw);
        plat::WindowPlacement wp = WindowStateFile::decodePlacement(raw);
        if (wp.normal.right > wp.normal.left && wp.normal.bottom > wp.normal.top) {
            wp.showCmd = plat::SwShowNormal;
            setPlacement(wp);
        }
    }
    setTimer(PlotEventTimer, 1);
    buildMenus();
    return true;
}

void PlotWindow::reload(bool pushFullRange, bool resetCursors) {
    showXyzControls(false);
    if (model.reloadRecordSet(RecIndexName, pushFullRange, resetCursors) == ReloadResult::Fatal && exitOnFatal)
        std::exit(100);
    refreshChildren();
    invalidate(true);
}

int PlotWindow::shownViews() const { return model.selectedView >= model.viewCount ? model.viewCount : 1; }

plat::Rect PlotWindow::paneRect(int v) const { return plotPaneRect(clientRect(), shownViews(), v); }

plat::Rect plotPaneRect(const plat::Rect& c, int n, int v) {
    n = std::max(1, n);
    const int top = 4, bottom = std::max(top + n, c.bottom - PlotBottomBand);
    const int h = (bottom - top) / n;
    return {PlotLegendWidth, top + v * h, std::max(PlotLegendWidth + 1, c.right - PlotRightMargin),
            top + (v + 1) * h - 4};
}

void PlotWindow::pollEvents() {
    if (focusEvent.isOpen() && focusEvent.wait(0) == plat::WaitResult::Signalled) {
        plat::WindowPlacement wp = placement();
        wp.showCmd = plat::SwShowNormal;
        setPlacement(wp);
        setForeground();
    }
    if (reloadEvent.isOpen() && reloadEvent.wait(0) == plat::WaitResult::Signalled) reload(true, false);
}

bool PlotWindow::filterMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam, int senderPid,
                               bool threadMessage) {
    if (threadMessage) {
        // Only the program that started us may close us.
        if (msg == PlotViewerCloseMessage && callerThread != 0 && senderPid == static_cast<int>(callerThread) && alive())
            plat::postMessage(id(), plat::WmClose, 0, 0);
        return true;
    }
    if (msg == plat::WmKeyDown && wParam == plat::VkF12 && lParam == plotStopKeyData && callerThread != 0) {
        plat::postThreadMessage(static_cast<int>(callerThread), plat::WmKeyDown, static_cast<int64_t>(wParam),
                                lParam);
        return true;
    }
    return false;
}

void PlotWindow::mouseCursor(int k, int x, int y) {
    for (int v = 0; v < shownViews(); ++v) {
        const plat::Rect r = paneRect(v);
        if (dragging_ < 0 && (y < r.top || y >= r.bottom)) continue;
        if (dragging_ < 0 && (x < r.left || x >= r.right)) return;
        if (model.displayMode != 0 || model.logX) return;
        model.setCursor(k, std::clamp(x, r.left, r.right - 1) - r.left, r.right - r.left);
        invalidate(false);
        return;
    }
}

void PlotWindow::onChar(unsigned ch) {
    bool changed = false;
    // In the X-Y displays only Esc and the rotation keys act.
    if (model.displayMode != 0) {
        int a, b, sign;
        if (ch == 27)
            leaveModes();
        else if (model.displayMode == 2 && PlotViewMatrix::keyRotation(static_cast<char>(ch), a, b, sign))
            rotate(a, b, sign);
        return;
    }
    switch (ch) {
    case 6: command(PlotCmdFft); break;       // Ctrl+F
    case 25: command(PlotCmdXY); break;       // Ctrl+Y
    case 27: command(PlotCmdLeaveFft); break; // Esc
    case 13: command(PlotCmdMath); break;     // Ctrl+M and Enter
    case 3: // Ctrl+C: cursors on or off
        if (!model.logX) {
            const bool on = !(model.cursors[0].shown && model.cursors[1].shown);
            model.cursors[0].shown = model.cursors[1].shown = on;
            changed = true;
        }
        break;
    case 26: // Ctrl+Z: zoom to the cursors
        command(PlotCmdZoom);
        break;
    case 21: // Ctrl+U: the whole record
        command(PlotCmdWholeRecord);
        break;
    case 7: // Ctrl+G is the grid; the panes always show it
        break;
    default: break;
    }
    if (changed) invalidate(false);
}

void PlotWindow::exportText(bool withTime) {
    plat::FileDialogRequest req;
    req.save = true;
    req.filter = "Text  file (*.txt) | *.txt||";
    req.defaultExt = "txt";
    req.overwritePrompt = true;
    std::string path;
    if (plat::userPrompt().fileDialog(req, path)) {
        TextExportRequest r;
        r.withTime = withTime;
        r.frequencyMode = model.frequencyMode;
        r.period = model.current.period;
        r.first = model.range.first;
        r.end = model.range.end;
        if (!plat::writeFileAtomic(pathInDir(model.workDir, path), textExport(r, model.setPlots())))
            showOsError("Fail to open file '" + path + "'", 0);
    }
    model.status1 = "save to ( as text ): " + path;
    invalidate(false);
}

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
    std::string path;
    switch (id) {
    case PlotCmdOpenBundle:
        if (plotAskFile(false, plotBundleFilter, "gpp", path) && unpackBundle(path, model.workDir) == 0) {
            reload(true, true);
            model.status1 = "Load from: " + path;
            changed = true;
        }
        break;
    case PlotCmdSaveBundle:
        if (plotAskFile(true, plotBundleFilter, "gpp", path) && writePackedRecord(path, model.workDir) == 0) {
            model.status1 = "Save to: " + path;
            changed = true;
        }
        break;
    case PlotCmdOpenSingle:
        if (model.hasFreeSlot() && plotAskFile(false, plotSingleFilter, "gp1", path))
            changed = model.loadSinglePlot(path);
        if (changed) refreshChildren();
        break;
    case PlotCmdResetPlots:
        reload(true, true);
        break;
    case PlotCmdZoom:
        if (model.updateCommands().zoom) changed = model.zoomToCursors();
        if (changed) refreshChildren();
        break;
    case PlotCmdUndoZoom: changed = model.undoZoom(); if (changed) refreshChildren(); break;
    case PlotCmdRedoZoom: changed = model.redoZoom(); if (changed) refreshChildren(); break;
    case PlotCmdWholeRecord: changed = model.wholeRecord(); if (changed) refreshChildren(); break;
    case PlotCmdExportText: exportText(false); break;
    case PlotCmdExportTextTime: exportText(true); break;
    case PlotCmdSaveBitmap: saveWindowBitmap(this); break;
    case PlotCmdPrint: printWindow(this); break;
    case PlotCmdAllGraphs:
        if (model.displayMode != 0) leaveModes();
        model.selectedView = model.viewCount;
        changed = true;
        break;
    case PlotCmdXY:
        if (model.displayMode == 0 && model.updateCommands().xy) enterMode(1);
        break;
    case PlotCmdXYZ:
        if (model.displayMode == 0 && model.updateCommands().xyz) enterMode(2);
        break;
    case PlotCmdFft: openFft(); break;
    case PlotCmdLeaveFft:
        if (model.frequencyMode && model.displayMode == 0) {
            model.leaveFrequencyMode();
            refreshChildren();
            changed = true;
        }
        break;
    case PlotCmdStatistics:
    case PlotCmdStatisticsMenu: openStatistics(); break;
    case PlotCmdSquare: makeSquare(); break;
    case PlotCmdMath: openMath(); break;
    case PlotCmdPresetXY:
    case PlotCmdPresetXZ:
    case PlotCmdPresetYZ:
        if (model.displayMode == 2 && model.view.preset(static_cast<int>(id))) changed = true;
        setFocus();
        break;
    default:
        if (id >= PlotCmdRotate && id <= PlotCmdRotate + 10 && (id - PlotCmdRotate) % 2 == 0) {
            static constexpr int rows[3][2] = {{0, 1}, {0, 2}, {1, 2}};
            const unsigned k = (id - PlotCmdRotate) / 2;
            if (model.displayMode == 2) rotate(rows[k / 2][0], rows[k / 2][1], k % 2 == 0 ? 1 : -1);
            setFocus();
            break;
        }
        return false;
    }
    updateMenus();
    if (changed) invalidate(false);
    return true;
}

void PlotWindow::paintPane(plat::Dc& dc, int v, int view) {
    const plat::Rect r = paneRect(v);
    const int w = r.right - r.left, h = r.bottom - r.top;
    dc.fillRect(r, plat::rgb(255, 255, 255));
    if (w <= 0 || h <= 0) return;
    // The y range of the plots drawn in this view.
    bool any = false;
    double mx = 0, mn = 0;
    std::vector<PlotObj*> drawn;
    for (int i = 0; i < model.current.count; ++i) {
        const size_t slot = static_cast<size_t>(model.current.firstSlot + i);
        PlotObj* p = model.plots[slot].get();
        if (p == nullptr || p->valid == 0 || model.drawnView[slot] != view || model.hidden[slot]) continue;
        p->prepareRange(model.range.first, model.range.end, w, false);
        mx = any ? std::max(mx, p->cacheMax) : p->cacheMax;
        mn = any ? std::min(mn, p->cacheMin) : p->cacheMin;
        any = true;
        drawn.push_back(p);
    }
    viewYRange(mx, mn, false);
    AxisTick ticks[AxisTickLimit];
    const int n = linearTicks(mx, mn, h, PlotYTickDistance, AxisTickLimit, ticks);
    dc.setBkMode(1);
    dc.setTextColor(plotLabelGrey);
    for (int i = 0; i < n; ++i) {
        const int y = r.top + ticks[i].pixel;
        if (y < r.top || y >= r.bottom) continue;
        dc.fillRect({r.left, y, r.right, y + (ticks[i].kind == 2 ? 2 : 1)}, plotGridGrey);
        dc.textOut(r.left - 46, y - 6, tickLabel(ticks[i].value));
    }
    dc.setClipRect(r);
    for (PlotObj* p : drawn) {
        p->toPixels(mn, mx, w, h, false);
        if (p->points <= 0) continue;
        dc.selectPen(plat::Pen{plat::PsSolid, 1, plotCurveColour(p->colour)});
        dc.moveTo(r.left + p->pixelX[0], r.top + p->pixelY[0]);
        for (int i = 1; i < p->points; ++i)
            dc.lineTo(r.left + p->pixelX[static_cast<size_t>(i)], r.top + p->pixelY[static_cast<size_t>(i)]);
    }
    // Cursors: inverted runs, solid for cursor 0 and dashed for cursor 1.
    for (int k = 0; k < 2; ++k) {
        if (!model.cursors[static_cast<size_t>(k)].shown) continue;
        const int x = r.left + model.cursorColumn(k, w);
        for (int y = r.top; y < r.bottom; y += 9)
            dc.invertRect({x, y, x + 1, std::min(r.bottom, y + (k == 0 ? 9 : 6))});
    }
    dc.setClipRect({});
}

void PlotWindow::paint() {
    plat::PaintDc dc(*this);
    const plat::Rect c = clientRect();
    dc.fillRect(c, plotBackground);
    if (model.displayMode != 0) {
        paintModes(dc);
        return;
    }
    const int views = shownViews();
    for (int v = 0; v < views; ++v) {
        const int view = model.selectedView >= model.viewCount ? v + 1 : model.selectedView + 1;
        paintPane(dc, v, view);
        // The legend: the plots listed in this view, with their values at cursor 0.
        const plat::Rect r = paneRect(v);
        int row = r.top + 4;
        for (int i = 0; i < model.current.count && row + 28 <= r.bottom; ++i) {
            const size_t slot = static_cast<size_t>(model.current.firstSlot + i);
            const PlotObj* p = model.plots[slot].get();
            if (p == nullptr || model.homeView[slot] != view) continue;
            const bool shown = model.drawnView[slot] == view && p->valid != 0;
            dc.setTextColor(shown ? plotCurveColour(p->colour) : plat::rgb(128, 128, 128));
            dc.textOut(4, row, p->name);
            dc.textOut(22, row + 13, p->formatValue(model.cursors[0].sample));
            row += 28;
        }
    }
    dc.setTextColor(plat::rgb(120, 0, 0));
    const plat::Rect last = paneRect(views - 1);
    if (model.frequencyMode)
        dc.textOut((last.left + last.right) / 2 - 60, last.bottom + 4, model.fftTitle + "   Frequency (Hz)");
    else
        dc.textOut((last.left + last.right) / 2 - 30, last.bottom + 4, "Time (sec)");
    dc.setTextColor(plat::rgb(0, 0, 0));
    dc.textOut(4, c.bottom - 16, model.dateText);
    dc.textOut(PlotLegendWidth, c.bottom - 16, model.status1);
}

plat::LResult PlotWindow::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmPaint: paint(); return 0;
    case plat::WmSize: invalidate(false); return 0;
    case plat::WmTimer:
        if (wParam == PlotEventTimer) pollEvents();
        return 0;
    case plat::WmLButtonDown:
    case plat::WmRButtonDown:
        dragging_ = -1;
        mouseCursor(msg == plat::WmLButtonDown ? 0 : 1, plotLoword(lParam), plotHiword(lParam));
        dragging_ = msg == plat::WmLButtonDown ? 0 : 1;
        setCapture();
        return 0;
    case plat::WmMouseMove:
        if (dragging_ >= 0 && (wParam & (plat::MkLButton | plat::MkRButton)) != 0)
            mouseCursor(dragging_, plotLoword(lParam), plotHiword(lParam));
        return 0;
    case plat::WmLButtonUp:
    case plat::WmRButtonUp:
        dragging_ = -1;
        releaseCapture();
        return 0;
    case plat::WmChar: onChar(static_cast<unsigned>(wParam)); return 0;
    case plat::WmCommand:
        if (command(static_cast<unsigned>(wParam & 0xFFFF))) return 0;
        return defWindowProc(msg, wParam, lParam);
    case FftRunMessage: runFft(static_cast<int>(wParam), static_cast<int64_t>(lParam)); return 0;
    case FftClosedMessage:
    case StatClosedMessage:
    case MathClosedMessage: closeChild(msg); return 0;
    case plat::WmClose: {
        if ((fft_ && fft_->running()) || (math_ && math_->running())) return 0;
        fft_.reset();
        stat_.reset();
        math_.reset();
        GraphSettings s = model.settings();
        uint8_t raw[WindowStateFile::PlacementSize];
        plat::WindowPlacement wp = placement();
        wp.showCmd = plat::SwShowNormal;
        WindowStateFile::encodePlacement(wp, raw);
        std::copy(raw, raw + sizeof raw, s.placement.begin());
        writeGraphSettings(s);
        killTimer(PlotEventTimer);
        destroy();
        plat::quitMessageLoop(0);
        return 0;
    }
    default: return defWindowProc(msg, wParam, lParam);
    }
}
