// Loads of whole images against the simulated controller: one per
// addressing form, the refusals that must come before anything is erased, and
// loads interrupted at each step, which complete when run again.
#include <gtest/gtest.h>

#include <cstring>

#include "flash_support.h"

using namespace flashtest;

namespace {

// Each test writes an image file into the slave's directory, runs it through the load steps
// against the simulated engine, and then judges three things: the return value, the coloured lines
// the host collected, and what the engine holds in flash. The steps, driver, engine and host come
// from the base fixture and keep their state between the cases of one test. Each case therefore
// selects its slave again and clears the collected lines before it loads.
class LoadFlowTest : public FlashFixture {
  protected:
    // Writes the image of (slave, kind) and returns its path.
    std::string writeImage(int slave, int kind, const std::string& ext, const ImageSpec& spec) {
        const std::string path = kindFile(slave, kind, ext);
        writeText(path, imageText(spec));
        return path;
    }
    // The image was written whole, its attributes at the kind's end.
    void expectLoaded(int slave, int kind, const std::vector<uint16_t>& words, const std::string& name) {
        uint32_t start = 0, end = 0, size = 0;
        region(slave, kind, start, end, size);
        // Only the boot program on cores up to 4 is read in byte mode; the other kinds on those
        // same cores are read word by word.
        const bool byteMode = kind == LoadKindBdp && TestSlaves[slave].core <= 4;
        for (uint32_t i = 0; i < words.size(); ++i)
            if (engine->flashWord(slave, start, i, byteMode) != words[i]) {
                // One differing word is reported and the loop ends, so a shifted image does not
                // give thousands of failures. The failure is not fatal, and the attributes are
                // still checked.
                ADD_FAILURE() << "word " << i << " differs";
                break;
            }
        FirmwareAttributes a;
        int32_t boot = 0;
        ASSERT_EQ(driver->readFirmwareAttributes(slave, kind, a, boot), 1);
        EXPECT_EQ(a.size, words.size());
        // The stored name holds at most 15 characters, so a longer image name is expected cut, not
        // refused.
        EXPECT_EQ(std::string(a.name), name.substr(0, 15));
        // The checksum is the plain sum of the 16-bit words, kept in 32 bits.
        uint32_t sum = 0;
        for (uint16_t w : words)
            sum += w;
        EXPECT_EQ(a.checksum, sum);
    }
    // Puts a boot-file name where the load steps look for the slave's core type, which lets a case
    // pose as another core. The name goes in as four 32-bit values, so at most 16 bytes count and
    // a shorter name is padded with zeros.
    void seedBootName(int slave, const std::string& name) {
        const int core = TestSlaves[slave].core;
        // The name lies behind the end of the boot program's range. Cores from 19 on count two
        // words per address, so their 6 addresses span the same 12 words as on the other cores.
        const uint32_t at = loadKindRow(core, LoadKindBdp)->end + (core >= 19 ? 6 : 12);
        uint32_t values[4] = {};
        std::memcpy(values, name.c_str(), std::min<size_t>(name.size(), 16));
        engine->poke(slave, at, values);
    }
};

} // namespace

