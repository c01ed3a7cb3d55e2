// How the start-up uses its command line: the start mode decides whether the
// link opens, and the database comes from the command line only when all
// three fields were given, else from the working-directory list, else from
// the settings.
#include <gtest/gtest.h>

#include "comm/ui/my_xnr.h"
#include <algorithm>

#include "kestra/work_dir_menu.h"
#include "kestra_app_support.h"
#include "mainwin/environment_bundle.h"
#include "mainwin/work_dir_list.h"
#include "platform/gui/menu.h"
#include "platform/sys/user_prompt.h"

using namespace kestratest;

namespace {

std::string copyDb(const std::string& parent, const std::string& name) {
    const std::string root = parent + "/" + name;
    std::filesystem::copy(KESTRA_DEMO_DB, root, std::filesystem::copy_options::recursive);
    return root + "/";
}

} // namespace

TEST(CommandLineUseTest, StartModeAndDatabaseChoice) {
    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    const std::string given = copyDb(tmp.path(), "given db");
    const std::string listed = copyDb(tmp.path(), "listed db");
    const std::string fromSettings = copyDb(tmp.path(), "settings db");
    SimctlProcess sim({"--db", KESTRA_DEMO_DB});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(tmp.path(), fromSettings, sim.pty());

    struct Case {
        const char* name;
        std::string line;
        bool haveList;
        long wantMode;
        bool wantOpen;
        std::string wantDb;
    };
    const Case cases[] = {
        {"all three fields: the given database, link open", "0 " + starsForBlanks(given) + " system.xnr",
         true, 0, true, given + "system.xnr"},
        {"mode only: the remote relay is the link, the listed database", "1", true, 1, true,
         listed + "system.xnr"},
        {"file missing: the listed database", "0 " + starsForBlanks(given), true, 0, true,
         listed + "system.xnr"},
        {"no list: the settings' database", "2", false, 2, true, fromSettings + "system.xnr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(tmp.file("wddb.sav"));
        if (c.haveList) {
            WorkDirList list;
            ASSERT_TRUE(list.selectPath(listed + "system.xnr"));
            ASSERT_TRUE(list.write());
        }
        myapp app("kestra", c.line);
        ASSERT_TRUE(app.InitInstance());
        EXPECT_EQ(app.startMode, c.wantMode);
        ASSERT_NE(app.network(), nullptr);
        EXPECT_EQ(app.network()->isOpen(), c.wantOpen);
        // Mode 0 serves other stations; the other modes are remote stations.
        EXPECT_EQ(app.network()->localNet() != nullptr, c.wantMode == 0);
        EXPECT_EQ(app.network()->remoteRelayOpen(), c.wantMode != 0);
        std::string db;
        app.network()->loadDbFile(db);
        EXPECT_EQ(db, c.wantDb);
        EXPECT_EQ(closeApp(app), 0);
    }
}

// "Save all environment..." only chooses the file and closes the program; the
// bundle is written at exit, after the windows wrote their settings files.
// Started by another program (mode 1), the exit says so instead of starting
// itself again.
TEST(CommandLineUseTest, SaveAllEnvironmentPacksAtExit) {
    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    const std::string db = copyDb(tmp.path(), "demo db");
    writeSettings(tmp.path(), db, "/dev/null");
    const std::string bundle = tmp.file("all.tvw");

    myapp app("kestra", "1 " + starsForBlanks(db) + " system.xnr");
    ASSERT_TRUE(app.InitInstance());
    plat::Menu* popup = app.workDirMenu()->getPopup();
    unsigned saveId = 0;
    for (int k = 0; k < popup->itemCount(); ++k)
        if (popup->itemText(k) == "Save all environment...") saveId = popup->itemId(k);
    ASSERT_NE(saveId, 0u);
    prompt.queuePath(bundle);
    app.mainFrame()->sendMessage(plat::WmCommand, saveId, 0);
    EXPECT_EQ(envAction, EnvActionPack);
    EXPECT_EQ(prompt.fileRequests().back().defaultExt, "tvw");
    EXPECT_TRUE(plat::processEventsUntil([&] { return !app.mainFrame()->alive(); }, WaitMs));
    EXPECT_EQ(app.ExitInstance(), 0);

    const std::string bytes = readText(bundle);
    ASSERT_GE(bytes.size(), EnvironmentBundleCode.size());
    EXPECT_TRUE(std::equal(EnvironmentBundleCode.begin(), EnvironmentBundleCode.end(), bytes.begin(),
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
    EXPECT_NE(bytes.find("kesstra.sav"), std::string::npos);
    EXPECT_NE(bytes.find(db + "system.xnr"), std::string::npos);
    ASSERT_FALSE(prompt.boxes().empty());
    EXPECT_EQ(prompt.boxes().back().text, "Operation ended successfully\n you may run kestra again.");
}
