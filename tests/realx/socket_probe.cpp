// A socket terminal alone on the display, for the real-X tests.
//   socket_probe socket   the socket terminal "Socket" with its own socket
//   socket_probe eternet  the Ethernet terminal with its command table and menus
// Once the window is made it prints "ready <x> <y>": where its client area
// lies in its top-level window. Then, as they change: every new line of the
// terminal ("line <text>"), the setup dialog's state ("dialog <state word>",
// "dialog closed"), the Ethernet terminal's debug mode ("debug 0|1") and
// the window that has the keyboard ("focus <title>").
#include <QAction>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPoint>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstring>
#include <memory>

#include "comm/ui/socket_terminal.h"
#include "platform/gui/window.h"
#include "tests/realx/realx_probe.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

class ProbeLog : public TermOutput {
  public:
    void printLine(const char*, uint32_t, int) override {}
};

class ProbeHooks : public EthernetDriverHooks {
  public:
    void ethernetBeforeReconnect() override {}
    void ethernetLinkChanged(bool) override {}
    void ethernetReconnect() override {}
    int ethernetLookupVar(int, const std::string&, uint32_t&, bool&, std::string& text) override {
        text = "Variable not found";
        return 201;
    }
};

void socketProbeSay(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

} // namespace

KESTRA_REALX_PROBE(realx_socket_probe) {
    const bool eternet = argc > 1 && std::strcmp(argv[1], "eternet") == 0;
    plat::ensureGuiApp();
    initToolkit();
    ProbeLog log;
    ProbeHooks hooks;
    std::unique_ptr<SocketTerminalCore> core;
    if (eternet)
        core = std::make_unique<EternetCore>(EthernetRingBytes, log, &hooks);
    else
        core = std::make_unique<SocketTerminalCore>(16000, log);
    MySocket socket(core.get());
    core->attach(&socket);
    std::unique_ptr<ApplTer> term;
    if (eternet)
        term = std::make_unique<EternetWindow>(static_cast<EternetCore&>(*core));
    else
        term = std::make_unique<ApplTer>(*core, plat::rgb(255, 255, 255));
    plat::CreateParams p;
    p.title = eternet ? EternetWindowTitle : SocketTerminalTitle;
    p.style = plat::WsOverlappedWindow | plat::WsVisible;
    p.rect = {0, 0, eternet ? 560 : 500, eternet ? 300 : 400};
    if (!term->create(p)) return 1;
    QWidget* inner = term->widget();
    const QPoint origin = inner != nullptr ? inner->mapTo(inner->window(), QPoint(0, 0)) : QPoint(0, 0);
    std::printf("ready %d %d\n", origin.x(), origin.y());
    if (const QMenuBar* bar = inner != nullptr ? inner->window()->findChild<QMenuBar*>() : nullptr) {
        for (QAction* a : bar->actions()) {
            const QPoint c = bar->mapTo(bar->window(), bar->actionGeometry(a).center());
            std::printf("menu %s %d %d\n", a->text().toStdString().c_str(), c.x(), c.y());
        }
    }
    std::fflush(stdout);

    int linesSaid = 0;
    std::string dialogSaid = "none";
    int debugSaid = -1;
    std::string focusSaid;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const auto& lines = term->lines();
        // The last line is the input row.
        for (; linesSaid < lines.lineCount() - 1; ++linesSaid)
            socketProbeSay("line " + lines.lineText(linesSaid));
        const NetSetDlg* d = term->setupDialog();
        const std::string state = d != nullptr ? d->stateWord() : dialogSaid == "none" ? "none" : "closed";
        if (state != dialogSaid) socketProbeSay("dialog " + (state.empty() ? std::string("blank") : state));
        dialogSaid = state;
        const QWindow* f = QGuiApplication::focusWindow();
        const std::string focus = f != nullptr ? f->title().toStdString() : std::string();
        if (focus != focusSaid) socketProbeSay("focus " + focus);
        focusSaid = focus;
        if (eternet) {
            const int debug = static_cast<EternetWindow&>(*term).debugMode() ? 1 : 0;
            if (debug != debugSaid) socketProbeSay("debug " + std::to_string(debug));
            debugSaid = debug;
        }
    });
    watch.start(50);
    const int rc = plat::runMessageLoop();
    socket.closeAll();
    return rc;
}
