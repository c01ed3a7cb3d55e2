// toolkit_gallery: one widget-container window showing one of every drawn
// item and control of the toolkit, for reviewing their look together. Run
// offscreen it saves the window's picture to the path given as its argument
// and exits; 0 on success, 1 when the window or the picture fails.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "platform/gui/window.h"
#include "toolkit/ui/base_wnd.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/text_window.h"
#include "toolkit/ui/toolkit_init.h"
#include "toolkit/ui/window_state.h"

namespace {

// Face goes to the window's constructor and again to labels, gauge and bars as their background,
// so a change here keeps them matching.
constexpr plat::Colorref Face = plat::rgb(212, 208, 200);
constexpr plat::Colorref Navy = plat::rgb(0, 0, 128);
constexpr plat::Colorref White = plat::rgb(255, 255, 255);
constexpr plat::Colorref Black = plat::rgb(0, 0, 0);
// These ids are passed to addBitmapButton and addImage and come back to galleryBitmap, which needs
// a branch for each id in use.
constexpr int ButtonFace = 1;
constexpr int PictureImage = 2;

// Placeholder art for the two resource bitmaps the gallery uses.
plat::Bitmap galleryBitmap(int id) {
    if (id == ButtonFace) {
        plat::Bitmap b(22, 22);
        plat::Dc dc(b);
        dc.fillRect({0, 0, 22, 22}, plat::rgb(230, 230, 230));
        dc.selectPen(plat::Pen{plat::PsSolid, 1, plat::rgb(0, 120, 0)});
        dc.selectBrush(plat::solidBrush(plat::rgb(60, 200, 60)));
        const plat::Point play[] = {{6, 4}, {17, 11}, {6, 18}};
        dc.polygon(play);
        return b;
    }
    if (id == PictureImage) {
        plat::Bitmap b(72, 48);
        // The factors keep each channel within 0 to 255 at this size: at x = 71, y = 47 red is
        // 182, green 231 and blue 78. A larger bitmap needs smaller factors.
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 72; ++x)
                b.setPixel(x, y, plat::rgb(40 + 2 * x, 90 + y * 3, 220 - 2 * x));
        // The zigzag is drawn after the pixel loop, which would otherwise paint over it.
        plat::Dc dc(b);
        dc.selectPen(plat::Pen{plat::PsSolid, 2, White});
        dc.moveTo(4, 40);
        dc.lineTo(24, 14);
        dc.lineTo(40, 30);
        dc.lineTo(68, 6);
        return b;
    }
    // Any other id gives a default-constructed bitmap, with no message.
    return {};
}

// A text window for output only: the caret, key, command line, size and focus handlers are
// overridden with empty bodies, so it just shows what console() prints into it.
class Console : public TextWindow {
  public:
    Console() : TextWindow(50, 8, 12, Black, 60) {}
    // Destroying the window here, while the object is still a Console, lets virtual calls made
    // during the teardown reach these overrides. Once the base destructor runs they no longer
    // would.
    ~Console() override { destroy(); }
    void createCaret(int) override {}
    int placeCaret() override { return 0; }
    void onExtKey(int) override {}
    void onChar(int) override {}
    void onKeyUp() override {}
    void onCommandLine() override {}
    void onSize() override {}
    void onFocus() override {}
};

// The window under display. Call make() first, build() only if it returned true, and
// openDropList() after build(), because it needs the field index that fields() stores. Each
// private method fills one framed area at fixed client coordinates.
class Gallery : public baseWnd {
  public:
    Gallery() : baseWnd(Face) {}
    // The destructor body runs before the members are destroyed, so the window goes while the
    // console, the list and the custom brush still exist.
    ~Gallery() override { destroy(); }

    bool make() {
        plat::CreateParams p;
        p.title = "toolkit gallery";
        p.style = plat::WsOverlappedWindow;
        p.rect = {0, 0, 920, 700};
        if (!create(p)) return false;
        // The layout reaches x = 890 and y = 660 in client coordinates, so the client area is set
        // explicitly instead of relying on what the frame leaves of 920 by 700.
        setClientSize(this, 900, 670, false);
        return true;
    }
    void build() {
        labelsAndLamps();
        fields();
        buttons();
        lists();
        bars();
        gauge();
        pages();
        console();
        // Showing the page comes last, when the items of both pages exist.
        currentPage = 0;
        showPage();
    }
    // There is a single tab strip, so its number is ignored, and the tab index serves directly as
    // page number: tab 1 shows what pages() added while currentPage was 1.
    void onTabSelect(int /*strip*/, int tab) override {
        currentPage = tab;
        showPage();
    }
    // Opens the shared drop list under the last field, as a click on its arrow does.
    void openDropList() {
        createDropList();
        ListColAddAll* list = sharedList();
        if (list == nullptr) return;
        for (const char* row : {"axis.position", "axis.velocity", "axis.torque", "axis.status"})
            list->addRow(row, Navy);
        list->select(1);
        // The height allows for four rows, matching the four strings added above; change the two
        // together.
        fieldCommand(list, dropField_, 150, 4 * ListCol::RowHeight + 6);
    }

