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
        switch (link_.receive(buf, timeout, got)) {
            case sim::LinkOk: return LinkOk;
            case sim::LinkTimeout: return LinkNoAnswer;
            case sim::LinkAborted: return LinkAbort;
            default: return LinkReadFail;
        }
    }
    void interrupt() override { link_.interrupt(); }
    bool limitWait(std::chrono::milliseconds timeout) override {
        link_.limitWait(timeout);
        return true;
    }
    void close() override { link_.close(); }

  private:
    sim::InProcLink link_;
};
