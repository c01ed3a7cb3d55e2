/*
 * Lists the elements of a slave's saved parameter block, compares their RAM and flash values and
 * turns the outcome into coloured list rows, counters and button states. buildFlashCompareTable
 * makes one BseEntry per element, readSaveParamBlocks fetches both memory images, and
 * compareFlashEntry uses the row's wordOffset to take the same words out of each. The row's state
 * then drives the rest: the cells drawn, the counts, the selectable rows and the values
 * restoreUndoneRows writes to RAM. Table and images must come from the same database contents,
 * since both count from the RAM start marker.
 */
#include "firmware/core/param_compare.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "comm/comhand.h"
#include "comm/xnr_database.h"
#include "toolkit/text_functions.h"

namespace {

// Block membership and offsets use only the low 22 bits, so two addresses that differ above bit 21
// count as the same place. Transfers and writes get the unmasked address.
constexpr uint32_t paramCompareAddressMask = 0x3FFFFF;

// Joins two words, low word first: {0x5678, 0x1234} gives 0x12345678. The bounds are the caller's
// duty, and the cast comes before the shift because a promoted 16-bit value could run into the
// sign bit of int.
uint32_t paramCompareWord32(std::span<const uint16_t> w, size_t at) {
    return static_cast<uint32_t>(w[at]) | static_cast<uint32_t>(w[at + 1]) << 16;
}

// Needs four words from `at`, lowest first: {1, 0, 2, 0} gives 0x0000000200000001.
uint64_t paramCompareWord64(std::span<const uint16_t> w, size_t at) {
    return static_cast<uint64_t>(paramCompareWord32(w, at)) |
           static_cast<uint64_t>(paramCompareWord32(w, at + 2)) << 32;
}

std::string paramCompareCut(std::string text, size_t keep) {
    if (text.size() > keep) text.resize(keep);
    return text;
}

// The helpers below run inside formatParamValue's C-number scope.

std::string paramFormatShort(std::span<const uint16_t> words, bool hex) {
    char buf[96] = {};
    if (hex)
        std::snprintf(buf, sizeof buf, "%04hx", static_cast<unsigned short>(words[0]));
    else
        std::snprintf(buf, sizeof buf, "%hd", static_cast<short>(words[0]));
    return buf;
}

// A 32-bit integer or float; in hex the high word first.
std::string paramFormatLong(std::span<const uint16_t> words, bool isFloat, bool hex) {
    char buf[96] = {};
    if (hex) {
        std::snprintf(buf, sizeof buf, "%04hx %04hx", static_cast<unsigned short>(words[1]),
                      static_cast<unsigned short>(words[0]));
        return buf;
    }
    const uint32_t bits = paramCompareWord32(words, 0);
    if (!isFloat) {
        // Going through int32_t keeps the sign where long has 64 bits: 0xFFFFFFFF prints as -1,
        // not 4294967295.
        std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(static_cast<int32_t>(bits)));
        return buf;
    }
    float f = 0;
    // Copies the bit pattern instead of converting the number: words {0x0000, 0x3F80} form
    // 0x3F800000, which is the float 1.
    std::memcpy(&f, &bits, sizeof f);
    std::snprintf(buf, sizeof buf, "%lg", static_cast<double>(f));
    std::string text = buf;
    trimExponent(text);
    return text;
}

// A 64-bit integer or double (`precision` digits, 0...30); in hex the high
// half first.
std::string paramFormatWide(std::span<const uint16_t> words, bool isDouble, bool hex, int precision) {
    char buf[96] = {};
    const uint64_t v = paramCompareWord64(words, 0);
    if (hex) {
        std::snprintf(buf, sizeof buf, "%08x %08x", static_cast<unsigned>(v >> 32), static_cast<unsigned>(v));
        return buf;
    }
    if (!isDouble) {
        std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(v));
        return buf;
    }
    double d = 0;
    std::memcpy(&d, &v, sizeof d);
    // The clamp bounds the digits after the point, so the exponent form of a double fits buf.
    if (precision < 0) precision = 0;
    if (precision > 30) precision = 30;
    std::snprintf(buf, sizeof buf, "%0.*Le", precision, static_cast<long double>(d));
    std::string text = buf;
    trimExponent(text);
    return text;
}

} // namespace

