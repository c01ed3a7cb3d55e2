#pragma once
// The two network relays between copies of the program, as socket owners.
//
// LocalNetCore serves: frames a client sends are queued on this driver's
// request rings (the answers go back to that client), and its remote
// requests change this driver's setup, reset a slave, reconnect the
// Ethernet link or load another database. A client counts only after it has
// proved the shared secret; before that its frames get the relay error
// answer (155) and its requests are ignored. A client that does not prove it
// in time, or that is chosen to make room when the slots run out (never one
// still within a round trip of its challenge), is ended (relay_admission.h). An address that keeps failing to
// prove it waits before its answers are looked at again, all addresses together get a bounded number of
// answers checked, and the refusals are reported in a bounded number of lines a minute (relay_backoff.h).
//
// RemoteNetCore is the other end: the driver's link when the program runs as
// a remote station. It proves the secret and checks the server's proof
// before it passes on anything the server sends.
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comm/relay_admission.h"
#include "comm/relay_backoff.h"
#include "comm/relay_protocol.h"
#include "comm/socket_terminal_core.h"
#include "platform/sys/event.h"
#include "platform/sys/worker_thread.h"

class COMHAND;

// The host and port the network setup dialog last used ("socdlg.sav"): its
// first address and its port text; loopback and 4000 without them.
void relayDialogTarget(std::string& host, int& port);

constexpr int RemoteNetRingBytes = 50000;
constexpr int RelayRequestMaxBytes = 1000;
constexpr long RelayRequestWaitMs = 3000;
constexpr uint32_t RelayRequestColour = 0x009600; // RGB 0,150,0
constexpr const char* RelayTerminalStateFile = "socwin.sav";
// The local relay's window message that carries out a remote request.
constexpr uint32_t RelayRequestMessage = 5024;
// The setup window shows a record the local side sent.
constexpr uint32_t RelaySetupWindowRefresh = 4024;

// Lines of a relay terminal without a window go to the log.
class RelayLogOutput : public TermOutput {
  public:
    void printLine(const char* text, uint32_t colour, int prefixKind) override;
};

class LocalNetCore : public SocketTerminalCore {
  public:
    LocalNetCore(COMHAND& driver, TermOutput& out);
    ~LocalNetCore() override;

    void onClientAccepted(int id, uint32_t addressNet) override;
    void onClientData(int id, std::span<const uint8_t> frame) override;
    void onRemoteRequest(int id, std::span<const uint8_t> data, int subCode) override;
    void onClientsChanged() override;
    void detachSocket() override;
    // The clock of the deadline to prove the key and of the waits of failing
    // addresses (the steady clock unless set).
    void setClock(const RelayAdmission::Clock& clock) {
        admission_.setClock(clock);
        backoff_.setClock(clock);
    }

    // How a remote request reaches the owner's (GUI) thread: the window posts
    // the job and runs it there. Without a runner (no window) the relay's own
    // request thread runs it. Never the client's receive thread: it waits a
    // bounded time and goes on reading.
    void setRequestRunner(std::function<void(std::function<void()>)> runner);
    bool clientVerified(int id) const;
    // The answer to a request of connection `asker` (its serial) in slot
    // `id`: sent only while that connection holds the slot and, for a
    // `value` (not the relay error answer), has proved the key. Otherwise it
    // is dropped and counted; false then.
    bool answerClient(int id, uint64_t asker, std::span<const uint8_t> bytes, bool value);
    // Answers dropped because the connection that asked had ended.
    long droppedAnswers() const { return droppedAnswers_.load(); }
    // Carries out one decoded request (the owner's thread).
    void handleRemoteRequest(int id, const RelayRequest& request);
    // The relay is closing: no request is handed over any more, and a
    // receive thread waiting for one goes on at once.
    void abandonRequests();

  private:
    struct Client {
        RelayAuthServer auth;
        uint32_t address = 0;
        bool allowed = false;
        bool verified = false;
    };
    std::string peerText(int id) const;
    // The client's answer to the challenge: its proof, or its refusal.
    void onAuthAnswer(int id, std::span<const uint8_t> data);
    // The line of a refused answer, when the failures of its address are due
    // to be reported.
    void reportRefused(int id, const std::string& peer, bool checked, const RelayBackoff::Report& report);
    // The summary of the refusal lines held back in the last period, when due.
    void reportHeld(const RelayBackoff::Report& report);
    // The admission's verdict: ends that connection of client `id`.
    void dropUnproved(int id, uint64_t serial);
    void printRequest(const std::string& text);
    // A path of sub-code 6 inside the database root, relative to it; empty
    // when it lies outside.
    std::string databasePathInRoot(const std::string& path) const;

    COMHAND& driver_;
    std::optional<std::vector<uint8_t>> secret_;
    bool admitOld_ = false;
    std::vector<uint32_t> allowedPeers_;
    uint16_t guard_ = RelayGuardDefault;
    mutable std::mutex clientsMutex_;
    std::array<Client, SocketClientSlots> clients_{};
    // One request at a time; its data is not overwritten while it runs.
    std::mutex requestMutex_;
    std::mutex runnerMutex_;
    std::function<void(std::function<void()>)> runner_;
    std::string prefix_;
    // The request thread of a relay without a window (started with the
    // first request).
    void runOnRequestThread(std::function<void()> job);
    int runJobs();
    std::mutex waitingMutex_;
    std::vector<std::shared_ptr<plat::Event>> waiting_; // one per waiting receive thread
    bool abandoned_ = false;
    std::mutex jobsMutex_;
    std::condition_variable jobsWake_;
    std::deque<std::function<void()>> jobs_;
    bool jobsStopping_ = false;
    plat::WorkerThread jobsThread_;
    RelayBackoff backoff_;
    RelayAdmission admission_;
    std::atomic<long> droppedAnswers_{0};
};

class RemoteNetCore : public SocketTerminalCore {
  public:
    RemoteNetCore(COMHAND& driver, TermOutput& out);
    ~RemoteNetCore() override;

    void onSocketData(std::span<const uint8_t> bytes) override;
    void onRemoteRequest(int id, std::span<const uint8_t> data, int subCode) override;
    void onLinkChange(bool up) override;
    void onClientsChanged() override;
    // True once the server has proved the secret (or old peers are admitted
    // and the link is up).
    bool verified() const { return verified_.load(); }

  private:
    COMHAND& driver_;
    std::optional<std::vector<uint8_t>> secret_;
    bool admitOld_ = false;
    std::mutex authMutex_;
    RelayAuthClient auth_;
    std::atomic<bool> verified_{false};
};
