// The bitmap buttons: the greyed face, press and release notifications, the
// pressed look of setState, the plain 16 x 16 button; the coloured buttons'
// colours; and one screenshot of fields and buttons together.
#include "toolkit/ui/drawn_buttons.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "fields_support.h"
#include "toolkit/ui/text_button.h"

namespace {

using fieldtest::OwnerWindow;

constexpr plat::Colorref FaceBg = 0x00C0C0C0;
constexpr plat::Colorref Shape = 0x00000000;
// A Colorref holds blue in the highest of its three colour bytes and red in the lowest, so this
// value is blue and not red.
constexpr plat::Colorref Blue = 0x00FF0000;
constexpr int ShapeFace = 1, BlueFace = 2, Missing = 3;
// Lies well above the control ids 77 to 79 used below, which lets one comparison tell posted
// commands from click notices.
constexpr int Command = 5000;

// Face 1: 12 x 10 on light grey with a black 4 x 4 square at (3, 3).
// Face 2: 12 x 10 all blue.
plat::Bitmap testFaces(int id) {
    // An unknown id, such as Missing, gives an empty bitmap, which stands for a resource that
    // cannot be found.
    if (id != ShapeFace && id != BlueFace) return {};
    plat::Bitmap b(12, 10);
    b.fill(id == ShapeFace ? FaceBg : Blue);
    if (id == ShapeFace)
        for (int y = 3; y < 7; ++y)
            for (int x = 3; x < 7; ++x)
                b.setPixel(x, y, Shape);
    return b;
}

// Counts the pixels that differ from the background, whatever their colour; each comparison adds 0
// or 1.
int inkCount(const plat::Bitmap& b, plat::Colorref background) {
    int n = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            n += b.pixel(x, y) != background;
    return n;
}

class Buttons : public ::testing::Test {
  protected:
    // The loader has to be in place before a test makes a button, because the button's size and
    // faces come from the bitmap behind its resource id.
    Buttons() {
        plat::ensureGuiApp();
        initToolkit();
        setBitmapResourceLoader(testFaces);
        owner.show(plat::SwShow);
    }
    // The loader is set for the whole toolkit, not for one button, so it is taken out again to
    // keep these faces from later tests.
    ~Buttons() override { setBitmapResourceLoader(nullptr); }
    // The commands the buttons post (numbered from Command), without the
    // click notices (numbered by control id).
    std::vector<plat::WParam> commands() const {
        std::vector<plat::WParam> v;
        for (const auto& p : owner.got)
            if (p.msg == plat::WmCommand && p.wParam >= static_cast<plat::WParam>(Command))
                v.push_back(p.wParam);
        return v;
    }
    // A click notice carries the control id in the low word and BnClicked in the high word. As
    // BnClicked is 0, the value is just the id, for example 77, and stays below Command.
    std::vector<plat::WParam> clicks() const {
        std::vector<plat::WParam> v;
        for (const auto& p : owner.got)
            if (p.msg == plat::WmCommand && p.wParam < static_cast<plat::WParam>(Command))
                v.push_back(p.wParam);
        return v;
    }
    // Carries out any pending paint first; otherwise the backing store could still show the state
    // before the last change.
    static plat::Bitmap painted(DrCButton& b) {
        b.updateWindow();
        return b.backingStore();
    }

