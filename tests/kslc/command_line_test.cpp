// The compiler's command line: both forms, short tails and the argument
// vector it travels in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kslc/kslc_services.h"

// Each row gives a line and the whole struct wanted from it. Fields that a short tail does not
// reach stay 0 or empty: "*main* 1 *db* *s.xnr* 77" fills the thread id and leaves pack and slave
// at 0.
TEST(KslcCommandLine, ParsesBothFormsAndShortTails) {
    struct Case {
        const char* line;
        KslcCommandLine want;
    };
    const std::vector<Case> cases = {
        {"*my prog/main.ksl* 2 *x y/db* *sys tem.xnr* 1234 1 3",
         {"my prog/main.ksl", 2, "x y/db", "sys tem.xnr", 1234, 1, 3}},
        {"*main* 1 *db* *s.xnr* 77", {"main", 1, "db", "s.xnr", 77, 0, 0}},
        {"*main* 1 *db* *s.xnr* 77 1", {"main", 1, "db", "s.xnr", 77, 1, 0}},
        {"*main* 4 *db* *s.xnr*", {"main", 4, "db", "s.xnr", 0, 0, 0}},
        {"*main* 4 *db*", {"main", 4, "db", "", 0, 0, 0}},
        {"*main* 3 *db* *s.xnr 5 0 1", {"main", 3, "db", "", 0, 0, 0}}, // missing closing '*'
        {"*main* x *db* *s.xnr* 5", {"main", 0, "", "", 0, 0, 0}},      // bad mode
        {"*main 2", {"", 0, "", "", 0, 0, 0}},
        {"main.ksl 5 /db sys.xnr 99 1 -1", {"main.ksl", 5, "/db", "sys.xnr", 99, 1, -1}},
        {"main", {"main", 0, "", "", 0, 0, 0}},
        {"main 2 /db", {"main", 2, "/db", "", 0, 0, 0}},
        {"main 2 /db s.xnr 5 x 7", {"main", 2, "/db", "s.xnr", 5, 0, 0}},
        {"  *m* -1 *d* *f* 0 0 -1", {"m", -1, "d", "f", 0, 0, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        KslcCommandLine got;
        // A malformed tail still parses as true. With a bad mode the main source is kept and the
        // rest stays empty, and "*main 2" gives no field at all.
        ASSERT_TRUE(parseKslcCommandLine(c.line, got));
        EXPECT_EQ(got.mainSource, c.want.mainSource);
        EXPECT_EQ(got.mode, c.want.mode);
        EXPECT_EQ(got.dbDir, c.want.dbDir);
        EXPECT_EQ(got.dbFile, c.want.dbFile);
        EXPECT_EQ(got.threadId, c.want.threadId);
        EXPECT_EQ(got.pack, c.want.pack);
        EXPECT_EQ(got.slave, c.want.slave);
    }
    KslcCommandLine none;
    EXPECT_FALSE(parseKslcCommandLine("   ", none));
}

TEST(KslcCommandLine, RoundTripThroughTheArgumentVector) {
    const KslcCommandLine line{"a b/main prog.ksl", 3, "/x y/db dir/", "sys tem.xnr", 4321, 1, 7};
    // This program path holds a blank and is written without '*', so splitting this text would cut
    // the path in two. That is why the split uses the plain name "kslc" and this text is only
    // searched.
    const std::string text = formatKslcCommandLine("/opt/k slc", line);
    // The program path is the caller's business; the rest splits at blanks outside '*'.
    const std::vector<std::string> args = splitKslcArguments(formatKslcCommandLine("kslc", line));
    // The program name and seven fields. Blanks between two '*' do not split, and the '*' stay in
    // the arguments.
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[1], "*a b/main prog.ksl*");
    EXPECT_EQ(args[3], "*/x y/db dir/*");
    // These pointers refer to the strings in args, which must stay alive and unchanged until the
    // join is done.
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    KslcCommandLine back;
    // The parser takes the first word as the main source, so the join has to leave out argv[0] for
    // the fields to match.
    ASSERT_TRUE(parseKslcCommandLine(joinKslcArguments(static_cast<int>(argv.size()), argv.data()), back));
    EXPECT_EQ(back.mainSource, line.mainSource);
    EXPECT_EQ(back.mode, line.mode);
    EXPECT_EQ(back.dbDir, line.dbDir);
    EXPECT_EQ(back.dbFile, line.dbFile);
    EXPECT_EQ(back.threadId, line.threadId);
    EXPECT_EQ(back.pack, line.pack);
    EXPECT_EQ(back.slave, line.slave);
    EXPECT_NE(text.find("/opt/k slc *a b/main prog.ksl* 3"), std::string::npos);
}
