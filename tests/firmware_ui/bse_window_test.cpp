// The RAM/flash parameter window against the simulated network: flash-compare
// mode with undo and the save dialog, the chooser positioned by slave number,
// and source mode with its write-back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "comm/firmware_verify.h"
#include "comm/ksl_launch.h"
#include "comm/xnr_int.h"
#include "firmware/bse_window.h"
#include "firmware/firmware_services.h"
#include "platform/sys/user_prompt.h"
#include "tests/firmware/bse_support.h"
#include "tests/tools/standin_client.h"
#include "toolkit/program_start.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/param_save.h"

namespace {

using namespace bsetest;

// Reads in binary so that line ends are compared byte for byte. A file that cannot be opened gives
// an empty string.
std::string bseWinRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A bare window that serves as parent for the one under test.
class BseParent : public plat::Window {};

// Joins a simulated engine, a real driver linked to it in process, and a parent window. Each test
// first writes its data to the engine and then calls open(), because the window reads the slave as
// it opens.
class BseWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        initToolkit();
        installResourceArt();
        // The switch is global to the process, so its old value is kept and TearDown puts it back
        // for the tests that follow.
        verifyWas = firmwareVerifyEnabled.exchange(false);
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        ::setenv("XNR_SAV", dir.path().c_str(), 1);
        root = writeBseDb(dir.path());
        std::string error;
        // The engine is built from these specs, so they must be loaded before it. On failure the
        // loader's message is shown.
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        driver = std::make_unique<XnrInt>(false, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        ComSetupRecord setup = comtest::fastSetup(ModeRs232);
        driver->applyComSetup(setup);
        // The link refers to the engine without owning it, which is why the driver has to go
        // before the engine does.
        ASSERT_EQ(driver->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        plat::CreateParams p;
        p.title = "parent";
        parent.create(p);
    }
    void TearDown() override {
        // The window goes first: it holds a plain pointer to the driver, and on its way out it
        // saves its placement to the folder that XNR_SAV still names at this point.
        window.reset();
        driver.reset();
        firmwareVerifyEnabled.store(verifyWas);
        ::unsetenv("XNR_SAV");
        ::unsetenv(ParamSaveValueSetting);
        ::unsetenv("KESTRA_MACHINE_SETTINGS");
    }
    // Opens the window on a slave and replaces an earlier one. The new object exists before
    // reset() destroys the old, and slot is set after that. A failed ASSERT leaves only this
    // helper, not the test.
    void open(int slave) {
        BSE* raw = new BSE(&slot, driver.get(), nullptr, slave);
        window.reset(raw);
        slot = raw;
        ASSERT_EQ(
            raw->create(&parent, BseClassName, plat::WsOverlappedWindow | plat::WsVisible, BseCreateRect), 1);
    }
    // Writes words in pairs, the lower address in the low half: words 0x4444 and 0x0305 at offset
    // 4 go out as 0x03054444. A last odd word would be left out, so callers pass an even number.
    void pokeWords(int slave, uint32_t address, const std::vector<uint16_t>& words) {
        for (size_t i = 0; i + 1 < words.size(); i += 2)
            engine->write32(slave, address + static_cast<uint32_t>(i),
                            static_cast<uint32_t>(words[i]) | static_cast<uint32_t>(words[i + 1]) << 16);
    }
    // Saves a picture of the window in the test output folder. Nothing compares it.
    void shot(const char* name) {
        window->grab().save((std::filesystem::path(KESTRA_TEST_OUTPUT_DIR) / name).string());
    }

    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<XnrInt> driver;
    BseParent parent;
    // The plain pointer handed to the window's constructor; ownership lies with window below.
    BSE* slot = nullptr;
    std::unique_ptr<BSE> window;
    bool verifyWas = true;
};

} // namespace

