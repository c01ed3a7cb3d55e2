// The array windows of the main window against the simulated network: the
// container's menu and state files, columns, scrolling, hex mode, live
// values, and the go-to-index and set/clear dialogs with the frames they
// send.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "comm/ui/my_xnr.h"
#include "comm/ui/name_fields.h"
#include "kestra/main_window.h"
#include "mainwin/ui/watch_windows.h"
#include "mainwin/ui/widget_axis.h"
#include "platform/gui/keys.h"
#include "platform/gui/menu.h"
#include "platform/gui/window.h"
#include "tests/kestra/command_line_db.h"
#include "tests/kestra/main_window_fixture.h"
#include "tests/support/quiet_main_par_link.h"
#include "tests/support/redraw_marker.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/name_field_factory.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/frame_log.h"

namespace {

using namespace cmdlinedb;
constexpr int watchWaitMs = 5000;

// The network object's database as the name fields read it.
class WatchNameSource final : public XnrNameSource {
  public:
    explicit WatchNameSource(const XnrInt* net) : net_(net) {}
    void withDatabase(const std::function<void(const XnrDataBase*)>& use) const override {
        net_->withDatabase(use);
    }

  private:
    const XnrInt* net_;
};

class WatchWindowsTest : public kestratest::MainWindowNetFixture {
  protected:
    void SetUp() override {
        enterTestDir();
        ASSERT_NO_FATAL_FAILURE(startEngine(writeCommandLineDb));
        ASSERT_NO_FATAL_FAILURE(openNetwork(std::make_unique<SimInProcLink>(*engine), net));
        table.setNetwork(net.get());
        win = std::make_unique<mywindow>(net.get(), &table);
        ASSERT_TRUE(win->Create("kestramain", "watch", plat::WsOverlappedWindow | plat::WsVisible,
                                {20, 20, 1005, 800}));
        table.setOwner(win.get());
        link = std::make_unique<QuietMainParLink>(win->id());
        net->setMainWindow(link.get());
    }
    void TearDown() override {
        if (net) net->setMainWindow(nullptr);
        win.reset();
        table.setNetwork(nullptr);
        if (net) net->closeCommunication();
        net.reset();
        leaveTestDir();
    }
    // Opens array window k through the main window's command.
    ArrayWin* open(int k) {
        win->sendMessage(plat::WmCommand, ArrayWinFirstCommand + static_cast<unsigned>(k), 0);
        return win->arrayWindows != nullptr ? win->arrayWindows->arrayWindow(k) : nullptr;
    }
    template <class Pred> bool pump(Pred pred) {
        return plat::processEventsUntil(
            [&] {
                win->pollWidgets();
                return pred();
            },
            watchWaitMs);
    }
    int writeFrames() const {
        int n = 0;
        for (const auto& e : engine->log().entries())
            for (int c : {int{CmdWriteBlock}, int{CmdWriteBlock} | int{sim::CmdExtended}, int{CmdWrite},
                          int{CmdWrite} | int{sim::CmdExtended}, int{CmdWrite16}})
                n += sim::isRequestOf(e, c) ? 1 : 0;
        return n;
    }
    static void name(ArrayWin* w, int c, const std::string& n) { w->column(c)->setVariableName(n); }
    static std::string fieldText(ArrayWin* w, int c, int k) {
        TextButton* f = w->column(c)->field(k);
        return f != nullptr ? f->text : std::string();
    }

    std::unique_ptr<myXNR> net;
    std::unique_ptr<mywindow> win;
    std::unique_ptr<QuietMainParLink> link;
};

} // namespace

