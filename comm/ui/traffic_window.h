#pragma once
// The statistics window "(%s) Statistics": the driver's request counters by
// kind, the byte totals of the link and three rates (reads, sent and received
// bytes per second), refreshed on a 500 ms timer and whenever the driver tells
// it a kind was counted. It reads counters and totals without the lock; the
// driver's pointer to it is cleared under the statistics lock when it goes, so
// no counting thread posts to a window that is gone. GUI thread.
#include <array>
#include <functional>
#include <memory>
#include <thread>

#include "comm/comhand.h"
#include "comm/request_stats.h"
#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "toolkit/ui/drawn_items.h"

constexpr unsigned TrafficKindMessage = 2024;
// Posted by the driver after the link opened or closed: the header is drawn again.
constexpr unsigned TrafficHeaderMessage = 2025;
constexpr unsigned TrafficResetCommand = 3024;
constexpr unsigned TrafficCloseCommand = 3025;
constexpr unsigned TrafficTimer = static_cast<unsigned>(-1);
constexpr int TrafficClientWidth = 200;
constexpr int TrafficClientHeight = 490;
constexpr int TrafficValueX = 90;
constexpr int TrafficRows = 29;
constexpr plat::Colorref TrafficCounterBlue = plat::rgb(0, 0, 255);
constexpr plat::Colorref TrafficUnknownRed = plat::rgb(255, 0, 0);
constexpr plat::Colorref TrafficTotalOlive = plat::rgb(100, 100, 0);
constexpr plat::Colorref TrafficRateGreen = plat::rgb(0, 100, 0);

extern const char* const TrafficRowLabels[TrafficRows];

class Traffic : public plat::Window, public RequestStatsWindow {
  public:
    using NowFn = std::function<int64_t()>; // milliseconds
    // `nowMs` (tests) replaces the tick count.
    explicit Traffic(COMHAND& driver, NowFn nowMs = {});
    ~Traffic() override;

    // Creates the window titled `title` (class "dlgsocwin", at (10, 10), client
    // 200 x 490), its frames, "Reset" and "Close", the timer; shows it and
    // registers with the driver's statistics. False when it cannot be made.
    bool open(const std::string& title);

    // Message 2024 for `kind`, or the timer (-1): redraws counters and totals,
    // and the rates when more than 500 ms have passed.
    void update(int kind);
    // "Reset": the driver's counters and totals, the rates and their baselines to 0.
    void resetCounters();
    // The connection line at the top is drawn again.
    void invalidateHeader();
    const TrafficRates& rates() const { return rates_; }

    // RequestStatsWindow (sendKind and postKind run with the statistics lock held).
    bool onGuiThread() const override { return std::this_thread::get_id() == guiThread_; }
    void sendKind(int kind) override;
    bool postKind(int kind) override;

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    void paint(plat::Dc& dc);
    void drawCounters(plat::Dc& dc);
    void drawTotals(plat::Dc& dc);
    void drawRate(plat::Dc& dc, double value, int y);
    // Draws `value` at (90, y) and erases what a longer previous text left.
    void drawValue(plat::Dc& dc, uint32_t value, int y, int& rightEdge);
    void prepare(plat::Dc& dc);

    COMHAND& driver_;
    RequestStats& stats_;
    NowFn nowMs_;
    TrafficRates rates_;
    std::thread::id guiThread_;
    plat::Font font_;
    std::unique_ptr<plat::Button> reset_;
    std::unique_ptr<plat::Button> close_;
    STRECT countersFrame_;
    STRECT totalsFrame_;
    std::array<int, ComRequestKinds> counterEdges_{};
    std::array<int, 2> totalEdges_{};
    int lastSlaveByte_ = -1;
    bool registered_ = false;
};
