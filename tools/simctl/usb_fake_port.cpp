/*
 * Joins a fake USB device to an in-process engine link: the device's host-write callback sends its
 * bytes into the link, and the pump thread hands what the link receives back to the device until a
 * receive fails.
 */
#include "tools/simctl/usb_fake_port.h"

#include <array>
#include <system_error>

namespace sim {

SimUsbPort::SimUsbPort(SimEngine& engine, std::shared_ptr<FakeUsbBackend> device)
    : device_(std::move(device)), link_(engine) {
    link_.open();
    // Started before the host can write, so that a refused thread leaves no
    // callback on the device.
    if (!pump_.start([this] {
            std::array<uint8_t, 1024> buf{};
            for (;;) {
                size_t got = 0;
                const int rc = link_.receive(buf, std::chrono::milliseconds(-1), got);
                if (got > 0) device_->deviceSend({buf.data(), got});
                if (rc != LinkOk) break;
            }
            return 0;
        }))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "simctl: no USB pump thread");
    device_->setOnHostWrite([this] {
        const auto bytes = device_->takeHostBytes();
        if (!bytes.empty()) link_.send(bytes);
    });
}

SimUsbPort::~SimUsbPort() {
    // The callback goes first so that no new host write enters a closing link; interrupt and close
    // then end the pump's waiting receive, which the join depends on.
    device_->setOnHostWrite(nullptr);
    link_.interrupt();
    link_.close();
    (void)pump_.joinFor(-1);
}

} // namespace sim
