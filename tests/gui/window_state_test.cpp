// Window state files: the 44-byte placement record, BaseWin's state value and
// the rule for placements saved on a monitor that is gone.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gui/window.h"
#include "platform/sys/raw_file.h"
#include "temp_dir.h"
#include "toolkit/ui/window_state.h"

namespace {

// Checks that a window's placement and state value survive being written to a file and read back,
// and that a saved rectangle is used only if its monitor is attached. BaseWin stores the placement
// first and the state value after it, so a file may end between the two. applySavedPlacement works
// on a plain window and compares the rectangle with the screen list, which a test can replace and
// the fixture resets. The last two tests cover window class registration and a toolbar built from
// a table of rows.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class WindowState : public ::testing::Test {
  protected:
    void SetUp() override { plat::ensureGuiApp(); }
    // The replaced screen list outlives the test that set it, so it is dropped here even if that
    // test stopped early.
    void TearDown() override { plat::setScreenRects(std::nullopt); }
    test::TempDir dir;
};

// Negative and unequal numbers make a swapped field or a lost sign visible in the bytes. The left
// edge of 2000 also lies beyond a screen 1920 wide.
plat::WindowPlacement samplePlacement() {
    plat::WindowPlacement wp;
    wp.flags = 2;
    wp.showCmd = 3;
    wp.minPosition = {-1, -1};
    wp.maxPosition = {-8, -31};
    wp.normal = {2000, 100, 2400, 400};
    return wp;
}

TEST_F(WindowState, FileRoundTripsByteForByte) {
    BaseWin a;
    a.storedPlacement = samplePlacement();
    // Four different bytes, so a wrong byte order cannot pass.
    a.stateValue = 0x01020304;
    const std::string first = dir.file("a.sav"), second = dir.file("b.sav");
    a.writeStateFile(first);
    const std::vector<uint8_t> bytes = test::fileBytes(first);
    // Eleven 4-byte little-endian fields make the 44 bytes, and the state value follows. For
    // example, 2000 is 0x07D0, stored as D0 07 00 00.
    const std::vector<uint8_t> golden = {
        44,   0,    0,    0,    2,    0,    0,    0,    3,    0,    0, 0, // length, flags, show command
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,                   // minimised (-1, -1)
        0xF8, 0xFF, 0xFF, 0xFF, 0xE1, 0xFF, 0xFF, 0xFF,                   // maximised (-8, -31)
        0xD0, 0x07, 0,    0,    100,  0,    0,    0,    0x60, 0x09, 0, 0,
        0x90, 0x01, 0,    0, // normal rectangle
        4,    3,    2,    1, // state value
    };
    EXPECT_EQ(bytes, golden);

    BaseWin b;
    b.readStateFile(first);
    EXPECT_EQ(b.storedPlacement, a.storedPlacement);
    EXPECT_EQ(b.stateValue, a.stateValue);
    b.writeStateFile(second);
    EXPECT_EQ(test::fileBytes(second), bytes);
}

TEST_F(WindowState, ShortAndMissingFiles) {
    struct Case {
        const char* name;
        size_t keep; // bytes of the full file kept
        bool placementRead;
    };
    // Byte 44 is exactly where the state value starts. Byte 30 falls inside the normal rectangle,
    // which begins at byte 28, and the fields before it must not be taken over either.
    const Case cases[] = {
        {"placement only: state value stays -1", 44, true},
        {"short placement: nothing read", 30, false},
        {"empty file", 0, false},
    };
    BaseWin full;
    full.storedPlacement = samplePlacement();
    full.stateValue = 5;
    full.writeStateFile(dir.file("full.sav"));
    const std::vector<uint8_t> bytes = test::fileBytes(dir.file("full.sav"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file("cut.sav"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.keep));
        BaseWin w;
        w.readStateFile(dir.file("cut.sav"));
        // The full file holds 5, so -1 here shows that no state value was read.
        EXPECT_EQ(w.stateValue, -1);
        EXPECT_EQ(w.storedPlacement == samplePlacement(), c.placementRead);
    }
    BaseWin none;
    none.readStateFile(dir.file("no-such.sav")); // skipped without a message
    EXPECT_EQ(none.stateValue, -1);
}

