// Two copies of the driver joined by the network relay: station A is
// relay_harness in a process of its own, its link simctl on a
// pseudo-terminal; the remote stations (B) are drivers of this process whose
// link is A's relay. Raw TCP peers stand for other programs on the network.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "comm/comhand.h"
#include "comm/frames.h"
#include "comm/relay_net.h"
#include "comm/relay_protocol.h"
#include "comm/soc_message.h"
#include "kestra_app_support.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "relay_station_support.h"
#include "scoped_env.h"

using namespace kestratest;

namespace {

// The settings of both stations in `tmp`: A's setup file in `mode` with the
// IP port its clients are to learn, the shared secret file (mode 0600).
std::string relayTwoStationSettings(test::TempDir& tmp, const std::string& db, const std::string& pty,
                                    int mode) {
    writeSettings(tmp.path(), db, pty);
    ComSetupRecord a;
    a.mode = mode;
    a.comPort = 1;
    a.answerTimeoutMs = 1500;
    a.ipPort = 4321;
    EXPECT_EQ(saveComSetup(tmp.file("com.sav"), a), 0);
    const std::string secret = tmp.file("relay.key");
    writeText(secret, "two station relay secret\n");
    ::chmod(secret.c_str(), 0600);
    writeText(tmp.file("machine.ini"),
              readText(tmp.file("machine.ini")) + "RELAY_SECRET_FILE=" + secret + "\n");
    return secret;
}

// The frames simctl logged in one direction ('R' received, 'S' sent).
std::vector<std::vector<uint8_t>> relayTwoStationLogged(const std::string& path, char direction) {
    std::vector<std::vector<uint8_t>> out;
    std::istringstream in(readText(path));
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 2 || line[0] != direction || line[1] != ' ') continue;
        std::istringstream bytes(line.substr(2));
        std::vector<uint8_t> frame;
        for (unsigned b = 0; bytes >> std::hex >> b;)
            frame.push_back(static_cast<uint8_t>(b));
        out.push_back(frame);
    }
    return out;
}

int relayTwoStationShown(RelayHarnessStation& station, const std::string& part) {
    int n = 0;
    for (const auto& m : station.messages())
        n += m.first.find(part) != std::string::npos ? 1 : 0;
    return n;
}

void relayTwoStationSetup(RelayHarnessStation& b) {
    ComSetupRecord own;
    own.mode = ModeRs232;
    own.answerTimeoutMs = 1500;
    b.applyComSetup(own);
}

} // namespace

