/*
 * Plays one Ethernet device on UDP: a thread waits on the device's sockets, and handle() counts
 * each datagram and passes it by its code byte to a handler. Most handlers build a zero-filled
 * reply and send it through answer(), which applies the active fault last. The port holders,
 * counters and recorded requests are shared with callers on other threads, so the public accessors
 * and handle() take the same mutex. open() must succeed before anything is answered, and close()
 * ends the thread before it drops the sockets and holders.
 */
#include "tools/simctl/device_responder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/sys/log.h"
#include "tools/simctl/sim_engine.h"

namespace sim {

namespace {
constexpr const char* deviceTag = "simctl.device";
// recvfrom cuts a longer datagram to this size.
constexpr size_t DeviceDatagramMax = 2048;
// Caps a variable reply at 6 + 4 * 60 = 246 bytes, whatever count the request asks for.
constexpr uint32_t DeviceMaxValues = 60;

// Little-endian whatever the host: bytes 34 12 give 0x1234. There is no bounds check here or in
// devLe32, so each handler tests the datagram's size first.
uint16_t devLe16(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}
uint32_t devLe32(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint32_t>(d[at]) | (static_cast<uint32_t>(d[at + 1]) << 8) |
           (static_cast<uint32_t>(d[at + 2]) << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}
// Writes in place and never grows the vector; the caller must have sized it to hold the field.
void devPut16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void devPut32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies at most width - 1 characters and relies on the zero-filled vector for the end mark: a
// width of 10 keeps the first 9 characters of a longer name.
void devPutText(std::vector<uint8_t>& out, size_t at, const std::string& text, size_t width) {
    std::memcpy(out.data() + at, text.data(), std::min(text.size(), width - 1));
}

// `shared`: the port is shared with the device's broadcast socket (and with
// other devices' broadcast sockets in the same network). A device without
// broadcast holds its address and port alone, so a second one there (another
// test process on loopback) is refused instead of taking half the datagrams.
Fd deviceSocket(uint32_t addressNet, uint16_t port, bool shared, int& err) {
    // Non-blocking, so that a recvfrom after poll cannot hang the loop if the datagram is gone by
    // then.
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.valid()) {
        err = errno;
        return s;
    }
    const int one = 1;
    // Must be set before bind, and on both sockets that are to share the port.
    if (shared) ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = addressNet;
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        err = errno;
        return Fd();
    }
    err = 0;
    return s;
}
} // namespace

DeviceResponder::DeviceResponder(SimEngine& engine, DeviceSpec spec)
    : engine_(engine), spec_(std::move(spec)) {}

DeviceResponder::~DeviceResponder() {
    close();
}

// Returns 0 or an errno value. With port 0 the system picks a free port, which is read back into
// port_ so that the broadcast socket can bind to the same one.
int DeviceResponder::open(uint16_t port) {
    in_addr a{};
    if (::inet_pton(AF_INET, spec_.address.c_str(), &a) != 1) return EINVAL;
    int err = 0;
    sock_ = deviceSocket(a.s_addr, port, spec_.broadcast, err);
    if (!sock_.valid()) return err;
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(sock_.get(), reinterpret_cast<sockaddr*>(&bound), &len);
    port_ = ntohs(bound.sin_port);
    if (spec_.broadcast) {
        broadcastSock_ = deviceSocket(htonl(INADDR_ANY), port_, true, err);
        if (!broadcastSock_.valid()) return err;
        // A device on a loopback address takes this computer's searches
        // only: a search from the network outside is no concern of it.
        static constexpr char loopback[] = "lo";
        if ((ntohl(a.s_addr) >> 24) == 127 && ::setsockopt(broadcastSock_.get(), SOL_SOCKET, SO_BINDTODEVICE,
                                                           loopback, sizeof loopback - 1) != 0)
            return errno;
    }
    // Cleared before the thread starts, since loop() leaves at once when it finds the flag set.
    stop_ = false;
    if (!thread_.start([this] {
            loop();
            return 0;
        })) {
        sock_.reset();
        broadcastSock_.reset();
        return EAGAIN;
    }
    logInfo(deviceTag, "device %s answers on %s:%u", spec_.name.c_str(), spec_.address.c_str(), port_);
    return 0;
}

