// EtherCAT network initialisation, the status scan and the distributed clocks.
#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "comm/ecat_internal.h"
#include "comm/ecat_master.h"

using namespace ecat;

namespace {
// With 32 positions this gives two frames, of 20 and 12 datagrams. SetStationAddresses expects
// exactly two answers, so a change here must be matched there.
constexpr int AddressesPerFrame = 20;
constexpr long AddressWaitMs = 100;
constexpr long InfoWaitMs = 500;
constexpr int ClockCopies = 200;
constexpr int ClockCopiesPerPause = 20;
// Counts datagram bytes only; the 16 header bytes come on top and still fit the 1400-byte buffer.
constexpr size_t ScanFrameLimit = 1348;

} // namespace

// Prepares the scan frame once so it can be sent again unchanged. It addresses slaves by position,
// not by station address, and covers all MaxSlaves positions whatever number was found.
void EtcMaster::buildStatusScan() {
    FrameBuilder frame;
    for (int p = 0; p < MaxSlaves; ++p) {
        if (frame.used() + EcatInfoBytes + DatagramOverhead > ScanFrameLimit) {
            print("buffer ForScanSbuf exed size", EcatRed);
            break;
        }
        frame.add(Aprd, IdxScan, address(positionAdp(p), EcatRegInfo), EcatInfoBytes, nullptr);
    }
    const size_t length = frame.finish();
    scanFrame_.assign(frame.data(), frame.data() + length);
}

// Handshake values: 1 asks the exchange thread to park, 2 is its reply, 0 lets it run. On a
// timeout the request stays at 1, so the caller has to call resumeExchange() even after a failure.
bool EtcMaster::parkExchange() {
    handshake_.store(1);
    // The exchange thread parks on its next empty read; without it running
    // the wait is bounded.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(parkWaitMs_.load());
    while (handshake_.load() != 2) {
        if (std::chrono::steady_clock::now() >= until) {
            print("Fail to stop the exchange for initialisation", EcatRed);
            return false;
        }
        sleepMs(1);
    }
    lastScan_.store(now());
    return true;
}

void EtcMaster::resumeExchange() {
    std::lock_guard m(masterMutex_);
    handshake_.store(0);
}

// Numbers the slaves by their place on the line and counts them in the same step. Position 0 gets
// station address 0x20, position 31 gets 0x3F. Each slave that takes its address raises a working
// counter by one, so the sum over both frames is the slave count. Returns -1 only when sending
// fails; finding no slaves still returns 0 with a count of zero.
int EtcMaster::SetStationAddresses() {
    std::lock_guard t(transferMutex_);
    slaveCount_.store(0);
    clearRecords();
    lastClear_.store(now());
    expected_.store(2);
    int tryValue = 2;
    for (int attempt = 0; attempt < 2; ++attempt) {
        wcSum_.store(0);
        answered_.store(0);
        // Reset before sending, so that an answer arriving before the wait begins is not lost.
        answer_.reset();
        FrameBuilder frame;
        for (int p = 0; p < MaxSlaves; ++p) {
            uint8_t value[2];
            put16(value, static_cast<uint16_t>(StationBase + p));
            frame.add(Apwr, IdxBroadcast, address(positionAdp(p), EcatRegStation), 2, value);
            // The second condition sends the last, partly filled frame.
            if (frame.count() == AddressesPerFrame || p == MaxSlaves - 1) {
                if (SendFrame(frame.data(), frame.finish()) == -1) return -1;
                frame.clear();
            }
        }
        answer_.wait(lineWait(AddressWaitMs));
        // Silence ends the search at once, while a single answer out of two leads to another
        // attempt, because its sum would miss part of the line.
        if (answered_.load() == 0) {
            tryValue = attempt;
            break;
        }
        if (answered_.load() == 2) {
            slaveCount_.store(static_cast<int>(wcSum_.load()));
            tryValue = attempt;
            break;
        }
    }
    print(format("Found %ld slaves,   try=%ld, expectedNumSend=%ld", static_cast<long>(slaveCount_.load()),
                 static_cast<long>(tryValue), 2L),
          EcatBlue);
    return 0;
}

