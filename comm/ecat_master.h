#pragma once
// The EtherCAT master: the PC end of an EtherCAT line of up to 32 slaves. It
// builds raw frames, sends them through an EcatFrameIo and reads them back
// after they have passed every slave.
//
// The controllers' own frames travel through two 1024-byte rings per slave in
// its EtherCAT controller's memory (transmit at 0x1800, receive at 0x1C00, the
// write pointers at 0x17E0 and 0x17F0). ExchangeCycle, called over and over
// by one exchange thread, polls the transmit pointers, reads new ring bytes
// into a local copy per slave, cuts whole frames out of it and handles every
// returned frame by its first index byte.
//
// The rounds of pointer reads follow each other at once while the master
// waits for something: the answer to a request it wrote (for at most
// EcatAwaitAnswerMs after the last one), bytes of a transmit ring not yet
// read, or more bytes from a slave that wrote some within the last
// EcatRingActiveMs. An idle line is polled every EcatIdlePollMs only, so it
// costs neither the line nor the processor; a request written to it has the
// pointers read right behind it, so its answer waits for no idle period.
//
// The master never tells a slave how far it has read its transmit ring: a
// slave that writes more than the ring holds between two pointer reads
// writes over bytes the master has not read, and they are lost without a
// sign. The idle period is short enough that a slave writing flat out from
// an idle line does not fill its ring before the next poll, and the rounds
// stay back to back while it goes on writing. A frame sent by
// any other thread wakes the exchange thread while the frame is on the line:
// it then reads without sleeping for a short while, so the answer does not
// wait for it to wake up.
//
// Every other operation runs on its caller's thread; the waiting ones
// (WriteBroadcast, GetSetBufWaitAns, the initialisation, EEPROM and
// diagnostic) are counted by the exchange thread and therefore need it
// running. One waiting transfer runs at a time (the transfer lock); the
// bookkeeping it shares with the exchange is atomic.
//
// Lines go to the print function (the terminal window, or the log).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/ecat_frame.h"
#include "comm/ecat_io.h"
#include "platform/sys/event.h"

constexpr int EcatRingBytes = 1024;
constexpr int EcatTransferBytes = 100;
constexpr int EcatEepromBytes = 2048;
constexpr int EcatMaxPollFrames = 100;
constexpr long EcatParkWaitMs = 1000;
constexpr long EcatWaitedAnswerMs = 100; // a waited transfer's frame
constexpr long EcatBroadcastWaitMs = 50; // a broadcast's frame
constexpr int EcatScanPeriodMs = 500;
constexpr int EcatScanPeriodFastMs = 100;
// The pointer polls of an idle line: a slave's own frames (state pushes,
// messages, program output) wait up to this long, the answer to a request
// never does. The period is bounded by the transmit ring: a controller that
// starts printing at 100 KB/s fills its 1024 bytes in 10 ms, and 5 ms
// leaves the other half for a wake-up that comes late and the round that
// reads the bytes. Each poll costs the exchange thread two wake-ups: an idle
// line of 32 slaves costs it about 1.1% of a core (ethercat_bench, whose
// goal is 2%; 0.5% at 20 ms).
constexpr int EcatIdlePollMs = 5;
// How long after the last request the rounds keep going at once while an
// answer is missing.
constexpr int EcatAwaitAnswerMs = 50;
// How long after a slave's transmit pointer was last seen ahead of the
// master's read the rounds keep going at once: a slave that is writing goes
// on writing, and a stream faster than a ring per idle period must not meet
// an idle period between two of its bytes.
constexpr int EcatRingActiveMs = 50;

// Results of ExchangeCycle.
constexpr int EcatFrameOk = 0;
constexpr int EcatWrongSlave = 1;
constexpr int EcatIncomplete = 2;
constexpr int EcatTimeout = 4;
constexpr int EcatBadSum = 5;
constexpr int EcatNotOpen = 17;
constexpr int EcatScanDone = 133;
// sendSync: the sync request's register is not known.
constexpr int EcatNotSupported = 501;

