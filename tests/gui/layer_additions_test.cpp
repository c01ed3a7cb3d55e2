// The window layer's small services (client/screen points, cursor shapes,
// edit selection, control fonts, the push-button colour hook, the enabled
// state, the one resource-bitmap loader) and the toolkit windows built on them.
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/gui/controls.h"
#include "platform/gui/window.h"
#include "toolkit/ui/drawn_buttons.h"
#include "toolkit/ui/drawn_dialog.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/toolkit_init.h"
#include "toolkit/ui/window_state.h"

namespace {

// Drives the window layer and the toolkit on real Qt widgets and checks both sides: the answer the
// layer gives, and what the Qt widget beneath it reports or paints. Every test starts from the
// fixture's top window, and children, owned windows and dialogs are made under it as locals of the
// test. Input comes in as QTest clicks or as messages sent straight to a window, and colours are
// judged on grabbed bitmaps or the backing store. The bitmap loader is shared by the whole
// program, so the fixture takes it out again after each test.
constexpr plat::Colorref DialogGrey = plat::rgb(212, 208, 200);

// The default style shows the window as it is created, so no test has to call show. A caller that
// needs another kind of window, such as the owned popup below, passes its own style.
plat::CreateParams layerFrame(const char* title, plat::Rect r,
                              uint32_t style = plat::WsOverlappedWindow | plat::WsVisible) {
    plat::CreateParams p;
    p.title = title;
    p.rect = r;
    p.style = style;
    return p;
}

// The character cell of a font, which the dialog font's height gives.
int cellHeight(const QFont& f) {
    const QFontMetrics m(f);
    return m.ascent() + m.descent();
}

// The rectangle holds edges in the parent's client area, not a size: {10, 10, 130, 50} makes a
// window of 120 by 40 whose last pixel is (119, 39). The id stays 0 where a test does not look at
// commands.
plat::CreateParams child(plat::Window* parent, plat::Rect r, const char* title = "", int id = 0) {
    plat::CreateParams p;
    p.title = title;
    p.rect = r;
    p.style = plat::WsChild | plat::WsVisible;
    p.parent = parent;
    p.controlId = id;
    return p;
}

class EnableRecorder : public plat::Window {
  public:
    // Destroyed here, while windowProc still resolves to this class; by the time the base
    // destructor runs, the override is out of reach.
    ~EnableRecorder() override { destroy(); }
    plat::LResult windowProc(unsigned msg, plat::WParam w, plat::LParam l) override {
        // The parameter is 1 for enabled and 0 for disabled. The message still goes on to the
        // default handling, so recording changes nothing about the window.
        if (msg == plat::WmEnable) got.push_back(w);
        return defWindowProc(msg, w, l);
    }
    std::vector<plat::WParam> got;
};

struct Layer : ::testing::Test {
    void SetUp() override {
        initToolkit();
        // A fatal failure here makes gtest skip the test body, so the tests can use top without
        // checking it.
        ASSERT_TRUE(top.create(layerFrame("top", {100, 120, 500, 420})));
        plat::processEvents();
    }
    // Without this a loader set by one test would stay for the next, and the check that no loader
    // gives a null bitmap would depend on the order of the tests.
    void TearDown() override { setBitmapResourceLoader(nullptr); }
    // A member of the fixture, so it outlives the children and dialogs that the test bodies keep
    // as locals under it.
    EnableRecorder top;
};

TEST_F(Layer, ClientAndScreenPointsConvertBothWays) {
    plat::Window kid;
    ASSERT_TRUE(kid.create(child(&top, {30, 40, 130, 90})));
    // The expected points start from Qt's own mapping, not from the 100, 120 asked for, because a
    // frame or the window manager can shift the client area. The child sits at (30, 40), so its
    // (1, 2) is the origin plus (31, 42) and its (-5, -6) is the origin plus (25, 34).
    QPoint origin = top.widget()->mapToGlobal(QPoint(0, 0));
    struct Case {
        const char* name;
        plat::Window* w;
        plat::Point in, screen;
    };
    const Case cases[] = {
        {"top origin", &top, {0, 0}, {origin.x(), origin.y()}},
        {"top inside", &top, {7, 9}, {origin.x() + 7, origin.y() + 9}},
        {"child", &kid, {1, 2}, {origin.x() + 31, origin.y() + 42}},
        {"child negative", &kid, {-5, -6}, {origin.x() + 25, origin.y() + 34}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::Point p = c.in;
        ASSERT_TRUE(c.w->clientToScreen(p));
        EXPECT_EQ(p, c.screen);
        ASSERT_TRUE(c.w->screenToClient(p));
        EXPECT_EQ(p, c.in);
    }
    // With the window gone both conversions must report failure and leave the point as it was.
    kid.destroy();
    plat::Point p{3, 4};
    EXPECT_FALSE(kid.clientToScreen(p));
    EXPECT_FALSE(kid.screenToClient(p));
    EXPECT_EQ(p, (plat::Point{3, 4})); // untouched
}

TEST_F(Layer, CursorShapeIsShownAndKept) {
    EXPECT_EQ(top.cursorShape(), plat::CursorShape::Arrow);
    struct Case {
        plat::CursorShape shape;
        Qt::CursorShape qt;
    };
    // Arrow stands among the others, not just at the start, so going back to it from another shape
    // is tested too.
    const Case cases[] = {{plat::CursorShape::IBeam, Qt::IBeamCursor},
                          {plat::CursorShape::Wait, Qt::WaitCursor},
                          {plat::CursorShape::Cross, Qt::CrossCursor},
                          {plat::CursorShape::SizeWE, Qt::SizeHorCursor},
                          {plat::CursorShape::SizeNS, Qt::SizeVerCursor},
                          {plat::CursorShape::Arrow, Qt::ArrowCursor},
                          {plat::CursorShape::PointingHand, Qt::PointingHandCursor},
                          {plat::CursorShape::OpenHand, Qt::OpenHandCursor},
                          {plat::CursorShape::ClosedHand, Qt::ClosedHandCursor}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.shape));
        top.setCursorShape(c.shape);
        EXPECT_EQ(top.cursorShape(), c.shape);
        EXPECT_EQ(top.widget()->cursor().shape(), c.qt);
    }
    // A shape set before the window exists is the one it starts with.
    plat::Window later;
    later.setCursorShape(plat::CursorShape::IBeam);
    ASSERT_TRUE(later.create(child(&top, {0, 0, 20, 20})));
    EXPECT_EQ(later.widget()->cursor().shape(), Qt::IBeamCursor);
}

