// The scope on a real X server: KESTRA against the simctl program, two
// parameter fields' variables put into channels 1 and 2 by Ctrl+1 and Ctrl+2, the scope floated
// out by F4, its trace seen on the screen, a time span typed into the
// scope's time field widening the sweep to the whole pane, and the first
// pane dragged onto the second swapping the two channels. Then the tuning
// analyser opened from the main window's "Tools" menu with the mouse and
// the keys of the open menu (the program takes every Alt key itself, so
// Alt+T opens no menu).
#include "realx_fixture.h"
#include "tool_bar_cells.h"

#include <tuple>

using namespace realx;

namespace {

// Where the panes start: the column of name fields and value labels is left of it.
constexpr int scopeRealxPaneLeft = 70;
// The floating scope's tool bar: 4 pixels down (the grip), 16-pixel pictures on 25-pixel-high buttons.
constexpr int scopeRealxBarTop = 4, scopeRealxBarHeight = 25;

// The tool bar in the rows [top, top + height) of `shot` holds `buttons`
// pictures, none a flat numbered tile; its strip is kept as `name`.png.
void expectDrawnToolBar(const QImage& shot, int top, int height, int imageSize, int buttons,
                        const std::string& name) {
    shot.copy(0, top, shot.width(), height)
        .save(QString::fromStdString(outputDir() + "/" + name + ".png"), "PNG");
    const std::vector<PictureCell> cells = toolBarCells(shot, top, top + height, imageSize);
    EXPECT_EQ(cells.size(), static_cast<size_t>(buttons)) << name;
    EXPECT_EQ(flatCells(cells), "") << name << ": flat pictures, as numbered tiles are";
}

// The first and last column of the panes that hold a pixel of the colour.
std::pair<int, int> scopeRealxExtent(const QImage& image, QRgb colour) {
    int lo = image.width(), hi = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = scopeRealxPaneLeft; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
    return {lo, hi};
}

// The first and last row of the panes that hold a pixel of the colour.
std::pair<int, int> scopeRealxRows(const QImage& image, QRgb colour) {
    int lo = image.height(), hi = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = scopeRealxPaneLeft; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
                lo = std::min(lo, y);
                hi = std::max(hi, y);
                break;
            }
    return {lo, hi};
}

// The time grid's vertical lines in the upper pane, counted along its rows
// (most runs of the grid's colour on one row, so that a row on a value-grid
// line or on the trace does not hide them). A span of 10 s draws a line a
// second; one of 0.2 s a line every 0.1 s: the edges and the middle.
int scopeRealxTimeLines(const QImage& image, int paneRight) {
    int most = 0;
    for (int y = 45; y < image.height() / 2 - 40; y += 4) {
        const QRgb grid = image.pixel(scopeRealxPaneLeft, y) & 0xFFFFFF;
        if (grid == 0) continue;
        int runs = 0;
        bool in = false;
        for (int x = scopeRealxPaneLeft; x < std::min(paneRight, image.width()); ++x) {
            const bool on = (image.pixel(x, y) & 0xFFFFFF) == grid;
            runs += on && !in ? 1 : 0;
            in = on;
        }
        most = std::max(most, runs);
    }
    return most;
}

} // namespace

