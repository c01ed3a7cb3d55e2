// The boot firmware's flash model: NOR programming, erases that keep protected
// pages, the page clear's value and mode, and the flash file of --flash DIR.
#include <gtest/gtest.h>

#include "raw_client.h"
#include "tools/simctl/boot_flash.h"
#include "tools/simctl/sim_engine.h"

namespace {

constexpr uint32_t BootFlashVarBase = 0x2000;
constexpr uint32_t BootFlashPage = 0x10A0000; // core 7: the main program's first page

sim::SlaveSpec bootFlashSlave() {
    sim::SlaveSpec s;
    s.number = 1;
    s.name = "m7";
    s.coreType = 7;
    uint32_t at = BootFlashVarBase;
    for (const char* n : {"bootst", "sw_reset", "comreboot", "pagenum", "comclrpage", "clrmode", "pagesafe",
                          "sizeresult", "starchk", "csumresult", "wrflerrs", "fl_com", "fl_protect_err"}) {
        s.variables.push_back({n, at, 4, false, 1, 0});
        at += 0x10;
    }
    return s;
}

uint32_t bootFlashVar(const sim::SimEngine& e, const char* name) {
    return *e.addressOf(1, name);
}

// A queued 32-bit write (command 3) to a variable.
sim::Bytes bootFlashWrite(uint32_t address, uint32_t value) {
    sim::Bytes b{0xAA,
                 0,
                 0x01,
                 0x03,
                 static_cast<uint8_t>(address >> 16),
                 static_cast<uint8_t>(address >> 8),
                 static_cast<uint8_t>(address)};
    sim::put32Frame(b, value);
    return simtest::sealed(b);
}

// A command 5 frame: words from the 24-bit wire address.
sim::Bytes bootFlashWords(uint32_t wire, std::initializer_list<uint16_t> words) {
    sim::Bytes b{0xAA,
                 0,
                 0x01,
                 0x05,
                 static_cast<uint8_t>(wire >> 16),
                 static_cast<uint8_t>(wire >> 8),
                 static_cast<uint8_t>(wire)};
    for (uint16_t w : words)
        sim::put16Le(b, w);
    return simtest::sealed(b);
}

} // namespace

TEST(BootFlash, NorProgrammingErasesAndProtection) {
    sim::SimEngine e({bootFlashSlave()});
    sim::BootFlashTiming timing;
    timing.rebootSilence = std::chrono::milliseconds(0);
    timing.eraseBusy = std::chrono::milliseconds(0);
    e.setFlashTiming(-1, timing);
    e.setBoot(1, true);
    const uint32_t wire = BootFlashPage & 0xFFFFFF;
    // Words land in erased cells; a bit that must rise counts as a write error.
    e.handleRequest(bootFlashWords(wire, {0x1234, 0xF0F0}), false);
    EXPECT_EQ(e.flashWord(1, BootFlashPage, 0), 0x1234);
    EXPECT_EQ(e.read32(1, bootFlashVar(e, "wrflerrs")), 0u);
    e.handleRequest(bootFlashWords(wire + 1, {0x0F0F}), false);
    EXPECT_EQ(e.flashWord(1, BootFlashPage, 1), 0x0000);
    EXPECT_EQ(e.read32(1, bootFlashVar(e, "wrflerrs")), 1u);
    // The clear value in "comclrpage" erases the page in "pagenum".
    e.handleRequest(bootFlashWrite(bootFlashVar(e, "pagenum"), wire), false);
    e.handleRequest(bootFlashWrite(bootFlashVar(e, "comclrpage"), sim::SimFlashClearValue), false);
    e.handleRequest(bootFlashWrite(bootFlashVar(e, "sizeresult"), 2),
                    false); // the next request ends the erase
    EXPECT_EQ(e.flashWord(1, BootFlashPage, 0), 0xFFFF);
    EXPECT_EQ(e.pagesErased(1), 1u);
    // A protected page is kept and "pagesafe" says so.
    e.handleRequest(bootFlashWords(wire, {0x1111}), false);
    e.handleRequest(bootFlashWrite(bootFlashVar(e, "fl_com"), 3), false);
    e.handleRequest(bootFlashWrite(bootFlashVar(e, "comclrpage"), sim::SimFlashClearValue), false);
    EXPECT_EQ(e.read32(1, bootFlashVar(e, "pagesafe")), 1u);
    EXPECT_EQ(e.flashWord(1, BootFlashPage, 0), 0x1111);
    // In normal mode the value is the save command: the flash stays.
    e.handleRequest(bootFlashWrite(bootFlashVar(e, "fl_com"), 4), false);
    e.setBoot(1, false);
    e.handleRequest(bootFlashWrite(bootFlashVar(e, "comclrpage"), sim::SimFlashClearValue), false);
    e.handleRequest(bootFlashWords(wire + 5, {0x0000}), false);
    EXPECT_EQ(e.flashWord(1, BootFlashPage, 0), 0x1111);
    EXPECT_EQ(e.flashWord(1, BootFlashPage, 5), 0xFFFF);
    // "sw_reset" restarts into boot mode.
    e.handleRequest(bootFlashWrite(bootFlashVar(e, "sw_reset"), 1), false);
    e.handleRequest(bootFlashWrite(bootFlashVar(e, "sizeresult"), 2), false);
    EXPECT_TRUE(e.isBoot(1));
    EXPECT_EQ(e.read32(1, bootFlashVar(e, "bootst")), sim::BootStatusValue);
}

