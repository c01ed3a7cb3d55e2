#pragma once
// The message and control ids that the property window's layout
// (prop_window.cpp) and its message handling (prop_window_events.cpp) share.

constexpr int propCommentId = 1101;
constexpr unsigned propApplyMessage = 2024;
constexpr unsigned propGainListMessage = 2224; // a row of the gain-set list was chosen
constexpr int propShowInputsId = 1102;