// On RS485: B reads through A and decodes A's busy answer; a verified peer
// gets A's setup record on request, and every state word A learns as an 'E'
// push of one item; a station
// with another secret is refused and logged with its address; database
// paths B asks A to load stay inside A's database root.
TEST(RelayTwoStationTest, Rs485ReadBusyAnswerWordPushesAndRefusedPeers) {
    plat::ensureGuiApp();
    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    const std::string db = copyDemoDb(tmp.path(), {});
    SimctlProcess sim({"--db", KESTRA_DEMO_DB, "--rs485", "--control"});
    ASSERT_FALSE(sim.pty().empty());
    const std::string secretPath = relayTwoStationSettings(tmp, db, sim.pty(), ModeRs485);
    const uint16_t port = relayFreePort();
    const std::string relayLog = tmp.file("relay.log");
    RelayHarnessProcess harness(db, port, relayLog);
    ASSERT_EQ(harness.line(), "listening " + std::to_string(port));
    ASSERT_EQ(harness.ask("write 0 Xacc 4321"), "ok");

    RelayHarnessStation b(1, "", db, tmp.file("b.sav"), tmp.file("bwd.sav"));
    relayTwoStationSetup(b);
    ASSERT_EQ(b.openRemoteNet("127.0.0.1", port), 0);
    ASSERT_TRUE(plat::processEventsUntil([&] { return b.verifiedLink(); }, kestratest::WaitMs));
    uint32_t value = 0;
    int type = 0;
    EXPECT_EQ(b.readVarByName(0, "Xacc", value, type), 0);
    EXPECT_EQ(value, 4321u);

    // A busy: the relay error answer with 155, shown once, then the way back.
    ASSERT_EQ(harness.ask("busy 1"), "ok");
    const uint32_t relayErrors = b.statusCount(StatRelayError);
    EXPECT_EQ(b.readVarByName(0, "Xacc", value, type), static_cast<int>(ComLocalBlocked | ComRemoteFlag));
    EXPECT_GT(b.statusCount(StatRelayError), relayErrors);
    ASSERT_EQ(harness.ask("busy 0"), "ok");
    EXPECT_EQ(b.readVarByName(0, "Xacc", value, type), 0);
    const auto shown = b.messages();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2], std::make_pair(std::string("Network no Ans"), 1));
    EXPECT_EQ(shown.back(), std::make_pair(std::string("Network ok"), 3));

    // The slave's state words change: A passes each word it learns to its
    // verified clients as an 'E' push of one item (slave, index, word, sum).
    std::string error;
    const auto secret = loadRelaySecret(secretPath, error);
    ASSERT_TRUE(secret.has_value()) << error;
    test::RelayRawPeer peer(port);
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.authenticate(*secret));
    // A verified peer's sub-code 0 brings A's setup: sub-code 1 with the
    // record's 620 bytes.
    peer.send(buildSocLong(SocCodeLong, RelaySendSetup, {}));
    std::vector<uint8_t> setup;
    for (int n = 0; n < 100 && setup.empty(); ++n) {
        auto f = peer.frame();
        if (f.empty()) break;
        if (f[0] == SocCodeLong && f[3] == RelaySetup) setup = std::move(f);
    }
    ASSERT_EQ(setup.size(), 4 + ComSetupRecordSize);
    const auto record = decodeRelayRequest(RelaySetup, std::span(setup).subspan(4), relayGuard());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(std::get<RelayRequestSetup>(*record).record.ipPort, 4321);
    // On RS485 A learns them by asking the slave.
    ASSERT_TRUE(sim.control("state 0:0=0x1234"));
    EXPECT_TRUE(plat::processEventsUntil(
        [&] {
            (void)harness.ask("states 0 Xacc");
            return b.learned(0, 0, 0x1234);
        },
        kestratest::WaitMs));
    const std::vector<uint8_t> push{0x45, 0x06, 0x00, 0x00, 0x34, 0x12, 0x91};
    std::vector<std::vector<uint8_t>> seen;
    bool pushed = false;
    while (!pushed && seen.size() < 100) {
        const auto f = peer.frame();
        if (f.empty()) break;
        pushed = f == push;
        seen.push_back(f);
    }
    EXPECT_TRUE(pushed) << testing::PrintToString(seen);

    // Another secret: refused, logged with the address; nothing goes through.
    {
        writeText(tmp.file("other.key"), "another secret\n");
        ::chmod(tmp.file("other.key").c_str(), 0600);
        std::string settings = readText(tmp.file("machine.ini"));
        settings.replace(settings.find(secretPath), secretPath.size(), tmp.file("other.key"));
        writeText(tmp.file("other.ini"), settings);
        test::ScopedEnv otherSettings{"KESTRA_MACHINE_SETTINGS", tmp.file("other.ini")};
        RelayHarnessStation bad(1, "", db, tmp.file("bad.sav"), tmp.file("badwd.sav"));
        relayTwoStationSetup(bad);
        ASSERT_EQ(bad.openRemoteNet("127.0.0.1", port), 0);
        EXPECT_TRUE(plat::processEventsUntil(
            [&] { return relayLogCount(relayLog, "refused: authentication failed") == 1; },
            kestratest::WaitMs))
            << readText(relayLog);
        EXPECT_EQ(relayLogCount(relayLog, "127.0.0.1 refused"), 1) << readText(relayLog);
        EXPECT_FALSE(bad.verifiedLink());
        EXPECT_EQ(bad.readVarByName(0, "Xacc", value, type), ComNoRemote);
        bad.closeRemoteNet();
    }

    // Database paths: only one inside A's database root is loaded.
    struct Case {
        std::string path;
        bool loads;
    };
    for (const Case& c : {Case{"../x", false}, Case{"/etc/passwd", false}, Case{db + "../outside.xnr", false},
                          Case{"system.xnr", true}}) {
        SCOPED_TRACE(c.path);
        const int refused = relayLogCount(relayLog, "new DB refused");
        const int loaded = relayLogCount(relayLog, "new DB: ");
        b.sendRemoteRequest(RelayRequestDb{c.path});
        ASSERT_TRUE(plat::processEventsUntil(
            [&] {
                return relayLogCount(relayLog, "new DB refused") + relayLogCount(relayLog, "new DB: ") >
                       refused + loaded;
            },
            kestratest::WaitMs))
            << readText(relayLog);
        EXPECT_EQ(relayLogCount(relayLog, "new DB: ") > loaded, c.loads);
    }

    b.closeRemoteNet();
    EXPECT_EQ(harness.ask("quit"), "bye");
}

