// The caller's wait for the compiler's check file: the file is the verdict,
// a compiler that says it cannot write it ends the wait at once, and only a
// compiler that does neither is waited for until the time-out.
#include "firmware/core/compile_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "temp_dir.h"

TEST(CompileCheckWait, FileFailureOrTimeOut) {
    struct Case {
        const char* name;
        int fileAtTurn;    // the compiler writes the file after this many turns (-1: never)
        int failureAtTurn; // ... or says it cannot, after this many (-1: never)
        CompileCheckWait want;
        int turns;
    };
    const Case cases[] = {
        {"file after three turns", 3, -1, CompileCheckWait::Read, 3},
        {"failure after two turns", -1, 2, CompileCheckWait::Failed, 2},
        {"failure at once", -1, 0, CompileCheckWait::Failed, 0},
        {"a file written after all wins", 1, 1, CompileCheckWait::Read, 1},
        {"nothing: the time-out", -1, -1, CompileCheckWait::TimedOut, CompileCheckLooks},
    };
    test::TempDir dir;
    const std::string path = dir.file("ksldetctres.tmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        int turns = 0;
        setCompileCheckSleep([&](long ms) {
            EXPECT_EQ(ms, CompileCheckTurnMs);
            if (++turns == c.fileAtTurn) std::ofstream(path) << "2\r\n0\r\n\r\n";
        });
        const auto failure = [&] { return c.failureAtTurn >= 0 && turns >= c.failureAtTurn ? ENOSPC : 0; };
        CompileCheck check;
        int error = -1;
        EXPECT_EQ(waitCompileCheck(path, check, failure, error), c.want);
        EXPECT_EQ(turns, c.turns);
        EXPECT_EQ(error, c.want == CompileCheckWait::Failed ? ENOSPC : 0);
        if (c.want == CompileCheckWait::Read) {
            EXPECT_EQ(check.compare, 2);
        }
    }
    setCompileCheckSleep(nullptr);
}
