#pragma once
// The simulated EtherCAT line behind the master's frame I/O, in-process: a
// frame sent runs through the chain on the sender's thread and what comes
// back waits for the master's next read. For tests and benchmarks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "comm/ecat_io.h"
#include "tools/simctl/ecat_chain.h"

namespace sim {

class EcatInProcIo : public EcatFrameIo {
  public:
    // `libraryPresent` false plays a machine without the capture library.
    explicit EcatInProcIo(EcatChain& chain, bool libraryPresent = true);

    std::string libraryName() const override;
    bool libraryLoaded() const override { return library_; }
    bool isOpen() const override { return open_.load(); }
    int open(const EcatAdapter& adapter, const EcatPrintFn& print) override;
    int send(std::span<const uint8_t> frame) override;
    size_t next(std::span<uint8_t> buffer) override;
    size_t take(std::span<uint8_t> buffer) override;
    size_t nextWithin(std::span<uint8_t> buffer, int waitMs) override;
    void wake() override;
    std::string lastError() const override { return "in-process line closed"; }
    void close() override { open_.store(false); }

    // Returned frames wait this long before the master may read them.
    void setDelay(std::chrono::milliseconds delay);
    // Sees every frame the master sends (any thread).
    void setObserver(std::function<void(std::span<const uint8_t>)> observer);
    uint64_t emptyReads() const { return empty_.load(); }

  private:
    using Clock = std::chrono::steady_clock;
    struct Due {
        Clock::time_point time;
        Bytes frame;
    };
    // The first returned frame that is due, moved into `buffer` (caller
    // holds mutex_); 0 when none is.
    size_t popDue(std::span<uint8_t> buffer);

    EcatChain& chain_;
    const bool library_;
    std::atomic<bool> open_{false};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Due> queue_;
    std::chrono::milliseconds delay_{0};
    bool woken_ = false; // a wake() not yet taken by a read
    std::mutex observerMutex_;
    std::function<void(std::span<const uint8_t>)> observer_;
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> empty_{0};
};

} // namespace sim
