// The logger settings file and the header of a saved history log, field by
// field and little-endian.
#include "comm/history_file.h"

#include <algorithm>
#include <cstring>

#include "comm/byte_io.h"
#include "toolkit/settings.h"
#include "toolkit/settings_fields.h"

namespace {
// Each offset is where the part before it ends: the title with its padding runs from 4 to 44, six
// 32-bit fields (24 bytes) from 44 to 68, the root directory from 68 to 268. The asserts tie just
// the slave table and the setup to their sizes, so a change to an earlier part must be carried
// through here by hand.
constexpr size_t TitleOffset = 4;
constexpr size_t RecordHeaderOffset = 44;
constexpr size_t RootDirOffset = 68;
constexpr size_t SlaveTableOffset = 268;
constexpr size_t SetupOffset = 2060;
static_assert(SetupOffset == SlaveTableOffset + XnrSlaveTableBytes);
static_assert(HistoryHeaderSize == SetupOffset + ComSetupRecordSize);
} // namespace

HisParamRecord defaultHisParam() {
    HisParamRecord r;
    // The copy leaves out the terminator; the zero-initialised array supplies it.
    std::memcpy(r.fileName, HisDefaultFileName, std::strlen(HisDefaultFileName));
    r.maxSize = HisDefaultMaxSize;
    return r;
}

std::array<uint8_t, HisParamRecordSize> encodeHisParam(const HisParamRecord& r) {
    std::array<uint8_t, HisParamRecordSize> out{};
    ByteWriter w(out);
    // The record's extra terminator byte is not written, so 400 + 4 gives the 404 bytes.
    w.bytes(r.fileName, HisFileNameSize);
    w.u32(r.maxSize);
    return out;
}

bool decodeHisParam(std::span<const uint8_t> bytes, HisParamRecord& r, SettingsFaults* faults) {
    if (bytes.size() < HisParamRecordSize) return false;
    ByteReader rd(bytes);
    // The extra zero byte ends the text even when all 400 file bytes are used.
    char field[HisFileNameSize + 1] = {};
    rd.bytes(field, HisFileNameSize);
    std::string name(field, strnlen(field, HisFileNameEditChars));
    // The dialog takes 99 characters, none of them a control character.
    if (strnlen(field, HisFileNameEditChars + 1) > HisFileNameEditChars ||
        !settingsFieldText(field, name.size() + 1)) {
        noteSettingsFault(faults, "log file name");
        // The cut name is tested again by itself: one that was merely too long, say 120 good
        // characters, keeps its first 99, while one whose kept part fails the text check is
        // emptied and gets the default below.
        if (!settingsFieldText(name.data(), name.size() + 1)) name.clear();
    }
    if (size_t sep = name.find_last_of("/\\"); sep != std::string::npos) name.erase(0, sep + 1);
    // After the strip a name such as "logs/" is empty, and "." and ".." would name a directory
    // instead of a file.
    if (name.empty() || name == "." || name == "..") name = HisDefaultFileName;
    HisParamRecord fresh;
    std::memcpy(fresh.fileName, name.data(), name.size());
    const uint32_t size = rd.u32();
    if (size > HisMaxRingBytes) noteSettingsFault(faults, "ring size");
    // Just the upper bound is applied, so a stored 0 stays 0 here; hisRingBytes raises it to the
    // minimum.
    fresh.maxSize = std::min(size, HisMaxRingBytes);
    r = fresh;
    return true;
}

std::string hisLogFilePath(const HisParamRecord& r) {
    return settingsFilePath(std::string(r.fileName, strnlen(r.fileName, sizeof r.fileName)));
}

uint32_t hisRingBytes(uint32_t maxSize) {
    return std::clamp(maxSize, HisMinRingBytes, HisMaxRingBytes);
}

HisParamRecord loadHisParam(const std::string& fileName) {
    HisParamRecord r = defaultHisParam();
    plat::RawFile f = openSettingsFileForRead(fileName);
    if (!f.valid()) return r;
    std::array<uint8_t, HisParamRecordSize> bytes{};
    const long long got = f.read(bytes.data(), bytes.size());
    const std::string path = settingsFilePath(fileName);
    // An empty file gives no report, but like a short one it leaves the defaults in place.
    if (got > 0 && got < static_cast<long long>(bytes.size()))
        reportShortSettingsFile(path, got, static_cast<long long>(bytes.size()));
    SettingsFaults faults;
    if (got == static_cast<long long>(bytes.size())) decodeHisParam(bytes, r, &faults);
    reportSettingsFaults(path, faults);
    return r;
}

int saveHisParam(const HisParamRecord& r, const std::string& fileName) {
    plat::RawFile f = openSettingsFileForWrite(fileName);
    if (!f.valid()) return 1;
    const auto bytes = encodeHisParam(r);
    // The close counts as part of the write: a failure there also returns 1.
    return f.write(bytes.data(), bytes.size()) && f.close() ? 0 : 1;
}

void encodeSlaveTable(const std::array<XnrSlaveEntry, XnrMaxSlaves>& slaves,
                      std::span<uint8_t, XnrSlaveTableBytes> out) {
    ByteWriter w(out);
    // Undefined slaves are written too, so the entry with index n starts at byte n x 56, index 3
    // at 168.
    for (const auto& e : slaves) {
        w.bytes(e.name, sizeof e.name);
        w.u8(e.defined);
        w.bytes(e.programDir, sizeof e.programDir);
        w.i32(e.coreType);
    }
    static_assert(sizeof XnrSlaveEntry::name + 1 + sizeof XnrSlaveEntry::programDir + 4 ==
                  XnrSlaveEntryBytes);
}

std::array<uint8_t, HistoryHeaderSize> encodeHistoryHeader(const HistoryHeaderInfo& info,
                                                           const HistoryHeaderCounts& counts) {
    std::array<uint8_t, HistoryHeaderSize> out{};
    ByteWriter w(out);
    w.u32(HistoryHeaderSize);
    std::memcpy(out.data() + TitleOffset, HistoryFileTitle, std::strlen(HistoryFileTitle));
    static_assert(sizeof("--- XNR logger history AA$S@1123-))((") == HistoryTitleBytes);

    ByteWriter tail(std::span<uint8_t>(out).subspan(RecordHeaderOffset));
    tail.u32(HistoryRecordHeaderSize);
    tail.u32(counts.records);
    tail.u32(counts.bytes);
    // Low half first, so the two fields together read as one little-endian 64-bit time.
    tail.u32(static_cast<uint32_t>(static_cast<uint64_t>(counts.savedAt)));
    tail.u32(static_cast<uint32_t>(static_cast<uint64_t>(counts.savedAt) >> 32));
    tail.u32(counts.savedTick);

    // A directory of 200 or more characters is cut to 199, which keeps the last byte zero as
    // terminator.
    const size_t rootLength = std::min(info.rootDir.size(), HistoryRootDirBytes - 1);
    std::memcpy(out.data() + RootDirOffset, info.rootDir.data(), rootLength);
    encodeSlaveTable(info.slaves, std::span<uint8_t, XnrSlaveTableBytes>(out.data() + SlaveTableOffset,
                                                                         XnrSlaveTableBytes));
    const auto setup = encodeComSetup(info.setup);
    std::memcpy(out.data() + SetupOffset, setup.data(), setup.size());
    return out;
}
