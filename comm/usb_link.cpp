/*
 * Opens the selected USB adapter through a backend and turns its asynchronous bulk reads into
 * blocking ones with a time-out. A read clears the pair's read signal, starts a transfer and
 * sleeps in waitPending() until a completion, a wake or the time-out. Opening, closing and
 * interrupt() share one wake flag, so a woken reader checks the atomics to learn what happened.
 * Hotplug events go through the same open and close steps as start(), reconnect() and
 * disconnect(). read() fills the caller's memory and readSome() the link's own, each with its own
 * pending state.
 */
#include "comm/usb_link.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {
constexpr size_t UsbReadChunk = 1024;

// The format must hold exactly one %s. Text beyond 511 characters is cut, so a long path or
// product name cannot overrun the line.
std::string usbLinkFormat(const char* format, const std::string& value) {
    char line[512];
    std::snprintf(line, sizeof line, format, value.c_str());
    return line;
}
std::string usbLinkFormatCount(const char* format, size_t value) {
    char line[64];
    std::snprintf(line, sizeof line, format, static_cast<long>(value));
    return line;
}
} // namespace

void UsbWaitPair::signalRead() {
    {
        // The flag changes under the mutex, so a waiter cannot test it, miss the change and sleep
        // through the notification. A signal given before wait() stays set and ends that wait at
        // once.
        std::lock_guard lock(mutex_);
        read_ = true;
    }
    cv_.notify_all();
}

void UsbWaitPair::signalWake() {
    {
        std::lock_guard lock(mutex_);
        wake_ = true;
    }
    cv_.notify_all();
}

// Has to run before a transfer starts: later it could erase the new completion, and without it a
// leftover signal would pass for that completion.
void UsbWaitPair::clearRead() {
    std::lock_guard lock(mutex_);
    read_ = false;
}

// ReadDone and Wake each use up their own flag. When both are set the read wins and the wake stays
// for the following wait. A time-out of 0 just tests the flags.
UsbWaitPair::Result UsbWaitPair::wait(int32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return read_ || wake_; };
    if (timeoutMs < 0) {
        cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return Result::TimedOut;
    }
    if (read_) {
        read_ = false;
        return Result::ReadDone;
    }
    wake_ = false;
    return Result::Wake;
}

UsbLink::UsbLink(std::shared_ptr<UsbBackend> backend, UsbWaitPair& pair, TermOutput& out)
    : backend_(std::move(backend)), pair_(pair), out_(out) {}

UsbLink::~UsbLink() {
    close();
}

void UsbLink::close() {
    if (!backend_) return;
    backend_->setHotplugSink(nullptr);
    closeOpenDevice();
}

void UsbLink::print(const std::string& text, uint32_t colour) {
    out_.printLine(text.c_str(), colour, 2);
}

void UsbLink::start() {
    ready_ = loadLibrary();
    if (ready_) backend_->setHotplugSink(this);
    enumerateAndOpen();
}

bool UsbLink::loadLibrary() {
    std::string missing;
    if (backend_->load(missing, osErrorText_)) return true;
    // An empty name means the library file itself did not load; otherwise it is the function that
    // was not found in it.
    if (missing.empty()) {
        errorText_ = usbLinkFormat("Fail to load dll: %s", backend_->libraryName());
    } else {
        char line[512];
        std::snprintf(line, sizeof line, "Not found function '%s' in dll: %s ", missing.c_str(),
                      backend_->libraryName().c_str());
        errorText_ = line;
    }
    print(errorText_, TermRed);
    print(osErrorText_, TermRed);
    return false;
}

void UsbLink::enumerateAndOpen() {
    fileOpen_.store(false);
    interfaceClaimed_.store(false);
    if (!ready_) return;
    errorText_.clear();
    osErrorText_.clear();
    const int rc = backend_->enumerate(devices_, UsbMaxDevices, errorText_);
    if (rc != 0) {
        lastError_ = rc;
        print(errorText_, TermRed);
    }
    if (devices_.empty()) {
        // This also replaces the code of a failed enumeration that left the list empty.
        lastError_ = -5;
        print(" Not found any USB device", TermRed);
    } else {
        for (size_t k = 0; k < devices_.size(); ++k) {
            print(usbLinkFormatCount("device [ %ld ]", k), UsbDarkBlue);
            print(usbLinkFormat("Path: %s", devices_[k].path), UsbDarkBlue);
            print(usbLinkFormat("HWid: %s", devices_[k].hardwareId), UsbDarkBlue);
            print(usbLinkFormat("Name: %s", devices_[k].friendlyName), UsbDarkBlue);
        }
    }
    openSelected(selected_);
}

void UsbLink::openSelected(size_t index) {
    if (index >= devices_.size()) return;
    openDevice(devices_[index].path);
}