// Slave memory.
constexpr uint16_t EcatRegStation = 0x0010;
constexpr uint16_t EcatRegDlControl = 0x0100;
constexpr uint16_t EcatRegLoopControl = 0x0101;
constexpr uint16_t EcatRegAlControl = 0x0120;
constexpr uint16_t EcatRegEepromConfig = 0x0500;
constexpr uint16_t EcatRegEepromControl = 0x0502;
constexpr uint16_t EcatRegEepromAddress = 0x0504;
constexpr uint16_t EcatRegEepromData = 0x0508;
constexpr uint16_t EcatRegSyncManager6 = 0x0830;
constexpr uint16_t EcatRegPortTimes = 0x0900;
constexpr uint16_t EcatRegSystemTime = 0x0910;
constexpr uint16_t EcatRegReceiveTime = 0x0918;
constexpr uint16_t EcatRegTimeOffset = 0x0920;
constexpr uint16_t EcatRegTimeDelay = 0x0928;
constexpr uint16_t EcatRegInfo = 0x1700;
constexpr uint16_t EcatRegTxPointer = 0x17E0;
constexpr uint16_t EcatRegRxPointer = 0x17F0;
constexpr uint16_t EcatTxRing = 0x1800;
constexpr uint16_t EcatRxRing = 0x1C00;
constexpr uint8_t EcatAlReset = 0x72;
constexpr uint8_t EcatAlLatchCounter = 0x78;
constexpr int EcatInfoBytes = 26;
constexpr int EcatNameBytes = 12;

// The name a slave's two 12-byte identity texts spell: the controller writes
// it as 16-bit words, so each byte pair comes swapped; at most 24 characters.
std::string ecatIdentityName(const std::array<char, 12>& first, const std::array<char, 12>& second);

// An auto-reset event of the master's own: the master outlives every wait on
// it, so the setter wakes the waiter after letting go of the lock and the
// woken thread does not block on it again.
//
// An answer on the line is usually back sooner than a sleeping thread is woken
// up again: a wait first looks for the signal for a short while, and only then
// sleeps. Looking pays only while the thread that sets the signal gets a CPU
// of its own: a look that ends without the signal (a busy machine, where that
// thread may be waiting for this very CPU; or no answer) turns looking off for
// the next waits. The setter wakes a sleeper only when there is one.
class EcatSignal {
  public:
    static constexpr std::chrono::microseconds SpinTime{200};
    static constexpr int SpinPause = 32; // waits without looking after a failed look

    void set() {
        {
            std::lock_guard g(mutex_);
            set_.store(true);
            if (sleepers_ == 0) return;
        }
        cv_.notify_one();
    }
    void reset() { set_.store(false); }
    plat::WaitResult wait(long ms) {
        const auto start = std::chrono::steady_clock::now();
        if (skipLooks_.load() > 0) {
            skipLooks_.fetch_sub(1);
        } else {
            const auto lookEnd =
                start + std::min<std::chrono::microseconds>(SpinTime, std::chrono::milliseconds(ms));
            for (int look = 0;; ++look) {
                if (set_.exchange(false)) return plat::WaitResult::Signalled;
                if ((look & 15) == 15 && std::chrono::steady_clock::now() >= lookEnd) break;
                pause();
            }
            skipLooks_.store(SpinPause);
        }
        std::unique_lock g(mutex_);
        ++sleepers_;
        const bool got =
            cv_.wait_until(g, start + std::chrono::milliseconds(ms), [this] { return set_.exchange(false); });
        --sleepers_;
        return got ? plat::WaitResult::Signalled : plat::WaitResult::TimedOut;
    }
    // Whether a waiter sleeps on the signal now.
    bool hasSleeper() {
        std::lock_guard g(mutex_);
        return sleepers_ != 0;
    }

