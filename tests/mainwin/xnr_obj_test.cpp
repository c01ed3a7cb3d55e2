// The controller-bound widget base: value formatting, block-answer decoding,
// reply and error display, due time and paging, and the requests a widget
// queues against the simulated network.
#include <gtest/gtest.h>

#include <cstring>

#include "mainwin/xnr_obj.h"
#include "mainwin_support.h"

using namespace mwtest;

namespace {

// A widget that records what the base class asks it to show.
class ProbeWidget : public XNROBJ {
  public:
    using XNROBJ::XNROBJ;
    // Replies are recorded in call order, so a test can check both which field was drawn and how
    // many draws one reply caused.
    void showValue(const std::string& text, uint32_t colour, int field) override {
        shown.push_back({text, colour, field});
    }
    // Counted apart from the shown values, because field mode 0 sends a good reply here instead of
    // to showValue.
    void derivedUpdate() override { ++derived; }
    struct Shown {
        std::string text;
        uint32_t colour;
        int field;
    };
    std::vector<Shown> shown;
    int derived = 0;
};

// The widget that binds by variable name. It keeps the text alone, as its tests do not look at
// colours or fields.
class ProbeGen : public GENXNROBJ {
  public:
    using GENXNROBJ::GENXNROBJ;
    void showValue(const std::string& text, uint32_t /*colour*/, int /*field*/) override {
        shown.push_back(text);
    }
    std::vector<std::string> shown;
};

uint32_t floatBits(float f) {
    uint32_t u;
    // Copying the bytes gives the float's bit pattern without breaking the aliasing rules a
    // pointer cast would break.
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// A 32-bit value as a block answer carries it.
void putFrame32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    // The high word goes first, each word low byte first: 0x12345678 becomes 34 12 78 56.
    putFrameWord32(b, v);
    out.insert(out.end(), b, b + 4);
}

} // namespace

