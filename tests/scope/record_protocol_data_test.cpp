// The session's data: FIFO answers, conditions, settings files and the
// arithmetic of group and command recordings.
#include <gtest/gtest.h>

#include <map>

#include "scope/core/record_conditions.h"
#include "scope/core/record_group.h"
#include "scope/core/record_layout.h"
#include "scope/core/record_settings.h"

namespace {

// Checks the recorder's pure data functions by feeding them hand-built input and comparing exact
// results, with no session or controller involved. A frame builder supplies length and checksum
// for the FIFO decoder, and a stub name lookup stands in for the database when condition lines are
// parsed. The settings tests encode a struct, look at fixed byte offsets and decode it again. The
// last two tests cover group timing and the spread of command variables over sessions. Several
// tests reuse one output object from call to call, so a result left over from an earlier call
// would show up as a failure.
std::vector<uint8_t> recDataTestFrame(std::vector<uint8_t> body) {
    // The length is set before the checksum is appended, so it leaves that byte out: a seven-byte
    // body gives L = 7. The body needs at least two bytes.
    body[1] = static_cast<uint8_t>(body.size());
    uint8_t sum = 0;
    for (uint8_t b : body)
        sum = static_cast<uint8_t>(sum + b);
    body.push_back(sum);
    return body;
}

// Knows one state, "ready" at bit 5 of slave 3, and one variable, which it finds on whatever slave
// is asked. That lets a test tell a wrong slave from an unknown name.
class RecDataTestLookup : public RecNameLookup {
  public:
    int findState(const std::string& name, int slave) const override {
        return name == "ready" && slave == 3 ? 5 : -1;
    }
    bool findVariable(std::string& name, int, int& kind, uint32_t& address) const override {
        // rfind from position 0 matches only at the start, so a non-empty beginning of "position"
        // such as "pos" is accepted.
        if (name.empty() || std::string("position").rfind(name, 0) != 0) return false;
        // The name is also an output: the caller's short form is replaced by the full one, which
        // the condition test expects in cond.name.
        name = "position";
        kind = 3;
        address = 0x1234;
        return true;
    }
};

} // namespace

TEST(RecordData, FifoAnswersOfBothParitiesAndStatuses) {
    RecFifoAnswer a;
    // L odd: payload from byte 3.
    ASSERT_TRUE(decodeFifoAnswer(recDataTestFrame({0xAA, 0, 0x05, 0x34, 0x12, 0x01, 0x00}), a));
    // Words come low byte first: 0x34, 0x12 gives 0x1234.
    EXPECT_EQ(a.words, (std::vector<uint16_t>{0x1234, 0x0001}));
    // L even: a pad byte, payload from byte 4.
    ASSERT_TRUE(decodeFifoAnswer(recDataTestFrame({0xAA, 0, 0x45, 0x00, 0x78, 0x56}), a));
    EXPECT_EQ(a.words, std::vector<uint16_t>{0x5678});
    EXPECT_EQ(a.slaveByte, 0x45);
    for (int status : {RecFifoBufferFull, RecFifoLinkBusy, RecFifoLinkErr, RecFifoBootMode}) {
        SCOPED_TRACE(status);
        // L is 4 here, so the status sits in byte 3, where an even answer has its pad byte, and no
        // payload follows. The words of the answer decoded before must be gone.
        ASSERT_TRUE(decodeFifoAnswer(recDataTestFrame({0xAA, 0, 0x05, static_cast<uint8_t>(status)}), a));
        EXPECT_TRUE(a.words.empty());
        EXPECT_EQ(a.status, status);
    }
    auto bad = recDataTestFrame({0xAA, 0, 0x05, 0x34, 0x12});
    bad.back() ^= 1;
    EXPECT_FALSE(decodeFifoAnswer(bad, a));
    bad = recDataTestFrame({0xAA, 0, 0x05, 0x34, 0x12});
    bad.pop_back();
    EXPECT_FALSE(decodeFifoAnswer(bad, a)); // L beyond the bytes
    EXPECT_EQ(recFifoBlockWords(13), 60);
    EXPECT_EQ(recFifoBlockWords(7), 125);
}

