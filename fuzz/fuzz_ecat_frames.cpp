// Returned EtherCAT frames as they come off the wire: the input is split into
// frames (2-byte length, then the bytes) and each goes through the exchange,
// which parses its datagrams and handles it by its first index byte
// (counters, EEPROM buffer, transfer buffers, information records, printing).
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "comm/ecat_master.h"
#include "fuzz/fuzz_target.h"

namespace {

class FuzzIo : public EcatFrameIo {
  public:
    std::string libraryName() const override { return "fuzz"; }
    bool libraryLoaded() const override { return true; }
    bool isOpen() const override { return true; }
    int open(const EcatAdapter&, const EcatPrintFn&) override { return 0; }
    int send(std::span<const uint8_t>) override { return 0; }
    size_t next(std::span<uint8_t> buffer) override {
        if (frames.empty()) return 0;
        const auto f = std::move(frames.front());
        frames.pop_front();
        const size_t n = std::min(buffer.size(), f.size());
        std::copy_n(f.begin(), n, buffer.begin());
        return n;
    }
    std::string lastError() const override { return {}; }
    void close() override {}
    std::deque<std::vector<uint8_t>> frames;
};

} // namespace

KESTRA_FUZZ_TARGET(fuzz_ecat_frames) {
    auto owned = std::make_unique<FuzzIo>();
    FuzzIo* io = owned.get();
    size_t lines = 0;
    EtcMaster master(std::move(owned), [&lines](const std::string&, uint32_t) { ++lines; });
    size_t at = 0;
    while (at + 2 <= size && io->frames.size() < 64) {
        const size_t n = std::min<size_t>(size_t{data[at]} | (size_t{data[at + 1]} << 8), size - at - 2);
        io->frames.emplace_back(data + at + 2, data + at + 2 + n);
        at += 2 + n;
    }
    std::array<uint8_t, 256> frame{};
    for (int i = 0; i < 80 && !io->frames.empty(); ++i) {
        const int rc = master.ExchangeCycle(frame.data(), 1);
        if (rc == EcatFrameOk && frame[1] < 3) __builtin_trap();
    }
    if (master.eeprom().size() > static_cast<size_t>(EcatEepromBytes)) __builtin_trap();
    return 0;
}
