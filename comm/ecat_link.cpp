#include "comm/ecat_link.h"

#include <algorithm>
#include <cstring>

#include "comm/comm_constants.h"
#include "platform/sys/log.h"

namespace {
constexpr const char* EcatLinkTag = "ecatlink";
// One exchange call waits at most this long. Only a safety net: interrupt()
// ends a call at once, and a call is sliced to the limit a request set
// (limitWait ends the call under way, which did not know of it): an idle line
// does not wake the receive loop for nothing.
constexpr long SliceMs = 100;
constexpr size_t FrameBytes = 256;

int64_t steadyNs() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}
} // namespace

EcatLink::EcatLink(std::unique_ptr<EtcMaster> master, std::function<void()> onScan, DroppedFn onDropped)
    : master_(std::move(master)), onScan_(std::move(onScan)), onDropped_(std::move(onDropped)) {}

EcatLink::~EcatLink() {
    master_->stop();
}

int EcatLink::open() {
    return master_->CheckCapture() == 0 ? 0 : ComNotAvailable;
}

int EcatLink::send(std::span<const uint8_t> frame) {
    // The driver may hand several frames at once: each goes to its slave.
    size_t at = 0;
    int rc = 0;
    while (at + 3 <= frame.size()) {
        const size_t length = std::min<size_t>(frame[at + 1] + 1u, frame.size() - at);
        if (master_->WriteToSlave(frame.data() + at, length, frame[at + 2] & 0x1F) != 0) rc = LinkWriteFailed;
        at += length;
    }
    return rc;
}

int EcatLink::receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) {
    got = 0;
    auto hand = [&]() {
        got = std::min(buf.size(), pending_.size() - pendingAt_);
        std::memcpy(buf.data(), pending_.data() + pendingAt_, got);
        pendingAt_ += got;
        return LinkOk;
    };
    if (pendingAt_ < pending_.size()) return hand();
    const auto deadline = Clock::now() + timeout;
    std::array<uint8_t, FrameBytes> frame{};
    for (;;) {
        if (interrupted_.exchange(false)) return LinkAbort;
        const long slice = nextSlice(timeout, deadline);
        if (slice < 0) return LinkNoAnswer;
        const int rc = master_->ExchangeCycle(frame.data(), slice);
        switch (rc) {
        case EcatFrameOk:
            limit_.store(0);
            pending_.assign(frame.begin(), frame.begin() + frame[1] + 1);
            pendingAt_ = 0;
            return hand();
        case EcatScanDone:
            if (onScan_) onScan_();
            break;
        case EcatNotOpen:
            return LinkReadFail;
        case EcatWrongSlave:
        case EcatBadSum: {
            const int slave = master_->extractedSlave();
            logDebug(EcatLinkTag, "frame dropped from the transmit ring of slave %d (%d)", slave, rc);
            if (onDropped_) onDropped_(rc, slave);
            break;
        }
        default:
            break;
        }
    }
}

long EcatLink::nextSlice(std::chrono::milliseconds timeout, Clock::time_point deadline) {
    if (timeout.count() >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left <= 0 ? -1 : std::min<long>(SliceMs, static_cast<long>(left));
    }
    const int64_t limit = limit_.load();
    if (limit == 0) return SliceMs;
    const int64_t left = limit - steadyNs();
    if (left <= 0) {
        limit_.store(0);
        return -1;
    }
    return std::min<long>(SliceMs, static_cast<long>((left + 999'999) / 1'000'000));
}

void EcatLink::interrupt() {
    interrupted_.store(true);
    master_->interrupt();
}

bool EcatLink::limitWait(std::chrono::milliseconds timeout) {
    limit_.store(steadyNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
    // The request that set the limit woke the exchange already: ending its
    // call costs no wake-up.
    master_->interrupt();
    return true;
}

void EcatLink::close() {
    master_->stop();
    master_->CloseCapture();
}