  private:
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> set_{false};
    std::atomic<int> skipLooks_{0};
    int sleepers_ = 0;
};

// The bytes of an EEPROM image file, at most EcatEepromBytes; false with the
// line to print in red in `why`.
bool readEepromImageFile(const std::string& file, std::vector<uint8_t>& data, std::string& why);

class EtcMaster {
  public:
    using NowFn = std::function<int64_t()>; // milliseconds, monotonic

    struct SlaveInfo {
        std::array<char, EcatNameBytes> first{};
        std::array<char, EcatNameBytes> second{};
        uint16_t status = 0;
        bool present = false;
    };

    // Loads the capture library through `io` and reports a missing one.
    // `nowMs` (tests) replaces the monotonic clock of the exchange's timing.
    EtcMaster(std::unique_ptr<EcatFrameIo> io, EcatPrintFn print = {}, NowFn nowMs = {});
    ~EtcMaster();
    EtcMaster(const EtcMaster&) = delete;
    EtcMaster& operator=(const EtcMaster&) = delete;

    // ---- capture and frames ----------------------------------------------------------
    int OpenAdapter(const EcatAdapter& adapter);
    // Closes the adapter (no exchange may run any more).
    void CloseCapture();
    int CheckCapture();
    // The capture library is there and the adapter open (nothing printed).
    bool adapterOpen() const { return io_->libraryLoaded() && io_->isOpen(); }
    int SendFrame(const uint8_t* frame, size_t length);
    void PrintCaptureError(const std::string& prefix);
    void print(const std::string& text, uint32_t rgb) const;

    // ---- transfer primitives -----------------------------------------------------------
    int GetBuf(uint16_t ado, uint16_t n, int a, int b, uint8_t index);
    int SetBuf(uint16_t ado, uint16_t n, int a, int b, uint8_t index);
    int GetBufI(uint16_t ado, uint16_t n, int position, uint8_t index);
    int SetBufI(int position, uint16_t ado, const uint8_t* data, uint16_t n, uint8_t index);
    int SetBufSlave(int slave, uint16_t ado, const uint8_t* data, uint16_t n, uint8_t index);
    int SetBufFRMW(uint16_t ado, uint16_t n, uint8_t index);
    int WriteBroadcast(uint16_t ado, const uint8_t* data, uint16_t n, int tries);
    int GetSetBufWaitAns(uint16_t ado, uint16_t n, int a, int b, bool read, int tries);
    // Frames GetBuf/SetBuf send for n bytes over `slaves` slaves.
    static int expectedFrames(int slaves, int n);

    // ---- rings and exchange ------------------------------------------------------------
    int ExchangeCycle(uint8_t* frame, long timeoutMs);
    int WriteToSlave(const uint8_t* data, size_t n, int slave);
    int BuildPointerPolls();
    void SendPointerPolls();
    // Drops unread transmit bytes of slaves first..end-1; kept for the driver,
    // which may call it under its own locks, though no path does yet.
    void ResetRings(int first, int end);
    bool IsSlaveAlive(int slave) const;
    // The slave whose ring the last frame (or dropped frame) came from
    // (exchange thread).
    int extractedSlave() const { return roundRobin_; }
    // Ends the current and every later ExchangeCycle with 4 (closing).
    void stop() {
        stop_.store(true);
        wakeExchange();
    }
    // Ends the current (or next) ExchangeCycle with 4, once.
    void interrupt() {
        interrupt_.store(true);
        wakeExchange();
    }

    // ---- initialisation, status scan, clocks ----------------------------------------------
    int InitNetwork();
    int SetStationAddresses();
    int ClearSlaveInfo();
    int ClearSyncManagers();
    int initAllSyncMgr(bool clear);
    int InitRxPointer();
    int ReadSlavesInfo();
    int initDclk();
    int ecatWriteAlControl(int slave, uint8_t command);
    // The sync request: its register is not known, so nothing is written.
    int sendSync(uint32_t value, int slave);

