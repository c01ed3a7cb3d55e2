/*
 * Reaches the adapter through libusb, loaded at run time so that the program can start without it;
 * built without the libusb header, the factory returns null. load() has to succeed first: it binds
 * the functions, creates the context and starts the thread that handles libusb's events. A read is
 * one asynchronous transfer whose callback stores the result and signals the caller's wait pair,
 * while a write blocks. One mutex guards the open handle and the read state, and device arrivals
 * and removals are passed to the GUI runner.
 */
#include "comm/usb_libusb_backend.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/sys/log.h"
#include "platform/sys/worker_thread.h"
#include "toolkit/settings.h"

#if __has_include(<libusb-1.0/libusb.h>)
#include <libusb-1.0/libusb.h>
#define KESTRA_HAVE_LIBUSB_HEADER 1
#endif

bool parseUsbAdapterId(const std::string& text, uint16_t& vendor, uint16_t& product) {
    unsigned v = 0, p = 0;
    char tail = 0;
    // The length check and the extra %c refuse anything but the full form: "1d50:6018" gives
    // 0x1D50 and 0x6018, while "1d50:601x" makes a third conversion and fails. The outputs are
    // left untouched on failure.
    if (text.size() != 9 || std::sscanf(text.c_str(), "%4x:%4x%c", &v, &p, &tail) != 2) return false;
    vendor = static_cast<uint16_t>(v);
    product = static_cast<uint16_t>(p);
    return true;
}

#ifndef KESTRA_HAVE_LIBUSB_HEADER

std::shared_ptr<UsbBackend> makeLibusbBackend(std::function<void(std::function<void()>)>,
                                              const std::string&) {
    // UsbWindowLink::make() takes null as "no link" and returns null itself.
    return nullptr;
}

#else

namespace {

constexpr const char* LibusbTag = "usb";
// Bounds one blocking write; when it runs out, write() returns ETIMEDOUT.
constexpr unsigned LibusbWriteTimeoutMs = 1000;

// The library's entry points, bound by name in this order.
struct LibusbApi {
    // The types come from the header's declarations, so calls are checked by the compiler although
    // the addresses are looked up at run time.
    decltype(&libusb_init) init = nullptr;
    decltype(&libusb_exit) exit = nullptr;
    decltype(&libusb_get_device_list) getDeviceList = nullptr;
    decltype(&libusb_free_device_list) freeDeviceList = nullptr;
    decltype(&libusb_get_device_descriptor) getDeviceDescriptor = nullptr;
    decltype(&libusb_get_bus_number) getBusNumber = nullptr;
    decltype(&libusb_get_port_numbers) getPortNumbers = nullptr;
    decltype(&libusb_get_device_address) getDeviceAddress = nullptr;
    decltype(&libusb_get_device_speed) getDeviceSpeed = nullptr;
    decltype(&libusb_open) open = nullptr;
    decltype(&libusb_close) close = nullptr;
    decltype(&libusb_get_device) getDevice = nullptr;
    decltype(&libusb_get_string_descriptor_ascii) getStringAscii = nullptr;
    decltype(&libusb_claim_interface) claimInterface = nullptr;
    decltype(&libusb_release_interface) releaseInterface = nullptr;
    decltype(&libusb_get_active_config_descriptor) getActiveConfig = nullptr;
    decltype(&libusb_free_config_descriptor) freeConfig = nullptr;
    decltype(&libusb_alloc_transfer) allocTransfer = nullptr;
    decltype(&libusb_free_transfer) freeTransfer = nullptr;
    decltype(&libusb_submit_transfer) submitTransfer = nullptr;
    decltype(&libusb_cancel_transfer) cancelTransfer = nullptr;
    decltype(&libusb_bulk_transfer) bulkTransfer = nullptr;
    decltype(&libusb_handle_events_timeout_completed) handleEvents = nullptr;
    decltype(&libusb_has_capability) hasCapability = nullptr;
    decltype(&libusb_hotplug_register_callback) hotplugRegister = nullptr;
    decltype(&libusb_hotplug_deregister_callback) hotplugDeregister = nullptr;
    decltype(&libusb_strerror) strError = nullptr;
};

class LibusbBackend : public UsbBackend {
  public:
    LibusbBackend(std::function<void(std::function<void()>)> toGui, std::string library)
        : toGui_(std::move(toGui)), library_(std::move(library)) {}
    ~LibusbBackend() override;

