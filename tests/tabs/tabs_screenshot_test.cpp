// A picture of a tab strip and the sliders in one window, saved for review
// under the test output directory.
#include <gtest/gtest.h>

#include <string>

#include "tabs_test_support.h"
#include "tests/toolkit_ui/ui_test_support.h"
#include "toolkit/ui/sliders.h"
#include "toolkit/ui/tab_strip.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

// One owner window carries a four-tab strip and three sliders, which are all painted, grabbed as
// one bitmap and saved as a PNG. The strip is no window of its own: the owner draws it while
// handling its paint message, through the pointer set in owner.strip. The sliders are child
// windows with their own painting. Two pixel checks run on the bitmap before it is written to
// disk.
TEST(TabsScreenshot, TabStripAndSliders) {
    uitest::SettingsEnv env;
    initToolkit();
    tabstest::OwnerWindow owner;
    ASSERT_TRUE(owner.make(520, 300));
    const plat::Colorref face = plat::sysColor(plat::ColorBtnFace);
    const plat::Font font{"Arial", 13, 400, false};
    PropPage strip(&owner, {10, 10, 505, 285}, 96, 36, 0, face);
    strip.font = &font;
    const char* texts[][2] = {
        {"Motion", "axis 1"}, {"Limits", "travel"}, {"Tuning", "disabled"}, {"Inputs", "I/O"}};
    for (const auto& t : texts)
        strip.setTabText(strip.addTab(), t[0], t[1]);
    strip.setTabEnabled(2, false);
    ASSERT_EQ(strip.select(1), 1);
    // Until this pointer is set the owner leaves painting to defWindowProc, and the picture would
    // show no tabs.
    owner.strip = &strip;

    myCSliderCtrl range;
    ASSERT_TRUE(range.create(plat::WsVisible, {30, 70, 30 + 426, 70 + 44}, &owner, 9024));
    range.setRange(0, 1000, true);
    range.setLimits(100, 900);
    range.setSelRange(250, 750);
    range.setTic(500);
    range.setPos(400);

    myCSliderCtrl unset; // no limits: nothing fenced off
    ASSERT_TRUE(unset.create(plat::WsVisible, {30, 130, 30 + 426, 130 + 44}, &owner, 9025));
    unset.setRange(-2000, 2000, true);
    unset.setSelRange(-1500, 500);
    unset.setPos(1200);

    objCSliderCtrl plain;
    ASSERT_TRUE(plain.create(plat::WsVisible, {30, 190, 30 + 426, 190 + 30}, &owner, 9026));
    plain.setRange(0, 10, true);
    plain.setPos(7);
    for (int v = 0; v <= 10; v += 2)
        plain.setTic(v);

    owner.show(plat::SwShow);
    owner.invalidate(true);
    // updateWindow paints each window at once, so the grab below need not wait for the event loop.
    for (plat::Window* w : {static_cast<plat::Window*>(&owner), static_cast<plat::Window*>(&range),
                            static_cast<plat::Window*>(&unset), static_cast<plat::Window*>(&plain)})
        w->updateWindow();
    const plat::Bitmap shot = owner.grab();
    ASSERT_FALSE(shot.isNull());
    // Tab texts, the handles and the limit-shaded thumb are on the picture.
    EXPECT_GT(uitest::inkCount(shot, face, {13, 13, 400, 45}), 100);
    // The handle's coordinates are relative to its slider, so the slider's origin (30, 70) is
    // added to find the pixel in the owner's picture.
    const SliderHandle& h = *range.handle(1);
    EXPECT_EQ(shot.pixel(30 + h.x() + 2, 70 + h.bounds.bottom - 6), SliderHandle1Color);
    const std::string path = std::string(KESTRA_TEST_OUTPUT_DIR) + "/tabs_and_sliders.png";
    EXPECT_TRUE(shot.save(path)) << path;
    releaseToolkitFonts();
}

} // namespace
