/*
 * Runs one TCP or UDP endpoint for an owner and, when it listens, the accepted clients, which are
 * objects of the same class kept in numbered slots. A worker thread waits on the socket, reads by
 * mode and delivers to the owner under receiveMutex_; on the raw TCP link a waiting caller may
 * borrow that reading. Sends pick their socket under clientMutex_, while lifeMutex_ keeps clients
 * from being destroyed in use. A peer's close is only marked and posted from the worker; the
 * descriptor and the slot are freed later through handlePeerClosed. Closing sets the stop flag,
 * shuts the socket down, ends the thread and only then closes the descriptor.
 */
#include "comm/my_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include "platform/sys/log.h"
#include "platform/sys/thread_priority.h"
#include "toolkit/settings.h"

namespace {

constexpr const char* mySocketTag = "socket";
constexpr uint32_t SocketBroadcastAddress = 0xFFFFFFFF;
constexpr int SocketStopStepMs = 100;
constexpr int SocketOptionNoDelay = 1;
constexpr int SocketOptionBroadcast = 32;
// Counts up over all sockets of the program. The constructor adds 1 to the old value, so the first
// serial is 1 and 0 stays free to mean "no connection" in clientSerial and sendToConnection.
std::atomic<uint64_t> mySocketSerials{0};

// The arguments go straight to snprintf, so strings must be passed as C strings and integers must
// match the format exactly, hence the casts to long and unsigned short at the callers. Text beyond
// 511 characters is cut.
template <typename... Args> std::string sockFormat(const char* format, Args... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

std::string sockTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The reentrant form, because several receive threads may stamp their start and end lines at
    // the same time.
    localtime_r(&now, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%d/%m/%y %H:%M:%S", &tm);
    return buf;
}

} // namespace

// The walk of a framed block, delivering to the owner (receive lock held).
class MySocket::FramedHandler : public SocMessageHandler {
  public:
    // Lives for one receive pass. The methods below use the owner without a null check:
    // receiveFramedPass tests it under the receive lock, and detachOwner needs that same lock to
    // clear it.
    explicit FramedHandler(MySocket& s) : s_(s) {}
    void onText(std::string_view text) override { s_.print(s_.prefix_ + std::string(text), SockBlue); }
    void onTextTooLong(int count) override {
        s_.print(sockFormat("### Length message error: %ld", static_cast<long>(count)), SockRed);
    }
    void onLong(int subCode, std::span<const uint8_t> data) override {
        s_.owner_.load()->onRemoteRequest(s_.id_, data, subCode);
    }
    // Id 0 is the owner's own socket; a client's frames carry its slot number so that the owner
    // can tell the senders apart.
    void onFrame(std::span<const uint8_t> frame) override {
        if (s_.id_ != 0)
            s_.owner_.load()->onClientData(s_.id_, frame);
        else
            s_.owner_.load()->onSocketData(frame);
    }
    void onCodeError(uint8_t code) override {
        s_.print(s_.prefix_ + sockFormat("### Messge code error: %02x", code), SockRed);
    }

