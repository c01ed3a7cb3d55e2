#pragma once
// The scope's sampling engine: it turns the channel texts into request
// frames, keeps a fixed number of them in flight, decodes each answer into
// one row of a trace ring and throttles the redraw, label and status traffic
// that answers cause.
//
// Threads: setup, start, stop and the ring's pixel conversion run on the GUI
// thread; poll and onReply on the network object's receive thread. The
// block lock guards the request blocks and groups, the ring lock the rows'
// writing and the conversion; the panes read the ring without a lock (its
// write index is published with release/acquire, its cells are relaxed
// atomics, and readers stay 200 rows short of a full ring).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "comm/frames.h"
#include "comm/xnr_answer_router.h"

class COMHAND;
struct ComSetupRecord;

constexpr int ScopeEngineChannels = 8;
constexpr int ScopeEngineSlaves = 32;
constexpr int ScopeEngineBlocks = 8;
constexpr int ScopeReadListEntries = 10;
constexpr int ScopeMaxClockBytes = 4;
constexpr int ScopeConfiguredDepth = 3;
constexpr int ScopeSocketDepth = 2;
constexpr int ScopeRawSocketPort = 10001; // this port keeps the full depth
constexpr int ScopeRedrawPeriodMs = 100;
constexpr int ScopeRatePeriodMs = 1000;
constexpr int ScopeLabelPeriodMs = 50;
constexpr int ScopeReaderMargin = 200; // rows a reader stays short of a full ring
constexpr uint32_t ScopeInvalidAddress = static_cast<uint32_t>(-100);
constexpr int ScopeVarscopeSlot = 18;
constexpr int ScopeBootstSlot = -1; // looked up by name

constexpr const char* ScopeClockPlain = "fclk";
constexpr const char* ScopeClockEcat = "ecat_fclkl";
constexpr const char* ScopeClockSimulink = "simulink_ti";

// Messages the engine posts.
enum : unsigned {
    ScopeMsgRedraw = 2024, // to a pane; wParam 1: convert new rows first
    ScopeMsgRate = 2524,   // elapsed ms, values received
    ScopeMsgError = 2525,  // code, slave << 16 | 1 for controller-side errors
    ScopeMsgClear = 2574,
    ScopeMsgStop = 2624,
};

// Codes of the error reports beyond the controller's and the link's own.
constexpr int ScopeErrCommFlagged = 261; // communication error flagged in the answer
constexpr int ScopeErrTimeOut = 3;       // scope time-out (controller) or the half-second gap (link)

// Colours of the status line.
constexpr uint32_t ScopeStatusColour = 0x640000; // RGB(0, 0, 100)
constexpr uint32_t ScopeRed = 0x0000FF;
constexpr uint32_t ScopeRateColour = 0x000032;         // RGB(50, 0, 0)
constexpr uint32_t ScopeEcatBackground = 0xF0DCE6;     // RGB(230, 220, 240)
constexpr uint32_t ScopeSimulinkBackground = 0xAAD2F0; // RGB(240, 210, 170)

// One channel text as typed: "[slave[^]]name[&mask]".
struct ScopeChannelText {
    bool hasSlave = false;
    int slave = 0;
    std::string displayPrefix; // up to and including '^'
    std::string name;          // without axis prefix
    bool hasMask = false;
    std::string maskText;
    uint32_t mask = 0xFFFFFFFFu;
    bool maskOk = true;
};
ScopeChannelText parseScopeChannelText(const std::string& text);

// The value of a stored sample as the pane keeps it.
double scopeSampleValue(uint64_t raw, int typeCode);
// The value label's text of a raw value ("--------" for unknown types).
std::string scopeValueText(uint64_t raw, int typeCode);
// The text of a 2525 report (code 0: empty).
std::string scopeErrorText(int code, bool controllerSide, int slave, const SlaveNameSource* names);
// An error text as the value labels show it: 19 characters and "...".
std::string scopeLabelErrorText(const std::string& text);
// The in-flight depth for a link: 2 over TCP/UDP off the raw port, else 3.
int scopeInFlightDepth(const ComSetupRecord& setup);

