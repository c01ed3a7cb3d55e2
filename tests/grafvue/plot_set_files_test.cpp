// The plot window's settings file, bit expansion and text export.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "grafvue/core/plot_set_files.h"
#include "platform/sys/raw_file.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "toolkit/settings.h"

namespace {

// Checks how the plot window's settings, bit descriptions and sample text survive damaged, short
// or odd input. Settings go through encode and parse in memory first, then through a file whose
// directory is set by environment variables, so those must be in place before any read or write.
// The bit and export tests build their plots with a helper that packs doubles into 8-byte floats
// or 2- or 4-byte integers. For other sample layouts the helper allocates the space but stores no
// values.
PlotObj setFilesPlot(const std::string& name, int bps, int isFloat, std::vector<double> values) {
    PlotObj p;
    p.name = name;
    p.bytesPerSample = bps;
    p.isFloat = isFloat;
    EXPECT_TRUE(p.allocate(static_cast<int64_t>(values.size()) * bps));
    for (size_t i = 0; i < values.size(); ++i) {
        uint8_t* at = p.samples.data() + i * static_cast<size_t>(bps);
        if (isFloat != 0 && bps == 8) std::memcpy(at, &values[i], 8);
        if (isFloat == 0 && bps == 2) {
            auto v = static_cast<int16_t>(values[i]);
            std::memcpy(at, &v, 2);
        }
        if (isFloat == 0 && bps == 4) {
            auto v = static_cast<int32_t>(values[i]);
            std::memcpy(at, &v, 4);
        }
    }
    p.count = static_cast<int32_t>(values.size());
    p.valid = 1;
    return p;
}

} // namespace

TEST(GrafvueSetFiles, GraphSettingsPartsAndRanges) {
    GraphSettings s;
    s.placement[0] = 44;
    s.selectedView = 3;
    s.drawnView[5] = 7;
    s.stepDrawing = 1;
    s.homeView[9] = 8;
    s.viewCount = 5;
    const std::vector<uint8_t> bytes = encodeGraphSettings(s);
    ASSERT_EQ(bytes.size(), GraphSettingsBytes);

    const GraphSettings whole = parseGraphSettings(bytes.data(), bytes.size());
    // Encoding the parsed settings again compares every stored field at once, including those not
    // named here.
    EXPECT_EQ(encodeGraphSettings(whole), bytes);

    // Missing: the presets. 50 bytes: only the placement and the selected view.
    const GraphSettings missing = parseGraphSettings(nullptr, 0);
    // The drawn views start at byte 48, so 50 bytes end halfway through slot 0. The partial field
    // is dropped, and it and all later fields take their presets, while the first 48 bytes are
    // still used.
    const GraphSettings fifty = parseGraphSettings(bytes.data(), 50);
    for (const GraphSettings* g : {&missing, &fifty}) {
        EXPECT_EQ(g->viewCount, 2);
        EXPECT_EQ(g->drawnView[0], 1);
        EXPECT_EQ(g->drawnView[1], 2);
        EXPECT_EQ(g->drawnView[5], 0);
        EXPECT_EQ(g->homeView[5], 1);
        EXPECT_EQ(g->stepDrawing, 0);
    }
    EXPECT_FALSE(missing.placementRead);
    EXPECT_TRUE(fifty.placementRead);
    EXPECT_EQ(fifty.placement[0], 44);
    EXPECT_EQ(fifty.selectedView, 3);

    // Views out of range fall back to the slot's preset; a bad view count to 2.
    std::vector<uint8_t> bad = bytes;
    // Offsets are in bytes. Drawn views start at 48 and home views at 692, four bytes per slot.
    auto put = [&bad](size_t at, int32_t v) { std::memcpy(bad.data() + at, &v, 4); };
    put(48 + 4 * 1, 9);  // drawn view of slot 1
    put(48 + 4 * 5, -1); // drawn view of slot 5
    // Zero is valid for a drawn view, where it means not drawn, but a home view must be at least
    // 1.
    put(692 + 4 * 9, 0); // home view of slot 9
    put(1332, 9);        // view count
    const GraphSettings fixed = parseGraphSettings(bad.data(), bad.size());
    EXPECT_EQ(fixed.drawnView[1], 2);
    EXPECT_EQ(fixed.drawnView[5], 0);
    EXPECT_EQ(fixed.homeView[9], 1);
    EXPECT_EQ(fixed.viewCount, 2);

    // Through the settings directory.
    test::TempDir dir;
    // Both variables point into the temporary directory, so the result does not depend on the
    // settings of the machine running the test.
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", dir.file("machine.ini").c_str());
    test::ScopedEnv sav("XNR_SAV", dir.path().c_str());
    // Must come before the write: with no file yet, the read has to give the preset of two views.
    EXPECT_EQ(readGraphSettings().viewCount, 2);
    ASSERT_TRUE(writeGraphSettings(s));
    EXPECT_EQ(test::fileBytes(dir.file("kgraph.sav")), bytes);
    EXPECT_EQ(encodeGraphSettings(readGraphSettings()), bytes);
}

