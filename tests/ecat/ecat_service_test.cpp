// EEPROM access, the link diagnostic and the loopback test.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "comm/ecat_internal.h"
#include "ecat_support.h"
#include "temp_dir.h"
#include "tests/comm/progress_recorder.h"

using namespace ecattest;

// Checks a master's service calls against a simulated slave chain: reading, writing and comparing
// a slave's EEPROM, finding a broken link, and echoing data through one slave. Each test builds a
// ChainRig and calls init(), which starts the exchange thread and brings the line up, before it
// makes the call under test on its own thread. Results are judged from the return values, the
// lines kept in rig.log, the progress windows and the simulated slaves' memory. Since the log
// collects everything, it is cleared before a step whose lines are looked up. Every test runs on
// both wires, and the veth runs are skipped when the pair cannot be made.
class EcatService : public EcatWireTest {};
INSTANTIATE_TEST_SUITE_P(InProcess, EcatService, ::testing::Values(EcatWire::InProcess), ecatWireName);
INSTANTIATE_TEST_SUITE_P(EcatVeth, EcatService, ::testing::Values(EcatWire::Veth), ecatWireName);

namespace {
// The titles and ranges of the windows opened, each checked to be closed
// after steps that rise by `step` to at least its range.
std::vector<std::pair<std::string, int32_t>> eepromWindows(const test::ProgressRecorder& progress,
                                                           int32_t step) {
    std::vector<std::pair<std::string, int32_t>> out;
    for (const auto& w : progress.windows()) {
        EXPECT_TRUE(w.closed) << w.title;
        EXPECT_EQ(w.width, 300) << w.title;
        EXPECT_EQ(w.height, 100) << w.title;
        for (size_t i = 0; i < w.steps.size(); ++i)
            EXPECT_EQ(w.steps[i], step * static_cast<int32_t>(i + 1)) << w.title;
        // Steps are whole, so the last may pass the range: a range of 11 read by eights ends at
        // 16.
        EXPECT_TRUE(!w.steps.empty() && w.steps.back() >= w.range) << w.title;
        out.emplace_back(w.title, w.range);
    }
    return out;
}

// The factor 7 is odd, so the values repeat only after 256 bytes, and data read from a slightly
// wrong offset does not match. Byte 0 is 3, byte 16 is 115.
std::vector<uint8_t> eepromPattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete when the master opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
} // namespace

TEST_P(EcatService, EepromReadsInEightByteStepsUpToTheBuffer) {
    ChainRig rig(2, wire());
    rig.init();
    const auto pattern = eepromPattern(4096);
    rig.chain.setEeprom(1, pattern);
    struct Case {
        uint32_t start;
        int count;
        int read;
    };
    // A count of 10 takes two steps of eight and gives 16 bytes; 3000 is cut to the buffer's 2048.
    // The second case starts at 16, so a read that ignored the start address would fail the
    // comparison with the pattern.
    for (const Case c : {Case{0, 10, 16}, Case{16, 3000, 2048}}) {
        SCOPED_TRACE(c.count);
        rig.log.clear();
        test::ProgressRecorder progress;
        EXPECT_EQ(rig.master->ReadEeprom(1, c.start, c.count, true), c.read);
        // The window's range is the clamped request, not the bytes read: for a count of 10 it is
        // 10, while the steps are 8 and 16.
        EXPECT_EQ(eepromWindows(progress, 8),
                  (std::vector<std::pair<std::string, int32_t>>{{"Read eprom...", std::min(c.count, 2048)}}));
        const auto got = rig.master->eeprom();
        ASSERT_EQ(got.size(), static_cast<size_t>(c.read));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), pattern.begin() + c.start));
        const auto line = rig.log.find("eprom start address=");
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->text, ecat::format("eprom start address=%04x, read %d bytes form %d requested",
                                           c.start, c.read, std::min(c.count, 2048)));
        EXPECT_EQ(line->rgb, EcatBlack);
    }
}

TEST_P(EcatService, EepromWriteRefusesBigFilesPadsOddOnesAndFindsAFlippedByte) {
    ChainRig rig(1, wire());
    rig.init();
    test::TempDir dir;
    const std::string big = dir.path() + "/big.bin";
    // One byte over the limit. The content is 1, so a write that began anyway would show in the
    // 0xFF checked below.
    writeBytes(big, std::vector<uint8_t>(2049, 1));
    test::ProgressRecorder progress;
    rig.master->WriteEeprom(0, big, false);
    EXPECT_TRUE(rig.log.has("File size 2049 is more than the maximum 2048"));
    EXPECT_EQ(rig.chain.eeprom(0)[0], 0xFF);
    EXPECT_TRUE(progress.windows().empty());

    // An odd file: written, its last word padded with 0xFF, compared.
    const std::string odd = dir.path() + "/odd.bin";
    // Eleven bytes make six words: the last holds byte 10 and one byte of padding at position 11.
    const auto bytes = eepromPattern(11);
    writeBytes(odd, bytes);
    rig.log.clear();
    rig.master->WriteEeprom(0, odd, false);
    // The write steps by words, then the compare reads back by eight bytes.
    const auto windows = progress.windows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].title, "Write eprom...");
    EXPECT_EQ(windows[0].range, 11);
    EXPECT_EQ(windows[0].steps, (std::vector<int32_t>{2, 4, 6, 8, 10, 12}));
    EXPECT_TRUE(windows[0].closed);
    EXPECT_EQ(windows[1].title, "Read eprom...");
    EXPECT_EQ(windows[1].range, 11);
    // The recorder lives for the whole test, so it is emptied here to leave only the later
    // compare's window for eepromWindows.
    progress.clear();
    const auto line = rig.log.find("Compare eprom with file ended successfully");
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->rgb, EcatBlue);
    const auto stored = rig.chain.eeprom(0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), stored.begin()));
    EXPECT_EQ(stored[11], 0xFF);

    // A byte changed in the EEPROM is reported at its position.
    auto flipped = stored;
    // Byte 6 of the pattern is 0x2D, so the EEPROM now holds 0x3D.
    flipped[6] ^= 0x10;
    rig.chain.setEeprom(0, flipped);
    rig.log.clear();
    // With true the file is only compared. A write would put the old byte back and hide the
    // difference.
    rig.master->WriteEeprom(0, odd, true);
    EXPECT_TRUE(rig.log.has(
        ecat::format("Compare data fail in bytte 6: eprom: %02x,  file:%02x", flipped[6], bytes[6])));
    // Comparing only reads.
    EXPECT_EQ(eepromWindows(progress, 8),
              (std::vector<std::pair<std::string, int32_t>>{{"Read eprom...", 11}}));

    rig.log.clear();
    rig.master->WriteEeprom(0, dir.path() + "/missing.bin", false);
    EXPECT_TRUE(rig.log.has("Fail to open file '"));
}

