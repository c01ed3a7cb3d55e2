// The settings files of the program's exit are one save pass: on a full disk
// or a read-only folder every one of them fails, and the user is told in one
// box that names each file and the reason, while the files keep their old
// contents. A settings file linked into place is updated at its target; a
// link to nothing is named in the box.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "comm/ui/my_xnr.h"
#include "kestra/main_window.h"
#include "kestra_app_support.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/main_state_files.h"
#include "platform/sys/last_error.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tests/kestra/main_window_fixture.h"
#include "toolkit/save_pass.h"
#include "tools/simctl/driver_link.h"

namespace {

namespace fs = std::filesystem;
using kestratest::closeApp;
using kestratest::starsForBlanks;
using kestratest::writeSettings;

// Every settings file the exit of a session writes.
const char* const ExitFiles[] = {"kesgenvarmain.sav", "kesnamebox.sav", "kesstra.sav", "axtestterm.sav",
                                 "kesscope.sav",      "kslrun.sav",     "wddb.sav",    "arraymenu.sav",
                                 "groupwinmenu.sav",  "socwin.sav"};

// The save step that fails, with which error, and the files it failed.
struct InjectedFault {
    plat::SaveStep step = plat::SaveStep::Write;
    int error = 0;
    std::mutex mutex;
    std::set<std::string> failed;
};
InjectedFault fault;

int failStep(const std::string& target, plat::SaveStep step) {
    if (step != fault.step) return 0;
    std::lock_guard g(fault.mutex);
    fault.failed.insert(target);
    return fault.error;
}

// Installs the hook for one exit.
class FaultScope {
  public:
    FaultScope(plat::SaveStep step, int error) {
        fault.step = step;
        fault.error = error;
        fault.failed.clear();
        plat::setSaveFaultHook(failStep);
    }
    ~FaultScope() { plat::setSaveFaultHook(nullptr); }
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
};

std::vector<plat::ScriptedPrompt::Box> saveBoxes(const plat::ScriptedPrompt& prompt) {
    std::vector<plat::ScriptedPrompt::Box> out;
    for (const auto& b : prompt.boxes())
        if (b.caption == SaveFailureCaption) out.push_back(b);
    return out;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

size_t temporariesIn(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(plat::SaveTemporaryTag) != std::string::npos) ++n;
    return n;
}

// A full disk and a read-only folder at each step of the saves: one box for
// the whole exit (the close and what follows it), each failed file named
// once (the working-directory list is written twice) with the system's
// reason, and every file as it was.
TEST(ExitSaveReportTest, FailedExitSavesAreShownInOneBoxAndKeepTheirFiles) {
    struct Case {
        const char* name;
        plat::SaveStep step;
        int error;
    };
    const Case cases[] = {
        {"full disk while writing", plat::SaveStep::Write, ENOSPC},
        {"read-only folder", plat::SaveStep::Create, EROFS},
        {"full disk at the commit", plat::SaveStep::Commit, ENOSPC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::ScriptedPrompt prompt;
        test::TempDir tmp;
        const std::string db = tmp.path() + "/demo db";
        fs::copy(KESTRA_DEMO_DB, db, fs::copy_options::recursive);
        writeSettings(tmp.path(), db + "/", "/dev/null");
        myapp app("kestra", "1 " + starsForBlanks(db + "/") + " system.xnr");
        ASSERT_TRUE(app.InitInstance());
        // The old files are put in place after the start has read its own.
        std::map<std::string, std::string> old;
        for (const char* name : ExitFiles) {
            old[tmp.file(name)] = std::string("old ") + name;
            ASSERT_TRUE(plat::writeFileAtomic(tmp.file(name), old[tmp.file(name)]));
        }
        prompt.clear();
        {
            FaultScope scope(c.step, c.error);
            EXPECT_EQ(closeApp(app), 0);
        }

        const auto boxes = saveBoxes(prompt);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(prompt.boxes().size(), 1u);
        const std::string& text = boxes[0].text;
        EXPECT_EQ(text.rfind("These files were not saved; they keep their previous contents:\n", 0), 0u);
        const std::string reason = std::strerror(c.error);
        EXPECT_FALSE(fault.failed.empty());
        for (const std::string& path : fault.failed)
            EXPECT_EQ(occurrences(text, path + ": " + reason), 1u) << path << "\n" << text;
        EXPECT_EQ(occurrences(text, "\n"), fault.failed.size()) << text;
        EXPECT_EQ(fault.failed.size(), std::size(ExitFiles));
        for (const auto& [path, bytes] : old) {
            std::string now;
            EXPECT_TRUE(plat::readWholeFile(path, now, 1 << 20)) << path;
            EXPECT_EQ(now, bytes) << path;
        }
        EXPECT_EQ(temporariesIn(tmp.path()), 0u);
    }
}

std::string writeLinkDb(const std::string& parent) {
    const std::string root = parent + "/link db/";
    xnrfix::writeLines(root + "system.xnr", {"servo 0"}, false);
    xnrfix::writeLines(
        root + "servo/servo.vrs",
        xnrfix::sortedLines({xnrfix::varLine(xnrfix::modelId(NormalCoreTypeExample), 0x1000, 4, 1),
                             xnrfix::varLine("Xen", 0x2000, 4, 1)}),
        false);
    return root;
}

// The main window on its own (no program around it) reports its close.
class LinkedSettingsTest : public kestratest::MainWindowNetFixture {
  protected:
    void SetUp() override {
        enterTestDir();
        ASSERT_NO_FATAL_FAILURE(startEngine(writeLinkDb));
        ASSERT_NO_FATAL_FAILURE(openNetwork(std::make_unique<SimInProcLink>(*engine), net));
        table.setNetwork(net.get());
        win = std::make_unique<mywindow>(net.get(), &table);
        ASSERT_TRUE(win->Create("kestramain", "", plat::WsOverlappedWindow, {0, 0, 950, 750}));
        table.setOwner(win.get());
    }
    void TearDown() override {
        win.reset();
        table.setNetwork(nullptr);
        net.reset();
        leaveTestDir();
    }

    std::unique_ptr<myXNR> net;
    std::unique_ptr<mywindow> win;
};

// "kesstra.sav" links to a shared file, "kesnamebox.sav" to nothing: the
// close replaces the shared file (the link stays), and the box names the
// link to nothing, which stays as it was.
TEST_F(LinkedSettingsTest, ALinkedFileIsSavedAtItsTargetAndALinkToNothingIsReported) {
    const std::string shared = dir.file("shared");
    ASSERT_TRUE(fs::create_directory(shared));
    const std::string target = shared + "/kesstra.sav";
    ASSERT_TRUE(plat::writeFileAtomic(target, "old state"));
    fs::create_symlink(target, dir.file("kesstra.sav"));
    const std::string nowhere = dir.file("gone/kesnamebox.sav");
    fs::create_symlink(nowhere, dir.file("kesnamebox.sav"));
    prompt.clear();

    win->sendMessage(plat::WmClose);
    ASSERT_FALSE(win->alive());

    EXPECT_TRUE(fs::is_symlink(dir.file("kesstra.sav")));
    std::string state;
    ASSERT_TRUE(plat::readWholeFile(target, state, 1 << 20));
    EXPECT_NE(state, "old state");
    EXPECT_EQ(state.size(), MainStateSize);
    EXPECT_EQ(temporariesIn(shared), 0u);

    const auto boxes = saveBoxes(prompt);
    ASSERT_EQ(boxes.size(), 1u);
    const std::string& text = boxes[0].text;
    EXPECT_EQ(
        occurrences(text, dir.file("kesnamebox.sav") + ": " + plat::saveErrorText(plat::ErrDanglingSymlink)),
        1u)
        << text;
    EXPECT_EQ(text.find("kesstra.sav"), std::string::npos) << text;
    EXPECT_TRUE(fs::is_symlink(dir.file("kesnamebox.sav")));
    EXPECT_FALSE(fs::exists(nowhere));
}

} // namespace