std::string formatParamValue(std::span<const uint16_t> words, int type, bool hex, int precision) {
    // snprintf takes its decimal separator from the locale, so this object has to live until the
    // helper has finished formatting; the return expressions below are evaluated before it is
    // destroyed.
    const CNumericScope cNumbers;
    switch (type) {
    case 1:
        // The helpers index words without a check, so each case first makes sure that its type's
        // word count is there; a span that is too short gives an empty text.
        if (words.size() < 1) return {};
        return paramFormatShort(words, hex);
    case 2:
    case 3:
        if (words.size() < 2) return {};
        return paramFormatLong(words, type == 3, hex);
    case 8:
    case 9:
        if (words.size() < 4) return {};
        return paramFormatWide(words, type == 9, hex, precision);
    default:
        return {};
    }
}

std::string paramTypeLetter(int type, bool hex) {
    static constexpr char letters[] = " slfp S LD";
    // The range test keeps the index inside the ten letters; type 9 gives 'D', while -1 or 10
    // gives a blank.
    std::string out(1, type >= 0 && type < 10 ? letters[type] : ' ');
    if (hex) out += 'x';
    return out;
}

bool hasSaveParamBlock(const XnrDataBase& db, int slave) {
    // Must come first, as the slave number indexes sysVars directly below.
    if (slave < 0 || slave >= XnrMaxSlaves) return false;
    const SystemVarSlots& slots = db.sysVars[static_cast<size_t>(slave)];
    for (int s : {SaveParamFlashSlot, SaveParamRamStartSlot, SaveParamRamEndSlot})
        if (slots[static_cast<size_t>(s)].address == XnrUndefinedAddress) return false;
    return true;
}

namespace {

// The first of the slots without an address, -1 when all have one.
int paramCompareMissingSlot(const XnrDataBase& db, int slave, std::initializer_list<int> slots) {
    // A slave number out of range is reported as its first slot missing. A result of -1 therefore
    // also tells the caller that slave is a valid index into the database arrays.
    for (int s : slots)
        if (slave < 0 || slave >= XnrMaxSlaves ||
            db.sysVars[static_cast<size_t>(slave)][static_cast<size_t>(s)].address == XnrUndefinedAddress)
            return s;
    return -1;
}

// Has no range check: call it only after paramCompareMissingSlot or an equal test has accepted the
// slave and the slot.
uint32_t paramCompareSlotAddress(const XnrDataBase& db, int slave, int slot) {
    return static_cast<uint32_t>(db.sysVars[static_cast<size_t>(slave)][static_cast<size_t>(slot)].address);
}

} // namespace

