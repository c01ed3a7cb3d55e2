// Captions of controls: the "&" marks are not shown, the marked letter is
// the one underlined; text drawn as a caption shows exactly that.
#include <QApplication>
#include <QStyle>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/gui/caption.h"
#include "platform/gui/dc.h"
#include "platform/gui/window.h"

namespace {

constexpr plat::Colorref CaptionPaper = plat::rgb(255, 255, 255);
constexpr plat::Rect CaptionRect{2, 2, 98, 22};

TEST(Caption, ShownTextAndUnderlinedCharacter) {
    struct Case {
        const char* caption;
        const char* shown;
        int underline;
    };
    const Case cases[] = {
        {"&Boot", "Boot", 0}, {"a&&b", "a&b", -1}, {"&&", "&", -1},      {"x&", "x", -1},
        {"&", "", -1},        {"", "", -1},        {"Boot", "Boot", -1}, {"Co&mpare", "Compare", 2},
        {"&&&B", "&B", 1},    {"&a&b", "ab", 0},   {"&&x&", "&x", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        const plat::CaptionDisplay d = plat::captionDisplay(c.caption);
        EXPECT_EQ(d.text, c.shown);
        EXPECT_EQ(d.underline, c.underline);
        EXPECT_EQ(plat::captionDisplayText(c.caption), c.shown);
    }
}

plat::Bitmap captionDrawn(const std::string& text, unsigned format) {
    plat::Bitmap b(100, 24);
    b.fill(CaptionPaper);
    plat::Dc dc(b);
    dc.setBkMode(plat::BkTransparent);
    dc.drawText(text, CaptionRect, plat::DtLeft | plat::DtVCenter | plat::DtSingleLine | format);
    return b;
}

// The box of the pixels that differ (empty when none do).
plat::Rect captionDifference(const plat::Bitmap& a, const plat::Bitmap& b) {
    plat::Rect box{a.width(), a.height(), 0, 0};
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                       std::max(box.bottom, y + 1)};
    return box.empty() ? plat::Rect{} : box;
}

class CaptionDrawing : public ::testing::Test {
  protected:
    void SetUp() override { plat::ensureGuiApp(); }
};

TEST_F(CaptionDrawing, MarksAreNotDrawnAndADoubledMarkDrawsOne) {
    EXPECT_TRUE(captionDifference(captionDrawn("a&&b", plat::DtMnemonic), captionDrawn("a&b", 0)).empty());
    EXPECT_TRUE(captionDifference(captionDrawn("x&", plat::DtMnemonic), captionDrawn("x", 0)).empty());
    // Text that is not a caption keeps its "&".
    EXPECT_FALSE(captionDifference(captionDrawn("&Boot", 0), captionDrawn("Boot", 0)).empty());
}

// "&Boot" is "Boot" with at most a line under the "B", as the style's menus
// underline their mnemonics.
TEST_F(CaptionDrawing, TheMnemonicIsUnderlinedUnderItsLetterOnly) {
    const plat::Rect d = captionDifference(captionDrawn("&Boot", plat::DtMnemonic), captionDrawn("Boot", 0));
    const bool underlines = QApplication::style()->styleHint(QStyle::SH_UnderlineShortcut) != 0;
    ASSERT_EQ(d.empty(), !underlines);
    if (d.empty()) return;
    plat::Dc dc(plat::Bitmap(1, 1));
    const plat::Size letter = dc.textExtent("B");
    EXPECT_LE(d.height(), 2);
    EXPECT_GE(d.left, CaptionRect.left);
    EXPECT_LE(d.right, CaptionRect.left + letter.cx + 1);
    EXPECT_GT(d.top, CaptionRect.top + (CaptionRect.height() - letter.cy) / 2 + letter.cy / 2);
}

} // namespace
