// Graph files and the text export of a curve: golden bytes, the limits, the
// older form, round trips, bounded description texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "tuning/core/bode_curve.h"

namespace {

// Reads at most 16 MiB, far above the largest file here. EXPECT is used because ASSERT cannot
// return from a function that has a result; after a failed read the caller's size or byte checks
// fail as well.
std::string fgrBytes(const std::string& path) {
    std::string out;
    EXPECT_TRUE(plat::readWholeFile(path, out, 1 << 24));
    return out;
}

// Appends the value's bytes as they lie in memory, with no conversion of byte order.
void fgrPutF64(std::string& out, double v) {
    char b[8];
    std::memcpy(b, &v, 8);
    out.append(b, 8);
}
void fgrPutI32(std::string& out, int32_t v) {
    char b[4];
    std::memcpy(b, &v, 4);
    out.append(b, 4);
}

// insertPoint takes frequency, gain, phase in radians and an extra value; the decibel and degree
// forms are derived from these. Only the middle point has an extra other than -1, so a lost or
// shifted extra shows up.
BodeCurve fgrThreePoints() {
    BodeCurve c;
    c.setTimeStamp(0x0102030405060708);
    c.insertPoint(10, 2, -0.5, -1);
    c.insertPoint(20, 1, -1.0, 0.25);
    c.insertPoint(40, 0.5, -2.0, -1);
    c.colour = 0x00112233;
    c.setName("run3");
    c.setDescriptionText("free text");
    c.setSourcePath("/x/run3.fgr");
    c.setDescriptionDouble(BodeSignalOffsetValue, 1.5);
    return c;
}

} // namespace

TEST(FgrFileTest, GoldenBytesOfThreePoints) {
    test::TempDir dir;
    BodeCurve c = fgrThreePoints();
    ASSERT_EQ(c.save(dir.file("a.fgr"), false, false), 0);
    const std::string got = fgrBytes(dir.file("a.fgr"));
    // 16 bytes of head, 4 of count, 3 * 64 of points, 64 of range, 4 of colour and 5760 of
    // description give 6040.
    ASSERT_EQ(got.size(), 6040u);

    // The length is given explicitly so that the terminating zero is included: 15 characters and
    // the zero make 16 bytes.
    std::string want("abc$1)4Ef^^t67R", 16);
    fgrPutI32(want, 3);
    // The columns are frequency, gain, gain in dB, phase in radians, phase in degrees and extra.
    // For the first point, gain 2 gives 6.0206 dB and -0.5 rad gives about -28.65 degrees.
    const double pts[3][6] = {{10, 2, 20 * std::log10(2.0), -0.5, -0.5 * 180 / std::numbers::pi, -1},
                              {20, 1, 0, -1.0, -180 / std::numbers::pi, 0.25},
                              {40, 0.5, 20 * std::log10(0.5), -2.0, -360 / std::numbers::pi, -1}};
    for (const auto& p : pts) {
        for (double v : p)
            fgrPutF64(want, v);
        // Four integers follow the six doubles and bring the record to 6 * 8 + 4 * 4 = 64 bytes.
        for (int32_t px : {-1, -1, 0, 0})
            fgrPutI32(want, px);
    }
    // The range holds the largest gain and phase, then the smallest, each followed by its dB or
    // degree form. It is taken over all three points: gain 2 down to 0.5, phase -0.5 down to -2.
    for (double v : {2.0, 20 * std::log10(2.0), -0.5, -0.5 * 180 / std::numbers::pi, 0.5,
                     20 * std::log10(0.5), -2.0, -360 / std::numbers::pi})
        fgrPutF64(want, v);
    fgrPutI32(want, 0x00112233);
    // The description has texts and numbers at fixed offsets. Everything not set below must be
    // zero in the file, so leftover memory written after a short text would fail the comparison.
    std::string block(BodeDescriptionSize, '\0');
    std::memcpy(block.data(), "run3", 4);
    const int64_t stamp = 0x0102030405060708;
    std::memcpy(block.data() + 40, &stamp, 8);
    std::memcpy(block.data() + 752, "free text", 9);
    std::memcpy(block.data() + 4752, "/x/run3.fgr", 11);
    const double offset = 1.5;
    std::memcpy(block.data() + 5752, &offset, 8);
    want += block;
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(static_cast<uint8_t>(got[i]), static_cast<uint8_t>(want[i])) << "byte " << i;

    BodeCurve back;
    // Set to a known value before loading, so that a load which changed it would be noticed.
    back.shownComplex = 0;
    ASSERT_EQ(back.load(dir.file("a.fgr"), false), 0);
    EXPECT_EQ(back.shownComplex, 0u) << "display settings are not stored";
    ASSERT_EQ(back.save(dir.file("b.fgr"), false, false), 0);
    EXPECT_EQ(fgrBytes(dir.file("b.fgr")), got) << "write-read-write gives the same bytes";
    EXPECT_EQ(back.points[1].extra, 0.25);
    EXPECT_EQ(back.name(), "run3");
}

