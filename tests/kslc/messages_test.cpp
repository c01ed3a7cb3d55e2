// The compiler's message lines in the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ksl_test_files.h"
#include "kslc/core/comfile.h"
#include "temp_dir.h"

namespace {

// Tests report through c and then take the whole log from text(). The member order matters: dir
// comes first because the initializer of c already uses its path, and tokens lives as long as c,
// which is given its address.
struct MsgLog {
    test::TempDir dir;
    COMFILE c{dir.path(), "main.ksl"};
    TOKEN1 tokens;
    MsgLog() {
        c.sourceFiles = {"/p/main.ksl", "/p/sub/inc.ksl"};
        // Tokens count from 0: x is 0, = is 1 and foo is 2. The cases that pass 2 as a token index
        // and expect 'foo' depend on this line.
        tokens.tokenize("x = foo + 1");
        c.messageTokens = &tokens;
        c.openLog(dir.file("t.log"));
    }
    // Closes the log before reading it, so the file is complete. Call it last, after all reports
    // of the test.
    std::string text() {
        c.closeLog();
        return kslReadFile(dir.file("t.log"));
    }
};

} // namespace

// Compares the whole log and not a part of it, so a stray header or a missing CR LF fails as well.
TEST(KslMessages, LineBytesPerArgumentKind) {
    struct Case {
        int code;
        long arg;
        long number;
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        // the token's name (token 2 is "foo"), or a name passed directly
        {6, 2, 0, "", "@@00LINE 12 :Not recognized variable/state/command/procedure 'foo'\r\n"},
        {9, 0, 0, "given", "@@00LINE 12 :Not recognized variable 'given'\r\n"},
        // a name and a slave; slave 0 is the master
        {11, 2, 3, "", "@@00LINE 12 :Variable 'foo' not belong to slave 3\r\n"},
        {11, 2, 0, "", "@@00LINE 12 :Variable 'foo' not belong to master \r\n"},
        {59, 0, 4, "st", "@@00LINE 12 :'Not recognized state 'st' in slave 4 \r\n"},
        {351, 0, 7, "", "@@00LINE 12 :Slave 7 not defined\r\n"},
        // characters
        {5, '?', 0, "", "@@00LINE 12 :Not recognized character '?' \r\n"},
        {90, 0, 0, "", "@@00LINE 12 : Missing '<' \r\n"},
        // limits given by the caller and fixed ones
        {34, 512, 0, "", "@@00LINE 12 :Memory space for user variables overflow  512 lwords\r\n"},
        {18, 4000, 0, "", "@@00 Program to mach big (limit=4000), compiling stop\r\n"},
        {109, 0, 0, "", "@@00LINE 12 :Too mach massages , limit is 1000 \r\n"},
        {20, 0, 0, "", "@@00 Num of labels exec limit(600), compiling stop\r\n"},
        {66, 0, 0, "", "@@00LINE 12 :Too mach constants (limit is 40) \r\n"},
        // parameter numbers and names
        {75, 2, 0, "", "@@00LINE 12 :Not allowed indexed variable in print, parameter 2 \r\n"},
        {422, 3, 0, "proc", "@@00LINE 12 :Mismatch type of parameter 3  in procedure 'proc'\r\n"},
        {413, 0, 0, "pr", "@@00LINE 12 :Not found procedure 'pr'\r\n"},
        {516, 0, 0, "bytesep",
         "@@00LINE 12 :Not allowed assignment to slave variable in 'bytesep' function\r\n"},
        // versions
        {520, 19, 12, "bitset", "@@00LINE 12 :Not support 'bitset' in KSL version: 12, need version 19+\r\n"},
        {523, 0, 9, "", "@@00LINE 12 :This syntax support only in KSL version: 9+\r\n"},
        // fixed names and paths
        {0, 0, 0, "", "@@00   Cant open source file 'kslsource.tmp' \r\n"},
        {1, 0, 0, "/p/out.txt", "@@00   Cant write to file '/p/out.txt' \r\n"},
        {106, 0, 0, "", "@@00Slave num should be defined before any command\r\n"},
        // without CR LF
        {82, 0, 0, "", "@@00LINE 12 :'Fail to allocate user variables, compiling stop"},
        {83, 0, 0, "", "@@00LINE 12 :'Memory fail when allocate user variables, compiling stop"},
        // their own prefix: the record's file, line and name
        {24, 40, 1, "lab", "@@01LINE 40 :not found label 'lab' ( /p/sub/inc.ksl ) \r\n"},
        {423, 41, 0, "pp", "@@00LINE 41 :not found body of procedure 'pp' ( /p/main.ksl ) \r\n"},
        // warnings
        {10000, 0, 0, "lab", "warning: no reference to label 'lab'\r\n"},
        {10003, 2, 0, "", "warning: Command 'foo' is obsolate, remove it\r\n"},
        {10004, 0, 0, "", "warning: not defined USER_VAR_ARRAY array for user variables\r\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        // A new log for each case keeps the counters at their start, so exactly one of them must
        // read 1 afterwards.
        MsgLog log;
        log.c.currentLine = 12;
        log.c.reportError(k.code, k.arg, k.number, k.text);
        EXPECT_EQ(log.text(), k.line);
        // Codes from 10000 up are warnings, those below are errors.
        EXPECT_EQ(log.c.errorCount, k.code < 10000 ? 1 : 0);
        EXPECT_EQ(log.c.warningCount, k.code < 10000 ? 0 : 1);
    }
}

// A header is written only when the file or the procedure differs from that of the message before,
// so repeated reports in one place add none.
TEST(KslMessages, HeadersOncePerChange) {
    MsgLog log;
    auto& c = log.c;
    c.currentLine = 3;
    c.reportError(14);
    // The file index alone changes here: the log gets a FILE header, and the prefix turns from
    // @@00 to @@01.
    c.currentFile = 1;
    c.reportError(14);
    c.reportError(10000, 0, 0, "l1");
    c.inProcedure = true;
    c.procedureName = "pr";
    c.reportError(14);
    c.reportError(14);
    // Still inside a procedure, but under another name, which is enough for a new header.
    c.procedureName = "p2";
    c.reportError(14);
    // Procedure and file change together. The FILE header comes first, then the Main line that
    // marks the return to code outside procedures.
    c.inProcedure = false;
    c.currentFile = 0;
    c.reportError(14);
    c.reportError(10002, 0, 0, "p3");
    EXPECT_EQ(log.text(), "@@00LINE 3 :Syntax error \r\n"
                          ".........FILE: /p/sub/inc.ksl \r\n"
                          "@@01LINE 3 :Syntax error \r\n"
                          "warning: no reference to label 'l1'\r\n"
                          "--- Procedure: pr \r\n"
                          "@@01LINE 3 :Syntax error \r\n"
                          "@@01LINE 3 :Syntax error \r\n"
                          "--- Procedure: p2 \r\n"
                          "@@01LINE 3 :Syntax error \r\n"
                          ".........FILE: /p/main.ksl \r\n"
                          "--- Main\r\n"
                          "@@00LINE 3 :Syntax error \r\n"
                          "warning: Procedure 'p3' not implemented\r\n");
    // Code 14 was reported six times; headers are not counted.
    EXPECT_EQ(c.errorCount, 6);
    EXPECT_EQ(c.warningCount, 2);
}

TEST(KslMessages, ErrorAfterTheTwoHundredthStopsTheLog) {
    MsgLog log;
    auto& c = log.c;
    // The error of round 201 stops the log, so the warning of that round is already dropped. That
    // leaves 201 errors but 200 warnings, and rounds 202 to 205 change nothing.
    for (int i = 1; i <= 205; ++i) {
        c.currentLine = i;
        c.reportError(14);
        c.reportError(10000, 0, 0, "w");
    }
    const std::string text = log.text();
    // The error that exceeds the limit is still written, followed by the stop line as the last
    // one.
    const std::string tail = "@@00LINE 201 :Syntax error \r\n@@00 Too mach errors, compilation stop \r\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_TRUE(c.stopped);
    EXPECT_EQ(c.errorCount, 201);
    EXPECT_EQ(c.warningCount, 200);
}

// openLog is not called here, so reports must reach the counters without creating a file.
TEST(KslMessages, WithoutLogNothingIsWrittenButErrorsCount) {
    test::TempDir dir;
    COMFILE c(dir.path(), "main.ksl");
    c.reportError(14);
    c.reportError(10000, 0, 0, "x");
    EXPECT_EQ(c.errorCount, 1);
    EXPECT_EQ(c.warningCount, 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
