#pragma once
// Source mode of the RAM/flash compare window, headless: finding the init
// source of a slave's controller program, reading it into rows, parsing one
// line into a parameter assignment, the scan that reads the assigned
// variables with several reads in flight, comparing the answer with the
// source's value and writing the RAM values back into the source.
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/core/param_compare.h"

class COMHAND;

// Status codes of the init-source messages (reportInitSourceStatus).
enum : int {
    InitStatusComError = 0,
    InitStatusOpenFail = 1,
    InitStatusNoInit = 2,
    InitStatusSource = 3,
    InitStatusReadFail = 4,
    InitStatusNoMemory = 5,
    InitStatusTooManyLines = 6,
    InitStatusReadOk = 7,
    InitStatusBackupFail = 10,
    InitStatusUpdated = 11,
    InitStatusBlockSize = 12,
};
// The message of a status (the communication text of code 0 is the caller's).
std::string initSourceStatusText(int code, const std::string& text, long number);

// The init source within the lines of a source list: the first line is the
// main source, the first line that contains "init" the init source. Lines are
// taken as they stand (end of line removed, at most 349 characters).
struct InitSourceFind {
    std::string mainLine;
    std::string initLine;
    int initIndex = 0;
    bool found = false;
};
InitSourceFind findInitSourceInList(std::string_view listText);

// findInitSource on the slave's files: the list path is the slave's program
// file with ".fst"; the paths are made full in the list's directory. Returns
// 0 found, InitStatusOpenFail (list missing), InitStatusNoInit.
struct InitSourcePaths {
    std::string listPath;
    std::string mainPath;
    std::string initPath;
    int initIndex = 0;
};
int locateInitSource(const std::string& listPath, InitSourcePaths& out);
// locateInitSource on the source list of `slave` in the network's database:
// InitStatusOpenFail also without a database or a valid slave.
int locateSlaveInitSource(const COMHAND& net, int slave, InitSourcePaths& out);

// True for an empty text or one of blanks only.
bool isBlankLine(std::string_view text);

// Reads the init source into rows: 0; InitStatusReadFail; InitStatusTooManyLines.
int loadSourceRows(const std::string& path, std::vector<BseEntry>& rows);

// Looks a name ("x" or "x[3]") up for a slave: the type code and address, or
// false when the slave knows no such variable.
using InitVarLookup = std::function<bool(const std::string& name, int slave, int& type, int32_t& address)>;

// What a line assigns.
struct InitLineParse {
    bool parameter = false;
};
// Parses the row's line (Algorithm: comments, tokens, slave prefix, name,
// "=", value). `inBlockComment` carries from line to line. On a parameter the
// row holds name, slave, type, address, refText and state Pending; otherwise
// state Plain. The row's line may lose the "*" of a "//*" mark.
InitLineParse parseInitSourceLine(BseEntry& row, bool& inBlockComment, int windowSlave,
                                  const InitVarLookup& lookup);

// Decodes one read answer and compares it with the source value. `status` is
// the read's completion status (0 answered), `answer` the answer frame.
// Sets state, ramText; returns true when the row counted as a read parameter.
void takeInitAnswer(BseEntry& row, int status, std::span<const uint8_t> answer);
// The comparison alone, with the RAM value.
void compareInitValue(BseEntry& row, uint32_t value);

// The line that the write-back writes for a row (without "\n").
std::string writeBackLine(const BseEntry& row);

// Writes the rows back into `initPath`: the old file copied to `backupPath`
// first (replacing an older backup), then the new text put in place in one
// step. 0; InitStatusBackupFail; InitStatusOpenFail (the source is unchanged).
// The first step of a rewrite: `initPath` copied to `backupPath` (replacing an
// older backup). 0; InitStatusBackupFail.
int copyToBackup(const std::string& initPath, const std::string& backupPath);
int writeBackSourceFile(const std::string& initPath, const std::string& backupPath,
                        const std::vector<BseEntry>& rows);

// The scan with reads in flight over COMHAND::sendRead. `inFlight` is at most
// 6. `stop` is asked between requests; `shown(i)` is called for each row in
// order once its answer is taken. Slot waits are bounded: a slot that stays
// unanswered past `slotTimeoutMs` counts as a failed read.
struct InitScanResult {
    int read = 0;
    int errors = 0;
    bool stopped = false;
};
constexpr int InitScanSlots = 7;
InitScanResult runInitScan(COMHAND& net, std::vector<BseEntry>& rows, int windowSlave,
                           const InitVarLookup& lookup, int inFlight, const std::function<bool()>& stop,
                           const std::function<void(size_t)>& shown, long slotTimeoutMs = 60000);

// The lookup through the network object's database.
InitVarLookup initLookupFor(COMHAND& net);
