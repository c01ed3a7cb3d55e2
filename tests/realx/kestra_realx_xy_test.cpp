// The X-Y windows on a real X server: KESTRA against the simctl program,
// whose slave turns a constant input into a sine and its quarter-period
// delayed copy (two plant blocks), so that an X-Y scope of the two draws a
// circle. The X-Y plain view is opened by its panel button and shows its
// target mark docked in the main window; the general X-Y scope is opened
// from the "Tools" menu and draws the circle; a double click floats its
// scope, which keeps drawing the fading trail in its own window.
#include <cmath>

#include "platform/gui/placement.h"
#include "realx_fixture.h"
#include "scope/core/xy_settings.h"
#include "scope/scope_services.h"
#include "tests/kestra/xy_view_db.h"

using namespace realx;

namespace {

struct XyRealxLayout {
    plat::Point button;     // centre of the "Show X-Y plain view" button, top-level coordinates
    plat::Point fileMenu;   // centre of the menu bar's "File"
    plat::Point viewOrigin; // the docked plain view's top left, top-level coordinates
    plat::Point viewCentre; // the middle of its plane, top-level coordinates
};

// The main window made here as the program makes it on the Xvfb screen.
std::optional<XyRealxLayout> xyRealxMeasure(const std::string& dir, const std::string& db) {
    plat::ScriptedPrompt prompt;
    std::filesystem::create_directories(dir);
    writeSettings(dir, db, "/dev/null");
    plat::setScreenRects(std::vector<plat::Rect>{XvfbScreen});
    std::optional<XyRealxLayout> out;
    {
        myapp app("kestra", "1 " + starsForBlanks(db) + " system.xnr");
        if (app.InitInstance()) {
            mywindow* w = app.mainFrame();
            QWidget* inner = w != nullptr ? w->plat::Window::widget() : nullptr;
            QMenuBar* bar = inner != nullptr ? inner->window()->findChild<QMenuBar*>() : nullptr;
            DrCButton* b = w != nullptr ? w->moveAreaButtons[0] : nullptr;
            if (b != nullptr && bar != nullptr && !bar->actions().isEmpty()) {
                const plat::Rect r = b->rectInParent();
                const QPoint o = inner->mapTo(inner->window(), QPoint(0, 0));
                const QPoint m =
                    bar->mapTo(bar->window(), bar->actionGeometry(bar->actions().front()).center());
                out = XyRealxLayout{
                    {o.x() + (r.left + r.right) / 2, o.y() + (r.top + r.bottom) / 2}, {m.x(), m.y()}, {}, {}};
                // Where the panel button docks the plain view.
                w->sendMessage(plat::WmCommand, mywindow::CmdPanelXyPlain, 0);
                if (XYPLAIN* v = w->xyPlain.get(); v != nullptr) {
                    const plat::Rect vr = v->rectInParent();
                    const plat::Rect plane = v->planeRect();
                    out->viewOrigin = {o.x() + vr.left, o.y() + vr.top};
                    out->viewCentre = {out->viewOrigin.x + (plane.left + plane.right) / 2,
                                       out->viewOrigin.y + (plane.top + plane.bottom) / 2};
                }
            }
        }
        closeApp(app);
    }
    plat::setScreenRects(std::nullopt);
    return out;
}

// How many pixels of the picture match.
template <class Pred> int xyRealxCount(const QImage& image, Pred pred) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += pred(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// Pixels of the colour (within 40 on each primary) in the rectangle.
int xyRealxNear(const QImage& image, QRgb want, const plat::Rect& r) {
    int n = 0;
    for (int y = std::max(0, r.top); y < std::min(image.height(), r.bottom); ++y)
        for (int x = std::max(0, r.left); x < std::min(image.width(), r.right); ++x) {
            const QRgb c = image.pixel(x, y);
            n += std::abs(qRed(c) - qRed(want)) < 40 && std::abs(qGreen(c) - qGreen(want)) < 40 &&
                         std::abs(qBlue(c) - qBlue(want)) < 40
                     ? 1
                     : 0;
        }
    return n;
}

// A trail point: RGB(i, i, 0), as the server's visual gives it back.
bool xyRealxTrail(QRgb c) {
    return std::abs(qRed(c) - qGreen(c)) <= 8 && qBlue(c) < 24 && qRed(c) > 40;
}

// "xy_scope.sav" with ranges around the circle: a placement, the scope's
// settings and the six fields.
void xyRealxScopeSettings(const std::string& dir) {
    plat::WindowPlacement wp;
    wp.normal = {60, 40, 760, 840};
    uint8_t placement[plat::PlacementRecordSize];
    plat::encodePlacementRecord(wp, placement);
    XyScopeSettings s;
    // A trail of 100 points: it holds old, darker points after some 50 answers.
    s.trailEntry = 3;
    s.fields = {"450000", "-50000", "Y_enc_pos", "-50000", "450000", "X1_enc_pos"};
    const std::vector<uint8_t> rest = xyScopeSettingsBytes(s);
    std::ofstream out(dir + "/" + XyScopeSettingsName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(placement), sizeof placement);
    out.write(reinterpret_cast<const char*>(rest.data()), static_cast<std::streamsize>(rest.size()));
}

} // namespace

TEST_F(KestraRealX, XyPlainViewAndXyScopesDrawFromTheSimulatedSlave) {
    const std::string dir = tmp.file("xy");
    std::filesystem::create_directories(dir);
    const std::string db = xyviewdb::xyvWriteDb(dir);
    // The slave runs what the database describes: no verification window.
    xnrfix::writeLoadImages(db);
    const std::optional<XyRealxLayout> layout = xyRealxMeasure(tmp.file("measure"), db);
    ASSERT_TRUE(layout.has_value());
    xyRealxScopeSettings(dir);

    // A sine of period 201.7 samples out of the constant input, and its copy
    // about a quarter period later. The plant runs one sample per request, so
    // the points a test sees depend on the requests, not on how fast they
    // come; the period is no whole number of requests, so the points spread
    // over the circle however the scope's reads and the main window's polls
    // interleave (with a period of 200, a steady 4 or 5 requests an answer
    // put all points on 40-50 spots). The scope draws once per 50 ms of the
    // slave's clock (1000 samples at 20 kHz); that clock moves here by 1000
    // samples per answer, so each answer is drawn however slowly the answers
    // come on a loaded machine, as with a slave whose clock runs with the time.
    char resonator[128];
    std::snprintf(resonator, sizeof resonator, "0:c_in>X1_enc_pos:1/1,%.12f,1",
                  -2 * std::cos(2 * M_PI / 201.7));
    std::string delay = "0:X1_enc_pos>Y_enc_pos:";
    for (int i = 0; i < 50; ++i)
        delay += "0,";
    delay += "1/1";
    SimctlProcess sim({"--db",
                       db,
                       "--set",
                       "0:c_in=100",
                       "--set",
                       "0:X_sw2_pos=1000",
                       "--set",
                       "0:Y_sw2_pos=500",
                       "--set",
                       "0:X_trg=250",
                       "--set",
                       "0:Y_trg=100",
                       "--set",
                       "0:X_ref_pos=600",
                       "--set",
                       "0:Y_ref_pos=300",
                       "--plant",
                       resonator,
                       "--plant",
                       delay,
                       "--clock-step",
                       "0:1000",
                       "--samples-per-request",
                       "1"});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);
    const std::string window = waitForMainWindow();
    ASSERT_FALSE(window.empty()) << readText(dir + "/kestra.out");

