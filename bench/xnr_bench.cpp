// Load and lookup speed of the XNR database. Writes a database of 32 slaves
// with 6000 variables each into a temporary directory, builds the database
// from it a few times and looks every name up by name and by element index.
// Goals: a load under 0.5 s, a lookup under 1 us.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "comm/xnr_database.h"
#include "platform/sys/user_prompt.h"
#include "tests/fixtures/xnr_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The best of `loads` loads of the database; -1 when one had errors.
double xnrBestLoad(const std::string& root, int loads) {
    double best = 1e9;
    for (int i = 0; i < loads; ++i) {
        auto t0 = Clock::now();
        XnrDataBase db(root);
        best = std::min(best, secondsSince(t0));
        if (db.errorCount() != 0) {
            std::fprintf(stderr, "load errors: %d\n", db.errorCount());
            return -1;
        }
    }
    return best;
}

struct XnrLookups {
    long found = 0, done = 0;
    double seconds = 0;
};

// Every name of slave 0's table looked up on every slave, `rounds` times;
// `suffix` follows each name (an element index).
XnrLookups xnrLookUp(const XnrDataBase& db, const std::vector<std::string>& names, int slaves, int rounds,
                     const char* suffix, bool withStates) {
    XnrLookups r;
    const auto t0 = Clock::now();
    for (int round = 0; round < rounds; ++round)
        for (int s = 0; s < slaves; ++s)
            for (const auto& n : names) {
                std::string name = n + suffix;
                int kind, access, index;
                int32_t address;
                r.found += db.lookupVarByName(name, s, kind, address, access, index, withStates) >= 0;
                ++r.done;
            }
    r.seconds = secondsSince(t0);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    const int slaves = 32, vars = 6000;
    const int loads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char tmpl[] = "/tmp/xnr-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string root = xnrfix::writeLargeDb(tmpl, slaves, vars);
    plat::StderrPrompt prompt;
    plat::setUserPrompt(&prompt);

    const double best = xnrBestLoad(root, loads);
    XnrDataBase db(root);
    std::vector<std::string> names;
    int count = 0;
    const XnrVariable* table = db.varTable(0, count);
    for (int i = 0; i < count; ++i)
        names.emplace_back(table[i].name);
    const XnrLookups byName = xnrLookUp(db, names, slaves, 10, "", true);
    const XnrLookups indexed = xnrLookUp(db, names, slaves, 1, "[3]", false);
    std::filesystem::remove_all(tmpl);
    if (best < 0) return 1;

    const double lookupUs = 1e6 * byName.seconds / static_cast<double>(byName.done);
    std::printf("database: %d slaves x %d variables\n", slaves, vars);
    std::printf("load: %.3f s (best of %d)\n", best, loads);
    std::printf("lookup by name: %.0f lookups/s, %.3f us each\n", byName.done / byName.seconds, lookupUs);
    std::printf("lookup with element index: %.0f lookups/s, %.3f us each\n", indexed.done / indexed.seconds,
                1e6 * indexed.seconds / static_cast<double>(indexed.done));
    // A name not found is a wrong result, not a slow one.
    if (byName.found != byName.done || indexed.found != indexed.done) {
        std::fprintf(stderr, "names not found: %ld\n",
                     byName.done - byName.found + indexed.done - indexed.found);
        return 1;
    }
    BenchVerdict verdict;
    verdict.check(best < 0.5, "load under 0.5 s (%.3f s)", best);
    verdict.check(lookupUs < 1.0, "lookup by name under 1 us (%.3f us)", lookupUs);
    return verdict.exitCode();
}
