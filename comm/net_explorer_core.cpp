// The network explorer's device table and texts.
#include "comm/net_explorer_core.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include "platform/sys/net_socket.h"
#include "toolkit/le_bytes.h"

namespace {

// The result is cut at 299 characters. Arguments pass through C varargs, so each must match its
// specifier and a std::string must be handed over as c_str().
template <typename... Args> std::string explorerFormat(const char* format, Args... args) {
    char buf[300];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

// Writes low byte first and never grows the vector: the caller must have sized it to at least at +
// 4.
void explorerPutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Data too short for the field gives `def` as it is, unclamped. The stored value is read as
// signed, so FF FF FF FF counts as -1 and ends at `low`.
int32_t explorerClamp(std::span<const uint8_t> bytes, size_t at, int32_t def, int32_t low, int32_t high) {
    if (bytes.size() < at + 4) return def;
    return std::clamp(static_cast<int32_t>(loadU32(&bytes[at])), low, high);
}

} // namespace

std::string explorerMacText(const std::array<uint8_t, 6>& m) {
    return explorerFormat("%02x %02x %02x %02x %02x %02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// Gives nothing for a datagram that fails to decode or is of another kind. A port status is such a
// kind, which is why onUdpAnswer classifies again after an empty result.
std::optional<ExplorerAnswer> explorerAnswerOf(std::span<const uint8_t> datagram) {
    ExplorerAnswer a;
    switch (classifyUdpAnswer(datagram)) {
    case UdpAnswerKind::DeviceServer: {
        UdpDeviceServerAnswer s;
        if (!decodeDeviceServerAnswer(datagram, s)) return std::nullopt;
        a.kind = ExplorerKindServer;
        a.mac = explorerMacText(s.mac);
        a.name = s.name;
        a.bootName = a.fpgaName = "-";
        // This base port also serves as the mark of a device server: explorerCoreSerial and
        // explorerDatabaseName test for it instead of the kind.
        a.basePort = UdpPlainPort;
        a.portCount = 1;
        a.image = ExplorerImageServer;
        // Nothing is known about the port's peer here; with this value explorerPortText ends the
        // line in "-> ?".
        a.ports[0].flags = ExplorerFlagsUnknown;
        a.ports[0].image = ExplorerImageFreePort;
        return a;
    }
    case UdpAnswerKind::Controller: {
        UdpControllerAnswer c;
        if (!decodeControllerAnswer(datagram, c)) return std::nullopt;
        a.kind = ExplorerKindController;
        a.mac = explorerMacText(c.mac);
        a.name = c.mainFirmware;
        a.bootName = c.bootFirmware;
        a.fpgaName = c.fpgaFirmware;
        a.basePort = c.basePort;
        a.portCount = static_cast<uint8_t>(c.portCount);
        a.flags = c.flags;
        a.comVersion = c.comVersion;
        a.slaveId = c.slaveId;
        a.bgTask = c.bgTask;
        a.image = (c.flags & 1) != 0 ? ExplorerImageBoot : ExplorerImageController;
        // Ports beyond the table's fixed array are dropped, while portCount keeps the decoded
        // count. A port index therefore has to be checked against both, as explorerToolbar does.
        for (size_t i = 0; i < c.ports.size() && i < ExplorerPortMax; ++i) {
            a.ports[i].peerNet = c.ports[i].peerNet;
            a.ports[i].peerPort = c.ports[i].peerPort;
            a.ports[i].flags = c.ports[i].flags;
            a.ports[i].image = c.ports[i].peerNet != 0 ? ExplorerImagePeerPort : ExplorerImageFreePort;
        }
        return a;
    }
    default:
        return std::nullopt;
    }
}

// ---- the table ----------------------------------------------------------------------------

std::optional<ExplorerPost> ExplorerTable::mergeDevice(const std::string& address, uint32_t addressNet,
                                                       const ExplorerAnswer& answer) {
    // Held over both searches, so two receive threads reporting the same new address cannot each
    // add it.
    std::lock_guard g(mutex_);
    // The whole table is searched for the address before a free entry is taken. With entry 0 free
    // and the device in entry 3, a single pass would add it a second time at 0.
    for (int i = 0; i < ExplorerDeviceMax; ++i) {
        ExplorerDevice& d = devices_[static_cast<size_t>(i)];
        if (!d.inUse() || d.address != address) continue;
        // Set before the comparison, because an unchanged answer must still keep the device
        // through the next refresh.
        d.answered = true;
        if (d.data == answer) return std::nullopt;
        d.data = answer;
        return ExplorerPost{ExplorerMsgChanged, static_cast<uintptr_t>(i), 0};
    }
    for (int i = 0; i < ExplorerDeviceMax; ++i) {
        ExplorerDevice& d = devices_[static_cast<size_t>(i)];
        if (d.inUse()) continue;
        // Starts from a blank entry so that no port keys, port states or tree item of an earlier
        // device remain.
        d = ExplorerDevice{};
        d.address = address;
        d.addressNet = addressNet;
        d.data = answer;
        d.answered = true;
        // Stays set until setTreeItem reports the item made for the ExplorerMsgNew post.
        d.adding = true;
        return ExplorerPost{ExplorerMsgNew, static_cast<uintptr_t>(i), 0};
    }
    // With every entry in use the new device is left out, and no message tells of it.
    return std::nullopt;
}

std::optional<ExplorerPost> ExplorerTable::mergePortState(const UdpPortStatusAnswer& answer) {
    // Both indices come out of the datagram, so they are checked before they index anything.
    if (answer.deviceIndex >= ExplorerDeviceMax || answer.portIndex >= ExplorerPortMax) return std::nullopt;
    std::lock_guard g(mutex_);
    ExplorerDevice& d = devices_[answer.deviceIndex];
    // The key ties the answer to the port item it was asked for. An answer arriving after the
    // entry was reused carries the old key and is dropped; key 0 never matches.
    if (answer.portIndex >= d.portItems || d.portKeys[answer.portIndex] != answer.key || answer.key == 0)
        return std::nullopt;
    // Storing a whole fresh state also puts `pending`, the count raised by countRequest, back to
    // its default.
    ExplorerPortState fresh;
    fresh.state = answer.state;
    ExplorerPortState& held = d.states[answer.portIndex];
    if (held == fresh) return std::nullopt;
    held = fresh;
    // The value packs the port above the low 16 bits and the device into them: port 3 of device 5
    // gives 3 * 65536 + 5 = 196613.
    return ExplorerPost{ExplorerMsgPortState, answer.key,
                        static_cast<intptr_t>(answer.portIndex) * 65536 + answer.deviceIndex};
}

// Mark and sweep: each call drops the devices that have not answered since the call before and
// clears the mark of the rest. A device that falls silent thus survives the first refresh after
// its last answer and goes at the second. The returned indices name the emptied entries.
std::vector<int> ExplorerTable::refresh() {
    std::vector<int> gone;
    std::lock_guard g(mutex_);
    for (int i = 0; i < ExplorerDeviceMax; ++i) {
        ExplorerDevice& d = devices_[static_cast<size_t>(i)];
        // A device whose tree item is not made yet is kept even if silent, since its
        // ExplorerMsgNew post may still be on the way.
        if (d.treeItem != 0 && !d.answered) {
            d = ExplorerDevice{};
            gone.push_back(i);
        } else {
            d.answered = false;
        }
    }
    return gone;
}

void ExplorerTable::countRequest(int device, int port) {
    if (device < 0 || device >= ExplorerDeviceMax || port < 0 || port >= ExplorerPortMax) return;
    std::lock_guard g(mutex_);
    // Counts requests without an answer; resetPending or a changed port state brings it down
    // again.
    ++devices_[static_cast<size_t>(device)].states[static_cast<size_t>(port)].pending;
}

void ExplorerTable::resetPending(int device, int port) {
    if (device < 0 || device >= ExplorerDeviceMax || port < 0 || port >= ExplorerPortMax) return;
    std::lock_guard g(mutex_);
    devices_[static_cast<size_t>(device)].states[static_cast<size_t>(port)].pending = 0;
}

void ExplorerTable::clear() {
    std::lock_guard g(mutex_);
    devices_.fill(ExplorerDevice{});
}

void ExplorerTable::setTreeItem(int device, uint32_t item) {
    if (device < 0 || device >= ExplorerDeviceMax) return;
    std::lock_guard g(mutex_);
    ExplorerDevice& d = devices_[static_cast<size_t>(device)];
    // From here on refresh may drop the device, as it only considers entries with a tree item.
    d.treeItem = item;
    d.adding = false;
}

void ExplorerTable::setPortItems(int device, int count, const std::array<uint32_t, ExplorerPortMax>& keys) {
    if (device < 0 || device >= ExplorerDeviceMax) return;
    std::lock_guard g(mutex_);
    ExplorerDevice& d = devices_[static_cast<size_t>(device)];
    // mergePortState accepts ports below this count only, so keys beyond it are stored but have no
    // effect.
    d.portItems = std::clamp(count, 0, ExplorerPortMax);
    d.portKeys = keys;
}

void ExplorerTable::forget(int device) {
    if (device < 0 || device >= ExplorerDeviceMax) return;
    std::lock_guard g(mutex_);
    devices_[static_cast<size_t>(device)] = ExplorerDevice{};
}

// Returns a copy, so the caller can read it without the lock while receive threads change the
// table. An index out of range gives a blank entry.
ExplorerDevice ExplorerTable::device(int index) const {
    if (index < 0 || index >= ExplorerDeviceMax) return {};
    std::lock_guard g(mutex_);
    return devices_[static_cast<size_t>(index)];
}

// ---- texts and the tool bar -----------------------------------------------------------------

std::string explorerDeviceText(const ExplorerDevice& d) {
    if (!d.isController()) return d.address + " " + d.data.kind;
    return d.address + " " + d.data.name + (d.bootMode() ? " (BOOT)" : "");
}

std::string explorerPortText(const ExplorerDevice& d, int port, std::span<const uint32_t> localAddresses) {
    if (port < 0 || port >= ExplorerPortMax) return {};
    const ExplorerPort& p = d.data.ports[static_cast<size_t>(port)];
    const long number = static_cast<long>(d.data.basePort) + port;
    // Must come before the protocol test: the unknown value is a marker, and its bits say nothing
    // about UDP or TCP.
    if (p.flags == ExplorerFlagsUnknown) return explorerFormat("Port %ld -> ?", number);
    const char* protocol = (p.flags & 2) != 0 ? "UDP" : "TCP";
    if (p.peerNet == 0)
        return d.chip() != 0 ? explorerFormat("Port %ld(%s)", number, protocol)
                             : explorerFormat("Port %ld", number);
    // The temporary string behind c_str() lives until the end of this full expression, so the
    // pointer holds for the call.
    std::string text =
        explorerFormat("Port %ld(%s) -> %s:%hu", number, protocol, plat::dottedAddress(p.peerNet).c_str(),
                       static_cast<unsigned short>(p.peerPort));
    // The star marks a link whose peer is one of the given local addresses; these must be in
    // network byte order like peerNet.
    if (std::find(localAddresses.begin(), localAddresses.end(), p.peerNet) != localAddresses.end())
        text += " *";
    return text;
}

std::string explorerCoreSerial(const ExplorerDevice& d) {
    if (d.data.basePort == UdpPlainPort) return "-";
    std::string hex;
    // Drops the blanks explorerMacText puts between the bytes.
    for (char c : d.data.mac)
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    if (hex.size() < 6) return "-";
    // The serial is the last six hex digits without the lowest one: "00 00 00 12 34 56" gives
    // 0x123456, shifted to 0x12345, shown as 74565.
    const long value = std::strtol(hex.substr(hex.size() - 6).c_str(), nullptr, 16);
    return explorerFormat("%ld", value >> 4);
}

ExplorerToolbar explorerToolbar(const ExplorerDevice* device, int port, bool haveDriver) {
    ExplorerToolbar t;
    if (device == nullptr) return t;
    t.test = t.boot = t.newIp = true;
    t.normal = device->bootMode();
    // The port is checked against the array and the device's own count; outside either, the
    // connect and break buttons keep their initial state.
    if (port >= 0 && port < ExplorerPortMax && port < device->data.portCount) {
        const bool peer = device->data.ports[static_cast<size_t>(port)].peerNet != 0;
        // Connecting and breaking exclude each other: a port with a peer can only be broken, a
        // free one only connected, and that only with a driver.
        t.connect = t.connectDb = haveDriver && !peer;
        t.breakLink = peer;
    }
    return t;
}

// ---- the settings file ----------------------------------------------------------------------

std::vector<uint8_t> encodeExplorerSettings(const ExplorerSettings& s) {
    // The offsets below are the file format and must stay in step with decodeExplorerSettings.
    // Columns start at 52 with 4 bytes each, so 26 fit before the adapter address at 156.
    std::vector<uint8_t> out(ExplorerSettingsBytes, 0);
    std::copy(s.placement.begin(), s.placement.end(), out.begin());
    explorerPutU32(out, 44, static_cast<uint32_t>(s.rowHeight));
    explorerPutU32(out, 48, static_cast<uint32_t>(s.treeWidth));
    for (size_t i = 0; i < s.columns.size(); ++i)
        explorerPutU32(out, 52 + 4 * i, static_cast<uint32_t>(s.columns[i]));
    explorerPutU32(out, 156, s.adapterNet);
    return out;
}

ExplorerSettings decodeExplorerSettings(std::span<const uint8_t> bytes) {
    ExplorerSettings s;
    if (bytes.size() >= ExplorerPlacementBytes) {
        std::copy_n(bytes.begin(), ExplorerPlacementBytes, s.placement.begin());
        s.havePlacement = true;
    }
    // Each field checks the length for itself, so a short file still yields what it holds: 50
    // bytes give a row height (44 + 4) but leave the tree width (48 + 4) at its default.
    s.rowHeight = explorerClamp(bytes, 44, s.rowHeight, 20, 800);
    s.treeWidth = explorerClamp(bytes, 48, s.treeWidth, 20, 900);
    for (size_t i = 0; i < s.columns.size(); ++i)
        s.columns[i] = explorerClamp(bytes, 52 + 4 * i, s.columns[i], 10, 800);
    // Not clamped, unlike the sizes: an address has no sensible range.
    if (bytes.size() >= 160) s.adapterNet = loadU32(&bytes[156]);
    return s;
}

std::string explorerDatabaseName(const ExplorerDevice& d) {
    // The name may come from a device's datagram, so only letters, digits, '_', '.' and '-' pass.
    // "fw_2.1" is returned unchanged; "a/b" or "a..b" gives an empty string.
    const std::string name = d.data.basePort == UdpPlainPort ? d.data.kind : d.data.name;
    if (name.empty() || name.find("..") != std::string::npos) return {};
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') return {};
    return name;
}

// ---- adapters -------------------------------------------------------------------------------

bool listNetworkAdapters(std::vector<NetworkAdapterEntry>& out, std::string& error) {
    out.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        error = std::strerror(errno);
        return false;
    }
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // The list holds one entry per address, and ifa_addr may be null. An interface with two
        // IPv4 addresses appears twice in the result.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        // Leaves the loop rather than the function, so the list is still freed.
        if (out.size() >= static_cast<size_t>(ExplorerAdapterMax)) break;
        NetworkAdapterEntry e;
        e.addressNet = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        if (a->ifa_netmask != nullptr)
            e.maskNet = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
        e.name = a->ifa_name;
        e.index = static_cast<int32_t>(::if_nametoindex(a->ifa_name));
        e.description = (a->ifa_flags & IFF_LOOPBACK) != 0 ? "Loopback" : "Ethernet";
        if ((a->ifa_flags & IFF_UP) == 0) e.description += " (down)";
        // The hardware address sits in a separate AF_PACKET entry of the same name, hence the
        // second walk over the list.
        for (const ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
            if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_PACKET ||
                std::strcmp(p->ifa_name, a->ifa_name) != 0)
                continue;
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
            if (ll->sll_halen == 6) std::copy_n(ll->sll_addr, 6, e.mac.begin());
        }
        out.push_back(e);
    }
    ::freeifaddrs(list);
    return true;
}

