// Plot objects: reading samples of every size, formatting legend values, and
// the allocation and load failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "grafvue/core/plot_object.h"
#include "temp_dir.h"

namespace {

// Packs the values back to back as raw bytes, the layout a plot reads through bytesPerSample and
// isFloat. isFloat is given apart from T so that a case can claim float samples with a 2-byte
// type.
template <typename T> PlotObj plotObjectOf(std::initializer_list<T> values, int isFloat, double scale = 1.0) {
    PlotObj p;
    p.bytesPerSample = sizeof(T);
    p.isFloat = isFloat;
    p.scale = scale;
    p.samples.resize(values.size() * sizeof(T));
    size_t at = 0;
    for (T v : values) {
        std::memcpy(p.samples.data() + at, &v, sizeof(T));
        at += sizeof(T);
    }
    p.count = static_cast<int32_t>(values.size());
    p.valid = 1;
    return p;
}

} // namespace

TEST(GrafvuePlotObject, ValueAndLegendFormats) {
    // Hex and decimal texts show the scaled value as an integer: 100000 x 0.5 gives 50000, hex
    // c350, and 1.5 gives 1. Values too large stop at the largest integer of the width, so
    // 2000000000 x 4 shows 7fffffff for a 4-byte sample. A double uses 64 bits, printed as two
    // groups of eight digits.
    struct Case {
        const char* what;
        PlotObj plot;
        int64_t index;
        double value;
        const char* hex;
        const char* decimal;
        const char* flt;
    } cases[] = {
        {"int8", plotObjectOf<int8_t>({-3}, 0), 0, -3, "fffffffd", "-3", "-3"},
        {"int16", plotObjectOf<int16_t>({-2}, 0), 0, -2, "fffe", "-2", "-2"},
        {"int32 scaled", plotObjectOf<int32_t>({100000}, 0, 0.5), 0, 50000, "0000c350", "50000", "50000"},
        {"float", plotObjectOf<float>({1.5f}, 1), 0, 1.5, "00000001", "1", "1.5"},
        {"double", plotObjectOf<double>({-1e15}, 1), 0, -1e15, "fffc7281 5b398000", "-1000000000000000",
         "-1e+15"},
        {"double out of 64 bits", plotObjectOf<double>({1e300}, 1), 0, 1e300, "7fffffff ffffffff",
         "9223372036854775807", "1e+300"},
        {"int32 out of 32 bits", plotObjectOf<int32_t>({2000000000}, 0, 4.0), 0, 8e9, "7fffffff",
         "2147483647", "8e+9"},
        {"past the end", plotObjectOf<int16_t>({7}, 0), 1, 0, "0000", "0", "0"},
        {"negative index", plotObjectOf<int16_t>({7}, 0), -1, 0, "0000", "0", "0"},
        {"float flag with 2 bytes", plotObjectOf<int16_t>({7}, 1), 0, 0, "0000", "0", "0"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.plot.value(c.index), c.value);
        // The same plot is formatted three times; only the format field changes between the
        // checks.
        c.plot.format = PlotHex;
        EXPECT_EQ(c.plot.formatValue(c.index), c.hex);
        c.plot.format = PlotDecimal;
        EXPECT_EQ(c.plot.formatValue(c.index), c.decimal);
        c.plot.format = PlotFloat;
        EXPECT_EQ(c.plot.formatValue(c.index), c.flt);
    }
    // The exponent keeps no leading zeros.
    PlotObj small = plotObjectOf<double>({1e-5}, 1);
    small.format = PlotFloat;
    EXPECT_EQ(small.formatValue(0), "1e-5");
    EXPECT_EQ(PlotObj().value(0), 0.0);
}

TEST(GrafvuePlotObject, FftViewsAndNaturalFormat) {
    std::vector<std::complex<double>> spectrum = {{3, 4}, {0, -10}};
    PlotObj p = plotObjectOf<int16_t>({1, 2}, 0, 2.0);
    EXPECT_EQ(p.naturalFormat(), PlotFloat); // scale 2
    p.scale = 1.0;
    EXPECT_EQ(p.naturalFormat(), PlotDecimal);
    // The plot holds a pointer to the vector, which must outlive its use. From here values come
    // from the spectrum, not the samples: index 0 gives |3 + 4i| = 5 where the sample was 1.
    p.spectrum = &spectrum;
    p.fftView = FftMagnitude;
    EXPECT_EQ(p.naturalFormat(), PlotFloat);
    EXPECT_EQ(p.value(0), 5.0);
    p.fftView = FftPhase;
    // 0 - 10i points straight down, so its phase is -90 degrees; its magnitude 10 gives 20
    // log10(10) = 20 dB.
    EXPECT_DOUBLE_EQ(p.value(1), -90.0);
    p.fftView = FftDb;
    EXPECT_DOUBLE_EQ(p.value(1), 20.0);
    EXPECT_EQ(p.value(2), 0.0); // beyond the spectrum
}

TEST(GrafvuePlotObject, LoadFailuresSetTheirError) {
    test::TempDir dir;
    // Two little-endian 16-bit samples, 1 and 2. The length is explicit because the bytes contain
    // zeros. The temporary stream closes at the end of the statement, so the file is complete
    // before any load; a count of 3 would need 6 bytes.
    std::ofstream(dir.file("short.dat"), std::ios::binary).write("\1\0\2\0", 4);
    RecPlot rec;
    rec.plotName = "p";
    rec.bytesPerSample = 2;
    struct Case {
        const char* what;
        const char* file;
        int32_t count;
        // -1 turns the simulated allocation failure off; 0 makes the load run out of memory.
        int failAfter;
        int32_t error;
    } cases[] = {
        {"loads", "short.dat", 2, -1, PlotNoError},
        {"missing file", "none.dat", 2, -1, PlotOpenError},
        {"short file", "short.dat", 3, -1, PlotShortFile},
        {"no memory", "short.dat", 2, 0, PlotNoMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec.dataFile = c.file;
        setPlotAllocationFailureAfter(c.failAfter);
        PlotObj p;
        bool ok = p.loadFromDescriptor(rec, c.count, nullptr, dir.path());
        // The setting lives outside the plot, so it is cleared before the checks; otherwise it
        // would carry over into later allocations.
        setPlotAllocationFailureAfter(-1);
        EXPECT_EQ(ok, c.error == PlotNoError);
        EXPECT_EQ(p.error, c.error);
        EXPECT_EQ(p.valid, ok ? 1 : 0);
        // A failed load must leave neither samples nor pixel buffers behind.
        EXPECT_EQ(p.samples.empty(), !ok);
        EXPECT_EQ(p.pixelX.size(), ok ? size_t{PlotMaxPoints} : 0u);
        if (ok) {
            EXPECT_EQ(p.value(1), 2.0);
        }
    }
}
