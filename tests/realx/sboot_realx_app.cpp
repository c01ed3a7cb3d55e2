// The loader frame on its own, in front of the simulated controller, for the
// real-X test: a loader with one button of its own ("Load", slot 8) that loads
// the file of the file field as a main DSP program. The program tells the test
// where things are on the screen ("at ..." lines) and its state whenever it
// changes ("state ..." lines), on standard output.
#include <QTimer>
#include <QToolTip>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "firmware/sboot.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "tests/firmware/flash_support.h"
#include "tests/realx/realx_probe.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

constexpr int RealxLoadCommand = LoaderCmdFirstOwn;

// The flush matters because stdout goes to a log file when the test starts the program: without it
// a line would sit in the buffer while the test polls the file for it.
void sbootSay(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Handles only its own button's command and passes every other message on to SBOOT, so the rest of
// the frame behaves as the base class has it.
class RealxLoader : public SBOOT {
  public:
    using SBOOT::SBOOT;
    int createControls() override {
        return createButton(8, 185, 70, 120, "Load", RealxLoadCommand, 4, 0, 22,
                            "Load the file as main program");
    }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg == plat::WmCommand && plat::loWord(wParam) == RealxLoadCommand) {
            result = flash().loadFile(LoadKindMdp, fileFieldText(), "edb", false, true);
            return 0;
        }
        return SBOOT::windowProc(msg, wParam, lParam);
    }
    // Holds this value until a load has returned, so "result=-9" in a state line means that no
    // load has finished yet.
    int result = -9;
};

// Takes a point in client coordinates of `w`; `p` is a copy, which clientToScreen converts in
// place.
std::string sbootAt(const char* name, plat::Window& w, plat::Point p) {
    w.clientToScreen(p);
    return std::string("at ") + name + " " + std::to_string(p.x) + " " + std::to_string(p.y);
}

} // namespace

KESTRA_REALX_PROBE(sboot_realx_app) {
    // The directory is argv[1] however the probe was started: with the probe's name as first
    // argument, main drops one entry, so "program sboot_realx_app dir" arrives as argc 2 with the
    // directory in argv[1].
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    ::setenv("XNR_SAV", dir.c_str(), 1);
    ::setenv("KESTRA_MACHINE_SETTINGS", (dir + "/no-machine-settings.ini").c_str(), 1);
    plat::ensureGuiApp();
    initToolkit();
    installResourceArt();
    plat::ScriptedPrompt prompt; // no box may block the run
    firmwareVerifyEnabled = false;
    const std::string root = flashtest::writeFlashDb(dir);
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    // Each setup step that fails from here on has its own exit status (3, 4, 5), which tells them
    // apart.
    if (!sim::loadSlaveSpecs(root, specs, error)) return 3;
    // Declared before the driver and the window, so it is destroyed after both; the link and the
    // state timer use it.
    sim::SimEngine engine(specs);
    engine.write32(0, *engine.addressOf(0, "SS2"), 1);
    COMHAND driver(1, "", root, dir + "/com.sav", dir + "/wddb.sav");
    ComSetupRecord setup = comtest::fastSetup(ModeRs232);
    driver.applyComSetup(setup);
    if (driver.openCommunication(std::make_unique<SimInProcLink>(engine)) != 0) return 4;
    const auto words = flashtest::testWords(2000, 6);
    flashtest::writeText(root + "M7/M7.edb", flashtest::imageText({words, "M7main"}));
    {
        // The inner block destroys the window, which was given the driver's address, before
        // closeCommunication runs below.
        RealxLoader window(0, LoaderBackground, &driver, nullptr);
        window.settingsFile = "mbdpwin.sav";
        if (window.create("bootdialog", "Loader realx", plat::WsOverlappedWindow | plat::WsVisible,
                          {20, 20, 470, 400}) == 0)
            return 5;
        window.flash().setClearValue(flashtest::TestClearValue);
        window.setFileField(root + "M7/M7.edb");
        const auto centre = [&](int slot) {
            const plat::Rect r = window.slotButton(slot)->windowRect();
            return std::string("at ") + std::to_string(slot) + " " + std::to_string((r.left + r.right) / 2) +
                   " " + std::to_string((r.top + r.bottom) / 2);
        };
        sbootSay(centre(0)); // Boot
        sbootSay(centre(1)); // Normal
        sbootSay(centre(8)); // Load
        sbootSay(sbootAt("field", window, {80, 176}));
        sbootSay(sbootAt("blank", window, {150, 300}));
        // Starts empty, so the first tick always prints a state line; after that an unchanged
        // state prints nothing.
        std::string last;
        QTimer timer;
        // Runs only inside the message loop, so all "at" lines precede the first "state" line. A
        // change that comes and goes between two ticks, 50 ms apart, is not reported.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            std::string state =
                "state mode=" + std::to_string(window.modeState()) +
                " boot=" + std::to_string(engine.isBoot(0) ? 1 : 0) +
                " result=" + std::to_string(window.result) + " field=" + window.slaveField()->text +
                " slave=" + std::to_string(window.slave()) +
                " picture=" + std::to_string(window.hasPicture() ? 1 : 0) + " bootTip=" +
                std::to_string(QToolTip::isVisible() &&
                                       QToolTip::text() == QStringLiteral("Switch slave to BOOT mode")
                                   ? 1
                                   : 0);
            if (state != last) sbootSay(state);
            last = state;
        });
        timer.start(50);
        plat::runMessageLoop();
    }
    driver.closeCommunication();
    return 0;
}
