// The scope's settings files read as bytes from outside: random bytes of each
// format's size give values the windows could have written (or their
// defaults) and name what could not be used; one bad field keeps its default
// and is named in the notice line; the time base takes whatever the file or
// the controller gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/sys/raw_file.h"
#include "scope/core/record_settings.h"
#include "scope/core/scope_settings.h"
#include "scope/core/scope_view.h"
#include "scope/core/xy_settings.h"
#include "settings_garbage.h"
#include "tests/support/temp_dir.h"
#include "toolkit/settings.h"

namespace {

// Accepts the ASCII range 0x20 to 0x7e. A byte of 0x80 or more fails whether char is signed (it is
// negative, so below 0x20) or unsigned (above 0x7e). An empty text passes, so a name that fell
// back to empty counts as usable.
bool printable(const std::string& s) {
    for (const char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// Checks what one format's reader made of `bytes`; returns the fields named.
using SettingsCheck = std::function<std::string(const std::vector<uint8_t>& bytes)>;

// The read succeeds for random content as well, since bad fields do not fail it: they show up only
// in invalidFields, which is returned for the caller to judge.
std::string checkScopeFile(const std::vector<uint8_t>& bytes) {
    ScopeSettingsFile s;
    EXPECT_TRUE(readScopeSettings(bytes, s));
    EXPECT_GE(s.channelCount, 1u);
    EXPECT_LE(s.channelCount, 8u);
    EXPECT_GE(s.timeSpan, ScopeTimeSpanFloor);
    EXPECT_LE(s.timeSpan, ScopeTimeSpanCeiling);
    for (size_t k = 0; k < ScopeSettingsChannels; ++k) {
        EXPECT_TRUE(printable(s.texts[k]));
        // The difference is tested as well as the order because two finite bounds can still span
        // too much: 1e308 minus -1e308 overflows to infinity. A NaN in either bound fails too.
        EXPECT_TRUE(std::isfinite(s.maxima[k] - s.minima[k]) && s.maxima[k] > s.minima[k]);
        EXPECT_LE(s.general[k], 1u);
        EXPECT_LE(s.fixed[k], 1u);
    }
    // Feeds the accepted span on into the time base at a 5e-5 s period and 400 pixels, so a span
    // that passes the limits must also give at least one sample per screen.
    const ScopeTimeBase b = computeScopeTimeBase(s.timeSpan, 5e-5, 400);
    EXPECT_GE(b.samplesPerScreen, 1);
    return s.invalidFields;
}

std::string checkXyScopeFile(const std::vector<uint8_t>& bytes) {
    XyScopeSettings s;
    parseXyScopeSettings(bytes, s);
    EXPECT_TRUE(s.slave >= 0 && s.slave < XyScopeSlaveCount);
    EXPECT_TRUE(s.trailEntry >= 0 && s.trailEntry < 8);
    EXPECT_TRUE(s.bigPixels == 0 || s.bigPixels == 1);
    for (const auto& f : s.fields)
        EXPECT_TRUE(printable(f));
    return s.invalidFields;
}

// Entries 0 and 2 of the rectangle bound one direction, 1 and 3 the other; the strict comparisons
// rule out an empty or inverted rectangle.
std::string checkXyPlainFile(const std::vector<uint8_t>& bytes) {
    XyPlainSettings s;
    parseXyPlainSettings(bytes, s);
    EXPECT_TRUE(s.orientation >= 0 && s.orientation <= 7);
    EXPECT_GT(s.floatRect[2], s.floatRect[0]);
    EXPECT_GT(s.floatRect[3], s.floatRect[1]);
    return s.invalidFields;
}

std::string checkRecWinFile(const std::vector<uint8_t>& bytes) {
    const RecWinFile f = decodeRecWinFile(bytes);
    EXPECT_GE(f.settings.samples, RecMinSamples);
    EXPECT_GE(f.settings.rate, 1);
    EXPECT_TRUE(f.slave >= 0 && f.slave <= 31);
    EXPECT_TRUE(printable(f.settings.stopLine) && printable(f.settings.startLine));
    for (const auto& n : f.names)
        EXPECT_TRUE(printable(n));
    return f.invalidFields;
}

std::string checkRecTabFile(const std::vector<uint8_t>& bytes) {
    const RecTabFile f = decodeRecTabFile(bytes);
    EXPECT_TRUE(f.tabs >= 0 && f.tabs <= 8);
    // The current tab must index an existing one: with 3 tabs 0 to 2 are allowed, and with no tabs
    // only 0 is.
    EXPECT_TRUE(f.tabs == 0 ? f.current == 0 : f.current >= 0 && f.current < f.tabs);
    // Only the slots in use are checked; what lies beyond the tab count is left open.
    for (int i = 0; i < f.tabs; ++i)
        EXPECT_TRUE(f.sessions[static_cast<size_t>(i)] >= 0 && f.sessions[static_cast<size_t>(i)] <= 7);
    return f.invalidFields;
}

// The size is the full length of the format, so the reader fails on content and not on a short
// file.
struct Format {
    const char* name;
    size_t bytes;
    SettingsCheck check;
};

const Format formats[] = {
    {"kesscope.sav", ScopeSettingsBytes, checkScopeFile},
    {"xy_scope.sav", 5 * 4 + XyScopeReservedBytes + XyScopeFieldCount* XyScopeFieldBytes, checkXyScopeFile},
    {"xyplain.sav", 20, checkXyPlainFile},
    {"rec_win0.sav", RecWinFileBytes, checkRecWinFile},
    {"rectab.sav", RecTabFileBytes, checkRecTabFile},
};

// Copies the value's own bytes, as the offset need not be aligned for T. The type of the argument
// sets how many bytes change, hence uint32_t{7} for a four-byte flag. There is no bounds check: at
// plus sizeof v must stay within the buffer.
template <class T> void putAt(std::vector<uint8_t>& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

// The notice lines given while `read` runs.
std::vector<std::string> noticesOf(const std::function<void()>& read) {
    std::vector<std::string> lines;
    setSettingsNoticeSink([](const std::string&) {}); // takes the reports of earlier files
    setSettingsNoticeSink([&](const std::string& line) { lines.push_back(line); });
    read();
    // The sink holds a reference to the local list, so it has to be removed before the function
    // returns.
    setSettingsNoticeSink({});
    return lines;
}

} // namespace

TEST(ScopeSettingsReaders, RandomBytesOfEachFormatsSizeGiveUsableValuesAndNameTheBadFields) {
    for (const Format& f : formats)
        for (unsigned seed = 1; seed <= 16; ++seed) {
            SCOPED_TRACE(std::string(f.name) + " seed " + std::to_string(seed));
            // Random bytes are no file a window wrote: something is always named.
            EXPECT_NE(f.check(test::seededBytes(f.bytes, seed)), "");
        }
}

TEST(ScopeSettingsReaders, OneBadScopeFieldKeepsItsDefaultAndNamesItInTheLine) {
    struct Case {
        const char* field;
        std::function<void(std::vector<uint8_t>&)> spoil;
        std::function<void(const ScopeSettingsFile&)> expect;
    };
    // NaN compares false with everything, so a range test that only looks for "too small" or "too
    // large" would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The offsets follow the file's layout: a channel takes 104 bytes, its name at 0 and its
    // general flag at 100. Byte 104 is thus the first character of channel 1's name, and 8 x 104 =
    // 832 is where the time span starts.
    const Case cases[] = {
        // The tester's file: a span of 4e196 s reached a cast to long.
        {"time span", [](auto& b) { putAt(b, 832, 4.05928e+196); },
         [](const auto& s) { EXPECT_EQ(s.timeSpan, 10.0); }},
        {"time span", [&](auto& b) { putAt(b, 832, nan); },
         [](const auto& s) { EXPECT_EQ(s.timeSpan, 10.0); }},
        {"pane range", [](auto& b) { putAt(b, 1188 + 8, std::numeric_limits<double>::infinity()); },
         [](const auto& s) {
             // One bad bound resets both bounds of that channel, while channel 0 keeps its 5.0.
             EXPECT_EQ(s.maxima[1], 1.0);
             EXPECT_EQ(s.minima[1], -1.0);
             EXPECT_EQ(s.maxima[0], 5.0);
         }},
        {"channel name", [](auto& b) { b[104] = 0x07; },
         [](const auto& s) {
             // A single control character drops the whole name, not just that character.
             EXPECT_EQ(s.texts[1], "");
             EXPECT_EQ(s.texts[0], "pos_err");
         }},
        {"general flag", [](auto& b) { putAt(b, 100, uint32_t{7}); },
         [](const auto& s) { EXPECT_EQ(s.general[0], 0u); }},
    };
    test::TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // The span of 2.0 differs from the default 10.0, so reading 10.0 back proves the fallback.
        // The file is valid until one field is spoiled, so exactly one name may be reported.
        ScopeSettingsFile good;
        good.texts[0] = "pos_err";
        good.texts[1] = "vel_ff";
        good.maxima[0] = 5.0;
        good.timeSpan = 2.0;
        std::vector<uint8_t> bytes = writeScopeSettings(good);
        c.spoil(bytes);
        // Each case its own file: a file is reported once.
        const std::string path = dir.file("kesscope" + std::to_string(n++) + ".sav");
        ASSERT_TRUE(plat::writeFileAtomic(path, std::string(bytes.begin(), bytes.end())));
        ScopeSettingsFile read;
        const auto lines = noticesOf([&] { EXPECT_TRUE(loadScopeSettingsFile(path, read)); });
        EXPECT_EQ(read.invalidFields, c.field);
        c.expect(read);
        EXPECT_EQ(lines, std::vector<std::string>{"Settings file '" + path + "': " + c.field +
                                                  " is not valid; its default is used"});
    }
    // A file the window wrote is read without a line.
    const std::string path = dir.file("good.sav");
    const auto bytes = writeScopeSettings(ScopeSettingsFile{});
    ASSERT_TRUE(plat::writeFileAtomic(path, std::string(bytes.begin(), bytes.end())));
    ScopeSettingsFile read;
    EXPECT_TRUE(noticesOf([&] { EXPECT_TRUE(loadScopeSettingsFile(path, read)); }).empty());
    // A cut file says how much of it there is.
    const std::string cut = dir.file("cut.sav");
    // 900 bytes reach past the time span at 832 but end before the pane ranges at 1188. Unlike a
    // bad field, a short file makes the load return false.
    ASSERT_TRUE(plat::writeFileAtomic(cut, std::string(bytes.begin(), bytes.begin() + 900)));
    EXPECT_EQ(
        noticesOf([&] { EXPECT_FALSE(loadScopeSettingsFile(cut, read)); }),
        std::vector<std::string>{"Settings file '" + cut +
                                 "' is 900 of 1348 bytes long; the missing fields keep their defaults"});
}

TEST(ScopeSettingsReaders, OneBadRecordFieldKeepsItsDefaultAndIsNamed) {
    RecWinFile w;
    w.settings.samples = 2000;
    w.settings.stopLine = "pos>5";
    w.names[0] = "pos";
    auto flag = encodeRecWinFile(w);
    flag[RecPlacementBytes + 8] = 2; // the circular flag
    RecWinFile r = decodeRecWinFile(flag);
    EXPECT_FALSE(r.settings.circular);
    EXPECT_EQ(r.settings.samples, 2000);
    EXPECT_EQ(r.invalidFields, "circular flag");
    auto line = encodeRecWinFile(w);
    // Fills the whole field, so a reader that looks for the end of the text without a limit would
    // run on into the bytes behind it.
    std::memset(line.data() + RecPlacementBytes + 11, 'x', RecConditionField); // no terminator
    r = decodeRecWinFile(line);
    EXPECT_EQ(r.settings.stopLine, "");
    EXPECT_EQ(r.names[0], "pos");
    EXPECT_EQ(r.invalidFields, "stop condition");

    RecTabFile t;
    t.tabs = 2;
    t.sessions = {3, 5, 0, 0, 0, 0, 0, 0};
    auto tab = encodeRecTabFile(t);
    // A count that is too large is cut to 8 and still named, and the session numbers survive.
    tab[44] = 9; // nine tabs: more than the table holds
    const RecTabFile back = decodeRecTabFile(tab);
    EXPECT_EQ(back.invalidFields, "tab count");
    EXPECT_EQ(back.tabs, 8); // the eight slots as they are
    EXPECT_EQ(back.sessions[1], 5);
}

// Runs 12 spans x 12 periods x 4 widths. Among them are 0/0, which is NaN, and 10 / 4.9e-324,
// which overflows to infinity; casting either to an integer is undefined in C++.
TEST(ScopeSettingsReaders, TimeBaseIsDefinedForAnySpanAndPeriod) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double values[] = {nan,      inf,  -inf, 0.0,  -1.0,  1e-300,
                             4.9e-324, 1e-9, 5e-5, 10.0, 1e300, 4.05928e+196};
    for (const double span : values)
        for (const double period : values)
            for (const int width : {0, 1, 400, 1 << 30}) {
                // std::to_string prints six decimals, so 1e-300, 4.9e-324 and 1e-9 all appear as
                // 0.000000 in a failure's trace, just like 0.0.
                SCOPED_TRACE(std::to_string(span) + " s, " + std::to_string(period) + " s, " +
                             std::to_string(width));
                const ScopeTimeBase b = computeScopeTimeBase(span, period, width);
                EXPECT_GE(b.samplesPerScreen, 1);
                // Zero is allowed here, so code dividing by samplesPerPixel needs its own guard.
                EXPECT_GE(b.samplesPerPixel, 0);
                EXPECT_TRUE(std::isfinite(b.pixelsPerSample) && std::isfinite(b.pixelsPerSecond));
            }
    // NaN has no nearest limit; it must give the floor, where a plain std::clamp would hand the
    // NaN back.
    EXPECT_EQ(scopeClampTimeSpan(nan), ScopeTimeSpanFloor);
    EXPECT_EQ(scopeClampTimeSpan(inf), ScopeTimeSpanCeiling);
}
