// The flash-compare table: which variables form the saved block, the block
// arithmetic, value texts, the compare against the simulated controller,
// counters, buttons and undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "firmware/core/init_source.h"
#include "firmware/core/param_compare.h"
#include "tests/firmware/bse_support.h"

namespace {

using namespace bsetest;

// Keeps the order of the rows, so comparing the result with a list also checks how the table is
// sorted.
std::vector<std::string> paramCompareNames(const std::vector<BseEntry>& rows) {
    std::vector<std::string> names;
    for (const BseEntry& e : rows)
        names.push_back(e.name);
    return names;
}

// The pointer leads into the caller's vector and holds only until that vector changes. Names must
// be given as the table stores them, with the leading space; an unknown name gives nullptr.
const BseEntry* paramCompareRow(const std::vector<BseEntry>& rows, const std::string& name) {
    for (const BseEntry& e : rows)
        if (e.name == name) return &e;
    return nullptr;
}

} // namespace

// An ASSERT inside the lambda leaves only the lambda, which is harmless here because the whole
// test body lies in it.
TEST_F(BseFixture, FlashCompareTableSelectsTheSavedBlock) {
    withDb([&](const XnrDataBase& db) {
        EXPECT_TRUE(hasSaveParamBlock(db, SlaveBlock));
        EXPECT_FALSE(hasSaveParamBlock(db, SlaveTwo)) << "two of three markers: source mode";
        EXPECT_FALSE(hasSaveParamBlock(db, SlaveSource));

        std::vector<BseEntry> rows;
        std::string missing;
        ASSERT_EQ(buildFlashCompareTable(db, SlaveBlock, rows, missing), 0);
        // The order is by character code, which puts " SPARE" ahead of the lower-case names. It
        // also shows that the filter for spare variables minds case: " SPARE" and " mySpare" stay
        // in the table.
        const std::vector<std::string> expected = {" SPARE",  " a16",   " arr[0]",  " arr[1]",
                                                   " arr[2]", " atEnd", " b32",     " cflt",
                                                   " d64",    " e64f",  " mySpare", " p4"};
        std::vector<std::string> names = paramCompareNames(rows);
        EXPECT_EQ(names, expected) << "spare1/dspare out, markers out, RAM_END's neighbour in, outside out";

        // Widths are in bytes, offsets in 16-bit words: d64 at 8 takes four words, so arr[0]
        // follows at 12. The address carries the type in its high bits, and for type 9 these are
        // the bits of types 3 and 8 together, 0x20000000 + 0x800000. atEnd fills words 30 and 31,
        // the last of the block.
        struct Case {
            const char* name;
            int type, width, wordOffset;
            uint32_t address;
        } cases[] = {
            {" a16", 1, 2, 2, 0x400000 + BlockStart + 2},
            {" b32", 2, 4, 4, BlockStart + 4},
            {" cflt", 3, 4, 6, 0x20000000 + BlockStart + 6},
            {" d64", 8, 8, 8, 0x800000 + BlockStart + 8},
            {" arr[0]", 2, 4, 12, BlockStart + 12},
            {" arr[2]", 2, 4, 16, BlockStart + 16},
            {" e64f", 9, 8, 24, 0x20800000 + BlockStart + 24},
            {" atEnd", 2, 4, 30, BlockStart + 30},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const BseEntry* e = paramCompareRow(rows, c.name);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->type, c.type);
            EXPECT_EQ(e->width, c.width);
            EXPECT_EQ(e->wordOffset, c.wordOffset);
            EXPECT_EQ(static_cast<uint32_t>(e->address), c.address);
        }

        int32_t length = 0;
        EXPECT_EQ(saveParamBlockLength(db, SlaveBlock, length, missing), 0);
        EXPECT_EQ(length, 32);
        EXPECT_EQ(saveParamBlockLength(db, SlaveFull, length, missing), 0);
        EXPECT_EQ(length, 1024);
        // 1024 is still accepted and 1025 is not. The length is delivered even with the error,
        // because the status text quotes it.
        EXPECT_EQ(saveParamBlockLength(db, SlaveOver, length, missing), 12);
        EXPECT_EQ(length, 1025);
        EXPECT_EQ(initSourceStatusText(12, "", length), "block size 1025 is out of range 0...1024");
        // Code 201 reports an absent marker variable and names it in missing.
        EXPECT_EQ(saveParamBlockLength(db, SlaveTwo, length, missing), 201);
        EXPECT_EQ(missing, "SAVE_PARAM_FALSH");
        EXPECT_EQ(buildFlashCompareTable(db, SlaveSource, rows, missing), 201);

        // The rows up to the limit are kept in spite of the error, so the caller gets a full table
        // along with the code.
        EXPECT_EQ(buildFlashCompareTable(db, SlaveFull, rows, missing), 3) << "the 5001st row is refused";
        EXPECT_EQ(rows.size(), static_cast<size_t>(BseMaxRows));
    });
}

