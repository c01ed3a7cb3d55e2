#pragma once
// The program's one socket class. Every TCP or UDP conversation goes through
// it: the Ethernet link to a controller (raw frames, mode 1), the relays
// between two copies of the program (framed messages, mode 0) and the device
// protocol on port 30718 (datagrams kept as answer records, mode 2).
//
// A socket reports to its owner (the terminal that shows it): data through
// the owner's operations on the socket's receive thread, events and errors
// as posted messages, its state as the owner's title. A serving socket keeps
// up to nine accepted clients, each a socket of its own with its own receive
// thread; a listener thread takes the connection requests.
//
// Closing: shut the connection down, set the stop flag, wait for the thread
// (bounded), and only then close the descriptor, so its number is never
// reused under a receive still running.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "comm/soc_message.h"
#include "comm/udp_protocol.h"
#include "platform/sys/net_socket.h"
#include "platform/sys/worker_thread.h"

enum SocketMode : int { SocketFramed = 0, SocketRaw = 1, SocketUdpAnswers = 2 };
enum SocketProtocol : int { SocketTcp = 0, SocketUdp = 1 };

// Messages a socket posts to its owner.
enum SocketMessage : uint32_t {
    SockMsgError = 2024,    // socket error code
    SockMsgAccepted = 2025, // peer address (network order), client id or -1
    SockMsgConnected = 2027,
    SockMsgOutOfBand = 2028,
    SockMsgListening = 2030,
    SockMsgPeerClosed = 2031, // client id, the socket
    SockMsgHostError = 3024,  // name lookup error code
};

constexpr int SocketClientSlots = 10; // entry 0 is the socket itself
constexpr int SocketReceiveMax = 8092;
constexpr int SocketSendTimeoutMs = 2000;
constexpr int SocketCloseWaitMs = 5000;
constexpr int SocketListenBacklog = 5;
constexpr int SocketAnswerRecords = 50;
constexpr int SocketReconnectMs = 2000;
constexpr int SocketConnectTickMs = 100;
constexpr const char* SocketTitleTail = " QUORVEX soc drive 2.09";
// The setting that names the address a listening socket binds (default the
// loopback address).
constexpr const char* SocketListenSetting = "SOCKET_LISTEN_ADDRESS";

// Colours of the socket's lines (COLORREF).
constexpr uint32_t SockDarkRed = 0x000064;
constexpr uint32_t SockDarkBlue = 0x640000;
constexpr uint32_t SockBlue = 0xFF0000;
constexpr uint32_t SockRed = 0x0000FF;
constexpr uint32_t SockPurple = 0x640064;

struct ClientPortEntry {
    char address[200]{};
    int32_t isTarget = 0;
    int32_t id = 0;
};

class MySocket;

// The socket's owner (the terminal). Data operations run on the receive
// threads; the rest may run on the listener or receive thread too and must
// only queue, copy or post.
class SocketOwner {
  public:
    virtual ~SocketOwner() = default;
    virtual void onSocketData(std::span<const uint8_t> bytes) { (void)bytes; }
    virtual void onClientData(int id, std::span<const uint8_t> frame) { (void)id, (void)frame; }
    virtual void onRemoteRequest(int id, std::span<const uint8_t> data, int subCode) {
        (void)id, (void)data, (void)subCode;
    }
    virtual void onUdpAnswer(const UdpAnswerRecord& record) { (void)record; }
    virtual void onClientsChanged() {}
    // A client was accepted into entry `id` (peer address in network order),
    // before its receive thread starts: whatever the owner keeps per client
    // starts afresh here.
    virtual void onClientAccepted(int id, uint32_t addressNet) { (void)id, (void)addressNet; }
    virtual void onLinkChange(bool up) { (void)up; }
    virtual void postSocketMessage(uint32_t message, uintptr_t word, intptr_t value) = 0;
    virtual void printSocketLine(const std::string& text, uint32_t colour) = 0;
    virtual void setSocketTitle(const std::string& title) { (void)title; }
    virtual void startSocketTimer(int id, int periodMs) { (void)id, (void)periodMs; }
    virtual void killSocketTimer(int id) { (void)id; }
    // Every 100 ms while a connect waits (the caller's thread): true cancels it.
    virtual bool onConnectWait(long elapsedMs) {
        (void)elapsedMs;
        return false;
    }
    // 0 ring, 1 hex dump, 2 answer records (raw sends go only in mode 0).
    virtual int displayMode() const { return 0; }
};

// The setup dialog as the socket drives it.
class SocketDialogView {
  public:
    virtual ~SocketDialogView() = default;
    virtual void setState(int state) = 0; // 1 "Wait ...", 2 "Disconnect", 3 "Connect", 4 "Listen"
    virtual void setOpen(bool open) = 0;
    virtual void resetButtons() = 0;
};

