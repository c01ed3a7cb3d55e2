#pragma once
// Which connections of a serving relay still have to prove the shared key,
// by when, and which of them makes room when every client slot is taken.
//
// A connection that has not proved the key within RelayProofDeadlineMs is
// ended. And whenever an accept takes the last free slot, one connection
// that has not proved the key (other than the new one) is ended at once, so
// there is a free slot for the next connection while unproved ones hold the
// others. Which one: first a connection whose answer was refused (it cannot
// prove the key any more), then one of the address with the most failures,
// then of the address with the most unproved connections, then the oldest.
// A connection gets RelayAnswerGraceMs to answer the challenge before it
// may be ended for room, unless its address holds other unproved
// connections: so a client that answers within a round trip is never the
// one ended, however many addresses a flood comes from. When no connection
// may be ended yet, the slots stay taken until the first one outlives its
// grace; it is ended then.
//
// RelaySlots makes these choices (no thread, no lock, the time given);
// RelayAdmission runs them: it ends the chosen connections, and watches the
// deadlines on a thread of its own, started with the first unproved
// connection.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "comm/my_socket.h"
#include "platform/sys/worker_thread.h"

constexpr long RelayProofDeadlineMs = 5000;
// A client answers the challenge one round trip after it came; a second
// covers a slow link. It is also the longest that unproved connections of
// as many addresses as there are slots can keep every slot taken.
constexpr long RelayAnswerGraceMs = 1000;
// The watch looks at the clock at least this often while a connection has
// yet to prove the key (a clock set by hand is seen that soon).
constexpr long RelayProofCheckMs = 250;

class RelaySlots {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Drop {
        int id;
        uint64_t serial;
    };
    // current(id): the serial of the connection in slot `id` now (0: none).
    // failures(address): the failed answers held against the address.
    RelaySlots(std::function<uint64_t(int)> current, std::function<int(uint32_t)> failures);

    // A connection from `address` was accepted into slot `id`; `proved` when
    // it needs no proof. The connection to end for room, if any.
    std::optional<Drop> accepted(int id, uint64_t serial, uint32_t address, bool proved, TimePoint now);
    // The answer of the connection in slot `id` was refused. The connection
    // to end for room, if any.
    std::optional<Drop> refused(int id, uint64_t serial, TimePoint now);
    // The connection in slot `id` proved the key.
    void proved(int id, uint64_t serial);
    // The connections past their deadline, and one to make room when every
    // slot is taken and one may be ended now. Each is returned once.
    std::vector<Drop> due(TimePoint now);
    // When due() may have something more to end (TimePoint::max(): not
    // before the next call in here).
    TimePoint nextDue(TimePoint now) const;

  private:
    struct Slot {
        uint64_t serial = 0; // 0: nothing to watch
        uint32_t address = 0;
        TimePoint since{};
        bool proved = false;
        bool refused = false;
        bool dropped = false;
    };
    bool pending(int id) const;
    bool full() const;
    int unprovedOf(uint32_t address) const;
    bool endable(int id, TimePoint now) const;
    bool before(int a, int b) const;
    std::optional<Drop> makeRoom(int except, TimePoint now);

    std::function<uint64_t(int)> current_;
    std::function<int(uint32_t)> failures_;
    std::array<Slot, SocketClientSlots> slots_{};
};

class RelayAdmission {
  public:
    using TimePoint = RelaySlots::TimePoint;
    using Clock = std::function<TimePoint()>;
    // current(id) and failures(address) as for RelaySlots, called under this
    // object's lock, so they must take no lock that is held while calling
    // in here. drop(id, serial): ends that connection; called without the
    // lock, from the thread that called in or from the watch.
    RelayAdmission(std::function<uint64_t(int)> current, std::function<int(uint32_t)> failures,
                   std::function<void(int, uint64_t)> drop);
    ~RelayAdmission();
    RelayAdmission(const RelayAdmission&) = delete;
    RelayAdmission& operator=(const RelayAdmission&) = delete;

    // The steady clock unless set.
    void setClock(Clock clock);
    // A connection from `address` (network order) was accepted into slot
    // `id`; `proved` when it needs no proof.
    void accepted(int id, uint64_t serial, uint32_t address, bool proved);
    // The answer of the connection in slot `id` was refused.
    void refused(int id, uint64_t serial);
    // The connection in slot `id` proved the key.
    void proved(int id, uint64_t serial);
    // Ends the watch; nothing is dropped after this returns.
    void stop();

  private:
    void end(const std::optional<RelaySlots::Drop>& d);
    void watch();

    std::function<void(int, uint64_t)> drop_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Clock clock_;
    RelaySlots slots_;
    bool stopping_ = false;
    plat::WorkerThread watch_;
};
