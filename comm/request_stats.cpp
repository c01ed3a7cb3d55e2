/*
 * Counts outgoing requests by kind and turns the running totals into per-second rates. A sent
 * frame goes through countFrame, which derives kind and amount from its command byte, to
 * countRequest, which adds to the counter and then may tell the window. TrafficRates keeps the
 * totals of its last update and divides the growth since then by the elapsed time.
 */
#include "comm/request_stats.h"

RequestStats::RequestStats(std::function<int64_t()> nowMs) : nowMs_(std::move(nowMs)) {}

uint32_t RequestStats::amountOf(uint8_t command, uint32_t frameLength) {
    // Checked first because the unsigned subtraction would wrap for a length below 4. With length
    // 64, command 16 gives 60 / 3 = 20 and 0x30 gives 60 / 4 = 15.
    const uint32_t payload = frameLength >= 4 ? frameLength - 4 : 0;
    if (command == 16) return payload / 3;
    if (command == 0x30) return payload / 4;
    return 1;
}

int RequestStats::kindOf(uint8_t command) {
    // By command code: the reads and writes of one value or block count under
    // their own code; run, state, the two word writes of a flash load, the
    // recorder's FIFO read and the scope's list read have their own rows.
    static constexpr std::array<int8_t, 25> kinds = {0,  1,  2,  3,  7,  6,  5,  4,  9,  8,  10, 11, 12,
                                                     13, 14, 15, 16, 17, 18, -1, -1, -1, -1, -1, 19};
    // For example 0x30 becomes 16 and so kind 16; 0x38 becomes 24, the table's last entry, kind
    // 19.
    const uint8_t code = command >= 0x20 && command < 0x40 ? static_cast<uint8_t>(command - 0x20) : command;
    const int kind = code < kinds.size() ? kinds[code] : -1;
    return kind >= 0 ? kind : ComRequestKindUnknown;
}

void RequestStats::countFrame(const uint8_t* frame, size_t count) {
    // Program output (start byte 0) is no request.
    if (frame == nullptr || count < 4 || frame[0] == 0x00) return;
    countRequest(kindOf(frame[3]), amountOf(frame[3], frame[1]));
}

void RequestStats::countRequest(int kind, uint32_t amount) {
    if (kind < 0 || kind >= ComRequestKinds) kind = ComRequestKindUnknown;
    std::lock_guard lock(mutex_);
    counters_[static_cast<size_t>(kind)].fetch_add(amount, std::memory_order_relaxed);
    if (window_ == nullptr) return;
    const int64_t now = nowMs_();
    // The count is already added, so only the telling is dropped here; told_ lets the first one
    // through whatever the clock reads.
    if (told_ && now - lastTell_ < ComRequestTellMs) return;
    told_ = true;
    lastTell_ = now;
    if (window_->onGuiThread()) {
        // Runs with mutex_ held: the handler must not call countRequest or setWindow, while
        // counter and clearPosted take no lock.
        window_->sendKind(kind);
        return;
    }
    auto& flag = posted_[static_cast<size_t>(kind)];
    if (flag.exchange(true)) return;
    // No message will arrive to clear the flag after a failed post, so it is cleared here or this
    // kind would never be posted again.
    if (!window_->postKind(kind)) flag.store(false);
}

uint32_t RequestStats::counter(int kind) const {
    if (kind < 0 || kind >= ComRequestKinds) return 0;
    return counters_[static_cast<size_t>(kind)].load(std::memory_order_relaxed);
}

void RequestStats::setWindow(RequestStatsWindow* window) {
    std::lock_guard lock(mutex_);
    window_ = window;
    // A flag left by the previous window would block posts of that kind to the new one.
    for (auto& f : posted_)
        f.store(false);
}

void RequestStats::clearPosted(int kind) {
    if (kind >= 0 && kind < ComRequestKinds) posted_[static_cast<size_t>(kind)].store(false);
}

bool RequestStats::posted(int kind) const {
    return kind >= 0 && kind < ComRequestKinds && posted_[static_cast<size_t>(kind)].load();
}

void RequestStats::reset() {
    for (auto& f : posted_)
        f.store(false);
    for (auto& c : counters_)
        c.store(0, std::memory_order_relaxed);
    sent_.store(0, std::memory_order_relaxed);
    received_.store(0, std::memory_order_relaxed);
}

TrafficRates::TrafficRates(const RequestStats& stats, int64_t nowMs)
    : stats_(stats), readBase_(stats.reads()), sentBase_(stats.sent()), receivedBase_(stats.received()),
      time_(nowMs) {}

bool TrafficRates::update(int64_t nowMs) {
    const int64_t dt = nowMs - time_;
    if (dt <= 500) return false;
    const uint32_t reads = stats_.reads();
    // The signed difference makes a fallen count a negative rate, not a huge one; 30 reads in 600
    // ms give 50 per second.
    readRate_ =
        static_cast<double>(static_cast<int32_t>(reads - readBase_)) * 1000.0 / static_cast<double>(dt);
    readBase_ = reads;
    time_ = nowMs;
    const uint32_t sent = stats_.sent();
    sentRate_ = static_cast<double>(sent - sentBase_) * 1000.0 / static_cast<double>(dt);
    sentBase_ = sent;
    const uint32_t received = stats_.received();
    receivedRate_ = static_cast<double>(received - receivedBase_) * 1000.0 / static_cast<double>(dt);
    receivedBase_ = received;
    return true;
}

// Call it after RequestStats::reset, or the bases keep the old totals.
void TrafficRates::reset(int64_t nowMs) {
    readBase_ = stats_.reads();
    sentBase_ = stats_.sent();
    receivedBase_ = stats_.received();
    time_ = nowMs;
    readRate_ = sentRate_ = receivedRate_ = 0.0;
}
