/*
 * Converts settings between editable text and 16-bit flash words, covering an id record, a record
 * of Ethernet ports and a pair of firmware names. Encoders parse the text with small helpers that
 * yield an empty optional on bad input, then pack the values into a word array supplied by the
 * caller. The id and Ethernet encoders return 0 on success, or 1 with a message in error. Decoders
 * reverse the packing and also fill display labels or derived values. Nothing is kept between
 * calls, so the layouts agree only because each encoder and decoder use the same word offsets and
 * byte order.
 */
#include "firmware/core/flash_records.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "comm/my_socket.h"

namespace {

// The high word of a standard identifier holds the 11-bit value shifted left by 5, so 0x160 << 5
// gives 0x2C00.
constexpr uint16_t RecordCanStandardTransmitHigh = 0x2C00; // identifier 0x160
constexpr uint16_t RecordCanStandardReceiveHigh = 0x2400;  // identifier 0x120
constexpr int RecordFastestPlainCode = 9;                  // 115200
constexpr int RecordSlowCoreMaxCode = 14;                  // 921600
// Equals the pcIndex of the 115200 row in BaudRateTable, so an index up to this value means the PC
// side is no faster than 115200.
constexpr int RecordPcSlowIndex = 8;
constexpr int RecordCanTransport = 2;

// Output longer than 95 characters is cut off. The arguments go straight to a C variadic call, so
// each type must match its format specifier; this is why callers cast to long for %ld.
std::string recordFormat(const char* format, auto... args) {
    char text[96];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

std::string_view recordTrim(std::string_view t) {
    // The cast matters because isspace is undefined for negative values, which a plain char above
    // 0x7F can produce.
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())))
        t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())))
        t.remove_suffix(1);
    return t;
}

// A whole decimal integer in [low, high]; empty counts as 0.
std::optional<long> recordInteger(std::string_view text, long low, long high) {
    // The copy supplies the terminating zero that strtol needs and a string_view does not
    // guarantee.
    const std::string t(recordTrim(text));
    // This returns before the range check, so 0 comes back even if low is above 0; a new caller
    // with such a range must handle empty text itself.
    if (t.empty()) return 0;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a stale value would reject good input.
    errno = 0;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (errno != 0 || end == t.c_str() || *end != 0 || v < low || v > high) return std::nullopt;
    return v;
}

// Accepts whatever strtod accepts, including exponents such as 1e3, but the whole trimmed text
// must be consumed. The finite check rejects nan, inf and values that overflow. Empty text counts
// as 0.
std::optional<double> recordNumber(std::string_view text) {
    const std::string t(recordTrim(text));
    if (t.empty()) return 0.0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || *end != 0 || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The low half comes first: words {0x0001, 0x2C00} give 0x2C000001. Widening before the shift
// keeps a set top bit out of a signed int.
uint32_t recordWord32(const uint16_t* w) {
    return static_cast<uint32_t>(w[0]) | static_cast<uint32_t>(w[1]) << 16;
}

void recordPut32(uint16_t* w, uint32_t v) {
    w[0] = static_cast<uint16_t>(v);
    w[1] = static_cast<uint16_t>(v >> 16);
}

std::string recordHex8(uint32_t v) {
    return recordFormat("%08x", v);
}

} // namespace

// ---- baud rates ---------------------------------------------------------------------------------
const std::array<BaudRateRow, BaudRateRows> BaudRateTable = {{
    {9, "115200", 8, 0},
    {12, "230400", 11, 0},
    {13, "460800", 12, 0},
    {14, "921600", 13, 0},
    {15, "1375000", -1, 30},
    {16, "2750000", -1, 15},
    {17, "3437500", -1, 12},
    {18, "4583333", -1, 9},
    {19, "6875000", -1, 6},
    {20, "13750000", -1, 3},
}};

// Needs an exact match with no trimming. Unknown text falls back to row 0, which is 115200, so
// callers get a usable index and no error.
int baudRowOfText(std::string_view text) {
    for (int i = 0; i < BaudRateRows; ++i)
        if (text == BaudRateTable[static_cast<size_t>(i)].text) return i;
    return 0;
}

// Unknown codes also map to row 0, so a record with an unlisted code is shown as 115200.
int baudRowOfCode(int code) {
    for (int i = 0; i < BaudRateRows; ++i)
        if (BaudRateTable[static_cast<size_t>(i)].code == code) return i;
    return 0;
}

