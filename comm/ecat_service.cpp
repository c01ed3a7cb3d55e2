// EtherCAT service operations: EEPROM read, write and compare, the link
// diagnostic and the loopback test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "comm/ecat_internal.h"
#include "comm/ecat_master.h"
#include "comm/progress_window.h"
#include "platform/sys/last_error.h"
#include "platform/sys/raw_file.h"

using namespace ecat;

namespace {
constexpr long EepromWaitMs = 100;
constexpr int EepromWindowWidth = 300;
constexpr int EepromWindowHeight = 100;
constexpr long DiagnosticWaitMs = 100;
constexpr int LoopbackMaxSize = 800;
// Bytes that may be unanswered before LoopbackTest waits: with 100-byte packets the first wait
// comes after the sixth, at 600.
constexpr uint32_t LoopbackUnanswered = 512;
constexpr long LoopbackStepMs = 50;
// Ten waits of 50 ms each, so about half a second without a signal ends the test.
constexpr int LoopbackSteps = 10;
constexpr int LoopbackDrainSleeps = 500;

// Steady time, so a change of the system clock during a test does not distort the rate.
int64_t steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

// Reads in steps of 8 bytes and returns how many were answered. That can be more than count (10
// requested gives 16) or fewer, as the first answer that stays out ends the loop. transferMutex_
// is held throughout, so the transfers here that take it cannot mix with this one.
int EtcMaster::ReadEeprom(int slave, uint32_t start, int count, bool print) {
    std::lock_guard t(transferMutex_);
    count = std::clamp(count, 0, EcatEepromBytes);
    {
        std::lock_guard g(dataMutex_);
        eepromFill_ = 0;
    }
    auto window = openProgressWindow("Read eprom...", count, EepromWindowWidth, EepromWindowHeight);
    int fill = 0;
    uint32_t at = start;
    while (fill < count) {
        uint8_t word[4];
        // The address goes out in 16-bit words: byte 0x10 is sent as 8 and the next step, 0x18, as
        // 12. An odd start is rounded down to its word.
        put32(word, at / 2);
        SetBufSlave(slave, EcatRegEepromAddress, word, 4, IdxEeprom);
        const uint8_t read = 1;
        SetBufSlave(slave, EcatRegEepromControl + 1, &read, 1, IdxEeprom);
        sleepMs(1);
        // Cleared before the request goes out: later, it could wipe out a quick answer, and
        // without it an old signal could count for this step.
        answer_.reset();
        GetBuf(EcatRegEepromData, 8, slave, slave + 1, IdxEeprom);
        if (answer_.wait(lineWait(EepromWaitMs)) != plat::WaitResult::Signalled) break;
        fill += 8;
        at += 8;
        if (window) window->step(fill);
    }
    window.reset();
    if (print) {
        this->print(format("eprom start address=%04x, read %ld bytes form %ld requested", start,
                           static_cast<long>(fill), static_cast<long>(count)),
                    fill >= count ? EcatBlack : EcatRed);
        const std::vector<uint8_t> bytes = eeprom();
        dumpLines(bytes.data(), bytes.size(),
                  [&](const std::string& line) { this->print(line, EcatDarkGreen); });
    }
    return fill;
}

// Loads the image into data or puts the reason into why. Too large a file is refused, not cut.
// data may already be resized when the read fails, so it counts only on true.
bool readEepromImageFile(const std::string& file, std::vector<uint8_t>& data, std::string& why) {
    // Cleared so that the reason added below cannot come from an earlier error.
    plat::setLastError(0);
    plat::RawFile f = plat::RawFile::openRead(file);
    if (!f.valid()) {
        why = format("Fail to open file '%s'", file.c_str()) + plat::whyNotRead(plat::lastError());
        return false;
    }
    const long long size = f.size();
    if (size > EcatEepromBytes) {
        why = format("File size %lld is more than the maximum %ld", size, static_cast<long>(EcatEepromBytes));
        return false;
    }
    // A negative size becomes 0 here, since the cast would make it huge; the next test then
    // reports it as a failed read.
    data.resize(static_cast<size_t>(std::max(size, 0ll)));
    if (size < 0 || !f.readExact(data.data(), data.size())) {
        why = format("Fail to read file '%s'", file.c_str());
        return false;
    }
    return true;
}

// The file's bytes; false after printing why they could not be had.
bool EtcMaster::readEepromFile(const std::string& file, std::vector<uint8_t>& data) {
    std::string why;
    if (readEepromImageFile(file, data, why)) return true;
    print(why, EcatRed);
    return false;
}

// Writes from word 0, one 16-bit word a round, pausing 1 ms without looking for an answer; a word
// that did not take shows up only when WriteEeprom reads back. Empty data runs no round and sends
// just the closing config write.
void EtcMaster::writeEepromWords(int slave, const std::vector<uint8_t>& data) {
    std::lock_guard t(transferMutex_);
    auto window = openProgressWindow("Write eprom...", static_cast<int32_t>(data.size()), EepromWindowWidth,
                                     EepromWindowHeight);
    const uint8_t off = 0;
    const uint8_t on = 1;
    uint8_t command[2];
    put16(command, 0x0201);
    for (size_t w = 0; 2 * w < data.size(); ++w) {
        // The high half of an odd file's last word is left erased.
        const uint8_t word[2] = {data[2 * w], 2 * w + 1 < data.size() ? data[2 * w + 1] : uint8_t{0xFF}};
        uint8_t address[4];
        put32(address, static_cast<uint32_t>(w));
        SetBufSlave(slave, EcatRegEepromConfig, &off, 1, IdxEepromWrite);
        SetBufSlave(slave, EcatRegEepromAddress, address, 4, IdxEepromWrite);
        SetBufSlave(slave, EcatRegEepromData, word, 2, IdxEepromWrite);
        SetBufSlave(slave, EcatRegEepromControl, command, 2, IdxEepromWrite);
        SetBufSlave(slave, EcatRegEepromConfig, &on, 1, IdxEepromWrite);
        sleepMs(1);
        // Counts whole words, so a 5-byte file ends at 6.
        if (window) window->step(static_cast<int32_t>(2 * w + 2));
    }
    // Each round ends by writing 1 to the config register; this leaves it at 0.
    SetBufSlave(slave, EcatRegEepromConfig, &off, 1, IdxEepromWrite);
}

// Writing and reading back each take transferMutex_ for themselves, so it is not held between the
// two. With compareOnly the EEPROM contents are left as they are.
void EtcMaster::WriteEeprom(int slave, const std::string& file, bool compareOnly) {
    std::vector<uint8_t> data;
    if (!readEepromFile(file, data)) return;
    if (!compareOnly) writeEepromWords(slave, data);
    // A 5-byte file is read as 8 bytes, so only a smaller number than the file size means failure.
    const int n = ReadEeprom(slave, 0, static_cast<int>(data.size()), false);
    if (n < static_cast<int>(data.size())) {
        print("Fail to read eprom for compare", EcatRed);
        return;
    }
    const std::vector<uint8_t> back = eeprom();
    // Runs over the file's bytes only, so the filler after an odd file is not compared. The first
    // difference ends the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        if (back[i] != data[i]) {
            print(format("Compare data fail in bytte %ld: eprom: %02x,  file:%02x", static_cast<long>(i),
                         back[i], data[i]),
                  EcatRed);
            return;
        }
    print("Compare eprom with file ended successfully", EcatBlue);
}