TEST(XnrObjFormat, EdgeCases) {
    struct Case {
        const char* name;
        // The cases use 1 for 16-bit, 2 for 32-bit and 8 for 64-bit integers, 3 for float, 9 for
        // double and 6 for a state.
        uint8_t type;
        // 0 shows signed, 1 hex and 2 unsigned. The 16-bit type cuts the sign-extended value down
        // first, so 0xFFFFFFFE reads "fffe" or 65534.
        uint8_t format;
        // The scale multiplies the value: 12345 * 0.001 gives 12.345. Once it is not 1, the result
        // normally stops being integer text, but precision 0 makes it integer text again.
        double scale;
        int8_t precision;
        // Nonzero selects exponent notation with trimmed zeros in the exponent: 12345 * 2 = 24690
        // shows as 2.47e+4.
        uint8_t exponent;
        // Pads on the left until the whole part fills this many columns, so decimal points line
        // up: 1.5 with 4 gets three spaces. Integer text is left unpadded.
        uint8_t align;
        // Subtracted from the value: 15 with offset 10 shows 5.
        double offset;
        // 2 shows the magnitude. 1 shows the square root, taken of the magnitude too: 0xFFFFFFF0
        // is -16 and gives 4 rather than an invalid result.
        uint8_t transform;
        // Keeps the low 16 bits without sign: 0x00018002 becomes 0x8002, shown as 32770.
        int keep16;
        // Which bit a state shows: bit 3 is set in 8 and clear in 7. -1 means the case is not a
        // state.
        int statusBit;
        int floatDisplay;
        // The 32-bit value passed to formatValue. The 64-bit cases leave it 0 and take their value
        // from raw.
        uint32_t r;
        uint64_t raw;
        const char* want;
        // Expected integerText flag. Hex text does not count as integer text, even for an integer
        // type.
        int intText;
    };
    uint64_t twoAndHalf;
    const double d = 2.5;
    std::memcpy(&twoAndHalf, &d, sizeof d);
    const Case cases[] = {
        {"16-bit hex of -2", 1, 1, 1.0, 6, 0, 0, 0, 0, 0, -1, 0, 0xFFFFFFFE, 0, "fffe", 0},
        {"32-bit hex", 2, 1, 1.0, 6, 0, 0, 0, 0, 0, -1, 0, 0x12345678, 0, "1234 5678", 0},
        {"unsigned of -1", 2, 2, 1.0, 6, 0, 0, 0, 0, 0, -1, 0, 0xFFFFFFFF, 0, "4294967295", 1},
        {"16-bit unsigned of -2", 1, 2, 1.0, 6, 0, 0, 0, 0, 0, -1, 0, 0xFFFFFFFE, 0, "65534", 1},
        {"signed", 2, 0, 1.0, 6, 0, 0, 0, 0, 0, -1, 0, 0xFFFFFFFB, 0, "-5", 1},
        {"64-bit signed", 8, 0, 1.0, 6, 0, 0, 0, 0, 0, -1, 0, 0, 0xFFFFFFFFFFFFFFFBull, "-5", 1},
        {"64-bit hex", 8, 1, 1.0, 6, 0, 0, 0, 0, 0, -1, 0, 0, 0x0000000100000002ull, "00000001 00000002", 0},
        {"64-bit unsigned", 8, 2, 1.0, 6, 0, 0, 0, 0, 0, -1, 0, 0, ~0ull, "18446744073709551615", 1},
        {"scale 0.001 precision 3", 2, 0, 0.001, 3, 0, 0, 0, 0, 0, -1, 0, 12345, 0, "12.345", 0},
        {"scale 0.001 free format", 2, 0, 0.001, -1, 0, 0, 0, 0, 0, -1, 0, 12345, 0, "12.3450", 0},
        {"precision 0", 2, 0, 0.5, 0, 0, 0, 0, 0, 0, -1, 0, 6, 0, "3", 1},
        {"exponent, trimmed", 2, 0, 2.0, 2, 1, 0, 0, 0, 0, -1, 0, 12345, 0, "2.47e+4", 0},
        {"scaled, aligned", 2, 0, 0.5, 1, 0, 4, 0, 0, 0, -1, 0, 3, 0, "   1.5", 0},
        {"integer text is not aligned", 2, 0, 1.0, 6, 0, 4, 0, 0, 0, -1, 0, 5, 0, "5", 1},
        {"float", 3, 0, 1.0, 6, 0, 0, 0, 0, 0, -1, 0, floatBits(1.5f), 0, "1.50000", 0},
        {"float, high precision", 3, 0, 1.0, 6, 0, 0, 0, 0, 0, -1, 1, floatBits(0.1f), 0, "0.100000001", 0},
        {"float, aligned", 3, 0, 1.0, 1, 0, 4, 0, 0, 0, -1, 0, floatBits(1.5f), 0, "   1.5", 0},
        {"double", 9, 0, 1.0, 6, 0, 0, 0, 0, 0, -1, 0, 0, twoAndHalf, "2.5000000000000e+0", 0},
        {"state on", 6, 0, 1.0, 6, 0, 0, 0, 0, 0, 3, 0, 8, 0, " On", 0},
        {"state off", 6, 0, 1.0, 6, 0, 0, 0, 0, 0, 3, 0, 7, 0, " Off", 0},
        {"display offset", 2, 0, 1.0, 6, 0, 0, 10, 0, 0, -1, 0, 15, 0, "5", 1},
        {"16-bit flag", 2, 0, 1.0, 6, 0, 0, 0, 0, 1, -1, 0, 0x00018002, 0, "32770", 1},
        {"magnitude", 2, 0, 1.0, 6, 0, 0, 0, 2, 0, -1, 0, 0xFFFFFFFC, 0, "4", 1},
        {"square root", 2, 0, 1.0, 6, 0, 0, 0, 1, 0, -1, 0, 0xFFFFFFF0, 0, "4", 1},
    };
    AxisVarTable table;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new widget per case keeps settings of one case from leaking into the next.
        ProbeWidget w(nullptr, -1, 0, 0, 1, &table);
        w.typeCode = c.type;
        w.displayFormat = c.format;
        w.scale = c.scale;
        w.precision = c.precision;
        w.exponent = c.exponent;
        w.alignColumn = c.align;
        w.displayOffset = c.offset;
        w.transform = c.transform;
        w.keep16Bits = c.keep16;
        w.statusBit = c.statusBit;
        // The halves are stored low first, the same order in which 64-bit elements arrive in a
        // block answer.
        w.raw64 = {static_cast<uint32_t>(c.raw), static_cast<uint32_t>(c.raw >> 32)};
        // This setting is static and shared by all widgets, so it is set for each case and put
        // back to 0 after the loop; otherwise later tests would format floats differently.
        XNROBJ::setFloatDisplay(c.floatDisplay);
        uint32_t colour = 0;
        std::string text;
        w.formatValue(c.r, colour, text);
        EXPECT_EQ(text, c.want);
        EXPECT_EQ(w.integerText, c.intText);
    }
    XNROBJ::setFloatDisplay(0);
}

