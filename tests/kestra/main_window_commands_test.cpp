// Commands, messages and close of the main window against the simulated
// network: the close order (settings files before the network object goes),
// a refused close, the precision items, the mode refresh of pages and
// variable tables, the axis-error label and the notice of a missing window.
#include <gtest/gtest.h>

#include <QTest>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/com_error_text.h"
#include "comm/ksl_launch.h"
#include "comm/ui/com_status_window.h"
#include "comm/ui/my_xnr.h"
#include "comm/ui/port_info.h"
#include "comm/ui/traffic_window.h"
#include "firmware/firmware_services.h"
#include "grafvue/core/viewer_program.h"
#include "kestra/command_line_window.h"
#include "kestra/main_window.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/service_notice.h"
#include "mainwin/ui/help_view.h"
#include "mainwin/ui/widget_family.h"
#include "mainwin/xnr_obj.h"
#include "platform/gui/menu.h"
#include "platform/gui/window.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "scope/rec_win.h"
#include "scope/scope_services.h"
#include "temp_dir.h"
#include "tests/comm/comhand_support.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tests/kestra/main_window_fixture.h"
#include "tests/support/quiet_main_par_link.h"
#include "tests/tools/standin_client.h"
#include "toolkit/plot_viewer_names.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

using xnrfix::varLine;

// Slave 0 "servo" with axis X; it takes the GUI-alive signal.
std::string writeCommandsDb(const std::string& parent) {
    const std::string root = parent + "/commands db/";
    xnrfix::writeLines(root + "system.xnr", {"servo 0"}, false);
    xnrfix::writeLines(root + "servo/servo.vrs",
                       xnrfix::sortedLines({varLine(xnrfix::modelId(NormalCoreTypeExample), 0x1000, 4, 1),
                                            varLine("guiIsActive", 0x1010, 4, 1),
                                            varLine("Xen", 0x2000, 4, 1), varLine("Xvel_max", 0x2004, 4, 1)}),
                       false);
    xnrfix::writeLines(root + "servo/servo.stt", {"Xdsbl 0 1"}, false);
    return root;
}

// The simulated link that notes, when the program tells the slaves it is
// gone (GUI-alive with 0) and when the link closes, what `probe` says then.
class RecordingLink : public Link {
  public:
    RecordingLink(sim::SimEngine& engine, std::function<void(const char*)> probe)
        : inner_(engine), probe_(std::move(probe)) {}
    int open() override { return inner_.open(); }
    int send(std::span<const uint8_t> frame) override {
        if (frame.size() >= 6 && frame[3] == CmdGuiAlive && frame[4] == 0 && frame[5] == 0) probe_("gone");
        return inner_.send(frame);
    }
    int receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) override {
        if (dead_.load()) {
            got = 0;
            return LinkReadFail;
        }
        return inner_.receive(buf, timeout, got);
    }
    void interrupt() override { inner_.interrupt(); }
    // The medium goes away: every read fails from now on.
    void kill() {
        dead_.store(true);
        inner_.interrupt();
    }
    void close() override {
        probe_("close");
        inner_.close();
    }

  private:
    SimInProcLink inner_;
    std::function<void(const char*)> probe_;
    std::atomic<bool> dead_{false};
};

// The main window with a scripted answer to the close's save question.
class TestWindow : public mywindow {
  public:
    using mywindow::mywindow;
    int saveAnswer = plat::IdYes;
    int saveQuestions = 0;

  protected:
    int querySaveDiagram() override {
        ++saveQuestions;
        return saveAnswer;
    }
};

const char* const MainSettingsFiles[] = {"kesstra.sav", "kesgenvarmain.sav", "kesnamebox.sav",
                                         "axtestterm.sav"};