  private:
    MySocket& s_;
};

MySocket::MySocket(SocketOwner* owner) : MySocket(owner, nullptr, 0) {}

// Id 0 makes the owner's own socket, whose printed lines have no prefix; a client gets its slot
// number, so slot 3 prints with "3: " in front.
MySocket::MySocket(SocketOwner* owner, MySocket* parent, int id)
    : owner_(owner), parent_(parent), id_(id), serial_(mySocketSerials.fetch_add(1) + 1),
      prefix_(id == 0 ? std::string() : sockFormat("%ld: ", static_cast<long>(id))) {}

// The own socket closes first, which ends the listen thread, so no new client can appear while the
// slots are emptied. Each client is moved out under the client lock but destroyed after it is
// released, because its thread may be waiting for that lock to send through this socket.
MySocket::~MySocket() {
    closeSocket();
    std::lock_guard life(lifeMutex_);
    for (int n = 1; n < SocketClientSlots; ++n) {
        std::unique_ptr<MySocket> c;
        {
            std::lock_guard lock(clientMutex_);
            c = std::move(clients_[static_cast<size_t>(n)]);
        }
        c.reset();
    }
}

// Posts and prints only queue: they take no lock, so a send failing under
// the client lock cannot wait for a delivery that waits for that lock.
void MySocket::post(uint32_t message, uintptr_t word, intptr_t value) {
    // The owner is read once into a local, so that detachOwner clearing it between the test and
    // the call does no harm to the pointer used here.
    if (SocketOwner* o = owner_.load()) o->postSocketMessage(message, word, value);
}

void MySocket::print(const std::string& text, uint32_t colour) {
    if (SocketOwner* o = owner_.load()) o->printSocketLine(text, colour);
}

// ---- opening ------------------------------------------------------------------------------

void MySocket::connectTo(const std::string& host, int port, int option, int localPort, int protocol,
                         int mode) {
    showStatus("");
    mode_.store(mode);
    print(sockFormat("%s: Connecting: %ld -> %s:%hu (press 'Esc' to abort)",
                     protocol == SocketUdp ? "UDP" : "TCP", static_cast<long>(localPort), host.c_str(),
                     static_cast<unsigned short>(port)),
          SockDarkRed);
    // Ends the former connection and its clients before the target changes. It also leaves stop_
    // set, which is what later makes finishConnect start a new receive thread.
    closeAll();
    setTarget(host, port);
    optionValue_ = option;
    if (dialog_ != nullptr) dialog_->setState(1);
    if (mode == SocketUdpAnswers) {
        // The records are allocated at the first use of this mode and kept for later connections;
        // only the write position starts again.
        if (answers_.empty()) answers_.resize(SocketAnswerRecords);
        answerIndex_ = 0;
    }
    protocol_ = protocol;
    // The port as asked for is kept apart from localPort_, which is read back from the socket. A
    // reconnect asks with the requested value again, not with the port the last socket happened to
    // have.
    requestedLocalPort_ = localPort;
    const int rc = net_.create(protocol != SocketUdp, static_cast<uint16_t>(localPort), localAddressNet_);
    if (rc != 0) {
        post(SockMsgError, static_cast<uintptr_t>(rc), 0);
        if (dialog_ != nullptr) dialog_->resetButtons();
        return;
    }
    localPort_ = net_.localPort();
    if (!device_.empty()) {
        // Through the named interface or not at all.
        if (const int bindRc = net_.bindToDevice(device_); bindRc != 0) {
            net_.close();
            post(SockMsgError, static_cast<uintptr_t>(bindRc), 0);
            if (dialog_ != nullptr) dialog_->resetButtons();
            return;
        }
    }
    if (resolveHost()) {
        finishConnect();
        // finishConnect closes the socket again when the connect fails or is aborted, so the
        // options are set only on one that survived it.
        if (net_.valid()) {
            // Has an effect on TCP only: setSocketOption ignores the no-delay option on a UDP
            // socket.
            setSocketOption(SocketOptionNoDelay, option);
            if (protocol == SocketUdp) setSocketOption(SocketOptionBroadcast, 1);
            // A send that runs into this limit is treated by onSendError as a lost peer.
            net_.setSendTimeout(SocketSendTimeoutMs);
        }
    }
    if (dialog_ != nullptr) dialog_->resetButtons();
}

void MySocket::listenOn(int port, const std::string& address) {
    closeAll();
    std::string where = address;
    // The address is chosen in three steps: the argument, then the stored setting, then loopback.
    // Without either of the first two the listener can be reached only from this machine.
    if (where.empty() && !readSetting("Environment", SocketListenSetting, where)) where.clear();
    uint32_t bindNet = htonl(INADDR_LOOPBACK);
    if (!where.empty() && ::inet_pton(AF_INET, where.c_str(), &bindNet) != 1) {
        logWarn(mySocketTag, "listen address \"%s\" is not a dotted address: loopback is used",
                where.c_str());
        bindNet = htonl(INADDR_LOOPBACK);
    }
    protocol_ = SocketTcp;
    targetPort_ = port;
    int rc = net_.create(true, static_cast<uint16_t>(port), bindNet);
    if (rc == 0) rc = net_.listen(SocketListenBacklog);
    if (rc != 0) {
        net_.close();
        post(SockMsgError, static_cast<uintptr_t>(rc), 0);
        if (dialog_ != nullptr) dialog_->resetButtons();
        return;
    }
    localPort_ = net_.localPort();
    // The wake-up and the stop flag are left set by the stop of an earlier thread. Both must be
    // cleared before the new thread starts, or it would end at its first check.
    listenWake_.reset();
    listening_.store(true);
    stop_.store(false);
    thread_ = std::make_unique<plat::WorkerThread>();
    // The mode is not set here: acceptClient hands each client whatever mode_ holds at that
    // moment.
    thread_->start([this] { return listenThread(); });
    open_.store(true);
    post(SockMsgListening, 0, 0);
    if (dialog_ != nullptr) dialog_->setState(4);
    showStatus("Listen");
}

void MySocket::setTarget(const std::string& host, int port) {
    targetPort_ = port;
    // At most 151 characters are kept. A reconnect passes targetHost_ itself as the argument;
    // substr builds a separate string before the assignment, so the overlap does not matter.
    targetHost_ = host.substr(0, 151);
}

bool MySocket::resolveHost() {
    in_addr a{};
    if (::inet_pton(AF_INET, targetHost_.c_str(), &a) == 1) {
        targetAddress_ = a.s_addr;
        return true;
    }
    uint32_t net = 0;
    const int rc = plat::lookupHost(targetHost_, net);
    if (rc != 0) {
        post(SockMsgHostError, static_cast<uintptr_t>(rc), 0);
        return false;
    }
    targetAddress_ = net;
    return true;
}

// Completes what connectTo prepared: the target must be resolved and the socket created. A
// broadcast target has no peer to connect to and goes straight to the common end; any other one is
// connected while the owner is polled for an abort.
void MySocket::finishConnect() {
    std::string line;
    if (targetAddress_ == SocketBroadcastAddress) {
        showStatus("broadcast");
        line = sockFormat("port %ld is in broadcast mode", static_cast<long>(localPort_));
    } else {
        // A UDP socket pointed at another peer: its receive thread pauses
        // meanwhile and starts again below.
        if (protocol_ == SocketUdp && !stop_.load()) stopThread();
        if (owner_ != nullptr) owner_.load()->startSocketTimer(2, SocketConnectTickMs);
        const auto start = std::chrono::steady_clock::now();
        // An abort of an earlier attempt would otherwise still be set and cancel this one at once.
        cancel_.reset();
        const int rc = net_.connect(
            targetAddress_, static_cast<uint16_t>(targetPort_), cancel_,
            [this, start] {
                const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - start)
                                                      .count());
                // Called during the wait with the milliseconds gone so far. The owner answers true
                // to give up, and the set wake-up then ends the connect that is waiting on it.
                if (owner_ != nullptr && owner_.load()->onConnectWait(ms)) cancel_.set();
            },
            SocketConnectTickMs);
        // Stopped before the result is looked at, so the timer ends on success, failure and abort
        // alike.
        if (owner_ != nullptr) owner_.load()->killSocketTimer(2);
        if (rc != 0) {
            post(SockMsgError, static_cast<uintptr_t>(rc), 0);
            closeAll();
            return;
        }
        setOpen(true);
        showStatus("connected");
        line =
            sockFormat("Port %ld is connect to %s:%hu %s", static_cast<long>(localPort_), targetHost_.c_str(),
                       static_cast<unsigned short>(targetPort_), protocolName().c_str());
    }
    print(line, SockDarkBlue);
    {
        std::lock_guard lock(clientMutex_);
        sendTarget_ = this;
    }
    // After closeAll the flag is set and the thread starts here; a socket whose receiver still
    // runs keeps it. The link is reported up last, when answers can already be received.
    if (stop_.load()) startReceiver();
    setLinkUp(true);
}