TEST_P(EcatService, LinkDiagnosticFindsTheBreak) {
    ChainRig rig(3, wire());
    rig.init();
    rig.log.clear();
    EXPECT_EQ(rig.master->LinkDiagnostic(), 0);
    auto lines = rig.log.lines();
    ASSERT_EQ(lines.size(), 1u) << [&] {
        std::string all;
        for (const auto& l : lines)
            all += l.text + "\n";
        return all;
    }();
    EXPECT_EQ(lines[0].text, "Detect 3 slaves ok");
    EXPECT_EQ(lines[0].rgb, EcatDarkGreen);

    // Slaves 0 and 1 stay reachable, slave 2 lies behind the break.
    rig.chain.setCableBreakAfter(1);
    // Only a read that a slave before the break loops back comes back: the
    // master waits for those, and the program's own wait ends the others.
    int loopedAt = -1;
    // TapIo calls this before it passes the frame on, so the wait chosen here is in place when the
    // read goes out. It runs with TapIo's mutex held, so it must not call TapIo's setters.
    rig.io->setObserver([&](std::span<const uint8_t> frame) {
        ecat::ParsedTable t;
        if (ecat::parseDatagrams(frame, t) != 1 || t[0].index != ecat::IdxDiagnostic) return;
        // The upper half of the address is the negated position: 0xFFFF gives slave 1, 0 gives
        // slave 0.
        const int position = static_cast<uint16_t>(-static_cast<int>(t[0].address >> 16));
        if (t[0].command == ecat::Apwr && (t[0].address & 0xFFFF) == 0x0101)
            loopedAt = frame[t[0].dataStart] == 0x0C ? position : -1;
        // The long wait needs both the loop set at this very slave and a position before the
        // break. A read of slave 2 gets 0 even with its loop set, as no answer can come.
        if (t[0].command == ecat::Aprd)
            rig.master->setLineWaits(loopedAt == position && position <= 1 ? ecatRigParkWaitMs : 0);
    });
    rig.log.clear();
    EXPECT_EQ(rig.master->LinkDiagnostic(), 0);
    // The observer holds a reference to loopedAt, so it is removed before that variable goes out
    // of scope.
    rig.io->setObserver({});
    std::vector<std::string> texts;
    for (const auto& l : rig.log.lines())
        texts.push_back(l.text);
    // The whole list is compared, so an extra line or another order fails too.
    EXPECT_EQ(texts, (std::vector<std::string>{"Seems that link is broken...", "slave 0 ok", "slave 1 ok",
                                               "slave 2 link broken"}));
    // The ports closed for the test are given back.
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(rig.chain.memory(s, 0x0101, 1)[0], 0) << s;
}

TEST_P(EcatService, LoopbackSizesAreClampedAndSumsAgree) {
    ChainRig rig(2, wire());
    rig.init();
    rig.chain.setEcho(1, true);
    struct Case {
        int size;
        int packets;
        long bytes;
    };
    // Size 0 is raised to 1 byte, so 5 packets make 5 bytes; size 5000 is cut to 800, so 3 packets
    // make 2400.
    for (const Case c : {Case{0, 5, 5}, Case{5000, 3, 2400}}) {
        SCOPED_TRACE(c.size);
        rig.log.clear();
        rig.master->LoopbackTest(c.packets, c.size, 1);
        const auto sent = rig.log.find("TEST: send ");
        ASSERT_TRUE(sent.has_value());
        // Only the start of the line is compared, up to the sum, whose value is not fixed here.
        EXPECT_EQ(sent->text.rfind(ecat::format("TEST: send    %ld bytes, csum=", c.bytes), 0), 0u)
            << sent->text;
        const auto got = rig.log.find("TEST: recived ");
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->rgb, EcatBlue) << got->text;
        EXPECT_EQ(rig.master->loopbackBytes(), static_cast<uint32_t>(c.bytes));
    }
    // The echo never reached frame extraction.
    EXPECT_TRUE(rig.takeFrames().empty());
    rig.log.clear();
    // Slaves count from 0, so 2 is the first number outside a chain of two.
    rig.master->LoopbackTest(1, 10, 2);
    EXPECT_TRUE(rig.log.has("slave 2 out of range [0...2)"));
}
