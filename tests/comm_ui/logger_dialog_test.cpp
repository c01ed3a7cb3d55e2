// The history logger's settings dialog under the offscreen platform: Apply
// writes "hisparam.sav" in the settings directory, Start and Stop switch the
// driver's logger (stopping saves the log), Close asks the owner, and a
// screenshot for review.
#include "comm/ui/logger_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "comm/history_file.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "tests/fixtures/xnr_fixture.h"
#include "toolkit/settings.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

// The fixture builds a standard database and a driver in a temporary directory, then shows the
// logger dialog beside an owner window that records the close tags it is sent. Tests type into the
// dialog's fields and send it command messages as its buttons would. They read the outcome from
// the fields and labels, the driver's state and the files left on disk. The two tests without the
// fixture check the placement rule and the time formats, which need no window.
class OwnerWindow : public plat::Window {
  public:
    // Destroying here, while this class is still whole, lets messages sent during destruction
    // reach the override below; from the base destructor they would not.
    ~OwnerWindow() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam w, plat::LParam l) override {
        if (msg == DialogCloseMessage) closeTags.push_back(static_cast<uint32_t>(w));
        return defWindowProc(msg, w, l);
    }
    std::vector<uint32_t> closeTags;
};

class LoggerDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        initToolkit();
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        ::setenv("XNR_SAV", dir.path().c_str(), 1);
        root = xnrfix::writeStandardDb(dir.path(), false);
        driver = std::make_unique<COMHAND>(0, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        plat::CreateParams o;
        o.title = "status";
        ASSERT_TRUE(owner.create(o));
        // The dialog is given the owner's address and a reference to the driver, so both must
        // outlive it.
        dlg = std::make_unique<hisDlg>(&owner, *driver);
        plat::CreateParams p;
        p.style = plat::WsOverlappedWindow | plat::WsVisible;
        p.rect = hisDlgPlacement({0, 0, 400, 300});
        ASSERT_TRUE(dlg->Create(p));
    }
    void TearDown() override {
        // The window goes first, then the dialog object, then the driver it refers to; the owner
        // is a member and outlasts them.
        if (dlg) dlg->destroy();
        dlg.reset();
        driver.reset();
        ::unsetenv("XNR_SAV");
        ::unsetenv("KESTRA_MACHINE_SETTINGS");
    }
    // Sent, not posted: the dialog has handled the command when this returns, so tests check the
    // result on the next line.
    void command(int id) { dlg->sendMessage(plat::WmCommand, plat::makeWParam(id, 0), 0); }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::unique_ptr<COMHAND> driver;
    OwnerWindow owner;
    std::unique_ptr<hisDlg> dlg;
};

TEST_F(LoggerDialogTest, ShowsTheSettingsAndItsLayout) {
    EXPECT_EQ(dlg->text(), "History logger configuration");
    EXPECT_EQ(dlg->fileNameField()->text, HisDefaultFileName);
    EXPECT_EQ(dlg->maxSizeField()->text, "2000000");
    EXPECT_EQ(dlg->valueLabel(hisDlg::NumEvents)->text, "---");
    const plat::Rect c = dlg->clientRect();
    EXPECT_EQ(c.right - c.left, HisDlgClientWidth);
    EXPECT_EQ(c.bottom - c.top, HisDlgClientHeight);
    EXPECT_EQ(dlg->toolTipText(hisDlg::StartCommand), "Apply setting and start logger");
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(dlg->button(i), nullptr);
    }
}

TEST_F(LoggerDialogTest, ApplyWritesTheSettingsFile) {
    struct Case {
        const char* what;
        std::string name;
        std::string size;
        std::string wantName;
        uint32_t wantSize;
    };
    const std::string longName(150, 'n');
    // The cases run in order on one dialog: "lots" gives 5000 because the case before it applied
    // 5000.
    const Case cases[] = {
        {"plain", "session.log", "5000", "session.log", 5000},
        {"size not a number keeps the size", "other.log", "lots", "other.log", 5000},
        {"name cut to 99", longName, "12", longName.substr(0, 99), 12},
    };
    const std::string file = dir.file(HisParamFileName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dlg->fileNameField()->setText(c.name);
        dlg->maxSizeField()->setText(c.size);
        command(hisDlg::ApplyCommand);
        ASSERT_TRUE(std::filesystem::exists(file));
        // One record's size after repeated Apply shows that the file is replaced, not appended to.
        EXPECT_EQ(std::filesystem::file_size(file), HisParamRecordSize);
        const HisParamRecord r = loadHisParam();
        EXPECT_EQ(std::string(r.fileName), c.wantName);
        EXPECT_EQ(r.maxSize, c.wantSize);
        // The field shows the size in force, so "lots" has been replaced by "5000".
        EXPECT_EQ(dlg->maxSizeField()->text, std::to_string(c.wantSize));
        EXPECT_EQ(driver->historySettings().maxSize, c.wantSize);
    }
}

