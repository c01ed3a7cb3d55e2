#pragma once
// "Compile+Add parameters to init.ksl": the algorithm's parameters, with the
// values they have in the diagram, written as assignments into the
// controller's init program. Assignments already there are kept, stale ones
// to algorithm variables that no longer exist (or index past their size) are
// removed; the source is backed up to ".bks" first and replaced in one step.
//
// The init source is read in whole lines; a line is classified on its first
// 128 characters and lines that stay are written back byte for byte (their
// own line ends too), so long lines and CR LF files come through unchanged.
//
// GUI thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class COMHAND;
class CompileState;
class Diagram;

constexpr int InitParamLimit = 300;
constexpr int InitSourceLineLimit = 5000;
constexpr size_t InitClassifyChars = 128;
constexpr int InitNoteColumn = 30;
constexpr const char* InitSectionFormat = "// --- %s variables ---";
constexpr uint32_t InitAddColour = 0xFF0000;    // palette 3
constexpr uint32_t InitRemoveColour = 0xFF00FF; // palette 10
constexpr uint32_t InitExistColour = 0x008000;  // palette 14

struct InitParamEntry {
    std::string name;
    float value = 0;
    bool add = true;
};

// Index of `name` in the sorted list, or the complement of its insertion point.
int findParamEntry(const std::vector<InitParamEntry>& list, std::string_view name);

// The parameters of `window` and its sub-blocks in execution order, each
// algorithm variable once (values of a multi-value parameter as
// "name[00]"...). The number of entries, or -1 past InitParamLimit entries.
// The caller clears the variable table's init marks first.
int collectInitParams(CompileState& cs, Diagram& window, std::vector<InitParamEntry>& list);

// What the rewrite asks of a name that the list does not hold.
struct InitVarInfo {
    bool controller = false; // a controller variable: never removed
    bool known = false;      // in the algorithm's variable table
    int64_t valueCount = 1;
};
using InitVarQuery = std::function<InitVarInfo(const std::string& name)>;
// One piece of a pane line: a new line, or a piece at `column` of the current one.
using InitPrinter = std::function<void(const std::string& text, int column, uint32_t colour, bool newLine)>;
using InitWriter = std::function<bool(const std::string& path, const std::string& text)>;

// A line of the init source: its text and its own line end ("\n", "\r\n" or
// none for a last line without one).
struct InitSourceLine {
    std::string text;
    std::string ending;
};

// Reads the init source: 0, or InitStatusReadFail / InitStatusTooManyLines.
int readInitSource(const std::string& path, std::vector<InitSourceLine>& lines);

enum InitLineMark : uint8_t { InitUnrelated = 0, InitAxisLine = 1, InitParamLine = 2, InitRemovedLine = 3 };
// Classifies one line; a listed parameter's entry loses its add flag. A
// removed line's reason goes to `note` (empty otherwise).
InitLineMark classifyInitLine(std::string_view line, const std::string& prefix,
                              std::vector<InitParamEntry>& list, const InitVarQuery& query,
                              std::string& note);

// The assignment line of an entry (without line end).
std::string initAssignmentLine(const InitParamEntry& entry);

// Classifies, backs up and rewrites the read source. 0, or the status of the
// failure (InitStatusBackupFail with `failedPath` the backup, InitStatusOpenFail
// with the source); nothing is written on a failed backup, and a failed write
// leaves the source as it was.
int rewriteInitSource(const std::string& path, const std::vector<InitSourceLine>& lines,
                      std::vector<InitParamEntry>& list, const std::string& prefix, const InitVarQuery& query,
                      const InitPrinter& print, std::string& failedPath, const InitWriter& write = {});

// The whole command after the compile, on the top-level diagram and the init
// source's path: reads, collects, rewrites, printing into the top window's
// pane (failures in red). 0 done, else the status or -1 for the list limit.
int addParamsToInitFile(CompileState& cs, Diagram& top, const std::string& path,
                        const InitWriter& write = {});

// After the compile: finds the init source of the current slave through the
// network's database (its problems reported in red) and runs addParamsToInitFile.
int addParamsToSlaveInitSource(CompileState& cs, Diagram& top, const COMHAND* net);
