/*
 * Compares the start values written in a slave's init source with the values the controller holds,
 * and can write the controller's values back into that source. The source is found through a list
 * file, and each of its lines becomes one row. A scan parses the rows in file order, keeps several
 * reads in flight in a ring of slots and turns each answer into the row's state and RAM text.
 * Write-back then relies on the state, texts and offsets the scan left in the rows, so it must
 * come after a scan of the same rows. The block comment flag runs from line to line, which is why
 * parsing cannot start in the middle or skip lines.
 */
#include "firmware/core/init_source.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "comm/comhand.h"
#include "comm/xnr_database.h"
#include "firmware/core/token.h"
#include "platform/sys/event.h"
#include "platform/sys/raw_file.h"
#include "toolkit/text_functions.h"

namespace {

// List lines are cut to this length before the search, so an "init" further right is not found.
constexpr size_t initListLineKeep = 349;
constexpr size_t initSourceMaxBytes = 64u << 20;
constexpr int initWriteBackLastColumn = 78;
// Counted from 1, like the comment column: the value starts at index 24 and the comment at index
// 47.
constexpr int initValueColumn = 25;
constexpr int initCommentColumn = 48;

// Splits text into lines with the end of line ("\n" or "\r\n") removed.
std::vector<std::string_view> initSplitLines(std::string_view text) {
    // The views point into `text`, which must outlive them. A final end of line adds no empty last
    // line: "a\n\nb\n" gives "a", "" and "b".
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string_view line =
            text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    return lines;
}

bool initStartsWithDigit(const char* text) {
    return text[0] >= '0' && text[0] <= '9';
}

// The end (one past) in `line` of token `index`, skipped characters inside
// the token included.
int initTokenEnd(const TOKEN& tok, std::string_view line, int index) {
    // A token's text lacks the characters the tokenizer skips, so its length alone would end too
    // early. The walk counts down only on kept characters: three kept characters with one skipped
    // among them span four in the line.
    size_t pos = static_cast<size_t>(tok.tokens[static_cast<size_t>(index)].offset);
    size_t need = std::strlen(tok.tokens[static_cast<size_t>(index)].text);
    while (need > 0 && pos < line.size()) {
        if (!tok.isSkipped(static_cast<unsigned char>(line[pos]))) --need;
        ++pos;
    }
    return static_cast<int>(pos);
}

// Handles the comments of the copy; false when the line is no parameter.
bool initStripComments(BseEntry& row, std::string& copy, bool& inBlock) {
    // The line that closes a block is still no parameter, so whatever follows the closing mark on
    // it is not read.
    if (inBlock) {
        size_t star = copy.find('*');
        if (star != std::string::npos && star + 1 < copy.size() && copy[star + 1] == '/') inBlock = false;
        return false;
    }
    size_t slash = copy.find('/');
    if (slash == std::string::npos || slash + 1 >= copy.size()) return true;
    if (copy[slash + 1] == '*') {
        inBlock = true;
        size_t from = slash + 2;
        for (;;) {
            size_t close = copy.find("*/", from);
            if (close == std::string::npos) break;
            inBlock = false;
            size_t open = copy.find("/*", close + 2);
            if (open == std::string::npos || (open > 0 && copy[open - 1] == '/')) break;
            inBlock = true;
            from = open + 2;
        }
        return false;
    }
    if (copy[slash + 1] == '/') {
        // A position of 0 also stands for "no comment". That is no conflict for parameters,
        // because a line that begins with its comment leaves nothing to parse.
        row.commentPos = static_cast<int>(slash);
        if (slash + 2 < row.line.size() && row.line[slash + 2] == '*') row.line[slash + 2] = ' ';
        copy.resize(slash);
    }
    return true;
}

// One past the tokens of the name that starts at token `first` ("name" or
// "name[digits]"), or -1 when no name stands there.
int initNameEnd(const TOKEN& tok, int first) {
    // With `first` = 2, a plain name gives 3 and name[5] gives 6.
    if (first >= tok.count || tok.tokens[static_cast<size_t>(first)].kind != TokenWord) return -1;
    if (!tok.isOperator(first + 1, '[')) return first + 1;
    if (first + 3 >= tok.count || !initStartsWithDigit(tok.tokens[static_cast<size_t>(first + 2)].text) ||
        !tok.isOperator(first + 3, ']'))
        return -1;
    return first + 4;
}

// The text is the tokens joined without blanks and without a '+', the form in which it is compared
// with the RAM text.
struct InitValueTokens {
    std::string text;
    int first = 0; // the value's first and last token
    int last = 0;
};

// The number from token `v` on: an optional '-', digits, and an optional
// "+ word" or "- word" (exponent parts the tokenizer split off). False when
// no number starts there.
bool initParseValue(const TOKEN& tok, int v, InitValueTokens& out) {
    out.first = v;
    // The tokens "1.5e", "-", "3" become "1.5e-3", and "1e", "+", "5" become "1e5". On a false
    // return `out` may already hold a part of this.
    if (tok.isOperator(v, '-')) out.text += '-', ++v;
    if (v >= tok.count || tok.tokens[static_cast<size_t>(v)].kind != TokenWord ||
        !initStartsWithDigit(tok.tokens[static_cast<size_t>(v)].text))
        return false;
    out.text += tok.tokens[static_cast<size_t>(v)].text;
    out.last = v;
    if ((tok.isOperator(v + 1, '-') || tok.isOperator(v + 1, '+')) && v + 2 < tok.count) {
        if (tok.isOperator(v + 1, '-')) out.text += '-';
        out.text += tok.tokens[static_cast<size_t>(v + 2)].text;
        out.last = v + 2;
    }
    return true;
}

} // namespace

