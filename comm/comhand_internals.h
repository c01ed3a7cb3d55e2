#pragma once
// The driver's state behind COMHAND: the link and its threads (receive loop,
// optional serial write thread, keeper), the 32 per-slave request rings, the
// transaction semaphore, the relays, the history logger and the counters.
// Only the driver's own sources include this; the callers see comhand.h.
//
// Every request passes through putwait(): it is checked against the link's
// state, stamped, recorded in its slave's ring with what to do with the answer,
// and written at once (RS232) or queued for the receive loop to send in turn
// (RS485, half duplex). The receive loop (combgmes) reads whole frames, matches
// each answer to the oldest pending entry of its slave by the start byte, and
// completes that entry: copies the answer, stores the link code, sets the
// event. Waited transactions (comTransaction) sit on top: at most 8 in flight,
// retried up to the setup's "Try Again", with a per-slave latched error.
//
// Locks: the queue lock (recursive: dispatch hooks called under it may queue
// again) guards the rings, indexes and batch buffer; the send lock, taken
// under it, every link write (a caller's request on the serial or in-process
// link is written after the queue lock is let go); the database lock guards
// every database read and the reload. When both the queue and the database
// lock are needed the queue lock is taken first.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/boot_status_listener.h"
#include "comm/com_extra_data.h"
#include "comm/com_progress.h"
#include "comm/com_status_sink.h"
#include "comm/comhand.h"
#include "comm/connection_text.h"
#include "comm/history_file.h"
#include "comm/history_ring.h"
#include "comm/link.h"
#include "comm/printl.h"
#include "comm/record_sessions.h"
#include "comm/request_stats.h"
#include "comm/session_scan_host.h"
#include "platform/sys/event.h"
#include "platform/sys/worker_thread.h"
#include "toolkit/program_start.h"

// The value of a single read answer: bytes 3-6 in frame order (kind 3 a
// float, others a signed integer); kinds 8 and 9 bytes 3-10 little-endian (8 a
// signed integer, 9 a double).
double decodeAnswerValue(std::span<const uint8_t> answer, int kind);

// The slave a received frame is from: 0 for value reports and program output.
inline int frameSlaveOf(std::span<const uint8_t> rx) {
    return rx[0] == SlaveValueReportStart || rx[0] == SlavePrintStart ? 0 : rx[2] & 0x1F;
}

// One entry of a slave's request ring.
struct ComRequest {
    std::array<uint8_t, ComRequestFrameBytes> frame{}; // RS485: the whole frame; else byte 0 only
    uint32_t user = 0;
    uint32_t mode = ReqSendOnly;
    int* status = nullptr;        // receives the answer's link code
    std::span<uint8_t> answer;    // receives the answer frame, at most its size
    plat::Event* event = nullptr; // set once the answer (or failure) is stored
    ComExtraData extra;
    uint64_t asker = 0; // a local-relay client's request: its connection's serial
};

struct COMHAND::SlaveRing {
    std::array<ComRequest, ComRingEntries> entries;
    int head = 0;   // next free entry
    int send = 0;   // next entry the RS485 loop sends
    int answer = 0; // oldest entry awaiting its answer
    Clock::time_point lastRequest{};
    uint8_t sequence = 0;
    uint8_t runCounter = 0;
};

// A caller's hold on taking its answer itself: the frame gate and, when
// taken before the request is sent (claimOwnAnswer), the link's reservation
// of the bytes. Let go of, reservation first, by release().
struct COMHAND::OwnAnswerClaim {
    std::unique_lock<std::mutex> gate;
    Link* reserved = nullptr;
    OwnAnswerClaim() = default;
    OwnAnswerClaim(const OwnAnswerClaim&) = delete;
    OwnAnswerClaim& operator=(const OwnAnswerClaim&) = delete;
    ~OwnAnswerClaim() { release(); }
    void release() {
        if (reserved != nullptr) reserved->releaseOwnFrames();
        reserved = nullptr;
        if (gate.owns_lock()) gate.unlock();
    }
};

