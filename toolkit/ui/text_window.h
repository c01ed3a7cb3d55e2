#pragma once
// The system's own text console: a frame window showing a ring of fixed-length
// lines of coloured character cells, drawn cell by cell with the common 8 x 12
// bitmap font. Terminals, message panes, the command-line window and the
// parameter lists derive from it and add caret handling and keyboard input
// through the abstract operations of `ChnWin`.
//
// The lines, their colours and the selection live in a `TextLines` ring
// (toolkit/text_lines.h); this class adds scrolling, drawing, mouse selection,
// the clipboard and saving. GUI thread only: workers never print here, the
// terminals queue their lines and print them on the GUI thread.
#include <string>

#include "platform/gui/window.h"
#include "toolkit/text_lines.h"
#include "toolkit/ui/window_state.h"

class textFont;

// The operations a text window leaves to its derived classes, in slot order.
class ChnWin : public BaseWin {
  public:
    // Called with 0 when the window gains the focus, 1 after the insert flag changed.
    virtual void createCaret(int recreate) = 0;
    // After every redraw; nonzero when the caret is to be shown.
    virtual int placeCaret() = 0;
    // Extended keys other than Page Up, Page Down and Insert (set-1 scan code).
    virtual void onExtKey(int scanCode) = 0;
    // Every character message except Ctrl+C while selection is enabled.
    virtual void onChar(int code) = 0;
    // F1-F9, F11, F12 on their first press; the key message's lParam.
    virtual void onFunctionKey(plat::LParam keyData) = 0;
    virtual void onKeyUp() = 0;
    // The mouse position word of the button-up message.
    virtual void onRightButtonUp(plat::LParam position) = 0;
    // Command execution of the terminals; never called by the text window.
    virtual void onCommandLine() = 0;
    // First step of a size change.
    virtual void onSize() = 0;
    // First step of gaining the focus.
    virtual void onFocus() = 0;
    // Sets the vertical scroll position and, when rows is not 0, draws the
    // visible rows into `dc` (null: the window's own context).
    virtual void updateScrollBar(int rows, plat::Dc* dc) = 0;
    // Prints `text` as a new line in `colour` on the background colour.
    virtual void printLine(const char* text, plat::Colorref colour, int prefixKind) = 0;
    virtual void redrawInput(int flag) = 0;

    using plat::Window::createCaret;
};

class TextWindow : public ChnWin, public TextPrinter {
  public:
    // `slotCount` lines of `lineLength` (at most 300) characters, cells of
    // cellWidth x cellHeight pixels. The frame window is created afterwards
    // by the owner (plat::Window::create).
    TextWindow(int slotCount, int cellWidth, int cellHeight, plat::Colorref background, int lineLength);
    ~TextWindow() override;

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    // Writes `text` into the last line (a new one with `newLine`) from
    // `column`, attribute background * 16 + foreground, and redraws: at once
    // when `batch` is 0, else the full redraw that scrolling needs happens once
    // per batch + 1 lines. Removes the selection. Returns 0.
    int printIdx(const char* text, int column, int foreground, int background, int newLine,
                 int batch) override;
    // printIdx with both colours mapped through colorIndex.
    void print(const char* text, int column, plat::Colorref foreground, plat::Colorref background,
               int newLine, int batch);
    // Clears the last line and writes `text` from column 0 on background 0.
    void rewriteLastLine(const char* text, int foreground);
    // A new line with `first`, a blank and `second` (see TextLines); draws nothing.
    void addLinePair(const char* first, const char* second, int firstAttribute, int secondAttribute);
    // Erases all lines and repaints the background.
    void clear();
    // Scrolls so that the last line is the bottom row; redraws when the
    // position changed or `rows` is nonzero.
    void scrollToEnd(int rows);
    void setBackground(plat::Colorref colour);
    // Text area, visible rows and columns and both scroll bars from the
    // client size; with `redraw`, all rows are drawn again.
    void recalcLayout(bool redraw);
    int colorIndex(plat::Colorref colour) const { return lines_.colorIndex(colour); }
    // The selection to the clipboard as plain text.
    void copySelection();
    // 0 written, 1 the file could not be opened (reported in a box), -1 cancelled.
    int saveToTextFile(plat::Window* owner);

    void updateScrollBar(int rows, plat::Dc* dc) override;
    void printLine(const char* text, plat::Colorref colour, int prefixKind) override;
    void onFunctionKey(plat::LParam) override {}
    void onRightButtonUp(plat::LParam) override {}
    void redrawInput(int) override {}

    int lineLength() const override { return lines_.lineLength(); }
    TextLines& lines() { return lines_; }
    const TextLines& lines() const { return lines_; }
    int firstLine() const { return firstLine_; }
    int firstColumn() const { return firstColumn_; }
    int visibleRows() const { return visibleRows_; }
    int visibleColumns() const { return visibleColumns_; }
    int cellWidth() const { return cellWidth_; }
    int cellHeight() const { return cellHeight_; }
    plat::Colorref background() const { return background_; }

  protected:
    // Pixel position of a cell of line `line` and column `column` in the window.
    int cellX(int column) const { return leftMargin + (column - firstColumn_) * cellWidth_; }
    int cellY(int line) const { return topMargin + (line - firstLine_) * cellHeight_; }
    bool lineVisible(int line) const { return line >= firstLine_ && line < firstLine_ + visibleRows_; }
    // Redraws one line when it is visible.
    void drawLine(int line);
    // Draws all visible rows.
    void redrawRows() { updateScrollBar(visibleRows_, nullptr); }
    // Moves the view; both are kept in range and redraw.
    void scrollLinesTo(int first);
    void scrollColumnsTo(int first);
    int maxFirstLine() const;

    int leftMargin = 5;
    int rightMargin = 5;
    int topMargin = 5;
    int bottomMargin = 1;
    bool focus = false;
    int caretColumn = 0;
    int insertFlag = 1;
    bool selectionEnabled = true;
    bool verticalScrollBar = true;
    bool horizontalScrollBar = true;

    TextLines lines_;
    int firstLine_ = 0;
    int firstColumn_ = 0;
    int cellWidth_;
    int cellHeight_;
    int visibleRows_ = 0;
    int visibleColumns_ = 0;
    int textWidth_ = 0;
    int textHeight_ = 0;
    plat::Colorref background_;

  private:
    void drawCell(plat::Dc& dc, textFont& font, int line, int column);
    void drawRow(plat::Dc& dc, textFont& font, int line);
    void drawOneCell(TextCell c);
    void batchRedraw(int batch);
    void redrawAfterPrint(bool wrapped, int batch);
    void onSizeMessage();
    // windowProc's groups: keys and focus, and the mouse (true when the
    // message was one of the group's, and so handled).
    bool onKeyOrFocusMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    bool onMouseMessage(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    void onVerticalScroll(int code, int position);
    void onHorizontalScroll(int code, int position);
    void onKeyDown(plat::LParam keyData);
    // The cell under a window point; scrolls one step when the point lies
    // beyond an edge of the text area. False when the row holds no line.
    bool cellAtPoint(plat::Point p, TextCell& cell, bool& scrolled);
    void onLeftButtonDown(plat::Point p);
    void onMouseMove(plat::WParam keys, plat::Point p);
    void onLeftButtonUp();

    int redrawCounter_ = 0;
    bool mouseUp_ = true;
    plat::Point lastMouse_;
    TextCell clicked_;
    bool clickedValid_ = false;
    bool doubleClick_ = false;
    bool autoScrollPosted_ = false;
    plat::Rect lastClient_;
};
