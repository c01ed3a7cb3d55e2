/*
 * Carries frames over a serial port and turns the port's outcomes into the link's result codes.
 * makeLink picks the link from the setup record but does not open it; open() then passes the
 * stored path, baud rate and parity to the port. Calls that open, close, write or purge share one
 * mutex. The reading calls, interrupt() and limitWait() run without it, so a read waiting for its
 * time-out does not hold up a send.
 */
#include "comm/link_serial.h"

#include <algorithm>

#include "comm/com_setup_record.h"
#include "comm/comm_constants.h"
#include "platform/sys/serial_port.h"
#include "toolkit/settings.h"

// A setting that exists but is empty counts as none. Without one, 3 gives /dev/ttyS2 and 0 gives
// /dev/ttyS-1.
std::string comDevicePath(int comPort) {
    std::string path;
    if (readSetting("Environment", "COM" + std::to_string(comPort), path) && !path.empty()) return path;
    // "COM n" is the system's port n - 1; widened, so that a stored record's
    // number of any value names a device path (which then does not open).
    return "/dev/ttyS" + std::to_string(static_cast<long long>(comPort) - 1);
}

SerialLink::SerialLink(std::string path, int baud, int parityIndex, long writeTimeoutMs)
    : path_(std::move(path)), baud_(baud), parityIndex_(parityIndex), writeTimeoutMs_(writeTimeoutMs),
      port_(std::make_unique<plat::SerialPort>()) {}

SerialLink::~SerialLink() = default;

int SerialLink::open() {
    // Index 1 is odd and 2 is none; 0 and every other value fall to even, so an odd number in a
    // record is not rejected here.
    const auto parity = parityIndex_ == 1   ? plat::SerialParity::Odd
                        : parityIndex_ == 2 ? plat::SerialParity::None
                                            : plat::SerialParity::Even;
    std::lock_guard io(ioMutex_);
    return port_->open(path_, baud_, parity);
}

int SerialLink::send(std::span<const uint8_t> frame) {
    std::lock_guard io(ioMutex_);
    size_t written = 0;
    // A time-out and an interruption both come back as LinkWritePending; the count in `written` is
    // not passed on to the caller.
    switch (port_->write(frame, writeTimeoutMs_, written)) {
    case plat::SerialIo::Ok:
        return 0;
    case plat::SerialIo::Timeout:
    case plat::SerialIo::Interrupted:
        return LinkWritePending;
    default:
        return LinkWriteFailed;
    }
}

namespace {
// Unlike send(), reads keep a time-out (LinkNoAnswer) apart from an interruption (LinkAbort).
int serialLinkResult(plat::SerialIo io) {
    switch (io) {
    case plat::SerialIo::Ok:
        return LinkOk;
    case plat::SerialIo::Timeout:
        return LinkNoAnswer;
    case plat::SerialIo::Interrupted:
        return LinkAbort;
    default:
        return LinkReadFail;
    }
}

// Lets the port's read call the link's gate without the port knowing link types. It holds only a
// reference, so the gate must outlive it.
class SerialLinkGate final : public plat::SerialReadGate {
  public:
    explicit SerialLinkGate(LinkGate& gate) : gate_(gate) {}
    void leave() override { gate_.leave(); }
    bool enter() override { return gate_.enter(); }

  private:
    LinkGate& gate_;
};
} // namespace

int SerialLink::receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) {
    return serialLinkResult(port_->read(buf, static_cast<long>(timeout.count()), got));
}

int SerialLink::receiveAtFrameStart(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got,
                                    LinkGate& gate) {
    SerialLinkGate g(gate);
    return serialLinkResult(port_->read(buf, static_cast<long>(timeout.count()), got, &g));
}

bool SerialLink::assists() const {
    return port_->canAssist();
}

int SerialLink::assistReceive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) {
    return serialLinkResult(port_->assistRead(buf, static_cast<long>(timeout.count()), got));
}

// Takes no lock: waiting for ioMutex_ would delay it until a blocked send had finished.
void SerialLink::interrupt() {
    port_->interrupt();
}
bool SerialLink::limitWait(std::chrono::milliseconds timeout) {
    return port_->limitWait(timeout.count());
}
void SerialLink::close() {
    std::lock_guard io(ioMutex_);
    port_->close();
}
void SerialLink::purge() {
    std::lock_guard io(ioMutex_);
    port_->purge();
}

LinkLineErrors SerialLink::takeLineErrors() {
    const plat::SerialLineErrors e = port_->takeLineErrors();
    // Filled by position, so this order must follow the members of LinkLineErrors.
    return {e.overrun, e.parity, e.inputOverflow, e.framing, e.breaks};
}

int UnavailableLink::open() {
    return ComNotAvailable;
}
int UnavailableLink::send(std::span<const uint8_t>) {
    return LinkWriteFailed;
}
int UnavailableLink::receive(std::span<uint8_t>, std::chrono::milliseconds, size_t& got) {
    // Zeroed so that the caller does not take an old count for received bytes.
    got = 0;
    return LinkReadFail;
}

// Never returns null. With a write time-out of 5000 and an answer time-out of 200, a send may wait
// 200 ms without the write thread and 5000 ms with it.
std::unique_ptr<Link> makeLink(const ComSetupRecord& setup) {
    // Without the write thread a frame is written on the caller's thread, often
    // the GUI's: a stalled port holds it no longer than the answer time-out
    // (what waiting for a pending write took); the write thread takes the
    // write time-out.
    const long writeWaitMs = setup.writeThread != 0
                                 ? setup.writeTimeoutMs
                                 : std::min<long>(setup.writeTimeoutMs, setup.answerTimeoutMs);
    if (setup.mode == ModeRs485 || setup.mode == ModeRs232)
        return std::make_unique<SerialLink>(comDevicePath(setup.comPort), baudRateOf(setup.baudIndex),
                                            setup.parity, writeWaitMs);
    return std::make_unique<UnavailableLink>();
}
