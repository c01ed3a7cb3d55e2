#include "kestra/kestra_app.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "algo/algo_services.h"
#include "algo/ui/base_simu_win.h"
#include "comm/frames.h"
#include "comm/ui/my_xnr.h"
#include "comm/ui/name_fields.h"
#include "comm/xnr_database.h"
#include "firmware/firmware_services.h"
#include "firmware/firmware_windows.h"
#include "grafvue/grafvue_services.h"
#include "kestra/command_line_window.h"
#include "kestra/main_window.h"
#include "kestra/start_scan.h"
#include "kestra/work_dir_menu.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/environment_bundle.h"
#include "platform/gui/keys.h"
#include "platform/gui/window.h"
#include "platform/sys/last_error.h"
#include "platform/sys/log.h"
#include "platform/sys/process.h"
#include "platform/sys/save_failures.h"
#include "platform/sys/user_prompt.h"
#include "scope/rec_win.h"
#include "scope/scope_services.h"
#include "toolkit/file_bundle.h"
#include "toolkit/os_error.h"
#include "toolkit/save_pass.h"
#include "toolkit/settings.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/toolkit_init.h"

int envAction = -1;
std::array<plat::Colorref, MessagePaneColourCount> messagePaneColours{};
plat::Font smallArialFont{"Arial", 12, 10, false};
std::unique_ptr<textFont> largeTextFont;

namespace {

constexpr const char* KestraAppTag = "app";
constexpr const char* SettingsComFile = "com.sav";
constexpr uint32_t ClipSiblings = 0x04000000u;
// Class styles: double clicks; "global" classes also own their device context.
constexpr uint32_t ClassDblClks = 0x8;
constexpr uint32_t ClassOwnDc = 0x20;
constexpr uint32_t ClassGlobal = 0x4000;
constexpr uint32_t StyleG = ClassGlobal | ClassOwnDc | ClassDblClks;
constexpr uint32_t StyleD = ClassDblClks;
// Key-data word of a first key press: repeat count 1, not extended, key up before.
constexpr plat::LParam firstPress(int scanCode) {
    return static_cast<plat::LParam>(scanCode) * 65536 + 1;
}
enum : int { ScanF1 = 0x3B, ScanF4 = 0x3E, ScanF6 = 0x40, ScanF7 = 0x41, ScanF9 = 0x43, ScanF12 = 0x58 };
constexpr plat::WParam VkGrave = 0xC0;
constexpr int EmergencyStopRow = 1; // "#EmrgStop"
// The message panes' pairs from the message colour table.
constexpr std::array<int, MessagePaneColourCount> MessagePaneColourIndex{38, 33, 22, 33, 36, 36, 17, 17,
                                                                         3,  3,  8,  8,  37, 37, 31, 31};

struct ClassRow {
    const char* name;
    plat::Colorref background;
    int icon;
    int cursor; // 0: the system's arrow
    uint32_t style;
};
constexpr ClassRow WindowClasses[AppWindowClassCount] = {
    {MainWindowClassName, plat::rgb(212, 208, 200), 101, 0, StyleG},
    {"helpclname", plat::rgb(255, 255, 255), 224, 0, StyleG},
    {"dcblCl", plat::rgb(220, 220, 200), 143, 0, StyleG},
    {"encCl", plat::rgb(220, 210, 230), 144, 0, StyleG},
    {"tercl1", plat::rgb(255, 255, 255), 223, 118, StyleG},
    {"terclkes", plat::rgb(230, 255, 255), 101, 118, StyleG},
    {"scopeclkes", plat::rgb(212, 208, 200), 196, 0, StyleG},
    {"scopecldcbl", plat::rgb(220, 220, 205), 196, 118, StyleG},
    {"scopeCl", plat::rgb(0, 0, 0), 101, 104, StyleG},
    {"algCl", plat::rgb(255, 255, 205), 128, 0, StyleD},
    {"algClG", plat::rgb(225, 255, 200), 242, 0, StyleD},
    {"tipCl", plat::rgb(185, 185, 175), 128, 0, StyleG},
    {"istepCl", plat::rgb(255, 240, 200), 101, 0, StyleG},
    {"kslruncl", plat::rgb(240, 240, 255), 101, 0, StyleG},
    {"stwin", plat::rgb(212, 208, 200), 132, 104, StyleG},
    {"tasklist", plat::rgb(212, 208, 200), 131, 104, StyleG},
    {"propCl", plat::rgb(220, 220, 202), 155, 0, StyleG},
    {"propGroupCl", plat::rgb(200, 230, 212), 155, 0, StyleG},
    {"scopeClxy", plat::rgb(0, 0, 0), 145, 104, StyleG},
    {"axisdisCl", plat::rgb(255, 230, 190), 101, 0, StyleG},
    {"xyclname", plat::rgb(180, 220, 230), 206, 0, StyleG},
    {"bodeviewCl", plat::rgb(220, 220, 220), 230, 0, StyleG},
    {"arraywinCl", plat::rgb(215, 175, 100), 249, 0, StyleG},
    {"axiswinCl", plat::rgb(240, 240, 220), 253, 0, StyleG},
};

// The two arrays of 8 bitmaps (resources 207 to 222, odd and even ids).
constexpr int AppBitmapFirstId = 207;
std::array<plat::Bitmap, 8> appBitmapsOdd;
std::array<plat::Bitmap, 8> appBitmapsEven;

myapp* runningApp = nullptr;

constexpr unsigned MsgAppLinkLost = plat::WmUser + 1;
constexpr unsigned MsgAppUpdateTitle = plat::WmUser + 2;
constexpr unsigned MsgAppStateRefresh = plat::WmUser + 3;
constexpr unsigned MsgAppNotifyLoaders = plat::WmUser + 4;

} // namespace

