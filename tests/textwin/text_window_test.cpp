// The text window on screen: scrolling while printing, mouse selection and
// Ctrl+C, word double-click, keys, saving, and a screenshot of coloured lines
// with a selection.
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/gui/controls.h"
#include "platform/gui/keys.h"
#include "platform/gui/window.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "toolkit/ui/text_window.h"
#include "toolkit/ui/toolkit_init.h"
#include "toolkit/ui/window_state.h"

namespace {

constexpr plat::Colorref BlackColour = plat::rgb(0, 0, 0);
constexpr int Columns = 60;
constexpr int WindowRows = 10;

class ConsoleWindow : public TextWindow {
  public:
    // Cells are 8 by 12 pixels, the sizes the fixture and its coordinate helpers count with.
    ConsoleWindow(int slotCount, int length) : TextWindow(slotCount, 8, 12, BlackColour, length) {}
    // Destroying the window here lets late messages still reach these overrides and the vectors
    // they fill.
    ~ConsoleWindow() override { destroy(); }
    void createCaret(int recreate) override { caretRequests.push_back(recreate); }
    int placeCaret() override { return 0; }
    void onExtKey(int scan) override { extKeys.push_back(scan); }
    void onChar(int code) override { chars.push_back(code); }
    void onFunctionKey(plat::LParam keyData) override { functionKeys.push_back(keyData); }
    void onKeyUp() override {}
    void onCommandLine() override {}
    void onSize() override {}
    void onFocus() override {}

    std::vector<int> caretRequests;
    std::vector<int> extKeys;
    std::vector<int> chars;
    std::vector<plat::LParam> functionKeys;
};

class TextWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        initToolkit();
        win = std::make_unique<ConsoleWindow>(100, 80);
        plat::CreateParams p;
        p.className = "tercl";
        p.title = "text window";
        p.style = plat::WsOverlappedWindow | plat::WsVScroll | plat::WsHScroll;
        p.rect = {40, 40, 600, 300};
        ASSERT_TRUE(win->create(p));
        // The client area becomes 490 by 126 pixels: 60 columns and 10 rows plus the margins.
        // Lines are 80 cells long, so the view can scroll sideways from column 0 to 20.
        setClientSize(win.get(), 5 + 5 + 8 * Columns, 5 + 1 + 12 * WindowRows, true);
        win->show(plat::SwShowNormal);
        // Pending events are handled first, so that the size is settled before the visible rows
        // and columns are checked.
        plat::processEvents();
        ASSERT_EQ(win->visibleRows(), WindowRows);
        ASSERT_EQ(win->visibleColumns(), Columns);
    }
    void send(unsigned msg, plat::WParam w, int x, int y) {
        win->sendMessage(msg, w, plat::makeLParam(x, y));
    }
    // The pixel centre of a cell on screen.
    int cx(int column) const { return 5 + (column - win->firstColumn()) * 8 + 4; }
    int cy(int line) const { return 5 + (line - win->firstLine()) * 12 + 6; }
    // The first move stays in the pressed cell, since a press alone marks nothing. The second move
    // then extends the selection to the target cell, which is included.
    void drag(TextCell from, TextCell to) {
        send(plat::WmLButtonDown, plat::MkLButton, cx(from.column), cy(from.line));
        send(plat::WmMouseMove, plat::MkLButton, cx(from.column), cy(from.line));
        send(plat::WmMouseMove, plat::MkLButton, cx(to.column), cy(to.line));
        send(plat::WmLButtonUp, 0, cx(to.column), cy(to.line));
    }
    plat::Colorref pixel(int x, int y) { return plat::plainColor(win->backingStore().pixel(x, y)); }

    std::unique_ptr<ConsoleWindow> win;
};

