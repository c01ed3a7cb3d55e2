// The variable and function name fields on fixture databases: which names a
// typed text lists (slave part, fixed prefix, index part, include flags, bad
// slaves), how a choice completes the field, the list's placement, the
// access colours, the suffix list, the factory, and a screenshot of an open
// list saved as name_field_list.png under the test output folder.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/ui/name_fields.h"
#include "platform/gui/keys.h"
#include "platform/gui/window.h"
#include "temp_dir.h"
#include "tests/fixtures/xnr_fixture.h"
#include "toolkit/ui/base_wnd.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

// A field is placed on an owner window and fed characters one by one; after a key it looks its
// text up in a database and refills a pop-up list, whose rows the tests read back. A chosen row
// returns to the field as a row number and a prefix length. Two databases serve this: the standard
// one for names, and one written here whose addresses fall into the different access classes.
// Messages to the owner go through the event queue, so a test calls the owner's flush before it
// reads them.
constexpr int FieldsWaitMs = 5000;
constexpr unsigned MsgFlush = 0x7F00;
constexpr int SlaveA = 7; // the colour slave of the second database

// A slave whose variables fall in every access class: code segments, a
// "page0" bit, "ext_mem" above which integers and floats differ.
std::string writeColourDb(const std::string& parent) {
    using xnrfix::varLine;
    const std::string root = parent + "/colours/";
    // Gives slave A the number 7, which SlaveA repeats.
    xnrfix::writeLines(root + "system.xnr", {"A 7"}, false);
    xnrfix::writeLines(
        root + "A/A.vrs",
        xnrfix::sortedLines({varLine(xnrfix::modelId(NormalCoreTypeExample), 0x000010, 4, 1),
                             varLine("page0", 0x800000, 4, 1), varLine("ext_mem", 0x200000, 4, 1),
                             varLine("code_v", 0x000100, 4, 1), varLine("ext_f", 0x200020, 0x84, 1),
                             varLine("ext_i", 0x200010, 4, 1), varLine("low_f", 0x100000, 0x84, 1),
                             varLine("low_i", 0x100004, 4, 1), varLine("status_bak", 0x100010, 4, 1)}),
        false);
    xnrfix::writeLines(root + "A/A.stt", {"ready 0 1"}, false);
    // Start and end of the code segments; the end is not part of the segment, so 0x10000 counts
    // and 0x11000 does not.
    xnrfix::writeLines(root + "A/A.seg", {"pm_code 00000000 00001000", "d40_data 00010000 00011000"}, false);
    return root;
}

// Records the key messages and user messages it is posted.
class Owner : public plat::Window {
  public:
    Owner() {
        plat::CreateParams p;
        p.title = "names";
        p.rect = {0, 0, 420, 260};
        create(p);
    }
    ~Owner() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam w, plat::LParam l) override {
        // Tested first, because the marker's number is also above WmUser and would otherwise be
        // recorded as a user message.
        if (msg == MsgFlush)
            ++flushes_;
        else if (msg == plat::WmKeyUp || msg >= plat::WmUser)
            got.push_back({msg, w});
        // The fields are not windows of their own, so the owner has to draw them. Without
        // registered fields, painting is left to the base class.
        if (msg == plat::WmPaint && !fields.empty()) {
            plat::PaintDc dc(*this);
            dc.fillRect(clientRect(), 0x00E0E0E0);
            for (TextButton* f : fields)
                f->draw(&dc, true);
            return 0;
        }
        return plat::Window::windowProc(msg, w, l);
    }
    // Posts a marker behind the messages already queued and runs events until it arrives, so what
    // was posted before has been recorded by then. False means the marker did not come within the
    // time limit.
    bool flush() {
        const int want = flushes_ + 1;
        plat::postMessage(id(), MsgFlush, 0, 0);
        return plat::processEventsUntil([&] { return flushes_ >= want; }, FieldsWaitMs);
    }
    std::vector<std::pair<unsigned, plat::WParam>> got;
    // Borrowed pointers: a test that registers a field keeps the field itself.
    std::vector<TextButton*> fields;

  private:
    int flushes_ = 0;
};

class NameFieldsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        plat::ensureGuiApp();
        initToolkit();
    }
    void SetUp() override {
        // Set before the databases are loaded, so that a database message cannot open a box in an
        // unattended run.
        showDbMessageBoxes = false;
        std::string root = xnrfix::writeStandardDb(dir.path(), false);
        db = std::make_unique<XnrDataBase>(root);
        colourDb = std::make_unique<XnrDataBase>(writeColourDb(dir.path()));
    }
    // 6024 and 6025 are the field's Enter and Escape messages and 50 is the list's row width. With
    // addAll at 0 the field is made for plain lists; the placement test passes 5000 to get the
    // "Add all" button.
    std::unique_ptr<VarList> makeField(int addAll = 0) {
        auto f = std::make_unique<VarList>(&owner, 20, 6024, 6025, 50, &source, nullptr, 0x00E6FFDC, addAll);
        f->place(20, 30, 220, 46, true);
        return f;
    }
    // The list's rows after typing `typed` into an empty field key by key.
    static std::vector<std::string> rowsAfterTyping(VarList& f, const std::string& typed) {
        f.setText("");
        for (char c : typed)
            f.onKey(static_cast<unsigned char>(c), false, false);
        std::vector<std::string> rows;
        ListCol* list = f.listWindow();
        // A hidden list counts as no rows, whatever it still holds from an earlier fill.
        if (!list->isVisible()) return rows;
        for (int i = 0; i < list->count(); ++i) {
            std::string r;
            list->getRow(i, r);
            rows.push_back(r);
        }
        return rows;
    }
    static plat::Colorref rowColour(VarList& f, const std::string& row) {
        const ListRows& rows = f.listWindow()->rows();
        for (int i = 0; i < rows.count(); ++i)
            if (row == rows.row(i)) return rows.colour(i);
        // Marks the test as failed but goes on, so a value is still needed; this one matches none
        // of the colours compared here.
        ADD_FAILURE() << "no row " << row;
        return 0xFFFFFFFF;
    }

    test::TempDir dir;
    std::mutex lock;
    std::unique_ptr<XnrDataBase> db;
    std::unique_ptr<XnrDataBase> colourDb;
    // Bound to the pointer while it is still null; SetUp fills it later. The databases and the
    // lock must therefore be declared above the two sources.
    LockedXnrDataBase source{db, lock};
    LockedXnrDataBase colourSource{colourDb, lock};
    Owner owner;
};

using Rows = std::vector<std::string>;

TEST_F(NameFieldsTest, TypedTextListsMatchingNames) {
    struct Case {
        const char* name;
        const char* typed;
        const char* prefix;
        int states;
        int vars;
        Rows want;
        // How many leading characters of a row come from the slave part and the fixed prefix. For
        // "0^ask" with prefix "t" these are "0^" and "t", so 3.
        int prefixLength;
    };
    // The text splits into a slave part up to "^", a search key and an index from "[" on. "0^ask"
    // with prefix "t" searches slave 0 for "task"; "pp[3]" searches for "pp". An empty key lists
    // nothing, and so does a slave number that is negative, undefined or too large for an int.
    const Case cases[] = {
        {"variables and states by start", "p", "", 1, 1, {"page0", "pe", "pp"}, 0},
        {"array length shown", "ta", "", 1, 1, {"task_st [16]"}, 0},
        {"slave part searches that slave", "1^d", "", 1, 1, {"1^din", "1^dout"}, 2},
        {"slave part with fixed prefix", "0^ask", "t", 1, 1, {"0^task_st [16]"}, 3},
        {"fixed prefix not typed", "e", "t", 1, 1, {"test_mode"}, 1},
        {"index part cut off the key", "pp[3]", "", 1, 1, {"pp"}, 0},
        {"states only", "p", "", 1, 0, {"pe"}, 0},
        {"variables only", "p", "", 0, 1, {"page0", "pp"}, 0},
        {"bit region hidden on newer cores", "Bf", "", 1, 1, {}, 0},
        {"no match", "zz", "", 1, 1, {}, 0},
        {"empty key", "[1]", "", 1, 1, {}, 0},
        {"slave part only", "1^", "", 1, 1, {}, 0},
        // A slave number outside the network lists nothing instead of
        // searching past the 32 slave tables.
        {"slave 99", "99^x", "", 1, 1, {}, 0},
        {"slave 99 with a listed name", "99^p", "", 1, 1, {}, 0},
        {"negative slave", "-1^p", "", 1, 1, {}, 0},
        {"huge slave", "99999999999999999999^p", "", 1, 1, {}, 0},
        {"undefined slave", "2^p", "", 1, 1, {}, 0},
    };
    // One field serves the whole table, so a case also shows that nothing is left over from the
    // one before.
    auto f = makeField();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f->fixedPrefix = c.prefix;
        f->includeStates = c.states;
        f->includeVariables = c.vars;
        EXPECT_EQ(rowsAfterTyping(*f, c.typed), c.want);
        // With no rows there is nothing to choose, so the prefix length is not looked at.
        if (!c.want.empty()) {
            EXPECT_EQ(f->listWindow()->prefixLength, c.prefixLength);
        }
    }
}

