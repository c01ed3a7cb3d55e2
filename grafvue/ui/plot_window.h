#pragma once
// The plot window of the viewer: the plots of the set in stacked panes with a
// legend band on the left, two cursors, zoom to the cursors, and the status
// line. It paints what its PlotWindowModel holds.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "grafvue/core/plot_window_model.h"
#include "grafvue/ui/fft_window.h"
#include "grafvue/ui/math_window.h"
#include "grafvue/ui/plot_rename_dialog.h"
#include "grafvue/ui/plot_stat_window.h"
#include "mainwin/ui/help_view.h"
#include "platform/gui/controls.h"
#include "platform/gui/menu.h"
#include "platform/gui/window.h"
#include "platform/sys/named_event.h"

constexpr const char* PlotWindowTitle = "QUORVEX Motion Systems, Plot view, Ver 8.52 ";
constexpr int PlotLegendWidth = 224; // the legend band left of the panes
constexpr int PlotRightMargin = 20;
constexpr int PlotToolBarHeight = 36; // one row of 16-pixel buttons
constexpr int PlotBottomBand = 70;    // x labels, the title and the readouts
constexpr int PlotMinWidth = 324, PlotMinHeight = 300;
constexpr int PlotMinPane = 21;       // a resize leaving a pane narrower or lower is taken back
constexpr unsigned PlotTickTimer = 1; // 100 ms: a dragged legend row's frame marches on it
constexpr unsigned PlotEventTimer = 2;
constexpr unsigned PlotRotateTimer = 3; // a held rotation button repeats on it

// Pane `v` of `n` stacked panes in a client area `client` (status bar excluded).
plat::Rect plotPaneRect(const plat::Rect& client, int n, int v);

// Command ids of the window's commands.
enum : unsigned {
    PlotCmdZoom = 40009,
    PlotCmdUndoZoom = 40010,
    PlotCmdRedoZoom = 40011,
    PlotCmdWholeRecord = 40012,
    PlotCmdOpenBundle = 3024,
    PlotCmdSaveBundle = 3025,
    PlotCmdOpenSingle = 3026,
    PlotCmdResetPlots = 3027,
    PlotCmdExportText = 40016,
    PlotCmdSaveBitmap = 40017,
    PlotCmdPrint = 40020,
    PlotCmdExportTextTime = 3034,
    PlotCmdAllGraphs = 40003,
    PlotCmdXY = 40004,
    PlotCmdXYZ = 40005,
    PlotCmdFft = 40013,
    PlotCmdLeaveFft = 40014,
    PlotCmdStatistics = 40015,
    PlotCmdStatisticsMenu = 2027,
    PlotCmdMath = 40026,
    PlotCmdSquare = 8034,
    PlotCmdPresetXY = 8024,
    PlotCmdPresetXZ = 8025,
    PlotCmdPresetYZ = 8026,
    PlotCmdRotate = 7024, // 7024 to 7034 in steps of 2: rows 0/1, 0/2, 1/2, positive then negative
    PlotCmdShowMenu = 40001,
    PlotCmdMaxMenu = 40002,
    PlotCmdClear = 40006,
    PlotCmdCursors = 40007,
    PlotCmdReference = 40008,
    PlotCmdGrid = 40018,
    PlotCmdLogX = 40019,
    PlotCmdExpandBits = 40021,
    PlotCmdHex = 40022,
    PlotCmdDecimal = 40023,
    PlotCmdFloat = 40024,
    PlotCmdNatural = 40025,
    PlotCmdGridMenu = 2024,
    PlotCmdLogXMenu = 2025,
    PlotCmdClearMenu = 2026,
    PlotCmdStep = 2028,
    PlotCmdFullView = 2029,
    PlotCmdHideAll = 3524,
    PlotCmdShowAll = 3525,
    PlotCmdLegendCheck = 7524,
    PlotCmdOnlyGraph = 9024,  // 9024 + k: only graph k + 1
    PlotCmdGraphs = 9124,     // 9124 + k: k + 1 graphs
    PlotCmdTogglePlot = 9524, // 9524 + slot
    // The legend pop-up, for the plot it was opened on.
    PlotCmdPlotHex = 6524,
    PlotCmdPlotDecimal = 6525,
    PlotCmdPlotFloat = 6526,
    PlotCmdPlotEnable = 6527,
    PlotCmdPlotDisable = 6528,
    PlotCmdPlotRename = 6529,
    PlotCmdPlotColour = 6530,
    PlotCmdPlotHide = 6531,
    PlotCmdPlotSave = 6532,
    PlotCmdPlotRemove = 6533,
    PlotCmdViewButton = 8074, // 8074 + 3 (view - 1) + b: take the zoom lines, clear them, automatic
};
constexpr int PlotToolBarId = 59392;
constexpr int PlotStatusBarId = 59393;
constexpr int PlotRotationSliderId = 7040;

