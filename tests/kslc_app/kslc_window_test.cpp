// The compiler's window: the log with its hidden file tags, line selection
// and the messages it sends, the F12 key, the editor start and the keys that
// list states, user variables, the user memory and the listing.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "kslc/app/kslc_window.h"
#include "mainwin/help_topic.h"
#include "platform/gui/keys.h"
#include "platform/gui/window.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/thread_messages.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "tests/fixtures/ksl_fixture.h"
#include "tests/tools/standin_client.h"
#include "toolkit/save_pass.h"

namespace {

constexpr int WinCell = 12;
constexpr int WinTop = 5; // the text window's top margin

constexpr const char* WinLog = "Main input file: main.ksl\r\n"
                               "@@01LINE 12 :Not recognized variable/state/command/procedure 'zz'\r\n"
                               "warning: no reference to label 'l'\r\n"
                               "@!!!!!!!!!!!  Errors: 1 Warnings: 1  !!!!!!!!!!!\r\n";

struct KslcWindowSetup {
    test::TempDir dir;
    std::unique_ptr<KslcWindow> w;
    plat::ThreadMessageEndpoint endpoint;
    KslcWindowSetup() {
        plat::ensureGuiApp();
        w = std::make_unique<KslcWindow>();
        EXPECT_TRUE(w->createMain());
        w->workDir = dir.path();
        w->base = "prog";
        w->show(plat::SwShow);
    }
    int first = 0; // the log's first line
    void printLog(bool warnings) {
        first = w->lines().lineCount();
        w->printLog(WinLog, warnings);
    }
    plat::LParam rowPoint(int logLine) const {
        return plat::makeLParam(20, WinTop + (first + logLine - w->firstLine()) * WinCell + 3);
    }
    bool receive(plat::ThreadMessage& m) { return endpoint.receive(m, 30000) == plat::WaitResult::Signalled; }
};

} // namespace

TEST(KslcWindow, ErrorLineIsRedWithItsFileTagHidden) {
    KslcWindowSetup s;
    s.printLog(true);
    const TextLines& lines = s.w->lines();
    ASSERT_EQ(lines.lineCount(), s.first + 4);
    // The tag stays in the line for the selection, drawn in the background colour.
    EXPECT_EQ(lines.lineText(s.first + 1).substr(0, 12), " @01LINE 12 ");
    EXPECT_EQ(lines.lineText(s.first + 3).substr(0, 14), "!!!!!!!!!!!  E");
    s.w->updateWindow();
    const plat::Bitmap shot = s.w->grab();
    const int y0 = WinTop + (s.first + 1 - s.w->firstLine()) * WinCell;
    bool tagVisible = false, redText = false;
    for (int y = y0; y < y0 + WinCell; ++y) {
        for (int x = 5 + 8; x < 5 + 4 * 8; ++x)
            tagVisible = tagVisible || shot.pixel(x, y) != KslcBackground;
        for (int x = 5 + 4 * 8; x < 5 + 12 * 8; ++x)
            redText = redText || shot.pixel(x, y) == plat::rgb(255, 0, 0);
    }
    EXPECT_FALSE(tagVisible);
    EXPECT_TRUE(redText);
    s.w->selectFirstError();
    EXPECT_EQ(s.w->selectedLine(), s.first + 1);
}