int forEachSaveParam(const XnrDataBase& db, int slave, std::string& outMissing,
                     const std::function<bool(const char*, uint32_t, int, int, int, int)>& take) {
    // This also covers the slave range, which the wordAddressed lookup below relies on.
    int missing = paramCompareMissingSlot(db, slave, {SaveParamRamStartSlot, SaveParamRamEndSlot});
    if (missing >= 0) {
        outMissing = SystemVarNames[static_cast<size_t>(missing)];
        return 201;
    }
    // Callers turn address differences straight into 16-bit word offsets, which holds only if one
    // address step is one word.
    if (!db.wordAddressed[static_cast<size_t>(slave)]) return 100;
    const uint32_t first =
        paramCompareSlotAddress(db, slave, SaveParamRamStartSlot) & paramCompareAddressMask;
    const uint32_t last = paramCompareSlotAddress(db, slave, SaveParamRamEndSlot) & paramCompareAddressMask;
    int count = 0;
    const XnrVariable* vars = db.varTable(slave, count);
    // A null table is treated like an empty one: nothing is passed to `take` and the result is 0.
    for (int i = 0; vars != nullptr && i < count; ++i) {
        const XnrVariable& v = vars[i];
        const uint32_t masked = v.address & paramCompareAddressMask;
        // The table is in name order, not address order, so a variable outside the block does not
        // end the search.
        if (masked < first || masked > last) continue;
        if (std::strcmp(v.name, SystemVarNames[SaveParamRamStartSlot]) == 0 ||
            std::strcmp(v.name, SystemVarNames[SaveParamRamEndSlot]) == 0)
            continue;
        if (std::strstr(v.name, "spare") != nullptr) continue;
        // A stored length of 0 stands for a single variable and still yields one element.
        const int n = v.length == 0 ? 1 : static_cast<int>(v.length);
        // `take` gets the variable's base address for each element and has to add element times
        // stride itself. Stopping early also returns 0, so a caller that needs to tell the
        // difference must record it in its callback.
        for (int k = 0; k < n; ++k)
            if (!take(v.name, v.address, v.kind, k, n, v.stride)) return 0;
    }
    return 0;
}

int buildFlashCompareTable(const XnrDataBase& db, int slave, std::vector<BseEntry>& rows,
                           std::string& outMissing) {
    rows.clear();
    int result = 0;
    // The fallback of 0 is never used for a row: without a start marker forEachSaveParam returns
    // 201 before its first callback. The same goes for coreType with a slave out of range.
    const uint32_t start =
        paramCompareMissingSlot(db, slave, {SaveParamRamStartSlot}) < 0
            ? paramCompareSlotAddress(db, slave, SaveParamRamStartSlot) & paramCompareAddressMask
            : 0;
    const int coreType =
        slave >= 0 && slave < XnrMaxSlaves ? db.slaves[static_cast<size_t>(slave)].coreType : 0;
    int rc = forEachSaveParam(
        db, slave, outMissing, [&](const char* name, uint32_t address, int type, int k, int n, int stride) {
            // Checked before adding, so the table stops at exactly BseMaxRows rows and only one
            // more element sets the code 3.
            if (static_cast<int>(rows.size()) >= BseMaxRows) {
                result = 3;
                return false;
            }
            BseEntry e;
            char buf[80];
            // Array elements carry their index, as in " gain[2]"; a single variable has none. The
            // leading blank counts towards BseNameKeep, which leaves 23 characters for the rest.
            if (n == 1)
                std::snprintf(buf, sizeof buf, " %s", name);
            else
                std::snprintf(buf, sizeof buf, " %s[%ld]", name, static_cast<long>(k));
            e.name = paramCompareCut(buf, BseNameKeep);
            e.width = static_cast<uint8_t>(accessWidth(address, coreType));
            e.type = static_cast<uint8_t>(type);
            e.address = static_cast<int32_t>(address + static_cast<uint32_t>(k * stride));
            // The distance from the block start in 16-bit words, plus the elements before this
            // one. With start 0x8000, a variable at 0x8010, width 4 and k = 3 this is 16 + 3 * 2 =
            // 22.
            e.wordOffset =
                static_cast<int32_t>((address & paramCompareAddressMask) - start) + k * (e.width / 2);
            // A provisional state that stands until compareFlashEntry runs with `compare` set.
            e.state = BseEntryState::Differs;
            rows.push_back(std::move(e));
            return true;
        });
    // forEachSaveParam's own error wins; otherwise result tells whether the row limit cut the
    // table short.
    return rc != 0 ? rc : result;
}