class MainWindowCommandsTest : public kestratest::MainWindowNetFixture {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startEngine(writeCommandsDb));
        auto probe = [this](const char* what) { onLinkProbe(what); };
        std::unique_ptr<myXNR> opened;
        auto recording = std::make_unique<RecordingLink>(*engine, probe);
        medium = recording.get();
        ASSERT_NO_FATAL_FAILURE(openNetwork(std::move(recording), opened));
        net = opened.get();
        table.setNetwork(net);
        win = std::make_unique<TestWindow>(std::move(opened), &table);
        ASSERT_TRUE(win->Create("kestramain", "commands", plat::WsOverlappedWindow, {20, 20, 1005, 800}));
        table.setOwner(win.get());
        link = std::make_unique<QuietMainParLink>(win->id());
        net->setMainWindow(link.get());
        setServiceNoticeSink([this](const std::string& text, uint32_t) { notices.push_back(text); });
    }
    void TearDown() override {
        setServiceNoticeSink({});
        // A window that was not closed deletes the network object it owns.
        myXNR* left = win ? win->networkObject() : nullptr;
        if (left != nullptr) left->setMainWindow(nullptr);
        win.reset();
        table.setNetwork(nullptr);
    }

    void onLinkProbe(const char* what) {
        Probe p{what, {}, win && win->alive()};
        for (const char* f : MainSettingsFiles)
            p.files.push_back(std::filesystem::exists(dir.file(f)));
        probes.push_back(p);
    }
    void command(unsigned id) { win->sendMessage(plat::WmCommand, id, 0); }
    int settingsFilesPresent() const {
        int n = 0;
        for (const char* f : MainSettingsFiles)
            n += std::filesystem::exists(dir.file(f)) ? 1 : 0;
        return n;
    }
    // Every item of the menu tree with `id`: (text, flags).
    static void findItems(const plat::Menu& m, unsigned id,
                          std::vector<std::pair<std::string, unsigned>>& out) {
        for (int i = 0; i < m.itemCount(); ++i) {
            if (const plat::Menu* sub = m.subMenu(i))
                findItems(*sub, id, out);
            else if (m.itemId(i) == id)
                out.emplace_back(m.itemText(i), m.itemFlags(i));
        }
    }

    struct Probe {
        std::string what;
        std::vector<bool> files;
        bool windowAlive;
    };
    unsigned menuFlags(unsigned id) const {
        std::vector<std::pair<std::string, unsigned>> items;
        findItems(*win->menuBarMenu, id, items);
        return items.size() == 1 ? items[0].second : ~0u;
    }
    bool greyed(unsigned id) const { return (menuFlags(id) & plat::MfGrayed) != 0; }

    myXNR* net = nullptr;            // owned by the window, deleted by its close
    RecordingLink* medium = nullptr; // owned by the network object while open
    std::unique_ptr<TestWindow> win;
    std::unique_ptr<QuietMainParLink> link;
    std::vector<Probe> probes;
    std::vector<std::string> notices;
};

} // namespace

// Deleting the network object tells the slaves the program is gone and closes
// the link: by then every settings file must be on disk and the window must
// still exist.
TEST_F(MainWindowCommandsTest, CloseWritesSettingsBeforeTheNetworkObjectGoes) {
    ASSERT_EQ(settingsFilesPresent(), 0);
    win->sendMessage(plat::WmClose);
    EXPECT_EQ(win->saveQuestions, 1);
    EXPECT_FALSE(win->alive());
    EXPECT_EQ(win->networkObject(), nullptr);
    EXPECT_EQ(table.network(), nullptr);
    ASSERT_GE(probes.size(), 2u);
    EXPECT_EQ(probes.front().what, "gone"); // the GUI-gone frame comes before the link closes
    for (const auto& p : probes) {
        SCOPED_TRACE(p.what);
        EXPECT_TRUE(p.windowAlive);
        for (size_t k = 0; k < p.files.size(); ++k)
            EXPECT_TRUE(p.files[k]) << MainSettingsFiles[k];
    }
}

// A window destroyed without its close (the exit after a refused close) still
// deletes the network object it owns: the slaves are told the program is gone,
// the link closes and the axis table lets go of the object. Regression: such a
// window left the object running, its link threads with it.
TEST_F(MainWindowCommandsTest, AWindowDestroyedWithoutItsCloseDeletesItsNetworkObject) {
    net->setMainWindow(nullptr);
    win->destroy();
    win.reset();
    EXPECT_EQ(table.network(), nullptr);
    std::vector<std::string> seen;
    for (const auto& p : probes)
        seen.push_back(p.what);
    EXPECT_EQ(seen, (std::vector<std::string>{"gone", "close"}));
}