TEST(ParamCompare, FormatParamValueByTypeAndHex) {
    const float f = 1.5e-7f;
    uint32_t fb = 0;
    std::memcpy(&fb, &f, 4);
    const double d = -2.5;
    uint64_t db = 0;
    std::memcpy(&db, &d, 8);
    const uint16_t w16[] = {0xFFFE};
    const uint16_t w32[] = {0x5678, 0x1234};
    // The low word comes first, as in the controller's memory. Thus {0x5678, 0x1234} stands for
    // 0x12345678, which is 305419896 in decimal.
    const uint16_t wf[] = {static_cast<uint16_t>(fb), static_cast<uint16_t>(fb >> 16)};
    const uint16_t w64[] = {0x0004, 0x0003, 0x0002, 0x0001};
    const uint16_t wd[] = {static_cast<uint16_t>(db), static_cast<uint16_t>(db >> 16),
                           static_cast<uint16_t>(db >> 32), static_cast<uint16_t>(db >> 48)};
    // Type 1 is signed, so 0xFFFE reads as -2. Types 4 and 6 have no value text, and neither has a
    // 32-bit type given just one word; all of these yield an empty text.
    struct Case {
        std::span<const uint16_t> words;
        int type;
        bool hex;
        const char* text;
    } cases[] = {
        {w16, 1, false, "-2"},
        {w16, 1, true, "fffe"},
        {w32, 2, false, "305419896"},
        {w32, 2, true, "1234 5678"},
        {wf, 3, false, "1.5e-7"},
        {wf, 3, true, "3421 0fb0"},
        {w64, 8, false, "281483566841860"},
        {w64, 8, true, "00010002 00030004"},
        {wd, 9, false, "-2.5000000000e+0"},
        {wd, 9, true, "c0040000 00000000"},
        {w32, 4, false, ""},
        {w32, 6, true, ""},
        {std::span<const uint16_t>(w32, 1), 2, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.hex ? " hex" : ""));
        // With 10 as the last argument the 64-bit float shows ten decimals, while the 32-bit one
        // keeps its short form 1.5e-7.
        EXPECT_EQ(formatParamValue(c.words, c.type, c.hex, 10), c.text);
    }
    EXPECT_EQ(paramTypeLetter(2, true), "lx");
    EXPECT_EQ(paramTypeLetter(6, false), "S");
    EXPECT_EQ(paramTypeLetter(9, false), "D");
}

TEST_F(BseFixture, FlashCompareAgainstTheControllerAndUndo) {
    std::vector<BseEntry> rows;
    std::string missing;
    withDb(
        [&](const XnrDataBase& db) { ASSERT_EQ(buildFlashCompareTable(db, SlaveBlock, rows, missing), 0); });
    // Equal blocks: every row Same, nothing to save or step to.
    std::vector<uint16_t> block(34);
    // Each word holds 0x100 plus its own offset, so a value tells where it was read: flash[31]
    // must be 0x11F.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint16_t>(0x100 + i);
    pokeWords(SlaveBlock, BlockStart, block);
    pokeWords(SlaveBlock, BlockFlash, block);
    std::vector<uint16_t> ram, flash;
    int32_t length = 0;
    ASSERT_EQ(readSaveParamBlocks(*driver, SlaveBlock, ram, flash, length, missing), 0);
    ASSERT_EQ(length, 32);
    EXPECT_EQ(ram[2], 0x102);
    EXPECT_EQ(flash[31], 0x11F);
    // The last argument decides whether the row's state is set anew; the final part of this test
    // passes false to change the texts alone.
    for (BseEntry& e : rows)
        compareFlashEntry(e, ram, flash, false, true);
    for (const BseEntry& e : rows)
        EXPECT_EQ(e.state, BseEntryState::Same) << e.name;
    BseCounters c = countBseEntries(rows);
    EXPECT_EQ(c.modified, 0);
    BseButtons b = bseButtonStates(BseScanState::Done, c);
    EXPECT_FALSE(b.save);
    EXPECT_FALSE(b.up);
    EXPECT_FALSE(b.down);
    EXPECT_EQ(paramCompareRow(rows, " p4")->ramText, "") << "type 4 shows no value";

    // Two RAM values change: b32 and d64.
    pokeWords(SlaveBlock, BlockStart + 4, {0x0007, 0x0000});
    // Low word first again, so d64 becomes 0x8000000000000001, with a change at both ends of the
    // value.
    pokeWords(SlaveBlock, BlockStart + 8, {0x0001, 0x0000, 0x0000, 0x8000});
    ASSERT_EQ(readSaveParamBlocks(*driver, SlaveBlock, ram, flash, length, missing), 0);
    for (BseEntry& e : rows)
        compareFlashEntry(e, ram, flash, false, true);
    c = countBseEntries(rows);
    // Rows are counted, not words: the six words poked above belong to two variables.
    EXPECT_EQ(c.modified, 2);
    EXPECT_TRUE(bseButtonStates(BseScanState::Done, c).save);
    EXPECT_FALSE(bseButtonStates(BseScanState::Scanning, c).save);
    EXPECT_TRUE(bseButtonStates(BseScanState::Scanning, c).stop);

    // Stepping through the changes wraps; undoing both disables Save.
    const int first = nextSelectableRow(rows, -1, 1);
    ASSERT_GE(first, 0);
    EXPECT_EQ(rows[static_cast<size_t>(first)].name, " b32");
    const int second = nextSelectableRow(rows, first, 1);
    EXPECT_EQ(rows[static_cast<size_t>(second)].name, " d64");
    EXPECT_EQ(nextSelectableRow(rows, second, 1), first);
    EXPECT_EQ(nextSelectableRow(rows, first, -1), second);
    EXPECT_TRUE(toggleUndoState(rows[static_cast<size_t>(first)]));
    // One of the two changes is still standing, so there is something left to save.
    EXPECT_TRUE(bseButtonStates(BseScanState::Done, countBseEntries(rows)).save);
    EXPECT_TRUE(toggleUndoState(rows[static_cast<size_t>(second)]));
    c = countBseEntries(rows);
    EXPECT_EQ(c.undone, 2);
    EXPECT_FALSE(bseButtonStates(BseScanState::Done, c).save) << "undone equals modified";
    EXPECT_FALSE(toggleUndoState(rows[0])) << "a Same row stays";

    // Restoring the undone rows writes the flash values back: the 64-bit one whole.
    size_t failed = 0;
    // The values come from the flash words read earlier. Offsets 4 and 5 hold 0x0104 and 0x0105,
    // which read back as 0x01050104.
    EXPECT_EQ(restoreUndoneRows(*driver, SlaveBlock, rows, flash, failed), 0);
    EXPECT_EQ(engine->read32(SlaveBlock, BlockStart + 4), 0x01050104u);
    EXPECT_EQ(engine->read64(SlaveBlock, 0x800000 + BlockStart + 8), 0x010B010A01090108ull);

    // Hex display: 32-bit as two groups of four, 64-bit as two groups of eight.
    BseEntry& b32 = rows[static_cast<size_t>(first)];
    // The ram vector was read before the restore and is not refreshed by it, so the row still
    // shows 7 and not the value just written back.
    compareFlashEntry(b32, ram, flash, true, false);
    EXPECT_EQ(b32.ramText, "0000 0007");
    EXPECT_EQ(b32.refText, "0105 0104");
    EXPECT_EQ(b32.state, BseEntryState::Undone) << "formatting again keeps the state";
}

