#pragma once
// What one simulated slave is made of: the facts a controller's firmware and
// its XNR database give (variables with their addresses, labels as function
// entry addresses, named state bits and the state words, core type,
// communication version, boot flag).
// Tests fill these by hand; the database adapter fills them from XNR files.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr uint32_t AddrFloatBit = 1u << 29;
constexpr uint32_t BootStatusValue = 0xB00B0055; // "bootst" reads this while the boot program runs

struct SimVariable {
    std::string name;
    uint32_t address = 0; // as the database gives it: bit 29 float, bit 28 pointer
    uint8_t sizeCode = 0; // third column of the variable file
    bool isFloat = false;
    uint32_t arrayLength = 1;
    uint64_t initial = 0;    // raw bits of every element
    uint8_t recordWords = 0; // 16-bit words a recorder sample of it takes; 0: by its memory region
};

struct SimLabel {
    std::string name;
    uint32_t value = 0; // entry address of a controller function
};

// A named bit of the state words (bit k: bit k % 16 of word k / 16).
struct SimState {
    std::string name;
    int bit = 0;
    bool inverted = false; // the bit reads 0 while the state holds (the database's flag 0x80)
};

// Ten 32-bit words at an address of the slave's memory or flash.
struct MemoryBlock {
    uint32_t address = 0;
    std::array<uint32_t, 10> words{};
};

struct SlaveSpec {
    int number = 0; // 0..31
    std::string name;
    int coreType = 11;
    int comVersion = 16;
    bool boot = false;
    std::vector<SimVariable> variables;
    std::vector<SimLabel> labels;
    std::vector<SimState> states;
    std::vector<uint16_t> stateWords; // its size is the state-word count
    double sampleRate = 20000.0;      // Hz: the sample clock of its plant and analyser
    bool wordSlave = false;           // the database's word-size flag: 16-bit words
    // The attribute blocks the loads of the database's images left at the
    // ends of the slave's flash areas (see xnr_adapter.h); the engine leaves
    // them out, simctl puts them in at its start.
    std::vector<MemoryBlock> loadedBlocks;
};

} // namespace sim