// The link's medium goes away while the driver keeps trying: the menu treats
// the failed link as closed ("Open Communication" usable, "Close" greyed), and
// "Open" reopens the link on the terminal the setting now names.
TEST_F(MainWindowCommandsTest, ADeadLinkLeavesOpenUsableAndOpenReopensIt) {
    constexpr unsigned Open = 2225, Close = 2226;
    win->sendMessage(MsgLinkState);
    EXPECT_TRUE(greyed(Open));
    EXPECT_FALSE(greyed(Close));
    medium->kill();
    EXPECT_TRUE(plat::processEventsUntil([&] { return !greyed(Open); }, 5000));
    EXPECT_TRUE(greyed(Close));
    EXPECT_TRUE(net->isOpen());

    sim::PtyServer pty(*engine, false);
    ASSERT_EQ(pty.open(), 0);
    ::setenv("COM7", pty.path().c_str(), 1);
    ComSetupRecord s = net->activeSetup();
    s.comPort = 7;
    net->applyComSetup(s);
    command(Open);
    EXPECT_TRUE(net->isOpen());
    EXPECT_TRUE(greyed(Open));
    EXPECT_FALSE(greyed(Close));
    uint32_t v = 1;
    EXPECT_EQ(net->readVarAtAddress(0, 0x2000, v), 0);
    net->closeCommunication();
    pty.close();
}

TEST_F(MainWindowCommandsTest, CancelInTheSaveQuestionKeepsTheProgramWithNothingSaved) {
    win->saveAnswer = plat::IdCancel;
    win->sendMessage(plat::WmClose);
    EXPECT_EQ(win->saveQuestions, 1);
    EXPECT_TRUE(win->alive());
    EXPECT_EQ(win->networkObject(), net);
    EXPECT_TRUE(net->isOpen());
    EXPECT_TRUE(probes.empty());
    EXPECT_EQ(settingsFilesPresent(), 0);
}

TEST_F(MainWindowCommandsTest, NormalPrecisionSharesItsIdWithTheGreyedAxisConfiguration) {
    ASSERT_NE(win->menuBarMenu, nullptr);
    std::vector<std::pair<std::string, unsigned>> items;
    findItems(*win->menuBarMenu, CmdPrecisionNormal, items);
    ASSERT_EQ(items.size(), 2u);
    int greyed = 0;
    for (const auto& [text, flags] : items)
        greyed += (flags & plat::MfGrayed) != 0 ? 1 : 0;
    EXPECT_EQ(greyed, 1);

    command(CmdPrecisionHigh);
    EXPECT_EQ(win->context().displayPrecisionMode, 1);
    EXPECT_EQ(XNROBJ::floatDisplay(), 1);
    EXPECT_TRUE(win->menuBarMenu->isChecked(CmdPrecisionHigh));
    command(CmdPrecisionNormal);
    EXPECT_EQ(win->context().displayPrecisionMode, 0);
    EXPECT_EQ(XNROBJ::floatDisplay(), 0);
    EXPECT_FALSE(win->menuBarMenu->isChecked(CmdPrecisionHigh));
    items.clear();
    findItems(*win->menuBarMenu, CmdPrecisionNormal, items);
    greyed = 0;
    for (const auto& [text, flags] : items)
        greyed += (flags & plat::MfGrayed) != 0 ? 1 : 0;
    EXPECT_EQ(greyed, 1); // choosing "Normal" leaves the other item greyed
}

