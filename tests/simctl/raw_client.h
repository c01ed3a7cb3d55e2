#pragma once
// A raw PC-side client of every simctl transport, for the self-tests: it
// sends bytes as given and reads frames or bytes with a deadline.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tools/simctl/transports.h"

namespace simtest {

using namespace std::chrono_literals;
using sim::Bytes;

inline Bytes sealed(Bytes body) { // body: bytes 0..L-1 with any value at index 1
    return sim::sealFrame(std::move(body));
}

class RawClient {
  public:
    virtual ~RawClient() = default;
    virtual void send(const Bytes& b) = 0;
    // Appends what arrives within the time-out to the buffer; false on nothing.
    virtual bool pull(std::chrono::milliseconds timeout) = 0;

    // Deadlines of the waits below: only a failing test waits them out, so they
    // are generous enough for a loaded machine.
    static constexpr std::chrono::milliseconds Deadline = 20000ms;
    // The next whole frame (any start byte, sum checked), or nothing in time.
    std::optional<Bytes> readFrame(std::chrono::milliseconds timeout = Deadline) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            size_t len = 0;
            if (sim::scanSlaveFrame(buf_, len) == sim::Scan::Valid) return take(len);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms || !pull(left)) return std::nullopt;
        }
    }
    // Exactly n raw bytes, or what came in time.
    Bytes readBytes(size_t n, std::chrono::milliseconds timeout = Deadline) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (buf_.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms || !pull(left)) break;
        }
        return take(std::min(n, buf_.size()));
    }
    Bytes exchange(const Bytes& request) {
        send(request);
        return readFrame().value_or(Bytes{});
    }

  protected:
    Bytes buf_;

  private:
    Bytes take(size_t n) {
        Bytes out(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
        return out;
    }
};

class InProcClient : public RawClient {
  public:
    InProcClient(sim::SimEngine& e, bool halfDuplex) : link_(e, halfDuplex) { link_.open(); }
    void send(const Bytes& b) override { link_.send(b); }
    bool pull(std::chrono::milliseconds timeout) override {
        uint8_t tmp[512];
        size_t got = 0;
        if (link_.receive(tmp, timeout, got) != sim::LinkOk) return false;
        buf_.insert(buf_.end(), tmp, tmp + got);
        return true;
    }

  private:
    sim::InProcLink link_;
};

class FdClient : public RawClient {
  public:
    explicit FdClient(int fd) : fd_(fd) {}
    ~FdClient() override {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void send(const Bytes& b) override { [[maybe_unused]] ssize_t n = ::write(fd_, b.data(), b.size()); }
    bool pull(std::chrono::milliseconds timeout) override {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
        uint8_t tmp[2048];
        const ssize_t n = ::read(fd_, tmp, sizeof tmp);
        if (n <= 0) return false;
        buf_.insert(buf_.end(), tmp, tmp + n);
        return true;
    }

  private:
    int fd_;
};

inline std::unique_ptr<FdClient> openPtyClient(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    return std::make_unique<FdClient>(fd);
}

inline std::unique_ptr<FdClient> openSocketClient(int type, uint16_t port) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    if (fd >= 0 && type == SOCK_STREAM) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        fd = -1;
    }
    return std::make_unique<FdClient>(fd);
}

// Real-time I/O for the links served while it lives.
struct RealTimeIo {
    RealTimeIo() { sim::setRealTimeIo(true); }
    ~RealTimeIo() { sim::setRealTimeIo(false); }
    RealTimeIo(const RealTimeIo&) = delete;
    RealTimeIo& operator=(const RealTimeIo&) = delete;
};

// Yields until `done()` holds, or RawClient::Deadline passes (only for a
// failing test); whether it held.
template <class Done> bool waitUntil(Done done) {
    const auto giveUp = std::chrono::steady_clock::now() + RawClient::Deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::yield();
    }
    return true;
}

enum class Transport { InProc, Rs232Pty, Rs485Pty, Tcp, Udp };

inline const char* transportName(Transport t) {
    switch (t) {
    case Transport::InProc:
        return "InProc";
    case Transport::Rs232Pty:
        return "Rs232Pty";
    case Transport::Rs485Pty:
        return "Rs485Pty";
    case Transport::Tcp:
        return "Tcp";
    case Transport::Udp:
        return "Udp";
    }
    return "?";
}

// One served transport and a raw client connected to it.
class Served {
  public:
    Served(sim::SimEngine& e, Transport t) : pty_(e, t == Transport::Rs485Pty), tcp_(e), udp_(e) {
        switch (t) {
        case Transport::InProc:
            client_ = std::make_unique<InProcClient>(e, false);
            break;
        case Transport::Rs232Pty:
        case Transport::Rs485Pty:
            if (pty_.open() == 0) client_ = openPtyClient(pty_.path());
            break;
        case Transport::Tcp:
            if (tcp_.open(0) == 0) client_ = openSocketClient(SOCK_STREAM, tcp_.port());
            break;
        case Transport::Udp:
            if (udp_.open(0) == 0) client_ = openSocketClient(SOCK_DGRAM, udp_.port());
            break;
        }
    }
    RawClient* client() { return client_.get(); }
    sim::TcpServer& tcp() { return tcp_; }

  private:
    sim::PtyServer pty_;
    sim::TcpServer tcp_;
    sim::UdpServer udp_;
    std::unique_ptr<RawClient> client_;
};

} // namespace simtest
