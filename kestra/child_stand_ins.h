#pragma once
// Stand-ins for children of the main window that later work brings in full:
// the two containers of watch windows (array windows and axes windows). Each
// takes its place and its part of the menus, and answers everything it cannot
// do yet with a "not available" line in the message pane.
//
// GUI thread only.
#include <string>

#include "platform/gui/menu.h"
#include "platform/gui/window.h"

constexpr const char* ArrayWindowsClassName = "arraywinCl";
constexpr const char* AxesWindowsClassName = "axiswinCl";
constexpr unsigned ArrayWindowsFirstCommand = 15024;
constexpr unsigned AxesWindowsFirstCommand = 15124;

// A container of watch windows: owns their menu ("New window..." for now)
// and answers its commands.
class WatchWindowContainer {
  public:
    // `what` names the windows in the notice ("Watch arrays", "Watch All Axes").
    WatchWindowContainer(const std::string& className, unsigned firstCommand, const std::string& what);
    plat::Menu* menu() { return &menu_; }
    // True when the command is one of the container's.
    bool onCommand(unsigned id);
    const std::string& className() const { return className_; }
    unsigned firstCommand() const { return firstCommand_; }

  private:
    std::string className_;
    unsigned firstCommand_;
    std::string what_;
    plat::Menu menu_;
};