int EtcMaster::ClearSlaveInfo() {
    const std::array<uint8_t, 64> zeros{};
    if (WriteBroadcast(EcatRegInfo, zeros.data(), zeros.size(), 2) == 0) return 0;
    print(format("Fail clear all info  to all %ld slaves: numsend=%ld  wcresult=%ld",
                 static_cast<long>(slaveCount_.load()), static_cast<long>(answered_.load()),
                 static_cast<long>(wcSum_.load())),
          EcatRed);
    return 1;
}

int EtcMaster::initAllSyncMgr(bool clear) {
    // Two 8-byte sync manager records back to back, each with a start address and a length of 2.
    // Left all zero, they switch both managers off.
    std::array<uint8_t, 16> records{};
    if (!clear) {
        put16(records.data(), EcatRegTxPointer);
        put16(records.data() + 2, 2);
        records[4] = 0x20;
        records[6] = 1;
        put16(records.data() + 8, EcatRegRxPointer);
        put16(records.data() + 10, 2);
        records[12] = 0x24;
        records[14] = 1;
    }
    if (WriteBroadcast(EcatRegSyncManager6, records.data(), records.size(), 2) == 0) return 0;
    print(format("Fail initAllSyncMgr to all %ld slaves: numsend=%ld  wcresult=%ld",
                 static_cast<long>(slaveCount_.load()), static_cast<long>(answered_.load()),
                 static_cast<long>(wcSum_.load())),
          EcatRed);
    return 1;
}

// Clears twice, the second time only if the first succeeded; any failure is passed on.
int EtcMaster::ClearSyncManagers() {
    int rc = initAllSyncMgr(true);
    if (rc == 0) rc = initAllSyncMgr(true);
    return rc;
}

int EtcMaster::InitRxPointer() {
    uint8_t pointer[2];
    put16(pointer, EcatRxRing);
    if (WriteBroadcast(EcatRegRxPointer, pointer, 2, 2) == 0) return 0;
    print(format("Fail init code  to all %ld slaves: numsend=%ld  wcresult=%ld",
                 static_cast<long>(slaveCount_.load()), static_cast<long>(answered_.load()),
                 static_cast<long>(wcSum_.load())),
          EcatRed);
    return 1;
}

int EtcMaster::ReadSlavesInfo() {
    std::lock_guard t(transferMutex_);
    {
        // Old records and presence flags are wiped before the request, so that whatever is there
        // afterwards comes from this read.
        std::lock_guard g(dataMutex_);
        for (auto& i : info_)
            i = SlaveInfo{};
    }
    for (auto& p : present_)
        p.store(false);
    answer_.reset();
    GetBuf(EcatRegInfo, EcatInfoBytes, 0, slaveCount_.load(), IdxInfo);
    return answer_.wait(lineWait(InfoWaitMs)) == plat::WaitResult::Signalled ? 0 : 1;
}

int EtcMaster::InitNetwork() {
    // Held for the whole start-up, while SetStationAddresses, ReadSlavesInfo and initDclk lock it
    // again on the same thread, so this mutex has to be recursive.
    std::lock_guard t(transferMutex_);
    errorStage_.store(0);
    unansweredScans_.store(0);
    if (CheckCapture() != 0) return -100;
    if (!parkExchange()) {
        resumeExchange();
        return -1;
    }
    // The steps run in a lambda so that each of its exits passes through resumeExchange() below.
    // Station addresses come first because the later steps rely on the slave count. errorStage_
    // tells apart failures that share a return code; it stays 0 when addressing fails or no slave
    // is found.
    const int rc = [&]() -> int {
        if (SetStationAddresses() != 0) {
            print("Fail to init all Phisical address", EcatRed);
            return -1;
        }
        if (slaveCount_.load() == 0) {
            print("No slaves detected", EcatRed);
            return -2;
        }
        if (slaveCount_.load() > MaxSlaves) {
            print(format("to mach slave, limit is %ld", static_cast<long>(MaxSlaves)), EcatRed);
            errorStage_.store(1);
            return -3;
        }
        if (ClearSlaveInfo() != 0) {
            print("Fail to clear all slave info", EcatRed);
            errorStage_.store(2);
            return -1;
        }
        if (ClearSyncManagers() != 0 || initAllSyncMgr(false) != 0) {
            print("Fail to init all Sync mgr", EcatRed);
            errorStage_.store(3);
            return -1;
        }
        if (InitRxPointer() != 0) {
            print("Fail to init base addr", EcatRed);
            errorStage_.store(4);
            return -1;
        }
        BuildPointerPolls();
        const uint8_t reset = EcatAlReset;
        WriteBroadcast(EcatRegAlControl, &reset, 1, 2);
        sleepMs(50);
        if (ReadSlavesInfo() != 0) {
            print("Time out to read slaves info", EcatRed);
            errorStage_.store(5);
            return -1;
        }
        // The result does not enter rc: a clock failure is printed, but the network still counts
        // as initialised.
        initDclk();
        return 0;
    }();
    resumeExchange();
    return rc;
}

