// The Ethernet link (mode 3): the socket and its terminal, the UDP handshake
// with the device on port 30718, the late-answer rule of the start bytes.
//
// Lock order: the socket's receive thread delivers under the socket's
// receive lock and may take the queue lock (link events); so the socket is
// never closed or connected under the queue lock.
#include <cstdio>
#include <cstring>

#include "comm/comhand_ethernet.h"
#include "comm/comhand_internals.h"
#include "platform/sys/log.h"

namespace {

constexpr const char* ethernetTag = "ethernet";
// UDP to this port goes straight to the data connection; any other UDP port needs the handshake
// before use and a close request afterwards.
constexpr uint16_t EthernetPlainPort = 10001;

// The text is cut at 299 characters. The arguments reach a C variadic call, so each must match its
// format exactly; callers cast to long for %ld and to unsigned short for %hu.
template <typename... Args> std::string ethFormat(const char* format, Args... args) {
    char buf[300];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

} // namespace

void EthernetLogOutput::printLine(const char* text, uint32_t colour, int) {
    if (colour == TermRed)
        logWarn(ethernetTag, "%s", text);
    else
        logInfo(ethernetTag, "%s", text);
}

void COMHAND::EthernetSession::ethernetBeforeReconnect() {
    std::lock_guard q(driver.queueMutex_);
    driver.failPending(0, ComSlaveCount, ComNoEthernet);
}

// Going down reports the slaves as changed and stops there. Coming up calls onIdle several times
// in a row so that waiting work gets moving again.
void COMHAND::EthernetSession::ethernetLinkChanged(bool up) {
    driver.setSocketConnected(up);
    if (!up) {
        driver.onSlavesChanged();
        return;
    }
    size_t batch = 0;
    {
        std::lock_guard q(driver.queueMutex_);
        batch = driver.in_->batchThreshold;
    }
    // One call for every eight of the batch threshold, but at least two: a threshold of 40 gives
    // 5, and the 0 that openEthernet sets gives 2.
    const int n = std::max(static_cast<int>(batch / 8), 2);
    for (int i = 0; i < n; ++i)
        driver.onIdle();
}

// On success address and words16 are filled and errorText is untouched; on failure it is the other
// way round. A slave out of range is refused here and never reaches lookupVar, which works on a
// copy so that the error text can quote the name as it was asked for.
int COMHAND::EthernetSession::ethernetLookupVar(int slave, const std::string& name, uint32_t& address,
                                                bool& words16, std::string& errorText) {
    std::string n = name;
    int32_t a = 0;
    int type = 0;
    const int rc =
        slave < 0 || slave >= ComSlaveCount ? ComVarNotFoundBase + 2 : driver.lookupVar(slave, n, a, type);
    if (rc != 0) {
        errorText = comErrorText(static_cast<ComErrorCode>(rc), name, slave, &driver);
        return rc;
    }
    address = static_cast<uint32_t>(a);
    // Size code 1 (or two bytes): 16-bit elements.
    words16 = type == 1 || type == 2;
    return 0;
}

void COMHAND::openEthernetApp() {
    openEthernet(true);
}

// Null until openEthernet has built a session. The pointer leads into that session, so it must not
// be kept across another openEthernet, which replaces the session.
EternetCore* COMHAND::ethernetTerminal() const {
    return in_->ethernet ? &in_->ethernet->terminal : nullptr;
}

MySocket* COMHAND::ethernetSocket() const {
    return in_->ethernet ? &in_->ethernet->socket : nullptr;
}

// An id of 0 stands for a thread that is not running and is left out, so the list holds two ids at
// most.
std::vector<long> COMHAND::receiveThreadIds() const {
    std::vector<long> ids;
    if (const long loop = in_->receiveThreadId.load(); loop != 0) ids.push_back(loop);
    if (const MySocket* s = ethernetSocket(); s != nullptr && s->receiveThreadId() != 0)
        ids.push_back(s->receiveThreadId());
    return ids;
}

void COMHAND::setSocketConnected(bool connected) {
    std::lock_guard q(queueMutex_);
    in_->media.socket = in_->ethernet != nullptr;
    in_->media.socketConnected = connected;
}

// Returns the result of openSocket, but a failed connect undoes nothing: session, link and receive
// thread stay, and connectEthernet can try again on them.
int COMHAND::openEthernet(bool session) {
    emptyRings();
    {
        std::lock_guard q(queueMutex_);
        in_->batchThreshold = 0;
        in_->lastWriteError = 0;
        in_->batchFill = 0;
    }
    in_->closing.reset();
    startKeeper();
    // The old terminal is announced as closing while it still exists, because the next assignment
    // destroys it with its session.
    if (in_->ethernet) ethernetTerminalClosing(in_->ethernet->terminal);
    in_->ethernet = std::make_unique<EthernetSession>(*this, in_->ethernetOutput);
    ethernetTerminalOpened(in_->ethernet->terminal);
    {
        std::lock_guard q(queueMutex_);
        // Frames are dealt with on the socket's receive thread while the
        // receive loop waits: one hand-off between threads less per answer.
        std::lock_guard s(in_->sendMutex);
        // The link is swapped with both the queue lock and the send mutex held, taken in that
        // order, so no sender is inside the link meanwhile.
        in_->link = std::make_unique<EthernetLink>(in_->ethernet->terminal, in_->ethernet->socket,
                                                   in_->ethernet.get());
        in_->media.socket = true;
        in_->media.socketConnected = false;
    }
    in_->linkFailed.store(false);
    in_->portOpen.store(true);
    const int rc = openSocket();
    if (startReceiveThread() != 0) logError(ethernetTag, "no Ethernet receive thread could be started");
    postStatus(MsgStatusSettings, 0);
    if (session)
        startSession([this] {
            onOpened();
            refreshSlaves(0, ComSlaveCount);
        });
    return rc;
}

// Aims the socket at the device's setup port, sends the init request until something answers, and
// returns whether the terminal recorded an acknowledgement. Afterwards the socket still points at
// the setup port; openSocket moves it to the data port or closes it.
bool COMHAND::udpHandshake(const std::string& ip, int port, int localPort) {
    EternetCore& term = in_->ethernet->terminal;
    MySocket& s = in_->ethernet->socket;
    term.setDisplayMode(DisplayUdpRecords);
    // An acknowledgement left from an earlier handshake would pass for success in the return
    // value, and an old Esc would end the tries before the first request.
    term.clearAcknowledged();
    term.takeEscape();
    if (!s.isOpen() && !s.linkUp()) {
        s.connectTo(ip, UdpDevicePort, 0, localPort, SocketUdp, SocketRaw);
    } else {
        s.setTarget(ip, UdpDevicePort);
        if (s.resolveHost()) s.finishConnect();
    }
    if (!s.isOpen()) {
        term.output().printLine(ethFormat("Fail to initClnt %ld ->%s:%hu %s",
                                          static_cast<long>(s.localPort()), ip.c_str(),
                                          static_cast<unsigned short>(UdpDevicePort), "UDP")
                                    .c_str(),
                                TermRed, 2);
    } else {
        // The request names the data port, although it is itself sent to the setup port.
        const auto request = udpInitRequest(static_cast<uint16_t>(port));
        bool answered = false;
        for (int i = 1; i <= EthernetUdpTries && !answered; ++i) {
            term.output().printLine(
                ethFormat("try %ld connect UDP ( press Esc to exit)", static_cast<long>(i)).c_str(), 0, 2);
            if (term.takeEscape()) break;
            // Reset comes before sending: a leftover signal cannot end the wait, and an answer
            // arriving at once is not wiped out.
            term.answerEvent().reset();
            s.sendToTarget(request);
            // Any answer ends the tries; only status 0 or 1 makes the link.
            answered = term.answerEvent().wait(in_->udpTryWaitMs) == plat::WaitResult::Signalled;
            // Esc is checked again after the wait, so a user who gives up during the last try sees
            // no time-out message.
            if (term.takeEscape()) break;
            if (i == EthernetUdpTries && !answered)
                term.output().printLine("Time out waiting for UDP init", TermRed, 2);
        }
    }
    term.setDisplayMode(DisplayRing);
    return term.udpAcknowledged();
}

// With a remote relay open, 0 means that the request was passed on, not that a connection exists.
// Otherwise the settings are copied under the queue lock and the slow connecting is done without
// it.
int COMHAND::openSocket() {
    if (remoteRelayOpen()) {
        sendRemoteRequest(RelayRequestReconnect{1, 0, 0});
        return 0;
    }
    if (!in_->ethernet) return ComNotAvailable;
    ComSetupRecord r;
    {
        std::lock_guard q(queueMutex_);
        r = in_->active;
    }
    // The address may fill its whole field without a terminating zero, hence the bounded length.
    const std::string ip(r.ipAddress, strnlen(r.ipAddress, ComIpAddressSize));
    const int port = r.ipPort;
    const bool udp = r.protocol == 1;
    MySocket& s = in_->ethernet->socket;
    bool usable = false;
    if (udp && port != EthernetPlainPort) {
        if (udpHandshake(ip, port, r.localPort)) {
            s.setTarget(ip, port);
            if (s.resolveHost()) s.finishConnect();
            usable = s.isOpen();
        } else {
            s.closeAll();
        }
    } else {
        s.connectTo(ip, port, r.tcpNoDelay, r.localPort, udp ? SocketUdp : SocketTcp, SocketRaw);
        usable = s.isOpen();
        if (!usable)
            in_->ethernet->terminal.output().printLine(
                ethFormat("Fail to connect %ld ->%s:%hu %s", static_cast<long>(s.id()), ip.c_str(),
                          static_cast<unsigned short>(port), udp ? "UDP" : "TCP")
                    .c_str(),
                TermRed, 2);
        // Set even when the first connect failed. The handshake branch does not touch this
        // setting.
        s.setAutoReconnect(true);
    }
    setSocketConnected(usable);
    return usable ? 0 : ComNoEthernet;
}

// The flag travels in the UDP close request. After that request, close == 0 leaves the socket open
// and its connected state as it was; for TCP or the plain port close is ignored and the socket is
// shut in any case.
void COMHAND::disconnectSocket(int flag, int close) {
    if (remoteRelayOpen()) {
        sendRemoteRequest(RelayRequestReconnect{0, flag, close});
        return;
    }
    if (!in_->ethernet) return;
    MySocket& s = in_->ethernet->socket;
    EternetCore& term = in_->ethernet->terminal;
    if (s.isOpen() && s.protocol() == SocketUdp && s.targetPort() != EthernetPlainPort) {
        // Host and port are read before setTarget overwrites them; the close request still has to
        // name the data port.
        const std::string ip = s.targetHost();
        const int port = s.targetPort();
        s.setTarget(ip, UdpDevicePort);
        if (!s.resolveHost()) {
            term.output().printLine(ethFormat("Fail to disconnect %ld ->%s:%hu %s", static_cast<long>(s.id()),
                                              ip.c_str(), static_cast<unsigned short>(port), "UDP")
                                        .c_str(),
                                    TermRed, 2);
        } else {
            s.finishConnect();
            term.setDisplayMode(DisplayUdpRecords);
            bool answered = false;
            for (int i = 0; i < EthernetUdpCloseTries && !answered; ++i) {
                term.answerEvent().reset();
                s.sendToTarget(udpCloseRequest(static_cast<uint16_t>(port), static_cast<uint16_t>(flag)));
                // The shorter wait counts, so a long setUdpTryWaitMs cannot stretch closing beyond
                // its own limit per try.
                answered = term.answerEvent().wait(std::min(in_->udpTryWaitMs, EthernetUdpCloseWaitMs)) ==
                           plat::WaitResult::Signalled;
            }
            if (!answered) term.output().printLine("Time out waiting for UDP close", TermRed, 2);
            term.setDisplayMode(DisplayRing);
        }
        s.setTarget(ip, 0);
        if (close == 0) return;
    }
    setSocketConnected(false);
    // Reconnecting is switched off first, so that the close is not taken for a lost link and
    // undone.
    s.setAutoReconnect(false);
    s.closeAll();
}

void COMHAND::connectEthernet(const std::string& ip, int port, int localPort, int protocol, int flag) {
    if (remoteRelayOpen()) {
        sendRemoteRequest(RelayRequestTarget{ip, port, localPort, protocol, flag});
        return;
    }
    ComSetupRecord r;
    {
        std::lock_guard q(queueMutex_);
        r = in_->active;
    }
    const std::string oldIp(r.ipAddress, strnlen(r.ipAddress, ComIpAddressSize));
    // A live link is dropped for a new host, a new local port, or a move to or from the plain
    // port. Going from 10002 to 10003 keeps it, while 10001 to 10002 drops it.
    if (in_->ethernet && in_->ethernet->socket.linkUp() &&
        (oldIp != ip || r.localPort != localPort ||
         (r.ipPort == EthernetPlainPort) != (port == EthernetPlainPort)))
        disconnectSocket(flag, 1);
    std::snprintf(r.ipAddress, sizeof r.ipAddress, "%s", ip.c_str());
    r.ipPort = port;
    r.localPort = static_cast<int16_t>(localPort);
    r.protocol = static_cast<int16_t>(protocol);
    r.mode = ModeEthernet;
    if (!in_->ethernet) {
        applyComSetup(r);
        return;
    }
    {
        std::lock_guard q(queueMutex_);
        // Must be stored before openSocket, which takes its target from the active record.
        in_->active = r;
        in_->edited = r;
    }
    openSocket();
    postStatus(MsgStatusSettings, 0);
    startSession();
    onOpened();
    refreshSlaves(0, ComSlaveCount);
    onIdle();
}

void COMHAND::closeEthernet() {
    if (!in_->ethernet) return;
    // Outside the queue lock: the socket's threads may be waiting for it.
    in_->ethernet->socket.setAutoReconnect(false);
    in_->ethernet->socket.closeAll();
}

// With sync protection the start bytes run on per slave: an answer that lies
// beyond the newest request, counted from the one awaited, answers none of
// them (it came after its request was given up).
void COMHAND::onStartByteMismatch(int slave) {
    SlaveRing& ring = in_->rings[slave];
    const uint8_t e = ring.entries[ring.answer].frame[0];
    const uint8_t r = rx_[0];
    if (in_->active.syncProtection != 0 && (r & 0x80) != 0) {
        // The head is the next free entry, so the newest request lies one before it; adding the
        // ring size first keeps head 0 from giving a negative index.
        const int newest = (ring.head + ComRingEntries - 1) % ComRingEntries;
        const uint8_t q = ring.entries[newest].frame[0];
        // Distances are taken modulo 128 so that they survive the wrap. Awaiting 0xFE with newest
        // 0x81, the newest is 3 ahead: an answer 0x85 is 7 ahead and is merely counted, while 0x80
        // is 2 ahead and is reported as a start byte error.
        if (((r - e) & 0x7F) > ((q - e) & 0x7F)) {
            countStatus(StatWriteTimeout);
            return;
        }
    }
    countStatus(StatStartByte);
    // Slave 0 is reported as -1 unless an EtherCAT link is in use; other slaves keep their number.
    onLinkEvent(0, LinkStartByte, slave == 0 && in_->ecatLink == nullptr ? -1 : slave);
}

// Read when openEthernet builds the session, so it has to be set before that.
void COMHAND::setEthernetOutput(TermOutput* out) {
    in_->ethernetOutput = out;
}

void COMHAND::setUdpTryWaitMs(int ms) {
    in_->udpTryWaitMs = ms;
}
