// The relay's wire formats: tag byte, error answer, remote requests, and the
// challenge and response between the two sides.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "comm/relay_protocol.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace {

std::vector<uint8_t> relayTestBytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// The second byte holds the index of the checksum, so a frame is one byte longer than its length
// says: a length of 3 means four bytes with the sum at index 3. The frame must really hold that
// many bytes, since nothing is checked before indexing.
bool relayTestSumOk(std::span<const uint8_t> f) {
    return frameSum(f.first(f[1])) == f[f[1]];
}

// The unnamed stream closes at the end of its statement, so the text is written out before the
// mode changes. The chmod is needed because a newly created file gets its bits through the umask,
// and the secret file cases depend on exact ones.
void relayTestWriteFile(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// Keeps the host's own machine settings out of the tests by naming a file that no test here
// creates. The directory is declared before the scoped variable because the variable's initializer
// uses it.
class RelaySettingsEnv : public ::testing::Test {
  protected:
    void TearDown() override {
        // The tests set these with plain setenv, which nothing else undoes. A guard of 0x1234 left
        // behind, for example, would change the golden bytes expected by a later test.
        for (const char* n : {RelayGuardSetting, RelayPeersSetting, RelayAllowOldSetting, RelaySecretSetting})
            ::unsetenv(n);
    }
    test::TempDir dir;
    test::ScopedEnv machine{"KESTRA_MACHINE_SETTINGS", dir.file("no-machine.ini")};
};

} // namespace

TEST(RelayTag, AnsweredCommandsAreTaggedAndSumsStayValidBothWays) {
    struct Case {
        uint8_t command;
        bool tagged;
    };
    for (Case c : {Case{0, true},
                   {1, true},
                   {6, true},
                   {7, true},
                   {200, true},
                   {2, false},
                   {3, false},
                   {4, false},
                   {5, false},
                   {24, false},
                   {35, false}}) {
        SCOPED_TRACE(static_cast<int>(c.command));
        EXPECT_EQ(relayExpectsAnswer(c.command), c.tagged);
    }
    ComFrame f{};
    buildReadFrame(f, 0x123456, 5, false);
    const ComFrame original = f;
    const size_t l = f[1];
    for (uint8_t tag : {uint8_t{0}, uint8_t{0x05}, uint8_t{0x85}, uint8_t{0xFF}}) {
        SCOPED_TRACE(static_cast<int>(tag));
        ComFrame g = original;
        ASSERT_TRUE(appendRelayTag(g, tag));
        // The tag takes the place of the old checksum at index l, the length grows by one, and a
        // new sum follows at l + 1.
        EXPECT_EQ(g[1], l + 1);
        EXPECT_EQ(g[l], tag);
        EXPECT_TRUE(relayTestSumOk(g));
        uint8_t back = 0;
        ASSERT_TRUE(removeRelayTag(g, back));
        EXPECT_EQ(back, tag);
        // The comparison ends with the restored checksum at index l; what lies behind it in the
        // buffer is not part of the frame.
        EXPECT_TRUE(std::equal(g.begin(), g.begin() + static_cast<long>(l) + 1, original.begin()));
    }
    // Too short to carry a tag, or claiming more bytes than there are.
    uint8_t tag = 0;
    auto shortFrame = relayTestBytes({0xAA, 3, 1, 0xAE});
    EXPECT_FALSE(removeRelayTag(shortFrame, tag));
    auto lying = relayTestBytes({0xAA, 40, 1, 2, 3});
    EXPECT_FALSE(removeRelayTag(lying, tag));
    ComFrame longest{};
    // The length is a single byte, so 255 has no room to grow: one more would wrap to 0.
    longest[1] = 255;
    EXPECT_FALSE(appendRelayTag(longest, 1));
}

