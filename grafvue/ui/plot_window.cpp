// The plot window: its creation and reload, the events from the recorder,
// the mouse (cursors, zoom lines, the legend), the keys, the painting of the
// panes with their ticks, curves and read-outs, and its messages. Its menu
// commands are in plot_window_commands.cpp; the bars, the legend and the
// display modes in the other plot_window_*.cpp files.
#include "grafvue/ui/plot_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "grafvue/core/plot_ticks.h"
#include "mainwin/help_topic.h"
#include "platform/gui/dc.h"
#include "platform/gui/keys.h"
#include "platform/sys/log.h"
#include "platform/sys/thread_messages.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"
#include "toolkit/plot_viewer_names.h"
#include "toolkit/save_pass.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr const char* plotWindowTag = "plotwin";
constexpr plat::LParam plotStopKeyData = 0x580001;
constexpr plat::Colorref plotGridGrey = plat::rgb(192, 192, 192);
constexpr plat::Colorref plotLabelGrey = plat::rgb(100, 100, 100);
constexpr plat::Colorref plotBackground = plat::rgb(225, 225, 214);

plat::Colorref plotCurveColour(uint32_t c) {
    return c & 0xFFFFFF;
}

// A view's number and its y labels: grey, orange while its y range is not automatic.
plat::Colorref plotViewColour(const PlotWindowModel& m, int view) {
    // Views count from 1 and yMode from 0, hence the subtraction. The range test comes first, so a
    // view outside 1 to GraphMaxViews is never used as an index and counts as automatic.
    const bool fixed = view >= 1 && view <= GraphMaxViews && m.yMode[static_cast<size_t>(view - 1)] != 0;
    return fixed ? plat::rgb(225, 119, 41) : plat::rgb(100, 100, 100);
}

// The 16-bit cast keeps the sign. With the mouse captured, a pointer left of the window can give a
// low word of 0xFFFB, which must become -5 and not 65531.
int plotLoword(plat::LParam l) {
    return static_cast<int16_t>(l & 0xFFFF);
}
int plotHiword(plat::LParam l) {
    return static_cast<int16_t>((l >> 16) & 0xFFFF);
}

} // namespace

PlotWindow::~PlotWindow() {
    killTimer(PlotRotateTimer);
    killTimer(PlotTickTimer);
    destroy();
}

// Creates the window first, since the placement, timers, bars and menus all act on it. A failed
// create returns false before any of them is touched.
bool PlotWindow::createMain(const plat::Rect& rect) {
    plat::WindowClass wc;
    wc.name = "maincl";
    wc.hasBackground = true;
    wc.background = plat::solidBrush(plotBackground);
    if (!plat::findWindowClass(wc.name)) plat::registerWindowClass(wc);
    plat::CreateParams p;
    p.className = "maincl";
    p.title = PlotWindowTitle;
    p.style = plat::WsOverlappedWindow | plat::WsClipChildren | plat::WsHScroll;
    p.rect = rect;
    if (!create(p)) {
        showOsError("Fail to open the main window", 0);
        return false;
    }
    // An event that cannot be opened is reported but does not stop the start. pollEvents tests
    // isOpen before each wait, so the viewer then runs without that signal.
    if (!focusEvent.open(GFocusEventName)) showOsError("Fail to create GraphFocusEvent event handle", 0);
    if (!reloadEvent.open(GReloadEventName)) showOsError("Fail to create GraphReloadEvent event handle", 0);
    // A request left from before the start is met by the start's own load.
    reloadEvent.reset();
    const GraphSettings s = readGraphSettings();
    model.applySettings(s);
    if (s.placementRead) {
        uint8_t raw[WindowStateFile::PlacementSize];
        std::copy(s.placement.begin(), s.placement.end(), raw);
        plat::WindowPlacement wp = WindowStateFile::decodePlacement(raw);
        // A stored rectangle without width or height is ignored and the window keeps `rect`. The
        // show state is forced to normal whatever the stored bytes say.
        if (wp.normal.right > wp.normal.left && wp.normal.bottom > wp.normal.top) {
            wp.showCmd = plat::SwShowNormal;
            setPlacement(wp);
        }
    }
    // Both timers arrive in onTimer: this one runs pollEvents, the other legendTick.
    setTimer(PlotEventTimer, 1);
    setTimer(PlotTickTimer, 100);
    createBars();
    buildMenus();
    // After the menu bar: the frame that carries it is the window then.
    setMinimumWindowWidth(PlotMinWidth);
    setMinimumWindowHeight(PlotMinHeight);
    return true;
}

