// KESTRA: the arguments, joined with single blanks, are the program's command
// line "<start mode> <XNR directory> <XNR configuration file>" (blanks in the
// directory written as "*").
#include <string>

#include "kestra/kestra_app.h"
#include "platform/gui/qt_prompt.h"
#include "platform/gui/window.h"
#include "platform/sys/program_location.h"

namespace {
constexpr const char* KestraUsage =
    "usage: kestra [<start mode> [<XNR directory> <XNR configuration file>]]\n"
    "       kestra --help | --version\n"
    "  Start mode 0 (the default) opens the link of the communication setup, any other\n"
    "  starts the remote relay. A \"*\" in the directory stands for a blank.\n"
    "  Without the two names the database of the working-directory list, else of the\n"
    "  settings XNR_DB and XNR_SAV, is loaded.\n";
}

int main(int argc, char** argv) {
    if (plat::answerInfoOption(argc, argv, "kestra", KestraUsage)) return 0;
    std::string line;
    for (int k = 1; k < argc; ++k) {
        if (k > 1) line += ' ';
        line += argv[k];
    }
    plat::ensureGuiApp();
    // Poll answers change values far more often than a display shows frames.
    plat::setFramePacing(true);
    static plat::QtPrompt prompt;
    plat::setUserPrompt(&prompt);
    myapp app(argc > 0 ? argv[0] : "kestra", line);
    return app.run();
}