TEST_F(LoggerDialogTest, StartAndStopSwitchTheLogger) {
    const std::string log = dir.file("session.log");
    dlg->fileNameField()->setText(log);
    dlg->maxSizeField()->setText("10");
    command(hisDlg::StartCommand);
    ASSERT_TRUE(driver->historyRunning());
    EXPECT_EQ(dlg->maxSizeField()->text, "1000"); // the ring's least size, written back
    EXPECT_EQ(loadHisParam().maxSize, 10u);       // the file holds what was applied
    EXPECT_EQ(dlg->valueLabel(hisDlg::NumEvents)->text, "0");
    EXPECT_EQ(dlg->valueLabel(hisDlg::SizeBytes)->text, "0");
    EXPECT_EQ(dlg->valueLabel(hisDlg::TimeLog)->text, "0 00:00:00 ");
    EXPECT_NE(dlg->valueLabel(hisDlg::TimeStart)->text, "---");

    command(hisDlg::StopCommand);
    EXPECT_FALSE(driver->historyRunning());
    ASSERT_TRUE(std::filesystem::exists(log));
    // Nothing was logged between Start and Stop, so the saved file is a bare header.
    EXPECT_EQ(std::filesystem::file_size(log), HistoryHeaderSize);
    EXPECT_TRUE(prompt.boxes().empty());
}

TEST_F(LoggerDialogTest, CloseAsksTheOwner) {
    dlg->closeTag = 77;
    command(hisDlg::CloseCommand);
    // The close request reaches the owner through the event queue, so the test has to run events
    // before looking.
    ASSERT_TRUE(plat::processEventsUntil([&] { return !owner.closeTags.empty(); }, 2000));
    EXPECT_EQ(owner.closeTags.front(), 77u);
}

TEST(LoggerDialogPlacement, BesideTheStatusWindow) {
    struct Case {
        plat::Rect status;
        int wantLeft;
    };
    // The left position is 440 below the status window's: 500 - 440 = 60. With left 100 that would
    // be -340, and the dialog goes to the right edge, 799, instead. With the right edge at 1200 it
    // stays on the left, at 0 - 440 = -440.
    const Case cases[] = {{{500, 10, 800, 300}, 60}, {{100, 10, 799, 300}, 799}, {{0, 0, 1200, 900}, -440}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.right);
        const plat::Rect r = hisDlgPlacement(c.status);
        EXPECT_EQ(r.left, c.wantLeft);
        EXPECT_EQ(r.right - r.left, HisDlgWidth);
        EXPECT_EQ(r.bottom - r.top, HisDlgHeight);
        EXPECT_EQ(r.top, c.status.top);
    }
}

TEST(LoggerDialogFormat, SpanAndStart) {
    EXPECT_EQ(hisFormatSpan(0), "0 00:00:00 ");
    EXPECT_EQ(hisFormatSpan(2 * 86400 + 3 * 3600 + 4 * 60 + 5), "2 03:04:05 ");
    // Only the length is compared, because the local time zone decides which date and hour time 0
    // shows.
    EXPECT_EQ(hisFormatStart(0).size(), std::string("01/01/70 00:00:00 ").size());
}

TEST_F(LoggerDialogTest, Screenshot) {
    dlg->fileNameField()->setText(dir.file("session.log"));
    command(hisDlg::StartCommand);
    // Pending events and painting are finished first, so the picture shows the labels as Start
    // left them.
    plat::processEvents();
    dlg->updateWindow();
    const plat::Bitmap shot = dlg->grab();
    ASSERT_FALSE(shot.isNull());
    const std::filesystem::path out = std::filesystem::path(KESTRA_TEST_OUTPUT_DIR) / "logger_dialog.png";
    ASSERT_TRUE(shot.save(out.string()));
    EXPECT_EQ(shot.pixel(2, 70), HisDlgBackground);
    command(hisDlg::StopCommand);
}

} // namespace
