// The TCP transport: one epoll loop on the listening socket and every client;
// each client has its own SimPort (and so its own writer thread). Only
// 127.0.0.1 is bound.
#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sys/log.h"
#include "tools/simctl/transports.h"

namespace sim {

namespace {
constexpr const char* TcpServerTag = "simctl.tcp";
constexpr int TcpPollSliceMs = 20;
constexpr int Backlog = 8;
constexpr size_t TcpReadChunk = 1024;
constexpr int TcpReadyMax = 16;

bool tcpServerWatch(int set, int fd, void* tag) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.ptr = tag;
    return ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &e) == 0;
}
}  // namespace

struct TcpServer::Client {
    Fd fd;
    std::atomic<bool> stop{false};
    std::unique_ptr<SimPort> port;
    bool closed = false;
    uint64_t readyPass = 0; // the loop's last pass that found bytes or an end
};

TcpServer::TcpServer(SimEngine& engine) : engine_(engine) {}

TcpServer::~TcpServer() { close(); }

int TcpServer::open(uint16_t port) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return errno;
    const int one = 1;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.get(), Backlog) != 0) return errno;
    socklen_t len = sizeof a;
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return errno;
    port_ = ntohs(a.sin_port);
    listen_ = std::move(s);
    stop_ = false;
    thread_ = std::thread([this] { loop(); });
    logInfo(TcpServerTag, "serving 127.0.0.1:%u", port_);
    return 0;
}

size_t TcpServer::clientCount() const {
    std::lock_guard lock(clientsMutex_);
    size_t n = 0;
    for (const auto& c : clients_) n += c->closed ? 0 : 1;
    return n;
}

// The loop thread alone adds, reads and retires clients; the list is only
// locked for those who count them. The sockets stay registered in one epoll
// set (nothing to build per request), and the loop waits without a time
// limit unless a client holds part of a frame, whose resync needs the
// idle passes.
void TcpServer::loop() {
    Fd set(::epoll_create1(EPOLL_CLOEXEC));
    if (!set.valid() || !tcpServerWatch(set.get(), listen_.get(), &listen_) ||
        !tcpServerWatch(set.get(), wake_.get(), &wake_)) {
        logError(TcpServerTag, "cannot wait on the listening socket: %s", std::strerror(errno));
        return;
    }
    std::vector<Client*> live;
    epoll_event ready[TcpReadyMax];
    uint64_t pass = 0;
    while (!stop_.load()) {
        int timeoutMs = -1;
        for (Client* c : live)
            if (c->port->holdsPartialFrame()) timeoutMs = TcpPollSliceMs;
        const int n = ::epoll_wait(set.get(), ready, TcpReadyMax, timeoutMs);
        if (n < 0 && errno != EINTR) break;
        ++pass;
        bool accepting = false, retired = false;
        if (std::any_of(ready, ready + std::max(n, 0), [this](const epoll_event& e) { return e.data.ptr == &wake_; }))
            break;
        for (int i = 0; i < n; ++i) {
            void* tag = ready[i].data.ptr;
            if (tag == &listen_) accepting = true;
            else {
                auto* c = static_cast<Client*>(tag);
                c->readyPass = pass;
                readClient(*c);
                retired = retired || c->closed;
            }
        }
        for (Client* c : live)
            if (c->readyPass != pass && !c->closed) c->port->idle();
        if (retired) {
            std::erase_if(live, [](const Client* c) { return c->closed; });
            std::lock_guard lock(clientsMutex_);
            std::erase_if(clients_, [](const auto& c) { return c->closed; });
        }
        if (!accepting) continue;
        Fd cfd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!cfd.valid()) continue;
        const int one = 1;
        ::setsockopt(cfd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Client>();
        c->fd = std::move(cfd);
        Client* raw = c.get();
        if (!tcpServerWatch(set.get(), raw->fd.get(), raw)) {
            logError(TcpServerTag, "cannot wait on a client: %s", std::strerror(errno));
            continue;
        }
        // A controller answers from its own loop: an answer due at once goes
        // out from this thread (a small write to a socket with room), not
        // through a hand-off to the writer thread.
        c->port = std::make_unique<SimPort>(
            engine_, false, [raw](std::span<const uint8_t> b) { return writeAll(raw->fd.get(), b, raw->stop); },
            true);
        live.push_back(raw);
        std::lock_guard lock(clientsMutex_);
        clients_.push_back(std::move(c));
    }
}

void TcpServer::readClient(Client& c) {
    uint8_t buf[TcpReadChunk];
    const ssize_t n = ::read(c.fd.get(), buf, sizeof buf);
    if (n > 0) {
        c.port->feed({buf, static_cast<size_t>(n)});
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // The PC went away: stop serving this client; its descriptor closes with the server.
    c.stop = true;
    c.port->stop();
    std::lock_guard lock(clientsMutex_);
    c.closed = true;
}

void TcpServer::dropClients() {
    std::lock_guard lock(clientsMutex_);
    // The poll loop sees the end and retires each client.
    for (auto& c : clients_)
        if (!c->closed) ::shutdown(c->fd.get(), SHUT_RDWR);
}

void TcpServer::close() {
    stop_ = true;
    wake_.wake();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(clientsMutex_);
    for (auto& c : clients_) {
        c->stop = true;
        c->port->stop();
    }
    clients_.clear();
    listen_.reset();
}

}  // namespace sim
