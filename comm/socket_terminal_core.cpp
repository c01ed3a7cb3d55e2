/*
 * Turns the bytes a socket delivers into ring contents, dump lines or device answer records, and
 * its events into printed lines or client closes. Events go to the poster when one is set and are
 * otherwise handled on the calling thread. The exception is a client's close without a poster,
 * which is queued for a closer thread started at the first need. detachSocket ends that thread
 * before it clears the socket pointer that the other methods load.
 */
#include "comm/socket_terminal_core.h"

#include <cstdio>

SocketTerminalCore::SocketTerminalCore(int ringSize, TermOutput& out) : out_(&out), ring_(ringSize) {}

SocketTerminalCore::~SocketTerminalCore() {
    SocketTerminalCore::detachSocket();
}

void SocketTerminalCore::detachSocket() {
    {
        // The flag is set under the mutex so that the closer cannot test it, miss the wake and
        // then sleep on. Closes still queued are dropped.
        std::lock_guard g(closerMutex_);
        closerStopping_ = true;
        closing_.clear();
    }
    closerWake_.notify_all();
    (void)closer_.joinFor(-1);
    // Cleared only after the join: a close under way has already loaded the pointer and goes on
    // using the socket until it ends.
    socket_.store(nullptr);
}

void SocketTerminalCore::closeLater(int id, uint64_t serial) {
    std::lock_guard g(closerMutex_);
    if (closerStopping_) return;
    closing_.emplace_back(id, serial);
    // A refused start is tried again with the next close; until then the
    // closes wait in the queue.
    if (!closer_.started())
        (void)closer_.start([this] {
            closerLoop();
            return 0;
        });
    closerWake_.notify_one();
}

void SocketTerminalCore::closerLoop() {
    std::unique_lock lock(closerMutex_);
    for (;;) {
        // The condition is tested before the first sleep, so an entry queued before this thread
        // got here is not missed. A stop goes before queued closes.
        closerWake_.wait(lock, [this] { return closerStopping_ || !closing_.empty(); });
        if (closerStopping_) return;
        const auto [id, serial] = closing_.front();
        closing_.pop_front();
        // closeClient joins the client's receive thread, which may itself be waiting for this
        // mutex in closeLater, so holding the lock here could deadlock.
        lock.unlock();
        // The slot may have been emptied and taken again meanwhile (all
        // clients closed): only the connection that reported goes.
        MySocket* s = socket_.load();
        if (s != nullptr && s->clientSerial(id) == serial) s->closeClient(id);
        lock.lock();
    }
}

void SocketTerminalCore::onSocketData(std::span<const uint8_t> bytes) {
    switch (ring_.displayMode()) {
    case DisplayHexDump: {
        std::vector<UdpLine> lines;
        appendHexDump(bytes, lines);
        for (const auto& l : lines)
            out_.load()->printLine(l.text.c_str(), l.colour, 2);
        break;
    }
    case DisplayUdpRecords: {
        UdpAnswerRecord r;
        // Loaded once, as a detach may clear the pointer between two uses. Without a socket the
        // record gets an empty host and port 0.
        MySocket* s = socket_.load();
        const std::string host = s != nullptr ? s->targetHost() : std::string();
        const uint16_t port = s != nullptr ? static_cast<uint16_t>(s->targetPort()) : 0;
        fillUdpAnswerRecord(r, host, port, bytes);
        onUdpAnswer(r);
        break;
    }
    default:
        // feed may call a waiting reader's frame handler on this thread before it returns.
        if (!ring_.feed(bytes)) out_.load()->printLine("### recived overflow ###", TermRed, 2);
        break;
    }
}

// For a close without a poster the connection's serial is read here, at the report, so that the
// closer can tell it from a later connection with the same id. Id 0 or a null value queues
// nothing.
void SocketTerminalCore::postSocketMessage(uint32_t message, uintptr_t word, intptr_t value) {
    std::function<void(uint32_t, uintptr_t, intptr_t)> poster;
    {
        // Copied under the lock and called outside it, so a poster may call setPoster without
        // deadlock.
        std::lock_guard g(posterMutex_);
        poster = poster_;
    }
    if (poster)
        poster(message, word, value);
    else if (message != SockMsgPeerClosed)
        handleSocketMessage(message, word, value);
    // A client's slot is freed whatever owns the socket (the one of id 0
    // closes with the next connect).
    else if (word > 0 && value != 0)
        closeLater(static_cast<int>(word), reinterpret_cast<MySocket*>(value)->serial());
}

// The meaning of word and value depends on the message: an accept carries the peer's address and
// the client id, a peer's close carries the client id and a MySocket pointer cast to an integer.
void SocketTerminalCore::handleSocketMessage(uint32_t message, uintptr_t word, intptr_t value) {
    char line[300];
    switch (message) {
    case SockMsgError:
        out_.load()->printLine(socketErrorText(static_cast<int>(word)).c_str(), TermRed, 2);
        break;
    case SockMsgHostError:
        out_.load()->printLine(hostErrorText(static_cast<int>(word)).c_str(), TermRed, 2);
        break;
    case SockMsgAccepted:
        std::snprintf(line, sizeof line, "Accept connection from %s, (id=%ld)",
                      plat::dottedAddress(static_cast<uint32_t>(word)).c_str(), static_cast<long>(value));
        out_.load()->printLine(line, SockDarkRed, 2);
        break;
    case SockMsgConnected:
        out_.load()->printLine("Connected event", SockDarkBlue, 2);
        break;
    case SockMsgOutOfBand:
        out_.load()->printLine("Out of data", SockDarkRed, 2);
        break;
    case SockMsgListening:
        out_.load()->printLine("Listen", SockDarkRed, 2);
        break;
    case SockMsgPeerClosed:
        // A close still in the window's queue after detachSocket finds null here and is dropped.
        if (MySocket* s = socket_.load(); s != nullptr)
            s->handlePeerClosed(static_cast<int>(word), reinterpret_cast<MySocket*>(value));
        break;
    default:
        break;
    }
}

void SocketTerminalCore::startSocketTimer(int id, int periodMs) {
    if (poster_) poster_(SocketTimerMessage, static_cast<uintptr_t>(id), periodMs);
}

void SocketTerminalCore::killSocketTimer(int id) {
    if (poster_) poster_(SocketTimerMessage, static_cast<uintptr_t>(id), 0);
}

bool SocketTerminalCore::onConnectWait(long elapsedMs) {
    std::function<bool(long)> wait;
    {
        // The callback runs on a copy, outside the lock, so a slow one does not hold up
        // setConnectWait.
        std::lock_guard lock(waitMutex_);
        wait = connectWait_;
    }
    return wait ? wait(elapsedMs) : false;
}

void SocketTerminalCore::reconnectTick() {
    MySocket* s = socket_;
    if (s == nullptr || s->isOpen()) return;
    // The hook runs only when a closed socket is attached, just before the attempt to connect.
    beforeReconnect();
    s->reconnectIfClosed();
}