void MySocket::setSocketOption(int option, int value) {
    int rc = 0;
    // Option 1 is the TCP no-delay switch on a TCP socket; option 32 lets a
    // UDP socket send to the broadcast address. Others have no use here.
    if (protocol_ != SocketUdp && option == SocketOptionNoDelay)
        rc = net_.setNoDelay(value != 0);
    else if (protocol_ == SocketUdp && option == SocketOptionBroadcast)
        rc = net_.setBroadcast(value != 0);
    // An option that does not fit the protocol leaves rc at 0, so it is ignored without an error
    // message.
    if (rc != 0) post(SockMsgError, static_cast<uintptr_t>(rc), 0);
}

// Order matters: stopThread sets the stop flag and the wake-up to end the old thread, so both are
// cleared only afterwards. Clearing closeReported_ lets the new connection report its close once
// again.
void MySocket::startReceiver() {
    stopThread();
    recvWake_.reset();
    stop_.store(false);
    closeReported_.store(false);
    // The driver's link (raw TCP) lets a caller waiting for its answer take it itself.
    shared_ = id_ == 0 && protocol_ == SocketTcp && mode_.load() == SocketRaw &&
              net_.shareReceive(recvWake_, assistWake_);
    thread_ = std::make_unique<plat::WorkerThread>();
    if (!thread_->start([this] { return receiveThread(); })) {
        // Without a thread the socket counts as stopped, so a later finishConnect tries again to
        // start one.
        stop_.store(true);
        logError(mySocketTag, "no receive thread could be started");
    }
}

// ---- threads ---------------------------------------------------------------------------------

int MySocket::receiveThread() {
    const std::string who = id_ == 0 ? sockFormat("ip=%s:%hu", plat::dottedAddress(targetAddress_).c_str(),
                                                  static_cast<unsigned short>(targetPort_))
                                     : sockFormat("id=%ld, (accept)", static_cast<long>(id_));
    print(sockTimeStamp() + " Thread start:  " + who, SockPurple);
    receiveThreadId_.store(plat::currentThreadId());
    // Drops a block that the previous connection left half received, so that it is not joined to
    // the first bytes of this one.
    walker_.reset();
    bool more = true;
    std::unique_lock gate(readGate_, std::defer_lock);
    if (shared_) {
        // From here on this thread owns the gate except while it waits in receiveSharedPass.
        // readerOn_ tells threads that want to assist that there is a receiver to hand bytes back
        // to.
        gate.lock();
        readerOn_ = true;
    }
    while (more && !stop_.load()) {
        switch (mode_.load()) {
        case SocketFramed:
            more = receiveFramedPass();
            break;
        case SocketRaw:
            more = shared_ ? receiveSharedPass(gate) : receiveRawPass();
            break;
        default:
            more = receiveUdpPass();
            break;
        }
    }
    if (shared_) {
        // The gate is held at this point, since receiveSharedPass takes it again before any of its
        // returns. Clearing the flag under it keeps a thread from assisting once the receiver has
        // gone; bytes handed back but not delivered go with the connection.
        readerOn_ = false;
        handBack_.clear();
        gate.unlock();
    }
    receiveThreadId_.store(0);
    print(sockTimeStamp() + "  Thread End: " + who, SockPurple);
    return 0;
}

// Reads without the receive lock, so the lock is held only while the bytes are walked and
// delivered. One read may hold several messages or part of one; the walker is a member and
// outlives the pass, the handler does not.
bool MySocket::receiveFramedPass() {
    if (!waitForData()) return false;
    int error = 0;
    const long n = net_.recv({buffer_.data(), static_cast<size_t>(SocketReceiveMax)}, error);
    std::lock_guard lock(receiveMutex_);
    // With no owner the data is read and dropped, and the thread goes on until the peer closes or
    // a stop is asked for.
    if (owner_ == nullptr) return !stop_.load() && n > 0;
    // Zero or an error counts as the peer's close only if this side is not stopping; the own
    // shutdown ends the read in the same way.
    if (n <= 0) {
        if (!stop_.load()) onPeerClose();
        return false;
    }
    FramedHandler handler(*this);
    int badN = 0;
    if (!walker_.feed({buffer_.data(), static_cast<size_t>(n)}, handler, badN)) {
        // A peer that sends a length the framing cannot hold is out of step:
        // nothing after it can be trusted.
        print(prefix_ + sockFormat("### Length message error: %ld", static_cast<long>(badN)), SockRed);
        net_.shutdownBoth();
        onPeerClose();
        return false;
    }
    return true;
}

bool MySocket::receiveRawPass() {
    if (!waitForData()) return false;
    int error = 0;
    const long n = net_.recv({buffer_.data(), static_cast<size_t>(SocketReceiveMax)}, error);
    std::lock_guard lock(receiveMutex_);
    // Checked again under the lock: a close may have begun while this thread waited for it, and
    // then neither data nor a close is reported.
    if (stop_.load()) return false;
    if (n > 0) {
        if (owner_ != nullptr) owner_.load()->onSocketData({buffer_.data(), static_cast<size_t>(n)});
        return true;
    }
    // An empty datagram is no close.
    if (n == 0 && protocol_ == SocketUdp) return true;
    if (owner_ != nullptr) onPeerClose();
    return false;
}

// The receive thread of a shared receive: lets go of the gate while it
// waits, and delivers first what a thread that assisted left it.
bool MySocket::receiveSharedPass(std::unique_lock<std::mutex>& gate) {
    // Letting go of the gate here is the window in which assistReceive or reserveReceive can get
    // it. The wait has no time limit: a negative result ends the thread, and zero is a wake-up
    // that ends it only when the stop flag is set.
    gate.unlock();
    const int r = net_.waitShared(-1);
    gate.lock();
    if (r < 0) return false;
    if (r == 0) return !stop_.load();
    std::lock_guard lock(receiveMutex_);
    if (stop_.load()) return false;
    // These bytes were taken from the socket before anything still in it, so they must reach the
    // owner first to keep the stream in order.
    if (!handBack_.empty()) {
        if (owner_ != nullptr) owner_.load()->onSocketData(handBack_);
        handBack_.clear();
    }
    int error = 0;
    // Must not block: between the wait and the gate another thread may have emptied the socket,
    // and a blocking read would then hold the gate with nothing to read.
    const long n = net_.recvNow({buffer_.data(), static_cast<size_t>(SocketReceiveMax)}, error);
    // Taken meanwhile by a thread that assisted.
    if (n < 0 && error == plat::SockWouldBlock) return true;
    if (n > 0) {
        if (owner_ != nullptr) owner_.load()->onSocketData({buffer_.data(), static_cast<size_t>(n)});
        return true;
    }
    if (owner_ != nullptr) onPeerClose();
    return false;
}