struct ScopeChannel {
    std::string text;       // the name field as typed
    std::string axisPrefix; // put in front unless general
    bool general = false;
    int slave = 0;
    uint32_t address = ScopeInvalidAddress;
    int typeCode = 0;
    int size = 4;
    uint32_t mask = 0xFFFFFFFFu;
    int bitNumber = 0;
    bool valid = false;
};

struct ScopeSlaveGroup {
    uint8_t channelMask = 0;
    int entries = 0;
    std::array<uint32_t, ScopeReadListEntries> readList{};
    std::array<uint8_t, ScopeReadListEntries> entrySizes{};
    int totalBytes = 0;
    int rateDivisor = 1;
    int discard = 0;
    int64_t lastStamp = 0;
    bool firstReply = false;
    int64_t lastStatusTick = 0, lastLabelTick = 0, lastReportTick = 0;
    bool everReported = false, everRedrawn = false, everLabelled = false;
};

// Answers a scope keeps during one burst of the receive loop before it
// decodes them; more are decoded at once.
constexpr int ScopeKeptReplies = 16;

// The sample ring. Written by the receive thread under the ring lock;
// read by the panes without it.
class ScopeTraceRing {
  public:
    explicit ScopeTraceRing(int rows);
    int rows() const { return rows_; }
    int writeIndex() const { return writeIndex_.load(std::memory_order_acquire); }
    bool wrapped() const { return wrapped_.load(std::memory_order_acquire); }
    uint16_t stamp(int row) const {
        return stamps_[static_cast<size_t>(row)].load(std::memory_order_relaxed);
    }
    uint8_t mask(int row) const { return masks_[static_cast<size_t>(row)].load(std::memory_order_relaxed); }
    double value(int channel, int row) const {
        return data_[static_cast<size_t>(channel) * static_cast<size_t>(rows_) + static_cast<size_t>(row)]
            .load(std::memory_order_relaxed);
    }
    // Pixel columns: GUI thread only.
    uint16_t column(int row) const { return columns_[static_cast<size_t>(row)]; }
    void setColumn(int row, uint16_t x) { columns_[static_cast<size_t>(row)] = x; }

    // Writer side (ring lock held).
    void setValue(int channel, double v) {
        data_[static_cast<size_t>(channel) * static_cast<size_t>(rows_) + static_cast<size_t>(writeIndex())]
            .store(v, std::memory_order_relaxed);
    }
    void commitRow(uint16_t stamp, uint8_t mask);
    void clear();
    std::mutex& lock() { return lock_; }

  private:
    int rows_;
    std::unique_ptr<std::atomic<uint16_t>[]> stamps_;
    std::unique_ptr<std::atomic<uint8_t>[]> masks_;
    std::unique_ptr<std::atomic<double>[]> data_;
    std::unique_ptr<uint16_t[]> columns_;
    std::atomic<int> writeIndex_{0};
    std::atomic<bool> wrapped_{false};
    std::mutex lock_;
};

// What the engine needs of its window. Posts and value texts come from the
// receive thread (queue only); the rest from the GUI thread during setup.
class ScopeEngineHost {
  public:
    virtual ~ScopeEngineHost() = default;
    virtual bool postToScope(unsigned message, uintptr_t wParam, intptr_t lParam) = 0;
    virtual bool postToPane(int channel, unsigned message, uintptr_t wParam) = 0;
    virtual void setValueText(int channel, const std::string& text, uint32_t colour) = 0;
    virtual void setStatusText(const std::string& text, uint32_t colour) = 0;
    // After setup resolved channel k: the field's new text, whether valid,
    // and what its colour depends on.
    virtual void channelResolved(int channel, const std::string& fieldText, bool valid, int slave,
                                 int typeCode, uint32_t address) = 0;
    virtual void setBackground(uint32_t colour) = 0;
    // Setup reset the ring: time base, pane periods and resets.
    virtual void samplingReset(double samplePeriod) = 0;
    virtual int64_t nowMs() = 0;
};