// The page and the move area after each command: page, menu checks, the
// point-to-point group or the chosen table shown, the table buttons and the
// speedometer's button.
TEST_F(MainWindowCommandsTest, ModeRefreshShowsPageAndMoveArea) {
    struct Case {
        const char* name;
        unsigned command;
        int page;
        int table; // -1: the point-to-point group
    };
    const Case cases[] = {
        {"Variables page", 2247, 1, -1},
        {"PG parameter page", 2246, 0, -1},
        {"toggle page", 40012, 1, -1},
        {"table 3", 2836, 1, 2},
        {"table 8", 2841, 1, 7},
        {"toggle page back", 40012, 0, 7},
        {"table button 1", mywindow::CmdPanelTable1, 0, 0},
        {"point to point", 2824, 0, -1},
    };
    auto shown = [this](const mywindow::WidgetRange& r) {
        if (r.first >= r.end) return -1; // an empty group says nothing
        for (int k = r.first; k < r.end; ++k)
            if (win->widget(k)->page != AllPages) return 0;
        return 1;
    };
    ASSERT_LT(win->p2pItems.widgets.first, win->p2pItems.widgets.end);
    for (const auto& t : win->varTableItems)
        ASSERT_LT(t.widgets.first, t.widgets.end);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        command(c.command);
        EXPECT_EQ(win->baseWnd::currentPage, c.page);
        EXPECT_EQ(win->menuBarMenu->isChecked(CmdPageVars), c.page == 1);
        EXPECT_EQ(win->menuBarMenu->isChecked(CmdPagePg), c.page == 0);
        EXPECT_EQ((win->modeFlags & 2u) != 0, c.table >= 0);
        EXPECT_NE(shown(win->p2pItems.widgets), c.table >= 0 ? 1 : 0);
        for (int n = 0; n < 8; ++n) {
            EXPECT_NE(shown(win->varTableItems[n].widgets), n == c.table ? 0 : 1) << "table " << n;
            if (win->tableButtons[n] != nullptr) {
                EXPECT_EQ(win->tableButtons[n]->isChecked(), n == c.table);
            }
        }
        EXPECT_EQ(win->toolBar.isEnabled(CmdSpeedometer), c.table < 0);
    }
}

TEST_F(MainWindowCommandsTest, AxisErrorLabelColours) {
    ASSERT_NE(win->axisErrorLabel, nullptr);
    struct Case {
        int code;
        plat::Colorref colour;
    };
    const Case cases[] = {{261, plat::rgb(100, 100, 0)},
                          {152, plat::rgb(255, 0, 0)},
                          {0, plat::rgb(0, 120, 0)},
                          {201, plat::rgb(255, 0, 0)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        win->showAxisError(c.code, 0);
        EXPECT_EQ(plat::plainColor(win->axisErrorLabel->textColour), c.colour);
        const std::string want =
            c.code == 0 ? "" : comErrorText(static_cast<ComErrorCode>(c.code), "", 0, net);
        EXPECT_EQ(win->axisErrorLabel->text, want.substr(0, win->axisErrorLabel->capacity - 1));
    }
    // Another slave's report leaves the label alone.
    win->showAxisError(152, 3);
    EXPECT_EQ(plat::plainColor(win->axisErrorLabel->textColour), plat::rgb(255, 0, 0));
}

TEST_F(MainWindowCommandsTest, StandingErrorBlinksWithTheCommonPhase) {
    win->showAxisError(152, 0);
    const plat::Colorref bg = win->background();
    const plat::Colorref dim =
        plat::rgb(plat::redOf(bg) * 3 / 4, plat::greenOf(bg) * 3 / 4, plat::blueOf(bg) * 3 / 4);
    std::vector<plat::Colorref> seen;
    for (int flip = 0; flip < 2; ++flip) {
        const int phase = lampBlinkPhase();
        while (lampBlinkPhase() == phase)
            win->onSlowTick();
        win->showAxisError(152, 0);
        seen.push_back(plat::plainColor(win->axisErrorLabel->textColour));
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], seen[1]);
    for (plat::Colorref c : seen)
        EXPECT_TRUE(c == plat::rgb(255, 0, 0) || c == plat::plainColor(dim)) << std::hex << c;
}

