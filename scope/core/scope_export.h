#pragma once
// The scope's traces converted for the plot viewer: per selected channel the
// time-stamped ring entries resampled to one value per tick, written as
// "ksrec<j>.dat" (doubles) with the record index "gtvo.rec".
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ScopeTraceRing;

struct ScopeExportInput {
    const ScopeTraceRing* ring = nullptr;
    double tickPeriod = 5e-5;
    int channels = 0;
    long outputSamples = 4000000;
    std::vector<std::string> names; // 30 characters each at most
    std::vector<uint32_t> selected; // per channel; empty: all
    int skip = 0;                   // leading entries left out
    bool useMasks = true;
    // Told (converted, total) before the first channel and after each one.
    std::function<void(int, int)> progress;
};

// 0 and a summary in `message`; else 1 (nothing selected / too many), 2 (no
// data), 3 (memory), 4 (index), 5/6 (sample file), 7 (time steps out of
// range), with the message. Files go into `dir`. The caller holds the ring lock.
int convertScopeTraces(const ScopeExportInput& in, const std::string& dir, std::string& message);
