#pragma once
// What two copies of the program say to each other through the network
// relays: the tag byte a relayed frame carries, the error answer the local
// side sends for a relayed request that failed, the long-form remote
// requests ('f' sub-codes), and the mutual challenge and response that
// admits a peer before any of its frames or requests count.
//
// Everything here parses bytes that come from the other side: lengths are
// exact, nothing is trusted beyond what was checked. Nothing does I/O except
// loading the shared secret.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "comm/com_setup_record.h"
#include "comm/frames.h"

// The port the relays use unless the network setup dialog names another.
constexpr int RelayDefaultPort = 4000;

// ---- the tag byte ---------------------------------------------------------------------
// A relayed frame that expects an answer carries one more byte in front of
// its sum: bit 7 the batch flag of the request, the other bits a running
// count. The answer comes back with the same byte.
constexpr uint8_t RelayTagBatchBit = 0x80;

// True when a request frame of this command byte is answered: below 2, or 6
// and above, except the GUI-alive signal (24) and 35.
bool relayExpectsAnswer(uint8_t command);
// Takes the tag out of a tagged frame: L shrinks by one, the tag comes from
// the new byte L and the sum is written there again. False (frame unchanged)
// when the frame is too short to carry a tag.
bool removeRelayTag(std::span<uint8_t> frame, uint8_t& tag);
// Puts `tag` in front of the sum (the frame is at least L + 2 bytes).
// False when the frame is already the longest one.
bool appendRelayTag(std::span<uint8_t> frame, uint8_t tag);

// ---- the relay error answer ---------------------------------------------------------
constexpr uint8_t RelayErrorStart = 'w';
constexpr size_t RelayErrorBytes = 9;
constexpr uint32_t RelayErrorFlag = 0x40000000; // the value is an error code
// The answer the local side sends one client for a request that failed:
// 'w', 8, the slave byte (bit 7 set on an RS485 link), the code OR bit 30 in
// frame word order, the tag, the sum.
std::array<uint8_t, RelayErrorBytes> buildRelayError(uint32_t code, uint8_t slaveByte, bool rs485,
                                                     uint8_t tag);
// A well-formed error answer (length, start byte and sum): its code (bit 30
// kept), slave byte and tag.
struct RelayErrorAnswer {
    uint32_t code = 0;
    uint8_t slaveByte = 0;
    uint8_t tag = 0;
};
std::optional<RelayErrorAnswer> decodeRelayError(std::span<const uint8_t> frame);

// ---- remote requests ('f' sub-codes) ----------------------------------------------------
enum RelaySubCode : int {
    RelaySendSetup = 0,     // remote -> local: send me your setup
    RelaySetup = 1,         // local -> remote: the 620-byte setup record
    RelayApplySetup = 2,    // remote -> local: apply this record
    RelayResetSlave = 3,    // guard, slave, mode byte, 2 spare
    RelayReconnect = 4,     // guard, reconnect flag, disconnect flag, close
    RelaySetTarget = 5,     // guard, IP text, port, local port, protocol, force
    RelayLoadDb = 6,        // guard, database path
    RelayAuthChallenge = 7, // local -> remote: the server's challenge
    RelayAuthAnswer = 8,    // remote -> local: the client's response and challenge
    RelayAuthProof = 9,     // local -> remote: the server's response
};
constexpr size_t RelayResetBytes = 6;
constexpr size_t RelayReconnectBytes = 5;
constexpr size_t RelayTargetBytes = 50;
constexpr size_t RelayTargetIpBytes = 25;
constexpr size_t RelayDbBytes = 250;
constexpr size_t RelayDbPathMax = 247;
// The guard that opens sub-codes 3 to 6: the setting "RELAY_GUARD" (a 16-bit
// number, sent low byte first), 0xD955 without it.
constexpr uint16_t RelayGuardDefault = 0xD955;
constexpr const char* RelayGuardSetting = "RELAY_GUARD";
uint16_t relayGuard();

struct RelayRequestSetup {
    int subCode = RelaySetup; // 1 or 2
    ComSetupRecord record;
};
struct RelayRequestReset {
    int slave = 0;
    int mode = 0; // 0 boot, other normal
};
struct RelayRequestReconnect {
    int reconnect = 0; // set: reconnect the Ethernet link; 0: disconnect
    int flag = 0;      // the disconnect's slave flag
    int close = 0;
};
struct RelayRequestTarget {
    std::string ip;
    int32_t port = 0;
    int32_t localPort = 0;
    int32_t protocol = 0; // 0 TCP, 1 UDP
    int32_t force = 0;
};
struct RelayRequestDb {
    std::string path;
};
struct RelayRequestSendSetup {};
using RelayRequest = std::variant<RelayRequestSendSetup, RelayRequestSetup, RelayRequestReset,
                                  RelayRequestReconnect, RelayRequestTarget, RelayRequestDb>;