// The main window as the controller-network object sees it. The receive
// thread calls it, so it only reads values and queues: a lost link reaches the
// window's widgets through a post to this object's own hidden window.
class MainWindowLink final : public MainParLink, public plat::Window {
  public:
    explicit MainWindowLink(mywindow* window) : window_(window), windowId_(window->id()) {
        plat::CreateParams p;
        p.style = plat::WsPopup;
        p.title = "kestra link";
        create(p);
    }
    ~MainWindowLink() override {
        if (alive()) destroy();
    }
    XnrWindowId windowId() const override { return windowId_; }
    XnrWindowId stateWordWindow() const override { return window_->stateWordWindowId(); }
    int stateWordWindowCount() const override { return window_->stateWordWindowWords(); }
    XnrWindowId taskListWindow() const override { return window_->taskListWindow(); }
    int currentSlave() const override { return window_->context().currentAxis; }
    // The receive thread asks: the window does it on its own thread.
    void requestStateRefresh() override { plat::postMessage(id(), MsgAppStateRefresh, 0, 0); }
    void updateTitle() override { plat::postMessage(id(), MsgAppUpdateTitle, 0, 0); }
    void notifyLoaders() override { plat::postMessage(id(), MsgAppNotifyLoaders, 0, 0); }
    void logControllerMessage(const std::string& line) override { window_->logControllerMessage(line); }
    void onLinkLost() override { plat::postMessage(id(), MsgAppLinkLost, 0, 0); }
    void restartRequestNumbering() override {}
    void taskListReply(int field, int offset, std::span<const uint8_t> payload, int code) override {
        window_->taskListReply(field, offset, payload, code);
    }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg == MsgAppUpdateTitle) {
            if (window_->alive()) window_->updateTitle();
            return 0;
        }
        if (msg == MsgAppStateRefresh) {
            if (window_->alive()) window_->requestStateRefresh();
            return 0;
        }
        if (msg == MsgAppNotifyLoaders) {
            if (window_->alive()) window_->notifyLoaders();
            return 0;
        }
        if (msg != MsgAppLinkLost) return defWindowProc(msg, wParam, lParam);
        if (window_->alive()) window_->onLinkLost();
        return 0;
    }

  private:
    mywindow* window_;
    const XnrWindowId windowId_;
};

