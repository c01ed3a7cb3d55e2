// The local and the remote relay terminals.
#include "comm/relay_net.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "comm/comhand.h"
#include "comm/xnr_database.h"
#include "platform/sys/event.h"
#include "platform/sys/log.h"
#include "platform/sys/net_socket.h"

namespace {

constexpr const char* relayNetTag = "relay";

// Text beyond 399 characters is cut off. The arguments go through C varargs, so each must match
// its format exactly, and a std::string must be passed as c_str().
template <typename... Args> std::string relayFormat(const char* format, Args... args) {
    char buf[400];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

std::optional<std::vector<uint8_t>> relayLoadSecretLogged(const char* side) {
    std::string error;
    const std::string path = relaySecretPath();
    auto secret = loadRelaySecret(path, error);
    // A station that never serves others needs no secret: its absence is
    // said again, as a warning, when a peer is refused for it.
    if (!secret && error == RelayNoSecretText)
        logInfo(relayNetTag, "%s: no relay secret (%s); peers cannot authenticate", side, path.c_str());
    else if (!secret)
        logWarn(relayNetTag, "%s: %s; peers cannot authenticate", side, error.c_str());
    return secret;
}

// OPENSSL_cleanse is used because a compiler may leave out a plain memset on memory that is about
// to be freed.
void relayForget(std::optional<std::vector<uint8_t>>& secret) {
    if (secret) OPENSSL_cleanse(secret->data(), secret->size());
}

} // namespace

void RelayLogOutput::printLine(const char* text, uint32_t colour, int) {
    if (colour == TermRed)
        logWarn(relayNetTag, "%s", text);
    else
        logInfo(relayNetTag, "%s", text);
}

// ---- LocalNetCore ------------------------------------------------------------------------------

LocalNetCore::LocalNetCore(COMHAND& driver, TermOutput& out)
    : SocketTerminalCore(0, out), driver_(driver), secret_(relayLoadSecretLogged("local relay")),
      admitOld_(relayAdmitsOldPeers()), allowedPeers_(relayAllowedPeers()), guard_(relayGuard()),
      admission_([this](int id) { return socket() != nullptr ? socket()->clientSerial(id) : 0; },
                 [this](uint32_t address) { return backoff_.failures(address); },
                 [this](int id, uint64_t serial) { dropUnproved(id, serial); }) {}

// The drop callback of admission_. It runs on the watch thread or on the thread that reported an
// accept or a refusal, without the admission lock, and so it may take clientsMutex_.
void LocalNetCore::dropUnproved(int id, uint64_t serial) {
    MySocket* s = socket();
    if (s == nullptr) return;
    bool refused = false;
    {
        std::lock_guard g(clientsMutex_);
        refused = clients_[static_cast<size_t>(id)].auth.refused();
    }
    // A refused answer was already counted in its address's report.
    if (refused) {
        s->dropClient(id, serial);
        return;
    }
    // No answer was refused here, so the ending takes a place in the shared budget of lines
    // itself.
    const RelayBackoff::Report report = backoff_.noteRefusal();
    reportHeld(report);
    if (report.write)
        output().printLine(relayFormat("relay client %ld at %s ended: it has not proved the key",
                                       static_cast<long>(id), peerText(id).c_str())
                               .c_str(),
                           TermRed, 2);
    s->dropClient(id, serial);
}

void LocalNetCore::detachSocket() {
    // The watch is stopped while the socket is still attached, as dropUnproved uses it. From then
    // on admission_ ignores accepts and refusals, because its stopping flag is not cleared again.
    admission_.stop();
    SocketTerminalCore::detachSocket();
}

// The order matters: the watch ends first, then the request thread, and the secret is wiped last,
// when neither needs the members any more. Jobs still queued are discarded; one already running is
// waited for.
LocalNetCore::~LocalNetCore() {
    admission_.stop();
    {
        std::lock_guard g(jobsMutex_);
        jobsStopping_ = true;
        jobs_.clear();
    }
    jobsWake_.notify_all();
    (void)jobsThread_.joinFor(-1);
    relayForget(secret_);
}

// Setting the flag and the events under one lock leaves no gap: a request is either in waiting_
// and woken here, or comes later and sees abandoned_. Only the waiting ends; the jobs themselves
// are not cancelled.
void LocalNetCore::abandonRequests() {
    std::lock_guard g(waitingMutex_);
    abandoned_ = true;
    for (const auto& w : waiting_)
        w->set();
}

// The fallback when no runner is set. One thread takes the jobs in the order they came.
void LocalNetCore::runOnRequestThread(std::function<void()> job) {
    std::lock_guard g(jobsMutex_);
    if (jobsStopping_) return;
    jobs_.push_back(std::move(job));
    // Started once; a refused start is tried again with the next request,
    // and the jobs wait in the queue meanwhile.
    if (!jobsThread_.started() && !jobsThread_.start([this] { return runJobs(); }))
        logError(relayNetTag, "no request thread: %zu requests wait", jobs_.size());
    jobsWake_.notify_one();
}

int LocalNetCore::runJobs() {
    std::unique_lock lock(jobsMutex_);
    for (;;) {
        jobsWake_.wait(lock, [this] { return jobsStopping_ || !jobs_.empty(); });
        if (jobsStopping_) return 0;
        std::function<void()> next = std::move(jobs_.front());
        jobs_.pop_front();
        // The job runs without the lock, so the receive thread can queue more meanwhile.
        lock.unlock();
        next();
        lock.lock();
    }
}

void LocalNetCore::setRequestRunner(std::function<void(std::function<void()>)> runner) {
    std::lock_guard g(runnerMutex_);
    runner_ = std::move(runner);
}

// The result holds only for the moment: the slot may get a new client right after.
bool LocalNetCore::clientVerified(int id) const {
    if (id <= 0 || id >= SocketClientSlots) return false;
    std::lock_guard g(clientsMutex_);
    return clients_[static_cast<size_t>(id)].verified;
}

bool LocalNetCore::answerClient(int id, uint64_t asker, std::span<const uint8_t> bytes, bool value) {
    MySocket* s = socket();
    // With value set the client must be verified; without it that test is skipped. A missing
    // socket, an unverified client and a failed send all end in the same count.
    if (s != nullptr && (!value || clientVerified(id)) && s->sendToConnection(id, asker, bytes)) return true;
    droppedAnswers_.fetch_add(1);
    logDebug(relayNetTag, "answer for relay client %ld dropped: the connection that asked has ended",
             static_cast<long>(id));
    return false;
}

// Locks clientsMutex_ itself, so it is called with that lock free; the id is not checked and must
// be a valid slot.
std::string LocalNetCore::peerText(int id) const {
    std::lock_guard g(clientsMutex_);
    return plat::dottedAddress(clients_[static_cast<size_t>(id)].address);
}

void LocalNetCore::onClientAccepted(int id, uint32_t addressNet) {
    if (id <= 0 || id >= SocketClientSlots) return;
    std::vector<uint8_t> challenge;
    const std::string peer = plat::dottedAddress(addressNet);
    const bool allowed = relayPeerAllowed(allowedPeers_, addressNet);
    {
        std::lock_guard g(clientsMutex_);
        Client& c = clients_[static_cast<size_t>(id)];
        // A fresh record, so that the proof of the slot's last client does not pass to the new
        // one.
        c = Client{};
        c.address = addressNet;
        c.allowed = allowed;
        // Three outcomes: an allowed peer is verified at once when old peers are admitted, or else
        // challenged; a peer not allowed gets neither, and onAuthAnswer will ignore its answers.
        if (allowed && admitOld_)
            c.verified = true;
        else if (allowed)
            challenge = c.auth.start();
    }
    MySocket* s = socket();
    if (s == nullptr) return;
    // clientsMutex_ must be free here: accepted() may end another connection at once, and
    // dropUnproved locks it on this same thread. A peer not allowed is reported as unproved too,
    // and so it is ended by the deadline or for room.
    admission_.accepted(id, s->clientSerial(id), addressNet, allowed && admitOld_);
    if (!allowed) {
        const RelayBackoff::Report report = backoff_.noteRefusal();
        reportHeld(report);
        if (report.write)
            logWarn(relayNetTag, "relay client %ld at %s refused: not an allowed peer", static_cast<long>(id),
                    peer.c_str());
        return;
    }
    if (admitOld_) {
        logWarn(relayNetTag, "relay client %ld at %s admitted without authentication", static_cast<long>(id),
                peer.c_str());
        return;
    }
    if (!challenge.empty()) s->sendLong(SocCodeLong, RelayAuthChallenge, challenge, id);
}

void LocalNetCore::onClientData(int id, std::span<const uint8_t> frame) {
    // The code below reads bytes 2 and 3, and the copy must fit f; other sizes are dropped without
    // an answer.
    if (frame.size() < 4 || frame.size() > ComFrameSize) return;
    ComFrame f{};
    std::copy(frame.begin(), frame.end(), f.begin());
    const bool answered = relayExpectsAnswer(f[3]);
    uint8_t tag = 0;
    if (answered && !removeRelayTag({f.data(), frame.size()}, tag)) return;
    // The answer goes to this connection only, never to a later one in the slot.
    const uint64_t asker = socket() != nullptr ? socket()->clientSerial(id) : 0;
    if (asker == 0) return;
    // Stays the result when the client is not verified or the driver is busy, so a request that
    // expects an answer gets an error instead of silence.
    int rc = ComLocalBlocked;
    // The user number packs tag and slot: tag 5 from client 3 gives 5 * 256 + 3 = 1283 on top of
    // RelayClientUserBit. The asker's serial goes along, as the slot alone does not tell one
    // connection from the next.
    if (clientVerified(id) && !driver_.localNetBusy())
        rc = driver_.putwait(
            f, RelayClientUserBit + static_cast<uint32_t>(tag) * 256 + static_cast<uint32_t>(id),
            answered ? ReqTagged : ReqSendOnly, {}, nullptr, nullptr, true, (tag & RelayTagBatchBit) != 0,
            nullptr, asker);
    if (rc != 0 && answered) driver_.sendRelayError(static_cast<uint32_t>(rc), id, f[2], tag, asker);
}

void LocalNetCore::onAuthAnswer(int id, std::span<const uint8_t> data) {
    std::optional<std::vector<uint8_t>> proof;
    uint32_t address = 0;
    bool checked = false;
    {
        // Held from the test of the record to the setting of verified, so two answers for a slot
        // cannot be judged side by side. The back-off takes its own lock inside this one, which
        // works because it calls back only its clock.
        std::lock_guard g(clientsMutex_);
        Client& c = clients_[static_cast<size_t>(id)];
        // A repeated answer or one from a peer not allowed is ignored and does not count as a
        // failure.
        if (c.verified || !c.allowed) return;
        address = c.address;
        // While its address waits, the answer is refused without a look at it.
        checked = backoff_.admit(address);
        if (checked) {
            static const std::vector<uint8_t> relayNoSecret;
            proof = c.auth.onClientAnswer(secret_ ? *secret_ : relayNoSecret, data);
        } else {
            c.auth.refuse();
        }
        // Set before the proof is sent, so a request the client sends on receiving the proof
        // already finds it verified.
        c.verified = proof.has_value();
    }
    const std::string peer = plat::dottedAddress(address);
    // clientsMutex_ is free again by now, because admission_.refused may call dropUnproved, which
    // needs it.
    if (!proof) {
        reportRefused(id, peer, checked, backoff_.failed(address, checked));
        // It cannot prove the key any more: the first to go when room is short.
        if (MySocket* s = socket(); s != nullptr) admission_.refused(id, s->clientSerial(id));
        return;
    }
    // Failures since the last report would vanish with the address's entry, so they are told here.
    if (const long unreported = backoff_.proved(address); unreported > 0)
        logInfo(relayNetTag, "relay client %ld at %s authenticated, after %ld failures not reported yet",
                static_cast<long>(id), peer.c_str(), unreported);
    else
        logInfo(relayNetTag, "relay client %ld at %s authenticated", static_cast<long>(id), peer.c_str());
    if (MySocket* s = socket(); s != nullptr) {
        admission_.proved(id, s->clientSerial(id));
        s->sendLong(SocCodeLong, RelayAuthProof, *proof, id);
    }
}

void LocalNetCore::reportRefused(int id, const std::string& peer, bool checked,
                                 const RelayBackoff::Report& report) {
    reportHeld(report);
    if (!report.write) return;
    std::string text = relayFormat("relay client %ld at %s refused: %s", static_cast<long>(id), peer.c_str(),
                                   !checked  ? "too many failures, the answer was not checked"
                                   : secret_ ? "authentication failed"
                                             : "authentication failed: this station has no relay secret");
    // The count includes this failure, so 1 needs no remark. After one report, six more failures
    // within the minute are only counted; the next one after it says 7.
    if (report.failures > 1)
        text += relayFormat(" (%ld failures from this address since the last report)", report.failures);
    // The third checked failure in a row shows 100 ms, the fourth 200 ms, up to 5000 ms.
    if (report.waitMs > 0) text += relayFormat("; its answers wait %ld ms", report.waitMs);
    logWarn(relayNetTag, "%s", text.c_str());
    output().printLine(text.c_str(), TermRed, 2);
}

void LocalNetCore::reportHeld(const RelayBackoff::Report& report) {
    // With 25 lines due in one period, 20 are written and 5 are held, and the first line of the
    // next period brings heldLines = 5. Refusals from noteRefusal add no failed answers, so the
    // second number can be 0.
    if (report.heldLines == 0) return;
    const std::string text =
        relayFormat("relay: %ld more refusals (%ld failed answers among them) were not logged one by one "
                    "in the last period of %ld s",
                    report.heldLines, report.heldFailures, RelayFailureReportMs / 1000);
    logWarn(relayNetTag, "%s", text.c_str());
    output().printLine(text.c_str(), TermRed, 2);
}

void LocalNetCore::onRemoteRequest(int id, std::span<const uint8_t> data, int subCode) {
    if (id <= 0 || id >= SocketClientSlots) return;
    // The answer must be taken before the test for a verified client, as it is what makes the
    // client verified.
    if (subCode == RelayAuthAnswer) {
        onAuthAnswer(id, data);
        return;
    }
    if (!clientVerified(id) || data.size() > RelayRequestMaxBytes) return;
    auto request = decodeRelayRequest(subCode, data, guard_);
    if (!request) return;
    // The job owns its request, because it may run after this call has returned and data is only a
    // view.
    auto job = [this, id, request = std::move(*request)] {
        // One request at a time, since prefix_ is shared: printRequest puts it before each line
        // the request prints.
        std::lock_guard g(requestMutex_);
        prefix_ = relayFormat("REMORE RQ id=%ld from %s:", static_cast<long>(id), peerText(id).c_str());
        handleRemoteRequest(id, request);
    };
    std::function<void(std::function<void()>)> runner;
    {
        std::lock_guard g(runnerMutex_);
        runner = runner_;
    }
    // The receive thread waits for the owner's thread a bounded time; a
    // request that takes longer is still carried out.
    auto done = std::make_shared<plat::Event>(true);
    {
        // Registered before the job is handed over, so that abandonRequests can wake this thread
        // from here on.
        std::lock_guard g(waitingMutex_);
        if (abandoned_) return;
        waiting_.push_back(done);
    }
    // The shared event outlives a wait that gave up, so a late job can still set it.
    auto finished = [job, done] {
        job();
        done->set();
    };
    if (runner)
        runner(std::move(finished));
    else
        runOnRequestThread(std::move(finished));
    if (done->wait(RelayRequestWaitMs) != plat::WaitResult::Signalled)
        logWarn(relayNetTag,
                "remote request %ld of client %ld still waits after %ld ms; the client is read on",
                static_cast<long>(subCode), static_cast<long>(id), RelayRequestWaitMs);
    std::lock_guard g(waitingMutex_);
    std::erase(waiting_, done);
}

// The status window lists the relay's clients again.
void LocalNetCore::onClientsChanged() {
    driver_.postStatus(MsgStatusSettings, 0);
}

void LocalNetCore::printRequest(const std::string& text) {
    output().printLine((prefix_ + text).c_str(), RelayRequestColour, 2);
}

// Gives the path relative to the database root, or an empty string for whatever is refused: no
// open database, a path that cannot be resolved, one outside the root, or the root itself.
std::string LocalNetCore::databasePathInRoot(const std::string& path) const {
    namespace fs = std::filesystem;
    std::string rootText;
    driver_.withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr) rootText = db->rootDir();
    });
    if (rootText.empty()) return {};
    const fs::path given(path);
    // Refused even where the result would stay inside, as in a/../b, so no step up is left to
    // resolve below.
    for (const auto& part : given)
        if (part == "..") return {};
    std::error_code ec;
    // weakly_canonical follows the links in the part that exists and accepts a tail that does not,
    // so a link inside the root that leads out is seen as outside.
    const fs::path root = fs::weakly_canonical(fs::path(rootText), ec);
    if (ec) return {};
    const fs::path full = fs::weakly_canonical(given.is_absolute() ? given : root / given, ec);
    if (ec) return {};
    // Compared part by part, not as text: /data/db2 is not inside /data/db. A root with a trailing
    // separator ends in an empty part, so /data/ against /data/x stops there, which the next test
    // accepts.
    const auto [r, f] = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
    if (r != root.end() && !(std::next(r) == root.end() && r->empty())) return {};
    const fs::path rel = full.lexically_relative(root);
    if (rel.empty() || rel == ".") return {};
    return rel.string();
}

