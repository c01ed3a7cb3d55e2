/*
 * Builds the specs of slaves 3, 4 and 5, which a test hands to its own engine. Each call returns
 * fresh specs, so tests share no state through them. Tests also spell some of these addresses out
 * as frame bytes, so a change here must be matched there.
 */
#pragma once
// The hand-made network the self-tests run against.
#include "tools/simctl/slave_model.h"

namespace simtest {

constexpr uint32_t AccAddr = 0x1234;
constexpr uint32_t BootstAddr = 0x2000;
constexpr uint32_t Arr16Addr = 0x100000; // 16-bit region of core type 11
constexpr uint32_t Big64Addr = 0x40000;  // 64-bit region of core type 11
constexpr uint32_t MoveFn = 0x3000;

inline std::vector<sim::SlaveSpec> testNetwork() {
    sim::SlaveSpec normal;
    normal.number = 3;
    normal.name = "axis3";
    normal.coreType = 11;
    normal.comVersion = 16;
    normal.variables = {{"acc", AccAddr, 4, false, 1, 0},
                        {"bootst", BootstAddr, 4, false, 1, 0},
                        {"arr16", Arr16Addr, 2, false, 8, 0},
                        {"big", Big64Addr, 8, false, 1, 0},
                        {"fl", 0x20001000, 4, true, 1, 0x3F800000}};
    normal.labels = {{"move", MoveFn}};
    // Sixteen states to a word: state 300 is word 18, bit 12, so the transport test needs at least
    // 19 words.
    normal.stateWords.assign(20, 0);

    sim::SlaveSpec extended;
    extended.number = 4;
    extended.name = "ext4";
    extended.coreType = 19;

    sim::SlaveSpec word;
    word.number = 5;
    word.name = "word5";
    word.coreType = 12;
    word.stateWords = {0x1111, 0x2222};
    return {normal, extended, word};
}

} // namespace simtest