// Loads the record set through the model, then renews what is derived from it: the plots menu, the
// child windows and the picture. A Fatal result ends the process with code 100 only when
// exitOnFatal is set; otherwise the steps below run on what the model holds.
void PlotWindow::reload(bool pushFullRange, bool resetCursors) {
    showXyzControls(false);
    // Set only around the model's load. pollEvents reads it, so a timer message handled during the
    // load cannot enter reload a second time.
    reloading_ = true;
    const ReloadResult result = model.reloadRecordSet(RecIndexName, pushFullRange, resetCursors);
    reloading_ = false;
    if (result == ReloadResult::Fatal && exitOnFatal) std::exit(100);
    logInfo(plotWindowTag, "record set %s: %d plots of %d samples, cursors at %d and %d",
            result == ReloadResult::Loaded ? "loaded" : "kept", model.setCount(),
            model.current.samplesPerPlot, model.cursors[0].sample, model.cursors[1].sample);
    // The bits stay expanded across reloads while the button is down.
    if (expandOn_ && !model.expandBits()) expandOn_ = false;
    rebuildPlotsMenu();
    refreshChildren();
    invalidate(true);
}

int PlotWindow::shownViews() const {
    // A selectedView at or above viewCount stands for all views at once. With viewCount 3,
    // selectedView 3 gives three panes and selectedView 1 gives one.
    return model.selectedView >= model.viewCount ? model.viewCount : 1;
}

// Painting, the legend and the mouse code all take their pane from here, so a click is tested
// against the same rectangle that was drawn. `v` is the pane's place from 0; model.paneView turns
// it into a view number.
plat::Rect PlotWindow::paneRect(int v) const {
    plat::Rect c = clientRect();
    if (statusBar_.alive()) c.bottom -= statusBar_.height();
    return plotPaneRect(c, shownViews(), v);
}

plat::Rect plotPaneRect(const plat::Rect& c, int n, int v) {
    // At least one pane is assumed, which also keeps the division below from dividing by zero.
    n = std::max(1, n);
    // The lower limit of 6 pixels per pane leaves each pane at least one pixel high after the gap
    // of 5, however small the window is.
    const int top = PlotToolBarHeight, bottom = std::max(top + 6 * n, c.bottom - PlotBottomBand);
    // Adding one gap before dividing makes the last pane end at `bottom`. With 400 pixels and 3
    // panes h is 405 / 3 = 135, so the panes cover 0 to 130, 135 to 265 and 270 to 400.
    const int h = (bottom - top + 5) / n;
    return {PlotLegendWidth, top + v * h, std::max(PlotLegendWidth + 1, c.right - PlotRightMargin),
            top + (v + 1) * h - 5};
}

// Called from the timer, so both waits use a timeout of 0 and never block the window.
void PlotWindow::pollEvents() {
    if (focusEvent.isOpen() && focusEvent.wait(0) == plat::WaitResult::Signalled) {
        plat::WindowPlacement wp = placement();
        // Asking for the normal state brings a minimised window back before it is put in front.
        wp.showCmd = plat::SwShowNormal;
        setPlacement(wp);
        setForeground();
    }
    // While a load's error box is up, the timer still runs: a request then
    // waits for the box instead of stacking a second one on it.
    if (!reloading_ && reloadEvent.isOpen() && reloadEvent.wait(0) == plat::WaitResult::Signalled)
        reload(true, false);
}

// Returns true when the message is dealt with here. A false return leaves it to the caller.
bool PlotWindow::filterMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam, int senderPid,
                               bool threadMessage) {
    if (threadMessage) {
        // Only the program that started us may close us.
        if (msg == PlotViewerCloseMessage && callerThread != 0 &&
            senderPid == static_cast<int>(callerThread) && alive())
            plat::postMessage(id(), plat::WmClose, 0, 0);
        // Thread messages end here even when the sender does not match. An accepted close request
        // is posted as WmClose, so it takes the same path through onCloseMessage as the close box.
        return true;
    }
    // F12 goes on to the starting thread only with exactly this key data. Any other F12 press
    // falls through and is handled as an ordinary key.
    if (msg == plat::WmKeyDown && wParam == plat::VkF12 && lParam == plotStopKeyData && callerThread != 0) {
        plat::postThreadMessage(static_cast<int>(callerThread), plat::WmKeyDown, static_cast<int64_t>(wParam),
                                lParam);
        return true;
    }
    if (msg == plat::WmKeyDown && wParam == plat::VkF1 && lParam == HelpKeyData) {
        if (openHelpView(help_, HelpViewerPage, true) == nullptr)
            showOsError(HelpOpenFailText, plat::MbIconError);
        return true;
    }
    return false;
}