// Rows without a PC equivalent store -1, so the pcIndex >= 0 test stops a caller's -1 from
// matching the 1375000 row. Unlike the two lookups above, a miss returns -1 and must be checked
// before indexing.
int baudRowOfPcIndex(int pcIndex) {
    for (int i = 0; i < BaudRateRows; ++i)
        if (BaudRateTable[static_cast<size_t>(i)].pcIndex == pcIndex && pcIndex >= 0) return i;
    return -1;
}

std::string baudLabel(int row) {
    const BaudRateRow& r = BaudRateTable[static_cast<size_t>(std::clamp(row, 0, BaudRateRows - 1))];
    return r.divisor != 0 ? recordFormat("serial_brn=%d,div=%d", r.code, r.divisor)
                          : recordFormat("serial_brn=%d", r.code);
}

// ---- id record ----------------------------------------------------------------------------------
uint32_t canIdentifierWord(uint32_t base, int slave, bool extended) {
    // The slave number is added to the base before packing, so it can carry into the upper
    // identifier bits; decodeIdRecord subtracts it again.
    const uint32_t v = base + static_cast<uint32_t>(slave);
    if (!extended) return v << 21;
    // The upper 11 bits of a 29-bit identifier go to bits 21-31, the lower 18 stay in bits 0-17,
    // and bit 19 marks the extended form. For example, 0x40001 becomes 0x200000 | 0x1 | 0x80000 =
    // 0x280001.
    return ((v >> 18) << 21) | (v & 0x3FFFFu) | 0x80000u;
}

// Inverse of canIdentifierWord, still including the slave number. It works on the high half, where
// the extended flag is bit 3.
uint32_t canIdentifierOf(uint32_t word, bool& extended) {
    const uint32_t high = word >> 16;
    const uint32_t low = word & 0xFFFFu;
    extended = (high & 8u) != 0;
    if (!extended) return high >> 5;
    // Bits 0-1 of the high half return to identifier bits 16-17 and bits 5-15 to bits 18-28. For
    // 0x280001 the high half is 0x28, so 0x20 << 13 gives 0x40000, and the low half adds 1.
    return ((((high & 3u) << 3) | (high & 0xFFE0u)) << 13) | low;
}

std::string canLabel(uint32_t word, bool extended) {
    return recordFormat("=>%08x %c", word, extended ? 'E' : 'S');
}