namespace {

// The directory of the settings files: "XNR_SAV" when set, else the current one.
std::string settingsDirectory() {
    std::string dir;
    if (!readSetting("Environment", "XNR_SAV", dir)) dir.clear();
    return dir;
}

std::string formatName(const char* format, const std::string& name) {
    std::string out = format;
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, name);
    return out;
}

} // namespace

// ---- SvLdEnvAppl ---------------------------------------------------------------------------------

SvLdEnvAppl::SvLdEnvAppl() {
    envAction = EnvActionNone;
}

SvLdEnvAppl::~SvLdEnvAppl() {
    envAction = -1;
}

int SvLdEnvAppl::packEnvironment() {
    std::string errorText;
    int rc = ::packEnvironment(envFile, settingsDirectory(), xnrConfigPath, errorText);
    // A pack that failed part-way keeps the environment file that was there.
    if (rc != 0) {
        envFile.abandon();
    } else if (!envFile.close()) {
        rc = 1;
        errorText = "Fail to write file '" + envFilePath + "'";
    }
    if (rc != 0 && !errorText.empty())
        plat::userPrompt().messageBox(errorText, "", plat::MbOk | plat::MbIconError);
    return rc;
}

int SvLdEnvAppl::ExitInstance() {
    if (envAction == EnvActionNone || envAction < 0) return frameworkExitCode;
    {
        // The bundle's writer and reader show their own errors: their files
        // are not settings files of the exit's report.
        plat::SaveFailureCollector ownReport;
        if (envAction == EnvActionPack) {
            packEnvironment();
        } else if (envFile.valid() && envFile.seek(0)) {
            unpackEnvironment(envFile, settingsDirectory());
        }
        envFile.close();
    }
    envAction = EnvActionNone;
    if (startMode != 0) {
        // Started by another program: that program starts us again.
        plat::userPrompt().messageBox(
            formatName("Operation ended successfully\n you may run %s again.", programName), "", plat::MbOk);
        return frameworkExitCode;
    }
    std::vector<std::string> args = plat::splitCommandLine(commandLine);
    args.insert(args.begin(), programName);
    const int pid = plat::startProcess(args, nullptr);
    if (pid < 0) {
        showOsError(formatName("Fail to rerun %s", programName), plat::MbIconError);
        return frameworkExitCode;
    }
    // The new instance runs on its own; a reaper collects it should it end
    // while we still run.
    plat::ChildProcess(pid).releaseToReaper();
    return frameworkExitCode;
}

// ---- myapp ---------------------------------------------------------------------------------------

myapp::myapp(std::string program, std::string line) {
    programName = std::move(program);
    commandLine = std::move(line);
    runningApp = this;
}

myapp::~myapp() {
    // Normally the close and the exit ran; an object dropped while its window
    // still lives closes it here, so nothing outlives what it uses.
    if (window_ != nullptr && window_->alive() && !window_->closeSequence() && window_->alive())
        window_->destroy();
    if (window_ != nullptr || axisTable_ || workDirMenu_) ExitInstance();
    if (filterInstalled_) {
        plat::setMessageFilter(nullptr);
        plat::stopThreadMessagePump();
    }
    setWindowHooks(nullptr);
    if (runningApp == this) runningApp = nullptr;
}

bool myapp::mainWindowAlive() const {
    return window_ != nullptr && window_->alive();
}

void myapp::registerWindowClasses() {
    std::lock_guard lock(windowClassLock());
    for (const ClassRow& row : WindowClasses) {
        if (plat::findWindowClass(row.name)) continue;
        plat::WindowClass wc;
        wc.name = row.name;
        wc.style = row.style;
        wc.hasBackground = true;
        wc.background = plat::solidBrush(row.background);
        wc.icon = std::to_string(row.icon);
        wc.cursor = row.cursor == 0 ? std::string("arrow") : std::to_string(row.cursor);
        plat::registerWindowClass(wc);
    }
}

