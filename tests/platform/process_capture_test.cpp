// Running a program with its output captured: variables set for the child
// only, the tick per period, the output counted beyond what is kept, and the
// kill of a child that outlives its time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/sys/process.h"

TEST(ProcessCapture, EnvironmentTicksOutputAndTimeOut) {
    {
        SCOPED_TRACE("a variable for the child only");
        plat::CaptureOptions o;
        o.environment = {{"KESTRA_CAPTURE_PROBE", "a b\"c"}, {"HOME", "/nowhere"}};
        const plat::CapturedResult r =
            plat::runCaptured({"sh", "-c", "printf '%s|%s' \"$KESTRA_CAPTURE_PROBE\" \"$HOME\""}, o);
        EXPECT_EQ(r.run, plat::CapturedRun::Ended);
        EXPECT_EQ(r.output, "a b\"c|/nowhere");
        EXPECT_EQ(std::getenv("KESTRA_CAPTURE_PROBE"), nullptr);
    }
    {
        SCOPED_TRACE("output beyond what is kept is drained and counted");
        plat::CaptureOptions o;
        o.maxOutput = 100;
        const plat::CapturedResult r = plat::runCaptured({"sh", "-c", "head -c 200000 /dev/zero"}, o);
        EXPECT_EQ(r.run, plat::CapturedRun::Ended);
        EXPECT_EQ(r.output.size(), 100u);
        EXPECT_EQ(r.outputBytes, 200000u);
    }
    {
        SCOPED_TRACE("a child still running is killed; the periods tick meanwhile");
        plat::CaptureOptions o;
        o.timeoutMs = 300;
        o.tickMs = 40;
        int ticks = 0;
        o.tick = [&] { ++ticks; };
        const auto start = std::chrono::steady_clock::now();
        const plat::CapturedResult r = plat::runCaptured({"sleep", "600"}, o);
        EXPECT_EQ(r.run, plat::CapturedRun::TimedOut);
        // Ended by the kill, long before the child's own end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_GE(ticks, 1);
        EXPECT_LE(ticks, 8); // a tick a period, not a busy loop
    }
    {
        plat::CaptureOptions o;
        EXPECT_EQ(plat::runCaptured({"/nonexistent/tool"}, o).run, plat::CapturedRun::StartFailed);
    }
}