    OwnerWindow owner;
};

TEST_F(Buttons, TheGreyedFaceTurnsTheShapeGreyWithWhiteHighlights) {
    DrCButton b(&owner, Command, ShapeFace, 10, 10, 77);
    // The button is its 12 x 10 face plus a one-pixel edge on each side: 12 + 2 = 14 and 10 + 2 =
    // 12. Placed at (10, 10), it ends at (24, 22), with right and bottom exclusive.
    EXPECT_EQ(b.width(), 14);
    EXPECT_EQ(b.height(), 12);
    EXPECT_EQ(b.rectInParent(), (plat::Rect{10, 10, 24, 22}));
    ASSERT_NE(b.greyedDc(), nullptr);
    const plat::Bitmap& g = b.greyedDc()->bitmap();
    struct Case {
        int x, y;
        plat::Colorref want;
    };
    // The square covers 3 to 6 in both directions. White appears in column 7 beside it and in row
    // 7 below it, but the corner (7, 7) stays background. A highlight made by moving the whole
    // square diagonally would fail here: it would colour (7, 7) and miss (7, 3). These are
    // coordinates of the face itself, without the edge.
    const Case cases[] = {
        {1, 1, FaceBg},         {2, 3, FaceBg},         // background before the shape
        {3, 3, DrCButtonGrey},  {6, 6, DrCButtonGrey},  // the shape
        {7, 3, DrCButtonWhite}, {7, 6, DrCButtonWhite}, // right of it
        {3, 7, DrCButtonWhite}, {6, 7, DrCButtonWhite}, // below it
        {8, 3, FaceBg},         {7, 7, FaceBg},         {3, 2, FaceBg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(g.pixel(c.x, c.y), c.want);
    }
}

TEST_F(Buttons, ADisabledButtonShowsTheGreyedFaceRaisedWhateverFaceIsCurrent) {
    DrCButton b(&owner, Command, ShapeFace, 10, 10, 77);
    // The current face is plain blue, so grey and white pixels after disabling can only come from
    // the greyed picture of face 0.
    b.setFaceBitmap(1, BlueFace);
    b.showFace(1);
    EXPECT_EQ(b.currentFace(), 1);
    b.enable(false);
    const plat::Bitmap s = painted(b);
    // The 1 + is the edge: a raised button draws its image from (1, 1), so face pixel (3, 3) lands
    // on (4, 4).
    EXPECT_EQ(s.pixel(1 + 3, 1 + 3), DrCButtonGrey);
    EXPECT_EQ(s.pixel(1 + 7, 1 + 4), DrCButtonWhite);
    EXPECT_EQ(s.pixel(1 + 4, 1 + 7), DrCButtonWhite);
    EXPECT_EQ(s.pixel(1 + 1, 1 + 1), FaceBg);
    EXPECT_EQ(s.pixel(0, 0), DrCButtonLightEdge); // raised edge
    EXPECT_EQ(s.pixel(13, 11), 0u);
    EXPECT_EQ(s.pixel(0, 11), 0u);

    b.enable(true);
    // Blue shows that enabling brings back face 1, the one chosen before; face 0 has its black
    // square at this pixel.
    EXPECT_EQ(painted(b).pixel(1 + 3, 1 + 3), Blue);
}

TEST_F(Buttons, SetStateDrawsPressedWithTheImageMovedByTwo) {
    DrCButton b(&owner, Command, ShapeFace, 10, 10, 77);
    struct Step {
        int active;
        plat::Colorref at44, at55, topLeft, bottomLeft;
    };
    // Raised, the image starts at (1, 1) and the square covers 4 to 7; pressed, it starts at (2,
    // 2) and the square covers 5 to 8. So (4, 4) turns from shape to background while (5, 5) and
    // (7, 7) stay black in both states. The light and black edges change places too. The third
    // step checks that the raised look comes back in full.
    const Step steps[] = {
        {0, Shape, Shape, DrCButtonLightEdge, 0},
        {1, FaceBg, Shape, 0, DrCButtonLightEdge},
        {0, Shape, Shape, DrCButtonLightEdge, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.active);
        b.setState(s.active);
        const plat::Bitmap p = painted(b);
        EXPECT_EQ(p.pixel(4, 4), s.at44); // the square's corner: (1 + 3) raised, (2 + 3) pressed
        EXPECT_EQ(p.pixel(5, 5), s.at55);
        EXPECT_EQ(p.pixel(7, 7), Shape);
        EXPECT_EQ(p.pixel(0, 0), s.topLeft);
        EXPECT_EQ(p.pixel(0, 11), s.bottomLeft);
    }
}

TEST_F(Buttons, PressAndReleasePostTheCommandThenTheNext) {
    DrCButton b(&owner, Command, ShapeFace, 10, 10, 77);
    QTest::mouseClick(b.widget(), Qt::LeftButton, {}, QPoint(5, 5));
    // The commands are posted, so they have to be delivered before the owner's record is read.
    ASSERT_TRUE(owner.flush());
    EXPECT_EQ(commands(), (std::vector<plat::WParam>{Command, Command + 1}));
}

TEST_F(Buttons, AReleaseOverTheButtonIsAClickWithTheControlId) {
    struct Case {
        const char* what;
        int releaseX, releaseY;
        size_t wantClicks;
    };
    // The button is 14 x 12, so (13, 11) is its last pixel and x = 14 is the first one outside.
    // The y of -1 checks that a negative coordinate packed into the LParam still counts as
    // outside.
    const Case cases[] = {
        {"over the button", 5, 5, 1},
        {"on its last pixel", 13, 11, 1},
        {"beside it", 14, 5, 0},
        {"above it", 5, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One owner serves all the cases, so what the previous button sent is dropped first.
        owner.got.clear();
        DrCButton b(&owner, Command, ShapeFace, 10, 10, 77);
        b.sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(5, 5));
        EXPECT_TRUE(clicks().empty()) << "not on the press";
        b.sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(c.releaseX, c.releaseY));
        ASSERT_TRUE(owner.flush());
        ASSERT_EQ(clicks().size(), c.wantClicks);
        if (c.wantClicks != 0) {
            EXPECT_EQ(clicks()[0], plat::makeWParam(77, plat::BnClicked));
        }
        // The command pair does not depend on where the button is released: Command + 1 follows
        // even when the release is outside and gives no click.
        EXPECT_EQ(commands(), (std::vector<plat::WParam>{Command, Command + 1}));
    }
    // A release without a press on the button is no click.
    owner.got.clear();
    DrCButton b(&owner, Command, ShapeFace, 10, 10, 77);
    b.sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(5, 5));
    ASSERT_TRUE(owner.flush());
    EXPECT_TRUE(clicks().empty());
}

