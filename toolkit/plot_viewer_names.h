#pragma once
// What the main program and the plot viewer ("grafvue") agree on: the viewer's
// name, the argument that tells it the starting process, the two named events
// they share and the thread message that asks it to close. Headless.
#include <cstdint>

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
