// The driver's network relays: the local relay that serves other copies of
// the program, and the remote relay that is this driver's link when the
// controllers belong to another copy.
//
// Remote side: every answered request carries a relay byte (a running count,
// bit 7 the batch flag) in front of its sum, and its ring entry expects that
// byte back in place of a start byte. Local side: a client's request is
// queued with the user word 0x10000 + tag x 256 + client; its answer goes
// back to that client with the tag put in again, or the relay error answer.
// The entry keeps the serial of the connection that asked: an answer that
// comes after it ended is dropped, so a later connection in the same slot
// never sees it.
//
// Lock order: relay lock, then the sockets' locks. The relay lock is taken
// under the queue lock (answers to clients), never the other way round.
#include <cstring>

#include "comm/comhand_internals.h"
#include "comm/comhand_relay.h"
#include "comm/ethernet_link.h"
#include "comm/net_setup_file.h"
#include "platform/sys/log.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/settings.h"

namespace {

constexpr const char* comhandRelayTag = "comrelay";
// The push of state words by slave and index ('E').
constexpr uint8_t comhandRelayWordPush = 0x45;

// The remote relay's link: frames go to the server once it has proved the
// secret; answers come from the terminal's ring.
class RemoteRelayLink : public EthernetLink {
  public:
    RemoteRelayLink(RemoteNetCore& terminal, MySocket& socket)
        : EthernetLink(terminal, socket), remote_(terminal) {}
    int send(std::span<const uint8_t> frame) override {
        if (!remote_.verified() || !socket().linkUp()) return LinkWriteFailed;
        socket().sendToTarget(frame);
        return 0;
    }

  private:
    RemoteNetCore& remote_;
};

} // namespace

// ---- the local relay ------------------------------------------------------------------------

void COMHAND::createLocalNet(bool) {
    {
        std::lock_guard r(in_->relayMutex);
        if (in_->localRelay) return;
        in_->localRelay = std::make_unique<LocalRelay>(*this, in_->relayOutput);
    }
    relayTerminalOpened(in_->localRelay->terminal, true);
    postStatus(MsgStatusSettings, 0);
    onOpened();
}

int COMHAND::openLocalNet(int port) {
    if (remoteRelayOpen()) return ComNotAvailable;
    if (port < 0) {
        std::string host;
        relayDialogTarget(host, port);
    }
    createLocalNet(false);
    MySocket& s = in_->localRelay->socket;
    if (!s.isOpen()) s.listenOn(port);
    return s.isOpen() ? 0 : ComNotAvailable;
}

int COMHAND::connectLocalNet() {
    plat::userPrompt().messageBox(
        "The local network relay serves other programs only; it cannot connect as a client.",
        "Connect to network", plat::MbOk | plat::MbIconWarning | plat::MbTopmost);
    return ComNotAvailable;
}

void COMHAND::closeLocalNet() {
    std::unique_ptr<LocalRelay> relay;
    {
        std::lock_guard r(in_->relayMutex);
        relay = std::move(in_->localRelay);
    }
    if (!relay) return;
    // The listener and the clients' threads end first; then no delivery can
    // reach the terminal any more. A request handed to the window is not
    // waited for: the window goes with the relay.
    relay->terminal.abandonRequests();
    // Its closes of ended clients and its deadlines end before the socket closes.
    relay->terminal.detachSocket();
    relay->socket.closeAll();
    relay->socket.detachOwner();
    relayTerminalClosing(relay->terminal, true);
    relay.reset();
    postStatus(MsgStatusSettings, 0);
    onOpened();
}

void COMHAND::sendRelayError(uint32_t code, int clientId, uint8_t slaveByte, uint8_t tag, uint64_t asker) {
    std::lock_guard r(in_->relayMutex);
    if (!in_->localRelay) return;
    const auto answer = buildRelayError(code, slaveByte, in_->rs485.load(), tag);
    if (asker == 0)
        in_->localRelay->socket.sendToClient(clientId, answer);
    else
        in_->localRelay->terminal.answerClient(clientId, asker, answer, false);
}