    // ---- EEPROM, link diagnostic, loopback test ------------------------------------------
    int ReadEeprom(int slave, uint32_t start, int count, bool print);
    void WriteEeprom(int slave, const std::string& file, bool compareOnly);
    int LinkDiagnostic();
    void LoopbackTest(int packets, int size, int slave);

    // ---- state ---------------------------------------------------------------------------
    int slaveCount() const { return slaveCount_.load(); }
    int errorStage() const { return errorStage_.load(); }
    int delayNs(int slave) const;
    int unansweredScans() const { return unansweredScans_.load(); }
    int scanPeriod() const { return scanPeriodMs_.load(); }
    void setScanPeriod(int ms) { scanPeriodMs_.store(ms); }
    // How long an initialisation waits for the exchange thread to park
    // (EcatParkWaitMs; tests of a slow build give it longer).
    void setParkWait(long ms) { parkWaitMs_.store(ms); }
    // How long a waited transfer and a broadcast wait for their frame to come
    // back (EcatWaitedAnswerMs, EcatBroadcastWaitMs; tests of a slow build
    // give them longer: the frame comes back as soon as it can).
    void setAnswerWaits(long waitedMs, long broadcastMs) {
        waitedAnswerMs_.store(waitedMs);
        broadcastWaitMs_.store(broadcastMs);
    }
    // How long the initialisation's address and information reads, an EEPROM
    // step and a link diagnostic read wait for their frame; 0 gives back the
    // program's own times. Tests of a slow build give them longer where the
    // frame comes back; the wait ends as soon as it is there.
    void setLineWaits(long ms) { lineWaitMs_.store(ms); }
    SlaveInfo slaveInfo(int slave) const;
    // The slaves the last returned status scan saw (exchange thread, after 133):
    // entry i is position i; present when its datagram's working counter was 1.
    const std::array<SlaveInfo, ecat::MaxSlaves>& scanResult() const { return scanResult_; }
    std::vector<uint8_t> eeprom() const;
    std::array<uint8_t, EcatTransferBytes> transferBuffer(int slave) const;
    void setTransferBuffer(int slave, const uint8_t* data, size_t n);
    // The clock factor of each slave, from the network database.
    void setClockFactor(int slave, double factor);
    double clockFactor(int slave) const;
    uint32_t loopbackBytes() const { return loopBytes_.load(); }
    // Set while the user may change the network's configuration (the
    // verification window's "Enable change configuration"); any thread.
    void setChangeConfig(bool on) { changeConfig_.store(on); }
    bool changeConfig() const { return changeConfig_.load(); }

  private:
    bool readEepromFile(const std::string& file, std::vector<uint8_t>& data);
    // Writes the bytes word by word, in a progress window.
    void writeEepromWords(int slave, const std::vector<uint8_t>& data);
    std::atomic<bool> changeConfig_{false};
    struct Ring {
        uint16_t txRead = 0;
        uint16_t rxWrite = 0;
        uint16_t txPointer = 0;
        // Reads run ahead of their answers. Counted in bytes since the ring
        // was set up: the transmit ring is in the local ring up to
        // arrivedPos and asked for up to readPos (txRead is its offset); the
        // reads on their way, oldest first, the last one sent at readSentAt.
        struct Read {
            uint32_t pos;
            uint16_t length;
        };
        uint32_t readPos = 0;
        uint32_t arrivedPos = 0;
        int64_t readSentAt = 0;
        std::array<Read, 8> reads{};
        size_t readCount = 0;
        std::array<uint8_t, EcatRingBytes> local{};
        uint32_t localWrite = 0;
        uint32_t localRead = 0;
    };

