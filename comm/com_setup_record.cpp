// The communication setup record on disk. Decoding lays the file's bytes over
// the encoded defaults and reads the result field by field, so a short file
// keeps the defaults after its end exactly as a raw read over the record did.
#include "comm/com_setup_record.h"

#include <algorithm>
#include <cstring>

#include "comm/byte_io.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"
#include "toolkit/settings.h"

namespace {

constexpr int32_t BaudRates[ComBaudCount] = {2500000, 3125000, 4800,   9600,   19200,  38400,  56000,
                                             57600,   115200,  128000, 256000, 230400, 460800, 921600};

// The field layout, word by word: 9 words, the address text, 7 words, two
// 16-bit fields, 5 words, the two adapter texts, 3 words.
static_assert(9 * 4 + ComIpAddressSize + 7 * 4 + 2 * 2 + 5 * 4 + 2 * ComAdapterTextSize + 3 * 4 ==
              ComSetupRecordSize);

void readText(ByteReader& rd, char* field, size_t size) {
    rd.bytes(field, size);
    field[size] = 0;
}

} // namespace

std::array<uint8_t, ComSetupRecordSize> encodeComSetup(const ComSetupRecord& r) {
    std::array<uint8_t, ComSetupRecordSize> out{};
    ByteWriter w(out);
    for (int32_t v : {r.comPort, r.baudIndex, r.mode, r.answerTimeoutMs, r.messageScan, r.messageParams,
                      r.localEnabled, r.commEnabled, r.tryAgain})
        w.i32(v);
    w.bytes(r.ipAddress, ComIpAddressSize);
    for (int32_t v :
         {r.canPacing, r.timeLockMs, r.parity, r.canRequestId, r.canAnswerId, r.canBitRate, r.canIdFormat})
        w.i32(v);
    w.i16(r.localPort);
    w.i16(r.protocol);
    for (int32_t v : {r.syncProtection, r.ipPort, r.tcpNoDelay, r.showTerminal, r.stateRequest})
        w.i32(v);
    w.bytes(r.adapterName, ComAdapterTextSize);
    w.bytes(r.adapterDesc, ComAdapterTextSize);
    for (int32_t v : {r.guiAlive, r.writeThread, r.writeTimeoutMs})
        w.i32(v);
    return out;
}

ComSetupRecord decodeComSetup(std::span<const uint8_t> bytes) {
    auto image = encodeComSetup(ComSetupRecord{});
    std::memcpy(image.data(), bytes.data(), std::min(bytes.size(), image.size()));
    ComSetupRecord r;
    ByteReader rd(image);
    for (int32_t* f : {&r.comPort, &r.baudIndex, &r.mode, &r.answerTimeoutMs, &r.messageScan,
                       &r.messageParams, &r.localEnabled, &r.commEnabled, &r.tryAgain})
        *f = rd.i32();
    readText(rd, r.ipAddress, ComIpAddressSize);
    for (int32_t* f : {&r.canPacing, &r.timeLockMs, &r.parity, &r.canRequestId, &r.canAnswerId, &r.canBitRate,
                       &r.canIdFormat})
        *f = rd.i32();
    r.localPort = rd.i16();
    r.protocol = rd.i16();
    for (int32_t* f : {&r.syncProtection, &r.ipPort, &r.tcpNoDelay, &r.showTerminal, &r.stateRequest})
        *f = rd.i32();
    readText(rd, r.adapterName, ComAdapterTextSize);
    readText(rd, r.adapterDesc, ComAdapterTextSize);
    for (int32_t* f : {&r.guiAlive, &r.writeThread, &r.writeTimeoutMs})
        *f = rd.i32();
    return r;
}

void correctComSetup(ComSetupRecord& r) {
    r.messageScan = 1;
    r.messageParams = 1;
    r.localEnabled = 1;
    r.commEnabled = 1;
    if (r.tryAgain < 1 || r.tryAgain > ComMaxTryAgain) r.tryAgain = ComDefaultTryAgain;
    // The times and counts as the setup window takes them when typed: a
    // damaged file must not leave a negative time-out (never detected) or a
    // pacing beyond the window's range.
    if (r.answerTimeoutMs < 2) r.answerTimeoutMs = 1;
    if (r.timeLockMs < 1) r.timeLockMs = 0;
    if (r.writeTimeoutMs < 2) r.writeTimeoutMs = 1;
    r.canPacing = std::clamp(r.canPacing, 0, ComMaxScanRate);
    r.parity = 0;
    if (r.protocol < 0 || r.protocol > 1) r.protocol = 0;
    r.syncProtection = 1;
    r.stateRequest = 1;
    r.guiAlive = 1;
}

int loadComSetup(const std::string& path, ComSetupRecord& r) {
    std::array<uint8_t, ComSetupRecordSize> bytes{};
    long long got = 0;
    plat::RawFile f = plat::RawFile::openRead(path);
    if (f.valid()) got = std::max(0ll, f.read(bytes.data(), bytes.size()));
    // A file that ends before its record does (either form) was cut short;
    // what it lacks comes from the defaults.
    const auto size = static_cast<size_t>(got);
    if (f.valid() && size < ComSetupRecordSize && size != ComSetupLibraryRecordSize)
        reportShortSettingsFile(path, got, static_cast<long long>(ComSetupRecordSize));
    r = decodeComSetup(std::span<const uint8_t>(bytes.data(), static_cast<size_t>(got)));
    correctComSetup(r);
    return static_cast<int>(got);
}

int saveComSetup(const std::string& path, const ComSetupRecord& r) {
    auto bytes = encodeComSetup(r);
    if (plat::writeFileAtomic(path, std::string(bytes.begin(), bytes.end()), plat::AtLink::ReplaceTarget))
        return 0;
    showOsError("Fail to open file '" + path + "' to save com setup", plat::MbOk | plat::MbIconError);
    return 1;
}

int32_t baudRateOf(int32_t baudIndex) {
    if (baudIndex < 0 || baudIndex >= ComBaudCount) baudIndex = ComDefaultBaudIndex;
    return BaudRates[baudIndex];
}

int32_t serialOpenBaudRate(ComSetupRecord& r) {
    if (r.baudIndex == 10) r.baudIndex = 9;
    return baudRateOf(r.baudIndex);
}

const char* comModeName(int32_t mode) {
    static const char* const names[] = {"RS485", "RS232/USB", "CAN", "Ethernet", "EtherCAT", "USB(Vexilon)"};
    return mode >= 0 && mode <= 5 ? names[mode] : "";
}

const char* comProtocolName(int32_t protocol) {
    return protocol == 1 ? "UDP" : "TCP";
}
