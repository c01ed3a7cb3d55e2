// A graph window with three responses, for the real-X test of the plot pane:
// the test moves the mouse and types through the X server only. The program
// tells the test where things are on the screen ("at ..." lines) and what the
// pane's state is whenever it changes ("state ..." lines), on standard output.
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/ui/toolkit_init.h"
#include "tuning/ui/bode_view.h"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

plat::Point screenOf(plat::Window& w, plat::Point p) {
    w.clientToScreen(p);
    return p;
}

std::string at(const char* name, plat::Point p) {
    return std::string("at ") + name + " " + std::to_string(p.x) + " " + std::to_string(p.y);
}

} // namespace

int main() {
    plat::ensureGuiApp();
    initToolkit();
    plat::ScriptedPrompt prompt; // the zoom limit box must not block the run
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
    const auto centre = [&](plat::Window* w) {
        const plat::Rect r = w->windowRect();
        return plat::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    say(at("nyquist", centre(view.viewButtons[4])));
    say(at("phdeg", centre(view.viewButtons[3])));
    say(at("gaindb", centre(view.viewButtons[1])));
    say(at("fullscr", centre(view.fullScreenButton)));
    say(at("pane", screenOf(view.pane1, {0, 0})));
    const ONEFREQ& hit = view.curves[1].points[12];
    say(at("point1", screenOf(view.pane1, {hit.x1, hit.y1})));
    const ONEFREQ& other = view.curves[0].points[5];
    say(at("other1", screenOf(view.pane1, {other.x1, other.y1})));
    view.setViewMode(3);
    say(at("point3", screenOf(view.pane1, {hit.x2, hit.y2})));
    view.setViewMode(4); // the Nyquist view is square: its buttons sit elsewhere
    say(at("zoom", centre(view.pane1.buttons[1].get())));
    view.setViewMode(1);
    const double phase0 = view.curves[1].points[12].phaseDeg;

    std::string last;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const STIP* tip = view.pane1.hoverTip();
        const std::string state =
            "state mode=" + std::to_string(view.viewMode) +
            " selected=" + std::to_string(view.pane1.selected) +
            " tip=" + std::to_string(tip != nullptr && tip->isVisible() ? 1 : 0) +
            " zoomed=" + std::to_string(view.pane1.zoomed ? 1 : 0) +
            " drag=" + std::to_string(view.pane1.dragRect.empty() ? 0 : 1) +
            " full=" + std::to_string(view.pane1.fullScreen ? 1 : 0) + " shift=" +
            std::to_string(static_cast<int>(std::lround(view.curves[1].points[12].phaseDeg - phase0)));
        if (state != last) say(state);
        last = state;
    });
    timer.start(20);
    say("ready");
    return plat::runMessageLoop();
}