TEST(RelayErrorAnswer, GoldenBytesAndDecoding) {
    // After the slave byte the code is sent high word first, each word low byte first. 155 with
    // the error flag gives the words 0x4000 and 0x009B, stored as 00 40 9B 00. The tag 0x85
    // follows, and the last byte is the low byte of the sum 0x1E2.
    EXPECT_EQ(buildRelayError(155, 3, false, 0x85),
              (std::array<uint8_t, 9>{0x77, 8, 3, 0x00, 0x40, 0x9B, 0x00, 0x85, 0xE2}));
    // On an RS485 link the slave byte carries bit 7.
    const auto rs = buildRelayError(0x12345, 2, true, 1);
    EXPECT_EQ(rs[2], 0x82);
    const auto d = decodeRelayError(rs);
    ASSERT_TRUE(d);
    // 0x12345 does not fit in 16 bits, so a mix-up of the two words would show here. The flag
    // stays set in the decoded code.
    EXPECT_EQ(d->code, 0x12345u | RelayErrorFlag);
    EXPECT_EQ(d->slaveByte, 0x82);
    EXPECT_EQ(d->tag, 1);
    auto bad = rs;
    bad[8] ^= 1;
    EXPECT_FALSE(decodeRelayError(bad));
    EXPECT_FALSE(decodeRelayError(std::span<const uint8_t>(rs).first(8)));
}

TEST_F(RelaySettingsEnv, RemoteRequestsGoldenBytesExactLengthsAndGuard) {
    const uint16_t g = relayGuard();
    EXPECT_EQ(g, 0xD955);
    // The guard leads each of these requests, low byte first, so 0xD955 becomes 55 D9.
    EXPECT_EQ(encodeRelayRequest(RelayRequestReset{4, 0}, g), relayTestBytes({0x55, 0xD9, 4, 0, 0, 0}));
    EXPECT_EQ(encodeRelayRequest(RelayRequestReconnect{1, 0, 0}, g), relayTestBytes({0x55, 0xD9, 1, 0, 0}));
    EXPECT_EQ(encodeRelayRequest(RelayRequestReconnect{0, 7, 1}, g), relayTestBytes({0x55, 0xD9, 0, 7, 1}));
    RelayRequestTarget t{"10.1.2.3", 10001, 2000, 1, 1};
    auto target = encodeRelayRequest(t, g);
    ASSERT_EQ(target.size(), 50u);
    // The address text starts right after the guard and owns bytes 2 to 26. The numbers begin at
    // byte 30, four bytes apart and low byte first: 10001 is 0x2711, stored as 11 27, and 2000 is
    // 0x07D0, stored as D0 07. Bytes not set here must be zero.
    std::vector<uint8_t> expect(50, 0);
    expect[0] = 0x55, expect[1] = 0xD9;
    std::memcpy(&expect[2], "10.1.2.3", 8);
    expect[30] = 0x11, expect[31] = 0x27, expect[34] = 0xD0, expect[35] = 0x07, expect[38] = 1,
    expect[42] = 1;
    EXPECT_EQ(target, expect);
    auto db = encodeRelayRequest(RelayRequestDb{"sys/a.xnr"}, g);
    ASSERT_EQ(db.size(), 250u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&db[2])), "sys/a.xnr");
    EXPECT_EQ(relayRequestSubCode(RelayRequestDb{}), RelayLoadDb);

    // Each decodes back; one byte less, one more, or a wrong guard is ignored.
    ComSetupRecord rec;
    rec.ipPort = 4321;
    const std::vector<std::pair<int, std::vector<uint8_t>>> cases = {
        {RelaySendSetup, {}},
        {RelaySetup, encodeRelayRequest(RelayRequestSetup{RelaySetup, rec}, g)},
        {RelayApplySetup, encodeRelayRequest(RelayRequestSetup{RelayApplySetup, rec}, g)},
        {RelayResetSlave, encodeRelayRequest(RelayRequestReset{4, 0}, g)},
        {RelayReconnect, encodeRelayRequest(RelayRequestReconnect{0, 7, 1}, g)},
        {RelaySetTarget, target},
        {RelayLoadDb, db},
    };
    for (const auto& [sub, data] : cases) {
        SCOPED_TRACE(sub);
        auto r = decodeRelayRequest(sub, data, g);
        ASSERT_TRUE(r);
        EXPECT_EQ(relayRequestSubCode(*r), sub);
        EXPECT_EQ(encodeRelayRequest(*r, g), data);
        auto longer = data;
        longer.push_back(0);
        EXPECT_FALSE(decodeRelayRequest(sub, longer, g));
        // The request without data has no shorter form, and taking size() - 1 of an empty vector
        // would wrap around.
        if (!data.empty()) {
            EXPECT_FALSE(decodeRelayRequest(sub, std::span(data).first(data.size() - 1), g));
        }
        // The guard is spoiled only for sub-codes from RelayResetSlave upward, where byte 1 is its
        // high byte: D9 becomes D8 while the length stays right.
        if (sub >= RelayResetSlave) {
            auto wrong = data;
            wrong[1] ^= 0x01;
            EXPECT_FALSE(decodeRelayRequest(sub, wrong, g));
        }
    }
    auto decoded = decodeRelayRequest(RelaySetTarget, target, g);
    EXPECT_EQ(std::get<RelayRequestTarget>(*decoded).ip, "10.1.2.3");
    EXPECT_EQ(std::get<RelayRequestTarget>(*decoded).port, 10001);
    EXPECT_EQ(std::get<RelayRequestSetup>(*decodeRelayRequest(RelaySetup, cases[1].second, g)).record.ipPort,
              4321);
    // An IP text that fills its 25 bytes without its end is not taken; nor
    // are unknown sub-codes.
    auto unterminated = target;
    // Byte 27 is still zero, so a reader that ran past the field would find an end there and take
    // the text.
    std::fill(unterminated.begin() + 2, unterminated.begin() + 27, '1');
    EXPECT_FALSE(decodeRelayRequest(RelaySetTarget, unterminated, g));
    EXPECT_FALSE(decodeRelayRequest(10, {}, g));

    // The guard comes from the setting.
    ::setenv(RelayGuardSetting, "0x1234", 1);
    EXPECT_EQ(relayGuard(), 0x1234);
    // These bytes were encoded with the earlier guard, so the same request that passed above is
    // now refused. The setting is therefore seen by a running process, without a restart.
    EXPECT_FALSE(decodeRelayRequest(RelayResetSlave, cases[3].second, relayGuard()));
    ::setenv(RelayGuardSetting, "junk", 1);
    EXPECT_EQ(relayGuard(), RelayGuardDefault);
}