std::optional<uint32_t> parseHexIdentifier(std::string_view text) {
    std::string_view t = recordTrim(text);
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.remove_prefix(2);
    if (t.empty()) return 0u;
    // Eight digits fill 32 bits exactly, so the shifts below cannot lose any. Leading zeros count
    // towards the limit, but the 0x prefix does not.
    if (t.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : t) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        v = v << 4 | static_cast<uint32_t>(
                         std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    return v;
}

// Lenient, unlike the other parsers: strtod reads the leading number and ignores the rest, so
// "12abc" gives 12 and "3.9" gives 3. Unreadable, negative or non-finite input becomes 0, and
// large values are capped at 31.
int slaveIdFromText(std::string_view text) {
    const std::string t(recordTrim(text));
    const double v = std::strtod(t.c_str(), nullptr);
    if (!std::isfinite(v) || v <= 0) return 0;
    return v >= 31 ? 31 : static_cast<int>(v);
}

std::optional<int32_t> bootDelaySamples(std::string_view seconds) {
    const auto s = recordNumber(seconds);
    if (!s) return std::nullopt;
    // Short, negative or empty delays are raised to the minimum instead of being rejected.
    const double samples = std::max(*s * BootDelaySamplesPerSecond, static_cast<double>(BootDelayMinSamples));
    // Checked while still a double, because converting an out-of-range double to int32_t is
    // undefined.
    if (samples >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int32_t>(samples);
}

double bootDelayShownSeconds(int32_t samples) {
    return std::max(samples / BootDelaySamplesPerSecond, 4.0);
}

int encodeIdRecord(const IdRecordFields& fields, uint16_t* words, IdRecordLabels& labels,
                   std::string& error) {
    const auto tr = parseHexIdentifier(fields.canTransmit);
    const auto rc = parseHexIdentifier(fields.canReceive);
    const auto delay = bootDelaySamples(fields.bootDelay);
    // All parsing that can fail is finished before the first write, so on error words and labels
    // keep their old contents.
    if (!tr || !rc) {
        error = !tr ? "CAN Tr id not correct" : "CAN Rc id not correct";
        return 1;
    }
    if (!delay) {
        error = "Boot delay not correct";
        return 1;
    }
    const int slave = slaveIdFromText(fields.slaveId);
    words[0] = static_cast<uint16_t>(slave);
    // Word positions of the three baud codes, in the order of fields.baud; decodeIdRecord repeats
    // this table and must stay in step. Words 3-4 and 5-6 take the CAN identifiers and 8-9 the
    // boot delay.
    constexpr int baudWord[3] = {1, 2, 7};
    for (size_t p = 0; p < 3; ++p) {
        const int row = baudRowOfText(fields.baud[p]);
        words[baudWord[p]] = static_cast<uint16_t>(BaudRateTable[static_cast<size_t>(row)].code);
        labels.baud[p] = baudLabel(row);
    }
    recordPut32(words + 8, static_cast<uint32_t>(*delay));
    labels.bootDelay = recordFormat(" = %ld samples", static_cast<long>(*delay));
    const uint32_t trWord = canIdentifierWord(*tr, slave, fields.extended);
    const uint32_t rcWord = canIdentifierWord(*rc, slave, fields.extended);
    recordPut32(words + 3, trWord);
    recordPut32(words + 5, rcWord);
    labels.canTransmit = canLabel(trWord, fields.extended);
    labels.canReceive = canLabel(rcWord, fields.extended);
    labels.canRed = false;
    return 0;
}

IdRecordFields decodeIdRecord(const uint16_t* words, IdRecordLabels& labels, int& radio) {
    IdRecordFields f;
    const auto id = static_cast<int16_t>(words[0]);
    // An out-of-range slave number, such as 0xFFFF in erased flash, is shown as 0. That same 0 is
    // then used for the subtraction from the CAN identifiers.
    const int slave = id >= 0 && id <= 31 ? id : 0;
    f.slaveId = std::to_string(slave);
    constexpr int baudWord[3] = {1, 2, 7};
    for (size_t p = 0; p < 3; ++p) {
        const int row = baudRowOfCode(words[baudWord[p]]);
        f.baud[p] = BaudRateTable[static_cast<size_t>(row)].text;
        labels.baud[p] = baudLabel(row);
    }
    const auto samples = static_cast<int32_t>(recordWord32(words + 8));
    f.bootDelay = recordFormat("%g", bootDelayShownSeconds(samples));
    labels.bootDelay = recordFormat(" = %ld samples", static_cast<long>(samples));
    bool extTr = false, extRc = false;
    const uint32_t trWord = recordWord32(words + 3);
    const uint32_t rcWord = recordWord32(words + 5);
    // Removes the slave number added when encoding, so the text shows the base. The subtraction is
    // unsigned and wraps if the stored identifier is smaller than the slave number.
    f.canTransmit = recordHex8(canIdentifierOf(trWord, extTr) - static_cast<uint32_t>(slave));
    f.canReceive = recordHex8(canIdentifierOf(rcWord, extRc) - static_cast<uint32_t>(slave));
    labels.canTransmit = canLabel(trWord, extTr);
    labels.canReceive = canLabel(rcWord, extRc);
    labels.canRed = extTr != extRc;
    // 1 selects standard and 2 extended; 0 means the two identifiers disagree, in which case
    // canRed is set and fields.extended is false.
    radio = extTr != extRc ? 0 : (extTr ? 2 : 1);
    f.extended = radio == 2;
    return f;
}

void defaultIdRecord(uint16_t* words, int slave, int pcBaudIndex) {
    const int row = baudRowOfPcIndex(pcBaudIndex);
    // A PC rate with no table row falls back to code 9, which is 115200.
    const auto code = static_cast<uint16_t>(row >= 0 ? BaudRateTable[static_cast<size_t>(row)].code : 9);
    words[0] = static_cast<uint16_t>(slave);
    words[1] = words[2] = words[7] = code;
    words[3] = static_cast<uint16_t>(slave);
    words[4] = RecordCanStandardTransmitHigh;
    words[5] = static_cast<uint16_t>(slave);
    words[6] = RecordCanStandardReceiveHigh;
    recordPut32(words + 8, static_cast<uint32_t>(BootDelayMinSamples));
}

IdRecordChecks checkIdRecord(const uint16_t* words, int windowSlave, int pcBaudIndex, int transportMode,
                             int coreType) {
    IdRecordChecks c;
    c.slaveDiffers = words[0] != windowSlave;
    const int a = words[1], b = words[2];
    // Both conditions look at words 1 and 2. With codes 12 and 12, bothFast is set at PC index 8,
    // but at index 11 only if the transport is CAN. For core types below 10, unsupported needs
    // just one code above 14, meaning 1375000 or faster.
    c.bothFast = a > RecordFastestPlainCode && b > RecordFastestPlainCode &&
                 (pcBaudIndex <= RecordPcSlowIndex || transportMode == RecordCanTransport);
    c.unsupported = coreType < 10 && (a > RecordSlowCoreMaxCode || b > RecordSlowCoreMaxCode);
    return c;
}

// ---- Ethernet record ----------------------------------------------------------------------------
std::optional<uint32_t> parseIpAddress(std::string_view text) {
    std::string_view t = recordTrim(text);
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        size_t n = 0;
        uint32_t part = 0;
        // Reading up to four digits lets the test below see that a part is too long, while keeping
        // the sum far from overflow.
        while (n < t.size() && n < 4 && std::isdigit(static_cast<unsigned char>(t[n])))
            part = part * 10 + static_cast<uint32_t>(t[n++] - '0');
        if (n == 0 || n > 3 || part > 255) return std::nullopt;
        t.remove_prefix(n);
        value = value << 8 | part;
        if (i < 3) {
            if (t.empty() || t[0] != '.') return std::nullopt;
            t.remove_prefix(1);
        }
    }
    if (!t.empty()) return std::nullopt;
    return value;
}

// Exactly 12 hex digits are required and spaces may stand anywhere, which accepts the grouped text
// the two formatters below produce, trailing space included. Other separators, such as colons, are
// rejected.
std::optional<uint64_t> parseMacAddress(std::string_view text) {
    uint64_t v = 0;
    int digits = 0;
    for (char c : text) {
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)) || ++digits > 12) return std::nullopt;
        v = v << 4 | static_cast<uint64_t>(
                         std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    if (digits != 12) return std::nullopt;
    return v;
}

