// The records read back from a slave's flash, from arbitrary words: the id
// record, the Ethernet record, the firmware-name record and a program's
// attribute block (the first byte picks which, the rest are the words, low
// byte first, zeros after the input). What a window shows of a record must
// be accepted when written back unchanged, and read the same again.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "comm/firmware_verify.h"
#include "firmware/core/flash_records.h"
#include "fuzz/fuzz_target.h"

namespace {

void fuzzIdRecord(std::array<uint16_t, IpRecordWords>& words) {
    IdRecordLabels labels;
    int radio = 0;
    const IdRecordFields shown = decodeIdRecord(words.data(), labels, radio);
    (void)checkIdRecord(words.data(), 0, 8, 0, 5);
    std::string error;
    IdRecordLabels again;
    if (encodeIdRecord(shown, words.data(), again, error) != 0) __builtin_trap();
    const IdRecordFields back = decodeIdRecord(words.data(), again, radio);
    if (back.slaveId != shown.slaveId || back.baud != shown.baud) __builtin_trap();
    // A record whose two identifiers differ in form shows neither form ticked.
    if (!labels.canRed && (back.canTransmit != shown.canTransmit || back.canReceive != shown.canReceive))
        __builtin_trap();
}

void fuzzIpRecord(std::array<uint16_t, IpRecordWords>& words) {
    std::string maker, serial, error;
    const IpRecordFields shown = decodeIpRecord(words.data(), maker, serial);
    bool addressed = true;
    for (int p = 0; p < IpPorts; ++p)
        addressed = addressed && (words[IpPortWords * p] != 0 || words[IpPortWords * p + 1] != 0);
    const std::array<uint16_t, IpRecordWords> read = words;
    // No address (0.0.0.0) is refused; anything else goes back as it was read.
    if ((encodeIpRecord(shown, words.data(), error) == 0) != addressed) __builtin_trap();
    for (int p = 0; addressed && p < IpPorts; ++p)
        if (!std::equal(read.begin() + IpPortWords * p, read.begin() + IpPortWords * p + 7,
                        words.begin() + IpPortWords * p))
            __builtin_trap();
    IpRecordFields copied = shown;
    (void)copyPortA(copied, error);
}

void fuzzFirmNames(std::array<uint16_t, IpRecordWords>& words, int offset) {
    std::string mainName, kslName;
    decodeFirmNames(words.data() + offset, mainName, kslName);
    if (mainName.size() > FirmNameChars || kslName.size() > FirmNameChars) __builtin_trap();
    encodeFirmNameRecord(mainName, kslName, offset, words.data());
    std::string mainBack, kslBack;
    decodeFirmNames(words.data() + offset, mainBack, kslBack);
    if (mainBack != mainName || kslBack != kslName) __builtin_trap();
}

void fuzzAttributes(const std::array<uint16_t, IpRecordWords>& words) {
    uint32_t block[FirmwareAttributeWords];
    for (int i = 0; i < FirmwareAttributeWords; ++i)
        block[i] = static_cast<uint32_t>(words[2 * i]) | static_cast<uint32_t>(words[2 * i + 1]) << 16;
    FirmwareAttributes a;
    unpackFirmwareAttributes(block, a);
    if (::strnlen(a.name, sizeof a.name) >= 16) __builtin_trap();
    uint16_t packed[20];
    packFirmwareAttributes(packed, a);
    if (compareFileAttributes(a, a) != 0) __builtin_trap();
}

} // namespace

KESTRA_FUZZ_TARGET(fuzz_flash_records) {
    if (size == 0) return 0;
    std::array<uint16_t, IpRecordWords> words{};
    const size_t n = std::min((size - 1) / 2, words.size());
    for (size_t i = 0; i < n; ++i)
        words[i] = static_cast<uint16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
    switch (data[0] % 4) {
    case 0:
        fuzzIdRecord(words);
        break;
    case 1:
        fuzzIpRecord(words);
        break;
    case 2:
        fuzzFirmNames(words, (data[0] / 4) % (FirmNameMaxOffsetWords + 1));
        break;
    default:
        fuzzAttributes(words);
        break;
    }
    return 0;
}
