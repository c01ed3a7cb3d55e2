#pragma once
// The main window's message pane, "Messages+command prompt": a text window
// docked under the panel that shows coloured lines (the program's own
// reports and the controllers' text messages). It keeps its placement in
// "axtestterm.sav". The command prompt itself (typed controller commands)
// belongs to the full command-line window; this pane only prints, and says so
// when asked for more.
//
// GUI thread, except the terminal interface (printLine, setPrintMode): the
// network object's receive thread calls it, so its lines are queued under a
// lock and printed on the GUI thread after one coalesced post (message 1034).
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "comm/xnr_answer_router.h"
#include "toolkit/ui/text_window.h"

constexpr const char* CommandLineClassName = "tercl1";
constexpr const char* CommandLineTitle = "Messages+command prompt";
constexpr const char* CommandLineStateFile = "axtestterm.sav";
constexpr int CommandLineLines = 1000;
constexpr int CommandLineLineLength = 200;
constexpr int CommandLineCellWidth = 8;
constexpr int CommandLineCellHeight = 12;
constexpr plat::Colorref CommandLineWhite = plat::rgb(255, 255, 255);
constexpr unsigned CommandLineDrainMessage = 1034; // the queued terminal lines are waiting

class CommandLineWindow : public TextWindow, public MessageTerminal {
  public:
    CommandLineWindow();
    ~CommandLineWindow() override;

    // A docked child of `parent` at `rect` (parent client coordinates).
    bool createDocked(plat::Window* parent, const plat::Rect& rect);
    // Placement from or to "axtestterm.sav".
    void loadState() { readStateFile(CommandLineStateFile); }
    void saveState() { writeStateFile(CommandLineStateFile); }

    // The slave and the axis prefix that typed commands would address.
    void setSlave(int slave) { slave_ = slave; }
    void setAxisPrefix(const std::string& prefix) { prefix_ = prefix; }
    int slave() const { return slave_; }
    const std::string& axisPrefix() const { return prefix_; }

    // One coloured line (COLORREF), scrolled into view.
    void printColoured(const std::string& text, plat::Colorref colour);

    // MessageTerminal (any thread)
    void setPrintMode(int periodMs, int lines) override;
    void printLine(const std::string& text, int colourKind) override;
    using TextWindow::printLine;

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // ChnWin: the pane takes no typed input.
    void createCaret(int) override {}
    int placeCaret() override { return 0; }
    void onExtKey(int) override {}
    void onChar(int code) override;
    void onKeyUp() override {}
    void onCommandLine() override {}
    void onSize() override {}
    void onFocus() override {}

  private:
    struct QueuedLine {
        std::string text;
        int colourKind;
    };
    void drainQueue();

    std::mutex queueMutex_;
    std::vector<QueuedLine> queue_;
    std::atomic<bool> drainPosted_{false};
    std::atomic<plat::WindowId> windowId_{0};
    int slave_ = 0;
    std::string prefix_;
    bool typingNoticed_ = false;
};
