// Saving RAM to flash through "comclrpage" against the simulated firmware.
#include <gtest/gtest.h>

#include "firmware/core/param_save_run.h"
#include "tests/firmware/bse_support.h"
#include "tools/simctl/param_save.h"

namespace {

using namespace bsetest;

// One recorded output call. overwrite tells a replaced line from a new one, so a countdown that
// rewrites a single line on screen still leaves one record per update here.
struct ParamSaveLine {
    std::string text;
    BseColour colour;
    bool overwrite;
};

// Stands in for the window that normally runs a save. Printed lines are kept in a list and time
// comes from the test, while restore and compare go through the real helpers and the driver to the
// simulated slave.
class ParamSaveTestHost : public ParamSaveHost {
  public:
    ParamSaveTestHost(comtest::TestDriver& net, int slave, std::atomic<int64_t>& clock)
        : now(clock), net_(net), slave_(slave) {}
    int64_t nowMs() override { return now; }
    // The fake clock moves on once the driver's link recovery (on real time)
    // lets requests through again: else a fast machine counts the whole
    // time-out down while the link pauses after an unanswered read.
    void sleepMs(long ms) override {
        // The wait is bounded to 10 s of real time, so a link that stays failed gives a test
        // failure here, not a hang.
        EXPECT_TRUE(comtest::waitUntil([&] { return !net_.linkMarkedFailed(); }, std::chrono::seconds(10)));
        // step makes each sleep longer on the fake clock alone. With step 6000 one call takes a
        // little over 6 s off the time-out without any real delay.
        now += ms + step;
    }
    void printLine(const std::string& text, BseColour colour) override {
        lines.push_back({text, colour, false});
    }
    void overwriteLine(const std::string& text, BseColour colour) override {
        lines.push_back({text, colour, true});
    }
    // Com errors land in the same list as printed lines, so has() can look them up like other
    // output.
    void reportComError(int code, const std::string& name) override {
        lines.push_back({"status 0: " + std::to_string(code) + " " + name, BseColour::Red, false});
    }
    int restoreUndone() override {
        // The helper wants a row to report through. The host has no use for it, so it is dropped
        // on return.
        size_t row = 0;
        return restoreUndoneRows(net_, slave_, rows, flash, row);
    }
    bool hasUndone() override { return countBseEntries(rows).undone > 0; }
    void refreshCompare(int& errors, int& modified) override {
        int32_t length = 0;
        std::string missing;
        // errors becomes a plain 0 or 1 and is no count of failed reads. ram and flash are
        // refilled here and must be read before the rows are compared with them.
        errors = readSaveParamBlocks(net_, slave_, ram, flash, length, missing) != 0 ? 1 : 0;
        for (BseEntry& e : rows)
            compareFlashEntry(e, ram, flash, false, true);
        // Counted after the loop, since each compareFlashEntry call may change its row's state.
        modified = countBseEntries(rows).modified;
    }
    // Text must match to the last character, trailing blanks included, and the colour must match
    // too. Whether the line was printed or overwritten plays no part.
    bool has(const std::string& text, BseColour colour) const {
        for (const auto& l : lines)
            if (l.text == text && l.colour == colour) return true;
        return false;
    }
    int timeLines() const {
        int n = 0;
        // rfind with position 0 can match at the start alone, which makes it a prefix test.
        // Printed and overwritten lines both count.
        for (const auto& l : lines)
            n += l.text.rfind("Time left ", 0) == 0 ? 1 : 0;
        return n;
    }

    std::vector<BseEntry> rows;
    std::vector<uint16_t> ram, flash;
    std::vector<ParamSaveLine> lines;
    // A reference to the fixture's counter, so time runs on from one host to the next in a test
    // and does not start again at zero.
    std::atomic<int64_t>& now; // shared with the simulated firmware
    long step = 0;

  private:
    comtest::TestDriver& net_;
    int slave_;
};

} // namespace

