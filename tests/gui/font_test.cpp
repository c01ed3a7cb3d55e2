// The layer's fonts: a height means what the system's font model means by it
// (positive: the character cell, ascent + descent; negative: the character
// height), and the faces the system names are drawn with installed faces of
// the same widths, so captions measure as their layouts expect.
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include "platform/gui/qt_bridge.h"
#include "platform/gui/window.h"

namespace {

int cellOf(const QFont& f) {
    const QFontMetrics m(f);
    return m.ascent() + m.descent();
}

class Fonts : public ::testing::Test {
  protected:
    void SetUp() override { plat::ensureGuiApp(); }
};

} // namespace

TEST_F(Fonts, APositiveHeightIsTheLargestSizeWhoseCellFitsIt) {
    for (const char* face : {"Arial", "Courier New"})
        for (int weight : {400, 700})
            for (bool italic : {false, true})
                for (int height : {8, 12, 13, 15, 16, 17, 20, 24}) {
                    SCOPED_TRACE(std::string(face) + " " + std::to_string(height) + " weight " +
                                 std::to_string(weight) + (italic ? " italic" : ""));
                    const QFont f = plat::toQFont(plat::Font{face, height, weight, italic});
                    EXPECT_LE(cellOf(f), height);
                    QFont larger = f;
                    larger.setPixelSize(f.pixelSize() + 1);
                    EXPECT_GT(cellOf(larger), height);
                }
}

TEST_F(Fonts, ANegativeHeightIsTheCharacterHeight) {
    for (int height : {8, 11, 13, 15})
        EXPECT_EQ(plat::toQFont(plat::Font{"Arial", -height, 400, false}).pixelSize(), height);
}

TEST_F(Fonts, NamedFacesAreDrawnWithInstalledFacesOfTheirWidths) {
    const struct {
        const char* face;
        const char* drawnWith;
    } cases[] = {
        {"Arial", "Liberation Sans"},         {"arial", "Liberation Sans"},
        {"MS Sans Serif", "Liberation Sans"}, {"", "Liberation Sans"},
        {"Courier New", "Liberation Mono"},   {"Times New Roman", "Liberation Serif"},
        {"DejaVu Sans", "DejaVu Sans"}, // an installed face is taken as named
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.face);
        EXPECT_EQ(QFontInfo(plat::toQFont(plat::Font{c.face, 15, 400, false})).family(), QString(c.drawnWith))
            << "is the font package installed (scripts/install-deps)?";
    }
}

TEST_F(Fonts, AControlGivenNoFontDrawsWithTheLayersDefault) {
    EXPECT_EQ(QApplication::font(), plat::toQFont(plat::Font{}));
}