    Console text;

  private:
    void labelsAndLamps() {
        addGroupFrame(10, 12, 285, 160, "Labels and lamps", Navy);
        addText(22, 32, "Plain label", Black, AlignLeft, Face, 40);
        addText(22, 52, "Coloured label", plat::rgb(180, 0, 0), AlignLeft, plat::rgb(255, 255, 200), 40);
        // The x of 283 lies 12 inside the frame's right edge (10 + 285 = 295), as 22 lies 12
        // inside its left edge.
        addText(283, 32, "right aligned", plat::rgb(0, 100, 0), AlignRight, Face, 40);
        STRW* grouped = addText(283, 52, "1234567", Navy, AlignRight, Face, 40, sharedBitmapFont());
        grouped->digitGrouping = 1;
        const char* names[] = {"Ready", "Fault", "Enabled", "Homed"};
        const int colours[] = {2, 1, 4, 3};
        // The lamps fill two columns row by row: i = 3 lands at x = 165, y = 118. The two lamps
        // after the loop continue the grid as a third row at y = 144.
        for (int i = 0; i < 4; ++i) {
            LAMP* l = addLamp(30 + 135 * (i % 2), 92 + 26 * (i / 2), 7, colours[i], names[i]);
            l->on = i != 3 ? 1 : 0;
        }
        LAMP* off = addLamp(30, 144, 7, 5, "Disabled");
        off->disabled = 1;
        addLamp(165, 144, 7, 6, "Off");
    }
    void fields() {
        addGroupFrame(305, 12, 285, 160, "Entry fields", Navy);
        addText(315, 34, "Name", Black, AlignLeft, Face, 20);
        addField(395, 30, 180, 19, 40, nullptr, nullptr)->setText("axis.position");
        addText(315, 60, "Number", Black, AlignLeft, Face, 20);
        TextButton* num = addNumField(395, 56, 180, 19, 20, nullptr, nullptr, nullptr);
        num->digitGrouping = 1;
        num->setText("-2500000");
        addText(315, 86, "Editing", Black, AlignLeft, Face, 20);
        TextButton* editing = addField(395, 82, 180, 19, 40, nullptr, nullptr);
        editing->setText("42.5");
        // The field is left in its editing state, so the picture shows that look; nothing here
        // ends the edit.
        editing->beginEdit();
        addText(315, 112, "Disabled", Black, AlignLeft, Face, 20);
        TextButton* disabled = addField(395, 108, 180, 19, 40, nullptr, nullptr);
        disabled->setText("read only");
        disabled->enabled = 0;
        // Both background members get the same colour, so the current and the normal background
        // agree; the text colour is set separately.
        disabled->background = disabled->normalBackground = TextButtonDisabledBackground;
        disabled->textColour = TextButtonDisabledText;
        addText(315, 138, "Drop list", Black, AlignLeft, Face, 20);
        // The count is read before addField, so it is the index the new field is about to get.
        // Read afterwards it would be one too high.
        dropField_ = fieldCount();
        addField(395, 134, 180, 19, 40, nullptr, nullptr)->setText("axis.velocity");
    }
    void buttons() {
        addGroupFrame(600, 12, 290, 160, "Buttons", Navy);
        addButton(612, 32, 84, 26, "Start", nullptr, 0, "Push button", nullptr);
        // addButton returns a more general type, so the colours are set only if the cast succeeds;
        // otherwise the button keeps its ordinary look.
        CButtonColor* stop = dynamic_cast<CButtonColor*>(
            addButton(704, 32, 84, 26, "Stop", nullptr, 0x0B, "Coloured", nullptr));
        if (stop != nullptr) stop->setColors(&backgroundBrush(), plat::rgb(200, 0, 0));
        // The button receives the address of customBrush_, which is why the brush is a member: a
        // local one would be gone before the window paints. Ownership of the button moves into
        // addCustomButton.
        auto custom = std::make_unique<CButtonColor>(&customBrush_, White);
        addCustomButton(std::move(custom), 796, 32, 84, 26, "Custom", nullptr, 0, "", nullptr);
        addBitmapButton(612, 70, ButtonFace, nullptr, nullptr, nullptr, "Bitmap button", nullptr);
        DrCButton* grey = addBitmapButton(648, 70, ButtonFace, nullptr, nullptr, nullptr, "", nullptr);
        if (grey != nullptr) grey->enable(false);
        addText(690, 76, "bitmap: normal, disabled", Black, AlignLeft, Face, 40);
        // The 72 by 48 here equals the size galleryBitmap draws for this id.
        addImage(PictureImage, 612, 110, 72, 48);
        addText(694, 126, "bitmap image", Black, AlignLeft, Face, 20);
    }
    void lists() {
        addGroupFrame(10, 184, 285, 150, "List", Navy);
        list_ = std::make_unique<ListCol>(ListLightBlue, 20, 30, false);
        // If creation fails the list stays empty and build() goes on with the other areas.
        if (!list_->Create("lbwin", {22, 204, 283, 322}, this, 7024,
                           plat::WsChild | plat::WsVisible | plat::WsBorder))
            return;
        // colours and rows run in parallel, and the loop count of 9 is written out, so a new row
        // means changing all three.
        const plat::Colorref colours[] = {
            Black, plat::rgb(200, 0, 0), plat::rgb(0, 120, 0), Navy, Navy, Navy, Navy, Navy, Navy};
        const char* rows[] = {"Slave 1  ready", "Slave 2  fault 153", "Slave 3  homed",
                              "Slave 4  idle",  "Slave 5  idle",      "Slave 6  idle",
                              "Slave 7  idle",  "Slave 8  idle",      "Slave 9  idle"};
        for (int i = 0; i < 9; ++i)
            list_->addRow(rows[i], colours[i]);
        list_->select(2);
    }
    void bars() {
        addGroupFrame(305, 184, 285, 150, "Progress bars", Navy);
        ProgBar* plain = addProgBar(320, 206, 255, 18, 1, plat::rgb(200, 200, 200), plat::rgb(10, 0, 100), 0);
        plain->markerOn = 1;
        plain->setMarker(80);
        plain->setValue(45);
        auto* grid = dynamic_cast<ProgBarGrid*>(
            addProgBar(345, 244, 170, 18, -1, plat::rgb(200, 200, 200), plat::rgb(0, 160, 0), 10));
        if (grid != nullptr) {
            grid->labelBackground = Face;
            grid->unitText = " ms";
            // The range is set before the value: 620 in 0 to 1000 is 62 percent of the way.
            grid->setRange(0, 1000);
            grid->setValue(620);
        }
        auto* small = dynamic_cast<ProgBarGrid*>(
            addProgBar(345, 290, 170, 14, 1, plat::rgb(200, 200, 200), plat::rgb(0, 96, 192), 8));
        if (small != nullptr) {
            small->labelBackground = Face;
            // With a negative lower end, 10 lies (10 + 50) / 100, or 60 percent, of the way along.
            small->setRange(-50, 50);
            small->setValue(10);
        }
    }
    void gauge() {
        addGroupFrame(600, 184, 290, 290, "Round gauge", Navy);
        // The centre x is the middle of the frame, 600 + 290 / 2 = 745, and 120 to each side (625
        // to 865) stays inside it.
        SPIDOMETER* g = addSpidometer(745, 332, 120, 4);
        g->backgroundColour = Face;
        // The angles are in radians, about 202.5 and -22.5 degrees, an arc of 225 degrees.
        g->setArc(3.5343, -0.3927);
        // Two limits go with two colours, and the count 2 is passed to both setRange and setTicks.
        // The value drawn, 27500, lies below the first limit.
        const double zones[] = {30000, 36000};
        const plat::Colorref zoneColours[] = {plat::rgb(230, 160, 0), plat::rgb(220, 0, 0)};
        g->setRange(0, 42000, zones, 2);
        g->setTicks(plat::rgb(0, 0, 100), zoneColours, 2);
        g->setColor(plat::rgb(120, 0, 120));
        g->decimals = 0;
        g->draw(false);
        g->drawValue(27500, false, false);
    }
    void pages() {
        // Items belong to the page that is current when they are added. The strip itself is added
        // under AllPages so that it stays visible whichever tab is selected.
        currentPage = AllPages;
        PropPage* strip = addPropPage(10, 346, 580, 314, 150, 34, 3);
        strip->setTabText(0, "Sliders", "range and limits");
        strip->setTabText(1, "Values", "second page");
        strip->setTabText(2, "Tuning", "disabled");
        strip->setTabEnabled(2, false);
        currentPage = 0;
        auto* range = dynamic_cast<myCSliderCtrl*>(
            addSlider(30, 400, 570, 444, plat::WsVisible, "Range", nullptr, nullptr, 1));
        if (range != nullptr) {
            // The range comes first because the limits, selection, tic and position that follow
            // all lie inside it.
            range->setRange(0, 1000, true);
            range->setLimits(100, 900);
            range->setSelRange(250, 750);
            range->setTic(500);
            range->setPos(400);
        }
        objCSliderCtrl* plain = addSlider(30, 470, 570, 500, plat::WsVisible, "Plain", nullptr, nullptr, 0);
        if (plain != nullptr) {
            plain->setRange(0, 10, true);
            plain->setPos(7);
            // This sets tics at 0, 2, 4, 6, 8 and 10, so the position 7 falls between two of them.
            for (int v = 0; v <= 10; v += 2)
                plain->setTic(v);
        }
        addText(30, 520, "Tab pages show only their own items.", Black, AlignLeft, Face, 60);
        // The next two items go to the second page; setting currentPage back to 0 puts the frames
        // after them on the first. Moving either assignment moves items between pages.
        currentPage = 1;
        addText(30, 410, "An item of the second page", Black, AlignLeft, Face, 60);
        addRect(30, 440, 200, 60, 2);
        currentPage = 0;
        addRect(30, 550, 250, 90, -2);
        addText(40, 560, "Sunken frame", Black, AlignLeft, Face, 60);
        addText(310, 560, "Raised frame", Black, AlignLeft, Face, 60);
        addRect(300, 550, 270, 90, 3);
    }
    void console() {
        plat::CreateParams p;
        p.className = "tercl";
        p.style = plat::WsChild | plat::WsVisible | plat::WsVScroll;
        p.rect = {600, 486, 890, 660};
        p.parent = this;
        // Without its window the console gets no lines, and the rest of the gallery is still
        // shown.
        if (!text.create(p)) return;
        text.print("Text window", 0, plat::rgb(255, 255, 0), Black, 1, 0);
        text.print("link opened on ttyS0", 0, plat::rgb(0, 255, 0), Black, 1, 0);
        text.print("slave 2: fault 153", 0, plat::rgb(255, 0, 0), Black, 1, 0);
        text.print("> print axis.position", 0, White, Black, 1, 0);
        text.print("  1,204,330", 0, plat::rgb(0, 255, 255), Black, 1, 0);
    }

