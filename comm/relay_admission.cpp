/*
 * Keeps a record per client slot of which connection sits there, since when, and whether it proved
 * the key, was refused or is already being ended. The RelaySlots methods decide from these records
 * and from the serials that current_ reports, so a record whose serial no longer matches is not
 * chosen for ending. RelayAdmission takes its lock, asks for a decision, releases the lock and
 * only then calls drop_. The watch thread repeats due() and nextDue() in the same way, sleeping
 * between deadlines until an accept or a refusal wakes it.
 */
#include "comm/relay_admission.h"

#include <algorithm>
#include <tuple>

// ---- RelaySlots --------------------------------------------------------------------------------

RelaySlots::RelaySlots(std::function<uint64_t(int)> current, std::function<int(uint32_t)> failures)
    : current_(std::move(current)), failures_(std::move(failures)) {}

// Still in its slot, and neither proved nor already being ended.
bool RelaySlots::pending(int id) const {
    const Slot& s = slots_[static_cast<size_t>(id)];
    return s.serial != 0 && !s.proved && !s.dropped && current_(id) == s.serial;
}

// Every slot is taken, and no connection already being ended makes room.
bool RelaySlots::full() const {
    // Slot 0 is skipped here and in the other loops, so makeRoom can use 0 for no choice, and its
    // callers can pass 0 to spare no one.
    for (int k = 1; k < SocketClientSlots; ++k) {
        const uint64_t serial = current_(k);
        const Slot& s = slots_[static_cast<size_t>(k)];
        // An entry marked dropped counts as free only while its own connection is still there; a
        // later one in the slot has another serial and occupies it.
        if (serial == 0 || (s.dropped && s.serial == serial)) return false;
    }
    return true;
}

int RelaySlots::unprovedOf(uint32_t address) const {
    int n = 0;
    for (int k = 1; k < SocketClientSlots; ++k)
        n += pending(k) && slots_[static_cast<size_t>(k)].address == address ? 1 : 0;
    return n;
}

// Whether the connection may be ended for room now: it cannot prove the key
// any more, it had its round trip, or its address holds others.
bool RelaySlots::endable(int id, TimePoint now) const {
    const Slot& s = slots_[static_cast<size_t>(id)];
    // The count includes this connection, so more than 1 means a second pending one from the same
    // address.
    return s.refused || now - s.since >= std::chrono::milliseconds(RelayAnswerGraceMs) ||
           unprovedOf(s.address) > 1;
}

// Whether slot `a` goes before slot `b`: refused first, then the address
// with the most failures, the most unproved connections, then the oldest
// (serials grow with every accept).
bool RelaySlots::before(int a, int b) const {
    const Slot& x = slots_[static_cast<size_t>(a)];
    const Slot& y = slots_[static_cast<size_t>(b)];
    const auto rank = [this](const Slot& s) {
        return std::make_tuple(s.refused, failures_(s.address), unprovedOf(s.address));
    };
    const auto rx = rank(x);
    const auto ry = rank(y);
    // Tuples compare from the left and the greater goes first: (false, 2, 1) goes before (false,
    // 1, 5), as 2 failures beat 1, and a refused one goes before both.
    if (rx != ry) return rx > ry;
    return x.serial < y.serial;
}

std::optional<RelaySlots::Drop> RelaySlots::makeRoom(int except, TimePoint now) {
    if (!full()) return std::nullopt;
    int chosen = 0;
    for (int k = 1; k < SocketClientSlots; ++k) {
        if (k == except || !pending(k) || !endable(k, now)) continue;
        if (chosen == 0 || before(k, chosen)) chosen = k;
    }
    if (chosen == 0) return std::nullopt;
    Slot& s = slots_[static_cast<size_t>(chosen)];
    // The mark makes full() report room at once, so one shortage ends one connection and the same
    // one is not chosen twice.
    s.dropped = true;
    return Drop{chosen, s.serial};
}

std::optional<RelaySlots::Drop> RelaySlots::accepted(int id, uint64_t serial, uint32_t address, bool proved,
                                                     TimePoint now) {
    if (id <= 0 || id >= SocketClientSlots) return std::nullopt;
    // The record is written before room is sought, so the newcomer counts in unprovedOf: an older
    // pending connection of the same address loses its grace at once.
    slots_[static_cast<size_t>(id)] = Slot{serial, address, now, proved, false, false};
    return makeRoom(id, now);
}

std::optional<RelaySlots::Drop> RelaySlots::refused(int id, uint64_t serial, TimePoint now) {
    if (id <= 0 || id >= SocketClientSlots) return std::nullopt;
    Slot& s = slots_[static_cast<size_t>(id)];
    // A late refusal must not mark the connection that has taken the slot since, hence the serial.
    if (s.serial == serial) s.refused = true;
    return makeRoom(0, now);
}