// A thread waiting for an answer of its own, taking it from the socket
// itself (MySocket::assistReceive): what it makes of the bytes it took.
class SocketAssist {
  public:
    enum Verdict { Take, More, Other };
    virtual ~SocketAssist() = default;
    // Take: the first `length` bytes are its own, whole; More: they may
    // begin its own; Other: they are not its own.
    virtual Verdict judge(std::span<const uint8_t> bytes, size_t& length) = 0;
    // True once the thread has what it waited for.
    virtual bool satisfied() = 0;
};

constexpr size_t SocketAssistBytes = 512;

class MySocket {
  public:
    explicit MySocket(SocketOwner* owner);
    ~MySocket();
    MySocket(const MySocket&) = delete;
    MySocket& operator=(const MySocket&) = delete;

    // ---- opening (the owner's thread) ----------------------------------------------------
    void connectTo(const std::string& host, int port, int option, int localPort, int protocol, int mode);
    // Listens on `port` at the address the setting names (loopback without it),
    // or at `address` when one is given.
    void listenOn(int port, const std::string& address = {});
    void finishConnect();
    void setTarget(const std::string& host, int port);
    // The address of entry 0 from the host text: false after posting 3024.
    bool resolveHost();
    void setSocketOption(int option, int value);
    // The interface that later connects send and receive through (empty:
    // any); a connect that cannot bind to it fails (a posted socket error).
    void setDevice(const std::string& name) { device_ = name; }
    // The local address later connects bind to (network byte order; 0: any).
    void setLocalAddress(uint32_t addressNet) { localAddressNet_ = addressNet; }
    const std::string& device() const { return device_; }
    // Any thread: ends a waiting connect.
    void cancelBlockingCall() { cancel_.set(); }

    // ---- sending --------------------------------------------------------------------------
    void sendToTarget(std::span<const uint8_t> bytes);
    void sendToClient(int n, std::span<const uint8_t> bytes);
    // Sends to client `n` only while that slot still holds the connection
    // `serial` names (see clientSerial); false when it does not.
    bool sendToConnection(int n, uint64_t serial, std::span<const uint8_t> bytes);
    void send(std::span<const uint8_t> bytes);
    // -1 without sending when the data is 996 bytes or more, else 0.
    // destination: a client entry (0 the socket), -1 the send target, below -1 send().
    int sendLong(uint8_t code, uint8_t subCode, std::span<const uint8_t> data, int destination);
    void sendRaw(std::span<const uint8_t> bytes);
    void sendToPeer(std::span<const uint8_t> bytes);
    void sendToAddress(std::span<const uint8_t> bytes, uint32_t addressNet, uint16_t port);

    // ---- a thread taking its own answer (raw TCP) -------------------------------------
    // Another thread than the receive thread, waiting for an answer: while
    // the receive thread waits, it takes the bytes from the socket itself
    // for up to `timeoutMs` (bytes wake it rather than the receive thread)
    // and delivers what `assist` calls its own to the owner as the receive
    // thread would, on its own thread: one wake-up of a thread less per
    // answer. Whatever else it took, the receive thread delivers before
    // anything it reads itself. False when it could not (the receive thread
    // busy or not running, another medium).
    bool assistReceive(long timeoutMs, SocketAssist& assist);
    // Any thread: a thread in assistReceive stops waiting.
    void wakeAssist() { assistWake_.set(); }
    // A thread about to send a request whose answer it takes with
    // assistReceive: until it calls releaseReceive, bytes wake no receive
    // thread but wait for it. False when it cannot now (as assistReceive).
    bool reserveReceive();
    // The thread that reserved: the receive thread waits for bytes again.
    void releaseReceive();
    // The system id of the receive thread (0 while none runs).
    long receiveThreadId() const { return receiveThreadId_.load(); }

    // ---- clients and state ----------------------------------------------------------------
    int portsInUse(ClientPortEntry* entries) const;
    void selectClient(int n);
    void pickClient(int n);
    void closeClient(int n);
    void closeAll();
    void closeSocket();
    void setAutoReconnect(bool on);
    // The owner's timer 0: connects again with the stored values when closed.
    void reconnectIfClosed();
    void setLinkUp(bool up);
    void setOpen(bool open);
    void showStatus(const std::string& state);
    // Message 2031 on the owner's thread: closes client `id`, or `socket` for 0.
    void handlePeerClosed(int id, MySocket* socket);
    // A number of its own for each socket (a client: each accepted
    // connection), never 0; clientSerial is 0 when slot `n` is empty.
    uint64_t serial() const { return serial_; }
    uint64_t clientSerial(int n) const;
    // Any thread: ends the connection of client `n` when it is still the one
    // `serial` names; its receive thread then reports the close as a peer's.
    void dropClient(int n, uint64_t serial);
    void setDialog(SocketDialogView* dialog) { dialog_ = dialog; }
    // Clears the owner of this socket and its clients (each under its
    // receive lock): no delivery runs into an owner that is going.
    void detachOwner();
    void setReportSendErrors(bool on) { reportSendErrors_ = on; }