    plat::Brush customBrush_ = plat::solidBrush(plat::rgb(0, 90, 160));
    std::unique_ptr<ListCol> list_;
    int dropField_ = 0;
};

// The window's picture with the pop-up drop list drawn in where it shows.
plat::Bitmap pictureOf(Gallery& g) {
    plat::Bitmap shot = g.grab();
    ListColAddAll* list = g.sharedList();
    // With no list on show the plain picture is enough; a null picture is also returned as it is,
    // leaving the outcome to save() in main.
    if (shot.isNull() || list == nullptr || !list->isVisible()) return shot;
    plat::Point origin;
    g.clientToScreen(origin);
    const plat::Rect r = list->windowRect();
    plat::Bitmap popup = list->grab();
    plat::Dc dst(shot);
    plat::Dc src(popup);
    // Both positions are in screen coordinates, so subtracting the client origin gives the place
    // in the picture: a list at screen x 500 with the origin at 100 is drawn at 400.
    dst.bitBlt(r.left - origin.x, r.top - origin.y, popup.width(), popup.height(), src, 0, 0);
    return shot;
}

} // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "toolkit_gallery.png";
    plat::ensureGuiApp();
    initToolkit();
    // The loader must be set before build(), whose bitmap buttons and image refer to their
    // pictures by id.
    setBitmapResourceLoader(galleryBitmap);
    Gallery g;
    if (!g.make()) {
        std::fprintf(stderr, "toolkit_gallery: the window cannot be created\n");
        return 1;
    }
    g.build();
    g.show(plat::SwShow);
    // Events are processed after showing the window and again after opening the list, so both are
    // handled before the repaint and the grab.
    plat::processEvents();
    g.openDropList();
    plat::processEvents();
    g.invalidate(true);
    g.updateWindow();
    if (!pictureOf(g).save(path)) {
        std::fprintf(stderr, "toolkit_gallery: cannot save %s\n", path.c_str());
        return 1;
    }
    std::printf("toolkit_gallery: saved %s\n", path.c_str());
    return 0;
}
