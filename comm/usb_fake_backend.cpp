/*
 * Plays the USB adapter inside the process: the device side and the host side meet in two byte
 * queues and one pending read, guarded by a mutex. A read that finds no bytes is parked with its
 * buffer and wait pair until deviceSend() fills it, or until an unplug, abort or close fails it.
 * Hooks and the hotplug sink are called after the mutex is released, so they can call back into
 * the backend.
 */
#include "comm/usb_fake_backend.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {
// The instance follows the libusb backend's scheme, bus * 256 + address: bus 1 and address 4 give
// 260.
const UsbDeviceRecord fakeUsbDevice{"USB\\VID_1D50&PID_6018", "usb:1-1", "Motion adapter", 1 * 256 + 4};
} // namespace

void FakeUsbBackend::plug() {
    UsbHotplugSink* sink = nullptr;
    {
        std::lock_guard lock(mutex_);
        present_ = true;
        sink = sink_;
    }
    if (sink != nullptr) sink->devicesChanged();
}

void FakeUsbBackend::unplug() {
    UsbHotplugSink* sink = nullptr;
    {
        std::lock_guard lock(mutex_);
        present_ = false;
        // A waiting reader is released before the sink hears of the removal. open_ stays set,
        // since closing is left to the link.
        failPendingLocked();
        sink = sink_;
    }
    if (sink != nullptr) {
        sink->deviceRemoved();
        sink->devicesChanged();
    }
}

void FakeUsbBackend::touch() {
    UsbHotplugSink* sink = nullptr;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    if (sink != nullptr) sink->devicesChanged();
}

void FakeUsbBackend::deviceSend(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    toHost_.insert(toHost_.end(), bytes.begin(), bytes.end());
    if (readPair_ != nullptr && serveLocked()) {
        UsbWaitPair* pair = readPair_;
        // Clearing the pointer marks the read as finished; startRead() refuses a new one while it
        // is set.
        readPair_ = nullptr;
        pair->signalRead();
    }
}

std::vector<uint8_t> FakeUsbBackend::takeHostBytes() {
    std::lock_guard lock(mutex_);
    return std::exchange(fromHost_, {});
}

void FakeUsbBackend::setOnHostWrite(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onHostWrite_ = std::move(hook);
}

int FakeUsbBackend::releasedInterfaces() const {
    std::lock_guard lock(mutex_);
    return released_;
}

int FakeUsbBackend::openCount() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

bool FakeUsbBackend::deviceOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

bool FakeUsbBackend::load(std::string& missingFunction, std::string& osText) {
    missingFunction.clear();
    if (failLoad) {
        osText = libraryName() + ": cannot open shared object file: No such file or directory";
        return false;
    }
    return true;
}

int FakeUsbBackend::enumerate(std::vector<UsbDeviceRecord>& out, size_t maximum, std::string& errorText) {
    errorText.clear();
    out.clear();
    std::lock_guard lock(mutex_);
    if (present_ && maximum > 0) out.push_back(fakeUsbDevice);
    // An absent device is an empty list, not an error.
    return 0;
}

bool FakeUsbBackend::openDevice(const std::string& path, int& failedStep, std::string& osText) {
    std::lock_guard lock(mutex_);
    if (!present_ || path != fakeUsbDevice.path) {
        failedStep = 1;
        osText = "No such device";
        return false;
    }
    if (failOpen) {
        failedStep = 2;
        osText = "Resource busy";
        return false;
    }
    open_ = true;
    claimed_ = true;
    ++opens_;
    return true;
}

bool FakeUsbBackend::querySpeed(uint8_t& speed) {
    speed = 3; // high speed
    return true;
}

bool FakeUsbBackend::queryPipes(std::vector<UsbPipeInfo>& pipes, std::string& osText) {
    std::lock_guard lock(mutex_);
    if (!open_) {
        osText = "No such device";
        return false;
    }
    pipes = {{UsbPipeType::Bulk, BulkIn}, {UsbPipeType::Bulk, BulkOut}, {UsbPipeType::Interrupt, 0x83}};
    return true;
}

bool FakeUsbBackend::serveLocked() {
    if (toHost_.empty()) return false;
    // At most one buffer is moved and the rest stays queued: with 100 bytes waiting and a 64-byte
    // buffer, this read gets 64 and the next one 36.
    const size_t n = std::min(readBuf_.size(), toHost_.size());
    std::copy_n(toHost_.begin(), n, readBuf_.begin());
    toHost_.erase(toHost_.begin(), toHost_.begin() + static_cast<std::ptrdiff_t>(n));
    readGot_ = n;
    readFailed_ = false;
    return true;
}

void FakeUsbBackend::failPendingLocked() {
    // With no read pending nothing changes, so an abort leaves the result of a finished read as it
    // was.
    if (readPair_ == nullptr) return;
    readFailed_ = true;
    readGot_ = 0;
    UsbWaitPair* pair = std::exchange(readPair_, nullptr);
    pair->signalRead();
}

void FakeUsbBackend::setOnStartRead(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onStartRead_ = std::move(hook);
}

UsbReadStart FakeUsbBackend::startRead(uint8_t pipe, std::span<uint8_t> buf, UsbWaitPair& pair) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = onStartRead_;
    }
    // Runs before the mutex is taken again, so bytes the hook passes to deviceSend() are found by
    // this same read.
    if (hook) hook();
    std::lock_guard lock(mutex_);
    if (!open_ || pipe != BulkIn || readPair_ != nullptr) return UsbReadStart::Failed;
    readBuf_ = buf;
    readGot_ = 0;
    readFailed_ = false;
    if (serveLocked()) {
        if (completeAtOnce) return UsbReadStart::Completed;
        // The signal comes before the return, yet the caller sees Pending, as for a read that
        // finishes later.
        pair.signalRead();
        return UsbReadStart::Pending;
    }
    readPair_ = &pair;
    return UsbReadStart::Pending;
}

bool FakeUsbBackend::readResult(size_t& transferred) {
    std::lock_guard lock(mutex_);
    transferred = readGot_;
    return !readFailed_ && open_;
}

int FakeUsbBackend::write(uint8_t pipe, std::span<const uint8_t> bytes) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        if (!open_ || !present_) return ENODEV;
        if (pipe != BulkOut) return EPIPE;
        fromHost_.insert(fromHost_.end(), bytes.begin(), bytes.end());
        hook = onHostWrite_;
    }
    // The hook may answer at once with takeHostBytes() and deviceSend(), which both take the
    // mutex.
    if (hook) hook();
    return 0;
}

void FakeUsbBackend::abortPipe(uint8_t pipe) {
    std::lock_guard lock(mutex_);
    if (pipe == BulkIn) failPendingLocked();
}

void FakeUsbBackend::closeDevice() {
    std::lock_guard lock(mutex_);
    // Dropping the pending read keeps a later deviceSend() from writing into the caller's buffer.
    failPendingLocked();
    open_ = false;
}

void FakeUsbBackend::releaseInterface() {
    std::lock_guard lock(mutex_);
    // Only a claim still held is counted, so a second release adds nothing. closeDevice() leaves
    // the claim, so the release may follow it.
    if (claimed_) ++released_;
    claimed_ = false;
}

void FakeUsbBackend::setHotplugSink(UsbHotplugSink* sink) {
    std::lock_guard lock(mutex_);
    sink_ = sink;
}