TEST(ParamCompare, RowCellsAndCounterLine) {
    BseEntry e;
    e.name = " gain";
    e.type = 2;
    e.ramText = "7";
    e.refText = "5";
    e.state = BseEntryState::Differs;
    // The text positions checked here are fixed columns: marker at 0, name from 1, type letter at
    // 29, RAM value at 35 and flash value at 58. A changed column width moves all those behind it.
    const std::string flashRow = bseRowText(bseRowCells(e, true, false));
    EXPECT_EQ(flashRow.substr(0, 1), std::string(1, BseMarkerChar));
    EXPECT_EQ(flashRow.substr(1, 5), " gain");
    EXPECT_EQ(flashRow.substr(29, 1), "l");
    EXPECT_EQ(flashRow.substr(35, 1), "7");
    EXPECT_EQ(flashRow.substr(58, 1), "5");
    e.state = BseEntryState::Undone;
    // An undone row shows asterisks in place of the flash value.
    EXPECT_EQ(bseRowText(bseRowCells(e, true, false)).substr(58, 2), "**");

    // Both copies are in the Undone state, and the counter line below still says "2 modified":
    // undone rows remain part of the modified count.
    std::vector<BseEntry> rows(2, e);
    rows[0].row = 0;
    rows[1].row = 1;
    markDuplicate(rows, 1);
    EXPECT_EQ(rows[1].duplicateRow, 1);
    EXPECT_NE(bseRowText(bseRowCells(rows[1], false, false)).find("Already assigned in line 1"),
              std::string::npos);

    struct Case {
        BseScanState state;
        const char* tail;
    } cases[] = {{BseScanState::Done, " 3 variables , 0 errors "},
                 {BseScanState::Stopped, ".  Scan stop by user"},
                 {BseScanState::Failed, ".  Read parameters fail"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        const auto cells = bseCounterCells(c.state, countBseEntries(rows), 3, 0);
        const std::string text = bseRowText(cells);
        // rfind() with position 0 can only match at the start, so this tests for a prefix.
        EXPECT_EQ(text.rfind("2 modified, ", 0), 0u);
        EXPECT_NE(text.find(" 1 duplicates, "), std::string::npos);
        EXPECT_NE(text.find(c.tail), std::string::npos);
        // After a stop or a failure the whole line turns red, the counts included, not just the
        // closing text.
        if (c.state != BseScanState::Done) {
            for (const BseCell& cell : cells)
                EXPECT_EQ(cell.colour, BseColour::Red);
        }
    }
}
