#pragma once
// One record session: the settings, variables and sample buffer of a
// data-collection window, and the recording protocol with its slave.
//
// The GUI thread resolves the variables, starts (begin) and finishes (finish,
// on message 1724); the session's record thread runs step() while the
// session is active. The thread never touches a window: it stores samples,
// sets status lines under the session's lock and posts messages through the
// host, at most one pending post per status line. The state and the stop
// request are atomics; the GUI reads the buffer only after 1724.
//
// Time comes from an injectable clock, so tests can run the time-outs.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/event.h"
#include "platform/sys/thread_priority.h"
#include "platform/sys/worker_thread.h"
#include "scope/core/record_conditions.h"
#include "scope/core/record_files.h"
#include "scope/core/record_group.h"
#include "scope/core/record_layout.h"
#include "scope/core/record_settings.h"

class COMHAND;
class XnrDataBase;

constexpr unsigned RecMsgEnded = 1724;   // wParam: 0 nothing, 1 complete, 2 ended by a failure
constexpr unsigned RecMsgLine = 1734;    // wParam: the status line
constexpr unsigned RecMsgError = 1744;   // the error text is ready
constexpr unsigned RecMsgNoRearm = 1754; // ended, will not re-arm: resume the polling
constexpr unsigned RecMsgOpenSession = 1764;

constexpr const char* RecWindowTitle = "Data collection ver 2.173";
constexpr const char* RecRecordingTitle = "Recording";
constexpr int RecStartRetries = 12; // reads of "rtrs_act" after the stop write
constexpr int RecTimeoutMs = 10000;
constexpr int RecMaxRecoveryWords = 500;
constexpr int RecDisplayMs = 51;
// FIFO reads in flight at most (what the driver carries for one caller).
constexpr int RecFifoMaxDepth = 8;
// How late one wake-up of the record thread may be without the slave's FIFO
// overflowing: the requests in flight must carry what it records meanwhile.
constexpr int RecLateWakeMs = 5;
// The FIFO length assumed for a slave that does not tell it ("rec_buf").
constexpr int RecDefaultFifoWords = 1024;
// The longest pause before the next FIFO read after a short answer, and the
// shortest worth making (see RecSession::paceFifoRead).
constexpr int64_t RecPaceMaxUs = 20000;
constexpr int64_t RecPaceMinUs = 50;
// FIFO reads the standby reader may add while the record thread stands still
// (about 20 ms of a FIFO filling at 16 words a sample and 20 kHz), and the
// silence after which it reads: a quarter of the time the FIFO lasts.
constexpr int RecStandbySlots = 56;
constexpr int RecStandbySilenceParts = 4;

// FIFO reads to keep in flight: enough to carry, in one round, the words a
// slave recording `wordsPerSample` at `sampleRateHz` puts into its FIFO of
// `fifoWords` during a late wake-up; answers carry `blockWords` at most.
// At least 2, at most RecFifoMaxDepth.
int recFifoDepth(int wordsPerSample, double sampleRateHz, int fifoWords, int blockWords);

enum RecState : int { RecIdle = 0, RecBegin = 1, RecCollect = 2, RecWaitStart = 3, RecArm = 4, RecDone = 5 };

// System variable slots the recorder uses.
enum RecSlot : int {
    RecSlotBuf = 7,
    RecSlotTrs = 8,
    RecSlotFifo = 9,
    RecSlotData = 10,
    RecSlotRtf = 11,
    RecSlotAct = 12,
    RecSlotSampRate = 13,
    RecSlotNumVar = 14,
    RecSlotAddr = 15,
    RecSlotFull = 47,
    RecSlotClip16 = 50,
    RecSlotTrigMode = 51,
    RecSlotStartT = 71,
    RecSlotSampFac = 73,
};

