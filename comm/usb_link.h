#pragma once
// The USB link of transport mode 5: finds the adapter devices, opens one,
// finds its bulk pipes and gives the driver's receive loop whole-count reads
// and writes on them. It follows device arrival and removal (the hotplug sink
// calls arrive on the GUI thread) and reports what it finds and does as
// coloured lines on a terminal output.
//
// Handles the receive thread looks at (device open, interface claimed) are
// atomics; the GUI thread opens and closes, the receive thread notices a
// closed device as result 21 on its next read.
#include "comm/term_core.h"
#include "comm/usb_backend.h"

#include <atomic>
#include <memory>

constexpr int UsbReadOk = 0;
constexpr int UsbReadTimeout = 4;
constexpr int UsbReadFailed = 21;
constexpr int UsbReadAborted = 11;     // interrupt() woke the reader
constexpr int32_t UsbIdlePauseMs = 50; // readSome's pause while no device is open

constexpr uint32_t UsbDarkBlue = 0x640000; // RGB 0,0,100
constexpr uint32_t UsbPurple = 0x640064;   // RGB 100,0,100
constexpr uint32_t UsbBlack = 0;

class UsbLink : public UsbHotplugSink {
  public:
    // The backend may be shared with whoever serves it (the simulator).
    // `pair` is the driver's pair of wait handles; `out` where the link's
    // lines go. Both outlive the link.
    UsbLink(std::shared_ptr<UsbBackend> backend, UsbWaitPair& pair, TermOutput& out);
    ~UsbLink() override;
    UsbLink(const UsbLink&) = delete;
    UsbLink& operator=(const UsbLink&) = delete;

    // Creation: loads the library, registers for hotplug, then enumerates
    // and opens the selected device.
    void start();
    bool ready() const { return ready_; }
    bool deviceOpen() const { return fileOpen_.load(); }
    const std::vector<UsbDeviceRecord>& devices() const { return devices_; }
    int lastError() const { return lastError_; }

    // Receive thread. 0 all `count` bytes read, 4 time-out, 21 no device, a
    // failure or the device went away. The time-out (ms, negative: without
    // limit) is read through the pointer before each wait. `resume`: go on
    // with the read an earlier call left pending.
    int read(uint8_t* buffer, size_t count, const int32_t* timeoutMs, bool resume);
    // Receive thread: returns as soon as some bytes came (at most
    // buffer.size(); the rest is kept for the next call). The transfer runs
    // into the link's own buffer, so a read left pending by a time-out or an
    // interrupt never writes into a caller's buffer that has gone.
    int readSome(std::span<uint8_t> buffer, int32_t timeoutMs, size_t& got);
    // Any thread: wakes a waiting read (now or the next one) with 11.
    void interrupt();
    // 0 when the write went out, else the system error (ENODEV without device).
    int write(std::span<const uint8_t> bytes);
    // The receive thread (or before it runs): drains the bulk-in pipe.
    void purge();
    // Any thread: the next readSome() drops the bytes it holds back.
    void requestPurge() { purgeRequested_.store(true); }
    void reconnect();
    // The link is being closed: stops following devices, closes the device
    // and releases its interface (the same as destruction).
    void close();
    void disconnect();
    // Device events since the last call (the count is reset).
    int takeDeviceEvents() { return deviceEvents_.exchange(0); }

    // UsbHotplugSink (GUI thread).
    void devicesChanged() override;
    void deviceRemoved() override;

  private:
    bool loadLibrary();
    void enumerateAndOpen();
    void openSelected(size_t index);
    void openDevice(const std::string& path);
    bool queryPipes();
    void closeOpenDevice();
    void print(const std::string& text, uint32_t colour);
    int waitPending(const int32_t* timeoutMs);

    std::shared_ptr<UsbBackend> backend_;
    UsbWaitPair& pair_;
    TermOutput& out_;
    bool ready_ = false;
    std::atomic<bool> fileOpen_{false};
    std::atomic<bool> interfaceClaimed_{false};
    uint8_t speed_ = 0;
    std::atomic<uint8_t> pipeIn_{0};
    std::atomic<uint8_t> pipeOut_{0};
    uint8_t pipeInterrupt_ = 0;
    std::vector<UsbDeviceRecord> devices_;
    size_t selected_ = 0;
    std::string errorText_;
    std::string osErrorText_;
    int lastError_ = 0;
    std::atomic<int> deviceEvents_{0};
    // the read left pending by read() (receive thread only)
    bool readPending_ = false;
    uint8_t* readPos_ = nullptr;
    size_t readLeft_ = 0;
    std::vector<uint8_t> someBuf_;  // readSome's transfer buffer
    std::vector<uint8_t> someHeld_; // bytes it moved beyond a caller's count
    bool somePending_ = false;
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> purgeRequested_{false};
};
