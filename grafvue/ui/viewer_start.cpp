/*
 * Takes the command line to a visible, loaded plot window. The views are assigned before the
 * reload, and the status text is added after it. A bundle that cannot be opened does not stop the
 * start.
 */
#include "grafvue/ui/viewer_start.h"

#include "grafvue/core/viewer_command_line.h"
#include "grafvue/ui/bundle_open.h"

bool startViewer(PlotWindow& window, const std::string& commandLine, const std::string& workDir) {
    const ViewerCommandLine cl = parseViewerCommandLine(commandLine);
    std::string note;
    const bool unpacked = !cl.bundlePath.empty() && openUserBundle(cl.bundlePath, workDir, note) == 0;
    window.model.workDir = workDir;
    window.callerThread = cl.callerThread;
    if (!window.createMain({20, 20, 700, 500})) return false;
    if (cl.viewCount >= 1) {
        window.model.viewCount = cl.viewCount;
        // Slots count from 0 and views from 1, so three views put slots 0, 1 and 2 into views 1, 2
        // and 3.
        for (int i = 0; i < cl.viewCount; ++i)
            window.model.homeView[static_cast<size_t>(i)] = window.model.drawnView[static_cast<size_t>(i)] =
                i + 1;
        window.model.selectedView = cl.viewCount;
    }
    window.show(plat::SwShow);
    window.reload(true, true);
    if (unpacked) window.model.status1 = "start with: " + cl.bundlePath;
    if (!note.empty()) window.model.status1 += (window.model.status1.empty() ? "" : "; ") + note;
    window.refreshChildren(); // the bars and the status line
    return true;
}