TEST_F(LoadFlowTest, LoadsOnEveryAddressingForm) {
    struct Case {
        const char* name;
        int slave;
        int kind;
        const char* ext;
        const char* imageName;
        size_t words;
        bool fromNormal;
    };
    // The first image has 0x8000 + 300 = 33068 words, more than a signed 16-bit count can hold;
    // the others stay small to keep the test quick.
    const Case cases[] = {
        {"normal core", SlaveNormal, LoadKindMdp, "edb", "M7main", 0x8000 + 300, false},
        {"word-addressed core", SlaveWord, LoadKindMdp, "edb", "W13main", 700, false},
        {"double-address core", SlaveDouble, LoadKindMdp, "edb", "E19main", 700, false},
        {"byte-mode boot program", SlaveByte, LoadKindBdp, "edb", "qvbdp_c02", 300, false},
        {"controller program from normal mode", SlaveNormal, LoadKindKsl, "txt", "M7prog", 500, true},
        {"controller program on a word-addressed core", SlaveWord, LoadKindKsl, "txt", "W13prog", 500, false},
        {"controller program on a double-address core", SlaveDouble, LoadKindKsl, "txt", "E19prog", 500,
         false},
    };
    // With this set, each successful load goes on to a compare of its own. The "Compare ended"
    // line and the compareResult() check below depend on it.
    steps->setCompareAfterLoad(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useSlave(c.slave, !c.fromNormal, c.fromNormal);
        host.lines.clear();
        host.asked.clear();
        // The second argument follows the slave, so the slaves do not share one set of words and a
        // load that went to the wrong slave would show.
        const auto words = testWords(c.words, static_cast<uint16_t>(c.slave + 1));
        const std::string path = writeImage(c.slave, c.kind, c.ext, {words, c.imageName});
        EXPECT_EQ(steps->loadFile(c.kind, path, c.ext, false, true), 1) << host.dump();
        EXPECT_TRUE(host.printed("Loading ended successfully", FlashDarkBlue)) << host.dump();
        EXPECT_TRUE(host.printed("Compare ended successfully", FlashGreen)) << host.dump();
        EXPECT_EQ(steps->compareResult(), CompareOk);
        expectLoaded(c.slave, c.kind, words, c.imageName);
        if (c.kind == LoadKindBdp) {
            EXPECT_EQ(host.asked.size(), 1u); // the protected page
        }
        if (c.fromNormal) {
            // Back in normal mode once the reboot is through.
            uint32_t bootst = 1;
            // The reboot takes its time, so the variable is polled. It starts at 1, and only a
            // read that delivers 0 ends the wait with success.
            EXPECT_TRUE(comtest::waitUntil([&] {
                driver->readVarByIndex(c.slave, 52, 0, bootst);
                return bootst == 0;
            }));
        }
    }
    // A word changed in flash: the compare names it; Esc stops a compare.
    useSlave(SlaveNormal, true);
    const auto words = testWords(600, 3);
    const std::string path = writeImage(SlaveNormal, LoadKindMdp, "edb", {words, "M7main"});
    ASSERT_EQ(steps->loadFile(LoadKindMdp, path, "edb", false, true), 1) << host.dump();
    // Flips the lowest bit of word 10. The access is 32 bits wide and also covers word 11, which
    // the XOR leaves as it was. Address 0x10A0000 + 10 is the 010a000a in the expected message.
    engine->write32(SlaveNormal, 0x10A0000 + 10, engine->read32(SlaveNormal, 0x10A0000 + 10) ^ 1);
    host.lines.clear();
    EXPECT_EQ(steps->compareKind(LoadKindMdp, path, "edb", false, true), CompareMismatch);
    EXPECT_TRUE(host.printed("mismatch  in word 10, address: 010a000a", FlashRed)) << host.dump();
    // The pump count runs on through the whole test, so the Esc is set relative to it: the next
    // pump delivers it. Word 10 still differs at this point, yet the result must be the user stop
    // and not the mismatch.
    host.escAtPump = host.pumps + 1;
    EXPECT_EQ(steps->compareKind(LoadKindMdp, path, "edb", false, true), CompareUserStop);
    EXPECT_TRUE(host.printed("User stop", FlashRed));

    // The attributes of file and slave side by side: equal in dark blue; a
    // file of another date shows its date in red.
    host.lines.clear();
    host.columns.clear();
    steps->showFileAttributes(LoadKindMdp, path, "edb");
    ASSERT_EQ(host.columns.size(), 7u);
    EXPECT_EQ(host.columns[0][1].text, "MDP:");
    EXPECT_EQ(host.lines[4].text, "Name:");
    EXPECT_EQ(host.columns[4][1].text, "M7main");
    EXPECT_EQ(host.columns[5][2].text, "14/12/2026");
    for (size_t r = 2; r < 7; ++r)
        EXPECT_EQ(host.columns[r][2].colour, FlashDarkBlue) << r;
    std::string other = imageText({words, "M7main"});
    // The new date has the same 11 characters as the old one. Should the helper's image text ever
    // carry another date, find() gives npos and replace() throws, so this cannot pass unnoticed.
    other.replace(other.find(" 14 12 2026"), 11, " 15 12 2026");
    writeText(path, other);
    host.columns.clear();
    host.lines.clear();
    steps->showFileAttributes(LoadKindMdp, path, "edb");
    ASSERT_EQ(host.columns.size(), 7u);
    // Each attribute is coloured by itself: the date turns red while the name, which still agrees,
    // stays dark blue.
    EXPECT_EQ(host.columns[5][2].colour, FlashRed);
    EXPECT_EQ(host.columns[4][2].colour, FlashDarkBlue);
}

