#pragma once
// What the main window's sources share of its commands: the command ids (from
// the command table's header), the menu helpers, the message pane's least
// height and the log tag. Only the main window's own sources include it.
#include "kestra/main_window_command_ids.h"
#include "platform/gui/menu.h"

constexpr const char* MainWindowCommandsTag = "mainwin";

constexpr int MinCommandLineHeight = 100;

inline void checkMenu(plat::Menu* m, unsigned id, bool on) {
    if (m != nullptr) m->checkItem(id, on);
}
inline void enableMenu(plat::Menu* m, unsigned id, bool on) {
    if (m != nullptr) m->enableItem(id, on);
}
