#pragma once
// An adapter in the process: two byte queues (host to device, device to host)
// that a test or the simulator serves, with switches for the failures a real
// device shows (missing library, failed open, stall) and a count of the
// interfaces released, so that tests see the link free what it claimed.
#include "comm/usb_backend.h"

#include <deque>
#include <functional>

class FakeUsbBackend : public UsbBackend {
  public:
    static constexpr uint8_t BulkIn = 0x81;
    static constexpr uint8_t BulkOut = 0x02;

    // ---- switches (set before the link uses them) ----
    bool failLoad = false;
    bool failOpen = false;
    bool completeAtOnce = false; // a read that finds its bytes waiting finishes at once

    // ---- the device side; any thread ----
    void plug();                                     // one device appears, hotplug sink told
    void unplug();                                   // removed, open file closed by the link when told
    void touch();                                    // a change notification with the same list
    void deviceSend(std::span<const uint8_t> bytes); // device to host
    std::vector<uint8_t> takeHostBytes();            // host to device, taken out
    // Called (outside the lock) after each host write: the simulator's hook.
    void setOnHostWrite(std::function<void()> hook);
    // Called (outside the lock) when the host starts a read, on its thread.
    void setOnStartRead(std::function<void()> hook);

    int releasedInterfaces() const;
    int openCount() const;
    bool deviceOpen() const;

    // ---- UsbBackend ----
    std::string libraryName() const override { return "libusb-1.0.so.0"; }
    bool load(std::string& missingFunction, std::string& osText) override;
    int enumerate(std::vector<UsbDeviceRecord>& out, size_t maximum, std::string& errorText) override;
    bool openDevice(const std::string& path, int& failedStep, std::string& osText) override;
    bool querySpeed(uint8_t& speed) override;
    bool queryPipes(std::vector<UsbPipeInfo>& pipes, std::string& osText) override;
    UsbReadStart startRead(uint8_t pipe, std::span<uint8_t> buf, UsbWaitPair& pair) override;
    bool readResult(size_t& transferred) override;
    int write(uint8_t pipe, std::span<const uint8_t> bytes) override;
    void abortPipe(uint8_t pipe) override;
    void closeDevice() override;
    void releaseInterface() override;
    void setHotplugSink(UsbHotplugSink* sink) override;

  private:
    // Fills the pending read from the queue; true when it finished.
    bool serveLocked();
    void failPendingLocked();

    mutable std::mutex mutex_;
    bool present_ = false;
    bool open_ = false;
    bool claimed_ = false;
    std::deque<uint8_t> toHost_;
    std::vector<uint8_t> fromHost_;
    // the pending read
    std::span<uint8_t> readBuf_;
    UsbWaitPair* readPair_ = nullptr;
    bool readFailed_ = false;
    size_t readGot_ = 0;
    int released_ = 0;
    int opens_ = 0;
    UsbHotplugSink* sink_ = nullptr;
    std::function<void()> onHostWrite_;
    std::function<void()> onStartRead_;
};
