#pragma once
// Shared pieces of the EtherCAT tests: a master in front of a simulated slave
// chain (in-process), its exchange thread, and the lines it printed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/ecat_master.h"
#include "tools/simctl/ecat_chain.h"
#include "tools/simctl/ecat_inproc_io.h"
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

// A chain of `n` slaves served by an engine, a master over it and, once
// started, its exchange thread. Frames the exchange hands out are kept.
class ChainRig {
  public:
    explicit ChainRig(int n, bool library = true, EtcMaster::NowFn now = {})
        : engine(chainSlaves(n)), chain(&engine, n) {
        auto owned = std::make_unique<sim::EcatInProcIo>(chain, library);
        io = owned.get();
        master = std::make_unique<EtcMaster>(std::move(owned), log.sink(), std::move(now));
        master->OpenAdapter({"sim0", "simulated line"});
    }
    ~ChainRig() { stopExchange(); }

    void startExchange() {
        running.store(true);
        exchange = std::thread([this] {
            std::array<uint8_t, 256> buf{};
            while (running.load()) {
                const int rc = master->ExchangeCycle(buf.data(), 5);
                std::lock_guard g(mutex_);
                if (rc == EcatFrameOk)
                    frames.emplace_back(buf.begin(), buf.begin() + buf[1] + 1);
                else if (rc != EcatTimeout)
                    results.push_back(rc);
            }
        });
    }
    void stopExchange() {
        running.store(false);
        if (exchange.joinable()) exchange.join();
    }
    std::vector<std::vector<uint8_t>> takeFrames() {
        std::lock_guard g(mutex_);
        auto out = std::move(frames);
        frames.clear();
        return out;
    }
    // Stops the exchange thread and brings the line up with `n` slaves seen.
    void init() {
        startExchange();
        ASSERT_EQ(master->InitNetwork(), 0);
    }
    std::vector<int> takeResults() {
        std::lock_guard g(mutex_);
        auto out = std::move(results);
        results.clear();
        return out;
    }
    // Waits until `count` frames were handed out (generous deadline).
    bool waitFrames(size_t count, std::chrono::milliseconds limit = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                std::lock_guard g(mutex_);
                if (frames.size() >= count) return true;
            }
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::yield();
        }
    }

    sim::SimEngine engine;
    sim::EcatChain chain;
    sim::EcatInProcIo* io = nullptr;
    LineLog log;
    std::unique_ptr<EtcMaster> master;
    std::atomic<bool> running{false};
    std::thread exchange;

  private:
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> results;
};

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