// Called from the job with requestMutex_ held, which printRequest relies on for prefix_.
void LocalNetCore::handleRemoteRequest(int id, const RelayRequest& request) {
    (void)id;
    if (std::holds_alternative<RelayRequestSendSetup>(request)) {
        driver_.sendSetupToRelayClients();
    } else if (const auto* s = std::get_if<RelayRequestSetup>(&request)) {
        if (s->subCode != RelayApplySetup) return;
        // A copy, as the request is const and the record is corrected before the driver gets it.
        ComSetupRecord record = s->record;
        correctComSetup(record);
        driver_.applyComSetup(record, 0);
        driver_.postToSetupWindow(3024, 0, false);
        printRequest(" , communication setup");
    } else if (const auto* r = std::get_if<RelayRequestReset>(&request)) {
        printRequest(relayFormat(" slave %ld, switch to %s,", static_cast<long>(r->slave),
                                 r->mode == 0 ? "Boot" : "Normal"));
        // The request is printed in any case; a slave number of ComSlaveCount or more resets
        // nothing.
        if (r->slave < ComSlaveCount) driver_.resetSlave(r->slave, r->mode);
    } else if (const auto* c = std::get_if<RelayRequestReconnect>(&request)) {
        if (c->reconnect != 0) {
            driver_.openSocket();
            printRequest(" Reconnect");
        } else {
            driver_.disconnectSocket(c->flag, c->close);
            printRequest(" Diconnect");
        }
    } else if (const auto* t = std::get_if<RelayRequestTarget>(&request)) {
        driver_.connectEthernet(t->ip, t->port, t->localPort, t->protocol, t->force);
        printRequest(relayFormat(" , Reconnect: ip=%s, port=%ld, localport=%ld, %s, forceFlag=%ld",
                                 t->ip.c_str(), static_cast<long>(t->port), static_cast<long>(t->localPort),
                                 t->protocol != 0 ? "UDP" : "TCP", static_cast<long>(t->force)));
    } else if (const auto* b = std::get_if<RelayRequestDb>(&request)) {
        const std::string rel = databasePathInRoot(b->path);
        if (rel.empty()) {
            output().printLine((prefix_ + " , new DB refused: the path is outside the database root").c_str(),
                               TermRed, 2);
            return;
        }
        std::string root;
        driver_.withDatabase([&](const XnrDataBase* db) {
            if (db != nullptr) root = db->rootDir();
        });
        driver_.selectDatabase(root, rel);
        printRequest(relayFormat(" , new DB: %s", rel.c_str()));
    }
}

