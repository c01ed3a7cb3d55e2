// A command terminal alone on the display, for the real-X tests. Its commands
// "move" and "jog" (an axis and an optional speed) report their words on
// standard output, one line per run: "run <id> <word>...". Once the window
// is made it prints "ready <x> <y>": where its client area lies in its
// top-level window.
#include <QPoint>
#include <QWidget>

#include <cstdio>

#include "comm/ui/terminal.h"
#include "platform/gui/window.h"
#include "tests/realx/realx_probe.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

class ProbeTerminal : public TermCom {
  public:
    ProbeTerminal() : TermCom(plat::rgb(255, 255, 255), 200, 120, 10) {
        table().insert({"move", 2, 2, 3, "<axis> [speed] -move an axis", 0x800000});
        table().insert({"jog", 3, 2, 3, "<axis> [speed] -jog an axis", 0x800000});
    }
    void runCommand(int id) override {
        std::printf("run %d", id);
        for (int k = 0; k < commands().argc; ++k)
            std::printf(" %s", commands().argv[static_cast<size_t>(k)].c_str());
        std::printf("\n");
        std::fflush(stdout);
    }
};

} // namespace

KESTRA_REALX_PROBE(realx_term_probe) {
    plat::ensureGuiApp();
    initToolkit();
    ProbeTerminal term;
    plat::CreateParams p;
    p.title = "Terminal probe";
    p.style = plat::WsOverlappedWindow | plat::WsVisible;
    p.rect = {0, 0, 640, 240};
    if (!term.create(p)) return 1;
    QWidget* inner = term.widget();
    const QPoint origin = inner != nullptr ? inner->mapTo(inner->window(), QPoint(0, 0)) : QPoint(0, 0);
    std::printf("ready %d %d\n", origin.x(), origin.y());
    std::fflush(stdout);
    return plat::runMessageLoop();
}
