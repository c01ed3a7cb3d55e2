// grafvue: the plot viewer. Its arguments, joined with single blanks, are the
// command line: "*<views>", "Process_id=<caller>", or a graph bundle to open.
// It shows the record set "gtvo.rec" of its current directory.
#include <clocale>
#include <filesystem>
#include <string>

#include "grafvue/ui/viewer_start.h"
#include "platform/gui/message_filter.h"
#include "platform/gui/qt_prompt.h"
#include "platform/sys/program_location.h"

namespace {
PlotWindow* grafvueMainWindow = nullptr;
constexpr const char* GrafvueUsage =
    "usage: grafvue [*<views 1-8>] [Process_id=<caller thread id>]\n"
    "       grafvue <graph bundle .gpp>\n"
    "       grafvue --help | --version\n"
    "  Shows the record set \"gtvo.rec\" of the current directory, or unpacks the bundle\n"
    "  there and shows it.\n";
} // namespace

int main(int argc, char** argv) {
    if (plat::answerInfoOption(argc, argv, "grafvue", GrafvueUsage)) return 0;
    std::string line;
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? " " : "") + std::string(argv[i]);
    plat::ensureGuiApp();
    std::setlocale(LC_NUMERIC, "C");
    static plat::QtPrompt prompt;
    plat::setUserPrompt(&prompt);
    std::error_code ec;
    const std::string dir = std::filesystem::current_path(ec).string();

    PlotWindow window;
    grafvueMainWindow = &window;
    plat::setMessageFilter([](const plat::FilterMessage& m) {
        return grafvueMainWindow != nullptr && grafvueMainWindow->alive() &&
               grafvueMainWindow->filterMessage(m.msg, m.wParam, m.lParam, m.senderPid, m.window == 0);
    });
    plat::startThreadMessagePump();
    if (!startViewer(window, line, dir)) return 1;
    plat::runMessageLoop();
    plat::stopThreadMessagePump();
    plat::setMessageFilter(nullptr);
    grafvueMainWindow = nullptr;
    return 0;
}