TEST_F(Layer, EditSelectsAllItsText) {
    for (bool multi : {false, true}) {
        SCOPED_TRACE(multi ? "multi-line" : "single line");
        plat::Edit e;
        ASSERT_TRUE(e.create(child(&top, {5, 5, 200, 60}), multi));
        e.setText("pos_err limit");
        e.selectAll();
        // The two kinds are backed by different Qt classes, each with its own way to read the
        // selection. The text is a single line because QPlainTextEdit's cursor returns line breaks
        // as a separator character, which would spoil a direct comparison.
        QString selected = multi ? qobject_cast<QPlainTextEdit*>(e.widget())->textCursor().selectedText()
                                 : qobject_cast<QLineEdit*>(e.widget())->selectedText();
        EXPECT_EQ(selected, QString("pos_err limit"));
    }
    plat::Edit gone;
    gone.selectAll(); // no window: nothing happens
}

TEST_F(Layer, ButtonsAndEditsTakeTheLayersFont) {
    plat::Button b;
    plat::Edit e;
    ASSERT_TRUE(b.create(child(&top, {5, 5, 100, 30}, "Go"), plat::Button::Push));
    ASSERT_TRUE(e.create(child(&top, {5, 40, 100, 60})));
    for (plat::Control* c : {static_cast<plat::Control*>(&b), static_cast<plat::Control*>(&e)}) {
        c->setFont(dialogFont());
        QFont f = c->widget()->font();
        EXPECT_EQ(QFontInfo(f).family(), QString("Liberation Sans")); // drawn for Arial
        EXPECT_EQ(cellHeight(f), 15);
        // 500 lies between normal (400) and bold (700), so this also shows that the weight is
        // passed on and not rounded to one of those two.
        EXPECT_EQ(f.weight(), QFont::Weight(500));
    }
}