    std::string libraryName() const override { return library_; }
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
    template <class F> bool bind(F& slot, const char* name, std::string& missing);
    std::string errorText(int rc) const {
        // Before strError is bound, the bare number has to do.
        return api_.strError != nullptr ? api_.strError(rc) : std::to_string(rc);
    }
    bool idsWanted(uint16_t& vendor, uint16_t& product) const;
    std::string pathOf(libusb_device* d) const;
    // libusb calls back only while a thread handles its events.
    bool startEvents(std::string& osText);
    void eventLoop();
    // Waits until the transfer in flight (if any) has called back.
    void settleTransfer(std::unique_lock<std::mutex>& lock);
    // libusb takes plain function pointers, so the callbacks are static and get the object through
    // their user data.
    static void LIBUSB_CALL readDone(libusb_transfer* t);
    static int LIBUSB_CALL hotplug(libusb_context* ctx, libusb_device* d, libusb_hotplug_event event,
                                   void* self);

    std::function<void(std::function<void()>)> toGui_;
    std::string library_;
    void* lib_ = nullptr;
    LibusbApi api_;
    libusb_context* ctx_ = nullptr;
    plat::WorkerThread events_;
    std::atomic<bool> stop_{false};
    // Meaningful only while hotplugOn_ is true.
    libusb_hotplug_callback_handle hotplugHandle_ = 0;
    bool hotplugOn_ = false;

    std::mutex mutex_;
    std::condition_variable settled_;
    libusb_device_handle* handle_ = nullptr;
    // Compared with the path of a departing device to tell whether it was the open one; empty when
    // none is open.
    std::string openPath_;
    bool claimed_ = false;
    // Allocated by the first read, reused by later ones even after a reopen, and freed in the
    // destructor.
    libusb_transfer* transfer_ = nullptr;
    // Set from just before the submit until the callback has run. During that time libusb uses the
    // transfer and the caller's buffer, so neither may be reused or freed.
    bool inFlight_ = false;
    bool readOk_ = false;
    size_t readGot_ = 0;
    UsbWaitPair* readPair_ = nullptr;
    UsbHotplugSink* sink_ = nullptr;
};

template <class F> bool LibusbBackend::bind(F& slot, const char* name, std::string& missing) {
    slot = reinterpret_cast<F>(dlsym(lib_, name));
    // Only the first missing name is kept, for the error text; the later lookups still run.
    if (slot == nullptr && missing.empty()) missing = name;
    return slot != nullptr;
}

LibusbBackend::~LibusbBackend() {
    if (ctx_ != nullptr) {
        if (hotplugOn_) api_.hotplugDeregister(ctx_, hotplugHandle_);
        // The event thread must still be running here, because a cancelled read ends only when its
        // callback has been handled.
        closeDevice();
        stop_.store(true);
        (void)events_.joinFor(-1);
        {
            std::unique_lock lock(mutex_);
            if (transfer_ != nullptr) api_.freeTransfer(transfer_);
            transfer_ = nullptr;
        }
        // The context goes after the event thread, which uses it in every turn of its loop, and
        // after the transfer.
        api_.exit(ctx_);
    }
    // Last of all, since the pointers in api_ lead into this library.
    if (lib_ != nullptr) dlclose(lib_);
}

bool LibusbBackend::load(std::string& missingFunction, std::string& osText) {
    // RTLD_NOW resolves the library's own symbols here, so a broken one fails at load and not at
    // some later call. RTLD_LOCAL keeps its names out of the lookups of other libraries.
    lib_ = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr) {
        const char* e = dlerror();
        osText = e != nullptr ? e : "the library could not be loaded";
        return false;
    }
    std::string missing;
    bind(api_.init, "libusb_init", missing);
    bind(api_.exit, "libusb_exit", missing);
    bind(api_.getDeviceList, "libusb_get_device_list", missing);
    bind(api_.freeDeviceList, "libusb_free_device_list", missing);
    bind(api_.getDeviceDescriptor, "libusb_get_device_descriptor", missing);
    bind(api_.getBusNumber, "libusb_get_bus_number", missing);
    bind(api_.getPortNumbers, "libusb_get_port_numbers", missing);
    bind(api_.getDeviceAddress, "libusb_get_device_address", missing);
    bind(api_.getDeviceSpeed, "libusb_get_device_speed", missing);
    bind(api_.open, "libusb_open", missing);
    bind(api_.close, "libusb_close", missing);
    bind(api_.getDevice, "libusb_get_device", missing);
    bind(api_.getStringAscii, "libusb_get_string_descriptor_ascii", missing);
    bind(api_.claimInterface, "libusb_claim_interface", missing);
    bind(api_.releaseInterface, "libusb_release_interface", missing);
    bind(api_.getActiveConfig, "libusb_get_active_config_descriptor", missing);
    bind(api_.freeConfig, "libusb_free_config_descriptor", missing);
    bind(api_.allocTransfer, "libusb_alloc_transfer", missing);
    bind(api_.freeTransfer, "libusb_free_transfer", missing);
    bind(api_.submitTransfer, "libusb_submit_transfer", missing);
    bind(api_.cancelTransfer, "libusb_cancel_transfer", missing);
    bind(api_.bulkTransfer, "libusb_bulk_transfer", missing);
    bind(api_.handleEvents, "libusb_handle_events_timeout_completed", missing);
    bind(api_.hasCapability, "libusb_has_capability", missing);
    bind(api_.hotplugRegister, "libusb_hotplug_register_callback", missing);
    bind(api_.hotplugDeregister, "libusb_hotplug_deregister_callback", missing);
    bind(api_.strError, "libusb_strerror", missing);
    // One missing function refuses the whole library, since later code calls these pointers
    // without testing them. lib_ stays open until the destructor, and the null context makes
    // enumerate() and openDevice() answer "not ready".
    if (!missing.empty()) {
        missingFunction = missing;
        osText = "undefined symbol";
        return false;
    }
    const int rc = api_.init(&ctx_);
    if (rc != 0) {
        ctx_ = nullptr;
        osText = std::string("libusb_init: ") + errorText(rc);
        return false;
    }
    return startEvents(osText);
}