TEST_F(Buttons, ADoubleClickGivesTwoPressReleasePairs) {
    DrCButton b(&owner, Command, ShapeFace, 10, 10, 77);
    const plat::LParam at = plat::makeLParam(5, 5);
    b.sendMessage(plat::WmLButtonDown, plat::MkLButton, at);
    EXPECT_EQ(painted(b).pixel(0, 0), 0u); // held: pressed look
    b.sendMessage(plat::WmLButtonUp, 0, at);
    EXPECT_EQ(painted(b).pixel(0, 0), DrCButtonLightEdge);
    // In a double click the second press arrives as this message in place of a second
    // WmLButtonDown. A button that ignored it would lose the second pair of commands.
    b.sendMessage(plat::WmLButtonDblClk, plat::MkLButton, at);
    EXPECT_EQ(painted(b).pixel(0, 0), 0u); // passed on as a press
    b.sendMessage(plat::WmLButtonUp, 0, at);
    ASSERT_TRUE(owner.flush());
    EXPECT_EQ(commands(), (std::vector<plat::WParam>{Command, Command + 1, Command, Command + 1}));
}

TEST_F(Buttons, ARealDoubleClickReachesTheButtonAsADoubleClick) {
    DrCButton b(&owner, Command, ShapeFace, 10, 10, 77);
    QTest::mouseDClick(b.widget(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(owner.flush());
    // How many presses Qt makes of a double click is left open; the test asks only for at least
    // one command and for strict alternation, with even positions holding Command and odd ones
    // Command + 1.
    const std::vector<plat::WParam> got = commands();
    ASSERT_FALSE(got.empty());
    // Every press is followed by its release.
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], i % 2 == 0 ? Command : Command + 1) << i;
}

TEST_F(Buttons, WithoutAResourceTheButtonIs16By16AndDrawsOnlyItsEdge) {
    // Two ways to have no picture: 0 names no resource at all, while Missing is an id for which
    // the loader returns an empty bitmap. Both must end in the same button.
    for (int resource : {0, Missing}) {
        SCOPED_TRACE(resource);
        DrCButton b(&owner, Command, resource, 40, 10, 78);
        EXPECT_EQ(b.rectInParent(), (plat::Rect{40, 10, 56, 26}));
        EXPECT_EQ(b.faceDc(0), nullptr);
        // Asks for the background to be erased as well, since the inside is compared with the
        // system's button face colour below.
        b.invalidate(true);
        const plat::Bitmap p = painted(b);
        EXPECT_EQ(p.pixel(0, 0), DrCButtonLightEdge);
        EXPECT_EQ(p.pixel(15, 15), 0u);
        const plat::Colorref face = plat::sysColor(plat::ColorBtnFace);
        // The edge takes rows and columns 0 and 15, so 1 to 14 is the whole inside.
        for (int y = 1; y < 15; ++y)
            for (int x = 1; x < 15; ++x)
                ASSERT_EQ(p.pixel(x, y), face) << x << "," << y;
    }
}

TEST_F(Buttons, FacesFromTheCallerAndTheFaceNumbersOutOfRange) {
    // The contexts belong to the test and are declared outside the inner block, so they are still
    // there to be checked after the button is destroyed.
    plat::Dc face(plat::Bitmap(20, 8));
    plat::Dc greyed(plat::Bitmap(20, 8));
    {
        DrCButton b(&owner, Command, 0, 0, 40, 79, &face, &greyed);
        // The size follows the caller's face in the same way as a resource: 20 + 2 by 8 + 2.
        EXPECT_EQ(b.width(), 22);
        EXPECT_EQ(b.height(), 10);
        EXPECT_EQ(b.faceDc(0), &face);
        EXPECT_EQ(b.greyedDc(), &greyed);
        // Neither call may change anything: face 0 keeps the caller's context, and 5 is beyond the
        // last face number, which is 4.
        b.setFaceBitmap(0, BlueFace);
        b.setFaceBitmap(5, BlueFace);
        EXPECT_EQ(b.faceDc(0), &face);
        EXPECT_EQ(b.faceDc(5), nullptr);
        // Face 3 was not given a picture and face 5 does not exist; both requests leave the
        // current face at 0.
        b.showFace(3); // missing
        b.showFace(5);
        EXPECT_EQ(b.currentFace(), 0);
        // Here the face comes from a context instead of a resource id, and 4 is still accepted.
        b.setFaceBitmap(4, 0, &greyed);
        b.showFace(4);
        EXPECT_EQ(b.currentFace(), 4);
    }
    // The caller's contexts outlive the button untouched.
    EXPECT_EQ(face.bitmap().width(), 20);
}