TEST(FgrFileTest, LimitsAndFailures) {
    test::TempDir dir;
    plat::ScriptedPrompt prompt;
    // Saving an empty curve fails and leaves the file that was there.
    BodeCurve empty;
    BodeCurve loaded;
    EXPECT_EQ(empty.save(dir.file("e.fgr"), false, false), 1);
    EXPECT_FALSE(plat::fileExists(dir.file("e.fgr")));
    // Loading these twenty zero bytes gives 1. The failed save that follows must leave them
    // exactly as they are.
    ASSERT_TRUE(plat::writeFileAtomic(dir.file("e.fgr"), std::string(20, '\0')));
    EXPECT_EQ(loaded.load(dir.file("e.fgr"), false), 1);
    EXPECT_EQ(empty.save(dir.file("e.fgr"), false, false), 1);
    EXPECT_EQ(fgrBytes(dir.file("e.fgr")), std::string(20, '\0'));

    BodeCurve big;
    // Points are appended directly and numbered by frequency, so the last frequency read back
    // tells how many were kept.
    for (int i = 0; i < 12000; ++i)
        big.points.push_back(ONEFREQ(1 + i, 1, 0, -1));
    ASSERT_EQ(big.save(dir.file("big.fgr"), false, false), 0);
    // 5848 bytes are everything except the points: 20 before them and 64 + 4 + 5760 after. Saving
    // cuts the 12000 points to 10000 and still reports success.
    EXPECT_EQ(fgrBytes(dir.file("big.fgr")).size(), 5848u + 64u * 10000u);
    ASSERT_EQ(loaded.load(dir.file("big.fgr"), false), 0);
    EXPECT_EQ(loaded.points.size(), 10000u);
    EXPECT_EQ(loaded.points.back().frequency, 10000);

    // A short description is -1 and keeps what was read.
    std::string shortDesc = fgrBytes(dir.file("big.fgr"));
    // The cut of 100 bytes falls inside the 5760-byte description, so all points are still whole
    // and the result is -1, not 1.
    shortDesc.resize(shortDesc.size() - 100);
    ASSERT_TRUE(plat::writeFileAtomic(dir.file("short.fgr"), shortDesc));
    EXPECT_EQ(loaded.load(dir.file("short.fgr"), false), -1);
    // Keeps the head, the count, five whole records and 10 bytes of a sixth, while the count still
    // says 10000. Missing points are a failure, unlike a short description.
    std::string shortPoints = shortDesc.substr(0, 20 + 64 * 5 + 10);
    ASSERT_TRUE(plat::writeFileAtomic(dir.file("shortp.fgr"), shortPoints));
    EXPECT_EQ(loaded.load(dir.file("shortp.fgr"), false), 1);

    EXPECT_EQ(loaded.load(dir.file("missing.fgr"), false), -2);
    EXPECT_TRUE(prompt.boxes().empty());
    // The second argument decides whether a failure is shown to the user; the result is -2 either
    // way.
    EXPECT_EQ(loaded.load(dir.file("missing.fgr"), true), -2);
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].caption, "Fail to open '" + dir.file("missing.fgr") + "'");
    EXPECT_EQ(fgrThreePoints().save(dir.file("no/such/dir.fgr"), true, false), -2);
    ASSERT_EQ(prompt.boxes().size(), 2u);
    EXPECT_EQ(prompt.boxes()[1].caption, "Fail to save '" + dir.file("no/such/dir.fgr") + "'");
}

