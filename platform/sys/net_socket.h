#pragma once
// IPv4 sockets over the BSD interface. Every failure is reported with the
// system's socket error numbers of the callers' tables (10035 would block,
// 10060 timed out, 10061 refused, ...; name lookups 11001-11004), so one text
// table serves every platform.
//
// Thread use: one thread at a time creates, connects, accepts and closes a
// socket; another thread may block in recv()/recvFrom() meanwhile. Such a
// thread is woken by shutdownBoth(), after which the caller joins it and only
// then close()s, so the descriptor number cannot be reused under it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace plat {

// Socket error numbers used by name (the rest come from errnoToSocketError).
enum : int {
    SockCancelled = 10004, // a blocking call was cancelled
    SockWouldBlock = 10035,
    SockNotSocket = 10038,
    SockNotConnected = 10057,
    SockTimedOut = 10060,
    SockRefused = 10061,
    SockHostNotFound = 11001,
    SockTryAgain = 11002,
    SockNoRecovery = 11003,
    SockNoData = 11004,
};

// The socket error number of an errno value; values without a counterpart
// come back unchanged.
int errnoToSocketError(int err);

// Dotted text of an address in network byte order ("a.b.c.d").
std::string dottedAddress(uint32_t addressNet);

// The first IPv4 address of a name lookup (network byte order): 0, or a
// 1100x code.
int lookupHost(const std::string& name, uint32_t& addressNet);

// A wake-up that ends a waiting connect or wait (any thread may set it; it
// stays set until reset()).
class NetCancel {
  public:
    NetCancel();
    ~NetCancel();
    NetCancel(const NetCancel&) = delete;
    NetCancel& operator=(const NetCancel&) = delete;
    void set();
    void reset();
    bool isSet() const;
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

class NetSocket {
  public:
    NetSocket() = default;
    ~NetSocket();
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    // A stream (TCP) or datagram (UDP) socket bound to `bindAddressNet`
    // (0: every interface) and `localPort` (0: any). 0 or a code.
    int create(bool stream, uint16_t localPort, uint32_t bindAddressNet = 0);
    bool valid() const { return fd_.load() >= 0; }
    bool stream() const { return stream_; }
    // The port the system bound (host byte order), 0 when unknown.
    uint16_t localPort() const;

    // Connects without blocking the caller longer than `sliceMs` at a time:
    // between slices `tick` runs (it may set `cancel`). 0, SockCancelled, or
    // the code of the failure. On a datagram socket it only fixes the peer.
    int connect(uint32_t addressNet, uint16_t port, NetCancel& cancel, const std::function<void()>& tick,
                int sliceMs);
    int listen(int backlog);
    // Takes one pending connection into `out` (a blocking socket): 0, or
    // SockWouldBlock when none waits, or another code.
    int accept(NetSocket& out, uint32_t& peerAddressNet, uint16_t& peerPort);
    // Waits until readable or `cancel`: 1 readable, 0 time-out, -1 cancelled or failed.
    int waitReadable(NetCancel& cancel, int timeoutMs) const;

    int setNoDelay(bool on);
    int setBroadcast(bool on);
    // Sends and receives only through the interface `name` (empty: any).
    int bindToDevice(const std::string& name);
    int setReceiveBuffer(int bytes);
    // Sends that cannot go out within `ms` fail with SockTimedOut.
    int setSendTimeout(int ms);

    // Sends all bytes: the count, or -1 with `error` set.
    long send(std::span<const uint8_t> bytes, int& error);
    long sendTo(std::span<const uint8_t> bytes, uint32_t addressNet, uint16_t port, int& error);
    // Blocks for data: the count, 0 on an orderly close or after
    // shutdownBoth(), -1 with `error` set.
    long recv(std::span<uint8_t> buffer, int& error);
    long recvFrom(std::span<uint8_t> buffer, uint32_t& fromNet, uint16_t& fromPort, int& error);

    // Takes what is there without waiting: the count, 0 on an orderly close,
    // -1 with `error` set (SockWouldBlock: nothing there).
    long recvNow(std::span<uint8_t> buffer, int& error);

    // ---- a receive shared with an assisting thread ------------------------------------
    // A stream socket whose receive thread lets another thread (one that
    // waits for an answer of its own) take the bytes itself now and then.
    // Both wait in epoll sets where the socket is an exclusive waiter, the
    // assisting set made first: bytes wake a thread that assists, and the
    // receive thread only when none waits. Made after the socket is
    // connected, before its receive thread starts; close() ends them. False
    // when the system cannot (the receive thread then waits as before).
    // `cancel` ends the waits of both; `assistCancel` those of an assisting
    // thread.
    bool shareReceive(const NetCancel& cancel, const NetCancel& assistCancel);
    // The receive thread: 1 readable (or nudged), 0 time-out, -1 cancelled
    // or failed.
    int waitShared(int timeoutMs) const;
    // The assisting thread: 1 readable, 0 time-out, -1 cancelled or failed.
    int waitAssisting(int timeoutMs) const;
    // Any thread: the receive thread looks at the socket again (an
    // assisting thread left it bytes, or took a wake-up meant for it).
    void nudgeReceiver() const;
    // The assisting thread, before it sends a request whose answer it waits
    // for: bytes no longer wake the receive thread (false: nothing changed)
    // until returnToReceiver, which wakes it if bytes are there.
    bool holdFromReceiver() const;
    bool returnToReceiver() const;

    // Any thread: ends the conversation and wakes a blocked receive.
    void shutdownBoth();
    void close();

  private:
    void closeSharedWaits();

    std::atomic<int> fd_{-1};
    bool stream_ = true;
    int readerWait_ = -1; // epoll set of the receive thread
    int assistWait_ = -1; // epoll set of an assisting thread
    int nudgeFd_ = -1;    // eventfd: the receive thread looks again
};

} // namespace plat