TEST(GrafvueSetFiles, RandomGraphSettingsGiveViewsTheWindowHasAndNameTheBadFields) {
    for (unsigned seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        // A fixed seed makes a failing byte pattern repeatable.
        std::mt19937 gen(seed);
        std::vector<uint8_t> bytes(GraphSettingsBytes);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(gen());
        const GraphSettings g = parseGraphSettings(bytes.data(), bytes.size());
        EXPECT_TRUE(g.viewCount >= 1 && g.viewCount <= GraphMaxViews);
        // The upper bound is inclusive because a selection equal to the view count means all
        // graphs: with 3 views, 0 to 2 are single graphs and 3 shows all.
        EXPECT_TRUE(g.selectedView >= 0 && g.selectedView <= GraphMaxViews);
        EXPECT_TRUE(g.stepDrawing == 0 || g.stepDrawing == 1);
        for (size_t i = 0; i < GraphSlots; ++i) {
            EXPECT_TRUE(g.drawnView[i] >= 0 && g.drawnView[i] <= GraphMaxViews);
            EXPECT_TRUE(g.homeView[i] >= 1 && g.homeView[i] <= GraphMaxViews);
        }
        // Random 32-bit values almost never all fall within such small ranges, so at least one
        // field must be reported.
        EXPECT_NE(g.invalidFields, "");
    }
}

TEST(GrafvueSetFiles, OneBadGraphSettingKeepsItsPresetAndIsNamedInTheLine) {
    test::TempDir dir;
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", dir.file("machine.ini").c_str());
    test::ScopedEnv sav("XNR_SAV", dir.path().c_str());
    GraphSettings s;
    s.stepDrawing = 1;
    s.viewCount = 4;
    std::vector<uint8_t> bytes = encodeGraphSettings(s);
    const int32_t five = 5;
    std::memcpy(bytes.data() + 688, &five, 4); // the step-drawing flag
    // The damaged bytes are written directly, since the settings object was encoded with a valid
    // flag.
    ASSERT_TRUE(plat::writeFileAtomic(dir.file("kgraph.sav"), std::string(bytes.begin(), bytes.end())));
    std::vector<std::string> lines;
    setSettingsNoticeSink([](const std::string&) {}); // takes the reports of earlier files
    setSettingsNoticeSink([&](const std::string& line) { lines.push_back(line); });
    const GraphSettings read = readGraphSettings();
    // The sink holds a reference to the local list, so it must be removed before the test returns.
    setSettingsNoticeSink({});
    // The value 5 is not treated as simply nonzero: the flag returns to its preset 0, while the
    // valid view count 4 beside it is kept.
    EXPECT_EQ(read.stepDrawing, 0);
    EXPECT_EQ(read.viewCount, 4);
    EXPECT_EQ(read.invalidFields, "step drawing");
    EXPECT_EQ(lines, std::vector<std::string>{"Settings file '" + settingsFilePath(GraphSettingsFile) +
                                              "': step drawing is not valid; its default is used"});
}

