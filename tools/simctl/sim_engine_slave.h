#pragma once
// A simulated slave as the engine holds it, shared by the engine's two
// sources: sim_engine_requests.cpp (requests in, answers and pushes out) and
// sim_engine_control.cpp (what tests and scenarios set and read). Nothing
// else includes it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/simctl/sim_engine.h"

namespace sim {

inline constexpr uint32_t Addr24Mask = 0xFFFFFF;
inline constexpr uint32_t Addr28Mask = 0x0FFFFFFF;

struct SimEngine::Slave {
    explicit Slave(const SlaveSpec& s)
        : spec(s), memory(s.coreType), flash(s), paramSave(s), states(s.stateWords), boot(s.boot),
          recorder(spec, memory), dynamics(s), lastTick(std::chrono::steady_clock::now()), born(lastTick) {
        for (const auto& v : s.variables)
            if (v.name == "fclk" || v.name == "ecat_fclkl" || v.name == "simulink_ti")
                clockVars.push_back(v.address & Addr24Mask);
        recorder.setSlaveSteps([this](long samples) {
            if (dynamics.busy(memory)) dynamics.run(memory, samples);
        });
    }
    Slave(const Slave&) = delete; // the recorder's step holds `this`
    Slave& operator=(const Slave&) = delete;
    SlaveSpec spec;
    SlaveMemory memory;
    BootFlash flash;
    ParamSave paramSave;
    std::vector<uint16_t> states;
    std::map<int, uint8_t> refusedStates; // state -> controller error of its writes
    bool boot = false;
    uint8_t pushSeq = 0;
    uint8_t messageSeq = 0;
    int lastTask = 0;
    uint32_t clock = 0;
    uint32_t clockStep = 1;
    bool clockStepped = false;       // setClock was called: answers step the clock
    std::vector<uint32_t> clockVars; // the clock variables' addresses (24 bits)
    std::deque<uint16_t> fifo;
    std::deque<Bytes> held; // pushes waiting for a half-duplex turn
    SimRecorder recorder;
    std::optional<PromptPeer> peer;
    std::deque<std::string> peerChunks;
    std::vector<std::string> peerLines;
    SlaveDynamics dynamics;
    std::chrono::steady_clock::time_point lastTick;
    std::chrono::steady_clock::time_point born; // the free-running clock's zero
    int pcuId = -1;                             // a PCU-style slave's id byte (-1: a plain slave)

    uint8_t slaveByte() const { return static_cast<uint8_t>(spec.number | (boot ? SlaveBootBit : 0)); }
};

} // namespace sim
