#pragma once
// The viewer program's start after its application object exists: the
// command line (caller, view count or a bundle), the bundle unpacked into
// the working directory, the plot window with its views, the record set
// loaded, and "start with: %s" when a bundle was opened.
#include <string>

#include "grafvue/ui/plot_window.h"

// False when the window could not be created (the program then ends).
bool startViewer(PlotWindow& window, const std::string& commandLine, const std::string& workDir);
