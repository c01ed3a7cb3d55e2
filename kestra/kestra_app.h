#pragma once
// The application object of KESTRA. It builds what the whole process shares
// (window classes, fonts, message colours, the plot viewer's events), reads
// the command line, creates the per-axis variable table, the one
// controller-network object and the main window, and filters every message
// of the GUI thread before the windows see it: the program's function keys,
// the keyboard mode, the Alt keys and the thread messages other programs post.
// At exit it frees what it made and, when the user chose one of the two
// environment commands, packs or unpacks the environment bundle and starts the
// program again.
//
// Class chain: MyApp (the window hooks, which do nothing here), SvLdEnvAppl
// (the environment actions), myapp (start, filter, exit).
//
// GUI thread only.
#include <array>
#include <memory>
#include <string>

#include "mainwin/command_line.h"
#include "platform/gui/dc.h"
#include "platform/gui/message_filter.h"
#include "platform/sys/raw_file.h"
#include "toolkit/ui/name_field_factory.h"
#include "toolkit/ui/window_state.h"

class AxisVarTable;
class MainWindowLink;
class myXNR;
class StartScan;
class mywindow;
class textFont;
class WorkDirPopup;

// What happens at exit: -1 no application object exists, 0 nothing,
// 1 pack the environment, 2 unpack it.
extern int envAction;
enum : int { EnvActionNone = 0, EnvActionPack = 1, EnvActionUnpack = 2 };

// The message panes' eight colour pairs, taken from the program's message
// colour table when the application object starts.
constexpr int MessagePaneColourCount = 16;
extern std::array<plat::Colorref, MessagePaneColourCount> messagePaneColours;
// The small Arial font and the 10 x 20 bitmap font of the start-up (the
// latter null outside a run of the application, which makes and frees it).
extern plat::Font smallArialFont;
extern std::unique_ptr<textFont> largeTextFont;

// Window classes the application registers; the main window's comes first.
constexpr int AppWindowClassCount = 24;
constexpr const char* MainWindowClassName = "mainclA";
constexpr int MainWindowWidth = 950;
constexpr int MainWindowHeight = 750;

// Thread messages that other programs post to this one.
enum : uint32_t { ThreadMsgClose = 3024, ThreadMsgBringToTop = 3025 };

// The predefined variable that receives the start notice (-1) at start-up.
constexpr int StartNoticeSystemVar = 32; // "rstpipe"
constexpr uint32_t StartNoticeValue = 0xFFFFFFFFu;

class MyApp : public WindowHooks {
  public:
    int windowCreated(BaseWin*) override { return 1; }
    void windowDestroyed(uint32_t) override {}
    void windowActivated(uint32_t) override {}
};

class SvLdEnvAppl : public MyApp {
  public:
    SvLdEnvAppl();
    ~SvLdEnvAppl() override;
    SvLdEnvAppl(const SvLdEnvAppl&) = delete;
    SvLdEnvAppl& operator=(const SvLdEnvAppl&) = delete;

    // Acts on envAction once and returns the framework's exit result.
    virtual int ExitInstance();
    // Packs the "*.sav" files of the settings directory and the captured XNR
    // configuration path into the environment file. 0 on success.
    int packEnvironment();

    // The environment file chosen by "Save all environment..." or "Load all
    // environment..."; closed at exit.
    plat::RawFile envFile;
    std::string envFilePath;
    long startMode = 0;
    // Root directory + system file of the database, captured by a save.
    std::string xnrConfigPath;
    // This run's program name and command line (arguments only), for the re-run.
    std::string programName = "kestra";
    std::string commandLine;
    // The message loop's result.
    int frameworkExitCode = 0;
};

class myapp : public SvLdEnvAppl {
  public:
    myapp(std::string programName, std::string commandLine);
    ~myapp() override;

    // Start-up: true to run, false to end at once (no main window).
    bool InitInstance();
    // True when the message was consumed.
    bool PreTranslateMessage(const plat::FilterMessage& m);
    // Frees what the start made, then the environment action. The settings
    // files that the main window's close and this exit could not save are
    // shown in one box first.
    int ExitInstance() override;

    // InitInstance, the message loop until the main window is gone, ExitInstance.
    int run();
    // The start has ended: the link's first scan of the network (which runs
    // while the main window is up) and what the start does with its results.
    bool startComplete() const { return startComplete_; }

    // The network object: the main window's once it has taken it, null after
    // the close has deleted it.
    myXNR* network() const;
    AxisVarTable* axisTable() const { return axisTable_.get(); }
    WorkDirPopup* workDirMenu() const { return workDirMenu_.get(); }
    mywindow* mainFrame() const { return window_.get(); }

  private:
    void registerWindowClasses();
    void openNetwork();
    bool createMainWindow();
    void attachMainWindow();
    void queueStartNotice();
    // What the start does once the network's scan has ended.
    void finishStart();
    bool filterChar(const plat::FilterMessage& m);
    bool filterKeyDown(const plat::FilterMessage& m);
    bool filterSysKeyDown(const plat::FilterMessage& m);
    bool filterThreadMessage(const plat::FilterMessage& m);
    // Keyboard mode: queues a write of `value` to the key target of the main
    // window's current axis.
    bool keyModeWrite(uint32_t value);
    bool mainWindowAlive() const;
    void exitSaves();

    KestraCommandLine parsed_;
    std::unique_ptr<AxisVarTable> axisTable_;
    // Made by the start; the main window takes it when it is made, and its
    // close deletes it.
    std::unique_ptr<myXNR> net_;
    // Its close destroys the window; the object goes at the exit.
    std::unique_ptr<mywindow> window_;
    std::unique_ptr<MainWindowLink> link_;
    std::unique_ptr<WorkDirPopup> workDirMenu_;
    bool filterInstalled_ = false;
    std::unique_ptr<StartScan> startScan_;
    bool startComplete_ = false;
    // The name fields of every window complete names from the database of
    // the controller interface they were made for.
    std::unique_ptr<NameFieldFactory> nameFields_;
};

// The running application object as an SvLdEnvAppl; null after the error box
// "Fail to get main application object" when none runs.
SvLdEnvAppl* currentEnvApp();
// The working-directory menu of the running application, or null.
WorkDirPopup* workDirMenu();
// The text as given: the hook where user-interface texts would be translated;
// kept for the windows' captions, though none passes through it yet.
const char* uiText(const char* text);
