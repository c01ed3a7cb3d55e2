/*
 * Serves the simulated line on a network interface through a raw packet socket. Opening binds the
 * socket and starts one reader thread, which takes each frame in, runs it through the chain or
 * only echoes it, and sends it back at once or holds it until its delay is over. Settings and
 * counters pass between threads as atomics, while the socket itself changes only when the reader
 * is not running.
 */
#include "tools/simctl/ecat_server.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

namespace sim {

namespace {
constexpr uint16_t EtherCatType = 0x88A4;
constexpr int PollMs = 20;
constexpr size_t MaxFrame = 2048;
// A line passes every frame: the socket holds what comes in while this
// thread is held up (seconds of the master's polls on a loaded machine)
// instead of dropping it.
constexpr int ReceiveBufferBytes = 32 << 20;

void holdEveryFrame(int fd) {
    const int bytes = ReceiveBufferBytes;
    // Past the system's limit when allowed to, else up to it.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}
} // namespace

EcatRawServer::EcatRawServer(EcatChain& chain) : chain_(chain) {}

EcatRawServer::~EcatRawServer() {
    close();
}

int EcatRawServer::open(const std::string& interface) {
    close();
    ifindex_ = static_cast<int>(if_nametoindex(interface.c_str()));
    if (ifindex_ == 0) return errno != 0 ? errno : ENODEV;
    fd_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(EtherCatType));
    if (fd_ < 0) return errno;
    holdEveryFrame(fd_);
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(EtherCatType);
    addr.sll_ifindex = ifindex_;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        ::close(fd_);
        fd_ = -1;
        return e;
    }
    stop_.store(false);
    if (!reader_.start([this] {
            readerLoop();
            return 0;
        })) {
        close();
        return EAGAIN;
    }
    return 0;
}

void EcatRawServer::close() {
    // The reader is told to stop and joined before the socket is closed, so that it does not poll
    // a descriptor that is gone. On a quiet line it sees the flag within about 20 ms, when its
    // poll runs out.
    stop_.store(true);
    (void)reader_.joinFor(-1);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void EcatRawServer::sendBack(const Bytes& frame) {
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(EtherCatType);
    to.sll_ifindex = ifindex_;
    to.sll_halen = 6;
    // A raw socket sends the frame with the Ethernet header it already carries; this address goes
    // only to the socket layer.
    std::memset(to.sll_addr, 0xFF, 6);
    ::sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void EcatRawServer::readerLoop() {
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point due;
        Bytes frame;
    };
    std::deque<Held> held;
    std::vector<uint8_t> buf(MaxFrame);
    while (!stop_.load()) {
        const auto now = Clock::now();
        while (!held.empty() && held.front().due <= now) {
            sendBack(held.front().frame);
            held.pop_front();
        }
        int waitMs = PollMs;
        if (!held.empty()) {
            // Rounded up: with 0.4 ms left, a wait of 0 would make the loop spin until the frame
            // is due. The upper bound keeps the stop flag looked at.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(held.front().due - now).count();
            waitMs = static_cast<int>(std::clamp<int64_t>(left, 0, PollMs));
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) continue;
        sockaddr_ll from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n =
            ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // 16 bytes are the 14 of the Ethernet header and the 2 of the EtherCAT header, so byte 6,
        // the first of the source address, can be read below.
        if (n < 16 || from.sll_pkttype == PACKET_OUTGOING) continue;
        const std::span<const uint8_t> frame(buf.data(), static_cast<size_t>(n));
        if ((frame[6] & 0x02) != 0) continue; // already through a slave
        const auto taken = Clock::now();
        std::optional<Bytes> back;
        if (echoOnly_.load()) {
            back = Bytes(frame.begin(), frame.end());
            (*back)[6] = static_cast<uint8_t>((*back)[6] | 0x02);
        } else {
            back = chain_.process(frame);
        }
        if (!back) continue;
        const int64_t delay = delayMs_.load();
        // Held frames go first even when the delay has just been set to 0: sending this one at
        // once would overtake them.
        if (delay <= 0 && held.empty()) {
            sendBack(*back);
            answered_.fetch_add(1);
            answerNs_.fetch_add(
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - taken).count());
            continue;
        }
        held.push_back({Clock::now() + std::chrono::milliseconds(delay), std::move(*back)});
    }
}

} // namespace sim