class RecClock {
  public:
    virtual ~RecClock() = default;
    virtual int64_t nowMs() = 0;
    virtual void sleepMs(int ms) = 0;
    // The pause between two FIFO reads, in microseconds.
    virtual void pauseUs(int64_t us) = 0;
    // Whether this clock is the system's: the standby reader (which keeps
    // its own, real time) runs only then.
    virtual bool realTime() const { return false; }
};
RecClock& systemRecClock();

// The window side of a session.
class RecSessionHost {
  public:
    virtual ~RecSessionHost() = default;
    // Any thread; false when the post failed.
    virtual bool post(unsigned message, intptr_t wParam) = 0;
    // Line `line` was set on the GUI thread: repaint it now.
    virtual void repaintLine(int /*line*/) {}
    virtual void setProgress(int /*percent*/) {}
};

struct RecCounters {
    long srerr = 0, rcv = 0, rcvbig = 0, rcvwrap = 0, rcvfail = 0;
};

struct RecStatusLine {
    std::string text;
    uint32_t colour = 0;
    bool pending = false;
};

// The base sample rate of a slave in Hz; with a prefix divided by its
// "%ssamp_rate_div" when that reads above 0.
double getSlaveSampleRate(int slave, COMHAND& net, const char* prefix);

class RecSession {
  public:
    RecSession(COMHAND& driver, int session, RecSessionHost& host, RecClock& clock = systemRecClock());
    // A session dropped while collecting gives its threads back.
    ~RecSession();
    RecSession(const RecSession&) = delete;
    RecSession& operator=(const RecSession&) = delete;

    // ---- settings (GUI thread, not while recording) ----------------------------------------
    RecWinSettings settings;
    bool sync = false;
    bool trigger = false;
    int windowSlave = 0;
    bool ownSlave = true;                          // the window chooses its slave
    std::array<std::string, RecMaxVariables> rows; // the variable fields
    std::array<bool, RecMaxVariables> clips{};
    int rowLimit = RecMaxVariables;
    std::string directory; // where the files go

    // ---- group and command recordings (record_group.h, record_command.h) ---------------------
    bool inGroup = false;
    RecSession* leader = nullptr;
    int groupFactor = 1;
    bool apiTarget = false;
    bool memoryOnly = false;
    int64_t drop = 0;
    bool ended = false;
    int groupResult = 0;
    int optionFlags = 0; // RecOption*
    std::string callerFile;
    bool callerArrays = false;
    std::array<double*, RecMaxVariables> arrays{};
    long arrayLength = 0; // the values each caller's array holds
    // The leader's: set while a command starts the group, and what it started.
    bool busy = false;
    int commandVariables = 0;
    int commandSessions = 0;
    RecCommandPlan commandPlan;

    int index() const { return session_; }
    char letter() const { return static_cast<char>(RecSessionLetterBase + session_); }
    int sessionSlave() const { return sessionSlave_; }

    // Resolves the rows; 0 done, 1 refused (recording, or an API-mode error).
    int checkVariables();
    const std::vector<RecVar>& variables() const { return vars_; }
    int wordsPerSample() const { return wordsPerSample_; }
    // Rate labels: the period in seconds from the rate divider and the base
    // rate of the session slave.
    double period() const { return period_; }
    double baseRate() const { return baseRate_; }
    void updateRate();

    // Starts a recording (GUI thread): the outcome is the state and the lines.
    int begin(bool rearm = false);
    // One step of the state machine (record thread).
    void step();
    // Message 1724 of a single session: writes the files, then the session
    // is idle (or recording again when it re-arms). The number of variables
    // written, 0 after result 0 or a failure.
    int finish(int result);
    // The group end makes its members idle itself.
    void setIdle();
    // 1 user stop, 2 stopped by the group.
    void requestStop(int kind = 1) { stopRequest_.store(kind); }
    // 2 while recording, else 0 when the last recording was saved, 3 when not.
    int getRecordStatus(long& count) const;
    // What the group end leaves in every member; then it leaves the group idle.
    void setLastRecording(int result, long count, bool delivered);
    void finishGroup();
    COMHAND& driver() const { return driver_; }