namespace {

constexpr const char* EnvFilter = "TVO environment file (*.tvw) | *.tvw||";

std::string formatPath(const char* format, const std::string& path) {
    std::string out = format;
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, path);
    return out;
}

// "Save all environment..." and "Load all environment...": the bundle is
// written or read only at exit, after every window has written its settings
// file, so here the file is only chosen and opened and the program closed.
bool environmentCommand(bool save, XnrInt* net, plat::Window* owner) {
    SvLdEnvAppl* app = currentEnvApp();
    if (app == nullptr) return false;
    plat::FileDialogRequest r;
    r.save = save;
    r.defaultExt = "tvw";
    r.filter = EnvFilter;
    r.initialPath = ".";
    r.overwritePrompt = save;
    std::string path;
    if (!plat::userPrompt().fileDialog(r, path)) return false;
    plat::RawFile f = save ? plat::RawFile::createWrite(path) : plat::RawFile::openRead(path);
    if (!f.valid()) {
        plat::userPrompt().messageBox(
            formatPath(save ? "Cant open file: '%s' for writing" : "Cant open file: '%s'", path), "",
            plat::MbOk | plat::MbIconError);
        return false;
    }
    app->envFile = std::move(f);
    app->envFilePath = path;
    if (save && net != nullptr) net->loadDbFile(app->xnrConfigPath);
    envAction = save ? EnvActionPack : EnvActionUnpack;
    if (owner != nullptr) plat::postMessage(owner->id(), plat::WmClose, 0, 0);
    return true;
}

} // namespace

// The command line's directory and file when it gave both, else the current
// path of the working-directory list (empty: the settings decide).
void myapp::openNetwork() {
    workDirMenu_ = std::make_unique<WorkDirPopup>(nullptr);
    workDirMenu_->setEnvironmentCommand(environmentCommand);
    std::string dir = parsed_.xnrDir;
    std::string file = parsed_.xnrFile;
    if (!parsed_.haveTexts) {
        dir = workDirMenu_->list().directory;
        file = workDirMenu_->list().file;
    }
    net_ = std::make_unique<myXNR>(false, file, dir, SettingsComFile, WorkDirListFileName);
    myXNR* net = net_.get();
    workDirMenu_->setNetwork(net);
    // The link's first session scans the network on a worker; the start
    // goes on with the main window and finishes when the scan has ended.
    startScan_->expect(net, [this] { finishStart(); });
    net->setSessionScanHost(startScan_.get());
    // Mode 0 owns the controllers and serves other stations through the
    // local relay; every other mode is a remote station.
    if (startMode == 0) {
        net->openCommunication();
        if (net->openLocalNet() != 0) logWarn(KestraAppTag, "the local network relay does not listen");
    } else {
        net->startRemoteNet();
    }
    net->setSessionScanHost(nullptr);
    if (!net->sessionScanPending()) startScan_->forget();
}

myXNR* myapp::network() const {
    return window_ != nullptr ? window_->networkObject() : net_.get();
}

bool myapp::createMainWindow() {
    // The window takes the network object. One that cannot be made deletes
    // it on its way out, having let the menu and the axis table go of it.
    auto w = std::make_unique<mywindow>(std::move(net_), axisTable_.get());
    const uint32_t style = plat::WsOverlappedWindow | plat::WsClipChildren | ClipSiblings;
    if (!w->Create(MainWindowClassName, "", style, plat::Rect{0, 0, MainWindowWidth, MainWindowHeight}))
        return false;
    window_ = std::move(w);
    return true;
}

