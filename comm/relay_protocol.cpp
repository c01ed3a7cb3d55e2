// The relay's wire formats and its challenge and response.
#include "comm/relay_protocol.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "toolkit/le_bytes.h"
#include "toolkit/settings.h"

namespace {

// Both labels go into the MAC input, so the two ends must hold identical text. Changing a letter
// makes every proof fail against a peer that still has the old one.
constexpr const char* relayClientLabel = "KESTRA relay client";
constexpr const char* relayServerLabel = "KESTRA relay server";
constexpr size_t relaySecretMaxBytes = 4096;

// Low byte first whatever the host's byte order, so 4000 (0x0FA0) is stored as A0 0F 00 00. The
// caller makes sure that four bytes are there.
void relayPutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The guard is the first two bytes of a request, low byte first: 0x1234 arrives as 34 12. The size
// test comes first because the indexing that follows is unchecked.
bool relayGuardOk(std::span<const uint8_t> data, uint16_t guard) {
    return data.size() >= 2 && data[0] == static_cast<uint8_t>(guard) &&
           data[1] == static_cast<uint8_t>(guard >> 8);
}

// A text field: the bytes up to the first NUL, which must lie within them.
std::optional<std::string> relayText(std::span<const uint8_t> field) {
    // The search stops at the end of the field, so text without a NUL is refused instead of
    // running on into the next field. A NUL in the first byte gives an empty string, which is a
    // valid result here; a caller that needs text has to test for it.
    const auto* p = static_cast<const uint8_t*>(std::memchr(field.data(), 0, field.size()));
    if (p == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(field.data()), static_cast<size_t>(p - field.data()));
}

// Only the characters of s are lowered, so tail must be given in lower case.
bool relayEndsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

} // namespace

// ---- the tag byte ---------------------------------------------------------------------

bool relayExpectsAnswer(uint8_t command) {
    // The commands without an answer are 2 to 5, 24 and 35.
    return (command < 2 || command >= 6) && command != 24 && command != 35;
}

// L at index 1 is also the index of the sum byte, so a frame has L + 1 bytes and the tag sits just
// before the sum. On success the frame is one byte shorter, and the old sum stays behind the new
// end; the caller must take the length from frame[1] again. On false nothing has been changed.
bool removeRelayTag(std::span<uint8_t> frame, uint8_t& tag) {
    if (frame.size() < 2) return false;
    const size_t l = frame[1];
    // The shortest tagged frame: start, L, slave, tag, sum.
    if (l < 4 || frame.size() < l + 1) return false;
    const uint8_t sum = frame[l];
    const size_t n = l - 1;
    tag = frame[n];
    frame[1] = static_cast<uint8_t>(n);
    // The sum loses the tag and also 1, because the length byte went down by one. The frame 16 4 1
    // 9 30 (tag 9) becomes 16 3 1 20, and 16 + 3 + 1 is 20. Adjusting the sum instead of
    // recomputing it keeps a damaged frame recognisable as damaged.
    frame[n] = static_cast<uint8_t>(sum - tag - 1);
    return true;
}

// The reverse of removeRelayTag. The span must reach one byte past the present frame, since the
// sum moves up to make room for the tag. On false the frame is untouched.
bool appendRelayTag(std::span<uint8_t> frame, uint8_t tag) {
    if (frame.size() < 2) return false;
    const size_t l = frame[1];
    if (l + 2 > ComMaxFrameBytes || frame.size() < l + 2) return false;
    // Read before the tag is written, because the tag takes this very position. The new sum adds
    // the tag and 1 for the longer length byte: 16 3 1 20 with tag 9 becomes 16 4 1 9 30.
    const uint8_t sum = frame[l];
    frame[l] = tag;
    frame[1] = static_cast<uint8_t>(l + 1);
    frame[l + 1] = static_cast<uint8_t>(sum + 1 + tag);
    return true;
}

// ---- the relay error answer ---------------------------------------------------------

std::array<uint8_t, RelayErrorBytes> buildRelayError(uint32_t code, uint8_t slaveByte, bool rs485,
                                                     uint8_t tag) {
    std::array<uint8_t, RelayErrorBytes> a{};
    a[0] = RelayErrorStart;
    a[1] = 8;
    a[2] = static_cast<uint8_t>(rs485 ? (slaveByte | 0x80) : slaveByte);
    // The code fills bytes 3 to 6 and the tag follows at 7, directly before the sum, which is the
    // layout removeRelayTag expects for L = 8.
    putFrameWord32(&a[3], code | RelayErrorFlag);
    a[7] = tag;
    uint8_t sum = 0;
    for (size_t i = 0; i < 8; ++i)
        sum = static_cast<uint8_t>(sum + a[i]);
    a[8] = sum;
    return a;
}

