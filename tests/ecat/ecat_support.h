#pragma once
// Shared pieces of the EtherCAT tests: a master in front of a simulated slave
// chain, its exchange thread, and the lines it printed. The chain is reached
// in-process, or over a veth pair with the capture library on the master's
// end and the chain behind a raw socket on the other: the pair lives in a
// network namespace of the test process's own (needs root; skipped otherwise).
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/ecat_master.h"
#include "comm/link_pcap.h"
#include "tools/simctl/ecat_chain.h"
#include "tools/simctl/ecat_inproc_io.h"
#include "tools/simctl/ecat_server.h"
#include "tools/simctl/sim_engine.h"

namespace ecattest {

using namespace std::chrono_literals;

struct Line {
    std::string text;
    uint32_t rgb;
};

// Collects the master's lines.
class LineLog {
  public:
    EcatPrintFn sink() {
        return [this](const std::string& text, uint32_t rgb) {
            std::lock_guard g(mutex_);
            lines_.push_back({text, rgb});
        };
    }
    std::vector<Line> lines() const {
        std::lock_guard g(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard g(mutex_);
        lines_.clear();
    }
    // The first line that starts with `prefix`, or null.
    std::optional<Line> find(const std::string& prefix) const {
        std::lock_guard g(mutex_);
        for (const auto& l : lines_)
            if (l.text.rfind(prefix, 0) == 0) return l;
        return std::nullopt;
    }
    bool has(const std::string& prefix) const { return find(prefix).has_value(); }
    // Every line, for a failure's message.
    std::string text() const {
        std::lock_guard g(mutex_);
        std::string out;
        for (const auto& l : lines_)
            out += l.text + "\n";
        return out;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

inline std::vector<sim::SlaveSpec> chainSlaves(int n) {
    std::vector<sim::SlaveSpec> specs;
    for (int i = 0; i < n; ++i) {
        sim::SlaveSpec s;
        s.number = i;
        s.name = "axis" + std::to_string(i);
        s.variables = {{"acc", 0x1234, 4, false, 1, 0}, {"vel", 0x1238, 4, false, 1, 0}};
        s.stateWords.assign(4, 0);
        specs.push_back(s);
    }
    return specs;
}

enum class EcatWire { InProcess, Veth };

constexpr const char* VethMaster = "kecat0";
constexpr const char* VethSlaves = "kecat1";

// An end set up passes frames only once the kernel's link watch has taken in
// its peer's carrier: until then what it sends is dropped without an error.
// Asking for the one interface's state runs that pending work at once and
// answers with the state it left: "UP" once both ends are.
inline bool vethEndPasses(const char* end) {
    const std::string command = std::string("ip -o link show dev ") + end + " 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return false;
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, out) != nullptr)
        text += buf;
    return ::pclose(out) == 0 && text.find(" state UP ") != std::string::npos;
}

// A veth pair in a fresh network namespace of this process (once); `fresh`
// makes the pair anew, so no frame of an earlier test is still on its way.
inline bool makeVethPair(std::string& why, bool fresh = false) {
    if (::geteuid() != 0) {
        why = "needs root for a network namespace and raw packets";
        return false;
    }
    static bool inNamespace = false;
    static bool made = false;
    if (!inNamespace) {
        if (::unshare(CLONE_NEWNET) != 0) {
            why = "unshare(CLONE_NEWNET) failed";
            return false;
        }
        inNamespace = true;
    }
    if (made && !fresh) return true;
    if (made && std::system((std::string("ip link del ") + VethMaster + " 2>/dev/null").c_str()) != 0) {
        why = "the old pair could not be removed";
        return false;
    }
    made = false;
    const std::string cmds[] = {
        std::string("ip link add ") + VethMaster + " type veth peer name " + VethSlaves,
        std::string("ip link set ") + VethMaster + " up",
        std::string("ip link set ") + VethSlaves + " up",
    };
    for (const auto& c : cmds)
        if (std::system((c + " 2>/dev/null").c_str()) != 0) {
            why = "'" + c + "' failed";
            return false;
        }
    for (const char* end : {VethMaster, VethSlaves})
        if (!vethEndPasses(end)) {
            why = std::string(end) + " is not up after being set up";
            return false;
        }
    made = true;
    return true;
}

// The master's frame I/O with the frames sent in view and the reads counted.
class TapIo : public EcatFrameIo {
  public:
    explicit TapIo(std::unique_ptr<EcatFrameIo> inner) : inner_(std::move(inner)) {}
    std::string libraryName() const override { return inner_->libraryName(); }
    bool libraryLoaded() const override { return inner_->libraryLoaded(); }
    std::string loadError() const override { return inner_->loadError(); }
    std::string libraryVersion() const override { return inner_->libraryVersion(); }
    bool isOpen() const override { return inner_->isOpen(); }
    int open(const EcatAdapter& adapter, const EcatPrintFn& print) override {
        return inner_->open(adapter, print);
    }
    int send(std::span<const uint8_t> frame) override {
        {
            std::lock_guard g(mutex_);
            if (sent_) sent_();
            if (observer_) observer_(frame);
        }
        sentFrames_.fetch_add(1);
        return inner_->send(frame);
    }
    size_t next(std::span<uint8_t> buffer) override {
        return counted(arrived(buffer, inner_->next(buffer)), 1);
    }
    size_t nextWithin(std::span<uint8_t> buffer, int waitMs) override {
        return counted(arrived(buffer, inner_->nextWithin(buffer, waitMs)), waitMs);
    }
    void wake() override { inner_->wake(); }
    size_t take(std::span<uint8_t> buffer) override {
        const size_t n = arrived(buffer, inner_->take(buffer));
        if (n != 0) read_.fetch_add(1);
        return n;
    }
    std::string lastError() const override { return inner_->lastError(); }
    void close() override { inner_->close(); }