TEST(RelayAuth, MutualChallengeAndResponse) {
    const auto secret = relayTestBytes({'s', 'e', 'c', 'r', 'e', 't'});
    const auto other = relayTestBytes({'s', 'e', 'c', 'r', 'e', 'T'});
    struct Case {
        const char* name;
        std::vector<uint8_t> clientSecret;
        bool serverAdmits;
    };
    for (const Case& c : {Case{"same secret", secret, true}, Case{"wrong secret", other, false}}) {
        SCOPED_TRACE(c.name);
        // The server's nonce goes to the client, whose answer carries a MAC and a nonce of its
        // own. The server checks that MAC and returns a proof only on success, which the client
        // checks in turn. Both objects keep the state of one handshake, so each case needs new
        // ones.
        RelayAuthServer server;
        RelayAuthClient client;
        const auto nonce = server.start();
        ASSERT_EQ(nonce.size(), RelayNonceBytes);
        const auto answer = client.onChallenge(c.clientSecret, nonce);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->size(), RelayMacBytes + RelayNonceBytes);
        const auto proof = server.onClientAnswer(secret, *answer);
        EXPECT_EQ(proof.has_value(), c.serverAdmits);
        EXPECT_EQ(server.verified(), c.serverAdmits);
        EXPECT_EQ(server.refused(), !c.serverAdmits);
        if (proof) {
            EXPECT_TRUE(client.onServerAnswer(c.clientSecret, *proof));
        }
        // A second answer on the same challenge changes nothing.
        EXPECT_FALSE(server.onClientAnswer(secret, *answer));
        EXPECT_EQ(server.verified(), c.serverAdmits);
    }
    // A server that does not know the secret cannot prove it to the client,
    // and an answer recorded for one challenge does not pass another.
    RelayAuthServer s1, s2;
    RelayAuthClient client;
    // The answer is made with the right secret but for the nonce of s1. Since s2 has started with
    // its own nonce, the secret alone does not get it accepted.
    const auto a1 = client.onChallenge(secret, s1.start());
    ASSERT_TRUE(a1);
    s2.start();
    EXPECT_FALSE(s2.onClientAnswer(secret, *a1));
    // The client is still waiting for a proof, because its challenge produced a1. The proof made
    // here uses the other secret, so the client ends up refused.
    auto forged = relayAuthMac(other, true, std::vector<uint8_t>(32), std::vector<uint8_t>(32));
    EXPECT_FALSE(client.onServerAnswer(secret, forged));
    EXPECT_TRUE(client.refused());
    // Malformed messages are refused, not read past.
    RelayAuthServer s3;
    s3.start();
    EXPECT_FALSE(s3.onClientAnswer(secret, relayTestBytes({1, 2, 3})));
    EXPECT_TRUE(s3.refused());
    RelayAuthClient c2;
    EXPECT_FALSE(c2.onChallenge(secret, relayTestBytes({1})));
    // An answer before any challenge is refused.
    RelayAuthServer s4;
    // This answer has the right size and the right secret, so the missing start() is the only
    // reason left to turn it down.
    EXPECT_FALSE(s4.onClientAnswer(secret, *a1));
    EXPECT_TRUE(s4.refused());
}