TEST_F(Buttons, ColouredButtonsAnswerTheControlColourWithTheirBrush) {
    const plat::Brush brush = plat::solidBrush(0x00336699);
    CButtonColor push(&brush, 0x000000FF);
    EXPECT_EQ(push.page, -100);
    // The background colour is taken from the brush, and onCtlColor later puts it into the context
    // together with the text colour.
    EXPECT_EQ(push.backgroundColour, 0x00336699u);
    plat::Dc dc(plat::Bitmap(4, 4));
    EXPECT_EQ(push.onCtlColor(&dc, 0), &brush);
    EXPECT_EQ(dc.textColor(), 0x000000FFu);
    EXPECT_EQ(dc.bkColor(), 0x00336699u);
    // Without a brush there is no colour to read, so the agreed substitute value is stored.
    push.setColors(nullptr, 0);
    EXPECT_EQ(push.backgroundColour, UnreadableBrushColor);

    CStaticColor label(&brush, 0x00FFFFFF);
    plat::CreateParams p;
    p.title = "label";
    p.style = plat::WsChild | plat::WsVisible;
    p.rect = {0, 60, 80, 80};
    p.parent = &owner;
    ASSERT_TRUE(label.create(p));
    label.updateWindow();
    // This pixel near the top right corner of the 80 x 20 label must show the brush. The ink count
    // after it proves that the caption was drawn as well, not just the background.
    EXPECT_EQ(label.backingStore().pixel(78, 1), 0x00336699u);
    EXPECT_GT(inkCount(label.backingStore(), 0x00336699u), 0);
}

// A coloured button and a coloured static text draw the caption "&Boot" as
// "Boot" (with, as the style's menus do, a line under the "B"): the marker is
// never painted.
TEST_F(Buttons, CaptionsOfColouredButtonsAndStaticTextsDoNotShowTheirMarker) {
    const plat::Brush brush = plat::solidBrush(0x00E0E0E0);
    // Makes a button, returns its picture and destroys it, so the marked and the plain button are
    // not on the owner together. EXPECT is used because ASSERT returns without a value, which a
    // lambda that returns a picture cannot do.
    const auto button = [&](const char* caption) {
        auto b = std::make_unique<CButtonColor>(&brush, 0);
        plat::CreateParams p;
        p.title = caption;
        p.style = plat::WsChild | plat::WsVisible;
        p.rect = {0, 0, 80, 22};
        p.parent = &owner;
        EXPECT_TRUE(b->create(p, plat::Button::Push));
        return b->grab();
    };
    const auto label = [&](const char* caption) {
        CStaticColor l(&brush, 0);
        plat::CreateParams p;
        p.title = caption;
        p.style = plat::WsChild | plat::WsVisible;
        p.rect = {0, 30, 80, 50};
        p.parent = &owner;
        EXPECT_TRUE(l.create(p));
        l.updateWindow();
        return l.backingStore();
    };
    // Measured on a scratch context; the width of the "B" limits how long the line under it may
    // be.
    const plat::Size letter = plat::Dc(plat::Bitmap(1, 1)).textExtent("B");
    for (const bool isButton : {true, false}) {
        SCOPED_TRACE(isButton ? "button" : "static text");
        const plat::Bitmap marked = isButton ? button("&Boot") : label("&Boot");
        const plat::Bitmap plain = isButton ? button("Boot") : label("Boot");
        ASSERT_EQ(marked.width(), plain.width());
        ASSERT_GT(inkCount(plain, 0x00E0E0E0), 0);
        // The bounds start inside out, left at the width and right at -1, so the first differing
        // pixel sets both. If no pixel differs they keep these values, which is why they are
        // checked only when rows is above 0.
        int rows = 0, left = plain.width(), right = -1;
        for (int y = 0; y < plain.height(); ++y) {
            bool differs = false;
            for (int x = 0; x < plain.width(); ++x)
                if (marked.pixel(x, y) != plain.pixel(x, y)) {
                    differs = true;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            rows += differs ? 1 : 0;
        }
        // The pictures may differ only by the line under the letter, so two rows at most. A
        // painted marker would push the text to the right and change many rows.
        EXPECT_LE(rows, 2);
        if (rows > 0) {
            // The differing pixels may also reach no further across than the "B", with one pixel
            // to spare.
            EXPECT_LE(right - left, letter.cx + 1);
        }
    }
}

} // namespace