TEST_F(BseWindowTest, FlashCompareUndoAndSave) {
    // Word i holds 0x300 + i. SlaveBlock gets the same pattern in RAM and flash, so nothing
    // differs there.
    std::vector<uint16_t> block(34);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint16_t>(0x300 + i);
    pokeWords(SlaveBlock, BlockFlash, block);
    pokeWords(SlaveBlock, BlockStart, block);
    // This slave's flash has to be written before word 4 is changed in the next step, or both
    // sides would match and there would be nothing to undo.
    pokeWords(SlaveOther, BlockFlash, block);
    block[4] = 0x4444;
    pokeWords(SlaveOther, BlockStart, block);

    open(SlaveBlock);
    EXPECT_TRUE(window->flashMode());
    EXPECT_EQ(window->scanState(), BseScanState::Done);
    EXPECT_EQ(window->rows().size(), 12u);
    EXPECT_EQ(window->text(), "Compare RAM to flash ( ver 0.47 )");
    EXPECT_NE(window->messagePane()->allText().find("0 modified, "), std::string::npos);
    EXPECT_FALSE(window->button(2)->isEnabled()) << "Save: nothing differs";
    EXPECT_FALSE(window->button(4)->isEnabled()) << "Up";

    // Slaves 0 and 3 are defined (1, 5, 6 and 7 too): slave 3 is looked up by
    // its number, not taken as row 3.
    EXPECT_EQ(window->selectSlave(SlaveOther), 1);
    EXPECT_EQ(window->currentSlave(), SlaveOther);
    // Only word 4 was changed, and it belongs to " b32", so a single row is modified.
    EXPECT_EQ(countBseEntries(window->rows()).modified, 1);
    EXPECT_TRUE(window->button(2)->isEnabled());
    const int row = window->selectedRow();
    ASSERT_GE(row, 0) << "the first change is selected";
    EXPECT_EQ(window->rows()[static_cast<size_t>(row)].name, " b32");
    EXPECT_EQ(window->button(6)->text(), "Undo");
    // Undoing the one change leaves nothing to save, so Save goes off. The second toggle brings
    // the change back and Save with it.
    window->toggleUndo();
    EXPECT_EQ(window->rows()[static_cast<size_t>(row)].state, BseEntryState::Undone);
    EXPECT_EQ(window->button(6)->text(), "Redo");
    EXPECT_FALSE(window->button(2)->isEnabled()) << "every change undone";
    window->toggleUndo();
    EXPECT_TRUE(window->button(2)->isEnabled());

    window->hexBox()->setChecked(true);
    window->setHexDisplay();
    // A 32-bit value shows as two hex words, high word first: word 5 is 0x0305 and word 4 is
    // 0x4444.
    EXPECT_EQ(window->rows()[static_cast<size_t>(row)].ramText, "0305 4444");
    shot("bse_flash.png");

    // Cancel sends nothing; Ok saves (the save value from the setting) and,
    // with nothing left to differ, closes.
    char value[16];
    // The setting carries the value as hex digits without a prefix. Eight digits and the closing
    // zero fit well inside the buffer.
    std::snprintf(value, sizeof value, "%x", sim::SimParamSaveValue);
    ::setenv(ParamSaveValueSetting, value, 1);
    int result = 0;
    std::string saveText;
    // The hook receives the dialog before it runs. Cancel is posted, not sent, so that the dialog
    // handles it from its message queue once its setup is over.
    window->saveDialogHook = [&](SaveFlashModal& dlg) {
        dlg.atInit = [&] { plat::postMessage(dlg.id(), plat::WmCommand, SaveFlashModal::CancelCommand, 0); };
    };
    // The whole log must stay the same length, so Cancel may not cause even a read.
    const size_t logFrom = engine->log().entries().size();
    window->writeBackSource();
    EXPECT_EQ(engine->paramSaves(SlaveOther), 0);
    EXPECT_EQ(engine->log().entries().size(), logFrom) << "Cancel sends nothing";
    window->saveDialogHook = [&](SaveFlashModal& dlg) {
        dlg.atInit = [&] {
            // Runs the save directly in place of a press on Ok. Text and picture are taken before
            // endDialog, while the dialog's panes still exist.
            result = dlg.runSave();
            saveText = dlg.messagePane()->allText();
            dlg.grab().save((std::filesystem::path(KESTRA_TEST_OUTPUT_DIR) / "bse_save.png").string());
            dlg.endDialog(result);
        };
    };
    window->writeBackSource();
    EXPECT_EQ(result, 0) << saveText;
    EXPECT_EQ(engine->paramSaves(SlaveOther), 1);
    EXPECT_NE(saveText.find("Save RAM to flash ended succesfully"), std::string::npos) << saveText;
    // The window has compared again after the save, and flash now matches RAM.
    EXPECT_EQ(countBseEntries(window->rows()).modified, 0);
}