void UsbLink::openDevice(const std::string& path) {
    print(usbLinkFormat("Open: %s", path), UsbPurple);
    // A new open replaces whatever an earlier one left claimed.
    closeOpenDevice();
    int failedStep = 0;
    if (!backend_->openDevice(path, failedStep, osErrorText_)) {
        errorText_ =
            failedStep == 1 ? usbLinkFormat("Fail to CreateFile: %s", path) : "Fail to WinUsb_Initialize";
        print(errorText_, TermRed);
        print(osErrorText_, TermRed);
        return;
    }
    interfaceClaimed_.store(true);
    if (!queryPipes()) {
        print(errorText_, TermRed);
        print(osErrorText_, TermRed);
    }
    // Raised last: the receive thread tests fileOpen_ before it loads the pipe ids, and
    // waitPending() wants interfaceClaimed_ as well.
    fileOpen_.store(true);
}

bool UsbLink::queryPipes() {
    backend_->querySpeed(speed_);
    std::vector<UsbPipeInfo> pipes;
    if (!backend_->queryPipes(pipes, osErrorText_)) {
        errorText_ = "Fail to WinUsb_QueryInterfaceSettings";
        return false;
    }
    for (const UsbPipeInfo& p : pipes) {
        if (p.type == UsbPipeType::Bulk) {
            // Bit 7 of an endpoint address is the direction: 0x81 leads into the host, 0x02 out of
            // it. Of several bulk pipes the last in each direction stays.
            if ((p.id & 0x80) != 0)
                pipeIn_.store(p.id);
            else
                pipeOut_.store(p.id);
        } else if (p.type == UsbPipeType::Interrupt) {
            pipeInterrupt_ = p.id;
        } else {
            break;
        }
    }
    return true;
}

// Closing the file and releasing the interface both happen here, so that a
// removed or disconnected adapter is free for the next open.
void UsbLink::closeOpenDevice() {
    // exchange() gives each old value to one caller, so the destructor after close() does not
    // close the backend's device twice. The flags fall before the wake below because the woken
    // reader tests them.
    const bool wasOpen = fileOpen_.exchange(false);
    const bool wasClaimed = interfaceClaimed_.exchange(false);
    if (wasOpen || wasClaimed) backend_->closeDevice();
    if (wasClaimed) backend_->releaseInterface();
    pair_.signalWake();
}

int UsbLink::waitPending(const int32_t* timeoutMs) {
    for (;;) {
        // A wake with the device open and no interrupt starts the time-out anew: with 200 ms, such
        // a wake after 150 stretches the wait to 350.
        switch (pair_.wait(*timeoutMs)) {
        case UsbWaitPair::Result::TimedOut:
            return UsbReadTimeout;
        case UsbWaitPair::Result::ReadDone:
            return UsbReadOk;
        case UsbWaitPair::Result::Wake:
            if (!interfaceClaimed_.load() || !fileOpen_.load()) return UsbReadFailed;
            if (interrupted_.exchange(false)) return UsbReadAborted;
            break;
        }
    }
}

int UsbLink::read(uint8_t* buffer, size_t count, const int32_t* timeoutMs, bool resume) {
    if (!fileOpen_.load()) {
        readPending_ = false;
        return UsbReadFailed;
    }
    bool atOnce = false;
    // Resuming ignores `buffer` and `count`: the pending transfer still writes at readPos_, so the
    // earlier call's memory must still exist.
    if (!resume || !readPending_) {
        readPos_ = buffer;
        readLeft_ = count;
        pair_.clearRead();
        const UsbReadStart s = backend_->startRead(pipeIn_.load(), {readPos_, readLeft_}, pair_);
        if (s == UsbReadStart::Failed) return UsbReadFailed;
        atOnce = s == UsbReadStart::Completed;
        readPending_ = true;
    }
    for (;;) {
        if (!atOnce) {
            const int w = waitPending(timeoutMs);
            // The transfer stays pending here, for a later call with `resume` to take up.
            if (w == UsbReadTimeout || w == UsbReadAborted) return w;
            if (w != UsbReadOk) {
                readPending_ = false;
                return w;
            }
        }
        size_t got = 0;
        if (!backend_->readResult(got)) {
            readPending_ = false;
            return UsbReadFailed;
        }
        if (got >= readLeft_) {
            readPending_ = false;
            return UsbReadOk;
        }
        // A short transfer is followed by one for the rest: with 10 bytes wanted and 4 moved, the
        // next asks for 6, placed 4 bytes further on.
        readPos_ += got;
        readLeft_ -= got;
        const UsbReadStart s = backend_->startRead(pipeIn_.load(), {readPos_, readLeft_}, pair_);
        if (s == UsbReadStart::Failed) {
            readPending_ = false;
            return UsbReadFailed;
        }
        atOnce = s == UsbReadStart::Completed;
    }
}