int saveParamBlockLength(const XnrDataBase& db, int slave, int32_t& outLength, std::string& outMissing) {
    outLength = 0;
    int missing =
        paramCompareMissingSlot(db, slave, {SaveParamFlashSlot, SaveParamRamStartSlot, SaveParamRamEndSlot});
    if (missing >= 0) {
        outMissing = SystemVarNames[static_cast<size_t>(missing)];
        return 201;
    }
    const uint32_t start = paramCompareSlotAddress(db, slave, SaveParamRamStartSlot);
    const uint32_t end = paramCompareSlotAddress(db, slave, SaveParamRamEndSlot);
    // The subtraction is masked as a whole, so an end marker below the start wraps to a huge
    // length instead of a negative one: two below gives 0x3FFFFE, which the limit at the end turns
    // into 12.
    int64_t length = static_cast<int64_t>((end - start) & paramCompareAddressMask);
    // On a slave that is not word-addressed, each address step is counted as two 16-bit words.
    if (!db.wordAddressed[static_cast<size_t>(slave)]) length *= 2;
    // The end marker's address is where the last variable begins, so its own size is added. Start
    // 0x100, end 0x110 and an access width of 4 on a word-addressed slave give 16 + 2 = 18 words.
    length += accessWidth(end, db.slaves[static_cast<size_t>(slave)].coreType) / 2;
    outLength = static_cast<int32_t>(length);
    return length < 0 || length > BseMaxBlockWords ? 12 : 0;
}

void compareFlashEntry(BseEntry& entry, std::span<const uint16_t> ram, std::span<const uint16_t> flash,
                       bool hex, bool compare) {
    const size_t words = entry.width / 2u;
    // The sign is tested before the casts, as a negative offset would become a huge size_t. Both
    // blocks are checked because their sizes are independent here: in blocks of 19 words, offset
    // 18 with width 4 needs 20 words and is refused.
    if (entry.wordOffset < 0 || static_cast<size_t>(entry.wordOffset) + words > ram.size() ||
        static_cast<size_t>(entry.wordOffset) + words > flash.size()) {
        // A variable that the block does not hold cannot be compared; it shows
        // as a difference without values rather than reading past the block.
        entry.ramText.clear();
        entry.refText.clear();
        if (compare) entry.state = BseEntryState::Differs;
        return;
    }
    // These spans run on to the end of the block, not just over the element; formatParamValue
    // takes the word count from the type and returns an empty text if too few words are left.
    const auto ramWords = ram.subspan(static_cast<size_t>(entry.wordOffset));
    const auto flashWords = flash.subspan(static_cast<size_t>(entry.wordOffset));
    entry.ramText = paramCompareCut(formatParamValue(ramWords, entry.type, hex, 10), BseRamTextKeep);
    entry.refText = paramCompareCut(formatParamValue(flashWords, entry.type, hex, 10), BseRefTextKeep);
    // Compares the raw words, not the texts, so two values that print alike after rounding still
    // show as Differs. With `compare` false only the texts change, for example after a switch to
    // hex, and an Undone row keeps its state.
    if (compare)
        entry.state =
            std::equal(ramWords.begin(), ramWords.begin() + static_cast<long>(words), flashWords.begin())
                ? BseEntryState::Same
                : BseEntryState::Differs;
}

// Scans the rows before i and stops at the first with the same name, so the mark points at the
// earliest one. Later rows are not touched: after a name or state changes, their marks have to be
// recomputed too.
void markDuplicate(std::vector<BseEntry>& rows, size_t i) {
    BseEntry& e = rows[i];
    e.duplicateRow = 0;
    if (e.state == BseEntryState::Plain || e.state == BseEntryState::Blank) return;
    for (size_t j = 0; j < i; ++j) {
        const BseEntry& o = rows[j];
        if (o.state == BseEntryState::Plain || o.state == BseEntryState::Blank) continue;
        if (o.name == e.name) {
            // `row` counts from 0, and the +1 keeps 0 free to mean that there is no duplicate.
            e.duplicateRow = o.row + 1;
            return;
        }
    }
}