std::string formatMacWords(const uint16_t* words) {
    std::string s;
    for (int i = 0; i < 3; ++i)
        s += recordFormat("%02x%02x ", words[i] & 0xFF, words[i] >> 8);
    return s;
}

std::string formatMacValue(uint64_t mac) {
    return recordFormat("%04x %04x %04x ", static_cast<unsigned>((mac >> 32) & 0xFFFF),
                        static_cast<unsigned>((mac >> 16) & 0xFFFF), static_cast<unsigned>(mac & 0xFFFF));
}

int encodeIpRecord(const IpRecordFields& fields, uint16_t* words, std::string& error) {
    // The record is cleared first and filled port by port, so after an error it holds only the
    // ports before the failing one and should not be stored.
    std::fill(words, words + IpRecordWords, uint16_t{0});
    for (int p = 0; p < IpPorts; ++p) {
        const IpPortFields& f = fields[static_cast<size_t>(p)];
        const char letter = "ABCN"[p];
        uint16_t* w = words + IpPortWords * p;
        const auto ip = parseIpAddress(f.ip);
        if (!ip || *ip == 0) {
            error = recordFormat("IP not correct in port %c", letter);
            return 1;
        }
        const auto port = recordInteger(f.port, 0, 65535);
        const auto duplex = recordInteger(f.duplex, -32768, 32767);
        if (!port || !duplex) {
            error = recordFormat(!port ? "IP port not correct in port %c" : "Duplex not correct in port %c",
                                 letter);
            return 1;
        }
        const auto mac = parseMacAddress(f.mac);
        if (!mac) {
            error = recordFormat("MAC addr not correct in port %c", letter);
            return 1;
        }
        recordPut32(w, *ip);
        w[2] = static_cast<uint16_t>(*port);
        w[3] = static_cast<uint16_t>(static_cast<int16_t>(*duplex));
        for (int k = 0; k < 3; ++k) {
            // The shifts step through the address from its top byte, with the earlier byte going
            // into the low half. For 112233445566 the words are 0x2211, 0x4433 and 0x6655, which
            // formatMacWords reads back in order.
            const auto hi = static_cast<uint16_t>((*mac >> (40 - 16 * k)) & 0xFF);
            const auto lo = static_cast<uint16_t>((*mac >> (32 - 16 * k)) & 0xFF);
            w[4 + k] = static_cast<uint16_t>(hi | lo << 8);
        }
    }
    return 0;
}