// `text` and `number` are used only by the codes whose message shows them. A message longer than
// the buffer is cut, not overrun.
std::string initSourceStatusText(int code, const std::string& text, long number) {
    char buf[600];
    switch (code) {
    case InitStatusOpenFail:
        std::snprintf(buf, sizeof buf, "Fail to open file: %s", text.c_str());
        break;
    case InitStatusNoInit:
        std::snprintf(buf, sizeof buf, "KSL program not include file: %s*", "init");
        break;
    case InitStatusSource:
        std::snprintf(buf, sizeof buf, "KSL source file: %s", text.c_str());
        break;
    case InitStatusReadFail:
        std::snprintf(buf, sizeof buf, "Fail read file: %s", text.c_str());
        break;
    case InitStatusNoMemory:
        std::snprintf(buf, sizeof buf, "Fail to alocate memory");
        break;
    case InitStatusTooManyLines:
        std::snprintf(buf, sizeof buf, "Too mach lines, limit is: %ld", static_cast<long>(BseMaxRows));
        break;
    case InitStatusReadOk:
        std::snprintf(buf, sizeof buf, "Read parameters ended successfully");
        break;
    case InitStatusBackupFail:
        std::snprintf(buf, sizeof buf, "Fail to copy to backup: %s", text.c_str());
        break;
    case InitStatusUpdated:
        std::snprintf(buf, sizeof buf, "Update file: %s", text.c_str());
        break;
    case InitStatusBlockSize:
        std::snprintf(buf, sizeof buf, "block size %ld is out of range 0...%ld", number,
                      static_cast<long>(BseMaxBlockWords));
        break;
    default:
        std::snprintf(buf, sizeof buf, "Error code=%ld", static_cast<long>(code));
        break;
    }
    return buf;
}

// The first line is taken as the main file, and the first line with "init" anywhere in it, in
// lower case, as the init file; one line can be both. The index counts from 0 and includes empty
// lines.
InitSourceFind findInitSourceInList(std::string_view listText) {
    InitSourceFind f;
    int index = 0;
    for (std::string_view line : initSplitLines(listText)) {
        if (line.size() > initListLineKeep) line = line.substr(0, initListLineKeep);
        if (index == 0) f.mainLine = std::string(line);
        if (line.find("init") != std::string_view::npos) {
            f.initLine = std::string(line);
            f.initIndex = index;
            f.found = true;
            break;
        }
        ++index;
    }
    return f;
}

// The names in the list are resolved against the list's own directory. On InitStatusNoInit the
// list path and, if it resolved, the main path are still filled in, so a caller can show them.
int locateInitSource(const std::string& listPath, InitSourcePaths& out) {
    out = InitSourcePaths{};
    out.listPath = listPath;
    std::string text;
    if (!plat::readWholeFile(listPath, text, initSourceMaxBytes)) return InitStatusOpenFail;
    const InitSourceFind f = findInitSourceInList(text);
    const std::string dir = std::filesystem::path(listPath).parent_path().string();
    auto full = [&](const std::string& name) {
        std::string p = name;
        if (!fullPathName(p, true, dir)) p.clear();
        return p;
    };
    if (!f.mainLine.empty()) out.mainPath = full(f.mainLine);
    if (!f.found) return InitStatusNoInit;
    out.initPath = full(f.initLine);
    out.initIndex = f.initIndex;
    return out.initPath.empty() ? InitStatusNoInit : 0;
}

