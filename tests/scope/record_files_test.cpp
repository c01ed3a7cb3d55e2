// The recorder's files: golden bytes of the index, the sample files and the
// text table, written from a session's buffer and read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/rec_index.h"
#include "scope/core/record_files.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace {

// A file that cannot be opened gives an empty vector instead of an error, so callers check the
// size before they index into the bytes.
std::vector<uint8_t> recFilesTestRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts four bytes together, lowest first. The top byte is widened to unsigned before its shift, as
// a byte of 0x80 or more would otherwise be shifted into the sign bit of an int. Nothing checks
// the range: at + 3 must lie inside b.
uint32_t recFilesTestU32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A variable whose page0 lies above the addresses used here, so its words are read the usual way;
// a test that wants the other case lowers page0 itself. Bit 29 of the address asks for a float,
// but isFloat is right only after computeSampleLayout has run.
RecVar recFilesTestVar(const std::string& name, uint32_t address, int words) {
    RecVar v;
    v.name = name;
    v.address = address;
    v.words = words;
    v.page0 = 0xFFFFFF;
    return v;
}

} // namespace

TEST(RecordFiles, IndexOfThreePlotsHasItsGoldenLayoutAndReadsBack) {
    test::TempDir dir;
    // A file name that fills the whole field keeps a NUL at 30, a plot name
    // of 30 characters is cut to 29 with its NUL at 89.
    const std::string longFile(30, 'f');
    const std::string longName(30, 'n');
    std::vector<RecIndexEntry> plots = {{"pos", 1, 0, recDataFileName(3, 1)},
                                        {longName, 2, 1, recDataFileName(3, 2)},
                                        {"3^acc", 4, 1, longFile}};
    // The expected size is a 24-byte header plus 120 bytes a plot: 24 + 3 * 120 = 384. The fixed
    // offsets below rest on this, hence the ASSERT on the size before they are read.
    ASSERT_EQ(writeRecIndex(dir.path(), 1234, 0.001, plots), 0);
    const auto b = recFilesTestRead(dir.file(RecIndexName));
    ASSERT_EQ(b.size(), 384u);
    EXPECT_EQ(recFilesTestU32(b, 0), 3u);
    EXPECT_EQ(recFilesTestU32(b, 4), 0u);
    EXPECT_EQ(recFilesTestU32(b, 8), 1234u);
    // Copied out with memcpy because the bytes are no double object that a pointer could be cast
    // to.
    double period = 0;
    std::memcpy(&period, b.data() + 16, 8);
    EXPECT_EQ(period, 0.001);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 24)), "ksrec03_1.dat");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const size_t p = 24 + 120 * static_cast<size_t>(i);
        // Holds for the short names as well: the byte that ends a full field is 0 in all three
        // records.
        EXPECT_EQ(b[p + 30], 0);
        EXPECT_EQ(b[p + 89], 0);
        double scale = 0;
        std::memcpy(&scale, b.data() + p + 96, 8);
        EXPECT_EQ(scale, 1.0);
        // The entry counts 16-bit words and the file counts bytes, so the three plots of 1, 2 and
        // 4 words are stored as 2, 4 and 8.
        EXPECT_EQ(recFilesTestU32(b, p + 104),
                  static_cast<uint32_t>(plots[static_cast<size_t>(i)].wordsPerSample * 2));
        EXPECT_EQ(recFilesTestU32(b, p + 108), static_cast<uint32_t>(plots[static_cast<size_t>(i)].isFloat));
        EXPECT_EQ(recFilesTestU32(b, p + 112), RecPlotColours[static_cast<size_t>(i)]);
    }
    // The loop compares the file with the colour table itself, so it would pass with a changed
    // table; this pins one entry to its number.
    EXPECT_EQ(RecPlotColours[1], 0x02006400u);
    // The plot name starts 60 bytes into its record: 24 + 120 + 60 is the name of the second plot.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 24 + 120 + 60)), std::string(29, 'n'));

    RecHeader h;
    std::vector<RecPlot> back;
    time_t t = 0;
    // The return value is the number of plots read.
    ASSERT_EQ(loadRecIndex(dir.file(RecIndexName), h, back, t), 3);
    EXPECT_EQ(back[2].dataFile, std::string(29, 'f'));
    EXPECT_EQ(back[1].bytesPerSample, 4);
}