// Takes the reading for the calling thread ahead of its assistReceive. It never waits: if the gate
// is busy, no receiver runs, a stop is under way or handed-back bytes are still due, it returns
// false and the gate is released. holdFromReceiver comes last in the test, so the receiver is held
// off only when all else fits.
bool MySocket::reserveReceive() {
    std::unique_lock gate(readGate_, std::try_to_lock);
    if (!gate.owns_lock() || !readerOn_ || stop_.load() || !handBack_.empty() || !net_.holdFromReceiver())
        return false;
    // The lock outlives this call in reservedGate_. A mutex must be unlocked by the thread that
    // locked it, so releaseReceive acts only for the thread noted in reservedBy_.
    reservedGate_ = std::move(gate);
    reservedBy_.store(std::this_thread::get_id());
    return true;
}

void MySocket::releaseReceive() {
    if (reservedBy_.load() != std::this_thread::get_id()) return;
    // Bytes already there wake the receive thread as it is given the socket back.
    if (!net_.returnToReceiver()) {
        // It could no longer hear the socket: end the connection, which it
        // finds (the nudge) and reports as any close.
        net_.shutdownBoth();
        net_.nudgeReceiver();
    }
    // Cleared while the gate is still held; after the unlock another thread may reserve, and its
    // id would be overwritten.
    reservedBy_.store(std::thread::id{});
    reservedGate_.unlock();
}

// Lets the caller read the link itself until its answer is complete, the time is up or foreign
// data arrives. False means that it could not take over the reading; true means only that it did,
// not that the answer came, so the caller must check its assist object. Whole messages go to the
// owner just as from the receive thread, and any rest is handed back to that thread.
bool MySocket::assistReceive(long timeoutMs, SocketAssist& assist) {
    // The thread that reserved holds the gate already.
    std::unique_lock gate(readGate_, std::defer_lock);
    // A thread that reserved must not try the lock again, as locking a mutex twice from one thread
    // is undefined. For others the attempt never waits.
    if (reservedBy_.load() != std::this_thread::get_id() && !gate.try_lock()) return false;
    if (!readerOn_ || stop_.load() || !handBack_.empty()) return false;
    // A negative timeout counts as 0. With 0 the empty buffer is judged once and the loop ends
    // without reading.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0L));
    size_t fill = 0;
    bool nudge = false;
    while (!assist.satisfied()) {
        size_t length = 0;
        const SocketAssist::Verdict verdict = assist.judge({assistBuffer_.data(), fill}, length);
        if (verdict == SocketAssist::Other) break;
        if (verdict == SocketAssist::Take) {
            // Limited to what is there, so that the move and the subtraction below cannot run past
            // the filled part.
            length = std::min(length, fill);
            {
                // Lock order is the gate first, then the receive lock, the same as in
                // receiveSharedPass; the reverse order could deadlock the two threads.
                std::lock_guard lock(receiveMutex_);
                if (stop_.load()) break;
                if (owner_ != nullptr) owner_.load()->onSocketData({assistBuffer_.data(), length});
            }
            // The rest moves to the front and is judged again before more is read. With 10 bytes
            // filled and a message of 6, 6 are delivered, 4 are kept and fill becomes 4.
            std::memmove(assistBuffer_.data(), assistBuffer_.data() + length, fill - length);
            fill -= length;
            continue;
        }
        // Rounded up, so that a rest of 0.4 ms still waits 1 ms and does not count as run out.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (fill == assistBuffer_.size() || left.count() <= 0) break;
        const int r = net_.waitAssisting(static_cast<int>(left.count()));
        if (r == 0) break;
        if (r < 0) {
            // A wake-up: this thread's is taken, the receive thread's stays set.
            assistWake_.reset();
            nudge = true;
            break;
        }
        int error = 0;
        const long n = net_.recvNow({assistBuffer_.data() + fill, assistBuffer_.size() - fill}, error);
        if (n > 0) {
            fill += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && error == plat::SockWouldBlock) continue;
        // Closed or failed: the receive thread finds out.
        nudge = true;
        break;
    }
    if (fill > 0) {
        // What was read but not delivered can no longer be seen on the socket, so the receive
        // thread gets it here and must be nudged; otherwise it could sleep until the peer sends
        // again. Until it has delivered these bytes, further assists and reservations are refused.
        handBack_.assign(assistBuffer_.begin(), assistBuffer_.begin() + static_cast<std::ptrdiff_t>(fill));
        nudge = true;
    }
    if (nudge) net_.nudgeReceiver();
    return true;
}

// Reads one datagram and, if it comes from the target's port, stores it in the next answer record
// and gives that to the owner. An empty datagram is an answer too; only a negative result is a
// close.
bool MySocket::receiveUdpPass() {
    if (!waitForData()) return false;
    int error = 0;
    uint32_t from = 0;
    uint16_t fromPort = 0;
    const long n =
        net_.recvFrom({buffer_.data(), static_cast<size_t>(SocketReceiveMax)}, from, fromPort, error);
    std::lock_guard lock(receiveMutex_);
    if (stop_.load()) return false;
    if (n < 0) {
        if (owner_ != nullptr) onPeerClose();
        return false;
    }
    // Only the source port is compared, not the address, so answers of several devices to one
    // broadcast are all accepted. Each record keeps the address of its sender.
    if (owner_ == nullptr || static_cast<int>(fromPort) != targetPort_ || answers_.empty()) return true;
    UdpAnswerRecord& r = answers_[static_cast<size_t>(answerIndex_)];
    fillUdpAnswerRecord(r, plat::dottedAddress(from), fromPort, {buffer_.data(), static_cast<size_t>(n)});
    owner_.load()->onUdpAnswer(r);
    // The records form a ring: after the last one the index returns to 0. A record the owner was
    // given is overwritten once SocketAnswerRecords further answers have come.
    answerIndex_ = (answerIndex_ + 1) % SocketAnswerRecords;
    return true;
}

