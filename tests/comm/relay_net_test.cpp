// The network relays over loopback: driver B reaches the simulated network
// through driver A's local relay; a raw client, a wrong secret and a server
// that answers with the wrong relay byte.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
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
#include "scoped_env.h"
#include "tools/simctl/sim_engine.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

constexpr uint32_t RelayPpAddr = 0x2020;    // slave 0 "pp"
constexpr uint32_t RelayPlainAddr = 0x5000; // plain 32-bit memory of slave 0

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

class RelaySetupSink : public ComStatusSink {
  public:
    void postStatus(uint32_t message, intptr_t) override {
        if (message == RelaySetupWindowRefresh) ++refreshes;
    }
    std::atomic<int> refreshes{0};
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

// A plain TCP peer of the test (no framing of its own).
class RelayRawPeer {
  public:
    bool connectTo(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{20, 0}; // a generous deadline for each receive
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RelayRawPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    void send(std::span<const uint8_t> bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Exactly n bytes, or fewer when the peer went quiet past the deadline.
    std::vector<uint8_t> receive(size_t n) {
        std::vector<uint8_t> out(n);
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    }
    int fd_ = -1;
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
        auto b = std::make_unique<RelayTestDriver>(1, "", root, dir.file(name + ".sav"), dir.file(name + "wd.sav"));
        b->setRelayOutput(&bOut);
        ComSetupRecord r = fastSetup(ModeRs232);
        r.answerTimeoutMs = timeoutMs;
        b->applyComSetup(r);
        return b;
    }
    static bool verified(RelayTestDriver& b) { return b.remoteNet() != nullptr && b.remoteNet()->verified(); }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    test::ScopedEnv machine{"KESTRA_MACHINE_SETTINGS", dir.file("no-machine.ini")};
    test::ScopedEnv secretFile{RelaySecretSetting, dir.file("relay.key")};
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    RelayTestOutput aOut, bOut;
    std::unique_ptr<RelayTestDriver> a;
    uint16_t port = 0;
};

}  // namespace

TEST_F(RelayNetTest, ReadsWritesAndSetupThroughTheRelayForTwoClients) {
    auto b = remote("b");
    auto b2 = remote("b2");
    RelaySetupSink sink;
    b->setSetupWindow(&sink, true);
    ASSERT_EQ(b->openRemoteNet("127.0.0.1", port), 0);
    ASSERT_EQ(b2->openRemoteNet("127.0.0.1", port), 0);
    ASSERT_TRUE(waitUntil([&] { return verified(*b) && verified(*b2); }, 20000ms));
    EXPECT_TRUE(a->localNet()->clientVerified(1));

    // Sub-code 0 went out on verification: A's setup comes back.
    ASSERT_TRUE(waitUntil([&] { return b->relaySetup().ipPort == 4321 && sink.refreshes.load() > 0; }, 20000ms));

    // Each client gets its own answer, matched by its relay byte.
    const uint32_t pp[] = {111};
    const uint32_t plain[] = {222};
    engine->poke(0, RelayPpAddr, pp);
    engine->poke(0, RelayPlainAddr, plain);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto other = std::async(std::launch::async, [&] {
            uint32_t v = 0;
            return std::make_pair(b2->readVarAtAddress(0, RelayPlainAddr, v), v);
        });
        uint32_t v = 0;
        EXPECT_EQ(b->readVarAtAddress(0, RelayPpAddr, v), 0);
        EXPECT_EQ(v, 111u);
        EXPECT_EQ(other.get(), std::make_pair(0, 222u));
    }
    EXPECT_EQ(b->statusCount(StatRelaySequence), 0u);

    // A setup applied at A goes to its clients.
    ComSetupRecord changedSetup = a->activeSetup();
    changedSetup.ipPort = 4322;
    a->applyComSetup(changedSetup, -1);
    EXPECT_TRUE(waitUntil([&] { return b->relaySetup().ipPort == 4322 && b2->relaySetup().ipPort == 4322; }, 20000ms));

