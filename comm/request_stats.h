#pragma once
// The driver's request statistics: 24 counters by statistics kind, the byte
// totals of the link, and the telling of the statistics window. Counters and
// totals are atomics, so the window reads them on its own thread without the
// lock; the lock orders counting against the window coming and going, so a
// thread that holds it never tells a window that is gone.
//
// Telling the window happens at most every 100 ms: from the GUI thread
// directly, from other threads by one post per kind that stays queued until
// the window clears the kind's flag.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

constexpr int ComRequestKinds = 24;
constexpr int ComRequestKindPacketRead = 16; // counts addresses, not requests
constexpr int ComRequestKindAutoUpdate = 20; // value reports the slaves send
constexpr int ComRequestKindEventState = 21; // pushed slave frames
constexpr int ComRequestKindEventPrint = 22; // slave messages shown
constexpr int ComRequestKindUnknown = 23;
constexpr int64_t ComRequestTellMs = 100;

// The statistics window as the counters see it.
class RequestStatsWindow {
  public:
    virtual ~RequestStatsWindow() = default;
    virtual bool onGuiThread() const = 0;
    // Handles message 2024 for `kind` at once (GUI thread).
    virtual void sendKind(int kind) = 0;
    // Queues message 2024 for `kind`; false when the post failed.
    virtual bool postKind(int kind) = 0;
};

class RequestStats {
  public:
    // `nowMs`: the tick count in milliseconds.
    explicit RequestStats(std::function<int64_t()> nowMs);

    // What one request adds to its kind: the addresses of a packet read
    // (command 16: (L - 4) / 3, command 0x30: (L - 4) / 4), else 1.
    static uint32_t amountOf(uint8_t command, uint32_t frameLength);
    // The statistics kind of a request's command; the extended form (command
    // + 0x20) counts with its normal one, a command of no kind as unknown.
    static int kindOf(uint8_t command);
    // One request frame as sent (L + 1 bytes): counted by its command.
    void countFrame(const uint8_t* frame, size_t count);
    // Any thread.
    void countRequest(int kind, uint32_t amount);
    void addSent(uint32_t bytes) { sent_.fetch_add(bytes, std::memory_order_relaxed); }
    void addReceived(uint32_t bytes) { received_.fetch_add(bytes, std::memory_order_relaxed); }

    uint32_t counter(int kind) const;
    uint32_t sent() const { return sent_.load(std::memory_order_relaxed); }
    uint32_t received() const { return received_.load(std::memory_order_relaxed); }
    // Counter 0 + counter 16: what the read rate follows.
    uint32_t reads() const { return counter(0) + counter(ComRequestKindPacketRead); }
    int32_t lastSlaveByte() const { return lastSlave_.load(std::memory_order_relaxed); }

    // GUI thread: the window comes (non-null) or goes (null).
    void setWindow(RequestStatsWindow* window);
    // GUI thread: the window handled 2024 for `kind`.
    void clearPosted(int kind);
    bool posted(int kind) const;
    // "Reset": counters, totals and posted flags to 0.
    void reset();

  private:
    std::function<int64_t()> nowMs_;
    mutable std::mutex mutex_;
    std::array<std::atomic<uint32_t>, ComRequestKinds> counters_{};
    std::array<std::atomic<bool>, ComRequestKinds> posted_{};
    std::atomic<uint32_t> sent_{0};
    std::atomic<uint32_t> received_{0};
    std::atomic<int32_t> lastSlave_{-1};
    RequestStatsWindow* window_ = nullptr;
    int64_t lastTell_ = 0;
    bool told_ = false;
};

// The statistics window's three rates, recomputed when more than 500 ms have
// passed since the last time.
class TrafficRates {
  public:
    TrafficRates(const RequestStats& stats, int64_t nowMs);
    // True when the rates were recomputed.
    bool update(int64_t nowMs);
    // After "Reset": baselines from the (zeroed) counters, rates 0.
    void reset(int64_t nowMs);
    double readRate() const { return readRate_; }
    double sentRate() const { return sentRate_; }
    double receivedRate() const { return receivedRate_; }

  private:
    const RequestStats& stats_;
    uint32_t readBase_ = 0;
    uint32_t sentBase_ = 0;
    uint32_t receivedBase_ = 0;
    int64_t time_ = 0;
    double readRate_ = 0;
    double sentRate_ = 0;
    double receivedRate_ = 0;
};