TEST_F(NameFieldsTest, ChoiceCompletesTheField) {
    struct Case {
        const char* name;
        const char* typed;
        const char* prefix;
        int row;
        const char* want;
    };
    // Choosing "0^task_st [16]" after typing "0^as" with prefix "t" cuts the first 3 characters
    // and the array length, leaving "ask_st"; the typed slave part goes back in front, giving
    // "0^ask_st". For "ta[0x3]" the typed index is put behind the full name. Row -1 means that no
    // row was chosen.
    const Case cases[] = {
        {"plain name", "pa", "", 0, "page0"},
        {"slave part kept", "0^p", "", 2, "0^pp"},
        {"fixed prefix left out", "0^as", "t", 0, "0^ask_st"},
        {"index kept behind the name", "ta[0x3]", "", 0, "task_st[0x3]"},
        {"array length not taken", "Ap", "", 0, "Apos"},
        {"no row keeps the text", "pp", "", -1, "pp"},
    };
    auto f = makeField();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f->fixedPrefix = c.prefix;
        ASSERT_FALSE(rowsAfterTyping(*f, c.typed).empty());
        // Hands the field the row and prefix length directly, in place of the list's own message.
        f->onListMessage(static_cast<plat::WParam>(c.row), f->listWindow()->prefixLength);
        EXPECT_EQ(f->getText(), c.want);
        // First visible character plus caret column is the caret's place in the text, which must
        // not lie behind the new end.
        EXPECT_LE(f->firstVisible + f->caretColumn, static_cast<int>(f->getText().size()));
    }
}

TEST_F(NameFieldsTest, KeysShowRefillAndHideTheList) {
    auto f = makeField();
    f->onClick(30, 38);
    ListCol* list = f->listWindow();
    EXPECT_EQ(rowsAfterTyping(*f, "p"), (Rows{"page0", "pe", "pp"}));
    f->onKey('p', false, false);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->count(), 1);
    f->onKey('q', false, false); // "ppq" matches nothing
    EXPECT_FALSE(list->isVisible());
    // Takes "ppq" back to "pp", which matches again, so the hidden list returns.
    f->onKey(CharBackspace, false, false);
    EXPECT_TRUE(list->isVisible());
    // Moves the caret between the two letters, so that Delete below removes the second one.
    f->onKey(plat::ScanLeft, true, false);
    EXPECT_TRUE(list->isVisible());
    f->onKey(plat::ScanDelete, true, false); // "p" again: three rows
    EXPECT_EQ(list->count(), 3);
    // With the second argument true the number is a scan code; as a character, 0x50 would be "P".
    f->onKey(0x50, true, false); // Down
    EXPECT_FALSE(list->isVisible());

    // Blanks around the text are dropped when the list is filled.
    f->setText("  pp ");
    // Column 5 lies behind the trimmed text, which has two characters, so filling the list must
    // also pull the caret back.
    f->caretColumn = 5;
    f->placeList();
    EXPECT_EQ(f->getText(), "pp");
    EXPECT_LE(f->firstVisible + f->caretColumn, 2);

    // Every refill releases the owner's Shift key.
    ASSERT_TRUE(owner.flush());
    // Drops what the earlier keys posted; the flush before it makes sure those messages have
    // arrived.
    owner.got.clear();
    rowsAfterTyping(*f, "pa");
    ASSERT_TRUE(owner.flush());
    int shiftUps = 0;
    for (auto& [msg, w] : owner.got)
        shiftUps += msg == plat::WmKeyUp && w == plat::VkShift;
    // Two characters typed make two refills, and so two releases.
    EXPECT_EQ(shiftUps, 2);
}