// The services' tool windows (RAM/flash parameters, State, X-Y scope, encoder
// resolution, flash pages and loaders, memory view) are reached through their
// openers; their close messages delete them (the State window after writing
// its settings), and with no window open change nothing.
TEST_F(MainWindowCommandsTest, ServiceWindowsOpenAndTheirCloseMessagesDeleteThem) {
    const size_t boxes = prompt.boxes().size();
    notices.clear();
    command(CmdStates);
    ASSERT_NE(win->stateWindow(), nullptr);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(prompt.boxes().size(), boxes);
    EXPECT_EQ(win->stateWordWindowId(), win->stateWindow()->windowId());
    EXPECT_EQ(win->stateWindow()->slave, win->context().currentAxis);
    StateWin* state = win->stateWindow();
    command(CmdStates);
    EXPECT_EQ(win->stateWindow(), state) << "one at a time";
    // Its slave menu reaches the main window, which switches its slave.
    const int other = win->context().currentAxis == 0 ? 1 : 0;
    state->sendMessage(plat::WmCommand, StateCmdSlaveFirst + static_cast<unsigned>(other), 0);
    ASSERT_TRUE(plat::processEventsUntil([&] { return state->slave == other; }, 10000));
    std::filesystem::remove(dir.file("states.sav"));
    state->sendMessage(plat::WmClose, 0, 0);
    ASSERT_TRUE(plat::processEventsUntil([&] { return win->stateWindow() == nullptr; }, 10000));
    EXPECT_EQ(win->stateWordWindowId(), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir.file("states.sav"))) << "written on close";

    // The RAM/flash parameter window and the memory view exist: they open,
    // and their close messages below delete them.
    notices.clear();
    command(CmdSaveCompare);
    EXPECT_NE(win->bseWindow(), nullptr);
    command(CmdMemoryUse);
    EXPECT_NE(win->memoryView(), nullptr);
    // The panel's "Enc" button opens the encoder resolution window.
    ASSERT_NE(win->encButton, nullptr);
    QTest::mouseClick(win->encButton->widget(), Qt::LeftButton);
    EXPECT_NE(win->encoderResolutionWindow(), nullptr);
    for (const auto& [msg, wParam] : std::vector<std::pair<unsigned, unsigned>>{
             {3024, 550}, {3024, 560}, {38024, 0}, {19024, 0}, {19025, 0}, {19026, 0}})
        win->sendMessage(msg, wParam, 0);
    EXPECT_EQ(win->bseWindow(), nullptr);
    EXPECT_EQ(win->memoryView(), nullptr);
    EXPECT_EQ(win->stateWindow(), nullptr);
    EXPECT_EQ(win->xyScopeWindow(), nullptr);
    EXPECT_EQ(win->encoderResolutionWindow(), nullptr);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(win->loaderWindow(k), nullptr);
}

TEST_F(MainWindowCommandsTest, StatisticsAndPortsDetailsOpenTheDriversWindowsOnce) {
    notices.clear();
    command(CmdStatistics);
    command(CmdPortsDetails);
    command(CmdComStatus);
    EXPECT_TRUE(notices.empty());
    ASSERT_NE(net->statusWindow(), nullptr);
    EXPECT_NE(net->statusWindow()->text().find(") Com,9.79,QUORVEX"), std::string::npos);
    Traffic* stats = net->statisticsWindow();
    PortInfo* ports = net->portsDetailsWindow();
    ASSERT_NE(stats, nullptr);
    ASSERT_NE(ports, nullptr);
    EXPECT_NE(stats->text().find(") Statistics"), std::string::npos);
    EXPECT_NE(ports->text().find(") Ports details"), std::string::npos);
    command(CmdStatistics);
    command(CmdPortsDetails);
    EXPECT_EQ(net->statisticsWindow(), stats);
    EXPECT_EQ(net->portsDetailsWindow(), ports);
}

TEST_F(MainWindowCommandsTest, VerifyDatabaseChecksEverySlaveInteractively) {
    firmwareVerifyEnabled = true;
    engine->log().clear();
    notices.clear();
    command(CmdVerifyDb);
    firmwareVerifyEnabled = false;
    // The slaves' attribute blocks were read; nothing is counted as a
    // verification error from a window command.
    EXPECT_GT(engine->log().countReceived(), 0u);
    EXPECT_EQ(net->statusCount(StatVerifyErrors), 0u);
    EXPECT_TRUE(notices.empty());
}