class PlotWindow;

// A rotation button of the X-Y-Z display: turns the curve while held.
class PlotRotateButton : public plat::Button {
  public:
    PlotWindow* owner = nullptr;
    int index = 0;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
};

class PlotWindow : public plat::Window {
  public:
    PlotWindowModel model;
    uint32_t callerThread = 0; // the process told on the command line
    plat::NamedEvent focusEvent, reloadEvent;
    bool exitOnFatal = true; // a failed plot creation ends the program (100)

    // Destroys the window while its controls and children still exist.
    ~PlotWindow() override;

    bool createMain(const plat::Rect& rect);

    // One row of the command table: the id, its handler (whether the window
    // must be drawn again) and, for a tool-bar button, its picture (NoPlotButton:
    // none), bar flags (1: a separator before it, 2: a check button) and tip.
    using CommandHandler = bool (PlotWindow::*)(unsigned id);
    static constexpr int NoPlotButton = -1;
    struct CommandRow {
        unsigned id;
        CommandHandler handler;
        int picture = NoPlotButton;
        uint8_t barFlags = 0;
        const char* tip = nullptr;
    };
    static std::span<const CommandRow> commandTable();
    // Reloads the record set and redraws; ends the program on a fatal reload.
    void reload(bool pushFullRange, bool resetCursors);
    // The pane of view `v` (0-based among the shown ones) in client pixels.
    plat::Rect paneRect(int v) const;
    int shownViews() const;
    // One look at both events, as the idle loop does.
    void pollEvents();
    // The message filter's part: 2033 from the caller closes, the caller's
    // F12; F1 opens the help view on the viewer's page.
    bool filterMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam, int senderPid,
                       bool threadMessage);

    // "Save to TXT file" (with the time column or not) through the save dialog.
    void exportText(bool withTime);
    // The commands by id; false for an id the window does not know.
    bool command(unsigned id);

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // The child windows (null when closed).
    FftWindow* fftWindow() const { return fft_.get(); }
    MYHTML* helpView() const { return help_.get(); }
    PlotStatWindow* statWindow() const { return stat_.get(); }
    MathWindow* mathWindow() const { return math_.get(); }
    PlotRenameDialog* renameDialog() const { return rename_.get(); }
    plat::ToolBar& toolBar() { return toolBar_; }
    plat::StatusBar& statusBar() { return statusBar_; }
    plat::Menu& menuBar() { return menuBar_; }
    plat::Button& viewButton(int view, int b) {
        return viewButtons_[static_cast<size_t>(3 * (view - 1) + b)];
    }
    PlotRotateButton& rotateButton(int k) { return rotateButtons_[static_cast<size_t>(k)]; }
    // The rotation button held down (-1 none); it turns the curve on a timer.
    int heldRotation() const { return heldRotation_; }
    void holdRotation(int k, bool down);
    // The legend row of `slot` in client pixels (empty when not listed).
    plat::Rect legendRow(int32_t slot) const;
    // The legend pop-up for `slot` at a client point (as a right click there).
    void legendPopup(int32_t slot, plat::Point at);
    // Writes "Save < %s > to file" for `slot` through the save dialog.
    void saveSinglePlot(int32_t slot);
    // The legend row under the mouse (raised frame), the row being dragged
    // (marching frame, its curve 2 pixels wide) and the row outlined for five
    // ticks after a drop onto another view; -1 when none.
    int32_t hoverRow() const { return hoverSlot_; }
    int32_t draggedRow() const { return dragMoved_ ? dragSlot_ : -1; }
    int32_t outlinedRow() const { return outlineTicks_ > 0 ? outlineSlot_ : -1; }
    // After a change of the set, the range or the drawn plots: the FFT
    // window's range and list, the statistics and the menus.
    void refreshChildren();
    // One rotation step of the X-Y-Z display (slider position / 500 radians).
    void rotate(int a, int b, int sign);
    // The selected pane square: the window narrower or lower by the difference.
    void makeSquare();
    int rotationSlider() const;

  private:
    void buildMenus();
    void updateMenus();
    void updateEnabledCommands(const PlotCommands& c, bool special);
    void updateMenuChecks(const PlotCommands& c, bool special);
    void updateToolBarStates(const PlotCommands& c, bool special);
    void openFft();
    void runFft(int row, int64_t n);
    void openStatistics();
    void openMath();
    void closeChild(unsigned msg);
    void enterMode(int mode);
    void leaveModes();
    void showXyzControls(bool on);
    void paintModes(plat::Dc& dc);
    std::unique_ptr<FftWindow> fft_;
    std::unique_ptr<MYHTML> help_;
    std::unique_ptr<PlotStatWindow> stat_;
    std::unique_ptr<MathWindow> math_;
    plat::Point statCorner_{200, 50};
    std::unique_ptr<PlotRenameDialog> rename_;
    plat::Menu menuBar_, fileMenu_, viewMenu_, toolsMenu_, plotsMenu_, showMenu_, maxMenu_;
    plat::ToolBar toolBar_;
    plat::ToolTipControl toolTips_;
    plat::StatusBar statusBar_;
    void createBars();
    void addToolButtons();
    void rebuildPlotsMenu();
    void openRename();
    void onKeyDown(unsigned key);
    void paintTicks(plat::Dc& dc, const plat::Rect& r, double yMin, double yMax, double xMin, double xMax,
                    bool logX, plat::Colorref labelColour, bool xLabels);
    void paintReadouts(plat::Dc& dc);
    int32_t legendHit(plat::Point p, bool* onBox) const;
    std::array<PlotRotateButton, 6> rotateButtons_;
    std::array<plat::Button, 3 * GraphMaxViews> viewButtons_;
    void layoutViewButtons();
    // The zoom line that follows the mouse: its view (0 none) and number.
    int zoomLineView_ = 0, zoomLineIndex_ = 0;
    void mouseZoomLine(int y);
    int heldRotation_ = -1;
    bool expandOn_ = false;  // tool-bar button 40021 down
    bool reloading_ = false; // a reload runs (its error box may be up)
    std::array<plat::Button, 3> presetButtons_;
    plat::Button squareButton_;
    plat::Trackbar stepSlider_;

    // The legend's drag and drop, the hover frame and the frames' timer.
    bool legendMouse(unsigned msg, plat::WParam wParam, plat::Point at);
    void legendDrop(plat::Point at);
    void legendTick();
    void paintLegendFrames(plat::Dc& dc);
    int32_t hoverSlot_ = -1, dragSlot_ = -1, outlineSlot_ = -1;
    bool dragMoved_ = false;
    int dragPhase_ = 0, outlineTicks_ = 0;
    // The horizontal scroll bar shows and moves the x range.
    void updateScrollBar();
    void onHScroll(int code);
    // The window's last rectangle that left the panes usable.
    plat::Rect fitRect_{};
    void checkFit();

    void paint();
    void paintPane(plat::Dc& dc, int v, int view);
    void collectDrawn(int view, int w, std::vector<PlotObj*>& drawn, std::vector<int32_t>& drawnSlots,
                      double& mx, double& mn);
    void paintCurve(plat::Dc& dc, const plat::Rect& r, PlotObj& p, int32_t slot, double mn, double mx);
    void paintZoomLines(plat::Dc& dc, const plat::Rect& r, int view, double mn, double mx);
    void onSize(plat::WParam wParam);
    void onTimer(plat::WParam wParam);
    void onButtonDown(unsigned msg, plat::WParam wParam, plat::Point at);
    void onButtonUp(unsigned msg, plat::WParam wParam, plat::Point at);
    void onChildClosed(unsigned msg, plat::WParam wParam);
    void onCloseMessage();
    static CommandHandler commandHandler(unsigned id);
    static const CommandRow CommandTable[];
    bool fileCommand(unsigned id);
    bool zoomCommand(unsigned id);
    bool outputCommand(unsigned id);
    bool viewCommand(unsigned id);
    bool drawingCommand(unsigned id);
    bool formatCommand(unsigned id);
    bool plotLookCommand(unsigned id);
    bool plotListCommand(unsigned id);
    bool modeCommand(unsigned id);
    bool rangedCommand(unsigned id, bool& changed);
    void mouseCursor(int k, int x, int y);
    void onChar(unsigned ch);
    int dragging_ = -1; // the cursor that follows the mouse
};