// Sets cursor k from a client position. dragging_ selects the rule: below 0 the point must lie
// inside a pane, while during a drag the first pane serves for all, since the panes share their
// left and right edges.
void PlotWindow::mouseCursor(int k, int x, int y) {
    if (model.displayMode != 0 || model.logX) return;
    for (int v = 0; v < shownViews(); ++v) {
        const plat::Rect r = paneRect(v);
        if (dragging_ < 0 && (y < r.top || y >= r.bottom)) continue;
        if (dragging_ < 0 && (x < r.left || x >= r.right)) return;
        // The clamp holds a dragged cursor inside the pane. For a pane from 200 to 700, a pointer
        // at 750 becomes 699 and gives column 499 of 500.
        model.setCursor(k, std::clamp(x, r.left, r.right - 1) - r.left, r.right - r.left);
        updateMenus();
        invalidate(false);
        return;
    }
}

// Moves the zoom line named by zoomLineView_ and zoomLineIndex_, so both must be set before the
// call. A view that is not on show matches no pane and nothing happens.
void PlotWindow::mouseZoomLine(int y) {
    for (int v = 0; v < shownViews(); ++v) {
        if (model.paneView(v) != zoomLineView_) continue;
        const plat::Rect r = paneRect(v);
        // Unlike the cursor's column, y may equal r.bottom, so the line can reach the very end of
        // the y range.
        model.placeZoomLine(zoomLineView_, zoomLineIndex_, std::clamp(y, r.top, r.bottom) - r.top,
                            r.bottom - r.top);
        updateMenus();
        invalidate(false);
    }
}

// Finds a plot's row by the same walk that paint uses, so the two must change together. A plot
// listed in several views gives its row in the first such pane; one that is not listed or does not
// fit gives an empty rectangle.
plat::Rect PlotWindow::legendRow(int32_t slot) const {
    if (model.displayMode != 0) return {};
    for (int v = 0; v < shownViews(); ++v) {
        const int view = model.paneView(v);
        const plat::Rect r = paneRect(v);
        int row = r.top + 2;
        // A row is 28 pixels high and may overrun the pane by 5, the gap between panes. In a pane
        // from 0 to 130 rows start at 2, 30, 58 and 86; the next would end at 142, past 135.
        for (int i = 0; i < model.current.count && row + 28 <= r.bottom + 5; ++i) {
            const int32_t s = model.current.firstSlot + i;
            if (!model.isListed(s, view)) continue;
            if (s == slot) return {0, row, PlotLegendWidth - 60, row + 28};
            row += 28;
        }
    }
    return {};
}

// Returns the slot whose legend row holds the point, or -1. *onBox is written only on a hit, so
// the caller has to preset it.
int32_t PlotWindow::legendHit(plat::Point p, bool* onBox) const {
    if (p.x >= PlotLegendWidth - 60 || model.displayMode != 0) return -1;
    for (int i = 0; i < model.current.count; ++i) {
        const int32_t s = model.current.firstSlot + i;
        const plat::Rect r = legendRow(s);
        if (r.bottom > r.top && p.y >= r.top && p.y < r.bottom) {
            // The area that counts as the box is slightly larger than the drawn one, which covers
            // x 4 to 16 and 1 to 13 below the row's top.
            if (onBox != nullptr) *onBox = p.x < 18 && p.y < r.top + 14;
            return s;
        }
    }
    return -1;
}

void PlotWindow::onKeyDown(unsigned key) {
    if (model.displayMode != 0) return;
    bool changed = false;
    switch (key) {
    case plat::VkHome:
        changed = model.cursorToEdge(false);
        break;
    case plat::VkEnd:
        changed = model.cursorToEdge(true);
        break;
    case plat::VkLeft:
        changed = model.moveCursor(0, -1);
        break;
    case plat::VkRight:
        changed = model.moveCursor(0, 1);
        break;
    case plat::VkPrior:
        model.nextGraph();
        changed = true;
        break;
    case plat::VkDelete:
        command(PlotCmdClear);
        return;
    default:
        return;
    }
    // A cursor that could not move further reports no change, which saves the refresh and repaint.
    if (!changed) return;
    refreshChildren();
    invalidate(false);
}

