#pragma once
// What the DC/brushless window's two sources share: dcbl_win.cpp (its
// behaviour: axis changes, gains, ratings, the step test, settings and
// messages) and dcbl_win_layout.cpp (its items and their placement). Nothing
// else includes it.
#include <string>

#include "mainwin/var_name_tables.h"

// The state bits the window shows and checks.
constexpr int dcblStateDsbl = 8, dcblStateStp = 9, dcblStateDcbl = 10, dcblStateDc = 24, dcblStateSim = 55;
constexpr const char* dcblLimitNames[3] = {"curr_lim", "curr_tau", "command_max"};

inline int dcblRow(const char* name) {
    std::string text = name;
    int element = 0;
    return varIndexOfName(text, element);
}