TEST_F(KestraRealX, ScopeByF4AndCtrl1DrawsTheTraceAndTakesATimeSpan) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    const Layout& l = *layout;

    const std::string dir = tmp.file("demo");
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    // The sample clock moves 1 ms per answer, not with the time: a loaded
    // machine's late answers then do not jump the trace.
    SimctlProcess sim({"--db", db, "--set", "0:Xvel_max=1500.0", "--clock-step", "0:16"});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);
    std::string window = waitForMainWindow();
    ASSERT_FALSE(window.empty()) << readText(dir + "/kestra.out");

    // Ctrl+1 on the "vel_max" field puts Xvel_max into channel 1 and starts
    // the docked scope.
    const int fx = l.clientOrigin.x + (l.field.left + l.field.right) / 2;
    const int fy = l.clientOrigin.y + (l.field.top + l.field.bottom) / 2;
    ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(fx), std::to_string(fy), "click", "1"})
                  .first,
              0);
    ASSERT_EQ(xdotool({"key", "ctrl+1"}).first, 0);
    // Ctrl+2 on "acc", the next row, puts Xacc into channel 2.
    ASSERT_EQ(
        xdotool({"mousemove", "--window", window, std::to_string(fx), std::to_string(fy + 18), "click", "1"})
            .first,
        0);
    ASSERT_EQ(xdotool({"key", "ctrl+2"}).first, 0);

    // F4 floats the scope out of the main window.
    ASSERT_EQ(xdotool({"key", "F4"}).first, 0);
    std::string scope;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The floating scope is titled by its axis once one is chosen.
            std::istringstream in(xdotool({"search", "--all", "--onlyvisible", "--pid",
                                           std::to_string(kestraPid), "--name", "^Scope(: Axis: .*)?$"})
                                      .second);
            in >> scope;
            return !scope.empty();
        },
        WaitMs))
        << readText(dir + "/kestra.out");

    // Channel 1's trace is yellow on the pane.
    const QRgb yellow = qRgb(255, 255, 0);
    QImage shot;
    ASSERT_TRUE(waitUntil(
        [&] {
            shot = screenshot(scope, "realx_scope_trace");
            return scopeRealxExtent(shot, yellow).second >= 0;
        },
        WaitMs))
        << readText(dir + "/kestra.out");
    // Its tool bar's eleven pictures are drawn, none a numbered tile.
    expectDrawnToolBar(shot, scopeRealxBarTop, scopeRealxBarHeight, 16, 11, "pictures_scope_tool_bar");

    // The value grid's labels stand in the label strip left of the pane, in
    // channel 1's grid-text colour on the scope's own colour.
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage strip = screenshot(scope, "realx_scope_label_strip")
                                     .copy(0, 0, scopeRealxPaneLeft - 2, shot.height());
            int text = 0, face = 0;
            for (int y = 0; y < strip.height(); ++y)
                for (int x = 0; x < strip.width(); ++x) {
                    const QRgb c = strip.pixel(x, y);
                    text += std::abs(qRed(c) - 112) < 30 && std::abs(qGreen(c) - 128) < 30 && qBlue(c) < 40
                                ? 1
                                : 0;
                    face += (c & 0xFFFFFF) == (qRgb(212, 208, 200) & 0xFFFFFF) ? 1 : 0;
                }
            return text > 15 && face > strip.width() * strip.height() / 3;
        },
        WaitMs));

    // A time span of 0.2 s typed into the time field (bottom right): the
    // grid draws a line every 0.1 s, and the sweep, wrapping five times a
    // second, soon spans the whole pane (the newest part yellow, the older
    // one in its darker colour). The keys go to the window with the focus: a
    // user's click gives it to the scope, the test's bare server does not.
    const int w = shot.width(), h = shot.height();
    const int paneWidth = w - scopeRealxPaneLeft - 48;
    ASSERT_GE(scopeRealxTimeLines(shot, scopeRealxPaneLeft + paneWidth), 9) << "a span of 10 s at first";
    xdotool({"windowfocus", "--sync", scope});
    ASSERT_EQ(xdotool({"mousemove", "--window", scope, std::to_string(w - 70), std::to_string(h - 11),
                       "click", "--repeat", "2", "1"})
                  .first,
              0);
    ASSERT_EQ(xdotool({"key", "ctrl+a"}).first, 0);
    ASSERT_EQ(xdotool({"type", "0.2"}).first, 0);
    ASSERT_EQ(xdotool({"key", "Return"}).first, 0);
    const QRgb older = qRgb(112, 112, 0);
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage zoomed = screenshot(scope, "realx_scope_zoomed");
            const auto [lo, hi] = scopeRealxExtent(zoomed, yellow);
            const auto [olderLo, olderHi] = scopeRealxExtent(zoomed, older);
            return scopeRealxTimeLines(zoomed, scopeRealxPaneLeft + paneWidth) <= 3 && hi >= 0 &&
                   std::max(hi, olderHi) - std::min(lo, olderLo) >= paneWidth * 9 / 10;
        },
        WaitMs))
        << readText(dir + "/kestra.out");

    // The upper pane dragged onto the lower one: the channels swap, and
    // channel 1's yellow trace is drawn in the lower half from then on.
    const int dragX = scopeRealxPaneLeft + paneWidth / 2;
    // A sweep starting again over an empty pane can be what one picture
    // catches: the rows are taken from a picture that shows the trace.
    int yellowTop = -1, yellowBottom = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            std::tie(yellowTop, yellowBottom) =
                scopeRealxRows(screenshot(scope, "realx_scope_before_swap"), yellow);
            return yellowBottom >= 0;
        },
        WaitMs));
    ASSERT_LT(yellowBottom, h / 2);
    const int fromY = (yellowTop + yellowBottom) / 2;
    ASSERT_EQ(xdotool({"mousemove", "--window", scope, std::to_string(dragX), std::to_string(fromY),
                       "mousedown", "1", "mousemove", "--window", scope, std::to_string(dragX),
                       std::to_string(fromY + 8), "mousemove", "--window", scope, std::to_string(dragX),
                       std::to_string(h * 3 / 4), "mouseup", "1"})
                  .first,
              0);
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto [top, bottom] = scopeRealxRows(screenshot(scope, "realx_scope_swapped"), yellow);
            return bottom >= 0 && top > h / 2;
        },
        WaitMs))
        << readText(dir + "/kestra.out");

    // F4 docks the scope again, out of the menu bar's way.
    ASSERT_EQ(xdotool({"key", "F4"}).first, 0);
    ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() == 1; }, WaitMs)) << windowNames();
    // The main window with its docked scope on two live channels.
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage shot = screenshot(window, "realx_main_window_docked_scope");
            // Docked again under the editor: its traces in the window's lower half.
            return scopeRealxRows(shot, yellow).first > shot.height() / 2 &&
                   scopeRealxRows(shot, qRgb(255, 128, 255)).first > shot.height() / 2;
        },
        WaitMs));
    // The main window's tool bar: every button a drawn picture.
    ASSERT_GT(l.toolButtons, 20);
    expectDrawnToolBar(screenshot(window, "realx_main_window_tool_bar"), l.toolBar.top(), l.toolBar.height(),
                       20, l.toolButtons, "pictures_main_tool_bar");
    // "Tools" is the menu bar's fourth menu: File opened with the mouse,
    // three steps right (the first entry lights up), then three down to
    // "Frequency analyzer junior..." (the entry above it starts the
    // sibling analyser program).
    const size_t shown = kestraWindows().size();
    ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(l.fileMenu.x),
                       std::to_string(l.fileMenu.y), "click", "1"})
                  .first,
              0);
    ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() == shown + 1; }, WaitMs)) << windowNames();
    ASSERT_EQ(xdotool({"key", "Right", "Right", "Right"}).first, 0);
    screenshot("root", "realx_tools_menu");
    ASSERT_EQ(xdotool({"key", "Down", "Down", "Down", "Return"}).first, 0);
    std::string analyser;
    EXPECT_TRUE(waitUntil(
        [&] {
            std::istringstream in(xdotool({"search", "--all", "--onlyvisible", "--pid",
                                           std::to_string(kestraPid), "--name", "^Freq analyzer junior"})
                                      .second);
            in >> analyser;
            return !analyser.empty();
        },
        WaitMs))
        << windowNames() << readText(dir + "/kestra.out");
    // Drawn: its window colour, RGB(220, 220, 220), over most of it.
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage shot = screenshot("root", "realx_analyser_from_tools_menu");
            int n = 0;
            for (int y = 0; y < shot.height(); y += 4)
                for (int x = 0; x < shot.width(); x += 4)
                    n += (shot.pixel(x, y) & 0xFFFFFF) == (qRgb(220, 220, 220) & 0xFFFFFF) ? 1 : 0;
            return n > 2000;
        },
        WaitMs))
        << xdotool({"getwindowgeometry", analyser}).second;
}