void PlotWindow::onChar(unsigned ch) {
    // In the X-Y displays only Esc and the rotation keys act.
    if (model.displayMode != 0) {
        int a, b, sign;
        if (ch == 27)
            leaveModes();
        else if (model.displayMode == 2 && PlotViewMatrix::keyRotation(static_cast<char>(ch), a, b, sign))
            rotate(a, b, sign);
        return;
    }
    // Ctrl with a letter arrives as the letter's place in the alphabet: Ctrl+F is 6 and Ctrl+Z is
    // 26. Ctrl+M is 13, the same code as Enter, so the two cannot be told apart here.
    switch (ch) {
    case 6:
        command(PlotCmdFft);
        break; // Ctrl+F
    case 25:
        command(PlotCmdXY);
        break; // Ctrl+Y
    case 27:
        command(PlotCmdLeaveFft);
        break; // Esc
    case 13:
        command(PlotCmdMath);
        break; // Ctrl+M and Enter
    case 3:
        command(PlotCmdCursors);
        break; // Ctrl+C
    case 7:
        command(PlotCmdGrid);
        break; // Ctrl+G
    case 12:
        command(PlotCmdLogX);
        break; // Ctrl+L
    case 18:   // Ctrl+R
        // The command is sent only while cursor 0 is shown; otherwise the key does nothing.
        if (model.cursors[0].shown) command(PlotCmdReference);
        break;
    case 21:
        command(PlotCmdWholeRecord);
        break; // Ctrl+U
    case 26:
        command(PlotCmdZoom);
        break; // Ctrl+Z
    case ',':
    case '.':
        // Comma and dot move cursor 1 by one step, as the left and right arrows move cursor 0 in
        // onKeyDown.
        if (model.moveCursor(1, ch == ',' ? -1 : 1)) {
            refreshChildren();
            invalidate(false);
        }
        break;
    default:
        break;
    }
}

void PlotWindow::exportText(bool withTime) {
    plat::FileDialogRequest req;
    req.save = true;
    req.filter = "Text  file (*.txt) | *.txt||";
    req.defaultExt = "txt";
    req.overwritePrompt = true;
    std::string path;
    if (plat::userPrompt().fileDialog(req, path)) {
        const TextExportRequest r = model.textExportRequest(withTime);
        // The whole text is built before writeFileAtomic is entered. A failed write is reported
        // under the path as the dialog returned it.
        if (!plat::writeFileAtomic(pathInDir(model.workDir, path), textExport(r, model.setPlots())))
            showOsError("Fail to open file '" + path + "'", 0);
    }
    model.status1 = "save to ( as text ): " + path;
    invalidate(false);
}

void PlotWindow::paintTicks(plat::Dc& dc, const plat::Rect& r, double yMin, double yMax, double xMin,
                            double xMax, bool logX, plat::Colorref labelColour, bool xLabels) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    AxisTick ticks[AxisTickLimit];
    dc.setBkMode(1);
    // One tick array serves both axes: the y ticks are fully drawn before the x ticks overwrite
    // it, and n always belongs to the latest fill.
    int n = linearTicks(yMax, yMin, h, PlotYTickDistance, AxisTickLimit, ticks);
    dc.setTextColor(labelColour);
    for (int i = 0; i < n; ++i) {
        // Tick pixels count from the axis maximum, so y is added to the top edge while x below is
        // taken off the right edge.
        const int y = r.top + ticks[i].pixel;
        if (y < r.top || y >= r.bottom) continue;
        if (model.grid) dc.fillRect({r.left, y, r.right, y + (ticks[i].kind == 2 ? 2 : 1)}, plotGridGrey);
        const std::string label = tickLabel(ticks[i].value);
        // Right-aligned by reckoning 7 pixels a character: a label of 5 characters starts 4 + 35 =
        // 39 pixels left of the pane.
        dc.textOut(r.left - 4 - 7 * static_cast<int>(label.size()), y - 6, label);
    }
    // The x ticks count from the right end of the pane; labels only under the last pane.
    n = logX && xMin > 0 ? logTicks(xMax, xMin, w, AxisTickLimit, ticks)
                         : linearTicks(xMax, xMin, w, PlotXTickDistance, AxisTickLimit, ticks);
    for (int i = 0; i < n; ++i) {
        const int x = r.left + w - ticks[i].pixel;
        if (x < r.left || x >= r.right) continue;
        if (model.grid) dc.fillRect({x, r.top, x + (ticks[i].kind == 2 ? 2 : 1), r.bottom}, plotGridGrey);
        // Ticks of kind 0 get a grid line but no x label; kind 2 gets a line of double width.
        if (xLabels && ticks[i].kind != 0) {
            const std::string label = tickLabel(ticks[i].value);
            dc.setTextColor(plotLabelGrey);
            dc.textOut(x - 3 * static_cast<int>(label.size()), r.bottom + 3, label);
        }
    }
}

