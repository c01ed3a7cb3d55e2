// The TCP transport: the loop thread accepts clients; each client has a
// reader thread of its own, blocked in its read as a controller's receiver
// is (one call per request, nothing to set up per wait), and its own SimPort
// (and so its own writer thread). What is read carries the time the kernel
// saw it arrive: a controller answers a request as of then, however late a
// processor of this machine gets to it. Only 127.0.0.1 is bound. With
// real-time I/O a second reader on another processor shares the client's
// reads (see serveShared).
#include <arpa/inet.h>
#include <cerrno>
#include <deque>
#include <latch>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/sys/log.h"
#include "tools/simctl/transports.h"

namespace sim {

namespace {
constexpr const char* TcpServerTag = "simctl.tcp";
constexpr int TcpPollSliceMs = 20;
constexpr int Backlog = 8;
constexpr size_t TcpReadChunk = 1024;
} // namespace

namespace {
struct Arrived {
    std::vector<uint8_t> bytes;
    std::chrono::steady_clock::time_point at;
};
} // namespace

struct TcpServer::Client {
    Fd fd;
    std::atomic<bool> stop{false};
    std::unique_ptr<SimPort> port;
    bool closed = false; // under clientsMutex_
    plat::WorkerThread reader;
    plat::WorkerThread standby; // the second reader of serveShared
    // Between the two readers: one reads the socket at a time and queues what
    // it read, in order; one hands the queue to the port at a time.
    std::mutex readMutex;
    std::deque<Arrived> arrived; // under readMutex
    std::mutex handMutex;
    // The first reader has taken the processor the I/O threads share: the
    // second keeps off it only once it is known.
    std::latch raised{1};
    std::atomic<int> serving{1};
};

TcpServer::TcpServer(SimEngine& engine) : engine_(engine) {}

TcpServer::~TcpServer() {
    close();
}

int TcpServer::open(uint16_t port) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return errno;
    const int one = 1;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.get(), Backlog) != 0)
        return errno;
    socklen_t len = sizeof a;
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return errno;
    port_ = ntohs(a.sin_port);
    listen_ = std::move(s);
    stop_ = false;
    if (!thread_.start([this] {
            loop();
            return 0;
        })) {
        listen_.reset();
        return EAGAIN;
    }
    logInfo(TcpServerTag, "serving 127.0.0.1:%u", port_);
    return 0;
}

size_t TcpServer::clientCount() const {
    std::lock_guard lock(clientsMutex_);
    size_t n = 0;
    for (const auto& c : clients_)
        n += c->closed ? 0 : 1;
    return n;
}

void TcpServer::loop() {
    while (!stop_.load()) {
        const Wait w = waitReadable(listen_.get(), wake_, -1);
        if (w == Wait::Woken || w == Wait::Error) break;
        if (w != Wait::Readable) continue;
        retireClients();
        // The socket blocks on reads (its reader waits there); writes never block.
        Fd cfd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!cfd.valid()) continue;
        const int one = 1;
        ::setsockopt(cfd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        (void)stampArrivals(cfd.get());
        auto c = std::make_unique<Client>();
        c->fd = std::move(cfd);
        Client* raw = c.get();
        // A controller answers from its own loop: an answer due at once goes
        // out from the reader thread (a small write to a socket with room),
        // not through a hand-off to the writer thread.
        c->port = std::make_unique<SimPort>(
            engine_, false,
            [raw](std::span<const uint8_t> b) { return writeAll(raw->fd.get(), b, raw->stop, true); }, true);
        // A client no reader could start for is dropped: its socket closes.
        if (!startReaders(*raw)) continue;
        std::lock_guard lock(clientsMutex_);
        clients_.push_back(std::move(c));
    }
}

// False when no reader runs. A second reader that cannot start ends the
// client, as one that fails does.
bool TcpServer::startReaders(Client& c) {
    Client* raw = &c;
    if (!realTimeIo())
        return c.reader.start([this, raw] {
            serveClient(*raw);
            return 0;
        });
    c.serving = 2;
    if (!c.reader.start([this, raw] {
            serveShared(*raw, false);
            return 0;
        }))
        return false;
    if (!c.standby.start([this, raw] {
            serveShared(*raw, true);
            return 0;
        }))
        endClient(c);
    return true;
}

