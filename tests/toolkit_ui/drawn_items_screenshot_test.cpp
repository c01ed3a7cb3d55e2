// A picture of the drawn items with both bitmap fonts and Arial, saved for
// review under the test output directory.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "platform/sys/user_prompt.h"
#include "toolkit/ui/drawing.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/lamps.h"
#include "toolkit/ui/toolkit_init.h"
#include "ui_test_support.h"

namespace {

void drawLabels(plat::Dc& dc, textFont& big) {
    const plat::Colorref face = plat::sysColor(plat::ColorBtnFace);
    STRW small("8 x 12: Position 1234567 counts, -98765 mm", 10, 10, 0, 0, face, 80, sharedBitmapFont());
    small.digitGrouping = 1;
    small.draw(&dc);
    std::string ascii;
    for (int c = 33; c < 127; ++c)
        ascii += static_cast<char>(c);
    STRW chars(ascii.c_str(), 10, 26, 0x800000, 0, face, 100, sharedBitmapFont());
    chars.draw(&dc);
    STRW large("10 x 20: Velocity -1234567 mm/s", 10, 44, 0x000080, 0, face, 80, &big);
    large.digitGrouping = 1;
    large.draw(&dc);
    STRW arial("Arial 15: Drawn label, right-aligned", 790, 70, 0, AlignRight, face, 80, nullptr);
    arial.draw(&dc);
    // The diagram blocks' summation sign and the two halves of the integral.
    dc.setTextColor(0);
    dc.setBkColor(0xFFFFFF);
    big.drawGlyph(&dc, 660, 110, 228);
    big.drawGlyph(&dc, 690, 100, 244);
    big.drawGlyph(&dc, 690, 120, 245);
}

void drawFrames(plat::Dc& dc) {
    drawBevel(&dc, 10, 100, 110, 140, 2, FrameDarkColor, FrameLightColor);
    drawBevel(&dc, 130, 100, 230, 140, -2, FrameDarkColor, FrameLightColor);
    drawBevel(&dc, 250, 100, 350, 140, 0, FrameDarkColor, FrameLightColor);
    STRECT deep({370, 100, 470, 140}, 4, true);
    deep.draw(&dc);
    fillRectColor(&dc, 490, 100, 630, 140, 0xFFFFFF);
    drawBevel(&dc, 490, 100, 630, 140, -1, FrameDarkColor, FrameLightColor);
    STRW inField("-1234567.5", 620, 120, 0, AlignRight | AlignVCenter, 0xFFFFFF, 20, sharedBitmapFont());
    inField.digitGrouping = 1;
    inField.draw(&dc);
}

void drawLamps(plat::Dc& dc) {
    dc.setBkColor(plat::sysColor(plat::ColorBtnFace)); // the container's background
    const char* names[8] = {"pale", "red", "green", "blue", "yellow", "cyan", "magenta", "white"};
    for (int i = 0; i < 8; ++i) {
        LAMP on(20 + i * 78, 170, 7, i, names[i], nullptr, sharedBitmapFont());
        on.on = 1;
        on.drawLabel(&dc);
        LAMP off(20 + i * 78, 195, 7, i, "off", nullptr, sharedBitmapFont());
        off.drawLabel(&dc);
    }
    LAMP greyed(20, 220, 7, 1, "disabled", nullptr, sharedBitmapFont());
    greyed.disabled = 1;
    greyed.drawLabel(&dc);
    LAMP big(150, 225, 20, 2, "", nullptr, nullptr);
    big.drawAt(&dc, 150, 225, 1);
}

void drawSmooth(plat::Dc& dc) {
    constexpr double Pi = std::numbers::pi;
    const plat::Colorref face = plat::sysColor(plat::ColorBtnFace);
    for (int k = 0; k < 6; ++k) {
        const double a = k * Pi / 10;
        const int x2 = 260 + static_cast<int>(std::lround(90 * std::cos(a)));
        const int y2 = 330 - static_cast<int>(std::lround(90 * std::sin(a)));
        drawThickLine(&dc, 260, 330, x2, y2, 0, 0, 1.0 + k, face, 0x000000);
    }
    drawRingArc(&dc, 480, 320, 70, 10, face, 0x00C08040, 0, Pi, true);
    drawRingArc(&dc, 480, 320, 55, 6, face, 0x000000FF, Pi / 4, 3 * Pi / 4, false);
    drawRingArc(&dc, 480, 320, 40, 4, face, 0x0000A000, Pi, 2 * Pi, false);
}

TEST(DrawnItemsScreenshot, BothFontsAndAllItems) {
    uitest::SettingsEnv env;
    ::setenv("XNR_BMM", KESTRA_FONT_DIR, 1);
    initToolkit();
    plat::ScriptedPrompt prompt;
    textFont big(nullptr, "myFontm.bmm", 10, 20, true);
    EXPECT_TRUE(prompt.boxes().empty()) << "the build renders myFontm.bmm into " KESTRA_FONT_DIR;

    const plat::Colorref face = plat::sysColor(plat::ColorBtnFace);
    plat::Bitmap shot = uitest::paper(800, 420, face);
    plat::Dc dc(shot);
    drawLabels(dc, big);
    drawFrames(dc);
    drawLamps(dc);
    drawSmooth(dc);

    EXPECT_GT(uitest::inkCount(shot, face, {10, 10, 300, 22}), 100);  // 8 x 12 text
    EXPECT_GT(uitest::inkCount(shot, face, {10, 44, 300, 64}), 200);  // 10 x 20 text
    EXPECT_GT(uitest::inkCount(shot, face, {460, 70, 790, 90}), 100); // Arial text
    EXPECT_EQ(shot.pixel(20, 170), 0xC8FFDCu);
    const std::string path = std::string(KESTRA_TEST_OUTPUT_DIR) + "/drawn_items.png";
    EXPECT_TRUE(shot.save(path)) << path;
    releaseToolkitFonts();
}

} // namespace
