// The tuning analyser and the position step generator alone on the display,
// for the real-X tests: on the simulated network (in process) with the
// analyser database written into the current directory, a biquad plant from
// "Tsig" to "Ty", axis "T" current, enabled and in stepper mode. The
// analyser is in its advanced view with "Tsig" -> "Ty" over 50..5000 Hz.
//
// It reports on standard output:
//   "at <name> <x> <y>"   screen points of the controls the test clicks
//   "ready <x> <y>"       the analyser's client origin on the screen
//   "state ..."           every change of: run=<state> points=<curve 0's
//                         points> msg=<status text, blanks as _> ref=<the
//                         axis's ref_pos_ext> gen=<step generator running>
//                         mode=<the analyser's test mode>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "comm/ui/my_xnr.h"
#include "mainwin/axis_var_table.h"
#include "mainwin/ui/widget_axis.h"
#include "platform/gui/window.h"
#include "tests/comm/comhand_support.h"
#include "tests/fixtures/xnr_fixture.h"
#include "tests/realx/realx_probe.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/sim_dynamics.h"
#include "tools/simctl/xnr_adapter.h"
#include "tuning/ui/my_freq_anal.h"
#include "tuning/ui/step_gen.h"

namespace {

void anaProbeSay(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void anaProbeAt(const char* name, plat::Window* w) {
    if (w == nullptr) return;
    const plat::Rect r = w->windowRect();
    anaProbeSay(std::string("at ") + name + " " + std::to_string((r.left + r.right) / 2) + " " +
                std::to_string((r.top + r.bottom) / 2));
}

std::string anaProbeWord(std::string text) {
    for (char& c : text)
        if (c == ' ') c = '_';
    return text.empty() ? "-" : text;
}

class AnaProbeFrame : public baseWnd {
  public:
    AnaProbeFrame() : baseWnd(0xC8D0D4) {}
};

} // namespace

KESTRA_REALX_PROBE(realx_analyser_probe) {
    plat::ensureGuiApp();
    initToolkit();
    const std::string dir = std::filesystem::current_path().string();
    ::setenv("KESTRA_MACHINE_SETTINGS", (dir + "/no-machine-settings.ini").c_str(), 1);
    ::setenv("XNR_SAV", dir.c_str(), 1);
    const std::string root = xnrfix::writeAnalyserDb(dir);
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    if (!sim::loadSlaveSpecs(root, specs, error)) {
        anaProbeSay("error " + error);
        return 1;
    }
    sim::SimEngine engine(specs);
    engine.setSamplesPerRequest(200);
    sim::PlantSpec plant;
    if (!sim::parsePlantOption("0:Tsig>Ty:0.2,0.1,0.05/1,-0.6,0.2", plant) || !engine.addPlant(plant)) {
        anaProbeSay("error plant");
        return 1;
    }
    auto net = std::make_unique<myXNR>(false, "", root, dir + "/com.sav", dir + "/wddb.sav");
    ComSetupRecord s = comtest::fastSetup(ModeRs232);
    s.tryAgain = 1;
    net->applyComSetup(s);
    if (net->openCommunication(std::make_unique<SimInProcLink>(engine)) != 0) {
        anaProbeSay("error link");
        return 1;
    }
    AxisVarTable table;
    table.setNetwork(net.get());
    table.bindAxis(0, "T");
    refreshSTable(net.get(), 0);
    net->onVarUpdate(0, 0, 0x2); // enabled, stepper mode

    MyFreqAnal* slot = nullptr;
    auto anal = std::make_unique<MyFreqAnal>(nullptr, FreqAnalBackground, net.get(), &table, &slot);
    plat::CreateParams p;
    p.className = FreqAnalClassName;
    p.title = FreqAnalTitle;
    p.style = plat::WsOverlappedWindow | plat::WsVisible;
    p.rect = {10, 10, 900, 760};
    if (!anal->create(p)) return 1;
    slot = anal.get();
    anal->sendMessage(plat::WmCommand, FreqCmdAdvanced, 0);
    anal->setSignals("Tsig", "Tsig", "Ty", 10.0, 0.0);
    anal->stepField->setText("1");
    anal->setFreqRange(50, 5000);

    AnaProbeFrame frame;
    plat::CreateParams fp;
    fp.title = "Step generator probe";
    fp.style = plat::WsOverlappedWindow | plat::WsVisible;
    fp.rect = {920, 10, 1220, 220};
    if (!frame.create(fp)) return 1;
    ISTEPGEN gen(&table, nullptr);
    plat::CreateParams gp;
    gp.className = StepGenClassName;
    gp.style = plat::WsChild | plat::WsVisible;
    gp.parent = &frame;
    gp.rect = {10, 10, 10 + StepGenWidth, 10 + StepGenHeight};
    if (!gen.create(gp)) return 1;

    std::string last;
    bool announced = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!announced && anal->isVisible() && gen.isVisible()) {
            // Positions are final once both windows are shown.
            announced = true;
            anaProbeAt("start", anal->startButton);
            anaProbeAt("steprun", gen.runButton);
            if (anal->tabs != nullptr)
                for (int i = 0; i < 3; ++i) {
                    const plat::Rect& r = anal->tabs->rect;
                    plat::Point t{r.left + anal->tabs->tabWidth * i + anal->tabs->tabWidth / 2,
                                  r.top + anal->tabs->tabHeight / 2};
                    anal->clientToScreen(t);
                    anaProbeSay("at tab" + std::to_string(i) + " " + std::to_string(t.x) + " " +
                                std::to_string(t.y));
                }
            plat::Point o{0, 0};
            anal->clientToScreen(o);
            anaProbeSay("ready " + std::to_string(o.x) + " " + std::to_string(o.y));
        }
        uint32_t ref = 0;
        net->readVarByName("Tref_pos_ext", 0, ref, nullptr);
        const std::string now = "state run=" + std::to_string(anal->state()) +
                                " points=" + std::to_string(anal->curves[0].points.size()) +
                                " msg=" + anaProbeWord(anal->statusLabel->text) +
                                " ref=" + std::to_string(static_cast<int32_t>(ref)) +
                                " gen=" + (gen.running ? "1" : "0") + " mode=" + std::to_string(anal->mode);
        if (now != last) anaProbeSay(now);
        last = now;
    });
    timer.start(50);
    const int rc = plat::runMessageLoop();
    net->closeCommunication();
    return rc;
}