TEST(RecordData, ConditionLines) {
    RecDataTestLookup lookup;
    struct Case {
        const char* line;
        int result;
        int slave;
        int relation;
        float threshold;
    };
    const Case cases[] = {
        {"3^~ready", 0, 3, RecRelStateClear, 0},
        {"3^ready", 0, 3, RecRelStateSet, 0},
        {"~3^ready", 0, 3, RecRelStateClear, 0},
        {"pos>=1.5", 0, 1, RecRelAtLeast, 1.5f},
        {"pos <= -2", 0, 1, RecRelAtMost, -2},
        {"pos<>0", 0, 1, RecRelNotEqual, 0},
        {"pos<3", 0, 1, RecRelBelow, 3},
        {"pos>3", 0, 1, RecRelAbove, 3},
        {"2^pos=4", 0, 2, RecRelEqual, 4},
        {"pos", 10, 1, 0, 0},
        {"x^pos=1", 11, 1, 0, 0},
        {"40^pos=1", 11, 1, 0, 0},
        {"pos=abc", 11, 1, 0, 0},
        {"pos=1 2", 11, 1, 0, 0},
        {"speed=1", 12, 1, 0, 0},
        {"ready", 10, 1, 0, 0}, // a state of slave 3 only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RecCondition cond;
        // The 1 is the slave for lines without a "n^" prefix. Result 10 means no relation was
        // found, 11 a syntax error and 12 an unknown name.
        ASSERT_EQ(parseRecCondition(c.line, 1, lookup, cond), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(cond.slave, c.slave);
        EXPECT_EQ(cond.relation, c.relation);
        // Relies on the order of the relation constants: the comparisons with a threshold lie
        // below RecRelStateSet, the state relations from it upwards.
        if (c.relation < RecRelStateSet) {
            EXPECT_EQ(cond.threshold, c.threshold);
            EXPECT_EQ(cond.address, 0x1234u);
            EXPECT_EQ(cond.name, "position");
        } else {
            EXPECT_EQ(cond.bit, 5);
        }
    }
    EXPECT_TRUE(recConditionHolds(RecRelAtLeast, 1.5, 1.5f));
    EXPECT_FALSE(recConditionHolds(RecRelAbove, 1.5, 1.5f));
    EXPECT_TRUE(recConditionHolds(RecRelNotEqual, 1.0, 1.5f));
}

TEST(RecordData, SettingsFilesHaveTheirGoldenSizesAndClampOnRead) {
    RecWinFile f;
    f.placement[0] = 44;
    f.settings.samples = 1000;
    f.settings.rate = 4;
    f.settings.circular = true;
    f.settings.startEvent = true;
    f.settings.startLine = "pos>=1";
    f.names[0] = "pos";
    f.names[15] = std::string(200, 'x');
    f.slave = 3;
    const auto bytes = encodeRecWinFile(f);
    // Sixteen names of 120 bytes from offset 256 end at 2176, and four bytes for the slave make
    // 2180.
    ASSERT_EQ(bytes.size(), 2180u);
    EXPECT_EQ(bytes[44], 0xE8); // samples 1000
    EXPECT_EQ(bytes[44 + 8], 1);
    EXPECT_EQ(bytes[44 + 10], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 44 + 111)), "pos>=1");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 256)), "pos");
    EXPECT_EQ(bytes[2176], 3);
    RecWinFile back = decodeRecWinFile(bytes);
    // A name field holds 119 characters and a terminating zero, so the 200 are cut.
    EXPECT_EQ(back.names[15], std::string(119, 'x'));
    EXPECT_EQ(back.settings.samples, 1000);
    EXPECT_EQ(back.placement[0], 44);

    RecWinFile odd;
    odd.settings.samples = 3;
    odd.settings.rate = 0;
    odd.slave = 40;
    back = decodeRecWinFile(encodeRecWinFile(odd));
    EXPECT_EQ(back.settings.samples, 10);
    EXPECT_EQ(back.settings.rate, 1);
    EXPECT_EQ(back.slave, 0);
    // A short file keeps the defaults for what it lacks.
    back = decodeRecWinFile(std::span(bytes.data(), 48));
    // The 48 bytes stop before the rate, so the 4 written above is not seen.
    EXPECT_EQ(back.settings.rate, RecDefaultRate);
    EXPECT_EQ(recWinSettingsFileName(4), "rec_win4.sav");

    RecTabFile t;
    t.tabs = 3;
    t.current = 2;
    t.sessions = {0, 9, 2, 0, 0, 0, 0, 0};
    const auto tab = encodeRecTabFile(t);
    ASSERT_EQ(tab.size(), 84u);
    const RecTabFile tb = decodeRecTabFile(tab);
    EXPECT_EQ(tb.tabs, 2); // session 9 is no tab
    // Dropping session 9 closes the gap, so the current tab moves from 2 to 1 and still shows
    // session 2.
    EXPECT_EQ(tb.current, 1);
    EXPECT_EQ(tb.sessions[1], 2);
}