    // The panel button docks the plain view into the move area: its red
    // target cross and blue position cross on the light plane.
    ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(layout->button.x),
                       std::to_string(layout->button.y), "click", "1"})
                  .first,
              0);
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage shot = screenshot(window, "realx_xy_plain_docked");
            return xyRealxCount(shot, [](QRgb c) { return (c & 0xFFFFFF) == (qRgb(200, 0, 0) & 0xFFFFFF); }) >
                       100 &&
                   xyRealxCount(shot, [](QRgb c) { return (c & 0xFFFFFF) == (qRgb(0, 0, 140) & 0xFFFFFF); }) >
                       100;
        },
        WaitMs))
        << readText(dir + "/kestra.out");
    ASSERT_GT(layout->viewCentre.x, 0);
    // Its float button (24 x 24 at (1, 65)) shows the "float out" picture:
    // a small window with a navy title bar.
    const plat::Point floatButton{layout->viewOrigin.x + 13, layout->viewOrigin.y + 77};
    const plat::Rect floatFace{floatButton.x - 12, floatButton.y - 12, floatButton.x + 12,
                               floatButton.y + 12};
    const QRgb navy = qRgb(0, 0, 128);
    EXPECT_GT(xyRealxNear(screenshot(window, "realx_xy_plain_buttons"), navy, floatFace), 8);

    // The right button on the plane: the orientation menu, each entry with
    // its picture of the red X and the blue Y arrow.
    {
        const std::vector<std::string> shownBefore = kestraWindows();
        const size_t before = shownBefore.size();
        ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(layout->viewCentre.x),
                           std::to_string(layout->viewCentre.y), "click", "3"})
                      .first,
                  0);
        ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() > before; }, WaitMs)) << windowNames();
        std::string menu;
        for (const std::string& w : kestraWindows())
            if (std::find(shownBefore.begin(), shownBefore.end(), w) == shownBefore.end()) menu = w;
        EXPECT_TRUE(waitUntil(
            [&] {
                const QImage m = screenshot(menu, "realx_xy_plain_orientation_menu");
                const plat::Rect all{0, 0, m.width(), m.height()};
                return xyRealxNear(m, qRgb(200, 0, 0), all) > 8 * 10 &&
                       xyRealxNear(m, qRgb(0, 0, 200), all) > 8 * 10;
            },
            WaitMs));
        ASSERT_EQ(xdotool({"key", "Escape"}).first, 0);
        ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() == before; }, WaitMs)) << windowNames();
    }

    // The float button floats the view into a window of its own, whose same
    // button now shows the "dock" picture and docks it back.
    ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(floatButton.x),
                       std::to_string(floatButton.y), "click", "1"})
                  .first,
              0);
    std::string plain;
    ASSERT_TRUE(waitUntil([&] { return !(plain = newestWindowNamed("^X-Y$")).empty(); }, WaitMs))
        << windowNames();
    EXPECT_TRUE(waitUntil(
        [&] {
            return xyRealxNear(screenshot(plain, "realx_xy_plain_floating"), navy, {1, 65, 25, 89}) > 8;
        },
        WaitMs));
    ASSERT_EQ(xdotool({"mousemove", "--window", plain, "13", "77", "click", "1"}).first, 0);
    ASSERT_TRUE(waitUntil([&] { return newestWindowNamed("^X-Y$").empty(); }, WaitMs)) << windowNames();
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage shot = screenshot(window, "realx_xy_plain_docked_again");
            return xyRealxCount(shot, [](QRgb c) { return (c & 0xFFFFFF) == (qRgb(200, 0, 0) & 0xFFFFFF); }) >
                   100;
        },
        WaitMs));

    // "Tools", then "X-Y Scope..." nine entries below the first.
    const size_t shown = kestraWindows().size();
    ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(layout->fileMenu.x),
                       std::to_string(layout->fileMenu.y), "click", "1"})
                  .first,
              0);
    ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() == shown + 1; }, WaitMs)) << windowNames();
    ASSERT_EQ(xdotool({"key", "Right", "Right", "Right"}).first, 0);
    ASSERT_EQ(
        xdotool({"key", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"})
            .first,
        0);
    std::string xy;
    ASSERT_TRUE(waitUntil([&] { return !(xy = newestWindowNamed("^X-Y scope$")).empty(); }, WaitMs))
        << windowNames() << readText(dir + "/kestra.out");
    // The circle: yellow trail points spread over the scope.
    QImage shot;
    ASSERT_TRUE(waitUntil(
        [&] {
            xy = newestWindowNamed("^X-Y scope$");
            shot = grabWindowTo(display, xy, outputDir() + "/realx_xy_gen_scope.png");
            return xyRealxCount(shot, xyRealxTrail) > 50;
        },
        WaitMs))
        << readText(dir + "/kestra.out") << windowNames();

    // A double click in the scope floats it: the trail goes on in its window.
    const int cx = 60 + (shot.width() - 60) / 2, cy = (shot.height() - 125) / 2;
    ASSERT_EQ(xdotool({"mousemove", "--window", xy, std::to_string(cx), std::to_string(cy), "click",
                       "--repeat", "2", "--delay", "80", "1"})
                  .first,
              0);
    std::string floating;
    ASSERT_TRUE(waitUntil([&] { return !(floating = newestWindowNamed("^X-Y$")).empty(); }, WaitMs))
        << windowNames();
    // The floating scope lies wholly over the main window: a picture taken
    // window by window (xwd) gives it black, the screen's pixels do not.
    EXPECT_TRUE(waitUntil(
        [&] {
            floating = newestWindowNamed("^X-Y$");
            const QImage f =
                grabScreenPixelsTo(display, floating, outputDir() + "/realx_xy_scope_floating.png");
            // Bright new points and darker older ones of the fading trail.
            return xyRealxCount(f, [](QRgb c) { return xyRealxTrail(c) && qRed(c) > 180; }) > 5 &&
                   xyRealxCount(f, [](QRgb c) { return xyRealxTrail(c) && qRed(c) < 150; }) > 5;
        },
        WaitMs))
        << readText(dir + "/kestra.out");
}