    int64_t now() const { return nowMs_(); }
    int spreadTransfer(uint16_t ado, uint16_t n, int a, int b, uint8_t index, bool write);
    int sendSingle(uint8_t command, uint32_t addr, const uint8_t* data, uint16_t n, uint8_t index,
                   const char* prefix);
    bool waitAnswer(long ms);
    void handleReturned(const uint8_t* frame, size_t length, int count, bool& scanDone);
    // handleReturned's answers by index; a broadcast or waited frame counts
    // towards the answers a sender waits for.
    void countReturnedFrame();
    void takeEepromAnswer(const uint8_t* frame, int count);
    void takeScanAnswer(const uint8_t* frame, int count);
    void takeInfoAnswer(const uint8_t* frame, int count);
    void takeWaitedAnswer(const uint8_t* frame, int count);
    void printReturned(const uint8_t* frame, size_t length, int count);
    void handleRingAnswers(const uint8_t* frame, int count);
    void takeRingData(Ring& r, const ecat::Parsed& p, const uint8_t* data, int slave);
    void startRound();
    // startRound's reads: one datagram (a full frame goes out first), a piece
    // of a slave's transmit ring, a range in up to two pieces, the missing
    // bytes of an unanswered read, and what the local ring has room for.
    void addExchangeRead(uint8_t index, uint16_t station, uint16_t ado, uint16_t n);
    void readRingPiece(Ring& r, uint16_t station, uint32_t pos, uint16_t length);
    void readRingRange(Ring& r, uint16_t station, uint32_t from, uint32_t to, int64_t t);
    void rereadRing(Ring& r, uint16_t station, int64_t t);
    void readRingAhead(Ring& r, uint16_t station, int64_t t);
    // ExchangeCycle's steps: the status scan when due (true when the scans
    // went unanswered long enough), the next frame (taking ahead of a due
    // round or starting it), and a returned frame (true when a scan came in).
    bool sendScanIfDue(int64_t t, long timeoutMs);
    size_t nextExchangeFrame(int64_t t, int64_t deadline);
    // How long the read may wait: not at all right after a frame was cut
    // out (another may follow), else until the exchange has something to do
    // of its own (the idle round, clearing a late round, the status scan, the
    // caller's deadline, -1 none); 1 to EcatIdlePollMs.
    int readWaitMs(int64_t t, int64_t deadline) const;
    // The exchange thread's read: it sleeps only while no frame another
    // thread sent is on its way (hurry() says so and wakes a sleeping read).
    size_t readExchangeFrame(int64_t t, int64_t deadline);
    // Whether this master's ExchangeCycle runs on the calling thread.
    bool onExchangeThread() const;
    void hurry();
    bool spinning() const;
    void wakeExchange() {
        if (readBlocked_.load()) io_->wake();
    }
    bool handleExchangeFrame(size_t length);
    // Whether a due round goes out now (see the cadence above): bytes of a
    // ring are unread or on their way, a ring had bytes within
    // EcatRingActiveMs, an answer is awaited, or the idle period has passed
    // since the last pointer read went out.
    bool roundWanted(int64_t t) const;
    bool ringsPending() const;
    bool answerAwaited(int64_t t) const;
    // When a pointer answer last showed ring bytes not read yet (exchange
    // thread).
    int64_t ringBytesSeenMs_ = INT64_MIN / 2;
    // WriteToSlave's bookkeeping: a request to `slave` awaits its answer, and
    // the pointers are read behind it unless a read of them is on its way.
    void noteRequest(int slave);
    void pollBehindRequest();
    // Pointer reads of the first slave-count slaves on their way.
    bool pointerReadsOut() const;
    // Under the master lock: the poll frames, counted as outstanding.
    void sendPollsLocked();
    // A frame was cut from `slave`'s ring (exchange thread).
    void answerTaken(int slave);
    // A round whose pointer reads were all answered waits until the frame it
    // may have brought is handed out.
    bool roundDue_ = false;
    int takenAhead_ = 0;                  // frames handled while a round was due
    bool extractedLast_ = false;          // the last pass cut a frame out
    std::atomic<int64_t> spinUntilNs_{0}; // steady clock: reads do not sleep before
    std::atomic<bool> readBlocked_{false};
    void sendExchangeFrame();
    int extractFrame(uint8_t* out);
    // Consumes the zero bytes at the local read index.
    static void skipFiller(Ring& r);
    void clearRecords();
    bool parkExchange();
    void resumeExchange();
    void buildStatusScan();
    void sanitizeInfo(SlaveInfo& info, const uint8_t* block) const;

