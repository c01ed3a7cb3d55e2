#include "comm/socket_ring.h"

#include <algorithm>
#include <cstring>

SocketRing::SocketRing(int size)
    : base_(static_cast<size_t>(size > 0 ? size : 0)), wrap_(size), highWater_(size - SocketRingFree) {}

// Counted, not taken from the two indexes: a write that wraps onto a read
// index of 0 would make a full stretch look empty.
int SocketRing::usedLocked() const {
    return held_;
}

int SocketRing::used() const {
    std::lock_guard lock(mutex_);
    return usedLocked();
}

int SocketRing::lengthOfLocked(uint8_t start, uint8_t lengthByte) const {
    const int adjust = markedStart_ >= 0 && start == markedStart_ ? markedAdjust_ : 0;
    // Never shorter than the two header bytes: a reader takes the length
    // from the frame it got (a one-byte frame would leave it a stale one).
    return std::max(lengthByte + 1 + adjust, 2);
}

int SocketRing::frameLengthLocked() const {
    int at = read_ + 1;
    if (at >= wrap_) at -= wrap_;
    return lengthOfLocked(base_[static_cast<size_t>(read_)], base_[static_cast<size_t>(at)]);
}

bool SocketRing::awaitsHandledFrame() const {
    std::lock_guard lock(mutex_);
    return mode_ == DisplayRing && held_ == 0 && readerEvent_ != nullptr && readerHandler_ != nullptr &&
           !handlerBusy_;
}

void SocketRing::setMarkedFrames(int start, int adjust) {
    std::lock_guard lock(mutex_);
    markedStart_ = start;
    markedAdjust_ = adjust;
}

int SocketRing::frameLength(const uint8_t* header) const {
    std::lock_guard lock(mutex_);
    return lengthOfLocked(header[0], header[1]);
}

void SocketRing::copyFromRing(uint8_t* buffer, int n) {
    const int first = wrap_ - read_;
    if (first < n) {
        std::memcpy(buffer, base_.data() + read_, static_cast<size_t>(first));
        std::memcpy(buffer + first, base_.data(), static_cast<size_t>(n - first));
        read_ = n - first;
        wrap_ = static_cast<int>(base_.size());
    } else {
        std::memcpy(buffer, base_.data() + read_, static_cast<size_t>(n));
        read_ += n;
        if (read_ >= wrap_) {
            read_ = 0;
            wrap_ = static_cast<int>(base_.size());
        }
    }
    held_ -= n;
}

bool SocketRing::feed(std::span<const uint8_t> bytes) {
    std::unique_lock lock(mutex_);
    const int count = static_cast<int>(bytes.size());
    if (highWater_ <= 0 || count > SocketRingFree) return false;
    const int used = usedLocked() + count;
    if (used >= wrap_) {
        read_ = write_ = held_ = 0;
        wrap_ = static_cast<int>(base_.size());
        return false;
    }
    // memmove: the bytes may already lie in the ring.
    std::memmove(base_.data() + write_, bytes.data(), bytes.size());
    write_ += count;
    held_ += count;
    // Once wrapped, the write index stays behind the read index until the
    // read passes the wrap.
    if (write_ >= highWater_ && wrap_ == static_cast<int>(base_.size())) {
        wrap_ = write_;
        write_ = 0;
    }
    handOverLocked(lock);
    return true;
}

void SocketRing::wakeReaderLocked() {
    plat::Event* e = readerEvent_;
    readerEvent_ = nullptr;
    readerBuffer_ = nullptr;
    readerHandler_ = nullptr;
    e->set();
}

// Whole frames for the waiting reader: each to its handler while it takes
// them, else the first into its buffer.
void SocketRing::handOverLocked(std::unique_lock<std::mutex>& lock) {
    while (readerEvent_ != nullptr && !handlerBusy_ && held_ > 2) {
        const int length = frameLengthLocked();
        if (held_ < length) return;
        if (readerHandler_ == nullptr) {
            copyFromRing(readerBuffer_, length);
            wakeReaderLocked();
            return;
        }
        uint8_t frame[SocketRingFrameMax];
        copyFromRing(frame, length);
        SocketFrameHandler* handler = readerHandler_;
        handlerBusy_ = true;
        lock.unlock();
        const bool taken = handler->takeRingFrame({frame, static_cast<size_t>(length)});
        lock.lock();
        handlerBusy_ = false;
        handlerDone_.notify_all();
        if (!taken) {
            // The reader's own, if it still waits (a cancel meanwhile drops it).
            if (readerEvent_ != nullptr) {
                std::memcpy(readerBuffer_, frame, static_cast<size_t>(length));
                wakeReaderLocked();
            }
            return;
        }
    }
}

int SocketRing::getFrame(uint8_t* buffer, plat::Event* event, SocketFrameHandler* handler) {
    std::lock_guard lock(mutex_);
    if (mode_ != DisplayRing) return FrameNotRing;
    const int used = usedLocked();
    if (used > 2) {
        const int length = frameLengthLocked();
        if (used >= length) {
            copyFromRing(buffer, length);
            return FrameReady;
        }
    }
    readerEvent_ = event;
    readerBuffer_ = buffer;
    readerHandler_ = handler;
    event->reset();
    return FramePending;
}

void SocketRing::reset(bool keepReader) {
    std::lock_guard lock(mutex_);
    read_ = write_ = held_ = 0;
    wrap_ = static_cast<int>(base_.size());
    if (keepReader) return;
    readerEvent_ = nullptr;
    readerBuffer_ = nullptr;
    readerHandler_ = nullptr;
}

bool SocketRing::cancelReader(const plat::Event* event, bool waitForHandler) {
    std::unique_lock lock(mutex_);
    if (waitForHandler) handlerDone_.wait(lock, [&] { return !handlerBusy_ || readerEvent_ != event; });
    if (readerEvent_ != event) return false;
    readerEvent_ = nullptr;
    readerBuffer_ = nullptr;
    readerHandler_ = nullptr;
    return true;
}

void SocketRing::setDisplayMode(int mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

int SocketRing::displayMode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}