TEST_F(BseWindowTest, SourceModeScanAndWriteBack) {
    const std::string progDir = root + "K7/prog/";
    // prog.fst lists the program's sources in order. The init source is the second entry, index 1,
    // which the editor check below relies on.
    xnrfix::writeLines(progDir + "prog.fst", {"main.ksl", "k7_init.ksl"}, false);
    const std::string init = progDir + "k7_init.ksl";
    xnrfix::writeLines(init, {"// init", "gain = 5;", "k = 3; // kept", "x = y;"}, false);
    // The slave has gain at 9 while the source says 5, so that row differs. k is 3 on both sides
    // and its row is the same.
    engine->write32(SlaveSource, 0x2000, 9);
    engine->write32(SlaveSource, 0x2030, 3);
    open(SlaveSource);
    EXPECT_FALSE(window->flashMode());
    EXPECT_EQ(window->text(), "Save parametrs back to KSL file: init* (->flash) ( ver 0.48 )");
    EXPECT_EQ(window->scanState(), BseScanState::Done) << window->messagePane()->allText();
    // One row per source line, the comment and the non-numeric "x = y;" included, so row numbers
    // are line numbers counted from 0.
    ASSERT_EQ(window->rows().size(), 4u);
    EXPECT_EQ(window->rows()[1].state, BseEntryState::Differs);
    EXPECT_EQ(window->rows()[2].state, BseEntryState::Same);
    EXPECT_TRUE(window->button(2)->isEnabled());
    shot("bse_source.png");
    // A line wider than the list pane: its scroll bar takes it to the end.
    {
        BseListPane* list = window->listPane();
        ASSERT_NE(list, nullptr);
        // At 120 pixels the pane is narrower than its lines, which turns the horizontal bar on.
        list->moveWindow({2, 115, 120, 300});
        EXPECT_TRUE(list->scrollBarEnabled(plat::SbHorz));
        // Scrolls step by step until the first column moves. The limit of 100 keeps a pane that
        // does not scroll from looping for ever.
        for (int i = 0; i < 100 && list->firstColumn() == 0; ++i)
            list->sendMessage(plat::WmHScroll, plat::SbLineDown, 0);
        EXPECT_GT(list->firstColumn(), 0);
        EXPECT_EQ(list->scrollPos(plat::SbHorz), list->firstColumn());
    }

    plat::ScriptedPrompt prompt;
    // The answer has to be queued before the write-back, which asks its question during the call.
    prompt.queueAnswer(plat::IdOk);
    window->writeBackSource();
    ASSERT_GE(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].caption, "confirm");
    EXPECT_EQ(prompt.boxes()[0].text, "Save to: " + init + " \n+KSL compilation");
    // The backup holds the source as it was before the write-back.
    EXPECT_EQ(bseWinRead(progDir + "k7_init.bak"), "// init\ngain = 5;\nk = 3; // kept\nx = y;\n");
    EXPECT_EQ(bseWinRead(init), "// init\n"
                                "gain =                  9;                     //* 5\n"
                                "k =                     3;                     // kept\n"
                                "x = y;\n");
    EXPECT_NE(window->messagePane()->allText().find("Update file: " + init), std::string::npos);

    // Edit: the editor on the source list, then 2038 and the init source's
    // index with bit 31 and the selected line + 1 (the first change, line 1).
    const std::string log = dir.file("editor.log");
    ::setenv("STANDIN_OPTIONS",
             ("--log " + log + " --receive --exit-after 30000 --set-event " + KslEditorEvent).c_str(), 1);
    // The editor program is set for the whole process, so it is kept here and put back at the end.
    const std::string oldEditor = kslEditorProgram();
    setKslEditorProgram(test::standinPath());
    setKslEditorReadyWaitMs(30000);
    window->openInEditor();
    EXPECT_TRUE(test::waitForLine(log, "msg 2038 0 0", 30000))
        << testing::PrintToString(test::readLines(log));
    // 0x80000001 is bit 31 plus index 1 of the init source. The gain line is row 1, so 2 is sent.
    // The log holds the first number in decimal.
    EXPECT_TRUE(test::waitForLine(log, "msg 2024 " + std::to_string(0x80000001u) + " 2", 30000))
        << testing::PrintToString(test::readLines(log));
    const std::string start = test::findLine(log, "start");
    EXPECT_NE(start.find("prog.fst*"), std::string::npos) << start;
    // The editor is stopped before its slot is cleared and the old program is set again, so
    // nothing of it carries over to the next test.
    stopThread(kslEditorSlot(SlaveSource), 2033);
    resetKslSourceSlot(SlaveSource);
    setKslEditorProgram(oldEditor);
    setKslEditorReadyWaitMs(KslEditorReadyMs);
    ::unsetenv("STANDIN_OPTIONS");
}