// Bytes after the ninth are ignored. The code and the slave byte are handed over as received:
// neither RelayErrorFlag nor the RS485 bit 0x80 is masked off here.
std::optional<RelayErrorAnswer> decodeRelayError(std::span<const uint8_t> frame) {
    if (frame.size() < RelayErrorBytes || frame[0] != RelayErrorStart || frame[1] != 8) return std::nullopt;
    uint8_t sum = 0;
    for (size_t i = 0; i < 8; ++i)
        sum = static_cast<uint8_t>(sum + frame[i]);
    if (sum != frame[8]) return std::nullopt;
    return RelayErrorAnswer{getFrameWord32(&frame[3]), frame[2], frame[7]};
}

// ---- remote requests ----------------------------------------------------------------------

uint16_t relayGuard() {
    std::string text;
    if (!readSetting("Environment", RelayGuardSetting, text) || text.empty()) return RelayGuardDefault;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hexadecimal and, after a leading 0, octal, so "010" means 8.
    // Trailing characters or a value above 0xFFFF give the default for the whole setting, not a
    // partial number.
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0' || v > 0xFFFF) return RelayGuardDefault;
    return static_cast<uint16_t>(v);
}

// Sizes must match exactly, which also makes the fixed offsets below valid. The requests for and
// with a setup record carry no guard; the other four are refused when theirs differs. A refusal is
// nullopt, with no reason given.
std::optional<RelayRequest> decodeRelayRequest(int subCode, std::span<const uint8_t> data, uint16_t guard) {
    switch (subCode) {
    case RelaySendSetup:
        if (!data.empty()) return std::nullopt;
        return RelayRequestSendSetup{};
    case RelaySetup:
    case RelayApplySetup:
        if (data.size() != ComSetupRecordSize) return std::nullopt;
        // Both sub-codes carry the same record, so the sub-code is kept in the request; it is all
        // that tells them apart later.
        return RelayRequestSetup{subCode, decodeComSetup(data)};
    case RelayResetSlave:
        if (data.size() != RelayResetBytes || !relayGuardOk(data, guard)) return std::nullopt;
        return RelayRequestReset{data[2], data[3]};
    case RelayReconnect:
        if (data.size() != RelayReconnectBytes || !relayGuardOk(data, guard)) return std::nullopt;
        return RelayRequestReconnect{data[2], data[3], data[4]};
    case RelaySetTarget: {
        if (data.size() != RelayTargetBytes || !relayGuardOk(data, guard)) return std::nullopt;
        auto ip = relayText(data.subspan(2, RelayTargetIpBytes));
        if (!ip) return std::nullopt;
        RelayRequestTarget t;
        t.ip = std::move(*ip);
        t.port = static_cast<int32_t>(loadU32(&data[30]));
        t.localPort = static_cast<int32_t>(loadU32(&data[34]));
        // Any nonzero value becomes 1, so code behind this sees only 0 or 1.
        t.protocol = loadU32(&data[38]) != 0 ? 1 : 0;
        t.force = static_cast<int32_t>(loadU32(&data[42]));
        return t;
    }
    case RelayLoadDb: {
        if (data.size() != RelayDbBytes || !relayGuardOk(data, guard)) return std::nullopt;
        // The field is one byte longer than the longest path, which leaves room for the NUL that
        // relayText requires.
        auto path = relayText(data.subspan(2, RelayDbPathMax + 1));
        if (!path || path->empty()) return std::nullopt;
        return RelayRequestDb{std::move(*path)};
    }
    default:
        return std::nullopt;
    }
}

int relayRequestSubCode(const RelayRequest& request) {
    // The case numbers are positions in the RelayRequest variant. Reordering its alternatives, or
    // inserting one, compiles without complaint but sends requests under the wrong sub-code.
    switch (request.index()) {
    case 0:
        return RelaySendSetup;
    case 1:
        return std::get<RelayRequestSetup>(request).subCode == RelayApplySetup ? RelayApplySetup : RelaySetup;
    case 2:
        return RelayResetSlave;
    case 3:
        return RelayReconnect;
    case 4:
        return RelaySetTarget;
    default:
        return RelayLoadDb;
    }
}

