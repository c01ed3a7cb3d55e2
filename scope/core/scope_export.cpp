#include "scope/core/scope_export.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "scope/core/record_files.h"
#include "scope/core/scope_engine.h"

namespace {

constexpr int scopeExportMaxChannels = 16;
constexpr double scopeExportMaxStepSec = 0.4;

std::string scopeExportFormat(const char* format, auto... args) {
    char text[400];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

} // namespace

int convertScopeTraces(const ScopeExportInput& in, const std::string& dir, std::string& message) {
    std::vector<int> chosen;
    for (int k = 0; k < in.channels; ++k)
        if (in.selected.empty() || (static_cast<size_t>(k) < in.selected.size() && in.selected[static_cast<size_t>(k)] != 0))
            chosen.push_back(k);
    if (chosen.empty()) {
        message = "No variables to convert";
        return 1;
    }
    if (static_cast<int>(chosen.size()) > scopeExportMaxChannels) {
        message = scopeExportFormat("Too mach variables to convert, limit is %ld", static_cast<long>(scopeExportMaxChannels));
        return 1;
    }
    const ScopeTraceRing& ring = *in.ring;
    const int rows = ring.rows();
    const bool wrapped = ring.wrapped();
    const int write = ring.writeIndex();
    const int available = wrapped ? rows : write;
    if (available <= in.skip) {
        message = "No data to convert";
        return 2;
    }
    const double tick = in.tickPeriod > 0 ? in.tickPeriod : 5e-5;
    std::vector<RecIndexEntry> plots;
    long samples = -1;
    long lastInputs = 0, lastOutputs = 0;
    int lastMin = 0, lastMax = 0;
    try {
        std::vector<double> values, out;
        std::vector<long> stamps;
        const int total = static_cast<int>(chosen.size());
        if (in.progress) in.progress(0, total);
        for (size_t j = 0; j < chosen.size(); ++j) {
            const int k = chosen[j];
            values.clear();
            stamps.clear();
            int minStep = 32767, maxStep = 0;
            long time = 0;
            int r = ((wrapped ? write : 0) + in.skip) % rows;
            int prev = -1;
            for (int n = in.skip; n < available; ++n) {
                if (!in.useMasks || (ring.mask(r) & (1u << k)) != 0) {
                    if (prev >= 0) {
                        const int d = static_cast<int16_t>(static_cast<uint16_t>(ring.stamp(r) - ring.stamp(prev)));
                        minStep = std::min(minStep, d);
                        maxStep = std::max(maxStep, d);
                        time += d;
                    }
                    stamps.push_back(time);
                    values.push_back(ring.value(k, r));
                    prev = r;
                }
                r = r + 1 >= rows ? 0 : r + 1;
            }
            if (values.size() < 2) {
                message = "No data to convert";
                return 2;
            }
            const double limit = scopeExportMaxStepSec / tick;
            if (minStep < 1 || maxStep > limit) {
                message = scopeExportFormat("min=%lg and max=%lg delta time out of range %lg...%lg (msec)",
                                            minStep * tick * 1000.0, maxStep * tick * 1000.0, tick * 1000.0,
                                            limit * tick * 1000.0);
                return 7;
            }
            // One value per tick, straight lines between the entries.
            out.clear();
            out.push_back(values[0]);
            size_t cur = 0;
            long c = 0;
            while (static_cast<long>(out.size()) < in.outputSamples && cur + 1 < values.size()) {
                ++c;
                const long span = stamps[cur + 1] - stamps[cur];
                if (c >= span) {
                    ++cur;
                    out.push_back(values[cur]);
                    c = 0;
                    continue;
                }
                const double a = static_cast<double>(c) / static_cast<double>(span);
                out.push_back(values[cur] == values[cur + 1] ? values[cur + 1]
                                                            : (1 - a) * values[cur] + a * values[cur + 1]);
            }
            const std::string file = scopeExportFormat("%s%ld.dat", RecDataFilePrefix, static_cast<long>(j + 1));
            std::vector<uint8_t> bytes(out.size() * sizeof(double));
            std::copy_n(reinterpret_cast<const uint8_t*>(out.data()), bytes.size(), bytes.data());
            const int rc = writeSampleFile(dir, file, bytes);
            if (rc != 0) {
                message = scopeExportFormat(rc == 3 ? "Fail to create file '%s' " : "Fail to write file '%s' ", file.c_str());
                return rc == 3 ? 5 : 6;
            }
            RecIndexEntry e;
            const std::string& name = static_cast<size_t>(k) < in.names.size() ? in.names[static_cast<size_t>(k)] : file;
            e.plotName = name.substr(0, 30);
            e.wordsPerSample = 4;
            e.isFloat = 1;
            e.fileName = file;
            plots.push_back(e);
            samples = samples < 0 ? static_cast<long>(out.size()) : std::min(samples, static_cast<long>(out.size()));
            lastInputs = static_cast<long>(values.size());
            lastOutputs = static_cast<long>(out.size());
            lastMin = minStep;
            lastMax = maxStep;
            if (in.progress) in.progress(static_cast<int>(j + 1), total);
        }
    } catch (const std::bad_alloc&) {
        message = "Fail to alocate memory for plot data";
        return 3;
    }
    const int rc = writeRecIndex(dir, static_cast<int>(samples), tick, plots);
    if (rc != 0) {
        message = scopeExportFormat(rc == 3 ? "Fail to open file '%s' " : "Fail to save record data to '%s'", "gtvo.rec");
        return 4;
    }
    message = scopeExportFormat("%ld samples interpolated to %ld , <dt>=%0.2f, dt min=%0.2f, dt max=%0.2f (msec)",
                                lastInputs, lastOutputs, lastOutputs * tick * 1000.0 / static_cast<double>(lastInputs),
                                lastMin * tick * 1000.0, lastMax * tick * 1000.0);
    return 0;
}