namespace {

// A row of the flash compare: name, type letter, RAM value and flash value in columns.
std::vector<BseCell> bseFlashCells(const BseEntry& e, const std::string& name, bool hex) {
    const std::string marker(1, BseMarkerChar);
    const std::string letter = paramTypeLetter(e.type, hex);
    std::vector<BseCell> cells;
    switch (e.state) {
    case BseEntryState::Differs:
        // The marker in column 0 belongs to Differs and Undone alone, the same two states that
        // nextSelectableRow accepts; change both together.
        cells = {{0, marker, BseColour::Magenta},
                 {1, name, BseColour::Blue},
                 {29, letter, BseColour::Blue},
                 {35, e.ramText, BseColour::Blue},
                 {58, e.refText, BseColour::DarkGreen}};
        break;
    case BseEntryState::Undone:
        // The flash value moves to the RAM column because that is what the parameter returns to,
        // and "**" takes the place of the flash text.
        cells = {{0, marker, BseColour::Magenta},
                 {1, name, BseColour::Black},
                 {29, letter, BseColour::Black},
                 {35, e.refText, BseColour::Black},
                 {58, "**", BseColour::DarkGreen}};
        break;
    default:
        cells = {{1, name, BseColour::Black},
                 {29, letter, BseColour::Black},
                 {35, e.ramText, BseColour::Black},
                 {58, "=", BseColour::DarkGreen}};
        break;
    }
    // Added after the texts, so in bseRowText a separator overwrites the tail of a text that
    // reaches into its column.
    for (int c : {26, 32, 55})
        cells.push_back({c, std::string(1, BseSeparatorChar), BseColour::Grey});
    return cells;
}

// A row of the file compare, written as an assignment with the file's value as a comment.
std::vector<BseCell> bseFileCells(const BseEntry& e, const std::string& name) {
    const std::string marker(1, BseMarkerChar);
    switch (e.state) {
    case BseEntryState::Differs:
        return {{0, marker, BseColour::Magenta},
                {1, name + " =", BseColour::Blue},
                {25, e.ramText + ";", BseColour::Blue},
                {48, "//* " + e.refText, BseColour::DarkGreen}};
    case BseEntryState::Undone:
        // Shows the source's own value as the assigned one, so there is no difference left to add
        // as a comment.
        return {{0, marker, BseColour::Magenta},
                {1, name + " =", BseColour::Black},
                {25, e.refText + ";", BseColour::Black}};
    case BseEntryState::ComError:
        return {{1, name + " =", BseColour::Black}, {25, e.ramText + ";", BseColour::Red}};
    case BseEntryState::BootMode:
        return {{1, name + " =", BseColour::Black}, {25, e.ramText + ";", BseColour::Olive}};
    default:
        return {{1, name + " =", BseColour::Black}, {25, e.ramText + ";", BseColour::Black}};
    }
}

} // namespace

std::vector<BseCell> bseRowCells(const BseEntry& e, bool flashMode, bool hex) {
    // These rows have no value to show yet or at all, so the source line appears as it is, without
    // marker or duplicate note.
    switch (e.state) {
    case BseEntryState::Plain:
    case BseEntryState::Pending:
    case BseEntryState::Blank:
        return {{1, paramCompareCut(e.line, BseLineKeep), BseColour::Grey}};
    default:
        break;
    }
    const std::string name = paramCompareCut(e.name, BseNameKeep);
    std::vector<BseCell> cells = flashMode ? bseFlashCells(e, name, hex) : bseFileCells(e, name);
    if (e.duplicateRow > 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "Already assigned in line %ld", static_cast<long>(e.duplicateRow));
        cells.push_back({70, buf, BseColour::Red});
    }
    return cells;
}

// Cells are written in vector order and the line grows with blanks as needed: "x" at 0 and "ab" at
// 3 give "x  ab". Where cells overlap, the later one wins.
std::string bseRowText(const std::vector<BseCell>& cells) {
    std::string line;
    for (const BseCell& c : cells) {
        const size_t at = static_cast<size_t>(c.column);
        if (line.size() < at + c.text.size()) line.resize(at + c.text.size(), ' ');
        line.replace(at, c.text.size(), c.text);
    }
    return line;
}

