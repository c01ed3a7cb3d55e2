// The history ring, its log file and the logger settings file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "comhand_support.h"
#include "comm/history_ring.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "progress_recorder.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

// A file that cannot be opened gives an empty vector, not an error, so a size check on the result
// also catches a missing file.
std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// The caller must make sure that four bytes exist from at onwards. The top byte is cast before its
// shift because 0x80 or more, shifted by 24, does not fit a signed int.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<uint32_t>(b[at + 3])
                                                                                 << 24;
}

// Walks the records: every length field must lead exactly to the end.
int walkRecords(const std::vector<uint8_t>& records, std::vector<uint8_t>* kinds = nullptr) {
    // A record opens with 8 bytes that hold its whole length in bytes 0 and 1, low byte first, and
    // its kind in byte 2. A 5-byte received frame thus makes a record of 13.
    size_t at = 0;
    int n = 0;
    while (at + 8 <= records.size()) {
        const size_t length = records[at] | records[at + 1] << 8;
        // A length below 8 cannot cover its own header, and 0 would keep the loop on the same
        // record for ever.
        if (length < 8 || at + length > records.size()) return -1;
        if (kinds != nullptr) kinds->push_back(records[at + 2]);
        at += length;
        ++n;
    }
    // One to seven bytes left over are a cut record and count as broken too; no records at all
    // give 0.
    return at == records.size() ? n : -1;
}

class HistoryTest : public ::testing::Test {
  protected:
    // The settings file is found through XNR_SAV, so each test starts in its own folder without
    // one.
    void SetUp() override { ::setenv("XNR_SAV", dir.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XNR_SAV"); }
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
};

// The requested size of 10 is raised to 1000. At 13 bytes each, 76 records (988 bytes) fit and a
// 77th would need 1001, so the 500 appends wrap several times. Walking the records after each
// append also catches a state that is broken only while the oldest ones are being dropped.
TEST_F(HistoryTest, AFullRingKeepsTheNewestWholeRecords) {
    HistoryRing ring({}, dir.file("h.log"), 10);
    EXPECT_EQ(ring.capacity(), 1000u);
    const uint8_t frame[5] = {0xAA, 4, 0, 0, 0xAE}; // 13-byte records
    for (int i = 0; i < 500; ++i) {
        ring.logReceived(frame);
        const auto records = ring.records();
        ASSERT_EQ(walkRecords(records), static_cast<int>(ring.count())) << i;
    }
    EXPECT_TRUE(ring.wrapped());
    EXPECT_EQ(ring.count(), 999u / 13);
}

// The oversized record must be counted as skipped and dropped before any room is made for it: the
// small record logged earlier is still there.
TEST_F(HistoryTest, ARecordLargerThanTheRingIsSkipped) {
    HistoryRing ring({}, dir.file("h.log"), 1000);
    const uint8_t frame[5] = {0xAA, 4, 0, 0, 0xAE};
    ring.logReceived(frame);
    std::array<uint8_t, XnrSlaveTableBytes> table{};
    ring.logSlaveTable(1, table); // 1804 bytes: can never fit
    EXPECT_EQ(ring.skipped(), 1u);
    EXPECT_EQ(ring.count(), 1u);
    EXPECT_EQ(walkRecords(ring.records()), 1);
}

TEST_F(HistoryTest, SavingWritesTheHeaderAndTheWrappedRecordsWhole) {
    struct Case {
        const char* name;
        int records;
    };
    // 300 frames of 6 bytes are 1800 bytes for a ring of 1000, so the second case surely wraps.
    const Case cases[] = {{"empty ring", 0}, {"wrapped ring", 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".log");
        HistoryRing ring({}, path, 1000);
        for (int i = 0; i < c.records; ++i) {
            const uint8_t frame[6] = {0xAA, 5, 0, static_cast<uint8_t>(i), 0, 0};
            ring.logSent(static_cast<uint32_t>(i), 2, frame);
        }
        HistoryHeaderInfo info;
        info.rootDir = "/db/";
        copyField(info.slaves[3].name, sizeof info.slaves[3].name, "S3", 2);
        // Must exist before saveToFile runs, and is new in each pass, so that exactly one window
        // is expected.
        test::ProgressRecorder progress;
        ASSERT_EQ(ring.saveToFile(info), 0);
        const auto bytes = readAll(path);
        ASSERT_GE(bytes.size(), HistoryHeaderSize);
        // Numbers in the header are low byte first: the record count stands at 48 and the size of
        // the record part at 52. Slave names lie 56 bytes apart from 268, so slave 3 is at 268 +
        // 168 = 436, and the setup record starts at 2060.
        EXPECT_EQ(le32(bytes, 0), 2680u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 4)), HistoryFileTitle);
        EXPECT_EQ(le32(bytes, 44), 8u);
        EXPECT_EQ(le32(bytes, 48), ring.count());
        EXPECT_EQ(le32(bytes, 52), bytes.size() - HistoryHeaderSize);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 68)), "/db/");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 268 + 3 * 56)), "S3");
        EXPECT_EQ(le32(bytes, 2060), 1u); // the setup record's port
        const std::vector<uint8_t> records(bytes.begin() + HistoryHeaderSize, bytes.end());
        EXPECT_EQ(walkRecords(records), static_cast<int>(ring.count()));
        EXPECT_EQ(records, ring.records());
        // One window for the save, stepped to the record bytes written
        // (after each piece: a wrapped ring is written in two), then closed.
        const auto windows = progress.windows();
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(windows[0].title, "save: " + path);
        EXPECT_EQ(windows[0].range, static_cast<int32_t>(records.size()));
        EXPECT_EQ(windows[0].width, 400);
        EXPECT_EQ(windows[0].height, 100);
        EXPECT_EQ(windows[0].steps.size(), c.records == 0 ? 0u : 2u);
        if (!windows[0].steps.empty()) {
            EXPECT_EQ(windows[0].steps.back(), static_cast<int32_t>(records.size()));
        }
        EXPECT_TRUE(windows[0].closed);
    }
}