TEST_F(NameFieldsTest, EnterHidesTheListAndMayComplete) {
    auto f = makeField();
    rowsAfterTyping(*f, "0^ta[1]");
    f->onKey(CharEnter, false, false);
    EXPECT_FALSE(f->listWindow()->isVisible());
    // Without completeOnEnter, Enter leaves the typed text as it stands.
    EXPECT_EQ(f->getText(), "0^ta[1]");

    f->completeOnEnter = 1;
    // The first row is "0^task_st [16]". Its array length is dropped and the typed "[1]" kept,
    // which gives "0^task_st[1]".
    rowsAfterTyping(*f, "0^ta[1]");
    f->onKey(CharEnter, false, false);
    EXPECT_FALSE(f->listWindow()->isVisible());
    // Completed as choosing the first row: the slave stays named.
    EXPECT_EQ(f->getText(), "0^task_st[1]");
    ASSERT_TRUE(owner.flush());
    // 6024 is the Enter message given to the field in makeField; it is posted, hence the flush.
    EXPECT_NE(std::find_if(owner.got.begin(), owner.got.end(), [](auto& m) { return m.first == 6024; }),
              owner.got.end());
}

TEST_F(NameFieldsTest, ListPlacedUnderOrAboveTheField) {
    auto f = makeField(5000);
    rowsAfterTyping(*f, "pp");
    ListCol* list = f->listWindow();
    const plat::Rect one = list->placementRect();
    EXPECT_EQ(one.left, f->left - 1);
    EXPECT_EQ(one.top, f->bottom + 1);
    // The height is one row more than the rows shown: one match takes two row heights.
    EXPECT_EQ(one.bottom - one.top, 2 * NameListRowHeightPx);
    // Eight pixels for a character plus 45: "pp" needs 2 * 8 + 45 = 61, which is above the least
    // width of 50.
    EXPECT_EQ(one.right - one.left, std::max(50, 2 * 8 + 45));
    // The button exists but stays hidden for a single match.
    EXPECT_FALSE(static_cast<ListColAddAll*>(list)->button()->isVisible());

    rowsAfterTyping(*f, "t"); // task_st, test_mode, tmask: with the "Add all" button
    const plat::Rect three = list->placementRect();
    // Three matches take four row heights, and the button's height is added below them.
    EXPECT_EQ(three.bottom - three.top, 4 * NameListRowHeightPx + NameListAddAllHeightPx);
    // The longest row, "task_st [16]", has 12 characters: 12 * 8 + 45 = 141.
    EXPECT_EQ(three.right - three.left, 12 * 8 + 45);
    EXPECT_TRUE(static_cast<ListColAddAll*>(list)->button()->isVisible());

    f->maxListHeight = 30;
    rowsAfterTyping(*f, "t");
    // The limit applies to the rows alone; the button's height comes on top of it.
    EXPECT_EQ(list->placementRect().bottom - list->placementRect().top, 30 + NameListAddAllHeightPx);

    // Near the bottom of the screen the list opens above the field.
    int sw = 0, sh = 0;
    toolkitScreenSize(sw, sh);
    ASSERT_GT(sh, 100);
    plat::Point origin;
    owner.clientToScreen(origin);
    // Screen height minus the owner's origin turns the screen's bottom edge into the owner's
    // coordinates. The field ends 14 pixels above that edge, too little room for a list below it.
    f->place(20, sh - origin.y - 30, 220, sh - origin.y - 14, true);
    // The limit of 30 from the step before would otherwise still cut the height.
    f->maxListHeight = NameListMaxHeightPx;
    rowsAfterTyping(*f, "pp");
    // The list, two row heights tall, ends one pixel above the field.
    EXPECT_EQ(list->placementRect().top, f->top - 2 * NameListRowHeightPx - 1);
}

