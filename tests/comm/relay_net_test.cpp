// The network relays over loopback, in one process: driver A's local relay
// and its clients (the two-process tests of two copies are in tests/kestra);
// a server that answers with the wrong relay byte, a silent one, the
// listener's address in a network namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "comhand_support.h"
#include "comm/my_socket.h"
#include "comm/relay_net.h"
#include "platform/sys/user_prompt.h"
#include "relay_raw_peer.h"
#include "scoped_env.h"
#include "tools/simctl/sim_engine.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

constexpr uint32_t RelayPpAddr = 0x2020; // slave 0 "pp"

class RelayTestOutput : public TermOutput {
  public:
    void printLine(const char* text, uint32_t colour, int) override {
        std::lock_guard g(mutex);
        lines.emplace_back(text, colour);
    }
    int count(const std::string& part) {
        std::lock_guard g(mutex);
        int n = 0;
        for (const auto& l : lines)
            n += l.first.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, uint32_t>> lines;
};

class RelayTestDriver : public TestDriver {
  public:
    using TestDriver::TestDriver;
    ~RelayTestDriver() override {
        closeLocalNet();
        closeCommunication();
    }
    void showMessage(const std::string& text, const std::string&, int colour, long, long) override {
        std::lock_guard g(mutex);
        messages.emplace_back(text, colour);
    }
    void onLinkEvent(int flag, int code, int slave) override {
        if (code == LinkRelaySequence) ++sequenceEvents;
        ++linkEvents;
        TestDriver::onLinkEvent(flag, code, slave);
    }
    void onSlavesChanged() override {
        ++slavesChanged;
        TestDriver::onSlavesChanged();
    }
    std::vector<std::pair<std::string, int>> shown() {
        std::lock_guard g(mutex);
        return messages;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> messages;
    void onStatusWords() override { ++reports; }
    std::atomic<int> sequenceEvents{0};
    std::atomic<int> linkEvents{0};
    std::atomic<int> slavesChanged{0};
    std::atomic<int> reports{0};
};

class RelayNetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = xnrfix::writeStandardDb(dir.path(), false);
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        writeSecret(dir.file("relay.key"), "shared relay secret");
        a = std::make_unique<RelayTestDriver>(1, "", root, dir.file("comA.sav"), dir.file("wdA.sav"));
        a->setRelayOutput(&aOut);
        ComSetupRecord r = fastSetup(ModeRs232);
        r.ipPort = 4321; // what the remote side is to learn
        a->applyComSetup(r);
        ASSERT_EQ(a->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        ASSERT_EQ(a->openLocalNet(0), 0);
        port = a->localNetSocket()->localPort();
        ASSERT_NE(port, 0);
    }
    static void writeSecret(const std::string& path, const std::string& text) {
        std::ofstream(path) << text << "\n";
        ::chmod(path.c_str(), 0600);
    }
    std::unique_ptr<RelayTestDriver> remote(const std::string& name, int timeoutMs = 1500) {
        auto b = std::make_unique<RelayTestDriver>(1, "", root, dir.file(name + ".sav"),
                                                   dir.file(name + "wd.sav"));
        b->setRelayOutput(&bOut);
        ComSetupRecord r = fastSetup(ModeRs232);
        r.answerTimeoutMs = timeoutMs;
        b->applyComSetup(r);
        return b;
    }
    std::vector<uint8_t> secret() {
        std::string error;
        auto key = loadRelaySecret(dir.file("relay.key"), error);
        return key ? *key : std::vector<uint8_t>{};
    }
    // The relay's deadlines count on this clock, moved by hand.
    void handClock() {
        a->localNet()->setClock(
            [this] { return RelayAdmission::TimePoint{} + std::chrono::milliseconds(clockMs.load()); });
    }
    // A fresh connection answers the challenge with `key` and asks for a
    // value: true when the relay's proof comes back, false when the relay
    // error answer comes first (the answer was refused).
    bool tryKey(std::span<const uint8_t> key) {
        test::RelayRawPeer peer(port);
        const auto challenge = peer.frame();
        if (challenge.size() != 4 + RelayNonceBytes) {
            ADD_FAILURE() << "no challenge";
            return false;
        }
        RelayAuthClient client;
        const auto answer = client.onChallenge(key, std::span(challenge).subspan(4));
        peer.send(buildSocLong(SocCodeLong, RelayAuthAnswer, answer.value()));
        ComFrame f{};
        buildReadFrame(f, RelayPpAddr, 0, false);
        EXPECT_TRUE(appendRelayTag(f, 0x05));
        peer.send({f.data(), static_cast<size_t>(f[1]) + 1});
        const auto next = peer.frame();
        if (next.size() == 4 + RelayMacBytes && next[3] == RelayAuthProof) {
            // A proved client is served.
            EXPECT_FALSE(peer.frame().empty()) << "the value asked for";
            return client.onServerAnswer(key, std::span(next).subspan(4));
        }
        EXPECT_EQ(next.size(), RelayErrorBytes);
        return false;
    }
    static bool verified(RelayTestDriver& b) {
        return b.remoteNet() != nullptr && b.remoteNet()->verified() && b.remoteRelayConnected();
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    test::ScopedEnv machine{"KESTRA_MACHINE_SETTINGS", dir.file("no-machine.ini")};
    test::ScopedEnv secretFile{RelaySecretSetting, dir.file("relay.key")};
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    RelayTestOutput aOut, bOut;
    std::atomic<long> clockMs{0};
    std::unique_ptr<RelayTestDriver> a;
    uint16_t port = 0;
};

} // namespace

// The local relay has no client role: a box, and no socket of its own.
TEST_F(RelayNetTest, LocalRelayHasNoClientRole) {
    EXPECT_EQ(a->connectLocalNet(), ComNotAvailable);
    ASSERT_FALSE(prompt.boxes().empty());
    EXPECT_EQ(prompt.boxes().back().caption, "Connect to network");
    EXPECT_EQ(a->localNetSocket()->clientCount(), 0);
    EXPECT_FALSE(a->remoteRelayOpen());
}

// Without a window the relay frees the slot of every connection that ends:
// more clients than slots come and go, one after the other.
TEST_F(RelayNetTest, EndedClientsFreeTheirSlots) {
    const auto key = secret();
    ASSERT_FALSE(key.empty());
    for (int round = 0; round < 2 * (SocketClientSlots - 1); ++round) {
        SCOPED_TRACE(round);
        {
            test::RelayRawPeer peer(port);
            ASSERT_TRUE(peer.connected());
            ASSERT_TRUE(peer.authenticate(key));
        }
        ASSERT_TRUE(waitUntil([&] { return a->localNetSocket()->clientCount() == 0; }, 20000ms));
    }
}

// Unproved connections in every slot: the last one to come ends the oldest,
// so a client with the key still gets in and is served, before any deadline.
TEST_F(RelayNetTest, SilentPeersCannotLockOutAClientWithTheKey) {
    handClock();
    std::vector<std::unique_ptr<test::RelayRawPeer>> silent;
    for (int k = 0; k < SocketClientSlots - 1; ++k) {
        silent.push_back(std::make_unique<test::RelayRawPeer>(port));
        ASSERT_EQ(silent.back()->frame().size(), 4 + RelayNonceBytes) << "the challenge of peer " << k;
    }
    EXPECT_TRUE(silent.front()->frame().empty()) << "the oldest is ended";
    ASSERT_TRUE(
        waitUntil([&] { return a->localNetSocket()->clientCount() == SocketClientSlots - 2; }, 20000ms));
    test::RelayRawPeer client(port);
    ASSERT_TRUE(client.authenticate(secret()));
    ComFrame f{};
    buildReadFrame(f, RelayPpAddr, 0, false);
    ASSERT_TRUE(appendRelayTag(f, 0x05));
    client.send({f.data(), static_cast<size_t>(f[1]) + 1});
    const auto answer = client.frame();
    ASSERT_GE(answer.size(), 4u);
    EXPECT_NE(answer[0], RelayErrorStart) << "served, not refused";
}

// A connection that has not proved the key by its deadline is ended; one
// that has stays.
TEST_F(RelayNetTest, UnprovedClientIsEndedAtItsDeadline) {
    handClock();
    test::RelayRawPeer silent(port);
    ASSERT_EQ(silent.frame().size(), 4 + RelayNonceBytes);
    test::RelayRawPeer client(port);
    ASSERT_TRUE(client.authenticate(secret()));
    clockMs.store(RelayProofDeadlineMs);
    EXPECT_TRUE(silent.frame().empty()) << "ended";
    ASSERT_TRUE(waitUntil([&] { return a->localNetSocket()->clientCount() == 1; }, 20000ms));
    EXPECT_TRUE(a->localNet()->clientVerified(2));
    EXPECT_EQ(aOut.count("ended: it has not proved the key"), 1);
}

// An address that keeps sending wrong keys waits before its answers are
// looked at again, even with the right key; proving the key ends the wait
// and its count. Its failures make one line.
TEST_F(RelayNetTest, AddressThatKeepsFailingWaits) {
    handClock();
    const auto key = secret();
    const std::vector<uint8_t> wrong{'n', 'o', 't', ' ', 'i', 't'};
    for (int k = 0; k < RelayBackoffFailures; ++k)
        EXPECT_FALSE(tryKey(wrong)) << k;
    EXPECT_FALSE(tryKey(key)) << "refused while the address waits";
    EXPECT_EQ(aOut.count("refused: "), 1);
    clockMs.store(RelayBackoffFirstMs);
    EXPECT_TRUE(tryKey(key));
    EXPECT_FALSE(tryKey(wrong));
    EXPECT_TRUE(tryKey(key)) << "one failure since the key was proved";
}

namespace {

// A server of old peers (no authentication) on loopback: one client, each
// whole frame it sends handed to `onFrame`, which may answer on the socket.
class RelayFakeServer {
  public:
    explicit RelayFakeServer(std::function<void(int fd, const std::vector<uint8_t>& frame)> onFrame)
        : onFrame_(std::move(onFrame)) {
        server_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(server_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(server_, 1);
        socklen_t len = sizeof sa;
        ::getsockname(server_, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RelayFakeServer() {
        dropClient();
        ::shutdown(server_, SHUT_RDWR);
        thread_.join();
        ::close(server_);
        if (peer_.load() >= 0) ::close(peer_.load());
    }
    // The client's connection ends (its socket stays until the end).
    void dropClient() {
        if (peer_.load() >= 0) ::shutdown(peer_.load(), SHUT_RDWR);
    }
    std::vector<std::vector<uint8_t>> frames() {
        std::lock_guard g(mutex_);
        return frames_;
    }
    uint16_t port = 0;

  private:
    void serve() {
        const int fd = ::accept(server_, nullptr, nullptr);
        peer_.store(fd);
        std::vector<uint8_t> in;
        uint8_t buf[512];
        for (;;) {
            const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r <= 0) break;
            in.insert(in.end(), buf, buf + r);
            while (in.size() >= 3) {
                const size_t n = in[0] == SocCodeLong ? (in[1] | (in[2] << 8)) + 1u : in[1] + 1u;
                if (in.size() < n) break;
                std::vector<uint8_t> frame(in.begin(), in.begin() + static_cast<long>(n));
                in.erase(in.begin(), in.begin() + static_cast<long>(n));
                {
                    std::lock_guard g(mutex_);
                    frames_.push_back(frame);
                }
                onFrame_(fd, frame);
            }
        }
    }
    std::function<void(int, const std::vector<uint8_t>&)> onFrame_;
    int server_ = -1;
    std::atomic<int> peer_{-1};
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> frames_;
    std::thread thread_;
};

} // namespace

TEST_F(RelayNetTest, AnswerWithAnotherRelayByteIsDroppedAndCounted) {
    // A server of old peers that gets every relay byte wrong.
    test::ScopedEnv admitOld{RelayAllowOldSetting, "1"};
    RelayFakeServer server([](int fd, const std::vector<uint8_t>& in) {
        if ((in[0] & 0x80) == 0 || in[3] != CmdRead) return;
        const uint8_t wrongTag = static_cast<uint8_t>(in[in.size() - 2] + 1);
        std::vector<uint8_t> ans = answerFrame(in[0], in[2], {0, 0, 7, 0, wrongTag});
        (void)::send(fd, ans.data(), ans.size(), MSG_NOSIGNAL);
    });
    auto b = remote("b", 300);
    ASSERT_EQ(b->openRemoteNet("127.0.0.1", server.port), 0);
    ASSERT_TRUE(waitUntil([&] { return verified(*b); }, 20000ms));
    uint32_t v = 0;
    EXPECT_NE(b->readVarAtAddress(0, RelayPpAddr, v), 0);
    EXPECT_GT(b->statusCount(StatRelaySequence), 0u);
    EXPECT_GT(b->sequenceEvents.load(), 0);
    b->closeRemoteNet();
}

namespace {

std::vector<uint8_t> taggedRead(uint8_t tag) {
    ComFrame f{};
    buildReadFrame(f, RelayPpAddr, 0, false);
    EXPECT_TRUE(appendRelayTag(f, tag));
    return {f.begin(), f.begin() + f[1] + 1};
}

} // namespace

// The answer to a read whose connection ended before it came is dropped:
// the next connection in that slot, proved or not, never gets it. Its own
// next read shows what it gets first.
TEST_F(RelayNetTest, LateAnswerNeverReachesTheNextConnectionInTheSlot) {
    const auto key = secret();
    for (const bool proves : {false, true}) {
        SCOPED_TRACE(proves);
        const long droppedBefore = a->localNet()->droppedAnswers();
        // The controller keeps its answer until the test lets it go.
        engine->addFault({0, sim::CmdRead, sim::FaultKind::Held, 0, 1, RelayPpAddr});
        {
            test::RelayRawPeer asker(port);
            ASSERT_TRUE(asker.authenticate(key));
            asker.send(taggedRead(0x05));
            ASSERT_TRUE(waitUntil([&] { return engine->heldAnswers() == 1; }, 20000ms));
        }
        ASSERT_TRUE(waitUntil([&] { return a->localNetSocket()->clientCount() == 0; }, 20000ms));
        test::RelayRawPeer next(port);
        if (proves)
            ASSERT_TRUE(next.authenticate(key));
        else
            ASSERT_EQ(next.frame().size(), 4 + RelayNonceBytes) << "the challenge";
        ASSERT_NE(a->localNetSocket()->clientSerial(1), 0u) << "the asker's slot";
        engine->releaseHeldAnswers();
        ASSERT_TRUE(waitUntil([&] { return a->localNet()->droppedAnswers() == droppedBefore + 1; }, 20000ms));
        next.send(taggedRead(0x06));
        auto got = next.frame();
        ASSERT_GE(got.size(), 4u);
        EXPECT_EQ(got[0] == RelayErrorStart, !proves) << "served only once proved";
        uint8_t tag = 0;
        ASSERT_TRUE(removeRelayTag(got, tag));
        EXPECT_EQ(tag, 0x06) << "its own answer first";
    }
}

// A remote station whose requests go unanswered recovers nothing of the
// owner's link: no bad frame, no pipe reset, no GUI-alive word reach the far
// side, only its own reads; when the relay drops, what was under way fails
// and the slaves count as changed.
TEST_F(RelayNetTest, RemoteStationLeavesLinkRecoveryToTheOwner) {
    test::ScopedEnv admitOld{RelayAllowOldSetting, "1"};
    RelayFakeServer server([](int, const std::vector<uint8_t>&) {});
    auto b = remote("b", 300);
    ASSERT_EQ(b->openRemoteNet("127.0.0.1", server.port), 0);
    ASSERT_TRUE(waitUntil([&] { return verified(*b); }, 20000ms));
    uint32_t v = 0;
    for (int slave : {0, 1}) {
        SCOPED_TRACE(slave);
        EXPECT_NE(b->readVarAtAddress(slave, RelayPpAddr, v), 0);
    }
    EXPECT_GT(b->linkEvents.load(), 0);
    for (const auto& f : server.frames()) {
        SCOPED_TRACE(testing::PrintToString(f));
        ASSERT_GE(f.size(), 4u);
        // Long requests (the setup asked for), its own reads and state
        // requests, nothing else.
        const bool stateRequest =
            f.size() >= 6 && f[3] == CmdControl && (f[4] | f[5] << 8) == ControlStateRequest;
        const uint8_t command = static_cast<uint8_t>(f[3] & ~ExtendedCommandOffset);
        EXPECT_TRUE(f[0] == SocCodeLong || command == CmdRead || command == CmdReadAlt || stateRequest);
    }
    const int changed = b->slavesChanged.load();
    auto pending = std::async(std::launch::async, [&] {
        uint32_t w = 0;
        return b->readVarAtAddress(0, RelayPpAddr, w);
    });
    server.dropClient();
    EXPECT_NE(pending.get(), 0);
    EXPECT_TRUE(waitUntil([&] { return b->slavesChanged.load() > changed; }, 20000ms));
    b->closeRemoteNet();
}

namespace {

// The child: in a namespace of its own, whether a raw client on the veth
// address reaches the local relay (1 yes, 0 no); above 9 a failed step.
int relayNetnsChild(const std::string& listenAddress, const std::string& root,
                    const std::string& settingsDir) {
    if (::unshare(CLONE_NEWNET) != 0) return 10;
    int step = 11;
    for (const char* c : {"ip link set lo up", "ip link add krel0 type veth peer name krel1",
                          "ip addr add 10.78.0.1/24 dev krel0", "ip addr add 10.78.0.2/24 dev krel1",
                          "ip link set krel0 up", "ip link set krel1 up"}) {
        if (std::system((std::string(c) + " 2>/dev/null").c_str()) != 0) return step;
        ++step;
    }
    ::setenv("KESTRA_MACHINE_SETTINGS", (settingsDir + "/no-machine.ini").c_str(), 1);
    if (!listenAddress.empty()) ::setenv(SocketListenSetting, listenAddress.c_str(), 1);
    RelayTestDriver driver(1, "", root, settingsDir + "/com.sav", settingsDir + "/wd.sav");
    if (driver.openLocalNet(0) != 0) return 30;
    const uint16_t port = driver.localNetSocket()->localPort();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, "10.78.0.1", &sa.sin_addr);
    const bool reached = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    driver.closeLocalNet();
    return reached ? 1 : 0;
}

} // namespace

TEST(RelayNetns, ListenerOnLoopbackUnlessTheSettingNamesAnAddress) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    test::TempDir dir;
    plat::ScriptedPrompt prompt;
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    for (const auto& [address, reached] : {std::pair<std::string, int>{"", 0}, {"10.78.0.1", 1}}) {
        SCOPED_TRACE(address);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ::_exit(relayNetnsChild(address, root, dir.path()));
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) >= 10 && WEXITSTATUS(status) < 30)
            GTEST_SKIP() << "no network namespace with a veth pair here (step " << WEXITSTATUS(status) << ")";
        EXPECT_EQ(WEXITSTATUS(status), reached);
    }
}