// The sub-code is not part of these bytes; relayRequestSubCode supplies it. A send-setup request
// matches no branch and stays empty, which is just what decodeRelayRequest demands for it.
std::vector<uint8_t> encodeRelayRequest(const RelayRequest& request, uint16_t guard) {
    std::vector<uint8_t> d;
    // Sizes and zeroes the whole buffer, so it has to run before any field is written. The zeroes
    // also end the text fields.
    const auto withGuard = [&](size_t n) {
        d.assign(n, 0);
        d[0] = static_cast<uint8_t>(guard);
        d[1] = static_cast<uint8_t>(guard >> 8);
    };
    if (const auto* s = std::get_if<RelayRequestSetup>(&request)) {
        const auto bytes = encodeComSetup(s->record);
        d.assign(bytes.begin(), bytes.end());
    } else if (const auto* r = std::get_if<RelayRequestReset>(&request)) {
        withGuard(RelayResetBytes);
        d[2] = static_cast<uint8_t>(r->slave);
        d[3] = static_cast<uint8_t>(r->mode);
    } else if (const auto* c = std::get_if<RelayRequestReconnect>(&request)) {
        withGuard(RelayReconnectBytes);
        d[2] = static_cast<uint8_t>(c->reconnect);
        d[3] = static_cast<uint8_t>(c->flag);
        d[4] = static_cast<uint8_t>(c->close);
    } else if (const auto* t = std::get_if<RelayRequestTarget>(&request)) {
        withGuard(RelayTargetBytes);
        // Copies at most one byte less than the field holds, so a zero always remains as the end
        // of the text. A longer address is cut off.
        std::memcpy(&d[2], t->ip.data(), std::min(t->ip.size(), RelayTargetIpBytes - 1));
        relayPutU32(&d[30], static_cast<uint32_t>(t->port));
        relayPutU32(&d[34], static_cast<uint32_t>(t->localPort));
        relayPutU32(&d[38], static_cast<uint32_t>(t->protocol));
        relayPutU32(&d[42], static_cast<uint32_t>(t->force));
    } else if (const auto* b = std::get_if<RelayRequestDb>(&request)) {
        withGuard(RelayDbBytes);
        std::memcpy(&d[2], b->path.data(), std::min(b->path.size(), RelayDbPathMax));
    }
    return d;
}

// ---- authentication ---------------------------------------------------------------------

std::string relaySecretPath() {
    std::string path;
    // A setting that exists but is empty counts as missing, and the default file is used.
    if (readSetting("Environment", RelaySecretSetting, path) && !path.empty()) return path;
    return settingsFilePath(RelaySecretDefaultName);
}