// Lines up the slaves' clocks in three steps: measure the line delays, set each clock's offset,
// then distribute the system time. The delay calculation assumes the slaves form one line without
// branches.
int EtcMaster::initDclk() {
    std::lock_guard t(transferMutex_);
    const int count = slaveCount_.load();
    const int rc = [&]() -> int {
        const uint8_t zero = 0;
        // A write to the port time register makes the slaves latch their receive times, so it has
        // to precede the read.
        if (int r = WriteBroadcast(EcatRegPortTimes, &zero, 1, 2); r != 0) return r;
        if (int r = GetSetBufWaitAns(EcatRegPortTimes, 8, 0, count, true, 2); r != 0) return r;
        std::array<int32_t, MaxSlaves + 1> half{};
        for (int i = 0; i + 1 < count; ++i) {
            const auto b = transferBuffer(i);
            // 32-bit port times wrap: their difference is taken modulo 2^32.
            const auto loop = static_cast<int32_t>(get32(b.data() + 4) - get32(b.data()));
            // Half the loop time is the one-way time from slave i to the end of the line. It is
            // stored at i + 1, which leaves the last slave's entry to be set to zero below.
            half[static_cast<size_t>(i + 1)] = loop / 2;
        }
        half[static_cast<size_t>(count)] = 0;
        for (int i = 0; i < count; ++i) {
            // Delay from the first slave. With three slaves and loop times of 2000 and 1200,
            // half[1..3] is 1000, 600, 0 and the delays are 0, 400, 1000. A single slave gets 0.
            const int32_t delay = half[1] - half[static_cast<size_t>(i + 1)];
            delays_[static_cast<size_t>(i)].store(delay);
            uint8_t bytes[4];
            put32(bytes, static_cast<uint32_t>(delay));
            setTransferBuffer(i, bytes, 4);
        }
        if (int r = GetSetBufWaitAns(EcatRegTimeDelay, 4, 0, count, false, 2); r != 0) return r;
        if (int r = GetSetBufWaitAns(EcatRegReceiveTime, 8, 0, count, true, 2); r != 0) return r;
        for (int i = 0; i < count; ++i) {
            const auto b = transferBuffer(i);
            uint64_t v = 0;
            for (int k = 7; k >= 0; --k)
                v = (v << 8) | b[static_cast<size_t>(k)];
            // Two's complement negation modulo 2^64: a time of 5 becomes 0xFFFFFFFFFFFFFFFB. Added
            // to the slave's own time as an offset, it cancels the value just read, so the clocks
            // start from a common zero.
            v = ~v + 1;
            uint8_t bytes[8];
            for (int k = 0; k < 8; ++k)
                bytes[k] = static_cast<uint8_t>(v >> (8 * k));
            setTransferBuffer(i, bytes, 8);
        }
        if (int r = GetSetBufWaitAns(EcatRegTimeOffset, 8, 0, count, false, 2); r != 0) return r;
        // Each FRMW datagram reads the time from one slave and writes it to the others; many
        // repetitions let their clocks settle on it. The pause after every 20 copies spreads the
        // 200 over at least 10 ms.
        for (int i = 0; i < ClockCopies; ++i) {
            SetBufFRMW(EcatRegSystemTime, 8, IdxClock);
            if ((i + 1) % ClockCopiesPerPause == 0) sleepMs(1);
        }
        return 0;
    }();
    if (rc == 0)
        print("initDclk ok", EcatBlue);
    else
        print("fail in initDclk", EcatRed);
    return rc;
}