TEST_F(WindowState, SavedOnMissingMonitorKeepsCreatorsPosition) {
    plat::setScreenRects(std::vector<plat::Rect>{{0, 0, 1920, 1080}});
    struct Case {
        const char* name;
        plat::Rect saved;
        plat::Rect want;
    };
    const plat::Rect created{30, 40, 330, 240};
    const Case cases[] = {
        {"second monitor no longer attached", {2000, 100, 2400, 400}, created},
        {"still on the attached monitor", {100, 120, 500, 420}, {100, 120, 500, 420}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::WindowPlacement wp = samplePlacement();
        wp.normal = c.saved;
        {
            plat::RawFile f = plat::RawFile::createWrite(dir.file("p.sav"));
            ASSERT_TRUE(WindowStateFile::writePlacement(f, wp));
            // The file is closed before it is opened again below, so the record is complete on
            // disk when it is read.
            ASSERT_TRUE(f.close());
        }
        plat::Window w;
        plat::CreateParams p;
        p.rect = created;
        ASSERT_TRUE(w.create(p));
        plat::RawFile f = plat::RawFile::openRead(dir.file("p.sav"));
        // True means that a record was read, not that the window moved: the first case returns
        // true and keeps the creator's rectangle.
        EXPECT_TRUE(applySavedPlacement(f, w));
        EXPECT_EQ(w.windowRect(), c.want);
        // The saved show command is 3 in both cases, yet applying the placement must not show the
        // window.
        EXPECT_FALSE(w.isVisible()); // the creator shows it
    }
    plat::RawFile empty = plat::RawFile::createWrite(dir.file("e.sav"));
    ASSERT_TRUE(empty.close());
    empty = plat::RawFile::openRead(dir.file("e.sav"));
    plat::Window w;
    ASSERT_TRUE(w.create(plat::CreateParams{}));
    // With no record to read the result is false, which lets a caller tell an empty file from a
    // refused position.
    EXPECT_FALSE(applySavedPlacement(empty, w));
}

TEST_F(WindowState, WindowClassRegistration) {
    WndClassRecord rec;
    plat::Brush brush;
    uint16_t atom = registerWndClassA(rec, &brush, plat::paletteRgb(0xE6, 0xF5, 0xFF), "lbwin-test", nullptr,
                                      "", "", 0x4048);
    EXPECT_NE(atom, 0);
    EXPECT_EQ(brush, plat::solidBrush(plat::paletteRgb(0xE6, 0xF5, 0xFF)));
    EXPECT_EQ(rec.style, 0x4048u);
    // A second registration under the same name returns 0.
    EXPECT_EQ(registerWndClassA(rec, nullptr, 0, "lbwin-test", nullptr, "", "", 0), 0); // already there
    WndClassRecord sys;
    ASSERT_NE(registerWndClassW(sys, SystemColorBrush, 4, "tercl-test", nullptr, 0, 0, 0x4048), 0);
    auto wc = plat::findWindowClass("tercl-test");
    ASSERT_TRUE(wc);
    EXPECT_TRUE(wc->hasBackground);
    // With SystemColorBrush the next argument is a system colour index, so the background must
    // equal sysColor(4).
    EXPECT_EQ(wc->background.color, plat::sysColor(4));
    WndClassRecord bare;
    ASSERT_NE(registerWndClassA(bare, nullptr, 0, "bare-test", nullptr, "", "", 0), 0);
    // Passing no brush registers the class without a background.
    EXPECT_FALSE(plat::findWindowClass("bare-test")->hasBackground);
}

TEST_F(WindowState, ToolBarFromButtonTable) {
    plat::Window frameWin;
    ASSERT_TRUE(frameWin.create(plat::CreateParams{}));
    // The separator is a row like the others: it counts as a button and uses up a command id.
    ToolBarButtonRow rows[3] = {{plat::TbStateEnabled, plat::TbStyleButton, "Open"},
                                {plat::TbStateEnabled, plat::TbStyleSep, ""},
                                {plat::TbStateEnabled, plat::TbStyleCheck, "Hold"}};
    plat::ToolBar bar;
    plat::ToolTipControl tips;
    EXPECT_EQ(createToolBar(&frameWin, &bar, rows, 3, 500, &tips, 0, "Tools", 2, 16, 0), 1);
    EXPECT_EQ(bar.controlId(), ToolBarFirstId + 2);
    EXPECT_EQ(bar.buttonCount(), 3);
    // Ids run from 500 by row, so the third row gets 502, and its text becomes the tool tip.
    EXPECT_EQ(tips.text(502), "Hold");
    plat::ToolBar none;
    // Without a parent window the call returns 0.
    EXPECT_EQ(createToolBar(nullptr, &none, rows, 3, 500, &tips, 0, nullptr, 0, 16, 0), 0);
}

} // namespace