bool LibusbBackend::startEvents(std::string& osText) {
    if (events_.start([this] {
            eventLoop();
            return 0;
        }))
        return true;
    // Without the event thread no read would complete, so the context is given back. The null
    // pointer also tells the destructor to skip its libusb teardown.
    api_.exit(ctx_);
    ctx_ = nullptr;
    osText = "no thread for the USB events";
    return false;
}

void LibusbBackend::eventLoop() {
    while (!stop_.load()) {
        // 100000 microseconds: an idle turn ends after 100 ms at the latest, so the loop soon sees
        // stop_.
        timeval tv{0, 100000};
        api_.handleEvents(ctx_, &tv, nullptr);
    }
}

bool LibusbBackend::idsWanted(uint16_t& vendor, uint16_t& product) const {
    std::string text;
    return readSetting("Environment", UsbAdapterSetting, text) && parseUsbAdapterId(text, vendor, product);
}

// Names a device by bus and chain of ports, so it keeps its path when plugged into the same socket
// again. Bus 1, port 2, then port 4 of a hub gives "usb:1-2.4". With no ports, or an error
// (negative count), only the prefix "usb:1-" remains.
std::string LibusbBackend::pathOf(libusb_device* d) const {
    uint8_t ports[8];
    const int n = api_.getPortNumbers(d, ports, sizeof ports);
    std::string path = "usb:" + std::to_string(api_.getBusNumber(d)) + "-";
    for (int i = 0; i < n; ++i)
        path += (i > 0 ? "." : "") + std::to_string(ports[i]);
    return path;
}

