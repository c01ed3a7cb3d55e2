// The main window's tool windows against the simulated network: the task
// list (read from the controller's task tables, opened once, its errors, the
// source jump in the editor) and the controller-function bar.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "algo/algo_services.h"
#include "algo/ui/editor_live.h"
#include "comm/frames.h"
#include "comm/ksl_launch.h"
#include "comm/ui/my_xnr.h"
#include "comm/xnr_database.h"
#include "kestra/command_line_window.h"
#include "kestra/function_bar.h"
#include "kestra/main_window.h"
#include "kestra/task_list_window.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/task_table.h"
#include "mainwin/ui/axis_fail_msg.h"
#include "mainwin/ui/widget_family.h"
#include "platform/gui/keys.h"
#include "platform/gui/window.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tests/kestra/kestra_app_support.h"
#include "tests/kestra/main_window_fixture.h"
#include "tests/tools/standin_client.h"
#include "toolkit/text_functions.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/lamps.h"
#include "toolkit/ui/list_box.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/frame_log.h"
#include "tuning/ui/filter_wnd.h"

namespace {

using xnrfix::varLine;

uint32_t toolsFloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

constexpr int toolsTaskCount = 48;
constexpr uint32_t toolsPpAddress = 0x3000;
constexpr uint32_t toolsStartAddress = 0x3100;
constexpr uint32_t toolsMaskAddress = 0x3200;
constexpr int toolsBreakBit = 4;
constexpr uint32_t toolsComVer = 0x1004;
constexpr uint32_t toolsBootst = 0x1008;
constexpr uint32_t toolsSwReset = 0x100C;
constexpr uint32_t toolsComReboot = 0x1014;
constexpr uint32_t toolsPortA = 0x1100;
constexpr uint32_t toolsSocA = 0x1200;
constexpr uint32_t toolsSocB = 0x1400;
constexpr uint32_t toolsUpdStatus = 0x1040;
constexpr uint32_t toolsSofFr = 0x20001050; // a float
constexpr uint32_t toolsSofXi = 0x1054;
constexpr uint32_t toolsVerMdp = 0x20001018; // a float
constexpr uint32_t toolsKesVer = 0x1060;     // the axis's algorithm key
constexpr uint32_t toolsAlgRun = 0x1064;     // its algorithm's run flag

// Slave 0 "servo" (axes X and Y, 48 tasks, labels, a program directory) and
// slave 1 "io" without task tables.
std::string writeToolsDb(const std::string& parent) {
    const std::string root = parent + "/tools db/";
    xnrfix::writeLines(root + "system.xnr", {"servo 0 prog", "io 1"}, false);
    xnrfix::writeLines(root + "servo/servo.vrs",
                       xnrfix::sortedLines({varLine(xnrfix::modelId(NormalCoreTypeExample), 0x1000, 4, 1),
                                            varLine("guiIsActive", 0x1010, 4, 1),
                                            varLine("status_bak", 0x1020, 4, 2),
                                            varLine("com_ver21", toolsComVer, 4, 1),
                                            varLine("bootst", toolsBootst, 4, 1),
                                            varLine("sw_reset", toolsSwReset, 4, 1),
                                            varLine("comreboot", toolsComReboot, 4, 1),
                                            varLine("ver_mdp", toolsVerMdp, 4, 1),
                                            varLine("Xgain", 0x2010, 4, 1),
                                            varLine("Xen", 0x2000, 4, 1),
                                            varLine("Yen", 0x2004, 4, 1),
                                            varLine("pp", toolsPpAddress, 4, toolsTaskCount),
                                            varLine("task_st", toolsStartAddress, 4, toolsTaskCount),
                                            varLine("tmask", toolsMaskAddress, 4, toolsTaskCount),
                                            varLine("Aguiactive", toolsPortA, 4, 1),
                                            varLine("Bguiactive", toolsPortA + 4, 4, 1),
                                            varLine("Aset_soc", toolsSocA, 4, 128),
                                            varLine("Bset_soc", toolsSocB, 4, 150),
                                            varLine("upd_status", toolsUpdStatus, 4, 1),
                                            varLine("status", 0x1030, 4, 2),
                                            varLine("Xsof_fr", toolsSofFr, 4, 1),
                                            varLine("Xsof_xi", toolsSofXi, 4, 1),
                                            varLine("Xkes_ver", toolsKesVer, 4, 1),
                                            varLine("Xalg_run", toolsAlgRun, 4, 1)}),
                       false);
    xnrfix::writeLines(root + "servo/servo.stt", {"Xdsbl 0 1", "Xflt 3 1", "bp_evnt 4 1", "Xpe 6 1"}, false);
    xnrfix::writeLines(root + "servo/varlist.h", {"#define SAMPRATE 200"}, false);
    xnrfix::writeLines(root + "servo/prog/user_.lbl",
                       {"Xhome 00000010", "Yhome 00000020", "Xgo 00000030", "setIoCompat 00000040"}, false);
    xnrfix::writeLines(
        root + "io/io.vrs",
        xnrfix::sortedLines({varLine(xnrfix::modelId(NormalCoreTypeExample), 0x1000, 4, 1),
                             varLine("com_ver21", toolsComVer, 4, 1), varLine("bootst", toolsBootst, 4, 1),
                             varLine("sw_reset", toolsSwReset, 4, 1),
                             varLine("comreboot", toolsComReboot, 4, 1),
                             varLine("Adis_msg", toolsPortA, 4, 1), varLine("Aset_soc", toolsSocA, 4, 128)}),
        false);
    return root;
}

// Forwards the task list's answers to the window, as the program's link does.
class ToolsLink : public MainParLink {
  public:
    explicit ToolsLink(mywindow* w) : win_(w), id_(w->id()) {}
    XnrWindowId windowId() const override { return id_; }
    XnrWindowId stateWordWindow() const override { return 0; }
    int stateWordWindowCount() const override { return 0; }
    XnrWindowId taskListWindow() const override { return win_->taskListWindow(); }
    int currentSlave() const override { return 0; }
    void requestStateRefresh() override {}
    void updateTitle() override {}
    void notifyLoaders() override {}
    void logControllerMessage(const std::string&) override {}
    void onLinkLost() override {}
    void restartRequestNumbering() override {}
    void taskListReply(int field, int offset, std::span<const uint8_t> payload, int code) override {
        win_->taskListReply(field, offset, payload, code);
    }

