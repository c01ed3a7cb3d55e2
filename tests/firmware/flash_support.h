#pragma once
// The firmware tools' tests: a database of one slave per addressing form in
// front of the simulated controller network in-process, and a host that
// records what the flash steps show and ask, on a fake clock.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "comm/boot_status_listener.h"
#include "comm/load_kind_table.h"
#include "comm/xnr_database.h"
#include "firmware/core/flash_steps.h"
#include "tests/comm/comhand_support.h"
#include "tools/simctl/xnr_adapter.h"

namespace flashtest {

using namespace std::chrono_literals;

// Slaves of the test network.
enum : int {
    SlaveNormal = 0,   // core 7, 24-bit addresses
    SlaveWord = 1,     // core 13, 16-bit memory units
    SlaveDouble = 2,   // core 19, 32-bit flash units
    SlaveByte = 3,     // core 2: the boot program is written in byte mode
    SlaveCore12 = 4,   // core 12 behind slave 0 on the serial line
    SlaveCore8 = 5,    // core 8
    SlaveBadPage = 6,  // core 7 whose "pagenum" keeps only 16 bits
    SlaveFirmName = 7, // core 7 with a protected firmware name
    SlaveEcat = 8,     // core 7 with an EtherCAT interface
    SlavePlain = 9,    // core 7 without the flash command variable
};

constexpr uint32_t TestClearValue = sim::SimFlashClearValue;
constexpr uint32_t FirmNameAddress = 0x2200;

struct SlaveDef {
    int number;
    const char* name;
    int core;
};
constexpr SlaveDef TestSlaves[] = {
    {SlaveNormal, "M7", 7},   {SlaveWord, "W13", 13}, {SlaveDouble, "E19", 19}, {SlaveByte, "B2", 2},
    {SlaveCore12, "C12", 12}, {SlaveCore8, "C8", 8},  {SlaveBadPage, "P7", 7},  {SlaveFirmName, "F7", 7},
    {SlaveEcat, "K7", 7},     {SlavePlain, "N7", 7},
};

inline std::vector<std::string> flashVariables(const SlaveDef& s) {
    const unsigned step = isWordAddressedCore(s.core) ? 4 : 2;
    std::vector<std::string> lines;
    unsigned at = 0x2000;
    auto add = [&](const std::string& name, unsigned length = 1) {
        lines.push_back(xnrfix::varLine(name, at, 4, length));
        at += step * 8;
    };
    for (const char* n :
         {"bootst", "stopcnt", "starchk", "csumresult", "sizeresult", "pagesafe", "comclrpage", "comreboot",
          "wrflerrs", "clrmode", "sw_reset", "SS2", "pp", "task_st", "tmask", "status_bak", "storever"})
        add(n);
    if (s.number == SlaveBadPage)
        lines.push_back(xnrfix::varLine("pagenum", 0x100010, 2, 1));
    else
        add("pagenum");
    if (s.number != SlavePlain) {
        for (const char* n : {"fl_com", "fl_d_id", "fl_m_id", "fl_protect_err"})
            add(n);
        add("fl_prot_data", 8);
    }
    if (s.number == SlaveEcat) add("espi_ab_base");
    if (s.number == SlaveFirmName) lines.push_back(xnrfix::varLine("APPLNAMEADDR", FirmNameAddress, 4, 4));
    lines.push_back(xnrfix::varLine("page0", loadKindRow(s.core, LoadKindBdp)->start, 4, 1));
    lines.push_back(xnrfix::varLine(xnrfix::modelId(s.core), 0x2F00, 4, 1));
    return xnrfix::sortedLines(lines);
}

// The database; returns its root (with the trailing separator).
inline std::string writeFlashDb(const std::string& parent) {
    const std::string root = parent + "/flashdb/";
    std::vector<std::string> system = {"// flash test network"};
    for (const SlaveDef& s : TestSlaves) {
        system.push_back(std::string(s.name) + " " + std::to_string(s.number) + " prog");
        xnrfix::writeLines(root + s.name + "/" + s.name + ".vrs", flashVariables(s), false);
        xnrfix::writeLines(root + s.name + "/prog/user_.lbl", {}, false);
        xnrfix::writeLines(root + s.name + "/prog/user_.msg", {}, false);
    }
    xnrfix::writeLines(root + "system.xnr", system, false);
    return root;
}

// An image file: the words (with "$" lines before the given word indexes),
// then the attribute line with `name`, the given sum and size (or the true ones).
struct ImageSpec {
    ImageSpec(std::vector<uint16_t> w, std::string n, std::vector<std::pair<size_t, uint32_t>> s = {},
              int64_t checksum = -1, int64_t words_ = -1)
        : words(std::move(w)), name(std::move(n)), sections(std::move(s)), sum(checksum), size(words_) {}
    std::vector<uint16_t> words;
    std::string name;
    std::vector<std::pair<size_t, uint32_t>> sections; // before word index, address
    int64_t sum = -1;
    int64_t size = -1;
};

inline std::string imageText(const ImageSpec& spec) {
    std::string text;
    uint32_t sum = 0;
    char buf[160];
    for (size_t i = 0; i < spec.words.size(); ++i) {
        for (const auto& [at, address] : spec.sections)
            if (at == i) {
                std::snprintf(buf, sizeof buf, "$A%08x\n", address);
                text += buf;
            }
        std::snprintf(buf, sizeof buf, "%04x\n", spec.words[i]);
        text += buf;
        sum += spec.words[i];
    }
    std::snprintf(buf, sizeof buf, "//KSL_VERSION: %s %08x %ld 14 12 2026 21 30 5\n", spec.name.c_str(),
                  spec.sum >= 0 ? static_cast<uint32_t>(spec.sum) : sum,
                  spec.size >= 0 ? static_cast<long>(spec.size) : static_cast<long>(spec.words.size()));
    text += buf;
    return text;
}

inline std::vector<uint16_t> testWords(size_t n, uint16_t seed) {
    std::vector<uint16_t> w(n);
    for (size_t i = 0; i < n; ++i)
        w[i] = static_cast<uint16_t>(seed * 7919u + i * 40503u);
    return w;
}

inline void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct PrintedLine {
    std::string text;
    uint32_t colour;
};

class FlashTestHost : public FlashHost, public BootStatusListener {
  public:
    void printLine(const std::string& text, uint32_t colour, int column) override {
        if (column == 0) {
            lines.push_back({text, colour});
            columns.push_back(pending);
            pending = {};
        } else if (column < 3) {
            pending[static_cast<size_t>(column)] = {text, colour};
        }
    }
    void stepBackRow() override {}
    void clearMessages() override { ++clears; }
    void showBusy(const std::string&, uint32_t) override {}
    void showProgress(int, int, uint32_t) override {}
    void stepProgress(int) override {}
    void hideProgress() override {}
    bool pumpMessages() override { return ++pumps == escAtPump; }
    void letPaintThrough() override {}
    // The fake clock; the 1 ms turns of the boot wait also wait (at most
    // that long) for a scan answer that changes the mode.
    void sleepMs(long ms) override {
        now += ms;
        if (ms <= 1) {
            std::unique_lock g(modeMutex_);
            modeChanged_.wait_for(g, std::chrono::milliseconds(ms), [&] { return modeSeen_; });
            modeSeen_ = false;
        }
    }
    int64_t nowMs() override { return now; }
    int modeState() override { return mode.load(); }
    void clearModePending() override {}
    void setOperationRunning(bool) override {}
    void enableButtons(bool) override {}
    void updateControls() override {}
    bool ask(const std::string& text, const std::string& title, FlashQuestion) override {
        asked.push_back(title + ": " + text);
        if (answers.empty()) return true;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void beep() override {}
    void fileUsed() override {}
    void bootStatus(int kind, int, uint32_t) override {
        mode.store(kind);
        std::lock_guard g(modeMutex_);
        modeSeen_ = true;
        modeChanged_.notify_all();
    }

    bool printed(const std::string& text, uint32_t colour) const {
        for (const auto& l : lines)
            if (l.text == text && l.colour == colour) return true;
        return false;
    }
    bool anyRed() const {
        for (const auto& l : lines)
            if (l.colour == FlashRed) return true;
        return false;
    }
    std::string dump() const {
        std::string s;
        for (const auto& l : lines)
            s += l.text + "\n";
        return s;
    }

    std::vector<PrintedLine> lines;
    // Columns 1 and 2 printed with each line of column 0.
    std::vector<std::array<PrintedLine, 3>> columns;
    std::array<PrintedLine, 3> pending{};
    std::vector<std::string> asked;
    std::deque<bool> answers;
    // Read by the simulated firmware as well, on the driver's thread.
    std::atomic<int64_t> now{0};
    int pumps = 0;
    int escAtPump = -1;
    int clears = 0;
    std::atomic<int> mode{FlashModeUnknown};

  private:
    std::mutex modeMutex_;
    std::condition_variable modeChanged_;
    bool modeSeen_ = false;
};

class FlashFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        root = writeFlashDb(dir.path());
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        sim::BootFlashTiming timing;
        timing.rebootSilence = 0ms;
        timing.eraseBusy = 1ms;
        engine->setFlashTiming(-1, timing);
        // The firmware's reboots and erases run on the host's fake clock: an
        // erase ends after as many polls on every machine.
        engine->setFirmwareClock(
            [this] { return sim::FlashClock::time_point(std::chrono::milliseconds(host.now.load())); });
        // Every boot firmware here takes blocks of 28 words.
        for (const SlaveDef& s : TestSlaves)
            engine->write32(s.number, *engine->addressOf(s.number, "SS2"), 1);
        driver =
            std::make_unique<comtest::TestDriver>(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        // The shared generous answer time-out: a sanitizer build on a loaded
        // machine has kept an in-process answer from the receive loop for
        // longer than 300 ms, and a load then failed with "Communication Fail".
        driver->applyComSetup(comtest::fastSetup(ModeRs232));
        ASSERT_EQ(driver->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        steps = std::make_unique<FlashSteps>(*driver, host);
        steps->setClearValue(TestClearValue);
    }
    void TearDown() override {
        driver->removeScanEntry(&host);
        driver.reset();
    }
    // The slave in boot mode or not; with `watch` its mode state follows the
    // scan answers as a loader window's does.
    void useSlave(int slave, bool boot, bool watch = false) {
        // The last slave's watch goes first: an answer of its scan arriving
        // meanwhile would otherwise overwrite the mode set here.
        driver->removeScanEntry(&host);
        steps->setSlave(slave);
        engine->setBoot(slave, boot);
        host.mode = boot ? FlashModeBoot : FlashModeNormal;
        if (watch) driver->addScanEntry(slave, &host, true);
    }
    // Frames of the log since `from` that changed flash or its pages.
    size_t flashTouches(size_t from, int slave) {
        const auto entries = engine->log().entries();
        const auto pagenum = engine->addressOf(slave, "pagenum").value_or(0) & 0xFFFFFF;
        const auto clear = engine->addressOf(slave, "comclrpage").value_or(0) & 0xFFFFFF;
        size_t n = 0;
        for (size_t i = from; i < entries.size(); ++i) {
            const auto& b = entries[i].bytes;
            if (entries[i].direction != sim::Direction::Received || b.size() < 8 || (b[2] & 0x1F) != slave)
                continue;
            const uint8_t cmd = b[3];
            const uint32_t a = static_cast<uint32_t>(b[4]) << 16 | b[5] << 8 | b[6];
            if (cmd == 4 || cmd == 5) ++n;
            if ((cmd == 1 || cmd == 3) && (a == pagenum || a == clear)) ++n;
        }
        return n;
    }
    size_t logSize() { return engine->log().entries().size(); }
    std::string kindFile(int slave, int kind, const std::string& ext) {
        return root + std::string(TestSlaves[slave].name) + "/load" + std::to_string(kind) + "." + ext;
    }
    // The region of (slave, kind): start, attribute address, size in words.
    void region(int slave, int kind, uint32_t& start, uint32_t& end, uint32_t& words) {
        start = loadKindRow(TestSlaves[slave].core, kind)->start;
        driver->withDatabase([&](const XnrDataBase* db) { end = db->flashRegion(slave, kind, &words); });
    }

    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<comtest::TestDriver> driver;
    FlashTestHost host;
    std::unique_ptr<FlashSteps> steps;
};

} // namespace flashtest
