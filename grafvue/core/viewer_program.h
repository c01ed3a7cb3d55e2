#pragma once
// The plot viewer program ("grafvue") as the main program sees it: where it
// is. The argument that tells it our process, the two named events it shares
// with us and the thread message that asks it to close are in
// toolkit/plot_viewer_names.h.
#include <string>

#include "toolkit/plot_viewer_names.h"

// The viewer program to start: the path the setting names when that is an
// executable file, else "grafvue" beside our own executable, else in a
// directory of PATH. False (path untouched) when there is none.
bool findPlotViewerProgram(std::string& path);
