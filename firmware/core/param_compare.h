#pragma once
// The parameter table of the RAM/flash compare window, headless: which
// controller variables form the saved parameter block, how long that block is,
// how one value is printed, how one row compares and looks in the list, the
// counters and which buttons they enable.
//
// A row is either one element of a variable of the saved block (flash-compare
// mode) or one line of the controller program's init source (source mode,
// init_source.h).
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class XnrDataBase;

enum class BseEntryState : uint8_t {
    Plain = 0,    // a source line that assigns no parameter
    Pending = 1,  // source mode: the RAM read is queued
    Differs = 2,  // RAM differs from flash or source
    Same = 3,     // RAM equals flash or source
    Undone = 4,   // a difference the user took back: flash or source value stays
    ComError = 6, // source mode: the read failed
    Blank = 7,    // source mode: empty or blank line
    BootMode = 8, // source mode: the slave answered in boot mode
};

enum class BseScanState : int { Idle = 0, Scanning = 1, Done = 2, Stopped = 3, Failed = -1 };

constexpr int BseMaxRows = 5000;
constexpr int BseMaxBlockWords = 1024;
constexpr size_t BseLineKeep = 128;   // characters of a source line the table shows
constexpr size_t BseRefTextKeep = 29; // shown characters of the flash or source value
constexpr size_t BseRamTextKeep = 30; // shown characters of the RAM value
constexpr size_t BseNameKeep = 24;    // shown characters of a display name
constexpr int32_t BseUnknownAddress = -100;

// The system-variable slots of the saved block and of the command variable.
constexpr int SaveParamFlashSlot = 64;
constexpr int SaveParamRamStartSlot = 65;
constexpr int SaveParamRamEndSlot = 66;
constexpr int ComClearPageSlot = 59;

struct BseEntry {
    std::string line; // source mode: the whole line as read (end of line removed)
    BseEntryState state = BseEntryState::Plain;
    std::string refText; // flash value, or the value as the source writes it
    std::string ramText; // RAM value, or "com error" / "boot mode"
    int commentPos = 0;  // source mode: where "//" starts, 0 when none
    std::string name;    // display name
    uint8_t type = 0;    // the variable's type code
    int slave = 0;       // source mode: the slave the line addresses
    int32_t address = BseUnknownAddress;
    int row = 0;            // list line that shows the row
    uint8_t width = 0;      // flash-compare mode: bytes of the element
    int32_t wordOffset = 0; // flash-compare mode: 16-bit words into the blocks
    int duplicateRow = 0;   // 1-based list line of an earlier row with this name
    int valueBegin = -1;    // source mode: where the value stands in the line
    int valueEnd = -1;      //   (the write-back keeps the rest of a long line)
};

// The text of a controller value at `words` (16-bit words, low word first; as
// many as the type needs: 1, 2 or 4): type 1 16-bit, 2 32-bit, 3 float,
// 8 64-bit integer, 9 double; any other type gives "".
std::string formatParamValue(std::span<const uint16_t> words, int type, bool hex, int precision);

// The type letter of the list (" slfp S LD" by type code), "x" appended in hex.
std::string paramTypeLetter(int type, bool hex);

// True when the slave's three save-block variables all have an address.
bool hasSaveParamBlock(const XnrDataBase& db, int slave);

// Calls `take` for every element of the variables of the saved block, in the
// variable table's (name) order: the variable's name, its element number and
// its element count. The selection: masked address between the block's start
// and end marker, both included; not a marker itself; no "spare" in the name.
// Stops when `take` returns false. 0; 100 the slave is not word-addressed;
// 201 a marker variable is missing (outMissing names it).
int forEachSaveParam(const XnrDataBase& db, int slave, std::string& outMissing,
                     const std::function<bool(const char* name, uint32_t address, int type, int element,
                                              int elements, int stride)>& take);

// Builds the flash-compare table. 0; 100 not word-addressed; 201 marker
// missing (outMissing); 3 more than BseMaxRows rows (the rows so far stay).
int buildFlashCompareTable(const XnrDataBase& db, int slave, std::vector<BseEntry>& rows,
                           std::string& outMissing);

// The block length in 16-bit words, the end variable included: 0; 201 with
// outMissing; 12 when the length is below 0 or above BseMaxBlockWords (the
// length is still given).
int saveParamBlockLength(const XnrDataBase& db, int slave, int32_t& outLength, std::string& outMissing);

// Formats both values of a flash-compare row from the blocks; with `compare`
// the state becomes Same or Differs. Rows that do not fit the blocks are
// left Differs with empty texts.
void compareFlashEntry(BseEntry& entry, std::span<const uint16_t> ram, std::span<const uint16_t> flash,
                       bool hex, bool compare);

// One coloured piece of a list row.
enum class BseColour : uint8_t { Grey, Blue, DarkGreen, Black, Red, Olive, Magenta };
struct BseCell {
    int column = 0;
    std::string text;
    BseColour colour = BseColour::Black;
};
constexpr char BseMarkerChar = 30;     // first cell of a selectable row
constexpr char BseSeparatorChar = '|'; // column separator of the flash-compare list

// The pieces of a row's list line. `flashMode` picks the table layout;
// the marker piece (column 0, colour Magenta) makes the row selectable.
std::vector<BseCell> bseRowCells(const BseEntry& entry, bool flashMode, bool hex);
// The cells laid into one line of text (blanks between them).
std::string bseRowText(const std::vector<BseCell>& cells);

// Recomputes row i's duplicate mark from the rows before it.
void markDuplicate(std::vector<BseEntry>& rows, size_t i);

struct BseCounters {
    int modified = 0;   // Differs or Undone
    int undone = 0;     // Undone
    int duplicates = 0; // rows with a duplicate mark
};
BseCounters countBseEntries(const std::vector<BseEntry>& rows);

struct BseButtons {
    bool refresh = true, stop = false, save = false, close = true, up = true, down = true;
};
BseButtons bseButtonStates(BseScanState state, const BseCounters& counters);

// The counters line of the message pane, as pieces.
std::vector<BseCell> bseCounterCells(BseScanState state, const BseCounters& counters, int read, int errors);

// The next (direction 1) or previous (-1) selectable row from `current`
// (-1: none), wrapping, each row tried once; -1 when none is selectable.
int nextSelectableRow(const std::vector<BseEntry>& rows, int current, int direction);

// Takes the row back (Differs -> Undone) or again (Undone -> Differs); false
// for other states.
bool toggleUndoState(BseEntry& entry);

class COMHAND;

// Reads the saved block's flash copy and RAM block (each `length` + 1 words)
// for the slave. 0; 201 a marker missing (outMissing); 12 length out of
// range (outLength); 261 boot mode; else the transfer's code.
int readSaveParamBlocks(COMHAND& net, int slave, std::vector<uint16_t>& ram, std::vector<uint16_t>& flash,
                        int32_t& outLength, std::string& outMissing);

// Writes each Undone row's flash value back to RAM, in order: 64-bit types as
// two 32-bit words, others as one. 0; the first failure's code (261 boot
// mode) with outRow its row; rows after it are not written.
int restoreUndoneRows(COMHAND& net, int slave, const std::vector<BseEntry>& rows,
                      std::span<const uint16_t> flash, size_t& outRow);
