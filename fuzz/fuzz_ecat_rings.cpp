// Frame extraction from the EtherCAT transmit rings: the input is what two
// simulated slaves' firmware writes into their rings; the exchange reads it
// through the rings and cuts frames out of it. Every frame handed out must be
// whole and carry a correct sum.
//
// The line is initialised once, on a real clock and with the in-process
// line's waits. From then on the master's clock ticks once per look at it and
// a read never waits for a frame, so a cycle that finds nothing ends after a
// few turns instead of a millisecond of polling: an input costs only the
// turns its bytes need, however busy the machine is.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "comm/ecat_master.h"
#include "fuzz/fuzz_target.h"
#include "tools/simctl/ecat_chain.h"
#include "tools/simctl/ecat_inproc_io.h"

namespace {

// The real clock until `manual` is set, then one tick per reading.
struct FuzzEcatClock {
    std::atomic<bool> manual{false};
    std::atomic<int64_t> ticks{0};
    int64_t now() {
        if (manual.load()) return ticks.fetch_add(1) + 1;
        const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        ticks.store(real.count());
        return real.count();
    }
};

// The in-process line; once `quick` is set a read takes what has come back
// without waiting (the line answers on the sender's thread, so whatever
// will come is there already).
class FuzzEcatIo : public EcatFrameIo {
  public:
    explicit FuzzEcatIo(sim::EcatChain& chain) : inner_(chain) {}
    std::string libraryName() const override { return inner_.libraryName(); }
    bool libraryLoaded() const override { return inner_.libraryLoaded(); }
    bool isOpen() const override { return inner_.isOpen(); }
    int open(const EcatAdapter& adapter, const EcatPrintFn& print) override {
        return inner_.open(adapter, print);
    }
    int send(std::span<const uint8_t> frame) override { return inner_.send(frame); }
    size_t next(std::span<uint8_t> buffer) override {
        return quick.load() ? inner_.take(buffer) : inner_.next(buffer);
    }
    size_t take(std::span<uint8_t> buffer) override { return inner_.take(buffer); }
    std::string lastError() const override { return inner_.lastError(); }
    void close() override { inner_.close(); }

    std::atomic<bool> quick{false};

  private:
    sim::EcatInProcIo inner_;
};

struct Line {
    sim::EcatChain chain{nullptr, 2};
    FuzzEcatClock clock;
    FuzzEcatIo* io = nullptr;
    std::unique_ptr<EtcMaster> master;

    Line() {
        auto owned = std::make_unique<FuzzEcatIo>(chain);
        io = owned.get();
        master = std::make_unique<EtcMaster>(
            std::move(owned), [](const std::string&, uint32_t) {}, [this] { return clock.now(); });
        master->OpenAdapter({"fuzz", "fuzz"});
        std::atomic<bool> run{true};
        std::thread exchange([&] {
            std::array<uint8_t, 256> buf{};
            while (run.load())
                master->ExchangeCycle(buf.data(), 5);
        });
        const int rc = master->InitNetwork();
        run.store(false);
        exchange.join();
        if (rc != 0) __builtin_trap();
        clock.manual.store(true);
        io->quick.store(true);
    }
};

// Zeros behind each input: they complete a frame the input leaves cut short
// (a frame is at most 256 bytes), and the rest is filler the master skips, so
// nothing of one input is left for the next.
constexpr size_t FuzzEcatFlushBytes = 256;
// Master ticks a cycle may take without a frame before it gives up.
constexpr long FuzzEcatCycleTicks = 8;

void fuzzEcatInject(Line& line, int slave, const uint8_t* bytes, size_t n) {
    std::vector<uint8_t> ring(bytes, bytes + n);
    ring.resize(n + FuzzEcatFlushBytes, 0);
    line.chain.injectTx(slave, ring);
}

} // namespace

KESTRA_FUZZ_TARGET(fuzz_ecat_rings) {
    static Line line;
    size = std::min<size_t>(size, 3000);
    const size_t half = size / 2;
    fuzzEcatInject(line, 0, data, half);
    fuzzEcatInject(line, 1, data + half, size - half);
    std::array<uint8_t, 256> frame{};
    // A cycle hands out at most one frame or drops one byte: enough turns for
    // every byte, and the loop ends once the rings stay empty.
    const size_t turns = 2 * (size + 2 * FuzzEcatFlushBytes) + 64;
    int idle = 0;
    for (size_t i = 0; i < turns && idle < 3; ++i) {
        const int rc = line.master->ExchangeCycle(frame.data(), FuzzEcatCycleTicks);
        if (rc == EcatTimeout) {
            ++idle;
            continue;
        }
        idle = 0;
        if (rc == EcatFrameOk) {
            const size_t l = frame[1];
            uint8_t sum = 0;
            for (size_t k = 0; k < l; ++k)
                sum = static_cast<uint8_t>(sum + frame[k]);
            if (l < 3 || sum != frame[l]) __builtin_trap();
        }
    }
    return 0;
}
