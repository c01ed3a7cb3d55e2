// kslc: the compiler of the controller language. Its arguments, joined with
// single blanks, are the command line (see kslc/kslc_services.h); it compiles
// in its current directory.
//
// Without a display (none named and no window platform chosen, as in a build
// script's run) it runs without its window: the window's lines go to
// standard error, message boxes too (questions take the safe answer), and
// the program ends with the run.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kslc/app/kslc_window.h"
#include "platform/gui/qt_prompt.h"
#include "platform/gui/window.h"
#include "platform/sys/program_location.h"

namespace {
constexpr const char* KslcUsage =
    "usage: kslc *<main KSL source>* [<mode 0-5> [*<XNR directory>* [*<XNR file>* [<thread id>\n"
    "            [<pack 0/1> [<slave>]]]]]]\n"
    "       kslc --help | --version\n"
    "  Compiles in the current directory. Texts between two \"*\" may hold blanks.\n"
    "  Modes: 0 compile, 1 compile with a listing, 2 compare and ask, 3 ask to load when\n"
    "  the code changed, 4 silent check, 5 compare without a question.\n";
}

namespace {

bool displayNamed() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != 0) return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (plat::answerInfoOption(argc, argv, "kslc", KslcUsage)) return 0;
    const std::string line = joinKslcArguments(argc, argv);
    const bool headless = !displayNamed();
    if (headless) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    plat::ensureGuiApp();
    std::setlocale(LC_NUMERIC, "C");
    static plat::QtPrompt prompt;
    if (!headless) plat::setUserPrompt(&prompt);
    std::error_code ec;
    const std::string dir = std::filesystem::current_path(ec).string();
    KslcApp program(line, dir);
    program.headless = headless;
    return program.run();
}