void COMHAND::relayClientAnswer(int code, const ComRequest& entry, int slave) {
    const int client = static_cast<int>(entry.user & 0xFF);
    const auto tag = static_cast<uint8_t>(entry.user >> 8);
    if (code != 0) {
        sendRelayError(static_cast<uint32_t>(code), client, static_cast<uint8_t>(slave), tag, entry.asker);
        return;
    }
    std::array<uint8_t, ComMaxFrameBytes + 1> f{};
    const size_t n = std::min<size_t>(static_cast<size_t>(rx_[1]) + 1, ComMaxFrameBytes);
    std::memcpy(f.data(), rx_.data(), n);
    if (!appendRelayTag(f, tag)) return;
    std::lock_guard r(in_->relayMutex);
    if (in_->localRelay) in_->localRelay->terminal.answerClient(client, entry.asker, {f.data(), n + 1}, true);
}

void COMHAND::sendSetupToRelayClients() {
    std::array<uint8_t, ComSetupRecordSize> bytes;
    {
        std::lock_guard q(queueMutex_);
        bytes = encodeComSetup(in_->active);
    }
    std::lock_guard r(in_->relayMutex);
    if (!in_->localRelay) return;
    for (int c = 1; c < SocketClientSlots; ++c)
        if (in_->localRelay->terminal.clientVerified(c))
            in_->localRelay->socket.sendLong(SocCodeLong, RelaySetup, bytes, c);
}

void COMHAND::forwardToRelayClients() {
    std::lock_guard r(in_->relayMutex);
    if (!in_->localRelay || in_->localRelay->socket.clientCount() == 0) return;
    const size_t n = std::min<size_t>(static_cast<size_t>(rx_[1]) + 1, ComMaxFrameBytes);
    for (int c = 1; c < SocketClientSlots; ++c)
        if (in_->localRelay->terminal.clientVerified(c))
            in_->localRelay->socket.sendToClient(c, {rx_.data(), n});
}

void COMHAND::forwardWordToRelayClients(int slave, int wordIndex, uint16_t word) {
    if (!in_->rs485.load()) return;
    std::lock_guard r(in_->relayMutex);
    if (!in_->localRelay || in_->localRelay->socket.clientCount() == 0) return;
    std::array<uint8_t, 7> f{comhandRelayWordPush,
                             6,
                             static_cast<uint8_t>(slave),
                             static_cast<uint8_t>(wordIndex),
                             static_cast<uint8_t>(word & 0xFF),
                             static_cast<uint8_t>(word >> 8),
                             0};
    for (size_t i = 0; i < 6; ++i)
        f[6] = static_cast<uint8_t>(f[6] + f[i]);
    for (int c = 1; c < SocketClientSlots; ++c)
        if (in_->localRelay->terminal.clientVerified(c)) in_->localRelay->socket.sendToClient(c, f);
}

LocalNetCore* COMHAND::localNet() const {
    std::lock_guard r(in_->relayMutex);
    return in_->localRelay ? &in_->localRelay->terminal : nullptr;
}

MySocket* COMHAND::localNetSocket() const {
    std::lock_guard r(in_->relayMutex);
    return in_->localRelay ? &in_->localRelay->socket : nullptr;
}

// ---- the relays' clients --------------------------------------------------------------------

int COMHAND::relayClients(bool local, ClientPortEntry* entries) const {
    std::lock_guard r(in_->relayMutex);
    const MySocket* s = local ? (in_->localRelay ? &in_->localRelay->socket : nullptr)
                              : (in_->remoteRelay ? &in_->remoteRelay->socket : nullptr);
    return s != nullptr ? s->portsInUse(entries) : 0;
}

