// The plot viewer's files: single plots (*.gp1), the record index and its
// bundles (*.gpp), with golden bytes, round trips and crafted files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "grafvue/core/plot_object.h"
#include "grafvue/core/single_plot_file.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/rec_index.h"
#include "temp_dir.h"

namespace {

// Raw bytes go in as the host stores them, so the int16_t and float arrays passed here match the
// files' little-endian samples on a little-endian host. Numbers whose byte order must not depend
// on the host go through plotFilesPut32 and plotFilesPutF64.
void plotFilesPut(std::vector<uint8_t>& b, const void* p, size_t n) {
    const auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
}
void plotFilesPut32(std::vector<uint8_t>& b, uint32_t v) {
    // The low byte goes first whatever the host's order: 0x02000064 is appended as 64 00 00 02.
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void plotFilesPutF64(std::vector<uint8_t>& b, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    // The low half goes before the high half, which with plotFilesPut32 makes the eight bytes of a
    // little-endian IEEE double.
    plotFilesPut32(b, static_cast<uint32_t>(bits));
    plotFilesPut32(b, static_cast<uint32_t>(bits >> 32));
}
// A 120-byte plot record written field by field.
void plotFilesPutRecord(std::vector<uint8_t>& b, const std::string& file, const std::string& name,
                        double scale, int bps, int isFloat, uint32_t colour) {
    // Starting from 120 zero bytes matters because the golden tests compare whole records. The
    // second name at 30, the gap from 90 to 95 and the last four bytes stay zero unless a caller
    // fills them in.
    std::vector<uint8_t> r(120, 0);
    // The copy stops at 30 bytes, the width of the field. A name of 30 characters or more would
    // leave no NUL in it, which the index reader refuses, so the names used here are short.
    std::memcpy(r.data(), file.data(), std::min<size_t>(file.size(), 30));
    std::memcpy(r.data() + 60, name.data(), std::min<size_t>(name.size(), 30));
    // The numeric fields are built apart and copied as one block: scale at 96, bytes per sample at
    // 104, the float flag at 108 and the colour at 112, 20 bytes ending at 116. Tests that patch
    // single bytes of a record count from these offsets.
    std::vector<uint8_t> tail;
    plotFilesPutF64(tail, scale);
    plotFilesPut32(tail, static_cast<uint32_t>(bps));
    plotFilesPut32(tail, static_cast<uint32_t>(isFloat));
    plotFilesPut32(tail, colour);
    std::memcpy(r.data() + 96, tail.data(), tail.size());
    plotFilesPut(b, r.data(), r.size());
}
void plotFilesWrite(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // code under test finds the full file. Opening it for output also truncates, so a path can be
    // reused from case to case.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A valid bundle of two plots: int16 "a.dat" (3 samples) and f32 "b.dat".
std::vector<uint8_t> plotFilesBundle(const std::string& secondFile = "b.dat") {
    // The layout that the offsets in later tests rely on: signature at 0 to 7, header at 8 to 31,
    // records at 32 and 152, the samples of "a.dat" at 272 to 277 and those of the second file at
    // 278 to 289, 290 bytes in all.
    std::vector<uint8_t> b;
    plotFilesPut32(b, BundleMagic);
    plotFilesPut32(b, BundleMagic);
    // The header holds the plot count at file offset 8, the sample count at 16 and the period at
    // 24; the words at 12 and 20 are zero.
    plotFilesPut32(b, 2);
    plotFilesPut32(b, 0);
    plotFilesPut32(b, 3);
    plotFilesPut32(b, 0);
    plotFilesPutF64(b, 0.001);
    plotFilesPutRecord(b, "a.dat", "pos", 1.0, 2, 0, 0x02000064);
    plotFilesPutRecord(b, secondFile, "vel", 1.0, 4, 1, 0x02006400);
    const int16_t a[3] = {1, -2, 300};
    const float f[3] = {0.5f, -1.25f, 3.0f};
    plotFilesPut(b, a, sizeof a);
    plotFilesPut(b, f, sizeof f);
    return b;
}

// A bundle of `count` plots of `samples` doubles whose samples are a hole:
// the file claims them without holding a byte of them on disk.
void plotFilesSparseBundle(const std::string& path, int32_t count, int32_t samples) {
    std::vector<uint8_t> b;
    plotFilesPut32(b, BundleMagic);
    plotFilesPut32(b, BundleMagic);
    // The size is set before encoding because encodeRecHeader and encodeRecPlot write in place
    // through a pointer and cannot grow the vector.
    b.resize(8 + RecHeaderBytes + RecPlotBytes * static_cast<size_t>(count));
    encodeRecHeader(RecHeader{count, 0, samples, 0.001}, b.data() + 8);
    for (int32_t i = 0; i < count; ++i) {
        RecPlot p;
        p.dataFile = "s" + std::to_string(i) + ".dat";
        p.bytesPerSample = 8;
        p.isFloat = 1;
        encodeRecPlot(p, b.data() + 8 + RecHeaderBytes + RecPlotBytes * static_cast<size_t>(i));
    }
    plotFilesWrite(path, b);
    // Growing the file makes its size agree with what the header claims, so a size check passes
    // and the unpacking limit is what gets tested. The added part reads as zeros.
    std::filesystem::resize_file(path, b.size() + uint64_t{8} * static_cast<uint64_t>(count) *
                                                      static_cast<uint64_t>(samples));
}

// Every file of `dir` (hidden ones too) with its bytes.
std::map<std::string, std::vector<uint8_t>> plotFilesSnapshot(const std::string& dir) {
    // Keyed by file name, so two snapshots compare equal whatever order the directory is listed
    // in, and an added or removed file shows as a difference just as changed bytes do.
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        files[e.path().filename().string()] = test::fileBytes(e.path().string());
    return files;
}

void plotFilesWriteText(const std::string& path, const std::string& text) {
    plotFilesWrite(path, std::vector<uint8_t>(text.begin(), text.end()));
}

} // namespace

// The file is checked in two ways: against bytes put together here without the writer's help,
// which catches a change made to writer and reader alike, and then by loading it back.
TEST(GrafvuePlotFiles, SinglePlotGoldenBytesAndRoundTrip) {
    test::TempDir dir;
    struct Case {
        const char* what;
        int bps;
        int isFloat;
        std::vector<uint8_t> samples;
        double scale;
    };
    std::vector<uint8_t> ints = {0x01, 0x00, 0xFE, 0xFF, 0x2C, 0x01}; // 1, -2, 300
    std::vector<uint8_t> floats;
    plotFilesPutF64(floats, 1.5);
    plotFilesPutF64(floats, -2.25);
    plotFilesPutF64(floats, 1e300);
    const Case cases[] = {{"int16", 2, 0, ints, 0.5}, {"double", 8, 1, floats, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlotObj p;
        p.secondName = "second";
        p.name = "speed";
        p.scale = c.scale;
        p.bytesPerSample = c.bps;
        p.isFloat = c.isFloat;
        p.colour = 0x00FF0000;
        p.samples = c.samples;
        p.count = 3;
        // Stands in for the message boxes while it is in scope, so it must exist before the save.
        // The check at the end of the loop shows that neither saving nor loading put up a box.
        plat::ScriptedPrompt prompt;
        const std::string path = dir.file(std::string(c.what) + ".gp1");
        ASSERT_TRUE(saveSinglePlotFile(path, p, 3, 0.002));

        // The expected head is 140 bytes: two signature words, the sample count, the period as a
        // double and one 120-byte record. The samples follow at once.
        std::vector<uint8_t> want;
        plotFilesPut32(want, 0x19AF4882);
        plotFilesPut32(want, 0x83AF7422);
        plotFilesPut32(want, 3);
        plotFilesPutF64(want, 0.002);
        std::vector<uint8_t> rec;
        // The data file name is empty because a single plot carries its samples in the same file.
        plotFilesPutRecord(rec, "", "speed", c.scale, c.bps, c.isFloat, 0x00FF0000);
        // plotFilesPutRecord has no parameter for the second name, so it is patched in at offset
        // 30, between the data file name and the name at 60.
        std::memcpy(rec.data() + 30, "second", 6);
        plotFilesPut(want, rec.data(), rec.size());
        plotFilesPut(want, c.samples.data(), c.samples.size());
        EXPECT_EQ(test::fileBytes(path), want);

        plat::RawFile f;
        SinglePlotHead head;
        ASSERT_TRUE(openSinglePlotFile(path, f, head));
        EXPECT_EQ(head.count, 3);
        EXPECT_EQ(head.period, 0.002);
        PlotObj back;
        // The open file is handed on, so the samples come from it and no directory is needed. The
        // bundle test passes nullptr and a directory instead, and the samples are then found by
        // the record's file name.
        ASSERT_TRUE(back.loadFromDescriptor(head.plot, head.count, &f, ""));
        EXPECT_EQ(back.name, "speed");
        EXPECT_EQ(back.secondName, "second");
        EXPECT_EQ(back.samples, c.samples);
        EXPECT_EQ(back.format, c.isFloat ? PlotFloat : PlotDecimal);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(back.value(i), p.value(i));
        EXPECT_TRUE(prompt.boxes().empty());
    }
}

// When a plot shows its FFT magnitude, what is saved is the values on view and not the stored
// samples. The result is an ordinary plot of doubles that loads without any spectrum.
TEST(GrafvuePlotFiles, SinglePlotFftViewSavesDoubles) {
    test::TempDir dir;
    std::vector<std::complex<double>> spectrum = {{3, 4}, {0, 1}};
    PlotObj p;
    p.name = "fft";
    p.bytesPerSample = 2;
    // Four zero bytes are two 2-byte samples. Had these been saved in place of the spectrum, the
    // values read back would be 0 and 0, not 5 and 1.
    p.samples.assign(4, 0);
    p.fftView = FftMagnitude;
    // The plot holds a plain pointer to the local vector, so the vector has to outlive the save.
    p.spectrum = &spectrum;
    p.scale = 7.0;
    ASSERT_TRUE(saveSinglePlotFile(dir.file("f.gp1"), p, 2, 10.0));
    plat::RawFile f;
    SinglePlotHead head;
    ASSERT_TRUE(openSinglePlotFile(dir.file("f.gp1"), f, head));
    EXPECT_EQ(head.plot.bytesPerSample, 8);
    EXPECT_EQ(head.plot.isFloat, 1);
    // The plot's scale of 7 must not reach the file: the saved doubles are already final values,
    // and a scale kept with them would be applied on loading.
    EXPECT_EQ(head.plot.scale, 1.0);
    PlotObj back;
    ASSERT_TRUE(back.loadFromDescriptor(head.plot, head.count, &f, ""));
    // The magnitude of 3 + 4i is sqrt(9 + 16) = 5, and that of i is 1. Both are exact in a double,
    // so equality is a fair test.
    EXPECT_EQ(back.value(0), 5.0);
    EXPECT_EQ(back.value(1), 1.0);
}

TEST(GrafvuePlotFiles, SinglePlotCraftedFilesAreRefused) {
    test::TempDir dir;
    // Builds a 140-byte head and sampleBytes zero bytes after it. The defaults and the second
    // signature word are valid, so a case spoils just what its name says; with 3 bytes per sample,
    // for instance, the 6 sample bytes still agree with n = 2.
    auto make = [](uint32_t magic, int32_t n, int32_t bps, size_t sampleBytes, double period = 0.001,
                   double scale = 1.0) {
        std::vector<uint8_t> b;
        plotFilesPut32(b, magic);
        plotFilesPut32(b, 0x83AF7422);
        plotFilesPut32(b, static_cast<uint32_t>(n));
        plotFilesPutF64(b, period);
        plotFilesPutRecord(b, "", "x", scale, bps, 0, 0);
        b.resize(b.size() + sampleBytes, 0);
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* box; // expected box text start
    } cases[] = {
        {"wrong magic", make(0x19AF4883, 2, 2, 4), "Format error in file '"},
        {"n = 0", make(0x19AF4882, 0, 2, 0), "Format error in file '"},
        {"negative n", make(0x19AF4882, -5, 2, 0), "Format error in file '"},
        {"3 bytes per sample", make(0x19AF4882, 2, 3, 6), "Format error in file '"},
        {"shorter than n", make(0x19AF4882, 1000000, 8, 16), "Format error in file '"},
        {"short header", make(0x19AF4882, 2, 2, 4), "Fail read from file '"},
        // A period or scale that cannot be drawn would give a time axis without numbers.
        {"NaN period", make(0x19AF4882, 2, 2, 4, std::nan("")), "Format error in file '"},
        {"infinite period", make(0x19AF4882, 2, 2, 4, HUGE_VAL), "Format error in file '"},
        {"zero period", make(0x19AF4882, 2, 2, 4, 0.0), "Format error in file '"},
        {"negative period", make(0x19AF4882, 2, 2, 4, -0.001), "Format error in file '"},
        {"NaN scale", make(0x19AF4882, 2, 2, 4, 0.001, std::nan("")), "Format error in file '"},
        {"zero scale", make(0x19AF4882, 2, 2, 4, 0.001, 0.0), "Format error in file '"},
        {"negative infinite scale", make(0x19AF4882, 2, 2, 4, 0.001, -HUGE_VAL), "Format error in file '"},
        // Finite and above 0, but no axis: times the axis cannot divide by,
        // values that overflow a 16-bit sample's range.
        {"period 5e-324", make(0x19AF4882, 2, 2, 4, 5e-324), "Format error in file '"},
        {"scale 1e308", make(0x19AF4882, 2, 2, 4, 0.001, 1e308), "Format error in file '"},
    };
    // Index 5 is the "short header" case, so it has to keep its place in the table. Cut to 60
    // bytes, the file ends inside the plot record, 80 bytes before the end of the 140-byte head.
    cases[5].bytes.resize(60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("bad.gp1");
        plotFilesWrite(path, c.bytes);
        plat::ScriptedPrompt prompt;
        plat::RawFile f;
        SinglePlotHead head;
        EXPECT_FALSE(openSinglePlotFile(path, f, head));
        auto boxes = prompt.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        // The two kinds of refusal put their message in different places: a format error has it in
        // the text under the caption "Open Error", a failed read in the caption itself.
        const std::string text = boxes[0].caption == "Open Error" ? boxes[0].text : boxes[0].caption;
        // A find that may match at position 0 alone is a test for a prefix; the rest of the text
        // holds the path, which changes from run to run.
        EXPECT_EQ(text.rfind(c.box, 0), 0u) << text;
    }
}

TEST(GrafvuePlotFiles, BundleUnpacksAndPacksBackToTheSameBytes) {
    test::TempDir dir;
    const std::vector<uint8_t> bundle = plotFilesBundle();
    plotFilesWrite(dir.file("set.gpp"), bundle);
    plat::ScriptedPrompt prompt;
    ASSERT_EQ(unpackBundle(dir.file("set.gpp"), dir.path()), 0);
    // The index file is the bundle without its 8 signature bytes: 24 bytes of header and two
    // records of 120, so bytes 8 to 271.
    EXPECT_EQ(test::fileBytes(dir.file("gtvo.rec")),
              std::vector<uint8_t>(bundle.begin() + 8, bundle.begin() + 272));
    EXPECT_EQ(test::fileBytes(dir.file("a.dat")),
              std::vector<uint8_t>(bundle.begin() + 272, bundle.begin() + 278));
    EXPECT_EQ(test::fileBytes(dir.file("b.dat")), std::vector<uint8_t>(bundle.begin() + 278, bundle.end()));
    // The index takes over the bundle's modification time instead of the time of unpacking.
    EXPECT_EQ(std::filesystem::last_write_time(dir.file("gtvo.rec")),
              std::filesystem::last_write_time(dir.file("set.gpp")));

    RecHeader h;
    std::vector<RecPlot> plots;
    time_t when = 0;
    ASSERT_EQ(loadRecIndex(dir.file("gtvo.rec"), h, plots, when), 2);
    EXPECT_EQ(h.samplesPerPlot, 3);
    EXPECT_EQ(h.period, 0.001);
    ASSERT_EQ(plots.size(), 2u);
    PlotObj a, b;
    // With no open file given, the samples are read from "a.dat" in the directory, so this also
    // checks that the unpacked files and the index fit together.
    ASSERT_TRUE(a.loadFromDescriptor(plots[0], h.samplesPerPlot, nullptr, dir.path()));
    ASSERT_TRUE(b.loadFromDescriptor(plots[1], h.samplesPerPlot, nullptr, dir.path()));
    EXPECT_EQ(a.value(2), 300.0);
    EXPECT_EQ(b.value(1), -1.25);
    EXPECT_EQ(b.format, PlotFloat);

    // Packing takes the files just unpacked, so equal bytes mean that the signature, the header,
    // the records and the order of the samples all survive the round trip.
    ASSERT_EQ(writePackedRecord("again.gpp", dir.path()), 0);
    EXPECT_EQ(test::fileBytes(dir.file("again.gpp")), bundle);
    EXPECT_TRUE(prompt.boxes().empty());
}

TEST(GrafvuePlotFiles, BadBundlesWriteNothing) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* box;
    };
    std::vector<uint8_t> magic = plotFilesBundle();
    magic[4] ^= 1;
    std::vector<uint8_t> longer = plotFilesBundle();
    longer.push_back(0);
    std::vector<uint8_t> shorter = plotFilesBundle();
    shorter.pop_back();
    std::vector<uint8_t> oddSize = plotFilesBundle();
    // Offset 256 is the low byte of the second record's bytes per sample: 8 for the signature, 24
    // for the header, 120 for the first record and 104 within the second. The 4 there becomes 3.
    oddSize[8 + 24 + 120 + 104] = 3;
    std::vector<uint8_t> tooMany = plotFilesBundle();
    // The low byte of the plot count, turning 2 into 145, one more than the largest count whose
    // records are read.
    tooMany[8] = 145;
    std::vector<uint8_t> negative = plotFilesBundle();
    // The top byte of the sample count at file offset 16. Setting its sign bit turns 3 into
    // -2147483645.
    negative[16 + 3] = 0x80;
    std::vector<uint8_t> nanPeriod = plotFilesBundle();
    // Eight bytes of 0xFF over the period at offsets 24 to 31 have all exponent bits set and a
    // nonzero fraction, which is a NaN.
    std::fill(nanPeriod.begin() + 8 + 16, nanPeriod.begin() + 8 + 24, 0xFF);
    const Case cases[] = {
        {"wrong magic", magic, "Format error in file '"},
        {"one extra byte", longer, "Size conflict in file '"},
        {"one byte short", shorter, "Size conflict in file '"},
        {"parent path", plotFilesBundle("../x.dat"), "Format error in file '"},
        {"absolute path", plotFilesBundle("/tmp/x.dat"), "Format error in file '"},
        {"3 bytes per sample", oddSize, "Format error in file '"},
        {"145 plots", tooMany, "Format error in file '"},
        {"negative sample count", negative, "Format error in file '"},
        {"NaN period", nanPeriod, "Format error in file '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        // Unpacking goes to a subdirectory so that a write through "../x.dat" would land in the
        // test's own directory, where the last check of the loop looks for it.
        std::filesystem::create_directory(dir.file("in"));
        plotFilesWrite(dir.file("set.gpp"), c.bytes);
        plat::ScriptedPrompt prompt;
        EXPECT_EQ(unpackBundle(dir.file("set.gpp"), dir.file("in")), -1);
        auto boxes = prompt.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text.rfind(c.box, 0), 0u) << boxes[0].text;
        EXPECT_EQ(boxes[0].caption, "Open Error");
        // Not even the index may be there, so the whole bundle has to be checked before the first
        // file is created.
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("in")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("x.dat")));
    }
}

