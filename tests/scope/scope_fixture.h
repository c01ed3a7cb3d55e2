#pragma once
// The scope's test network, written at test time:
//   slave 0 "S"  20000 Hz, communication version 15, "varscope", the three
//                sample clocks, axis variables with prefix "X_"
//   slave 1 "T"  10000 Hz, version 15, the same variables
//   slave 2 "U"  15000 Hz, version 15, the same variables
//   slave 3 "V"  20000 Hz, version 15, the clocks but no "varscope"
//   slave 4 "O"  20000 Hz, version 14 (read-list protocol), no clocks
//   slave 5 "B"  20000 Hz, version 15, "fclk" in the 64-bit region
// Variables: "X_vel", "X_pos", "vel", "diff", "pos_err", "vel_ff" (32-bit),
// "fvar" (float), "cnt" (16-bit), "big" (64-bit), the status word "status"
// with the state "ready" (bit 1), "bootst".
#include <string>
#include <vector>

#include "tests/fixtures/xnr_fixture.h"

namespace scopefix {

constexpr unsigned ClockAddr = 0x2000;
constexpr unsigned EcatClockAddr = 0x2004;
constexpr unsigned SimulinkClockAddr = 0x2008;
constexpr unsigned XVelAddr = 0x2400;
constexpr unsigned XPosAddr = 0x2404;
constexpr unsigned VelAddr = 0x240C;
constexpr unsigned FvarAddr = 0x20002420;
constexpr unsigned CntAddr = 0x100030;
constexpr unsigned BigAddr = 0x40020;
constexpr unsigned StatusAddr = 0x100020;
constexpr unsigned VarscopeAddr = 0x2500;
constexpr unsigned BootstAddr = 0x2600;
constexpr int PlainSlave = 3;
constexpr int OldSlave = 4;
constexpr int WideClockSlave = 5;

inline std::vector<std::string> scopeVariables(int version, bool clocks, bool wideClock, bool varscope) {
    using xnrfix::varLine;
    std::vector<std::string> v = {varLine("X_vel", XVelAddr, 4, 1),
                                  varLine("X_pos", XPosAddr, 4, 1),
                                  varLine("X_perr", 0x2408, 4, 1),
                                  varLine("vel", VelAddr, 4, 1),
                                  varLine("diff", 0x2410, 4, 1),
                                  varLine("pos_err", 0x2414, 4, 1),
                                  varLine("vel_ff", 0x2418, 4, 1),
                                  varLine("fvar", FvarAddr, 4, 1),
                                  varLine("cnt", CntAddr, 2, 1),
                                  varLine("big", BigAddr, 8, 1),
                                  varLine("status", StatusAddr, 2, 1),
                                  varLine("bootst", BootstAddr, 4, 1),
                                  varLine("status_bak", 0x2800, 4, 1),
                                  varLine("com_ver" + std::to_string(version), 0x2700, 4, 1),
                                  varLine(xnrfix::modelId(NormalCoreTypeExample), 0x2090, 4, 1)};
    if (clocks) {
        v.push_back(varLine("fclk", wideClock ? 0x40040 : ClockAddr, wideClock ? 8 : 4, 1));
        v.push_back(varLine("ecat_fclkl", EcatClockAddr, 4, 1));
        v.push_back(varLine("simulink_ti", SimulinkClockAddr, 4, 1));
        if (varscope) v.push_back(varLine("varscope", VarscopeAddr, 4, 2));
    }
    return xnrfix::sortedLines(v);
}

inline std::string writeScopeDb(const std::string& parent) {
    const std::string root = parent + "/scopedb/";
    xnrfix::writeLines(root + "system.xnr", {"S 0", "T 1", "U 2", "V 3", "O 4", "B 5"}, false);
    struct Row {
        const char* name;
        int rate;
        int version;
        bool clocks;
        bool wide;
        bool varscope = true;
    };
    const Row rows[] = {{"S", 20000, 15, true, false},  {"T", 10000, 15, true, false},
                        {"U", 15000, 15, true, false},  {"V", 20000, 15, true, false, false},
                        {"O", 20000, 14, false, false}, {"B", 20000, 15, true, true}};
    for (const Row& r : rows) {
        const std::string dir = root + r.name + "/";
        xnrfix::writeLines(dir + r.name + ".vrs", scopeVariables(r.version, r.clocks, r.wide, r.varscope),
                           false);
        xnrfix::writeLines(dir + r.name + ".stt", {"idle 0 1", "ready 1 1"}, false);
        xnrfix::writeLines(dir + "varlist.h", {"#define SAMPRATE " + std::to_string(r.rate)}, false);
    }
    return root;
}

} // namespace scopefix
