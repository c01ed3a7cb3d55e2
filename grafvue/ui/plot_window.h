#pragma once
// The plot window of the viewer: the plots of the set in stacked panes with a
// legend band on the left, two cursors, zoom to the cursors, and the status
// line. It paints what its PlotWindowModel holds.
#include <string>

#include "grafvue/core/plot_window_model.h"
#include "platform/gui/window.h"
#include "platform/sys/named_event.h"

constexpr const char* PlotWindowTitle = "QUORVEX Motion Systems, Plot view, Ver 8.52 ";
constexpr int PlotLegendWidth = 160;
constexpr int PlotRightMargin = 24;
constexpr int PlotBottomBand = 40; // x labels and the status line
constexpr unsigned PlotEventTimer = 2;

// Pane `v` of `n` stacked panes in a client area `client`.
plat::Rect plotPaneRect(const plat::Rect& client, int n, int v);

// Command ids of the window's commands.
enum : unsigned {
    PlotCmdZoom = 40009, PlotCmdUndoZoom = 40010, PlotCmdRedoZoom = 40011, PlotCmdWholeRecord = 40012,
    PlotCmdOpenBundle = 3024, PlotCmdSaveBundle = 3025, PlotCmdOpenSingle = 3026, PlotCmdResetPlots = 3027,
    PlotCmdExportText = 40016, PlotCmdSaveBitmap = 40017, PlotCmdPrint = 40020, PlotCmdExportTextTime = 3034,
};

class PlotWindow : public plat::Window {
  public:
    PlotWindowModel model;
    uint32_t callerThread = 0; // the process told on the command line
    plat::NamedEvent focusEvent, reloadEvent;
    bool exitOnFatal = true; // a failed plot creation ends the program (100)

    bool createMain(const plat::Rect& rect);
    // Reloads the record set and redraws; ends the program on a fatal reload.
    void reload(bool pushFullRange, bool resetCursors);
    // The pane of view `v` (0-based among the shown ones) in client pixels.
    plat::Rect paneRect(int v) const;
    int shownViews() const;
    // One look at both events, as the idle loop does.
    void pollEvents();
    // The message filter's part: 2033 from the caller closes, the caller's F12.
    bool filterMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam, int senderPid, bool threadMessage);

    // "Save to TXT file" (with the time column or not) through the save dialog.
    void exportText(bool withTime);
    // The commands by id; false for an id the window does not know.
    bool command(unsigned id);

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    void paint();
    void paintPane(plat::Dc& dc, int v, int view);
    void mouseCursor(int k, int x, int y);
    void onChar(unsigned ch);
    int dragging_ = -1; // the cursor that follows the mouse
};
