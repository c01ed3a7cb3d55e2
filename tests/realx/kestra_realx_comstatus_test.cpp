// The communication status window on a real X server, opened as a user opens
// it: "Show com status..." of the main window's "Com" menu, in a program
// started in USB mode without an adapter (the link is open and waits for it).
// The window shows its settings and counters; its buttons open the
// statistics and ports-details windows and Ctrl+B the boot program loader;
// Escape closes it, and opened again it comes back where it was moved to.
// Its "SetUp..." opens the communication setup window, where a typed value
// is applied (and saved corrected), ">>" shows the option switches,
// "Net..." the explorer and "Close" closes it; the main window's "Registry path update..." runs
// the registry dialog, whose "Update registry" writes the settings store.
#include "realx_fixture.h"

#include "comm/com_setup_record.h"
#include "comm/com_status_model.h"
#include "comm/ui/com_setup_dlg.h"
#include "comm/ui/com_status_window.h"
#include "comm/ui/reg_upd_modal.h"

using namespace realx;

namespace {

// The first visible window of the program whose name matches `pattern`, or
// "" when none came within `ms`.
std::string comstFind(KestraRealX& t,
                      const std::function<std::pair<int, std::string>(std::vector<std::string>)>& xdo,
                      pid_t pid, const std::string& pattern, int ms) {
    std::string found;
    waitUntil(
        [&] {
            std::istringstream in(
                xdo({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", pattern})
                    .second);
            found.clear();
            in >> found;
            return !found.empty();
        },
        ms);
    (void)t;
    return found;
}

struct ComstGeometry {
    int x = 0, y = 0, w = 0, h = 0;
};

ComstGeometry comstGeometry(const std::function<std::pair<int, std::string>(std::vector<std::string>)>& xdo,
                            const std::string& window) {
    ComstGeometry g;
    std::istringstream in(xdo({"getwindowgeometry", "--shell", window}).second);
    for (std::string line; std::getline(in, line);) {
        std::sscanf(line.c_str(), "X=%d", &g.x);
        std::sscanf(line.c_str(), "Y=%d", &g.y);
        std::sscanf(line.c_str(), "WIDTH=%d", &g.w);
        std::sscanf(line.c_str(), "HEIGHT=%d", &g.h);
    }
    return g;
}

QRgb comstRgb(plat::Colorref c) {
    return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

int comstCount(const QImage& image, const plat::Rect& r, QRgb colour) {
    int n = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, image.height()); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, image.width()); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) ? 1 : 0;
    return n;
}

// The dark pixels of the picture (text).
int comstDark(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qGray(image.pixel(x, y)) < 80 ? 1 : 0;
    return n;
}

// The dark pixels (text) of the push button centred at (x, y) of the
// picture: a button drawn enabled shows its caption in black, a greyed one
// none.
int comstButtonInk(const QImage& image, int x, int y) {
    int n = 0;
    for (int py = y - 7; py <= y + 7; ++py)
        for (int px = x - 22; px <= x + 22; ++px)
            n += image.valid(px, py) && qGray(image.pixel(px, py)) < 80 ? 1 : 0;
    return n;
}

} // namespace

