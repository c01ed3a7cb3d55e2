// Finding the viewer program that the main program starts.
#include <unistd.h>

#include "grafvue/core/viewer_program.h"
#include "platform/sys/program_location.h"
#include "toolkit/settings.h"

bool findPlotViewerProgram(std::string& path) {
    std::string configured;
    // A setting that is missing, empty or not executable falls through to the sibling search, with
    // path not yet changed.
    if (readSetting("Environment", PlotViewerSetting, configured) && !configured.empty() &&
        access(configured.c_str(), X_OK) == 0) {
        path = configured;
        return true;
    }
    return plat::findSiblingProgram(PlotViewerProgram, path);
}