void RelaySlots::proved(int id, uint64_t serial) {
    if (id <= 0 || id >= SocketClientSlots) return;
    Slot& s = slots_[static_cast<size_t>(id)];
    if (s.serial == serial) s.proved = true;
}

std::vector<RelaySlots::Drop> RelaySlots::due(TimePoint now) {
    std::vector<Drop> out;
    const auto deadline = std::chrono::milliseconds(RelayProofDeadlineMs);
    for (int k = 1; k < SocketClientSlots; ++k) {
        Slot& s = slots_[static_cast<size_t>(k)];
        if (s.serial == 0 || s.proved || s.dropped) continue;
        // A slot whose connection has gone is forgotten.
        if (current_(k) != s.serial)
            s.serial = 0;
        else if (now - s.since >= deadline) {
            s.dropped = true;
            out.push_back({k, s.serial});
        }
    }
    // This comes after the deadlines: a connection ended above already frees a slot, so no second
    // one is chosen.
    if (const auto room = makeRoom(0, now)) out.push_back(*room);
    return out;
}

RelaySlots::TimePoint RelaySlots::nextDue(TimePoint now) const {
    TimePoint next = TimePoint::max();
    const bool waitingForRoom = full();
    for (int k = 1; k < SocketClientSlots; ++k) {
        const Slot& s = slots_[static_cast<size_t>(k)];
        if (s.serial == 0 || s.proved || s.dropped) continue;
        next = std::min(next, s.since + std::chrono::milliseconds(RelayProofDeadlineMs));
        // Grace matters only while the slots are full. An entry accepted at 0 ms then gives 1000
        // ms, otherwise 5000 ms.
        if (waitingForRoom && !endable(k, now))
            next = std::min(next, s.since + std::chrono::milliseconds(RelayAnswerGraceMs));
    }
    return next;
}

// ---- RelayAdmission ----------------------------------------------------------------------------

RelayAdmission::RelayAdmission(std::function<uint64_t(int)> current, std::function<int(uint32_t)> failures,
                               std::function<void(int, uint64_t)> drop)
    : drop_(std::move(drop)), clock_([] { return std::chrono::steady_clock::now(); }),
      slots_(std::move(current), std::move(failures)) {}

RelayAdmission::~RelayAdmission() {
    stop();
}

void RelayAdmission::setClock(Clock clock) {
    std::lock_guard g(mutex_);
    clock_ = std::move(clock);
}

void RelayAdmission::stop() {
    {
        std::lock_guard g(mutex_);
        // Set under the lock, so the watch cannot miss it between its test of the flag and its
        // wait.
        stopping_ = true;
    }
    wake_.notify_all();
    (void)watch_.joinFor(-1);
}

void RelayAdmission::end(const std::optional<RelaySlots::Drop>& d) {
    // Done without a drop too, since the records have changed and the watch must work out its next
    // deadline again.
    wake_.notify_all();
    if (d) drop_(d->id, d->serial);
}

void RelayAdmission::accepted(int id, uint64_t serial, uint32_t address, bool proved) {
    std::optional<RelaySlots::Drop> evict;
    {
        std::lock_guard g(mutex_);
        if (stopping_) return;
        evict = slots_.accepted(id, serial, address, proved, clock_());
        // A refused start is tried again with the next connection; until then
        // the deadlines wait.
        if (!proved && !watch_.started())
            (void)watch_.start([this] {
                watch();
                return 0;
            });
    }
    end(evict);
}

void RelayAdmission::refused(int id, uint64_t serial) {
    std::optional<RelaySlots::Drop> evict;
    {
        std::lock_guard g(mutex_);
        if (stopping_) return;
        evict = slots_.refused(id, serial, clock_());
    }
    end(evict);
}

// The watch is not woken: a proof only removes a deadline, so at worst it wakes once for nothing.
void RelayAdmission::proved(int id, uint64_t serial) {
    std::lock_guard g(mutex_);
    slots_.proved(id, serial);
}

void RelayAdmission::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const TimePoint now = clock_();
        const std::vector<RelaySlots::Drop> dropped = slots_.due(now);
        if (!dropped.empty()) {
            lock.unlock();
            for (const RelaySlots::Drop& d : dropped)
                drop_(d.id, d.serial);
            lock.lock();
            // Anything may have changed while the lock was off, stop() included, so all is judged
            // afresh.
            continue;
        }
        const TimePoint next = slots_.nextDue(now);
        if (next == TimePoint::max())
            wake_.wait(lock);
        else
            wake_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                     next - now, std::chrono::milliseconds(RelayProofCheckMs)));
    }
}