IpRecordFields decodeIpRecord(const uint16_t* words, std::string& makerId, std::string& serial) {
    IpRecordFields fields;
    for (int p = 0; p < IpPorts; ++p) {
        const uint16_t* w = words + IpPortWords * p;
        IpPortFields& f = fields[static_cast<size_t>(p)];
        f.ip = formatIpText(recordWord32(w));
        f.port = std::to_string(w[2]);
        f.duplex = std::to_string(static_cast<int16_t>(w[3]));
        f.mac = formatMacWords(w + 4);
    }
    std::string digits;
    for (char c : fields[0].mac)
        if (c != ' ') digits += c;
    makerId = digits.substr(0, 6);
    // The five hex digits after the maker id form the serial number, and the twelfth digit is left
    // out. For 001122345670 the maker is 001122 and the serial is 0x34567, shown as 214375.
    serial = std::to_string(std::strtoul(digits.substr(6, 5).c_str(), nullptr, 16));
    return fields;
}

int copyPortA(IpRecordFields& fields, std::string& error) {
    // Both addresses are checked before any port is changed, so a failure leaves fields as they
    // were. The port number and duplex text are copied unchecked; encodeIpRecord validates them
    // later.
    const IpPortFields a = fields[0];
    const auto ip = parseIpAddress(a.ip);
    const auto mac = parseMacAddress(a.mac);
    if (!ip) {
        error = "IP not correct in port A";
        return 1;
    }
    if (!mac) {
        error = "MAC addr not correct in port A";
        return 1;
    }
    for (uint32_t p = 1; p < IpPorts; ++p) {
        IpPortFields& f = fields[p];
        f.ip = formatIpText(*ip + p);
        f.port = a.port;
        f.duplex = a.duplex;
        f.mac = formatMacValue((*mac + p) & 0xFFFFFFFFFFFFull);
    }
    return 0;
}

std::optional<uint64_t> macFromMakerAndSerial(std::string_view makerId, std::string_view serial) {
    const auto maker = parseHexIdentifier(makerId);
    const auto number = recordInteger(serial, 0, std::numeric_limits<long>::max());
    if (!maker || *maker > 0xFFFFFF || !number) return std::nullopt;
    // Only the low 20 bits of the serial number fit, so 1048577 gives the same address as 1.
    const auto n = static_cast<uint64_t>(*number) & 0xFFFFF;
    // Places the serial just above the last hex digit, which stays 0 so that copyPortA can add a
    // port index without altering the serial. Maker 001122 with serial 214375 (0x34567) gives
    // 001122345670, the reverse of the split in decodeIpRecord.
    return static_cast<uint64_t>(*maker) << 24 | ((n >> 12) & 0xFF) << 16 | ((n >> 4) & 0xFF) << 8 |
           (n & 0xF) << 4;
}

// ---- firmware-name record -------------------------------------------------------------------------
void encodeFirmNameRecord(const std::string& mainName, const std::string& kslName, int offsetWords,
                          uint16_t* words) {
    const int offset = std::clamp(offsetWords, 0, FirmNameMaxOffsetWords);
    // Words before the offset are preserved. Clearing the rest removes remains of longer old names
    // and supplies the zero that ends a short one.
    std::fill(words + offset, words + FirmNameRecordWords, uint16_t{0});
    const auto put = [&](const std::string& name, int firstWord) {
        for (size_t i = 0; i < name.size() && i < static_cast<size_t>(FirmNameChars); ++i) {
            uint16_t& w = words[firstWord + static_cast<int>(i / 2)];
            const auto c = static_cast<uint16_t>(static_cast<unsigned char>(name[i]));
            // Even characters go into the low byte and odd ones into the high byte, each keeping
            // the other half, so "AB" is stored as 0x4241.
            w = static_cast<uint16_t>(i % 2 == 0 ? (w & 0xFF00) | c : (w & 0x00FF) | c << 8);
        }
    };
    put(mainName, offset);
    put(kslName, offset + 16);
}

// Reads from the start of words, so for a record written with an offset the caller must pass a
// pointer already advanced by it.
void decodeFirmNames(const uint16_t* words, std::string& mainName, std::string& kslName) {
    const auto get = [&](int firstWord) {
        std::string s;
        for (int i = 0; i < FirmNameChars; ++i) {
            const uint16_t w = words[firstWord + i / 2];
            const char c = static_cast<char>(i % 2 == 0 ? w & 0xFF : w >> 8);
            // A name that fills all FirmNameChars has no terminating zero, so the loop limit ends
            // it instead.
            if (c == 0) break;
            s += c;
        }
        return s;
    };
    mainName = get(0);
    kslName = get(16);
}