void myapp::attachMainWindow() {
    myXNR* net = network();
    link_ = std::make_unique<MainWindowLink>(window_.get());
    net->setMainWindow(link_.get());
    axisTable_->setOwner(window_.get());
    workDirMenu_->setOwner(window_.get());
    // The exit reports the close's failed saves with its own.
    window_->holdSaveReport(true);
    if (window_->commandLine != nullptr) net->setStatusTerminal(window_->commandLine);
    net->printlStore().setInterpreter(std::make_unique<KSL_INTREP_KES>(*window_, net));
}

void myapp::queueStartNotice() {
    // Refused (nothing queued) when the database does not define the variable.
    const int rc = network()->sendWriteByIndex(0, StartNoticeSystemVar, 0, StartNoticeValue);
    if (rc != 0) logDebug(KestraAppTag, "no start notice: %d", rc);
}

namespace {
// A controller interface's database as the name fields read it. Made once
// per interface and kept for the program's life: the fields keep a plain
// pointer to it.
class AppNameSource final : public XnrNameSource {
  public:
    explicit AppNameSource(const XnrInt* net) : net_(net) {}
    void withDatabase(const std::function<void(const XnrDataBase*)>& use) const override {
        net_->withDatabase(use);
    }

  private:
    const XnrInt* net_;
};

const XnrNameSource* appNameSource(XnrInt* net) {
    static std::mutex lock;
    static std::map<const XnrInt*, std::unique_ptr<AppNameSource>> sources;
    if (net == nullptr) return nullptr;
    std::lock_guard g(lock);
    auto& s = sources[net];
    if (!s) s = std::make_unique<AppNameSource>(net);
    return s.get();
}
} // namespace

bool myapp::InitInstance() {
    plat::ensureGuiApp();
    setWindowHookSwitch(false);
    setWindowHooks(this);
    initToolkit();
    installResourceArt();
    setRecordServices(&scopeRecordServices());
    registerFirmwareWindows();
    if (!startScan_) startScan_ = std::make_unique<StartScan>();
    for (int k = 0; k < 8; ++k) {
        appBitmapsOdd[static_cast<size_t>(k)] = loadBitmapResource(AppBitmapFirstId + 2 * k);
        appBitmapsEven[static_cast<size_t>(k)] = loadBitmapResource(AppBitmapFirstId + 2 * k + 1);
    }
    const auto& colours = messageColorTable();
    for (int k = 0; k < MessagePaneColourCount; ++k)
        messagePaneColours[static_cast<size_t>(k)] = colours[static_cast<size_t>(MessagePaneColourIndex[k])];
    setPlotViewerFinder(findPlotViewerProgram);
    if (!openPlotViewerEvents()) logDebug(KestraAppTag, "the plot viewer's events are not available");
    registerWindowClasses();
    nameFields_ = std::make_unique<XnrNameFieldFactory>(appNameSource);
    setNameFieldFactory(nameFields_.get());
    if (!largeTextFont) largeTextFont = std::make_unique<textFont>(nullptr, "myFontm.bmm", 10, 20, true);

    parsed_ = parseKestraCommandLine(commandLine);
    startMode = parsed_.startMode;
    axisTable_ = std::make_unique<AxisVarTable>();
    openNetwork();
    axisTable_->setNetwork(net_.get());
    if (!createMainWindow()) return false;
    attachMainWindow();
    myXNR* net = network();
    net->stopHistory();
    window_->show(plat::SwShow);
    // A scan that ended while the window was made ends the start now.
    if (!net->sessionScanPending())
        finishStart();
    else if (!net->sessionScanRunning())
        startScan_->takeEnd();

    plat::setMessageFilter([this](const plat::FilterMessage& m) { return PreTranslateMessage(m); });
    filterInstalled_ = true;
    if (!plat::startThreadMessagePump())
        logDebug(KestraAppTag, "no thread messages: error %d", plat::lastError());
    return true;
}