// A check box drawn as a push button: its caption has the whole face, and a
// click holds it in until the next.
TEST_F(Layer, APushCheckButtonIsHeldInWhileChecked) {
    plat::Button b;
    ASSERT_TRUE(b.create(child(&top, {5, 5, 27, 27}, "1"), plat::Button::PushCheck));
    // The cast gives null if the button is backed by another widget class, and the assertion then
    // ends the test before the pointer is used.
    auto* face = qobject_cast<QPushButton*>(b.widget());
    ASSERT_NE(face, nullptr);
    EXPECT_FALSE(b.isChecked());
    // Without a position QTest clicks the centre of the widget.
    QTest::mouseClick(face, Qt::LeftButton);
    EXPECT_TRUE(b.isChecked());
    EXPECT_TRUE(face->isChecked()); // drawn held in
    QTest::mouseClick(face, Qt::LeftButton);
    EXPECT_FALSE(b.isChecked());
    // Setting the state from code has to reach the Qt widget as well, not just clicks.
    b.setChecked(true);
    EXPECT_TRUE(face->isChecked());
}

// A check box or radio button takes a click anywhere on its rectangle, also
// right of its caption, where a layout often leaves it room.
TEST_F(Layer, CheckBoxesAndRadioButtonsTakeAClickBesideTheirCaptions) {
    for (plat::Button::Kind kind : {plat::Button::Check, plat::Button::Radio}) {
        SCOPED_TRACE(kind);
        plat::Button b;
        ASSERT_TRUE(b.create(child(&top, {5, 40, 205, 60}, "Go"), kind));
        // The button is 200 by 20 and the point is in its own coordinates, so (190, 10) lies ten
        // pixels from the right edge, far past the end of a caption as short as "Go".
        QTest::mouseClick(b.widget(), Qt::LeftButton, {}, QPoint(190, 10));
        EXPECT_TRUE(b.isChecked());
    }
}

// A push button whose hook answers red text on a blue face, or nothing.
class HookedButton : public plat::Button {
  public:
    ~HookedButton() override { destroy(); }
    // Called while the button paints. The text colour is set on the given dc and the face is the
    // returned brush, which must stay valid after the return; here it is a member and lives as
    // long as the button. Null asks for the default look, and then the dc is left alone.
    const plat::Brush* onCtlColor(plat::Dc* dc, int kind) override {
        kinds.push_back(kind);
        if (!answer) return nullptr;
        dc->setTextColor(plat::rgb(255, 0, 0));
        return &face;
    }
    bool answer = true;
    plat::Brush face = plat::solidBrush(plat::rgb(0, 0, 255));
    std::vector<int> kinds;
};

// Share of the pixels within `tolerance` of `c` in each channel.
double shareNear(const plat::Bitmap& b, plat::Colorref c, int tolerance) {
    int n = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            plat::Colorref p = b.pixel(x, y);
            // The casts keep the differences signed, so a darker channel minus a lighter one
            // cannot wrap round. A tolerance of 0 counts exact matches and leaves out the blended
            // pixels at the edges of letters.
            n += std::abs(int(plat::redOf(p)) - int(plat::redOf(c))) <= tolerance &&
                 std::abs(int(plat::greenOf(p)) - int(plat::greenOf(c))) <= tolerance &&
                 std::abs(int(plat::blueOf(p)) - int(plat::blueOf(c))) <= tolerance;
        }
    // An empty bitmap gives 0.0 / 0, which is not a number, so the comparisons in these tests fail
    // on it instead of passing by accident.
    return double(n) / (b.width() * b.height());
}