// Window 3 of the container: its menu entry, its state file "arraywin4.sav";
// columns of live values; wheel and clamping; the column limits and their
// menu entries; hex mode; the state kept over a close and reopen.
TEST_F(WatchWindowsTest, ArrayWindowColumnsScrollingLimitsAndStateFile) {
    for (int k = 0; k < 12; ++k)
        engine->write32(cmdSlave, cmdArr32 + k, static_cast<uint32_t>(100 + k));
    ArrayWin* w = open(3);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->stateFileName(), "arraywin4.sav");
    EXPECT_NE(win->arrayWindows->menu()->itemFlags(3) & plat::MfChecked, 0u);
    EXPECT_EQ(win->arrayWindows->menu()->itemText(3), "Watch  4...");
    ASSERT_EQ(w->columnCount(), 1); // no state file: one empty column
    EXPECT_FALSE(w->menu()->isEnabled(ArrayCmdDelete));

    // Three live columns.
    name(w, 0, "1^arr32");
    w->selectColumn(0);
    w->sendMessage(plat::WmCommand, ArrayCmdAdd, 0);
    ASSERT_EQ(w->columnCount(), 2);
    name(w, 1, "1^arr16");
    w->selectColumn(1);
    w->sendMessage(plat::WmKeyDown, plat::VkInsert, 0);
    ASSERT_EQ(w->columnCount(), 3);
    name(w, 2, "1^arrf");
    EXPECT_EQ(w->elementCount(), 1200);
    EXPECT_EQ(w->columnLength(1), 10);
    EXPECT_TRUE(pump([&] { return fieldText(w, 0, 0) == "100" && fieldText(w, 0, 5) == "105"; }))
        << fieldText(w, 0, 0);
    w->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/array_window.png");

    // Values that do not change: the answers that keep coming redraw nothing
    // (the columns call back with each of them). Every column shows its
    // values first, and the answers on their way then arrive.
    EXPECT_TRUE(pump([&] {
        for (int c = 0; c < 3; ++c)
            if (fieldText(w, c, 0).empty() || fieldText(w, c, 0) == ParNoValueText) return false;
        return true;
    }));
    const size_t settled = engine->log().entries().size();
    EXPECT_TRUE(pump([&] { return engine->log().entries().size() >= settled + 12; }));
    test::markForRedraw(*w, w->clientRect());
    const size_t logged = engine->log().entries().size();
    EXPECT_TRUE(pump([&] { return engine->log().entries().size() >= logged + 12; }));
    plat::processEvents();
    EXPECT_EQ(test::redrawnSinceMarked(*w, w->clientRect()).pixels, 0)
        << "pixels redrawn by unchanged answers";

    // Sizing keeps the width of the index column and the three columns.
    const plat::Rect was = w->windowRect();
    w->moveWindow({was.left, was.top, was.left + 300, was.bottom + 20});
    EXPECT_EQ(w->clientRect().width(), ArrayIndexColumnWidth + 3 * ArrayColumnWidth);

    // The wheel: 120 moves 7 rows; the first element stays within the elements.
    const int rows = w->visibleRows();
    ASSERT_GT(rows, 5);
    w->sendMessage(plat::WmMouseWheel, static_cast<plat::WParam>(static_cast<uint16_t>(-120)) << 16, 0);
    EXPECT_EQ(w->firstElement(), 7);
    EXPECT_TRUE(pump([&] { return fieldText(w, 0, 0) == "107"; })) << fieldText(w, 0, 0);
    w->sendMessage(plat::WmMouseWheel, static_cast<plat::WParam>(120 * 3) << 16, 0);
    EXPECT_EQ(w->firstElement(), 0);
    w->setFirstElement(5000);
    EXPECT_EQ(w->firstElement(), 1200 - rows);
    EXPECT_EQ(w->column(1)->fieldsShown(), 0); // arr16 has no element there

    // Six columns: "Add" greyed, Insert ignored; Delete works from two on.
    while (w->columnCount() < 6)
        w->addColumn();
    EXPECT_FALSE(w->menu()->isEnabled(ArrayCmdAdd));
    w->sendMessage(plat::WmKeyDown, plat::VkInsert, 0);
    EXPECT_EQ(w->columnCount(), 6);
    EXPECT_TRUE(w->menu()->isEnabled(ArrayCmdDelete));
    for (int c = 5; c >= 3; --c) {
        w->selectColumn(c);
        w->sendMessage(plat::WmCommand, ArrayCmdDelete, 0);
    }
    ASSERT_EQ(w->columnCount(), 3);
    EXPECT_EQ(w->columnName(2), "arrf");

    w->sendMessage(plat::WmCommand, ArrayCmdHex, 0);
    EXPECT_TRUE(w->hex());
    EXPECT_TRUE(w->menu()->isChecked(ArrayCmdHex));

    // Close: the state file keeps the columns; the window comes back with them.
    w->sendMessage(plat::WmClose);
    EXPECT_EQ(win->arrayWindows->window(3), nullptr);
    EXPECT_EQ(win->arrayWindows->menu()->itemFlags(3) & plat::MfChecked, 0u);
    ASSERT_TRUE(std::filesystem::exists(dir.file("arraywin4.sav")));
    EXPECT_EQ(std::filesystem::file_size(dir.file("arraywin4.sav")), WvaFileBytes);
    w = open(3);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->columnCount(), 3);
    EXPECT_EQ(w->columnName(0), "arr32");
    EXPECT_EQ(w->columnName(1), "arr16");
    EXPECT_TRUE(w->hex());
    // File > Save and Open through the file dialog, as ".wva".
    prompt.queuePath(dir.file("cols.wva"));
    w->sendMessage(plat::WmCommand, WatchCmdSave, 0);
    ASSERT_TRUE(std::filesystem::exists(dir.file("cols.wva")));
    EXPECT_TRUE(prompt.fileRequests().back().save);
    EXPECT_EQ(prompt.fileRequests().back().defaultExt, "wva");
    prompt.queuePath(dir.file("cols.wva"));
    w->sendMessage(plat::WmCommand, WatchCmdOpen, 0);
    EXPECT_FALSE(prompt.fileRequests().back().save);
    EXPECT_EQ(w->columnCount(), 3);
    EXPECT_EQ(w->columnName(0), "arr32");
}

