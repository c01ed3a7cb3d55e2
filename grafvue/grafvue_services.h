#pragma once
// The plot viewer program ("grafvue") as the main program sees it: its name,
// the argument that tells it our process, the two named events it shares with
// us and the thread message that asks it to close. Headless.
//
// grafvue_stub.cpp stands in for the viewer's own library until it exists; it
// only finds the program.
#include <cstdint>
#include <string>

#include "toolkit/program_start.h"

constexpr const char* PlotViewerProgram = "grafvue";
// The argument that names the starting program: "Process_id=<pid>", after a blank.
constexpr const char* PlotViewerProcessIdFormat = " %s%ld";
constexpr const char* PlotViewerProcessIdKey = "Process_id=";
constexpr const char* PlotViewerTitle = "Graph plot view"; // names the viewer in notices
// The events: "come forward" and "reload the record set".
constexpr const char* GFocusEventName = "GFocusEvent";
constexpr const char* GReloadEventName = "GReloadEvent";
// The record sessions' close asks the viewer to end with this thread message.
constexpr uint32_t PlotViewerCloseMessage = ChildCloseMessage;
// The setting (settings file, else environment) that names the viewer program.
constexpr const char* PlotViewerSetting = "GRAFVUE_PATH";

// The viewer program to start: the path the setting names when that is an
// executable file, else "grafvue" found in a directory of PATH. False (path
// untouched) when there is none.
bool findPlotViewerProgram(std::string& path);
