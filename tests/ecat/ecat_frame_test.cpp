// Frame building, datagram parsing, the handling of returned frames by their
// index byte, and a missing capture library.
#include <gtest/gtest.h>

#include "comm/link_pcap.h"
#include "ecat_support.h"
#include "platform/sys/user_prompt.h"

using namespace ecattest;

TEST(EcatFrames, SpreadReadsFillFramesAndExpectTheirCount) {
    struct Case {
        uint16_t n;
        int a, b;
        std::vector<int> perFrame;
        int expected;
    };
    const Case cases[] = {
        {8, 0, 32, {32}, 1},
        {100, 0, 32, {12, 12, 8}, 3},
        {8, 5, 5, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        auto owned = std::make_unique<ScriptIo>();
        ScriptIo* io = owned.get();
        EtcMaster m(std::move(owned), [](const std::string&, uint32_t) {});
        ASSERT_EQ(m.GetBuf(0x1700, c.n, c.a, c.b, ecat::IdxWaited), 0);
        const auto sent = io->sentFrames();
        ASSERT_EQ(sent.size(), c.perFrame.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(datagramCount(sent[i]), c.perFrame[i]);
            EXPECT_LE(sent[i].size(), ecat::FrameBufferBytes);
        }
        if (c.a < c.b) {
            EXPECT_EQ(EtcMaster::expectedFrames(c.b - c.a, c.n), c.expected);
        } else {
            // a = b: the waited form sends nothing and succeeds at once.
            EXPECT_EQ(m.GetSetBufWaitAns(0x1700, c.n, c.a, c.b, true, 2), 0);
        }
        EXPECT_EQ(io->sentFrames().size(), c.perFrame.size());
    }
}

TEST(EcatFrames, ParseStopsAtClearMoreBitAtTheLimitAndAtTruncation) {
    // A clear "more" bit in the middle ends the parse there.
    auto f = returnedFrame({{ecat::Fprd, 0x88, 0x00201000, {1, 2}, 1},
                            {ecat::Fprd, 0x88, 0x00211000, {3, 4}, 1},
                            {ecat::Fprd, 0x88, 0x00221000, {5, 6}, 1}});
    f[16 + 14 + 7] &= 0x7F; // second datagram: "more" cleared
    ecat::ParsedTable t;
    EXPECT_EQ(ecat::parseDatagrams(f, t), 2);
    EXPECT_EQ(t[1].address, 0x00211000u);
    EXPECT_EQ(t[1].wc, 1);

    // 130 zero-length datagrams: at most 120 are taken.
    std::vector<Dg> many(100, Dg{ecat::Aprd, 0x80, 0, {}, 2});
    auto big = returnedFrame(many);
    std::vector<uint8_t> more(30 * 12, 0);
    for (size_t i = 0; i < 30; ++i)
        more[i * 12 + 7] = 0x80;
    big[16 + 99 * 12 + 7] |= 0x80;
    big.insert(big.end(), more.begin(), more.end());
    const size_t area = big.size() - 16;
    big[14] = static_cast<uint8_t>(area);
    big[15] = static_cast<uint8_t>(0x10 | ((area >> 8) & 7));
    EXPECT_EQ(ecat::parseDatagrams(big, t), 120);

    // A datagram whose length runs past the frame is not taken.
    auto cut = returnedFrame({{ecat::Fprd, 0x88, 0, std::vector<uint8_t>(40, 7), 1}});
    cut.resize(cut.size() - 10);
    EXPECT_EQ(ecat::parseDatagrams(cut, t), 0);
    EXPECT_EQ(ecat::parseDatagrams(std::vector<uint8_t>(10, 0), t), 0);
}

TEST(EcatFrames, EepromAnswersNeverFillPastTheBuffer) {
    auto owned = std::make_unique<ScriptIo>();
    ScriptIo* io = owned.get();
    EtcMaster m(std::move(owned), [](const std::string&, uint32_t) {});
    for (int i = 0; i < 300; ++i)
        io->feed(returnedFrame({{ecat::Fprd, ecat::IdxEeprom, 0x00200508, {1, 2, 3, 4, 5, 6, 7, 8}, 1}}));
    // A wrong working counter or a write is not appended.
    io->feed(returnedFrame({{ecat::Fpwr, ecat::IdxEeprom, 0x00200508, {9, 9, 9, 9, 9, 9, 9, 9}, 1}}));
    drainScript(m, *io);
    EXPECT_EQ(m.eeprom().size(), static_cast<size_t>(EcatEepromBytes));
}

TEST(EcatFrames, TerminalReadsAndWritesPrintGoldenLines) {
    auto owned = std::make_unique<ScriptIo>();
    ScriptIo* io = owned.get();
    LineLog log;
    EtcMaster m(std::move(owned), log.sink());
    std::vector<uint8_t> data(18);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    io->feed(returnedFrame({{ecat::Fprd, ecat::IdxTermRead, 0x00221700, data, 1},
                            {ecat::Aprd, ecat::IdxTermRead, 0xFFFF0010, {0, 0}, 0}}));
    io->feed(returnedFrame({{ecat::Bwr, ecat::IdxTermWrite, 0x00000120, {0x72}, 3}}));
    drainScript(m, *io);
    std::vector<Line> lines;
    for (const auto& l : log.lines())
        if (l.rgb != EcatDarkBlue) lines.push_back(l);
    const std::vector<Line> want = {
        {"0) Working counter=1, command=4, num bytes=18 address =00221700 slave=2", EcatRgb(0, 0, 155)},
        {"00221700: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ", EcatRgb(100, 0, 100)},
        {"00221710: 10 11 ", EcatRgb(100, 0, 100)},
        {"1) Working counter=0, command=1, num bytes=2 address =ffff0010", EcatBlack},
        {"--Rec, numdatagram=1, first cmd=08:  first wc=3,  num bytes=1 address =00000120", EcatDarkGreen},
        {"ff ff ff ff ff ff 02 22   44 66 88 20 88 a4 0d 10 ", EcatDarkGreen},
        {"08 83 00 00 20 01 01 00   00 00 72 03 00 ", EcatDarkGreen},
    };
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].text, want[i].text);
        EXPECT_EQ(lines[i].rgb, want[i].rgb);
    }
}