TEST(KslcWindow, ClickAndDoubleClickSendTheSourceLineToTheCaller) {
    KslcWindowSetup s;
    ASSERT_TRUE(s.endpoint.open());
    s.w->threadId = ::getpid();
    s.w->slave = 3;
    s.printLog(true);
    s.w->sendMessage(plat::WmLButtonDown, plat::MkLButton, s.rowPoint(1));
    plat::ThreadMessage m;
    ASSERT_TRUE(s.receive(m));
    EXPECT_EQ(m.msg, CompileDoneMessage); // the first selection ends the run for the caller
    ASSERT_TRUE(s.receive(m));
    EXPECT_EQ(m.msg, SourceLineMessage);
    EXPECT_EQ(static_cast<uint64_t>(m.wParam), (3ull << 24) + 0x10000 + 1 + 0x80000000ull);
    EXPECT_EQ(m.lParam, 12);
    s.w->sendMessage(plat::WmLButtonDblClk, plat::MkLButton, s.rowPoint(1));
    ASSERT_TRUE(s.receive(m));
    EXPECT_EQ(m.msg, SourceLineMessage);
    EXPECT_EQ(static_cast<uint64_t>(m.wParam), (3ull << 24) + 0x10000 + 1);
    // A line that is no error line sends nothing; the next message is F12's.
    s.w->sendMessage(plat::WmLButtonDblClk, plat::MkLButton, s.rowPoint(0));
    EXPECT_TRUE(s.w->filterMessage(plat::WmKeyDown, plat::VkF12, KslcStopKeyData, 0, false));
    ASSERT_TRUE(s.receive(m));
    EXPECT_EQ(m.msg, static_cast<uint32_t>(plat::WmKeyDown));
    EXPECT_EQ(m.wParam, plat::VkF12);
    EXPECT_EQ(m.lParam, KslcStopKeyData);
    // F12 with other key data, or without a caller, is handled as usual.
    EXPECT_FALSE(s.w->filterMessage(plat::WmKeyDown, plat::VkF12, 0x1, 0, false));
    s.w->threadId = 0;
    EXPECT_FALSE(s.w->filterMessage(plat::WmKeyDown, plat::VkF12, KslcStopKeyData, 0, false));
    // F1's first press opens the help view on the compiler's page.
    EXPECT_FALSE(s.w->filterMessage(plat::WmKeyDown, plat::VkF1, 0x403B0001, 0, false)) << "an auto-repeat";
    EXPECT_EQ(s.w->helpView(), nullptr);
    EXPECT_TRUE(s.w->filterMessage(plat::WmKeyDown, plat::VkF1, HelpKeyData, 0, false));
    ASSERT_NE(s.w->helpView(), nullptr);
    EXPECT_EQ(std::filesystem::path(s.w->helpView()->currentPath()).filename().string(), HelpCompilerPage);
}

TEST(KslcWindow, DoubleClickWithoutCallerStartsTheEditor) {
    KslcWindowSetup s;
    const std::string log = s.dir.file("editor.log");
    const test::StandinReaper reaper(log);
    const std::string script = s.dir.file("zedit");
    {
        std::ofstream f(script);
        f << "#!/bin/sh\nexec '" << test::standinPath() << "' --log '" << log
          << "' --receive --set-event ZEditEvent \"$@\"\n";
    }
    ::chmod(script.c_str(), 0755);
    ::setenv("KSL_EDITOR", script.c_str(), 1);
    s.printLog(false);
    // The stand-in may start slowly under load; the handshake, not its
    // second, is what is checked here.
    s.w->editorStartWaitMs = 60000;
    s.w->sendMessage(plat::WmLButtonDblClk, plat::MkLButton, s.rowPoint(1));
    ::unsetenv("KSL_EDITOR");
    ASSERT_TRUE(test::waitForLine(log, "msg 2024", 30000)) << test::findLine(log, "start");
    const std::string start = test::findLine(log, "start");
    EXPECT_NE(start.find("cwd=" + s.dir.path() + " "), std::string::npos) << start;
    EXPECT_EQ(start.substr(start.size() - 12), "|-o|prog.fst") << start;
    // The handshake: the editor signalled the event, the window set it again.
    plat::NamedEvent ready;
    ASSERT_TRUE(ready.open(KslcEditorEvent, false));
    EXPECT_EQ(ready.wait(0), plat::WaitResult::Signalled);
    EXPECT_NE(test::findLine(log, "msg 2024").find(std::to_string(0x10001)), std::string::npos);
    // The window's close asks the editor it started to close.
    s.w->sendMessage(plat::WmClose, 0, 0);
    EXPECT_TRUE(test::waitForLine(log, "exit", 30000));
}