TEST_F(Layer, APushButtonShowsTheColoursItsHookAnswers) {
    HookedButton b;
    ASSERT_TRUE(b.create(child(&top, {10, 10, 130, 50}, "MMMMMM"), plat::Button::Push));
    // Large bold letters have strokes wide enough to hold pixels of the pure text colour, which
    // the exact match below needs.
    b.setFont(plat::Font{"Arial", 20, 700, false});
    // Grabbing makes the button paint, so the hook must have been asked by the time this returns.
    plat::Bitmap shot = b.grab();
    ASSERT_FALSE(b.kinds.empty());
    EXPECT_EQ(b.kinds.back(), plat::CtlColorBtn);
    ASSERT_TRUE(shot.save((std::filesystem::path(KESTRA_TEST_OUTPUT_DIR) / "hooked_button.png").string()));
    // The button has 120 * 40 = 4800 pixels: more than 2400 must be pure blue and more than 96
    // pure red.
    EXPECT_GT(shareNear(shot, plat::rgb(0, 0, 255), 0), 0.5);             // the face
    EXPECT_GT(shareNear(shot, plat::rgb(255, 0, 0), 0), 0.02);            // the text
    EXPECT_EQ(shot.pixel(0, 0), plat::sysColor(plat::ColorBtnHighlight)); // raised edge
    EXPECT_EQ(shot.pixel(119, 39), plat::sysColor(plat::Color3dDkShadow));
    b.enable(false);
    // The hook still answers red, but a disabled button must draw its caption in the system's grey
    // and leave no red pixel.
    EXPECT_GT(shareNear(b.grab(), plat::sysColor(plat::ColorGrayText), 0), 0.02);
    EXPECT_EQ(shareNear(b.grab(), plat::rgb(255, 0, 0), 0), 0.0);

    b.answer = false; // no answer: the default look again
    plat::Bitmap plain = b.grab();
    // The wide tolerance makes this check stricter, since shades near the hook's blue and red
    // count as left over too.
    EXPECT_LT(shareNear(plain, plat::rgb(0, 0, 255), 60), 0.05);
    EXPECT_LT(shareNear(plain, plat::rgb(255, 0, 0), 60), 0.01);
}

TEST_F(Layer, ColouredButtonRepaintsWithNewColours) {
    plat::Brush green = plat::solidBrush(plat::rgb(0, 160, 0));
    plat::Brush yellow = plat::solidBrush(plat::rgb(255, 255, 0));
    // The button gets the brushes by address. They are declared before it and so destroyed after
    // it, which keeps the pointers valid for its whole life.
    CButtonColor b(&green, plat::rgb(255, 255, 255));
    ASSERT_TRUE(b.create(child(&top, {10, 10, 130, 50}, "Run"), plat::Button::Push));
    EXPECT_GT(shareNear(b.grab(), green.color, 0), 0.5);
    // Text colour 0 is black. No explicit repaint is asked for: the next grab must already show
    // the new face.
    b.setColors(&yellow, 0);
    EXPECT_GT(shareNear(b.grab(), yellow.color, 0), 0.5);
    b.destroy();
}

TEST_F(Layer, EnabledStateIsTheWindowsOwnAndReportsChanges) {
    plat::Window kid;
    ASSERT_TRUE(kid.create(child(&top, {0, 0, 50, 50})));
    EXPECT_TRUE(top.isEnabled());
    top.enable(false);
    top.enable(false); // no change, no message
    EXPECT_FALSE(top.isEnabled());
    // Qt's own isEnabled would answer false here, because a Qt child counts as disabled along with
    // its parent.
    EXPECT_TRUE(kid.isEnabled()); // under a disabled parent, still its own state
    top.enable(true);
    EXPECT_TRUE(top.isEnabled());
    // Three calls, two messages: the repeated disable sends none, and creating the window sent
    // none either.
    EXPECT_EQ(top.got, (std::vector<plat::WParam>{0, 1}));
    kid.destroy();
    EXPECT_FALSE(kid.isEnabled());
}

TEST_F(Layer, OwnedWindowsKeepTheirOwnStateWhenTheOwnerIsDisabled) {
    plat::CreateParams p =
        layerFrame("owned", {150, 150, 300, 300}, plat::WsPopup | plat::WsCaption | plat::WsVisible);
    p.parent = &top;
    plat::Window before, after;
    ASSERT_TRUE(before.create(p));
    top.enable(false);
    ASSERT_TRUE(after.create(p)); // made while the owner is disabled
    // One window existed when the owner was disabled and the other was made afterwards, so both
    // ways of inheriting the disabled state are covered. The layer's answer and the Qt widget's
    // are checked apart, as they could differ.
    for (plat::Window* w : {&before, &after}) {
        EXPECT_TRUE(w->isEnabled());
        EXPECT_TRUE(w->widget()->isEnabled()); // input reaches it
    }
    top.enable(true);
    EXPECT_TRUE(before.widget()->isEnabled());
}

