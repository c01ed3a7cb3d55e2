#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/sys/last_error.h"
#include "platform/sys/process.h"
#include "platform/sys/runtime_dir.h"
#include "platform/sys/thread_messages.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "tests/tools/standin_client.h"

namespace {

// Any kind of file (fileExists sees regular files only, not sockets).
bool present(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symlink still counts as present. Any lstat
    // failure reads as absent.
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(ThreadMessageFormat, FieldByFieldLittleEndian) {
    auto bytes = plat::encodeThreadMessage(0x11223344u, -2, 0x0102030405060708LL);
    // 4 bytes of msg, then 8 each of wParam and lParam, with no padding between them. The -2 is
    // sign-extended to 64 bits: FE followed by seven FF.
    const std::array<uint8_t, 20> golden = {0x44, 0x33, 0x22, 0x11, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(bytes, golden);
    plat::ThreadMessage m;
    ASSERT_TRUE(plat::decodeThreadMessage(bytes.data(), bytes.size(), m));
    EXPECT_EQ(m.msg, 0x11223344u);
    EXPECT_EQ(m.wParam, -2);
    EXPECT_EQ(m.lParam, 0x0102030405060708LL);
    // Only exactly 20 bytes decode. Size 21 claims one byte more than the array holds, so the
    // length has to be refused before the data is read that far.
    for (size_t size : {size_t{0}, size_t{19}, size_t{21}}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(plat::decodeThreadMessage(bytes.data(), size, m));
    }
}

class ThreadMessages : public ::testing::Test {
  protected:
    // A fatal failure here makes gtest skip the test body, so the tests can count on an open
    // endpoint.
    void SetUp() override { ASSERT_TRUE(endpoint.open()); }
    plat::ThreadMessageEndpoint endpoint;
    test::TempDir dir;
};

TEST_F(ThreadMessages, ReceiverSeesTheSenderPid) {
    int pid = test::startStandin({"--post", std::to_string(::getpid()), "2040", "5", "-6"});
    ASSERT_GT(pid, 0);
    plat::ThreadMessage m;
    ASSERT_EQ(endpoint.receive(m, 5000), plat::WaitResult::Signalled);
    EXPECT_EQ(m.msg, 2040u);
    EXPECT_EQ(m.wParam, 5);
    EXPECT_EQ(m.lParam, -6);
    EXPECT_EQ(m.senderPid, pid);
    EXPECT_EQ(m.senderUid, ::geteuid());
    plat::ChildProcess(pid).waitFor(5000);
}

TEST_F(ThreadMessages, EchoAndCloseRequest) {
    std::string log = dir.file("log");
    int pid = test::startStandin({"--log", log, "--receive", "--echo"});
    ASSERT_GT(pid, 0);
    plat::ChildProcess child(pid);
    ASSERT_TRUE(test::waitForLine(log, "ready"));
    ASSERT_TRUE(plat::postThreadMessage(pid, 1234, 42, -7));
    plat::ThreadMessage m;
    ASSERT_EQ(endpoint.receive(m, 5000), plat::WaitResult::Signalled);
    EXPECT_EQ(m.msg, 1234u);
    EXPECT_EQ(m.wParam, 42);
    EXPECT_EQ(m.lParam, -7);
    EXPECT_EQ(m.senderPid, pid);
    EXPECT_EQ(test::findLine(log, "msg"), "msg 1234 42 -7 from=" + std::to_string(::getpid()));
    ASSERT_TRUE(plat::postThreadMessage(pid, 2033, 0, 0));
    EXPECT_EQ(child.waitFor(5000), plat::WaitResult::Signalled);
    EXPECT_EQ(child.exitCode(), 0);
    std::string path;
    ASSERT_TRUE(plat::threadMessagePath(pid, path));
    EXPECT_FALSE(present(path)) << "endpoint file left behind";
}

TEST_F(ThreadMessages, ReceiveTimesOutAndPostToNoEndpointFails) {
    plat::ThreadMessage m;
    EXPECT_EQ(endpoint.receive(m, 20), plat::WaitResult::TimedOut);
    int pid = test::startStandin({}); // ends at once, never has an endpoint
    ASSERT_GT(pid, 0);
    // Waiting first makes sure the post below goes to a process that has ended, not one still
    // starting.
    plat::ChildProcess(pid).waitFor(5000);
    EXPECT_FALSE(plat::postThreadMessage(pid, 1, 0, 0));
    EXPECT_FALSE(plat::postThreadMessage(0, 1, 0, 0));
}

// Sends one datagram to `path` after dropping to uid 65534. The socket is
// connected while still root, so the message reaches the receiver's credential
// check rather than stopping at the private directory. Exit 0 when that send
// went out and an ordinary post was refused by the directory.
[[noreturn]] void postAsOtherUser(const std::string& path, int receiverPid) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Each failing step has its own exit code, since the status is all the parent sees. _exit also
    // skips the exit handlers inherited from the test process.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(10);
    // The group goes first: once the uid is no longer root, changing the gid would be refused. The
    // raw calls affect only the calling thread, which is the child's only one after fork.
    if (::syscall(SYS_setgid, 65534) != 0 || ::syscall(SYS_setuid, 65534) != 0) ::_exit(11);
    auto bytes = plat::encodeThreadMessage(999, 1, 2);
    if (::send(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) ::_exit(12);
    if (plat::postThreadMessage(receiverPid, 998, 0, 0)) ::_exit(13);
    ::_exit(0);
}

TEST_F(ThreadMessages, MessagesFromAnotherUserAreDropped) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user (uid 65534)";
    std::string path;
    ASSERT_TRUE(plat::threadMessagePath(::getpid(), path));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The call never returns, so the child cannot run on into the rest of the test. In the child,
    // getppid() is the receiving test process.
    if (child == 0) postAsOtherUser(path, ::getppid());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The foreign datagram sits in the queue ahead of ours and must be skipped.
    ASSERT_TRUE(plat::postThreadMessage(::getpid(), 1000, 3, 4));
    plat::ThreadMessage m;
    ASSERT_EQ(endpoint.receive(m, 5000), plat::WaitResult::Signalled);
    EXPECT_EQ(m.msg, 1000u);
    EXPECT_EQ(m.senderPid, ::getpid());
    // A zero timeout shows the queue is empty: the foreign message was discarded, not just
    // delivered later.
    EXPECT_EQ(endpoint.receive(m, 0), plat::WaitResult::TimedOut);
}

// A socket file at `path` whose socket is gone, as a killed program leaves it.
bool leaveSocketFile(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // bind creates the file and close does not remove it. An existing file at the path makes bind
    // fail, so the result is false.
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    return bound;
}

// The child is reaped before its pid is returned; as a zombie it would still look like an existing
// process. Returns -1 when fork fails.
pid_t endedPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return pid;
}

// Opening an endpoint removes the files that ended processes left and keeps a
// live one's; an endpoint's own file goes with it, and at exit when it is
// never destroyed (a forked child's exit leaves the parent's file alone).
TEST(ThreadMessageFiles, EndedProcessesFilesGoLiveOnesStay) {
    test::TempDir base;
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", base.path());
    std::string dir;
    ASSERT_TRUE(plat::userRuntimeDirectory(dir));
    const std::string ended = dir + "/" + std::to_string(endedPid());
    // This file's socket is closed just like the ended one's, so only the running process behind
    // its name can keep it from removal.
    const std::string live = dir + "/" + std::to_string(::getppid());
    ASSERT_TRUE(leaveSocketFile(ended));
    ASSERT_TRUE(leaveSocketFile(live));
    std::string own;
    ASSERT_TRUE(plat::threadMessagePath(::getpid(), own));
    {
        plat::ThreadMessageEndpoint endpoint;
        ASSERT_TRUE(endpoint.open());
        EXPECT_FALSE(present(ended));
        EXPECT_TRUE(present(live));
        EXPECT_TRUE(present(own));
        // The child leaves through std::exit, which flushes its copy of the stdio buffers; output
        // still pending here would be printed twice.
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child now holds its own endpoint beside the inherited copy of the parent's, so
            // its exit has to tell the two files apart.
            plat::ThreadMessageEndpoint kept;
            if (!kept.open()) ::_exit(1);
            std::exit(0); // no destructor runs
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_FALSE(present(dir + "/" + std::to_string(child))) << "the child's file outlived it";
        EXPECT_TRUE(present(own)) << "the child's exit removed the parent's file";
    }
    EXPECT_FALSE(present(own));
}

// A runtime directory that others could reach or replace is refused.
TEST(RuntimeDirectory, RefusesAnUnsafeDirectory) {
    test::TempDir base;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied because setenv may invalidate the string getenv returned; afterwards the old pointer
    // is only compared with null.
    std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_RUNTIME_DIR", base.path().c_str(), 1);
    std::string kestra = base.file("kestra");
    std::string got;
    ASSERT_TRUE(plat::userRuntimeDirectory(got));
    EXPECT_EQ(got, kestra);
    struct stat st {};
    ASSERT_EQ(::stat(kestra.c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
    // may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    ::chmod(kestra.c_str(), 0755);
    plat::ThreadMessageEndpoint ep;
    EXPECT_FALSE(ep.open());
    EXPECT_EQ(plat::lastError(), EACCES);

    ::rename(kestra.c_str(), base.file("real").c_str());
    ::chmod(base.file("real").c_str(), 0700);
    // The real directory has its 0700 mode back, so the link itself is the only thing left to
    // refuse.
    ASSERT_EQ(::symlink(base.file("real").c_str(), kestra.c_str()), 0);
    EXPECT_FALSE(plat::userRuntimeDirectory(got)) << "a link in place of the directory";

    // A variable that was unset is removed again, since setting it to an empty string would not be
    // the same state.
    if (old != nullptr)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
