// The commutation, encoder and encoder resolution windows on a real X
// server: KESTRA against the simctl program, each window opened from the
// main window's "Configuration" menu with the mouse and the keys of the open
// menu, seen drawn in its own colour; the commutation window's "Run" clicked
// on a stepper test the axis refuses (its red message appears), and the
// encoder resolution window's "Advanced" clicked (its hidden rows appear).
#include "realx_fixture.h"

using namespace realx;

namespace {

// Pixels of the colour in the rectangle (every pixel, no sampling).
int commutationRealxCount(const QImage& image, QRgb colour, const plat::Rect& r) {
    int n = 0;
    for (int y = std::max(0, r.top); y < std::min(image.height(), r.bottom); ++y)
        for (int x = std::max(0, r.left); x < std::min(image.width(), r.right); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) ? 1 : 0;
    return n;
}

// Pixels darker than mid-grey in the rectangle (text and frames).
int commutationRealxDark(const QImage& image, const plat::Rect& r) {
    int n = 0;
    for (int y = std::max(0, r.top); y < std::min(image.height(), r.bottom); ++y)
        for (int x = std::max(0, r.left); x < std::min(image.width(), r.right); ++x)
            n += qGray(image.pixel(x, y)) < 96 ? 1 : 0;
    return n;
}

// Nearly black pixels in the rectangle (a scope pane's face).
int commutationRealxDarkest(const QImage& image, const plat::Rect& r) {
    int n = 0;
    for (int y = std::max(0, r.top); y < std::min(image.height(), r.bottom); ++y)
        for (int x = std::max(0, r.left); x < std::min(image.width(), r.right); ++x)
            n += qGray(image.pixel(x, y)) < 40 ? 1 : 0;
    return n;
}

// The phase currents, so the step test's buttons are enabled.
void commutationRealxAddPhases(const std::string& db) {
    addDemoVariables(db, {"XUcurr 20002f00 04 00000001", "XUcurr_ext 20002f04 04 00000001",
                          "XVcurr 20002f08 04 00000001", "XVcurr_ext 20002f0c 04 00000001"});
}

} // namespace

TEST_F(KestraRealX, CommutationEncoderAndResolutionWindowsFromTheConfigurationMenu) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    const Layout& l = *layout;
    const std::string dir = tmp.file("demo");
    std::filesystem::create_directories(dir);
    KeepDirOnFailure keep{dir, "commutation"};
    const std::string db = copyDemoDb(dir, {});
    commutationRealxAddPhases(db);
    SimctlProcess sim({"--db", db});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(dir, db, sim.pty());
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);
    const std::string window = waitForMainWindow();
    ASSERT_FALSE(window.empty()) << readText(dir + "/kestra.out");

    const auto findWindow = [&](const std::string& pattern) {
        std::string found;
        waitUntil(
            [&] {
                std::istringstream in(xdotool({"search", "--all", "--onlyvisible", "--pid",
                                               std::to_string(kestraPid), "--name", pattern})
                                          .second);
                in >> found;
                return !found.empty();
            },
            WaitMs);
        return found;
    };
    // "Configuration" is the menu before the last: "File" opened with the
    // mouse, two steps left round to it (going right would open "View"'s
    // submenus), then down to the entry: "Encoder..." is the third step.
    const auto openFromConfiguration = [&](int downs) {
        ASSERT_FALSE(clickForNewWindow(window, l.fileMenu.x, l.fileMenu.y).empty()) << windowNames();
        std::vector<std::string> keys{"key", "Left", "Left"};
        for (int k = 0; k < downs; ++k)
            keys.push_back("Down");
        keys.push_back("Return");
        ASSERT_EQ(xdotool(keys).first, 0);
    };

    // ---- the commutation window: "Dcbl (commutation)..."
    openFromConfiguration(5);
    const std::string dcbl = findWindow("^DCBL: current,commutation");
    ASSERT_FALSE(dcbl.empty()) << windowNames() << readText(dir + "/kestra.out");
    const QRgb dcblBackground = qRgb(0xDC, 0xDC, 0xC8); // 0xC8DCDC as 0x00BBGGRR
    const QRgb red = qRgb(255, 0, 0);
    const plat::Rect message{302, 176, 700, 198};
    QImage shot;
    ASSERT_TRUE(waitUntil(
        [&] {
            shot = screenshot(dcbl, "realx_dcbl_window");
            return commutationRealxCount(shot, dcblBackground, {0, 0, shot.width(), shot.height()}) > 20000;
        },
        WaitMs));
    EXPECT_EQ(commutationRealxCount(shot, red, message), 0);
    // The embedded scope (416 pixels wide at x 302) without its side
    // controls: its panes reach to 23 pixels from its right edge, where the
    // buttons' column would otherwise start 48 pixels from it.
    EXPECT_GT(commutationRealxDarkest(shot, {302 + 416 - 40, 0, 302 + 416 - 25, shot.height()}), 60 * 15)
        << "the scope's side column is not given to the panes";
    // "Run": the axis is not in stepper mode, the refusal shows in red.
    ASSERT_EQ(xdotool({"mousemove", "--window", dcbl, "418", "165", "click", "1"}).first, 0);
    EXPECT_TRUE(waitUntil(
        [&] { return commutationRealxCount(screenshot(dcbl, "realx_dcbl_run_refused"), red, message) > 30; },
        WaitMs))
        << readText(dir + "/kestra.out");

    // ---- the encoder window: "Encoder..."
    openFromConfiguration(3);
    const std::string enc = findWindow("^Encoder test");
    ASSERT_FALSE(enc.empty()) << windowNames() << readText(dir + "/kestra.out");
    const QRgb encBackground = qRgb(0xD4, 0xD0, 0xC8); // 0xC8D0D4
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage s = screenshot(enc, "realx_encoder_window");
            return commutationRealxCount(s, encBackground, {0, 0, s.width(), s.height()}) > 20000;
        },
        WaitMs));

    // ---- the encoder resolution window: "Encoder resoloution setup..."
    openFromConfiguration(4);
    const std::string res = findWindow("^Encoder resolution setup");
    ASSERT_FALSE(res.empty()) << windowNames() << readText(dir + "/kestra.out");
    const plat::Rect signRows{8, 84, 190, 124};
    QImage before;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Drawn once its first status line shows: the demo axis has no
            // "rotaryType", which it says in red.
            before = screenshot(res, "realx_encoder_resolution_window");
            return commutationRealxCount(before, red, {8, 204, 490, 226}) > 30;
        },
        WaitMs))
        << xdotool({"getwindowgeometry", res}).second;
    const int darkBefore = commutationRealxDark(before, signRows);
    // "Advanced" shows the sign and ratio rows with their labels.
    ASSERT_EQ(xdotool({"mousemove", "--window", res, "60", "55", "click", "1"}).first, 0);
    EXPECT_TRUE(waitUntil(
        [&] {
            return commutationRealxDark(screenshot(res, "realx_encoder_resolution_advanced"), signRows) >
                   darkBefore + 40;
        },
        WaitMs))
        << readText(dir + "/kestra.out");
}
