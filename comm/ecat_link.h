#pragma once
// The EtherCAT master behind the driver's link interface: a request frame is
// written into its slave's receive ring, and the receive loop's reads run the
// cyclic exchange and hand out the frames cut from the transmit rings. Each
// status scan that comes back (or goes unanswered three times) is told to
// `onScan` on the reading thread, and each frame dropped from a transmit ring
// (wrong slave 1, bad sum 5) to `onDropped` with the ring's slave.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "comm/ecat_master.h"
#include "comm/link.h"

class EcatLink : public Link {
  public:
    using DroppedFn = std::function<void(int result, int slave)>;
    EcatLink(std::unique_ptr<EtcMaster> master, std::function<void()> onScan, DroppedFn onDropped = {});
    ~EcatLink() override;

    // 0 when the adapter is open; ComNotAvailable otherwise.
    int open() override;
    int send(std::span<const uint8_t> frame) override;
    int receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) override;
    void interrupt() override;
    bool limitWait(std::chrono::milliseconds timeout) override;
    void close() override;

    EtcMaster& master() { return *master_; }

  private:
    using Clock = std::chrono::steady_clock;
    // The next exchange call's length in ms: up to the receive's deadline,
    // or to the limit a request set; -1 when that has passed.
    long nextSlice(std::chrono::milliseconds timeout, Clock::time_point deadline);
    std::unique_ptr<EtcMaster> master_;
    std::function<void()> onScan_;
    DroppedFn onDropped_;
    std::vector<uint8_t> pending_; // frame bytes handed out in part (receive thread)
    size_t pendingAt_ = 0;
    std::atomic<bool> interrupted_{false};
    std::atomic<int64_t> limit_{0}; // steady ns of a wait limit, 0 none
};
