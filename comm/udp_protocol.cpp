/*
 * Builds the requests of the device protocol as byte vectors and turns received datagrams back
 * into structs and coloured terminal lines. A datagram can be kept in a record, sorted by
 * classifyUdpAnswer() from its first bytes and then handed to the decoder or describing function
 * of that kind. The small readers at the top do no bounds checks, so each decoder compares the
 * size with its minimum before it reads a field. The functions share no state: nothing here sends,
 * receives or remembers an earlier call.
 */
#include "comm/udp_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/sys/net_socket.h"

namespace {

// The caller must have checked that at + 1 lies inside d. Bytes 34 12 give 0x1234.
uint16_t udpLe16(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}

// Each byte is widened to 32 bits before its shift, so a top byte of 0x80 or more does not run
// into the sign bit of an int.
uint32_t udpLe32(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint32_t>(d[at]) | (static_cast<uint32_t>(d[at + 1]) << 8) |
           (static_cast<uint32_t>(d[at + 2]) << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

// Network byte order kept as the bytes lie.
uint32_t udpNet32(std::span<const uint8_t> d, size_t at) {
    // memcpy works at any offset, so the address field need not be aligned, and no bytes are
    // swapped on the way.
    uint32_t v = 0;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}

// The text ends at the first NUL or after width bytes, so a name that fills its field without a
// terminator is still read correctly. The whole field must lie inside d.
std::string udpFixedText(std::span<const uint8_t> d, size_t at, size_t width) {
    const auto* p = reinterpret_cast<const char*>(d.data() + at);
    return {p, strnlen(p, width)};
}

// These four bytes open every request except the search. The code stands first and is not zero,
// while a search request starts with a zero byte.
std::vector<uint8_t> udpRequestHead(uint8_t code) {
    return {code, 0, 1, 0xF4};
}

// Low byte first, whatever the byte order of the host: 0x1234 goes out as 34 12.
void udpPut16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void udpPut32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void udpPutNet(std::vector<uint8_t>& out, uint32_t net) {
    // Memory order is the wire order of a network-order value.
    uint8_t b[4];
    std::memcpy(b, &net, sizeof b);
    for (uint8_t x : b)
        out.push_back(x);
}

// Text longer than 399 characters is cut, not overrun. The arguments go through C varargs, so they
// must match the format exactly and strings have to be passed as c_str().
template <typename... Args> std::string udpFormat(const char* format, Args... args) {
    char buf[400];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

// Each minimum is the end of the last fixed field its decoder reads. For the controller that is
// the third firmware text, 66 + 16 = 82; for the device server the name, 16 + 25 = 41; for the
// port status the state bytes, 12 + 13 = 25.
constexpr size_t UdpControllerFixedBytes = 82;
constexpr size_t UdpPortEntryBytes = 8;
constexpr size_t UdpDeviceServerBytes = 41;
constexpr size_t UdpPortStatusBytes = 25;
constexpr size_t UdpAcknowledgeBytes = 25;
constexpr size_t UdpVarReadHeadBytes = 6;

} // namespace

void fillUdpAnswerRecord(UdpAnswerRecord& record, const std::string& sender, uint16_t senderPortHost,
                         std::span<const uint8_t> bytes) {
    record = UdpAnswerRecord{};
    // An address text beyond 31 characters is cut so that the terminator fits.
    std::snprintf(record.senderAddress, sizeof record.senderAddress, "%s", sender.c_str());
    // Swaps the two bytes: port 30718 is 0x77FE and is kept as 0xFE77. deviceServerLine() undoes
    // this swap for display.
    const uint16_t net = static_cast<uint16_t>((senderPortHost >> 8) | (senderPortHost << 8));
    record.senderPort = net;
    // Longer datagrams lose their tail here, so count stays within the array that bytes() spans.
    const size_t n = std::min(bytes.size(), UdpAnswerDataMax);
    std::copy_n(bytes.begin(), n, record.data.begin());
    record.count = static_cast<int32_t>(n);
}

std::vector<uint8_t> udpSearchRequest(bool refresh) {
    return {0, 0, 0, static_cast<uint8_t>(refresh ? 0xF6 : 0xF4)};
}

std::vector<uint8_t> udpTestRequest(uint16_t count) {
    auto out = udpRequestHead(UdpReqTest);
    udpPut16(out, count);
    return out;
}

// Has the same length and layout as the close request; the word that carries the flag there is
// zero here.
std::vector<uint8_t> udpInitRequest(uint16_t controllerPort) {
    auto out = udpRequestHead(UdpReqInit);
    udpPut16(out, controllerPort);
    udpPut16(out, 0);
    return out;
}

std::vector<uint8_t> udpCloseRequest(uint16_t controllerPort, uint16_t flag) {
    auto out = udpRequestHead(UdpReqClose);
    udpPut16(out, controllerPort);
    udpPut16(out, flag);
    return out;
}

std::vector<uint8_t> udpPortStatusRequest(uint16_t portIndex, uint16_t deviceIndex, uint32_t key) {
    auto out = udpRequestHead(UdpReqPortStatus);
    udpPut16(out, portIndex);
    udpPut16(out, deviceIndex);
    udpPut32(out, key);
    return out;
}

std::vector<uint8_t> udpSetVarRequest(uint32_t deviceNet, uint32_t varAddress, uint32_t value) {
    auto out = udpRequestHead(UdpReqSetVar);
    udpPutNet(out, deviceNet);
    udpPut32(out, varAddress);
    udpPut32(out, value);
    return out;
}

std::vector<uint8_t> udpGetVarRequest(uint32_t deviceNet, uint32_t varAddress, uint32_t count) {
    auto out = udpRequestHead(UdpReqGetVar);
    udpPutNet(out, deviceNet);
    udpPut32(out, varAddress);
    udpPut32(out, count);
    return out;
}

std::vector<uint8_t> udpNewIpRequest(uint32_t current, uint32_t next, uint16_t basePort) {
    auto out = udpRequestHead(UdpReqNewIp);
    udpPut32(out, current);
    udpPut32(out, next);
    udpPut16(out, basePort);
    return out;
}

// Looks at the leading bytes only and does not promise that the datagram is long enough for its
// kind; the decoder still has to return true. A test answer starting 01 02 reads as 0x0201 and
// ends up as Other.
UdpAnswerKind classifyUdpAnswer(std::span<const uint8_t> d) {
    if (d.size() < 2) return UdpAnswerKind::Other;
    const uint16_t first = udpLe16(d, 0);
    if (first == 0) {
        if (d.size() < 4) return UdpAnswerKind::DeviceOther;
        switch (d[3]) {
        case 0xF5:
            return UdpAnswerKind::DeviceServer;
        case 0xE5:
            return UdpAnswerKind::Controller;
        case 0xE6:
            return UdpAnswerKind::PortStatus;
        default:
            return UdpAnswerKind::DeviceOther;
        }
    }
    if (first == 0x55AA) return UdpAnswerKind::Acknowledge;
    if (first == 0x55AB) return UdpAnswerKind::VarRead;
    return UdpAnswerKind::Other;
}

bool decodeDeviceServerAnswer(std::span<const uint8_t> d, UdpDeviceServerAnswer& out) {
    // Cleared before the size check, so a failed decode leaves no values of an earlier answer
    // behind. The other decoders do the same.
    out = {};
    if (d.size() < UdpDeviceServerBytes) return false;
    out.name = udpFixedText(d, 16, 25);
    out.mac = {0x00, 0x20, d[26], d[27], d[28], d[29]};
    return true;
}

bool decodeControllerAnswer(std::span<const uint8_t> d, UdpControllerAnswer& out) {
    out = {};
    if (d.size() < UdpControllerFixedBytes) return false;
    std::copy_n(d.begin() + 4, 6, out.mac.begin());
    out.basePort = udpLe16(d, 10);
    // The byte counts the ports plus one; 0 stands for the full eight.
    out.portCount = d[12] == 0 ? 8 : std::clamp(d[12] - 1, 1, 8);
    out.flags = udpLe16(d, 13);
    out.comVersion = udpLe16(d, 15);
    out.slaveId = d[17];
    out.bgTask = d[18] & 1;
    out.mainFirmware = udpFixedText(d, 34, 16);
    out.bootFirmware = udpFixedText(d, 50, 16);
    out.fpgaFirmware = udpFixedText(d, 66, 16);
    // The port table's length is known only after portCount has been read, hence this second
    // check. Eight ports need 82 + 64 = 146 bytes. On failure the fixed fields are already filled
    // in while ports is empty, so the result must not be ignored.
    if (d.size() < UdpControllerFixedBytes + UdpPortEntryBytes * static_cast<size_t>(out.portCount))
        return false;
    for (int i = 0; i < out.portCount; ++i) {
        // Entry 2 starts at 82 + 16 = 98.
        const size_t at = UdpControllerFixedBytes + UdpPortEntryBytes * static_cast<size_t>(i);
        UdpControllerPort p;
        p.peerNet = udpNet32(d, at);
        p.peerPort = udpLe16(d, at + 4);
        p.flags = udpLe16(d, at + 6);
        // The chip without its own port types carries UDP only.
        if (out.chip() == 0) p.flags |= 2;
        out.ports.push_back(p);
    }
    return true;
}

bool decodePortStatusAnswer(std::span<const uint8_t> d, UdpPortStatusAnswer& out) {
    out = {};
    if (d.size() < UdpPortStatusBytes) return false;
    out.portIndex = udpLe16(d, 4);
    out.deviceIndex = udpLe16(d, 6);
    out.key = udpLe32(d, 8);
    std::copy_n(d.begin() + 12, out.state.size(), out.state.begin());
    return true;
}

bool decodeUdpAcknowledge(std::span<const uint8_t> d, UdpAcknowledge& out) {
    out = {};
    if (d.size() < UdpAcknowledgeBytes) return false;
    out.request = udpLe16(d, 2);
    out.status = udpLe16(d, 4);
    out.firstPort = udpLe16(d, 6);
    out.portCount = udpLe16(d, 8);
    out.controllerPort = udpLe16(d, 10);
    out.pcNet = udpNet32(d, 12);
    out.pcPort = udpLe16(d, 16);
    out.peerNet = udpNet32(d, 18);
    out.peerPort = udpLe16(d, 22);
    out.flags = d[24];
    return true;
}

bool decodeVarReadAnswer(std::span<const uint8_t> d, UdpVarReadAnswer& out) {
    out = {};
    if (d.size() < UdpVarReadHeadBytes) return false;
    out.address = udpLe32(d, 2);
    // A view into the caller's datagram, not a copy: out.values is valid only as long as that
    // buffer lives. A datagram of exactly six bytes decodes to an empty view.
    out.values = d.subspan(UdpVarReadHeadBytes);
    return true;
}

void appendHexDump(std::span<const uint8_t> bytes, std::vector<UdpLine>& out) {
    for (size_t at = 0; at < bytes.size(); at += 16) {
        std::string line;
        // The bound keeps a short last line inside the data: 20 bytes give one line of 16 and one
        // of 4. Empty input adds no line.
        for (size_t i = at; i < std::min(at + 16, bytes.size()); ++i) {
            line += udpFormat("%02x ", bytes[i]);
            if (i - at == 7) line += "  ";
        }
        out.push_back({line, UdpDarkGreen});
    }
}

namespace {

// The line that tells what the controller made of the connection request.
void appendAckStatus(UdpAckOutcome& r, const UdpAcknowledge& a, const std::string& sender) {
    const std::string peer = plat::dottedAddress(a.peerNet);
    const char* proto = (a.flags & 2) != 0 ? "UDP" : "TCP";
    const auto port = static_cast<unsigned short>(a.controllerPort);
    // Only 0 and 1 mark the request as acknowledged, and only 0 reports a new link. The other
    // values add a line of text and leave both flags false.
    switch (a.status) {
    case 0:
        r.lines.push_back({"Ok", UdpBlue});
        r.linkUp = r.acknowledged = true;
        break;
    case 1:
        r.lines.push_back({"Ok, already connected", UdpBlue});
        r.acknowledged = true;
        break;
    case 2:
        // The count is one more than the number of ports, so the last port is first + count - 2: a
        // first port of 100 and a count of 9 print the range 100...107.
        r.lines.push_back(
            {udpFormat("Port num %ld is out of range %ld...%ld", static_cast<long>(a.controllerPort),
                       static_cast<long>(a.firstPort), static_cast<long>(a.firstPort) + a.portCount - 2),
             UdpRed});
        break;
    case 3:
        r.lines.push_back({udpFormat("Busy! Contr %s:%hu  is connected to %s:%hu, %s", sender.c_str(), port,
                                     peer.c_str(), static_cast<unsigned short>(a.peerPort), proto),
                           UdpRed});
        break;
    case 4:
        r.lines.push_back({udpFormat("Denied close connection, Contr %s:%hu -> %s:%hu , %s", sender.c_str(),
                                     port, peer.c_str(), static_cast<unsigned short>(a.peerPort), proto),
                           UdpRed});
        break;
    case 5:
        r.lines.push_back({"already disconnected ", UdpBlue});
        break;
    case 6:
        r.lines.push_back({"disconnected, ok ", UdpBlue});
        break;
    case 7:
        r.lines.push_back({udpFormat("port %ld is TCP type , and can not get UDP connection ",
                                     static_cast<long>(a.controllerPort)),
                           UdpRed});
        break;
    default:
        r.lines.push_back({udpFormat("Uknowen err code=%ld", static_cast<long>(a.status)), UdpRed});
        break;
    }
}

} // namespace

// The two early returns leave answered false, so a datagram that is too short or belongs to
// another request does not count as the answer to an init or close.
UdpAckOutcome describeUdpAcknowledge(std::span<const uint8_t> d, const std::string& sender) {
    UdpAckOutcome r;
    UdpAcknowledge a;
    if (!decodeUdpAcknowledge(d, a)) {
        appendHexDump(d, r.lines);
        return r;
    }
    if (a.request != UdpReqInit && a.request != UdpReqClose) {
        r.lines.push_back({udpFormat("Unowen error msg: com = %ld, err=%ld", static_cast<long>(a.request),
                                     static_cast<long>(a.status)),
                           UdpRed});
        appendHexDump(d, r.lines);
        return r;
    }
    r.answered = true;
    const std::string pc = plat::dottedAddress(a.pcNet);
    const auto port = static_cast<unsigned short>(a.controllerPort);
    r.lines.push_back({udpFormat("connection UDP acknoladge: PC: %s:%hu -> Contr: %s:%hu  ", pc.c_str(),
                                 static_cast<unsigned short>(a.pcPort), sender.c_str(), port),
                       UdpBlue});
    appendAckStatus(r, a, sender);
    return r;
}

std::vector<UdpLine> describeVarRead(std::span<const uint8_t> d, bool words16) {
    std::vector<UdpLine> lines;
    UdpVarReadAnswer a;
    if (!decodeVarReadAnswer(d, a)) {
        appendHexDump(d, lines);
        return lines;
    }
    lines.push_back({udpFormat(" ---read from address: %04x---", a.address), UdpDarkGreen});
    // Bit 29 of the address selects the float display: 0x20000010 prints its elements as floats.
    // It has no effect when 16-bit words are asked for.
    const bool isFloat = (a.address & (1u << 29)) != 0;
    const size_t step = words16 ? 2 : 4;
    long index = 0;
    // Stops at the last whole element: 10 value bytes give two 32-bit elements and the remaining 2
    // bytes are not shown.
    for (size_t at = 0; at + step <= a.values.size(); at += step, ++index) {
        if (words16) {
            const uint16_t v = udpLe16(a.values, at);
            lines.push_back(
                {udpFormat("[%ld] = 0x%04hx = %hd", index, v, static_cast<short>(v)), UdpDarkGreen});
        } else if (isFloat) {
            const uint32_t bits = udpLe32(a.values, at);
            float f = 0;
            // Copies the bits instead of converting the number, so 0x3F800000 prints as 1.
            std::memcpy(&f, &bits, sizeof f);
            lines.push_back({udpFormat("[%ld] = %g", index, static_cast<double>(f)), UdpDarkGreen});
        } else {
            const uint32_t v = udpLe32(a.values, at);
            // Going through int32_t keeps the sign where long has 64 bits: 0xFFFFFFFF prints as
            // -1.
            lines.push_back({udpFormat("[%ld] = 0x%08lx = %ld", index, static_cast<unsigned long>(v),
                                       static_cast<long>(static_cast<int32_t>(v))),
                             UdpDarkGreen});
        }
    }
    return lines;
}

bool checkTestAnswer(std::span<const uint8_t> d, int count) {
    // Also keeps the modulo below from dividing by zero.
    if (count <= 0) return false;
    for (size_t i = 0; i < d.size(); ++i)
        if (d[i] != static_cast<uint8_t>(static_cast<int>(i % static_cast<size_t>(count)) + 1)) return false;
    return true;
}

std::string deviceServerLine(const UdpDeviceServerAnswer& a, const std::string& sender,
                             uint32_t senderPortNet) {
    // Takes the port from the low two bytes and swaps them back to host order: 0xFE77 gives
    // 0x77FE, which is 30718.
    const long port = static_cast<long>(((senderPortNet & 0xFF) << 8) | ((senderPortNet >> 8) & 0xFF));
    return udpFormat("ip = %s::%ld %s %s Hwid = %02x %02x %02x %02x %02x %02x", sender.c_str(), port,
                     "Lantronix", a.name.c_str(), a.mac[0], a.mac[1], a.mac[2], a.mac[3], a.mac[4], a.mac[5]);
}
