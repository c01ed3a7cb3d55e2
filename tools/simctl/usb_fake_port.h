#pragma once
// The simulated network behind the in-process USB adapter: what the host
// writes to the adapter runs through the engine, the engine's answers and
// pushes come back as the adapter's bulk-in bytes. One pump thread, joined on
// destruction.
#include <memory>

#include "comm/usb_fake_backend.h"
#include "platform/sys/worker_thread.h"
#include "tools/simctl/transports.h"

namespace sim {

class SimUsbPort {
  public:
    SimUsbPort(SimEngine& engine, std::shared_ptr<FakeUsbBackend> device);
    ~SimUsbPort();
    SimUsbPort(const SimUsbPort&) = delete;
    SimUsbPort& operator=(const SimUsbPort&) = delete;

  private:
    std::shared_ptr<FakeUsbBackend> device_;
    InProcLink link_;
    plat::WorkerThread pump_;
};

} // namespace sim