  private:
    mywindow* win_;
    XnrWindowId id_;
};

class MainWindowToolsTest : public kestratest::MainWindowNetFixture {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startEngine(writeToolsDb));
        std::unique_ptr<myXNR> opened;
        ASSERT_NO_FATAL_FAILURE(openNetwork(std::make_unique<SimInProcLink>(*engine), opened));
        net = opened.get();
        table.setNetwork(net);
        enterTestDir();
        win = std::make_unique<mywindow>(std::move(opened), &table);
        ASSERT_TRUE(win->Create("kestramain", "tools", plat::WsOverlappedWindow, {20, 20, 1005, 800}));
        table.setOwner(win.get());
        link = std::make_unique<ToolsLink>(win.get());
        net->setMainWindow(link.get());
    }
    void TearDown() override {
        myXNR* left = win ? win->networkObject() : nullptr;
        if (left != nullptr) left->setMainWindow(nullptr);
        win.reset();
        table.setNetwork(nullptr);
        leaveTestDir();
    }
    void command(unsigned id) { win->sendMessage(plat::WmCommand, id, 0); }
    uint32_t codeWord(uint32_t programWord) const {
        return taskCodeBase(NormalCoreTypeExample) + 2 * programWord;
    }
    // Rows shown as "task|name|state|pp".
    static std::vector<std::string> rowsOf(TaskList& t) {
        std::vector<std::string> out;
        for (int r = 0; r < t.list().count(); ++r)
            out.push_back(t.list().itemText(r, 0) + "|" + t.list().itemText(r, 1) + "|" +
                          t.list().itemText(r, 2) + "|" + t.list().itemText(r, 3));
        return out;
    }

    myXNR* net = nullptr;
    std::unique_ptr<mywindow> win;
    std::unique_ptr<ToolsLink> link;
};

} // namespace

// The task list reads the three tables from the controller and shows the
// tasks that are not idle: running, stopped, sleeping (with the time left at
// 200 Hz), a start without a label, and no task beyond the 40 the tables
// hold. It opens once and is raised after; a break shows on every row.
TEST_F(MainWindowToolsTest, TaskListShowsControllerTasks) {
    const uint32_t idle = taskIdleAddress(NormalCoreTypeExample);
    std::vector<uint32_t> start(toolsTaskCount, idle), pp(toolsTaskCount, 0), mask(toolsTaskCount, 0);
    start[0] = codeWord(0x10); // Xhome
    pp[0] = codeWord(0x14);
    start[3] = codeWord(0x12); // no label
    pp[3] = codeWord(0x15);
    mask[3] = 0xFFFFFFFFu;     // stopped
    start[7] = codeWord(0x20); // Yhome
    pp[7] = codeWord(0x22);
    mask[7] = static_cast<uint32_t>(-5); // sleeping 3 ticks
    start[5] = 0;                        // never started
    start[44] = codeWord(0x30);          // beyond the tables
    engine->poke(0, toolsPpAddress, pp);
    engine->poke(0, toolsStartAddress, start);
    engine->poke(0, toolsMaskAddress, mask);

    command(CmdTaskList);
    TaskList* list = win->taskList();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->alive());
    EXPECT_EQ(list->text(), "Task List:  servo ( 0 )");
    command(CmdTaskList);
    EXPECT_EQ(win->taskList(), list); // only raised

    const std::vector<std::string> want{"   0|Xhome|Run|0014", "   3|0012(no name)|Stop|0015",
                                        "   7|Yhome|Sleep|0022"};
    ASSERT_TRUE(plat::processEventsUntil([&] { return rowsOf(*list) == want; }, kestratest::WaitMs))
        << testing::PrintToString(rowsOf(*list));
    // At most one chunk of this slave's table is in flight.
    EXPECT_LE(net->totalPendingInRange(TaskTableTagFirst, TaskTableTagLast + 1, 0, 1), 1);

    list->toolBar().click(TaskListFirstCommand + 3); // sleep time left: 3 ticks of 0.1 s
    ASSERT_TRUE(plat::processEventsUntil([&] { return list->list().itemText(2, 2) == "Sleep(0.3)"; },
                                         kestratest::WaitMs));
    list->toolBar().click(TaskListFirstCommand + 3);
    ASSERT_TRUE(
        plat::processEventsUntil([&] { return list->list().itemText(2, 2) == "Sleep"; }, kestratest::WaitMs));

    // The controller stops at a breakpoint: every row says so.
    net->changeDatabase([](XnrDataBase* db) { db->stateBitTable(0)[toolsBreakBit].value = 1; });
    ASSERT_TRUE(
        plat::processEventsUntil([&] { return list->list().itemText(1, 2) == "Break"; }, kestratest::WaitMs));
    net->changeDatabase([](XnrDataBase* db) { db->stateBitTable(0)[toolsBreakBit].value = 0; });

    // Kill, stop and resume are offered only for a selection.
    EXPECT_FALSE(list->toolBar().isEnabled(TaskListFirstCommand));
    list->list().select(1);
    ASSERT_TRUE(plat::processEventsUntil([&] { return list->toolBar().isEnabled(TaskListFirstCommand); },
                                         kestratest::WaitMs));
    list->toolBar().click(TaskListFirstCommand + 2); // resume task 3
    EXPECT_EQ(engine->read32(0, toolsMaskAddress + 3), 1u);
    list->toolBar().click(TaskListFirstCommand + 1); // stop it again
    EXPECT_EQ(engine->read32(0, toolsMaskAddress + 3), 0xFFFFFFFFu);
    EXPECT_EQ(engine->read32(0, toolsMaskAddress + 7), static_cast<uint32_t>(-5)); // no other task

    plat::processEvents();
    EXPECT_TRUE(list->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/task_list.png"));

    // Closing goes through the owner, which deletes the list.
    list->sendMessage(plat::WmClose);
    ASSERT_TRUE(plat::processEventsUntil([&] { return win->taskList() == nullptr; }, kestratest::WaitMs));
}

