/*
 * Turns the text of a device option, or of a change to a running device, into a filled struct.
 * Both parsers split the text at commas, require an IPv4 address as the first part and run each
 * further part through one chain of key tests. Key and value are tested together, so a known key
 * with a bad value ends in the same refusal as an unknown key. The helpers keep no state and
 * report failure only by returning false.
 */
#include "tools/simctl/device_option.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <vector>

namespace sim {

namespace {

// Base 0 lets strtol take decimal, 0x hexadecimal and leading-zero octal, so "010" is 8. Trailing
// characters fail the end check, and a number too large for long is clamped by strtol and then
// fails the range check. `out` is overwritten even when the result is false.
bool deviceNumber(const std::string& text, long lo, long hi, long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 0);
    return *end == '\0' && out >= lo && out <= hi;
}

// `out` is written only on a match, which lets parseDeviceOption pass its result field directly.
bool deviceFaultKind(const std::string& text, DeviceFault& out) {
    static const std::pair<const char*, DeviceFault> kinds[] = {{"none", DeviceFault::None},
                                                                {"silence", DeviceFault::Silence},
                                                                {"duplicate", DeviceFault::Duplicate},
                                                                {"short", DeviceFault::Short},
                                                                {"garbage", DeviceFault::Garbage},
                                                                {"busy", DeviceFault::Busy},
                                                                {"portsilence", DeviceFault::PortSilence}};
    for (const auto& [name, kind] : kinds)
        if (text == name) {
            out = kind;
            return true;
        }
    return false;
}

// The result has at least one part, so callers may read parts[0] unchecked. Empty parts are kept:
// "a,,b" gives three, and a trailing comma adds an empty one, which both parsers refuse.
std::vector<std::string> deviceOptionParts(const std::string& text) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        parts.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) return parts;
        from = comma + 1;
    }
}

// "I:ADDR:PORT" or "I:none".
bool devicePeerChange(const std::string& text, DeviceChange::Peer& out) {
    const size_t first = text.find(':');
    if (first == std::string::npos) return false;
    long n = 0;
    if (!deviceNumber(text.substr(0, first), 0, 7, n)) return false;
    // For "none" the peer keeps its defaults apart from the index; DeviceResponder::apply frees
    // the port when the address is 0.
    out = DeviceChange::Peer{};
    out.index = static_cast<int>(n);
    const std::string rest = text.substr(first + 1);
    if (rest == "none") return true;
    const size_t second = rest.find(':');
    in_addr a{};
    if (second == std::string::npos || ::inet_pton(AF_INET, rest.substr(0, second).c_str(), &a) != 1 ||
        !deviceNumber(rest.substr(second + 1), 1, 65535, n))
        return false;
    // The address stays in network byte order while the port is in host order: "3:ADDR:5000" gives
    // index 3 and port 5000.
    out.addressNet = a.s_addr;
    out.port = static_cast<uint16_t>(n);
    return true;
}

} // namespace

bool parseDeviceChange(const std::string& text, DeviceChange& out) {
    const std::vector<std::string> parts = deviceOptionParts(text);
    in_addr a{};
    if (::inet_pton(AF_INET, parts[0].c_str(), &a) != 1 || parts.size() < 2) return false;
    // Built aside and moved to `out` only at the end, so a bad later key leaves `out` untouched.
    // When a key repeats, the last boot or fault counts, while peers add up in order.
    DeviceChange change;
    change.address = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
        const size_t eq = parts[i].find('=');
        if (eq == std::string::npos) return false;
        const std::string key = parts[i].substr(0, eq);
        const std::string value = parts[i].substr(eq + 1);
        long n = 0;
        DeviceFault fault = DeviceFault::None;
        DeviceChange::Peer peer;
        if (key == "boot" && deviceNumber(value, 0, 1, n))
            change.boot = n != 0;
        else if (key == "fault" && deviceFaultKind(value, fault))
            change.fault = fault;
        else if (key == "peer" && devicePeerChange(value, peer))
            change.peers.push_back(peer);
        else
            return false;
    }
    out = std::move(change);
    return true;
}

bool parseDeviceOption(const std::string& text, DeviceOption& out) {
    const std::vector<std::string> parts = deviceOptionParts(text);
    in_addr a{};
    if (::inet_pton(AF_INET, parts[0].c_str(), &a) != 1) return false;
    // `out` is reset once the address is valid, so after a later bad key it holds the settings
    // read up to there; use it only when the result is true.
    out = DeviceOption{};
    out.spec.address = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
        const size_t eq = parts[i].find('=');
        // Without '=' eq is npos and substr returns the whole part as the key.
        const std::string key = parts[i].substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : parts[i].substr(eq + 1);
        const bool hasValue = eq != std::string::npos;
        long n = 0;
        // hasValue separates the plain flags from the others: "server" is taken and "server=" is
        // not. Number keys need no such test because deviceNumber refuses an empty value. The
        // limit on "base" leaves room for eight ports: 65527 + 7 is 65534.
        if (key == "server" && !hasValue)
            out.spec.deviceServer = true;
        else if (key == "broadcast" && !hasValue)
            out.spec.broadcast = true;
        else if (key == "boot" && !hasValue)
            out.spec.bootMode = true;
        else if (key == "name" && hasValue && !value.empty() && value.size() <= 16)
            out.spec.name = value;
        else if (key == "ports" && deviceNumber(value, 1, 8, n))
            out.spec.ports = static_cast<int>(n);
        else if (key == "base" && deviceNumber(value, 1, 65535 - 8, n))
            out.spec.basePort = static_cast<uint16_t>(n);
        else if (key == "slave" && deviceNumber(value, 0, MaxSlaves - 1, n))
            out.spec.slave = static_cast<int>(n);
        else if (key == "chip" && deviceNumber(value, 0, 15, n))
            out.spec.chip = static_cast<int>(n);
        else if (key == "tcp" && deviceNumber(value, 0, 255, n))
            out.spec.tcpPorts = static_cast<uint32_t>(n);
        else if (key == "mac" && deviceNumber(value, 0, 255, n))
            out.spec.mac[5] = static_cast<uint8_t>(n);
        else if (key == "fault" && deviceFaultKind(value, out.fault))
            continue;
        else if (key == "init" && deviceNumber(value, 0, 7, n))
            out.initStatus = static_cast<int>(n);
        else if (key == "close" && deviceNumber(value, 0, 7, n))
            out.closeStatus = static_cast<int>(n);
        else
            return false;
    }
    return true;
}

} // namespace sim
