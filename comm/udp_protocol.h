#pragma once
// The device protocol on UDP port 30718: device search, port status, opening
// and closing a controller port's UDP link, a temporary new IP address,
// variable reads and writes and test messages. Requests are built here;
// answers are kept as UdpAnswerRecords and decoded here.
//
// Answers come from the network: every decoder checks that the datagram
// reaches the last field of its kind and reads fixed-width names with a
// bound; what does not decode is shown as a hex dump. Multi-byte fields are
// little-endian unless named an address in network byte order.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr uint16_t UdpDevicePort = 30718;
constexpr uint16_t UdpPlainPort = 10001; // the port that needs no UDP handshake
constexpr size_t UdpAnswerDataMax = 256;

// One kept datagram (the first 256 bytes).
struct UdpAnswerRecord {
    char senderAddress[32]{}; // dotted, NUL-terminated
    uint32_t senderPort = 0;  // network byte order
    std::array<uint8_t, UdpAnswerDataMax> data{};
    int32_t count = 0;
    std::span<const uint8_t> bytes() const { return {data.data(), static_cast<size_t>(count)}; }
};
// Zeroes the record, then keeps min(bytes, 256) bytes.
void fillUdpAnswerRecord(UdpAnswerRecord& record, const std::string& sender, uint16_t senderPortHost,
                         std::span<const uint8_t> bytes);

// ---- requests ---------------------------------------------------------------------------
enum UdpRequestCode : uint8_t {
    UdpReqTest = 1,
    UdpReqInit = 2,
    UdpReqClose = 3,
    UdpReqPortStatus = 4,
    UdpReqSetVar = 5,
    UdpReqNewIp = 6,
    UdpReqGetVar = 7,
};
std::vector<uint8_t> udpSearchRequest(bool refresh);
std::vector<uint8_t> udpTestRequest(uint16_t count);
std::vector<uint8_t> udpInitRequest(uint16_t controllerPort);
std::vector<uint8_t> udpCloseRequest(uint16_t controllerPort, uint16_t flag);
std::vector<uint8_t> udpPortStatusRequest(uint16_t portIndex, uint16_t deviceIndex, uint32_t key);
// The device address as a name lookup gives it (network byte order).
std::vector<uint8_t> udpSetVarRequest(uint32_t deviceNet, uint32_t varAddress, uint32_t value);
std::vector<uint8_t> udpGetVarRequest(uint32_t deviceNet, uint32_t varAddress, uint32_t count);
// Both addresses as parseIpText gives them (first number in the high byte).
std::vector<uint8_t> udpNewIpRequest(uint32_t current, uint32_t next, uint16_t basePort);

// ---- answers ----------------------------------------------------------------------------
enum class UdpAnswerKind {
    DeviceServer, // 00 00 .. F5
    Controller,   // 00 00 .. E5
    PortStatus,   // 00 00 .. E6
    DeviceOther,  // first word 0, another kind: ignored
    Acknowledge,  // AA 55
    VarRead,      // AB 55
    Other,        // a test answer or unknown: a hex dump
};
UdpAnswerKind classifyUdpAnswer(std::span<const uint8_t> d);

struct UdpDeviceServerAnswer {
    std::string name; // up to 25 characters
    std::array<uint8_t, 6> mac{};
};
struct UdpControllerPort {
    uint32_t peerNet = 0;
    uint16_t peerPort = 0;
    uint16_t flags = 0; // bit 1: UDP
};
struct UdpControllerAnswer {
    std::array<uint8_t, 6> mac{};
    uint16_t basePort = 0;
    int portCount = 0; // 1 to 8
    uint16_t flags = 0;
    uint16_t comVersion = 0;
    uint8_t slaveId = 0;
    uint8_t bgTask = 0;
    std::string mainFirmware, bootFirmware, fpgaFirmware;
    std::vector<UdpControllerPort> ports;
    int chip() const { return (flags >> 4) & 0x0F; }
};
struct UdpPortStatusAnswer {
    uint16_t portIndex = 0;
    uint16_t deviceIndex = 0;
    uint32_t key = 0;
    std::array<uint8_t, 13> state{}; // offsets 12-24
};
struct UdpAcknowledge {
    uint16_t request = 0;
    uint16_t status = 0;
    uint16_t firstPort = 0;
    uint16_t portCount = 0;
    uint16_t controllerPort = 0;
    uint32_t pcNet = 0;
    uint16_t pcPort = 0;
    uint32_t peerNet = 0;
    uint16_t peerPort = 0;
    uint8_t flags = 0; // bit 1: the peer speaks UDP
};
struct UdpVarReadAnswer {
    uint32_t address = 0;
    std::span<const uint8_t> values;
};

// False when the datagram is too short for its kind.
bool decodeDeviceServerAnswer(std::span<const uint8_t> d, UdpDeviceServerAnswer& out);
bool decodeControllerAnswer(std::span<const uint8_t> d, UdpControllerAnswer& out);
bool decodePortStatusAnswer(std::span<const uint8_t> d, UdpPortStatusAnswer& out);
bool decodeUdpAcknowledge(std::span<const uint8_t> d, UdpAcknowledge& out);
bool decodeVarReadAnswer(std::span<const uint8_t> d, UdpVarReadAnswer& out);

// Lines for a terminal: text and COLORREF.
struct UdpLine {
    std::string text;
    uint32_t colour = 0;
};
// 16 bytes a line, "%02x " each, two more blanks after the eighth (dark green).
void appendHexDump(std::span<const uint8_t> bytes, std::vector<UdpLine>& out);

// What an acknowledge shows and does.
struct UdpAckOutcome {
    std::vector<UdpLine> lines;
    bool answered = false;     // a UDP init or close answer: the answer event is set
    bool acknowledged = false; // status 0 or 1
    bool linkUp = false;       // status 0
};
UdpAckOutcome describeUdpAcknowledge(std::span<const uint8_t> d, const std::string& sender);
// The lines of a variable read answer; elements of 16 bits or 32 bits.
std::vector<UdpLine> describeVarRead(std::span<const uint8_t> d, bool words16);
// A test answer: byte i must be (i modulo count) + 1.
bool checkTestAnswer(std::span<const uint8_t> d, int count);
// The search line of a device server ("ip = ... Lantronix ...").
std::string deviceServerLine(const UdpDeviceServerAnswer& a, const std::string& sender,
                             uint32_t senderPortNet);

constexpr uint32_t UdpDarkGreen = 0x006400;
constexpr uint32_t UdpBlue = 0xFF0000;
constexpr uint32_t UdpDarkBlue = 0x640000;
constexpr uint32_t UdpRed = 0x0000FF;
