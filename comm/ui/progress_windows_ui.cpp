/*
 * Supplies progress windows drawn by the toolkit: open() works out a centred rectangle and returns
 * a WinProgBarWindow, which passes each step() on to the bar it holds. The caller owns the
 * returned window, and deleting it destroys the bar.
 */
#include "comm/ui/progress_windows_ui.h"

#include <vector>

#include "platform/gui/window.h"
#include "toolkit/ui/progress_bars.h"

namespace {
constexpr plat::Colorref ProgressEmptyColour = 0xC8C8C8;
constexpr plat::Colorref ProgressWindowColour = 0xF0E6E6;
constexpr plat::Colorref ProgressBarColour = 0xB44614;
constexpr uint32_t ProgressIntervalMs = 50;

class WinProgBarWindow final : public ProgressWindow {
  public:
    WinProgBarWindow(const plat::Rect& r, const std::string& title, int32_t range)
        : bar_(r.left, r.top, r.right, r.bottom, title.c_str(), range, ProgressEmptyColour,
               ProgressWindowColour, ProgressBarColour, ProgressIntervalMs, nullptr) {}
    void step(int32_t value) override { bar_.step(value); }

  private:
    WinProgBar bar_;
};
} // namespace

std::unique_ptr<ProgressWindow> WinProgBarWindows::open(const std::string& title, int32_t range, int width,
                                                        int height) {
    const std::vector<plat::Rect> screens = plat::screenRects();
    // Without a reported screen, one of 1024 x 768 at 0,0 is assumed; a 400 x 100 window then
    // starts at (1024 - 400) / 2 = 312 and (768 - 100) / 2 = 334.
    const plat::Rect screen = screens.empty() ? plat::Rect{0, 0, 1024, 768} : screens.front();
    const int x = screen.left + (screen.width() - width) / 2;
    const int y = screen.top + (screen.height() - height) / 2;
    return std::make_unique<WinProgBarWindow>(plat::Rect{x, y, x + width, y + height}, title, range);
}

WinProgBarWindows& winProgBarWindows() {
    static WinProgBarWindows windows;
    return windows;
}