int LibusbBackend::enumerate(std::vector<UsbDeviceRecord>& out, size_t maximum, std::string& errorText) {
    out.clear();
    if (ctx_ == nullptr) {
        errorText = "USB library not ready";
        return -1;
    }
    uint16_t vendor = 0, product = 0;
    // Without the adapter's ids no device is taken for it.
    if (!idsWanted(vendor, product)) return 0;
    libusb_device** list = nullptr;
    const ssize_t n = api_.getDeviceList(ctx_, &list);
    if (n < 0) {
        // The parameter hides the method of the same name, hence this->.
        errorText = this->errorText(static_cast<int>(n));
        return static_cast<int>(n);
    }
    for (ssize_t i = 0; i < n && out.size() < maximum; ++i) {
        libusb_device* d = list[i];
        libusb_device_descriptor desc{};
        // A device whose descriptor cannot be read is passed over, and the search goes on.
        if (api_.getDeviceDescriptor(d, &desc) != 0) continue;
        if (desc.idVendor != vendor || desc.idProduct != product) continue;
        UsbDeviceRecord r;
        char id[40];
        std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", desc.idVendor, desc.idProduct);
        r.hardwareId = id;
        r.path = pathOf(d);
        // The address is below 256, so the two parts cannot overlap: bus 2 and address 5 give 517.
        r.instance = static_cast<uint32_t>(api_.getBusNumber(d)) * 256u + api_.getDeviceAddress(d);
        libusb_device_handle* h = nullptr;
        // The product string needs an open device. If that fails, the record is still listed, with
        // an empty friendlyName.
        if (desc.iProduct != 0 && api_.open(d, &h) == 0) {
            unsigned char name[200] = {};
            // One byte less than the zeroed buffer, so the text always ends in a zero.
            if (api_.getStringAscii(h, desc.iProduct, name, sizeof name - 1) > 0)
                r.friendlyName = reinterpret_cast<const char*>(name);
            api_.close(h);
        }
        out.push_back(std::move(r));
    }
    // The 1 also drops the list's references to the devices; the records hold only copied values.
    api_.freeDeviceList(list, 1);
    return 0;
}

bool LibusbBackend::openDevice(const std::string& path, int& failedStep, std::string& osText) {
    // One device at a time: an earlier one is closed, and its read cancelled, before the new one
    // is looked for.
    closeDevice();
    failedStep = 1;
    if (ctx_ == nullptr) {
        osText = "USB library not ready";
        return false;
    }
    libusb_device** list = nullptr;
    const ssize_t n = api_.getDeviceList(ctx_, &list);
    if (n < 0) {
        osText = errorText(static_cast<int>(n));
        return false;
    }
    libusb_device_handle* h = nullptr;
    // Stays in place when no path matches, so the caller reads libusb's text for a missing device.
    int rc = LIBUSB_ERROR_NO_DEVICE;
    for (ssize_t i = 0; i < n; ++i)
        if (pathOf(list[i]) == path) {
            rc = api_.open(list[i], &h);
            break;
        }
    // The list can go even after a successful open, because the handle keeps its own reference to
    // the device.
    api_.freeDeviceList(list, 1);
    if (rc != 0) {
        osText = errorText(rc);
        return false;
    }
    // Set ahead of the claim, so a failure from here on is reported as step 2.
    failedStep = 2;
    rc = api_.claimInterface(h, 0);
    if (rc != 0) {
        osText = errorText(rc);
        api_.close(h);
        return false;
    }
    // The handle is published only once the interface is claimed, so the other methods never see a
    // half-opened device.
    std::lock_guard lock(mutex_);
    handle_ = h;
    openPath_ = path;
    claimed_ = true;
    return true;
}

bool LibusbBackend::querySpeed(uint8_t& speed) {
    std::lock_guard lock(mutex_);
    if (handle_ == nullptr) return false;
    // libusb's own speed code, in which 3 is high speed, the value the fake backend reports.
    speed = static_cast<uint8_t>(api_.getDeviceSpeed(api_.getDevice(handle_)));
    return true;
}

