/*
 * Gives each network object a text window and a host through which the source extraction prints
 * lines and shows its progress. Opening finds or makes the object's slot, applies the show value
 * and returns the slot's host, which writes to the window by reference. A user's close only hides
 * the window, so host and text stay usable until the object's windows are closed. The slots are
 * owned by a map that is touched on the GUI thread alone.
 */
#include "axlink/text_window_page.h"

#include <map>
#include <memory>

#include "axlink/core/api_frame.h"
#include "platform/gui/gui_types.h"
#include "platform/gui/window.h"
#include "toolkit/os_error.h"
#include "toolkit/ui/progress_bars.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

constexpr const char* textWindowPageFailText = "Fail to open the text window";
constexpr plat::Rect textWindowPageRect{100, 100, 680, 840};
constexpr int textWindowPageCell = 8;
constexpr int textWindowPageCellHeight = 12;
constexpr const char* textWindowPageProgressText = "Extract ksl source files...";
constexpr int textWindowPageProgressWidth = 300;
constexpr int textWindowPageProgressHeight = 100;
constexpr uint32_t textWindowPageProgressMs = 50;
constexpr plat::Colorref textWindowPageText = plat::rgb(0, 0, 100);
constexpr plat::Colorref textWindowPageRed = plat::rgb(255, 0, 0);

// Prints into the object's window and shows the progress window.
class TextWindowPageHost : public KslExtractHost {
  public:
    explicit TextWindowPageHost(ApiTextWindow& window) : window_(window) {}
    void line(const std::string& text, bool error) override {
        // Output is dropped without an error once the window is gone.
        if (!window_.alive()) return;
        window_.printLine(text.c_str(), error ? textWindowPageRed : textWindowPageText, 0);
        window_.scrollToEnd(0);
    }
    void replaceLastLine(const std::string& text) override {
        if (!window_.alive()) return;
        // The rewritten line takes the normal text colour, even where an error line stood before.
        window_.rewriteLastLine(text.c_str(), window_.colorIndex(textWindowPageText));
    }
    void progressOpen(int32_t range) override {
        const std::vector<plat::Rect> screens = plat::screenRects();
        // Centres on the first screen, or on an assumed 1024 x 768 when none is reported: x =
        // (1024 - 300) / 2 = 362 and y = (768 - 100) / 2 = 334. The bar takes edges, not sizes, so
        // it then ends at 662, 434.
        const plat::Rect screen = screens.empty() ? plat::Rect{0, 0, 1024, 768} : screens.front();
        const int x = screen.left + (screen.width() - textWindowPageProgressWidth) / 2;
        const int y = screen.top + (screen.height() - textWindowPageProgressHeight) / 2;
        progress_ =
            std::make_unique<WinProgBar>(x, y, x + textWindowPageProgressWidth,
                                         y + textWindowPageProgressHeight, textWindowPageProgressText, range,
                                         0xC8C8C8, 0xF0E6E6, 0xB44614, textWindowPageProgressMs, nullptr);
    }
    void progressStep(int32_t value) override {
        // Steps before an open or after a close are ignored.
        if (progress_) progress_->step(value);
    }
    void progressClose() override { progress_.reset(); }

  private:
    ApiTextWindow& window_;
    std::unique_ptr<WinProgBar> progress_;
};

// The host refers to the window, so it is declared after it: members are destroyed in reverse
// order and the host goes first.
struct TextWindowPageSlot {
    std::unique_ptr<ApiTextWindow> window;
    std::unique_ptr<TextWindowPageHost> host;
};

// GUI thread only.
std::map<MXNR*, TextWindowPageSlot> textWindowPageSlots;

bool textWindowPageGuiThread() {
    return apiWindowsAllowed();
}

} // namespace

ApiTextWindow::ApiTextWindow()
    : TextWindow(Lines, textWindowPageCell, textWindowPageCellHeight, plat::sysColor(plat::ColorMenu),
                 LineChars) {}

plat::LResult ApiTextWindow::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    // The object keeps its window: the user's close hides it.
    if (msg == plat::WmClose) {
        // Returning without the base class keeps its close handling from running, so the window
        // and its printed text survive.
        show(plat::SwHide);
        return 0;
    }
    return TextWindow::windowProc(msg, wParam, lParam);
}

std::string ApiTextWindow::lineText(int line) const {
    // A line number outside the buffer gives an empty string.
    if (line < 0 || line >= lines_.lineCount()) return {};
    std::string t = lines_.lineText(line);
    // Trims the end only: "ab \r\n" becomes "ab", and a line of blanks becomes empty.
    while (!t.empty() && (t.back() == ' ' || t.back() == '\r' || t.back() == '\n'))
        t.pop_back();
    return t;
}

KslExtractHost* axlinkOpenTextWindow(MXNR& object, int show) {
    // Windows belong to the library's GUI thread.
    if (!textWindowPageGuiThread()) return nullptr;
    TextWindowPageSlot& slot = textWindowPageSlots[&object];
    if (!slot.window) {
        initToolkit();
        auto window = std::make_unique<ApiTextWindow>();
        plat::CreateParams p;
        p.title = apiBanner();
        p.style = plat::WsOverlappedWindow | plat::WsVScroll | plat::WsHScroll;
        p.rect = textWindowPageRect;
        if (!window->create(p)) {
            // Takes back the slot that the lookup above inserted; the reference is dangling from
            // here on, so nothing may use it before the return.
            textWindowPageSlots.erase(&object);
            showOsError(textWindowPageFailText, plat::MbIconError);
            return nullptr;
        }
        // The host binds to the window object itself, whose address does not change when its
        // owning pointer moves into the slot.
        slot.host = std::make_unique<TextWindowPageHost>(*window);
        slot.window = std::move(window);
    }
    if (show == 1)
        restoreWindow(slot.window.get());
    else if (show == 0)
        slot.window->show(plat::SwHide);
    // The slot keeps ownership: the caller must not delete the host or use it after
    // axlinkCloseTextWindows.
    return slot.host.get();
}

void axlinkCloseTextWindows(MXNR& object) {
    const auto it = textWindowPageSlots.find(&object);
    if (it == textWindowPageSlots.end()) return;
    // The host goes before the window it refers to, and takes an open progress window with it.
    it->second.host.reset();
    if (it->second.window && it->second.window->alive()) it->second.window->destroy();
    textWindowPageSlots.erase(it);
}

void registerApiTextWindowPage() {
    ApiTextWindowPage page;
    page.open = axlinkOpenTextWindow;
    page.closeWindows = axlinkCloseTextWindows;
    setApiTextWindowPage(page);
}

ApiTextWindow* axlinkTextWindow(MXNR& object) {
    const auto it = textWindowPageSlots.find(&object);
    return it == textWindowPageSlots.end() ? nullptr : it->second.window.get();
}