TEST_F(Layer, AModalRunEndsWithItsCodeOrWhenTheWindowGoes) {
    plat::Window never;
    EXPECT_EQ(never.runModal(), -1);

    // The code is kept until a run picks it up, and just once: the next run below waits for its
    // own endModal and returns 9, not 4.
    top.endModal(4); // ended before the run: the run returns at once
    EXPECT_EQ(top.runModal(), 4);

    bool inside = false;
    // A zero timer fires when events are next processed, which is inside the loop of the run
    // started below. That is how code gets to run while runModal has not yet returned.
    QTimer::singleShot(0, [&] {
        inside = top.inModal();
        EXPECT_EQ(top.runModal(), -1); // one run at a time
        top.endModal(9);
    });
    EXPECT_EQ(top.runModal(), 9);
    EXPECT_TRUE(inside);
    EXPECT_FALSE(top.inModal());

    plat::Window kid;
    ASSERT_TRUE(kid.create(child(&top, {0, 0, 50, 50})));
    // Destroying the window must end its run, with -1 because no code was given; otherwise the
    // call would never return.
    QTimer::singleShot(0, [&] { kid.destroy(); });
    EXPECT_EQ(kid.runModal(), -1);
}

constexpr int PictureId = 301;
constexpr plat::Colorref PictureColour = plat::rgb(0, 128, 255);

plat::Bitmap testResources(int id) {
    // An unknown id gives a null bitmap, which callers take to mean that there is no such picture.
    if (id != PictureId) return {};
    plat::Bitmap b(32, 32);
    b.fill(PictureColour);
    return b;
}

TEST_F(Layer, ResourceBitmapsComeFromTheOneLoader) {
    EXPECT_TRUE(loadBitmapResource(PictureId).isNull()); // no loader yet
    setBitmapResourceLoader(testResources);
    struct Case {
        int id;
        bool found;
    };
    const Case cases[] = {{PictureId, true}, {0, false}, {302, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(!loadBitmapResource(c.id).isNull(), c.found);
    }
    // The dialog's picture and a button's face load through it.
    BaseDLG dlg(&top, DialogGrey);
    dlg.bitmapResource = PictureId;
    ASSERT_TRUE(dlg.Create(layerFrame("picture", {150, 150, 400, 300})));
    dlg.updateWindow();
    // Five pixels inside the picture's corner shows the picture, and two pixels outside it shows
    // the dialog's background, which fixes where the corner is.
    EXPECT_EQ(dlg.backingStore().pixel(DialogBitmapX + 5, DialogBitmapY + 5), PictureColour);
    EXPECT_EQ(dlg.backingStore().pixel(DialogBitmapX - 2, DialogBitmapY - 2), DialogGrey);
    DrCButton face(&top, 5000, PictureId, 10, 10, 77);
    // The button takes its size from the picture: 32 pixels across plus 2 more.
    EXPECT_EQ(face.width(), 34);
}

// ---- the toolkit on these services ----

TEST_F(Layer, AListShowsAtItsPlacementInTheOwnersClientArea) {
    ListBox list(0, 10, ListLightBlue, 140);
    ASSERT_TRUE(list.create("lbwin", {20, 30, 180, 130}, &top, 7024));
    list.showAtOwner();
    plat::Point origin;
    // Turns the client area's corner into screen coordinates, which windowRect uses too. The list
    // was placed at (20, 30) in the client area, so it must appear that far from this point.
    ASSERT_TRUE(top.clientToScreen(origin));
    plat::Rect r = list.windowRect();
    EXPECT_EQ(r.left, origin.x + 20);
    EXPECT_EQ(r.top, origin.y + 30);
}

TEST_F(Layer, ADisabledBitmapButtonLetsGoOfItsPress) {
    DrCButton b(&top, 5000, 0, 10, 10, 77);
    // The press is sent as a message, so no real mouse is needed. It gives the button the capture,
    // and if disabling did not release that, mouse input would stay tied to a button that cannot
    // act on it.
    b.sendMessage(plat::WmLButtonDown, plat::MkLButton, 0);
    EXPECT_EQ(plat::Window::capture(), &b);
    b.enable(false);
    EXPECT_FALSE(b.isEnabled());
    EXPECT_EQ(plat::Window::capture(), nullptr);
    b.enable(true);
    EXPECT_TRUE(b.isEnabled());
}

TEST_F(Layer, DialogButtonsCarryTheDialogFont) {
    DLG dlg(&top, DialogGrey);
    ASSERT_TRUE(dlg.Create(layerFrame("buttons", {150, 150, 500, 300})));
    ASSERT_EQ(dlg.addPushButton(0, "Go", {5, 5, 80, 30}, 1100), 0);
    DLG_BGCOLOR coloured(&top, DialogGrey);
    ASSERT_TRUE(coloured.Create(layerFrame("coloured", {150, 150, 500, 300})));
    ASSERT_EQ(coloured.addButton(0, 0, "Go", plat::WsChild | plat::WsVisible, {5, 5, 80, 30}, nullptr, 1100),
              0);
    // The two dialogs create their buttons through different calls, so the font is checked on one
    // of each.
    for (plat::Window* b :
         {static_cast<plat::Window*>(dlg.button(0)), static_cast<plat::Window*>(coloured.button(0))}) {
        EXPECT_EQ(QFontInfo(b->widget()->font()).family(), QString("Liberation Sans"));
        EXPECT_EQ(cellHeight(b->widget()->font()), 15);
    }
}

TEST_F(Layer, TheRenameDialogStartsWithTheWholeTitleSelected) {
    // The title has to be set before the dialog is made, because the dialog fills its field from
    // the owner's text.
    top.setText("Axis 3 scope");
    char buffer[40] = {};
    RnemaeDlg dlg(&top, 9, buffer, sizeof buffer, DialogGrey);
    ASSERT_TRUE(dlg.Create(layerFrame("Rename", {150, 150, 560, 260})));
    auto* line = qobject_cast<QLineEdit*>(dlg.edit()->widget());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->selectedText(), QString("Axis 3 scope"));
    EXPECT_EQ(cellHeight(dlg.button(1)->widget()->font()), 15);
}

