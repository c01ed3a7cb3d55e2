#pragma once
// The USB link's window "USB ver 0.02": a terminal without commands in which
// the link reports what it finds and does (devices, opens, removals, errors).
// UsbWindowLink is the driver's link of transport mode 5 together with that
// window: the window lives as long as the link, and a close request only
// hides it. Hotplug events of the backend come to the GUI thread through the
// window. GUI thread, except the link's reads and writes.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "comm/link.h"
#include "comm/ui/terminal.h"
#include "comm/usb_driver_link.h"

constexpr const char* UsbWindowTitle = "USB ver 0.02";
constexpr const char* UsbWindowStateFile = "usb.sav";
constexpr plat::Colorref UsbWindowBackground = plat::rgb(255, 240, 200);
// Posted to the window: run the hotplug events queued for the GUI thread.
constexpr unsigned UsbWindowEventMessage = 1035;

class UsbWindow : public TermCom {
  public:
    UsbWindow();
    ~UsbWindow() override;
    // The terminal at 100,100-500,400, its state from "usb.sav", the print
    // ring (250 lines, 200 ms); shown when `show` is set.
    bool open(bool show);
    // Any thread: runs `work` on the window's thread.
    void runOnGui(std::function<void()> work);
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    std::mutex queueMutex_;
    std::vector<std::function<void()>> queue_;
};

class UsbWindowLink : public Link {
  public:
    // `makeBackend` gets the GUI-thread runner for the backend's hotplug events.
    using BackendFactory =
        std::function<std::shared_ptr<UsbBackend>(std::function<void(std::function<void()>)> toGui)>;
    // Null when the window cannot be made. Starts the link (loads the
    // library, looks for the adapter and opens it).
    static std::unique_ptr<UsbWindowLink> make(const BackendFactory& makeBackend, bool show);
    ~UsbWindowLink() override;

    UsbWindow& window() { return *window_; }
    UsbLink& usb() { return link_->usb(); }

    int open() override { return link_->open(); }
    int send(std::span<const uint8_t> frame) override { return link_->send(frame); }
    int receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) override {
        return link_->receive(buf, timeout, got);
    }
    void interrupt() override { link_->interrupt(); }
    void close() override { link_->close(); }
    void purge() override { link_->purge(); }
    bool deviceReady() const override { return link_->deviceReady(); }

  private:
    UsbWindowLink() = default;
    // The window outlives the link that prints to it.
    std::unique_ptr<UsbWindow> window_;
    std::unique_ptr<UsbDriverLink> link_;
};