TEST_F(NameFieldsTest, AccessClasses) {
    struct Case {
        const char* name;
        int slave;
        int sizeCode;
        int32_t address;
        int want;
    };
    // The address tests use different parts of the number. 0x21000100 without its high byte is
    // 0x100, inside pm_code. 0x30200010 cut to 28 bits is 0x200010, above ext_mem. 0x800004 has
    // the page0 bit 0x800000 set. Slave 40 is outside the 32 slave tables and gives the plain
    // class, although the same address on slave 7 is an external float.
    const Case cases[] = {
        {"no address", SlaveA, 4, XnrUndefinedAddress, AccessPlain},
        {"state", SlaveA, SizeCodeState, 0, AccessState},
        {"pm_code", SlaveA, 4, 0x100, AccessCodeSegment},
        {"pm_code, high byte ignored", SlaveA, 4, 0x21000100, AccessCodeSegment},
        {"d40_data start", SlaveA, 4, 0x10000, AccessCodeSegment},
        {"d40_data end excluded", SlaveA, 4, 0x11000, AccessPlain},
        {"page0 bit", SlaveA, 4, 0x800004, AccessPage0},
        {"integer above ext_mem", SlaveA, 4, 0x200010, AccessExtMem},
        {"float above ext_mem", SlaveA, 0x84, 0x200020, AccessExtFloat},
        {"above ext_mem by the low 28 bits", SlaveA, 4, 0x30200010, AccessExtMem},
        {"float below ext_mem", SlaveA, 0x84, 0x100000, AccessFloat},
        {"integer below ext_mem", SlaveA, 4, 0x100004, AccessPlain},
        {"bad slave", 40, 0x84, 0x200020, AccessPlain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(varAccessClass(*colourDb, c.slave, c.sizeCode, c.address), c.want);
    }
    // Without "ext_mem" (slave 0 of the standard database) floats are 8, the rest 0.
    EXPECT_EQ(varAccessClass(*db, 0, 0x84, 0x100000), AccessFloat);
    EXPECT_EQ(varAccessClass(*db, 0, 4, 0x100000), AccessPlain);

    // Same addresses as in the table above, now followed through to the colour that belongs to the
    // class.
    EXPECT_EQ(varAccessColor(SlaveA, 4, 0x100, colourSource), plat::rgb(100, 0, 100));
    EXPECT_EQ(varAccessColor(SlaveA, 4, 0x800004, colourSource), plat::rgb(100, 0, 0));
    EXPECT_EQ(varAccessColor(SlaveA, 4, 0x200010, colourSource), plat::rgb(0, 100, 0));
    EXPECT_EQ(varAccessColor(SlaveA, 0x84, 0x200020, colourSource), plat::rgb(0, 0, 255));
    EXPECT_EQ(varAccessColor(SlaveA, 0x84, 0x100000, colourSource), plat::rgb(0, 0, 160));
    EXPECT_EQ(varAccessColor(SlaveA, SizeCodeState, 0, colourSource), plat::rgb(190, 60, 0));
    EXPECT_EQ(varAccessColor(SlaveA, 4, 0x100004, colourSource), plat::rgb(0, 0, 0));
    std::unique_ptr<XnrDataBase> none;
    // A source whose database pointer is null gives black, the colour of the plain class.
    EXPECT_EQ(varAccessColor(SlaveA, 4, 0x100, LockedXnrDataBase(none, lock)), plat::rgb(0, 0, 0));

    const auto& table = messageColorTable();
    // Entry 15 holds the same red, green and blue as the state colour, but in palette form.
    EXPECT_EQ(table[15], plat::paletteRgb(190, 60, 0));
    EXPECT_EQ(table[39], plat::paletteRgb(0, 0, 0));
}

TEST_F(NameFieldsTest, RowsColouredByAccessClass) {
    // Built by hand because makeField is tied to the standard database.
    auto f = std::make_unique<VarList>(&owner, 20, 6024, 6025, 50, &colourSource, nullptr, 0x00FFFFFF, 0);
    f->place(20, 30, 220, 46, true);
    // Names typed without a slave part are looked up in this slave, and the colour database
    // defines no other.
    f->defaultSlave = SlaveA;
    EXPECT_EQ(rowsAfterTyping(*f, "e"), (Rows{"ext_f", "ext_i", "ext_mem"}));
    EXPECT_EQ(rowColour(*f, "ext_f"), plat::rgb(0, 0, 255));
    EXPECT_EQ(rowColour(*f, "ext_i"), plat::rgb(0, 100, 0));
    rowsAfterTyping(*f, "r");
    EXPECT_EQ(rowColour(*f, "ready"), plat::rgb(190, 60, 0));
    rowsAfterTyping(*f, "c");
    EXPECT_EQ(rowColour(*f, "code_v"), plat::rgb(100, 0, 100));
}

TEST_F(NameFieldsTest, FunctionListOffersLabels) {
    FuncList f(&owner, 20, 6024, 6025, 50, &source, nullptr);
    f.place(20, 30, 220, 46, true);
    EXPECT_EQ(f.normalBackground, plat::rgb(255, 255, 255));
    EXPECT_EQ(rowsAfterTyping(f, "g"), (Rows{"go", "go2"}));
    EXPECT_EQ(f.listWindow()->prefixLength, 0);
    EXPECT_EQ(rowColour(f, "go2"), plat::rgb(40, 80, 50));
    // The function list is of the same window type but has no button at all, not a hidden one.
    EXPECT_EQ(static_cast<ListColAddAll*>(f.listWindow())->button(), nullptr);
    EXPECT_EQ(rowsAfterTyping(f, "fu"), (Rows{"func1"}));
    EXPECT_EQ(rowsAfterTyping(f, "x"), Rows{});
    // The slave limit also holds for a number set by code instead of typed.
    f.defaultSlave = 99;
    EXPECT_EQ(rowsAfterTyping(f, "g"), Rows{});
}

TEST_F(NameFieldsTest, SuffixListOfStems) {
    struct Case {
        const char* name;
        int slave;
        const char* suffix;
        Rows want;
    };
    // A stem is the name with the suffix taken off: "task_st" gives "task". For "p" the name "pp"
    // is left out, because its first "p" is at the start and does not end the name.
    const Case cases[] = {
        {"stem before the suffix", 0, "_st", {"task"}},
        {"first occurrence must end the name", 0, "p", {"du"}},
        {"several", 0, "0", {"page"}},
        {"bad slave", 40, "_st", {}},
    };
    ListBox list(0, 100, 0x00FFFFFF, 40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VarList::fillList(list, source, c.slave, 5, 6, c.suffix, true);
        Rows got;
        for (int i = 0; i < list.count(); ++i) {
            std::string r;
            list.getRow(i, r);
            got.push_back(r);
        }
        EXPECT_EQ(got, c.want);
        const plat::Rect p = list.placementRect();
        // The height is 13 per row plus 15: with top 6, one row ends at 34 and an empty list at
        // 21.
        EXPECT_EQ(p, (plat::Rect{5, 6, 125, 6 + static_cast<int>(c.want.size()) * 13 + 15}));
    }
    VarList::fillList(list, source, 0, 0, 0, "_st", true);
    list.select(0);
    // Left stays 0 instead of becoming 9, so the call did not move the list.
    VarList::fillList(list, source, 0, 9, 9, "_st", false); // show 0: nothing happens
    EXPECT_EQ(list.placementRect().left, 0);
    VarList::fillList(list, source, 0, 0, 0, "_st", true);
    // The selection made before the refill is still there afterwards.
    EXPECT_EQ(list.getCurrent(), 0);
}

TEST_F(NameFieldsTest, FactoryMakesFieldsAndHandsBackTheirList) {
    XnrNameFieldFactory factory([&](XnrInt*) { return &source; });
    NameFieldRequest r;
    r.owner = &owner;
    r.rect = {10, 10, 210, 26};
    r.fieldLength = 20;
    r.enterMessage = 6030;
    r.escapeMessage = 6031;
    r.listRowWidth = 50;
    r.fieldColour = 0x00E6FFDC;
    r.editColour = 0x0096FAFF;
    // No shared list is given, so the factory makes one and passes it back; the caller owns it and
    // must keep it as long as the field uses it.
    NameField first = factory.makeNameField(r);
    ASSERT_NE(first.field, nullptr);
    ASSERT_NE(first.list, nullptr);
    auto* var = dynamic_cast<VarList*>(first.field.get());
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->listWindow(), first.list.get());
    EXPECT_EQ(var->editBackground, 0x0096FAFFu);
    EXPECT_EQ(var->left, 10);

    // With a list handed in, the new field uses that one and the returned list is empty.
    r.sharedList = first.list.get();
    // A height for the function list makes the factory build a FuncList instead of a VarList and
    // becomes its height limit.
    r.functionListHeight = 80;
    NameField second = factory.makeNameField(r);
    EXPECT_EQ(second.list, nullptr);
    auto* func = dynamic_cast<FuncList*>(second.field.get());
    ASSERT_NE(func, nullptr);
    EXPECT_EQ(func->maxListHeight, 80);
    EXPECT_EQ(func->listWindow(), first.list.get());
    EXPECT_EQ(rowsAfterTyping(*func, "g"), (Rows{"go", "go2"}));
    // Both fields fill the same list, so it shows the matches of the field typed into last.
    EXPECT_EQ(rowsAfterTyping(*var, "pp"), (Rows{"pp"}));

    XnrNameFieldFactory noSource([](XnrInt*) { return nullptr; });
    NameField third = noSource.makeNameField(r);
    // A factory without a database still makes a working field; it just has nothing to list.
    EXPECT_EQ(rowsAfterTyping(*dynamic_cast<VarList*>(third.field.get()), "pp"), Rows{});
}