// Paints one pane from back to front: ground, grid and labels, curves, zoom lines, cursors. The y
// range has to be known before the ticks, so the plots are collected first.
void PlotWindow::paintPane(plat::Dc& dc, int v, int view) {
    const plat::Rect r = paneRect(v);
    const int w = r.right - r.left, h = r.bottom - r.top;
    dc.fillRect(r, plat::rgb(255, 255, 255));
    if (w <= 0 || h <= 0) return;
    std::vector<PlotObj*> drawn;
    std::vector<int32_t> drawnSlots;
    double mx = 0, mn = 0;
    collectDrawn(view, w, drawn, drawnSlots, mx, mn);
    const bool last = v == shownViews() - 1;
    const double t = model.current.period;
    paintTicks(dc, r, mn, mx, model.range.first * t, model.range.end * t, model.logX,
               plotViewColour(model, view), last);
    // Clipping starts only after the ticks, whose labels lie outside the pane. It is lifted at the
    // end so that the legend and texts drawn later are not cut off.
    dc.setClipRect(r);
    for (size_t d = 0; d < drawn.size(); ++d)
        paintCurve(dc, r, *drawn[d], drawnSlots[d], mn, mx);
    paintZoomLines(dc, r, view, mn, mx);
    // Cursors: inverted runs, solid for cursor 0 and dashed for cursor 1.
    for (int k = 0; k < 2; ++k) {
        if (!model.cursors[static_cast<size_t>(k)].shown) continue;
        const int x = r.left + model.cursorColumn(k, w);
        // Inverting keeps a cursor visible on any colour, but a second inversion restores the
        // pixels. When both cursors share a column, 6 of every 9 pixels turn back and dashes of 3
        // remain.
        for (int y = r.top; y < r.bottom; y += 9)
            dc.invertRect({x, y, x + 1, std::min(r.bottom, y + (k == 0 ? 9 : 6))});
    }
    dc.setClipRect({});
}

// The plots drawn in `view` (reduced to a pane `w` pixels wide) and the view's
// y range over them.
void PlotWindow::collectDrawn(int view, int w, std::vector<PlotObj*>& drawn, std::vector<int32_t>& drawnSlots,
                              double& mx, double& mn) {
    bool any = false;
    for (int i = 0; i < model.current.count; ++i) {
        const int32_t slot = model.current.firstSlot + i;
        if (!model.isDrawn(slot, view)) continue;
        PlotObj* p = model.plots[static_cast<size_t>(slot)].get();
        // Must run before cacheMax and cacheMin are read, so that they belong to the present x
        // range and pane width.
        p->prepareRange(model.range.first, model.range.end, w, model.fullData);
        // The first plot sets the limits outright. Starting from the initial 0 would pull the
        // minimum of a plot running from 5 to 8 down to 0.
        mx = any ? std::max(mx, p->cacheMax) : p->cacheMax;
        mn = any ? std::min(mn, p->cacheMin) : p->cacheMin;
        any = true;
        // The two lists stay in step: drawnSlots[d] is the slot of drawn[d]. The pointers are
        // borrowed from model.plots and serve only this paint.
        drawn.push_back(p);
        drawnSlots.push_back(slot);
    }
    double top = 0, bottom = 0;
    // Called even when no plot is drawn, then with 0 for both limits. What it returns replaces the
    // limits found above and is used for ticks, curves and zoom lines alike.
    model.viewRange(view, mx, mn, top, bottom);
    mx = top;
    mn = bottom;
}

void PlotWindow::paintCurve(plat::Dc& dc, const plat::Rect& r, PlotObj& p, int32_t slot, double mn,
                            double mx) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    // A logarithmic axis cannot start at 0, so such a range is drawn linearly. paintTicks makes
    // the same choice from xMin, and the two must agree or the curve would not fit its axis.
    if (model.logX && model.range.first > 0)
        p.toPixelsLogX(mn, mx, w, h, model.range.first, model.range.end, model.fullData);
    else
        p.toPixels(mn, mx, w, h, model.fullData);
    // Without points there is no first element to start the line from.
    if (p.points <= 0) return;
    // The plot of a dragged legend row is marked by a wider line.
    dc.selectPen(plat::Pen{plat::PsSolid, slot == draggedRow() ? 2 : 1, plotCurveColour(p.colour)});
    int px = r.left + p.pixelX[0], py = r.top + p.pixelY[0];
    dc.moveTo(px, py);
    for (int i = 1; i < p.points; ++i) {
        const int x = r.left + p.pixelX[static_cast<size_t>(i)], y = r.top + p.pixelY[static_cast<size_t>(i)];
        // Step drawing holds the old value up to the new x and then jumps: from (10, 50) to (14,
        // 20) the line passes (14, 50). Neighbouring columns need no such corner.
        if (model.stepDrawing && x > px + 1) dc.lineTo(x, py);
        dc.lineTo(x, y);
        px = x;
        py = y;
    }
}

