// The firmware windows' settings files read as bytes from outside: random
// bytes of each format's size give values the windows could have written
// (or their defaults) and name what could not be used; one bad field is left
// out and named.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "firmware/core/loader_settings.h"
#include "firmware/core/state_grid.h"
#include "platform/sys/raw_file.h"
#include "tests/support/temp_dir.h"
#include "toolkit/le_bytes.h"
#include "toolkit/settings.h"

namespace {

std::string firmwareRandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string b(n, '\0');
    for (auto& v : b)
        v = static_cast<char>(gen());
    return b;
}

std::string firmwareI32(int32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

} // namespace

TEST(FirmwareSettings, RandomBytesOfEachFormatsSizeGiveUsableValuesAndNameTheBadFields) {
    // A loader file with two recent files and the auto-load window's 20 bytes.
    const size_t loaderBytes = LoaderSettingsHeadBytes + 2 * LoaderRecentFileBytes + 20;
    for (unsigned seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        LoaderSettings s;
        ASSERT_TRUE(parseLoaderSettings(firmwareRandomBytes(loaderBytes, seed), s));
        EXPECT_TRUE(s.slave >= 0 && s.slave <= 31);
        EXPECT_LE(s.recentFiles.size(), static_cast<size_t>(LoaderRecentFilesMax));
        for (const std::string& f : s.recentFiles)
            for (const char c : f)
                EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
        EXPECT_NE(s.invalidFields, "");

        // "states.sav" after its placement: state value, display mode, full view.
        const std::string state = firmwareRandomBytes(12, seed);
        auto mode = static_cast<int32_t>(loadU32(reinterpret_cast<const uint8_t*>(state.data()) + 4));
        auto full = static_cast<int32_t>(loadU32(reinterpret_cast<const uint8_t*>(state.data()) + 8));
        EXPECT_NE(normaliseStateSettings(mode, true, full), "");
        EXPECT_TRUE(mode >= 0 && mode < StateDisplayModes);
        EXPECT_TRUE(full == 0 || full == 1);
    }
}

TEST(FirmwareSettings, OneBadLoaderFieldIsLeftOutAndNamed) {
    LoaderSettings good;
    good.slave = 3;
    good.recentFiles = {"/a/M7.edb", "/b/B2.edb"};
    const std::string bytes = formatLoaderSettings(good);
    struct Case {
        const char* field;
        std::string file;
        int32_t slave;
        size_t files;
    };
    std::string control = bytes;
    control[LoaderSettingsHeadBytes + LoaderRecentFileBytes + 2] = '\n';
    std::string unterminated = bytes;
    unterminated.replace(LoaderSettingsHeadBytes, LoaderRecentFileBytes, LoaderRecentFileBytes, 'x');
    std::string slave = bytes;
    slave.replace(LoaderPlacementBytes, 4, firmwareI32(40));
    std::string count = bytes;
    count.replace(LoaderPlacementBytes + 4, 4, firmwareI32(3)); // three rows promised, two there
    const Case cases[] = {
        {"recent file", control, 3, 1},
        {"recent file", unterminated, 3, 1},
        {"slave", slave, 31, 2},
        {"recent file count", count, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        LoaderSettings s;
        ASSERT_TRUE(parseLoaderSettings(c.file, s));
        EXPECT_EQ(s.invalidFields, c.field);
        EXPECT_EQ(s.slave, c.slave);
        EXPECT_EQ(s.recentFiles.size(), c.files);
    }
    LoaderSettings s;
    ASSERT_TRUE(parseLoaderSettings(bytes, s));
    EXPECT_EQ(s.invalidFields, "");

    // A file cut inside its head says how much of it there is.
    test::TempDir dir;
    const std::string path = dir.file("sboot.sav");
    ASSERT_TRUE(plat::writeFileAtomic(path, bytes.substr(0, 48)));
    std::vector<std::string> lines;
    setSettingsNoticeSink([](const std::string&) {}); // takes the reports of earlier files
    setSettingsNoticeSink([&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(readLoaderSettingsFile(path, s));
    setSettingsNoticeSink({});
    EXPECT_EQ(lines,
              std::vector<std::string>{"Settings file '" + path +
                                       "' is 48 of 52 bytes long; the missing fields keep their defaults"});
}

TEST(FirmwareSettings, StateWindowSettingsOutOfRangeAreNamed) {
    struct Case {
        int32_t mode, full;
        bool fullRead;
        const char* named;
        int32_t wantMode, wantFull;
    };
    const Case cases[] = {
        {2, 0, true, "", 2, 0},          {7, 0, true, "display mode", 0, 0},
        {2, 5, true, "full view", 2, 1}, {-1, -1, true, "display mode, full view", 0, 1},
        {3, 0, false, "", 3, 1}, // an older file without the flag
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        int32_t mode = c.mode, full = c.full;
        EXPECT_EQ(normaliseStateSettings(mode, c.fullRead, full), c.named);
        EXPECT_EQ(mode, c.wantMode);
        EXPECT_EQ(full, c.wantFull);
    }
}