// The request of sub-codes 0 to 6, or nothing when its length is not the
// exact one, its guard is not `guard` or a text field is not terminated
// within its bytes. The setup records come as they are (the caller corrects).
std::optional<RelayRequest> decodeRelayRequest(int subCode, std::span<const uint8_t> data, uint16_t guard);
// The data bytes of a request (its sub-code from the variant; 1 for setups
// unless the record says 2).
std::vector<uint8_t> encodeRelayRequest(const RelayRequest& request, uint16_t guard);
int relayRequestSubCode(const RelayRequest& request);

// ---- authentication ---------------------------------------------------------------------
// The local side challenges every client with a random nonce (7); the client
// answers HMAC-SHA256(secret, "KESTRA relay client" | server nonce | client
// nonce) and its own nonce (8); the server answers HMAC-SHA256(secret,
// "KESTRA relay server" | server nonce | client nonce) (9). Each side admits
// the other only after checking its answer (in constant time).
constexpr size_t RelayNonceBytes = 32;
constexpr size_t RelayMacBytes = 32;
constexpr const char* RelaySecretSetting = "RELAY_SECRET_FILE";
constexpr const char* RelaySecretDefaultName = "relay_secret.key";
constexpr const char* RelayAllowOldSetting = "RELAY_ALLOW_UNAUTHENTICATED";
constexpr const char* RelayPeersSetting = "RELAY_ALLOWED_PEERS";

// The secret from the file the setting names (the settings directory's
// "relay_secret.key" without it). Refused, with the reason in `error` (the
// secret never appears there), when the file is missing, empty, not a
// regular file, readable or writable by others than its owner (mode other
// than 0600), or named "*.sav" (environment bundles pack those). A trailing
// line end is not part of the secret. A missing file gives RelayNoSecretText.
constexpr const char* RelayNoSecretText = "there is no relay secret file";
std::optional<std::vector<uint8_t>> loadRelaySecret(const std::string& path, std::string& error);
std::string relaySecretPath();
// Whether old peers that do not authenticate are admitted (the setting, off
// by default).
bool relayAdmitsOldPeers();
// The allowed peer addresses (network order) from the setting: empty
// admits every address.
std::vector<uint32_t> relayAllowedPeers();
bool relayPeerAllowed(const std::vector<uint32_t>& allowed, uint32_t addressNet);

// The server's side of one client connection.
class RelayAuthServer {
  public:
    // The challenge to send (sub-code 7): a fresh nonce.
    std::vector<uint8_t> start();
    // The client's answer (sub-code 8): the server's answer (sub-code 9)
    // when it proves the secret, else nothing (the peer stays refused; a
    // second answer on the same challenge is refused too).
    std::optional<std::vector<uint8_t>> onClientAnswer(std::span<const uint8_t> secret,
                                                       std::span<const uint8_t> data);
    // The answer is refused without a look at it: the peer stays refused,
    // as after a wrong one.
    void refuse() {
        if (state_ != Verified) state_ = Refused;
    }
    bool verified() const { return state_ == Verified; }
    bool refused() const { return state_ == Refused; }

  private:
    enum State { Idle, Challenged, Verified, Refused };
    State state_ = Idle;
    std::array<uint8_t, RelayNonceBytes> serverNonce_{};
};

// The client's side.
class RelayAuthClient {
  public:
    // The server's challenge (sub-code 7): the answer to send (sub-code 8),
    // or nothing when the challenge is malformed.
    std::optional<std::vector<uint8_t>> onChallenge(std::span<const uint8_t> secret,
                                                    std::span<const uint8_t> data);
    // The server's answer (sub-code 9): true when it proves the secret.
    bool onServerAnswer(std::span<const uint8_t> secret, std::span<const uint8_t> data);
    bool verified() const { return state_ == Verified; }
    bool refused() const { return state_ == Refused; }
    void reset() { state_ = Idle; }

  private:
    enum State { Idle, Answered, Verified, Refused };
    State state_ = Idle;
    std::array<uint8_t, RelayNonceBytes> serverNonce_{};
    std::array<uint8_t, RelayNonceBytes> clientNonce_{};
};

// HMAC-SHA256 of the label and the two nonces (exposed for the tests).
std::array<uint8_t, RelayMacBytes> relayAuthMac(std::span<const uint8_t> secret, bool server,
                                                std::span<const uint8_t> serverNonce,
                                                std::span<const uint8_t> clientNonce);
// Random bytes from the system's generator; false when it failed.
bool relayRandomBytes(std::span<uint8_t> out);