// The reported bundle: 392 bytes on disk that claim 3 x 130 M doubles. It
// used to write 3 GB into the directory; the default limit refuses it before
// a byte is written, without asking.
TEST(GrafvuePlotFiles, BundleOverTheLimitWritesNothing) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.file("in"));
    plotFilesSparseBundle(dir.file("big.gpp"), 3, 130000000);
    plat::ScriptedPrompt prompt;
    int asked = 0;
    BundleUnpackLimits limits;
    // Answers yes if it is ever called, so the refusal can come from the limit alone, and the
    // count shows that the question is not put for a bundle that is refused anyway.
    limits.confirm = [&](int64_t) { return ++asked > 0; };
    EXPECT_EQ(unpackBundle(dir.file("big.gpp"), dir.file("in"), limits), -1);
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(prompt.boxes().size(), 1u);
    // Three plots of 130000000 doubles are 3120000000 bytes, about 2975.5 units of 1048576 bytes,
    // shown rounded up as 2976.
    EXPECT_NE(prompt.boxes()[0].text.find("would write 2976 MB, more than the limit of 2048 MB"),
              std::string::npos)
        << prompt.boxes()[0].text;
    EXPECT_EQ(prompt.boxes()[0].caption, "Open Error");
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("in")));
}

TEST(GrafvuePlotFiles, BundleLimitAndQuestion) {
    const std::vector<uint8_t> bundle = plotFilesBundle();
    // 290 - 8 = 282 bytes. The signature is not written to the directory, so it does not count
    // towards either limit.
    const int64_t bytes = static_cast<int64_t>(bundle.size()) - 8; // the index and the samples
    struct Case {
        const char* name;
        int64_t limit, askAbove;
        int answer; // -1: the caller puts no question
        int wantRc, wantAsked, wantBoxes;
    };
    // Both bounds are inclusive: 282 bytes pass a limit of 282 and raise no question at 282. The
    // limit comes before the question, as the second case shows with a question size of 0. Without
    // a confirm function the unpacking goes ahead as if the answer were yes.
    const Case cases[] = {
        {"at the question size", bytes, bytes, 1, 0, 0, 0},
        {"one byte over the limit", bytes - 1, 0, 1, -1, 0, 1},
        {"asked, yes", bytes, bytes - 1, 1, 0, 1, 0},
        {"asked, no", bytes, bytes - 1, 0, -1, 1, 0},
        {"no question can be put", bytes, bytes - 1, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::filesystem::create_directory(dir.file("in"));
        plotFilesWrite(dir.file("set.gpp"), bundle);
        plat::ScriptedPrompt prompt;
        int asked = 0;
        BundleUnpackLimits limits{c.limit, c.askAbove, nullptr, ""};
        // For an answer of -1 confirm stays null, which is how a caller says that it has nobody to
        // ask.
        if (c.answer >= 0) {
            limits.confirm = [&](int64_t claimed) {
                EXPECT_EQ(claimed, bytes);
                ++asked;
                return c.answer == 1;
            };
        }
        EXPECT_EQ(unpackBundle(dir.file("set.gpp"), dir.file("in"), limits), c.wantRc);
        EXPECT_EQ(asked, c.wantAsked);
        // A no through confirm gives no box, since the user has just made that choice; going over
        // the limit gives one.
        EXPECT_EQ(prompt.boxes().size(), static_cast<size_t>(c.wantBoxes));
        if (c.wantRc == 0)
            EXPECT_EQ(test::fileBytes(dir.file("in/b.dat")).size(), 12u);
        else
            EXPECT_TRUE(std::filesystem::is_empty(dir.file("in")));
    }
}

TEST(GrafvuePlotFiles, EmptyBundleAndIndexCounts) {
    test::TempDir dir;
    std::vector<uint8_t> b;
    plotFilesPut32(b, BundleMagic);
    plotFilesPut32(b, BundleMagic);
    // The signature is followed by a header of 24 zero bytes. Without plots, a period and a sample
    // count of 0 are accepted.
    b.resize(32, 0);
    plotFilesWrite(dir.file("none.gpp"), b);
    plat::ScriptedPrompt prompt;
    ASSERT_EQ(unpackBundle(dir.file("none.gpp"), dir.path()), 0);
    EXPECT_EQ(test::fileBytes(dir.file("gtvo.rec")).size(), 24u);

    // Counts the reader takes no records for: no plots, no box. A negative
    // count is a format error: -1 used to come back as the reader's own
    // failure, with no box at all.
    for (int32_t count : {0, 145, -1, -7}) {
        SCOPED_TRACE(count);
        std::vector<uint8_t> idx;
        plotFilesPut32(idx, static_cast<uint32_t>(count));
        idx.resize(24, 0);
        plotFilesWrite(dir.file("gtvo.rec"), idx);
        RecHeader h;
        // Starts with one element so that the check for an empty vector shows the reader clearing
        // it, not merely leaving it alone.
        std::vector<RecPlot> plots(1);
        time_t when = 0;
        prompt.clear();
        // 145 comes back as it is although no records are loaded, so a caller has to look at the
        // size of plots and not rely on the count. A negative count of any size gives -1.
        EXPECT_EQ(loadRecIndex(dir.file("gtvo.rec"), h, plots, when), count < 0 ? -1 : count);
        EXPECT_TRUE(plots.empty());
        if (count >= 0) {
            // The time is filled in even when the index holds no plots that can be read.
            EXPECT_GT(when, 0);
            EXPECT_TRUE(prompt.boxes().empty());
            continue;
        }
        ASSERT_EQ(prompt.boxes().size(), 1u);
        EXPECT_EQ(prompt.boxes()[0].text, "Format error in file '" + dir.file("gtvo.rec") +
                                              "':\nthe plot count " + std::to_string(count) + " is negative");
    }
    // The last count of the loop, -7, left a box behind that would spoil the check for none below.
    prompt.clear();
    // 144 plots are read.
    std::vector<uint8_t> idx;
    plotFilesPut32(idx, 144);
    // Pads the count to 16 bytes so that the period lands at offset 16 of the header, which makes
    // the records start at 24.
    idx.resize(16, 0);
    plotFilesPutF64(idx, 0.001);
    for (int i = 0; i < 144; ++i)
        plotFilesPutRecord(idx, "d" + std::to_string(i), "v", 1.0, 2, 0, 0);
    plotFilesWrite(dir.file("gtvo.rec"), idx);
    RecHeader h;
    std::vector<RecPlot> plots;
    time_t when = 0;
    // None of the files d0 to d143 exists, so the index loads on its own and the data files are
    // not looked at here.
    EXPECT_EQ(loadRecIndex(dir.file("gtvo.rec"), h, plots, when), 144);
    EXPECT_EQ(plots.size(), 144u);
    EXPECT_TRUE(prompt.boxes().empty());

    // A name that fills its field without a NUL is refused.
    idx[24] = 'x';
    // Fills bytes 24 to 53, the whole data file name of the first record. The 144 plots of the
    // previous call are still in the vector, so the check below also shows that a failed load
    // empties it.
    std::memset(idx.data() + 24, 'x', 30);
    plotFilesWrite(dir.file("gtvo.rec"), idx);
    EXPECT_EQ(loadRecIndex(dir.file("gtvo.rec"), h, plots, when), -1);
    EXPECT_TRUE(plots.empty());
}

// A received bundle names the files it writes in its plot records. It used to
// write any plain name: "gtvo.rec" over the index just written (and report
// success), its own name over itself, ".bashrc" over the user's. Each such
// name is refused before anything is written, with a box naming it; a file of
// the directory that the record set there does not hold is replaced only
// after a yes. Every file of the directory keeps its bytes.
TEST(GrafvuePlotFiles, BundleWritesOnlyDataFilesOfItsOwn) {
    struct Case {
        const char* what;
        std::string member; // the second plot's data file
        const char* says;   // in the box after the member's name
        const char* caption;
    };
    const Case cases[] = {
        {"the index", "gtvo.rec", "is the name of the record index", "Open Error"},
        {"the index in capitals", "GTVO.REC", "is the name of the record index", "Open Error"},
        {"the bundle itself", "set.gpp", "is the bundle itself", "Open Error"},
        {"a hidden file", ".bashrc", "starts with '.'", "Open Error"},
        {"named twice", "a.dat", "is named by two plot records", "Open Error"},
        {"an existing file the set does not hold", "notes.txt", "in '", "confirm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir; // a home folder: the bundle, the user's files, a record set of "a.dat"
        plotFilesWrite(dir.file("set.gpp"), plotFilesBundle(c.member));
        plotFilesWriteText(dir.file(".bashrc"), "alias ll='ls -l'\n");
        plotFilesWriteText(dir.file("notes.txt"), "my notes\n");
        // "a.dat" is named by the index written below, so replacing it needs no question. The one
        // question of the last case is therefore about "notes.txt".
        plotFilesWriteText(dir.file("a.dat"), "old samples");
        std::vector<uint8_t> idx(RecHeaderBytes + RecPlotBytes);
        encodeRecHeader(RecHeader{1, 0, 5, 0.01}, idx.data());
        RecPlot old;
        old.dataFile = "a.dat";
        encodeRecPlot(old, idx.data() + RecHeaderBytes);
        plotFilesWrite(dir.file("gtvo.rec"), idx);
        // Taken after the setup and before the unpacking, so the comparison at the end covers the
        // bundle, the hidden file and the old index, and would also show a temporary file left
        // behind.
        const auto before = plotFilesSnapshot(dir.path());

        plat::ScriptedPrompt prompt; // a question is answered no
        EXPECT_EQ(unpackBundle(dir.file("set.gpp"), dir.path()), -1);
        const auto boxes = prompt.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, c.caption);
        // The member's name has to stand in quotes right before the reason, so a message that
        // names the wrong file does not pass.
        EXPECT_NE(boxes[0].text.find("'" + c.member + "' " + c.says), std::string::npos) << boxes[0].text;
        EXPECT_EQ(plotFilesSnapshot(dir.path()), before);
    }
}

// The record set a bundle replaces (the files the index there names) is
// replaced without a question; another existing file after a yes.
TEST(GrafvuePlotFiles, BundleReplacesTheSetThereAndOtherFilesAfterAYes) {
    test::TempDir dir;
    // The bundles lie in a directory of their own, so they are not among the files that unpacking
    // finds in the target.
    test::TempDir from;
    plotFilesWrite(from.file("set.gpp"), plotFilesBundle());
    plotFilesWrite(from.file("notes.gpp"), plotFilesBundle("notes.txt"));
    plat::ScriptedPrompt prompt;
    ASSERT_EQ(unpackBundle(from.file("set.gpp"), dir.path()), 0);
    // The first unpacking left an index naming "a.dat" and "b.dat", so the second may replace this
    // text unasked. The size tells them apart: 7 bytes of text against 6 bytes of samples.
    plotFilesWriteText(dir.file("a.dat"), "changed");
    plotFilesWriteText(dir.file("notes.txt"), "my notes\n");
    ASSERT_EQ(unpackBundle(from.file("set.gpp"), dir.path()), 0);
    EXPECT_TRUE(prompt.boxes().empty());
    EXPECT_EQ(test::fileBytes(dir.file("a.dat")).size(), 6u);

    // The scripted answer has to be queued before the call that asks; without it the question is
    // answered no.
    prompt.queueAnswer(plat::IdYes);
    ASSERT_EQ(unpackBundle(from.file("notes.gpp"), dir.path()), 0);
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].style & plat::MbTypeMask, plat::MbYesNo);
    EXPECT_NE(prompt.boxes()[0].text.find("would replace the file 'notes.txt' in '" + dir.path() + "'"),
              std::string::npos)
        << prompt.boxes()[0].text;
    // Three floats are 12 bytes, where the text was 9, so the file was really replaced.
    EXPECT_EQ(test::fileBytes(dir.file("notes.txt")).size(), 12u);
}