// The thread is joined before the mutex is taken: it may be inside handle() waiting for that
// mutex, and joining with it held would never return. Clearing the holders also destroys the UDP
// servers they own.
void DeviceResponder::close() {
    stop_ = true;
    wake_.wake();
    (void)thread_.joinFor(-1);
    std::lock_guard lock(mutex_);
    holders_.clear();
    sock_.reset();
    broadcastSock_.reset();
}

// Only the parts present in the change are applied. The thread sees them from its next request on,
// because handle() works under the same mutex.
void DeviceResponder::apply(const DeviceChange& change) {
    std::lock_guard lock(mutex_);
    if (change.boot) spec_.bootMode = *change.boot;
    if (change.fault) fault_.store(*change.fault);
    for (const DeviceChange::Peer& p : change.peers) {
        // A port index the device does not have is passed over without an error. With base port
        // 5000, index 2 stands for port 5002.
        if (p.index >= spec_.ports) continue;
        const auto port = static_cast<uint16_t>(spec_.basePort + p.index);
        // Either branch drops the server a previous holder owned. A holder set here has no server,
        // so the port counts as taken but dataPort() gives 0 for it.
        if (p.addressNet == 0)
            holders_.erase(port);
        else
            holders_[port] = Holder{p.addressNet, p.port, nullptr};
    }
    logInfo(deviceTag, "device %s changed", spec_.address.c_str());
}

// Counts come from handle() before its checks, so ignored requests are included. A code beyond the
// table gives 0.
int DeviceResponder::requests(uint8_t code) const {
    std::lock_guard lock(mutex_);
    return code < counts_.size() ? counts_[code] : 0;
}

// Gives 0 when nobody holds the port or when its holder was set by apply() and has no server.
uint16_t DeviceResponder::dataPort(uint16_t controllerPort) const {
    std::lock_guard lock(mutex_);
    auto it = holders_.find(controllerPort);
    return it == holders_.end() || !it->second.server ? 0 : it->second.server->port();
}

DeviceResponder::NewIp DeviceResponder::lastNewIp() const {
    std::lock_guard lock(mutex_);
    return newIp_;
}