// The receive thread waits on its socket and its wake-up together, so it can
// be stopped without shutting the socket down (a UDP socket keeps working
// after it is pointed at another peer).
bool MySocket::waitForData() {
    for (;;) {
        // Without a time limit. Zero means the wake-up was set: it ends the wait only together
        // with the stop flag, otherwise the loop waits again.
        const int r = net_.waitReadable(recvWake_, -1);
        if (r > 0) return true;
        if (r < 0 || stop_.load()) return false;
    }
}

// Runs in the same thread_ member that a connected socket uses for its receive thread, so one
// MySocket either listens or receives. stopThread ends the wait through listenWake_.
int MySocket::listenThread() {
    while (!stop_.load()) {
        const int r = net_.waitReadable(listenWake_, -1);
        if (r < 0 || stop_.load()) break;
        if (r > 0) acceptClient();
    }
    return 0;
}

void MySocket::acceptClient() {
    // Until the client runs on its own, nobody destroys it under this thread.
    std::lock_guard life(lifeMutex_);
    int n = -1;
    MySocket* client = nullptr;
    uint32_t address = 0;
    {
        std::lock_guard lock(clientMutex_);
        // Slots count from 1, because number 0 addresses this socket itself in sendToClient and
        // closeClient. The lowest free slot is used.
        for (int k = 1; k < SocketClientSlots && n < 0; ++k)
            if (!clients_[static_cast<size_t>(k)]) n = k;
        uint16_t port = 0;
        if (n < 0) {
            // Every slot is taken: the request is taken and closed at once, so
            // it does not sit in the backlog.
            plat::NetSocket refused;
            if (net_.accept(refused, address, port) == plat::SockWouldBlock) return;
            refused.close();
            address = 0;
        } else {
            auto c = std::unique_ptr<MySocket>(new MySocket(owner_, this, n));
            // Accepted straight into the new client's own socket. If that fails, the client was
            // never put into a slot and goes at the end of this block.
            const int rc = net_.accept(c->net_, address, port);
            // The waiting request vanished between the wait and the accept; nothing is posted for
            // it.
            if (rc == plat::SockWouldBlock) return;
            if (rc != 0) {
                post(SockMsgError, static_cast<uintptr_t>(rc), 0);
                n = -1;
                address = 0;
            } else {
                c->protocol_ = SocketTcp;
                c->mode_.store(mode_.load());
                c->targetAddress_ = address;
                c->targetPort_ = port;
                c->open_.store(true);
                c->linkUp_.store(true);
                c->sendTarget_ = nullptr;
                peers_[static_cast<size_t>(n)] = {address, port};
                client = c.get();
                clients_[static_cast<size_t>(n)] = std::move(c);
                clientCount_.fetch_add(1);
                // Only the first client becomes the send target by itself. If client 1 is the
                // target and client 2 connects, sends to the target still go to 1 until
                // selectClient changes it.
                if (sendTarget_ == this) sendTarget_ = client;
            }
        }
    }
    if (client != nullptr) {
        {
            std::lock_guard lock(receiveMutex_);
            // The owner hears of the client before its receive thread starts, so no data arrives
            // from a slot number it does not know yet.
            if (owner_ != nullptr) owner_.load()->onClientAccepted(n, address);
        }
        // Done after the client lock is released: the new thread may deliver at once, and the
        // owner may answer through this socket, which needs that lock.
        client->startReceiver();
        open_.store(true);
        {
            std::lock_guard lock(receiveMutex_);
            if (owner_ != nullptr) owner_.load()->onClientsChanged();
        }
        setLinkUp(true);
        const int rc = client->net_.setNoDelay(true);
        if (rc != 0) post(SockMsgError, static_cast<uintptr_t>(rc), 0);
    }
    // Posted for a refused or failed request as well, then with address 0 and -1 as the slot.
    post(SockMsgAccepted, address, n);
}

// Marks and reports a lost connection, but frees nothing. It may run on the client's own receive
// thread, and closing waits for that thread to end, so the posted message leaves the real close to
// another thread.
void MySocket::onPeerClose() {
    // On the receive thread (receive lock held) or the sender's.
    if (closeReported_.exchange(true)) return;
    SocketOwner* o = owner_.load();
    if (id_ == 0) {
        // Closed for a reconnect at once; the descriptor goes when the
        // owner's thread closes the socket.
        open_.store(false);
        linkUp_.store(false);
        if (o != nullptr) o->onLinkChange(false);
    } else if (parent_ != nullptr && parent_->clientCount_.load() <= 1) {
        // The closing client is still counted until closeClient empties its slot, so a count of 1
        // means that it is the last one and the link as a whole is down.
        parent_->linkUp_.store(false);
        if (o != nullptr) o->onLinkChange(false);
    }
    if (o != nullptr)
        o->postSocketMessage(SockMsgPeerClosed, static_cast<uintptr_t>(id_),
                             reinterpret_cast<intptr_t>(this));
}

// ---- sending -----------------------------------------------------------------------------------

void MySocket::sendThrough(MySocket* target, std::span<const uint8_t> bytes) {
    if (target == nullptr) return;
    int error = 0;
    if (target->net_.send(bytes, error) < 0) target->onSendError(error);
}

void MySocket::sendToTarget(std::span<const uint8_t> bytes) {
    std::lock_guard lock(clientMutex_);
    sendThrough(sendTarget_, bytes);
}

