#include "comm/usb_driver_link.h"

#include "comm/comm_constants.h"

#include <algorithm>
#include <cstdint>

UsbDriverLink::UsbDriverLink(std::shared_ptr<UsbBackend> backend, TermOutput& out)
    : link_(std::make_unique<UsbLink>(std::move(backend), pair_, out)) {}

// Without a device the link still opens: reads fail until the adapter
// arrives, and its arrival opens it on its own.
int UsbDriverLink::open() {
    return 0;
}

int UsbDriverLink::send(std::span<const uint8_t> frame) {
    return link_->write(frame) == 0 ? 0 : LinkWriteFailed;
}

int UsbDriverLink::receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) {
    const auto ms =
        timeout.count() < 0 ? -1 : static_cast<int32_t>(std::min<int64_t>(timeout.count(), INT32_MAX));
    const bool hadDevice = link_->deviceOpen();
    switch (link_->readSome(buf, ms, got)) {
    case UsbReadOk:
        return LinkOk;
    case UsbReadTimeout:
        return LinkNoAnswer;
    case UsbReadAborted:
        return LinkAbort;
    default:
        // Without the adapter the receive loop waits for it quietly (the
        // read paused): nothing was sent, so no request is failed by it. A
        // device that went away during the read is a failure.
        return hadDevice ? LinkReadFail : LinkAbort;
    }
}

void UsbDriverLink::interrupt() {
    link_->interrupt();
}

void UsbDriverLink::close() {
    link_->close();
}

// The driver purges from any thread, also while the receive loop waits in a
// read: only the bytes already taken from the pipe are dropped, so the read in
// flight is left alone.
void UsbDriverLink::purge() {
    link_->requestPurge();
}
