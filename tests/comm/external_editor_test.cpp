// The external code editor link against the stand-in as the editor.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "comm/external_editor.h"
#include "comm/ksl_launch.h"
#include "platform/sys/named_event.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/standin_client.h"

TEST(ExternalEditor, RoutineLineSearch) {
    test::TempDir dir;
    const std::string file = dir.file("code.asm");
    {
        // A long line before the routine must not shift the count.
        std::ofstream(file) << "start:\n"
                            << std::string(900, 'x') << "\r\n  call filt1;\n\nfilt1: nop\nfilt1: again\n";
    }
    struct Case {
        const char* routine;
        long line;
    };
    for (const Case& k : {Case{"filt1", 5}, Case{"start", 1}, Case{"filt", 0}, Case{"missing", 0}}) {
        SCOPED_TRACE(k.routine);
        EXPECT_EQ(findRoutineLine(file, k.routine), k.line);
    }
    EXPECT_EQ(findRoutineLine(dir.file("absent.asm"), "filt1"), 0);
}

TEST(ExternalEditor, OneStartPerBlockLineJumpAndCloseWithTheBlock) {
    test::TempDir dir;
    const test::ScopedEnv session("KESTRA_SESSION", "exted" + std::to_string(::getpid()));
    const std::string log = dir.file("editor.log");
    const test::ScopedEnv options("STANDIN_OPTIONS", "--log " + log + " --receive --set-event " +
                                                         std::string(KslEditorEvent) + " --exit-after 60000");
    // A name with a blank and a quote stays one argument; the path is made
    // full in the slave directory, which is also the editor's directory.
    const std::string name = "my \"code\".asm";
    { std::ofstream(dir.file(name)) << "; header\nroutine1:\n"; }
    int pid = 0;
    {
        ExternalEditorLink link;
        link.readyWaitMs = 30000; // a loaded machine; the handshake ends the wait
        ASSERT_EQ(link.open(test::standinPath(), name, dir.path(), "routine1"), 1);
        pid = link.slot.processId;
        ASSERT_TRUE(test::waitForLine(log, "msg 2024", 30000));
        const std::string start = test::findLine(log, "start");
        EXPECT_NE(start.find("cwd=" + dir.path() + " args=" + dir.path() + "/" + name), std::string::npos)
            << start;
        EXPECT_EQ(start.substr(start.size() - name.size() - 1), "/" + name) << start;
        EXPECT_EQ(test::findLine(log, "msg 2024").rfind("msg 2024 -1 2 ", 0), 0u)
            << test::findLine(log, "msg 2024");
        // The editor's ready signal was passed on.
        plat::NamedEvent ready;
        ASSERT_TRUE(ready.open(KslEditorEvent, false));
        EXPECT_EQ(ready.wait(0), plat::WaitResult::Signalled);
        // The second request only brings the running editor up.
        EXPECT_EQ(link.open(test::standinPath(), name, dir.path(), "routine1"), 0);
        ASSERT_TRUE(test::waitForLine(log, "msg 2026", 30000));
        EXPECT_EQ(test::findLine(log, "msg 2026").rfind("msg 2026 " + std::to_string(::getpid()) + " 0 ", 0),
                  0u);
        EXPECT_EQ(test::countLines(log, "start"), 1);
    }
    EXPECT_TRUE(test::waitForLine(log, "msg 2033", 30000));
    EXPECT_TRUE(test::waitReaped(pid, 30000));
    plat::NamedEvent::remove(KslEditorEvent);
}

TEST(ExternalEditor, WithoutTheRoutinesLineNoJumpIsSent) {
    test::TempDir dir;
    const test::ScopedEnv session("KESTRA_SESSION", "exted2" + std::to_string(::getpid()));
    const std::string log = dir.file("editor.log");
    const test::ScopedEnv options("STANDIN_OPTIONS", "--log " + log + " --receive --set-event " +
                                                         std::string(KslEditorEvent) + " --exit-after 60000");
    {
        ExternalEditorLink link;
        link.readyWaitMs = 30000;
        ASSERT_EQ(link.open(test::standinPath(), "absent.asm", dir.path(), "routine1"), 1);
        ASSERT_TRUE(test::waitForLine(log, "ready", 30000));
    }
    ASSERT_TRUE(test::waitForLine(log, "msg 2033", 30000));
    EXPECT_EQ(test::countLines(log, "msg 2024"), 0);
    plat::NamedEvent::remove(KslEditorEvent);
}