    int state() const { return state_.load(); }
    bool active() const { return active_.load(); }
    bool rearming() const { return rearm_; }
    int lastResult() const { return lastResult_; }
    RecStatusLine line(int i) const;
    // Clears the line's pending flag (the window painted it).
    void linePainted(int i);
    std::string title() const;
    std::string errorText() const;
    RecCounters counters() const;
    const RecSampleBuffer& buffer() const { return buffer_; }
    int64_t samplesToWrite() const { return samplesToWrite_; }
    int64_t samplesReceived() const { return samplesReceived_; }
    uint32_t startTime() const { return startTime_; }
    // FIFO reads kept in flight while collecting.
    int fifoDepth() const { return depth_; }
    // The longest time between two FIFO reads sent in the last collection, in
    // microseconds (the slave's own figure is the time between their arrivals).
    int64_t longestRequestGapUs() const { return longestRequestGapUs_.load(); }
    // The processors held in the last collection, -1 for none: the record
    // thread's (with the link's receive threads) and the standby reader's,
    // which is never the same.
    int readerProcessor() const { return readerProcessor_.load(); }
    int standbyProcessor() const { return standbyProcessor_.load(); }
    // Samples the slave reported lost to its full FIFO in the last recording.
    int64_t lostSamples() const { return lostSamples_; }
    // How the record thread and the link's receive thread were raised while
    // collecting (the record thread's own boost).
    plat::ThreadBoost readerBoost() const { return readerBoost_.load(); }
    // While collecting: whether this session holds a processor for its
    // threads (see boostThreads).
    bool holdsProcessor() const { return hold_.held(); }
    void setStartTime(uint32_t t) { startTime_ = t; }

    // Status line from any thread (colour -1 keeps the colour).
    void setStatusLine(int line, const std::string& text, int64_t colour);
    // Forgets the last error text (a new start is judged by its own errors).
    void clearError();
    // Fills the error text by kind, clears the active flag, posts 1744.
    void recordError(int code, int kind, int slave, const std::string& text);

    // The sample files of a finished recording (group end writes the index
    // itself): plots for the index are appended; 0 or the error kind.
    int writeSampleFiles(std::vector<RecIndexEntry>& plots, bool groupNames);

  private:
    struct Slot {
        plat::Event event;
        int status = 0;
        std::array<uint8_t, 400> answer{};
    };
    bool sysAddress(int slot, int32_t& address, int32_t& length) const;
    int resolveRow(const XnrDataBase& db, int row, RecVar& v, std::string& name) const;
    int writeAddressList();
    int resolveSessionSlave();
    void readCoreData();
    int endRunningRecording();
    void readRecorderAddresses();
    int prepareSlave();
    int startCollecting(bool rearm);
    int writeSlot(int slot, uint32_t value, bool wait, const char* name);
    int readSlot(int slot, uint32_t& value, const char* name);
    int prepareConditions();
    int evaluate(const RecCondition& c);
    int arm();
    int queueFifoRead(int slot);
    int queueFifoReads();
    bool waitSlot(int slot);
    void drainFifoReads();
    // FIFO reads out and not yet taken (fifoMutex_ held, or the standby
    // stopped).
    int outstanding() const { return (nextQueue_ - oldest_ + slotCount_) % slotCount_; }
    // The oldest read is taken: its slot is free again.
    void advanceOldest();
    // The standby reader: a second raised thread, kept off the record
    // thread's processor, that sends the next FIFO read when the record
    // thread has sent none for a while (its processor stood still), then one
    // a block's time, until the record thread sends again. The record thread
    // still takes every answer, in order; the answers wait in the link.
    void startStandby();
    void stopStandby();
    void standbyLoop(std::chrono::microseconds silence, std::chrono::microseconds every);
    // How a collect step ends: the status-line suffix and whether cleanly.
    struct StepEnd {
        const char* suffix = "";
        bool ending = false;
        bool clean = true;
        void end(const char* s, bool isClean);
    };
    int collectStep();
    void takeFailedAnswer(int slot, StepEnd& e);
    bool checkStopCondition(StepEnd& e);
    int refillFifoReads();
    void takeAnswer(int slot, StepEnd& e);
    void paceFifoRead(size_t words);
    void checkTimeOut(int64_t now, int64_t collected, StepEnd& e);
    void showProgress(int64_t collected, const StepEnd& e);
    int endCollection(int64_t collected, bool clean);
    bool checkLostSamples();
    void boostThreads();
    void restoreThreads();
    int recover(uint32_t failedStatus);
    int recoverPiece(int64_t from, int count, int64_t read, int64_t write, uint32_t base);
    int recoveryCall(const std::function<int()>& call);
    void stopOnSlave(int result);
    int finishFiles(int result);