TEST(XnrObjFormat, ValuesColoursAndFormats) {
    AxisVarTable table;
    ProbeWidget w(nullptr, -1, 0, 0, 1, &table);
    w.typeCode = 6;
    w.statusBit = 0;
    uint32_t colour = 0;
    std::string text;
    w.formatValue(3, colour, text);
    EXPECT_EQ(w.value, 1.0) << "a state takes the value of its bit";
    EXPECT_EQ(w.valueBeforeTransform, 3.0);

    w.typeCode = 2;
    w.nonzeroColour = 0x00FF00;
    // The colour is passed in and out. A zero value must leave the caller's 7 alone; a nonzero
    // value replaces it with nonzeroColour.
    colour = 7;
    w.formatValue(0, colour, text);
    EXPECT_EQ(colour, 7u);
    w.formatValue(1, colour, text);
    EXPECT_EQ(colour, 0x00FF00u);

    struct Case {
        uint8_t type;
        int format;
        int want;
    };
    // Hex and unsigned are accepted for the integer types. An unknown format, or either of them on
    // a float, double or state, falls back to 0.
    for (const Case& c : {Case{2, 1, 1}, Case{2, 2, 2}, Case{2, 7, 0}, Case{1, -1, 0}, Case{3, 1, 0},
                          Case{6, 2, 0}, Case{9, 1, 0}, Case{8, 1, 1}}) {
        SCOPED_TRACE(c.type * 100 + c.format);
        w.typeCode = c.type;
        // Starting from 5, which no case expects, proves that the fallback really writes 0 and
        // does not just leave the field alone.
        w.displayFormat = 5;
        w.setDisplayFormat(c.format);
        EXPECT_EQ(w.displayFormat, c.want);
    }
}