// A nonzero result comes from a request that could not be made; a broken link is only printed and
// still returns 0. If the first request stays unanswered, positions are probed from 0 upwards
// until one is silent.
int EtcMaster::LinkDiagnostic() {
    std::lock_guard t(transferMutex_);
    wcSum_.store(0);
    answer_.reset();
    if (const int rc = GetBufI(EcatRegDlControl, 2, 0, IdxDiagnostic); rc != 0) return rc;
    if (answer_.wait(lineWait(DiagnosticWaitMs)) == plat::WaitResult::Signalled) {
        print(format("Detect %ld slaves ok", static_cast<long>(wcSum_.load())), EcatDarkGreen);
        return 0;
    }
    print("Seems that link is broken...", EcatRed);
    for (int p = 0; p < MaxSlaves; ++p) {
        // Closing the loop at p ends the chain there, so an answer shows that the line carries
        // frames as far as p.
        const uint8_t close = 0x0C;
        const uint8_t open = 0;
        if (const int rc = SetBufI(p, EcatRegLoopControl, &close, 1, IdxDiagnostic); rc != 0) return rc;
        answer_.reset();
        if (const int rc = GetBufI(EcatRegDlControl, 2, p, IdxDiagnostic); rc != 0) return rc;
        const bool back = answer_.wait(lineWait(DiagnosticWaitMs)) == plat::WaitResult::Signalled;
        // Sent before the answer is judged, so that a silent position is asked to open again too,
        // ahead of the return below.
        if (const int rc = SetBufI(p, EcatRegLoopControl, &open, 1, IdxDiagnostic); rc != 0) return rc;
        if (!back) {
            print(format("slave %ld link broken", static_cast<long>(p)), EcatRed);
            return 0;
        }
        print(format("slave %ld ok", static_cast<long>(p)), EcatBlue);
    }
    return 0;
}

