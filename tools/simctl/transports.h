#pragma once
// The ways a PC reaches the simulated network. Servers bind to loopback only
// and serve until close() or destruction; each runs one reader thread (and
// every connection a writer thread, see SimPort). All are given the engine by
// reference and must not outlive it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct termios;

#include "platform/sys/worker_thread.h"
#include "tools/simctl/posix_io.h"
#include "tools/simctl/sim_port.h"

namespace sim {

// Result codes of InProcLink, the same numbers as the driver's link codes.
constexpr int LinkOk = 0;
constexpr int LinkTimeout = 4;
constexpr int LinkAborted = 11;
constexpr int LinkClosed = 153;

// In-process link for unit tests: the caller is the PC. send() runs the
// request through the engine on the caller's thread; answers and pushes
// arrive through receive().
class InProcLink {
  public:
    explicit InProcLink(SimEngine& engine, bool halfDuplex = false);
    ~InProcLink();
    int open();
    int send(std::span<const uint8_t> frame);
    // Copies what has arrived, at most buf.size() bytes; waits up to timeout
    // (negative: without limit) for the first byte. LinkOk, LinkTimeout,
    // LinkAborted (interrupt) or LinkClosed.
    int receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got);
    void interrupt();
    // A receive without limit (now, or the next one) ends with LinkTimeout
    // once `timeout` has passed, unless bytes come first.
    void limitWait(std::chrono::milliseconds timeout);
    void close();

    // The reader's wait in two steps, so that it can let go of its own lock
    // meanwhile: waitReadable waits as receive() does, taking nothing (true:
    // bytes or an interrupt are there; false: the time is up), and
    // takeReadable takes what is there then (LinkOk with bytes, LinkAborted,
    // or LinkTimeout when another thread took the bytes in between).
    bool waitReadable(std::chrono::milliseconds timeout);
    int takeReadable(std::span<uint8_t> buf, size_t& got);
    // Another thread than the reader takes the bytes meanwhile: while it
    // waits in assistReceive, or holds a reservation (reserve() before it
    // sends, release() after), bytes wake it and not the reader, and a limit
    // set while reserved is told to the reader only on release.
    // assistReceive leaves an interrupt for the reader (LinkAborted).
    int assistReceive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got);
    bool reserve();
    void release();

  private:
    using Clock = std::chrono::steady_clock;
    bool readerMayTake() const { return !rx_.empty() && !reserved_ && !assisting_; }
    bool waitForReader(std::unique_lock<std::mutex>& lock, bool unlimited, Clock::time_point until);
    void takeLocked(std::span<uint8_t> buf, size_t& got);
    int takeReadyLocked(std::span<uint8_t> buf, size_t& got);

    SimEngine& engine_;
    const bool halfDuplex_;
    std::mutex sendMutex_;
    std::unique_ptr<SimPort> port_;
    std::mutex rxMutex_;
    std::condition_variable rxReady_;
    std::condition_variable assistReady_;
    Bytes rx_;
    std::atomic<bool> hasBytes_{false}; // rx_ is not empty
    bool interrupted_ = false;
    bool limited_ = false;
    Clock::time_point limit_{};
    bool reserved_ = false;  // a thread will take the answers to what it sends
    bool assisting_ = false; // a thread waits in assistReceive
    bool limitHeld_ = false; // a limit set while reserved, not yet told to the reader
};

// A pseudo-terminal the PC opens as its serial port. RS485 behaviour makes
// the slaves half-duplex: they answer only awaited requests, in order.
class PtyServer {
  public:
    // pace: bytes take the time they would on a serial line at the speed,
    // parity and stop bits the PC set on its side of the terminal, in both
    // directions (the controller sees a request only once it has all arrived).
    PtyServer(SimEngine& engine, bool rs485, bool pace = false);
    ~PtyServer();
    int open(); // 0 or errno
    const std::string& path() const { return path_; }
    void close();
    // The PC names the port `linkPath`: open() points a symbolic link of that
    // name at the terminal and close() removes it, so the port vanishes and
    // comes back under one name as an unplugged USB adapter does. Set before
    // open().
    void setLinkPath(const std::string& linkPath) { linkPath_ = linkPath; }
    // The bit rate the PC set on its side; 0 when none of the usual ones.
    long lineBaud() const { return pcBaud(nullptr); }

  private:
    void readerLoop();

    // The wire time of one byte at the line's present settings.
    std::chrono::nanoseconds byteTime() const;
    long pcBaud(termios* settings) const;
    bool heardAtThisRate(std::span<const uint8_t> answer) const;
    bool writePaced(std::span<const uint8_t> bytes);

    SimEngine& engine_;
    const bool rs485_;
    const bool pace_;
    std::chrono::steady_clock::time_point lineFree_{}; // reader thread: when the last byte has arrived
    Fd master_;
    Fd slaveHold_; // keeps the line up while no PC has it open
    std::string path_;
    std::string linkPath_;
    WakeFd wake_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<SimPort> port_;
    plat::WorkerThread reader_;
};

// A TCP server on 127.0.0.1; every client is a full-duplex connection.
class TcpServer {
  public:
    explicit TcpServer(SimEngine& engine);
    ~TcpServer();
    int open(uint16_t port); // 0 or errno; port 0 picks a free one
    uint16_t port() const { return port_; }
    size_t clientCount() const;
    // Bytes read from the clients so far (by the readers, handled or not).
    uint64_t bytesReceived() const { return received_.load(); }
    // The processor the second reader of the newest client holds, -1 for
    // none, or StandbyNotStarted.
    static constexpr int StandbyNotStarted = -2;
    int standbyProcessor() const { return standbyProcessor_.load(); }
    // Closes every client connection, as a controller that drops its peers.
    void dropClients();
    void close();

  private:
    struct Client;
    void loop();
    bool startReaders(Client& c);
    void serveClient(Client& c);
    void serveShared(Client& c, bool standby);
    bool receive(Client& c);
    void handOver(Client& c, bool idle);
    void endClient(Client& c);
    void retireClients();

    SimEngine& engine_;
    std::atomic<uint64_t> received_{0};
    std::atomic<int> standbyProcessor_{StandbyNotStarted};
    Fd listen_;
    uint16_t port_ = 0;
    WakeFd wake_;
    std::atomic<bool> stop_{false};
    mutable std::mutex clientsMutex_;
    std::vector<std::unique_ptr<Client>> clients_;
    plat::WorkerThread thread_;
};

// A UDP endpoint on a loopback address; answers go to the sender of the
// request, pushes to the last sender seen.
class UdpServer {
  public:
    explicit UdpServer(SimEngine& engine);
    ~UdpServer();
    // 0 or errno. anyAddress: also a non-loopback address (a test's network
    // namespace).
    int open(uint16_t port, const std::string& address = "127.0.0.1", bool anyAddress = false);
    uint16_t port() const { return port_; }
    void close();

  private:
    void loop();
    bool sendToPeer(std::span<const uint8_t> bytes);

    SimEngine& engine_;
    Fd sock_;
    uint16_t port_ = 0;
    WakeFd wake_;
    std::atomic<bool> stop_{false};
    std::mutex peerMutex_;
    std::vector<uint8_t> peer_; // the sockaddr of the last sender
    std::unique_ptr<SimPort> port0_;
    plat::WorkerThread thread_;
};

} // namespace sim