BseCounters countBseEntries(const std::vector<BseEntry>& rows) {
    BseCounters c;
    for (const BseEntry& e : rows) {
        // An Undone row counts here as well as in undone, so modified minus undone is the number
        // of differences still to be saved.
        if (e.state == BseEntryState::Differs || e.state == BseEntryState::Undone) ++c.modified;
        if (e.state == BseEntryState::Undone) ++c.undone;
        if (e.duplicateRow > 0) ++c.duplicates;
    }
    return c;
}

BseButtons bseButtonStates(BseScanState state, const BseCounters& counters) {
    BseButtons b;
    if (state == BseScanState::Scanning) {
        // Only stop is enabled during a scan.
        b = BseButtons{false, true, false, false, false, false};
        return b;
    }
    // Saving needs a finished scan and at least one difference not taken back: 3 modified with 1
    // undone enables it, 3 with 3 does not. After a stopped or failed scan save keeps its default
    // of false.
    if (state == BseScanState::Done) b.save = counters.modified >= 1 && counters.undone != counters.modified;
    if (counters.modified == 0) b.up = b.down = false;
    return b;
}

std::vector<BseCell> bseCounterCells(BseScanState state, const BseCounters& c, int read, int errors) {
    const bool done = state == BseScanState::Done;
    char buf[96];
    std::vector<BseCell> cells;
    int column = 0;
    // Places each piece right behind the one before: "3 modified, " takes 12 columns, so " 1 undo,
    // " starts at 12. Until the scan is done, red replaces the given colour. The cell copies the
    // text, which lets buf be reused.
    auto add = [&](const char* text, BseColour colour) {
        cells.push_back({column, text, done ? colour : BseColour::Red});
        column += static_cast<int>(std::strlen(text));
    };
    std::snprintf(buf, sizeof buf, "%ld modified, ", static_cast<long>(c.modified));
    add(buf, c.modified > 0 ? BseColour::Blue : BseColour::Black);
    std::snprintf(buf, sizeof buf, " %ld undo, ", static_cast<long>(c.undone));
    add(buf, c.undone > 0 ? BseColour::DarkGreen : BseColour::Black);
    if (c.duplicates > 0) {
        std::snprintf(buf, sizeof buf, " %ld duplicates, ", static_cast<long>(c.duplicates));
        add(buf, BseColour::Red);
    }
    column += 2;
    std::snprintf(buf, sizeof buf, " %ld variables , %ld errors %s", static_cast<long>(read),
                  static_cast<long>(errors),
                  done                             ? "                                   "
                  : state == BseScanState::Stopped ? ".  Scan stop by user"
                                                   : ".  Read parameters fail");
    add(buf, BseColour::Black);
    return cells;
}

int nextSelectableRow(const std::vector<BseEntry>& rows, int current, int direction) {
    const int n = static_cast<int>(rows.size());
    if (n == 0) return -1;
    int at = current;
    // Starts just outside the list, so the first step lands on row 0 going forward or on the last
    // row going back.
    if (at < 0 || at >= n) at = direction > 0 ? -1 : n;
    // n steps from a valid row end on that row itself, so it is returned again when it is the only
    // selectable one.
    for (int tries = 0; tries < n; ++tries) {
        at += direction > 0 ? 1 : -1;
        if (at >= n) at = 0;
        if (at < 0) at = n - 1;
        const BseEntryState s = rows[static_cast<size_t>(at)].state;
        if (s == BseEntryState::Differs || s == BseEntryState::Undone) return at;
    }
    return -1;
}

