#pragma once
// The headless part of a socket terminal: the owner of a MySocket that keeps
// the received bytes in its ring for the driver (display mode 0), shows them
// as a hex dump (mode 1) or makes them device answer records (mode 2). Lines
// go to a TermOutput that queues them (any thread); window messages to a
// poster the window supplies.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "comm/my_socket.h"
#include "comm/socket_ring.h"
#include "comm/term_core.h"
#include "platform/sys/worker_thread.h"

// Posted to the terminal's window for a timer its socket starts or kills:
// the timer's id, its period in milliseconds (0: kill it).
constexpr uint32_t SocketTimerMessage = 1036;
constexpr int SocketReconnectTimer = 0;
constexpr int SocketWaitTimer = 2;

class SocketTerminalCore : public SocketOwner {
  public:
    // out: where lines go until setOutput() names another (the window).
    SocketTerminalCore(int ringSize, TermOutput& out);
    ~SocketTerminalCore() override;
    SocketTerminalCore(const SocketTerminalCore&) = delete;
    SocketTerminalCore& operator=(const SocketTerminalCore&) = delete;
    void setOutput(TermOutput& out) { out_.store(&out); }
    TermOutput& output() const { return *out_.load(); }
    // The window's message queue (messages 2024-3024); without it they are
    // handled at once (headless use), but for the close of a client's
    // connection, which runs on the terminal's closer thread.
    void setPoster(std::function<void(uint32_t, uintptr_t, intptr_t)> poster) {
        std::lock_guard g(posterMutex_);
        poster_ = std::move(poster);
    }

    void attach(MySocket* socket) { socket_.store(socket); }
    MySocket* socket() const { return socket_.load(); }
    // The socket is going (before it is destroyed): nothing this terminal
    // runs touches it once this returns.
    virtual void detachSocket();
    SocketRing& ring() { return ring_; }
    int getFrame(uint8_t* buffer, plat::Event* event, SocketFrameHandler* handler = nullptr) {
        return ring_.getFrame(buffer, event, handler);
    }
    void setDisplayMode(int mode) { ring_.setDisplayMode(mode); }
    int displayMode() const override { return ring_.displayMode(); }

    void onSocketData(std::span<const uint8_t> bytes) override;
    void postSocketMessage(uint32_t message, uintptr_t word, intptr_t value) override;
    void printSocketLine(const std::string& text, uint32_t colour) override {
        out_.load()->printLine(text.c_str(), colour, 2);
    }
    // A posted message on the window's thread: its line, or the close of a client.
    void handleSocketMessage(uint32_t message, uintptr_t word, intptr_t value);

    // The socket's timers go to the window (none headless).
    void startSocketTimer(int id, int periodMs) override;
    void killSocketTimer(int id) override;
    // Every 100 ms of a waiting connect: the window shows the wait and may
    // end it (Escape, Cancel, the connect time-out).
    void setConnectWait(std::function<bool(long)> wait) {
        std::lock_guard lock(waitMutex_);
        connectWait_ = std::move(wait);
    }
    bool onConnectWait(long elapsedMs) override;
    // Timer 0: connects the socket again when it is closed.
    virtual void reconnectTick();
    virtual void beforeReconnect() {}

  protected:
    std::atomic<TermOutput*> out_;

  private:
    // Closing a client joins its receive thread, which is the one reporting
    // the close: without a window the close runs on a thread of its own.
    void closeLater(int id, uint64_t serial);
    void closerLoop();

    SocketRing ring_;
    std::atomic<MySocket*> socket_{nullptr};
    std::mutex posterMutex_;
    std::function<void(uint32_t, uintptr_t, intptr_t)> poster_;
    std::mutex closerMutex_;
    std::condition_variable closerWake_;
    std::deque<std::pair<int, uint64_t>> closing_; // client id, its connection's serial
    bool closerStopping_ = false;
    plat::WorkerThread closer_;
    std::mutex waitMutex_;
    std::function<bool(long)> connectWait_;
};
