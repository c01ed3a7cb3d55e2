#include "comm/ecat_link.h"

#include <algorithm>
#include <cstring>

#include "comm/comm_constants.h"
#include "platform/sys/log.h"

namespace {
constexpr const char* EcatLinkTag = "ecatlink";
// One exchange call waits at most this long, so wake-ups and limits are seen.
constexpr long SliceMs = 10;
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
        long slice = SliceMs;
        if (timeout.count() >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return LinkNoAnswer;
            slice = std::min<long>(slice, static_cast<long>(left));
        } else if (const int64_t limit = limit_.load(); limit != 0 && steadyNs() >= limit) {
            limit_.store(0);
            return LinkNoAnswer;
        }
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

void EcatLink::interrupt() {
    interrupted_.store(true);
    master_->interrupt();
}

bool EcatLink::limitWait(std::chrono::milliseconds timeout) {
    limit_.store(steadyNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
    return true;
}

void EcatLink::close() {
    master_->stop();
    master_->CloseCapture();
}
