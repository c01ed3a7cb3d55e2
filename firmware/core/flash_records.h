#pragma once
// The three configuration records that a slave keeps in its flash, as 16-bit
// words (multi-word numbers low word first), and the texts of their fields:
//   id record (48 words): slave id, baud codes of ports A, B and C, the CAN
//     transmit and receive identifier words, the boot delay in samples;
//   Ethernet record (4 ports x 64 words): IP address, IP port, duplex, MAC;
//   firmware-name record (48 words): the main-program and KSL names.
// Every typed text is checked here: a field that does not parse is refused
// with the text the window shows, and nothing is stored from it.
//
// Headless and pure.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr int IdRecordWords = 48;
constexpr int IpRecordWords = 256;
constexpr int FirmNameRecordWords = 48;
constexpr int IpPortWords = 64;
constexpr int IpPorts = 4;
constexpr int FirmNameChars = 16;
// A firmware-name variable at most this many words after its page start keeps
// the words before it.
constexpr int FirmNameMaxOffsetWords = 16;
constexpr int32_t BootDelayMinSamples = 10000;
constexpr double BootDelaySamplesPerSecond = 2500.0;

// ---- baud rates -------------------------------------------------------------------------------
struct BaudRateRow {
    int code;         // the slave's device code
    const char* text; // the drop lists' text
    int pcIndex;      // the setup record's baud index; -1: the PC cannot use it
    int divisor;      // divider of the 41.25 MHz serial clock (shown only); 0 none
};
constexpr int BaudRateRows = 10;
extern const std::array<BaudRateRow, BaudRateRows> BaudRateTable;
// The row of an exact text or a code; row 0 (115200) when unknown.
int baudRowOfText(std::string_view text);
int baudRowOfCode(int code);
// The row with this PC baud index; -1 when none.
int baudRowOfPcIndex(int pcIndex);
// "serial_brn=%ld" or "serial_brn=%ld,div=%ld".
std::string baudLabel(int row);

// ---- id record ---------------------------------------------------------------------------------
// The CAN identifier word of base + slave (standard: the 11-bit identifier in
// bits 21..31; extended: its upper 11 bits there, the lower 18 in bits 0..17,
// bit 19 set).
uint32_t canIdentifierWord(uint32_t base, int slave, bool extended);
// The identifier v of a stored word and whether it is extended.
uint32_t canIdentifierOf(uint32_t word, bool& extended);
// "=>%08x S" / "=>%08x E".
std::string canLabel(uint32_t word, bool extended);
// A base identifier typed in hexadecimal: up to 8 digits, an optional "0x",
// blanks around; empty counts as 0. None when it does not parse.
std::optional<uint32_t> parseHexIdentifier(std::string_view text);
// The typed slave id: the number's integer part clamped to 0..31 (text that is
// no number gives 0).
int slaveIdFromText(std::string_view text);
// Seconds to samples: x 2500, at least 10000; none for text that is no number
// or a delay that does not fit.
std::optional<int32_t> bootDelaySamples(std::string_view seconds);
// What the field shows for stored samples: max(samples / 2500, 4) seconds.
double bootDelayShownSeconds(int32_t samples);

struct IdRecordFields {
    std::string slaveId;
    std::array<std::string, 3> baud; // ports A, B, C
    std::string canTransmit, canReceive;
    bool extended = false;
    std::string bootDelay;
};
// The derived labels beside the fields.
struct IdRecordLabels {
    std::array<std::string, 3> baud;
    std::string canTransmit, canReceive;
    bool canRed = false; // the two stored words differ in format
    std::string bootDelay;
};
// Builds words 0-9 of `words` (the rest is left as read). 0, or 1 with
// `error` set when a field does not parse.
int encodeIdRecord(const IdRecordFields& fields, uint16_t* words, IdRecordLabels& labels, std::string& error);
// The fields from a stored record; `radio` 0 none, 1 standard, 2 extended.
IdRecordFields decodeIdRecord(const uint16_t* words, IdRecordLabels& labels, int& radio);
// The record a new slave gets: the PC's baud rate (115200 when the PC's is
// none of the table), standard identifiers 0x160 and 0x120, 10000 samples.
void defaultIdRecord(uint16_t* words, int slave, int pcBaudIndex);

// The questions a write of the id record asks before it is sent.
struct IdRecordChecks {
    bool slaveDiffers = false; // "Slave id different from current one"
    bool bothFast = false;     // ports A and B above 115200 while the PC is not
    bool unsupported = false;  // a rate the core type cannot run
};
IdRecordChecks checkIdRecord(const uint16_t* words, int windowSlave, int pcBaudIndex, int transportMode,
                             int coreType);

// ---- Ethernet record -------------------------------------------------------------------------
struct IpPortFields {
    std::string ip, port, duplex, mac;
};
using IpRecordFields = std::array<IpPortFields, IpPorts>;
// Four decimal numbers 0..255 separated by dots, nothing else.
std::optional<uint32_t> parseIpAddress(std::string_view text);
// Twelve hexadecimal digits once blanks are removed.
std::optional<uint64_t> parseMacAddress(std::string_view text);
// Words 4-6 as three groups of four hexadecimal digits, each followed by a blank.
std::string formatMacWords(const uint16_t* words);
// A 48-bit address as three groups "%04x ", most significant first.
std::string formatMacValue(uint64_t mac);
// Builds all 256 words. 0, or 1 with `error` ("IP not correct in port A", ...).
int encodeIpRecord(const IpRecordFields& fields, uint16_t* words, std::string& error);
// The fields from a stored record, and the maker id and serial number shown
// from port A's MAC address.
IpRecordFields decodeIpRecord(const uint16_t* words, std::string& makerId, std::string& serial);
// Ports B, C and N from port A: the address + 1, 2, 3, the same IP port and
// duplex, the MAC + 1, 2, 3. 0, or 1 with `error` when port A does not parse.
int copyPortA(IpRecordFields& fields, std::string& error);
// Port A's MAC from the maker id (hex, 24 bits) and the core serial number
// (decimal, modulo 2^20). None when either does not parse.
std::optional<uint64_t> macFromMakerAndSerial(std::string_view makerId, std::string_view serial);

// ---- firmware-name record --------------------------------------------------------------------
// The record with the names at `offsetWords` (0..16) from the page start;
// words [0, offsetWords) must hold what the page keeps there. Longer names
// are cut at 16 characters.
void encodeFirmNameRecord(const std::string& mainName, const std::string& kslName, int offsetWords,
                          uint16_t* words);
// The two names of a record that starts at `words`.
void decodeFirmNames(const uint16_t* words, std::string& mainName, std::string& kslName);
