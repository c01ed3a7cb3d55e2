#pragma once
// The two copies of the relay tests: the serving station is relay_harness in
// a process of its own (a driver whose link is simctl, serving its local
// relay), the remote stations are drivers of the test process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "comm/com_status_sink.h"
#include "comm/comhand.h"
#include "comm/relay_net.h"
#include "comm/relay_protocol.h"
#include "comm/soc_message.h"
#include "kestra_app_support.h"
#include "relay_raw_peer.h"

namespace kestratest {

// A port nobody listens on at the moment.
inline uint16_t relayFreePort() {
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

inline bool relayConnects(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The serving station: relay_harness with a pipe each way; with `relayLog`
// its relay terminal's lines go to that file.
class RelayHarnessProcess {
  public:
    RelayHarnessProcess(const std::string& db, uint16_t port, const std::string& relayLog = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        std::string program = KESTRA_RELAY_HARNESS, dir = db, portText = std::to_string(port), log = relayLog;
        std::vector<char*> argv = {program.data(), dir.data(), portText.data()};
        if (!log.empty()) argv.push_back(log.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toHarness_ = in[1];
        fromHarness_ = out[0];
    }
    ~RelayHarnessProcess() {
        if (toHarness_ >= 0) ::close(toHarness_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        if (fromHarness_ >= 0) ::close(fromHarness_);
    }
    RelayHarnessProcess(const RelayHarnessProcess&) = delete;
    RelayHarnessProcess& operator=(const RelayHarnessProcess&) = delete;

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

// The remote setup window of a station: the refreshes it was sent.
class RelayStationSetupWindow : public ComStatusSink {
  public:
    void postStatus(uint32_t message, intptr_t) override {
        if (message == RelaySetupWindowRefresh) ++refreshes;
    }
    std::atomic<int> refreshes{0};
};

// A remote station: a plain driver whose link is the harness's relay; what
// it shows and the state words it learns.
class RelayHarnessStation : public COMHAND {
  public:
    using COMHAND::COMHAND;
    ~RelayHarnessStation() override {
        forgetSetupWindow(true);
        closeCommunication();
    }
    void showMessage(const std::string& text, const std::string&, int colour, long, long) override {
        std::lock_guard g(mutex);
        shown.emplace_back(text, colour);
    }
    void onVarUpdate(int slave, int wordIndex, uint16_t word) override {
        {
            std::lock_guard g(mutex);
            words.push_back({slave, wordIndex, word});
        }
        COMHAND::onVarUpdate(slave, wordIndex, word);
    }
    std::vector<std::pair<std::string, int>> messages() {
        std::lock_guard g(mutex);
        return shown;
    }
    bool learned(int slave, int wordIndex, uint16_t word) {
        std::lock_guard g(mutex);
        for (const auto& w : words)
            if (w[0] == slave && w[1] == wordIndex && w[2] == word) return true;
        return false;
    }
    bool verifiedLink() {
        return remoteNet() != nullptr && remoteNet()->verified() && remoteRelayConnected();
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> shown;
    std::vector<std::array<int, 3>> words;
};

inline int relayLogCount(const std::string& path, const std::string& part) {
    const std::string text = readText(path);
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

} // namespace kestratest