// Starts on a cache line: the members that the receive loop and the callers
// write on their own threads then share lines the same way wherever the
// allocation falls (a shifted layout cost the in-process round trip a third
// more time).
struct alignas(64) COMHAND::Internals {
    Internals(COMHAND& driver, int mainProgram, const std::string& configFile, const std::string& dbDir,
              const std::string& setupFile, const std::string& workDirFile);
    ~Internals();
    Internals(const Internals&) = delete;
    Internals& operator=(const Internals&) = delete;

    // A waiter's event is set after the receive thread lets go of the queue
    // lock, so the woken caller does not run straight into that lock.
    // `pendingWake` is taken under the lock; `wakeInFlight` names the event
    // between the unlock and the end of its set, for a cancelling waiter.
    plat::Event* pendingWake = nullptr;
    std::atomic<plat::Event*> wakeInFlight{nullptr};
    std::atomic<int> lastSlaveByte{-1};
    std::array<plat::Event, ComStateChangeEvents> stateEvents;
    plat::Event reportEvent{false};

    // settings and identity
    int mainProgram = 0;
    std::string setupFile;
    std::string workDirFile;
    std::string dbDir;
    std::string configFile;
    ComSetupRecord edited;
    ComSetupRecord active;
    std::atomic<bool> commOn{true};
    std::atomic<bool> localOn{true};
    std::atomic<bool> rs485{false};
    ComStatusSink* statusSink = nullptr;
    mutable std::mutex statusSinkMutex; // the post lock
    ComStatusSink* setupWindow = nullptr;
    ComStatusSink* remoteSetupWindow = nullptr;

