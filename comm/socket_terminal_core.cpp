#include "comm/socket_terminal_core.h"

#include <cstdio>

SocketTerminalCore::SocketTerminalCore(int ringSize, TermOutput& out) : out_(&out), ring_(ringSize) {}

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
            const std::string host = socket_ != nullptr ? socket_->targetHost() : std::string();
            const uint16_t port = socket_ != nullptr ? static_cast<uint16_t>(socket_->targetPort()) : 0;
            fillUdpAnswerRecord(r, host, port, bytes);
            onUdpAnswer(r);
            break;
        }
        default:
            if (!ring_.feed(bytes)) out_.load()->printLine("### recived overflow ###", TermRed, 2);
            break;
    }
}

void SocketTerminalCore::postSocketMessage(uint32_t message, uintptr_t word, intptr_t value) {
    if (poster_) poster_(message, word, value);
    // Closing a peer's socket joins its receive thread: that waits for the
    // window's thread, never the receive thread that reports it.
    else if (message != SockMsgPeerClosed) handleSocketMessage(message, word, value);
}

void SocketTerminalCore::handleSocketMessage(uint32_t message, uintptr_t word, intptr_t value) {
    char line[300];
    switch (message) {
        case SockMsgError: out_.load()->printLine(socketErrorText(static_cast<int>(word)).c_str(), TermRed, 2); break;
        case SockMsgHostError: out_.load()->printLine(hostErrorText(static_cast<int>(word)).c_str(), TermRed, 2); break;
        case SockMsgAccepted:
            std::snprintf(line, sizeof line, "Accept connection from %s, (id=%ld)",
                          plat::dottedAddress(static_cast<uint32_t>(word)).c_str(), static_cast<long>(value));
            out_.load()->printLine(line, SockDarkRed, 2);
            break;
        case SockMsgConnected: out_.load()->printLine("Connected event", SockDarkBlue, 2); break;
        case SockMsgOutOfBand: out_.load()->printLine("Out of data", SockDarkRed, 2); break;
        case SockMsgListening: out_.load()->printLine("Listen", SockDarkRed, 2); break;
        case SockMsgPeerClosed:
            if (socket_ != nullptr) socket_->handlePeerClosed(static_cast<int>(word), reinterpret_cast<MySocket*>(value));
            break;
        default: break;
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
        std::lock_guard lock(waitMutex_);
        wait = connectWait_;
    }
    return wait ? wait(elapsedMs) : false;
}

void SocketTerminalCore::reconnectTick() {
    MySocket* s = socket_;
    if (s == nullptr || s->isOpen()) return;
    beforeReconnect();
    s->reconnectIfClosed();
}