// Right clicks: inside the move area its menu, above the panel's selectors the
// bar menu; each menu offers what the state allows.
TEST_F(MainWindowCommandsTest, RightClickMenus) {
    std::vector<std::string> offered;
    unsigned choice = 0;
    plat::setPopupMenuChooser([&](const plat::Menu& m, plat::Point) {
        offered.clear();
        for (int i = 0; i < m.itemCount(); ++i)
            offered.push_back(m.itemText(i));
        return choice;
    });
    const plat::Rect area = win->moveArea;
    const plat::LParam inArea = plat::makeLParam(area.left + 5, area.bottom - 5);
    const plat::LParam aboveArea = plat::makeLParam(600, win->panelTop + 10);

    choice = 2836; // "Variable table 3"
    win->sendMessage(plat::WmRButtonDown, plat::MkRButton, inArea);
    EXPECT_EQ(offered.size(), 11u); // point to point, 8 tables, separator, help
    EXPECT_EQ(win->varTableNumber, 2);
    EXPECT_NE(win->modeFlags & 2u, 0u);

    choice = 0;
    win->sendMessage(plat::WmRButtonDown, plat::MkRButton, inArea);
    EXPECT_EQ(offered.size(), 16u); // with the four "Set all" items of the table

    choice = 2926; // "Status bar"
    win->sendMessage(plat::WmRButtonDown, plat::MkRButton, aboveArea);
    EXPECT_EQ(offered, (std::vector<std::string>{"Menu bar", "Tool bar", "Status bar"}));
    EXPECT_EQ(win->statusBarShown, 0);
    EXPECT_EQ(win->statusBarHeight, 0);
    plat::setPopupMenuChooser(nullptr);
}

// "Enable KSL command line": while it is on, the controllers' printl command
// lines come by 13034 and run in the main program's interpreter, whose output
// goes to the message pane.
TEST_F(MainWindowCommandsTest, KslCommandLineRunsPrintlLinesInThePane) {
    ASSERT_NE(win->commandLine, nullptr);
    net->printlStore().setInterpreter(std::make_unique<KSL_INTREP_KES>(*win, net));
    auto paneHas = [&](const std::string& text) {
        const TextLines& l = win->commandLine->lines();
        for (int k = 0; k < l.lineCount(); ++k)
            if (l.lineText(k).find(text) != std::string::npos) return true;
        return false;
    };
    enterTestDir();
    std::filesystem::create_directories(dir.file("logs"));
    net->printlStore().store("msgdir early", PrintlCommandFlag, 0, 0, nullptr, 0); // off: dropped
    command(CmdKslLineMenu);
    ASSERT_TRUE(net->printlStore().enabled());
    net->printlStore().store("msgdir logs", PrintlCommandFlag, 0, 0, nullptr, 0);
    net->printlStore().store("msgstart run1", PrintlCommandFlag, 0, 0, nullptr, 0);
    ASSERT_TRUE(plat::processEventsUntil([&] { return win->messageHistoryOpen(); }, 5000));
    EXPECT_TRUE(paneHas("message dir set to: logs/"));
    EXPECT_FALSE(paneHas("early"));
    EXPECT_EQ(win->messageHistoryFile, "logs/run1.msgksl");
    EXPECT_TRUE(win->messageHistoryAsk); // restored after the start without a dialog
    EXPECT_TRUE(std::filesystem::exists(dir.file("logs/run1.msgksl")));
    EXPECT_TRUE(prompt.fileRequests().empty()); // no dialog
    command(CmdKslLineMenu);
    EXPECT_FALSE(net->printlStore().enabled());
    win->stopMessageHistory();
    leaveTestDir();
}