TEST_F(LoadFlowTest, RefusalsComeBeforeAnyErase) {
    const auto words = testWords(200, 4);
    // Eleven sections of ten words each, from word 0 at 0x10A0000 to word 100 at 0x10A0064. They
    // all lie within the 200 words, so only their number can be the reason for the refusal.
    std::vector<std::pair<size_t, uint32_t>> eleven;
    for (uint32_t k = 0; k < 11; ++k)
        eleven.push_back({k * 10, 0x10A0000 + k * 10});
    struct Case {
        const char* name;
        int slave;
        int kind;
        std::string file;
        ImageSpec image;
        std::string bootName; // seeded into the slave's flash; empty keeps its own
        const char* line;
    };
    // Each image is wrong in one respect, so that the expected line can come from one check only.
    // The size case claims 201 for 200 words, and the big image has 0x7F01 = 32513 words, one
    // above the limit of 32512.
    const Case cases[] = {
        {"bad sum", SlaveNormal, LoadKindMdp, "a.edb", {words, "M7main", {}, 5}, "", "Version Error"},
        {"wrong size",
         SlaveNormal,
         LoadKindMdp,
         "a.edb",
         {words, "M7main", {}, -1, 201},
         "",
         "Version Error"},
        {"11 sections",
         SlaveNormal,
         LoadKindMdp,
         "a.edb",
         {words, "M7main", eleven},
         "",
         "Too mach sections"},
        {"too big",
         SlaveNormal,
         LoadKindBdp,
         "a.edb",
         {testWords(0x7F01, 1), "qvbdp_c07"},
         "",
         "File Size Too mach Big, Limit is 32512"},
        {"wrong extension",
         SlaveNormal,
         LoadKindMdp,
         "a.edb.bak",
         {words, "M7main"},
         "",
         "File name extention not correct"},
        {"wrong boot-file name",
         SlaveNormal,
         LoadKindBdp,
         "a.edb",
         {words, "qvbdp_c05"},
         "",
         "Only  name 'qvbdp_c07' can be loaded to page0 "},
        {"old firmware on a new core",
         SlaveNormal,
         LoadKindMdp,
         "a.edb",
         {words, "M7main"},
         "qvbdp_c02",
         "ERROR: try load core(21262) software, to core(21061)"},
        {"new firmware on an old core",
         SlaveByte,
         LoadKindMdp,
         "a.edb",
         {words, "B2main"},
         "qvbdp_c07",
         "ERROR: try load core(21061) software, to core(21262)"},
        {"old core software on a new old core",
         SlaveByte,
         LoadKindMdp,
         "a.edb",
         {words, "B2main"},
         "qvbdp_c01",
         "ERROR: try load old core software(OXN), to new core"},
        {"model mismatch",
         SlaveNormal,
         LoadKindMdp,
         "a.edb",
         {words, "M7main"},
         "qvbdp_c09",
         "Mismach: firmware type: Model C07, core type: Model C09"},
        {"unknown boot firmware",
         SlaveNormal,
         LoadKindMdp,
         "a.edb",
         {words, "M7main"},
         "nonsense",
         "ERROR: Unknown core type"},
        {"firmware name",
         SlaveFirmName,
         LoadKindMdp,
         "a.edb",
         {words, "F7main"},
         "",
         "Only firmware 'Other' can load to this contr'"},
    };
    uint32_t other[4] = {};
    std::memcpy(other, "Other", 5);
    // The firmware name is poked once, ahead of the loop. Only the last case uses this slave, so
    // the others are not affected.
    engine->poke(SlaveFirmName, FirmNameAddress, other);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useSlave(c.slave, true);
        if (!c.bootName.empty()) seedBootName(c.slave, c.bootName);
        host.lines.clear();
        // The path is put together by hand because kindFile() would supply a matching extension,
        // and one case needs a file whose extension differs from the "edb" passed to loadFile().
        const std::string path = root + TestSlaves[c.slave].name + "/" + c.file;
        writeText(path, imageText(c.image));
        // Marks the place in the engine's log. Only what is logged after it counts as touching the
        // flash, so the seeding above does not disturb the check.
        const size_t before = logSize();
        EXPECT_EQ(steps->loadFile(c.kind, path, "edb", false, true), 0);
        EXPECT_TRUE(host.printed(c.line, FlashRed)) << host.dump();
        EXPECT_EQ(flashTouches(before, c.slave), 0u);
        // Puts the slave's own boot name back, since later cases use the same slave and would
        // otherwise be refused for the wrong reason. The text is built for one-digit cores: core 7
        // gives qvbdp_c07.
        if (!c.bootName.empty()) seedBootName(c.slave, "qvbdp_c0" + std::to_string(TestSlaves[c.slave].core));
    }
    // No clear value: refused before anything is sent.
    steps->setClearValue(std::nullopt);
    useSlave(SlaveNormal, true);
    const std::string path = root + "M7/a.edb";
    writeText(path, imageText({words, "M7main"}));
    // This mark serves both loads that follow, so the last check of the test covers the refused
    // and the declined one together.
    const size_t before = logSize();
    EXPECT_EQ(steps->loadFile(LoadKindMdp, path, "edb", false, true), 0);
    EXPECT_TRUE(host.printed("Flash clear value is not set (setting FLASH_CLEAR_VALUE)", FlashRed));
    EXPECT_EQ(flashTouches(before, SlaveNormal), 0u);
    // A declined question: -1, nothing erased.
    steps->setClearValue(TestClearValue);
    writeText(path, imageText({words, "Y7main"}));
    // The image name Y7main leads to a question instead of a refusal, and the queued answer
    // declines it. The result -1 keeps a user's "no" apart from the 0 of a failed load.
    host.answers = {false};
    EXPECT_EQ(steps->loadFile(LoadKindMdp, path, "edb", false, true), -1);
    EXPECT_EQ(flashTouches(before, SlaveNormal), 0u);
}

