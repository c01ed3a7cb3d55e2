#pragma once
// Shared pieces of the driver tests: a scriptable link, a driver subclass that
// reaches the protected marks, and a simulated network built from the
// standard XNR fixture.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "comm/comhand.h"
#include "comm/firmware_verify.h"
#include "comm/link.h"
#include "temp_dir.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/transports.h"

namespace comtest {

using namespace std::chrono_literals;

// The firmware verification at the first session start sends requests of its
// own: the protocol tests assert exact frame sequences and run without it
// (the verification's own tests switch it on).
inline const bool verifyOffInProtocolTests = [] {
    firmwareVerifyEnabled = false;
    return true;
}();

// A link whose peer is the test: sent frames are recorded, bytes to receive
// are fed by hand. Frames the driver wrote together (one send) are recorded
// one by one when their length bytes cut the bytes exactly.
class FakeLink : public Link {
  public:
    int open() override { return openResult; }
    int send(std::span<const uint8_t> bytes) override {
        std::lock_guard g(mutex_);
        size_t at = 0;
        while (at + 2 <= bytes.size() && at + bytes[at + 1] + 1u <= bytes.size() && bytes[at + 1] > 0)
            at += bytes[at + 1] + 1u;
        if (at != bytes.size()) {
            sent_.emplace_back(bytes.begin(), bytes.end());
        } else {
            for (at = 0; at < bytes.size(); at += bytes[at + 1] + 1u)
                sent_.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(at + bytes[at + 1] + 1u));
        }
        changed_.notify_all();
        return 0;
    }
    int receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) override {
        std::unique_lock g(mutex_);
        got = 0;
        auto ready = [&] { return interrupted_ || !rx_.empty(); };
        if (timeout.count() < 0)
            changed_.wait(g, ready);
        else if (!changed_.wait_for(g, timeout, ready))
            return LinkNoAnswer;
        if (interrupted_) {
            interrupted_ = false;
            return LinkAbort;
        }
        while (got < buf.size() && !rx_.empty()) {
            buf[got++] = rx_.front();
            rx_.pop_front();
        }
        changed_.notify_all();
        return LinkOk;
    }
    void interrupt() override {
        std::lock_guard g(mutex_);
        interrupted_ = true;
        changed_.notify_all();
    }
    void close() override {}

    void feed(const std::vector<uint8_t>& bytes) {
        std::lock_guard g(mutex_);
        rx_.insert(rx_.end(), bytes.begin(), bytes.end());
        changed_.notify_all();
    }
    size_t sentCount() const {
        std::lock_guard g(mutex_);
        return sent_.size();
    }
    std::vector<std::vector<uint8_t>> sent() const {
        std::lock_guard g(mutex_);
        return sent_;
    }
    // Waits until the driver has taken every byte fed; false on time-out.
    bool waitTaken(std::chrono::milliseconds timeout) const {
        std::unique_lock g(mutex_);
        return changed_.wait_for(g, timeout, [&] { return rx_.empty(); });
    }
    // Waits until at least n frames were sent; false on time-out.
    bool waitSent(size_t n, std::chrono::milliseconds timeout) const {
        std::unique_lock g(mutex_);
        return changed_.wait_for(g, timeout, [&] { return sent_.size() >= n; });
    }

    int openResult = 0;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<uint8_t> rx_;
    std::vector<std::vector<uint8_t>> sent_;
    bool interrupted_ = false;
};

// The driver with its protected marks reachable.
class TestDriver : public COMHAND {
  public:
    using COMHAND::COMHAND;
    // The receive thread calls virtual operations: close before this part goes.
    ~TestDriver() override { closeCommunication(); }
    using COMHAND::linkMarkedFailed;
    using COMHAND::masterBootDelay;
    using COMHAND::MediaState;
    using COMHAND::setDraining;
    using COMHAND::setMediaState;
    using COMHAND::setRecoveryPause;
    using COMHAND::setWriteRingBytes;
};

// An answer frame: start, L, slave byte, payload, sum.
inline std::vector<uint8_t> answerFrame(uint8_t start, uint8_t slaveByte, std::vector<uint8_t> payload) {
    std::vector<uint8_t> f;
    f.reserve(payload.size() + 4);
    f.push_back(start);
    f.push_back(0);
    f.push_back(slaveByte);
    for (uint8_t b : payload)
        f.push_back(b);
    f[1] = static_cast<uint8_t>(f.size());
    uint8_t sum = 0;
    for (uint8_t b : f)
        sum = static_cast<uint8_t>(sum + b);
    f.push_back(sum);
    return f;
}

// Fast settings for tests: short answer time-out and lock time.
inline ComSetupRecord fastSetup(int mode) {
    ComSetupRecord r;
    r.mode = mode;
    // Only an exchange with a silent peer waits it out, so it is generous: a
    // sanitizer build on a loaded machine has taken longer than 150 ms for a
    // round trip over the pseudo-terminal, and a late answer starts a link
    // recovery whose refusals outlast the few retries the tests allow.
    r.answerTimeoutMs = 1500;
    r.timeLockMs = 20;
    r.tryAgain = 2;
    r.guiAlive = 0;
    return r;
}

// Waits for `pred` with a deadline, polling (for state that has no event).
template <class P> bool waitUntil(P pred, std::chrono::milliseconds timeout = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace comtest
