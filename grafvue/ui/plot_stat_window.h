#pragma once
// The statistics table: for every drawn plot its maximum and minimum with
// their samples, average, ripple, RMS and absolute ripple over the x range,
// and the range itself. The plot window refreshes it after every change.
#include "grafvue/core/plot_statistics.h"
#include "grafvue/core/plot_window_model.h"
#include "platform/gui/window.h"

constexpr unsigned StatClosedMessage = 1224; // to the owner
constexpr int PlotStatWidth = 570;

class PlotStatWindow : public plat::Window {
  public:
    PlotStatWindow(plat::Window* owner, PlotWindowModel& model, plat::Colorref background);
    // At `corner` (screen), 570 pixels wide, sized to its rows.
    bool createWindow(plat::Point corner);
    // Takes the owner's range and set again; resizes when the row count changed.
    void refresh();
    const std::vector<PlotStatRow>& rows() const { return rows_; }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    void paint();
    void fitClient();
    plat::WindowId ownerId_;
    PlotWindowModel& model_;
    plat::Colorref background_;
    std::vector<PlotStatRow> rows_;
    size_t shownRows_ = 0;
};