std::optional<std::vector<uint8_t>> loadRelaySecret(const std::string& path, std::string& error) {
    if (relayEndsWith(path, ".sav")) {
        error = "the relay secret file must not be named \"*.sav\"";
        return std::nullopt;
    }
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. O_CLOEXEC
    // keeps the descriptor out of programs started by exec.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = errno == ENOENT ? RelayNoSecretText : "the relay secret file cannot be opened";
        return std::nullopt;
    }
    struct stat st {};
    std::vector<uint8_t> secret;
    // The checks use the open descriptor, not the path, so they apply to the same file that is
    // read below, even if the name is replaced meanwhile. The mode must be exactly 0600; 0400 is
    // refused too.
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        error = "the relay secret file cannot be read";
    else if (!S_ISREG(st.st_mode))
        error = "the relay secret file is not a regular file", ok = false;
    else if ((st.st_mode & 07777) != 0600)
        error = "the relay secret file must have mode 0600", ok = false;
    else if (st.st_size <= 0 || static_cast<size_t>(st.st_size) > relaySecretMaxBytes)
        error = "the relay secret file is empty or too long", ok = false;
    if (ok) {
        secret.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // One read may deliver fewer bytes than asked for, so the rest is requested until the size
        // is reached.
        while (got < secret.size()) {
            const ssize_t r = ::read(fd, secret.data() + got, secret.size() - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        secret.resize(got);
        // Line ends at the end of the file are not part of the key: "abc" and "abc" with CR LF
        // give the same three bytes. Trailing blanks do count, and both ends must agree on them.
        while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r'))
            secret.pop_back();
        if (secret.empty()) error = "the relay secret file is empty or too long", ok = false;
    }
    ::close(fd);
    if (!ok) {
        OPENSSL_cleanse(secret.data(), secret.size());
        return std::nullopt;
    }
    return secret;
}

bool relayAdmitsOldPeers() {
    std::string v;
    // The comparison is exact: "YES" or "true" leaves old peers shut out, as does a missing
    // setting.
    return readSetting("Environment", RelayAllowOldSetting, v) && (v == "1" || v == "yes" || v == "on");
}

std::vector<uint32_t> relayAllowedPeers() {
    std::vector<uint32_t> out;
    std::string v;
    if (!readSetting("Environment", RelayPeersSetting, v)) return out;
    size_t i = 0;
    while (i < v.size()) {
        const size_t j = v.find_first_of(", ;", i);
        const std::string word = v.substr(i, j == std::string::npos ? std::string::npos : j - i);
        in_addr a{};
        if (!word.empty() && ::inet_pton(AF_INET, word.c_str(), &a) == 1) out.push_back(a.s_addr);
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return out;
}

// An empty list means no restriction. Addresses are compared in network byte order, the form
// inet_pton stored them in.
bool relayPeerAllowed(const std::vector<uint32_t>& allowed, uint32_t addressNet) {
    if (allowed.empty()) return true;
    for (uint32_t a : allowed)
        if (a == addressNet) return true;
    return false;
}

bool relayRandomBytes(std::span<uint8_t> out) {
    return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

// The MAC covers the label with its NUL, then the server nonce, then the client nonce. The label
// differs by direction, so a client's proof cannot be sent back to it as the server's. Both ends
// must keep this order.
std::array<uint8_t, RelayMacBytes> relayAuthMac(std::span<const uint8_t> secret, bool server,
                                                std::span<const uint8_t> serverNonce,
                                                std::span<const uint8_t> clientNonce) {
    std::vector<uint8_t> message;
    const char* label = server ? relayServerLabel : relayClientLabel;
    message.insert(message.end(), label, label + std::strlen(label) + 1);
    message.insert(message.end(), serverNonce.begin(), serverNonce.end());
    message.insert(message.end(), clientNonce.begin(), clientNonce.end());
    std::array<uint8_t, RelayMacBytes> mac{};
    unsigned int n = 0;
    static const uint8_t relayNoKey = 0;
    if (HMAC(EVP_sha256(), secret.empty() ? &relayNoKey : secret.data(), static_cast<int>(secret.size()),
             message.data(), message.size(), mac.data(), &n) == nullptr)
        mac.fill(0);
    return mac;
}

// The nonce stays in the object, because onClientAnswer computes the expected proof from it. An
// empty result means that no random bytes were to be had; the state is then Refused and there is
// no challenge to send.
std::vector<uint8_t> RelayAuthServer::start() {
    if (!relayRandomBytes(serverNonce_)) {
        state_ = Refused;
        return {};
    }
    state_ = Challenged;
    return {serverNonce_.begin(), serverNonce_.end()};
}

std::optional<std::vector<uint8_t>> RelayAuthServer::onClientAnswer(std::span<const uint8_t> secret,
                                                                    std::span<const uint8_t> data) {
    // Each challenge allows one answer. A further message after success leaves the state Verified
    // but returns nullopt, so nullopt alone does not mean refusal; the state tells.
    if (state_ != Challenged) {
        if (state_ != Verified) state_ = Refused;
        return std::nullopt;
    }
    if (secret.empty() || data.size() != RelayMacBytes + RelayNonceBytes) {
        state_ = Refused;
        return std::nullopt;
    }
    const auto clientNonce = data.subspan(RelayMacBytes, RelayNonceBytes);
    const auto expected = relayAuthMac(secret, false, serverNonce_, clientNonce);
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
    // reveal how much of a proof was right. The server's own proof is computed only after this
    // test passes.
    if (CRYPTO_memcmp(expected.data(), data.data(), RelayMacBytes) != 0) {
        state_ = Refused;
        return std::nullopt;
    }
    state_ = Verified;
    const auto answer = relayAuthMac(secret, true, serverNonce_, clientNonce);
    return std::vector<uint8_t>(answer.begin(), answer.end());
}

std::optional<std::vector<uint8_t>> RelayAuthClient::onChallenge(std::span<const uint8_t> secret,
                                                                 std::span<const uint8_t> data) {
    // The length is tested before the copy below, and a fresh client nonce is drawn for each
    // accepted challenge, so a server proof recorded earlier does not fit. The present state is
    // not looked at: a new challenge starts over, even after Verified.
    if (secret.empty() || data.size() != RelayNonceBytes || !relayRandomBytes(clientNonce_)) {
        state_ = Refused;
        return std::nullopt;
    }
    std::memcpy(serverNonce_.data(), data.data(), RelayNonceBytes);
    const auto mac = relayAuthMac(secret, false, serverNonce_, clientNonce_);
    std::vector<uint8_t> out(mac.begin(), mac.end());
    // Proof first, then nonce: onClientAnswer splits the answer at RelayMacBytes.
    out.insert(out.end(), clientNonce_.begin(), clientNonce_.end());
    state_ = Answered;
    return out;
}

// Valid only after onChallenge, whose two nonces it uses. Once Verified, a further call returns
// true without looking at the data, so true means that the server has been proved, not that these
// bytes were checked. A wrong proof ends in Refused, and only a new challenge leads out of it.
bool RelayAuthClient::onServerAnswer(std::span<const uint8_t> secret, std::span<const uint8_t> data) {
    if (state_ != Answered || data.size() != RelayMacBytes) {
        if (state_ != Verified) state_ = Refused;
        return state_ == Verified;
    }
    const auto expected = relayAuthMac(secret, true, serverNonce_, clientNonce_);
    state_ = CRYPTO_memcmp(expected.data(), data.data(), RelayMacBytes) == 0 ? Verified : Refused;
    return state_ == Verified;
}
