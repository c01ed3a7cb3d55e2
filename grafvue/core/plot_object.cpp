/*
 * Holds a curve's raw sample bytes and turns them into numbers and text. loadFromDescriptor copies
 * a plot record, checks its size against the file, has allocate set up the buffers and then reads
 * the samples; it sets valid only after the read succeeds. value() is where bytes or spectrum bins
 * become numbers, and formatValue works from its result, so scaling shows in hex and decimal text
 * as well. An FFT plot reads the spectrum it points to, which must outlive it.
 */
#include "grafvue/core/plot_object.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "platform/sys/raw_file.h"
#include "toolkit/text_functions.h"

namespace {

int plotAllocFailAfter = -1;

// A double as a 64-bit integer, saturated (the conversion itself would be
// undefined outside the range).
int64_t plotToI64(double v) {
    if (std::isnan(v)) return 0;
    // This limit is 2^63, one above the largest int64_t, which a double cannot hold exactly; hence
    // >= rather than >.
    if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

int32_t plotToI32(double v) {
    int64_t w = plotToI64(v);
    if (w > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (w < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(w);
}

template <typename T> T plotSampleAt(const std::vector<uint8_t>& s, size_t i) {
    // The bytes are copied out, not read through a cast pointer, which would break the language's
    // aliasing rules.
    T v;
    std::memcpy(&v, s.data() + i * sizeof(T), sizeof(T));
    return v;
}

} // namespace

void setPlotAllocationFailureAfter(int n) {
    plotAllocFailAfter = n;
}

bool PlotObj::allocate(int64_t bytes) {
    valid = 0;
    count = 0;
    fullFirst = fullEnd = 0;
    error = PlotNoError;
    fftView = FftNone;
    spectrum = nullptr;
    samples.clear();
    pixelX.clear();
    pixelY.clear();
    // resize() throws length_error above max_size(), which the catch below would not take, so such
    // sizes are refused here.
    bool fail = bytes < 0 || static_cast<uint64_t>(bytes) > samples.max_size();
    // The hook counts down: after 2 is set, two calls pass, the third fails, and the hook then
    // switches itself off.
    if (plotAllocFailAfter == 0) {
        fail = true;
        plotAllocFailAfter = -1;
    } else if (plotAllocFailAfter > 0) {
        --plotAllocFailAfter;
    }
    if (!fail) {
        try {
            samples.resize(static_cast<size_t>(bytes));
            pixelX.resize(PlotMaxPoints);
            pixelY.resize(PlotMaxPoints);
        } catch (const std::bad_alloc&) {
            fail = true;
        }
    }
    if (fail) {
        // Swapping with an empty vector gives the memory back, which clear() need not do.
        std::vector<uint8_t>().swap(samples);
        std::vector<int16_t>().swap(pixelX);
        std::vector<int16_t>().swap(pixelY);
        error = PlotNoMemory;
        return false;
    }
    return true;
}

bool PlotObj::loadFromDescriptor(const RecPlot& plot, int32_t sampleCount, plat::RawFile* file,
                                 const std::string& dir) {
    dataFile = plot.dataFile;
    secondName = plot.secondName;
    name = plot.plotName;
    scale = plot.scale;
    bytesPerSample = plot.bytesPerSample;
    colour = plot.colour;
    isFloat = plot.isFloat;
    format = isFloat != 0 ? PlotFloat : PlotDecimal;
    auto fail = [this](int32_t code) {
        std::vector<uint8_t>().swap(samples);
        std::vector<int16_t>().swap(pixelX);
        std::vector<int16_t>().swap(pixelY);
        valid = 0;
        count = 0;
        error = code;
        return false;
    };
    if (!isSampleSize(bytesPerSample) || sampleCount < 0) return fail(PlotShortFile);
    // Formed in 64 bits, since 300 million samples of 8 bytes are 2.4e9 bytes, past the 32-bit
    // range.
    const int64_t bytes = static_cast<int64_t>(bytesPerSample) * sampleCount;
    plat::RawFile own;
    if (file == nullptr) {
        own = plat::RawFile::openRead(pathInDir(dir, dataFile));
        if (!own.valid()) return fail(PlotOpenError);
        file = &own;
    }
    // A file too short for its samples is known before anything is allocated.
    const long long size = file->size(), at = file->position();
    // A negative size or position skips this test, leaving readExact below to find a short file.
    if (size >= 0 && at >= 0 && size - at < bytes) return fail(PlotShortFile);
    if (!allocate(bytes)) return false;
    if (!file->readExact(samples.data(), samples.size())) return fail(PlotShortFile);
    count = sampleCount;
    valid = 1;
    return true;
}

double PlotObj::value(int64_t i) const {
    if (i < 0) return 0.0;
    // The spectrum is read only with the float flag at 0, and its numbers are not multiplied by
    // scale.
    if (fftView != FftNone && isFloat == 0) {
        if (spectrum == nullptr || i >= static_cast<int64_t>(spectrum->size())) return 0.0;
        const std::complex<double> c = (*spectrum)[static_cast<size_t>(i)];
        switch (fftView) {
        case FftMagnitude:
            return std::abs(c);
        case FftPhase:
            // Degrees from -180 to 180: a bin of 0 + 1i gives 90.
            return std::atan2(c.imag(), c.real()) * 180.0 / 3.14159265358979323846;
        case FftDb:
            return 20.0 * std::log10(std::abs(c));
        default:
            return 0.0;
        }
    }
    if (samples.empty() || !isSampleSize(bytesPerSample)) return 0.0;
    // Whole samples only: 7 bytes of 2-byte samples hold 3.
    const size_t held = samples.size() / static_cast<size_t>(bytesPerSample);
    if (i >= static_cast<int64_t>(held)) return 0.0;
    const size_t k = static_cast<size_t>(i);
    if (isFloat != 0) {
        if (bytesPerSample == 8) return plotSampleAt<double>(samples, k) * scale;
        if (bytesPerSample == 4) return static_cast<double>(plotSampleAt<float>(samples, k)) * scale;
        return 0.0;
    }
    switch (bytesPerSample) {
    case 1:
        return static_cast<double>(plotSampleAt<int8_t>(samples, k)) * scale;
    case 2:
        return static_cast<double>(plotSampleAt<int16_t>(samples, k)) * scale;
    case 4:
        return static_cast<double>(plotSampleAt<int32_t>(samples, k)) * scale;
    default:
        return 0.0;
    }
}

std::string PlotObj::formatValue(int64_t i) const {
    const double v = value(i);
    char buf[64];
    if (format == PlotHex) {
        if (bytesPerSample == 8) {
            auto w = static_cast<uint64_t>(plotToI64(v));
            std::snprintf(buf, sizeof buf, "%08x %08x", static_cast<unsigned>(w >> 32),
                          static_cast<unsigned>(w));
        } else if (bytesPerSample == 2) {
            // Only the low 16 bits are shown, so -1 reads ffff and 70000 reads 1170.
            std::snprintf(buf, sizeof buf, "%04hx", static_cast<unsigned short>(plotToI32(v)));
        } else {
            // The remaining sizes, single bytes included, get eight digits: -1 reads ffffffff.
            std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(plotToI32(v)));
        }
        return buf;
    }
    if (format == PlotDecimal) {
        if (bytesPerSample == 8)
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(plotToI64(v)));
        else
            std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(plotToI32(v)));
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%g", v);
    std::string s = buf;
    trimExponent(s);
    return s;
}

int32_t PlotObj::naturalFormat() const {
    // A scale other than 1 can turn integer samples into fractions, which Decimal would cut off.
    return (isFloat != 0 || scale != 1.0 || fftView != FftNone) ? PlotFloat : PlotDecimal;
}

RecPlot PlotObj::descriptor() const {
    RecPlot p;
    p.secondName = secondName;
    p.plotName = name;
    p.scale = scale;
    p.bytesPerSample = bytesPerSample;
    p.isFloat = isFloat;
    p.colour = colour;
    return p;
}