// The data base's page variables mark where a page ends; a start that is not
// one of them erases the core type's page size.
TEST(BootFlash, PageVariablesBoundTheErase) {
    sim::SlaveSpec spec = bootFlashSlave();
    spec.variables.push_back({"page1", BootFlashPage + 0x100, 4, false, 1, 0});
    spec.variables.push_back({"page0", BootFlashPage, 4, false, 1, 0});
    sim::SimEngine e({spec});
    sim::BootFlashTiming timing;
    timing.rebootSilence = std::chrono::milliseconds(0);
    timing.eraseBusy = std::chrono::milliseconds(0);
    e.setFlashTiming(-1, timing);
    e.setBoot(1, true);
    const uint32_t wire = BootFlashPage & 0xFFFFFF;
    const uint32_t farWord = 0x200;
    for (uint32_t at : {0u, 0xFFu, 0x100u, 0x101u, farWord})
        e.handleRequest(bootFlashWords(wire + at, {0x1234}), false);
    auto erase = [&](uint32_t page) {
        e.handleRequest(bootFlashWrite(bootFlashVar(e, "pagenum"), page), false);
        e.handleRequest(bootFlashWrite(bootFlashVar(e, "comclrpage"), sim::SimFlashClearValue), false);
        e.handleRequest(bootFlashWrite(bootFlashVar(e, "sizeresult"), 2), false); // ends the erase
    };
    erase(wire);
    EXPECT_EQ(e.flashWord(1, BootFlashPage, 0), 0xFFFF);
    EXPECT_EQ(e.flashWord(1, BootFlashPage, 0xFF), 0xFFFF);
    EXPECT_EQ(e.flashWord(1, BootFlashPage, 0x100), 0x1234);
    // The last page variable has no next one: the core's page size.
    erase(wire + 0x100);
    EXPECT_EQ(e.flashWord(1, BootFlashPage, 0x101), 0xFFFF);
    EXPECT_EQ(e.flashWord(1, BootFlashPage, farWord), 0xFFFF);
}

TEST(BootFlash, FlashFileRoundTripAndRefusals) {
    const std::map<uint32_t, uint16_t> cells = {{0x10A0000, 0x1234}, {0x10A0001, 0}};
    const std::string text = sim::formatFlashCells(cells);
    EXPECT_EQ(text, "010a0000 1234\n010a0001 0000\n");
    std::map<uint32_t, uint16_t> back;
    ASSERT_TRUE(sim::parseFlashCells(text, back));
    EXPECT_EQ(back, cells);
    for (const char* bad : {"010a0000 12345\n", "010a000 1234\n", "010a0000-1234\n", "zz0a0000 1234\n"}) {
        SCOPED_TRACE(bad);
        std::map<uint32_t, uint16_t> out = cells;
        EXPECT_FALSE(sim::parseFlashCells(bad, out));
        EXPECT_EQ(out, cells);
    }
    // Erased cells are not kept.
    ASSERT_TRUE(sim::parseFlashCells("010a0000 ffff\n\n", back));
    EXPECT_TRUE(back.empty());
}

// --pace: at 9600 baud 8E1 (11 bits a byte) a ping of 8 bytes and its answer
// of 4 take their 12 wire times; unpaced the same exchange is not held. The
// check leaves one wire time of room: the sleeps run on the server's threads,
// and on a virtual machine the monotonic clock read on another core can stand
// tens of microseconds apart.
TEST(PacedPty, BytesTakeTheirWireTime) {
    sim::SimEngine e({bootFlashSlave()});
    sim::PtyServer pty(e, false, true);
    ASSERT_EQ(pty.open(), 0);
    auto client = simtest::openPtyClient(pty.path());
    {
        const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(fd, &t), 0);
        ::cfsetospeed(&t, B9600);
        ::cfsetispeed(&t, B9600);
        t.c_cflag |= PARENB;
        ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
        ::close(fd);
    }
    const sim::Bytes ping = simtest::sealed({0xAA, 0, 0x01, 0xFF, 0, 0, 0});
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(client->exchange(ping), simtest::sealed({0xAA, 0, 0x01}));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, std::chrono::microseconds(11 * 11 * 1000000 / 9600));
}