void EtcMaster::LoopbackTest(int packets, int size, int slave) {
    const int count = slaveCount_.load();
    if (slave < 0 || slave >= count) {
        print(format("slave %ld out of range [0...%ld)", static_cast<long>(slave), static_cast<long>(count)),
              EcatRed);
        return;
    }
    loopSlave_.store(slave);
    loopBytes_.store(0);
    loopSum_.store(0);
    // Set after the slave and the counters, so whoever sees the flag finds them already prepared.
    loopRunning_.store(true);
    size = std::clamp(size, 1, LoopbackMaxSize);
    loopEvent_.reset();
    uint32_t sent = 0;
    uint32_t sentSum = 0;
    long waits = 0;
    long sleeps = 0;
    const int64_t start = steadyNowMs();
    std::vector<uint8_t> packet(static_cast<size_t>(size));
    bool timedOut = false;
    for (int k = 0; k < packets && !timedOut; ++k) {
        for (int j = 0; j < size; ++j) {
            // The pattern starts one higher in each packet: with size 4, packet 1 holds 1, 2, 3, 4
            // and adds 10 to the sum.
            packet[static_cast<size_t>(j)] = static_cast<uint8_t>((j + k) & 0xFF);
            sentSum += packet[static_cast<size_t>(j)];
        }
        WriteToSlave(packet.data(), packet.size(), slave);
        sent += static_cast<uint32_t>(size);
        int steps = 0;
        while (sent - loopBytes_.load() > LoopbackUnanswered) {
            // One signal is enough to send the next packet; the count is not looked at again, so
            // the limit sets the pace rather than a strict bound.
            if (loopEvent_.wait(LoopbackStepMs) == plat::WaitResult::Signalled) {
                ++waits;
                break;
            }
            if (++steps >= LoopbackSteps) {
                print("Test time out", EcatRed);
                timedOut = true;
                break;
            }
            loopEvent_.reset();
        }
    }
    // Gives late bytes up to 500 sleeps of 1 ms to come in; after a time-out they are not waited
    // for.
    if (!timedOut)
        while (loopBytes_.load() < sent && sleeps < LoopbackDrainSleeps) {
            sleepMs(1);
            ++sleeps;
        }
    // At least 1, because the rate divides by it: 8000 bytes in 20 ms give 400000 bytes per
    // second.
    const long time = std::max<long>(1, static_cast<long>(steadyNowMs() - start));
    const uint32_t received = loopBytes_.load();
    const uint32_t receivedSum = loopSum_.load();
    print(format("TEST: send    %ld bytes, csum=%ld", static_cast<long>(sent), static_cast<long>(sentSum)),
          EcatBlack);
    print(format("TEST: recived %ld bytes, csum=%ld time=%ld, rate=%g, wait=%ld %ld",
                 static_cast<long>(received), static_cast<long>(receivedSum), time,
                 received * 1000.0 / static_cast<double>(time), waits, sleeps),
          received == sent && receivedSum == sentSum ? EcatBlue : EcatRed);
    loopRunning_.store(false);
}