// On RS485 the serving station passes every state word it learns to its
// clients as an 'E' push of one item; on other links the slaves' own pushes
// reach the clients whole, so no 'E' goes.
TEST_F(RelayNetTest, StateWordsGoToTheClientsAsEPushesOnRs485) {
    test::ScopedEnv admitOld{RelayAllowOldSetting, "1"};
    struct Case {
        int mode;
        std::vector<uint8_t> expected;
    };
    for (const Case& c : {Case{ModeRs485, {0x45, 0x06, 0x03, 0x01, 0x34, 0x12, 0x95}}, Case{ModeRs232, {}}}) {
        SCOPED_TRACE(c.mode);
        RelayTestDriver owner(1, "", root, dir.file("e485.sav"), dir.file("e485wd.sav"));
        owner.applyComSetup(fastSetup(c.mode));
        ASSERT_EQ(owner.openLocalNet(0), 0);
        test::RelayRawPeer peer(owner.localNetSocket()->localPort());
        ASSERT_TRUE(peer.connected());
        ASSERT_TRUE(waitUntil([&] { return owner.localNet()->clientVerified(1); }, 20000ms));
        owner.onVarUpdate(3, 1, 0x1234);
        // A relay error answer behind it shows where the pushes end.
        owner.sendRelayError(155, 1, 0, 7);
        std::vector<uint8_t> expected = c.expected;
        const auto fence = buildRelayError(155, 0, c.mode == ModeRs485, 7);
        expected.insert(expected.end(), fence.begin(), fence.end());
        EXPECT_EQ(peer.receive(expected.size()), expected);
        owner.closeLocalNet();
    }
}
