#pragma once
// The USB link behind the driver's link interface: the receive loop reads
// whatever the adapter delivered, writes go to the bulk-out pipe.
#include "comm/link.h"
#include "comm/usb_link.h"

class UsbDriverLink : public Link {
  public:
    // Builds the USB link on the driver's wait pair; `out` (the link's
    // window) outlives it. Call usb().start() once the window exists.
    UsbDriverLink(std::shared_ptr<UsbBackend> backend, TermOutput& out);
    UsbLink& usb() { return *link_; }

    int open() override;
    int send(std::span<const uint8_t> frame) override;
    int receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) override;
    void interrupt() override;
    void close() override;
    void purge() override;
    bool deviceReady() const override { return link_->deviceOpen(); }

  private:
    UsbWaitPair pair_;
    std::unique_ptr<UsbLink> link_;
};
