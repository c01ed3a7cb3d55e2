// The tuning windows on their own, for the real-X tests: the test moves the
// mouse and types through the X server only. The program tells the test where
// things are on the screen ("at ..." lines) and what the window's state is
// whenever it changes ("state ..." lines), on standard output.
//
//   bode_realx_app              a graph window with three responses
//   bode_realx_app loop <dir>   the loop constructor with two plants (graph
//                               files written to <dir>)
//   bode_realx_app filter       a filter window of two sections; what it posts
//                               to its owner is printed ("post <msg> <id>")
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "tests/realx/realx_probe.h"
#include "toolkit/ui/toolkit_init.h"
#include "tuning/tuning_services.h"
#include "tuning/ui/bode_view.h"
#include "tuning/ui/filter_wnd.h"
#include "tuning/ui/loop_construct.h"

namespace {

void bodeSay(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

plat::Point screenOf(plat::Window& w, plat::Point p) {
    w.clientToScreen(p);
    return p;
}

std::string bodeAt(const char* name, plat::Point p) {
    return std::string("at ") + name + " " + std::to_string(p.x) + " " + std::to_string(p.y);
}

plat::Point centre(plat::Window* w) {
    const plat::Rect r = w->windowRect();
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The middle of a drawn field, on the screen.
plat::Point fieldCentre(plat::Window& owner, const TextButton* f) {
    return screenOf(owner, {(f->left + f->right) / 2, (f->top + f->bottom) / 2});
}

// A text as one word of a state line.
std::string word(std::string text) {
    for (char& c : text)
        if (c == ' ') c = '_';
    return text.empty() ? "-" : text;
}

// Prints `state()` every time it changes, then "ready"; runs the program.
int reportStates(const std::function<std::string()>& state) {
    std::string last;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const std::string now = "state " + state();
        if (now != last) bodeSay(now);
        last = now;
    });
    timer.start(20);
    bodeSay("ready");
    return plat::runMessageLoop();
}

int runGraph() {
    BodeView view(nullptr, 0xDCDCDC, nullptr, 3);
    plat::CreateParams p;
    p.title = "Bode realx";
    p.style = plat::WsOverlappedWindow | plat::WsVisible;
    p.rect = {20, 20, 920, 720};
    if (!view.make(p)) return 1;
    const double natural[3] = {40, 120, 400};
    for (int i = 0; i < 3; ++i) {
        BodeCurve& c = view.curves[static_cast<size_t>(i)];
        c.fromSecondOrderFilter(1, 1000, 0.08, 0, 0, 0.3, natural[i], 8000);
        c.markerShape = static_cast<uint32_t>(i + 1);
        c.setName("curve " + std::to_string(i + 1));
    }
    view.setCurveCount(3);
    view.sendMessage(plat::WmCommand, BodeIdSplit, 0); // one pane: "ph+gain" overlaid
    view.setFreqRange(1, 1000);
    view.setViewMode(1);

    // Where the test clicks: the buttons, and a point of curve 2 in the views
    // it uses (each view's pixels are known once it has been drawn).
    bodeSay(bodeAt("nyquist", centre(view.viewButtons[4])));
    bodeSay(bodeAt("phdeg", centre(view.viewButtons[3])));
    bodeSay(bodeAt("gaindb", centre(view.viewButtons[1])));
    bodeSay(bodeAt("fullscr", centre(view.fullScreenButton)));
    bodeSay(bodeAt("pane", screenOf(view.pane1, {0, 0})));
    const ONEFREQ& hit = view.curves[1].points[12];
    bodeSay(bodeAt("point1", screenOf(view.pane1, {hit.x1, hit.y1})));
    const ONEFREQ& other = view.curves[0].points[5];
    bodeSay(bodeAt("other1", screenOf(view.pane1, {other.x1, other.y1})));
    view.setViewMode(3);
    bodeSay(bodeAt("point3", screenOf(view.pane1, {hit.x2, hit.y2})));
    view.setViewMode(4); // the Nyquist view is square: its buttons sit elsewhere
    bodeSay(bodeAt("zoom", centre(view.pane1.buttons[1].get())));
    view.setViewMode(1);
    const double phase0 = view.curves[1].points[12].phaseDeg;

    return reportStates([&] {
        const STIP* tip = view.pane1.hoverTip();
        return "mode=" + std::to_string(view.viewMode) + " selected=" + std::to_string(view.pane1.selected) +
               " tip=" + std::to_string(tip != nullptr && tip->isVisible() ? 1 : 0) +
               " zoomed=" + std::to_string(view.pane1.zoomed ? 1 : 0) +
               " drag=" + std::to_string(view.pane1.dragRect.empty() ? 0 : 1) +
               " full=" + std::to_string(view.pane1.fullScreen ? 1 : 0) + " shift=" +
               std::to_string(static_cast<int>(std::lround(view.curves[1].points[12].phaseDeg - phase0)));
    });
}

int runLoop(const std::string& dir, plat::ScriptedPrompt& prompt) {
    // Two plants, added as the "Add plant(s)" dialog would pick them.
    std::vector<std::string> files;
    for (int i = 0; i < 2; ++i) {
        BodeCurve c(2.0 + i, -0.5, 1.0, 2000.0, 0.05);
        c.setName("p" + std::to_string(i + 1));
        c.colour = i == 0 ? 0xC00000u : 0x0000C0u;
        files.push_back(dir + "/p" + std::to_string(i + 1) + ".fgr");
        if (c.save(files.back(), false, false) != 0) return 1;
    }
    LoopConstruct* loop = openLoopConstruct(nullptr, nullptr);
    if (loop == nullptr) return 1;
    prompt.queuePaths(files);
    loop->sendMessage(plat::WmCommand, LoopCmdAddPlants, 0);
    if (loop->curveCount() != plantSlot(2)) return 1;
    PlantList& list = *loop->plantList;
    TextButton* vpg = loop->model.leaf("vpg") != nullptr ? loop->model.leaf("vpg")->field() : nullptr;
    if (vpg == nullptr) return 1;

    bodeSay(bodeAt("plant1", centre(list.plants[0])));
    bodeSay(bodeAt("velopen", centre(loop->plotBoxes[KindVelOpen])));
    bodeSay(bodeAt("unselect", centre(loop->unselectTypes)));
    bodeSay(bodeAt("vpg", fieldCentre(*loop, vpg)));

    return reportStates([&] {
        int checked = 0, boxes = 0, shown = 0;
        for (int i = 0; i < list.visiblePlants(); ++i)
            checked |= list.plantChecked(i) ? 1 << i : 0;
        for (int k = 0; k < LoopKindCount; ++k)
            boxes |= loop->plotTypeChecked(k) ? 1 << k : 0;
        for (int s = 0; s < loop->curveCount(); ++s)
            shown += loop->curves()[static_cast<size_t>(s)].shown != 0 ? 1 : 0;
        const double velGain = loop->curves()[KindVelController].points.front().gainDb;
        return "count=" + std::to_string(loop->curveCount()) + " selected=" + std::to_string(list.selected) +
               " checked=" + std::to_string(checked) + " boxes=" + std::to_string(boxes) +
               " shown=" + std::to_string(shown) + " vpg=" + word(vpg->getText()) + " velctl=" +
               (std::isfinite(velGain) ? std::to_string(std::lround(velGain)) : std::string("none")) +
               " label=" + word(loop->plantLabel->text) + " pmargin=" + word(loop->marginValues[0][0]->text);
    });
}

// The parameter page that owns a filter window: prints what is posted to it.
class RealxFilterOwner : public plat::Window {
  public:
    ~RealxFilterOwner() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override {
        if (msg == FilterCloseMessage || msg == FilterSendMessage || msg == FilterHelpMessage) {
            bodeSay("post " + std::to_string(msg) + " " + std::to_string(static_cast<long>(wParam)));
            return 0;
        }
        return defWindowProc(msg, wParam, lParam);
    }
};

int runFilter() {
    RealxFilterOwner owner;
    plat::CreateParams op;
    op.rect = {0, 0, 50, 50};
    if (!owner.create(op)) return 1;
    FilterWnd wnd(&owner, 7, 8, 16000, 0xE0E0E0);
    plat::CreateParams p;
    p.className = LoopConstructClass;
    p.title = "Filter 1";
    p.style = plat::WsOverlappedWindow | plat::WsVisible;
    p.rect = {20, 20, 700, 760};
    if (!wnd.make(p)) return 1;
    // The controller's values as the page pushes them: a first section only.
    const char* pushed[8] = {"0", "0.707", "0", "0", "0", "0.707", "0", "0"};
    for (int k = 0; k < 8; ++k)
        wnd.setParam(k, pushed[k], 0x008000);

    for (int k = 0; k < 2; ++k)
        bodeSay(bodeAt(k == 0 ? "fr" : "xi", fieldCentre(wnd, wnd.paramFields[static_cast<size_t>(k)])));
    bodeSay(bodeAt("low", fieldCentre(wnd, wnd.lowField)));
    bodeSay(bodeAt("high", fieldCentre(wnd, wnd.highField)));
    bodeSay(bodeAt("nyquist", centre(wnd.modeButtons[4])));
    bodeSay(bodeAt("radian", centre(wnd.radianButton)));
    bodeSay(bodeAt("default", centre(wnd.defaultButton)));
    bodeSay(bodeAt("send", centre(wnd.sendButton)));

    return reportStates([&] {
        const std::vector<ONEFREQ>& points = wnd.curve[0].points;
        const double end = points.empty() ? 0.0 : points.back().gainDb;
        return "mode=" + std::to_string(wnd.mode) + " unit=" + std::to_string(wnd.unit) +
               " fr=" + word(wnd.paramFields[0]->getText()) + " xi=" + word(wnd.paramFields[1]->getText()) +
               " state0=" + std::to_string(wnd.states[0]) + " state1=" + std::to_string(wnd.states[1]) +
               " send=" + std::to_string(wnd.sendButton->isEnabled() ? 1 : 0) +
               " high=" + word(wnd.highField->getText()) + " end=" + std::to_string(std::lround(end)) +
               " updates=" + std::to_string(wnd.responseUpdates);
    });
}

} // namespace

KESTRA_REALX_PROBE(bode_realx_app) {
    plat::ensureGuiApp();
    initToolkit();
    // The tuning windows' class as the program registers it: with double clicks.
    plat::WindowClass wc;
    wc.name = LoopConstructClass;
    wc.style = 0x8;
    wc.hasBackground = true;
    wc.background = plat::solidBrush(plat::rgb(220, 220, 220));
    plat::registerWindowClass(wc);
    plat::ScriptedPrompt prompt; // no box may block the run
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "loop" && argc > 2) {
        const int rc = runLoop(argv[2], prompt);
        closeLoopConstruct();
        return rc;
    }
    if (what == "filter") return runFilter();
    return runGraph();
}