// The tool-bar check itself, on a bar drawn here: a numbered tile as the
// old placeholder drew it (a flat square, its edge and digit in one ink),
// the same tile inside a checked button's frame, a separator and a drawn
// picture. Only the picture passes.
TEST(RealXToolBarCells, TellANumberedTileFromADrawnPicture) {
    const QRgb face = qRgb(212, 208, 200), ink = qRgb(40, 40, 90), fill = qRgb(250, 200, 200);
    QImage bar(120, 26, QImage::Format_RGB32);
    bar.fill(face);
    const auto tile = [&](int left, int top) {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                bar.setPixel(left + x, top + y, x == 0 || y == 0 || x == 15 || y == 15 ? ink : fill);
        for (int y = 5; y < 10; ++y) // a "1"
            bar.setPixel(left + 8, top + y, ink);
    };
    tile(4, 5);
    for (int x = 26; x < 49; ++x) // a checked button's frame: its top and bottom edges
        for (int y : {1, 23})
            bar.setPixel(x, y, qRgb(171, 171, 171));
    tile(30, 5);
    for (int y = 3; y < 22; ++y) // a separator
        bar.setPixel(58, y, qRgb(160, 160, 160));
    for (int k = 0; k < 12; ++k) { // a rising line, its edges softened
        bar.setPixel(70 + k, 18 - k, ink);
        bar.setPixel(70 + k, 19 - k, qRgb(150, 150, 170));
    }
    const std::vector<PictureCell> cells = toolBarCells(bar, 0, bar.height(), 16);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0].colours, 2);
    EXPECT_EQ(cells[1].colours, 2);
    EXPECT_GE(cells[2].colours, 3);
    EXPECT_NE(flatCells(cells).find("cell 1"), std::string::npos);
    EXPECT_EQ(flatCells(cells).find("cell 2"), std::string::npos);
}
