// kslc: the compiler of the controller language. Its arguments, joined with
// single blanks, are the command line (see kslc/kslc_services.h); it compiles
// in its current directory.
#include <clocale>
#include <filesystem>
#include <string>

#include "kslc/app/kslc_window.h"
#include "platform/gui/qt_prompt.h"
#include "platform/gui/window.h"

int main(int argc, char** argv) {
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