// Also after a scan that the link's close ended: when that close was the
// program's, the main window has deleted the network object.
void myapp::finishStart() {
    if (!mainWindowAlive() || network() == nullptr) return;
    queueStartNotice();
    // Also resolves the keyboard-mode target of the chosen axis.
    window_->fillControllerList();
    window_->showStatus();
    if (window_->commandLine != nullptr) window_->commandLine->setSlave(window_->context().currentAxis);
    if (window_->editor != nullptr) window_->editor->SetEditMode(window_->editor->editMode(), 1);
    installGlyph20();
    startComplete_ = true;
    logInfo(KestraAppTag, "start complete");
}

int myapp::run() {
    if (!InitInstance()) {
        ExitInstance();
        return frameworkExitCode;
    }
    // The loop ends when the main window's close has destroyed it.
    while (mainWindowAlive())
        plat::runMessageLoopUntil([this] { return !mainWindowAlive(); });
    frameworkExitCode = 0;
    return ExitInstance();
}

int myapp::ExitInstance() {
    exitSaves();
    return SvLdEnvAppl::ExitInstance();
}

// What the start made goes; the files that the close and this could not save
// are one report.
void myapp::exitSaves() {
    SavePass pass(window_ != nullptr ? window_->takeHeldSaveFailures() : std::vector<plat::SaveFailure>{});
    if (filterInstalled_) {
        plat::setMessageFilter(nullptr);
        plat::stopThreadMessagePump();
        filterInstalled_ = false;
    }
    // The close destroyed the window and deleted the network object; a window
    // that never closed deletes it here.
    window_.reset();
    link_.reset();
    if (workDirMenu_) {
        workDirMenu_->close();
        workDirMenu_.reset();
    }
    axisTable_.reset();
    if (nameFields_) {
        setNameFieldFactory(nullptr);
        nameFields_.reset();
    }
    largeTextFont.reset();
    releaseToolkitFonts();
    closePlotViewerEvents();
    pass.report();
}

// ---- the message filter --------------------------------------------------------------------------

bool myapp::keyModeWrite(uint32_t value) {
    const MainWindowContext& context = window_->context();
    myXNR* net = network();
    if (context.keyboardMode == 0 || context.keyTargetAddress == NoAddress || net == nullptr) return false;
    const int axis = context.currentAxis;
    bool extended = false;
    net->withDatabase([&](const XnrDataBase* db) {
        extended = db != nullptr && !db->isBadSlave(axis) && db->extendedFrames[axis] != 0;
    });
    ComFrame f{};
    buildWriteFrame(f, static_cast<uint32_t>(context.keyTargetAddress), axis, value, extended, true);
    net->putwait(f, 0, ReqSendOnly, {}, nullptr, nullptr, false, false);
    return true;
}

bool myapp::filterChar(const plat::FilterMessage& m) {
    BaseSimuWin* editor = window_->editor;
    if (editor == nullptr) return false;
    myXNR* net = network();
    switch (m.wParam) {
    case 2: // Ctrl+B
        if (net != nullptr) net->openBootWindow(window_->context().currentAxis);
        return true;
    case 5: // Ctrl+E
        editor->toggleEditMode();
        return true;
    case 6: // Ctrl+F
        editor->openFind();
        return true;
    case 7: // Ctrl+G
        startPlotViewer("");
        return true;
    case 12: // Ctrl+L
        if (window_->scope != nullptr) window_->scope->clearPlots(1);
        return true;
    case 14: // Ctrl+N
        if (net != nullptr) net->openComSetup(false);
        return true;
    case 19: // Ctrl+S
        editor->Save();
        return true;
    case 21: // Ctrl+U
        if (net != nullptr) net->openKslWindow(window_->context().currentAxis);
        return true;
    case 23: // Ctrl+W
        editor->toggleFloat();
        return true;
    default:
        return false;
    }
}

