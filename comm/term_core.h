#pragma once
// The headless parts of the terminals: the sorted command table and the
// argument split of a typed line, the 50-line input history with its state-file
// form, and the locked print ring through which any thread queues output lines
// for the window to draw on its own thread.
//
// Colours are COLORREF values (0x00BBGGRR). Everything here is plain data
// guarded by its owner, except TermPrintRing, which carries its own lock.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/settings_fields.h"

// Where a terminal's messages go: a terminal window, the command-line pane, or
// a recorder in tests. prefixKind: 0 a blank, 1 the marker character, 2 nothing.
class TermOutput {
  public:
    virtual ~TermOutput() = default;
    virtual void printLine(const char* text, uint32_t colour, int prefixKind) = 0;
};

constexpr uint32_t TermRed = 255;                  // failures
constexpr uint32_t TermExtraHelpColour = 0x640000; // the extra help text
constexpr int TermHelpColumn = 15;                 // help texts start here

// ---- command table -----------------------------------------------------------------------
constexpr size_t TermCmdNameSize = 20;  // at most 19 characters
constexpr size_t TermCmdHelpSize = 152; // at most 151 characters

struct TermCmdEntry {
    std::string name;
    int32_t id = 0;
    int32_t minArgs = 1; // both counts include the command word
    int32_t maxArgs = 1;
    std::string help;
    uint32_t helpColour = 0;
};

class TermCmdTable {
  public:
    explicit TermCmdTable(int capacity) : capacity_(capacity) {}

    // 0 inserted in name order (byte order); -1 the table is full; -2 the name
    // is already there. Names and help texts are cut to their field sizes.
    int insert(const TermCmdEntry& entry);
    // The entry's index, or -1.
    int find(std::string_view name) const;
    // False after printing "Extra parameters, maximum parameters is %ld" or
    // "Missing parameters" in red, each followed by the command's help line.
    bool checkArgs(int index, int argc, TermOutput& out) const;
    // The help lines of entries [first, end) (end -1: all), each in its
    // entry's colour. Returns the number of lines printed.
    int listHelp(TermOutput& out, int first, int end) const;
    // One help line: the name padded to the help column, then the help text
    // (a name reaching the column is overwritten by the help).
    static std::string helpLine(const TermCmdEntry& entry);

    int count() const { return static_cast<int>(entries_.size()); }
    int capacity() const { return capacity_; }
    const TermCmdEntry& entry(int index) const { return entries_[static_cast<size_t>(index)]; }

  private:
    int capacity_;
    std::vector<TermCmdEntry> entries_;
};

// The command part of a terminal (the table, the extra help and the split
// line). execute() runs one typed line against the table.
constexpr int TermMaxArgs = 40;
constexpr int TermArgBufferBytes = 220;
constexpr size_t TermExtraHelpSize = 200;

class TERCOM_CONT {
  public:
    explicit TERCOM_CONT(int tableCapacity) : table(tableCapacity) {}
    virtual ~TERCOM_CONT() = default;

    // A line beginning with "#" goes to `hash`; otherwise it is split into
    // at most 40 arguments (220-byte buffer); an empty line does nothing; an
    // unknown word prints "Not recognizied command '%s'" in red; a wrong count
    // prints the check's lines; otherwise `run` gets the entry's id.
    void execute(std::string_view line, TermOutput& out, const std::function<void(int id)>& run,
                 const std::function<void(std::string_view line)>& hash);
    // The help lines of [first, end), then the extra help (0x640000) when more
    // than one entry was listed and it is not empty.
    void listHelp(TermOutput& out, int first, int end) const;

    TermCmdTable table;
    std::string extraHelp; // at most 199 characters
    std::vector<std::string> argv;
    int argc = 0;
};

// ---- input history -------------------------------------------------------------------------
constexpr int TermHistoryLines = 50;
constexpr int TermHistoryLineSize = 120;                                    // at most 119 characters
constexpr size_t TermHistoryBytes = TermHistoryLines * TermHistoryLineSize; // 6000

class TermHistory {
  public:
    // Entry 49 is the newest.
    const std::string& entry(int k) const { return lines_[static_cast<size_t>(k)]; }
    int index() const { return index_; } // 50 = not browsing
    void stopBrowsing() { index_ = TermHistoryLines; }
    // After Enter: a non-empty input different from entry 49 becomes entry 49
    // (the older ones move down one); browsing stops either way.
    void add(std::string_view input);
    // Up: entry index-1 when index is not 0; Down: entry index+1 when index is
    // below 49. False when nothing changed.
    bool up(std::string& input);
    bool down(std::string& input);
    // Ctrl+R: the newest entry that begins with `prefix`; false when none.
    bool search(std::string_view prefix, std::string& out) const;
    void clear();

    // The 6000-byte state-file form: 50 zero-padded lines of 120 bytes.
    std::array<uint8_t, TermHistoryBytes> encode() const;
    // Reads the remainder of a state file after the placement: exactly 6000
    // bytes as is; another size r with r / 50 between 11 and 499 as 50 lines
    // of r / 50 bytes (older files), each cut to 119 characters; anything
    // else leaves the history empty. False when it was left empty that way.
    // A line with a control character was typed by nobody and is left empty;
    // such lines are noted in `faults` when given.
    bool decode(std::span<const uint8_t> remainder, SettingsFaults* faults = nullptr);

  private:
    std::array<std::string, TermHistoryLines> lines_;
    int index_ = TermHistoryLines;
};

// ---- print ring -------------------------------------------------------------------------------
// Lines queued by any thread and drawn by the window's thread. When the ring
// is full the oldest line is dropped and counted, in both modes: a posted
// index is never overwritten under the window's feet (the window drains the
// whole ring, in order, on each post or tick).
constexpr int TermDefaultRingCapacity = 50;

struct TermPrintRecord {
    int prefixKind = 0;
    uint32_t colour = 0;
    std::string text;
};

class TermPrintRing {
  public:
    TermPrintRing(int capacity, int lineLength);
    // Empties the ring and gives it `capacity` records; pending lines are lost.
    void reset(int capacity);
    // Any thread. The text is cut to line length - 1 characters. Returns the
    // slot index the line went to.
    int push(std::string_view text, uint32_t colour, int prefixKind);
    // The window's thread: takes every queued line, oldest first, and the lost
    // count (then reset) out of the ring and hands them to `take`.
    void drain(const std::function<void(const std::vector<TermPrintRecord>& lines, long lost)>& take);
    int capacity() const;
    long lost() const;

  private:
    mutable std::mutex mutex_;
    std::vector<TermPrintRecord> records_;
    int head_ = 0;
    int tail_ = 0;
    long lost_ = 0;
    int lineLength_;
};

// "   ---- Lost %ld messages----".
std::string termLostLine(long count);