void MySocket::sendToClient(int n, std::span<const uint8_t> bytes) {
    if (n < 0 || n >= SocketClientSlots) return;
    std::lock_guard lock(clientMutex_);
    // Slot 0 is this socket itself.
    sendThrough(n == 0 ? this : clients_[static_cast<size_t>(n)].get(), bytes);
}

// For answers that must reach the very connection that asked. If client 2 with serial 5 closes and
// a new one with serial 8 takes slot 2, a send for serial 5 returns false and does not reach the
// newcomer. True means that the connection was found, not that the bytes went out.
bool MySocket::sendToConnection(int n, uint64_t serial, std::span<const uint8_t> bytes) {
    if (n <= 0 || n >= SocketClientSlots || serial == 0) return false;
    std::lock_guard lock(clientMutex_);
    MySocket* c = clients_[static_cast<size_t>(n)].get();
    if (c == nullptr || c->serial_ != serial) return false;
    sendThrough(c, bytes);
    return true;
}

// With this socket as the target the bytes go out on it alone; as soon as a client is the target
// they go to every connected client, not just to the selected one. sendToTarget is the call for
// one receiver.
void MySocket::send(std::span<const uint8_t> bytes) {
    std::lock_guard lock(clientMutex_);
    if (sendTarget_ == this) {
        sendThrough(this, bytes);
        return;
    }
    for (int n = 1; n < SocketClientSlots; ++n)
        sendThrough(clients_[static_cast<size_t>(n)].get(), bytes);
}

// A destination of 0 or more is a slot, -1 the current send target, and anything lower goes
// through send. The result is -1 only when no message could be built; a failed send is reported
// through onSendError and still returns 0.
int MySocket::sendLong(uint8_t code, uint8_t subCode, std::span<const uint8_t> data, int destination) {
    const std::vector<uint8_t> message = buildSocLong(code, subCode, data);
    if (message.empty()) return -1;
    if (destination >= 0)
        sendToClient(destination, message);
    else if (destination == -1)
        sendToTarget(message);
    else
        send(message);
    return 0;
}

void MySocket::sendRaw(std::span<const uint8_t> bytes) {
    // No receive lock: the driver sends under its queue lock, which a
    // delivery may be waiting for.
    SocketOwner* o = owner_.load();
    // While the owner is in a display mode other than 0 the bytes are dropped without a message.
    if (o != nullptr && o->displayMode() != 0) return;
    sendToTarget(bytes);
}

void MySocket::sendToPeer(std::span<const uint8_t> bytes) {
    sendToAddress(bytes, targetAddress_, static_cast<uint16_t>(targetPort_));
}

// The address is in network byte order, the port a plain number. Errors here are posted whatever
// reportSendErrors_ says, and they do not close the socket.
void MySocket::sendToAddress(std::span<const uint8_t> bytes, uint32_t addressNet, uint16_t port) {
    int error = 0;
    if (net_.sendTo(bytes, addressNet, port, error) < 0) post(SockMsgError, static_cast<uintptr_t>(error), 0);
}

// Only a time-out counts as a lost peer. After any other error the connection stays as it is, and
// the error is posted only if the reports are switched on.
void MySocket::onSendError(int error) {
    if (error == plat::SockTimedOut) {
        print("socket send time out", SockRed);
        onPeerClose();
        return;
    }
    if (reportSendErrors_) post(SockMsgError, static_cast<uintptr_t>(error), 0);
}

// ---- clients and state ----------------------------------------------------------------------------

int MySocket::portsInUse(ClientPortEntry* entries) const {
    // With null entries the clients are only counted. Otherwise the array needs room for
    // SocketClientSlots - 1 entries, which are filled without gaps: clients in slots 2 and 5 give
    // entries[0].id 2, entries[1].id 5 and the result 2.
    std::lock_guard lock(clientMutex_);
    int count = 0;
    for (int n = 1; n < SocketClientSlots; ++n) {
        const MySocket* c = clients_[static_cast<size_t>(n)].get();
        if (c == nullptr) continue;
        if (entries != nullptr) {
            ClientPortEntry& e = entries[count];
            e = ClientPortEntry{};
            std::snprintf(e.address, sizeof e.address, "%s",
                          plat::dottedAddress(peers_[static_cast<size_t>(n)].first).c_str());
            e.isTarget = sendTarget_ == c ? 1 : 0;
            e.id = n;
        }
        ++count;
    }
    return count;
}

int MySocket::sendTargetId() const {
    std::lock_guard lock(clientMutex_);
    return sendTarget_ == nullptr || sendTarget_ == this ? 0 : sendTarget_->id_;
}

// Makes client n the send target. Zero, a number out of range or an empty slot falls back to this
// socket, so the target is never set to null here.
void MySocket::selectClient(int n) {
    std::string title;
    {
        std::lock_guard lock(clientMutex_);
        MySocket* c = n > 0 && n < SocketClientSlots ? clients_[static_cast<size_t>(n)].get() : nullptr;
        if (c == nullptr) {
            sendTarget_ = this;
            title = "Listen";
        } else {
            sendTarget_ = c;
            title = sockFormat("to client %ld: %s", static_cast<long>(n),
                               plat::dottedAddress(peers_[static_cast<size_t>(n)].first).c_str());
        }
    }
    // After the lock is released, since showStatus takes the client lock itself.
    showStatus(title);
}

void MySocket::pickClient(int n) {
    {
        std::lock_guard lock(clientMutex_);
        // Checked first so that picking a client that has just gone changes nothing; selectClient
        // alone would switch the target back to this socket. The lock ends with this block because
        // selectClient takes it again.
        if (n != 0 && (n < 0 || n >= SocketClientSlots || !clients_[static_cast<size_t>(n)])) return;
    }
    selectClient(n);
    std::lock_guard lock(receiveMutex_);
    if (owner_ != nullptr) owner_.load()->onClientsChanged();
}