    bool isOpen() const { return open_.load(); }
    bool linkUp() const { return linkUp_.load(); }
    int id() const { return id_; }
    int mode() const { return mode_.load(); }
    int protocol() const { return protocol_; }
    int targetPort() const { return targetPort_; }
    const std::string& targetHost() const { return targetHost_; }
    uint16_t localPort() const { return localPort_; }
    bool autoReconnect() const { return autoReconnect_; }
    bool receiving() const { return !stop_.load(); }
    // The client whose entry is the send target: 0 the socket itself.
    int sendTargetId() const;
    int clientCount() const { return clientCount_.load(); }
    std::string protocolName() const { return protocol_ == SocketUdp ? "UDP" : "TCP"; }

  private:
    class FramedHandler;
    MySocket(SocketOwner* owner, MySocket* parent, int id);
    void post(uint32_t message, uintptr_t word, intptr_t value);
    void print(const std::string& text, uint32_t colour);
    void startReceiver();
    int receiveThread();
    int listenThread();
    bool waitForData();
    bool receiveFramedPass();
    bool receiveRawPass();
    bool receiveSharedPass(std::unique_lock<std::mutex>& gate);
    bool receiveUdpPass();
    void acceptClient();
    void onPeerClose();
    void onSendError(int error);
    // Sends through `target` (client lock held).
    void sendThrough(MySocket* target, std::span<const uint8_t> bytes);
    void stopThread();

    // Changed only under receiveMutex_; deliveries read it under that lock,
    // posts and prints (which only queue) read it as it is.
    std::atomic<SocketOwner*> owner_;
    MySocket* const parent_; // the listening socket of an accepted client
    const int id_;
    const uint64_t serial_;    // tells connections apart (a slot is used again)
    const std::string prefix_; // "%ld: " for clients
    std::string targetHost_;
    int targetPort_ = -1;
    uint32_t targetAddress_ = 0;                                           // network byte order
    std::array<std::pair<uint32_t, uint16_t>, SocketClientSlots> peers_{}; // accepted clients' addresses
    bool autoReconnect_ = false;
    int optionValue_ = 0;
    int protocol_ = SocketTcp;
    uint16_t localPort_ = 0;
    int requestedLocalPort_ = 0; // what a reconnect binds again
    std::atomic<int> mode_{SocketFramed};
    bool reportSendErrors_ = true;
    bool reconnecting_ = false;
    std::string device_;
    uint32_t localAddressNet_ = 0;
    SocketDialogView* dialog_ = nullptr;

    mutable std::recursive_mutex receiveMutex_;
    mutable std::recursive_mutex clientMutex_;
    // The clients' lives: taken while a client is accepted and started, while
    // clients are destroyed and while their owner is cleared, never by a
    // sender or a delivery. A client's thread sends through this socket
    // under its own receive lock, so clearing the clients' owners must not
    // hold the client lock; this lock keeps them alive instead.
    std::mutex lifeMutex_;
    MySocket* sendTarget_ = this; // clientMutex_
    std::array<std::unique_ptr<MySocket>, SocketClientSlots> clients_;
    std::atomic<int> clientCount_{0};
    std::atomic<bool> open_{false};
    std::atomic<bool> linkUp_{false};

    plat::NetSocket net_;
    plat::NetCancel cancel_;     // a waiting connect
    plat::NetCancel listenWake_; // the listener thread
    plat::NetCancel recvWake_;   // the receive thread's wait
    std::unique_ptr<plat::WorkerThread> thread_;
    std::atomic<bool> stop_{true};
    std::atomic<long> receiveThreadId_{0};
    std::atomic<bool> closeReported_{false};
    std::atomic<bool> listening_{false};

    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(SocketReceiveMax);
    // The shared receive of a raw TCP socket (see assistReceive). The
    // receive thread holds the gate but for its wait for bytes; a thread
    // that assists holds it while it takes bytes.
    bool shared_ = false; // set before the receive thread starts
    std::mutex readGate_;
    bool readerOn_ = false;         // the receive thread runs, sharing
    std::vector<uint8_t> handBack_; // bytes an assisting thread left it
    std::array<uint8_t, SocketAssistBytes> assistBuffer_{};
    // The gate held from reserveReceive to releaseReceive, and by whom.
    std::unique_lock<std::mutex> reservedGate_;
    std::atomic<std::thread::id> reservedBy_{};
    plat::NetCancel assistWake_;
    SocMessageWalker walker_;
    std::vector<UdpAnswerRecord> answers_;
    int answerIndex_ = 0;
};

// Dotted text to a value with the first number in the high byte (points
// become blanks, exactly four numbers), else 0.
uint32_t parseIpText(const std::string& text);
std::string formatIpText(uint32_t value);
// Reverses the four bytes; kept with the address helpers it belongs to,
// though nothing here calls it.
uint32_t swapBytes32(uint32_t value);
// The texts of posted socket errors (2024) and name-lookup errors (3024).
std::string socketErrorText(int code);
std::string hostErrorText(int code);