TEST_F(TextWindows, PrintingScrollsToTheLastLine) {
    for (int i = 0; i < 25; ++i)
        win->printIdx(("line " + std::to_string(i)).c_str(), 0, 2, 0, 1, 0);
    EXPECT_EQ(win->lines().lineCount(), 26);
    // The empty line and 25 prints make 26 lines, so the last view position is 26 - 10 = 16.
    EXPECT_EQ(win->firstLine(), 26 - WindowRows);
    EXPECT_EQ(win->scrollPos(plat::SbVert), 26 - WindowRows);
    // Wheel up three lines, then a line scroll and a page scroll within range.
    win->sendMessage(plat::WmMouseWheel, plat::makeWParam(0, 120), 0);
    // One wheel step of 120 moves three lines, from 16 to 13. A page is ten lines, so the first
    // page up reaches 3 and the second stops at 0.
    EXPECT_EQ(win->firstLine(), 13);
    win->sendMessage(plat::WmVScroll, plat::makeWParam(plat::SbPageUp, 0), 0);
    EXPECT_EQ(win->firstLine(), 3);
    win->sendMessage(plat::WmVScroll, plat::makeWParam(plat::SbPageUp, 0), 0);
    EXPECT_EQ(win->firstLine(), 0);
    win->sendMessage(plat::WmMouseWheel, plat::makeWParam(0, -120), 0);
    EXPECT_EQ(win->firstLine(), 3);
    win->scrollToEnd(0);
    EXPECT_EQ(win->firstLine(), 16);
    win->sendMessage(plat::WmMouseWheel, plat::makeWParam(0, -120), 0);
    EXPECT_EQ(win->firstLine(), 16); // already at the end
}

TEST_F(TextWindows, PrintingIntoAFullRingWhileScrolledUpShowsTheEnd) {
    auto small = std::make_unique<ConsoleWindow>(30, 80);
    plat::CreateParams p;
    p.className = "tercl";
    p.rect = {0, 0, 400, 200};
    ASSERT_TRUE(small->create(p));
    // The client size is not set for this window, so the row count is read and the expected
    // position is worked out from it.
    int rows = small->visibleRows();
    ASSERT_GT(rows, 2);
    for (int i = 0; i < 30; ++i)
        small->printIdx(("n" + std::to_string(i)).c_str(), 0, 2, 0, 1, 0);
    ASSERT_EQ(small->lines().lineCount(), 30);
    small->sendMessage(plat::WmVScroll, plat::makeWParam(plat::SbThumbTrack, 5), 0);
    ASSERT_EQ(small->firstLine(), 5);
    small->printIdx("new", 0, 2, 0, 1, 0);
    EXPECT_EQ(small->lines().lineCount(), 30);
    EXPECT_EQ(small->firstLine(), 30 - rows);
    EXPECT_EQ(small->lines().lineText(29).substr(0, 3), "new");
    EXPECT_EQ(small->lines().lineText(0).substr(0, 2), "n1");
}

TEST_F(TextWindows, DragAndCtrlCCopiesAcrossLines) {
    win->printIdx("hello world", 0, 2, 0, 1, 0);
    win->printIdx("second line", 0, 3, 0, 1, 0);
    drag({6, 1}, {5, 2});
    // A known text is put on the clipboard first, so that a copy that does nothing cannot pass on
    // something left from before.
    plat::setClipboardText("old");
    // Character 3 is Ctrl+C. The window handles it itself and does not hand it to onChar, unlike
    // the 'a' that follows.
    win->sendMessage(plat::WmChar, 3, 0);
    EXPECT_EQ(plat::clipboardText(), "world" + std::string(80 - 2 - 11, ' ') + "\r\nsecond");
    EXPECT_TRUE(win->chars.empty());
    win->sendMessage(plat::WmChar, 'a', 0);
    EXPECT_EQ(win->chars, std::vector<int>{'a'});
    // Printing removes the selection.
    win->printIdx("third", 0, 2, 0, 1, 0);
    EXPECT_FALSE(win->lines().isSelected({6, 1}));
}

TEST_F(TextWindows, DraggingBelowTheTextKeepsScrolling) {
    for (int i = 0; i < 30; ++i)
        win->printIdx(("row " + std::to_string(i)).c_str(), 0, 2, 0, 1, 0);
    win->sendMessage(plat::WmVScroll, plat::makeWParam(plat::SbThumbTrack, 0), 0);
    ASSERT_EQ(win->firstLine(), 0);
    send(plat::WmLButtonDown, plat::MkLButton, cx(0), cy(1));
    // This is 5 + 120 = 125, the last pixel row of the client area.
    int below = 5 + 12 * WindowRows; // the bottom margin row, below the last whole row
    send(plat::WmMouseMove, plat::MkLButton, cx(2), below);
    // The move itself scrolls one line at once; the remaining twenty, from 1 to 21, come from the
    // timer while the button is held and the mouse rests.
    EXPECT_EQ(win->firstLine(), 1);
    // The drag scrolls a line per timer tick: a loaded machine may take
    // far longer than the twenty ticks' nominal time.
    EXPECT_TRUE(plat::processEventsUntil([&] { return win->firstLine() == 31 - WindowRows; }, 60000));
    send(plat::WmLButtonUp, 0, cx(2), below);
    plat::processEvents();
    EXPECT_EQ(win->firstLine(), 31 - WindowRows);
    plat::setClipboardText("old");
    win->sendMessage(plat::WmChar, 3, 0);
    std::string copied = plat::clipboardText();
    EXPECT_TRUE(copied.starts_with("row 0 ")) << copied.substr(0, 20);
    EXPECT_TRUE(copied.ends_with("\r\nrow")) << copied.substr(copied.size() - 20);
}

