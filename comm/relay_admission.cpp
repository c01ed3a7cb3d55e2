#include "comm/relay_admission.h"

#include <algorithm>

RelayAdmission::RelayAdmission(std::function<uint64_t(int)> current, std::function<void(int, uint64_t)> drop)
    : current_(std::move(current)), drop_(std::move(drop)),
      clock_([] { return std::chrono::steady_clock::now(); }) {}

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
        stopping_ = true;
    }
    wake_.notify_all();
    (void)watch_.joinFor(-1);
}

// Still in its slot, and neither proved nor already being ended.
bool RelayAdmission::pending(int id, const Slot& s) const {
    return s.serial != 0 && !s.proved && !s.dropped && current_(id) == s.serial;
}

// Serials grow with every accept: the smallest is the oldest connection.
int RelayAdmission::oldestUnproved(int except) const {
    int oldest = 0;
    for (int k = 1; k < SocketClientSlots; ++k) {
        const Slot& s = slots_[static_cast<size_t>(k)];
        if (k == except || !pending(k, s)) continue;
        if (oldest == 0 || s.serial < slots_[static_cast<size_t>(oldest)].serial) oldest = k;
    }
    return oldest;
}

void RelayAdmission::accepted(int id, uint64_t serial, bool proved, bool full) {
    if (id <= 0 || id >= SocketClientSlots) return;
    Drop evict{0, 0};
    {
        std::lock_guard g(mutex_);
        if (stopping_) return;
        slots_[static_cast<size_t>(id)] =
            Slot{serial, clock_() + std::chrono::milliseconds(RelayProofDeadlineMs), proved, false};
        // A connection already being ended makes the room.
        bool roomComing = false;
        for (int k = 1; k < SocketClientSlots; ++k) {
            const Slot& s = slots_[static_cast<size_t>(k)];
            roomComing = roomComing || (s.dropped && s.serial != 0 && current_(k) == s.serial);
        }
        if (full && !roomComing) {
            if (const int k = oldestUnproved(id); k != 0) {
                slots_[static_cast<size_t>(k)].dropped = true;
                evict = {k, slots_[static_cast<size_t>(k)].serial};
            }
        }
        // A refused start is tried again with the next connection; until then
        // the deadlines wait.
        if (!proved && !watch_.started())
            (void)watch_.start([this] {
                watch();
                return 0;
            });
    }
    wake_.notify_all();
    if (evict.id != 0) drop_(evict.id, evict.serial);
}

void RelayAdmission::proved(int id, uint64_t serial) {
    if (id <= 0 || id >= SocketClientSlots) return;
    std::lock_guard g(mutex_);
    Slot& s = slots_[static_cast<size_t>(id)];
    if (s.serial == serial) s.proved = true;
}

// Marks the connections past their deadline as being ended (under the lock);
// slots whose connection has gone are forgotten.
std::vector<RelayAdmission::Drop> RelayAdmission::takeExpired(TimePoint now) {
    std::vector<Drop> out;
    for (int k = 1; k < SocketClientSlots; ++k) {
        Slot& s = slots_[static_cast<size_t>(k)];
        if (s.serial == 0 || s.proved || s.dropped) continue;
        if (current_(k) != s.serial)
            s.serial = 0;
        else if (s.deadline <= now) {
            s.dropped = true;
            out.push_back({k, s.serial});
        }
    }
    return out;
}

void RelayAdmission::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const TimePoint now = clock_();
        const std::vector<Drop> expired = takeExpired(now);
        if (!expired.empty()) {
            lock.unlock();
            for (const Drop& d : expired)
                drop_(d.id, d.serial);
            lock.lock();
            continue;
        }
        TimePoint next = TimePoint::max();
        for (int k = 1; k < SocketClientSlots; ++k) {
            const Slot& s = slots_[static_cast<size_t>(k)];
            if (s.serial != 0 && !s.proved && !s.dropped) next = std::min(next, s.deadline);
        }
        if (next == TimePoint::max())
            wake_.wait(lock);
        else
            wake_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                     next - now, std::chrono::milliseconds(RelayProofCheckMs)));
    }
}
