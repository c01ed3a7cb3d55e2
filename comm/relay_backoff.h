#pragma once
// How a serving relay slows down an address that keeps failing to prove the
// shared key, how many answers it checks across all addresses, and how often
// it tells about the refusals.
//
// After RelayBackoffFailures failed answers in a row from one address, the
// answers from that address are refused without a look at the key until a
// wait has passed: RelayBackoffFirstMs after the last failure, doubling with
// each further failure up to RelayBackoffMaxMs. While an address waits, one
// answer at a time is checked: the wait is held again when one is let
// through, so answers sent together on several connections do not all get a
// guess. Proving the key forgets the address.
//
// An address is remembered only once it failed, and at most
// RelayBackoffAddresses of them: a new one takes the place of the one seen
// longest ago. So a sender with more addresses than that is never held by
// its own waits; what holds it is the budget of checked answers: every
// answer from an address that has not proved the key lately is checked only
// while the budget has some left (one comes back every
// RelayCheckedIntervalMs, at most RelayCheckedBurst are kept), and proving
// the key gives the one it took back. Addresses that proved the key lately
// (the last RelayTrustedAddresses of them) are checked outside the budget,
// so a flood of wrong keys from elsewhere does not keep them out.
//
// Failures (checked or refused unchecked) are reported at most once per
// address per RelayFailureReportMs: the first failure of such a period is
// reported at once with the count since the last report; the others only
// count. All refusal lines together, these and the ones the relay asks for
// with noteRefusal, are at most RelayReportLines per such period; the rest
// are summed up in one line with the first report of the next period.
//
// Memory stays the same whatever the number of addresses. Safe to call from
// several threads.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "comm/relay_admission.h"

constexpr int RelayBackoffFailures = 3;
constexpr long RelayBackoffFirstMs = 100;
constexpr long RelayBackoffMaxMs = 5000;
constexpr long RelayFailureReportMs = 60000;
constexpr size_t RelayBackoffAddresses = 256;
// One address in long back-off gets a guess every 5 s; the budget lets the
// whole relay check five such addresses' worth, a wrong key a second, so a
// typing mistake or a station with an old key never meets it, while a
// sender with a thousand addresses gets 86,400 guesses a day instead of
// millions.
constexpr long RelayCheckedIntervalMs = 1000;
// Enough for a burst of stations coming back at once with a stale key.
constexpr long RelayCheckedBurst = 20;
constexpr size_t RelayTrustedAddresses = 16;
// A few addresses' lines a minute tell what is going on; beyond that one
// summary line keeps the log readable while a flood lasts.
constexpr long RelayReportLines = 20;

class RelayBackoff {
  public:
    using TimePoint = RelayAdmission::TimePoint;
    using Clock = RelayAdmission::Clock;
    // What to say about one failure.
    struct Report {
        bool write = false; // false: only counted
        long failures = 0;  // since the last report, this one included (when written)
        long waitMs = 0;    // until the next answer from the address is checked
        // The lines of the last period that were not written, and the failed
        // answers they held (0 0: no summary is due).
        long heldLines = 0;
        long heldFailures = 0;
    };

    RelayBackoff();
    // The steady clock unless set.
    void setClock(Clock clock);
    // Whether an answer from `address` (network order) may be checked now;
    // one that may takes its part of the budget.
    bool admit(uint32_t address);
    // An answer from `address` was refused: `checked` when its key was
    // looked at (only those lengthen the wait).
    Report failed(uint32_t address, bool checked);
    // A refusal that is not an answer (a connection refused or ended):
    // whether its line fits the budget of lines, and a summary due.
    Report noteRefusal();
    // `address` proved the key: forgotten, and trusted. The failures not
    // reported yet.
    long proved(uint32_t address);
    // The checked failures in a row held against `address`.
    int failures(uint32_t address) const;
    // How many addresses are remembered.
    size_t size() const;

  private:
    struct Entry {
        int failures = 0; // checked ones in a row
        TimePoint until{};
        TimePoint lastSeen{};
        bool reported = false;
        TimePoint reportedAt{};
        long unreported = 0;
    };
    static std::chrono::milliseconds wait(int failures);
    Entry& entry(uint32_t address, TimePoint now);
    bool trusted(uint32_t address) const;
    bool takeBudget(TimePoint now);
    bool takeLine(TimePoint now, long failures, Report& r);

    mutable std::mutex mutex_;
    Clock clock_;
    std::unordered_map<uint32_t, Entry> entries_;
    // The budget's next free time: one answer more is checked while it lies
    // less than RelayCheckedBurst intervals ahead.
    TimePoint budgetAt_{};
    std::array<uint32_t, RelayTrustedAddresses> trusted_{}; // a ring, the oldest overwritten
    size_t trustedCount_ = 0;
    bool linesStarted_ = false;
    TimePoint linesFrom_{};
    long lines_ = 0;
    long heldLines_ = 0;
    long heldFailures_ = 0;
};
