#pragma once
// The parameter-compare tests' network: word-addressed slaves with a saved
// parameter block and a normal slave whose controller program has an init
// source, in front of the simulated controllers in-process.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "comm/xnr_database.h"
#include "firmware/core/param_compare.h"
#include "tests/comm/comhand_support.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/sim_engine.h"
#include "tools/simctl/xnr_adapter.h"

namespace bsetest {

enum : int {
    SlaveBlock = 0,  // word-addressed, saved block of 32 words
    SlaveTwo = 1,    // word-addressed, only two of the three markers
    SlaveOther = 3,  // word-addressed, its own saved block
    SlaveFull = 5,   // word-addressed, block of exactly 1024 words, 5001 elements
    SlaveOver = 6,   // word-addressed, block of 1025 words
    SlaveSource = 7, // normal core, controller program with an init source
};

constexpr unsigned BlockStart = 0x3000;
constexpr unsigned BlockFlash = 0x5000;

inline std::vector<std::string> blockVariables(unsigned endOffset, bool withFlash = true, bool big = false) {
    using xnrfix::varLine;
    std::vector<std::string> v = {
        varLine(xnrfix::modelId(13), 0x2F00, 4, 1),
        varLine("SAVE_PARAM_RAM_ST", BlockStart, 4, 1),
        varLine("a16", 0x400000 + BlockStart + 2, 2, 1),
        varLine("b32", BlockStart + 4, 4, 1),
        varLine("cflt", 0x20000000 + BlockStart + 6, 4, 1),
        varLine("d64", 0x800000 + BlockStart + 8, 8, 1),
        varLine("arr", BlockStart + 12, 4, 3),
        varLine("spare1", BlockStart + 18, 4, 1),
        varLine("dspare", BlockStart + 18, 4, 1),
        varLine("SPARE", BlockStart + 20, 4, 1),
        varLine("mySpare", BlockStart + 22, 4, 1),
        varLine("e64f", 0x20800000 + BlockStart + 24, 8, 1),
        varLine("p4", 0x10000000 + BlockStart + 28, 4, 1),
        varLine("SAVE_PARAM_RAM_END", BlockStart + endOffset, 4, 1),
        varLine("atEnd", BlockStart + endOffset, 4, 1),
        varLine("outside", BlockStart + endOffset + 2, 4, 1),
        varLine("comclrpage", 0x2F10, 4, 1),
    };
    if (withFlash) v.push_back(varLine("SAVE_PARAM_FALSH", BlockFlash, 4, 1));
    if (big) v.push_back(varLine("big", 0x400000 + BlockStart + 40, 2, 5001));
    return xnrfix::sortedLines(v);
}

inline std::string writeBseDb(const std::string& parent) {
    const std::string root = parent + "/bsedb/";
    xnrfix::writeLines(root + "system.xnr", {"WS 0", "WT 1", "WO 3", "WF 5", "WX 6", "K7 7 prog"}, false);
    xnrfix::writeLines(root + "WS/WS.vrs", blockVariables(30), false);
    xnrfix::writeLines(root + "WT/WT.vrs", blockVariables(30, false), false);
    xnrfix::writeLines(root + "WO/WO.vrs", blockVariables(30), false);
    xnrfix::writeLines(root + "WF/WF.vrs", blockVariables(1022, true, true), false);
    xnrfix::writeLines(root + "WX/WX.vrs", blockVariables(1023), false);
    using xnrfix::varLine;
    xnrfix::writeLines(
        root + "K7/K7.vrs",
        xnrfix::sortedLines({varLine(xnrfix::modelId(7), 0x2F00, 4, 1), varLine("gain", 0x2000, 4, 1),
                             varLine("x", 0x2010, 4, 4), varLine("f", 0x20002020, 4, 1),
                             varLine("k", 0x2030, 4, 1), varLine("h", 0x2040, 4, 1),
                             varLine("a_very_long_parameter_name_30", 0x2050, 4, 1)}),
        false);
    xnrfix::writeLines(root + "K7/prog/user_.lbl", {}, false);
    xnrfix::writeLines(root + "K7/prog/user_.msg", {}, false);
    return root;
}

// The driver, counting how often background traffic is held and resumed.
class BseDriver : public comtest::TestDriver {
  public:
    using comtest::TestDriver::TestDriver;
    // The receive thread calls the overrides: close before this part goes.
    ~BseDriver() override { closeCommunication(); }
    int waitIdle(int reason) override {
        ++idles;
        return comtest::TestDriver::waitIdle(reason);
    }
    void resume() override {
        ++resumes;
        comtest::TestDriver::resume();
    }
    std::atomic<int> idles{0}, resumes{0};
};

class BseFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        root = writeBseDb(dir.path());
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        driver = std::make_unique<BseDriver>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        // The shared generous answer time-out: a sanitizer build on a loaded
        // machine has kept an in-process answer from the receive loop for
        // longer than 300 ms, and a load then failed with "Communication Fail".
        driver->applyComSetup(comtest::fastSetup(ModeRs232));
        ASSERT_EQ(driver->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
    }
    void TearDown() override { driver.reset(); }

    // Runs `use` on the driver's database.
    template <class F> void withDb(F use) {
        driver->withDatabase([&](const XnrDataBase* db) {
            ASSERT_NE(db, nullptr);
            use(*db);
        });
    }
    // Writes 16-bit words into a slave's memory from a word address.
    void pokeWords(int slave, uint32_t address, const std::vector<uint16_t>& words) {
        for (size_t i = 0; i + 1 < words.size(); i += 2)
            engine->write32(slave, address + static_cast<uint32_t>(i),
                            static_cast<uint32_t>(words[i]) | static_cast<uint32_t>(words[i + 1]) << 16);
    }

    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    // A fake clock in milliseconds, for a test whose host sleeps on it and
    // runs the engine's firmware on it as well (it outlives the engine).
    std::atomic<int64_t> fakeMs{0};
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<BseDriver> driver;
};

} // namespace bsetest