    // link
    std::unique_ptr<Link> link;
    std::atomic<bool> portOpen{false};
    std::atomic<bool> linkFailed{false};
    std::atomic<long> readTimeoutMs{ComInfiniteMs};
    std::atomic<bool> stop{false};
    std::unique_ptr<plat::WorkerThread> receiveThread;
    std::atomic<long> receiveThreadId{0};
    plat::Event threadStarted{true};
    // Set while the link closes (and until it opens again): ends every pause.
    mutable plat::Event closing{true, false};
    std::atomic<bool> recoveryPause{false};
    std::atomic<bool> draining{false};
    std::atomic<bool> notStarted{true};
    // The scan of a session start on its worker (opening thread only).
    SessionScanHost* scanHost = nullptr;
    SessionScanHost* scanReportsTo = nullptr;
    std::unique_ptr<plat::WorkerThread> scanThread;
    std::function<void()> scanRest;
    Clock::time_point lastAnswer{};
    bool canOpen = false;
    std::unique_ptr<EthernetSession> ethernet;
    TermOutput* ethernetOutput = nullptr;
    int udpTryWaitMs = 500;
    std::unique_ptr<plat::LockFile> canLock;
    // EtherCAT: the open link (queue lock), its channel lock and the slaves
    // last reported present.
    EcatLink* ecatLink = nullptr;
    std::unique_ptr<plat::LockFile> ecatLock;
    std::function<std::unique_ptr<EcatFrameIo>()> ecatIoFactory;
    std::function<std::unique_ptr<Link>()> usbLinkFactory;
    // The master of an EtherCAT open whose adapter failed (kept for its terminal).
    std::unique_ptr<EtcMaster> ecatOffline;
    RequestStats requestStats{[] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
    }};
    uint32_t ecatPresent = 0;
    // The EtherCAT slave table (database lock): the database's slave records
    // taken when the link opens, `defined` kept as the slave's present flag
    // by the status scans, and the number of slaves the last scan listed.
    std::shared_ptr<std::array<XnrSlaveEntry, ComSlaveCount>> ecatTable;
    int ecatListed = 0;
    // Set once the line was first initialised: scans before that see slaves
    // without station addresses (queue lock).
    bool ecatReady = false;
    // Bytes one read of the link brought beyond the frame being read: the next
    // frames of a burst, taken without another wait (receive thread only).
    std::array<uint8_t, ComReadAheadBytes> readAhead{};
    size_t readAheadBegin = 0;
    size_t readAheadEnd = 0;
    // Counts the purges of the link; the receive thread drops its read-ahead
    // when the count has moved since it last looked.
    std::atomic<uint32_t> purges{0};
    uint32_t purgesSeen = 0;
    // The read that failed found the port gone and opened it again (receive
    // thread only): the link does not count as failed.
    bool portReopened = false;

    // The hold on the frame state (rx_, the read-ahead): the receive loop
    // keeps it but for its wait for a frame's first bytes. Meanwhile a waited
    // transaction alone in the rings may take its answer on its own thread
    // (takeOwnAnswer), on a link that lets it: the caller is woken by its
    // bytes rather than by the loop, one thread hand-off less. Whatever else
    // it reads stays in the read-ahead, handed back to the loop.
    struct FrameGate final : LinkGate {
        std::mutex mutex;
        bool handedBack = false;  // the read-ahead holds bytes for the loop
        bool loopRunning = false; // the receive loop is there to take them
        void leave() override { mutex.unlock(); }
        bool enter() override {
            mutex.lock();
            return !std::exchange(handedBack, false);
        }
    };
    FrameGate frameGate;
    std::atomic<std::thread::id> loopThread{};
    bool takingOwnAnswer = false;         // the gate's holder is a caller
    std::atomic<uint64_t> framesTaken{0}; // frames callers dealt with

    // write side (queue lock)
    std::array<uint8_t, ComBatchBufferBytes> batch{};
    size_t batchFill = 0;
    size_t batchThreshold = ComBatchThresholdSerialBytes;
    // Set by putwait while it queues on a plain medium: a batch due to go out
    // waits for putwait to let go of the queue lock (sendDue says so).
    bool deferSend = false;
    bool sendDue = false;
    // Set by putwait for an unwaited tagged request: its frame joins the
    // batch and the receive loop, woken once for the lot (groupDue set),
    // writes what has gathered by then in one write. A burst of widget reads
    // costs one write instead of one per frame.
    bool groupSend = false;
    bool groupDue = false;
    // Set while the receive loop deals with bytes it read: it writes the
    // batch before it waits on the link again. A request queued meanwhile on
    // a plain medium is left to that write (loopSendDue) rather than written
    // at once, so that the requests made while a burst of answers is dealt
    // with (the callers woken by them, the loop's own) go out in one write.
    std::atomic<bool> loopAwake{false};
    bool loopSendDue = false;
    // A block transfer's thread keeps the requests it queues on a plain
    // medium in the batch (holdDue) and writes them in one write when it is
    // about to wait for an answer (sendHeld): its pieces go out together.
    std::atomic<std::thread::id> holdThread{};
    bool holdDue = false;
    // The send lock: held over every write of the batch, taken with the queue
    // lock held (never the other way round). A request written after putwait
    // let go of the queue lock keeps its place in the line's order, and the
    // link is not closed, replaced or purged under a write.
    std::mutex sendMutex;
    std::array<uint8_t, ComBatchBufferBytes> sendBuffer{}; // send lock
    std::atomic<int> lastWriteError{0};

    // serial write thread
    std::mutex writeRingMutex;
    std::condition_variable writeRingWake;
    std::vector<uint8_t> writeRing;
    size_t writeIn = 0;
    size_t writeOut = 0;
    uint64_t writeGeneration = 0;
    bool writeStop = false;
    std::unique_ptr<plat::WorkerThread> writeThread;
    size_t writeRingBytes = ComWriteRingBytes;

    // the other media (queue lock)
    MediaState media;
    bool usbLinkOpen = false; // media.usbReady follows the USB link's device
    std::vector<USSerInfo> serialPorts;

    // rings (queue lock)
    std::array<SlaveRing, ComSlaveCount> rings;
    int roundRobin = 0;
    std::array<std::atomic<int>, ComSlaveCount> latched{};
    std::array<bool, ComSlaveCount> bootLatched{};
    plat::Semaphore transactions{ComMaxTransactions};
    std::mutex runMutex;

    // keeper
    std::atomic<bool> keeperStop{false};
    plat::Event keeperWake{false};
    std::unique_ptr<plat::WorkerThread> keeper;

    // counters
    std::array<std::atomic<uint32_t>, ComStatusKinds> statusCounts{};
    std::atomic<uint64_t> bytesSent{0};
    std::atomic<uint64_t> bytesReceived{0};

    // printl
    std::mutex printlMutex;
    std::array<uint8_t, ComPrintlBufferBytes> printl{};
    size_t printlLength = 0;

    // firmware verification results (verifyMutex)
    mutable std::mutex verifyMutex;
    std::unique_ptr<std::array<FirmwareCheckResult, ComSlaveCount>> firmware;
    std::array<std::atomic<uint32_t>, ComSlaveCount> firmwareResultMask{};
    std::array<std::atomic<uint32_t>, ComSlaveCount> firmwareFileMask{};

    // block transfers and parameter-file threads
    std::mutex blockMutex;
    std::mutex paramMutex;
    std::atomic<int> paramBusy{0};
    std::vector<std::unique_ptr<plat::WorkerThread>> paramThreads; // paramMutex

    // tool programs
    ProgramSlot logViewerSlot;
    std::unique_ptr<RecordSessions> records;
    std::unique_ptr<PrintlMsgStore> printlStore = std::make_unique<PrintlMsgStore>();
    std::array<ProgramSlot, ComToolSlots> toolSlots;
    std::array<std::string, ComToolSlots> toolNames;

    // ---- answer dispatch and recovery (comhand_dispatch.cpp, comhand_recovery.cpp) ------
    struct MessageTracking {
        std::array<uint16_t, 256> seen{}; // last sequence numbers, 0xFFFF empty
        int size = 20;
        int next = 0;
        int expected = 0;
        int retries = 0;
        int lastSeen = -1; // communication version 16 and above
    };
    struct ScanEntry {
        BootStatusListener* key = nullptr;
        int slave = 0;
    };
    std::array<MessageTracking, ComSlaveCount> tracking{}; // queue lock
    int messageRepeat = 20;                                // queue lock
    const XnrDataBase* trackedDb = nullptr;                // queue lock: the database the sizes came from
    std::atomic<int> linkEvents{0};
    Clock::time_point lastLinkEvent{};
    long linkEventIntervalMs = 0;
    std::atomic<bool> firstStartDone{false};
    std::atomic<bool> slaveIdSearch{false};
    std::atomic<bool> verifyInteractive{false};
    std::atomic<long> masterBootDelayMs{0};
    std::mutex scanMutex;
    std::condition_variable scanCallEnded;
    std::vector<ScanEntry> scanList;
    // The listener the receive thread is telling an answer (scan lock): its
    // removal waits until the call has returned.
    const BootStatusListener* scanInCall = nullptr;
    std::thread::id scanCaller;
    int scanIndex = 0;
    std::atomic<int> scanDivider{1};
    int scanTurn = 0;
    // Idle passes sending the scan request they decided on (scan lock):
    // holdScanRequests waits for them, so none goes out after it returns.
    int scanSending = 0;
    std::condition_variable scanSent;

    // ---- history logger (comhand_recovery.cpp) -------------------------------------------
    HisParamRecord hisParam = loadHisParam();
    mutable std::mutex historyMutex;
    std::shared_ptr<HistoryRing> history;
    std::atomic<bool> historyOn{false};

    std::atomic<int> notifyState{0};
    std::mutex loadMutex;
    std::atomic<bool> localNetBusy{false};

    // ---- network relays (comhand_relay.cpp) -----------------------------------------------
    // The relays (relay lock); at most one of each, never both.
    mutable std::recursive_mutex relayMutex;
    std::unique_ptr<LocalRelay> localRelay;
    std::unique_ptr<RemoteRelay> remoteRelay;
    TermOutput* relayOutput = nullptr;
    uint8_t relayCounter = 0;    // queue lock
    bool relayNetFailed = false; // receive thread
};

// The link is the serial port or an in-process one (no socket, relay,
// EtherCAT or USB link, whose sends stay under the queue lock).
inline bool COMHAND::plainMedium() const {
    const MediaState& m = in_->media;
    return !(m.relay || m.socket || m.etherCat || m.usb);
}