    COMHAND& driver_;
    int session_;
    RecSessionHost& host_;
    RecClock& clock_;

    std::vector<RecVar> vars_;
    int wordsPerSample_ = 0;
    int sessionSlave_ = 0;
    int blockWords_ = RecFifoBlockWords;
    double period_ = 0.001;
    double baseRate_ = 20000.0;
    int lastDivider_ = 0;
    bool clipSupport_ = false;
    int fifoAddressing_ = 0;

    std::atomic<int> state_{RecIdle};
    std::atomic<int> stopRequest_{0};
    std::atomic<bool> active_{false};
    std::atomic<bool> rearm_{false}; // the record thread sets it, begin() clears it
    bool delivered_ = true;
    int lastResult_ = 0;
    long lastCount_ = 0;

    RecSampleBuffer buffer_;
    std::array<Slot, RecFifoMaxDepth + 1 + RecStandbySlots> slots_;
    int depth_ = 2;     // requests the record thread keeps in flight
    int slotCount_ = 3; // slots in the ring: one more than the depth, and the standby's
    // The ring between the record thread and the standby reader: the record
    // thread alone moves oldest_ (and reads it unlocked), both queue.
    std::mutex fifoMutex_;
    int oldest_ = 0, nextQueue_ = 0;
    std::chrono::steady_clock::time_point lastRequestAt_{};
    plat::WorkerThread standby_;
    std::condition_variable standbyWake_;
    bool standbyStop_ = false;
    std::atomic<int64_t> longestRequestGapUs_{0};
    std::atomic<int> readerProcessor_{-1}, standbyProcessor_{-1};
    int64_t lostSamples_ = 0;
    plat::ThreadScheduling readerScheduling_;
    std::vector<plat::ThreadScheduling> receiveScheduling_;
    plat::ProcessorHold hold_;
    std::atomic<plat::ThreadBoost> readerBoost_{plat::ThreadBoost::None};
    std::array<uint8_t, 8> fifoRequest_{};

    int32_t recBufAddress_ = 0, recBufLength_ = 0, trsAddress_ = 0, fifoAddress_ = 0;
    bool recoverable_ = false;
    int64_t totalWords_ = 0;
    int retries_ = 0;
    RecCounters counters_;
    int64_t wordsSinceDisplay_ = 0, answersSinceDisplay_ = 0;
    int displayCount_ = 0;

    bool hasStop_ = false, hasStart_ = false;
    RecCondition stopCond_, startCond_;
    int stopCounter_ = 0;
    int32_t recordSyncEntry_ = -100;
    int32_t numVarAddress_ = -100;

    int64_t lastDisplayMs_ = 0, lastChangeMs_ = 0;
    int64_t lastShown_ = 0;
    int64_t samplesToWrite_ = 0, samplesReceived_ = 0;
    uint32_t startTime_ = 0;
    bool circular_ = false;
    bool wrapped_ = false;

    mutable std::mutex lock_;
    std::array<RecStatusLine, 3> lines_;
    std::string title_ = RecWindowTitle;
    std::string error_;
};