// A missing database, a bad slave number and an empty program name all leave `list` empty and end
// as InitStatusOpenFail with cleared paths.
int locateSlaveInitSource(const COMHAND& net, int slave, InitSourcePaths& out) {
    std::string list;
    net.withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr && !db->isBadSlave(slave)) db->slaveProgFile(slave, "fst", list);
    });
    if (list.empty()) {
        out = InitSourcePaths{};
        return InitStatusOpenFail;
    }
    return locateInitSource(list, out);
}

// Only spaces count as blank: an empty line is blank, one with a tab is not.
bool isBlankLine(std::string_view text) {
    return text.find_first_not_of(' ') == std::string_view::npos;
}

// Row i is line i of the file, and write-back depends on this. On either failure `rows` is left
// empty.
int loadSourceRows(const std::string& path, std::vector<BseEntry>& rows) {
    rows.clear();
    std::string text;
    if (!plat::readWholeFile(path, text, initSourceMaxBytes)) return InitStatusReadFail;
    std::vector<std::string_view> lines = initSplitLines(text);
    if (lines.size() > static_cast<size_t>(BseMaxRows)) return InitStatusTooManyLines;
    rows.reserve(lines.size());
    for (std::string_view l : lines) {
        BseEntry e;
        e.line = std::string(l);
        rows.push_back(std::move(e));
    }
    return 0;
}

// The fields of an earlier scan are reset first, so rows can be scanned again. A line that fails
// at any step stays Plain, with no name and no value offsets; the fields are filled only once the
// whole line has been accepted.
InitLineParse parseInitSourceLine(BseEntry& row, bool& inBlockComment, int windowSlave,
                                  const InitVarLookup& lookup) {
    row.name.clear();
    row.refText.clear();
    row.ramText.clear();
    row.commentPos = 0;
    row.valueBegin = row.valueEnd = -1;
    row.address = BseUnknownAddress;
    row.state = BseEntryState::Plain;
    std::string copy = row.line;
    if (!initStripComments(row, copy, inBlockComment)) return {};
    TOKEN tok;
    // The shortest parameter has three tokens: name, '=' and number.
    if (tok.tokenize(copy) != 0 || tok.count < 3) return {};
    int slave = windowSlave;
    int first = 0;
    // A leading "^n" directs the line to another slave than the window's. The number is held to
    // 0...31, so "^40" means slave 31, and an unreadable one means 0. The name then starts at
    // token 2.
    if (tok.isOperator(0, '^')) {
        long n = 0;
        if (std::sscanf(tok.tokens[1].text, "%ld", &n) != 1) n = 0;
        slave = static_cast<int>(std::clamp(n, 0L, 31L));
        first = 2;
    }
    const int nameEnd = initNameEnd(tok, first);
    if (nameEnd < 0) return {};
    std::string name;
    for (int i = first; i < nameEnd; ++i)
        name += tok.tokens[static_cast<size_t>(i)].text;
    int type = 0;
    int32_t address = BseUnknownAddress;
    // The lookup decides what is a parameter: a well-formed assignment to an unknown name stays
    // Plain and is never read from the controller.
    if (!lookup || !lookup(name, slave, type, address) || address == BseUnknownAddress) return {};
    if (!tok.isOperator(nameEnd, '=')) return {};
    InitValueTokens value;
    if (!initParseValue(tok, nameEnd + 1, value)) return {};
    // The shown name keeps the "^n" prefix, which the name given to the lookup must not have.
    std::string display;
    for (int i = 0; i < nameEnd; ++i)
        display += tok.tokens[static_cast<size_t>(i)].text;
    row.name = display;
    row.slave = slave;
    row.type = static_cast<uint8_t>(type);
    row.address = address;
    row.refText = value.text;
    // These offsets come from the copy but hold in row.line too, since the copy differs from it
    // only by the comment cut off its end.
    row.valueBegin = tok.tokens[static_cast<size_t>(value.first)].offset;
    row.valueEnd = initTokenEnd(tok, copy, value.last);
    row.state = BseEntryState::Pending;
    return {true};
}