    void setObserver(std::function<void(std::span<const uint8_t>)> observer) {
        std::lock_guard g(mutex_);
        observer_ = std::move(observer);
    }
    // Returned frames for which `lose` says true never reach the master.
    void setAnswerLoss(std::function<bool(std::span<const uint8_t>)> lose) {
        std::lock_guard g(mutex_);
        loseAnswer_ = std::move(lose);
    }
    // Told the milliseconds of each read that waited and got no frame.
    void setEmptyWaitHook(std::function<void(int waitedMs)> hook) {
        std::lock_guard g(mutex_);
        emptyWait_ = std::move(hook);
    }
    // Told of each frame sent, before it goes.
    void setSendHook(std::function<void()> hook) {
        std::lock_guard g(mutex_);
        sent_ = std::move(hook);
    }
    uint64_t emptyReads() const { return empty_.load(); }
    uint64_t framesRead() const { return read_.load(); }
    // Frames sent that did not come back yet (every frame comes back once,
    // but for the line's faults).
    uint64_t framesOnTheirWay() const { return sentFrames_.load() - returnedFrames_.load(); }

  private:
    size_t counted(size_t n, int waitMs) {
        (n == 0 ? empty_ : read_).fetch_add(1);
        if (n == 0 && waitMs > 0) {
            std::lock_guard g(mutex_);
            if (emptyWait_) emptyWait_(waitMs);
        }
        return n;
    }
    // `n` bytes came back in `buffer`: 0 when the frame is to be lost.
    size_t arrived(std::span<uint8_t> buffer, size_t n) {
        if (n == 0) return 0;
        returnedFrames_.fetch_add(1);
        std::lock_guard g(mutex_);
        // Lost on its way back: the slaves saw the frame, the master not.
        return loseAnswer_ && loseAnswer_(buffer.first(n)) ? 0 : n;
    }

    std::unique_ptr<EcatFrameIo> inner_;
    std::mutex mutex_;
    std::function<void(std::span<const uint8_t>)> observer_;
    std::function<bool(std::span<const uint8_t>)> loseAnswer_;
    std::function<void(int)> emptyWait_;
    std::function<void()> sent_;
    std::atomic<uint64_t> empty_{0};
    std::atomic<uint64_t> read_{0};
    std::atomic<uint64_t> sentFrames_{0};
    std::atomic<uint64_t> returnedFrames_{0};
};

// A chain of `n` slaves served by an engine, a master over it and, once
// started, its exchange thread. Frames the exchange hands out are kept.
// A sanitizer build on a loaded machine can take longer than the program's
// second for the exchange thread to park: the rig's initialisations wait
// this long, which ends as soon as the thread parks.
constexpr long ecatRigParkWaitMs = 30000;

// A master whose answers are all on their way, late under load on either wire:
// the initialisations wait for the exchange to park and every wait for a
// returned frame ends when the frame is back, not at the program's own time.
inline void waitForAnswers(EtcMaster& master) {
    master.setParkWait(ecatRigParkWaitMs);
    master.setAnswerWaits(ecatRigParkWaitMs, ecatRigParkWaitMs);
    master.setLineWaits(ecatRigParkWaitMs);
}

class ChainRig {
  public:
    explicit ChainRig(int n, bool library = true, EtcMaster::NowFn now = {},
                      EcatWire wire = EcatWire::InProcess)
        : engine(chainSlaves(n)), chain(&engine, n) {
        std::unique_ptr<EcatFrameIo> inner;
        EcatAdapter adapter{"sim0", "simulated line"};
        if (wire == EcatWire::Veth) {
            std::string why;
            EXPECT_TRUE(makeVethPair(why, true)) << why;
            server = std::make_unique<sim::EcatRawServer>(chain);
            EXPECT_EQ(server->open(VethSlaves), 0);
            inner = makePcapFrameIo();
            adapter = {VethMaster, "veth master end"};
        } else {
            auto line = std::make_unique<sim::EcatInProcIo>(chain, library);
            inproc = line.get();
            inner = std::move(line);
        }
        auto owned = std::make_unique<TapIo>(std::move(inner));
        io = owned.get();
        master = std::make_unique<EtcMaster>(std::move(owned), log.sink(), std::move(now));
        // Tests of a frame that never comes back give the program's own waits
        // back for that step.
        waitForAnswers(*master);
        const int opened = master->OpenAdapter(adapter);
        if (library) {
            EXPECT_EQ(opened, 0);
        }
    }
    ChainRig(int n, EcatWire wire) : ChainRig(n, true, {}, wire) {}
    ~ChainRig() {
        stopExchange();
        master.reset();
        if (server) server->close();
    }

