#pragma once
// The simulated EtherCAT line on a network interface (the far end of a veth
// pair): EtherCAT frames the master sends come in on a raw packet socket, run
// through the chain, and go back out with the returned source address. Frames
// that already went through a slave (our own, seen again) are ignored.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/sys/worker_thread.h"
#include "tools/simctl/ecat_chain.h"

namespace sim {

class EcatRawServer {
  public:
    explicit EcatRawServer(EcatChain& chain);
    ~EcatRawServer();
    EcatRawServer(const EcatRawServer&) = delete;
    EcatRawServer& operator=(const EcatRawServer&) = delete;

    // 0, or errno (the interface is missing, or no right to raw sockets).
    int open(const std::string& interface);
    void close();
    // Answers only, with no slave processing: each frame is sent straight
    // back with the returned source (the reference peer of the benchmark).
    void setEchoOnly(bool on) { echoOnly_.store(on); }
    // Every returned frame leaves this long after its frame came in (the
    // line's delay fault); frames stay in order.
    void setDelay(std::chrono::milliseconds delay) { delayMs_.store(delay.count()); }
    // Frames sent back at once (no delay set) so far, and the time from taking
    // each in to having sent it back, summed: the simulated line's own share
    // of a round trip.
    uint64_t framesAnswered() const { return answered_.load(); }
    int64_t answerNs() const { return answerNs_.load(); }

  private:
    void readerLoop();
    void sendBack(const Bytes& frame);

    EcatChain& chain_;
    int fd_ = -1;
    int ifindex_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> echoOnly_{false};
    std::atomic<int64_t> delayMs_{0};
    std::atomic<uint64_t> answered_{0};
    std::atomic<int64_t> answerNs_{0};
    plat::WorkerThread reader_;
};

} // namespace sim
