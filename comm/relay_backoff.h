#pragma once
// How a serving relay slows down an address that keeps failing to prove the
// shared key, and how often it tells about it.
//
// After RelayBackoffFailures failed answers in a row from one address, the
// answers from that address are refused without a look at the key until a
// wait has passed: RelayBackoffFirstMs after the last failure, doubling with
// each further failure up to RelayBackoffMaxMs. While an address waits, one
// answer at a time is checked: the wait is held again when one is let
// through, so answers sent together on several connections do not all get a
// guess. Proving the key forgets the address.
//
// Failures (checked or refused unchecked) are reported at most once per
// address per RelayFailureReportMs: the first failure of such a period is
// reported at once with the count since the last report; the others only
// count.
//
// An address is remembered only once it failed, and at most
// RelayBackoffAddresses of them: a new one takes the place of the one seen
// longest ago. Safe to call from several threads.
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

class RelayBackoff {
  public:
    using TimePoint = RelayAdmission::TimePoint;
    using Clock = RelayAdmission::Clock;
    // What to say about one failure.
    struct Report {
        bool write = false; // false: only counted
        long failures = 0;  // since the last report, this one included (when written)
        long waitMs = 0;    // until the next answer from the address is checked
    };

    RelayBackoff();
    // The steady clock unless set.
    void setClock(Clock clock);
    // Whether an answer from `address` (network order) may be checked now.
    bool admit(uint32_t address);
    // An answer from `address` was refused: `checked` when its key was
    // looked at (only those lengthen the wait).
    Report failed(uint32_t address, bool checked);
    // `address` proved the key: forgotten. The failures not reported yet.
    long proved(uint32_t address);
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

    mutable std::mutex mutex_;
    Clock clock_;
    std::unordered_map<uint32_t, Entry> entries_;
};