TEST(KslcWindow, KeysListStatesUserVariablesMemoryAndListing) {
    KslcWindowSetup s;
    const XnrDataBase db(kslfix::writeKslDb(s.dir.path(), 12));
    s.w->db = &db;
    s.w->slave = 0;
    XnrVariable u;
    std::snprintf(u.name, sizeof u.name, "%s", "u1");
    u.address = 0x40003000;
    u.sizeCode = 0x80;
    u.length = 1;
    u.kind = 2;
    s.w->userVariables = {u};
    { std::ofstream(s.dir.file("prog.lst")) << "listing line\r\n"; }
    const TextLines& lines = s.w->lines();
    auto last = [&] { return lines.lineText(lines.lineCount() - 1); };
    s.w->sendMessage(plat::WmChar, 's', 0);
    EXPECT_EQ(last().substr(0, 39), "Number of states in slave 0 (KS) is: 3 ");
    EXPECT_EQ(lines.lineText(lines.lineCount() - 4).substr(0, 6), " 0    ");
    s.w->sendMessage(plat::WmChar, 'v', 0);
    // The number at column 1, the name at 5, the address word at 26.
    EXPECT_EQ(lines.lineText(lines.lineCount() - 2).substr(0, 40),
              " 1   u1" + std::string(19, ' ') + "40003000  80 1");
    EXPECT_EQ(last().substr(0, 41), "Number of User variables in slave 0 is: 1");
    s.w->sendMessage(plat::WmChar, 'u', 0);
    EXPECT_EQ(last().substr(0, 27), "total 8 , used 2 (16bit)   ");
    // One row of the SHARC area 0x3000 (4 words): u1 takes its first two 16-bit words.
    const int row = lines.lineCount() - 2;
    EXPECT_EQ(lines.lineText(row).substr(0, 19), "c000 3000: ........");
    EXPECT_EQ(lines.lineText(row - 1).substr(0, 24), "32 bit user variables: 1");
    const uint8_t usedCell = lines.attributes(lines.slotOf(row))[11];
    const uint8_t freeCell = lines.attributes(lines.slotOf(row))[13];
    EXPECT_NE(usedCell, freeCell);
    EXPECT_EQ(lines.attributes(lines.slotOf(row))[12], usedCell);
    const int before = lines.lineCount();
    s.w->sendMessage(plat::WmChar, 'l', 0); // no compile ran to its end
    EXPECT_EQ(lines.lineCount(), before);
    s.w->ranToEnd = true;
    s.w->sendMessage(plat::WmChar, 'l', 0);
    s.w->sendMessage(plat::WmChar, 'l', 0); // once
    EXPECT_EQ(lines.lineCount(), before + 1);
    EXPECT_EQ(last().substr(0, 12), "listing line");
}

namespace {
int fullDisk(const std::string&, plat::SaveStep step) {
    return step == plat::SaveStep::Write ? ENOSPC : 0;
}
} // namespace

// A placement that cannot be saved at the close is told in one box (before
// the loop ends, or it would not show) and the old file stays.
TEST(KslcWindow, CloseReportsAPlacementItCannotSave) {
    KslcWindowSetup s;
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", s.dir.file("machine.ini").c_str());
    test::ScopedEnv sav("XNR_SAV", s.dir.path().c_str());
    const std::string placement = s.dir.file(KslcPlacementFile);
    ASSERT_TRUE(plat::writeFileAtomic(placement, "old placement"));
    plat::ScriptedPrompt prompt;
    plat::setSaveFaultHook(fullDisk);
    s.w->sendMessage(plat::WmClose, 0, 0);
    plat::setSaveFaultHook(nullptr);
    const auto boxes = prompt.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, SaveFailureCaption);
    EXPECT_NE(boxes[0].text.find(placement + ": " + std::strerror(ENOSPC)), std::string::npos)
        << boxes[0].text;
    const std::vector<uint8_t> kept = test::fileBytes(placement);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old placement");
}
