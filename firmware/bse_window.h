#pragma once
// The pieces of the RAM/flash parameter window (BSE, firmware_services.h):
// its list pane, its message pane and the modal save-to-flash dialog.
//
// GUI thread only.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "firmware/core/param_save_run.h"
#include "toolkit/ui/drawn_dialog.h"
#include "toolkit/ui/text_panel.h"

class BSE;
class COMHAND;

constexpr plat::Colorref BseBackground = 0xD2DADE; // RGB (222, 218, 210)
plat::Colorref bseColour(BseColour colour);
// Sizes a window so that its client area is w x h, keeping its position.
void setClientSize(plat::Window& win, int w, int h);
// The "Slave:" choosers' rows: "%ld (%s)" for each defined slave, with its number.
std::vector<std::pair<int, std::string>> toolSlaveList(COMHAND* net);

// The parameter list: a line is selectable when its first cell is the marker.
class BseListPane : public TEXTP {
  public:
    explicit BseListPane(BSE& owner);
    void createCaret(int) override {}
    void onChar(int) override {}
    void onKeyUp() override {}
    void onCommandLine() override {}
    void onSize() override {}
    void onFocus() override {}
    bool isSelectable(int slot) override;
    void onShiftKey(int scanCode) override;
    void selectAtY(int y) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    void setHeaderHeight(int height);
    int headerHeight() const { return topMargin; }

  private:
    void paintHeader();
    BSE& owner_;
};

// The message pane of the window and of the save dialog.
class BseMessagePane : public TextWindow {
  public:
    BseMessagePane();
    void createCaret(int) override {}
    int placeCaret() override { return 0; }
    void onExtKey(int) override {}
    void onChar(int) override {}
    void onKeyUp() override {}
    void onCommandLine() override {}
    void onSize() override {}
    void onFocus() override {}
    // The last line's text (for the window's tests and the counters).
    std::string lastLine() const;
    std::string allText() const;
};

// "Save RAM to flash": runs the save for the window's slave.
class SaveFlashModal : public DlgModal, private ParamSaveHost {
  public:
    static constexpr int OkCommand = 1124;
    static constexpr int CancelCommand = 1125;
    SaveFlashModal(BSE& parent, plat::Colorref background, int slave, COMHAND* net);
    ~SaveFlashModal() override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    // The save run (the Ok button): its result.
    int runSave();
    BseMessagePane* messagePane() const { return pane_.get(); }
    // The clock and the pause of the poll (tests put a fake clock here).
    std::function<int64_t()> clock;
    std::function<void(long)> pause;
    // Run at the end of the dialog's initialisation (tests drive it from here).
    std::function<void()> atInit;

  protected:
    void onInitDialog() override;

  private:
    int64_t nowMs() override;
    void sleepMs(long ms) override;
    void printLine(const std::string& text, BseColour colour) override;
    void overwriteLine(const std::string& text, BseColour colour) override;
    void reportComError(int code, const std::string& name) override;
    int restoreUndone() override;
    bool hasUndone() override;
    void refreshCompare(int& errors, int& modified) override;

    BSE& parent_;
    int slave_;
    COMHAND* net_;
    std::unique_ptr<BseMessagePane> pane_;
};
