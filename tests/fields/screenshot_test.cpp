// One window of entry fields and bitmap buttons in their states, saved as
// fields_and_buttons.png under the test output folder for review.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fields_support.h"
#include "toolkit/ui/drawing.h"
#include "toolkit/ui/drawn_buttons.h"
#include "toolkit/ui/text_button.h"

namespace {

constexpr plat::Colorref WindowBg = 0x00E0E0E0;

// Draws a solid arrowhead pointing left: column 6 + k is 2k + 1 pixels high around row 7, so it
// grows from one pixel at (6, 7) to rows 2 to 12 at column 11. Id 1 gets one ink and every other
// id the second.
plat::Bitmap arrowFace(int id) {
    plat::Bitmap b(20, 16);
    b.fill(0x00C0C0C0);
    const plat::Colorref ink = id == 1 ? 0x00008000 : 0x000000C0;
    for (int k = 0; k < 6; ++k)
        for (int y = 8 - k; y <= 8 + k; ++y)
            b.setPixel(6 + k, y - 1, ink);
    return b;
}

class FieldWindow : public fieldtest::OwnerWindow {
  public:
    // The fields are painted here, into the window's own device context, so the background has to
    // go down first. Other messages pass on to the recording base class.
    plat::LResult windowProc(unsigned msg, plat::WParam w, plat::LParam l) override {
        if (msg != plat::WmPaint) return OwnerWindow::windowProc(msg, w, l);
        plat::PaintDc dc(*this);
        fillRectColor(&dc, 0, 0, 402, 302, WindowBg);
        for (auto& f : fields)
            f->draw(&dc, true);
        return 0;
    }
    // Held by pointer so that the references handed out by add stay valid when the vector grows.
    std::vector<std::unique_ptr<TextButton>> fields;
};

TEST(Screenshot, FieldsAndButtons) {
    plat::ensureGuiApp();
    initToolkit();
    setBitmapResourceLoader(arrowFace);
    // Declared before the buttons, so it is destroyed after them and their parent pointer stays
    // good.
    FieldWindow w;
    auto add = [&](const std::string& text, int y) -> TextButton& {
        w.fields.push_back(std::make_unique<TextButton>(&w, 0, 6024, 6025, 0x00FFFFFF));
        TextButton& f = *w.fields.back();
        f.editBackground = 0x0096FAFF;
        f.place(10, y, 200, y + 18, true);
        f.setText(text);
        return f;
    };
    add("plain field", 10);
    TextButton& editing = add("pos_err*2 being edited", 35);
    // The click lands inside this field, which starts at (10, 35), and the typed character starts
    // the edit state. The selection is set by hand afterwards because typing would replace one
    // that already stood.
    editing.onClick(20, 40);
    editing.onKey('!', false, false);
    editing.selectionAnchor = 2;
    editing.selectionEnd = 8;
    TextButton& scrolled = add("a long text that runs past the view on both sides", 60);
    // 49 characters in 21 visible columns: starting at 10 leaves text hidden on both sides, so
    // both arrows show.
    scrolled.firstVisible = 10;
    add("disabled", 85).enabled = 0;
    TextButton& grouped = add("1234567890", 110);
    grouped.digitGrouping = 1;

    DrCButton raised(&w, 5000, 1, 220, 10, 1);
    DrCButton pressed(&w, 5002, 1, 250, 10, 2);
    pressed.setState(1);
    DrCButton greyed(&w, 5004, 2, 280, 10, 3);
    greyed.enable(false);
    DrCButton plain(&w, 5006, 0, 310, 10, 4);

    w.moveWindow({0, 0, 360, 140});
    w.show(plat::SwShow);
    w.invalidate(false);
    w.updateWindow();
    // Paints each button before the grab, so the image does not depend on paint messages still
    // waiting.
    for (DrCButton* b : {&raised, &pressed, &greyed, &plain})
        b->updateWindow();
    const plat::Bitmap shot = w.grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(fieldtest::outputPath("fields_and_buttons.png")));
    // The disabled field's background and the pressed button's dark top-left edge.
    EXPECT_EQ(shot.pixel(100, 95), 0x00C8C8C8u);
    EXPECT_EQ(shot.pixel(250, 10), 0u);
    setBitmapResourceLoader(nullptr);
}

} // namespace
