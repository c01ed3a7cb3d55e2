#pragma once
// The serial-port list: the port lister "comscan" writes "comscan.sav" (a
// 32-bit count, then per port a 408-byte record: the name in 400 bytes, a
// 32-bit USB-adapter flag and the 32-bit n of "COM n") and sets the named
// event "asievenname"; the driver starts it and reads the file back.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "comm/connection_text.h"
#include "toolkit/settings_fields.h"

constexpr const char* ComScanFileName = "comscan.sav";
constexpr const char* ComScanEventName = "asievenname";
constexpr const char* ComScanProgram = "comscan";
constexpr int ComScanMaxPorts = 80;
constexpr size_t ComScanNameBytes = 400;
constexpr size_t ComScanRecordBytes = 408;
constexpr long ComScanWaitMs = 2000;
constexpr long ComScanLongestMs = 30000;

// Results of reading the file besides 0.
constexpr int ComScanUnreadable = -5;
constexpr int ComScanShortRecord = -6;

// Reads the file's bytes: the count clamped to 0-80, the records appended to
// `list` (a name is cut at its first zero, at most 399 characters). 0, -5 when
// the count cannot be read, -6 on a short record (the records before it stay).
// A name with a control character leaves its port out; it, a name without its
// terminator and a count outside 0-80 are noted in `faults` when given.
int parseComScanFile(std::span<const uint8_t> bytes, std::vector<USSerInfo>& list,
                     SettingsFaults* faults = nullptr);
// The same from `path`, of which only as much as 80 records take is read; a
// missing file gives 0 and no ports, a name that is not a regular file -5. A
// field that cannot be used (or a short record) is reported with the file.
int readComScanFile(const std::string& path, std::vector<USSerInfo>& list);
// The bytes of the file for `ports` (the lister's side).
std::vector<uint8_t> encodeComScanFile(const std::vector<USSerInfo>& ports);

// Runs the port lister (named without a directory: the one beside our own
// executable, else on PATH) with `argument` and waits up to 2000 ms for its
// event, longer while the lister still runs (at most 30 s): -3 when it cannot
// start, -4 when it ended or hung without the event. With argument 0
// that is all (0). Otherwise reads "comscan.sav" from the settings directory
// into `list` (readComScanFile's results). `program` replaces "comscan"
// (tests); it runs in the settings directory. `waitMs` replaces the 2000 ms
// (tests of a sanitizer build on a loaded machine start it slower).
int listSerialPorts(std::vector<USSerInfo>& list, long argument, const std::string& program = ComScanProgram,
                    long waitMs = ComScanWaitMs);
