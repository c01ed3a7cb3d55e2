// The command-line window alone on the display, for the real-X tests: docked
// in a frame of its own, on the simulated network (in process) with the
// command-line database written into the current directory, slave 1 current,
// "v32" = 7 and the external-prompt peer answering "version 1.2".
//
// It reports on standard output, every 50 ms when something changed:
//   "ready <x> <y>"      the docked window's origin in its top-level window
//   "L <text>"           each new or changed text line of the window
//   "list <x> <y>"       the name list is shown at this screen point
//   "list hidden"        it was hidden
//   "floating <0|1>"     the window floated or docked
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "comm/ui/my_xnr.h"
#include "kestra/command_line_window.h"
#include "platform/gui/window.h"
#include "tests/comm/comhand_support.h"
#include "tests/kestra/command_line_db.h"
#include "tests/realx/realx_probe.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

void cmdProbeSay(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

KESTRA_REALX_PROBE(realx_cmdline_probe) {
    plat::ensureGuiApp();
    initToolkit();
    const std::string dir = std::filesystem::current_path().string();
    ::setenv("KESTRA_MACHINE_SETTINGS", (dir + "/no-machine-settings.ini").c_str(), 1);
    ::setenv("XNR_SAV", dir.c_str(), 1);
    const std::string root = cmdlinedb::writeCommandLineDb(dir);
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    if (!sim::loadSlaveSpecs(root, specs, error)) {
        cmdProbeSay("error " + error);
        return 1;
    }
    sim::SimEngine engine(specs);
    engine.write32(cmdlinedb::cmdSlave, cmdlinedb::cmdV32, 7);
    sim::PromptPeer peer;
    peer.ansflBit = cmdlinedb::cmdAnsflBit;
    peer.answer = "version 1.2";
    engine.setPromptPeer(cmdlinedb::cmdSlave, peer);

    auto net = std::make_unique<myXNR>(false, "", root, dir + "/com.sav", dir + "/wddb.sav");
    ComSetupRecord s = comtest::fastSetup(ModeRs232);
    s.tryAgain = 1;
    net->applyComSetup(s);
    if (net->openCommunication(std::make_unique<SimInProcLink>(engine)) != 0) {
        cmdProbeSay("error link");
        return 1;
    }

    plat::Window frame;
    plat::CreateParams p;
    p.title = "Command line probe";
    p.style = plat::WsOverlappedWindow | plat::WsVisible;
    p.rect = {0, 0, 800, 500};
    if (!frame.create(p)) return 1;
    DrTextWindow term;
    if (!term.createDocked(&frame, {0, 100, 780, 440})) return 1;
    term.setController(net.get());
    term.setSlave(cmdlinedb::cmdSlave);
    QWidget* inner = term.widget();
    const QPoint origin = inner != nullptr ? inner->mapTo(inner->window(), QPoint(0, 0)) : QPoint(0, 0);
    cmdProbeSay("ready " + std::to_string(origin.x()) + " " + std::to_string(origin.y()));

    std::vector<std::string> shown;
    bool listShown = false;
    bool floating = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const TextLines& l = term.lines();
        std::vector<std::string> now;
        for (int i = 0; i < l.lineCount(); ++i) {
            std::string t = l.lineText(i);
            now.push_back(t.substr(0, t.find_last_not_of(" \r\n") + 1));
        }
        for (size_t i = 0; i < now.size(); ++i)
            if (i >= shown.size() || shown[i] != now[i]) cmdProbeSay("L " + now[i]);
        shown = now;
        if (term.nameListShown() != listShown) {
            listShown = term.nameListShown();
            if (listShown) {
                const plat::Rect r = term.nameList()->windowRect();
                cmdProbeSay("list " + std::to_string(r.left) + " " + std::to_string(r.top));
            } else {
                cmdProbeSay("list hidden");
            }
        }
        if (term.floating() != floating) {
            floating = term.floating();
            cmdProbeSay(std::string("floating ") + (floating ? "1" : "0"));
        }
    });
    timer.start(50);
    const int rc = plat::runMessageLoop();
    net->closeCommunication();
    return rc;
}