TEST_F(TextWindows, PrintingScrollsBackToTheFirstColumn) {
    win->printIdx("wide", 0, 2, 0, 1, 0);
    win->sendMessage(plat::WmHScroll, plat::makeWParam(plat::SbLineDown, 0), 0);
    win->sendMessage(plat::WmHScroll, plat::makeWParam(plat::SbLineDown, 0), 0);
    EXPECT_EQ(win->firstColumn(), 2);
    win->sendMessage(plat::WmHScroll, plat::makeWParam(plat::SbThumbTrack, 500), 0);
    // The thumb position 500 is limited to 80 - 60 = 20, the last column at which the view is
    // still full.
    EXPECT_EQ(win->firstColumn(), 80 - Columns);
    win->printIdx("next", 0, 2, 0, 1, 0);
    EXPECT_EQ(win->firstColumn(), 0);
}

TEST_F(TextWindows, DoubleClickSelectsAWord) {
    struct Case {
        const char* name;
        int column;
        const char* copied;
    };
    const Case cases[] = {{"word", 8, "beta_2"}, {"punctuation", 12, ""}, {"blank", 5, ""}};
    win->printIdx("alpha beta_2, gamma", 0, 2, 0, 1, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A double click arrives as press, release, double-click message and release, so the word
        // must be selected after a plain click has already been handled.
        send(plat::WmLButtonDown, plat::MkLButton, cx(c.column), cy(1));
        send(plat::WmLButtonUp, 0, cx(c.column), cy(1));
        send(plat::WmLButtonDblClk, plat::MkLButton, cx(c.column), cy(1));
        send(plat::WmLButtonUp, 0, cx(c.column), cy(1));
        plat::setClipboardText("old");
        win->sendMessage(plat::WmChar, 3, 0);
        // With no word under the pointer nothing is selected, and Ctrl+C then replaces "old" with
        // an empty text.
        EXPECT_EQ(plat::clipboardText(), c.copied);
    }
}

TEST_F(TextWindows, HeldF5ReachesTheWindowOnce) {
    QWidget* w = win->widget();
    QKeyEvent first(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier, QString(), false);
    // The last argument marks the event as an automatic repeat, as sent while a key is held down.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(w, &first);
    QApplication::sendEvent(w, &repeat);
    QApplication::sendEvent(w, &repeat);
    ASSERT_EQ(win->functionKeys.size(), 1u);
    // The low 32 bits hold scan code 0x3F in bits 16 to 23 and a repeat count of 1.
    EXPECT_EQ(static_cast<uint32_t>(win->functionKeys[0]), 0x3F0001u);
    // F10 is not a function key here; F12 is.
    win->sendMessage(plat::WmKeyDown, 0x79, 0x440001);
    win->sendMessage(plat::WmKeyDown, plat::VkF12, 0x580001);
    EXPECT_EQ(win->functionKeys.size(), 2u);
}

TEST_F(TextWindows, ExtendedKeys) {
    for (int i = 0; i < 30; ++i)
        win->printIdx("x", 0, 2, 0, 1, 0);
    // The empty line and 30 prints make 31 lines, so the view starts at 21. Page up takes it to 11
    // and page down back to 21.
    int first = win->firstLine();
    win->sendMessage(plat::WmKeyDown, plat::VkPrior, 0x01490001);
    EXPECT_EQ(win->firstLine(), first - WindowRows);
    win->sendMessage(plat::WmKeyDown, plat::VkNext, 0x01510001);
    EXPECT_EQ(win->firstLine(), first);
    win->sendMessage(plat::WmKeyDown, plat::VkInsert, 0x01520001);
    // Insert asks for a new caret by calling createCaret with 1.
    EXPECT_EQ(win->caretRequests.back(), 1);
    win->sendMessage(plat::WmKeyDown, plat::VkUp, 0x01480001);
    // The up key is left to the derived class: its scan code reaches onExtKey, and page up, page
    // down and insert do not.
    EXPECT_EQ(win->extKeys, std::vector<int>{0x48});
}