TEST_F(Layer, DialogCursorIsTheIBeamOverAVisibleField) {
    BaseDLG dlg(&top, DialogGrey);
    ASSERT_TRUE(dlg.Create(layerFrame("fields", {150, 150, 500, 300})));
    auto shown = std::make_unique<TextButton>(&dlg, 0, 0, 0, plat::rgb(255, 255, 255));
    shown->place(100, 20, 250, 20 + DialogFieldHeight, true);
    auto hidden = std::make_unique<TextButton>(&dlg, 0, 0, 0, plat::rgb(255, 255, 255));
    hidden->place(100, 60, 250, 60 + DialogFieldHeight, false);
    // The dialog takes ownership, and both local pointers are null from here on.
    dlg.addField(std::move(shown));
    dlg.addField(std::move(hidden));
    struct Case {
        const char* name;
        unsigned msg;
        int x, y;
        plat::CursorShape want;
    };
    // The wanted shapes alternate, so each message has to change the cursor and a shape left over
    // from the case before fails. The hidden field covers (110, 65), which shows that hidden
    // fields are passed over.
    const Case cases[] = {
        {"move over field", plat::WmMouseMove, 110, 25, plat::CursorShape::IBeam},
        {"move beside", plat::WmMouseMove, 90, 25, plat::CursorShape::Arrow},
        {"press over field", plat::WmLButtonDown, 120, 30, plat::CursorShape::IBeam},
        {"right button below", plat::WmRButtonDown, 120, 45, plat::CursorShape::Arrow},
        {"double click on field", plat::WmLButtonDblClk, 105, 21, plat::CursorShape::IBeam},
        {"over a hidden field", plat::WmMouseMove, 110, 65, plat::CursorShape::Arrow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dlg.sendMessage(c.msg, 0, plat::makeLParam(c.x, c.y));
        EXPECT_EQ(dlg.cursorShape(), c.want);
    }
}

TEST_F(Layer, AMiniFrameDialogIsAToolWindow) {
    for (DialogFrame f : {DialogFrame::Frame, DialogFrame::MiniFrame}) {
        SCOPED_TRACE(static_cast<int>(f));
        BaseDLG dlg(&top, DialogGrey, f);
        ASSERT_TRUE(dlg.Create(layerFrame("plot settings", {150, 150, 400, 300})));
        // Comparing two truth values tests both directions: the mini frame must be a tool window
        // and the ordinary frame must not.
        EXPECT_EQ(dlg.widget()->windowType() == Qt::Tool, f == DialogFrame::MiniFrame);
    }
}

} // namespace