// On RS232: a raw client without the secret gets only error answers and its
// requests change nothing; two stations get their own answers, A's setup
// (asked on verification, and again when A applies one), the slave's pushes
// and messages (which A alone acknowledges);
// a queued write (command 3) reaches simctl untagged with no answer; tools
// of a remote station open no local relay.
TEST(RelayTwoStationTest, Rs232TwoStationsSetupWritesAndRawPeers) {
    plat::ensureGuiApp();
    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    const std::string db = copyDemoDb(tmp.path(), {});
    const std::string simLog = tmp.file("sim.log");
    SimctlProcess sim({"--db", KESTRA_DEMO_DB, "--control", "--log", simLog});
    ASSERT_FALSE(sim.pty().empty());
    relayTwoStationSettings(tmp, db, sim.pty(), ModeRs232);
    const uint16_t port = relayFreePort();
    const std::string relayLog = tmp.file("relay.log");
    RelayHarnessProcess harness(db, port, relayLog);
    ASSERT_EQ(harness.line(), "listening " + std::to_string(port));
    ASSERT_EQ(harness.ask("write 0 Xacc 111"), "ok");
    ASSERT_EQ(harness.ask("write 0 Xdcc 222"), "ok");

    // A raw client without the secret: the challenge, then only error answers.
    {
        test::RelayRawPeer raw(port);
        ASSERT_TRUE(raw.connected());
        const auto challenge = raw.frame();
        ASSERT_EQ(challenge.size(), 4 + RelayNonceBytes);
        EXPECT_EQ(challenge[0], 'f');
        EXPECT_EQ(challenge[3], RelayAuthChallenge);
        raw.send(buildSocLong(SocCodeLong, RelayResetSlave,
                              encodeRelayRequest(RelayRequestReset{0, 0}, RelayGuardDefault)));
        raw.send(buildSocLong(SocCodeLong, RelaySendSetup, {}));
        ComFrame f{};
        buildReadFrame(f, 0x2200, 0, false);
        ASSERT_TRUE(appendRelayTag(f, 0x05));
        raw.send({f.data(), static_cast<size_t>(f[1]) + 1});
        EXPECT_EQ(raw.receive(RelayErrorBytes),
                  (std::vector<uint8_t>{0x77, 0x08, 0x00, 0x00, 0x40, 0x9B, 0x00, 0x05, 0x5F}));
        EXPECT_EQ(relayLogCount(relayLog, "REMORE RQ"), 0) << readText(relayLog);
    }

    RelayStationSetupWindow setupWindow;
    RelayHarnessStation b(1, "", db, tmp.file("b.sav"), tmp.file("bwd.sav"));
    RelayHarnessStation b2(1, "", db, tmp.file("b2.sav"), tmp.file("b2wd.sav"));
    relayTwoStationSetup(b);
    relayTwoStationSetup(b2);
    b.setSetupWindow(&setupWindow, true);
    ASSERT_EQ(b.openRemoteNet("127.0.0.1", port), 0);
    ASSERT_EQ(b2.openRemoteNet("127.0.0.1", port), 0);
    ASSERT_TRUE(
        plat::processEventsUntil([&] { return b.verifiedLink() && b2.verifiedLink(); }, kestratest::WaitMs));

    // Sub-code 0 went out on verification: A's setup comes back to B's
    // setup window.
    EXPECT_TRUE(plat::processEventsUntil(
        [&] { return b.relaySetup().ipPort == 4321 && setupWindow.refreshes.load() > 0; },
        kestratest::WaitMs));

    // Each station gets its own answer, matched by its relay byte.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto other = std::async(std::launch::async, [&] {
            uint32_t v = 0;
            int t = 0;
            return std::make_pair(b2.readVarByName(0, "Xdcc", v, t), v);
        });
        uint32_t v = 0;
        int t = 0;
        EXPECT_EQ(b.readVarByName(0, "Xacc", v, t), 0);
        EXPECT_EQ(v, 111u);
        EXPECT_EQ(other.get(), std::make_pair(0, 222u));
    }
    EXPECT_EQ(b.statusCount(StatRelaySequence), 0u);

    // A setup applied at A goes to its clients.
    ASSERT_EQ(harness.ask("ipport 4322"), "ok");
    EXPECT_TRUE(plat::processEventsUntil(
        [&] { return b.relaySetup().ipPort == 4322 && b2.relaySetup().ipPort == 4322; }, kestratest::WaitMs));

    // What the slave sends on its own reaches both stations.
    ASSERT_TRUE(sim.control("state 0:0=0x0042"));
    EXPECT_TRUE(plat::processEventsUntil([&] { return b.learned(0, 0, 0x42) && b2.learned(0, 0, 0x42); },
                                         kestratest::WaitMs));

    // A message of the slave reaches both stations; only A, whose link it
    // is, acknowledges it (a control word of the message's sequence number).
    ASSERT_TRUE(sim.control("message 0:0")); // "Demo program started" of the demo program
    ASSERT_TRUE(plat::processEventsUntil(
        [&] {
            return relayTwoStationShown(b, "Demo program started") == 1 &&
                   relayTwoStationShown(b2, "Demo program started") == 1;
        },
        kestratest::WaitMs));
    // A round trip from B: whatever B queued before it has reached the slave.
    {
        uint32_t v = 0;
        int t = 0;
        EXPECT_EQ(b.readVarByName(0, "Xacc", v, t), 0);
    }
    // simctl writes its log after the frames went: wait for the message and
    // A's acknowledgement to be in it.
    int sequence = -1;
    int acks = 0;
    const auto countAcks = [&] {
        sequence = -1;
        for (const auto& f : relayTwoStationLogged(simLog, 'S'))
            if (f.size() > 6 && f[0] == SlaveMessageStart) sequence = f[5];
        acks = 0;
        for (const auto& f : relayTwoStationLogged(simLog, 'R'))
            acks += f.size() > 6 && (f[2] & 0x1F) == 0 && f[3] == CmdControl && (f[4] | f[5] << 8) == sequence
                        ? 1
                        : 0;
        return sequence >= 0 && acks > 0;
    };
    EXPECT_TRUE(plat::processEventsUntil(countAcks, kestratest::WaitMs));
    ASSERT_GE(sequence, 0) << readText(simLog);
    EXPECT_EQ(acks, 1) << readText(simLog);
    EXPECT_EQ(b.statusCount(StatLostMessage), 0u);

    // A queued write (command 3) reaches simctl as B built it, without a
    // relay byte, and nothing answers it.
    constexpr uint32_t xdccAddress = 0x2204;
    ComFrame w{};
    buildWriteFrame(w, xdccAddress, 0, 333, false, true);
    const std::vector<uint8_t> writeSent = body(frameBytes(w));
    const uint32_t errorsBefore = b.statusCount(StatRelayError);
    EXPECT_EQ(b.putwait(w, 0, ReqSendOnly, {}, nullptr, nullptr, false, false), 0);
    EXPECT_TRUE(plat::processEventsUntil([&] { return logHas(simLog, writeSent); }, kestratest::WaitMs));
    uint32_t v = 0;
    EXPECT_EQ(b.readVarAtAddress(0, xdccAddress, v), 0);
    EXPECT_EQ(v, 333u);
    EXPECT_EQ(b.statusCount(StatRelayError), errorsBefore);

    // A remote station's tools open no local relay (the tool program itself
    // is not there; its slot is taken all the same).
    EXPECT_EQ(b.runToolProcess("kestra-no-such-tool", 0), 0);
    EXPECT_EQ(b.localNetSocket(), nullptr);
    EXPECT_TRUE(b.remoteRelayOpen());

    b2.closeRemoteNet();
    b.closeRemoteNet();
    EXPECT_FALSE(b.remoteRelayOpen());
    EXPECT_FALSE(b.isOpen());
    EXPECT_EQ(harness.ask("quit"), "bye");
}
