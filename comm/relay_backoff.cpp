#include "comm/relay_backoff.h"

#include <algorithm>
#include <climits>

RelayBackoff::RelayBackoff() : clock_([] { return std::chrono::steady_clock::now(); }) {}

void RelayBackoff::setClock(Clock clock) {
    std::lock_guard g(mutex_);
    clock_ = std::move(clock);
}

size_t RelayBackoff::size() const {
    std::lock_guard g(mutex_);
    return entries_.size();
}

std::chrono::milliseconds RelayBackoff::wait(int failures) {
    if (failures < RelayBackoffFailures) return std::chrono::milliseconds(0);
    long ms = RelayBackoffFirstMs;
    for (int k = RelayBackoffFailures; k < failures && ms < RelayBackoffMaxMs; ++k)
        ms *= 2;
    return std::chrono::milliseconds(std::min(ms, RelayBackoffMaxMs));
}

// The entry of `address`, made when it has none; a full table first
// forgets the address seen longest ago.
RelayBackoff::Entry& RelayBackoff::entry(uint32_t address, TimePoint now) {
    if (auto it = entries_.find(address); it != entries_.end()) return it->second;
    if (entries_.size() >= RelayBackoffAddresses) {
        const auto oldest =
            std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                return a.second.lastSeen < b.second.lastSeen;
            });
        entries_.erase(oldest);
    }
    Entry& e = entries_[address];
    e.lastSeen = now;
    return e;
}

bool RelayBackoff::admit(uint32_t address) {
    std::lock_guard g(mutex_);
    const auto it = entries_.find(address);
    if (it == entries_.end()) return true;
    Entry& e = it->second;
    const TimePoint now = clock_();
    if (now < e.until) return false;
    // The answer let through holds the wait until its outcome is known.
    if (e.failures >= RelayBackoffFailures) e.until = now + wait(e.failures);
    return true;
}

RelayBackoff::Report RelayBackoff::failed(uint32_t address, bool checked) {
    std::lock_guard g(mutex_);
    const TimePoint now = clock_();
    Entry& e = entry(address, now);
    e.lastSeen = now;
    if (checked) {
        e.failures = std::min(e.failures + 1, INT_MAX - 1);
        if (e.failures >= RelayBackoffFailures) e.until = now + wait(e.failures);
    }
    ++e.unreported;
    Report r;
    if (!e.reported || now - e.reportedAt >= std::chrono::milliseconds(RelayFailureReportMs)) {
        r.write = true;
        r.failures = e.unreported;
        e.unreported = 0;
        e.reported = true;
        e.reportedAt = now;
    }
    if (e.until > now)
        r.waitMs = static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(e.until - now).count());
    return r;
}

long RelayBackoff::proved(uint32_t address) {
    std::lock_guard g(mutex_);
    const auto it = entries_.find(address);
    if (it == entries_.end()) return 0;
    const long unreported = it->second.unreported;
    entries_.erase(it);
    return unreported;
}