TEST(FgrFileTest, ForeignCountAboveTheLimitOpensWithTheFirstPoints) {
    // A foreign file of more points than the limit opens with its first
    // 10000 (it used to be refused); its trailer is read where its writer put
    // it, after the last stored point. A count that its file cannot hold
    // still fails.
    test::TempDir dir;
    BodeCurve big;
    for (int i = 0; i < 10000; ++i)
        big.points.push_back(ONEFREQ(1 + i, 1, 0, -1));
    big.colour = 0x00445566;
    big.setName("big");
    ASSERT_EQ(big.save(dir.file("big.fgr"), false, false), 0);
    const std::string bigBytes = fgrBytes(dir.file("big.fgr"));
    // Everything after the last point: range, colour and description. The colour and name set
    // above make it recognisable when it is read back.
    const std::string trailer = bigBytes.substr(20 + 64 * 10000);
    // The count is what the file claims and stored is how many records it really has; they differ
    // only in the last case.
    struct Over {
        const char* name;
        bool oldForm;
        uint32_t count;
        size_t stored; // records in the file
        int want;
    };
    const Over overs[] = {{"10001 points", false, 10001, 10001, 0},
                          {"12000 points", false, 12000, 12000, 0},
                          {"12000 points, older form", true, 12000, 12000, 0},
                          {"count past the file", false, 4000000000u, 12000, 1}};
    for (const Over& o : overs) {
        SCOPED_TRACE(o.name);
        // The older form has no 16-byte head and no extra value, so its file starts with the count
        // and each record is 8 bytes shorter.
        const size_t recordBytes = o.oldForm ? 56 : 64;
        std::string file = o.oldForm ? "" : bigBytes.substr(0, 16);
        // The cast keeps the 32 bits of 4000000000 although the signed value is negative.
        fgrPutI32(file, static_cast<int32_t>(o.count));
        for (size_t i = 0; i < o.stored; ++i) {
            std::string rec(recordBytes, '\0');
            const double f = static_cast<double>(i + 1);
            std::memcpy(rec.data(), &f, 8);
            file += rec;
        }
        // With 12000 records the loader must skip 2000 of them, 128000 bytes or 112000 in the
        // older form, to get here. Reading on right after point 10000 would take record bytes for
        // the colour and description.
        file += trailer;
        ASSERT_TRUE(plat::writeFileAtomic(dir.file("over.fgr"), file));
        // Starts from a filled curve with another colour and name, so the checks below pass only
        // if the load replaced them.
        BodeCurve got = fgrThreePoints();
        EXPECT_EQ(got.load(dir.file("over.fgr"), false), o.want);
        if (o.want != 0) continue;
        ASSERT_EQ(got.points.size(), 10000u);
        EXPECT_EQ(got.points.back().frequency, 10000);
        EXPECT_EQ(got.colour, big.colour);
        EXPECT_EQ(got.description, big.description);
    }
}

TEST(FgrFileTest, OldFormAndNamesFromFiles) {
    test::TempDir dir;
    std::string old;
    fgrPutI32(old, 2);
    for (double f : {5.0, 50.0}) {
        for (double v : {f, 3.0, 20 * std::log10(3.0), -1.0, -57.0})
            fgrPutF64(old, v);
        // These 16 bytes complete the 56-byte record. They are not zero, so a loader that took the
        // first 8 as the extra value would not give the expected -1.
        old.append(16, '\x7f');
    }
    // Each range value is its own index, so minGain must come back as 4, the fifth. Both gains are
    // 3, which also shows that the range is read from the file and not computed again.
    for (int i = 0; i < 8; ++i)
        fgrPutF64(old, i);
    fgrPutI32(old, 0xFF00);
    std::string block(BodeDescriptionSize, '\0');
    std::memcpy(block.data(), "oldone", 6);
    old += block;
    ASSERT_TRUE(plat::writeFileAtomic(dir.file("old.fgr"), old));
    BodeCurve c;
    ASSERT_EQ(c.load(dir.file("old.fgr"), false), 0);
    ASSERT_EQ(c.points.size(), 2u);
    EXPECT_EQ(c.points[1].frequency, 50);
    EXPECT_EQ(c.points[1].gain, 3);
    for (const ONEFREQ& p : c.points)
        EXPECT_EQ(p.extra, -1.0);
    EXPECT_EQ(c.colour, 0xFF00u);
    EXPECT_EQ(c.range.minGain, 4);
    EXPECT_EQ(c.name(), "oldone");

    struct Case {
        std::string file, name;
    };
    // The name is what follows the last slash or backslash, up to the first dot, so "run4.x.fgr"
    // gives "run4". It is cut to 39 characters, since the name has 40 bytes with its zero.
    const Case cases[] = {
        {"C:\\work\\run3.fgr", "run3"},
        {"sub/run4.x.fgr", "run4"},
        {"a\\b/" + std::string(60, 'n') + ".fgr", std::string(39, 'n')},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        BodeCurve n = fgrThreePoints();
        const std::string path = dir.path() + "/" + k.file;
        std::string parent = path.substr(0, path.find_last_of('/'));
        plat::makeDirectories(parent);
        // The third argument makes save take the curve's name from the path. Only the name is
        // checked here, not the result of saving.
        n.save(path, false, true);
        EXPECT_EQ(n.name(), k.name);
    }
}