// Nine groups of 16 plots: i = 143 gives the file name for slave 8, plot 16. There are more plots
// than colours, so the colours start again after 16 and the last plot takes entry 143 % 16 = 15.
TEST(RecordFiles, GroupIndexOf144PlotsReadsBack) {
    test::TempDir dir;
    std::vector<RecIndexEntry> plots;
    for (int i = 0; i < 144; ++i)
        plots.push_back({"p" + std::to_string(i), 1, 0, recDataFileName(i / 16, i % 16 + 1)});
    ASSERT_EQ(writeRecIndex(dir.path(), 5, 0.5, plots), 0);
    RecHeader h;
    std::vector<RecPlot> back;
    time_t t = 0;
    EXPECT_EQ(loadRecIndex(dir.file(RecIndexName), h, back, t), 144);
    ASSERT_EQ(back.size(), 144u);
    EXPECT_EQ(back[143].colour, RecPlotColours[143 % 16]);
}

TEST(RecordFiles, BundleOfNoPlotsHoldsSignaturesAndHeaderWithTheIndexTime) {
    test::TempDir dir;
    ASSERT_EQ(writeRecIndex(dir.path(), 0, 0.001, {}), 0);
    // A time far in the past, set after the index is written and before it is packed. A bundle
    // that merely kept its own writing time could not match it.
    struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file(RecIndexName).c_str(), times, 0), 0);
    ASSERT_EQ(writePackedRecord("rec.gpp", dir.path()), 0);
    const auto b = recFilesTestRead(dir.file("rec.gpp"));
    // Two 4-byte signatures and the 24-byte header, with no plot records behind them.
    ASSERT_EQ(b.size(), 32u);
    EXPECT_EQ(recFilesTestU32(b, 0), BundleMagic);
    EXPECT_EQ(recFilesTestU32(b, 4), BundleMagic);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("rec.gpp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000);
}

// An index the viewer could not draw: its period or a scale NaN, infinite,
// zero, negative, too small or too large. Such an index used to load and show
// a time axis without numbers; it is refused as a format error, and so is a
// bundle holding it.
TEST(RecordFiles, IndexWithUndrawablePeriodOrScaleIsAFormatError) {
    const double inf = std::numeric_limits<double>::infinity();
    // 5e-324 and 1e308 are finite and above 0, yet give no axis: a period
    // the axis cannot divide by, values that overflow a 16-bit sample.
    const double values[] = {std::nan(""), inf, -inf, 0.0, -0.0, -0.001, 5e-324, 1e308};
    test::TempDir dir;
    // One of the two values is bad at a time while the other stays drawable (0.001 for the period,
    // 1.0 for the scale), so a refusal can come only from the value under test.
    for (bool period : {true, false}) {
        for (double v : values) {
            SCOPED_TRACE(std::string(period ? "period " : "scale ") + std::to_string(v));
            RecHeader h{1, 0, 4, period ? v : 0.001};
            RecPlot p;
            p.dataFile = "a.dat";
            p.scale = period ? 1.0 : v;
            // One buffer serves both files: 8 signature bytes, the header, one plot record and 8
            // zero bytes at the end.
            std::vector<uint8_t> b(8 + RecHeaderBytes + RecPlotBytes + 8, 0);
            // Writes the signature twice, low byte first: i = 5 stores bits 8 to 15, the same byte
            // as i = 1.
            for (int i = 0; i < 8; ++i)
                b[static_cast<size_t>(i)] = static_cast<uint8_t>(BundleMagic >> (8 * (i % 4)));
            encodeRecHeader(h, b.data() + 8);
            encodeRecPlot(p, b.data() + 8 + RecHeaderBytes);
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before anything reads it.
            std::ofstream(dir.file("x.gpp"), std::ios::binary)
                .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
            // The plain index is the same buffer without its first and last 8 bytes, which leaves
            // the header and the plot record.
            std::ofstream(dir.file(RecIndexName), std::ios::binary)
                .write(reinterpret_cast<const char*>(b.data() + 8),
                       static_cast<std::streamsize>(b.size() - 16));
            // Made anew for each value and before the two loads, so the boxes counted below belong
            // to this pass: one from the index, one from the bundle.
            plat::ScriptedPrompt prompt;
            std::vector<RecPlot> back;
            time_t t = 0;
            EXPECT_EQ(loadRecIndex(dir.file(RecIndexName), h, back, t), -1);
            EXPECT_TRUE(back.empty());
            // A fresh folder, so its being empty afterwards shows that a refused bundle leaves no
            // partly unpacked files.
            test::TempDir out;
            EXPECT_EQ(unpackBundle(dir.file("x.gpp"), out.path()), -1);
            EXPECT_TRUE(std::filesystem::is_empty(out.path()));
            ASSERT_EQ(prompt.boxes().size(), 2u);
            for (const auto& box : prompt.boxes()) {
                // rfind with position 0 tests for a prefix; the file's path, which differs from
                // run to run, follows it.
                EXPECT_EQ(box.text.rfind("Format error in file '", 0), 0u) << box.text;
                EXPECT_EQ(box.caption, "Open Error");
            }
        }
    }
}

