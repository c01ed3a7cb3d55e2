#include "tools/simctl/usb_fake_port.h"

#include <array>

namespace sim {

SimUsbPort::SimUsbPort(SimEngine& engine, std::shared_ptr<FakeUsbBackend> device)
    : device_(std::move(device)), link_(engine) {
    link_.open();
    device_->setOnHostWrite([this] {
        const auto bytes = device_->takeHostBytes();
        if (!bytes.empty()) link_.send(bytes);
    });
    pump_ = std::thread([this] {
        std::array<uint8_t, 1024> buf{};
        for (;;) {
            size_t got = 0;
            const int rc = link_.receive(buf, std::chrono::milliseconds(-1), got);
            if (got > 0) device_->deviceSend({buf.data(), got});
            if (rc != LinkOk) break;
        }
    });
}

SimUsbPort::~SimUsbPort() {
    device_->setOnHostWrite(nullptr);
    link_.interrupt();
    link_.close();
    pump_.join();
}

} // namespace sim
