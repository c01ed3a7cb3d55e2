// grafvue: the plot viewer. Its arguments, joined with single blanks, are the
// command line: "*<views>", "Process_id=<caller>", or a graph bundle to open.
// It shows the record set "gtvo.rec" of its current directory.
#include <clocale>
#include <filesystem>
#include <string>

#include "scope/core/rec_index.h"
#include "grafvue/core/viewer_command_line.h"
#include "grafvue/ui/plot_window.h"
#include "platform/gui/message_filter.h"
#include "platform/gui/qt_prompt.h"

namespace {
PlotWindow* grafvueMainWindow = nullptr;
}

int main(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
    plat::ensureGuiApp();
    std::setlocale(LC_NUMERIC, "C");
    static plat::QtPrompt prompt;
    plat::setUserPrompt(&prompt);
    std::error_code ec;
    const std::string dir = std::filesystem::current_path(ec).string();

    const ViewerCommandLine cl = parseViewerCommandLine(line);
    const bool unpacked = !cl.bundlePath.empty() && unpackBundle(cl.bundlePath, dir) == 0;

    PlotWindow window;
    window.model.workDir = dir;
    window.callerThread = cl.callerThread;
    if (!window.createMain({20, 20, 700, 500})) return 1;
    if (cl.viewCount >= 1) {
        window.model.viewCount = cl.viewCount;
        for (int i = 0; i < cl.viewCount; ++i) window.model.homeView[static_cast<size_t>(i)] = window.model.drawnView[static_cast<size_t>(i)] = i + 1;
        window.model.selectedView = cl.viewCount;
    }
    grafvueMainWindow = &window;
    plat::setMessageFilter([](const plat::FilterMessage& m) {
        return grafvueMainWindow != nullptr && grafvueMainWindow->alive() &&
               grafvueMainWindow->filterMessage(m.msg, m.wParam, m.lParam, m.senderPid, m.window == 0);
    });
    plat::startThreadMessagePump();
    window.show(plat::SwShow);
    window.reload(true, true);
    if (unpacked) window.model.status1 = "start with: " + cl.bundlePath;
    plat::runMessageLoop();
    plat::stopThreadMessagePump();
    plat::setMessageFilter(nullptr);
    grafvueMainWindow = nullptr;
    return 0;
}