// ---- the explorer's terminal ----------------------------------------------------------------

ExplorerTerminalCore::ExplorerTerminalCore(TermOutput& out, EthernetDriverHooks* driver, ExplorerTable& table)
    : EternetCore(RingBytes, out, driver), table_(table) {}

void ExplorerTerminalCore::setExplorerPoster(std::function<void(uint32_t, uintptr_t, intptr_t)> poster) {
    // onUdpAnswer calls the poster under this same lock, so a replaced poster is no longer running
    // there once this returns. The poster itself must not call this method.
    std::lock_guard g(posterMutex_);
    poster_ = std::move(poster);
}

void ExplorerTerminalCore::onUdpAnswer(const UdpAnswerRecord& record) {
    const auto d = record.bytes();
    std::optional<ExplorerPost> post;
    int kind = 0;
    if (const auto answer = explorerAnswerOf(d)) {
        in_addr a{};
        if (::inet_pton(AF_INET, record.senderAddress, &a) != 1) return;
        post = table_.mergeDevice(record.senderAddress, a.s_addr, *answer);
        // 1 stands for a changed device, 2 for a new one and 3 below for a port state.
        kind = post && post->message == ExplorerMsgNew ? 2 : 1;
    } else if (classifyUdpAnswer(d) == UdpAnswerKind::PortStatus) {
        UdpPortStatusAnswer status;
        if (!decodePortStatusAnswer(d, status)) return;
        post = table_.mergePortState(status);
        kind = 3;
    } else {
        // Acknowledges, variable reads and test answers are the terminal's.
        EternetCore::onUdpAnswer(record);
        return;
    }
    // The table's lock is already released here, so the poster may use the table.
    if (!post) return;
    std::lock_guard g(posterMutex_);
    if (!poster_) return;
    // Stored before the post, so that whoever handles the message already finds the kind. A later
    // answer overwrites it.
    pendingUpdate.store(kind);
    poster_(post->message, post->word, post->value);
}