// The file is 404 bytes: the name field, then the size at 400. The 10 comes back unchanged,
// because the minimum of 1000 is applied by the ring and not by loading or saving.
TEST_F(HistoryTest, TheSettingsFileHoldsNameAndSize) {
    EXPECT_EQ(std::string(loadHisParam().fileName), "xnr.log"); // missing: defaults
    EXPECT_EQ(loadHisParam().maxSize, 2000000u);
    HisParamRecord r = defaultHisParam();
    std::strcpy(r.fileName, "trace.log");
    r.maxSize = 10;
    ASSERT_EQ(saveHisParam(r), 0);
    const auto bytes = readAll(dir.file("hisparam.sav"));
    ASSERT_EQ(bytes.size(), 404u);
    EXPECT_EQ(le32(bytes, 400), 10u);
    const HisParamRecord back = loadHisParam();
    EXPECT_EQ(std::string(back.fileName), "trace.log");
    EXPECT_EQ(back.maxSize, 10u);
}

// The file comes from outside: a huge size or a name leading elsewhere does
// not reach the ring. What the dialog sets is kept as given.
TEST_F(HistoryTest, ADamagedSettingsFileIsBounded) {
    // Builds the raw file without saveHisParam, so it can hold what a normal save would not. A
    // name as long as the field leaves no terminating zero, which the "unterminated" case needs.
    auto record = [](const std::string& name, uint32_t size) {
        std::string bytes(HisParamRecordSize, '\0');
        std::memcpy(bytes.data(), name.data(), std::min(name.size(), HisFileNameSize));
        for (int i = 0; i < 4; ++i)
            bytes[HisFileNameSize + i] = static_cast<char>(size >> (8 * i));
        return bytes;
    };
    // Loading keeps only the part after the last slash or backslash, and falls back to xnr.log
    // when that leaves nothing usable, as with ".." or an empty name. Sizes above HisMaxRingBytes
    // are cut to it, while the limit itself passes.
    const struct {
        const char* what;
        std::string name;
        uint32_t size;
        std::string wantName;
        uint32_t wantSize;
    } cases[] = {
        {"huge size", "big.log", 0xFFFFFFFF, "big.log", HisMaxRingBytes},
        {"largest size", "a.log", HisMaxRingBytes, "a.log", HisMaxRingBytes},
        {"relative path", "../../outside/evil.log", 5000, "evil.log", 5000},
        {"absolute path", "/etc/evil.log", 5000, "evil.log", 5000},
        {"backslash path", "C:\\logs\\w.log", 5000, "w.log", 5000},
        {"parent directory", "..", 5000, "xnr.log", 5000},
        {"empty", "", 5000, "xnr.log", 5000},
        {"unterminated", std::string(HisFileNameSize, 'n'), 5000, std::string(HisFileNameEditChars, 'n'),
         5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(plat::writeFileAtomic(dir.file(HisParamFileName), record(c.name, c.size)));
        const HisParamRecord r = loadHisParam();
        EXPECT_EQ(std::string(r.fileName), c.wantName);
        EXPECT_EQ(r.maxSize, c.wantSize);
    }

    // The same bounds must hold through the driver: the file is written before the driver is
    // built, and the log then appears under its bare name in the test's folder.
    ASSERT_TRUE(plat::writeFileAtomic(dir.file(HisParamFileName), record("../x/evil.log", 0xFFFFFFFF)));
    TestDriver driver(1, "", "", dir.file("com.sav"), dir.file("wddb.sav"));
    ASSERT_EQ(driver.createHistory(), 0);
    EXPECT_EQ(driver.historySettings().maxSize, HisMaxRingBytes);
    driver.stopHistory();
    EXPECT_TRUE(std::filesystem::exists(dir.file("evil.log")));

    // Settings given by a call are not reduced to a bare name: the log goes to the sub folder,
    // which is made beforehand.
    HisParamRecord chosen = driver.historySettings();
    const std::string elsewhere = dir.file("sub/chosen.log");
    ASSERT_TRUE(plat::makeDirectories(dir.file("sub")));
    std::strcpy(chosen.fileName, elsewhere.c_str());
    chosen.maxSize = 5000;
    driver.setHistorySettings(chosen);
    ASSERT_EQ(driver.createHistory(), 0);
    driver.stopHistory();
    EXPECT_TRUE(std::filesystem::exists(elsewhere));
}

// The writer appends without pause while the ring is saved 20 times. Count and records in the file
// must come from one moment, or the walk would not match the header.
TEST_F(HistoryTest, AppendingWhileSavingIsClean) {
    HistoryRing ring({}, dir.file("busy.log"), 5000);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const uint8_t frame[5] = {0xAA, 4, 1, 0, 0xAF};
        while (!stop.load())
            ring.logReceived(frame);
    });
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ring.saveToFile({}), 0);
    stop.store(true);
    writer.join();
    const auto bytes = readAll(dir.file("busy.log"));
    const std::vector<uint8_t> records(bytes.begin() + HistoryHeaderSize, bytes.end());
    // Compared with the count in the file and not with ring.count(), since the writer may have
    // gone on after the last save.
    EXPECT_EQ(walkRecords(records), static_cast<int>(le32(bytes, 48)));
}