// Reads until the PC goes away or the server closes (its shutdown ends the
// read). Only while part of a frame waits does it wait in slices, so that
// the port's resync sees the idle time.
void TcpServer::serveClient(Client& c) {
    raiseIoThread();
    uint8_t buf[TcpReadChunk];
    while (!c.stop.load()) {
        if (c.port->holdsPartialFrame()) {
            pollfd p{c.fd.get(), POLLIN, 0};
            const int r = ::poll(&p, 1, TcpPollSliceMs);
            if (r < 0 && errno != EINTR) break;
            if (r <= 0) {
                c.port->idle();
                continue;
            }
        }
        std::chrono::steady_clock::time_point arrival;
        const ssize_t n = recvStamped(c.fd.get(), buf, sizeof buf, 0, arrival);
        if (n > 0) {
            received_ += static_cast<uint64_t>(n);
            c.port->feed({buf, static_cast<size_t>(n)}, arrival);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    endClient(c);
}

// The PC went away (or the server closes): stop serving this client; its
// descriptor closes when the loop retires it, once no reader is left.
void TcpServer::endClient(Client& c) {
    c.stop = true;
    if (--c.serving > 0) return;
    c.port->stop();
    std::lock_guard lock(clientsMutex_);
    c.closed = true;
}

// A controller does not stop; a processor of the machine that simulates it
// may, for milliseconds. Two raised readers, on two processors, wait for the
// socket to be readable. Reading and answering are apart: while one reader
// stands still answering, the other goes on reading, so that every request
// keeps the time it arrived, and is answered as of then once a reader gets
// to it.
void TcpServer::serveShared(Client& c, bool standby) {
    plat::ProcessorHold hold;
    if (standby) {
        c.raised.wait();
        standbyProcessor_.store(raiseStandbyIoThread(hold));
    } else {
        raiseIoThread();
        c.raised.count_down();
    }
    while (!c.stop.load()) {
        pollfd p{c.fd.get(), POLLIN, 0};
        const int r = ::poll(&p, 1, TcpPollSliceMs);
        if (r < 0 && errno != EINTR) break;
        // What came before the PC went away is still answered.
        const bool open = r <= 0 || receive(c);
        handOver(c, r == 0);
        if (!open) break;
    }
    endClient(c);
}

// Queues what has arrived. False when the PC has gone.
bool TcpServer::receive(Client& c) {
    std::lock_guard g(c.readMutex);
    uint8_t buf[TcpReadChunk];
    for (;;) {
        std::chrono::steady_clock::time_point at;
        const ssize_t n = recvStamped(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT, at);
        if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        received_ += static_cast<uint64_t>(n);
        c.arrived.push_back(Arrived{std::vector<uint8_t>(buf, buf + n), at});
    }
}

// Hands what was queued to the port, unless the other reader is at it: that
// one looks again once it lets go, and so sees what was queued meanwhile.
// `idle`: no byte came for a while (the port may give up a partial frame).
void TcpServer::handOver(Client& c, bool idle) {
    for (;;) {
        std::unique_lock hand(c.handMutex, std::try_to_lock);
        if (!hand.owns_lock()) return;
        for (;;) {
            Arrived a;
            {
                std::lock_guard g(c.readMutex);
                if (c.arrived.empty()) break;
                a = std::move(c.arrived.front());
                c.arrived.pop_front();
            }
            c.port->feed(a.bytes, a.at);
        }
        if (idle && c.port->holdsPartialFrame()) c.port->idle();
        hand.unlock();
        std::lock_guard g(c.readMutex);
        if (c.arrived.empty()) return;
    }
}

void TcpServer::retireClients() {
    std::vector<std::unique_ptr<Client>> gone;
    {
        std::lock_guard lock(clientsMutex_);
        for (auto& c : clients_)
            if (c->closed) gone.push_back(std::move(c));
        std::erase(clients_, nullptr);
    }
    for (auto& c : gone) {
        (void)c->reader.joinFor(-1);
        (void)c->standby.joinFor(-1);
    }
}

void TcpServer::dropClients() {
    std::lock_guard lock(clientsMutex_);
    // Each reader sees the end and retires its client.
    for (auto& c : clients_)
        if (!c->closed) ::shutdown(c->fd.get(), SHUT_RDWR);
}

void TcpServer::close() {
    stop_ = true;
    wake_.wake();
    (void)thread_.joinFor(-1);
    std::vector<std::unique_ptr<Client>> all;
    {
        std::lock_guard lock(clientsMutex_);
        for (auto& c : clients_) {
            c->stop = true;
            ::shutdown(c->fd.get(), SHUT_RDWR);
        }
        all.swap(clients_);
    }
    for (auto& c : all) {
        (void)c->reader.joinFor(-1);
        (void)c->standby.joinFor(-1);
        c->port->stop();
    }
    listen_.reset();
}

} // namespace sim
