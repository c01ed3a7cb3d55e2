// The driver against a broken controller: the broken_peer program sits
// between the driver and the simulated network on a pseudo-terminal of its
// own and damages a counted number of answers in each mode. The driver stays
// up, and once the damage is spent a read returns the controller's value.
// Finally the peer goes away: the link fails, and opening it again on a new
// peer recovers.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "comhand_support.h"
#include "comm/frames.h"
#include "comm/link_serial.h"
#include "platform/sys/user_prompt.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

extern char** environ;

using namespace comtest;

namespace {

constexpr uint32_t FaultPpAddr = 0x2020; // slave 0 "pp" of the standard database

// The broken_peer program with its command pipes.
class BrokenPeer {
  public:
    explicit BrokenPeer(const std::string& upstream) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const std::string program = std::string(KESTRA_TEST_TOOLS_DIR) + "/broken_peer";
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(upstream.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        toPeer_ = ::fdopen(in[1], "w");
        fromPeer_ = ::fdopen(out[0], "r");
        const std::string first = readLine();
        if (first.rfind("pty ", 0) == 0) path_ = first.substr(4);
    }
    ~BrokenPeer() { kill(); }
    BrokenPeer(const BrokenPeer&) = delete;
    BrokenPeer& operator=(const BrokenPeer&) = delete;

    const std::string& path() const { return path_; }
    // One command, one answer line.
    std::string ask(const std::string& command) {
        if (toPeer_ == nullptr) return "";
        std::fprintf(toPeer_, "%s\n", command.c_str());
        std::fflush(toPeer_);
        return readLine();
    }
    int left() {
        const std::string l = ask("left");
        return l.rfind("left ", 0) == 0 ? std::atoi(l.c_str() + 5) : -1;
    }
    // Stops and continues the peer: it reads nothing meanwhile.
    void stop() { ::kill(pid_, SIGSTOP); }
    void resume() { ::kill(pid_, SIGCONT); }
    // Ends the peer at once, its terminal with it.
    void kill() {
        if (toPeer_ != nullptr) std::fclose(toPeer_);
        if (fromPeer_ != nullptr) std::fclose(fromPeer_);
        toPeer_ = fromPeer_ = nullptr;
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

  private:
    std::string readLine() {
        char buf[512];
        if (fromPeer_ == nullptr || std::fgets(buf, sizeof buf, fromPeer_) == nullptr) return "";
        std::string l = buf;
        while (!l.empty() && l.back() == '\n')
            l.pop_back();
        return l;
    }
    pid_t pid_ = -1;
    FILE* toPeer_ = nullptr;
    FILE* fromPeer_ = nullptr;
    std::string path_;
};

// The simulated network on a pseudo-terminal, with the standard database.
class FaultInjection : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        root = xnrfix::writeStandardDb(dir.path(), false);
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        simulator = std::make_unique<sim::PtyServer>(*engine, false);
        ASSERT_EQ(simulator->open(), 0);
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    std::unique_ptr<sim::PtyServer> simulator;
};

TEST_F(FaultInjection, TheDriverOutlastsEveryDamageModeAndReadsTheTrueValueAfterEach) {

    auto peer = std::make_unique<BrokenPeer>(simulator->path());
    ASSERT_FALSE(peer->path().empty());
    ::setenv("COM7", peer->path().c_str(), 1);
    TestDriver driver(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    ComSetupRecord s = fastSetup(ModeRs232);
    s.comPort = 7;
    s.stateRequest = 0; // only the test's reads are answered
    s.tryAgain = 1;     // each read takes one answer
    // Every damaged exchange waits the time-out out; the reads below repeat
    // until the true value comes, so a late answer costs only a retry.
    s.answerTimeoutMs = 150;
    driver.applyComSetup(s);
    ASSERT_EQ(driver.openCommunication(), 0);

    auto readsTrueValue = [&](uint32_t want) {
        uint32_t v = 0;
        return driver.readVarAtAddress(0, FaultPpAddr, v) == 0 && v == want;
    };
    const char* const modes[] = {"drop", "badsum",    "truncate",    "noise",      "hugelen", "shortlen",
                                 "late", "duplicate", "unsolicited", "wrongslave", "flood",   "randomvalid"};
    uint32_t value = 1000;
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        engine->write32(0, FaultPpAddr, ++value);
        ASSERT_EQ(peer->ask(std::string(mode) + " 2"), "ok");
        // Reads (answered, failed or refused) until the damage is spent.
        EXPECT_TRUE(waitUntil(
            [&] {
                uint32_t v = 0;
                driver.readVarAtAddress(0, FaultPpAddr, v);
                return peer->left() == 0;
            },
            10000ms));
        // The line settles after the recovery: the value comes back true.
        EXPECT_TRUE(waitUntil([&] { return readsTrueValue(value); }, 10000ms));
    }

    // The peer goes away with its terminal: the link fails and counts as
    // closed; opening it on a new peer brings the value back.
    peer->kill();
    EXPECT_TRUE(waitUntil(
        [&] {
            uint32_t v = 0;
            driver.readVarAtAddress(0, FaultPpAddr, v);
            return driver.linkFailed();
        },
        10000ms));
    peer = std::make_unique<BrokenPeer>(simulator->path());
    ASSERT_FALSE(peer->path().empty());
    ::setenv("COM7", peer->path().c_str(), 1);
    ASSERT_EQ(driver.openCommunication(), 0);
    EXPECT_FALSE(driver.linkFailed());
    engine->write32(0, FaultPpAddr, ++value);
    EXPECT_TRUE(waitUntil([&] { return readsTrueValue(value); }, 10000ms));
    driver.closeCommunication();
    EXPECT_EQ(driver.runningThreads(), 0);
    peer.reset();
    simulator->close();
}

// The serial link the setup names, with the time the calling thread spends in
// each send.
class TimedLink : public Link {
  public:
    explicit TimedLink(std::unique_ptr<Link> inner) : inner_(std::move(inner)) {}
    int open() override { return inner_->open(); }
    int send(std::span<const uint8_t> frame) override {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = inner_->send(frame);
        const auto spent = std::chrono::steady_clock::now() - t0;
        std::lock_guard g(mutex_);
        if (std::this_thread::get_id() == caller_) longest_ = std::max(longest_, spent);
        if (rc == LinkWritePending) ++pending_;
        return rc;
    }
    int receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) override {
        return inner_->receive(buf, timeout, got);
    }
    void interrupt() override { inner_->interrupt(); }
    void close() override { inner_->close(); }
    void purge() override { inner_->purge(); }
    int pendingWrites() {
        std::lock_guard g(mutex_);
        return pending_;
    }
    std::chrono::steady_clock::duration longest() {
        std::lock_guard g(mutex_);
        return longest_;
    }

