#include "tools/simctl/sim_port.h"

#include "platform/sys/thread_priority.h"

#include <algorithm>
#include <mutex>
#include <system_error>

namespace sim {

SimPort::SimPort(SimEngine& engine, bool halfDuplex, WriteFn write, bool answerInline, HeardFn heard)
    : engine_(engine), halfDuplex_(halfDuplex), write_(std::move(write)), answerInline_(answerInline),
      heard_(std::move(heard)) {
    // A port that cannot write cannot serve: a refused thread fails its making.
    if (!writer_.start([this] {
            writerLoop();
            return 0;
        }))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "simctl: no writer thread");
    engine_.attach(this);
}

SimPort::~SimPort() {
    stop();
}

void SimPort::stop() {
    engine_.detach(this);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    (void)writer_.joinFor(-1);
}

void SimPort::feed(std::span<const uint8_t> bytes, Clock::time_point arrival) {
    if (bytes.empty()) return;
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    lastByte_ = Clock::now();
    arrival_ = arrival;
    scan();
}

void SimPort::feedDatagram(std::span<const uint8_t> bytes) {
    rx_.assign(bytes.begin(), bytes.end());
    arrival_ = {};
    scan();
    junk_.insert(junk_.end(), rx_.begin(), rx_.end());
    rx_.clear();
    flushJunk();
}

void SimPort::idle() {
    if (rx_.empty() || Clock::now() - lastByte_ < std::chrono::milliseconds(ResyncIdleMs)) return;
    junk_.push_back(rx_.front());
    rx_.erase(rx_.begin());
    scan();
    if (rx_.empty()) flushJunk();
}

void SimPort::scan() {
    for (;;) {
        size_t len = 0;
        const Scan result = scanRequest(rx_, len);
        if (result == Scan::NeedMore) break;
        if (result == Scan::Invalid) {
            junk_.push_back(rx_.front());
            rx_.erase(rx_.begin());
            continue;
        }
        flushJunk();
        // The engine reads the request in place: rx_ changes only on this thread.
        auto out = engine_.handleRequest(std::span<const uint8_t>(rx_.data(), len), halfDuplex_, arrival_);
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(len));
        if (out) schedule(std::move(out->bytes), out->delay, answerInline_);
    }
    flushBurst();
    if (rx_.empty()) flushJunk();
}

void SimPort::flushJunk() {
    if (junk_.empty()) return;
    engine_.log().add(Direction::Junk, junk_);
    junk_.clear();
}

void SimPort::deliver(const Bytes& frame) {
    schedule(frame, {});
}

void SimPort::schedule(Bytes bytes, std::chrono::milliseconds delay, bool mayInline) {
    {
        std::unique_lock lock(mutex_);
        const auto now = Clock::now();
        Clock::time_point due = now + delay;
        if (halfDuplex_) due = std::max(due, lastDue_);
        lastDue_ = std::max(lastDue_, due);
        if (mayInline && due <= now && queue_.empty() && (burstOpen_ || !writing_) && !stopping_) {
            // Nothing is ahead of it: the order of frames holds. The writer
            // stays off the line until the burst is out.
            writing_ = burstOpen_ = true;
            lock.unlock();
            burst_.insert(burst_.end(), bytes.begin(), bytes.end());
            burstFrames_.emplace_back(burst_.size(), !heard_ || heard_(bytes));
            return;
        }
        auto at = std::upper_bound(queue_.begin(), queue_.end(), due,
                                   [](auto t, const Due& d) { return t < d.time; });
        queue_.insert(at, Due{due, std::move(bytes)});
    }
    wake_.notify_one();
}

// Writes the answers of the pass in one write (those heard), then lets the
// writer go on with what was queued behind them meanwhile.
void SimPort::flushBurst() {
    if (burstFrames_.empty()) return;
    const bool allHeard =
        std::all_of(burstFrames_.begin(), burstFrames_.end(), [](const auto& f) { return f.second; });
    // Logged before they go: a peer that acts on an answer at once (the
    // in-process link) must not find its next request logged before it.
    for (size_t i = 0, begin = 0; i < burstFrames_.size(); begin = burstFrames_[i++].first)
        engine_.log().add(Direction::Sent, std::span(burst_).subspan(begin, burstFrames_[i].first - begin));
    if (allHeard) {
        write_(burst_);
    } else {
        Bytes heard;
        for (size_t i = 0, begin = 0; i < burstFrames_.size(); begin = burstFrames_[i++].first)
            if (burstFrames_[i].second)
                heard.insert(heard.end(), burst_.begin() + static_cast<std::ptrdiff_t>(begin),
                             burst_.begin() + static_cast<std::ptrdiff_t>(burstFrames_[i].first));
        if (!heard.empty()) write_(heard);
    }
    burst_.clear();
    burstFrames_.clear();
    {
        std::lock_guard lock(mutex_);
        writing_ = burstOpen_ = false;
        if (queue_.empty()) return;
    }
    wake_.notify_one();
}

void SimPort::write(const Bytes& bytes) {
    const bool heard = !heard_ || heard_(bytes);
    engine_.log().add(Direction::Sent, bytes);
    if (heard) write_(bytes);
}

namespace {
std::atomic<bool> simRealTimeIo{false};
} // namespace

void setRealTimeIo(bool on) {
    simRealTimeIo.store(on);
}

bool realTimeIo() {
    return simRealTimeIo.load();
}

namespace {
std::mutex simIoHoldLock;
plat::ProcessorHold simIoHold;
} // namespace

// A controller keeps its own time and never halts: the raised I/O threads
// share one processor that is kept awake.
void raiseIoThread() {
    if (!simRealTimeIo.load()) return;
    const long self = plat::currentThreadId();
    (void)plat::boostThread(self);
    std::lock_guard g(simIoHoldLock);
    if (!simIoHold.add(self)) (void)simIoHold.hold({self});
}

int ioProcessor() {
    return simIoHold.processor();
}

int raiseStandbyIoThread(plat::ProcessorHold& hold) {
    if (!simRealTimeIo.load()) return -1;
    const long self = plat::currentThreadId();
    (void)plat::boostThread(self);
    std::lock_guard g(simIoHoldLock);
    if (!simIoHold.keepAway(self) || !hold.hold({self})) return -1;
    return hold.processor();
}

void SimPort::writerLoop() {
    raiseIoThread();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (queue_.empty() || writing_) {
            wake_.wait(lock);
            continue;
        }
        if (Clock::now() < queue_.front().time) {
            wake_.wait_until(lock, queue_.front().time);
            continue;
        }
        Bytes bytes = std::move(queue_.front().bytes);
        queue_.pop_front();
        writing_ = true;
        lock.unlock();
        write(bytes);
        lock.lock();
        writing_ = false;
    }
}

} // namespace sim