class ScopeEngine : public ScopeClient {
  public:
    ScopeEngine(COMHAND& net, ScopeEngineHost& host, int scopeNumber, int ringRows, uint32_t ownBackground);
    ~ScopeEngine() override;

    // ---- configuration (GUI thread) -----------------------------------------------------
    std::array<ScopeChannel, ScopeEngineChannels> channels;
    int channelCount = 2;
    int defaultSlave = 0;
    bool simulink = false;
    // The one-pane layout: panes of channels without group redraw as well.
    void setOnePaneLayout(bool on) { onePane_.store(on); }
    // Whether channel k's value label is on screen (the layout sets it).
    void setValueShown(int channel, bool shown) { shown_[static_cast<size_t>(channel)].store(shown); }
    int configuredDepth = ScopeConfiguredDepth;

    // ---- sampling (GUI thread) ------------------------------------------------------------
    // Resolves the channels and builds blocks and groups; false (scope
    // stopped) on failure, with the status text set.
    bool setupSampling();
    // Start: depth, status cleared, setup; active follows running.
    bool start();
    void stop();
    bool running() const { return running_.load(); }
    bool active() const { return active_.load(); }
    bool setupOk() const { return setupOk_; }
    int depth() const { return depth_.load(); }
    int maxChannels() const;
    int communicationVersion(int slave) const;

    // The reply-busy flag: setChannelCount holds it while panes are rebuilt.
    void acquireReplyBusy();
    void releaseReplyBusy();

    // ---- ScopeClient (receive thread) -----------------------------------------------------
    void poll() override;
    int onReply(int code, std::span<const uint8_t> frame) override;
    // During the receive loop's burst: the answer is kept and the depth
    // restored at once; the kept answers are decoded in afterLoopSend, in
    // their order, while the requests travel.
    int takeReply(int code, std::span<const uint8_t> frame) override;
    void afterLoopSend() override;
    int activeCount() const override { return active_.load() ? 1 : 0; }
    void setActiveCount(int count) override { active_.store(count != 0 && running_.load()); }
    int configuredCount() const override { return running_.load() ? 1 : 0; }

    // ---- the panes (GUI thread) ------------------------------------------------------------
    ScopeTraceRing& ring() { return ring_; }
    const ScopeTraceRing& ring() const { return ring_; }
    void redrawHandled(int channel) { panePending_[static_cast<size_t>(channel)].store(false); }
    // Empties the ring (the plots start afresh).
    void clearRing();

    // ---- state read by tests and the window -------------------------------------------------
    bool groupProtocol() const { return groupProtocol_; }
    bool decimation() const { return decimation_; }
    double maxRate() const { return maxRate_; }
    double samplePeriod() const { return samplePeriod_; }
    int blockCount() const { return blockCount_; }
    std::span<const uint8_t> block(int k) const {
        return {blocks_[static_cast<size_t>(k)].data(),
                static_cast<size_t>(blocks_[static_cast<size_t>(k)][1]) + 1};
    }
    const ScopeSlaveGroup& group(int slave) const { return groups_[static_cast<size_t>(slave)]; }
    std::string clockName() const { return clockName_; }
    int validChannels() const { return validCount_; }
    uint32_t clockMismatches() const { return mismatches_.load(); }
    uint32_t noAdvance() const { return noAdvance_.load(); }
    uint64_t rowsStored() const { return rowsStored_.load(); }