  private:
    std::unique_ptr<Link> inner_;
    std::mutex mutex_;
    const std::thread::id caller_ = std::this_thread::get_id();
    std::chrono::steady_clock::duration longest_{};
    int pending_ = 0;
};

// A stopped peer reads nothing: once the terminal's buffer is full a write
// cannot finish. A write made on the caller's thread (no write thread) holds
// that thread no longer than the answer time-out, however long the write
// thread's own time-out is.
TEST_F(FaultInjection, AStoppedPeerHoldsTheCallingThreadNoLongerThanTheAnswerTimeOut) {
    BrokenPeer peer(simulator->path());
    ASSERT_FALSE(peer.path().empty());
    ::setenv("COM7", peer.path().c_str(), 1);

    TestDriver driver(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    ComSetupRecord s = fastSetup(ModeRs232);
    s.comPort = 7;
    s.stateRequest = 0;
    s.answerTimeoutMs = 50;
    s.writeTimeoutMs = 60000;
    driver.applyComSetup(s);
    auto timed = std::make_unique<TimedLink>(makeLink(s));
    TimedLink* link = timed.get();
    ASSERT_EQ(driver.openCommunication(std::move(timed)), 0);
    // The line works (the short time-out may miss an answer on a loaded machine).
    ASSERT_TRUE(waitUntil(
        [&] {
            uint32_t v = 0;
            return driver.readVarAtAddress(0, FaultPpAddr, v) == 0;
        },
        10000ms));

    peer.stop();
    ComFrame f{};
    buildWriteFrame(f, FaultPpAddr, 0, 5, false, true);
    // Writes until three could not finish: the buffer is full by then.
    for (int i = 0; i < 200000 && link->pendingWrites() < 3; ++i)
        driver.putwait(f, 0, ReqSendOnly, {}, nullptr, nullptr, false, false);
    EXPECT_GE(link->pendingWrites(), 3);
    const auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(link->longest());
    std::printf("longest time in a send on the calling thread: %lld ms\n",
                static_cast<long long>(longest.count()));
    EXPECT_GE(longest.count(), s.answerTimeoutMs / 2); // it did wait for the stalled port
    // Not the write thread's time-out: the two lie far apart, so a loaded
    // machine's late wake-up cannot be taken for the wrong one.
    EXPECT_LT(longest.count(), s.writeTimeoutMs / 2);
    driver.closeCommunication();
    EXPECT_EQ(driver.runningThreads(), 0);

    // The write thread waits the write time-out, here the longest a damaged
    // setup file can give: closing still ends it at once.
    s.writeThread = 1;
    s.writeTimeoutMs = 0x7FFFFFFF;
    driver.applyComSetup(s);
    ASSERT_EQ(driver.openCommunication(makeLink(s)), 0);
    ASSERT_TRUE(driver.writeThreadRunning());
    // More than the write thread's ring and the terminal's buffer hold.
    for (int i = 0; i < 40000; ++i)
        driver.putwait(f, 0, ReqSendOnly, {}, nullptr, nullptr, false, false);
    driver.closeCommunication();
    EXPECT_EQ(driver.runningThreads(), 0);
    EXPECT_FALSE(driver.isOpen());
    for (const auto& box : prompt.boxes())
        EXPECT_EQ(box.text.find("does not want to die"), std::string::npos) << box.text;
    peer.resume();
}

} // namespace