    std::unique_ptr<EcatFrameIo> io_;
    EcatPrintFn print_;
    NowFn nowMs_;

    // control frame (transfer lock), exchange frame, pointer polls (master lock)
    ecat::FrameBuilder control_;
    ecat::FrameBuilder exchange_;
    std::vector<std::vector<uint8_t>> polls_;
    std::array<Ring, ecat::MaxSlaves> rings_{};
    std::atomic<uint32_t> resetMask_{0};

    std::mutex masterMutex_;
    std::recursive_mutex transferMutex_;
    std::mutex writeMutex_; // WriteToSlave's receive offsets

    // Pointer reads on their way per slave: the exchange's rounds and the
    // polls a request sends from its writer's thread.
    std::array<std::atomic<int32_t>, ecat::MaxSlaves> outstanding_{};
    std::atomic<int64_t> lastClear_{0};
    std::atomic<int64_t> lastPollMs_{0}; // the last pointer read sent
    // Requests per slave whose answer frame was not handed out yet, and when
    // the last one was written.
    std::array<std::atomic<int32_t>, ecat::MaxSlaves> awaited_{};
    std::atomic<int64_t> lastRequestMs_{0};
    std::vector<uint8_t> scanFrame_;
    std::atomic<int64_t> lastScan_{0};

    std::atomic<uint32_t> wcSum_{0};
    EcatSignal answer_;
    std::atomic<int> answered_{0};
    std::atomic<int> expected_{0};

    std::atomic<int> slaveCount_{0};
    std::atomic<int> errorStage_{0};
    std::array<std::atomic<int32_t>, ecat::MaxSlaves> delays_{};

    mutable std::mutex dataMutex_; // transfer buffers, EEPROM buffer, info texts
    std::array<std::array<uint8_t, EcatTransferBytes>, ecat::MaxSlaves> transfer_{};
    std::array<uint8_t, EcatEepromBytes> eeprom_{};
    int eepromFill_ = 0;
    std::array<SlaveInfo, ecat::MaxSlaves> info_{};
    std::array<std::atomic<bool>, ecat::MaxSlaves> present_{};

    std::atomic<uint32_t> loopBytes_{0};
    std::atomic<uint32_t> loopSum_{0};
    std::atomic<bool> loopRunning_{false};
    std::atomic<int> loopSlave_{-1};
    plat::Event loopEvent_{false};

    int roundRobin_ = 0;
    std::atomic<int> handshake_{0}; // 0 idle, 1 requested, 2 exchange parked
    ecat::ParsedTable parsed_{};
    int parsedCount_ = 0;
    std::array<SlaveInfo, ecat::MaxSlaves> scanResult_{};
    std::atomic<bool> stop_{false};
    std::atomic<bool> interrupt_{false};
    std::array<double, ecat::MaxSlaves> clockFactors_{};
    std::atomic<int> unansweredScans_{0};
    std::atomic<int> scanPeriodMs_{EcatScanPeriodMs};
    std::atomic<long> parkWaitMs_{EcatParkWaitMs};
    std::atomic<long> waitedAnswerMs_{EcatWaitedAnswerMs};
    std::atomic<long> broadcastWaitMs_{EcatBroadcastWaitMs};
    std::atomic<long> lineWaitMs_{0};
    // `ownMs`, or the line wait a test set.
    long lineWait(long ownMs) const {
        const long set = lineWaitMs_.load();
        return set > 0 ? set : ownMs;
    }
    std::array<uint8_t, ecat::FrameBufferBytes> rxFrame_{};
};