  private:
    bool fail(const std::string& text);
    void report(int slave, int code, bool controllerSide);
    void storeRow(ScopeSlaveGroup& g, int slave, const uint64_t* values, int64_t stamp);
    void afterStore(ScopeSlaveGroup& g, int slave, const uint64_t* values, uint8_t slaveByte, int count);
    void requestRedraw(ScopeSlaveGroup& g, int slave, int64_t now);
    int decode(int code, std::span<const uint8_t> frame);
    // One answer's values, its time step and how many channels it carried.
    struct DecodedRow {
        std::array<uint64_t, ScopeEngineChannels> values{};
        int64_t step = 0;
        int count = 0;
    };
    void reportControllerAnswer(int slave, uint8_t slaveByte, uint8_t number);
    void decodeTwoChannelRow(ScopeSlaveGroup& g, std::span<const uint8_t> frame, int length, DecodedRow& row);
    int decodeGroupRow(ScopeSlaveGroup& g, int slave, std::span<const uint8_t> frame, int length,
                       DecodedRow& row);
    // Setup steps (GUI thread; the build steps under the block lock).
    bool chooseClock(int count, bool twoChannel, std::string& clock);
    bool resolveChannel(int c, const ScopeChannelText& t, bool& maskError);
    bool writeVarscope(int c);
    double slaveRates(int count, std::array<double, ScopeEngineSlaves>& rates);
    void resetGroups(int count);
    void buildTwoChannelBlock(int count);
    std::string buildGroupBlocks(int count, const std::string& clock);
    std::string buildGroupBlock(int s, int count, const std::string& clock);
    std::string checkRateMultiples(int count, const std::array<double, ScopeEngineSlaves>& rates,
                                   double maxRate);
    void resetTiming(double maxRate);
    // Time rules: true when the row is to be stored.
    bool timeStep(ScopeSlaveGroup& g, int slave, int64_t step);

    COMHAND& net_;
    ScopeEngineHost& host_;
    const int number_;
    const uint32_t ownBackground_;
    ScopeTraceRing ring_;

    std::mutex blockLock_;
    std::array<ComFrame, ScopeEngineBlocks> blocks_{};
    std::array<uint32_t, ScopeEngineBlocks> sent_{};
    int blockCount_ = 0;
    int nextBlock_ = 0;
    std::array<ScopeSlaveGroup, ScopeEngineSlaves> groups_{};
    // What decoding needs of the channels, copied at setup under the block lock.
    struct ChannelRt {
        int slave = 0;
        uint32_t mask = 0xFFFFFFFFu;
        int typeCode = 0;
        int bitNumber = 0;
        bool valid = false;
    };
    std::array<ChannelRt, ScopeEngineChannels> rt_{};
    int rtCount_ = 0;
    std::array<std::atomic<bool>, ScopeEngineChannels> shown_{};
    std::atomic<bool> onePane_{false};

    std::atomic<bool> running_{false};
    std::atomic<bool> active_{false};
    std::atomic<int> depth_{ScopeConfiguredDepth};
    bool setupOk_ = false;
    bool groupProtocol_ = false;
    bool decimation_ = false;
    bool simulinkBase_ = false;
    std::string clockName_;
    double maxRate_ = 20000.0;
    double samplePeriod_ = 5e-5;
    int64_t halfSecond_ = 10000;
    int validCount_ = 0;
    std::atomic<uint32_t> mismatches_{0};
    std::atomic<uint32_t> noAdvance_{0};
    std::atomic<uint64_t> rowsStored_{0};
    uint64_t valuesReceived_ = 0;
    int64_t lastRateTick_ = 0;

    std::atomic<bool> replyBusy_{false};
    // Answers kept by takeReply (receive thread only) with the setup they
    // were asked under: one kept across a new setup is dropped, as it would
    // have gone into the ring the setup empties.
    struct KeptReply {
        int code = 0;
        uint32_t setup = 0;
        size_t size = 0;
        std::array<uint8_t, ComReceiveBufferBytes> bytes{};
    };
    void decodeKept();
    std::array<KeptReply, ScopeKeptReplies> kept_{};
    int keptCount_ = 0;
    std::atomic<uint32_t> setupGeneration_{0};
    std::array<std::atomic<bool>, ScopeEngineChannels> panePending_{};
};
