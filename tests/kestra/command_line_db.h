/*
 * Writes a small two-slave database as text files under a given directory and returns its root
 * path. The constants appear both in the lines written here and in the tests that poke and read
 * the simulated slaves, so a variable's address is the same on both sides. The function creates
 * the files anew on each call and keeps no state; a fixture passes it to the engine's start and
 * then opens the network on that engine.
 */
#pragma once
// The database of the command-line window's tests (and of its real-X probe):
// slave 0 "S0" with nothing but its model, slave 1 "S1" with arrays of every
// element type (one of 1200 elements), the "A1_*" exchange variables, the
// state "A1_ansfl", two axis variables and two functions.
#include <cstdint>
#include <string>

#include "tests/fixtures/xnr_fixture.h"

namespace cmdlinedb {

using xnrfix::varLine;

constexpr uint32_t cmdV32 = 0x2100;
// Longer than the 1000 elements that one "get" reads, so the tests can reach that limit.
constexpr uint32_t cmdArr32 = 0x10000; // 1200 elements
constexpr uint32_t cmdArr16 = 0x100100;
// The top digit is not part of the location in the slave: the tests mask it off with 0x0FFFFFFF
// and write to 0x00020000.
constexpr uint32_t cmdArrF = 0x20020000;
constexpr uint32_t cmdArr64 = 0x40100;
constexpr uint32_t cmdTaskSt = 0x2040;
constexpr uint32_t cmdTmask = 0x2050;
constexpr uint32_t cmdHome = 0x1000;
constexpr int cmdSlave = 1;
// Must equal the bit number in the "A1_ansfl" line of S1.stt below.
constexpr int cmdAnsflBit = 4;

inline std::string writeCommandLineDb(const std::string& parent) {
    // The directory name holds a blank, and the final slash lets file names be appended directly.
    const std::string root = parent + "/cmd db/";
    xnrfix::writeLines(root + "system.xnr", {"S0 0", "S1 1 prog"}, false);
    xnrfix::writeLines(root + "S0/S0.vrs", {varLine(xnrfix::modelId(NormalCoreTypeExample), 0x2000, 4, 1)},
                       false);
    xnrfix::writeLines(root + "S1/S1.vrs",
                       xnrfix::sortedLines({
                           varLine(xnrfix::modelId(NormalCoreTypeExample), 0x2000, 4, 1),
                           varLine("status_bak", 0x2004, 4, 2),
                           varLine("com_ver16", 0x2010, 4, 1),
                           varLine("pp", 0x2020, 4, 1),
                           varLine("bootst", 0x2030, 4, 1),
                           varLine("status", 0x2400, 4, 2),
                           varLine("task_st", cmdTaskSt, 4, 8),
                           varLine("tmask", cmdTmask, 4, 8),
                           varLine("v32", cmdV32, 4, 1),
                           varLine("arr32", cmdArr32, 4, 1200),
                           varLine("arr16", cmdArr16, 2, 10),
                           varLine("arrf", cmdArrF, 4, 10),
                           varLine("arr64", cmdArr64, 8, 10),
                           varLine("A1_send_size", 0x2500, 4, 1),
                           varLine("A1_send_buf", 0x2600, 4, 50),
                           varLine("A1_send_fl", 0x2700, 4, 1),
                           varLine("A1_ans_size", 0x2704, 4, 1),
                           varLine("A1_ans_buf", 0x2800, 4, 4),
                           varLine("A1_ans_fl", 0x2900, 4, 1),
                           varLine("x1p_i_g", 0x2a00, 4, 1),
                           varLine("x2p_i_g", 0x2a04, 4, 1),
                       }),
                       false);
    xnrfix::writeLines(root + "S1/S1.stt", {"A1_ansfl 4 1", "Xrun 0 1"}, false);
    // The tests count these labels: two in all, one of them starting with "x1". A further label
    // changes the results expected of listksl and of completion.
    xnrfix::writeLines(root + "S1/prog/user_.lbl", {"home 00001000", "x1home 00001100"}, false);
    return root;
}

} // namespace cmdlinedb