int UsbLink::readSome(std::span<uint8_t> buffer, int32_t timeoutMs, size_t& got) {
    got = 0;
    const auto hand = [&] {
        // With 100 bytes held and room for 64, this call gives 64 and the next gives 36 without a
        // new transfer.
        got = std::min(buffer.size(), someHeld_.size());
        std::copy_n(someHeld_.begin(), got, buffer.begin());
        someHeld_.erase(someHeld_.begin(), someHeld_.begin() + static_cast<std::ptrdiff_t>(got));
        return UsbReadOk;
    };
    if (purgeRequested_.exchange(false)) someHeld_.clear();
    if (!someHeld_.empty()) return hand();
    if (!fileOpen_.load()) {
        somePending_ = false;
        // Without a device the receive loop would spin on failures: it
        // pauses here, and an interrupt ends the pause.
        const int32_t pause = timeoutMs < 0 ? UsbIdlePauseMs : std::min(timeoutMs, UsbIdlePauseMs);
        // A time-out of 10 pauses for up to 10 ms, 200 or a negative one for up to 50, and 0 not
        // at all.
        if (pause > 0 && !interrupted_.load()) pair_.wait(pause);
        if (interrupted_.exchange(false)) return UsbReadAborted;
        if (!fileOpen_.load()) return UsbReadFailed;
        // The adapter arrived meanwhile: read from it.
    }
    if (!somePending_) {
        // The buffer is resized with no transfer pending, since moving it would pull the memory
        // from under a running one.
        someBuf_.resize(UsbReadChunk);
        pair_.clearRead();
        const UsbReadStart s = backend_->startRead(pipeIn_.load(), someBuf_, pair_);
        if (s == UsbReadStart::Failed) return UsbReadFailed;
        somePending_ = true;
        // A transfer done at once is signalled by hand, so that waitPending() serves both cases.
        if (s == UsbReadStart::Completed) pair_.signalRead();
    }
    const int w = waitPending(&timeoutMs);
    if (w == UsbReadTimeout || w == UsbReadAborted) return w;
    somePending_ = false;
    size_t moved = 0;
    if (w != UsbReadOk || !backend_->readResult(moved)) return UsbReadFailed;
    someHeld_.assign(someBuf_.begin(),
                     someBuf_.begin() + static_cast<std::ptrdiff_t>(std::min(moved, someBuf_.size())));
    return hand();
}

void UsbLink::interrupt() {
    // The flag goes up before the wake; the other way round the reader could wake, find nothing
    // and wait on.
    interrupted_.store(true);
    pair_.signalWake();
}

int UsbLink::write(std::span<const uint8_t> bytes) {
    if (!fileOpen_.load()) return ENODEV;
    return backend_->write(pipeOut_.load(), bytes);
}

void UsbLink::purge() {
    if (!fileOpen_.load()) return;
    if (readPending_) {
        backend_->abortPipe(pipeIn_.load());
        readPending_ = false;
    }
    // One read of at most 1024 bytes takes what is queued, and 100 ms bound the wait when nothing
    // comes.
    uint8_t scratch[1024];
    pair_.clearRead();
    const UsbReadStart s = backend_->startRead(pipeIn_.load(), scratch, pair_);
    if (s == UsbReadStart::Pending) pair_.wait(100);
    backend_->abortPipe(pipeIn_.load());
    pair_.clearRead();
}

void UsbLink::reconnect() {
    openSelected(selected_);
}

void UsbLink::disconnect() {
    if (!fileOpen_.load()) return;
    print("Disconnect", UsbBlack);
    closeOpenDevice();
}

void UsbLink::devicesChanged() {
    std::vector<UsbDeviceRecord> fresh;
    std::string text;
    const int rc = backend_->enumerate(fresh, UsbMaxDevices, text);
    if (rc != 0) {
        errorText_ = text;
        lastError_ = rc;
        print(errorText_, TermRed);
    }
    // An unchanged list with the device closed still goes on, so an event after disconnect() or a
    // failed open tries again. While a device is open, a changed list is stored without reopening.
    if (fresh == devices_ && fileOpen_.load()) return;
    devices_ = std::move(fresh);
    print(usbLinkFormatCount(" numdevice is %ld", devices_.size()), UsbDarkBlue);
    if (selected_ < devices_.size() && !fileOpen_.load()) {
        deviceEvents_.fetch_add(1);
        openSelected(selected_);
    }
}

void UsbLink::deviceRemoved() {
    if (!fileOpen_.load()) return;
    // devices_ keeps its old records until devicesChanged() enumerates again.
    deviceEvents_.fetch_add(1);
    closeOpenDevice();
    print("device removed event", UsbDarkBlue);
}
