/*
 * Checks how communication codes become the texts a user reads, and how the codes that come back
 * from starting a function become theirs. A code goes in with a variable name, a slave number and
 * optionally a name source and a text table; the text comes back as a string or in a caller's
 * buffer of ComErrorTextSize bytes. The lookup works on the code without its high flag bits, fills
 * in the name and slave where the text has a place for them, and marks a relayed error with a
 * trailing " R". The function-start variant differs in that it may have no text for a code, and
 * then leaves the caller's text alone. The cases share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "comm/com_error_text.h"

namespace {

// Stands in for the driver's database and knows a single slave, 3, so that both outcomes of the
// lookup can be reached: 3 gives "AXIS(3)" in a text, any other number falls back to "slave N".
class FakeDatabase : public SlaveNameSource {
  public:
    bool slaveName(int slave, std::string& name) const override {
        auto it = names.find(slave);
        // An unknown slave returns false and leaves name as it was, so the caller has to go by the
        // result and not by the string.
        if (it == names.end()) return false;
        name = it->second;
        return true;
    }
    std::map<int, std::string> names{{3, "AXIS"}};
};

// The defaults match the values written into the big table below, "pos" and slave 3. With db left
// null, the slave appears as "slave 3", never as a name.
std::string text(int code, const std::string& name = "pos", int slave = 3,
                 const SlaveNameSource* db = nullptr) {
    return comErrorText(code, name, slave, db);
}

} // namespace

// Walks the whole table: every code with its text, name "pos", slave 3, no driver.
TEST(ComErrorText, EveryCodeOfTheTable) {
    // Texts are compared character for character, so spelling, capitals, double spaces and the
    // trailing space of 600 all count. The short texts from 1 and the long ones from 101 are
    // separate lists, not one list shifted by 100: 14 is "Byte err" but 114 is "Answer size
    // Error". Codes 22, 412 and 1001 have no entry of their own and show the default, "Error" and
    // the number.
    const struct {
        int code;
        const char* want;
    } cases[] = {
        {0, "OK"},
        {1, "read Fail"},
        {2, "Wait Fail"},
        {3, "Frame Err"},
        {4, "No Ans"},
        {5, "Csum Err"},
        {6, "Size Err"},
        {7, "Parity Err"},
        {8, "Over Run"},
        {9, "Buf Ovf"},
        {10, "Frm Err"},
        {11, "Abort"},
        {12, "Net sync err"},
        {13, "Can Err"},
        {14, "Byte err"},
        {15, "start err"},
        {16, "master boot"},
        {17, "ecat err"},
        {18, "ecat tst"},
        {19, "Ethernet err"},
        {20, "Ecat_tout"},
        {21, "usb err"},
        {22, "Error 22"},
        {31, "Slave number out of range: 0...31"},
        {101, "Read Fail"},
        {102, "Wait Fail"},
        {103, "Frame Error"},
        {104, "No Ans"},
        {105, "Check Sum Error"},
        {106, "Size out range"},
        {107, "Parity Error"},
        {108, "Over Run error"},
        {109, "Buffer over flow"},
        {110, "Frame error"},
        {111, "--Abort--"},
        {112, "Net Sync Err"},
        {113, "Can error"},
        {114, "Answer size Error"},
        {115, "Start byte err"},
        {116, "Master Boot"},
        {117, "ethercat err"},
        {118, "Ethernet error"},
        {119, "No ethercat communication"},
        {120, "Ethercat timeout"},
        {121, "USB error"},
        {151, "Communication Fifo Full"},
        {152, "Size Transmite Error"},
        {153, "Communication is not available"},
        {154, "No connection to remote side"},
        {155, "Local communication  blocked"},
        {156, "Communication Fail"},
        {157, "No connection to remote side via ethernet"},
        {158, "Ethercat slave not respond"},
        {159, "No usb connection"},
        {201, "Unrecognized variable 'pos' in slave 3"},
        {202, "slave 3 is not defined in cnf file"},
        {203, "The list contain one or more unrecognized variable(s) in slave 3"},
        {204, "variable 'pos' is not short type"},
        {220, "Variable 'pos' is not a 64 bit type"},
        {221, "Variable 'pos' is a 64 bit type"},
        {251, "Unrecognized function 'pos' in slave 3"},
        {252, "slave 3 is not defined in cnf file"},
        {260, "'pos' not running in slave 3"},
        {261, "slave 3 is in BOOT mode"},
        {262, "Task number out of range"},
        {263, "slave 3 is NOT in BOOT mode"},
        {270, "Write buffer denied"},
        {271, "Buffer size to set out of range"},
        {272, "Read variable denied"},
        {273, "Number of vars out of range: 1...20"},
        {274, "Expexted answer length too big"},
        {275, "Support only array access type 16/32 bit"},
        {276, "Support only array access of internal memory"},
        {300, "Scope restart"},
        {301, "Scope support only 2 variables"},
        {412, "Error 412"},
        {500, "Link Busy"},
        {501, "No Support"},
        {502, "Master Boot"},
        {503, "No Slave"},
        {504, "Link Busy"},
        {505, "Slave Error"},
        {506, "Access denied"},
        {507, "Unknown core type"},
        {525, "Server Busy"},
        {600, "State number out of range "},
        {601, "Unrecognized state 'pos' in slave 3"},
        {602, "slave 3 is not defined in cnf file"},
        {651, "No support id Communication command"},
        {801, "Extra parameters"},
        {802, "Missing parameters"},
        {803, "Unrecognized command 'pos'"},
        {1000, "Communication driver is NULL"},
        {1001, "Error 1001"},
    };
    for (const auto& c : cases) {
        // Adds the code to a failure message, since the loop reports the same source position for
        // each row.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(text(c.code), c.want);
    }
}

TEST(ComErrorText, HighBits) {
    // The flags are taken off before the lookup. 16777217 is 0x01000001, that is bit 24 plus code
    // 1, and reads as plain code 1. Bit 30 adds " R" after the finished text, even after a default
    // one, and the two bits can be set together.
    const struct {
        const char* name;
        int code;
        const char* want;
    } cases[] = {
        {"bit 30 marks the relay", ComRemoteFlag | 4, "No Ans R"},
        {"bit 30 on a default text", ComRemoteFlag | 412, "Error 412 R"},
        {"bit 24 is ignored", 16777217, "read Fail"},
        {"bits 24 and 30", ComRemoteFlag | 0x01000000 | 151, "Communication Fifo Full R"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(c.code), c.want);
    }
}

TEST(ComErrorText, SlaveTextFromTheDatabase) {
    FakeDatabase db;
    EXPECT_EQ(text(201, "pos", 3, &db), "Unrecognized variable 'pos' in AXIS(3)");
    // The name can be empty here because the text of 261 only has a place for the slave.
    EXPECT_EQ(text(261, "", 3, &db), "AXIS(3) is in BOOT mode");
    // A slave the database does not know is named by its number.
    EXPECT_EQ(text(201, "pos", 5, &db), "Unrecognized variable 'pos' in slave 5");
}

TEST(ComErrorText, AxlinkTableNames506Differently) {
    // The table argument changes the text of 506 alone among the codes tried here; 505 reads the
    // same as in the big table. The relay mark is added whichever table supplied the text.
    EXPECT_EQ(comErrorText(506, "", 0, nullptr, ComTextTable::Axlink), "Invalid addr");
    EXPECT_EQ(comErrorText(506, "", 0, nullptr, ComTextTable::Kestra), "Access denied");
    EXPECT_EQ(comErrorText(ComRemoteFlag | 506, "", 0, nullptr, ComTextTable::Axlink), "Invalid addr R");
    EXPECT_EQ(comErrorText(505, "", 0, nullptr, ComTextTable::Axlink), "Slave Error");
}

// Names of any length reach the text through "%s"; the buffer must hold.
TEST(ComErrorText, LongNameIsCutToTheBuffer) {
    // Uncut, the text would be 23 characters before the name, 400 of name and 12 after it, 435 in
    // all, so it must be cut inside the name.
    std::string name(400, 'n');
    // The 16 extra bytes behind the real buffer size are a guard zone; filled with 'x', they show
    // a write past the end.
    char buf[ComErrorTextSize + 16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(comErrorText(201, name.c_str(), 3, buf, nullptr), 201);
    // The last byte of the buffer is kept for the terminator, so the longest text is one character
    // shorter than ComErrorTextSize.
    EXPECT_EQ(std::strlen(buf), ComErrorTextSize - 1);
    EXPECT_EQ(std::string(buf, 23), "Unrecognized variable '");
    EXPECT_EQ(buf[ComErrorTextSize], 'x'); // nothing beyond the 256 bytes
    // The string form obeys the same limit as the buffer form, also with the relay flag set.
    EXPECT_EQ(comErrorText(ComRemoteFlag | 201, name, 3, nullptr).size(), ComErrorTextSize - 1);
}

TEST(ComErrorText, NullNameInBuffer) {
    char buf[ComErrorTextSize];
    // A null name counts as an empty one, which leaves just the two quotes in the text.
    comErrorText(204, nullptr, 0, buf, nullptr);
    EXPECT_STREQ(buf, "variable '' is not short type");
}

TEST(RunFuncErrorText, Codes) {
    // Codes from 800 up are the general codes plus 300: 803 gives the text of 503, and 901 that of
    // 601. They do not mean what the same numbers mean to comErrorText, where 801 is "Extra
    // parameters". Of the 700s listed, 702, 704 and 705 have texts of their own. An unshifted 500
    // has no text here, though the general table has one.
    const struct {
        int code;
        const char* want; // null: text left unchanged
    } cases[] = {
        {702, "No task is in idle"},
        {704, "Can't run in BOOT mode"},
        {705, "Not supported yet"},
        {700, nullptr},
        {701, nullptr},
        {703, nullptr},
        {706, nullptr},
        {799, nullptr},
        {800, "Link Busy"},
        {803, "No Slave"},
        {806, "Access denied"},
        {825, "Server Busy"},
        {801, "No Support"},
        {802, "Master Boot"},
        {901, "Unrecognized state '' in slave 7"}, // 601, named without a driver
        {500, nullptr},
        {0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Both outputs start with a known text, so that "left alone" can be told from "emptied".
        std::string t = "unchanged";
        char buf[ComErrorTextSize] = "unchanged";
        runFuncErrorText(c.code, 7, buf);
        // The string form returns whether it found a text; both forms must agree on the text
        // itself.
        EXPECT_EQ(runFuncErrorText(c.code, 7, t), c.want != nullptr);
        EXPECT_EQ(t, c.want != nullptr ? c.want : "unchanged");
        EXPECT_STREQ(buf, c.want != nullptr ? c.want : "unchanged");
    }
}