TEST_F(TextWindows, SaveToTextFile) {
    test::TempDir dir;
    plat::ScriptedPrompt prompt;
    win->printIdx("saved line", 0, 2, 0, 1, 0);

    // No path is queued, so the dialog counts as cancelled: the result is -1 and no message box
    // appears.
    EXPECT_EQ(win->saveToTextFile(nullptr), -1); // cancelled
    EXPECT_TRUE(prompt.boxes().empty());
    ASSERT_EQ(prompt.fileRequests().size(), 1u);
    EXPECT_TRUE(prompt.fileRequests()[0].save);
    EXPECT_EQ(prompt.fileRequests()[0].filter,
              "Save window to text file (*.txt)|*.txt|All files (*.*)|*.*||");

    // The directory "missing" does not exist, so the file cannot be opened. The user is told in a
    // message box and the result is 1.
    std::string bad = dir.file("missing/out.txt");
    prompt.queuePath(bad);
    EXPECT_EQ(win->saveToTextFile(nullptr), 1);
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].text, "Fail to open file " + bad);
    EXPECT_EQ(prompt.boxes()[0].caption, "Error save to file");

    prompt.queuePath(dir.file("out.txt"));
    EXPECT_EQ(win->saveToTextFile(nullptr), 0);
    std::string content;
    ASSERT_TRUE(plat::readWholeFile(dir.file("out.txt"), content, 1 << 24));
    EXPECT_EQ(content, std::string(78, ' ') + "\n" + "saved line" + std::string(68, ' ') + "\n");
}

TEST_F(TextWindows, ClearLeavesOneEmptyLine) {
    for (int i = 0; i < 30; ++i)
        win->printIdx("x", 0, 2, 0, 1, 0);
    win->clear();
    EXPECT_EQ(win->lines().lineCount(), 1);
    EXPECT_EQ(win->firstLine(), 0);
    win->updateWindow();
    // Row 3 showed an "x" before the clear, so this checks that the old text is gone from the
    // screen too.
    EXPECT_EQ(pixel(cx(0), cy(3)), BlackColour);
}

TEST_F(TextWindows, ScreenshotOfColouredLinesWithASelection) {
    struct Line {
        const char* text;
        plat::Colorref colour;
    };
    const Line lines[] = {
        {"Controller 1 connected", plat::rgb(0, 255, 0)},
        {"Error: no answer from slave 3", plat::rgb(255, 0, 0)},
        {"Position 12345 counts", plat::rgb(255, 255, 0)},
        {"Velocity 250.5 rpm", plat::rgb(0, 255, 255)},
        {"Parameter file loaded", plat::rgb(255, 255, 255)},
        {"Tuning finished", plat::rgb(50, 128, 168)},
    };
    for (const Line& l : lines)
        win->printLine(l.text, l.colour, 0);
    // Here the colours are palette indices: foreground 13 on background 9.
    win->printIdx("on yellow", 0, 13, 9, 1, 0);
    drag({6, 2}, {7, 3}); // "no answer ..." to "Position"
    win->invalidate(true);
    win->updateWindow();

    plat::Bitmap shot = win->backingStore();
    std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
    EXPECT_TRUE(shot.save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/text_window.png"));

    // A selected cell shows its text colour as background; an unselected cell
    // keeps the window's black background.
    auto cellHasColour = [&](int column, int line, plat::Colorref c) {
        // Which pixels a letter covers depends on the font, so one pixel of the colour anywhere in
        // the 8 by 12 cell is enough.
        for (int y = cy(line) - 6; y < cy(line) + 6; ++y)
            for (int x = cx(column) - 4; x < cx(column) + 4; ++x)
                if (pixel(x, y) == c) return true;
        return false;
    };
    EXPECT_EQ(pixel(cx(6) - 4, cy(2) - 6), plat::rgb(255, 0, 0)); // selected 'n' of line 2
    EXPECT_EQ(pixel(cx(0) - 4, cy(2) - 6), BlackColour);          // unselected "Error"
    EXPECT_TRUE(cellHasColour(0, 2, plat::rgb(255, 0, 0)));
    EXPECT_TRUE(cellHasColour(0, 1, plat::rgb(0, 255, 0)));
    EXPECT_EQ(pixel(cx(0) - 4, cy(3) - 6), plat::rgb(255, 255, 0)); // selected 'P', yellow behind
    EXPECT_EQ(pixel(cx(9) - 4, cy(3) - 6), BlackColour);            // past the selection
    EXPECT_EQ(pixel(cx(1) - 4, cy(7) - 6), plat::rgb(255, 255, 0)); // printed on palette 9
}

} // namespace