// Stop pressed while the source is scanned ends the scan and keeps Save off;
// a full scan and Save start the compiler in mode 3 on the main source; the
// window's placement is kept in "bse.sav".
TEST_F(BseWindowTest, SourceModeStopCompileAndPlacement) {
    const std::string progDir = root + "K7/prog/";
    xnrfix::writeLines(progDir + "prog.fst", {"main.ksl", "k7_init.ksl"}, false);
    xnrfix::writeLines(progDir + "main.ksl", {"// main"}, false);
    std::vector<std::string> lines = {"// init"};
    const char* const names[] = {"gain", "k", "h", "f"};
    // 40 assignments that go round the four names: gain = 0, k = 1, h = 2, f = 3, gain = 4 and so
    // on. Names repeat, and with the comment line there are 41 lines to scan.
    for (int i = 0; i < 40; ++i)
        lines.push_back(std::string(names[i % 4]) + " = " + std::to_string(i) + ";");
    xnrfix::writeLines(progDir + "k7_init.ksl", lines, false);
    open(SlaveSource);
    ASSERT_EQ(window->scanState(), BseScanState::Done);

    // The Stop button's press arrives while the scan runs.
    plat::postMessage(window->id(), plat::WmCommand, 3025, 0);
    window->refresh();
    EXPECT_EQ(window->scanState(), BseScanState::Stopped);
    EXPECT_NE(window->messagePane()->allText().find(".  Scan stop by user"), std::string::npos)
        << window->messagePane()->allText();
    EXPECT_FALSE(window->button(2)->isEnabled()) << "Save after a stopped scan";
    // No answer is queued: a box that came up would be recorded and fail the check below.
    plat::ScriptedPrompt prompt;
    window->writeBackSource();
    EXPECT_TRUE(prompt.boxes().empty()) << "nothing is saved from a stopped scan";

    // A full scan, Save: the compiler runs in mode 3 on the main source.
    window->refresh();
    // The stopped state must not stick. A new scan that runs to its end makes Save possible again.
    ASSERT_EQ(window->scanState(), BseScanState::Done);
    const std::string compilerLog = dir.file("kslc.log");
    ::setenv("FAKE_KSLC_LOG", compilerLog.c_str(), 1);
    const std::string oldCompiler = kslCompilerProgram();
    setKslCompilerProgram(std::string(KESTRA_TEST_TOOLS_DIR) + "/fake_kslc");
    prompt.queueAnswer(plat::IdOk);
    window->writeBackSource();
    // The compiler is a process of its own, so its log may appear after writeBackSource() has
    // returned.
    EXPECT_TRUE(test::waitUntil([&] { return !test::readLines(compilerLog).empty(); }, 30000));
    const std::vector<std::string> runs = test::readLines(compilerLog);
    ASSERT_EQ(runs.size(), 1u);
    // Only the start of the line is compared, that is the source and the mode. The source is
    // main.ksl, although the write-back changed k7_init.ksl.
    EXPECT_EQ(runs[0].rfind("args=*" + progDir + "main.ksl*|3|", 0), 0u) << runs[0];
    setKslCompilerProgram(oldCompiler);
    ::unsetenv("FAKE_KSLC_LOG");

    // The placement goes to "bse.sav" when the window goes, and comes back.
    window->moveWindow({130, 140, 630, 540});
    // The position is read back from the window, so the test does not depend on the exact
    // rectangle asked for.
    const plat::Rect moved = window->windowRect();
    // Destroying the window is what writes the file, so this must come before the size check and
    // the second open().
    window.reset();
    EXPECT_EQ(std::filesystem::file_size(dir.file("bse.sav")), 44u);
    // open() passes the same creation rectangle as before, so the moved position can come only
    // from the saved file.
    open(SlaveSource);
    EXPECT_EQ(window->windowRect().left, moved.left);
    EXPECT_EQ(window->windowRect().top, moved.top);
}