    // What a slave sends on its own reaches every client.
    const uint32_t report[] = {5};
    engine->pushValueReport(1, report);
    EXPECT_TRUE(waitUntil([&] { return b->reports.load() > 0 && b2->reports.load() > 0; }, 20000ms));

    // A queued write (command 3) goes untagged and nothing answers it.
    ComFrame w{};
    buildWriteFrame(w, RelayPlainAddr, 0, 333, false, true);
    const uint32_t errorsBefore = b->statusCount(StatRelayError);
    EXPECT_EQ(b->putwait(w, 0, ReqSendOnly, {}, nullptr, nullptr, false, false), 0);
    EXPECT_TRUE(waitUntil([&] { return engine->read32(0, RelayPlainAddr) == 333u; }, 20000ms));
    uint32_t v = 0;
    EXPECT_EQ(b->readVarAtAddress(0, RelayPpAddr, v), 0);
    EXPECT_EQ(b->statusCount(StatRelayError), errorsBefore);

    // The local relay has no client role: a box, and no second socket.
    EXPECT_EQ(a->connectLocalNet(), ComNotAvailable);
    ASSERT_FALSE(prompt.boxes().empty());
    EXPECT_EQ(prompt.boxes().back().caption, "Connect to network");
    EXPECT_EQ(a->localNetSocket()->clientCount(), 2);

    b2->closeRemoteNet();
    b->closeRemoteNet();
    EXPECT_FALSE(b->remoteRelayOpen());
    EXPECT_FALSE(b->isOpen());
}

TEST_F(RelayNetTest, BusyRelayAnswersWithTheErrorAnswerAndRawClientsChangeNothing) {
    // A raw client without the secret: the challenge, then only error answers.
    RelayRawPeer raw;
    ASSERT_TRUE(raw.connectTo(port));
    const auto challenge = raw.receive(4 + RelayNonceBytes);
    ASSERT_EQ(challenge.size(), 4 + RelayNonceBytes);
    EXPECT_EQ(challenge[0], 'f');
    EXPECT_EQ(challenge[3], RelayAuthChallenge);
    raw.send(buildSocLong(SocCodeLong, RelayResetSlave, encodeRelayRequest(RelayRequestReset{0, 0}, RelayGuardDefault)));
    raw.send(buildSocLong(SocCodeLong, RelaySendSetup, {}));
    ComFrame f{};
    buildReadFrame(f, RelayPpAddr, 0, false);
    ASSERT_TRUE(appendRelayTag(f, 0x05));
    raw.send({f.data(), static_cast<size_t>(f[1]) + 1});
    EXPECT_EQ(raw.receive(RelayErrorBytes),
              (std::vector<uint8_t>{0x77, 0x08, 0x00, 0x00, 0x40, 0x9B, 0x00, 0x05, 0x5F}));
    EXPECT_EQ(aOut.count("REMORE RQ"), 0);

    // A verified client while A is busy: the same answer, decoded by B.
    auto b = remote("b");
    ASSERT_EQ(b->openRemoteNet("127.0.0.1", port), 0);
    ASSERT_TRUE(waitUntil([&] { return verified(*b); }, 20000ms));
    uint32_t v = 0;
    ASSERT_EQ(b->readVarAtAddress(0, RelayPpAddr, v), 0);
    a->setLocalNetBusy(true);
    const uint32_t before = b->statusCount(StatRelayError);
    EXPECT_EQ(b->readVarAtAddress(0, RelayPpAddr, v), static_cast<int>(ComLocalBlocked | ComRemoteFlag));
    EXPECT_GT(b->statusCount(StatRelayError), before);
    a->setLocalNetBusy(false);
    EXPECT_EQ(b->readVarAtAddress(0, RelayPpAddr, v), 0);
    const auto shown = b->shown();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2], std::make_pair(std::string("Network no Ans"), 1));
    EXPECT_EQ(shown.back(), std::make_pair(std::string("Network ok"), 3));
}