// Bad answers and a controller without the tables show their errors in
// status pane 1; a good table clears them.
TEST_F(MainWindowToolsTest, TaskListErrors) {
    // The window's poll is stopped before the list opens: a good table from
    // the controller would clear an error before it is looked at. The test
    // polls by hand below.
    win->killTimer(GuiMainParPollTimer);
    command(CmdTaskList);
    TaskList* list = win->taskList();
    ASSERT_NE(list, nullptr);
    const uint8_t bytes[8] = {};
    struct Case {
        const char* name;
        int field, offset, count;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"field above 3", 4, 0, 4, TaskErrorFieldOutOfRange, "num var recived out of range"},
        {"beyond the table", 0, 156, 8, TaskErrorBytesOutOfRange, "num bytes recived out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list->onTaskData(c.field, c.offset, c.count, bytes, 0);
        ASSERT_TRUE(
            plat::processEventsUntil([&] { return list->errorShown() == c.code; }, kestratest::WaitMs));
        EXPECT_EQ(list->statusBar().text(1), c.text);
        EXPECT_EQ(list->list().count(), 0);
    }
    ASSERT_TRUE(plat::processEventsUntil(
        [&] {
            list->pollStep();
            return list->errorShown() == 0;
        },
        kestratest::WaitMs));
    EXPECT_EQ(list->statusBar().text(1), "");

    list->setSlave(1);
    EXPECT_EQ(list->errorShown(), TaskErrorMissingVariable);
    EXPECT_EQ(list->statusBar().text(1), "Not exist variable pp in io(1)");
    EXPECT_EQ(list->text(), "Task List:  io ( 1 )");
}

// Going to the source: the editor is started on the slave's main source and
// gets the line of the task's program pointer (2024, with 0x20000 at a
// break), or 2025 and "PP error" for a pointer without a record.
TEST_F(MainWindowToolsTest, TaskListGoesToTheSourceLine) {
    std::string dbgPath, progDir;
    net->withDatabase([&](const XnrDataBase* db) {
        db->slaveProgFile(0, "dbg", dbgPath);
        db->slaveProgFile(0, "fst", progDir);
    });
    ASSERT_FALSE(dbgPath.empty());
    // Records (code, 0, line, file), sorted by code.
    const uint32_t records[] = {2, 0x14, 0, 17, 1, 0x22, 0, 40, 2};
    {
        ASSERT_TRUE(plat::writeFileAtomic(
            dbgPath, std::string(reinterpret_cast<const char*>(records), sizeof records)));
    }
    xnrfix::writeLines(progDir, {"main.ksl"}, false);
    std::vector<uint32_t> start(toolsTaskCount, taskIdleAddress(NormalCoreTypeExample)),
        pp(toolsTaskCount, 0);
    start[0] = codeWord(0x10);
    pp[0] = codeWord(0x14);
    start[1] = codeWord(0x20);
    pp[1] = codeWord(0x23); // no record
    engine->poke(0, toolsPpAddress, pp);
    engine->poke(0, toolsStartAddress, start);

    const std::string log = dir.file("editor.log");
    ::setenv("STANDIN_OPTIONS",
             ("--log " + log + " --receive --exit-after 30000 --set-event " + KslEditorEvent).c_str(), 1);
    const std::string oldEditor = kslEditorProgram();
    setKslEditorProgram(test::standinPath());
    setKslEditorReadyWaitMs(30000);

    command(CmdTaskList);
    TaskList* list = win->taskList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->debugRecords().size(), 2u);
    ASSERT_TRUE(plat::processEventsUntil([&] { return list->list().count() == 2; }, kestratest::WaitMs));

    list->list().select(0);
    list->gotoSource();
    ASSERT_TRUE(test::waitForLine(log, "ready", 30000));
    ASSERT_TRUE(test::waitForLine(log, "msg 2024 17 1", 30000))
        << testing::PrintToString(test::readLines(log));
    EXPECT_EQ(list->statusBar().text(1), "Go to task 0");

    net->changeDatabase([](XnrDataBase* db) { db->stateBitTable(0)[toolsBreakBit].value = 1; });
    ASSERT_TRUE(
        plat::processEventsUntil([&] { return list->list().itemText(0, 2) == "Break"; }, kestratest::WaitMs));
    list->list().select(0);
    list->gotoSource();
    ASSERT_TRUE(test::waitForLine(log, "msg 2024 " + std::to_string(17 + 0x20000) + " 1", 30000));
    net->changeDatabase([](XnrDataBase* db) { db->stateBitTable(0)[toolsBreakBit].value = 0; });

    list->list().select(1);
    list->gotoSource();
    ASSERT_TRUE(test::waitForLine(log, "msg 2025", 30000));
    EXPECT_EQ(list->statusBar().text(1), "PP error");

    stopThread(kslEditorSlot(0), 2033);
    resetKslSourceSlot(0);
    setKslEditorProgram(oldEditor);
    setKslEditorReadyWaitMs(KslEditorReadyMs);
    ::unsetenv("STANDIN_OPTIONS");
}

