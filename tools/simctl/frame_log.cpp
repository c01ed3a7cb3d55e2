/*
 * Holds time-stamped frames in a deque guarded by one mutex. While keeping is on, add appends an
 * entry and wakes the threads in waitFor, which test their predicate over the whole deque again.
 * Readers copy the deque, count matches in it, or take it and leave it empty.
 */
#include "tools/simctl/frame_log.h"

#include <algorithm>

namespace sim {

void FrameLog::add(Direction direction, std::span<const uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        if (!keeping_) return;
        entries_.push_back({std::chrono::steady_clock::now(), direction, Bytes(bytes.begin(), bytes.end())});
    }
    changed_.notify_all();
}

LogEntries FrameLog::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

LogEntries FrameLog::take() {
    std::lock_guard lock(mutex_);
    LogEntries taken;
    // The swap costs the same however long the log is, so add is barely held up.
    taken.swap(entries_);
    return taken;
}

void FrameLog::setKeeping(bool on) {
    std::lock_guard lock(mutex_);
    keeping_ = on;
    if (!on) entries_.clear();
}

void FrameLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

bool FrameLog::waitFor(const Predicate& pred, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // pred runs with mutex_ held, so it must not call this log's methods: the mutex is not
    // recursive.
    return changed_.wait_for(lock, timeout, [&] { return pred(entries_); });
}

// A negative command matches any received entry; otherwise one of three bytes or fewer never
// matches.
bool isRequestOf(const LogEntry& e, int command) {
    return e.direction == Direction::Received &&
           (command < 0 || (e.bytes.size() > 3 && e.bytes[3] == command));
}

bool isSentWithStart(const LogEntry& e, int startByte) {
    return e.direction == Direction::Sent && (startByte < 0 || (!e.bytes.empty() && e.bytes[0] == startByte));
}

size_t FrameLog::countReceived(int command) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                             [&](const LogEntry& e) { return isRequestOf(e, command); }));
}

size_t FrameLog::countSent(int startByte) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(
        entries_.begin(), entries_.end(), [&](const LogEntry& e) { return isSentWithStart(e, startByte); }));
}

} // namespace sim
