#pragma once
// The network explorer's settings for the demo: its search goes through the
// loopback adapter, where simctl answers as the demo's controller, and never
// leaves this computer. What else the file holds (the window's place, the
// pane sizes) is kept.
#include <string>

// False with the reason when the file cannot be written.
bool writeDemoExplorerSettings(const std::string& file, std::string& error);