TEST_F(RelaySettingsEnv, SecretFileModeNameAndPeerSettings) {
    struct Case {
        const char* name;
        const char* text;
        mode_t mode;
        bool taken;
    };
    // Each refused case breaks one rule: readable by others, readable by the group, a .sav name
    // despite mode 0600, or nothing left once the line end is removed. The good file shows that a
    // trailing newline is not part of the secret.
    for (const Case& c : {Case{"good.key", "abc\n", 0600, true}, Case{"open.key", "abc", 0644, false},
                          Case{"group.key", "abc", 0640, false}, Case{"bundle.sav", "abc", 0600, false},
                          Case{"empty.key", "\n", 0600, false}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        relayTestWriteFile(path, c.text, c.mode);
        std::string error;
        const auto secret = loadRelaySecret(path, error);
        EXPECT_EQ(secret.has_value(), c.taken);
        if (secret) {
            EXPECT_EQ(*secret, relayTestBytes({'a', 'b', 'c'}));
        } else {
            // The message may describe the file but must not repeat the secret's text.
            EXPECT_EQ(error.find("abc"), std::string::npos);
        }
        EXPECT_EQ(error.empty(), c.taken);
    }
    std::string error;
    EXPECT_FALSE(loadRelaySecret(dir.file("missing.key"), error));
    EXPECT_EQ(error, RelayNoSecretText);
    ::setenv(RelaySecretSetting, dir.file("good.key").c_str(), 1);
    EXPECT_EQ(relaySecretPath(), dir.file("good.key"));

    EXPECT_FALSE(relayAdmitsOldPeers());
    ::setenv(RelayAllowOldSetting, "1", 1);
    EXPECT_TRUE(relayAdmitsOldPeers());
    EXPECT_TRUE(relayPeerAllowed(relayAllowedPeers(), 0x0100007F));
    ::setenv(RelayPeersSetting, "127.0.0.2, 10.0.0.1", 1);
    const auto peers = relayAllowedPeers();
    EXPECT_EQ(peers.size(), 2u);
    EXPECT_FALSE(relayPeerAllowed(peers, 0x0100007F));
    EXPECT_TRUE(relayPeerAllowed(peers, 0x0200007F));
}
