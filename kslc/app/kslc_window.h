#pragma once
// The compiler program: its window (`mywindow`, a text window that shows the
// progress and the log of the run) and the program object (`myapp`) that
// reads the command line, runs the compile and talks to its caller.
//
// Thread messages go only to the caller (the process id of the command line's
// thread field) or to the editor this program started; the close request 2033
// is taken only from the caller.
#include <memory>
#include <string>
#include <vector>

#include "comm/xnr_database.h"
#include "kslc/core/ksl_run.h"
#include "kslc/kslc_services.h"
#include "mainwin/ui/help_view.h"
#include "platform/sys/named_event.h"
#include "toolkit/program_start.h"
#include "toolkit/ui/text_window.h"

constexpr const char* KslcWindowClass = "maincl1";
constexpr const char* KslcPlacementFile = "comp.sav";
constexpr const char* KslcEditorEvent = "ZEditEvent";
constexpr const char* KslcEditorSetting = "KSL_EDITOR"; // the editor program; "zedit" when not set
constexpr uint32_t KslcEditorNotify = 3025;
constexpr plat::LParam KslcStopKeyData = 0x580001;
constexpr plat::Colorref KslcBackground = plat::rgb(240, 240, 215);

class KslcWindow : public TextWindow {
  public:
    KslcWindow();
    ~KslcWindow() override;

    // Registers the window class "maincl1" once and creates the hidden window.
    bool createMain();
    // The program's message filter: a close request from the caller closes the
    // window, other thread messages are dropped; F12 (lParam 0x580001) goes
    // to the caller when there is one; F1 opens the help view on the
    // compiler's page. True: consumed.
    bool filterMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam, int senderPid,
                       bool threadMessage);
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // One line in a colour (Windows colour value).
    void printColoured(const std::string& text, plat::Colorref colour);
    // The log of a run: error lines red with their file tag hidden, warnings
    // dark red, the rest dark blue; preprocessor lines purple.
    void printLog(const std::string& text, bool warnings);
    // Selects the first error line and scrolls it into view.
    void selectFirstError();
    // Selects line `line` (a click) and, with `jump`, asks the editor to go
    // there (a double-click).
    void selectLine(int line, bool jump);
    int selectedLine() const { return selected_; }

    // Set by the program.
    long threadId = 0; // the caller; 0: none
    long slave = 0;
    std::string workDir;
    std::string base;
    bool ranToEnd = false;
    const XnrDataBase* db = nullptr;
    std::vector<XnrVariable> userVariables;
    bool doneSent = false;
    void sendDone();
    // Without a display: the window's lines go to standard error instead.
    bool toStderr = false;

    // ChnWin
    void createCaret(int) override {}
    int placeCaret() override { return 0; }
    void onExtKey(int) override {}
    void onChar(int code) override;
    void onKeyUp() override {}
    void onCommandLine() override {}
    void onSize() override {}
    void onFocus() override {}

    ProgramSlot editor;
    plat::NamedEvent editorEvent;
    // How long a started editor has to signal that it takes messages before
    // the line is sent anyway (a slow machine's tests give it longer).
    long editorStartWaitMs = 1000;
    MYHTML* helpView() const { return help_.get(); }

  private:
    void onClose();
    void startEditor();
    void listStates();
    void listUserVariables();
    void showUserMemory();
    bool listingShown_ = false;
    int selected_ = -1;
    std::unique_ptr<MYHTML> help_;
};

class KslcApp {
  public:
    KslcApp(std::string commandLine, std::string workDir);
    ~KslcApp();
    // Runs the program to its end; the exit code (1: no errors).
    int run();
    // Without a display the program runs without its window: its lines go
    // to standard error and it ends with the run.
    bool headless = false;

    std::unique_ptr<KslcWindow> window_;

  private:
    int showUsage(KslcWindow& w);
    void showAtStart(KslcWindow& w);
    KslRunResult compile(KslcWindow& w);
    void report(KslcWindow& w, const KslRunResult& result);
    std::string commandLine_;
    std::string workDir_;
    KslcCommandLine line_;
    std::unique_ptr<XnrDataBase> db_;
};
