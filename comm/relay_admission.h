#pragma once
// Which connections of a serving relay still have to prove the shared key,
// by when, and which of them makes room when every client slot is taken.
//
// A connection that has not proved the key within RelayProofDeadlineMs is
// ended. And whenever an accept takes the last free slot, the oldest
// connection that has not proved the key (other than the new one) is ended
// at once, so there is always a free slot for the next connection while
// unproved ones hold the others: silent peers cannot lock out a client that
// knows the key. The watch runs on a thread of its own, started with the
// first unproved connection.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "comm/my_socket.h"
#include "platform/sys/worker_thread.h"

constexpr long RelayProofDeadlineMs = 5000;
// The watch looks at the clock at least this often while a connection has
// yet to prove the key (a clock set by hand is seen that soon).
constexpr long RelayProofCheckMs = 250;

class RelayAdmission {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;
    // current(id): the serial of the connection in slot `id` now (0: none);
    // called under this object's lock, so it must take no lock that is held
    // while calling in here. drop(id, serial): ends that connection; called
    // without the lock, from the accepting thread or the watch.
    RelayAdmission(std::function<uint64_t(int)> current, std::function<void(int, uint64_t)> drop);
    ~RelayAdmission();
    RelayAdmission(const RelayAdmission&) = delete;
    RelayAdmission& operator=(const RelayAdmission&) = delete;

    // The steady clock unless set.
    void setClock(Clock clock);
    // A connection was accepted into slot `id`; `proved` when it needs no
    // proof, `full` when it took the last free slot.
    void accepted(int id, uint64_t serial, bool proved, bool full);
    // The connection in slot `id` proved the key.
    void proved(int id, uint64_t serial);
    // Ends the watch; nothing is dropped after this returns.
    void stop();

  private:
    struct Slot {
        uint64_t serial = 0; // 0: nothing to watch
        TimePoint deadline{};
        bool proved = false;
        bool dropped = false;
    };
    struct Drop {
        int id;
        uint64_t serial;
    };
    bool pending(int id, const Slot& s) const;
    int oldestUnproved(int except) const;
    std::vector<Drop> takeExpired(TimePoint now);
    void watch();

    std::function<uint64_t(int)> current_;
    std::function<void(int, uint64_t)> drop_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Clock clock_;
    std::array<Slot, SocketClientSlots> slots_{};
    bool stopping_ = false;
    plat::WorkerThread watch_;
};