// ---- RemoteNetCore -----------------------------------------------------------------------------

RemoteNetCore::RemoteNetCore(COMHAND& driver, TermOutput& out)
    : SocketTerminalCore(RemoteNetRingBytes, out), driver_(driver),
      secret_(relayLoadSecretLogged("remote relay")), admitOld_(relayAdmitsOldPeers()) {}

RemoteNetCore::~RemoteNetCore() {
    relayForget(secret_);
}

void RemoteNetCore::onSocketData(std::span<const uint8_t> bytes) {
    // Nothing from a server that has not proved the secret reaches the driver.
    if (!verified_.load()) return;
    SocketTerminalCore::onSocketData(bytes);
}

void RemoteNetCore::onClientsChanged() {
    driver_.postStatus(MsgStatusSettings, 0);
}

void RemoteNetCore::onLinkChange(bool up) {
    // The server's challenge may come before the link-up is told: a
    // connection's exchange is forgotten only when it goes down.
    if (!up) {
        {
            // Both change under the lock that the exchange holds, so a check still running ends
            // first and its result is wiped here.
            std::lock_guard g(authMutex_);
            auth_.reset();
            verified_.store(false);
        }
        driver_.remoteRelayVerified(false);
    } else if (admitOld_) {
        verified_.store(true);
        driver_.remoteRelayVerified(true);
    }
    driver_.postToSetupWindow(MsgStatusSettings, 0, true);
}

