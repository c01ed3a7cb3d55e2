#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <string>

#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "toolkit/settings.h"

namespace {

// Points the settings store at a fresh machine file (or none) and clears the
// user values for the length of one test.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        machineFile = dir.path() + "/settings.ini";
        ::setenv("KESTRA_MACHINE_SETTINGS", machineFile.c_str(), 1);
        ::unsetenv("XNR_SAV");
        ::unsetenv("XNR_DB");
    }
    void TearDown() override {
        ::unsetenv("KESTRA_MACHINE_SETTINGS");
        ::unsetenv("XNR_SAV");
        ::unsetenv("XNR_DB");
    }
    void writeMachine(const std::string& text) { ASSERT_TRUE(plat::writeFileAtomic(machineFile, text)); }

    test::TempDir dir;
    std::string machineFile;
    plat::ScriptedPrompt prompt;
};

TEST_F(SettingsTest, LookupPrecedence) {
    struct Case {
        const char* name;
        const char* machine;   // null: no machine file
        const char* userXnrSav;
        bool found;
        const char* want;
    };
    const Case cases[] = {
        {"machine key hides the user value", "[software\\quorvx]\nXNR_DB=/db\n", "/user", false, ""},
        {"machine value wins", "[software\\quorvx]\nXNR_SAV=/machine\n", "/user", true, "/machine"},
        {"empty machine file still hides the user", "", "/user", false, ""},
        {"no machine key: user environment", nullptr, "/user", true, "/user"},
        {"nothing anywhere", nullptr, nullptr, false, ""},
        {"names compare without case", "[SOFTWARE\\Quorvx]\nxnr_sav=/m2\n", nullptr, true, "/m2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(machineFile.c_str());
        if (c.machine != nullptr) writeMachine(c.machine);
        if (c.userXnrSav != nullptr) ::setenv("XNR_SAV", c.userXnrSav, 1); else ::unsetenv("XNR_SAV");
        std::string out;
        EXPECT_EQ(readSetting("Environment", "XNR_SAV", out), c.found);
        if (c.found) {
            EXPECT_EQ(out, c.want);
        }
    }
}

TEST_F(SettingsTest, ValueTooLongForTheBufferIsNotRead) {
    writeMachine("[software\\quorvx]\nXNR_SAV=" + std::string(300, 'a') + "\n");
    std::string out;
    EXPECT_FALSE(readSetting("Environment", "XNR_SAV", out));
}

TEST_F(SettingsTest, WriteAndDelete) {
    EXPECT_EQ(writeSetting("software\\quorvx", "XNR_DB", "/data/xnr"), 1);
    std::string out;
    EXPECT_TRUE(readSetting("Environment", "XNR_DB", out));
    EXPECT_EQ(out, "/data/xnr");
    EXPECT_EQ(deleteSetting("software\\quorvx", "XNR_DB"), 1);
    EXPECT_FALSE(readSetting("Environment", "XNR_DB", out));
    // A value that does not exist counts as deleted and shows nothing.
    EXPECT_EQ(deleteSetting("software\\quorvx", "XNR_DB"), 1);
    EXPECT_TRUE(prompt.boxes().empty());
}

TEST_F(SettingsTest, WriteFailureShowsTheOsText) {
    ::setenv("KESTRA_MACHINE_SETTINGS", "/proc/no-such-dir/settings.ini", 1);
    EXPECT_EQ(writeSetting("software\\quorvx", "XNR_DB", "x"), 0);
    auto boxes = prompt.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Fail to update 'XNR_DB' envierment");
    EXPECT_FALSE(boxes[0].text.empty());
    EXPECT_NE(boxes[0].style & plat::MbIconError, 0u);
}

TEST_F(SettingsTest, SettingsFilePlacement) {
    struct Case {
        const char* name;
        const char* xnrSav;
        const char* file;
        const char* want;
    };
    const Case cases[] = {
        {"bare name, directory without separator", "/s/dir", "a.sav", "/s/dir/a.sav"},
        {"bare name, directory with separator", "/s/dir/", "a.sav", "/s/dir/a.sav"},
        {"directory with a backslash end", "C:\\s\\", "a.sav", "C:\\s\\a.sav"},
        {"full path ignores the directory", "/s/dir", "/other/a.sav", "/other/a.sav"},
        {"backslash path ignores the directory", "/s/dir", "sub\\a.sav", "sub\\a.sav"},
        {"no setting: current directory", nullptr, "a.sav", "a.sav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xnrSav != nullptr) ::setenv("XNR_SAV", c.xnrSav, 1); else ::unsetenv("XNR_SAV");
        EXPECT_EQ(settingsFilePath(c.file), c.want);
    }
}

TEST_F(SettingsTest, SettingsFileRoundTrip) {
    ::setenv("XNR_SAV", dir.path().c_str(), 1);
    {
        plat::RawFile f = openSettingsFileForWrite("w.sav");
        ASSERT_TRUE(f.valid());
        ASSERT_TRUE(f.write("abc", 3));
    }
    plat::RawFile f = openSettingsFileForRead("w.sav");
    ASSERT_TRUE(f.valid());
    char buf[8] = {};
    EXPECT_EQ(f.read(buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_FALSE(openSettingsFileForRead("missing.sav").valid());
}

}  // namespace