    void startExchange() {
        running.store(true);
        exchange = std::thread([this] {
            std::array<uint8_t, 256> buf{};
            while (running.load()) {
                const int rc = master->ExchangeCycle(buf.data(), 5);
                if (rc == EcatTimeout) continue;
                {
                    std::lock_guard g(mutex_);
                    if (rc == EcatFrameOk)
                        frames.emplace_back(buf.begin(), buf.begin() + buf[1] + 1);
                    else
                        results.push_back(rc);
                }
                framesChanged_.notify_all();
            }
        });
    }
    void stopExchange() {
        running.store(false);
        if (exchange.joinable()) {
            master->interrupt();
            exchange.join();
        }
    }
    std::vector<std::vector<uint8_t>> takeFrames() {
        std::lock_guard g(mutex_);
        auto out = std::move(frames);
        frames.clear();
        return out;
    }
    // Starts the exchange thread and brings the line up.
    void init() {
        startExchange();
        ASSERT_EQ(master->InitNetwork(), 0) << log.text();
        // The clock copies of the initialisation may still be on the wire (a
        // slow build): a waited read answers once they are through.
        const auto limit = std::chrono::steady_clock::now() + 5000ms;
        while (master->GetSetBufWaitAns(0x0010, 2, 0, master->slaveCount(), true, 1) != 0)
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the line stays busy";
    }
    std::vector<int> takeResults() {
        std::lock_guard g(mutex_);
        auto out = std::move(results);
        results.clear();
        return out;
    }
    // Waits until `count` frames were handed out (generous deadline).
    bool waitFrames(size_t count, std::chrono::milliseconds limit = 30000ms) {
        std::unique_lock g(mutex_);
        return framesChanged_.wait_for(g, limit, [&] { return frames.size() >= count; });
    }
    // Answers come back `delay` after the line turned them.
    void setLineDelay(std::chrono::milliseconds delay) {
        if (server) server->setDelay(delay);
        if (inproc) inproc->setDelay(delay);
    }

    sim::SimEngine engine;
    sim::EcatChain chain;
    std::unique_ptr<sim::EcatRawServer> server;
    sim::EcatInProcIo* inproc = nullptr;
    TapIo* io = nullptr;
    LineLog log;
    std::unique_ptr<EtcMaster> master;
    std::atomic<bool> running{false};
    std::thread exchange;

