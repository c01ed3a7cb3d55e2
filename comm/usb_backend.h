#pragma once
// The USB adapter as the link sees it: a small platform layer of our own with
// one implementation per way of reaching the device (libusb on a real machine,
// an in-process fake served by the simulator in tests). Every call is made
// under the link's rules: enumerate/open/close on the GUI thread, reads and
// writes on the driver's receive thread; implementations guard their own state.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// One device exposing the adapter's interface class.
struct UsbDeviceRecord {
    std::string hardwareId;   // "USB\VID_%04X&PID_%04X"
    std::string path;         // what openDevice() takes
    std::string friendlyName; // the product string
    uint32_t instance = 0;
    bool operator==(const UsbDeviceRecord&) const = default;
};

constexpr size_t UsbMaxDevices = 10;

enum class UsbPipeType : uint8_t { Control, Isochronous, Bulk, Interrupt };
struct UsbPipeInfo {
    UsbPipeType type = UsbPipeType::Bulk;
    uint8_t id = 0; // bit 7 set: device to host
};

// The driver's pair of wait handles: the first is signalled when the pending
// read completes, the second wakes a waiting reader so that it can look
// whether the device is still there. Both reset when a wait takes them.
class UsbWaitPair {
  public:
    enum class Result { ReadDone, Wake, TimedOut };
    void signalRead();
    void signalWake();
    void clearRead();
    // timeoutMs < 0: without limit.
    Result wait(int32_t timeoutMs);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool read_ = false;
    bool wake_ = false;
};

// Where device arrival and removal are reported. The real backend posts them
// to the GUI thread; the fake calls them from the thread that plugs.
class UsbHotplugSink {
  public:
    virtual ~UsbHotplugSink() = default;
    virtual void devicesChanged() = 0;
    virtual void deviceRemoved() = 0;
};

enum class UsbReadStart { Pending, Completed, Failed };

class UsbBackend {
  public:
    virtual ~UsbBackend() = default;
    // The file the backend loads, for the error texts.
    virtual std::string libraryName() const = 0;
    // False when the library cannot be used: osText holds the system's reason,
    // missingFunction the first entry point that was not found (empty when
    // the library itself did not load).
    virtual bool load(std::string& missingFunction, std::string& osText) = 0;
    // 0 and up to `maximum` records, or an error code with errorText.
    virtual int enumerate(std::vector<UsbDeviceRecord>& out, size_t maximum, std::string& errorText) = 0;
    // Opens the device file (step 1) and claims its interface (step 2). On
    // failure `failedStep` is 1 or 2 and osText the system's reason.
    virtual bool openDevice(const std::string& path, int& failedStep, std::string& osText) = 0;
    virtual bool querySpeed(uint8_t& speed) = 0;
    // The endpoints of interface setting 0.
    virtual bool queryPipes(std::vector<UsbPipeInfo>& pipes, std::string& osText) = 0;
    // Starts a read of buf.size() bytes. Pending: `pair` gets signalRead() when
    // it completes (with data, or failed). Completed: finished at once, the
    // count is in readResult().
    virtual UsbReadStart startRead(uint8_t pipe, std::span<uint8_t> buf, UsbWaitPair& pair) = 0;
    // The bytes the last read moved; false when it failed. Never waits.
    virtual bool readResult(size_t& transferred) = 0;
    // 0, or a system error code.
    virtual int write(uint8_t pipe, std::span<const uint8_t> bytes) = 0;
    virtual void abortPipe(uint8_t pipe) = 0;
    // Closes the device file; a pending read completes as failed.
    virtual void closeDevice() = 0;
    // Releases the claimed interface.
    virtual void releaseInterface() = 0;
    virtual void setHotplugSink(UsbHotplugSink* sink) = 0;
};