TEST_F(LoadFlowTest, InterruptedLoadsCompleteWhenRunAgain) {
    // Held as signed 64-bit values because the address field of a fault also takes -1, used by the
    // cases that are not tied to a variable.
    const auto clrmode = static_cast<int64_t>(*engine->addressOf(SlaveNormal, "clrmode"));
    const auto starchk = static_cast<int64_t>(*engine->addressOf(SlaveNormal, "starchk"));
    struct Case {
        const char* name;
        int kind;
        sim::FlashFault fault;
        int escAt;
        const char* line;
    };
    // A case is interrupted either by its fault or by Esc, never by both: escAt is -1 wherever a
    // fault is given. A null line means that some red line must appear, whatever its text.
    const Case cases[] = {
        {"Esc in the boot wait", LoadKindKsl, {}, 1, "M7(0) is NOT in BOOT mode"},
        {"link drop in the erase",
         LoadKindMdp,
         {0, sim::FlashFaultKind::LinkDrop, 0, clrmode, 1},
         -1,
         nullptr},
        {"power loss in the erase",
         LoadKindMdp,
         {0, sim::FlashFaultKind::PowerLoss, 0, clrmode, 1},
         -1,
         nullptr},
        {"link drop at block 10", LoadKindMdp, {0, sim::FlashFaultKind::LinkDrop, 5, -1, 10}, -1, nullptr},
        {"link drop in the check",
         LoadKindMdp,
         {0, sim::FlashFaultKind::LinkDrop, 1, starchk, 1},
         -1,
         "Loading Fail !!! "},
        {"leaving boot mode",
         LoadKindMdp,
         {0, sim::FlashFaultKind::LeaveBoot, 5, -1, 5},
         -1,
         "M7(0) is NOT in BOOT mode"},
        {"endless erase",
         LoadKindMdp,
         {0, sim::FlashFaultKind::EndlessErase, -1, -1, 1},
         -1,
         "Clear page: Page 21 , time out"},
        {"failed controller program stays in boot mode",
         LoadKindKsl,
         {0, sim::FlashFaultKind::LinkDrop, 1, starchk, 1},
         -1,
         "The slave stays in boot mode"},
    };
    // In blocks of 28 words, 400 words make 15 blocks, so a fault at block 10 strikes in the
    // middle of the image.
    const auto words = testWords(400, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool ksl = c.kind == LoadKindKsl;
        useSlave(SlaveNormal, !ksl, ksl);
        host.lines.clear();
        const std::string path = writeImage(SlaveNormal, c.kind, ksl ? "txt" : "edb", {words, "M7main"});
        if (c.escAt < 0) engine->addFlashFault(c.fault);
        // Esc comes while the slave still reboots.
        sim::BootFlashTiming timing;
        // For the Esc case the slave stays silent for an hour, so the boot wait cannot end before
        // the key arrives. The fault cases reboot without delay.
        timing.rebootSilence = c.escAt < 0 ? 0ms : std::chrono::milliseconds(std::chrono::hours(1));
        timing.eraseBusy = 1ms;
        engine->setFlashTiming(SlaveNormal, timing);
        host.escAtPump = c.escAt < 0 ? -1 : host.pumps + c.escAt;
        uint32_t start = 0, end = 0, size = 0;
        region(SlaveNormal, c.kind, start, end, size);
        EXPECT_EQ(steps->loadFile(c.kind, path, ksl ? "txt" : "edb", false, true), 0);
        EXPECT_TRUE(host.anyRed()) << host.dump();
        if (c.line != nullptr) {
            EXPECT_TRUE(host.printed(c.line, FlashRed)) << host.dump();
        }
        // The check is chosen by the case's name, so a renamed case needs the same change here.
        // Nine blocks of 28 words arrived: word 8 * 28 = 224 opens the ninth and is written, word
        // 9 * 28 = 252 opens the tenth and still reads as erased.
        if (std::string(c.name) == "link drop at block 10") {
            // Nothing reached the flash after the link went.
            EXPECT_NE(engine->flashWord(SlaveNormal, start, 8 * 28), 0xFFFF);
            EXPECT_EQ(engine->flashWord(SlaveNormal, start, 9 * 28), 0xFFFF);
        }
        if (std::string(c.name).starts_with("failed controller")) {
            EXPECT_TRUE(engine->isBoot(SlaveNormal));
        }
        // Fault, reboot silence and Esc must all be gone before the second run, or it would be
        // interrupted like the first.
        engine->clearFlashFaults();
        timing.rebootSilence = 0ms;
        engine->setFlashTiming(SlaveNormal, timing);
        host.escAtPump = -1;
        useSlave(SlaveNormal, !ksl, ksl);
        // The driver takes requests again once its link recovery is through.
        uint32_t value = 0;
        // A return of 0 means the read went through. Loading before that would fail on the
        // recovering link and say nothing about the repeated load.
        ASSERT_TRUE(
            comtest::waitUntil([&] { return driver->readVarByIndex(SlaveNormal, 52, 0, value) == 0; }, 10s));
        host.lines.clear();
        // The second run uses the same file and the same starting mode, with no repair in between:
        // the load itself has to cope with half-erased or half-written flash.
        EXPECT_EQ(steps->loadFile(c.kind, path, ksl ? "txt" : "edb", false, true), 1) << host.dump();
        expectLoaded(SlaveNormal, c.kind, words, "M7main");
    }
}
