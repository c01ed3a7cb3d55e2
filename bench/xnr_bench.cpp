// Load and lookup speed of the XNR database. Writes a database of 32 slaves
// with 6000 variables each into a temporary directory, builds the database
// from it a few times and looks every name up by name and by element index.
// Goals: a load under 0.5 s, a lookup under 1 us.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "comm/xnr_database.h"
#include "platform/sys/user_prompt.h"
#include "tests/fixtures/xnr_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    const int slaves = 32, vars = 6000;
    const int loads = argc > 1 ? std::atoi(argv[1]) : 5;
    char tmpl[] = "/tmp/xnr-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string root = xnrfix::writeLargeDb(tmpl, slaves, vars);
    plat::StderrPrompt prompt;
    plat::setUserPrompt(&prompt);

    double best = 1e9;
    for (int i = 0; i < loads; ++i) {
        auto t0 = Clock::now();
        XnrDataBase db(root);
        best = std::min(best, secondsSince(t0));
        if (db.errorCount() != 0) {
            std::fprintf(stderr, "load errors: %d\n", db.errorCount());
            return 1;
        }
    }

    XnrDataBase db(root);
    std::vector<std::string> names;
    int count = 0;
    const XnrVariable* table = db.varTable(0, count);
    for (int i = 0; i < count; ++i)
        names.emplace_back(table[i].name);
    long found = 0, lookups = 0;
    auto t0 = Clock::now();
    for (int round = 0; round < 10; ++round) {
        for (int s = 0; s < slaves; ++s) {
            for (const auto& n : names) {
                std::string name = n;
                int kind, access, index;
                int32_t address;
                found += db.lookupVarByName(name, s, kind, address, access, index, true) >= 0;
                ++lookups;
            }
        }
    }
    const double lookupSeconds = secondsSince(t0);
    long indexed = 0;
    t0 = Clock::now();
    for (int s = 0; s < slaves; ++s) {
        for (const auto& n : names) {
            std::string name = n + "[3]";
            int kind, access, index;
            int32_t address;
            found += db.lookupVarByName(name, s, kind, address, access, index) >= 0;
            ++indexed;
        }
    }
    const double indexedSeconds = secondsSince(t0);
    std::filesystem::remove_all(tmpl);

    std::printf("database: %d slaves x %d variables\n", slaves, vars);
    std::printf("load: %.3f s (best of %d; goal < 0.5 s)\n", best, loads);
    std::printf("lookup by name: %.0f lookups/s, %.3f us each (goal < 1 us)\n", lookups / lookupSeconds,
                1e6 * lookupSeconds / lookups);
    std::printf("lookup with element index: %.0f lookups/s, %.3f us each\n", indexed / indexedSeconds,
                1e6 * indexedSeconds / indexed);
    return found == lookups + indexed ? 0 : 1;
}