// Not under the relay lock: the pick tells the socket's owner under the
// socket's receive lock, and a receive thread takes the relay lock under that
// one. The relays come and go on this (the GUI) thread only.
void COMHAND::pickRelayClient(bool local, int id) {
    if (id <= 0) return;
    MySocket* s = local ? localNetSocket() : remoteNetSocket();
    if (s != nullptr) s->pickClient(id);
}

// ---- the remote relay -----------------------------------------------------------------------

int COMHAND::openRemoteNet(const std::string& host, int port) {
    closeLocalNet();
    if (!remoteRelayOpen()) {
        closeCommunication();
        clearLatchedErrors();
        {
            std::lock_guard q(queueMutex_);
            in_->active.mode = ModeRs232;
            in_->rs485.store(false);
            in_->relayCounter = 0;
            in_->relayNetFailed = false;
            in_->batchThreshold = 0;
            in_->batchFill = 0;
            in_->lastWriteError = 0;
        }
        {
            std::lock_guard r(in_->relayMutex);
            in_->remoteRelay = std::make_unique<RemoteRelay>(*this, in_->relayOutput);
        }
        relayTerminalOpened(in_->remoteRelay->terminal, false);
        {
            std::lock_guard q(queueMutex_);
            std::lock_guard s(in_->sendMutex);
            in_->link =
                std::make_unique<RemoteRelayLink>(in_->remoteRelay->terminal, in_->remoteRelay->socket);
            in_->media = MediaState{};
            in_->media.relay = true;
        }
        in_->closing.reset();
        in_->linkFailed.store(false);
        in_->portOpen.store(true);
        if (startReceiveThread() != 0)
            logError(comhandRelayTag, "no remote relay receive thread could be started");
        postStatus(MsgStatusSettings, 0);
        postToSetupWindow(MsgStatusSettings, 0, false);
    }
    MySocket& s = in_->remoteRelay->socket;
    if (!s.isOpen()) s.connectTo(host, port, 0, 0, SocketTcp, SocketFramed);
    s.setAutoReconnect(true);
    startSession();
    onOpened();
    return s.isOpen() ? 0 : ComNoRemote;
}

int COMHAND::startRemoteNet() {
    std::string host;
    int port = 0;
    relayDialogTarget(host, port);
    return openRemoteNet(host, port);
}

void relayDialogTarget(std::string& host, int& port) {
    host = "127.0.0.1";
    port = RelayDefaultPort;
    if (NetSetupState state; loadNetSetupFile(1 << 15, 1 << 15, state)) {
        if (!state.history.empty() && !state.history[0].empty()) host = state.history[0];
        if (state.havePort) {
            const int p = std::atoi(state.port.c_str());
            if (p > 0 && p < 65536) port = p;
        }
    }
}

void COMHAND::closeRemoteNet() {
    if (!remoteRelayOpen()) return;
    closeCommunication();
    postToSetupWindow(MsgStatusSettings, 0, false);
    onOpened();
}

bool COMHAND::remoteRelayOpen() const {
    std::lock_guard r(in_->relayMutex);
    return in_->remoteRelay != nullptr;
}

RemoteNetCore* COMHAND::remoteNet() const {
    std::lock_guard r(in_->relayMutex);
    return in_->remoteRelay ? &in_->remoteRelay->terminal : nullptr;
}

bool COMHAND::remoteRelayConnected() const {
    std::lock_guard q(queueMutex_);
    return in_->media.relay && in_->media.relayConnected;
}

MySocket* COMHAND::remoteNetSocket() const {
    std::lock_guard r(in_->relayMutex);
    return in_->remoteRelay ? &in_->remoteRelay->socket : nullptr;
}

ComSetupRecord COMHAND::relaySetup() const {
    std::lock_guard q(queueMutex_);
    return relaySetup_;
}

void COMHAND::sendRemoteRequest(const RelayRequest& request) {
    std::lock_guard r(in_->relayMutex);
    if (!in_->remoteRelay || !in_->remoteRelay->terminal.verified()) return;
    const auto data = encodeRelayRequest(request, relayGuard());
    in_->remoteRelay->socket.sendLong(SocCodeLong, static_cast<uint8_t>(relayRequestSubCode(request)), data,
                                      -1);
}

