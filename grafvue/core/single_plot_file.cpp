/*
 * Saves one plot to a file and reads such a file back up to its samples. The writer builds a
 * 140-byte header and the sample bytes in memory before it creates the file. The reader checks the
 * signature, decodes the same offsets and passes the result to singlePlotProblem, so a caller that
 * gets true holds a checked header and a file positioned at the first sample. Each failure is
 * shown in a box before false is returned.
 */
#include "grafvue/core/single_plot_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/sys/raw_file.h"
#include "scope/core/rec_index.h"
#include "toolkit/le_bytes.h"
#include "toolkit/os_error.h"

namespace {

// Shifts fix the byte order as low byte first, whatever the machine: 0x19AF4882 is stored as 82 48
// AF 19.
void singlePlotPut32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void singlePlotPutF64(uint8_t* p, double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    singlePlotPut32(p, static_cast<uint32_t>(bits));
    singlePlotPut32(p + 4, static_cast<uint32_t>(bits >> 32));
}

// Why the header read cannot be shown, or "". A period or scale that cannot
// be drawn would give a time axis without numbers or values that overflow.
std::string singlePlotProblem(const SinglePlotHead& head, long long fileBytes) {
    if (head.count < 1) return "the sample count " + std::to_string(head.count) + " is below 1";
    // A negative size marks an unusable sample width, so it must be ruled out before the length
    // test. With 4000 data bytes the file needs at least 4140; extra bytes at the end are
    // accepted.
    const int64_t bytes = recPlotDataBytes(head.plot, head.count);
    if (bytes < 0) return "the plot has " + std::to_string(head.plot.bytesPerSample) + " bytes per sample";
    if (fileBytes < static_cast<int64_t>(SinglePlotHeaderBytes) + bytes)
        return "the file holds fewer than its " + std::to_string(head.count) + " samples";
    const std::string period = recPeriodProblem(head.period, head.count);
    return period.empty() ? recScaleProblem(head.plot) : period;
}

} // namespace

bool saveSinglePlotFile(const std::string& path, const PlotObj& plot, int32_t samplesPerPlot, double period) {
    RecPlot rec = plot.descriptor();
    std::vector<uint8_t> data;
    int32_t n = std::max<int32_t>(0, samplesPerPlot);
    // The samples are replaced by the results of value(), so the record copy must change with
    // them: 8-byte floats at scale 1. The plot itself stays as it is.
    if (plot.fftView != FftNone && plot.isFloat == 0) {
        rec.scale = 1.0;
        rec.bytesPerSample = 8;
        rec.isFloat = 1;
        data.resize(static_cast<size_t>(n) * 8);
        for (int32_t i = 0; i < n; ++i)
            singlePlotPutF64(data.data() + static_cast<size_t>(i) * 8, plot.value(i));
    } else {
        // Limits n to whole samples in memory: 4000 bytes at 4 per sample give 1000, even if 1500
        // were asked for. A width that isSampleSize rejects gives 0, which also avoids dividing by
        // it.
        const int64_t held = isSampleSize(plot.bytesPerSample)
                                 ? static_cast<int64_t>(plot.samples.size()) / plot.bytesPerSample
                                 : 0;
        n = static_cast<int32_t>(std::min<int64_t>(n, held));
        data.assign(plot.samples.begin(),
                    plot.samples.begin() +
                        static_cast<std::ptrdiff_t>(static_cast<int64_t>(n) * plot.bytesPerSample));
    }
    uint8_t head[SinglePlotHeaderBytes];
    singlePlotPut32(head, SinglePlotMagic0);
    singlePlotPut32(head + 4, SinglePlotMagic1);
    singlePlotPut32(head + 8, static_cast<uint32_t>(n));
    singlePlotPutF64(head + 12, period);
    encodeRecPlot(rec, head + 20);

    plat::RawFile f = plat::RawFile::createWrite(path);
    if (!f.valid()) {
        showOsError("Fail to open file '" + path + "'for writing", 0);
        return false;
    }
    // close() belongs to the test because a write error may only surface there; the order also
    // stops at the first failure.
    if (!f.write(head, sizeof head) || !f.write(data.data(), data.size()) || !f.close()) {
        showOsError("Fail write to file '" + path + "'", 0);
        return false;
    }
    return true;
}

bool openSinglePlotFile(const std::string& path, plat::RawFile& file, SinglePlotHead& head) {
    file = plat::RawFile::openRead(path);
    if (!file.valid()) {
        showOsError("Fail to open file '" + path + "'", 0);
        return false;
    }
    uint8_t raw[SinglePlotHeaderBytes];
    const std::string readTitle = "Fail read from file '" + path + "'";
    if (!readFilePart(file, raw, 8, readTitle, "signature")) return false;
    if (loadU32(raw) != SinglePlotMagic0 || loadU32(raw + 4) != SinglePlotMagic1) {
        showFormatError(path, "it does not start with the signature of a single plot file");
        return false;
    }
    if (!readFilePart(file, raw + 8, SinglePlotHeaderBytes - 8, readTitle, "header")) return false;
    head.count = static_cast<int32_t>(loadU32(raw + 8));
    uint64_t bits = loadU64(raw + 12);
    std::memcpy(&head.period, &bits, sizeof bits);
    head.plot = decodeRecPlot(raw + 20);
    const std::string problem = singlePlotProblem(head, file.size());
    if (!problem.empty()) {
        showFormatError(path, problem);
        return false;
    }
    return true;
}
