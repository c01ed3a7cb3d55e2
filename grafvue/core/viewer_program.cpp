// Finding the viewer program that the main program starts.
#include <unistd.h>

#include <cstdlib>

#include "grafvue/core/viewer_program.h"
#include "toolkit/settings.h"

namespace {

bool viewerIsExecutableFile(const std::string& path) {
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

// The first PATH directory that holds an executable `name`.
bool viewerFindInPath(const std::string& name, std::string& out) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (viewerIsExecutableFile(candidate)) {
                out = candidate;
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

} // namespace

bool findPlotViewerProgram(std::string& path) {
    std::string configured;
    if (readSetting("Environment", PlotViewerSetting, configured) && viewerIsExecutableFile(configured)) {
        path = configured;
        return true;
    }
    return viewerFindInPath(PlotViewerProgram, path);
}
