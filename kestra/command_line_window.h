#pragma once
// The main window's message pane and command line, "Messages+command
// prompt". Messages of the whole program are printed into it (any thread,
// through the terminal's print ring and one coalesced post), and the user
// types commands that read and write variables of the current slave, run and
// control controller tasks and functions, list the controller functions, or,
// with a leading '#', pass a line to the controller's own command interpreter
// (the "A1_*" variables). While a command word is typed, a drop list offers
// matching variable or function names. The window sits docked in the main
// window; its "F" button lets it float as a frame of its own. It keeps its
// placement and input history in "axtestterm.sav".
//
// GUI thread, except the print entries (printLine, showTextLine).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/ui/terminal.h"
#include "comm/xnr_answer_router.h"
#include "mainwin/help_topic.h"
#include "mainwin/ui/help_view.h"
#include "platform/gui/controls.h"

class XnrInt;
class PrintlMsgStore;
class ListCol;

constexpr const char* CommandLineClassName = "tercl1";
constexpr const char* CommandLineTitle = "Messages+command prompt";
constexpr const char* CommandLineStateFile = "axtestterm.sav";
constexpr int CommandLineLines = 1000;
constexpr int CommandLineLineLength = 250;
constexpr int CommandLineCommands = 20;
constexpr plat::Colorref CommandLineWhite = plat::rgb(255, 255, 255);
constexpr plat::Colorref CommandLineNavy = plat::rgb(0, 0, 128);
constexpr plat::Colorref CommandLineDarkGreen = plat::rgb(0, 100, 0);
constexpr plat::Colorref CommandLineDarkRed = plat::rgb(150, 0, 0);
constexpr plat::Colorref CommandLineGrey = plat::rgb(128, 128, 128);
constexpr plat::Colorref CommandLineRed = plat::rgb(255, 0, 0);
constexpr plat::Colorref CommandLineFrame = plat::rgb(220, 220, 225);
constexpr unsigned CommandLinePromptTimer = 0;
constexpr unsigned CommandLineListMessage = 3224; // the drop list's choice (+1: its row moved)
constexpr unsigned CommandLineFocusCheck = 3240;  // posted after the focus left

// The command table's ids.
enum DrTextCommand : int {
    DrClw = 0,
    DrCont = 1,
    DrGet = 2,
    DrHelp = 3,
    DrKill = 4,
    DrRun = 5,
    DrSet = 6,
    DrStop = 7,
    DrListKsl = 8,
    DrListKslAx = 9,
    DrSetRun = 10,
    DrGetpac = 11,
    DrSyncErr = 12,
};

// The tool buttons.
enum : int {
    DrButtonTop = 18024,
    DrButtonFloat = 18025,
    DrButtonExtend = 18026,
    DrButtonSave = 18027,
    DrButtonHelp = 18028,
};

class DrTextWindow : public TermCom, public MessageTerminal, public HelpTargetWindow {
  public:
    // F1 in the message window opens the command line's page.
    HelpTarget helpTarget() const override { return {HelpCommandLinePage, ""}; }
    DrTextWindow();
    ~DrTextWindow() override;

    // A docked child of `parent` at `rect` (parent client coordinates); the
    // parent is also the dock parent.
    bool createDocked(plat::Window* parent, const plat::Rect& rect);
    void loadState() { Terminal::loadState(CommandLineStateFile, 1); }
    void saveState() { Terminal::saveState(CommandLineStateFile); }

    // The controller interface and the printl command list ("help 1").
    void setController(XnrInt* xnr, PrintlMsgStore* printl = nullptr);
    // Makes the slave current for the name lists and the commands, binds the
    // external prompt and sets the title.
    void setSlave(int slave);
    void setAxisPrefix(const std::string& prefix) { prefix_ = prefix; }
    int slave() const { return slave_; }
    const std::string& axisPrefix() const { return prefix_; }

    // One line in `colour` through the thread-safe print.
    void showTextLine(const std::string& text, plat::Colorref colour);
    // The same at once (GUI thread): the line takes the prompt row's place
    // and a fresh prompt row follows; while a command runs it is queued.
    void printColoured(const std::string& text, plat::Colorref colour);

    // MessageTerminal (any thread).
    void setPrintMode(int periodMs, int lines) override;
    void printLine(const std::string& text, int colourKind) override;
    using Terminal::printLine;
    using Terminal::setPrintMode;

    // TermCom
    void runCommand(int id) override;
    void onHashLine(const std::string& line) override;
    void listHelp(int first, int end) override;
    void onChar(int code) override;
    void onFunctionKey(plat::LParam keyData) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // Docking and the horizontal bar.
    void toggleFloat();
    void toggleExtend();
    bool onButton(int id); // false: not one of the window's buttons
    void drawFrame();
    bool floating() const { return floating_; }
    bool horizontalBarOn() const { return !extend_; }
    plat::Window* dockParent() const { return dockParent_; }

    // The external prompt's state.
    bool promptBound() const { return ansflBit_ >= 0; }
    bool waitingForAnswer() const { return waiting_; }
    // The clock of the answer time-out (milliseconds); tests set their own.
    void setClock(std::function<int64_t()> nowMs) { nowMs_ = std::move(nowMs); }
    // One tick of the external prompt's timer.
    void pollExternalPrompt();

    // Name completion.
    ListCol* nameList() const { return list_.get(); }
    bool nameListShown() const;
    void completeName();
    // Replaces the word under completion by list row `row`.
    void pickName(int row);

    plat::Button* button(int id) const;

  private:
    void buildTable();
    void runTableCommand(int id);
    void createButtons();
    void layoutButtons();
    void bindExternalPrompt();
    // The result of a command: "OK" (text) behind the typed command in the
    // port colour, or the error text of the code in red on a new line.
    void showResult(const std::string& text, const std::string& name, int code, uint8_t status);
    void printNew(const std::string& text, plat::Colorref colour, int column = 0);
    void printBehind(const std::string& text, plat::Colorref colour);
    void commandGet();
    void commandGetState(const std::string& name, int stateBit);
    void commandSet();
    void commandGetpac();
    void commandTask(int operation);
    void commandRun();
    void commandSetRun();
    void commandList(bool axisOnly);
    void commandSyncErr();
    void printAnswer(const std::string& text);
    void endAnswer();
    void hideNameList();

    XnrInt* xnr_ = nullptr;
    PrintlMsgStore* printl_ = nullptr;
    int slave_ = 0;
    std::string prefix_;
    plat::Window* dockParent_ = nullptr;
    bool floating_ = false;
    plat::Rect floatRect_{30, 30, 750, 450};
    plat::Rect dockedRect_{};
    bool extend_ = true; // set: no horizontal bar; toggled once at creation, so the bar starts on
    std::vector<std::unique_ptr<plat::Button>> buttons_;
    plat::ToolTipControl tips_;

    // external prompt
    int ansflBit_ = -1;
    int32_t ansElements_ = 0;
    bool waiting_ = false;
    int64_t answerStart_ = 0;
    bool answerNewLine_ = false;
    int answerColumn_ = 0;
    bool answerStarted_ = false;
    std::function<int64_t()> nowMs_;

    // completion
    std::unique_ptr<ListCol> list_;
    int wordStart_ = 0, wordEnd_ = 0;
    bool listRowChosen_ = false;
    bool inCommand_ = false;
    bool destroying_ = false;
    int printBatch_ = 0;
};