TEST(RecordFiles, BundleSizeIsJudgedAgainstLimitFreeSpaceAndQuestion) {
    struct Case {
        const char* name;
        int64_t bytes, freeBytes, limit, askAbove;
        BundleFit want;
    };
    // The rows pin the edges and the order of the checks. The question and the limit begin
    // strictly above their sizes (200 fits, 201 asks; 500 asks, 501 is over), a size equal to the
    // free space still fits, and a size beyond both limit and free space is reported as over the
    // limit. A free space of -1 switches that check off.
    const Case cases[] = {
        {"small", 100, 1000, 500, 200, BundleFit::Fits},
        {"at the question size", 200, 1000, 500, 200, BundleFit::Fits},
        {"above the question size", 201, 1000, 500, 200, BundleFit::Ask},
        {"at the limit", 500, 1000, 500, 200, BundleFit::Ask},
        {"above the limit", 501, 1000, 500, 200, BundleFit::OverLimit},
        {"above the limit and the free space", 2000, 1000, 500, 200, BundleFit::OverLimit},
        {"above the free space", 150, 149, 500, 200, BundleFit::NoSpace},
        {"exactly the free space", 150, 150, 500, 200, BundleFit::Fits},
        {"free space not known", 150, -1, 500, 200, BundleFit::Fits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judgeBundleSize(c.bytes, c.freeBytes, c.limit, c.askAbove), c.want);
    }
}