// The vertical zoom lines: light blue, line 0 solid, line 1 dashed; the
// value of the line being placed above it.
void PlotWindow::paintZoomLines(plat::Dc& dc, const plat::Rect& r, int view, double mn, double mx) {
    const int h = r.bottom - r.top;
    const size_t vi = static_cast<size_t>(view - 1);
    // The view test sits in the loop condition, so for view 0 the wrapped index vi is never used.
    for (size_t k = 0; k < 2 && view >= 1 && view <= GraphMaxViews; ++k) {
        // An empty y range would divide by zero below. Written as !(mx > mn), the test also turns
        // away a NaN limit.
        if (!model.zoomLinePlaced[vi][k] || !(mx > mn)) continue;
        // The value is measured up from the bottom: in a pane 200 high with a range of 0 to 10,
        // the value 2.5 lies 200 - 50 = 150 pixels below the top.
        const int y = r.top + static_cast<int>(h - (model.zoomLineValue[vi][k] - mn) * h / (mx - mn));
        for (int x = r.left; x < r.right; x += k == 0 ? 9 : 9)
            dc.fillRect({x, y, std::min(r.right, x + (k == 0 ? 9 : 6)), y + 1}, plat::rgb(0, 150, 255));
        // The value is shown only during a drag; onButtonUp clears zoomLineView_ and repaints to
        // remove it.
        if (zoomLineView_ == view && zoomLineIndex_ == static_cast<int>(k)) {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%g", model.zoomLineValue[vi][k]);
            std::string text = buf;
            trimExponent(text);
            dc.setTextColor(plat::rgb(255, 105, 0));
            dc.textOut((r.left + r.right) / 2, y - 15, text);
        }
    }
}

void PlotWindow::paintReadouts(plat::Dc& dc) {
    const plat::Rect last = paneRect(shownViews() - 1);
    const int y = last.bottom + 44;
    dc.setTextColor(plat::rgb(0, 0, 40));
    dc.textOut(4, y, model.dateText);
    // The date is always drawn, but the three read-outs need cursor 0.
    if (!model.cursors[0].shown) return;
    const PlotReadouts texts = model.readouts();
    dc.setTextColor(model.frequencyMode ? plat::rgb(120, 0, 0) : plat::rgb(0, 0, 80));
    dc.textOut(PlotLegendWidth, y, texts.first);
    dc.textOut(PlotLegendWidth + 180, y, texts.second);
    dc.textOut(PlotLegendWidth + 360, y, texts.third);
}

void PlotWindow::paint() {
    updateScrollBar();
    plat::PaintDc dc(*this);
    const plat::Rect c = clientRect();
    dc.fillRect(c, plotBackground);
    // The X-Y displays paint the client area themselves, so no pane, legend or read-out is drawn
    // for them.
    if (model.displayMode != 0) {
        paintModes(dc);
        return;
    }
    const int views = shownViews();
    for (int v = 0; v < views; ++v) {
        const int view = model.paneView(v);
        paintPane(dc, v, view);
        // The legend: the plots listed in this view with their check boxes
        // (checked when drawn) and their values at cursor 0.
        const plat::Rect r = paneRect(v);
        // legendRow repeats this walk to find the row under the mouse. Start, row height, order
        // and stop test have to stay the same in both, or clicks would hit the wrong plot.
        int row = r.top + 2;
        dc.fillRect({2, r.top, PlotLegendWidth - 60, r.top + 1}, plat::rgb(120, 120, 120));
        for (int i = 0; i < model.current.count && row + 28 <= r.bottom + 5; ++i) {
            const int32_t slot = model.current.firstSlot + i;
            if (!model.isListed(slot, view)) continue;
            const PlotObj* p = model.plots[static_cast<size_t>(slot)].get();
            const bool shown = model.isDrawn(slot, view);
            const plat::Colorref ink = shown ? plotCurveColour(p->colour) : plat::rgb(128, 128, 128);
            dc.fillRect({4, row + 1, 16, row + 13}, plat::rgb(100, 100, 100));
            dc.fillRect({5, row + 2, 15, row + 12}, plat::rgb(255, 255, 255));
            if (shown) {
                dc.selectPen(plat::Pen{plat::PsSolid, 2, plat::rgb(0, 0, 0)});
                dc.moveTo(6, row + 7);
                dc.lineTo(9, row + 10);
                dc.lineTo(14, row + 3);
            }
            dc.setTextColor(ink);
            dc.textOut(20, row, p->name.substr(0, 22));
            dc.textOut(22, row + 13, p->formatValue(model.cursors[0].sample));
            dc.fillRect({2, row + 27, PlotLegendWidth - 60, row + 28}, plat::rgb(230, 230, 230));
            row += 28;
        }
        dc.setTextColor(plotViewColour(model, view));
        dc.textOut(c.right - PlotRightMargin + 6, r.top + 2, std::to_string(view));
    }
    dc.setTextColor(plat::rgb(120, 0, 0));
    const plat::Rect last = paneRect(views - 1);
    if (model.frequencyMode)
        dc.textOut((last.left + last.right) / 2 - 60, last.bottom + 22, model.fftTitle + "   Frequency (Hz)");
    else
        dc.textOut((last.left + last.right) / 2 - 30, last.bottom + 22, "Time (sec)");
    // Drawn after all panes and legends so that the frames lie on top of them.
    paintLegendFrames(dc);
    paintReadouts(dc);
}

