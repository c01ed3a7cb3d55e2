/*
 * Checks how settings are looked up, written and deleted, how a settings file is placed and
 * opened, and how text is taken out of fixed-size fields. The fixture names a machine file in a
 * temporary directory through an environment variable; a test writes that file or leaves it
 * missing, calls the settings functions and looks at the result, the file or the boxes caught by
 * the scripted prompt. The environment belongs to the whole process, so the fixture clears the
 * names it uses before and after a test. The field tests at the end need none of this and work on
 * plain byte strings.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/sys/raw_file.h"
#include "platform/sys/settings_store.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "toolkit/settings.h"
#include "toolkit/settings_fields.h"

namespace {

// Points the settings store at a fresh machine file (or none) and clears the
// user values for the length of one test.
class SettingsTest : public ::testing::Test {
  protected:
    // Names the machine file but does not create it, so a test starts in the state "no machine
    // file". The user values are cleared because a value set in the shell that runs the tests
    // would otherwise answer a lookup.
    void SetUp() override {
        machineFile = dir.path() + "/settings.ini";
        ::setenv("KESTRA_MACHINE_SETTINGS", machineFile.c_str(), 1);
        ::unsetenv("XNR_SAV");
        ::unsetenv("XNR_DB");
    }
    // Environment variables outlive the fixture object, and the directory they point into is
    // removed with it, so a later test in the same process must not inherit them.
    void TearDown() override {
        ::unsetenv("KESTRA_MACHINE_SETTINGS");
        ::unsetenv("XNR_SAV");
        ::unsetenv("XNR_DB");
    }
    // The assertion ends this helper only, not the test that called it: the test is marked as
    // failed but runs on with whatever file is there.
    void writeMachine(const std::string& text) { ASSERT_TRUE(plat::writeFileAtomic(machineFile, text)); }

    test::TempDir dir;
    std::string machineFile;
    plat::ScriptedPrompt prompt;
};

TEST_F(SettingsTest, LookupPrecedence) {
    struct Case {
        const char* name;
        const char* machine; // null: no machine file
        const char* userXnrSav;
        bool found;
        const char* want;
    };
    // Once a machine file exists the user environment is not consulted, even for a name the file
    // lacks: the first row has only XNR_DB in the file and "/user" in the environment, and XNR_SAV
    // is still not found. An empty file hides the user value in the same way. The environment
    // counts only when there is no file.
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
        // A null text and an empty text are different cases, no file against an empty file. That
        // is why the file of the previous row is unlinked first and written again only for a
        // non-null text.
        if (c.machine != nullptr) writeMachine(c.machine);
        if (c.userXnrSav != nullptr)
            ::setenv("XNR_SAV", c.userXnrSav, 1);
        else
            ::unsetenv("XNR_SAV");
        std::string out;
        EXPECT_EQ(readSetting("Environment", "XNR_SAV", out), c.found);
        if (c.found) {
            EXPECT_EQ(out, c.want);
        }
    }
}

// A 300-character value makes the lookup fail as a whole; the caller does not get a shortened path
// that might name some other directory.
TEST_F(SettingsTest, ValueTooLongForTheBufferIsNotRead) {
    writeMachine("[software\\quorvx]\nXNR_SAV=" + std::string(300, 'a') + "\n");
    std::string out;
    EXPECT_FALSE(readSetting("Environment", "XNR_SAV", out));
}

// No machine file exists at the start, so the first write has to create it. The value is written
// under its real section name and read back under "Environment", which shows that both names lead
// to the same entry.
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

TEST_F(SettingsTest, LargeFileIsParsedOnceForManyLookups) {
    std::string text = "[software\\quorvx]\n";
    for (int i = 0; i < 50000; ++i)
        text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    // The wanted key comes after 50000 others, so a lookup that scanned the text each time would
    // have to pass them all.
    text += "XNR_SAV=/last\n";
    writeMachine(text);
    // The load counter runs on through the process and other tests raise it too, so only its
    // growth from here is compared.
    const auto before = plat::machineSettingsLoads();
    std::string first;
    ASSERT_TRUE(readSetting("Environment", "XNR_SAV", first));
    ASSERT_EQ(plat::machineSettingsLoads() - before, 1u) << "one lookup read the file more than once";
    for (int i = 0; i < 1000; ++i) {
        std::string out;
        ASSERT_TRUE(readSetting("Environment", "XNR_SAV", out));
        ASSERT_EQ(out, "/last");
        // The largest index is 999 * 37 = 36963, below 50000, so each of these keys exists and its
        // value equals its number.
        ASSERT_TRUE(readSetting("Environment", "k" + std::to_string(i * 37), out));
        ASSERT_EQ(out, std::to_string(i * 37));
        // A name that is not there must also be answered from the parsed copy; a miss must not
        // cause a new read of the file.
        ASSERT_FALSE(readSetting("Environment", "missing", out));
    }
    EXPECT_EQ(plat::machineSettingsLoads() - before, 1u);
    // A changed file is read again.
    ASSERT_EQ(writeSetting("software\\quorvx", "XNR_SAV", "/new"), 1);
    std::string out;
    EXPECT_TRUE(readSetting("Environment", "XNR_SAV", out));
    EXPECT_EQ(out, "/new");
    // The write and the lookup after it cost one further load between them, which gives 2 in
    // total. A count of 1 would mean that the lookup was served from outdated contents.
    EXPECT_EQ(plat::machineSettingsLoads() - before, 2u);
}

// The file may hold a secret: a rewrite keeps it private, and keeps what the
// user wrote in it (comments, order of keys).
TEST_F(SettingsTest, RewriteKeepsModeCommentsAndOrder) {
    writeMachine("; machine settings\n[software\\quorvx]\n# the database\nXNR_DB=/db\nXNR_SAV=/sav\n\n"
                 "[other]\nZ=9\n");
    // The mode is narrowed after the file is written, so the four rewrites below start from 0600
    // and have to carry it over to the result.
    ASSERT_EQ(::chmod(machineFile.c_str(), 0600), 0);
    EXPECT_EQ(writeSetting("software\\quorvx", "XNR_SAV", "/s2"), 1);
    EXPECT_EQ(writeSetting("SOFTWARE\\quorvx", "XNR_BMM", "/fonts"), 1);
    EXPECT_EQ(writeSetting("new", "A", "1"), 1);
    EXPECT_EQ(deleteSetting("other", "Z"), 1);
    std::string text;
    ASSERT_TRUE(plat::readWholeFile(machineFile, text, 1 << 20));
    // The changed value stays in its old place, the new key goes after the last key of its section
    // and before the blank line, and an unknown section is added at the end. Deleting the last key
    // of a section leaves its heading behind. "SOFTWARE" finds the existing section instead of
    // adding a second one.
    EXPECT_EQ(text, "; machine settings\n[software\\quorvx]\n# the database\nXNR_DB=/db\nXNR_SAV=/s2\n"
                    "XNR_BMM=/fonts\n\n[other]\n[new]\nA=1\n");
    struct stat st {};
    ASSERT_EQ(::stat(machineFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, OversizedFileIsNeitherReadNorRewritten) {
    std::string text = "[software\\quorvx]\nXNR_SAV=/m\n";
    // Fills the file to exactly one byte over the limit with a comment line, so size is the sole
    // reason to refuse it. The text so far has 29 bytes, the filler 1048547 and the line feed one,
    // together 1048577.
    text += std::string(plat::MachineSettingsMaxBytes + 1 - text.size() - 1, ';') + "\n";
    writeMachine(text);
    std::string out;
    EXPECT_FALSE(readSetting("Environment", "XNR_SAV", out));
    EXPECT_EQ(writeSetting("software\\quorvx", "XNR_DB", "x"), 0);
    auto boxes = prompt.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The file is larger than its format allows; it is not read.");
    struct stat st {};
    ASSERT_EQ(::stat(machineFile.c_str(), &st), 0);
    // The size is unchanged after the refused write. Writing without having read the old contents
    // would have replaced the file by a short one and lost the user's lines.
    EXPECT_EQ(static_cast<size_t>(st.st_size), plat::MachineSettingsMaxBytes + 1);
}

// No directory can be made under /proc, so the write fails even for a privileged user. The text
// depends on the system's error and is checked just for being there, while the caption must match
// letter by letter.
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
    // A name holding a slash or a backslash is used as it is. A bare name is joined to the
    // directory, with a separator added only when the directory does not already end in one of the
    // two kinds.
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
        if (c.xnrSav != nullptr)
            ::setenv("XNR_SAV", c.xnrSav, 1);
        else
            ::unsetenv("XNR_SAV");
        EXPECT_EQ(settingsFilePath(c.file), c.want);
    }
}

TEST_F(SettingsTest, SettingsFileRoundTrip) {
    ::setenv("XNR_SAV", dir.path().c_str(), 1);
    {
        // The handle lives in a block of its own and is closed before the file is opened again.
        // The result of close is checked as well, because a write error may show up only there.
        plat::RawFile f = openSettingsFileForWrite("w.sav");
        ASSERT_TRUE(f.valid());
        ASSERT_TRUE(f.write("abc", 3));
        ASSERT_TRUE(f.close());
    }
    plat::RawFile f = openSettingsFileForRead("w.sav");
    ASSERT_TRUE(f.valid());
    // The buffer is zeroed and larger than the three bytes read, so the text is terminated for the
    // string comparison below.
    char buf[8] = {};
    EXPECT_EQ(f.read(buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_FALSE(openSettingsFileForRead("missing.sav").valid());
}

} // namespace

namespace {

// A machine settings file that is not one was ignored without a word. Now
// it is named once in the message pane, and the lines that are good still
// count; a file of good lines is read silently.
TEST_F(SettingsTest, GarbageMachineFileIsNamedOnce) {
    struct Case {
        const char* name;
        std::string text;
        const char* says; // empty: nothing is said
        bool valueRead;
    };
    const Case cases[] = {
        {"good", "; note\n\n[software\\quorvx]\nXNR_DB = /db\n", "", true},
        {"binary", "[software\\quorvx]\nXNR_DB=/db\n" + std::string("\x01\x00\xfe", 3),
         "': line 3 holds binary data", true},
        {"a line of nothing", "[software\\quorvx]\nXNR_DB=/db\nrandom words\n",
         "': line 3 is neither a section, a value nor a comment", true},
        {"too large", "[software\\quorvx]\nXNR_DB=/db\n" + std::string(plat::MachineSettingsMaxBytes, ';'),
         "' is larger than 1048576 bytes; it is not used", false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of its own each: a file is reported once.
        machineFile = dir.path() + "/settings" + std::to_string(round++) + ".ini";
        ::setenv("KESTRA_MACHINE_SETTINGS", machineFile.c_str(), 1);
        writeMachine(c.text);
        std::vector<std::string> shown;
        setSettingsNoticeSink([](const std::string&) {});
        setSettingsNoticeSink([&](const std::string& line) { shown.push_back(line); });
        std::string value;
        EXPECT_EQ(readSetting("Environment", "XNR_DB", value), c.valueRead);
        // The second lookup is there for its silence: the expected list holds one line, so a
        // notice repeated for the same file would fail the comparison.
        readSetting("Environment", "XNR_DB", value);
        // The sink holds a reference to the vector of this round and has to be removed before that
        // vector goes out of scope.
        setSettingsNoticeSink({});
        if (*c.says == '\0')
            EXPECT_TRUE(shown.empty());
        else
            EXPECT_EQ(shown, std::vector<std::string>{"Settings file '" + machineFile + c.says});
    }
}

TEST(SettingsFields, TextsNobodyTypedAreRefused) {
    struct Case {
        const char* name;
        std::string field;
        std::optional<std::string> text;
        std::string cut;
        bool bad;
    };
    // Lengths are given explicitly so that zeros inside the literals belong to the field. Without
    // a terminator the strict call gives nothing, while the cutting call keeps all but the last
    // byte, "abcd" becoming "abc", and sets the flag. A control character or 0x7f before the
    // terminator gives an empty text and the flag. Bytes after the terminator are not looked at.
    const Case cases[] = {
        {"terminated", std::string("abc\0\0\0", 6), "abc", "abc", false},
        {"empty", std::string(4, '\0'), "", "", false},
        {"rest after the terminator ignored", std::string("ab\0\x01", 4), "ab", "ab", false},
        {"no terminator", "abcd", std::nullopt, "abc", true},
        {"control character", std::string("a\x1b[\0", 4), std::nullopt, "", true},
        {"delete", std::string("a\x7f\0\0", 4), std::nullopt, "", true},
        {"high bytes are text", std::string("\xc3\xa9\0\0", 4), "\xc3\xa9", "\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(settingsFieldText(c.field.data(), c.field.size()), c.text);
        // Reset for each row, since a flag left over from a bad field would make the next good one
        // look bad.
        bool bad = false;
        EXPECT_EQ(settingsFieldTextCut(
                      std::span(reinterpret_cast<const uint8_t*>(c.field.data()), c.field.size()), bad),
                  c.cut);
        EXPECT_EQ(bad, c.bad);
    }
}

} // namespace