bool LibusbBackend::queryPipes(std::vector<UsbPipeInfo>& pipes, std::string& osText) {
    std::lock_guard lock(mutex_);
    pipes.clear();
    if (handle_ == nullptr) {
        osText = errorText(LIBUSB_ERROR_NO_DEVICE);
        return false;
    }
    libusb_config_descriptor* config = nullptr;
    const int rc = api_.getActiveConfig(api_.getDevice(handle_), &config);
    if (rc != 0 || config == nullptr) {
        osText = errorText(rc);
        return false;
    }
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& setting = config->interface[0].altsetting[0];
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = setting.endpoint[e];
            UsbPipeInfo p;
            p.id = ep.bEndpointAddress;
            // The low two bits hold the transfer type; the higher ones only refine isochronous and
            // interrupt endpoints. An attribute byte of 0x02 gives Bulk.
            switch (ep.bmAttributes & 0x03) {
            case LIBUSB_TRANSFER_TYPE_CONTROL:
                p.type = UsbPipeType::Control;
                break;
            case LIBUSB_TRANSFER_TYPE_ISOCHRONOUS:
                p.type = UsbPipeType::Isochronous;
                break;
            case LIBUSB_TRANSFER_TYPE_BULK:
                p.type = UsbPipeType::Bulk;
                break;
            default:
                p.type = UsbPipeType::Interrupt;
                break;
            }
            pipes.push_back(p);
        }
    }
    api_.freeConfig(config);
    return true;
}

// Runs on whichever thread is handling libusb's events, once for each submitted read, whether it
// completed, failed or was cancelled.
void LIBUSB_CALL LibusbBackend::readDone(libusb_transfer* t) {
    auto* self = static_cast<LibusbBackend*>(t->user_data);
    UsbWaitPair* pair = nullptr;
    {
        std::lock_guard lock(self->mutex_);
        self->inFlight_ = false;
        // A cancelled read counts as failed, which is how abortPipe() and closeDevice() show up in
        // readResult().
        self->readOk_ = t->status == LIBUSB_TRANSFER_COMPLETED;
        self->readGot_ = static_cast<size_t>(t->actual_length);
        pair = std::exchange(self->readPair_, nullptr);
    }
    // Two waiters may be released: settleTransfer() through the condition variable and the reader
    // through its pair. Both are told after the mutex is free.
    self->settled_.notify_all();
    if (pair != nullptr) pair->signalRead();
}

UsbReadStart LibusbBackend::startRead(uint8_t pipe, std::span<uint8_t> buf, UsbWaitPair& pair) {
    std::unique_lock lock(mutex_);
    // There is a single transfer, so a second read is refused until the first has called back.
    if (handle_ == nullptr || inFlight_) return UsbReadStart::Failed;
    if (transfer_ == nullptr) transfer_ = api_.allocTransfer(0);
    if (transfer_ == nullptr) return UsbReadStart::Failed;
    // The final 0 means no timeout: the read ends by data, an error or a cancel. The caller has to
    // keep buf alive until then.
    libusb_fill_bulk_transfer(transfer_, handle_, pipe, buf.data(), static_cast<int>(buf.size()), &readDone,
                              this, 0);
    readPair_ = &pair;
    readOk_ = false;
    readGot_ = 0;
    // The state is complete before the submit, and the callback cannot touch it early because it
    // needs the mutex held here.
    inFlight_ = true;
    if (api_.submitTransfer(transfer_) != 0) {
        // A refused submit brings no callback, so the marks are undone here; otherwise
        // settleTransfer() would wait for one.
        inFlight_ = false;
        readPair_ = nullptr;
        return UsbReadStart::Failed;
    }
    return UsbReadStart::Pending;
}

bool LibusbBackend::readResult(size_t& transferred) {
    std::lock_guard lock(mutex_);
    transferred = readGot_;
    return readOk_;
}

int LibusbBackend::write(uint8_t pipe, std::span<const uint8_t> bytes) {
    libusb_device_handle* h = nullptr;
    {
        std::lock_guard lock(mutex_);
        h = handle_;
    }
    if (h == nullptr) return ENODEV;
    int done = 0;
    // Called without the mutex: a synchronous libusb call handles events while it waits, so
    // readDone() may run on this very thread and take the mutex.
    const int rc = api_.bulkTransfer(h, pipe, const_cast<uint8_t*>(bytes.data()),
                                     static_cast<int>(bytes.size()), &done, LibusbWriteTimeoutMs);
    // A short write is a failure too: if 10 of 64 bytes went out with rc 0, the result is EIO.
    if (rc == 0 && done == static_cast<int>(bytes.size())) return 0;
    return rc == LIBUSB_ERROR_NO_DEVICE ? ENODEV : rc == LIBUSB_ERROR_TIMEOUT ? ETIMEDOUT : EIO;
}