plat::LResult PlotWindow::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case plat::WmPaint:
        paint();
        return 0;
    case plat::WmSize:
        onSize(wParam);
        return 0;
    case plat::WmHScroll:
        // The X-Y-Z display's slider reports here too, as a control.
        if (lParam == 0) onHScroll(plat::loWord(wParam));
        return 0;
    case plat::WmTimer:
        onTimer(wParam);
        return 0;
    case plat::WmLButtonDown:
    case plat::WmRButtonDown:
        onButtonDown(msg, wParam, {plotLoword(lParam), plotHiword(lParam)});
        return 0;
    case plat::WmMouseMove:
        // The legend is asked first; when it takes the move, neither a zoom line nor a cursor
        // follows the mouse.
        if (legendMouse(msg, wParam, {plotLoword(lParam), plotHiword(lParam)})) return 0;
        // A zoom line goes before a cursor. The button test ignores moves with no button down,
        // even if a drag is still marked as open.
        if (zoomLineView_ != 0 && (wParam & (plat::MkLButton | plat::MkRButton)) != 0)
            mouseZoomLine(plotHiword(lParam));
        else if (dragging_ >= 0 && (wParam & (plat::MkLButton | plat::MkRButton)) != 0)
            mouseCursor(dragging_, plotLoword(lParam), plotHiword(lParam));
        return 0;
    case plat::WmLButtonUp:
    case plat::WmRButtonUp:
        onButtonUp(msg, wParam, {plotLoword(lParam), plotHiword(lParam)});
        return 0;
    case plat::WmKeyDown:
        onKeyDown(static_cast<unsigned>(wParam));
        // The key still goes to the default handler after the plot keys have acted on it.
        return defWindowProc(msg, wParam, lParam);
    case plat::WmChar:
        onChar(static_cast<unsigned>(wParam));
        return 0;
    case plat::WmCommand: {
        const unsigned cmd = static_cast<unsigned>(wParam & 0xFFFF);
        // A rotation button turns the curve while it is held; its click on release adds nothing.
        if (lParam != 0 && cmd >= PlotCmdRotate && cmd <= PlotCmdRotate + 10) return 0;
        // A command that is not recognised returns false and is passed to the default handler.
        if (command(cmd)) return 0;
        return defWindowProc(msg, wParam, lParam);
    }
    case FftRunMessage:
        runFft(static_cast<int>(wParam), static_cast<int64_t>(lParam));
        return 0;
    case FftClosedMessage:
    case StatClosedMessage:
    case MathClosedMessage:
        onChildClosed(msg, wParam);
        return 0;
    case plat::WmClose:
        onCloseMessage();
        return 0;
    default:
        return defWindowProc(msg, wParam, lParam);
    }
}

void PlotWindow::onSize(plat::WParam wParam) {
    // The alive tests allow a size message that comes before createBars has made the bars.
    if (toolBar_.alive()) toolBar_.moveWindow({0, 0, clientRect().right, PlotToolBarHeight - 6});
    if (statusBar_.alive()) {
        const plat::Rect c = clientRect();
        statusBar_.moveWindow({0, c.bottom - statusBar_.height(), c.right, c.bottom});
    }
    layoutViewButtons();
    if (wParam != 1) checkFit(); // not while minimised
    invalidate(false);
}