TEST(XnrObjReply, ArrayDecoding) {
    AxisVarTable table;
    struct Case {
        const char* name;
        uint8_t type;
        int fields;
        std::vector<uint8_t> bytes;
        std::vector<std::string> want;
    };
    std::vector<uint8_t> words32;
    putFrame32(words32, 0x12345678);
    putFrame32(words32, 0xFFFFFFFF);
    std::vector<uint8_t> words64;
    putFrame32(words64, 0xFFFFFFFB); // low half first
    putFrame32(words64, 0xFFFFFFFF);
    putFrame32(words64, 7);
    putFrame32(words64, 0);
    const Case cases[] = {
        {"32-bit, high word first", 2, 2, words32, {"305419896", "-1"}},
        {"16-bit, sign-extended", 1, 3, {0xFE, 0xFF, 0x05, 0x00, 0x00, 0x80}, {"-2", "5", "-32768"}},
        {"64-bit, low half first", 8, 2, words64, {"-5", "7"}},
        {"short answer leaves zeros", 2, 2, {0x00, 0x00, 0x09, 0x00}, {"9", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeWidget w(nullptr, -1, 0, 0, c.fields, &table);
        w.typeCode = c.type;
        // Nothing is bound to this table, so the address is set by hand to let the widget accept
        // replies.
        w.address = 0x100;
        // An older answer must not show through a shorter one.
        std::vector<uint8_t> junk(60, 0x55);
        w.storeRaw(junk);
        // The last case supplies 4 of 8 bytes. The missing element must read 0, so the rest of the
        // buffer has to be cleared; left-over junk would show as 0x55555555.
        w.storeRaw(c.bytes);
        // The value argument is 0 on purpose: with several fields the texts come from the stored
        // bytes, so storeRaw has to run before onReply.
        w.onReply(0, 0);
        ASSERT_EQ(w.shown.size(), c.want.size());
        for (size_t j = 0; j < c.want.size(); ++j) {
            EXPECT_EQ(w.shown[j].text, c.want[j]);
            EXPECT_EQ(w.shown[j].field, static_cast<int>(j));
        }
    }

    // 40 64-bit fields: one block read carries 240 bytes, 30 elements.
    ProbeWidget w(nullptr, -1, 0, 0, 40, &table);
    w.typeCode = 8;
    w.address = 0x100;
    std::vector<uint8_t> block;
    for (int e = 0; e < 30; ++e) {
        putFrame32(block, static_cast<uint32_t>(e));
        putFrame32(block, 0);
    }
    w.storeRaw(block);
    w.onReply(0, 0);
    ASSERT_EQ(w.shown.size(), 40u);
    // Element 29 is the last one the 240 bytes hold. The fields after it must say so in red
    // instead of showing a zero that looks like data.
    EXPECT_EQ(w.shown[29].text, "29");
    EXPECT_EQ(w.shown[30].text, "array ovf");
    EXPECT_EQ(w.shown[30].colour, ColourRed);
    EXPECT_EQ(w.shown[39].text, "array ovf");
}

TEST(XnrObjReply, ErrorsSkippingPagingAndCallbacks) {
    AxisVarTable table;
    RecordingOwner owner;
    // Set before the widget is built, since the widget belongs to the page its owner shows at that
    // time. Moving the owner to page 2 further down is what silences it.
    owner.page = 1;
    ProbeWidget w(&owner, -1, 3, 0, 2, &table);
    w.address = 0x100;
    w.typeCode = 2;
    // Reply codes are filed per slave, so with this override they land in SlaveReplyCodes[4].
    w.slaveOverride = 4;
    int calls = 0;
    w.setChangeCallback([](void* p) { ++*static_cast<int*>(p); }, &calls);

    struct Case {
        int error;
        // Null means that the text comes from comErrorText instead of a fixed string.
        const char* text;
        uint32_t colour;
    };
    // The first three codes show dashes in the normal text colour, so they do not look like a
    // fault, unlike the red communication errors.
    const Case cases[] = {
        {153, "---", XnrObjDefaultTextColour},
        {154, "---", XnrObjDefaultTextColour},
        {157, "---", XnrObjDefaultTextColour},
        {261, "Boot mode", 0x6464},
        {502, nullptr, ColourRed},
        {4, "Com err", ColourRed},
        {507, "Com err", ColourRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        w.shown.clear();
        w.onReply(0, c.error);
        const std::string want = c.text ? c.text : comErrorText(c.error, "", 4, nullptr);
        ASSERT_EQ(w.shown.size(), 2u) << "every field shows the error";
        EXPECT_EQ(w.shown[1].text, want);
        EXPECT_EQ(w.shown[1].colour, c.colour);
        EXPECT_EQ(SlaveReplyCodes[4], c.error);
        EXPECT_EQ(w.lastError, c.error);
        ASSERT_FALSE(owner.states.empty());
        // The owner is told the code together with the slave it came from.
        EXPECT_EQ(owner.states.back(), std::make_pair(c.error, 4));
    }
    EXPECT_EQ(calls, 7) << "the change callback runs after every reply";
    // A good reply clears the slave's code, so an old error does not stay on record.
    w.onReply(0, 0);
    EXPECT_EQ(SlaveReplyCodes[4], 0);
    EXPECT_EQ(calls, 8);
    // notifyChange runs the callback without any reply and sets lastError to -1, a value that none
    // of the replies here produce.
    w.notifyChange();
    EXPECT_EQ(w.lastError, -1);
    EXPECT_EQ(calls, 9);

    // Field mode 0: a good reply goes to derivedUpdate instead of the fields.
    w.fieldMode = 0;
    w.shown.clear();
    // The value is still updated from the reply; just the drawing of the fields is skipped.
    w.onReply(5, 0);
    EXPECT_EQ(w.derived, 1);
    EXPECT_TRUE(w.shown.empty());
    EXPECT_EQ(w.value, 5.0);
    w.fieldMode = 1;

    // After a rebind the next two replies are dropped.
    w.setIndex(-1, 0);
    w.address = 0x100; // the row does not resolve on this unbound table
    w.shown.clear();
    w.onReply(1, 0);
    w.onReply(2, 0);
    EXPECT_TRUE(w.shown.empty());
    w.onReply(3, 0);
    EXPECT_EQ(w.shown.size(), 2u);

    // Pages: live only on the owner's page or on every page.
    owner.page = 2;
    w.shown.clear();
    w.onReply(4, 0);
    EXPECT_TRUE(w.shown.empty());
    w.page = -1;
    w.onReply(4, 0);
    EXPECT_EQ(w.shown.size(), 2u);
    // Suspension wins even over page -1, which would otherwise be live everywhere.
    w.suspended = 1;
    w.shown.clear();
    w.onReply(4, 0);
    EXPECT_TRUE(w.shown.empty());
}

TEST(XnrObjReply, SetActivePostsTheUnitRequestOnChange) {
    AxisVarTable table;
    RecordingOwner owner;
    XNROBJ w(&owner, 25, 9, 0, 1, &table);
    // A widget starts active, so this call changes nothing and must not post.
    w.setActive(1);
    EXPECT_TRUE(owner.posts.empty());
    w.setActive(0);
    ASSERT_EQ(owner.posts.size(), 1u);
    // The message carries the row in wParam and the widget's third constructor argument in lParam,
    // so the receiver can tell which widget changed.
    EXPECT_EQ(owner.posts[0].message, MsgReapplyUnit);
    EXPECT_EQ(owner.posts[0].wParam, 25u);
    EXPECT_EQ(owner.posts[0].lParam, 9);
}

// A widget given no table follows its owner window's, at construction and on
// a rebind; one given a table keeps it.
TEST(XnrObjTable, NoTableTakesTheOwners) {
    AxisVarTable windowTable, ownTable;
    RecordingOwner withTable, withoutTable;
    withTable.table = &windowTable;
    struct Case {
        const char* name;
        RecordingOwner* owner;
        AxisVarTable* given;
        AxisVarTable* want;
    };
    const Case cases[] = {
        {"owner's table", &withTable, nullptr, &windowTable},
        {"own table", &withTable, &ownTable, &ownTable},
        {"owner without a table", &withoutTable, nullptr, nullptr},
        {"no owner", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XNROBJ w(c.owner, 25, 0, 0, 1, c.given);
        EXPECT_EQ(w.table(), c.want);
        // Binding another table first makes the next step meaningful: passing null must then go
        // back to the owner's table, or to none if there is no owner.
        w.rebindTable(&ownTable);
        EXPECT_EQ(w.table(), &ownTable);
        w.rebindTable(nullptr);
        EXPECT_EQ(w.table(), c.owner != nullptr ? c.owner->table : nullptr);
    }
}

TEST(XnrObjReply, ConfirmWriteProtected) {
    plat::ScriptedPrompt prompt;
    // An unprotected variable passes without a box or a beep.
    EXPECT_EQ(confirmWriteProtected(0), 1);
    EXPECT_TRUE(prompt.boxes().empty());
    // One answer is queued for two questions. The first call uses it up and returns 1, the second
    // falls back to Cancel and returns 0.
    prompt.queueAnswer(plat::IdOk);
    EXPECT_EQ(confirmWriteProtected(1), 1);
    EXPECT_EQ(confirmWriteProtected(1), 0) << "Cancel is the default answer";
    ASSERT_EQ(prompt.boxes().size(), 2u);
    const auto box = prompt.boxes()[0];
    EXPECT_EQ(box.caption, "Read only variable");
    EXPECT_EQ(box.text,
              "This variable  is write protected,\nif you press ok then the variable will be overwritten");
    // The button type shares the style word with other flags, so it is masked out before
    // comparing, while the second-button default and topmost are tested as bits.
    EXPECT_EQ(box.style & plat::MbTypeMask, plat::MbOkCancel);
    EXPECT_NE(box.style & plat::MbDefButton2, 0u);
    EXPECT_NE(box.style & plat::MbTopmost, 0u);
    EXPECT_EQ(prompt.beeps(), 2);
}

namespace {

class XnrObjPollTest : public SimNetFixture {
  protected:
    void SetUp() override {
        SimNetFixture::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so without this check the
        // code below would use a network that was not created.
        if (HasFatalFailure()) return;
        table.setNetwork(net.get());
        table.bindAxis(0, "X");
    }
    void TearDown() override {
        // The table outlives TearDown as a member, so it lets go of the network before the base
        // class takes the network down.
        table.setNetwork(nullptr);
        SimNetFixture::TearDown();
    }
    // Waits for the answer posted for `tag` and hands it to the widget as the
    // parameter window does.
    bool deliver(XNROBJ& w) {
        // Answers are matched by tag plus the current base. A rebind changes the base, so an
        // answer to an earlier request no longer matches.
        const uint32_t want = static_cast<uint32_t>(w.tag) + net->requestIdBase();
        NullPoster::Post post{};
        const bool seen = waitUntil([&] {
            // The posts are shared with the code that delivers answers, so the list is read under
            // its mutex, and the match is copied out before the lock is released.
            std::lock_guard g(poster.mutex);
            for (const auto& p : poster.posts)
                if (p.message == MsgAnswer && p.wParam == want) {
                    post = p;
                    return true;
                }
            return false;
        });
        if (!seen) return false;
        AnswerRingEntry entry;
        int index = -1;
        if (!net->takeAnswer(want, static_cast<int>(post.lParam), entry, index) || index != w.tag)
            return false;
        // The bytes must be stored before onReply, which decodes arrays and 64-bit values from
        // them.
        w.storeRaw({entry.payload.data(), static_cast<size_t>(entry.payloadLength)});
        uint32_t v = 0;
        // The 32-bit value is read just from a good answer with at least four bytes; otherwise
        // onReply gets 0 along with the code.
        if (entry.code == 0 && entry.payloadLength >= 4) v = getFrameWord32(entry.payload.data());
        w.onReply(v, entry.code);
        return true;
    }

    RecordingOwner owner;
    AxisVarTable table;
};

} // namespace

TEST_F(XnrObjPollTest, DueTimeGroupsAndPaging) {
    ProbeWidget w(&owner, 0, 1, 0, 1, &table);
    w.bind();
    ASSERT_TRUE(w.resolved());
    EXPECT_EQ(w.address, static_cast<int32_t>(XvelMaxAddr));
    // Divider 4 makes the widget due on every fourth tick, and true makes the very next one count
    // as due.
    w.setRefreshDivider(4, true);
    EXPECT_EQ(w.poll(PollGroupStart), PollJoinGroup) << "due at the next tick";
    const int want[] = {PollNotDue, PollNotDue, PollNotDue, PollJoinGroup, PollNotDue};
    for (int t = 0; t < 5; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(w.poll(PollGroupStart), want[t]);
    }
    // The loop above ended one tick after the widget was due, so two more ticks leave it due on
    // the next poll.
    for (int t = 0; t < 2; ++t)
        w.poll(0);
    // Being refused by another slave's group does not use up the turn: the widget stays due and
    // joins its own group on the next poll.
    EXPECT_EQ(w.poll(1), PollOtherGroup) << "due, but another slave's group";
    EXPECT_EQ(w.poll(0), PollJoinGroup) << "due again on the next tick";

    // With divider 1 the widget is due on every tick, so a PollNotDue below can come only from the
    // page or the suspension.
    w.setRefreshDivider(1, true);
    owner.page = 1;
    EXPECT_EQ(w.poll(PollGroupStart), PollNotDue) << "page 0 is not shown";
    w.page = -1;
    EXPECT_EQ(w.poll(PollGroupStart), PollJoinGroup);
    w.suspended = 1;
    EXPECT_EQ(w.poll(PollGroupStart), PollNotDue);

    ProbeWidget missing(&owner, 3, 2, 0, 1, &table);
    missing.bind();
    EXPECT_FALSE(missing.resolved());
    EXPECT_EQ(missing.poll(PollOwnRequest), PollNotDue);
    // No poll in this test put a read on the wire: joining a group is just reported to the caller,
    // and an unresolved widget sends nothing even when asked for its own request.
    EXPECT_EQ(engine->log().countReceived(CmdRead), 0u);
}

TEST_F(XnrObjPollTest, OwnRequestsReachTheWidget) {
    engine->write32(0, XvelMaxAddr, 1234);
    ProbeWidget w(&owner, 0, 5, 0, 1, &table);
    w.bind();
    // 0 means that a request was sent, so an answer can be awaited.
    ASSERT_EQ(w.poll(PollOwnRequest), 0);
    ComFrame want{};
    buildReadFrame(want, XvelMaxAddr, 0, false);
    ASSERT_TRUE(deliver(w));
    EXPECT_EQ(body(lastRequest(CmdRead)), body(frameBytes(want)));
    ASSERT_EQ(w.shown.size(), 1u);
    EXPECT_EQ(w.shown[0].text, "1234");
    EXPECT_EQ(SlaveReplyCodes[0], 0);

    // A 64-bit widget sends a pair read and keeps the raw value.
    ASSERT_EQ(table.writeDouble(129, -77, 0, 0), 0);
    ProbeWidget w64(&owner, 129, 6, 0, 1, &table);
    w64.bind();
    ASSERT_EQ(w64.poll(PollOwnRequest), 0);
    ASSERT_TRUE(deliver(w64));
    ASSERT_EQ(w64.shown.size(), 1u);
    EXPECT_EQ(w64.shown[0].text, "-77");
    buildReadPairFrame(want, XtargetAddr, 0);
    EXPECT_EQ(body(lastRequest(CmdRead64)), body(frameBytes(want)));

    // A rebind moves the tag range on: the old request's answer is stale.
    const uint32_t base = net->requestIdBase();
    w.bind();
    EXPECT_NE(net->requestIdBase(), base);
}

TEST_F(XnrObjPollTest, ArraysSendBlockReads) {
    const uint8_t stride = table.stride(11);
    // Elements 0 to 7 hold 100 to 107, so a wrong start index or stride shows up in the texts. The
    // widget starts at element 2 and must show 102 to 105.
    for (uint32_t e = 0; e < 8; ++e)
        engine->write32(0, XmaxErrAddr + e * stride, 100 + e);
    ProbeWidget w(&owner, 11, 7, 2, 4, &table);
    w.bind();
    EXPECT_EQ(w.address, static_cast<int32_t>(XmaxErrAddr + 2 * stride)) << "the first element shown";
    ASSERT_EQ(w.poll(PollGroupStart), 0) << "arrays always send their own block read";
    ComFrame want{};
    // Four 32-bit fields make a 16-byte read.
    buildReadBlockFrame(want, XmaxErrAddr + 2 * stride, 0, 16, false);
    ASSERT_TRUE(deliver(w));
    EXPECT_EQ(body(lastRequest(CmdReadBlock)), body(frameBytes(want)));
    ASSERT_EQ(w.shown.size(), 4u);
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(w.shown[static_cast<size_t>(j)].text, std::to_string(102 + j));

    // With no fields there is nothing to read, so the widget must not send an empty block request.
    w.fieldCount = 0;
    EXPECT_EQ(w.poll(PollGroupStart), PollNotDue);

    // 64-bit arrays only on word-addressed cores, and at most 240 bytes.
    ProbeGen onX(&owner, 8, "Xtarget", 0, 0, 2, &table);
    onX.bind();
    EXPECT_EQ(onX.poll(PollGroupStart), PollNotDue);
    // 40 elements of 8 bytes would need 320 bytes. The request is cut to 240, so 30 elements
    // arrive and the last ten fields show the overflow text.
    ProbeGen wide(&owner, 9, "Wd", WSlave, 0, 40, &table);
    wide.bind();
    ASSERT_TRUE(wide.resolved());
    EXPECT_EQ(wide.typeCode, TypeInt64);
    ASSERT_EQ(wide.poll(PollGroupStart), 0);
    buildReadBlockFrame(want, WdAddr, WSlave, 240, false);
    ASSERT_TRUE(deliver(wide));
    EXPECT_EQ(body(lastRequest(CmdReadBlock)), body(frameBytes(want)));
    ASSERT_EQ(wide.shown.size(), 40u);
    EXPECT_EQ(wide.shown[0], "0");
    EXPECT_EQ(wide.shown[39], "array ovf");
}

TEST_F(XnrObjPollTest, BindingByNameAndStates) {
    ProbeGen g(&owner, 1, "Xmax_err[3]", 0, 0, 1, &table);
    g.bind();
    // The index in the name is applied as 3 strides from the array's start.
    EXPECT_EQ(g.address, static_cast<int32_t>(XmaxErrAddr + 3 * table.stride(11)));
    // A widget bound by name has no table row, which -1 records.
    EXPECT_EQ(g.row, -1);
    EXPECT_EQ(g.slave(), 0);
    // A failed lookup leaves the widget unresolved but usable: the next setVariable binds it again
    // and picks up the write protection of the new variable.
    g.setVariable("nosuch", 0);
    EXPECT_FALSE(g.resolved());
    g.setVariable("Xdcc", 0);
    EXPECT_EQ(g.writeProtected, 1);

    // A state resolves to the status word holding its bit.
    ProbeWidget s(&owner, 451, 2, 0, 1, &table);
    s.bind();
    EXPECT_EQ(s.stateCode, 7);
    EXPECT_EQ(s.statusBit, 7);
    EXPECT_EQ(s.address, static_cast<int32_t>(XStatusAddr));
    ProbeGen far(&owner, 3, "under_hv", 0, 0, 1, &table);
    far.bind();
    // Status words hold 16 bits, so state 20 = 16 + 4 lies in the second word at bit 4, one
    // address further on.
    EXPECT_EQ(far.stateCode, 20);
    EXPECT_EQ(far.statusBit, 4);
    EXPECT_EQ(far.address, static_cast<int32_t>(XStatusAddr + 1));
}