void LibusbBackend::settleTransfer(std::unique_lock<std::mutex>& lock) {
    if (!inFlight_ || transfer_ == nullptr) return;
    // Only asks for the cancel; the end is reported through readDone(). The wait that follows
    // gives up the caller's lock so that the callback can take it, and lasts two seconds at most.
    api_.cancelTransfer(transfer_);
    // The event thread calls back once the cancel is through.
    settled_.wait_for(lock, std::chrono::seconds(2), [this] { return !inFlight_; });
}

// The pipe number is not needed, since only one read can be in flight. Its reader is woken through
// the pair and finds the read failed.
void LibusbBackend::abortPipe(uint8_t) {
    std::unique_lock lock(mutex_);
    settleTransfer(lock);
}

void LibusbBackend::closeDevice() {
    std::unique_lock lock(mutex_);
    // A handle must not be closed under a transfer that still uses it, so the read is settled
    // first.
    settleTransfer(lock);
    if (handle_ == nullptr) return;
    // Skipped when releaseInterface() came first, so a claim is not given back twice.
    if (claimed_) api_.releaseInterface(handle_, 0);
    claimed_ = false;
    api_.close(handle_);
    handle_ = nullptr;
    openPath_.clear();
}

void LibusbBackend::releaseInterface() {
    std::lock_guard lock(mutex_);
    if (handle_ != nullptr && claimed_) api_.releaseInterface(handle_, 0);
    claimed_ = false;
}

int LIBUSB_CALL LibusbBackend::hotplug(libusb_context*, libusb_device* d, libusb_hotplug_event event,
                                       void* p) {
    auto* self = static_cast<LibusbBackend*>(p);
    bool removedOpen = false;
    {
        std::lock_guard lock(self->mutex_);
        // Decided while d is at hand, so the queued work carries only the answer. A path from
        // pathOf() starts with "usb:", so it cannot match the empty openPath_ of a closed device.
        removedOpen = event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT && self->pathOf(d) == self->openPath_;
    }
    // No library call may run from here: the sink works on the GUI thread.
    auto run = [self, removedOpen] {
        UsbHotplugSink* sink = nullptr;
        {
            std::lock_guard lock(self->mutex_);
            // Looked up when the work runs, not when the event came, so a sink cleared in between
            // is not called.
            sink = self->sink_;
        }
        if (sink == nullptr) return;
        // The removal is told before the change of the list, the same order as in the fake
        // backend.
        if (removedOpen) sink->deviceRemoved();
        sink->devicesChanged();
    };
    if (self->toGui_)
        self->toGui_(run);
    else
        run();
    // Zero keeps the callback registered; any other value would make libusb remove it.
    return 0;
}

void LibusbBackend::setHotplugSink(UsbHotplugSink* sink) {
    {
        std::lock_guard lock(mutex_);
        sink_ = sink;
    }
    // Registration happens once. Later calls only swap the pointer, and after a null sink the
    // events still arrive but reach nobody.
    if (ctx_ == nullptr || sink == nullptr || hotplugOn_) return;
    if (api_.hasCapability(LIBUSB_CAP_HAS_HOTPLUG) == 0) return;
    uint16_t vendor = 0, product = 0;
    if (!idsWanted(vendor, product)) return;
    // Without the enumerate flag, devices already plugged in bring no event; enumerate() has to
    // find those.
    const int rc = api_.hotplugRegister(
        ctx_,
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        LIBUSB_HOTPLUG_NO_FLAGS, vendor, product, LIBUSB_HOTPLUG_MATCH_ANY, &hotplug, this, &hotplugHandle_);
    // After a failure this stays false, so the next call with a sink tries again and the
    // destructor has nothing to deregister.
    hotplugOn_ = rc == 0;
    if (!hotplugOn_) logWarn(LibusbTag, "no hotplug events: %s", errorText(rc).c_str());
}

} // namespace

std::shared_ptr<UsbBackend> makeLibusbBackend(std::function<void(std::function<void()>)> toGui,
                                              const std::string& library) {
    return std::make_shared<LibusbBackend>(std::move(toGui), library);
}

#endif