void RemoteNetCore::onRemoteRequest(int, std::span<const uint8_t> data, int subCode) {
    // Static because the span below only refers to the vector.
    static const std::vector<uint8_t> relayNoSecret;
    const std::span<const uint8_t> secret = secret_ ? std::span<const uint8_t>(*secret_) : relayNoSecret;
    if (subCode == RelayAuthChallenge) {
        std::optional<std::vector<uint8_t>> answer;
        {
            std::lock_guard g(authMutex_);
            if (verified_.load()) return;
            answer = auth_.onChallenge(secret, data);
        }
        if (!answer) {
            logWarn(relayNetTag, "remote relay: the server's challenge cannot be answered");
            return;
        }
        // Sent with authMutex_ released; the link stays unverified until the server's own proof
        // has been checked.
        if (socket() != nullptr) socket()->sendLong(SocCodeLong, RelayAuthAnswer, *answer, -1);
        return;
    }
    if (subCode == RelayAuthProof) {
        bool ok = false;
        {
            std::lock_guard g(authMutex_);
            if (verified_.load()) return;
            ok = auth_.onServerAnswer(secret, data);
            verified_.store(ok);
        }
        // The link is not closed here on a failure; verified_ stays false, so onSocketData and the
        // requests below keep dropping what comes.
        if (!ok) {
            const std::string host = socket() != nullptr ? socket()->targetHost() : std::string();
            logWarn(relayNetTag, "remote relay: the server at %s failed to prove the secret", host.c_str());
            output().printLine("remote relay: the server failed authentication", TermRed, 2);
            return;
        }
        driver_.remoteRelayVerified(true);
        return;
    }
    if (!verified_.load()) return;
    auto request = decodeRelayRequest(subCode, data, relayGuard());
    if (!request) return;
    // Only RelaySetup is used on this side; other decoded requests end here without effect.
    if (const auto* s = std::get_if<RelayRequestSetup>(&*request); s != nullptr && s->subCode == RelaySetup) {
        {
            // The record is stored before the refresh is posted, so the new one is in place by
            // then; queueMutex_ is released in between.
            std::lock_guard q(driver_.queueMutex_);
            driver_.relaySetup_ = s->record;
        }
        driver_.postToSetupWindow(RelaySetupWindowRefresh, 0, true);
    }
}
