#pragma once
// The database of the X-Y windows' tests (and of their real-X test): slave 0
// "P" with the two axes "X_" and "Y_" (limits, target, position and their
// "run" states), the array "xytarget" and the controller function "moveXY",
// and the general X-Y scope's default variables "X1_enc_pos" and
// "Y_enc_pos" with an input "c_in" to drive them.
#include <cstdint>
#include <string>

#include "tests/fixtures/xnr_fixture.h"

namespace xyviewdb {

using xnrfix::varLine;

constexpr uint32_t xyvXSw1 = 0x2100, xyvXSw2 = 0x2104, xyvXTrg = 0x2108, xyvXRef = 0x210C;
constexpr uint32_t xyvYSw1 = 0x2110, xyvYSw2 = 0x2114, xyvYTrg = 0x2118, xyvYRef = 0x211C;
constexpr uint32_t xyvTarget = 0x2200; // "xytarget", 2 elements
constexpr uint32_t xyvMoveXY = 0x1200;

// Slave 0 "P" with the two axes "X_" and "Y_", their "run" states, the
// array "xytarget" and the controller function "moveXY".
inline std::string xyvWriteDb(const std::string& parent) {
    const std::string root = parent + "/xy db/";
    xnrfix::writeLines(root + "system.xnr", {"P 0 prog"}, false);
    xnrfix::writeLines(root + "P/P.vrs",
                       xnrfix::sortedLines({
                           varLine(xnrfix::modelId(NormalCoreTypeExample), 0x2000, 4, 1),
                           varLine("status_bak", 0x2004, 4, 1),
                           varLine("status", 0x2400, 4, 1),
                           varLine("X_sw1_pos", xyvXSw1, 4, 1),
                           varLine("X_sw2_pos", xyvXSw2, 4, 1),
                           varLine("X_trg", xyvXTrg, 4, 1),
                           varLine("X_ref_pos", xyvXRef, 4, 1),
                           varLine("Y_sw1_pos", xyvYSw1, 4, 1),
                           varLine("Y_sw2_pos", xyvYSw2, 4, 1),
                           varLine("Y_trg", xyvYTrg, 4, 1),
                           varLine("Y_ref_pos", xyvYRef, 4, 1),
                           varLine("xytarget", xyvTarget, 4, 2),
                           varLine("X1_enc_pos", 0x2300, 4, 1), // the general X-Y scope's defaults
                           varLine("Y_enc_pos", 0x2304, 4, 1),
                           varLine("c_in", 0x2308, 4, 1),
                           varLine("pp", 0x2020, 4, 1), // a controller that runs programs
                           varLine("task_st", 0x2040, 4, 8),
                           varLine("tmask", 0x2060, 4, 8),
                       }),
                       false);
    xnrfix::writeLines(root + "P/P.stt", {"X_run 0 1", "Y_run 1 1"}, false);
    xnrfix::writeLines(root + "P/prog/user_.vrs", {varLine("pvar", 0x3000, 0x84, 1)}, false);
    xnrfix::writeLines(root + "P/prog/user_.lbl", {"moveXY 00001200"}, false);
    xnrfix::writeLines(root + "P/prog/user_.msg", {"0 00000105 00000000 \"moved\""}, false);
    return root;
}

} // namespace xyviewdb
