#pragma once
// The normal firmware's save of its parameter block to flash, on a simulated
// word-addressed slave whose data base defines "SAVE_PARAM_FALSH",
// "SAVE_PARAM_RAM_ST" and "SAVE_PARAM_RAM_END": the save value written to
// "comclrpage" copies the RAM block (from the start marker to the end marker's
// last word) to its flash copy; reads of "comclrpage" then go unanswered for
// the configured silence, after which it reads the configured result (0
// done, else the firmware's error value).
#include <chrono>
#include <cstdint>
#include <optional>

#include "tools/simctl/slave_memory.h"
#include "tools/simctl/slave_model.h"

namespace sim {

// The save value in "comclrpage": a test value (the real one is the
// firmware's and is not known here).
constexpr uint32_t SimParamSaveValue = 0x5A5E0F1A;

struct ParamSaveConfig {
    std::chrono::milliseconds silence{20};
    bool endless = false; // never answers again after a save (until reconfigured)
    uint32_t result = 0;
};

class ParamSave {
  public:
    using Clock = std::chrono::steady_clock;
    explicit ParamSave(const SlaveSpec& spec);
    void setConfig(const ParamSaveConfig& config) { config_ = config; }
    // After a variable write (any mode; only the normal firmware saves).
    void onVariableWritten(uint32_t address, uint32_t value, SlaveMemory& memory, bool boot,
                           Clock::time_point now);
    // Whether a read of `address` goes unanswered now; ends a finished save.
    bool readUnanswered(uint32_t address, SlaveMemory& memory, Clock::time_point now);
    int saves() const { return saves_; }

  private:
    std::optional<uint32_t> flash_, ramStart_, ramEnd_, command_;
    bool wordAddressed_ = false;
    ParamSaveConfig config_;
    std::optional<Clock::time_point> busyUntil_;
    int saves_ = 0;
};

} // namespace sim
