#pragma once
// The simulator's in-process link behind the driver's link interface: the
// fastest way to put the communication driver in front of simctl, for tests
// and benchmarks.
#include <chrono>
#include <cstdint>
#include <span>

#include "comm/link.h"
#include "tools/simctl/transports.h"

class SimInProcLink : public Link {
  public:
    explicit SimInProcLink(sim::SimEngine& engine, bool halfDuplex = false) : link_(engine, halfDuplex) {}
    int open() override { return link_.open(); }
    int send(std::span<const uint8_t> frame) override {
        return link_.send(frame) == sim::LinkOk ? 0 : LinkWriteFailed;
    }
    int receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) override {
        return linkCode(link_.receive(buf, timeout, got));
    }
    // The receive loop lets go of its gate while it waits for a frame's first
    // bytes; a caller that took them meanwhile leaves it nothing to read, and
    // it waits again for the time left.
    int receiveAtFrameStart(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got,
                            LinkGate& gate) override {
        got = 0;
        using Clock = std::chrono::steady_clock;
        const auto until = Clock::now() + timeout;
        for (;;) {
            gate.leave();
            const bool ready = link_.waitReadable(timeout);
            if (!gate.enter()) return LinkOk;
            if (!ready) return LinkNoAnswer;
            const int rc = link_.takeReadable(buf, got);
            if (rc != sim::LinkTimeout) return linkCode(rc);
            if (timeout.count() < 0) continue;
            timeout = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (timeout.count() <= 0) return LinkNoAnswer;
        }
    }
    bool assists() const override { return true; }
    int assistReceive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) override {
        return linkCode(link_.assistReceive(buf, timeout, got));
    }
    bool reserveOwnFrames() override { return link_.reserve(); }
    void releaseOwnFrames() override { link_.release(); }
    void interrupt() override { link_.interrupt(); }
    bool limitWait(std::chrono::milliseconds timeout) override {
        link_.limitWait(timeout);
        return true;
    }
    void close() override { link_.close(); }

  private:
    static int linkCode(int simCode) {
        switch (simCode) {
        case sim::LinkOk:
            return LinkOk;
        case sim::LinkTimeout:
            return LinkNoAnswer;
        case sim::LinkAborted:
            return LinkAbort;
        default:
            return LinkReadFail;
        }
    }
    sim::InProcLink link_;
};
