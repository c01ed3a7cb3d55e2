#pragma once
// One line in the main window's message pane for a service that cannot be
// had where it is asked for (a parameter window's scope commands, a plot
// viewer that is not found). Its callers report through here instead of
// failing silently; the main window installs its message pane as the sink. Without a sink the line goes to
// the debug log, so headless programs and tests stay quiet.
//
// GUI thread only (the sink is a window's pane).
#include <cstdint>
#include <functional>
#include <string>

// Dark blue (COLORREF 0x00BBGGRR) of a "not available" line.
constexpr uint32_t ServiceNoticeColour = 0x640000;
constexpr const char* ServiceNotAvailableSuffix = ": not available in this version";

using ServiceNoticeSink = std::function<void(const std::string& text, uint32_t colour)>;

// Installs the sink (an empty function removes it).
void setServiceNoticeSink(ServiceNoticeSink sink);

// Prints "<what>: not available in this version" in ServiceNoticeColour.
void noticeNotAvailable(const std::string& what);
