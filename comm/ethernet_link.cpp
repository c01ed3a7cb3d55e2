#include "comm/ethernet_link.h"

#include <algorithm>
#include <cstring>

#include "comm/comm_constants.h"

EternetCore::EternetCore(int ringSize, TermOutput& out, EthernetDriverHooks* driver)
    : SocketTerminalCore(ringSize, out), driver_(driver) {}

void EternetCore::printLines(const std::vector<UdpLine>& lines) {
    for (const auto& l : lines)
        out_->printLine(l.text.c_str(), l.colour, 2);
}

void EternetCore::onUdpAnswer(const UdpAnswerRecord& record) {
    const auto d = record.bytes();
    switch (classifyUdpAnswer(d)) {
        case UdpAnswerKind::DeviceServer: {
            UdpDeviceServerAnswer a;
            if (decodeDeviceServerAnswer(d, a))
                out_->printLine(deviceServerLine(a, record.senderAddress, record.senderPort).c_str(), UdpDarkGreen, 2);
            break;
        }
        case UdpAnswerKind::Controller:
        case UdpAnswerKind::PortStatus:
        case UdpAnswerKind::DeviceOther: break; // the explorer's
        case UdpAnswerKind::Acknowledge: {
            const UdpAckOutcome r = describeUdpAcknowledge(d, record.senderAddress);
            printLines(r.lines);
            if (!r.answered) break;
            if (r.linkUp && socket() != nullptr) socket()->setLinkUp(true);
            if (r.acknowledged) acknowledged_.store(true);
            answerEvent_.set();
            break;
        }
        case UdpAnswerKind::VarRead: printLines(describeVarRead(d, false)); break;
        case UdpAnswerKind::Other: {
            std::vector<UdpLine> lines;
            appendHexDump(d, lines);
            printLines(lines);
            const int count = testCount_.load();
            if (count > 0) {
                if (checkTestAnswer(d, count)) out_->printLine("Ok", 0x640000, 2);
                else out_->printLine("bytes ERROR!", TermRed, 2);
            }
            break;
        }
    }
}

void EternetCore::onLinkChange(bool up) {
    if (displayMode() != DisplayRing || driver_ == nullptr) return;
    driver_->ethernetLinkChanged(up);
}

void EternetCore::startSocketTimer(int id, int periodMs) {
    std::lock_guard lock(timerMutex_);
    timers_[id] = periodMs;
}

void EternetCore::killSocketTimer(int id) {
    std::lock_guard lock(timerMutex_);
    timers_.erase(id);
}

int EternetCore::timerPeriod(int id) const {
    std::lock_guard lock(timerMutex_);
    const auto it = timers_.find(id);
    return it == timers_.end() ? 0 : it->second;
}

void EternetCore::reconnectTick() {
    MySocket* s = socket();
    if (s == nullptr || s->isOpen()) return;
    if (driver_ != nullptr) driver_->ethernetBeforeReconnect();
    s->reconnectIfClosed();
}

// ---- EthernetLink --------------------------------------------------------------------------

int EthernetLink::send(std::span<const uint8_t> frame) {
    if (!socket_.isOpen() && !socket_.linkUp()) return LinkWriteFailed;
    socket_.sendRaw(frame);
    return 0;
}

int EthernetLink::receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) {
    got = 0;
    if (pendingBegin_ == pendingEnd_) {
        if (interrupted_.exchange(false)) return LinkAbort;
        const int r = terminal_.getFrame(frame_.data(), &frameEvent_);
        if (r == FrameReady) {
            pendingBegin_ = 0;
            pendingEnd_ = static_cast<size_t>(frame_[1]) + 1;
        } else {
            // The ring fills frame_ and sets the event once a frame is whole;
            // interrupt() sets the same event.
            const bool abandon = interrupted_.exchange(false);
            const plat::WaitResult w = abandon ? plat::WaitResult::TimedOut : frameEvent_.wait(timeout.count() < 0 ? -1 : static_cast<long>(timeout.count()));
            const bool woken = abandon || interrupted_.exchange(false);
            if (r == FrameNotRing) return woken ? LinkAbort : LinkNoAnswer;
            if (w != plat::WaitResult::Signalled || woken) {
                if (terminal_.ring().cancelReader(&frameEvent_)) return woken ? LinkAbort : LinkNoAnswer;
                // The frame came at the same moment: hand it on, keep the wake-up.
                if (woken) interrupted_.store(true);
            }
            pendingBegin_ = 0;
            pendingEnd_ = static_cast<size_t>(frame_[1]) + 1;
        }
    }
    const size_t n = std::min(buf.size(), pendingEnd_ - pendingBegin_);
    std::memcpy(buf.data(), frame_.data() + pendingBegin_, n);
    pendingBegin_ += n;
    got = n;
    return LinkOk;
}

void EthernetLink::interrupt() {
    interrupted_.store(true);
    frameEvent_.set();
}

void EthernetLink::close() {
    terminal_.ring().cancelReader(&frameEvent_);
    socket_.setAutoReconnect(false);
    socket_.closeAll();
}

void EthernetLink::purge() {
    // The receive thread's own position is its business (pending bytes of a
    // frame it is reading); the ring's bytes in transit go.
    terminal_.ring().reset(true);
}
