#pragma once
// Parsers of the XNR database text files. Each takes the whole file as text
// and fills records; none does I/O, so the loader, the tests and the fuzz
// targets call them alike. Files written on Windows end their lines with CR LF;
// both line ends read the same.
//
// Every file is read line by line with a maximum line length, as a C stream
// reader with a fixed buffer would: a longer line is read in pieces, and every
// piece counts as a line. A line of length 0 or 1 with its line end (an empty
// line) or one starting with "/" is skipped (the segment file only skips empty
// lines). Numbers read as the file formats say: hexadecimal fields of any
// length, decimal fields, and floating-point fields in the C locale.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/xnr_database.h"

// Maximum characters per line read, line end included.
constexpr size_t SystemFileLineMax = 299;
constexpr size_t VarFileLineMax = 89;
constexpr size_t LabelFileLineMax = 399;
constexpr size_t MessageFileLineMax = 399;
constexpr size_t StateFileLineMax = 199;
constexpr size_t SegmentFileLineMax = 139;
constexpr size_t OptionFileLineMax = 79;
constexpr size_t NameListLineMax = 119;

// The largest file of each kind that is read. Lines beyond the entries
// (comments, blank lines) are allowed, so each bound leaves room well past
// the table's own limit: a file larger than this is damaged or no such file.
constexpr size_t XnrTextFileMaxBytes = size_t{4} << 20;
constexpr size_t VarFileMaxBytes = size_t{16} << 20;    // 6000 variables of up to 89 characters
constexpr size_t OptionFileMaxBytes = size_t{16} << 20; // also "varlist.h", one line per variable

// Splits text into lines as described above, CR LF read as LF.
class XnrTextLines {
  public:
    XnrTextLines(std::string_view text, size_t maxChars);
    // The next line (line end included, cut at a NUL byte); false at the end.
    bool next(std::string_view& line);
    // Number of lines read so far (every line, skipped ones too).
    int lineNumber() const { return lineNo_; }

  private:
    std::string text_;
    size_t pos_ = 0;
    size_t max_;
    int lineNo_ = 0;
};

// True for a line that is skipped: empty, or (when `slashComments`) starting with "/".
bool isSkippedLine(std::string_view line, bool slashComments = true);

// System file: 0; 1000 + line syntax error; 2000 + line slave number out of
// range; 3000 + line duplicate slave number. Slaves read before an error stay.
int parseSystemFile(std::string_view text, std::array<XnrSlaveEntry, XnrMaxSlaves>& slaves);
std::string formatSystemFile(const std::array<XnrSlaveEntry, XnrMaxSlaves>& slaves);

// Variable file: the number of records; -3 format error at outLine; -4 more
// than 6000 records. Records come out sorted by name.
int parseVarFile(std::string_view text, std::vector<XnrVariable>& out, int& outLine);
// The same from a file: -2 when it cannot be opened.
int readVarFile(std::vector<XnrVariable>& out, const std::string& path, int& outLine);
// Label file: count; -3 a line without exactly 2 fields; -4 more than 400.
int parseLabelFile(std::string_view text, std::vector<XnrLabel>& out, int& outLine);
// Message file: count; -4 more than 1000. Line k is message k.
int parseMessageFile(std::string_view text, std::vector<XnrMessage>& out, int& outLine);

// State file, into `states` and `bits` of stateBitCount + 20 records each:
// 0; -3 fewer than 2 fields; -4 bit already named; -5 bit out of range; -6
// attribute above 0xFF. statusStateCount counts named bits below stateBitCount.
int parseStateFile(std::string_view text, int stateBitCount, std::vector<XnrState>& states,
                   std::vector<StateBit>& bits, int& statusStateCount, int& outLine);

// Segment file: lines naming one of the six segments set its start and end.
void parseSegmentFile(std::string_view text, std::array<uint32_t, XnrSegmentCount>& start,
                      std::array<uint32_t, XnrSegmentCount>& end);
extern const std::array<const char*, XnrSegmentCount> SegmentNames;

// Option file ("SAMPRATE=") or variable list header ("SAMPRATE "): what the
// search found.
enum class SampleRateFind { None, Changeable, Rate };
SampleRateFind parseOptionFile(std::string_view text, bool optionFileForm, double& rate);

// FirmwareAttributes: the attribute line at the end of a load file.
struct FirmwareAttributes {
    uint32_t checksum = 0;
    uint32_t size = 0; // words
    char name[40] = {};
    int16_t second = 0, minute = 0, hour = 0, day = 0, month = 0, year = 0;
};
// 0; -2 the attribute line has not 10 fields; -3 no attribute line. Reads the
// last 100 bytes of the file's text.
int parseFirmwareAttributes(std::string_view tail, FirmwareAttributes& out);
// 0, -1 cannot open, -2, -3 as above, 10 the kind is refused (kind 5 when
// acceptsKind5 is 0, kind 4 when acceptsKind4 is 0; negative skips the check).
int readFirmwareFileAttributes(const std::string& path, FirmwareAttributes& out, int acceptsKind5,
                               int acceptsKind4, int kind);
// The record as 20 16-bit words; returns 20.
int packFirmwareAttributes(uint16_t* out, const FirmwareAttributes& attributes);