// The function bar: without "kslrun.sav" the first column holds empty axis
// buttons and the others general ones; an axis button set to Xhome shows
// "home" and runs Yhome once the Y axis is current (enabled only while the
// function exists); "Clear All" answered No keeps everything; the buttons
// are written to "kslrun.sav" (6400 bytes) when the bar goes and read back.
TEST_F(MainWindowToolsTest, FunctionBarButtonsFollowTheAxis) {
    KslRun* bar = win->functionBar;
    ASSERT_NE(bar, nullptr);
    // The buttons' edit field waits hidden, not over the name field.
    EXPECT_TRUE(bar->editField().widget()->isHidden());
    for (int k = 0; k < FunctionButtonCount; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(bar->buttons()[static_cast<size_t>(k)].kind,
                  k < FunctionButtonRows ? FunctionAxis : FunctionGeneral);
        EXPECT_TRUE(bar->buttons()[static_cast<size_t>(k)].shown.empty());
        ASSERT_NE(bar->gridButton(k), nullptr);
        EXPECT_FALSE(bar->gridButton(k)->isEnabled());
        EXPECT_EQ(bar->gridButton(k)->toolTip(), "<Empty>");
    }
    EXPECT_EQ(bar->runButton().toolTip(), "Run ksl function");
    EXPECT_EQ(bar->listButton().toolTip(), "List ksl function");
    EXPECT_EQ(bar->extendButton().toolTip(), "Show customized KSL functions buttons");

    bar->setAxisPrefixes({"X", "Y"}, "X", 0);
    bar->setButtonFunction(0, "Xhome");
    bar->setButtonFunction(16, "Xgo"); // general: the name as it is
    EXPECT_EQ(bar->buttons()[0].shown, "home");
    EXPECT_EQ(bar->gridButton(0)->text(), "home");
    EXPECT_TRUE(bar->gridButton(0)->isEnabled());
    EXPECT_EQ(bar->buttons()[16].shown, "Xgo");

    bar->setAxisPrefixes({"X", "Y"}, "Y", 0);
    EXPECT_EQ(bar->buttons()[0].function, "Yhome");
    EXPECT_EQ(bar->gridButton(0)->toolTip(), "Yhome");
    EXPECT_TRUE(bar->gridButton(0)->isEnabled());
    EXPECT_EQ(bar->runButton(0), 0);
    EXPECT_EQ(bar->nameField().text(), "Yhome");
    EXPECT_EQ(bar->resultText().rfind("Yhome: ", 0), 0u) << bar->resultText();
    EXPECT_EQ(bar->resultColour(), FunctionResultGood);
    bar->setAxisPrefixes({"X", "Z"}, "Z", 0); // no Zhome on this controller
    EXPECT_FALSE(bar->gridButton(0)->isEnabled());
    EXPECT_NE(bar->runFunction("Zhome"), 0);
    EXPECT_EQ(bar->resultColour(), FunctionResultBad);

    // "Run" is offered only for an existing function, checked as it is typed.
    bar->nameField().setText("");
    QTest::keyClicks(bar->nameField().widget(), "Xgo");
    EXPECT_TRUE(bar->runButton().isEnabled());
    bar->nameField().setText("Xnothing");
    bar->checkRunButton();
    EXPECT_FALSE(bar->runButton().isEnabled());

    // The function list: a typed name that is no function opens it with the
    // functions that begin so; a row taken (Enter) fills the field and
    // enables "Run". The list button empties the field and lists them all.
    const auto listRows = [&] {
        std::vector<std::string> rows;
        for (int r = 0; bar->functionList() != nullptr && r < bar->functionList()->count(); ++r) {
            std::string t;
            bar->functionList()->getText(r, t);
            rows.push_back(t);
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    const auto takeRow = [&](const std::string& name) {
        const int row = bar->functionList()->find(name.c_str());
        ASSERT_GE(row, 0) << name;
        bar->sendMessage(FunctionListMessage + 1, static_cast<plat::WParam>(row), 0);
        bar->sendMessage(plat::WmChar, plat::CharReturn, 0);
    };
    bar->nameField().setText("");
    bar->nameField().setFocus();
    QTest::keyClicks(bar->nameField().widget(), "X");
    plat::processEvents();
    ASSERT_TRUE(bar->functionListShown());
    EXPECT_EQ(listRows(), (std::vector<std::string>{"Xgo", "Xhome"}));
    ASSERT_NO_FATAL_FAILURE(takeRow("Xhome"));
    EXPECT_FALSE(bar->functionListShown());
    EXPECT_EQ(bar->nameField().text(), "Xhome");
    EXPECT_TRUE(bar->runButton().isEnabled());
    bar->sendMessage(plat::WmCommand, FunctionBarListId, 0);
    EXPECT_EQ(bar->nameField().text(), "");
    EXPECT_FALSE(bar->runButton().isEnabled());
    ASSERT_TRUE(bar->functionListShown());
    EXPECT_EQ(listRows(), (std::vector<std::string>{"Xgo", "Xhome", "Yhome", "setIoCompat"}));
    bar->hideFunctionList();
    // "Select new KSL function...": the edit field over the button with every
    // function listed; the row taken becomes the button's function.
    bar->toggleExtension();
    bar->onButtonMenu(20, FunctionMenuSelect);
    ASSERT_FALSE(bar->editField().widget()->isHidden());
    ASSERT_TRUE(bar->functionListShown());
    EXPECT_EQ(listRows().size(), 4u);
    ASSERT_NO_FATAL_FAILURE(takeRow("setIoCompat"));
    EXPECT_TRUE(bar->editField().widget()->isHidden());
    EXPECT_EQ(bar->buttons()[20].function, "setIoCompat");
    EXPECT_TRUE(bar->gridButton(20)->isEnabled());

    prompt.queueAnswer(plat::IdNo);
    bar->onButtonMenu(3, FunctionMenuClearAll);
    EXPECT_EQ(bar->buttons()[0].shown, "home");
    EXPECT_EQ(bar->buttons()[16].function, "Xgo");
    // A change of kind empties the button.
    bar->onButtonMenu(16, FunctionMenuAxis);
    EXPECT_EQ(bar->buttons()[16].kind, FunctionAxis);
    EXPECT_TRUE(bar->buttons()[16].function.empty());

    EXPECT_TRUE(bar->extended());
    plat::processEvents();
    EXPECT_TRUE(bar->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/function_bar.png"));

    win->sendMessage(plat::WmClose);
    ASSERT_FALSE(win->alive());
    EXPECT_EQ(std::filesystem::file_size(dir.file("kslrun.sav")), FunctionBarFileBytes);
    const FunctionButtonRecords back = loadFunctionButtons(dir.file("kslrun.sav"));
    EXPECT_EQ(back[0].kind, FunctionAxis);
    EXPECT_EQ(back[0].shown, "home");
    EXPECT_EQ(back[16].kind, FunctionAxis);
}

// The axis-disabled check, tick by tick, on state words that simctl pushes:
// enabled to disabled with a new fault opens one "Axis Error" window (with a
// beep) listing it, a second tick changes nothing, enabling again closes it;
// disabled without a new fault opens none, nor does a fault that comes
// later while the axis stays disabled; after "Dont show this message again"
// no window opens, but the snapshot is still kept.
TEST_F(MainWindowToolsTest, AxisDisabledMessage) {
    table.muted = 1; // the main window's own check stays quiet
    AxisVarTable probe;
    probe.setNetwork(net);
    probe.bindAxis(0, "X");
    constexpr uint16_t dsbl = 1u << 0, flt = 1u << 3, pe = 1u << 6;
    const auto fresh = [&] {
        int f = 0;
        net->withDatabase([&](const XnrDataBase* db) { f = db->stateWordFlag(0, 0); });
        return f;
    };
    const auto push = [&](uint16_t word) {
        net->changeDatabase([](XnrDataBase* db) { db->clearStateWordFlags(0); });
        engine->setStateWord(0, 0, word);
        engine->pushStates(0);
        ASSERT_TRUE(plat::processEventsUntil(
            [&] {
                return fresh() == 1 && probe.testState(StateDsbl) == ((word & dsbl) != 0 ? 1 : 0) &&
                       probe.testState(6) == ((word & pe) != 0 ? 1 : 0) &&
                       probe.testState(3) == ((word & flt) != 0 ? 1 : 0);
            },
            kestratest::WaitMs));
    };
    const auto tick = [&] {
        return probe.checkAxisFail(AxisFailIdentifier, AxisFailClassName, AxisFailBackground);
    };

    struct Step {
        const char* what;
        uint16_t word;
        int result;
        bool windowOpen;
        int beeps;
    };
    const int beeps0 = prompt.beeps();
    const Step steps[] = {
        {"enabled", 0, 0, false, 0},
        {"enabled again (fresh)", 0, 0, false, 0},
        {"disabled with a position error", dsbl | pe, 1, true, 1},
        {"second tick", dsbl | pe, 0, true, 1},
        {"enabled: the window is asked to close", 0, 0, false, 1},
        {"disabled, no new fault", dsbl, 0, false, 1},
        {"a fault while disabled", dsbl | flt, 0, false, 1},
        {"enabled", 0, 0, false, 1},
        {"disabled with a driver fault", dsbl | flt, 1, true, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        push(s.word);
        EXPECT_EQ(tick(), s.result);
        plat::processEvents();
        EXPECT_EQ(probe.failWindow() != nullptr, s.windowOpen);
        EXPECT_EQ(prompt.beeps() - beeps0, s.beeps);
        if (s.result == 1 && s.word == (dsbl | pe)) {
            auto* w = dynamic_cast<AxisFailMsg*>(probe.failWindow());
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->text(), "Axis Error");
            EXPECT_EQ(w->headline(), "-- Axis X is disabled --");
            EXPECT_EQ(w->faultTexts(), std::vector<std::string>{"Position error too big"});
            EXPECT_TRUE(w->isTopmost());
            EXPECT_EQ(w->closeButton().toolTip(), "Close this message");
            EXPECT_EQ(w->enableButton().toolTip(), "Enable axis and close this message");
            EXPECT_TRUE(w->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/axis_error.png"));
        }
    }
    // "Dont show this message again": the window stays; later faults open none.
    auto* w = dynamic_cast<AxisFailMsg*>(probe.failWindow());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->faultTexts(), std::vector<std::string>{"Driver fault"});
    w->sendMessage(plat::WmCommand, AxisFailDontShow, 0);
    EXPECT_EQ(probe.muted, 1);
    EXPECT_NE(probe.failWindow(), nullptr);
    w->sendMessage(plat::WmChar, 13, 0); // Enter closes it
    EXPECT_EQ(probe.failWindow(), nullptr);
    push(0);
    EXPECT_EQ(tick(), 0);
    push(dsbl | pe);
    EXPECT_EQ(tick(), 1);
    EXPECT_EQ(probe.failWindow(), nullptr);
    EXPECT_EQ(probe.faultSnapshot()[2], 1); // the position error is kept
    EXPECT_EQ(prompt.beeps() - beeps0, 2);
    probe.closeFailMsg();
}

namespace {
// The bodies (without start byte and sum) of the requests simctl received.
std::vector<std::vector<uint8_t>> toolsRequests(const sim::LogEntries& entries) {
    std::vector<std::vector<uint8_t>> out;
    for (const sim::LogEntry& e : entries)
        if (e.direction == sim::Direction::Received && e.bytes.size() > 2)
            out.emplace_back(e.bytes.begin() + 1, e.bytes.end() - 1);
    return out;
}
std::vector<uint8_t> toolsBody(const ComFrame& f) {
    const std::span<const uint8_t> b = frameBytes(f);
    return {b.begin() + 1, b.end() - 1};
}
std::vector<uint8_t> toolsWriteOne(int slave, uint32_t address) {
    ComFrame f{};
    buildWriteFrame(f, address, slave, 1, false, true);
    return toolsBody(f);
}
std::vector<uint8_t> toolsRead(int slave, uint32_t address) {
    ComFrame f{};
    buildReadFrame(f, address, slave, false);
    return toolsBody(f);
}
} // namespace

// Reset: all slaves from 31 down to 0, each software reset, version read and
// restart in that order; Cancel sends nothing; a slave in its boot program
// gets only the restart, without the question.
TEST_F(MainWindowToolsTest, ResetControllers) {
    const std::vector<std::vector<uint8_t>> all{
        toolsWriteOne(1, toolsSwReset), toolsRead(1, toolsComVer), toolsWriteOne(1, toolsComReboot),
        toolsWriteOne(0, toolsSwReset), toolsRead(0, toolsComVer), toolsWriteOne(0, toolsComReboot)};
    const auto resetFramesOf = [&](const sim::LogEntries& entries) {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& r : toolsRequests(entries))
            for (const auto& w : all)
                if (r == w) out.push_back(r);
        return out;
    };
    const auto resetFrames = [&] { return resetFramesOf(engine->log().entries()); };
    engine->log().clear();
    prompt.queueAnswer(plat::IdOk);
    win->resetController(32);
    EXPECT_TRUE(engine->log().waitFor([&](const auto& e) { return resetFramesOf(e).size() >= all.size(); },
                                      std::chrono::milliseconds(kestratest::WaitMs)));
    EXPECT_EQ(resetFrames(), all);
    ASSERT_FALSE(prompt.boxes().empty());
    EXPECT_EQ(prompt.boxes().back().text, "Are you sure you want to reset controller?");
    EXPECT_EQ(prompt.boxes().back().caption, "Confirm");

    engine->log().clear();
    prompt.queueAnswer(plat::IdCancel);
    command(CmdResetController);
    EXPECT_TRUE(resetFrames().empty());

    engine->log().clear();
    const size_t boxes = prompt.boxes().size();
    engine->setBoot(0, true);
    win->resetController(0);
    EXPECT_TRUE(engine->log().waitFor([&](const auto& e) { return !resetFramesOf(e).empty(); },
                                      std::chrono::milliseconds(kestratest::WaitMs)));
    EXPECT_EQ(resetFrames(), std::vector<std::vector<uint8_t>>{toolsWriteOne(0, toolsComReboot)});
    EXPECT_EQ(prompt.boxes().size(), boxes); // no question
    engine->setBoot(0, false);
}

// The firmware-version rule of parameter files against firmware 0.185: the
// same version loads, an older one asks (Yes loads and runs setIoCompat), a
// newer one is refused; a file without the version line, a failed read of
// the firmware's version and a missing file each end the load. LF and CR LF
// files read alike.
TEST_F(MainWindowToolsTest, ParameterFileVersionRule) {
    engine->write32(0, toolsVerMdp, toolsFloatBits(0.185f));
    win->verifySlaveFirmware = [](int) { return 0; };
    table.bindAxis(0, "X");
    struct Case {
        const char* name;
        std::string text; // empty: no file
        bool readFails;
        int answer; // to the older-file question, 0 none
        int result;
    };
    const Case cases[] = {
        {"same", "Xgain 5;\nver_mdp 0.185;\n", false, 0, 0},
        {"same, CR LF", "Xgain 5;\r\nver_mdp 0.185;\r\n", false, 0, 0},
        {"older, Yes", "ver_mdp 0.183;\n", false, plat::IdYes, 5},
        {"older, CR LF, No", "ver_mdp 0.183;\r\n", false, plat::IdNo, 6},
        {"newer", "ver_mdp 0.190;\n", false, 0, 4},
        {"no version line", "Xgain 5;\n", false, 0, 2},
        {"read failure", "ver_mdp 0.185;\n", true, 0, 3},
        {"no file", "", false, 0, 1},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("p" + std::to_string(k++) + ".prm");
        if (!c.text.empty()) {
            ASSERT_TRUE(plat::writeFileAtomic(path, c.text));
        }
        if (c.answer != 0) prompt.queueAnswer(c.answer);
        if (c.readFails) engine->addFault(sim::FaultRule{0, CmdRead, sim::FaultKind::Error, 101, -1});
        double fileVersion = 0, firmwareVersion = 0;
        EXPECT_EQ(win->checkPrmCompatibility(path, 229, fileVersion, firmwareVersion), c.result)
            << (prompt.boxes().empty() ? std::string() : prompt.boxes().back().text);
        engine->clearFaults();
        if (c.result == 0 || c.result >= 4) {
            EXPECT_NEAR(firmwareVersion, 0.185, 1e-6);
        }
    }

    // The whole load: an older file asked and taken runs setIoCompat after it.
    const std::string older = dir.file("older.prm");
    ASSERT_TRUE(plat::writeFileAtomic(older, "Xgain 7;\r\nver_mdp 0.183;\r\n"));
    const size_t runsBefore = engine->log().countReceived(CmdRun);
    engine->write32(0, 0x2000, 1); // Xen
    prompt.queuePath(older);
    prompt.queueAnswer(plat::IdYes);
    command(CmdLoadParamFile);
    EXPECT_EQ(engine->read32(0, 0x2010), 7u);
    EXPECT_EQ(engine->log().countReceived(CmdRun), runsBefore + 1);
    // The load disabled the drive first, and says so.
    EXPECT_EQ(engine->read32(0, 0x2000), 0u);
    ASSERT_NE(win->commandLine, nullptr);
    const TextLines& pane = win->commandLine->lines();
    bool told = false;
    for (int k = 0; k < pane.lineCount(); ++k)
        told = told ||
               pane.lineText(k).find("Loading parameters disabled the drive of axis X") != std::string::npos;
    EXPECT_TRUE(told);
    ASSERT_FALSE(prompt.fileRequests().empty());
    EXPECT_EQ(prompt.fileRequests().back().filter, "Paramter file (*.prm)|*.prm|All files (*.*)|*.*||");
    // A newer file loads nothing and runs nothing.
    const std::string newer = dir.file("newer.prm");
    ASSERT_TRUE(plat::writeFileAtomic(newer, "Xgain 9;\nver_mdp 0.190;\n"));
    engine->write32(0, toolsVerMdp, toolsFloatBits(0.185f));
    prompt.queuePath(newer);
    command(CmdLoadParamFile);
    EXPECT_EQ(engine->read32(0, 0x2010), 7u);
    EXPECT_EQ(engine->log().countReceived(CmdRun), runsBefore + 1);
    EXPECT_EQ(prompt.boxes().back().caption, "Error");
}

// The panel's port boxes on the controller's socket tables: port A's table of
// 128 elements and port B's of 150 show box 0 on the port's GUI-active
// variable and box 1 on element 23; a port without its table shows box 0
// only; a slave without the predefined GUI-active variable watches
// "Adis_msg" with every box reading inverted. A changed box makes the axis
// wait for fresh states. "upd_status" lights "stu" only after its bit 0 has
// been set for more than a second (a fake clock), and "prl" by bit 1. The
// label of message 18124 names the answer's port in its colour.
TEST_F(MainWindowToolsTest, PanelPortBoxesLampsAndPortLabel) {
    table.bindAxis(0, "X");
    int64_t now = 0;
    win->panelClockMs = [&] { return now; };
    win->rebindPanel();
    const auto element = [&](const std::string& name) {
        int length = 0, kind = 0, stride = 0;
        uint8_t sizeCode = 0;
        return static_cast<uint32_t>(net->lookupVarInfo(name, 0, length, sizeCode, kind, stride));
    };
    struct BoxCase {
        int port, box;
        const char* variable; // "" for a hidden box
        int invert;
    };
    const BoxCase boxes[] = {
        {0, 0, "Aguiactive", 0},
        {0, 1, "Aset_soc[23]", 1},
        {0, 2, "", 1},
        {1, 0, "Bguiactive", 0},
        {1, 1, "Bset_soc[23]", 1},
        {1, 2, "", 1},
        {2, 0, "Cguiactive", 0},
        {2, 1, "", 1},
    };
    for (const BoxCase& c : boxes) {
        SCOPED_TRACE(std::to_string(c.port) + "/" + std::to_string(c.box));
        GENCHECKPAR* b = win->socketCheck(c.port, c.box);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->variableName(), c.variable);
        EXPECT_EQ(b->page, *c.variable != 0 ? -1 : 100);
        EXPECT_EQ(b->invert, c.invert);
    }
    int pitch = 0, count = 0;
    socketBoxLayout(150, pitch, count);
    EXPECT_EQ(pitch, 75);
    EXPECT_EQ(count, 2);

    // Values: GUI-active 1 checks box 0, socket element 0 checks box 1 (inverted).
    engine->write32(0, toolsPortA, 1);
    engine->write32(0, element("Aset_soc[23]"), 0);
    const auto checked = [&](int port, int box) {
        GENCHECKPAR* b = win->socketCheck(port, box);
        return b != nullptr && b->box() != nullptr && b->box()->isChecked();
    };
    const auto pumpUntil = [&](const std::function<bool()>& done) {
        return plat::processEventsUntil(
            [&] {
                win->pollWidgets();
                return done();
            },
            kestratest::WaitMs);
    };
    EXPECT_TRUE(pumpUntil([&] { return checked(0, 0) && checked(0, 1); }));
    // The blink tick's fault check takes the states as they are now: held
    // off, so that only the box's change can ask for fresh ones.
    win->killTimer(GuiMainParBlinkTimer);
    table.faultSnapshot()[0] = 0;
    engine->write32(0, element("Aset_soc[23]"), 1);
    EXPECT_TRUE(pumpUntil([&] { return !checked(0, 1); }));
    EXPECT_EQ(table.faultSnapshot()[0], 1); // states are read afresh first
    win->setTimer(GuiMainParBlinkTimer, GuiMainParBlinkPeriodMs);

    // Update status: bit 0 set, then held past the debounce period; bit 1.
    LAMP* stu = win->updateStatusLamp(0);
    LAMP* prl = win->updateStatusLamp(1);
    ASSERT_NE(stu, nullptr);
    ASSERT_NE(prl, nullptr);
    engine->write32(0, toolsUpdStatus, 1);
    const auto updValue = [&] {
        for (int k = 0; k < win->widgetCount(); ++k)
            if (auto* g = dynamic_cast<GENXNROBJ*>(win->widget(k));
                g != nullptr && g->variableName() == "upd_status")
                return static_cast<int>(g->value);
        return -1;
    };
    EXPECT_TRUE(pumpUntil([&] { return updValue() == 1; }));
    EXPECT_EQ(stu->colourIndex, 2); // not yet held a second
    now = 1001;
    EXPECT_TRUE(pumpUntil([&] { return stu->colourIndex == 1; }));
    engine->write32(0, toolsUpdStatus, 2);
    EXPECT_TRUE(pumpUntil([&] { return stu->colourIndex == 2 && prl->colourIndex == 1; }));

    // The port of the last answer.
    STRW* label = win->controllerPortLabel();
    ASSERT_NE(label, nullptr);
    win->sendMessage(18124, 0x21, 0);
    EXPECT_EQ(std::string(label->text), net->portName(1));
    EXPECT_EQ(label->textColour, COMHAND::portColor(1));
    win->sendMessage(18124, 0xFF, 0);
    EXPECT_EQ(std::string(label->text), "");

    // Slave 1 has no GUI-active variable: box 0 watches "Adis_msg", inverted.
    table.bindAxis(1, "");
    win->rebindPanel();
    GENCHECKPAR* a0 = win->socketCheck(0, 0);
    EXPECT_EQ(a0->variableName(), "Adis_msg");
    EXPECT_EQ(a0->invert, 1);
    engine->write32(1, toolsPortA, 0);
    EXPECT_TRUE(pumpUntil([&] { return checked(0, 0); }));
}

// A filter window polled by the main window: its rows are read under tags
// from 32832 (never more at once than the window has rows), answers show
// "%g" for a float and "%ld" otherwise, or "Com err"; a row the axis lacks is
// disabled. 20001 writes the edited rows; 20000 asks before closing with
// unsent changes, and No sends nothing.
TEST_F(MainWindowToolsTest, FilterWindowPollsWritesAndAsksBeforeClosing) {
    table.bindAxis(0, "X");
    engine->write32(0, toolsSofFr, toolsFloatBits(2.5f));
    engine->write32(0, toolsSofXi, 7);
    win->setFilterDefinition(1, {"filter", 3, 35, "dcblCl", plat::rgb(220, 220, 200)});
    win->openFilterWindow(1);
    FilterWnd* f = win->filterWindow(1);
    ASSERT_NE(f, nullptr);
    win->openFilterWindow(1);
    EXPECT_EQ(win->filterWindow(1), f); // only raised

    engine->log().clear();
    // Never more requests in flight than the window has rows, beyond one round.
    for (int k = 0; k < 3; ++k) {
        win->pollFilterRows(1);
        EXPECT_LE(net->pendingInRange(32832, 33088, 0), 2 * 3 - 1);
    }
    EXPECT_EQ(f->states[2], FilterStateDisabled);
    ASSERT_TRUE(plat::processEventsUntil([&] { return f->texts[0] == "2.5" && f->texts[1] == "7"; },
                                         kestratest::WaitMs))
        << f->texts[0] << " " << f->texts[1];
    size_t reads = 0;
    for (const auto& r : toolsRequests(engine->log().entries()))
        reads += r == toolsRead(0, toolsSofFr) || r == toolsRead(0, toolsSofXi) ? 1 : 0;
    EXPECT_GE(reads, 2u);
    EXPECT_LE(reads, 6u);
    win->sendMessage(4088 + 64 + 1, 0, 153);
    EXPECT_EQ(f->texts[1], "Com err");

    // 20001: the edited row is written.
    f->texts[0] = "3.5";
    f->states[0] = FilterStateEdited;
    win->sendMessage(FilterSendMessage, 1, 0);
    EXPECT_EQ(engine->read32(0, toolsSofFr), toolsFloatBits(3.5f));
    EXPECT_EQ(f->states[0], FilterStateFollows);

    // 20000 with an unsent change: No keeps the controller's value.
    f->texts[1] = "9";
    f->states[1] = FilterStateEdited;
    prompt.queueAnswer(plat::IdNo);
    win->sendMessage(FilterCloseMessage, 1, 0);
    ASSERT_FALSE(prompt.boxes().empty());
    EXPECT_EQ(prompt.boxes().back().text,
              "Before close filter window, Do you want to send parameters to controller?");
    EXPECT_EQ(prompt.boxes().back().caption, "Filter need to update");
    EXPECT_EQ(win->filterWindow(1), nullptr);
    EXPECT_EQ(engine->read32(0, toolsSofXi), 7u);
}

// The filter window shows the controller's float with 6 digits; Enter on it
// unchanged and "Send to Cont" write the float itself back, and "Set
// default" writes the computed frequency, not its 6 digits.
TEST_F(MainWindowToolsTest, FilterWindowWritesBackWhatItRead) {
    table.bindAxis(0, "X");
    const float fr = 1234.56789f; // shown "1234.57"
    engine->write32(0, toolsSofFr, toolsFloatBits(fr));
    win->setFilterDefinition(1, {"filter", 3, 35, "dcblCl", plat::rgb(220, 220, 200)});
    win->openFilterWindow(1);
    FilterWnd* f = win->filterWindow(1);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(plat::processEventsUntil(
        [&] {
            win->pollFilterRows(1);
            return f->texts[0] == "1234.57";
        },
        kestratest::WaitMs))
        << f->texts[0];
    engine->write32(0, toolsSofFr, 0);
    f->paramEntered(0);
    win->sendMessage(FilterSendMessage, 1, 0);
    EXPECT_EQ(engine->read32(0, toolsSofFr), toolsFloatBits(fr));

    f->setDefaults(false);
    win->sendMessage(FilterSendMessage, 1, 0);
    const double defaultFr = f->sampleRate / (4 * std::numbers::pi) - 1;
    EXPECT_NE(f->texts[0], printedC("%.9g", defaultFr)); // shown rounded
    EXPECT_EQ(engine->read32(0, toolsSofFr), toolsFloatBits(static_cast<float>(defaultFr)));
}

// The code generator's current axis is the main window's: its slave, its
// prefix and its axis list; a row switched to becomes the current axis. F7
// in the editor then compiles for that axis instead of answering "No valid
// axis".
TEST_F(MainWindowToolsTest, EditorCompilesForTheMainWindowsAxis) {
    ASSERT_NE(win->editor, nullptr);
    ASSERT_NE(win->axisList, nullptr);
    CompileState& cs = win->editor->context().compile;
    ASSERT_NE(cs.axis, nullptr);
    // The axes X and Y in the list, X current.
    win->axisList->clear();
    win->axisList->setRow(0, "X");
    win->axisList->setRow(1, "Y");
    win->axisList->select(0);
    win->sendMessage(MsgAxisSelect, 0, 0);
    AxisContext& axis = *cs.axis;
    EXPECT_EQ(axis.slave(), 0);
    ASSERT_EQ(axis.rowCount(), 2);
    EXPECT_EQ(axis.rowText(0), "X");
    EXPECT_EQ(axis.rowText(1), "Y");
    EXPECT_EQ(axis.currentRow(), 0);
    EXPECT_EQ(cs.prefix(), "X");
    axis.switchToRow(1);
    EXPECT_EQ(axis.currentRow(), 1);
    EXPECT_EQ(cs.prefix(), "Y");
    axis.setAllAxesFlag(0);
    EXPECT_EQ(win->allAxesFlag, 0);
    axis.setAllAxesFlag(1);

    BaseSimuWin& editor = *win->editor;
    editor.SetEditMode(1, 0);
    editor.compileAxis();
    std::vector<std::string> lines;
    KesMsgWindow& pane = editor.pane()->lines();
    for (int k = 0; k < pane.lines().lineCount(); ++k)
        lines.push_back(pane.lines().lineText(k));
    const auto has = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_FALSE(has("No valid axis"));
    EXPECT_TRUE(has("Compilation axis  Y")) << ::testing::PrintToString(lines);
}

// The editor's live indicators on the controller's answers, polled by the
// main window: the match lamp compares the controller's algorithm key with
// the compiled one (equal: image 170; other: 171 and, in run mode, the
// hatch); the run lamp blinks while the algorithm's run flag is set and
// shows the stopped image once it is cleared.
TEST_F(MainWindowToolsTest, EditorLiveIndicatorsFollowTheController) {
    ASSERT_NE(win->editor, nullptr);
    BaseSimuWin& editor = *win->editor;
    // Both indicators follow the window's axis table without being told.
    ASSERT_NE(editor.matchWidget(), nullptr);
    ASSERT_NE(win->algRun, nullptr);
    EXPECT_EQ(editor.matchWidget()->table(), &table);
    EXPECT_EQ(win->algRun->table(), &table);
    win->axisList->clear();
    win->axisList->setRow(0, "X");
    win->axisList->select(0);
    win->sendMessage(MsgAxisSelect, 0, 0);
    const uint32_t key = 4711;
    engine->poke(0, toolsKesVer, std::vector<uint32_t>{key});
    CodeTextBuf& headerKey = editor.context().compile.headerKey;
    headerKey.init();
    headerKey.appendLine("Xkes_ver, 4711\n");
    armMatchCheck(editor);
    editor.SetEditMode(0, 1);
    ASSERT_NE(editor.matchWidget(), nullptr);
    ASSERT_TRUE(plat::processEventsUntil([&] { return editor.matchLampState() == 1; }, kestratest::WaitMs))
        << editor.matchLampState() << " resolved " << editor.matchWidget()->resolved() << " skip "
        << editor.matchWidget()->skipCount << " value " << editor.matchWidget()->value << " registered "
        << win->findWidget(editor.matchWidget());
    EXPECT_TRUE(editor.imageShown(editor.matchLampImage()));
    EXPECT_FALSE(editor.hatchShown());
    engine->poke(0, toolsKesVer, std::vector<uint32_t>{key + 1});
    ASSERT_TRUE(plat::processEventsUntil([&] { return editor.matchLampState() == 0; }, kestratest::WaitMs));
    EXPECT_TRUE(editor.imageShown(editor.matchLampImage() + 1));
    EXPECT_TRUE(editor.hatchShown());

    engine->poke(0, toolsAlgRun, std::vector<uint32_t>{1});
    ASSERT_TRUE(plat::processEventsUntil([&] { return editor.runLampShown() == 1; }, kestratest::WaitMs));
    ASSERT_TRUE(plat::processEventsUntil([&] { return editor.runLampShown() == 2; }, kestratest::WaitMs));
    engine->poke(0, toolsAlgRun, std::vector<uint32_t>{0});
    ASSERT_TRUE(plat::processEventsUntil([&] { return editor.runLampShown() == 0; }, kestratest::WaitMs));
    setEditorHatchBit(0, false);
    setEditorHatchBit(1, false);
}