TEST_F(RelayNetTest, WrongSecretIsRefusedAndDatabasePathsStayInTheRoot) {
    {
        writeSecret(dir.file("other.key"), "another secret");
        test::ScopedEnv otherSecret{RelaySecretSetting, dir.file("other.key")};
        auto bad = remote("bad");
        ASSERT_EQ(bad->openRemoteNet("127.0.0.1", port), 0);
        ASSERT_TRUE(waitUntil([&] { return aOut.count("refused: authentication failed") == 1; }, 20000ms));
        EXPECT_EQ(aOut.count("127.0.0.1 refused"), 1);
        EXPECT_FALSE(verified(*bad));
        uint32_t v = 0;
        EXPECT_EQ(bad->readVarAtAddress(0, RelayPpAddr, v), ComNoRemote);
        bad->closeRemoteNet();
    }
    auto b = remote("b");
    ASSERT_EQ(b->openRemoteNet("127.0.0.1", port), 0);
    ASSERT_TRUE(waitUntil([&] { return verified(*b); }, 20000ms));
    struct Case {
        std::string path;
        bool loads;
    };
    for (const Case& c : {Case{"../x", false}, Case{"/etc/passwd", false}, Case{root + "../outside.xnr", false},
                          Case{"system.xnr", true}}) {
        SCOPED_TRACE(c.path);
        const int refused = aOut.count("new DB refused");
        const int loaded = aOut.count("new DB: ");
        b->sendRemoteRequest(RelayRequestDb{c.path});
        ASSERT_TRUE(waitUntil([&] { return aOut.count("new DB refused") + aOut.count("new DB: ") > refused + loaded; },
                              20000ms));
        EXPECT_EQ(aOut.count("new DB: ") > loaded, c.loads);
    }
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

}  // namespace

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
        const bool stateRequest = f.size() >= 6 && f[3] == CmdControl && (f[4] | f[5] << 8) == ControlStateRequest;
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
int relayNetnsChild(const std::string& listenAddress, const std::string& root, const std::string& settingsDir) {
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

}  // namespace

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

TEST_F(RelayNetTest, SlaveMessagesReachTheClientsWhichLeaveTheAcknowledgementToTheOwner) {
    auto b = remote("b");
    ASSERT_EQ(b->openRemoteNet("127.0.0.1", port), 0);
    ASSERT_TRUE(waitUntil([&] { return verified(*b); }, 20000ms));
    const auto frame = engine->pushMessage(0, 1, {});
    ASSERT_GE(frame.size(), 6u);
    const auto plainShown = [](RelayTestDriver& d) {
        int n = 0;
        for (const auto& m : d.shown())
            n += m.first.find("plain") != std::string::npos ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return plainShown(*a) == 1 && plainShown(*b) == 1; }, 20000ms));
    // A round trip from B: whatever B queued before it has reached the slave.
    uint32_t v = 0;
    EXPECT_EQ(b->readVarAtAddress(0, RelayPpAddr, v), 0);
    const auto entries = engine->log().entries();
    const auto acks = std::count_if(entries.begin(), entries.end(), [&](const sim::LogEntry& e) {
        return e.direction == sim::Direction::Received && e.bytes.size() > 5 && (e.bytes[2] & 0x1F) == 0 &&
               e.bytes[3] == CmdControl && (e.bytes[4] | e.bytes[5] << 8) == frame[5];
    });
    // The owning station acknowledged the message once; the remote one did not.
    EXPECT_EQ(acks, 1);
    EXPECT_EQ(b->statusCount(StatLostMessage), 0u);
}

TEST_F(RelayNetTest, ToolsOfARemoteStationOpenNoLocalRelay) {
    auto b = remote("b");
    ASSERT_EQ(b->openRemoteNet("127.0.0.1", port), 0);
    // The tool program itself is not there; its slot is taken all the same.
    EXPECT_EQ(b->runToolProcess("kestra-no-such-tool", 0), 0);
    EXPECT_EQ(b->localNetSocket(), nullptr);
    EXPECT_TRUE(b->remoteRelayOpen());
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
        RelayRawPeer peer;
        ASSERT_TRUE(peer.connectTo(owner.localNetSocket()->localPort()));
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