TEST(GrafvueSetFiles, ExpandBitsDescription) {
    std::string text = "status more words\n/ comment\nx\nnobit\n";
    for (int i = 0; i < 20; ++i)
        text += "bit" + std::to_string(i) + " " + std::to_string(i) + "\r\n";
    // Only the first word of the first line names the plot. Comment lines and names without a
    // number are skipped, and of the twenty bits the first sixteen are kept.
    ExpandPlan plan = parseExpandBits(text);
    EXPECT_EQ(plan.error, "");
    EXPECT_EQ(plan.plotWord, "status");
    ASSERT_EQ(plan.bits.size(), 16u);
    EXPECT_EQ(plan.bits[15].name, "bit15");
    EXPECT_EQ(plan.bits[15].bit, 15);

    // Bit numbers 40 and -1 are out of range, so their lines are dropped, and the 40-character
    // name is cut to 29.
    plan = parseExpandBits("p\nlow 40\nneg -1\n" + std::string(40, 'n') + " 3\n");
    ASSERT_EQ(plan.bits.size(), 1u);
    EXPECT_EQ(plan.bits[0].name, std::string(29, 'n'));

    struct Case {
        const char* text;
        const char* error;
    } cases[] = {{"", "Error reading plot name to expend"},
                 {"   \n", "Error reading plot name to expend"},
                 {"p\n/ only comments\n", "No plots defined in expbit.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseExpandBits(c.text).error, c.error);
    }

    // A prefix ending in a colon is ignored but one ending in ^ is not, so index 2 matches before
    // the exact name at index 3.
    EXPECT_EQ(findExpandPlot({"other", "3^status", "1:status", "status"}, "status"), 2);
    // Letter case counts, and a name with two colons does not match.
    EXPECT_EQ(findExpandPlot({"Status", "a:b:status"}, "status"), -1);

    PlotObj src = setFilesPlot("status", 2, 0, {0, 1, 2, 3, -32768});
    PlotObj bit1 = makeBitPlot(src, 2, {"b1", 1});
    ASSERT_EQ(bit1.count, 5);
    // Each value is twice the lane plus the bit: in lane 2, sample 2 has bit 1 set and gives 4 + 1
    // = 5.
    const double want[] = {4, 4, 5, 5, 4};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(bit1.value(i), want[i]) << i;
    // Bit 31 lies beyond a 2-byte sample, so it reads the extended sign: 1 for -32768 and 0 for 3.
    PlotObj sign = makeBitPlot(src, 0, {"s", 31});
    EXPECT_EQ(sign.value(4), 1.0);
    EXPECT_EQ(sign.value(3), 0.0);
    EXPECT_EQ(sign.colour, 0u);
    EXPECT_EQ(bit1.colour, 154u | (10u << 8)); // 77*2, -246 mod 256
    EXPECT_EQ(bit1.format, PlotDecimal);
}

TEST(GrafvueSetFiles, TextExportOfAZoomedRange) {
    std::vector<double> ints(300), floats(300);
    for (int i = 0; i < 300; ++i) {
        ints[static_cast<size_t>(i)] = i;
        floats[static_cast<size_t>(i)] = i * 0.5;
    }
    PlotObj a = setFilesPlot("pos", 2, 0, ints);
    PlotObj b = setFilesPlot("vel", 8, 1, floats);
    PlotObj c = setFilesPlot("cnt", 4, 0, ints);
    TextExportRequest req;
    req.withTime = true;
    req.period = 0.001;
    // The range is half open: samples 100 to 199 make 100 rows, and the caption and heading bring
    // the total to 102 lines.
    req.first = 100;
    req.end = 200;
    const std::string text = textExport(req, {&a, &b, &c});
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t e = text.find("\r\n", at);
        // Stops the test if the last line lacks its ending; otherwise the position would wrap
        // around to 1 and the loop would never finish.
        ASSERT_NE(e, std::string::npos);
        lines.push_back(text.substr(at, e - at));
        at = e + 2;
    }
    ASSERT_EQ(lines.size(), 102u);
    EXPECT_EQ(lines[0], "dt=0.001sec, 100samples");
    EXPECT_EQ(lines[1],
              "Time(Sec)             pos(s)                vel(f)                cnt(i)                ");
    EXPECT_EQ(lines[2],
              "0.100000              100                   50                    100                   ");
    EXPECT_EQ(lines[101].substr(0, 8), "0.199000");

    req.withTime = false;
    req.frequencyMode = true;
    req.fftTitle = "FFT pos";
    // In frequency mode the period is printed as the spacing in Hz, and the given title leads the
    // caption.
    req.period = 2.5;
    const std::string freq = textExport(req, {&a});
    EXPECT_EQ(freq.substr(0, freq.find("\r\n")), "FFT pos, df=2.5Hz, 100samples");
}