TEST(RecordData, GroupFactorsDividersAndAlignment) {
    std::vector<int> factors;
    int bad = 0;
    long fastest = 0;
    ASSERT_EQ(recGroupFactors({20000.0, 10000.0}, factors, bad, fastest), 0);
    EXPECT_EQ(factors, (std::vector<int>{1, 2}));
    // The member's divider is the group's divided by its factor, 4 / 2 = 2; 3 / 2 is not whole and
    // is refused.
    EXPECT_EQ(recMemberDivider(1, 4, 2), 2);
    EXPECT_EQ(recMemberDivider(1, 3, 2), -1); // error 23
    // 20000 / 15000 is not a whole factor; bad then holds the index of the member that does not
    // fit.
    EXPECT_EQ(recGroupFactors({20000.0, 15000.0}, factors, bad, fastest), 22);
    EXPECT_EQ(bad, 1);
    EXPECT_EQ(fastest, 20000);

    // A member 6 cycles later than the other, divider 3, factor 1: the earlier
    // one drops 2 samples.
    std::vector<RecGroupMember> m(2);
    for (auto& x : m) {
        x.hasResult = true;
        x.divider = 3;
        x.received = x.requested = 100;
    }
    m[0].startTime = 1000;
    m[1].startTime = 1006;
    recAlignGroup(m);
    EXPECT_EQ(m[0].drop, 2);
    EXPECT_EQ(m[1].drop, 0);
    m[1].startTime = 1007;
    m[1].hasResult = m[0].hasResult = true;
    recAlignGroup(m);
    EXPECT_TRUE(m[0].misaligned); // error 18
    // 7 cycles are not a multiple of the divider 3, so no whole number of dropped samples lines
    // the two up.
    EXPECT_EQ(m[0].offset, 7);
    // Start times that wrap still compare by their signed difference.
    m[0] = m[1] = RecGroupMember{true, 0xFFFFFFFEu, 1, 1, 10, 10, false};
    m[1].startTime = 1;
    recAlignGroup(m);
    // From 0xFFFFFFFE to 1 is 3 cycles in 32 bits, and divider 1 makes that 3 samples. A plain
    // unsigned comparison would take the first member for the later one.
    EXPECT_EQ(m[0].drop, 3);
}

TEST(RecordData, CommandVariablesSpreadOverSessions) {
    RecCommandPlan plan;
    std::string msg;
    ASSERT_EQ(planCommandRecording({"1^a", "4^c", "1^b"}, plan, msg), 0);
    // Sessions are given out in the order slaves first appear, so "1^b" goes back to session 0 and
    // takes its next row.
    EXPECT_EQ(plan.sessionSlaves, (std::vector<int>{1, 4}));
    EXPECT_EQ(plan.vars[1].session, 1);
    EXPECT_EQ(plan.vars[2].session, 0);
    EXPECT_EQ(plan.vars[2].row, 1);
    ASSERT_EQ(planCommandRecording({"x"}, plan, msg), 0);
    EXPECT_EQ(plan.vars[0].slave, 0);
    EXPECT_EQ(planCommandRecording({"32^x"}, plan, msg), 1);
    EXPECT_EQ(msg, "slave id=32 is out of range 0..31 in variable 32^x");
    std::vector<std::string> nine, ten;
    for (int s = 0; s < 10; ++s)
        (s < 9 ? nine : ten).push_back(std::to_string(s) + "^v");
    // Slaves 0 to 8 go in front of slave 9, which makes ten different slaves, one over the limit.
    ten.insert(ten.begin(), nine.begin(), nine.end());
    ASSERT_EQ(planCommandRecording(nine, plan, msg), 0);
    EXPECT_EQ(plan.sessionSlaves.size(), 9u); // all nine sessions take part
    EXPECT_EQ(planCommandRecording(ten, plan, msg), 1);
    EXPECT_EQ(msg, "Too mach different slaves, maximum is 9");
}