TEST(FgrFileTest, BoundedDescriptionTextsKeepPathAndOffset) {
    test::TempDir dir;
    BodeCurve c = fgrThreePoints();
    c.setDescriptionText(std::string(5000, 'd'));
    c.setSignalName(std::string(119, 's'));
    c.setInputName(std::string(119, 'i'));
    c.setOutputName(std::string(600, 'o'));
    ASSERT_EQ(c.save(dir.file("d.fgr"), false, false), 0);
    BodeCurve back;
    ASSERT_EQ(back.load(dir.file("d.fgr"), false), 0);
    EXPECT_EQ(back.sourcePath(), "/x/run3.fgr");
    EXPECT_EQ(back.descriptionDouble(BodeSignalOffsetValue), 1.5);
    // The text runs from offset 752 to the path at 4752, so 4000 bytes hold 3999 characters and a
    // zero. One character more would overwrite the path checked above.
    EXPECT_EQ(back.descriptionText(), std::string(3999, 'd'));
    EXPECT_EQ(back.signalName(), std::string(49, 's'));
    EXPECT_EQ(back.inputName(), std::string(49, 'i'));
    EXPECT_EQ(back.outputName(), std::string(475, 'o'));
}

TEST(FgrFileTest, TextExport) {
    test::TempDir dir;
    BodeCurve c;
    c.setName("run3");
    c.setDescriptionText("text");
    c.setSignalName("sig");
    c.setInputName("in");
    c.setOutputName("out");
    c.setDescriptionDouble(BodeAmplitudeOffset, 0.5);
    c.setDescriptionDouble(BodeIdleTimeOffset, 0.25);
    c.setDescriptionDouble(BodeDataTimeOffset, 1.0);
    // Exported as 3: the fraction is dropped, not rounded.
    c.setDescriptionDouble(BodeMinCyclesOffset, 3.7);
    c.insertPoint(10, 2, 0, -1);
    std::string message;
    ASSERT_EQ(c.exportText(dir.file("t.txt"), &message, 1), 0u);
    EXPECT_EQ(message, "Save graph 'run3' to '" + dir.file("t.txt") + "'");
    // Columns are 18 characters wide, numbers have up to six significant digits and lines end in
    // CR LF. Gain 2 appears as 6.0206 dB.
    const std::string want =
        "Name: run3\r\n"
        "text\r\n"
        "Signal: sig\r\n"
        "Input: in\r\n"
        "Output: out\r\n"
        "Amplitude: 0.5\r\n"
        "Idle time: 0.25 sec\r\n"
        "Data time: 1 sec\r\n"
        "Min cycles: 3\r\n"
        "\r\n"
        "Freq(Hz)          Gain              Gain(DB)          Phase             Phase(deg)\r\n" +
        std::string(101, '-') +
        "\r\n"
        "10                2                 6.0206            0                 0\r\n";
    EXPECT_EQ(fgrBytes(dir.file("t.txt")), want);
    // With 0 as the last argument only the point rows are written, and the message pointer may
    // then be null.
    ASSERT_EQ(c.exportText(dir.file("n.txt"), nullptr, 0), 0u);
    EXPECT_EQ(fgrBytes(dir.file("n.txt")),
              "10                2                 6.0206            0                 0\r\n");
    EXPECT_NE(c.exportText(dir.file("no/dir.txt"), &message, 1), 0u);
    EXPECT_EQ(message, "Fail to open file '" + dir.file("no/dir.txt") + "'");
}