void DeviceResponder::loop() {
    uint8_t buf[DeviceDatagramMax];
    while (!stop_.load()) {
        pollfd p[3] = {{wake_.get(), POLLIN, 0}, {sock_.get(), POLLIN, 0}, {broadcastSock_.get(), POLLIN, 0}};
        // The third entry is polled only when a broadcast socket exists.
        const nfds_t n = broadcastSock_.valid() ? 3 : 2;
        // The wait has no timeout; close() ends it through the wake descriptor. An interrupted
        // wait is no error and the loop goes round again.
        if (::poll(p, n, -1) < 0 && errno != EINTR) break;
        if (p[0].revents != 0) break;
        for (nfds_t i = 1; i < n; ++i) {
            if ((p[i].revents & POLLIN) == 0) continue;
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            // One datagram is read per socket and round; poll reports the socket again while more
            // are queued. Fewer than 4 bytes are dropped because handle() reads the first four
            // unchecked.
            const ssize_t got =
                ::recvfrom(p[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            // Answers always leave from the device's own address.
            if (got >= 4) handle(sock_.get(), {buf, static_cast<size_t>(got)}, from);
        }
    }
}

// Takes the bytes by value because some faults alter them. Busy and PortSilence pass through
// unchanged here, as initPort() and onPortStatusRequest() act on them.
void DeviceResponder::answer(int fd, std::vector<uint8_t> bytes, const sockaddr_in& to) {
    switch (fault_.load()) {
    case DeviceFault::Silence:
        return;
    case DeviceFault::Short:
        // Half the length, rounded down: a 26-byte reply leaves as 13 bytes.
        bytes.resize(bytes.size() / 2);
        break;
    case DeviceFault::Garbage:
        // The length stays right and the content is a fixed pattern, starting C3 E6 89, so a test
        // gets the same garbage each time.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(0xC3 ^ (i * 37));
        break;
    default:
        break;
    }
    const int times = fault_.load() == DeviceFault::Duplicate ? 2 : 1;
    for (int k = 0; k < times; ++k)
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Reads the holders, so the mutex must be held. A device server gives a fixed 44 bytes; a
// controller gives 82 bytes and 8 more per port, 106 for three ports.
std::vector<uint8_t> DeviceResponder::searchAnswer() const {
    if (spec_.deviceServer) {
        std::vector<uint8_t> d(44, 0);
        d[3] = 0xF5;
        devPutText(d, 16, spec_.name, 10);
        // Only the last four bytes of the MAC address go into this shorter answer.
        std::memcpy(d.data() + 26, spec_.mac.data() + 2, 4);
        return d;
    }
    const int ports = std::clamp(spec_.ports, 1, 8);
    std::vector<uint8_t> d(82 + 8 * static_cast<size_t>(ports), 0);
    d[3] = 0xE5;
    std::memcpy(d.data() + 4, spec_.mac.data(), 6);
    devPut16(d, 10, spec_.basePort);
    d[12] = static_cast<uint8_t>(ports + 1);
    // Chip in the bits from 4 up, boot mode in bit 0: chip 1 in boot mode gives 0x11.
    devPut16(d, 13, static_cast<uint16_t>((spec_.chip << 4) | (spec_.bootMode ? 1 : 0)));
    devPut16(d, 15, spec_.comVersion);
    d[17] = static_cast<uint8_t>(spec_.slave);
    d[18] = 1;
    devPutText(d, 34, spec_.mainFirmware, 16);
    devPutText(d, 50, spec_.bootFirmware, 16);
    devPutText(d, 66, spec_.fpgaFirmware, 16);
    // Each entry is the holder's address (4 bytes), its port (2) and the type (2), where 0 is TCP
    // and 2 is UDP. A free port keeps zeros in the first six bytes. With tcpPorts 5, ports 0 and 2
    // are marked TCP.
    for (int i = 0; i < ports; ++i) {
        const size_t at = 82 + 8 * static_cast<size_t>(i);
        const auto it = holders_.find(static_cast<uint16_t>(spec_.basePort + i));
        if (it != holders_.end()) {
            std::memcpy(d.data() + at, &it->second.address, 4);
            devPut16(d, at + 4, it->second.port);
        }
        devPut16(d, at + 6, (spec_.tcpPorts >> i) & 1 ? 0 : 2);
    }
    return d;
}

// Call it after the port operation: the holder at bytes 18 to 24 is looked up now, so a successful
// init shows the requester there and a successful close shows zeros. Bytes 12 to 17 carry the
// requester's own address and port in either case.
std::vector<uint8_t> DeviceResponder::ackAnswer(uint16_t request, uint16_t status, uint16_t port,
                                                const sockaddr_in& pc) {
    std::vector<uint8_t> d(26, 0);
    d[0] = 0xAA;
    d[1] = 0x55;
    devPut16(d, 2, request);
    devPut16(d, 4, status);
    devPut16(d, 6, spec_.basePort);
    devPut16(d, 8, static_cast<uint16_t>(spec_.ports + 1));
    devPut16(d, 10, port);
    std::memcpy(d.data() + 12, &pc.sin_addr.s_addr, 4);
    devPut16(d, 16, ntohs(pc.sin_port));
    const auto it = holders_.find(port);
    if (it != holders_.end()) {
        std::memcpy(d.data() + 18, &it->second.address, 4);
        devPut16(d, 22, it->second.port);
        d[24] = 2;
    }
    return d;
}

// The outcome of a UDP init (mutex held).
uint16_t DeviceResponder::initPort(uint16_t port, const sockaddr_in& pc) {
    // Base port 5000 with 4 ports accepts 5000 to 5003. This check must come first, as the shift
    // below needs an offset that is not negative.
    if (port < spec_.basePort || port >= spec_.basePort + spec_.ports) return 2;
    if ((spec_.tcpPorts >> (port - spec_.basePort)) & 1) return 7;
    auto it = holders_.find(port);
    // Tested before the holder, so with this fault even the computer that holds the port gets 3.
    if (fault_.load() == DeviceFault::Busy) return 3;
    if (it != holders_.end()) {
        // The source port counts too: a second socket on the same computer is refused with 3,
        // while the holder repeating its init gets 1.
        const bool same = it->second.address == pc.sin_addr.s_addr && it->second.port == ntohs(pc.sin_port);
        return same ? 1 : 3;
    }
    auto server = std::make_unique<UdpServer>(engine_);
    // A failed open is reported like a port held by another, and no holder is recorded, so the
    // init can be tried again.
    if (server->open(port, spec_.address, true) != 0) return 3;
    holders_[port] = Holder{pc.sin_addr.s_addr, ntohs(pc.sin_port), std::move(server)};
    return 0;
}

// Gives 5 for a port nobody holds, 4 for another computer's and 6 once freed. Only the address is
// compared, unlike in initPort(), so any socket of the holding computer can free the port. Erasing
// the holder destroys its server. The mutex must be held.
uint16_t DeviceResponder::closePort(uint16_t port, const sockaddr_in& pc) {
    auto it = holders_.find(port);
    if (it == holders_.end()) return 5;
    if (it->second.address != pc.sin_addr.s_addr) return 4;
    holders_.erase(it);
    return 6;
}

// Returns a copy, so the caller can go through it while the thread adds more.
std::vector<DeviceResponder::SetVariable> DeviceResponder::setVariables() const {
    std::lock_guard lock(mutex_);
    return setVariables_;
}

void DeviceResponder::handle(int fd, std::span<const uint8_t> d, const sockaddr_in& from) {
    // Indexed by the code byte. Codes 2 and 3 share a handler that tells them apart itself; code 0
    // has none, since a search is answered before the table is used.
    static constexpr RequestHandler handlers[] = {
        nullptr,
        &DeviceResponder::onTestRequest,
        &DeviceResponder::onPortRequest,
        &DeviceResponder::onPortRequest,
        &DeviceResponder::onPortStatusRequest,
        &DeviceResponder::onSetVariableRequest,
        &DeviceResponder::onNewIpRequest,
        &DeviceResponder::onGetVariableRequest,
    };
    // Held through the handler and its answer, so handlers must not call the public methods that
    // lock this mutex.
    std::lock_guard lock(mutex_);
    const uint8_t code = d[0];
    if (code < counts_.size()) ++counts_[code];
    if (d[0] == 0 && d[1] == 0 && d[2] == 0 && (d[3] == 0xF4 || d[3] == 0xF6)) {
        answer(fd, searchAnswer(), from);
        return;
    }
    // Every request but the search has the form code, 0, 1, F4. A device server answers searches
    // only.
    if (d[1] != 0 || d[2] != 1 || d[3] != 0xF4 || spec_.deviceServer) return;
    if (!addressedToUs(code, d)) return;
    if (code < std::size(handlers) && handlers[code] != nullptr) (this->*handlers[code])(fd, d, from);
}

// The variable and new-IP requests go by broadcast and name the device
// inside: the variable requests first number first, the new-IP request as a
// number (first number high) stored little-endian.
bool DeviceResponder::addressedToUs(uint8_t code, std::span<const uint8_t> d) const {
    // A datagram too short to hold the address passes here and is dropped by its handler's own
    // size check.
    if ((code != 5 && code != 6 && code != 7) || d.size() < 8) return true;
    in_addr own{};
    ::inet_pton(AF_INET, spec_.address.c_str(), &own);
    return code == 6 ? devLe32(d, 4) == ntohl(own.s_addr) : std::memcmp(d.data() + 4, &own.s_addr, 4) == 0;
}

// The reply is a counting pattern of the requested length, at most 1000 bytes: a count of 3 gives
// 1 2 3. The values wrap, so the 256th byte is 0. A count of 0 gets no reply.
void DeviceResponder::onTestRequest(int fd, std::span<const uint8_t> d, const sockaddr_in& from) {
    if (d.size() < 6) return;
    const uint16_t count = std::min<uint16_t>(devLe16(d, 4), 1000);
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(i + 1);
    if (!out.empty()) answer(fd, out, from);
}

void DeviceResponder::onPortRequest(int fd, std::span<const uint8_t> d, const sockaddr_in& from) {
    if (d.size() < 8) return;
    const uint8_t code = d[0];
    const uint16_t port = devLe16(d, 4);
    // The port is really opened or freed even when a forced status replaces the result below, so
    // the holder in the reply may not fit the status.
    uint16_t status = code == 2 ? initPort(port, from) : closePort(port, from);
    const int forced = code == 2 ? forcedInit_.load() : forcedClose_.load();
    if (forced >= 0) status = static_cast<uint16_t>(forced);
    answer(fd, ackAnswer(code, status, port, from), from);
}

// Takes a port index, not a port number. Bytes 4 to 11 of the request are echoed, hence the
// minimum of 12. For an index the device does not have, everything after the echo stays zero.
void DeviceResponder::onPortStatusRequest(int fd, std::span<const uint8_t> d, const sockaddr_in& from) {
    if (d.size() < 12) return;
    const uint16_t index = devLe16(d, 4);
    logInfo(deviceTag, "device %s: port status of port %u", spec_.address.c_str(),
            static_cast<unsigned>(index));
    // Placed after the log line, so an unanswered request still shows in the log.
    if (fault_.load() == DeviceFault::PortSilence) return;
    std::vector<uint8_t> out(26, 0);
    out[3] = 0xE6;
    std::memcpy(out.data() + 4, d.data() + 4, 8);
    if (index < spec_.ports) {
        devPut16(out, 12, static_cast<uint16_t>(spec_.basePort + index));
        devPut16(out, 14, 2048);
        devPut16(out, 16, 2048);
        devPut16(out, 18, 5);
        devPut16(out, 20, 4);
        out[24] = static_cast<uint8_t>(spec_.slave);
    }
    answer(fd, out, from);
}

// Sends no reply. The value goes to the engine and is also recorded, in order of arrival, for
// setVariables().
void DeviceResponder::onSetVariableRequest(int, std::span<const uint8_t> d, const sockaddr_in&) {
    if (d.size() < 16) return;
    engine_.write32(spec_.slave, devLe32(d, 8), devLe32(d, 12));
    setVariables_.push_back({devLe32(d, 8), devLe32(d, 12)});
    logInfo(deviceTag, "device %s: set variable 0x%08x of slave %d to %u", spec_.address.c_str(),
            devLe32(d, 8), spec_.slave, devLe32(d, 12));
}

void DeviceResponder::onNewIpRequest(int, std::span<const uint8_t> d, const sockaddr_in&) {
    if (d.size() < 14) return;
    // Only recorded for lastNewIp(): the device keeps its address and base port and goes on
    // answering where it is.
    newIp_ = {devLe32(d, 4), devLe32(d, 8), devLe16(d, 12)};
    in_addr next{};
    // The number has the address's first part in its high byte; inet_ntop wants network order.
    next.s_addr = htonl(newIp_.next);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &next, text, sizeof text);
    logInfo(deviceTag, "device %s: new IP %s, base port %u", spec_.address.c_str(), text,
            static_cast<unsigned>(newIp_.basePort));
}

void DeviceResponder::onGetVariableRequest(int fd, std::span<const uint8_t> d, const sockaddr_in& from) {
    if (d.size() < 16) return;
    const uint32_t address = devLe32(d, 8);
    // The reply carries no count, so the requester has to tell from its length how many values it
    // got. A count of 0 gives the 6-byte head alone.
    const uint32_t count = std::min(devLe32(d, 12), DeviceMaxValues);
    std::vector<uint8_t> out(6 + 4 * static_cast<size_t>(count), 0);
    out[0] = 0xAB;
    out[1] = 0x55;
    devPut32(out, 2, address);
    // The address goes up by one per 32-bit value: two values from 0x100 are read at 0x100 and
    // 0x101 and stored at bytes 6 and 10.
    for (uint32_t i = 0; i < count; ++i)
        devPut32(out, 6 + 4 * i, engine_.read32(spec_.slave, address + i));
    answer(fd, out, from);
}

} // namespace sim