TEST_F(KestraRealX, StatusWindowFromTheComMenuOpensItsWindows) {
    const std::optional<Layout> layout = measureLayout(tmp.file("measure"));
    ASSERT_TRUE(layout.has_value());
    const Layout& l = *layout;
    const std::string dir = tmp.file("comst");
    std::filesystem::create_directories(dir);
    const std::string db = copyDemoDb(dir, {});
    writeSettings(dir, db, "/dev/null");
    {
        ComSetupRecord r;
        ASSERT_GT(loadComSetup(dir + "/com.sav", r), 0);
        r.mode = ModeUsb;
        r.showTerminal = 0; // the USB window stays hidden
        r.tryAgain = 5;     // "Try again" typed as 151 is corrected to 8: a change
        ASSERT_EQ(saveComSetup(dir + "/com.sav", r), 0);
    }
    startKestra(dir, db);
    ASSERT_GT(kestraPid, 0);
    const auto xdo = [this](std::vector<std::string> args) { return xdotool(std::move(args)); };
    const std::string main = waitForMainWindow();
    ASSERT_FALSE(main.empty()) << readText(dir + "/kestra.out");

    // "File", Right to "Com" (its first item active), Down to "Show com status...".
    const auto openStatus = [&] {
        const size_t shown = kestraWindows().size();
        ASSERT_EQ(xdotool({"mousemove", "--window", main, std::to_string(l.fileMenu.x),
                           std::to_string(l.fileMenu.y), "click", "1"})
                      .first,
                  0);
        ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() == shown + 1; }, WaitMs)) << windowNames();
        ASSERT_EQ(xdotool({"key", "Right"}).first, 0);
        ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() == shown + 1; }, WaitMs)) << windowNames();
        ASSERT_EQ(xdotool({"key", "Down", "Return"}).first, 0);
    };
    openStatus();
    const std::string status = comstFind(*this, xdo, kestraPid, "\\) Com,9\\.79,QUORVEX$", StartMs);
    ASSERT_FALSE(status.empty()) << windowNames() << readText(dir + "/kestra.out");

    // Its picture: the logger's grey over the client area, the mode's name
    // and the labels in black, the open link's "ON" and the counters in dark
    // blue. The client area starts below the menu bar, at the first row of
    // the logger's grey in the left column.
    QImage shot;
    int top = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            shot = screenshot(status, "realx_com_status");
            top = -1;
            for (int y = 0; y < shot.height() && top < 0; ++y)
                if ((shot.pixel(2, y) & 0xFFFFFF) == (comstRgb(ComStatusLoggerGrey) & 0xFFFFFF)) top = y;
            return top >= 0 && comstCount(shot, {ComStatusValueX, top + 120, 200, top + 132},
                                          comstRgb(ComStatusDarkBlue)) > 10;
        },
        WaitMs))
        << windowNames();
    EXPECT_GT(comstCount(shot, {ComStatusValueX, top + ComStatusFirstCounterY, 200, top + 400},
                         comstRgb(ComStatusDarkBlue)),
              100);

    // "Statistics" (fifth button) and "Ports details..." (sixth) open their windows.
    const auto clickButton = [&](int index) {
        const int y = top + 12 + 28 * index + 12;
        ASSERT_EQ(xdotool({"mousemove", "--window", status, "294", std::to_string(y), "click", "1"}).first,
                  0);
    };
    clickButton(4);
    EXPECT_FALSE(comstFind(*this, xdo, kestraPid, "\\) Statistics$", WaitMs).empty()) << windowNames();
    clickButton(5);
    EXPECT_FALSE(comstFind(*this, xdo, kestraPid, "\\) Ports details$", WaitMs).empty()) << windowNames();

    // Moved, closed with Escape, opened again where it was.
    ASSERT_EQ(xdotool({"windowmove", status, "420", "160"}).first, 0);
    ASSERT_TRUE(waitUntil([&] { return comstGeometry(xdo, status).x == 420; }, WaitMs));
    const ComstGeometry moved = comstGeometry(xdo, status);
    ASSERT_EQ(xdotool({"mousemove", "--window", status, "60", std::to_string(top + 300), "click", "1"}).first,
              0);
    ASSERT_EQ(xdotool({"key", "Escape"}).first, 0);
    ASSERT_TRUE(
        waitUntil([&] { return comstFind(*this, xdo, kestraPid, "Com,9\\.79,QUORVEX$", 1).empty(); }, WaitMs))
        << windowNames();
    openStatus();
    const std::string again = comstFind(*this, xdo, kestraPid, "\\) Com,9\\.79,QUORVEX$", StartMs);
    ASSERT_FALSE(again.empty()) << windowNames();
    const ComstGeometry back = comstGeometry(xdo, again);
    EXPECT_EQ(back.x, moved.x);
    EXPECT_EQ(back.y, moved.y);
    screenshot(again, "realx_com_status_again");

    // Ctrl+B in the window opens the boot program loader.
    ASSERT_EQ(xdotool({"mousemove", "--window", again, "60", std::to_string(top + 300), "click", "1"}).first,
              0);
    ASSERT_EQ(xdotool({"key", "ctrl+b"}).first, 0);
    EXPECT_FALSE(comstFind(*this, xdo, kestraPid, "^BDP/MDP$", WaitMs).empty()) << windowNames();

    // "SetUp..." (third button) opens the communication setup window.
    ASSERT_EQ(
        xdotool({"mousemove", "--window", again, "294", std::to_string(top + 12 + 28 * 2 + 12), "click", "1"})
            .first,
        0);
    const std::string setup = comstFind(*this, xdo, kestraPid, " Communication Setup$", WaitMs);
    ASSERT_FALSE(setup.empty()) << windowNames();
    QImage setupShot;
    int setupTop = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            setupShot = screenshot(setup, "realx_com_setup");
            setupTop = -1;
            for (int y = 0; y < setupShot.height() && setupTop < 0; ++y)
                if ((setupShot.pixel(1, y) & 0xFFFFFF) == (comstRgb(ComSetupBackground) & 0xFFFFFF))
                    setupTop = y;
            // A dialog mapped but not yet painted shows what lay under it
            // (other windows of the same face colour): its own "Close" must
            // be drawn where it belongs before its top is taken.
            return setupTop >= 0 && comstButtonInk(setupShot, 103, setupTop + 470) > 10;
        },
        WaitMs));
    // Applying the setup opens the link again, and the status windows it
    // refreshes may come up over the dialog: it is raised before each click,
    // as a user would click it to the front.
    const auto clickSetup = [&](int x, int y, int times) {
        ASSERT_EQ(xdotool({"windowraise", setup}).first, 0);
        ASSERT_EQ(xdotool({"mousemove", "--window", setup, std::to_string(x), std::to_string(setupTop + y),
                           "click", "--repeat", std::to_string(times), "1"})
                      .first,
                  0);
    };
    // "Try again" typed as 151 and applied: the saved setup holds 8. Without
    // a window manager the dialog's own focus request can come late and the
    // keys go to the window that had them (the verification window, whose
    // tree takes them): the dialog is given the keys first, as a window
    // manager gives a new dialog the focus.
    const auto buttonsInk = [&](int& apply, int& close) {
        const QImage shot = screenshot(setup, "realx_com_setup_buttons");
        apply = comstButtonInk(shot, 33, setupTop + 470);
        close = comstButtonInk(shot, 103, setupTop + 470);
    };
    int applyInk = 0, closeInk = 0;
    ASSERT_EQ(xdotool({"windowfocus", "--sync", setup}).first, 0);
    clickSetup(50, 246, 1);
    ASSERT_EQ(xdotool({"key", "ctrl+a"}).first, 0);
    ASSERT_EQ(xdotool({"type", "151"}).first, 0);
    // The changed value enables "Apply".
    EXPECT_TRUE(waitUntil(
        [&] {
            buttonsInk(applyInk, closeInk);
            return applyInk > 10;
        },
        WaitMs))
        << "Apply stays greyed: " << applyInk;
    clickSetup(33, 470, 1);
    // The apply runs with the dialog disabled (a click meanwhile is lost, as
    // a user's is); it has ended when "Close" is enabled again, and "Apply",
    // with nothing left to apply, greyed.
    EXPECT_TRUE(waitUntil(
        [&] {
            buttonsInk(applyInk, closeInk);
            return applyInk == 0 && closeInk > 10;
        },
        WaitMs))
        << "Apply " << applyInk << ", Close " << closeInk;
    ComSetupRecord saved;
    EXPECT_TRUE(loadComSetup(dir + "/com.sav", saved) > 0 && saved.tryAgain == 8 && saved.mode == ModeUsb)
        << saved.tryAgain;
    // ">>" shows the option switches below.
    const ComstGeometry shortGeometry = comstGeometry(xdo, setup);
    clickSetup(243, 470, 1);
    EXPECT_TRUE(waitUntil([&] { return comstGeometry(xdo, setup).h == shortGeometry.h + 126; }, WaitMs))
        << comstGeometry(xdo, setup).h;
    screenshot(setup, "realx_com_setup_tall");
    // "Net..." opens the network explorer.
    clickSetup(181, 436, 1);
    EXPECT_FALSE(comstFind(*this, xdo, kestraPid, "Network Explorer", WaitMs).empty()) << windowNames();
    // "Close" closes the window.
    clickSetup(103, 470, 1);
    EXPECT_TRUE(waitUntil(
        [&] { return comstFind(*this, xdo, kestraPid, " Communication Setup$", 1).empty(); }, WaitMs))
        << windowNames();

    // "File", "Registry path update..." (its mnemonic): the registry dialog;
    // "Update registry" writes the checked values and deletes "XNR_SAV".
    const size_t shown = kestraWindows().size();
    // The windows opened meanwhile may cover the main window's menu bar.
    ASSERT_EQ(xdotool({"windowraise", main}).first, 0);
    xdotool({"windowfocus", main});
    ASSERT_EQ(xdotool({"mousemove", "--window", main, std::to_string(l.fileMenu.x),
                       std::to_string(l.fileMenu.y), "click", "1"})
                  .first,
              0);
    ASSERT_TRUE(waitUntil([&] { return kestraWindows().size() == shown + 1; }, WaitMs)) << windowNames();
    ASSERT_EQ(xdotool({"key", "r"}).first, 0);
    const std::string registry = comstFind(*this, xdo, kestraPid, "^Update registry$", WaitMs);
    ASSERT_FALSE(registry.empty()) << windowNames();
    // Its picture as the X server's screen holds it: the light face over most
    // of it, with its texts (xwd shows this dialog black: see
    // grabScreenPixelsTo).
    QImage dialogShot;
    EXPECT_TRUE(waitUntil(
        [&] {
            dialogShot = grabScreenPixelsTo(display, registry, outputDir() + "/realx_registry_dialog.png");
            const plat::Rect all{0, 0, dialogShot.width(), dialogShot.height()};
            return comstCount(dialogShot, all, comstRgb(RegUpdBackground)) >
                   dialogShot.width() * dialogShot.height() / 2;
        },
        WaitMs));
    const int area = dialogShot.width() * dialogShot.height();
    EXPECT_EQ(dialogShot.size(), QSize(RegUpdClientWidth, RegUpdClientHeight));
    EXPECT_GT(comstDark(dialogShot), 100);
    EXPECT_LT(comstDark(dialogShot), area / 5);
    ASSERT_EQ(xdotool({"mousemove", "--window", registry, "85", "142", "click", "1"}).first, 0);
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::string ini = readText(dir + "/machine.ini");
            return ini.find("TVO_PATH=") != std::string::npos && ini.find("XNR_SAV=") == std::string::npos;
        },
        WaitMs))
        << readText(dir + "/machine.ini");
    EXPECT_TRUE(
        waitUntil([&] { return comstFind(*this, xdo, kestraPid, "^Update registry$", 1).empty(); }, WaitMs));
}