// The history: a start with the dialog appends to the chosen file; the
// controller's messages are logged while it is open; "View messages" shows a
// copy in the editor and closes the editor shown before; the title and the
// status pane say where messages go.
TEST_F(MainWindowCommandsTest, MessageHistoryAppendsLogsAndShowsACopy) {
    enterTestDir();
    const std::string file = dir.file("chosen.msgksl");
    prompt.queuePath(file);
    command(CmdHistoryStart);
    ASSERT_TRUE(win->messageHistoryOpen());
    win->logControllerMessage("first");
    command(CmdHistoryStop);
    EXPECT_FALSE(win->messageHistoryOpen());
    EXPECT_EQ(win->statusBar.text(1), "");
    prompt.queuePath(file);
    command(CmdHistoryStart);
    win->logControllerMessage("second");
    EXPECT_EQ(win->statusBar.text(1), "msg->" + file);
    EXPECT_NE(win->text().find("Quorvex KESTRA 6.13, "), std::string::npos) << win->text();
    ASSERT_EQ(prompt.fileRequests().size(), 2u);
    EXPECT_EQ(prompt.fileRequests()[0].defaultExt, "msgksl");

    const std::string log = dir.file("viewer.log");
    ::setenv("STANDIN_OPTIONS", ("--log " + log + " --receive --exit-after 30000").c_str(), 1);
    const std::string oldEditor = kslEditorProgram();
    setKslEditorProgram(test::standinPath());
    command(CmdHistoryView);
    ASSERT_TRUE(test::waitForLine(log, "ready", 30000));
    EXPECT_NE(test::findLine(log, "start ").find("args=msgtmp.msgksl"), std::string::npos);
    std::string copy;
    ASSERT_TRUE(plat::readWholeFile(dir.file("msgtmp.msgksl"), copy, 1000));
    EXPECT_EQ(copy, "first\nsecond\n");
    EXPECT_TRUE(win->messageHistoryOpen()); // reopened for appending
    win->logControllerMessage("third");
    command(CmdHistoryView); // the first viewer is asked to close
    ASSERT_TRUE(test::waitForLine(log, "msg 2033", 30000));
    ASSERT_TRUE(test::waitForLine(log, "ready", 30000, 2));
    ASSERT_TRUE(plat::readWholeFile(dir.file("msgtmp.msgksl"), copy, 1000));
    EXPECT_EQ(copy, "first\nsecond\nthird\n");
    stopThread(win->messageViewerSlot(), 2033);
    setKslEditorProgram(oldEditor);
    ::unsetenv("STANDIN_OPTIONS");
    win->stopMessageHistory();
    leaveTestDir();
}

// F1's page opens once and is then only raised (not shown again); a topic
// search shows the page at the heading before the topic; a closed view is
// made anew. (And the pointer move of "focus the axis list".)
TEST_F(MainWindowCommandsTest, HelpViewOpensOnceAndFindsTopics) {
    enterTestDir();
    std::filesystem::create_directories(dir.file("help"));
    std::filesystem::copy_file(std::string(KESTRA_TEST_FIXTURES) + "/help/kestra.htm",
                               dir.file("help/kestra.htm"));
    command(CmdHelp);
    MYHTML* view = win->helpView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->alive());
    EXPECT_EQ(view->htmlView().navigationCount(), 1);
    EXPECT_EQ(std::filesystem::path(view->currentPath()), std::filesystem::path(dir.file("help/kestra.htm")));
    command(CmdHelp);
    EXPECT_EQ(win->helpView(), view);
    EXPECT_EQ(view->htmlView().navigationCount(), 1); // the same page is not shown again

    win->sendMessage(MsgHelpBiquad, 0, 0);
    EXPECT_EQ(view->htmlView().navigationCount(), 2);
    EXPECT_EQ(view->htmlView().currentAnchor(), "_Toc100000003");
    plat::processEvents();
    EXPECT_TRUE(view->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/help_view.png"));
    EXPECT_EQ(view->findTopic("No such topic"), 1); // shows the page from its top
    EXPECT_EQ(view->statusBar().text(1), "Not found: No such topic");
    EXPECT_EQ(view->htmlView().currentAnchor(), "");

    view->sendMessage(plat::WmClose);
    EXPECT_FALSE(view->alive());
    command(CmdHelp);
    ASSERT_NE(win->helpView(), nullptr);
    EXPECT_TRUE(win->helpView()->alive());

    // Focusing the axis list puts the pointer just inside its top left corner.
    win->focusAxisList(nullptr);
    ASSERT_NE(win->axisList, nullptr);
    const plat::Rect list = win->axisList->windowRect();
    EXPECT_EQ(plat::lastPointerPos(), std::optional<plat::Point>(plat::Point{list.left + 10, list.top + 5}));
    leaveTestDir();
}