TEST_F(BseFixture, SaveRamToFlash) {
    constexpr uint32_t saveValue = sim::SimParamSaveValue;
    // The save's silence ends on the clock the run counts its time-out on.
    engine->setFirmwareClock(
        [this] { return sim::FlashClock::time_point(std::chrono::milliseconds(fakeMs.load())); });
    // The address is looked up from the loaded slave data, so the test holds no fixed number for
    // it.
    const uint32_t clr = *engine->addressOf(SlaveBlock, "comclrpage");
    // Writes to "comclrpage" since `from` (any write command).
    auto writesOfOne = [&](size_t from) {
        size_t n = 0;
        const auto entries = engine->log().entries();
        for (size_t i = from; i < entries.size(); ++i) {
            const auto& b = entries[i].bytes;
            if (entries[i].direction != sim::Direction::Received || b.size() < 11) continue;
            // Bytes 4 to 6 hold a 24-bit address, high byte first: 01 23 45 gives 0x012345. The
            // length test above must come first, because it keeps these reads inside the message.
            const uint32_t a = static_cast<uint32_t>(b[4]) << 16 | b[5] << 8 | b[6];
            // The message carries 24 address bits, so the top byte of clr is masked off before
            // comparing.
            if (a == (clr & 0xFFFFFF) && b[1] == 11) ++n;
        }
        return n;
    };
    // Word i holds 0x200 + i, which makes every expected value below easy to derive. The 32-bit
    // value at offset 4 is words 5 and 4, that is 0x02050204.
    std::vector<uint16_t> block(34);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint16_t>(0x200 + i);
    // Flash gets the untouched pattern first. The two changes that follow go to RAM alone and give
    // exactly two modified rows.
    pokeWords(SlaveBlock, BlockFlash, block);
    block[4] = 0x7777;  // b32 differs
    block[12] = 0x1212; // arr[0] differs
    pokeWords(SlaveBlock, BlockStart, block);

    // Fills the host's table and checks the starting state. A failed ASSERT inside leaves this
    // lambda and not the test, so the block that called it would still go on.
    auto prepared = [&](ParamSaveTestHost& host) {
        std::string missing;
        driver->withDatabase(
            [&](const XnrDataBase* db) { buildFlashCompareTable(*db, SlaveBlock, host.rows, missing); });
        int errors = 0, modified = 0;
        host.refreshCompare(errors, modified);
        ASSERT_EQ(modified, 2);
    };

    {
        SCOPED_TRACE("unset save value: nothing is written");
        ParamSaveTestHost host(*driver, SlaveBlock, fakeMs);
        prepared(host);
        // Taken after the compare, so that its own traffic does not count towards the save.
        const size_t logFrom = engine->log().entries().size();
        EXPECT_EQ(runParamSave(*driver, SlaveBlock, std::nullopt, host), 1);
        EXPECT_EQ(engine->paramSaves(SlaveBlock), 0);
        EXPECT_EQ(writesOfOne(logFrom), 0u);
        // Zero idles shows that the run gave up before it paused the driver's other traffic.
        EXPECT_EQ(driver->idles.load(), 0);
    }
    {
        SCOPED_TRACE("one undone row: flash value back to RAM, no write of 1, then the save");
        sim::ParamSaveConfig c;
        // 3 ms on the fake clock. It passes through the host's sleeps, not through real time.
        c.silence = std::chrono::milliseconds(3);
        engine->setParamSave(SlaveBlock, c);
        ParamSaveTestHost host(*driver, SlaveBlock, fakeMs);
        prepared(host);
        // The name starts with a blank, as the table builds it. Undoing this row makes hasUndone()
        // true, which leads the run to restore the row and leave out the write of 1.
        for (BseEntry& e : host.rows)
            if (e.name == " b32") toggleUndoState(e);
        const size_t logFrom = engine->log().entries().size();
        EXPECT_EQ(runParamSave(*driver, SlaveBlock, saveValue, host), 0);
        EXPECT_EQ(writesOfOne(logFrom), 1u) << "only the save command";
        EXPECT_EQ(engine->paramSaves(SlaveBlock), 1);
        // RAM held 0x7777 in word 4. After the restore the value is the flash pattern again, words
        // 5 and 4.
        EXPECT_EQ(engine->read32(SlaveBlock, BlockStart + 4), 0x02050204u) << "b32 took its flash value";
        // Word 12 took 0x1212 from RAM, while word 13 keeps 0x020D because it was the same on both
        // sides.
        EXPECT_EQ(engine->read32(SlaveBlock, BlockFlash + 12), 0x020D1212u) << "arr[0] saved from RAM";
        EXPECT_GE(host.timeLines(), 2) << "the reads during the silence went unanswered";
        EXPECT_TRUE(host.has("Save ended                  ", BseColour::Blue));
        EXPECT_TRUE(host.has("Compare...", BseColour::Blue));
        EXPECT_TRUE(host.has("Save RAM to flash ended succesfully", BseColour::Blue));
        // Each pause of the driver's traffic must be paired with a resume, after success as well
        // as after the failures below.
        EXPECT_EQ(driver->idles.load(), driver->resumes.load());
    }
    {
        SCOPED_TRACE("no undone row: 1 first; the firmware's error value");
        sim::ParamSaveConfig c;
        c.silence = std::chrono::milliseconds(0);
        // The simulated firmware reports this value as its result, and the run must turn it into
        // the text checked below.
        c.result = 7;
        engine->setParamSave(SlaveBlock, c);
        ParamSaveTestHost host(*driver, SlaveBlock, fakeMs);
        // block still holds 0x7777 and 0x1212 from above, so this poke also puts the old b32
        // difference back into RAM. No row is toggled, so none is undone.
        block[6] = 0x6666;
        pokeWords(SlaveBlock, BlockStart, block);
        std::string missing;
        driver->withDatabase(
            [&](const XnrDataBase* db) { buildFlashCompareTable(*db, SlaveBlock, host.rows, missing); });
        const size_t logFrom = engine->log().entries().size();
        EXPECT_EQ(runParamSave(*driver, SlaveBlock, saveValue, host), 1);
        EXPECT_EQ(writesOfOne(logFrom), 2u) << "1, then the save command";
        EXPECT_TRUE(host.has("Fail , error code =7             ", BseColour::Red));
        EXPECT_EQ(driver->idles.load(), driver->resumes.load());
    }
    {
        SCOPED_TRACE("15 s without an answer on the fake clock");
        sim::ParamSaveConfig c;
        c.endless = true;
        engine->setParamSave(SlaveBlock, c);
        ParamSaveTestHost host(*driver, SlaveBlock, fakeMs);
        // Starting from 15 s, each round takes about 6 s: 15, 9, 3, then -3, where the run gives
        // up. That is why four time lines are expected.
        host.step = 6000;
        std::string missing;
        driver->withDatabase(
            [&](const XnrDataBase* db) { buildFlashCompareTable(*db, SlaveBlock, host.rows, missing); });
        EXPECT_EQ(runParamSave(*driver, SlaveBlock, saveValue, host), 1);
        EXPECT_TRUE(host.has("Time out", BseColour::Red));
        EXPECT_EQ(host.timeLines(), 4) << "15, 9, 3 and -3 seconds left";
        EXPECT_EQ(driver->idles.load(), driver->resumes.load());
        // Traffic runs again: once the link's recovery from the silence is
        // through, a read of another variable is answered.
        c.endless = false;
        engine->setParamSave(SlaveBlock, c);
        uint32_t v = 0;
        // Retried for up to 10 s of real time, because the link recovers on the real clock. Only
        // the return code is checked; the value read is of no interest.
        EXPECT_TRUE(
            comtest::waitUntil([&] { return driver->readVarAtAddress(SlaveBlock, BlockStart + 4, v) == 0; },
                               std::chrono::milliseconds(10000)));
    }
}
