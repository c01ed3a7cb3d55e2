// Frame extraction from the EtherCAT transmit rings: the input is what two
// simulated slaves' firmware writes into their rings; the exchange reads it
// through the rings and cuts frames out of it. Every frame handed out must be
// whole and carry a correct sum.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "comm/ecat_master.h"
#include "tools/simctl/ecat_chain.h"
#include "tools/simctl/ecat_inproc_io.h"

namespace {

struct Line {
    sim::EcatChain chain{nullptr, 2};
    sim::EcatInProcIo* io = nullptr;
    std::unique_ptr<EtcMaster> master;

    Line() {
        auto owned = std::make_unique<sim::EcatInProcIo>(chain);
        io = owned.get();
        master = std::make_unique<EtcMaster>(std::move(owned), [](const std::string&, uint32_t) {});
        master->OpenAdapter({"fuzz", "fuzz"});
        std::atomic<bool> run{true};
        std::thread exchange([&] {
            std::array<uint8_t, 256> buf{};
            while (run.load()) master->ExchangeCycle(buf.data(), 5);
        });
        const int rc = master->InitNetwork();
        run.store(false);
        exchange.join();
        if (rc != 0) __builtin_trap();
    }
};

} // namespace

KESTRA_FUZZ_TARGET(fuzz_ecat_rings) {
    static Line line;
    size = std::min<size_t>(size, 3000);
    const size_t half = size / 2;
    line.chain.injectTx(0, std::span<const uint8_t>(data, half));
    line.chain.injectTx(1, std::span<const uint8_t>(data + half, size - half));
    std::array<uint8_t, 256> frame{};
    int idle = 0;
    for (int i = 0; i < 400 && idle < 3; ++i) {
        const int rc = line.master->ExchangeCycle(frame.data(), 1);
        if (rc == EcatTimeout) {
            ++idle;
            continue;
        }
        idle = 0;
        if (rc == EcatFrameOk) {
            const size_t l = frame[1];
            uint8_t sum = 0;
            for (size_t k = 0; k < l; ++k) sum = static_cast<uint8_t>(sum + frame[k]);
            if (l < 3 || sum != frame[l]) __builtin_trap();
        }
    }
    return 0;
}
