// The UDP transport: every datagram is scanned on its own; answers go back to
// its sender, pushes to the last sender seen (none before the first request).
// The address must be a loopback address.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sys/log.h"
#include "tools/simctl/transports.h"

namespace sim {

namespace {
constexpr const char* UdpServerTag = "simctl.udp";
constexpr int UdpPollSliceMs = 20;
constexpr size_t DatagramMax = 2048;
constexpr uint32_t LoopbackNet = 0x7F000000;
constexpr uint32_t LoopbackMask = 0xFF000000;
} // namespace

UdpServer::UdpServer(SimEngine& engine) : engine_(engine) {}

UdpServer::~UdpServer() {
    close();
}

// Returns 0 or an errno value. sock_, port0_ and port_ are assigned after the socket calls have
// succeeded, so a failure up to there leaves them as they were.
int UdpServer::open(uint16_t port, const std::string& address, bool anyAddress) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return EINVAL;
    // Compared in host byte order: 0x7F050607 masks to 0x7F000000 and passes, 0x0A000001 masks to
    // 0x0A000000 and is refused unless anyAddress is set.
    if (!anyAddress && (ntohl(a.sin_addr.s_addr) & LoopbackMask) != LoopbackNet) return EADDRNOTAVAIL;
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.valid()) return errno;
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return errno;
    socklen_t len = sizeof a;
    // With port 0 the system picks the port at bind, and this reads it back so that port_ holds
    // the real number.
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return errno;
    port_ = ntohs(a.sin_port);
    sock_ = std::move(s);
    stop_ = false;
    port0_ = std::make_unique<SimPort>(engine_, false,
                                       [this](std::span<const uint8_t> b) { return sendToPeer(b); });
    // The loop uses sock_ and port0_ as soon as it runs, so both are in place before the start and
    // are taken down again if it is refused.
    if (!thread_.start([this] {
            loop();
            return 0;
        })) {
        port0_->stop();
        port0_.reset();
        sock_.reset();
        return EAGAIN;
    }
    logInfo(UdpServerTag, "serving %s:%u", address.c_str(), port_);
    return 0;
}

bool UdpServer::sendToPeer(std::span<const uint8_t> bytes) {
    // Held across sendto so that the loop cannot replace the address while it is being read.
    std::lock_guard lock(peerMutex_);
    if (peer_.empty()) return false;
    const ssize_t n =
        ::sendto(sock_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(peer_.data()),
                 static_cast<socklen_t>(peer_.size()));
    return n == static_cast<ssize_t>(bytes.size());
}

void UdpServer::loop() {
    uint8_t buf[DatagramMax];
    while (!stop_.load()) {
        const Wait w = waitReadable(sock_.get(), wake_, UdpPollSliceMs);
        if (w == Wait::Woken || w == Wait::Error) break;
        if (w == Wait::Timeout) continue;
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n =
            ::recvfrom(sock_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) continue;
        {
            // The lock ends before feedDatagram, because an answer sent during the feed takes the
            // same mutex in sendToPeer.
            std::lock_guard lock(peerMutex_);
            peer_.assign(reinterpret_cast<uint8_t*>(&from), reinterpret_cast<uint8_t*>(&from) + fromLen);
        }
        port0_->feedDatagram({buf, static_cast<size_t>(n)});
    }
}

// The thread is joined before port0_ and sock_ go, since the loop uses both; port0_ stops before
// the socket is released, since its callback sends through it.
void UdpServer::close() {
    stop_ = true;
    wake_.wake();
    (void)thread_.joinFor(-1);
    if (port0_) port0_->stop();
    port0_.reset();
    sock_.reset();
}

} // namespace sim