// "Record (Data collection)..." opens the record table with session A; Ctrl+J
// on a parameter field adds the field's variable to A's list, Ctrl+Q puts it
// into an emptied list; the main window's close asks a running plot viewer
// to close (thread message 2033).
TEST_F(MainWindowCommandsTest, RecordTableCtrlJAndQAndTheViewerClosesWithTheWindow) {
    setRecordServices(&recordWindowServices());
    command(CmdRecordTable);
    ASSERT_NE(net->recordSessions().table(), nullptr);
    auto* rec = dynamic_cast<RecWin*>(net->recordSessions().window(0));
    ASSERT_NE(rec, nullptr);
    PAR* par = nullptr;
    for (int k = 0; k < win->widgetCount() && par == nullptr; ++k)
        if (auto* p = dynamic_cast<PAR*>(win->widget(k));
            p != nullptr && p->fieldVarName().find("vel_max") != std::string::npos)
            par = p;
    ASSERT_NE(par, nullptr);
    const std::string name = par->fieldVarName();
    const auto control = reinterpret_cast<uintptr_t>(par->field(0));
    ASSERT_EQ(rec->addVariable("Xen", 1), 0);
    EXPECT_EQ(win->widgetShortcut('J', control), 1);
    EXPECT_EQ(rec->rowText(0), "Xen");
    EXPECT_EQ(rec->rowText(1), name);
    EXPECT_EQ(win->widgetShortcut('Q', control), 1);
    EXPECT_EQ(rec->rowText(0), name);
    EXPECT_EQ(rec->rowText(1), "");

    const std::string log = dir.file("viewer.log");
    const std::string viewer = dir.file("grafvue");
    std::ofstream(viewer) << "#!/bin/sh\nexec '" << test::standinPath() << "' --log '" << log
                          << "' --receive --exit-after 30000\n";
    ASSERT_EQ(::chmod(viewer.c_str(), 0700), 0);
    ::setenv(PlotViewerSetting, viewer.c_str(), 1);
    setPlotViewerFinder(findPlotViewerProgram);
    ASSERT_EQ(startPlotViewer(""), 0);
    ASSERT_TRUE(test::waitForLine(log, "ready", 30000)) << (notices.empty() ? "" : notices[0]);
    win->sendMessage(plat::WmClose);
    EXPECT_FALSE(win->alive());
    EXPECT_TRUE(test::waitForLine(log, "msg 2033", 30000));
    ::unsetenv(PlotViewerSetting);
    setRecordServices(nullptr);
}

// Tools > Data collection: each item, by the id the built menu carries, opens
// its window. The ids lie above 65535; the window once took their low 16 bits
// and nothing opened. The sessions go last to first so that each item opens a
// window that was not there, the tab window (which takes them all) at the end.
TEST_F(MainWindowCommandsTest, DataCollectionItemsOpenTheirWindows) {
    setRecordServices(&recordWindowServices());
    const plat::Menu* sessions = nullptr;
    for (int t = 0; t < win->menuBarMenu->itemCount() && sessions == nullptr; ++t)
        if (const plat::Menu* top = win->menuBarMenu->subMenu(t))
            for (int i = 0; i < top->itemCount(); ++i)
                if (top->itemText(i) == "Data collection") sessions = top->subMenu(i);
    ASSERT_NE(sessions, nullptr);
    std::vector<std::pair<unsigned, std::string>> items;
    for (int i = 0; i < sessions->itemCount(); ++i)
        if (sessions->itemId(i) != 0) items.emplace_back(sessions->itemId(i), sessions->itemText(i));
    ASSERT_EQ(items.size(), 1u + RecordMenuSessions);
    RecordSessions& open = net->recordSessions();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const auto& [id, text] = *it;
        SCOPED_TRACE(text);
        const bool tab = text == "Sessions tab...";
        const int session = tab ? -1 : text.back() - 'A';
        ASSERT_TRUE(tab || (text.rfind("Session ", 0) == 0 && session >= 0 && session < RecordMenuSessions));
        EXPECT_EQ(tab ? static_cast<void*>(open.table()) : open.window(session), nullptr);
        command(id);
        EXPECT_NE(tab ? static_cast<void*>(open.table()) : open.window(session), nullptr);
        EXPECT_TRUE(win->menuBarMenu->isChecked(id)) << "the item shows its window open";
    }
    win->sendMessage(plat::WmClose);
    EXPECT_FALSE(win->alive());
    setRecordServices(nullptr);
}
