// The TCP transport: one poll loop on the listening socket and every client;
// each client has its own SimPort (and so its own writer thread). Only
// 127.0.0.1 is bound.
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
}  // namespace

struct TcpServer::Client {
    Fd fd;
    std::atomic<bool> stop{false};
    std::unique_ptr<SimPort> port;
    bool closed = false;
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

void TcpServer::loop() {
    while (!stop_.load()) {
        std::vector<pollfd> fds{{listen_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        std::vector<Client*> order;
        {
            std::lock_guard lock(clientsMutex_);
            std::erase_if(clients_, [](const auto& c) { return c->closed; });
            for (auto& c : clients_)
                if (!c->closed) {
                    fds.push_back({c->fd.get(), POLLIN, 0});
                    order.push_back(c.get());
                }
        }
        const int n = ::poll(fds.data(), fds.size(), TcpPollSliceMs);
        if (n < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) break;
        for (size_t i = 0; i < order.size(); ++i) {
            if (fds[i + 2].revents != 0) readClient(*order[i]);
            else order[i]->port->idle();
        }
        if ((fds[0].revents & POLLIN) == 0) continue;
        Fd cfd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!cfd.valid()) continue;
        const int one = 1;
        ::setsockopt(cfd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Client>();
        c->fd = std::move(cfd);
        Client* raw = c.get();
        // A controller answers from its own loop: an answer due at once goes
        // out from this thread (a small write to a socket with room), not
        // through a hand-off to the writer thread.
        c->port = std::make_unique<SimPort>(
            engine_, false, [raw](std::span<const uint8_t> b) { return writeAll(raw->fd.get(), b, raw->stop); },
            true);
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