// A bundle whose header cannot be used gives one box that says what is
// wrong: a count of -1 gave none, an empty or cut bundle the thread's stale
// system error ("No such file or directory", "Success"), a period of 5e-324
// or a scale of 1e308 a time axis without numbers or values of 2147483647.
TEST(GrafvuePlotFiles, BundleHeaderRefusalsSayWhatIsWrong) {
    const std::vector<uint8_t> good = plotFilesBundle();
    // Copies the good bundle and encodes a new header over bytes 8 to 31, leaving the records and
    // samples as they were, so the header is the one thing that can be refused.
    auto withHeader = [&good](int32_t count, double period) {
        std::vector<uint8_t> b = good;
        encodeRecHeader(RecHeader{count, 0, 3, period}, b.data() + 8);
        return b;
    };
    std::vector<uint8_t> hugeScale = good;
    // Decoding the first record, changing its scale and encoding it back leaves the other fields
    // valid. The message calls it plot record 1, so records are counted from 1 there.
    RecPlot p = decodeRecPlot(hugeScale.data() + 8 + RecHeaderBytes);
    p.scale = 1e308;
    encodeRecPlot(p, hugeScale.data() + 8 + RecHeaderBytes);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string says; // after the file's name
    };
    // The missing bytes are counted to the end of the part the file stops in: 8 - 5 = 3 for the
    // signature, 32 - 18 = 14 for the header, and 32 + 2 * 120 - 100 = 172 for the records. With a
    // period of 1e308 the third sample would lie at 2e308, beyond the largest double of about
    // 1.8e308.
    const Case cases[] = {
        {"empty", {}, "':\nthe file is empty"},
        {"cut in the signature", std::vector<uint8_t>(good.begin(), good.begin() + 5),
         "':\nthe file ends after 5 bytes, 3 bytes short of the end of its signature"},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 18),
         "':\nthe file ends after 18 bytes, 14 bytes short of the end of its header"},
        {"cut in the plot records", std::vector<uint8_t>(good.begin(), good.begin() + 100),
         "':\nthe file ends after 100 bytes, 172 bytes short of the end of its plot records"},
        {"count -1", withHeader(-1, 0.001), "':\nthe plot count -1 is negative"},
        {"period 5e-324", withHeader(2, 5e-324),
         "':\nthe sample period 4.94066e-324 s is too small to be drawn"},
        {"period 1e308", withHeader(2, 1e308),
         "':\nthe sample period 1e+308 s puts the last of 3 samples at an infinite time"},
        {"scale 1e308", hugeScale,
         "':\nplot record 1: the scale 1e+308 makes the values of 2-byte samples overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        std::filesystem::create_directory(dir.file("in"));
        plotFilesWrite(dir.file("set.gpp"), c.bytes);
        plat::ScriptedPrompt prompt;
        EXPECT_EQ(unpackBundle(dir.file("set.gpp"), dir.file("in")), -1);
        const auto boxes = prompt.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Open Error");
        // The expected text is joined to the path, so the reason has to follow the file's name
        // directly.
        EXPECT_NE(boxes[0].text.find(dir.file("set.gpp") + c.says), std::string::npos) << boxes[0].text;
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("in")));
    }
}
