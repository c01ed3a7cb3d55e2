#pragma once
// The communication setup record: every setting of the controller link. It is
// kept in "com.sav" as 620 raw bytes (155 little-endian 32-bit words holding a
// text field and two 16-bit fields), read and written here field by field.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

constexpr size_t ComSetupRecordSize = 620;
// The API library keeps its record without the last two words.
constexpr size_t ComSetupLibraryRecordSize = 612;
constexpr size_t ComIpAddressSize = 20;
constexpr size_t ComAdapterTextSize = 250;
constexpr int ComBaudCount = 14;
constexpr int ComDefaultBaudIndex = 8;
constexpr int ComDefaultTryAgain = 8;
constexpr int ComMaxTryAgain = 150;
constexpr int ComMaxScanRate = 1000; // CAN pacing, "Scan rate"

enum ComMode : int32_t {
    ModeRs485 = 0,
    ModeRs232 = 1,
    ModeCan = 2,
    ModeEthernet = 3,
    ModeEtherCat = 4,
    ModeUsb = 5
};

struct ComSetupRecord {
    int32_t comPort = 1;                           //   0: the n of "COM n"
    int32_t baudIndex = 8;                         //   4: index into the baud table
    int32_t mode = ModeRs232;                      //   8: transport
    int32_t answerTimeoutMs = 150;                 //  12
    int32_t messageScan = 1;                       //  16: controller messages are handled
    int32_t messageParams = 1;                     //  20: their parameter bytes are passed on
    int32_t localEnabled = 1;                      //  24: "Local en:"
    int32_t commEnabled = 1;                       //  28: "ON"/"OFF"
    int32_t tryAgain = 8;                          //  32: attempts per transaction
    char ipAddress[ComIpAddressSize + 1] = {};     //  36: 20 bytes, kept raw; the extra byte terminates
    int32_t canPacing = 0;                         //  56
    int32_t timeLockMs = 250;                      //  60: "Time lock"
    int32_t parity = 0;                            //  64: 0 Even, 1 Odd, 2 None
    int32_t canRequestId = 0x120;                  //  68
    int32_t canAnswerId = 0x160;                   //  72
    int32_t canBitRate = 7;                        //  76
    int32_t canIdFormat = 2;                       //  80: 2 standard, 4 extended
    int16_t localPort = 0;                         //  84: Ethernet local port, 0 any
    int16_t protocol = 0;                          //  86: 0 TCP, 1 UDP
    int32_t syncProtection = 1;                    //  88
    int32_t ipPort = 10001;                        //  92
    int32_t tcpNoDelay = 0;                        //  96
    int32_t showTerminal = 1;                      // 100
    int32_t stateRequest = 1;                      // 104
    char adapterName[ComAdapterTextSize + 1] = {}; // 108: 250 bytes, kept raw
    char adapterDesc[ComAdapterTextSize + 1] = {}; // 358: 250 bytes, kept raw
    int32_t guiAlive = 1;                          // 608
    int32_t writeThread = 0;                       // 612
    int32_t writeTimeoutMs = 700;                  // 616

    bool operator==(const ComSetupRecord&) const = default;
};

// The 620 bytes of a record.
std::array<uint8_t, ComSetupRecordSize> encodeComSetup(const ComSetupRecord& r);
// Reads the record from `bytes` over the defaults: bytes beyond the given ones
// keep the defaults (a short file), bytes beyond 620 are ignored.
ComSetupRecord decodeComSetup(std::span<const uint8_t> bytes);
// The start-up rules: the fields that are always on are forced, "Try Again"
// outside 1-150 becomes 8, parity becomes Even, a protocol other than 0-1 TCP;
// the times and the CAN pacing are brought into the setup window's ranges
// (answer and write time-out at least 1, time lock at least 0, pacing 0-1000).
void correctComSetup(ComSetupRecord& r);
// Defaults, then up to 620 bytes of the file, then the corrections. A missing
// file gives the defaults; a shorter one, unless in the API library's form, is
// reported as damaged (reportDamagedSettingsFile). Returns the number of bytes
// read (0 when missing).
int loadComSetup(const std::string& path, ComSetupRecord& r);
// Writes the 620 bytes; 0, or 1 after showing "Fail to open file '%s' to save
// com setup" with the system's error text.
int saveComSetup(const std::string& path, const ComSetupRecord& r);

// Bits per second of a baud index; an index outside the table gives the rate
// of the default index (the record keeps what it holds).
int32_t baudRateOf(int32_t baudIndex);
// What the serial open does: index 10 is stored as 9; returns the rate opened.
int32_t serialOpenBaudRate(ComSetupRecord& r);
const char* comModeName(int32_t mode);         // "RS485", "RS232/USB", ...; "" out of range
const char* comProtocolName(int32_t protocol); // "TCP", "UDP"
