// The capture library bound by name: the functions the master uses are looked
// up one by one, a missing one stays null and is reported. The adapter is
// opened in immediate mode with a 1 ms read time-out, so the exchange loop
// sees every returned frame at once and can stop.
#include "comm/link_pcap.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "comm/ecat_frame.h"
#include "platform/sys/log.h"
#include "platform/sys/user_prompt.h"

const char* const PcapLibraryName = "libpcap.so.0.8";

namespace {
constexpr const char* LinkPcapTag = "pcap";
constexpr int SnapBytes = 65000;
// The ring the capture keeps returned frames in holds whole slots of the snap
// length: cut to an Ethernet frame (all an EtherCAT frame can be) and given
// room, it holds thousands of answers while the exchange thread is held up,
// instead of a few dozen (a burst such as the clock copies lost most of them).
constexpr int CaptureSnapBytes = 1514;
constexpr int CaptureBufferBytes = 16 << 20;
constexpr int ReadTimeoutMs = 1;
constexpr unsigned NetmaskUnknown = 0xFFFFFFFFu;
constexpr size_t ErrorBytes = 256;

// The library's records the master passes through, with their layouts.
struct BpfProgram {
    unsigned length = 0;
    void* instructions = nullptr;
};
struct PacketHeader {
    timeval stamp;
    uint32_t captured;
    uint32_t length;
};

using Handle = void;
struct Functions {
    const char* (*libVersion)() = nullptr;
    Handle* (*openDead)(int, int) = nullptr;
    int (*sendPacket)(Handle*, const unsigned char*, int) = nullptr;
    int (*datalink)(Handle*) = nullptr;
    Handle* (*openLive)(const char*, int, int, int, char*) = nullptr;
    char* (*lookupDev)(char*) = nullptr;
    char* (*getErr)(Handle*) = nullptr;
    int (*findAllDevs)(void**, char*) = nullptr;
    int (*lookupNet)(const char*, uint32_t*, uint32_t*, char*) = nullptr;
    const unsigned char* (*next)(Handle*, PacketHeader*) = nullptr;
    int (*compile)(Handle*, BpfProgram*, const char*, int, uint32_t) = nullptr;
    int (*setFilter)(Handle*, BpfProgram*) = nullptr;
    void (*close)(Handle*) = nullptr;
    void (*freeAllDevs)(void*) = nullptr;
    Handle* (*create)(const char*, char*) = nullptr;
    int (*setSnaplen)(Handle*, int) = nullptr;
    int (*setBufferSize)(Handle*, int) = nullptr;
    int (*setPromisc)(Handle*, int) = nullptr;
    int (*setTimeout)(Handle*, int) = nullptr;
    int (*setImmediate)(Handle*, int) = nullptr;
    int (*activate)(Handle*) = nullptr;
    void (*freeCode)(BpfProgram*) = nullptr;
    int (*setNonblock)(Handle*, int, char*) = nullptr;
    int (*selectableFd)(Handle*) = nullptr;
};

template <class F> void bind(void* lib, F& slot, const char* name, bool report) {
    slot = reinterpret_cast<F>(dlsym(lib, name));
    if (slot == nullptr && report) {
        const std::string text = std::string("Not found function '") + name + "' in dll: " + PcapLibraryName;
        logError(LinkPcapTag, "%s", text.c_str());
        plat::userPrompt().messageBox(text, "Error", plat::MbOk | plat::MbTopmost);
    }
}

std::string format(const char* f, const char* a) {
    char buf[600];
    std::snprintf(buf, sizeof buf, f, a);
    return buf;
}

class PcapFrameIo : public EcatFrameIo {
  public:
    explicit PcapFrameIo(const char* file) : file_(file != nullptr ? file : PcapLibraryName) {
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        lib_ = dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib_ == nullptr) {
            const char* e = dlerror();
            loadError_ = e != nullptr ? e : "dlopen failed";
            return;
        }
        // The master's functions, in its order; the rest are optional.
        bind(lib_, fn_.libVersion, "pcap_lib_version", true);
        bind(lib_, fn_.openDead, "pcap_open_dead", true);
        bind(lib_, fn_.sendPacket, "pcap_sendpacket", true);
        bind(lib_, fn_.datalink, "pcap_datalink", true);
        bind(lib_, fn_.openLive, "pcap_open_live", true);
        bind(lib_, fn_.lookupDev, "pcap_lookupdev", true);
        bind(lib_, fn_.getErr, "pcap_geterr", true);
        bind(lib_, fn_.findAllDevs, "pcap_findalldevs", true);
        bind(lib_, fn_.lookupNet, "pcap_lookupnet", true);
        bind(lib_, fn_.next, "pcap_next", true);
        bind(lib_, fn_.compile, "pcap_compile", true);
        bind(lib_, fn_.setFilter, "pcap_setfilter", true);
        bind(lib_, fn_.close, "pcap_close", true);
        bind(lib_, fn_.freeAllDevs, "pcap_freealldevs", true);
        bind(lib_, fn_.create, "pcap_create", false);
        bind(lib_, fn_.setSnaplen, "pcap_set_snaplen", false);
        bind(lib_, fn_.setBufferSize, "pcap_set_buffer_size", false);
        bind(lib_, fn_.setPromisc, "pcap_set_promisc", false);
        bind(lib_, fn_.setTimeout, "pcap_set_timeout", false);
        bind(lib_, fn_.setImmediate, "pcap_set_immediate_mode", false);
        bind(lib_, fn_.activate, "pcap_activate", false);
        bind(lib_, fn_.freeCode, "pcap_freecode", false);
        bind(lib_, fn_.setNonblock, "pcap_setnonblock", false);
        bind(lib_, fn_.selectableFd, "pcap_get_selectable_fd", false);
    }
    ~PcapFrameIo() override {
        PcapFrameIo::close();
        if (lib_ != nullptr) dlclose(lib_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    std::string libraryName() const override { return file_; }
    bool libraryLoaded() const override { return lib_ != nullptr; }
    std::string loadError() const override { return loadError_; }
    std::string libraryVersion() const override { return fn_.libVersion != nullptr ? fn_.libVersion() : ""; }
    bool isOpen() const override { return handle_ != nullptr; }

    int open(const EcatAdapter& adapter, const EcatPrintFn& print) override {
        if (lib_ == nullptr) return -1;
        close();
        if (fn_.sendPacket == nullptr || fn_.next == nullptr || fn_.close == nullptr) {
            print(format("No valid '%s'", file_.c_str()), EcatRed);
            return 1;
        }
        std::array<char, ErrorBytes> err{};
        uint32_t net = 0;
        uint32_t mask = NetmaskUnknown;
        if (fn_.lookupNet == nullptr || fn_.lookupNet(adapter.name.c_str(), &net, &mask, err.data()) != 0) {
            // An EtherCAT adapter usually has no IPv4 address: go on without
            // a net mask.
            print(format("Can't get netmask for device %s\n", adapter.description.c_str()), EcatRed);
            net = 0;
            mask = NetmaskUnknown;
        }
        Handle* h = openHandle(adapter.name, err.data());
        if (h == nullptr) {
            print(format("Fail to open device: %s", adapter.description.c_str()), EcatRed);
            print(err.data(), EcatRed);
            return 1;
        }
        handle_ = h;
        print("Device name selected:", EcatBlue);
        print(adapter.description, EcatBlue);
        char line[64];
        std::snprintf(line, sizeof line, "ip net=%08x, mask=%08x", net, mask);
        print(line, EcatBlue);
        const auto& t = ecat::FrameTemplate;
        char filter[160];
        std::snprintf(filter, sizeof filter,
                      "ether proto 0x%04x  and ether src host  %02x.%02x.%02x.%02x.%02x.%02x",
                      ecat::EtherType, t[6] | ecat::ReturnedSourceByte, t[7], t[8], t[9], t[10], t[11]);
        BpfProgram program;
        if (fn_.compile == nullptr || fn_.setFilter == nullptr ||
            fn_.compile(h, &program, filter, 0, mask) != 0) {
            print(std::string(filter) + lastError(), EcatRed);
            close();
            return 1;
        }
        const int rc = fn_.setFilter(h, &program);
        if (fn_.freeCode != nullptr) fn_.freeCode(&program);
        if (rc != 0) {
            print(std::string(filter) + lastError(), EcatRed);
            close();
            return 1;
        }
        return 0;
    }

    int send(std::span<const uint8_t> frame) override {
        std::lock_guard g(sendMutex_);
        if (handle_ == nullptr) return -1;
        return fn_.sendPacket(handle_, frame.data(), static_cast<int>(frame.size())) == 0 ? 0 : -1;
    }

    size_t take(std::span<uint8_t> buffer) override {
        // Only a read that does not block can look without waiting.
        if (handle_ == nullptr || fd_ < 0) return 0;
        PacketHeader header{};
        return copyOut(fn_.next(handle_, &header), header, buffer);
    }

    size_t next(std::span<uint8_t> buffer) override { return nextWithin(buffer, ReadTimeoutMs); }

    size_t nextWithin(std::span<uint8_t> buffer, int waitMs) override {
        if (handle_ == nullptr) return 0;
        PacketHeader header{};
        const unsigned char* data = fn_.next(handle_, &header);
        if (data == nullptr && fd_ >= 0 && waitMs > 0) {
            // The library's own read time-out does not end a wait on every
            // system: the wait is ours, the read does not block. A frame
            // already there is taken without it.
            if (!waitReadable(waitMs)) return 0;
            data = fn_.next(handle_, &header);
        }
        return copyOut(data, header, buffer);
    }

    void wake() override {
        // The descriptor lives as long as the object, so a wake racing a
        // close never writes to a descriptor that was reused.
        if (wakeFd_ < 0) return;
        // A write fails only on a full counter, which wakes the read as well.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }

    std::string lastError() const override {
        if (handle_ == nullptr || fn_.getErr == nullptr) return {};
        const char* e = fn_.getErr(handle_);
        return e != nullptr ? e : "";
    }

    void close() override {
        std::lock_guard g(sendMutex_);
        if (handle_ != nullptr && fn_.close != nullptr) fn_.close(handle_);
        handle_ = nullptr;
        fd_ = -1;
    }

  private:
    // Whether a frame came within `waitMs`; a wake ends the wait early.
    bool waitReadable(int waitMs) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(p, wakeFd_ >= 0 ? 2 : 1, waitMs) <= 0) return false;
        if ((p[1].revents & POLLIN) != 0) {
            // Taken back to zero: the wake is spent.
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t taken = ::read(wakeFd_, &count, sizeof count);
        }
        return (p[0].revents & POLLIN) != 0;
    }

    static size_t copyOut(const unsigned char* data, const PacketHeader& header, std::span<uint8_t> buffer) {
        if (data == nullptr) return 0;
        const size_t n = std::min<size_t>(header.captured, buffer.size());
        std::memcpy(buffer.data(), data, n);
        return n;
    }

    Handle* openHandle(const std::string& name, char* err) {
        if (fn_.create != nullptr && fn_.activate != nullptr && fn_.setImmediate != nullptr &&
            fn_.setTimeout != nullptr && fn_.setSnaplen != nullptr && fn_.setPromisc != nullptr) {
            Handle* h = fn_.create(name.c_str(), err);
            if (h == nullptr) return nullptr;
            fn_.setSnaplen(h, CaptureSnapBytes);
            if (fn_.setBufferSize != nullptr) fn_.setBufferSize(h, CaptureBufferBytes);
            fn_.setPromisc(h, 1);
            fn_.setTimeout(h, ReadTimeoutMs);
            fn_.setImmediate(h, 1);
            if (fn_.activate(h) < 0) {
                const char* e = fn_.getErr != nullptr ? fn_.getErr(h) : nullptr;
                std::snprintf(err, ErrorBytes, "%s", e != nullptr ? e : "activation failed");
                fn_.close(h);
                return nullptr;
            }
            fd_ = -1;
            if (fn_.setNonblock != nullptr && fn_.selectableFd != nullptr && fn_.setNonblock(h, 1, err) == 0)
                fd_ = fn_.selectableFd(h);
            return h;
        }
        return fn_.openLive != nullptr ? fn_.openLive(name.c_str(), SnapBytes, 1, ReadTimeoutMs, err)
                                       : nullptr;
    }

    std::string file_;
    void* lib_ = nullptr;
    std::string loadError_;
    Functions fn_;
    Handle* handle_ = nullptr;
    int fd_ = -1;     // the capture's descriptor when reads do not block
    int wakeFd_ = -1; // wake()'s event counter, polled beside it
    std::mutex sendMutex_;
};
} // namespace

std::unique_ptr<EcatFrameIo> makePcapFrameIo(const char* libraryFile) {
    return std::make_unique<PcapFrameIo>(libraryFile);
}
