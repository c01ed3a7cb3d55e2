/*
 * Turns the rows of a trace ring into evenly spaced sample files plus one index. The entry point
 * fixes the chosen channels and a single view of the ring, then takes each channel through
 * gathering, a check of its time steps, interpolation and writing. Totals collected on the way
 * feed the index and the closing message. The index is written last, so a channel that fails ends
 * the run with its own code before the index is touched. The ring must hold still throughout,
 * because its rows are read again for each channel.
 */
#include "scope/core/scope_export.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "scope/core/record_files.h"
#include "scope/core/scope_engine.h"

namespace {

constexpr int scopeExportMaxChannels = 16;
// At a tick of 5e-5 s this allows steps of up to 8000 ticks.
constexpr double scopeExportMaxStepSec = 0.4;

std::string scopeExportFormat(const char* format, auto... args) {
    // Longer text is cut to 399 characters, since snprintf never writes past the buffer.
    char text[400];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// One channel's entries read from the ring: values, their times in ticks
// from the first, and the smallest and largest step between them.
struct ScopeExportSeries {
    std::vector<double> values;
    std::vector<long> stamps;
    // Starts at the largest value a signed 16-bit step can have, so the first step always replaces
    // it.
    int minStep = 32767;
    int maxStep = 0;
};

// What the whole conversion reports at the end.
struct ScopeExportTotals {
    std::vector<RecIndexEntry> plots;
    // Negative means no channel has been converted yet; afterwards it holds the shortest output
    // length.
    long samples = -1;
    long lastInputs = 0, lastOutputs = 0;
    int lastMin = 0, lastMax = 0;
};

// The ring's view at the start of the conversion.
struct ScopeExportRing {
    const ScopeTraceRing& ring;
    int rows;
    bool wrapped;
    int write;
    int available;
};

// An empty selection takes all channels; one shorter than the channel count leaves the channels
// beyond its end out.
std::vector<int> scopeExportChosen(const ScopeExportInput& in) {
    std::vector<int> chosen;
    for (int k = 0; k < in.channels; ++k)
        if (in.selected.empty() ||
            (static_cast<size_t>(k) < in.selected.size() && in.selected[static_cast<size_t>(k)] != 0))
            chosen.push_back(k);
    return chosen;
}

void scopeExportGather(const ScopeExportInput& in, const ScopeExportRing& view, int k, ScopeExportSeries& s) {
    const ScopeTraceRing& ring = view.ring;
    s.values.clear();
    s.stamps.clear();
    s.minStep = 32767;
    s.maxStep = 0;
    long time = 0;
    // Once the ring has wrapped, the write index is the oldest row, so reading starts there;
    // before that, row 0 is the oldest.
    int r = ((view.wrapped ? view.write : 0) + in.skip) % view.rows;
    int prev = -1;
    for (int n = in.skip; n < view.available; ++n) {
        // Rows without this channel's bit are passed over, and the next step then spans the gap
        // because prev stays at the last row taken.
        if (!in.useMasks || (ring.mask(r) & (1u << k)) != 0) {
            if (prev >= 0) {
                // The 16-bit subtraction survives a stamp overflow: from 65530 to 4 gives 10. A
                // gap of 32768 to 65535 ticks comes out negative, which the caller's check for
                // steps below 1 rejects.
                const int d = static_cast<int16_t>(static_cast<uint16_t>(ring.stamp(r) - ring.stamp(prev)));
                s.minStep = std::min(s.minStep, d);
                s.maxStep = std::max(s.maxStep, d);
                time += d;
            }
            s.stamps.push_back(time);
            s.values.push_back(ring.value(k, r));
            prev = r;
        }
        r = r + 1 >= view.rows ? 0 : r + 1;
    }
}

// One value per tick, straight lines between the entries.
void scopeExportInterpolate(const ScopeExportSeries& s, long outputSamples, std::vector<double>& out) {
    out.clear();
    out.push_back(s.values[0]);
    size_t cur = 0;
    long c = 0;
    while (static_cast<long>(out.size()) < outputSamples && cur + 1 < s.values.size()) {
        ++c;
        const long span = s.stamps[cur + 1] - s.stamps[cur];
        // On reaching the next entry its stored value is used directly, and c restarts from there.
        if (c >= span) {
            ++cur;
            out.push_back(s.values[cur]);
            c = 0;
            continue;
        }
        const double a = static_cast<double>(c) / static_cast<double>(span);
        // Equal neighbours are copied, so a flat stretch stays free of rounding differences.
        out.push_back(s.values[cur] == s.values[cur + 1] ? s.values[cur + 1]
                                                         : (1 - a) * s.values[cur] + a * s.values[cur + 1]);
    }
}

// Converts channel k into data file number j + 1; 0 or the conversion's code.
int scopeExportChannel(const ScopeExportInput& in, const ScopeExportRing& view, const std::string& dir,
                       size_t j, int k, ScopeExportTotals& totals, std::string& message) {
    const double tick = in.tickPeriod > 0 ? in.tickPeriod : 5e-5;
    ScopeExportSeries s;
    scopeExportGather(in, view, k, s);
    // Interpolation needs two entries to draw a line between.
    if (s.values.size() < 2) {
        message = "No data to convert";
        return 2;
    }
    const double limit = scopeExportMaxStepSec / tick;
    if (s.minStep < 1 || s.maxStep > limit) {
        message = scopeExportFormat("min=%lg and max=%lg delta time out of range %lg...%lg (msec)",
                                    s.minStep * tick * 1000.0, s.maxStep * tick * 1000.0, tick * 1000.0,
                                    limit * tick * 1000.0);
        return 7;
    }
    std::vector<double> out;
    scopeExportInterpolate(s, in.outputSamples, out);
    // The number follows the position in the selection, not the channel: choosing channels 2 and 5
    // gives files 1 and 2.
    const std::string file = scopeExportFormat("%s%ld.dat", RecDataFilePrefix, static_cast<long>(j + 1));
    std::vector<uint8_t> bytes(out.size() * sizeof(double));
    std::copy_n(reinterpret_cast<const uint8_t*>(out.data()), bytes.size(), bytes.data());
    if (const int rc = writeSampleFile(dir, file, bytes); rc != 0) {
        message = scopeExportFormat(rc == 3 ? "Fail to create file '%s' " : "Fail to write file '%s' ",
                                    file.c_str());
        return rc == 3 ? 5 : 6;
    }
    RecIndexEntry e;
    const std::string& name =
        static_cast<size_t>(k) < in.names.size() ? in.names[static_cast<size_t>(k)] : file;
    e.plotName = name.substr(0, 30);
    e.wordsPerSample = 4;
    e.isFloat = 1;
    e.fileName = file;
    totals.plots.push_back(e);
    const long outCount = static_cast<long>(out.size());
    // The index carries one sample count for all plots, so the shortest file sets it and no plot
    // claims more than it has.
    totals.samples = totals.samples < 0 ? outCount : std::min(totals.samples, outCount);
    totals.lastInputs = static_cast<long>(s.values.size());
    totals.lastOutputs = outCount;
    totals.lastMin = s.minStep;
    totals.lastMax = s.maxStep;
    return 0;
}

} // namespace

int convertScopeTraces(const ScopeExportInput& in, const std::string& dir, std::string& message) {
    const std::vector<int> chosen = scopeExportChosen(in);
    if (chosen.empty()) {
        message = "No variables to convert";
        return 1;
    }
    if (static_cast<int>(chosen.size()) > scopeExportMaxChannels) {
        message = scopeExportFormat("Too mach variables to convert, limit is %ld",
                                    static_cast<long>(scopeExportMaxChannels));
        return 1;
    }
    const ScopeTraceRing& ring = *in.ring;
    // Taken once so that all channels cover the same rows; the caller's ring lock keeps the two
    // values consistent.
    const bool wrapped = ring.wrapped();
    const int write = ring.writeIndex();
    const ScopeExportRing view{ring, ring.rows(), wrapped, write, wrapped ? ring.rows() : write};
    if (view.available <= in.skip) {
        message = "No data to convert";
        return 2;
    }
    const double tick = in.tickPeriod > 0 ? in.tickPeriod : 5e-5;
    ScopeExportTotals totals;
    // The buffers can be large: 4,000,000 samples take 32 MB as doubles and as much again for the
    // byte copy.
    try {
        const int total = static_cast<int>(chosen.size());
        if (in.progress) in.progress(0, total);
        for (size_t j = 0; j < chosen.size(); ++j) {
            if (const int rc = scopeExportChannel(in, view, dir, j, chosen[j], totals, message); rc != 0)
                return rc;
            if (in.progress) in.progress(static_cast<int>(j + 1), total);
        }
    } catch (const std::bad_alloc&) {
        message = "Fail to alocate memory for plot data";
        return 3;
    }
    const int rc = writeRecIndex(dir, static_cast<int>(totals.samples), tick, totals.plots);
    if (rc != 0) {
        message = scopeExportFormat(rc == 3 ? "Fail to open file '%s' " : "Fail to save record data to '%s'",
                                    "gtvo.rec");
        return 4;
    }
    // The figures describe the last channel converted. The mean step is output time over input
    // entries: 4000 outputs from 1000 entries at 5e-5 s give 0.20 msec.
    message = scopeExportFormat(
        "%ld samples interpolated to %ld , <dt>=%0.2f, dt min=%0.2f, dt max=%0.2f (msec)", totals.lastInputs,
        totals.lastOutputs, totals.lastOutputs * tick * 1000.0 / static_cast<double>(totals.lastInputs),
        totals.lastMin * tick * 1000.0, totals.lastMax * tick * 1000.0);
    return 0;
}