// The source text sets the form of the RAM text: hexadecimal when it starts with "0x", otherwise
// decimal; type 3 is shown as a float.
void compareInitValue(BseEntry& row, uint32_t value) {
    const CNumericScope cNumbers;
    char buf[64];
    if (row.type == 3) {
        float f = 0;
        std::memcpy(&f, &value, sizeof f);
        std::snprintf(buf, sizeof buf, "%lg", static_cast<double>(f));
        row.ramText = buf;
        trimExponent(row.ramText);
        removePlus(row.ramText);
        double d = 0;
        float readBack = f;
        if (std::sscanf(row.refText.c_str(), "%lg", &d) == 1) readBack = static_cast<float>(d);
        uint32_t bits = 0;
        std::memcpy(&bits, &readBack, sizeof bits);
        // Equal bits or equal text will do. "0.10" against a RAM value of 0.1 agrees by bits
        // though the texts differ. "0.333333" against the float nearest to 1/3 agrees by text,
        // because six digits are all that is shown.
        row.state =
            bits == value || row.ramText == row.refText ? BseEntryState::Same : BseEntryState::Differs;
        return;
    }
    // Compared unsigned over all 32 bits, so 0xffffffff in the source equals -1 in RAM.
    if (row.refText.rfind("0x", 0) == 0) {
        std::snprintf(buf, sizeof buf, "0x%x", value);
        row.ramText = buf;
        unsigned source = value;
        if (std::sscanf(row.refText.c_str() + 2, "%x", &source) != 1) source = value;
        row.state = source == value ? BseEntryState::Same : BseEntryState::Differs;
        return;
    }
    const int32_t signedValue = static_cast<int32_t>(value);
    std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(signedValue));
    row.ramText = buf;
    double d = 0;
    bool same = false;
    if (std::sscanf(row.refText.c_str(), "%lg", &d) == 1 && std::isfinite(d)) {
        // The source is read as a floating number and its fraction dropped, so "1e3" equals 1000
        // and "2.7" equals 2. The range test must come before the cast: converting a double that
        // does not fit an int32_t is undefined.
        const double t = std::trunc(d);
        same = t >= -2147483648.0 && t <= 2147483647.0 && static_cast<int32_t>(t) == signedValue;
    }
    row.state = same ? BseEntryState::Same : BseEntryState::Differs;
}

// For a Plain row the status and the answer are ignored, and only blank lines are told apart.
// Other rows leave here with their RAM text set, whatever the outcome.
void takeInitAnswer(BseEntry& row, int status, std::span<const uint8_t> b) {
    if (row.state == BseEntryState::Plain) {
        if (isBlankLine(row.line)) row.state = BseEntryState::Blank;
        return;
    }
    if (status != 0) {
        // Statuses arrive 100 lower than the code tested here: 161 means boot mode, and any other
        // nonzero status is a communication error.
        const int code = status + 100;
        if (code == 261) {
            row.state = BseEntryState::BootMode;
            row.ramText = "boot mode";
        } else {
            row.state = BseEntryState::ComError;
            row.ramText = "com error";
        }
        return;
    }
    // The value ends at b[6], so a shorter answer cannot be decoded.
    if (b.size() < 7 || b[1] == 4) {
        row.state = BseEntryState::ComError;
        row.ramText = "com error";
        return;
    }
    // Tested before the value is put together, so the data bytes of a controller in boot mode are
    // never compared.
    if (b[2] & 0x40) {
        row.state = BseEntryState::BootMode;
        row.ramText = "boot mode";
        return;
    }
    // The high word comes first, but each word has its low byte first: b[3] to b[6] of 34 12 78 56
    // (hex) give 0x12345678.
    const uint32_t value = static_cast<uint32_t>(b[4]) << 24 | static_cast<uint32_t>(b[3]) << 16 |
                           static_cast<uint32_t>(b[6]) << 8 | b[5];
    compareInitValue(row, value);
}