void PlotWindow::onTimer(plat::WParam wParam) {
    if (wParam == PlotTickTimer) legendTick();
    if (wParam == PlotEventTimer) pollEvents();
    if (wParam == PlotRotateTimer) {
        // Each held rotation steps by 2 in the command numbers, so heldRotation_ 3 sends
        // PlotCmdRotate + 6. Once the display has left mode 2, the hold is ended instead.
        if (heldRotation_ >= 0 && model.displayMode == 2)
            command(PlotCmdRotate + 2 * static_cast<unsigned>(heldRotation_));
        else
            holdRotation(heldRotation_, false);
    }
}

// A button on a legend row (its check box, its popup, a drag), with Ctrl on a
// pane (a zoom line), else on a pane (a cursor).
void PlotWindow::onButtonDown(unsigned msg, plat::WParam wParam, plat::Point at) {
    bool onBox = false;
    const int32_t slot = legendHit(at, &onBox);
    if (slot >= 0) {
        if (msg == plat::WmRButtonDown) {
            legendPopup(slot, at);
        } else if (onBox && model.plots[static_cast<size_t>(slot)]->valid != 0) {
            // A legend check box: drawn in its home view when checked, else disabled.
            model.setPlotEnabled(slot, model.drawnView[static_cast<size_t>(slot)] == 0);
            refreshChildren();
            invalidate(false);
        } else if (!onBox) {
            legendMouse(msg, wParam, at); // a drag may start
        }
        // A press on a legend row ends here even if it changed nothing, such as one on the box of
        // a plot that is not valid. It never goes on to place a cursor.
        return;
    }
    setFocus();
    // With Ctrl the buttons place the vertical zoom lines of the pane.
    if ((wParam & plat::MkControl) != 0) {
        if (model.displayMode != 0) return;
        for (int v = 0; v < shownViews(); ++v) {
            const plat::Rect r = paneRect(v);
            if (at.x < r.left || at.x >= r.right || at.y < r.top || at.y >= r.bottom) continue;
            // A value other than 0 marks the drag as open. View and index must both be set before
            // mouseZoomLine, which reads them.
            zoomLineView_ = model.paneView(v);
            zoomLineIndex_ = msg == plat::WmLButtonDown ? 0 : 1;
            mouseZoomLine(at.y);
            // With the capture, moves and the release still arrive when the pointer leaves the
            // window.
            setCapture();
        }
        return;
    }
    // Cleared before the call so that mouseCursor checks that the press lies in a pane, and set
    // after it so that later moves are clamped instead.
    dragging_ = -1;
    mouseCursor(msg == plat::WmLButtonDown ? 0 : 1, at.x, at.y);
    dragging_ = msg == plat::WmLButtonDown ? 0 : 1;
    setCapture();
}

void PlotWindow::onButtonUp(unsigned msg, plat::WParam wParam, plat::Point at) {
    // When the legend takes the release, for instance at the end of a row's drag, the cursor and
    // zoom line state is left alone.
    if (legendMouse(msg, wParam, at)) return;
    dragging_ = -1;
    if (zoomLineView_ != 0) {
        zoomLineView_ = 0;
        invalidate(false);
    }
    releaseCapture();
}

// A tool window closed (the rename dialog reports as the math window does).
void PlotWindow::onChildClosed(unsigned msg, plat::WParam wParam) {
    // Tested before closeChild, because the message number alone would stand for the math window.
    if (msg == MathClosedMessage && wParam == PlotRenameCloseTag) {
        // A repeated close message finds rename_ empty and does nothing.
        if (rename_) {
            rename_->destroy();
            rename_.reset();
        }
        return;
    }
    closeChild(msg);
}

// Not while a computation runs; else the settings and placement are saved
// and the viewer ends. The files that could not be saved are shown in one box
// before the loop is told to end (a box after that would not show).
void PlotWindow::onCloseMessage() {
    // The close request is simply dropped while either computation runs; the user has to close
    // again afterwards.
    if ((fft_ && fft_->running()) || (math_ && math_->running())) return;
    // Opened before the settings are written and reported only after the window is gone.
    SavePass pass;
    // The tool windows go first, while the main window and the model they work with still exist.
    fft_.reset();
    stat_.reset();
    math_.reset();
    rename_.reset();
    GraphSettings s = model.settings();
    uint8_t raw[WindowStateFile::PlacementSize];
    // Read before destroy, since it needs the live window. The state is stored as normal, so
    // closing a minimised window does not save it as minimised.
    plat::WindowPlacement wp = placement();
    wp.showCmd = plat::SwShowNormal;
    WindowStateFile::encodePlacement(wp, raw);
    std::copy(raw, raw + sizeof raw, s.placement.begin());
    writeGraphSettings(s);
    killTimer(PlotEventTimer);
    killTimer(PlotTickTimer);
    destroy();
    pass.report();
    plat::quitMessageLoop(0);
}
