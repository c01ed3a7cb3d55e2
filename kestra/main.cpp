// KESTRA: the arguments, joined with single blanks, are the program's command
// line "<start mode> <XNR directory> <XNR configuration file>" (blanks in the
// directory written as "*").
#include <string>

#include "kestra/kestra_app.h"
#include "platform/gui/qt_prompt.h"
#include "platform/gui/window.h"

int main(int argc, char** argv) {
    std::string line;
    for (int k = 1; k < argc; ++k) {
        if (k > 1) line += ' ';
        line += argv[k];
    }
    plat::ensureGuiApp();
    static plat::QtPrompt prompt;
    plat::setUserPrompt(&prompt);
    myapp app(argc > 0 ? argv[0] : "kestra", line);
    return app.run();
}
