#pragma once
// Every frame the simulator received or sent, with a monotonic time stamp, so
// that tests can assert cadences, orders, acknowledgements and silences.
// Bytes that did not form a request are logged as one Junk entry per run.
//
// The frame path logs under the log's lock, so an entry costs the same however
// long the log is: the entries are never moved as the log grows (a vector's
// reallocation of a long log held a controller's answers back for tens of
// milliseconds, long enough for its data recorder's FIFO to overflow).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "tools/simctl/sim_frame.h"

namespace sim {

enum class Direction { Received, Sent, Junk };

struct LogEntry {
    std::chrono::steady_clock::time_point time;
    Direction direction = Direction::Received;
    Bytes bytes;
};

using LogEntries = std::deque<LogEntry>;

class FrameLog {
  public:
    using Predicate = std::function<bool(const LogEntries&)>;

    void add(Direction direction, std::span<const uint8_t> bytes);
    LogEntries entries() const;
    void clear();
    // The entries so far, removed from the log: for a reader that keeps them
    // elsewhere (the program's log file), so a long run neither holds every
    // frame in memory nor copies the whole log at each look.
    LogEntries take();
    // Off: frames are no longer kept (a program run without a log file).
    void setKeeping(bool on);

    // Waits until pred holds over the entries, or until the time-out passes.
    // Thread-safe; returns the last value of pred.
    bool waitFor(const Predicate& pred, std::chrono::milliseconds timeout) const;

    // Shorthands: entries of one direction, optionally of one command byte
    // (requests) or one start byte (sent frames).
    size_t countReceived(int command = -1) const;
    size_t countSent(int startByte = -1) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    LogEntries entries_;
    bool keeping_ = true;
};

bool isRequestOf(const LogEntry& e, int command);
bool isSentWithStart(const LogEntry& e, int startByte);

} // namespace sim