// Frees slot n, or closes this socket for 0. The client leaves its slot under the client lock, is
// destroyed outside it, and then the target moves on. An empty slot or a number out of range
// closes nothing, so a second message about the same close is harmless once the slot is empty.
void MySocket::closeClient(int n) {
    if (n == 0) {
        closeSocket();
    } else if (n > 0 && n < SocketClientSlots) {
        std::unique_lock life(lifeMutex_);
        std::unique_ptr<MySocket> c;
        int highest = 0;
        uint32_t address = 0; // the slot may be taken again once it is empty
        {
            std::lock_guard lock(clientMutex_);
            c = std::move(clients_[static_cast<size_t>(n)]);
            if (c) {
                clientCount_.fetch_sub(1);
                // Must happen before the client is destroyed, or a send from another thread would
                // use a dead pointer.
                if (sendTarget_ == c.get()) sendTarget_ = this;
                address = peers_[static_cast<size_t>(n)].first;
            }
            // Searched after the removal. With clients 1, 3 and 4, closing 4 makes 3 the new
            // target; closing the last client leaves 0, which selects this socket again.
            for (int k = 1; k < SocketClientSlots; ++k)
                if (clients_[static_cast<size_t>(k)]) highest = k;
        }
        if (c) {
            print(sockFormat("Close %s", plat::dottedAddress(address).c_str()), SockDarkRed);
            // Destroyed outside the client lock: its thread may be sending
            // through this socket.
            c.reset();
            life.unlock();
            {
                std::lock_guard lock(receiveMutex_);
                if (owner_ != nullptr) owner_.load()->onClientsChanged();
            }
            selectClient(highest);
        }
    }
    closeReported_.store(false);
}

void MySocket::closeAll() {
    // The listener ends first, so no client is accepted or started while the
    // clients go; then the clients' threads (they may be sending through
    // this socket).
    closeSocket();
    {
        std::lock_guard life(lifeMutex_);
        for (int n = 1; n < SocketClientSlots; ++n) {
            std::unique_ptr<MySocket> c;
            {
                std::lock_guard lock(clientMutex_);
                c = std::move(clients_[static_cast<size_t>(n)]);
                if (c) clientCount_.fetch_sub(1);
            }
            c.reset();
        }
    }
    {
        std::lock_guard lock(clientMutex_);
        sendTarget_ = this;
    }
    {
        std::lock_guard lock(receiveMutex_);
        if (owner_ != nullptr) owner_.load()->onClientsChanged();
    }
    // closeSocket cleared the open state before it stopped the listen thread, and acceptClient may
    // have set it and the link state once more in between.
    setOpen(false);
    linkUp_.store(false);
    showStatus("disconnected");
}

// Asks the worker to end and waits up to SocketCloseWaitMs. If it does not end in time, thread_
// stays set, which is how closeSocket knows that the descriptor is still in use.
void MySocket::stopThread() {
    if (!thread_) return;
    const bool ended = thread_->stop(
        [this] {
            // The flag is set before the wake-ups, so a thread that wakes finds it. Both wake-ups
            // are set because thread_ may be the receiver or the listener.
            stop_.store(true);
            recvWake_.set();
            listenWake_.set();
        },
        SocketCloseWaitMs, SocketStopStepMs, "SOCKET thread");
    if (ended) thread_.reset();
}

void MySocket::closeSocket() {
    showStatus("disconnected");
    setOpen(false);
    const int mode = mode_.load();
    // In these modes the close is marked as already reported, so that closing from this side does
    // not also post a peer's close.
    if (mode == SocketRaw || mode == SocketUdpAnswers) closeReported_.store(true);
    // The stop flag goes first, so the receive that the shutdown ends is not
    // taken for a peer's close.
    stop_.store(true);
    net_.shutdownBoth();
    stopThread();
    if (thread_) {
        // Still inside a receive: the descriptor stays open for it.
        logError(mySocketTag, "SOCKET thread did not end; the socket is left open");
        return;
    }
    stop_.store(true);
    listening_.store(false);
    net_.close();
}

// For a client only the slot number counts; the pointer is not touched, as the client may have
// been destroyed since the message was posted. The pointer is used just for the owner's own
// socket.
void MySocket::handlePeerClosed(int id, MySocket* socket) {
    if (id > 0)
        closeClient(id);
    else if (socket != nullptr)
        socket->closeSocket();
}

// The serial to keep beside a slot number for a later sendToConnection or dropClient; 0 when the
// slot is empty or out of range.
uint64_t MySocket::clientSerial(int n) const {
    if (n <= 0 || n >= SocketClientSlots) return 0;
    std::lock_guard lock(clientMutex_);
    const MySocket* c = clients_[static_cast<size_t>(n)].get();
    return c != nullptr ? c->serial_ : 0;
}

// The shutdown only wakes the client's receive: the slot is freed where
// every peer's close is handled, so no connection is closed twice.
void MySocket::dropClient(int n, uint64_t serial) {
    if (n <= 0 || n >= SocketClientSlots) return;
    std::lock_guard lock(clientMutex_);
    MySocket* c = clients_[static_cast<size_t>(n)].get();
    // The serial must match, so a late request does not cut off a newer client in the same slot.
    if (c != nullptr && c->serial_ == serial) c->net_.shutdownBoth();
}

// Starts or stops the owner's timer 0. The timer runs only when the target port is UdpPlainPort;
// for other ports the wish is just remembered.
void MySocket::setAutoReconnect(bool on) {
    if (on == autoReconnect_) return;
    autoReconnect_ = on;
    if (owner_ == nullptr) return;
    if (!on)
        owner_.load()->killSocketTimer(0);
    else if (targetPort_ == UdpPlainPort)
        owner_.load()->startSocketTimer(0, SocketReconnectMs);
}

void MySocket::reconnectIfClosed() {
    // A connect calls back to the owner while it waits, so another reconnect could be asked for
    // before this one has returned; it is ignored.
    if (reconnecting_) return;
    reconnecting_ = true;
    if (!open_.load())
        connectTo(targetHost_, targetPort_, optionValue_, requestedLocalPort_, protocol_, mode_.load());
    reconnecting_ = false;
}