TEST(RecordFiles, BundleLimitComesFromTheSettingInMiB) {
    test::TempDir dir;
    // Points the settings at a file in the temporary folder, so the result does not depend on the
    // machine that runs the test.
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", dir.file("settings.ini"));
    struct Case {
        const char* value; // null: not set
        int64_t want;
        bool noted; // a setting that is not a size is told, with the limit used
    };
    // An empty value counts as not set and gives the default without a note, unlike "0" or "abc",
    // which are told. Text after the digits spoils the number: "12x" is not read as 12.
    const Case cases[] = {
        {nullptr, int64_t{2} << 30, false},
        {"1", int64_t{1} << 20, false},
        {"4096", int64_t{4096} << 20, false},
        {"0", BundleLimitDefaultBytes, true},
        {"-3", BundleLimitDefaultBytes, true},
        {"-5", BundleLimitDefaultBytes, true},
        {"abc", BundleLimitDefaultBytes, true},
        {"12x", BundleLimitDefaultBytes, true},
        {"", BundleLimitDefaultBytes, false},
        {"8796093022208", BundleLimitDefaultBytes, true}, // 2^43 MiB is past 64 bits of bytes
        {"99999999999999999999", BundleLimitDefaultBytes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(none)");
        // The file is written again for each case, so no value carries over; the null case leaves
        // the section without the setting.
        std::string text = "[software\\quorvx]\n";
        if (c.value != nullptr) text += std::string(BundleLimitSetting) + "=" + c.value + "\n";
        ASSERT_TRUE(plat::writeFileAtomic(dir.file("settings.ini"), text));
        EXPECT_EQ(bundleLimitBytes(), c.want);
        const BundleLimit limit = readBundleLimit();
        EXPECT_EQ(limit.bytes, c.want);
        // The text is put together only for noted cases, which keeps the null value of the first
        // case out of the string.
        EXPECT_EQ(limit.note, c.noted ? std::string("GRAFVUE_BUNDLE_LIMIT_MB \"") + c.value +
                                            "\" is not a size in MB from 1 up; the limit is 2048 MB"
                                      : "");
    }
}

// Three variables of slave 3: a 16-bit word, a float and a 64-bit integer,
// plus a double, a state bit and a two-word value above page 0.
TEST(RecordFiles, SampleFilesHoldLittleEndianSamplesInTimeOrder) {
    std::vector<RecVar> vars = {recFilesTestVar("w", 0x100, 1), recFilesTestVar("f", 0x100 | (1u << 29), 2),
                                recFilesTestVar("l", 0x200, 4), recFilesTestVar("d", 0x300 | (1u << 29), 4),
                                recFilesTestVar("s", 0x400, 1), recFilesTestVar("hi", 0x800, 2)};
    vars[4].stateBit = true;
    vars[4].bit = 3;
    // From page0 up, a two-word variable has its value in the second word alone. The samples below
    // put 0x1234 in the first word, and it must not show in the result.
    vars[5].page0 = 0x800;
    // Must run before the samples are decoded, as it works out the float flags along with the
    // layout. The sample is 1 + 2 + 4 + 4 + 1 + 2 = 14 words long.
    const int wps = computeSampleLayout(vars);
    ASSERT_EQ(wps, 14);
    EXPECT_TRUE(vars[1].isFloat);
    EXPECT_FALSE(vars[4].isFloat);
    RecSampleBuffer buf;
    ASSERT_TRUE(buf.reset(3 * static_cast<size_t>(wps), wps, false));
    for (int s = 0; s < 3; ++s) {
        const float f = 1.5f * static_cast<float>(s + 1);
        uint32_t fb = 0;
        std::memcpy(&fb, &f, 4);
        // Needs more than 32 bits, so a decoder that lost the upper half or its sign would be
        // caught.
        const int64_t l = -5000000000LL * (s + 1);
        const auto lb = static_cast<uint64_t>(l);
        const double d = 0.25 * (s + 1);
        uint64_t db = 0;
        std::memcpy(&db, &d, 8);
        // The order of words in a sample: 32 bits come high word first, and 64 bits come low half
        // first with each half high word first. So -5000000000, which is 0xFFFFFFFED5FA0E00, is
        // stored as D5FA, 0E00, FFFF, FFFE. The state word has just bit 3 set in the middle sample
        // and all but bit 3 in the others, so a wrong bit or a test of the whole word fails.
        std::vector<uint16_t> w = {static_cast<uint16_t>(-7 * (s + 1)),
                                   static_cast<uint16_t>(fb >> 16),
                                   static_cast<uint16_t>(fb),
                                   static_cast<uint16_t>(lb >> 16),
                                   static_cast<uint16_t>(lb),
                                   static_cast<uint16_t>(lb >> 48),
                                   static_cast<uint16_t>(lb >> 32),
                                   static_cast<uint16_t>(db >> 16),
                                   static_cast<uint16_t>(db),
                                   static_cast<uint16_t>(db >> 48),
                                   static_cast<uint16_t>(db >> 32),
                                   static_cast<uint16_t>(s == 1 ? 0x0008 : 0xFFF7),
                                   0x1234,
                                   static_cast<uint16_t>(s)};
        buf.store(w);
    }
    RecFinished rec{&buf, 3, 3, 0};
    struct Expect {
        int var;
        int isFloat;
        size_t bytes;
    };
    // Variable 2, the 64-bit integer, is written as a double: it is flagged as float and takes 8
    // bytes a sample, 24 in all. The state bit takes a full 16-bit word.
    for (const Expect& e : {Expect{0, 0, 6}, Expect{1, 1, 12}, Expect{2, 1, 24}, Expect{3, 1, 24},
                            Expect{4, 0, 6}, Expect{5, 0, 12}}) {
        SCOPED_TRACE(vars[static_cast<size_t>(e.var)].name);
        // Both results start out wrong, so the checks below pass only if buildSampleFile sets
        // them.
        int isFloat = -1;
        bool noMemory = true;
        const auto bytes = buildSampleFile(rec, vars[static_cast<size_t>(e.var)], isFloat, noMemory);
        EXPECT_FALSE(noMemory);
        EXPECT_EQ(isFloat, e.isFloat);
        ASSERT_EQ(bytes.size(), e.bytes);
        for (int s = 0; s < 3; ++s) {
            // The file holds one variable without gaps, so a sample's length is a third of the
            // file: 24 / 3 = 8 bytes for the doubles.
            const uint8_t* p = bytes.data() + static_cast<size_t>(s) * e.bytes / 3;
            if (e.var == 0) {
                EXPECT_EQ(static_cast<int16_t>(p[0] | p[1] << 8), -7 * (s + 1));
            }
            if (e.var == 1) {
                float f = 0;
                std::memcpy(&f, p, 4);
                EXPECT_EQ(f, 1.5f * static_cast<float>(s + 1));
            }
            if (e.var == 2 || e.var == 3) {
                double d = 0;
                std::memcpy(&d, p, 8);
                EXPECT_EQ(d, e.var == 2 ? -5e9 * (s + 1) : 0.25 * (s + 1));
            }
            if (e.var == 4) {
                EXPECT_EQ(p[0] | p[1] << 8, s == 1 ? 1 : 0);
            }
            if (e.var == 5) {
                EXPECT_EQ(recFilesTestU32(std::vector<uint8_t>(p, p + 4), 0), static_cast<uint32_t>(s));
            }
        }
    }
    // The caller arrays decode the same words.
    EXPECT_EQ(recSampleValue(vars[2], buf.data() + 14 + 3), -1e10);
    // The pointer is the start of the sample plus the words of the variables before this one: 1
    // for the float, and 1 + 2 + 4 + 4 = 11 for the state bit, here in the second sample.
    EXPECT_EQ(recSampleValue(vars[1], buf.data() + 1), 1.5);
    EXPECT_EQ(recSampleValue(vars[4], buf.data() + 14 + 11), 1.0);

    test::TempDir dir;
    int isFloat = 0;
    bool noMemory = false;
    EXPECT_EQ(
        writeSampleFile(dir.path(), recDataFileName(3, 1), buildSampleFile(rec, vars[0], isFloat, noMemory)),
        0);
    EXPECT_EQ(recFilesTestRead(dir.file("ksrec03_1.dat")).size(), 6u);
    // A folder that does not exist is not created; the call returns 3.
    EXPECT_EQ(writeSampleFile(dir.file("missing"), "x.dat", {}), 3);
}

TEST(RecordFiles, CircularAndDroppedSamplesComeOutInTimeOrder) {
    RecVar v = recFilesTestVar("c", 0x100, 1);
    std::vector<RecVar> vars{v};
    computeSampleLayout(vars);
    RecSampleBuffer buf;
    ASSERT_TRUE(buf.reset(10, 1, true));
    // 125-word answers into a buffer of 10 one-word samples: only the newest
    // ten stay, in order.
    std::vector<uint16_t> answer(125);
    // One answer is longer than the whole ring, so a store has to go round it several times. The
    // values run from 0 to 249 over both answers, and the last ten are 240 to 249.
    for (int a = 0; a < 2; ++a) {
        for (int i = 0; i < 125; ++i)
            answer[static_cast<size_t>(i)] = static_cast<uint16_t>(a * 125 + i);
        EXPECT_EQ(buf.store(answer), 0);
    }
    EXPECT_TRUE(buf.wrapped());
    EXPECT_EQ(buf.totalWords(), 250);
    int isFloat = 0;
    bool noMemory = false;
    auto bytes = buildSampleFile(RecFinished{&buf, 10, 10, 0}, vars[0], isFloat, noMemory);
    ASSERT_EQ(bytes.size(), 20u);
    // Looking at the low byte is enough, as the values in this test stay below 256.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(bytes[2 * static_cast<size_t>(i)], 240 + i) << i;
    // Three more words: the order still starts at the oldest.
    const uint16_t more[3] = {250, 251, 252};
    // 250 words ended exactly at the ring's edge, so these three replace the first three places
    // and the oldest value, 243, now lies in the middle of the buffer.
    buf.store(more);
    bytes = buildSampleFile(RecFinished{&buf, 10, 10, 0}, vars[0], isFloat, noMemory);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(bytes[2 * static_cast<size_t>(i)], 243 + i) << i;
    // Two leading samples dropped: the tail keeps its old contents.
    bytes = buildSampleFile(RecFinished{&buf, 10, 10, 2}, vars[0], isFloat, noMemory);
    // The eight samples left, 245 to 252, move to the front. The last two places are not cleared
    // and still hold 251 and 252, so 252 appears at both 7 and 9.
    EXPECT_EQ(bytes[0], 245);
    EXPECT_EQ(bytes[2 * 7], 252);
    EXPECT_EQ(bytes[2 * 9], 252);

    // Without the ring, the buffer stops when full: the second store has room for one of its two
    // words and returns 1, and the four samples collected stay.
    RecSampleBuffer linear;
    ASSERT_TRUE(linear.reset(4, 1, false));
    EXPECT_EQ(linear.store(std::vector<uint16_t>{1, 2, 3}), 0);
    EXPECT_EQ(linear.store(std::vector<uint16_t>{4, 5}), 1);
    EXPECT_EQ(linear.collectedSamples(), 4);
}

TEST(RecordFiles, TextTableHasFixedColumns) {
    std::vector<RecVar> vars = {recFilesTestVar("a", 0x100, 1), recFilesTestVar("b", 0x100 | (1u << 29), 2),
                                recFilesTestVar("c", 0x200, 4)};
    computeSampleLayout(vars);
    RecSampleBuffer buf;
    ASSERT_TRUE(buf.reset(14, 7, false));
    const float f = 0.5f;
    uint32_t fb = 0;
    std::memcpy(&fb, &f, 4);
    // The third variable takes the last four words, low half first: 0, 7, 0, 0 is 7. The 0xFFFF in
    // front must print as -1, since one-word values are signed.
    buf.store(std::vector<uint16_t>{0xFFFF, static_cast<uint16_t>(fb >> 16), static_cast<uint16_t>(fb), 0, 7,
                                    0, 0});
    buf.store(std::vector<uint16_t>{2, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
    std::vector<RecTextColumn> cols;
    // The columns keep pointers into vars and to buf, so the loop variable must be a reference and
    // vars must not grow until the text is made.
    for (const RecVar& v : vars)
        cols.push_back({&v, &buf, 0});
    const std::string text = formatRecText({"1^a", "1^b", "4^c"}, cols, 2, 0.5);
    // Pads to the column width of 30. A longer text would make the unsigned difference wrap round,
    // so cells here must stay within 30 characters.
    auto cell = [](const std::string& s) { return s + std::string(30 - s.size(), ' '); };
    // Times have 6 decimals, floats 8 and integers none, the 64-bit one included. The last cell of
    // a row is padded too, before the line end.
    EXPECT_EQ(text, cell("Time(sec)") + cell("1^a") + cell("1^b") + cell("4^c") + "\n" + cell("0.000000") +
                        cell("-1") + cell("0.50000000") + cell("7") + "\n" + cell("0.500000") + cell("2") +
                        cell("0.00000000") + cell("-1") + "\n");
    test::TempDir dir;
    // The last argument chooses between a new file and adding to the old one: the two lines of 2
    // bytes make the 4 bytes expected below.
    ASSERT_TRUE(writeRecText(dir.file("t.txt"), "x\n", false));
    ASSERT_TRUE(writeRecText(dir.file("t.txt"), "y\n", true));
    EXPECT_EQ(recFilesTestRead(dir.file("t.txt")).size(), 4u);
    EXPECT_FALSE(writeRecText(dir.file("no/t.txt"), "x", false));
}
