#pragma once
// A raw TCP peer of a network relay on loopback, without framing of its own:
// it takes whole frames and may prove the shared secret by hand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "comm/relay_protocol.h"
#include "comm/soc_message.h"

namespace test {

// A plain TCP peer of the relay, without framing of its own.
class RelayRawPeer {
  public:
    explicit RelayRawPeer(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{20, 0}; // a generous deadline for each receive
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RelayRawPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    RelayRawPeer(const RelayRawPeer&) = delete;
    RelayRawPeer& operator=(const RelayRawPeer&) = delete;
    bool connected() const { return connected_; }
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
    // One whole frame (a long 'f' frame or a short one); empty when none came.
    std::vector<uint8_t> frame() {
        std::vector<uint8_t> f = receive(2);
        if (f.size() < 2) return {};
        size_t total = static_cast<size_t>(f[1]) + 1;
        if (f[0] == SocCodeLong) {
            const auto high = receive(1);
            if (high.empty()) return {};
            f.push_back(high[0]);
            total = (static_cast<size_t>(f[1]) | static_cast<size_t>(high[0]) << 8) + 1;
        }
        if (total > f.size()) {
            const auto rest = receive(total - f.size());
            if (rest.size() != total - f.size()) return {};
            f.insert(f.end(), rest.begin(), rest.end());
        }
        return f;
    }
    // The challenge answered with `secret`; true once the server proved it too.
    bool authenticate(std::span<const uint8_t> secret) {
        RelayAuthClient client;
        const auto challenge = frame();
        if (challenge.size() < 4 || challenge[0] != SocCodeLong || challenge[3] != RelayAuthChallenge)
            return false;
        const auto answer = client.onChallenge(secret, std::span(challenge).subspan(4));
        if (!answer) return false;
        send(buildSocLong(SocCodeLong, RelayAuthAnswer, *answer));
        const auto proof = frame();
        return proof.size() >= 4 && proof[3] == RelayAuthProof &&
               client.onServerAnswer(secret, std::span(proof).subspan(4));
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

} // namespace test