std::string writeBackLine(const BseEntry& row) {
    if (row.state == BseEntryState::Plain || row.state == BseEntryState::Blank ||
        row.state == BseEntryState::Pending)
        return row.line;
    const bool differs = row.state == BseEntryState::Differs;
    // An Undone row gets its source value back; the other states that reach this line use the RAM
    // text.
    const std::string& value = row.state == BseEntryState::Undone ? row.refText : row.ramText;
    std::string tail;
    if (differs)
        tail = "//* " + row.refText;
    else if (row.commentPos > 0)
        tail = row.line.substr(static_cast<size_t>(row.commentPos));
    else
        tail = "//  " + row.refText;
    // The columns hold the line only when name, value and comment fit them
    // and nothing else stands between the value and the comment; any other
    // line keeps its own text around the new value.
    bool fits = row.name.size() + 2 < static_cast<size_t>(initValueColumn) &&
                value.size() + 1 < static_cast<size_t>(initCommentColumn - initValueColumn) &&
                initCommentColumn + tail.size() <= static_cast<size_t>(initWriteBackLastColumn + 1) &&
                row.line.size() <= BseLineKeep && row.valueBegin >= 0;
    // Rebuilding would lose whatever stands between the value and the comment, so only blanks,
    // tabs and ';' may be there. "a = 5; b = 6;" fails this test because of its second assignment.
    const size_t restEnd = row.commentPos > 0 ? static_cast<size_t>(row.commentPos) : row.line.size();
    if (fits && row.valueEnd >= 0 && static_cast<size_t>(row.valueEnd) <= restEnd) {
        std::string_view between(row.line.data() + row.valueEnd, restEnd - static_cast<size_t>(row.valueEnd));
        fits = between.find_first_not_of(" \t;") == std::string_view::npos;
    }
    // Only the characters from valueBegin up to valueEnd are exchanged: with 7 as the new value,
    // "a = 5; b = 6;" becomes "a = 7; b = 6;".
    if (!fits && row.valueBegin >= 0 && row.valueEnd >= row.valueBegin &&
        static_cast<size_t>(row.valueEnd) <= row.line.size())
        return row.line.substr(0, static_cast<size_t>(row.valueBegin)) + value +
               row.line.substr(static_cast<size_t>(row.valueEnd));
    // The line starts as 48 blanks and is overwritten in place. The length limits on both
    // replacements keep an overlong name or value from pushing the later columns to the right.
    std::string out(static_cast<size_t>(initCommentColumn), ' ');
    const std::string left = row.name + " =";
    out.replace(0, std::min(left.size(), out.size()), left.substr(0, out.size()));
    const std::string mid = value + ";";
    out.replace(static_cast<size_t>(initValueColumn - 1),
                std::min(mid.size(), out.size() - initValueColumn + 1),
                mid.substr(0, out.size() - initValueColumn + 1));
    // Cut to 47 characters so that the appended comment begins exactly at column 48.
    out.resize(static_cast<size_t>(initCommentColumn - 1), ' ');
    out += tail;
    if (out.size() > static_cast<size_t>(initWriteBackLastColumn)) out.resize(initWriteBackLastColumn);
    return out;
}

int copyToBackup(const std::string& initPath, const std::string& backupPath) {
    return plat::copyFileAtomic(initPath, backupPath) ? 0 : InitStatusBackupFail;
}

// The backup comes first, and if it fails the source is not touched. The file is rebuilt entirely
// from `rows`, so they must be the complete source in order. Each line ends in "\n" afterwards,
// including those that had "\r\n" and a last line that had no end.
int writeBackSourceFile(const std::string& initPath, const std::string& backupPath,
                        const std::vector<BseEntry>& rows) {
    if (copyToBackup(initPath, backupPath) != 0) return InitStatusBackupFail;
    std::string text;
    for (const BseEntry& r : rows) {
        text += writeBackLine(r);
        text += '\n';
    }
    return plat::writeFileAtomic(initPath, text) ? 0 : InitStatusOpenFail;
}

namespace {

struct InitReadSlot {
    plat::Event event;
    int status = 0;
    std::array<uint8_t, 20> answer{};
    size_t row = 0;
};

// Waits for a slot's answer (at most `timeoutMs`, in steps of 200 ms): its
// status, or 1 for an answer that never came, after cancelling the request.
int initAwaitSlot(COMHAND& net, InitReadSlot& s, long timeoutMs) {
    // The read may still be held in the send queue; without this it would not go out and the wait
    // would run to its timeout.
    if (!s.event.isSet()) net.sendHeld();
    long waited = 0;
    const long step = 200;
    bool set = false;
    while (!set) {
        set = s.event.wait(step) == plat::WaitResult::Signalled;
        if (set) break;
        // The limit is tested after whole steps, so it rounds up: 500 ms waits up to 600 ms, and
        // there is at least one wait.
        waited += step;
        if (waited >= timeoutMs) break;
    }
    if (set) return s.status;
    // After the cancel the transport no longer touches the slot.
    net.cancelRequests(&s.event);
    // takeInitAnswer turns this status into a communication error.
    return 1;
}

// The read slots in flight, oldest at `tail`. The transport owns a slot's
// status and answer until it sets the event or its request is cancelled.
struct InitScanRing {
    COMHAND& net;
    std::vector<BseEntry>& rows;
    InitScanResult& result;
    const std::function<void(size_t)>& shown;
    long slotTimeoutMs;
    // The transport holds pointers into the slots, so they must stay at one address while reads
    // are in flight.
    std::unique_ptr<std::array<InitReadSlot, InitScanSlots>> slots =
        std::make_unique<std::array<InitReadSlot, InitScanSlots>>();
    // `head` is the next free slot. At most InitScanSlots - 1 slots are in use, so `head` equals
    // `tail` only when the ring is empty.
    size_t head = 0, tail = 0, used = 0;