  private:
    std::mutex mutex_;
    std::condition_variable framesChanged_;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> results;
};

// The master's clock for tests of the exchange's timing: it stands still but
// for the reads that waited and got no frame, which move it on by their wait,
// as the quiet moments of the line pass. What the exchange sends over a span
// of this clock is then the same on any machine, however loaded.
//
// Driven with a frame time, the frames sent move it on too, each by that
// time, as a round trip on a line takes: rounds that follow each other at
// once take time as well. The line's time is then the frames' time: a wait
// while a frame is on its way (a peer this machine holds up) moves nothing,
// unless it lasts a thousand waits: the frames on their way then are taken
// for lost on the wire.
struct ReadClock {
    std::atomic<int64_t> nowUs{1'000'000'000};
    int64_t ms() const { return nowUs.load() / 1000; }
    void advanceMs(int64_t ms) { nowUs.fetch_add(ms * 1000); }
    EtcMaster::NowFn fn() {
        return [this] { return ms(); };
    }
    void drive(TapIo& io, int64_t frameUs = 0) {
        io.setEmptyWaitHook([this, &io, frameUs](int waited) {
            constexpr int HeldWaitsLimit = 1000;
            const uint64_t onTheirWay = io.framesOnTheirWay();
            lost_ = std::min(lost_, onTheirWay);
            if (frameUs > 0 && onTheirWay > lost_ && ++heldWaits_ < HeldWaitsLimit) return;
            if (heldWaits_ >= HeldWaitsLimit) lost_ = onTheirWay;
            heldWaits_ = 0;
            advanceMs(waited);
        });
        if (frameUs > 0) io.setSendHook([this, frameUs] { nowUs.fetch_add(frameUs); });
    }

  private:
    // The exchange thread's: waits held in a row, frames taken for lost.
    int heldWaits_ = 0;
    uint64_t lost_ = 0;
};
// A round trip on a short line, with the exchange thread's own work around it.
constexpr int64_t LineFrameUs = 20;

// Waits for `pred` with a generous deadline.
template <class P> bool comtestWait(P pred, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// A frame I/O whose returned frames the test hands in; what is sent is kept.
class ScriptIo : public EcatFrameIo {
  public:
    std::string libraryName() const override { return "libpcap.so.0.8"; }
    bool libraryLoaded() const override { return true; }
    bool isOpen() const override { return true; }
    int open(const EcatAdapter&, const EcatPrintFn&) override { return 0; }
    int send(std::span<const uint8_t> frame) override {
        std::lock_guard g(mutex_);
        sent.emplace_back(frame.begin(), frame.end());
        return 0;
    }
    size_t next(std::span<uint8_t> buffer) override {
        std::lock_guard g(mutex_);
        if (toReturn.empty()) return 0;
        const auto f = std::move(toReturn.front());
        toReturn.pop_front();
        const size_t n = std::min(buffer.size(), f.size());
        std::copy_n(f.begin(), n, buffer.begin());
        return n;
    }
    std::string lastError() const override { return "scripted"; }
    void close() override {}

    void feed(std::vector<uint8_t> frame) {
        std::lock_guard g(mutex_);
        toReturn.push_back(std::move(frame));
    }
    bool drained() {
        std::lock_guard g(mutex_);
        return toReturn.empty();
    }
    std::vector<std::vector<uint8_t>> sentFrames() {
        std::lock_guard g(mutex_);
        return sent;
    }

  private:
    std::mutex mutex_;
    std::deque<std::vector<uint8_t>> toReturn;
    std::vector<std::vector<uint8_t>> sent;
};

// The suites that run both in-process and over the veth pair.
class EcatWireTest : public ::testing::TestWithParam<EcatWire> {
  protected:
    void SetUp() override {
        std::string why;
        if (GetParam() == EcatWire::Veth && !makeVethPair(why)) GTEST_SKIP() << why;
    }
    EcatWire wire() const { return GetParam(); }
};
inline std::string ecatWireName(const ::testing::TestParamInfo<EcatWire>& info) {
    return info.param == EcatWire::Veth ? "Veth" : "InProcess";
}

// Runs the exchange until the script's frames are all taken.
inline void drainScript(EtcMaster& m, ScriptIo& io) {
    std::array<uint8_t, 256> buf{};
    for (int guard = 0; guard < 100000 && !io.drained(); ++guard)
        m.ExchangeCycle(buf.data(), 1);
    m.ExchangeCycle(buf.data(), 1);
}

// A returned frame: the template with the returned source, then datagrams
// {command, index, address, data, wc, more-on-all-but-last}.
struct Dg {
    uint8_t command;
    uint8_t index;
    uint32_t address;
    std::vector<uint8_t> data;
    uint16_t wc;
};
inline std::vector<uint8_t> returnedFrame(const std::vector<Dg>& dgs, bool returned = true) {
    ecat::FrameBuilder b;
    for (const auto& d : dgs)
        b.add(d.command, d.index, d.address, static_cast<uint16_t>(d.data.size()), d.data.data());
    const size_t length = b.finish();
    std::vector<uint8_t> f(b.data(), b.data() + length);
    if (returned) f[6] = 0x02;
    size_t at = ecat::HeaderBytes;
    for (const auto& d : dgs) {
        const size_t wcAt = at + 10 + d.data.size();
        f[wcAt] = static_cast<uint8_t>(d.wc);
        f[wcAt + 1] = static_cast<uint8_t>(d.wc >> 8);
        at = wcAt + 2;
    }
    return f;
}

// Datagram count and index of a sent frame (its first datagram).
inline int datagramCount(const std::vector<uint8_t>& frame) {
    ecat::ParsedTable t;
    return ecat::parseDatagrams(frame, t);
}

} // namespace ecattest