TEST(EcatFrames, MissingLibraryRefusesSendsAndSaysWhich) {
    plat::ScriptedPrompt prompt;
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant);
        sim::EcatChain chain(nullptr, 1);
        LineLog log;
        std::unique_ptr<EcatFrameIo> io;
        if (variant == 0)
            io = std::make_unique<sim::EcatInProcIo>(chain, false);
        else
            io = makePcapFrameIo("libkestra-no-such-pcap.so");
        const std::string name = io->libraryName();
        EtcMaster m(std::move(io), log.sink());
        EXPECT_TRUE(log.has("Fail to load DLL : " + name + " (probably need to install wincap)"));
        EXPECT_EQ(m.OpenAdapter({"eth0", "x"}), -1);
        const uint8_t frame[20] = {};
        EXPECT_EQ(m.SendFrame(frame, sizeof frame), -100);
        const auto line = log.find("No valid '" + name + "'");
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->rgb, EcatRed);
        std::array<uint8_t, 256> buf{};
        EXPECT_EQ(m.ExchangeCycle(buf.data(), 10), EcatNotOpen);
        EXPECT_EQ(m.InitNetwork(), -100);
    }
    EXPECT_EQ(std::string(PcapLibraryName), "libpcap.so.0.8");
    EXPECT_FALSE(prompt.boxes().empty());
}

// The waited transfers' signal: it wakes its waiter whether it comes while the
// waiter still looks for it or after the waiter went to sleep (also once a
// look that came to nothing has turned looking off), and is used up by the
// wait it ends.
TEST(EcatFrames, AnswerSignalWakesALookingOrSleepingWaiterOnce) {
    using plat::WaitResult;
    EcatSignal s;
    s.set();
    EXPECT_EQ(s.wait(0), WaitResult::Signalled);
    EXPECT_EQ(s.wait(0), WaitResult::TimedOut);
    s.set();
    s.reset();
    EXPECT_EQ(s.wait(0), WaitResult::TimedOut);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.wait(2), WaitResult::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2));
    // Set from another thread at whatever point the waiter has reached, with
    // looking on and off.
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        std::thread setter([&] { s.set(); });
        EXPECT_EQ(s.wait(30000), WaitResult::Signalled);
        setter.join();
        if (i % 10 == 0) {
            EXPECT_EQ(s.wait(0), WaitResult::TimedOut);
        }
    }
    // Set once the waiter sleeps.
    std::atomic<int> woken{0};
    std::thread waiter([&] { woken.store(s.wait(30000) == WaitResult::Signalled ? 1 : 2); });
    EXPECT_TRUE(comtestWait([&] { return s.hasSleeper(); }, std::chrono::milliseconds(30000)));
    s.set();
    waiter.join();
    EXPECT_EQ(woken.load(), 1);
    EXPECT_FALSE(s.hasSleeper());
}

// The simulated line answers broadcasts as slave controllers do: each slave
// counts the position field up, reads OR into the data, a write stores the
// bytes as they reach the slave, and the working counter adds 1 per read and
// 2 per write of a read-write.
TEST(EcatFrames, SimulatedSlavesServeBroadcastsAndCountThePositionUp) {
    constexpr int Slaves = 3;
    sim::EcatChain chain(nullptr, Slaves);
    struct Case {
        uint8_t command;
        uint16_t adp;
        uint16_t ado;
        uint8_t in;
        uint8_t out;
        uint16_t wc;
        uint16_t adpBack;
        std::vector<uint8_t> stored; // the register in each slave afterwards
    };
    const uint8_t apwr = ecat::Apwr, brd = 7, bwr = ecat::Bwr, brw = 9;
    const Case cases[] = {
        {apwr, ecat::positionAdp(1), 0x0F00, 0x02, 0x02, 1, 2, {0x00, 0x02, 0x00}},
        {apwr, ecat::positionAdp(2), 0x0F00, 0x04, 0x04, 1, 1, {0x00, 0x02, 0x04}},
        {brd, 0, 0x0F00, 0x01, 0x07, 3, 3, {0x00, 0x02, 0x04}},
        {bwr, 0, 0x0F01, 0x55, 0x55, 3, 3, {0x55, 0x55, 0x55}},
        {brw, 0, 0x0F00, 0x80, 0x86, 9, 3, {0x80, 0x80, 0x82}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << int(c.command) << " at " << c.ado);
        const auto sent = returnedFrame({{c.command, 0, ecat::address(c.adp, c.ado), {c.in}, 0}}, false);
        const auto back = chain.process(sent);
        ASSERT_TRUE(back.has_value());
        ecat::ParsedTable t;
        ASSERT_EQ(ecat::parseDatagrams(*back, t), 1);
        EXPECT_EQ(t[0].address, ecat::address(c.adpBack, c.ado));
        EXPECT_EQ(t[0].wc, c.wc);
        EXPECT_EQ((*back)[t[0].dataStart], c.out);
        for (int s = 0; s < Slaves; ++s)
            EXPECT_EQ(chain.memory(s, c.ado, 1)[0], c.stored[static_cast<size_t>(s)]) << "slave " << s;
    }
}