bool myapp::filterKeyDown(const plat::FilterMessage& m) {
    if (keyModeWrite(static_cast<uint32_t>(m.wParam))) return true;
    if (recordWindowKey(m.window, m.msg, m.wParam)) return true;
    plat::Window* receiver =
        window_->editor != nullptr ? window_->editor->context().keyReceiverWindow : nullptr;
    if (receiver != nullptr && receiver->alive() && m.window == receiver->id()) {
        receiver->windowProc(m.msg, m.wParam, m.lParam);
        return true;
    }
    // Only a first press acts: a held key repeats with another key-data word.
    if (m.lParam == firstPress(ScanF12)) {
        if (axisTable_ != nullptr) axisTable_->runFunction(EmergencyStopRow);
    } else if (m.lParam == firstPress(ScanF1)) {
        window_->openWindowHelp(m.window);
    } else if (m.lParam == firstPress(ScanF4)) {
        if (window_->scope != nullptr) window_->scope->toggleFloat();
    } else if ((m.lParam == firstPress(plat::ScanPageUp) || m.lParam == firstPress(plat::ScanPageDown)) &&
               window_->scope != nullptr &&
               (m.window == window_->id() || window_->scope->ownsWindow(m.window))) {
        // PageDown starts and stops the scope, PageUp steps its layout.
        window_->scope->onScopeKey(m.lParam == firstPress(plat::ScanPageUp) ? plat::ScanPageUp
                                                                            : plat::ScanPageDown);
    } else if (m.lParam == firstPress(ScanF7)) {
        if (window_->editor != nullptr) window_->editor->compileAxis();
    } else if (m.lParam == firstPress(ScanF9)) {
        window_->raiseNextToolWindow();
    } else if (m.lParam == firstPress(ScanF6)) {
        window_->show(plat::SwRestore);
        window_->setForeground();
    } else {
        return false;
    }
    return true;
}

// Every Alt key is consumed, so neither Alt+F4 nor a menu mnemonic acts.
bool myapp::filterSysKeyDown(const plat::FilterMessage& m) {
    const plat::WParam vk = m.wParam;
    if (vk == VkGrave) {
        window_->selectSlaveByKey(0);
    } else if (vk >= '0' && vk <= '9') {
        window_->selectSlaveByKey(static_cast<int>(vk - '0'));
    } else if (vk == 'X') {
        window_->selectNextAxisRow();
    }
    return true;
}

// Close and bring-to-top come from any program of this user (the layer
// checks the user); the compile workflow's messages are checked against the
// compiler this program started by their handler.
bool myapp::filterThreadMessage(const plat::FilterMessage& m) {
    if (m.msg == ThreadMsgClose) {
        plat::postMessage(window_->id(), plat::WmClose, 0, 0);
    } else if (m.msg == ThreadMsgBringToTop) {
        bringToTop(plat::findWindow(static_cast<plat::WindowId>(m.wParam)), 0);
    } else {
        plat::ThreadMessage t;
        t.msg = m.msg;
        t.wParam = static_cast<int64_t>(m.wParam);
        t.lParam = static_cast<int64_t>(m.lParam);
        t.senderPid = m.senderPid;
        handleCompilerMessage(t, network());
    }
    return true;
}

bool myapp::PreTranslateMessage(const plat::FilterMessage& m) {
    if (!mainWindowAlive()) return false;
    if (m.window == 0) return filterThreadMessage(m);
    switch (m.msg) {
    case plat::WmChar:
        return filterChar(m);
    case plat::WmKeyUp:
        return keyModeWrite(0);
    case plat::WmKeyDown:
        return filterKeyDown(m);
    case plat::WmSysKeyDown:
        return filterSysKeyDown(m);
    default:
        return false;
    }
}

// ---- process-wide access -------------------------------------------------------------------------

SvLdEnvAppl* currentEnvApp() {
    if (runningApp == nullptr) {
        plat::userPrompt().messageBox("Fail to get main application object", "Error",
                                      plat::MbOk | plat::MbIconError | plat::MbTopmost |
                                          plat::MbSetForeground);
        return nullptr;
    }
    return runningApp;
}

WorkDirPopup* workDirMenu() {
    return runningApp != nullptr ? runningApp->workDirMenu() : nullptr;
}

const char* uiText(const char* text) {
    return text;
}
