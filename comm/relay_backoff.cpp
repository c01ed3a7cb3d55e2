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

int RelayBackoff::failures(uint32_t address) const {
    std::lock_guard g(mutex_);
    const auto it = entries_.find(address);
    return it != entries_.end() ? it->second.failures : 0;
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

bool RelayBackoff::trusted(uint32_t address) const {
    const auto end = trusted_.begin() + static_cast<long>(std::min(trustedCount_, trusted_.size()));
    return std::find(trusted_.begin(), end, address) != end;
}

// Takes one checked answer from the budget when it has one left.
bool RelayBackoff::takeBudget(TimePoint now) {
    constexpr std::chrono::milliseconds interval(RelayCheckedIntervalMs);
    const TimePoint next = std::max(budgetAt_, now);
    if (next - now > (RelayCheckedBurst - 1) * interval) return false;
    budgetAt_ = next + interval;
    return true;
}

bool RelayBackoff::admit(uint32_t address) {
    std::lock_guard g(mutex_);
    const TimePoint now = clock_();
    const auto it = entries_.find(address);
    if (it != entries_.end() && now < it->second.until) return false;
    if (!trusted(address) && !takeBudget(now)) return false;
    // The answer let through holds the wait until its outcome is known.
    if (it != entries_.end() && it->second.failures >= RelayBackoffFailures)
        it->second.until = now + wait(it->second.failures);
    return true;
}

// Whether a line due now fits this period's lines; the first one of a new
// period carries the summary of the lines the last one held back.
bool RelayBackoff::takeLine(TimePoint now, long failures, Report& r) {
    if (!linesStarted_ || now - linesFrom_ >= std::chrono::milliseconds(RelayFailureReportMs)) {
        r.heldLines = heldLines_;
        r.heldFailures = heldFailures_;
        linesStarted_ = true;
        linesFrom_ = now;
        lines_ = heldLines_ = heldFailures_ = 0;
    }
    if (lines_ < RelayReportLines) {
        ++lines_;
        return true;
    }
    ++heldLines_;
    heldFailures_ += failures;
    return false;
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
        // A line held back counts its failures in the summary instead.
        r.write = takeLine(now, e.unreported, r);
        if (r.write) r.failures = e.unreported;
        e.unreported = 0;
        e.reported = true;
        e.reportedAt = now;
    }
    if (e.until > now)
        r.waitMs = static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(e.until - now).count());
    return r;
}

RelayBackoff::Report RelayBackoff::noteRefusal() {
    std::lock_guard g(mutex_);
    Report r;
    r.write = takeLine(clock_(), 0, r);
    return r;
}

long RelayBackoff::proved(uint32_t address) {
    std::lock_guard g(mutex_);
    if (!trusted(address)) {
        // The budget gets back what this answer took.
        budgetAt_ = std::max(budgetAt_ - std::chrono::milliseconds(RelayCheckedIntervalMs), clock_());
        trusted_[trustedCount_ % trusted_.size()] = address;
        ++trustedCount_;
    }
    const auto it = entries_.find(address);
    if (it == entries_.end()) return 0;
    const long unreported = it->second.unreported;
    entries_.erase(it);
    return unreported;
}
