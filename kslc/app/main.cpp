// kslc: the compiler of the controller language. Its arguments, joined with
// single blanks, are the command line (see kslc/kslc_services.h); it compiles
// in its current directory.
#include <clocale>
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

int main(int argc, char** argv) {
    if (plat::answerInfoOption(argc, argv, "kslc", KslcUsage)) return 0;
    const std::string line = joinKslcArguments(argc, argv);
    plat::ensureGuiApp();
    std::setlocale(LC_NUMERIC, "C");
    static plat::QtPrompt prompt;
    plat::setUserPrompt(&prompt);
    std::error_code ec;
    const std::string dir = std::filesystem::current_path(ec).string();
    KslcApp program(line, dir);
    return program.run();
}