// Changes only the state; RAM keeps its value until restoreUndoneRows runs, and the counters have
// to be counted anew.
bool toggleUndoState(BseEntry& entry) {
    if (entry.state == BseEntryState::Differs)
        entry.state = BseEntryState::Undone;
    else if (entry.state == BseEntryState::Undone)
        entry.state = BseEntryState::Differs;
    else
        return false;
    return true;
}

int readSaveParamBlocks(COMHAND& net, int slave, std::vector<uint16_t>& ram, std::vector<uint16_t>& flash,
                        int32_t& outLength, std::string& outMissing) {
    int rc = 0;
    uint32_t flashAddress = 0, ramAddress = 0;
    // Only the length and the two addresses are taken from the database; the slow transfers start
    // after the callback has returned.
    net.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) {
            rc = 201;
            outMissing = SystemVarNames[SaveParamFlashSlot];
            return;
        }
        rc = saveParamBlockLength(*db, slave, outLength, outMissing);
        if (rc == 0) {
            flashAddress = paramCompareSlotAddress(*db, slave, SaveParamFlashSlot);
            ramAddress = paramCompareSlotAddress(*db, slave, SaveParamRamStartSlot);
        }
    });
    // Cleared before the error return, so a failed lookup never leaves an earlier slave's data in
    // the buffers.
    ram.clear();
    flash.clear();
    if (rc != 0) return rc;
    // One spare word so that an odd length still reads whole 32-bit words.
    const size_t words = static_cast<size_t>(outLength) + 2;
    ram.assign(words, 0);
    flash.assign(words, 0);
    // The transfer counts 32-bit units, rounded up: a length of 17 reads 9 units, or 18 words,
    // which the 19 allocated ones can hold.
    const int count = (outLength + 1) / 2;
    uint8_t statusByte = 0;
    rc = net.transferBlock(slave, flash.data(), flashAddress, count, 0, true, &statusByte);
    // A transfer can succeed and still carry the boot mode bit in its status, so the bit is tested
    // separately and a transfer error keeps its own code.
    if (rc == 0 && (statusByte & 0x40)) rc = 261;
    if (rc == 0) {
        statusByte = 0;
        rc = net.transferBlock(slave, ram.data(), ramAddress, count, 0, true, &statusByte);
        if (rc == 0 && (statusByte & 0x40)) rc = 261;
    }
    // The word beyond the length stays because restoreUndoneRows takes two words even for a 16-bit
    // value, and one in the last place would otherwise not fit.
    ram.resize(static_cast<size_t>(outLength) + 1);
    flash.resize(static_cast<size_t>(outLength) + 1);
    return rc;
}

int restoreUndoneRows(COMHAND& net, int slave, const std::vector<BseEntry>& rows,
                      std::span<const uint16_t> flash, size_t& outRow) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const BseEntry& e = rows[i];
        // Rows keep the state Undone after the write, so a second call writes them again.
        if (e.state != BseEntryState::Undone) continue;
        // Set before the checks, so it names the row for both a 271 and a write error. On success
        // it holds the last Undone row, or is left alone if there was none.
        outRow = i;
        const bool wide = e.type == 8 || e.type == 9;
        const size_t need = wide ? 4 : 2;
        if (e.wordOffset < 0 || static_cast<size_t>(e.wordOffset) + need > flash.size()) return 271;
        const size_t at = static_cast<size_t>(e.wordOffset);
        uint8_t status = 0;
        int rc = 0;
        if (wide) {
            // Low half first, matching the order of the words in the flash image.
            const uint32_t words[2] = {paramCompareWord32(flash, at), paramCompareWord32(flash, at + 2)};
            rc = net.writeVar64(slave, static_cast<uint32_t>(e.address), words, &status);
        } else {
            rc = net.writeVarAtAddress(slave, static_cast<uint32_t>(e.address), paramCompareWord32(flash, at),
                                       &status);
        }
        if (rc == 0 && (status & 0x40)) rc = 261;
        if (rc != 0) return rc;
    }
    return 0;
}
