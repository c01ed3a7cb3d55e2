// The one-time toolkit set-up: window classes, shared fonts, default item font.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/gui/window.h"
#include "toolkit/ui/drawn_items.h"
#include "toolkit/ui/lamps.h"
#include "toolkit/ui/toolkit_init.h"
#include "ui_test_support.h"

namespace {

TEST(ToolkitInit, MakesClassesAndFontsOnce) {
    // Made before the first toolkit call, so that set-up runs with a GUI application and without a
    // machine settings file.
    uitest::SettingsEnv env;
    // These hold only if no earlier test in the same process left the fonts behind, hence the
    // release at the end.
    EXPECT_EQ(sharedBitmapFont(), nullptr);
    EXPECT_EQ(defaultItemFont(), nullptr);

    initToolkit();
    textFont* bitmap = sharedBitmapFont();
    textFontArial* arial = sharedArialFont();
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(arial, nullptr);
    EXPECT_EQ(bitmap->cellWidth(), 8);
    EXPECT_EQ(bitmap->cellHeight(), 12);
    ASSERT_NE(arial->systemFont(), nullptr);
    EXPECT_EQ(*arial->systemFont(), (plat::Font{"Arial", 15, 500, false}));
    // Compares addresses: the default item font is the shared Arial object itself, not an equal
    // copy.
    EXPECT_EQ(defaultItemFont(), arial);

    const auto lbwin = plat::findWindowClass("lbwin");
    ASSERT_TRUE(lbwin.has_value());
    EXPECT_EQ(lbwin->style, 0x4048u);
    EXPECT_TRUE(lbwin->hasBackground);
    EXPECT_EQ(plat::plainColor(lbwin->background.color), plat::rgb(230, 245, 255));
    const auto tercl = plat::findWindowClass("tercl");
    ASSERT_TRUE(tercl.has_value());
    EXPECT_EQ(tercl->background.color, plat::sysColor(plat::ColorMenu));

    int w = 0, h = 0;
    toolkitScreenSize(w, h);
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);

    initToolkit(); // a second call keeps what exists
    // Items hold plain pointers to these fonts, as the label and lamp below show, so a repeated
    // set-up must not replace the objects.
    EXPECT_EQ(sharedBitmapFont(), bitmap);
    EXPECT_EQ(sharedArialFont(), arial);

    // Items given no font take the shared fonts: labels Arial, lamps 8 x 12.
    STRW label("x", 0, 0, 0, 0, 0, 4, nullptr);
    EXPECT_EQ(label.font, arial);
    LAMP lamp(0, 0, 5, 1, "x", nullptr, nullptr);
    EXPECT_EQ(lamp.font, bitmap);

    releaseToolkitFonts();
    EXPECT_EQ(sharedBitmapFont(), nullptr);
    EXPECT_EQ(sharedArialFont(), nullptr);
    // Set-up must work again after a release. Only non-null is checked, since the new font may
    // have any address.
    initToolkit();
    EXPECT_NE(sharedBitmapFont(), nullptr);
    releaseToolkitFonts();
}

} // namespace