// Stores the state before telling the owner, so the callback already sees the new value.
// onPeerClose does not go through here, since it may run with the receive lock held.
void MySocket::setLinkUp(bool up) {
    linkUp_.store(up);
    std::lock_guard lock(receiveMutex_);
    if (owner_ != nullptr) owner_.load()->onLinkChange(up);
}

void MySocket::setOpen(bool open) {
    open_.store(open);
    if (dialog_ != nullptr) dialog_->setOpen(open);
}

void MySocket::showStatus(const std::string& state) {
    // Read once: a client's close may show the state while the owner is cleared.
    SocketOwner* const owner = owner_.load();
    // Only the owner's own socket writes the title; clients return before the client lock is
    // touched. For that socket the lock is taken below, so callers must not hold it.
    if (owner == nullptr || id_ != 0) return;
    std::string title;
    bool own = false;
    {
        std::lock_guard lock(clientMutex_);
        own = sendTarget_ == this;
    }
    if (own)
        title =
            "Client: " + sockFormat(", %s, %s:%hu, (%ld) ", protocolName().c_str(), targetHost_.c_str(),
                                    static_cast<unsigned short>(targetPort_), static_cast<long>(localPort_));
    else
        title = "Server: " + sockFormat(", %s, ", protocolName().c_str());
    owner->setSocketTitle(title + state + SocketTitleTail);
}

// Call before the owner goes. Taking each receive lock waits for a delivery in progress, and later
// ones find no owner. Clients accepted afterwards copy the cleared pointer.
void MySocket::detachOwner() {
    {
        std::lock_guard lock(receiveMutex_);
        owner_ = nullptr;
    }
    // Not under the client lock: a client delivering under its receive lock
    // sends through this socket, which takes the client lock.
    std::lock_guard life(lifeMutex_);
    for (int n = 1; n < SocketClientSlots; ++n) {
        MySocket* c = nullptr;
        {
            std::lock_guard lock(clientMutex_);
            // The plain pointer stays valid after the client lock is released, because closeClient
            // and closeAll destroy clients only under lifeMutex_, which is held here.
            c = clients_[static_cast<size_t>(n)].get();
        }
        if (c == nullptr) continue;
        std::lock_guard clientLock(c->receiveMutex_);
        c->owner_ = nullptr;
    }
}

// ---- address texts and error texts ----------------------------------------------------------------

uint32_t parseIpText(const std::string& text) {
    std::string spaced = text;
    for (char& ch : spaced)
        if (ch == '.') ch = ' ';
    std::istringstream in(spaced);
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        long part = 0;
        if (!(in >> part)) return 0;
        // Only the low 8 bits of each number are kept, without an error: 300 becomes 44.
        value = (value << 8) | (static_cast<uint32_t>(part) & 0xFF);
    }
    return value;
}

// The reverse of parseIpText, with the first number taken from the top byte. An address kept in
// network byte order needs its bytes swapped first on a little-endian machine.
std::string formatIpText(uint32_t value) {
    return sockFormat("%u.%u.%u.%u", value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

// Reverses the four bytes whatever the machine's own order is: 0x11223344 becomes 0x44332211.
uint32_t swapBytes32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

// Looks the code up in its own rows first and leaves the rest to hostErrorText. The codes 10036,
// 10050 and 10093 are in both, with different texts, so the wording depends on which function is
// called.
std::string socketErrorText(int code) {
    struct Row {
        int code;
        const char* text;
    };
    static const Row rows[] = {
        {10013, "The requested address is a broadcast address, but the appropriate flag was not set"},
        {10014, "The nSockAddrLen argument is too small"},
        {10022, "The socket is already bound to an address"},
        {10024, "No more file descriptors are available"},
        {10035, "The socket is marked as nonblocking and no connections are present to be accepted"},
        {10036, "A blocking Windows Sockets operation is in progress"},
        {10038, "The descriptor is not a socket"},
        {10039, "A destination address is required"},
        {10041, "The specified port is the wrong type for this socket"},
        {10043, "The specified port is not supported"},
        {10044, "The specified socket type is not supported in this address family"},
        {10045, "The referenced socket is not a type that supports connection-oriented service"},
        {10047, "The specified address family is not supported"},
        {10048, "The specified address is already in use"},
        {10049, "The specified address is not available from the local machine"},
        {10050, "The Windows Sockets implementation detected that the network subsystem failed"},
        {10051, "The network cannot be reached from this host at this time"},
        {10052, "The connection must be reset because the Windows Sockets implementation dropped it"},
        {10053, "The connection was aborted due to timeout or other failure"},
        {10054, "The connection was reset by the remote side"},
        {10055, "No buffer space is available. The socket cannot be created"},
        {10056, "The socket is already connected"},
        {10057, "The socket is not connected"},
        {10058, "The socket has been shut down; it is not possible to call Send on a socket after ShutDown "
                "has been invoked with nHow set to 1 or 2"},
        {10060, "Attempt to connect timed out without establishing a connection"},
        {10061, "The attempt to connect was rejected"},
        {10065, "No route to host"},
        {10093, "A successful AfxSocketInit must occur before using this API"},
    };
    for (const Row& row : rows)
        if (row.code == code) return row.text;
    return hostErrorText(code);
}

std::string hostErrorText(int code) {
    switch (code) {
    case 10004:
        return "A blocking Windows Socket 1.1 call was canceled through WSACancelBlockingCall";
    case 10036:
        return "The name parameter is not a valid part of the user address space";
    case 10042:
        return "UDP: NO_DELAY,  SO_KEEPALIVE, SO_OOBINLINE,   TCP: SO_BROADCAST not supported";
    case 10050:
        return "The network subsystem has failed";
    case 10093:
        return "A successful WSAStartup must occur before using this function";
    case 11001:
        return "Authoritative Answer Host not found";
    case 11002:
        return "Non-Authoritative Host not found, or server failure";
    case 11003:
        return "Nonrecoverable error occurred";
    case 11004:
        return "Valid name, no data record of requested type";
    default:
        // An unknown code still gives a text with its number, so neither function returns an empty
        // string.
        return sockFormat("Net error code  %ld", static_cast<long>(code));
    }
}
