// The relays at start-up: in mode 0 the program listens for other stations
// on loopback; in mode 1 it is a remote station whose link is the local relay
// of a harness driver that owns simctl, in a process of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "comm/com_error_text.h"
#include "comm/comhand.h"
#include "comm/my_socket.h"
#include "comm/net_setup_file.h"
#include "comm/relay_net.h"
#include "comm/ui/my_xnr.h"
#include "kestra_app_support.h"
#include "platform/sys/user_prompt.h"

using namespace kestratest;

namespace {

// A port nobody listens on at the moment.
uint16_t relayStartFreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool relayStartConnects(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The serving station: relay_harness with a pipe each way.
class RelayStartHarness {
  public:
    RelayStartHarness(const std::string& db, uint16_t port) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        std::string program = KESTRA_RELAY_HARNESS, dir = db, portText = std::to_string(port);
        char* argv[] = {program.data(), dir.data(), portText.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toHarness_ = in[1];
        fromHarness_ = out[0];
    }
    ~RelayStartHarness() {
        if (toHarness_ >= 0) ::close(toHarness_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        if (fromHarness_ >= 0) ::close(fromHarness_);
    }
    // One line from the harness (empty when none came in time).
    std::string line() {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fromHarness_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(fromHarness_, &c, 1) != 1) break;
            if (c == '\n') return text;
            text += c;
        }
        return text;
    }
    std::string ask(const std::string& command) {
        const std::string l = command + "\n";
        if (::write(toHarness_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return {};
        return line();
    }

  private:
    pid_t pid_ = -1;
    int toHarness_ = -1;
    int fromHarness_ = -1;
};

// The remote station of the two-process tests: a plain driver whose link is
// the harness's relay; what it shows.
class RelayHarnessStation : public COMHAND {
  public:
    using COMHAND::COMHAND;
    ~RelayHarnessStation() override { closeCommunication(); }
    void showMessage(const std::string& text, const std::string&, int colour, long, long) override {
        std::lock_guard g(mutex);
        shown.emplace_back(text, colour);
    }
    std::vector<std::pair<std::string, int>> messages() {
        std::lock_guard g(mutex);
        return shown;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> shown;
};

}  // namespace

// Station A is the harness in a process of its own, its link simctl on an
// RS485 pseudo-terminal; station B is a driver here whose link is A's relay.
TEST(RelayStartTest, TwoStationsReadThroughTheRelayAndGetItsBusyAnswer) {
    plat::ensureGuiApp();
    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    const std::string db = copyDemoDb(tmp.path(), {});
    SimctlProcess sim({"--db", KESTRA_DEMO_DB, "--rs485"});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(tmp.path(), db, sim.pty());
    ComSetupRecord rs485;
    rs485.mode = ModeRs485;
    rs485.comPort = 1;
    rs485.answerTimeoutMs = 1500;
    ASSERT_EQ(saveComSetup(tmp.file("com.sav"), rs485), 0);
    const std::string secret = tmp.file("relay.key");
    writeText(secret, "two station relay secret\n");
    ::chmod(secret.c_str(), 0600);
    writeText(tmp.file("machine.ini"), readText(tmp.file("machine.ini")) + "RELAY_SECRET_FILE=" + secret + "\n");
    const uint16_t port = relayStartFreePort();
    RelayStartHarness harness(db, port);
    ASSERT_EQ(harness.line(), "listening " + std::to_string(port));
    ASSERT_EQ(harness.ask("write 0 Xacc 4321"), "ok");

    RelayHarnessStation b(1, "", db, tmp.file("b.sav"), tmp.file("bwd.sav"));
    ComSetupRecord own;
    own.mode = ModeRs232;
    own.answerTimeoutMs = 1500;
    b.applyComSetup(own);
    ASSERT_EQ(b.openRemoteNet("127.0.0.1", port), 0);
    ASSERT_TRUE(plat::processEventsUntil([&] { return b.remoteNet() != nullptr && b.remoteNet()->verified(); },
                                         kestratest::WaitMs));
    uint32_t value = 0;
    int type = 0;
    EXPECT_EQ(b.readVarByName(0, "Xacc", value, type), 0);
    EXPECT_EQ(value, 4321u);

    // A busy: the relay error answer with 155, shown once, then the way back.
    ASSERT_EQ(harness.ask("busy 1"), "ok");
    EXPECT_EQ(b.readVarByName(0, "Xacc", value, type), static_cast<int>(ComLocalBlocked | ComRemoteFlag));
    ASSERT_EQ(harness.ask("busy 0"), "ok");
    EXPECT_EQ(b.readVarByName(0, "Xacc", value, type), 0);
    const auto shown = b.messages();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2], std::make_pair(std::string("Network no Ans"), 1));
    EXPECT_EQ(shown.back(), std::make_pair(std::string("Network ok"), 3));

    b.closeRemoteNet();
    EXPECT_EQ(harness.ask("quit"), "bye");
}

TEST(RelayStartTest, ModeZeroListensOnLoopbackModeOneReadsThroughTheHarness) {
    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    const std::string db = copyDemoDb(tmp.path(), {});
    SimctlProcess sim({"--db", KESTRA_DEMO_DB});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(tmp.path(), db, sim.pty());
    const std::string secret = tmp.file("relay.key");
    writeText(secret, "start-up relay secret\n");
    ::chmod(secret.c_str(), 0600);
    writeText(tmp.file("machine.ini"), readText(tmp.file("machine.ini")) + "RELAY_SECRET_FILE=" + secret + "\n");
    const uint16_t port = relayStartFreePort();
    NetSetupState dialog;
    dialog.port = std::to_string(port);
    dialog.havePort = true;
    const auto bytes = encodeNetSetupFile(dialog);
    writeText(tmp.file(NetSetupFileName), std::string(bytes.begin(), bytes.end()));

    {
        myapp app("kestra", "0");
        ASSERT_TRUE(app.InitInstance());
        ASSERT_NE(app.network()->localNetSocket(), nullptr);
        EXPECT_TRUE(app.network()->localNetSocket()->isOpen());
        EXPECT_TRUE(relayStartConnects(port));
        EXPECT_EQ(closeApp(app), 0);
    }

    // The harness: a driver on simctl's pseudo-terminal serving the relay, in
    // its own process.
    RelayStartHarness harness(db, port);
    ASSERT_EQ(harness.line(), "listening " + std::to_string(port));
    ASSERT_EQ(harness.ask("write 0 Xacc 4321"), "ok");

    myapp app("kestra", "1");
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(app.network()->remoteRelayOpen());
    ASSERT_TRUE(plat::processEventsUntil(
        [&] { return app.network()->remoteNet() != nullptr && app.network()->remoteNet()->verified(); }, kestratest::WaitMs));
    uint32_t value = 0;
    int type = 0;
    EXPECT_EQ(app.network()->readVarByName(0, "Xacc", value, type), 0);
    EXPECT_EQ(value, 4321u);
    EXPECT_EQ(closeApp(app), 0);
    EXPECT_EQ(harness.ask("quit"), "bye");
}
