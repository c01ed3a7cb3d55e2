#pragma once
// The simulated network the benchmarks run against: the standard fixture
// database written into `dir` and its slaves loaded into simctl's engine.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/xnr_fixture.h"
#include "tools/simctl/sim_engine.h"
#include "tools/simctl/xnr_adapter.h"

// Null (with the reason on stderr) when the database does not load; `root`
// receives the database directory.
inline std::unique_ptr<sim::SimEngine> standardSimNetwork(const std::string& dir, std::string& root) {
    root = xnrfix::writeStandardDb(dir, false);
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    if (!sim::loadSlaveSpecs(root, specs, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return nullptr;
    }
    return std::make_unique<sim::SimEngine>(specs);
}