TEST_F(HistoryTest, AShortSessionIsLogged) {
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
    // Declared before the driver, so it is destroyed after it: the driver's link is built on this
    // engine.
    sim::SimEngine engine(specs);
    TestDriver driver(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    HisParamRecord p = driver.historySettings();
    std::strcpy(p.fileName, dir.file("session.log").c_str());
    p.maxSize = 10;
    driver.setHistorySettings(p);
    // The history starts before the link opens, so both reads below are logged.
    ASSERT_EQ(driver.createHistory(), 0);
    EXPECT_EQ(driver.historySettings().maxSize, 1000u); // raised to the minimum
    driver.applyComSetup(fastSetup(ModeRs232));
    ASSERT_EQ(driver.openCommunication(std::make_unique<SimInProcLink>(engine)), 0);
    uint32_t v = 0;
    EXPECT_EQ(driver.readVarAtAddress(0, 0x2020, v), 0);
    EXPECT_EQ(driver.readVarAtAddress(0, 0x2020, v), 0);
    // The log file is read only after this call, while the link is still open.
    driver.stopHistory();
    EXPECT_FALSE(driver.historyRunning());
    const auto bytes = readAll(dir.file("session.log"));
    ASSERT_GT(bytes.size(), HistoryHeaderSize);
    EXPECT_EQ(le32(bytes, 0), 2680u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 4)), HistoryFileTitle);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 268)), "X"); // slave 0
    EXPECT_EQ(
        le32(bytes, 2060 + 12),
        static_cast<uint32_t>(fastSetup(ModeRs232).answerTimeoutMs)); // the active setup's answer time-out
    std::vector<uint8_t> kinds;
    const std::vector<uint8_t> records(bytes.begin() + HistoryHeaderSize, bytes.end());
    EXPECT_EQ(walkRecords(records, &kinds), static_cast<int>(le32(bytes, 48)));
    // The reads went out (kind 1, with user word and mode) and came back (kind 2).
    EXPECT_GE(std::count(kinds.begin(), kinds.end(), HistorySent), 2);
    // Lower bounds, so other traffic in the log does not fail the test.
    EXPECT_GE(std::count(kinds.begin(), kinds.end(), HistoryReceived), 2);
    driver.closeCommunication();
}

} // namespace
