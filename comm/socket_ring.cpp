#include "comm/socket_ring.h"

#include <cstring>

SocketRing::SocketRing(int size)
    : base_(static_cast<size_t>(size > 0 ? size : 0)), wrap_(size), highWater_(size - SocketRingFree) {}

// Counted, not taken from the two indexes: a write that wraps onto a read
// index of 0 would make a full stretch look empty.
int SocketRing::usedLocked() const { return held_; }

int SocketRing::used() const {
    std::lock_guard lock(mutex_);
    return usedLocked();
}

int SocketRing::frameLengthLocked() const {
    int at = read_ + 1;
    if (at >= wrap_) at -= wrap_;
    return base_[static_cast<size_t>(at)] + 1;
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
    std::lock_guard lock(mutex_);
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
    if (readerEvent_ != nullptr && used > 2) {
        const int length = frameLengthLocked();
        if (used >= length) {
            copyFromRing(readerBuffer_, length);
            plat::Event* e = readerEvent_;
            readerEvent_ = nullptr;
            readerBuffer_ = nullptr;
            e->set();
        }
    }
    return true;
}

int SocketRing::getFrame(uint8_t* buffer, plat::Event* event) {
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
}

bool SocketRing::cancelReader(const plat::Event* event) {
    std::lock_guard lock(mutex_);
    if (readerEvent_ != event) return false;
    readerEvent_ = nullptr;
    readerBuffer_ = nullptr;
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