TEST_F(NameFieldsTest, WidgetWindowCompletesThroughItsSharedList) {
    XnrNameFieldFactory factory([&](XnrInt*) { return &source; });
    setNameFieldFactory(&factory);
    struct Wnd : baseWnd {
        Wnd() : baseWnd(0x00E0E0E0) {}
    } w;
    plat::CreateParams p;
    p.rect = {40, 40, 440, 240};
    ASSERT_TRUE(w.create(p));
    auto* a = dynamic_cast<VarList*>(w.addField(10, 10, 200, 17, 20, nullptr, nullptr, 50));
    // The extra 90 asks for a function field; the call above leaves it out and gets a variable
    // field.
    auto* b = dynamic_cast<FuncList*>(w.addField(10, 40, 200, 17, 20, nullptr, nullptr, 50, nullptr, 90));
    // The factory is a local object, so the global pointer is cleared as soon as the fields exist
    // and before a failed check can leave the test.
    setNameFieldFactory(nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(w.sharedList(), nullptr);
    EXPECT_EQ(a->listWindow(), w.sharedList());
    EXPECT_EQ(b->listWindow(), w.sharedList());

    // The point lies in the second field, at (10, 40) and 200 by 17 in size. Focus decides which
    // field receives the choice from the shared list.
    w.focusFieldAt(20, 45);
    for (char c : std::string("g"))
        b->onKey(c, false, false);
    // Row 1 is the second match, "go2", and 0 means that no prefix is to be cut. The first field
    // must stay empty.
    w.sendMessage(NameListChoiceMessage, 1, 0);
    EXPECT_EQ(b->getText(), "go2");
    EXPECT_EQ(a->getText(), "");
}

TEST_F(NameFieldsTest, ScreenshotOfAnOpenList) {
    auto f = std::make_unique<VarList>(&owner, 20, 6024, 6025, 50, &colourSource, nullptr, 0x00E6FFDC, 5000);
    f->place(20, 30, 220, 46, true);
    // Registering the field makes the owner draw it when it paints.
    owner.fields.push_back(f.get());
    f->onClick(30, 38);
    EXPECT_EQ(rowsAfterTyping(*f, "7^e"), (Rows{"7^ext_f", "7^ext_i", "7^ext_mem"}));
    ListCol* list = f->listWindow();
    list->selectRow(1);
    // Owner and list are both repainted before either is grabbed, so the selected row is in the
    // picture.
    owner.invalidate(true);
    owner.updateWindow();
    list->updateWindow();
    ASSERT_TRUE(owner.flush());

    // The owner's picture with the pop-up list laid over it where it stands.
    plat::Bitmap shot = owner.grab();
    plat::Bitmap drop = list->grab();
    ASSERT_FALSE(shot.isNull());
    ASSERT_FALSE(drop.isNull());
    plat::Point o, l;
    owner.clientToScreen(o);
    list->clientToScreen(l);
    // The list's rectangle and the owner's client origin are both screen positions; their
    // difference is the list's place in the owner's picture.
    const plat::Rect w = list->windowRect();
    const int dx = w.left - o.x, dy = w.top - o.y;
    // Copies the list pixel by pixel and leaves out what would fall beyond the right or bottom
    // edge of the owner's picture.
    for (int y = 0; y < drop.height(); ++y)
        for (int x = 0; x < drop.width(); ++x)
            if (dx + x < shot.width() && dy + y < shot.height())
                shot.setPixel(dx + x, dy + y, drop.pixel(x, y));
    EXPECT_TRUE(shot.save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/name_field_list.png"));
    EXPECT_EQ(list->count(), 3);
}

} // namespace
