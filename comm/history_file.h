#pragma once
// The two files of the history logger: the logger settings "hisparam.sav"
// (the log file's name and the ring's size, 404 raw bytes) and the fixed
// 2680-byte header of a saved history log, which carries the record counts,
// the saving time, the database's root directory and slave table and the
// active communication setup, so that the log viewer can decode the records
// without the database at hand. Both are written field by field.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "comm/com_setup_record.h"
#include "comm/xnr_database.h"
#include "toolkit/settings_fields.h"

constexpr const char* HisParamFileName = "hisparam.sav";
constexpr size_t HisParamRecordSize = 404;
constexpr size_t HisFileNameSize = 400;
constexpr size_t HisFileNameEditChars = 99; // what the settings dialog takes
constexpr const char* HisDefaultFileName = "xnr.log";
constexpr uint32_t HisDefaultMaxSize = 2000000;
constexpr uint32_t HisMinRingBytes = 1000;
// The largest ring: 50 times the default. A larger size from the file or the
// dialog gives a ring of this size.
constexpr uint32_t HisMaxRingBytes = 100000000;

struct HisParamRecord {
    char fileName[HisFileNameSize + 1] = {}; // 400 bytes in the file; the extra byte terminates
    uint32_t maxSize = HisDefaultMaxSize;    // ring capacity in bytes
};

// The defaults: "xnr.log" and 2000000 bytes.
HisParamRecord defaultHisParam();
std::array<uint8_t, HisParamRecordSize> encodeHisParam(const HisParamRecord& r);
// False (r untouched) when fewer than 404 bytes are given. The file is not
// trusted: the name is cut to what the dialog takes and loses any directory
// part (the log stays in the settings directory; "xnr.log" when nothing is
// left), and the size is bounded to HisMaxRingBytes. A name longer than the
// dialog takes or with a control character (then "xnr.log") and a larger
// size are noted in `faults` when given.
bool decodeHisParam(std::span<const uint8_t> bytes, HisParamRecord& r, SettingsFaults* faults = nullptr);
// Where the log file of `r` is written: a bare name in the settings directory,
// a path (only the dialog gives one) as it is.
std::string hisLogFilePath(const HisParamRecord& r);
// The ring size for a record's maxSize: between HisMinRingBytes and HisMaxRingBytes.
uint32_t hisRingBytes(uint32_t maxSize);
// Reads the settings file; the defaults when it is missing or short (a short
// file is reported, so is a field that cannot be used).
HisParamRecord loadHisParam(const std::string& fileName = HisParamFileName);
// Writes the 404 bytes to the settings file. 0, or 1 when it cannot be written.
int saveHisParam(const HisParamRecord& r, const std::string& fileName = HisParamFileName);

// ---- the saved log ------------------------------------------------------------------
constexpr size_t HistoryHeaderSize = 2680;
constexpr uint32_t HistoryRecordHeaderSize = 8;
constexpr const char* HistoryFileTitle = "--- XNR logger history AA$S@1123-))((";
constexpr size_t HistoryTitleBytes = 38;
constexpr size_t HistoryRootDirBytes = 200;
constexpr size_t XnrSlaveEntryBytes = 56;
constexpr size_t XnrSlaveTableBytes = XnrSlaveEntryBytes * XnrMaxSlaves; // 1792

// What the header holds besides the ring's own numbers.
struct HistoryHeaderInfo {
    std::string rootDir;
    std::array<XnrSlaveEntry, XnrMaxSlaves> slaves{};
    ComSetupRecord setup;
};

struct HistoryHeaderCounts {
    uint32_t records = 0;
    uint32_t bytes = 0;     // record bytes that follow the header
    int64_t savedAt = 0;    // seconds since 1970-01-01
    uint32_t savedTick = 0; // millisecond tick, the records' timer
};

std::array<uint8_t, HistoryHeaderSize> encodeHistoryHeader(const HistoryHeaderInfo& info,
                                                           const HistoryHeaderCounts& counts);
// The 32 slave records as the header and a reload record carry them.
void encodeSlaveTable(const std::array<XnrSlaveEntry, XnrMaxSlaves>& slaves,
                      std::span<uint8_t, XnrSlaveTableBytes> out);