// The set/clear dialog: clearing ignores From and To; a bad range writes
// nothing; set value on 16-bit, 32-bit and float arrays reaches simctl; a
// 64-bit array gives the text of 221. Go to index beyond the size; a dialog
// saved off-screen opens inside the work area.
TEST_F(WatchWindowsTest, SetClearAndGoToDialogs) {
    for (int k = 0; k < 10; ++k)
        engine->write32(cmdSlave, cmdArr32 + k, 77);
    ArrayWin* w = open(0);
    ASSERT_NE(w, nullptr);
    name(w, 0, "1^arr32");
    w->selectColumn(0);
    w->setClearRecord.x = 5000; // saved on a monitor that is gone
    w->setClearRecord.y = 5000;
    w->setClearRecord.mode = 0;
    w->setClearRecord.rangeMode = 1;
    w->setClearRecord.from = "5";
    w->setClearRecord.to = "3";
    w->onCtrlKey('R', 0);
    SetClrDlg* d = w->setClearDialog();
    ASSERT_NE(d, nullptr);
    const plat::Rect r = d->windowRect();
    EXPECT_LE(r.left, 1920 - ArrayDlgWidth);
    EXPECT_LE(r.top, 1080 - ArrayDlgHeight);
    EXPECT_EQ(d->shownName(), "arr32");
    EXPECT_EQ(d->shownSize(), "1200");
    EXPECT_FALSE(d->fromField()->enabled != 0);

    // Clear all: every element, whatever From and To say.
    EXPECT_EQ(d->apply(), 0) << d->status()->text;
    EXPECT_EQ(engine->read32(cmdSlave, cmdArr32 + 1199), 0u);
    EXPECT_EQ(engine->read32(cmdSlave, cmdArr32), 0u);

    // Set value with From 5 To 3: the upper-index error, no frame.
    d->choose(SetClrDlg::SetValueCommand);
    EXPECT_TRUE(d->fromField()->enabled != 0);
    d->valueField()->setText("0x10");
    w->column(0)->setVariableName("1^arr16");
    EXPECT_EQ(d->shownSize(), "10");
    const int before = writeFrames();
    EXPECT_EQ(d->apply(), -1);
    EXPECT_EQ(d->status()->text, "Upper index =3, is out of range 5...9");
    EXPECT_EQ(writeFrames(), before);

    struct Case {
        const char* name;
        const char* value;
        const char* from;
        const char* to;
        uint32_t address;
        uint32_t mask; // the element's bits in simctl's word
        uint32_t want;
    };
    const Case cases[] = {
        {"1^arr16", "0x10", "2", "4", cmdArr16, 0xFFFF, 16},
        {"1^arr32", "-7.9", "1", "3", cmdArr32, 0xFFFFFFFF, static_cast<uint32_t>(-7)},
        {"1^arrf", "2.5", "0", "9", cmdArrF, 0xFFFFFFFF, 0x40200000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w->column(0)->setVariableName(c.name);
        d->valueField()->setText(c.value);
        d->fromField()->setText(c.from);
        d->toField()->setText(c.to);
        const int frames = writeFrames();
        EXPECT_EQ(d->apply(), 0) << d->status()->text;
        EXPECT_GT(writeFrames(), frames);
        const int from = std::stoi(c.from), to = std::stoi(c.to);
        for (int k = from; k <= to; ++k) {
            EXPECT_EQ(engine->read32(cmdSlave, c.address + static_cast<uint32_t>(k)) & c.mask, c.want) << k;
        }
    }
    w->column(0)->setVariableName("1^arr64");
    d->fromField()->setText("0");
    const int frames = writeFrames();
    EXPECT_EQ(d->apply(), -1);
    EXPECT_EQ(d->status()->text, "Variable 'arr64' is a 64 bit type");
    EXPECT_EQ(writeFrames(), frames);
    d->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/array_set_clear_dialog.png");

    // Closing the dialog keeps its inputs in the window's record.
    d->sendMessage(plat::WmCommand, SetClrDlg::CloseCommand, 0);
    plat::processEventsUntil([&] { return w->setClearDialog() == nullptr; }, watchWaitMs);
    EXPECT_EQ(w->setClearDialog(), nullptr);
    EXPECT_EQ(w->setClearRecord.mode, 1);
    EXPECT_EQ(w->setClearRecord.from, "0");

    // Go to index 1500 of 1200: the note, and the last page.
    w->column(0)->setVariableName("1^arr32");
    w->sendMessage(plat::WmCommand, ArrayCmdGoTo, 0);
    GoToIndex* g = w->goToDialog();
    ASSERT_NE(g, nullptr);
    g->indexField()->setText("1500");
    g->sendMessage(plat::WmCommand, GoToIndex::GoCommand, 0);
    EXPECT_EQ(g->status()->text, "Note: index=1500 is out of range 0...1199 of 'arr32'");
    EXPECT_EQ(w->firstElement(), 1200 - w->visibleRows());
    g->indexField()->setText("0x10");
    g->go();
    EXPECT_EQ(g->status()->text, "");
    EXPECT_EQ(w->firstElement(), 16);
}

// Axes window 3 of its container ("axeswin3.sav"): columns for all axes and
// all slaves, live cells, inserted and duplicate rows, the width limits
// through the sizing messages, Ctrl+X and Ctrl+D on a row, the state kept
// over a close.
TEST_F(WatchWindowsTest, AxesWindowColumnsRowsWidthsAndStateFile) {
    engine->write32(cmdSlave, 0x2a00, 11); // x1p_i_g
    engine->write32(cmdSlave, 0x2a04, 22); // x2p_i_g
    win->sendMessage(plat::WmCommand, AxisWinFirstCommand + 3, 0);
    AxesWin* a = win->axesWindows != nullptr ? win->axesWindows->axesWindow(3) : nullptr;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->stateFileName(), "axeswin3.sav");
    EXPECT_NE(win->axesWindows->menu()->itemFlags(3) & plat::MfChecked, 0u);

    // F5: one column per axis variable "...p_i_g"; a row shows live values in each.
    a->sendMessage(plat::WmKeyDown, plat::VkF5, 0);
    ASSERT_EQ(a->columnCount(), 2);
    // File > Save and Open through the file dialog, as ".wxi".
    prompt.queuePath(dir.file("axes.wxi"));
    a->sendMessage(plat::WmCommand, WatchCmdSave, 0);
    ASSERT_TRUE(std::filesystem::exists(dir.file("axes.wxi")));
    EXPECT_EQ(prompt.fileRequests().back().defaultExt, "wxi");
    prompt.queuePath(dir.file("axes.wxi"));
    a->sendMessage(plat::WmCommand, WatchCmdOpen, 0);
    EXPECT_FALSE(prompt.fileRequests().back().save);
    EXPECT_EQ(a->columnCount(), 2);
    EXPECT_EQ(a->column(0)->slaveNumber(), 1);
    EXPECT_EQ(a->column(0)->prefix(), "x1");
    EXPECT_EQ(a->column(1)->prefix(), "x2");
    EXPECT_EQ(a->currentColumn(), 0);
    ASSERT_TRUE(a->addRow("p_i_g", false));
    a->sendMessage(plat::WmCommand, AxesCmdAddColumn, 0);
    ASSERT_EQ(a->columnCount(), 3);
    EXPECT_EQ(a->currentColumn(), 2);
    a->setColumnAxis(2, 1, "x1");
    const auto cellText = [&](int c) {
        GENVAR* w = a->column(c)->cell(0);
        return w != nullptr && w->field(0) != nullptr ? w->field(0)->text : std::string();
    };
    EXPECT_TRUE(pump([&] { return cellText(0) == "11" && cellText(1) == "22" && cellText(2) == "11"; }))
        << cellText(0) << " " << cellText(1) << " " << cellText(2);
    a->grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/axes_window.png");

    // The "." lists: the prefixes under which the checked row's name occurs on
    // the column's slave, and the defined slaves; a pick applies it.
    a->setRowChecked(0, true);
    a->column(2)->openList(1);
    ListBox* list = a->column(2)->list();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    list->select(1);
    a->column(2)->sendMessage(AxesColumnListMessage, 0, 0);
    EXPECT_EQ(a->column(2)->prefix(), "x2");
    EXPECT_TRUE(pump([&] { return cellText(2) == "22"; })) << cellText(2);
    a->column(2)->openList(0);
    ASSERT_EQ(list->count(), 2);
    std::string slaveRow;
    list->getRow(0, slaveRow);
    EXPECT_EQ(slaveRow, "0 S0");
    list->select(0);
    a->column(2)->sendMessage(AxesColumnListMessage, 0, 0);
    EXPECT_EQ(a->column(2)->slaveNumber(), 0);
    a->setRowChecked(0, false);

    // Ctrl+X and Ctrl+D on the focused row set its format in every column.
    a->focusRow(0);
    a->onCtrlKey('X', 0);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(a->column(c)->cell(0)->displayFormat, FormatHex) << c;
    a->onCtrlKey('D', 0);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(a->column(c)->cell(0)->displayFormat, FormatSigned) << c;

    // Widths through the sizing messages, with their limits.
    struct Sizing {
        unsigned message;
        int delta;
        int column;
        int nameWidth, width0, width1;
    };
    const Sizing sizings[] = {
        {AxesSizeRightMessage, -1000, 0, 240, AxesFrame + 15, 180},
        {AxesSizeRightMessage, 1000, 0, 240, AxesFrame + 200, 180},
        {AxesSizeLeftMessage, -1000, 0, 70, AxesFrame + 200, 180},
        {AxesSizeLeftMessage, 1000, 0, 240, AxesFrame + 200, 180},
        {AxesSizeLeftMessage, -20, 1, 240, AxesFrame + 180, 180},
        {AxesSizeRightMessage, 5, 1, 240, AxesFrame + 180, 185},
    };
    for (const Sizing& s : sizings) {
        SCOPED_TRACE(s.delta);
        a->sendMessage(s.message, static_cast<plat::WParam>(static_cast<intptr_t>(s.delta)), s.column);
        EXPECT_EQ(a->nameWidth(), s.nameWidth);
        EXPECT_EQ(a->columnWidth(0), s.width0);
        EXPECT_EQ(a->columnWidth(1), s.width1);
    }
    EXPECT_EQ(a->column(1)->windowRect().left - a->column(0)->windowRect().left, AxesFrame + 180);

    // All slaves: one column each, empty prefix.
    a->sendMessage(plat::WmCommand, AxesCmdBuildSlaves, 0);
    ASSERT_EQ(a->columnCount(), 2);
    EXPECT_EQ(a->column(0)->slaveNumber(), 0);
    EXPECT_EQ(a->column(1)->slaveNumber(), 1);
    EXPECT_EQ(a->column(1)->prefix(), "");

    // Insert below "pos[3]" gives "pos[4]", below "pos" an empty name.
    prompt.queueAnswer(plat::IdOk);
    a->sendMessage(plat::WmCommand, AxesCmdRemoveAll, 0);
    ASSERT_EQ(a->rowCount(), 0);
    a->addRow("pos[3]", false);
    a->addRow("pos", false);
    a->focusRow(0);
    a->sendMessage(plat::WmKeyDown, plat::VkInsert, 0);
    a->focusRow(2);
    a->sendMessage(plat::WmCommand, AxesCmdInsertRow, 0);
    std::vector<std::string> names;
    for (int r = 0; r < a->rowCount(); ++r)
        names.push_back(a->rowName(r));
    EXPECT_EQ(names, (std::vector<std::string>{"pos[3]", "pos[4]", "pos", ""}));

    // The name list's "Add all" opens rows below the focused one with its names.
    if (a->sharedList() == nullptr) a->createDropList(); // no name-field factory in this test
    ListColAddAll* nameList = a->sharedList();
    ASSERT_NE(nameList, nullptr);
    nameList->clear();
    nameList->setRow(0, "vel");
    nameList->setRow(1, "acc");
    a->focusRow(0);
    a->sendMessage(AxesAddNamesMessage, 0, 0);
    std::vector<std::string> added;
    for (int r = 0; r < a->rowCount(); ++r)
        added.push_back(a->rowName(r));
    EXPECT_EQ(added, (std::vector<std::string>{"pos[3]", "vel", "acc", "pos[4]", "pos", ""}));

    // Duplicates a, b, a, c, b keep a, b, c.
    prompt.queueAnswer(plat::IdOk);
    a->sendMessage(plat::WmCommand, AxesCmdRemoveAll, 0);
    for (const char* n : {"a", "b", "a", "c", "b"})
        a->addRow(n, false);
    a->sendMessage(plat::WmCommand, AxesCmdDeleteDuplicates, 0);
    names.clear();
    for (int r = 0; r < a->rowCount(); ++r)
        names.push_back(a->rowName(r));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    a->setRowChecked(1, true);
    a->onCtrlKey(plat::VkDelete, 0);
    ASSERT_EQ(a->rowCount(), 2);

    // Close and reopen: the rows and columns come back from "axeswin3.sav".
    // The program's name fields complete from the database from now on.
    WatchNameSource source(net.get());
    XnrNameFieldFactory factory([&](XnrInt*) { return &source; });
    setNameFieldFactory(&factory);
    a->sendMessage(plat::WmClose);
    EXPECT_EQ(win->axesWindows->window(3), nullptr);
    ASSERT_TRUE(std::filesystem::exists(dir.file("axeswin3.sav")));
    win->sendMessage(plat::WmCommand, AxisWinFirstCommand + 3, 0);
    a = win->axesWindows->axesWindow(3);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->rowCount(), 2);
    EXPECT_EQ(a->rowName(1), "c");
    EXPECT_EQ(a->columnCount(), 2);

    // A row's name completes on the current column's slave behind its
    // prefix; Enter puts back the database's spelling without the prefix.
    a->setColumnAxis(0, 1, "x1");
    a->columnClicked(0, false);
    auto* field = dynamic_cast<VarList*>(a->rowField(0));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->defaultSlave, 1);
    EXPECT_EQ(field->fixedPrefix, "x1");
    field->setText("p_");
    field->placeList();
    ASSERT_NE(field->listWindow(), nullptr);
    ASSERT_EQ(field->listWindow()->count(), 1);
    field->showList(0, field->listWindow()->prefixLength);
    EXPECT_EQ(a->rowName(0), "p_i_g");
    struct Spelling {
        const char* typed;
        const char* kept;
    };
    const Spelling spellings[] = {{"P_I_G", "p_i_g"}, {"p_i_g[0x0]", "p_i_g[0]"}, {"nothing", "nothing"}};
    for (const Spelling& sp : spellings) {
        SCOPED_TRACE(sp.typed);
        a->focusRow(0);
        field->setText(sp.typed);
        a->sendMessage(plat::WmChar, 13, 0);
        plat::processEvents();
        EXPECT_EQ(a->rowName(0), sp.kept);
    }
    a->setColumnAxis(1, 0, "");
    a->columnClicked(1, false);
    EXPECT_EQ(field->defaultSlave, 0);
    EXPECT_EQ(field->fixedPrefix, "");
    a->sendMessage(plat::WmClose);
    setNameFieldFactory(nullptr);
}
