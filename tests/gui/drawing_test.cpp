// Pixel rules of the drawing context and the toolkit's drawing shortcuts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/gui/dc.h"
#include "platform/gui/window.h"
#include "toolkit/ui/drawing.h"

namespace {

using plat::Colorref;
constexpr Colorref White = plat::rgb(255, 255, 255);
constexpr Colorref Red = plat::rgb(255, 0, 0);
constexpr Colorref Blue = plat::rgb(0, 0, 255);
constexpr Colorref Green = plat::rgb(0, 255, 0);

// Gives each test a GUI application before it creates bitmaps, contexts or fonts.
class Drawing : public ::testing::Test {
  protected:
    void SetUp() override { plat::ensureGuiApp(); }
};

// The image as rows of characters: '.' white, 'R' red, 'B' blue, 'G' green, 'k' black, '?' other.
std::vector<std::string> art(const plat::Bitmap& b) {
    // Colours must match exactly, so a blended or slightly wrong pixel shows up as '?' instead of
    // passing for its neighbour.
    const std::map<Colorref, char> names{{White, '.'}, {Red, 'R'}, {Blue, 'B'}, {Green, 'G'}, {0, 'k'}};
    std::vector<std::string> rows;
    for (int y = 0; y < b.height(); ++y) {
        std::string row;
        for (int x = 0; x < b.width(); ++x) {
            auto it = names.find(b.pixel(x, y));
            row.push_back(it == names.end() ? '?' : it->second);
        }
        rows.push_back(row);
    }
    return rows;
}

TEST_F(Drawing, FilledRectangleFootprints) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each gets its
        // context as the argument.
        void (*draw)(plat::Dc&);
        std::vector<std::string> want;
    };
    // The same corners (1,1)-(5,4) cover 3 by 2 pixels with fillRectColor but 4 by 3 with
    // fillRect, so swapping one call for the other changes the painted area.
    const Case cases[] = {
        {"fillRectColor paints to right-2, bottom-2",
         [](plat::Dc& dc) { fillRectColor(&dc, 1, 1, 5, 4, plat::paletteRgb(255, 0, 0)); },
         {"......", ".RRR..", ".RRR..", "......", "......"}},
        {"fillRect stops before right and bottom",
         [](plat::Dc& dc) {
             dc.fillRect(plat::Rect{1, 1, 5, 4}, Red);
         },
         {"......", ".RRRR.", ".RRRR.", ".RRRR.", "......"}},
        {"rectangle with a pen outlines to right-1, bottom-1",
         [](plat::Dc& dc) {
             dc.selectPen(plat::Pen{plat::PsSolid, 1, Blue});
             dc.selectBrush(plat::solidBrush(Red));
             dc.rectangle(1, 0, 5, 5);
         },
         {".BBBB.", ".BRRB.", ".BRRB.", ".BRRB.", ".BBBB."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bitmap starts out white, which the expected '.' cells rely on.
        plat::Bitmap bmp(6, 5);
        plat::Dc dc(bmp);
        c.draw(dc);
        EXPECT_EQ(art(bmp), c.want);
    }
}

TEST_F(Drawing, FillRectColorRestoresAndIgnoresNullContext) {
    plat::Bitmap bmp(4, 4);
    plat::Dc dc(bmp);
    // A dashed green pen and a blue brush differ from what a red fill needs, so a state left
    // behind by the fill would be noticed.
    plat::Pen pen{plat::PsDash, 1, Green};
    dc.selectPen(pen);
    dc.selectBrush(plat::solidBrush(Blue));
    fillRectColor(&dc, 0, 0, 4, 4, Red);
    EXPECT_EQ(dc.pen(), pen);
    EXPECT_EQ(dc.brush(), plat::solidBrush(Blue));
    fillRectColor(nullptr, 0, 0, 4, 4, Red); // no crash, nothing drawn
    // The helper hands back the brush it replaced, which is what lets a caller put it back later.
    plat::Brush old = selectSolidBrush(&dc, Green);
    EXPECT_EQ(old, plat::solidBrush(Blue));
}

TEST_F(Drawing, LineToLeavesOutItsEndPoint) {
    plat::Bitmap bmp(7, 5);
    plat::Dc dc(bmp);
    dc.selectPen(plat::Pen{plat::PsSolid, 1, Red});
    dc.moveTo(1, 1);
    // Paints columns 1 to 4; column 5 is the end point and stays white.
    dc.lineTo(5, 1);
    dc.moveTo(1, 2);
    dc.lineTo(4, 5); // diagonal: (1,2) (2,3) (3,4), not (4,5)
    EXPECT_EQ(art(bmp), (std::vector<std::string>{".......", ".RRRR..", ".R.....", "..R....", "...R..."}));
    dc.setPixel(6, 0, Blue);
    EXPECT_EQ(dc.getPixel(6, 0), Blue);
}

TEST_F(Drawing, DashedRectangleAtTwoPhases) {
    struct Case {
        int phase;
        std::vector<std::string> want;
    };
    // Outline of (1,1)-(5,4) walked clockwise; dash 2 in red, gap 1 in blue.
    const Case cases[] = {
        {0, {".......", ".RRBRR.", ".R...B.", ".R...R.", ".BRRBR.", "......."}},
        {1, {".......", ".BRRBR.", ".R...R.", ".B...B.", ".RRBRR.", "......."}},
        {-1, {".......", ".BRRBR.", ".R...R.", ".B...B.", ".RRBRR.", "......."}},
        {4, {".......", ".BRRBR.", ".R...R.", ".B...B.", ".RRBRR.", "......."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("phase " + std::to_string(c.phase));
        plat::Bitmap bmp(7, 6);
        plat::Dc dc(bmp);
        drawDashedRect(&dc, 1, 1, 5, 4, c.phase, 2, 1, Red, Blue, 1);
        EXPECT_EQ(art(bmp), c.want);
    }
    plat::Bitmap bmp(7, 6);
    plat::Dc dc(bmp);
    drawDashedRect(&dc, 1, 1, 5, 4, 0, 0, 0, Red, Blue, 1); // no period: nothing
    EXPECT_EQ(art(bmp)[1], ".......");
}

TEST_F(Drawing, MonochromeGlyphBlitTakesTextAndBackgroundColours) {
    // One row: 0 bits are ink, 1 bits background.
    const uint8_t bits[] = {0x0F, 0xA5};
    plat::Bitmap glyphs = plat::Bitmap::fromMonoBits(8, 2, bits, 1);
    ASSERT_EQ(glyphs.bitsPerPixel(), 1);
    plat::Dc glyphDc(glyphs);
    plat::Bitmap target(8, 2);
    plat::Dc dc(target);
    dc.setTextColor(plat::paletteRgb(255, 0, 0));
    dc.setBkColor(Blue);
    // The highest bit is the leftmost pixel. 0xA5 is 10100101, so with 0 as red text and 1 as blue
    // background the second row reads BRBRRBRB.
    ASSERT_TRUE(dc.bitBlt(0, 0, 8, 2, glyphDc, 0, 0));
    EXPECT_EQ(art(target), (std::vector<std::string>{"RRRRBBBB", "BRBRRBRB"}));

    // Colour into monochrome: the source's background colour becomes white.
    plat::Bitmap colour(3, 1);
    plat::Dc colourDc(colour);
    colourDc.setPixel(0, 0, Green);
    colourDc.setPixel(1, 0, Red);
    // The colour that turns white is taken from the source context, not the target. Green matches
    // and becomes white; red becomes black, and so does the third pixel, although it was white in
    // the source.
    colourDc.setBkColor(Green);
    plat::Bitmap mono(3, 1, 1);
    plat::Dc monoDc(mono);
    monoDc.bitBlt(0, 0, 3, 1, colourDc, 0, 0);
    EXPECT_EQ(art(mono), (std::vector<std::string>{".kk"}));
}

TEST_F(Drawing, EllipseIsNotAntialiased) {
    plat::Bitmap bmp(20, 12);
    plat::Dc dc(bmp);
    drawEllipse(&dc, 2, 1, 18, 11, Blue, Red, plat::PsSolid);
    // Antialiasing would blend blue, red and white along the edge, and each blend would be counted
    // here as another character.
    int other = 0;
    for (const std::string& row : art(bmp))
        for (char c : row)
            other += c != '.' && c != 'R' && c != 'B';
    EXPECT_EQ(other, 0);
    // The box (2,1)-(18,11) has its centre at (10,6), which is filled, and its top edge at y = 1,
    // which carries the outline colour.
    EXPECT_EQ(bmp.pixel(10, 6), Red);
    EXPECT_EQ(bmp.pixel(0, 0), White);
    EXPECT_EQ(bmp.pixel(10, 1), Blue);
}

TEST_F(Drawing, SystemColoursAndPaletteRelativeColours) {
    EXPECT_EQ(plat::sysColor(plat::ColorWindow), White);
    EXPECT_EQ(plat::sysColor(plat::ColorBtnFace), plat::rgb(212, 208, 200));
    // An index with no system colour yields 0, which is also the value of black.
    EXPECT_EQ(plat::sysColor(99), 0u);
    plat::Bitmap bmp(1, 1);
    plat::Dc dc(bmp);
    // The palette-relative form is accepted when drawing, but the bitmap holds the plain colour,
    // so a read compares equal to rgb().
    dc.setPixel(0, 0, plat::paletteRgb(1, 2, 3));
    EXPECT_EQ(bmp.pixel(0, 0), plat::rgb(1, 2, 3));
}

} // namespace

// Text is aliased: a row of zeros keeps each zero apart (no bars stick out of
// their sides and join them, which made numbers look struck through).
TEST_F(Drawing, ZerosOfAliasedTextStayApart) {
    // Character heights of 13 and 15 pixels (negative font heights), where
    // the hinted outlines grew the bars.
    for (int height : {-13, -15}) {
        SCOPED_TRACE(height);
        plat::Bitmap bmp(80, 24);
        plat::Dc dc(bmp);
        dc.selectFont(plat::Font{"Arial", height, 400, false});
        dc.setBkMode(1);
        dc.setTextColor(0);
        dc.textOut(2, 2, "000");
        int inkRows = 0;
        for (int y = 0; y < bmp.height(); ++y) {
            // A run starts at an inked pixel whose left neighbour is white or which opens the row;
            // testing x == 0 first avoids reading column -1. Bars joining two zeros would merge
            // runs, leaving 2 instead of 3 in an arc row.
            int runs = 0;
            for (int x = 0; x < bmp.width(); ++x)
                if (bmp.pixel(x, y) != White && (x == 0 || bmp.pixel(x - 1, y) == White)) ++runs;
            // Rows above and below the text have no ink and would fail the run check.
            if (runs == 0) continue;
            ++inkRows;
            // Each zero: its top or bottom arc, or its two sides.
            EXPECT_TRUE(runs == 3 || runs == 6) << "row " << y << ": " << runs << " runs";
        }
        // Keeps an empty or tiny drawing from passing: height -13 needs at least 7 inked rows and
        // -15 at least 8.
        EXPECT_GT(inkRows, -height / 2);
    }
}
