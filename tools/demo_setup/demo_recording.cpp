// The demo's recording of a move (see demo_recording.h).
#include "tools/demo_setup/demo_recording.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "scope/core/record_files.h"
#include "tools/simctl/sim_dynamics.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

constexpr double DemoTarget = 3000;
constexpr double DemoRecordRate = 1000.0; // samples per second in the recording
// Also the stop condition of recordToRest, so each move ends with this many samples at zero
// velocity.
constexpr long DemoRestSamples = 100;     // recorded before, between and after the moves

struct DemoSignal {
    const char* variable;
    const char* plotName;
};
// The order matters: demoWriteFiles pairs samples[k] with DemoSignals[k] and puts k into the data
// file's name.
constexpr DemoSignal DemoSignals[] = {
    {"Xref_pos", "X position (counts)"},
    {"Xvel_fb", "X velocity (counts/s)"},
    {"Xpos_err", "X following error (counts)"},
};

std::optional<sim::TypedVar> demoVariable(const sim::SlaveSpec& spec, const std::string& name) {
    for (const sim::SimVariable& v : spec.variables)
        if (v.name == name) return sim::typedAt(v.address);
    return std::nullopt;
}

// The simulated servo of the demo, seeded as scripts/demo seeds it.
struct DemoAxisRun {
    // Held by reference, so the spec has to outlive the run; in writeDemoRecording the vector
    // `specs` owns it.
    const sim::SlaveSpec& spec;
    sim::SlaveMemory memory;
    sim::SlaveDynamics dynamics;
    std::vector<sim::TypedVar> signals;
    // samples[k] belongs to signals[k]. It must be resized to match `signals` before the first
    // take().
    std::vector<std::vector<float>> samples;

    explicit DemoAxisRun(const sim::SlaveSpec& s) : spec(s), memory(s.coreType), dynamics(s) {}

    // Returns whether the database has the variable, so that seeding can be chained with && and
    // stops at the first missing name.
    bool set(const char* name, double value) {
        const auto v = demoVariable(spec, name);
        if (v) sim::writeTyped(memory, *v, value);
        return v.has_value();
    }
    // Appends one value to each signal, which keeps all columns the same length; demoWriteFiles
    // relies on that when it takes the count from the first one.
    void take() {
        for (size_t k = 0; k < signals.size(); ++k)
            samples[k].push_back(static_cast<float>(sim::readTyped(memory, signals[k])));
    }
    // Records until the axis has been at rest for DemoRestSamples samples.
    void recordToRest(long perSample) {
        long still = 0;
        while (still < DemoRestSamples) {
            dynamics.run(memory, perSample);
            take();
            // Any sample with a velocity other than exactly 0 starts the count again. The lookup
            // cannot be empty here, because writeDemoRecording has already resolved Xvel_fb as one
            // of DemoSignals.
            still = sim::readTyped(memory, *demoVariable(spec, "Xvel_fb")) == 0 ? still + 1 : 0;
        }
    }
};

bool demoWriteFiles(const DemoAxisRun& run, double period, const std::string& outDir, std::string& error) {
    std::vector<RecIndexEntry> entries;
    for (size_t k = 0; k < run.samples.size(); ++k) {
        RecIndexEntry e;
        e.plotName = DemoSignals[k].plotName;
        e.wordsPerSample = 2;
        e.isFloat = 1;
        e.fileName = recDataFileName(0, static_cast<int>(k));
        // Four bytes per float, low byte first whatever the host's byte order: 1.0f has the bits
        // 0x3F800000 and is stored as 00 00 80 3F.
        std::vector<uint8_t> bytes(run.samples[k].size() * 4);
        for (size_t i = 0; i < run.samples[k].size(); ++i) {
            uint32_t bits;
            std::memcpy(&bits, &run.samples[k][i], sizeof bits);
            for (size_t b = 0; b < 4; ++b)
                bytes[4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
        }
        if (writeSampleFile(outDir, e.fileName, bytes) != 0) {
            error = "cannot write " + e.fileName + " in " + outDir;
            return false;
        }
        entries.push_back(e);
    }
    const int count = static_cast<int>(run.samples.front().size());
    if (writeRecIndex(outDir, count, period, entries) != 0) {
        error = std::string("cannot write ") + RecIndexName + " in " + outDir;
        return false;
    }
    // Comes last because the bundle joins the index and sample files written above.
    if (writePackedRecord(DemoBundleName, outDir) != 0) {
        error = std::string("cannot write ") + DemoBundleName + " in " + outDir;
        return false;
    }
    return true;
}

} // namespace

bool writeDemoRecording(const std::string& dbDir, const std::string& outDir, std::string& error) {
    std::vector<sim::SlaveSpec> specs;
    if (!sim::loadSlaveSpecs(dbDir, specs, error)) return false;
    const sim::SlaveSpec* servo = nullptr;
    for (const sim::SlaveSpec& s : specs)
        if (s.number == 0) servo = &s;
    if (servo == nullptr) {
        error = "the database has no slave 0";
        return false;
    }
    DemoAxisRun run(*servo);
    for (const DemoSignal& signal : DemoSignals) {
        const auto v = demoVariable(*servo, signal.variable);
        if (!v) {
            error = std::string("the database has no ") + signal.variable;
            return false;
        }
        run.signals.push_back(*v);
    }
    run.samples.resize(run.signals.size());
    const bool seeded = run.set("Xvel_max", 1500) && run.set("Xacc", 20000) && run.set("Xdcc", 20000) &&
                        run.set("Xen", 1) && run.set("Xtrg", 0);
    if (!seeded || !run.dynamics.addAxis("X", run.memory)) {
        error = "the database lacks the variables of the demo axis X";
        return false;
    }
    // Simulated samples per recorded one: 16000 / 1000 gives 16. A rate of 400 would round to 0,
    // and the lower bound of 1 keeps the simulation moving.
    const long perSample = std::max(1L, std::lround(servo->sampleRate / DemoRecordRate));
    // The dynamics are not run here, so these samples repeat the seeded state as a flat lead-in.
    for (long i = 0; i < DemoRestSamples; ++i)
        run.take();
    run.set("Xtrg", DemoTarget);
    run.recordToRest(perSample);
    run.set("Xtrg", 0);
    run.recordToRest(perSample);
    // The period follows from the rounded step, not from DemoRecordRate: 16 / 16000 is 0.001 s,
    // but a rate of 2500 rounds to 3 steps and gives 0.0012 s.
    return demoWriteFiles(run, static_cast<double>(perSample) / servo->sampleRate, outDir, error);
}