void COMHAND::remoteRelayVerified(bool verified) {
    {
        std::lock_guard q(queueMutex_);
        if (!in_->media.relay) return;
        in_->media.relayConnected = verified;
        // What was under way went to the far side's old connection.
        if (!verified) failPending(0, ComSlaveCount, ComNoRemote);
    }
    postStatus(MsgStatusSettings, 0);
    postToSetupWindow(MsgStatusSettings, 0, true);
    if (!verified) {
        onSlavesChanged();
        return;
    }
    refreshSlaves(0, ComSlaveCount);
    onIdle();
    onIdle();
    sendRemoteRequest(RelayRequestSendSetup{});
}

// Called by closeCommunication: the socket outside the queue lock (its
// threads may wait for that lock), the relay once the link is closed.
void COMHAND::closeRemoteRelaySocket() {
    MySocket* s = remoteNetSocket();
    if (s == nullptr) return;
    s->setAutoReconnect(false);
    s->closeAll();
}

void COMHAND::dropRemoteRelay() {
    std::unique_ptr<RemoteRelay> relay;
    {
        std::lock_guard r(in_->relayMutex);
        relay = std::move(in_->remoteRelay);
    }
    if (!relay) return;
    relay->socket.detachOwner();
    relayTerminalClosing(relay->terminal, false);
}

// ---- requests and answers through the remote relay ---------------------------------------

void COMHAND::stampRelayByte(ComFrame& work, ComRequest& entry, bool& batch) {
    if (!relayExpectsAnswer(work[3])) return;
    const auto tag = static_cast<uint8_t>((in_->relayCounter & 0x7F) | (batch ? RelayTagBatchBit : 0));
    if (!insertRelayByte(work, tag)) return;
    ++in_->relayCounter;
    entry.frame[0] = tag;
    batch = false;
}

void COMHAND::completeRelayReceived(int code) {
    if (code != 0) {
        onLinkEvent(0, code, -1);
        return;
    }
    int answerCode = 0;
    const bool report = rx_[0] == RelayErrorStart;
    if (report) {
        countStatus(StatRelayError);
        const auto e = decodeRelayError({rx_.data(), static_cast<size_t>(rx_[1]) + 1});
        answerCode = e ? static_cast<int>(e->code) : ComNoRemote | static_cast<int>(RelayErrorFlag);
        if (!in_->relayNetFailed) showMessage("Network no Ans", "", 1, 0, 0);
        in_->relayNetFailed = true;
    } else if (in_->relayNetFailed) {
        in_->relayNetFailed = false;
        showMessage("Network ok", "", 3, 0, 0);
    }
    const int slave = report ? rx_[2] & 0x1F : frameSlave();
    bool handled = false;
    if (report || (rx_[0] & FrameSyncBit) != 0) {
        uint8_t tag = 0;
        if (!removeRelayTag({rx_.data(), static_cast<size_t>(rx_[1]) + 1}, tag)) return;
        SlaveRing& ring = in_->rings[slave];
        if (ring.answer == ring.head || ring.entries[ring.answer].frame[0] != tag) {
            countStatus(StatRelaySequence);
            onLinkEvent(0, LinkRelaySequence, -1);
            return;
        }
    } else {
        handled = unsolicitedCheck(slave);
    }
    SlaveRing& ring = in_->rings[slave];
    if (handled || ring.answer == ring.head) return;
    ComRequest& entry = ring.entries[ring.answer];
    in_->lastAnswer = Clock::now();
    const int index = ring.answer;
    ring.answer = nextRingIndex(ring.answer);
    if (ring.send == index) ring.send = ring.answer;
    storeCompletion(entry, answerCode, slave);
}

void COMHAND::setRelayOutput(TermOutput* out) {
    in_->relayOutput = out;
}
