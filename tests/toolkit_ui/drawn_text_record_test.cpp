// The drawn-text record: which texts a bitmap holds after a sequence of
// drawing, which of them a clip or the bitmap cut, and which later drawing
// painted over in part; texts carried by block copies and glyph-cell text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/gui/dc.h"
#include "platform/gui/draw_record.h"
#include "toolkit/ui/bmm_font.h"
#include "ui_test_support.h"

namespace {

bool inside(const plat::Rect& inner, const plat::Rect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

struct Seen {
    std::string text;
    bool whole;
    std::string coveredBy; // "" when nothing drew over it
};

std::vector<Seen> seen(const plat::Bitmap& b) {
    std::vector<Seen> out;
    for (const plat::DrawnText& t : plat::drawnTexts(b))
        out.push_back(
            {t.text, !t.ink.empty() && inside(t.ink, t.shown), t.covered.empty() ? "" : t.coveredBy});
    return out;
}

class DrawnTextRecordTest : public ::testing::Test {
  protected:
    void SetUp() override { plat::startDrawRecord(); }
    void TearDown() override { plat::stopDrawRecord(); }
    uitest::SettingsEnv env_;
};

void arial(plat::Dc& dc) {
    dc.selectFont(plat::Font{"Arial", 13, 400, false});
    dc.setBkMode(plat::BkTransparent);
}

struct Case {
    const char* name;
    std::function<void(plat::Dc& window, plat::Dc& strip, textFont& cells)> draw;
    std::vector<Seen> want;
};

} // namespace

TEST_F(DrawnTextRecordTest, RecordsWhatIsLeftOfEachText) {
    const Case cases[] = {
        {"glyph cells in a row make one whole text",
         [](plat::Dc& w, plat::Dc&, textFont& f) { f.drawText(w, 10, 10, "0 servo"); },
         {{"0 servo", true, ""}}},
        {"a text wider than its rectangle is cut",
         [](plat::Dc& w, plat::Dc&, textFont&) {
             arial(w);
             w.drawText("0000 0000 0000", {10, 10, 40, 30}, plat::DtLeft | plat::DtSingleLine);
         },
         {{"0000 0000 0000", false, ""}}},
        {"a fill over part of a text covers it",
         [](plat::Dc& w, plat::Dc&, textFont& f) {
             f.drawText(w, 10, 10, "x1000");
             w.fillRect({10, 10, 20, 16}, plat::rgb(0, 0, 255));
         },
         {{"x1000", true, "fill"}}},
        {"a fill over the whole text erases it",
         [](plat::Dc& w, plat::Dc&, textFont& f) {
             f.drawText(w, 10, 10, "old");
             w.fillRect({0, 0, 100, 40}, plat::rgb(255, 255, 255));
         },
         {}},
        {"a line through a text covers it",
         [](plat::Dc& w, plat::Dc&, textFont& f) {
             f.drawText(w, 10, 10, "prot");
             w.moveTo(30, 0);
             w.lineTo(30, 30);
         },
         {{"prot", true, "line"}}},
        {"a text over another covers it",
         [](plat::Dc& w, plat::Dc&, textFont&) {
             arial(w);
             w.textOut(10, 10, "qvbdp_c07");
             w.textOut(10, 18, "qvbdp_c08");
         },
         {{"qvbdp_c07", true, "text \"qvbdp_c08\""}, {"qvbdp_c08", true, ""}}},
        {"a strip's text copied onto a window, then filled over in part",
         [](plat::Dc& w, plat::Dc& s, textFont&) {
             arial(s);
             s.drawText("0.5", {0, 20, 30, 36}, plat::DtRight | plat::DtVCenter | plat::DtSingleLine);
             w.bitBlt(10, 0, 30, 40, s, 0, 0);
             w.fillRect({0, 0, 60, 28}, plat::rgb(255, 255, 255));
         },
         {{"0.5", true, "fill"}}},
        {"a strip's text cut by the strip's top stays cut on the window",
         [](plat::Dc& w, plat::Dc& s, textFont&) {
             arial(s);
             s.drawText("1", {0, -8, 30, 8}, plat::DtRight | plat::DtVCenter | plat::DtSingleLine);
             w.bitBlt(10, 10, 30, 40, s, 0, 0);
         },
         {{"1", false, ""}}},
        {"the same text again a pixel aside (bold) does not cover itself",
         [](plat::Dc& w, plat::Dc&, textFont&) {
             arial(w);
             w.textOut(10, 10, "plant");
             w.textOut(11, 10, "plant");
         },
         {{"plant", true, ""}, {"plant", true, ""}}},
        {"a strip copied in bands gives one whole text",
         [](plat::Dc& w, plat::Dc& s, textFont& f) {
             f.drawText(s, 4, 20, "90");
             w.bitBlt(10, 0, 30, 24, s, 0, 0);
             w.bitBlt(10, 24, 30, 16, s, 0, 24);
         },
         {{"90", true, ""}}},
    };
    textFont cells(nullptr, "", BuiltinFontWidth, BuiltinFontHeight, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::Bitmap window(100, 40), strip(30, 40);
        plat::Dc w(window), s(strip);
        c.draw(w, s, cells);
        const std::vector<Seen> got = seen(window);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, c.want[i].text);
            EXPECT_EQ(got[i].whole, c.want[i].whole) << got[i].text;
            EXPECT_EQ(got[i].coveredBy, c.want[i].coveredBy) << got[i].text;
        }
    }
}