    // Does not test for a free slot; the caller must call take() first when the ring is at its
    // limit. The slot's status and answer still hold their earlier contents.
    InitReadSlot& push(size_t row) {
        InitReadSlot& s = (*slots)[head];
        s.row = row;
        head = (head + 1) % InitScanSlots;
        ++used;
        return s;
    }

    // Takes the oldest slot's answer into its row.
    void take() {
        // Plain rows pass through the ring too, though no read was sent for them. They are not
        // waited for, but their turn keeps `shown` in file order.
        InitReadSlot& s = (*slots)[tail];
        tail = (tail + 1) % InitScanSlots;
        --used;
        BseEntry& row = rows[s.row];
        const bool parameter = row.state != BseEntryState::Plain;
        const int status = parameter ? initAwaitSlot(net, s, slotTimeoutMs) : 0;
        if (parameter) ++result.read;
        takeInitAnswer(row, status, s.answer);
        if (row.state == BseEntryState::ComError || row.state == BseEntryState::BootMode) ++result.errors;
        if (shown) shown(s.row);
    }
};

} // namespace

// A stop ends only the queueing: rows already in the ring still get their answers, and rows not
// reached are left as they were.
InitScanResult runInitScan(COMHAND& net, std::vector<BseEntry>& rows, int windowSlave,
                           const InitVarLookup& lookup, int inFlight, const std::function<bool()>& stop,
                           const std::function<void(size_t)>& shown, long slotTimeoutMs) {
    InitScanResult result;
    // The lower limit matters: with 0 the test below would take from an empty ring.
    inFlight = std::clamp(inFlight, 1, InitScanSlots - 1);
    InitScanRing ring{net, rows, result, shown, slotTimeoutMs};
    bool inBlock = false;
    for (size_t next = 0; next < rows.size(); ++next) {
        if (stop && stop()) {
            result.stopped = true;
            break;
        }
        // Makes room by waiting for the oldest read, which also sends the held ones if its answer
        // is not there yet.
        if (ring.used == static_cast<size_t>(inFlight)) ring.take();
        InitReadSlot& s = ring.push(next);
        BseEntry& row = rows[next];
        if (!parseInitSourceLine(row, inBlock, windowSlave, lookup).parameter) continue;
        // Until the transport stores its own status the slot reads as failed, and the cleared
        // answer keeps bytes of the slot's earlier row from passing for this one's.
        s.status = 4;
        s.answer.fill(0);
        // The reads queued before the next wait go out in one write
        // (initAwaitSlot sends them); only the read itself is held, so a
        // waited request of `shown` is never kept back.
        net.holdSends(true);
        const int rc =
            net.sendRead(row.slave, static_cast<uint32_t>(row.address), &s.status, s.answer, &s.event);
        net.holdSends(false);
        if (rc != 0) {
            // takeInitAnswer adds 100 again, so a result of 261 is stored as 161 and still
            // recognised as boot mode. The event is set by hand because no answer will follow a
            // refused read; otherwise take() would wait out the whole timeout.
            s.status = rc >= 100 ? rc - 100 : rc;
            s.event.set();
        }
    }
    // Must run after a stop as well: the slots are freed on return, and by then each request has
    // to be answered or cancelled.
    while (ring.used > 0)
        ring.take();
    return result;
}

// The returned function keeps a reference to `net` and must not outlive it. `type` and `address`
// are written only when the name is found with a known address.
InitVarLookup initLookupFor(COMHAND& net) {
    return [&net](const std::string& name, int slave, int& type, int32_t& address) {
        bool found = false;
        net.withDatabase([&](const XnrDataBase* db) {
            if (db == nullptr) return;
            std::string n = name;
            int kind = 0, access = 0, index = 0;
            int32_t a = BseUnknownAddress;
            if (db->lookupVarByName(n, slave, kind, a, access, index) >= 0 && a != BseUnknownAddress) {
                type = kind;
                address = a;
                found = true;
            }
        });
        return found;
    };
}
