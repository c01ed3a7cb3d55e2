#pragma once
// The console windows of the communication side. `Terminal` is a text window
// with one editable input line behind a prompt at the bottom (a part of it
// selected with Shift and the cursor keys or a click can be cut with Ctrl+X,
// replaced by typing or Ctrl+V, or removed with Delete), a 50-line
// history kept in the window's state file, and a print ring through which any
// thread queues output lines; the window draws them on its own thread (after
// a posted 1034 in post mode, on timer 1 in timer mode). `TermCom` adds a
// command table: Enter splits the input, checks the word count, and hands a
// known command's id to runCommand.
//
// GUI thread, except printLine (any thread).
#include <atomic>
#include <string>

#include "comm/term_core.h"
#include "toolkit/ui/text_window.h"

constexpr unsigned TermDrainMessage = 1034;
constexpr unsigned TermDrainTimer = 1;
constexpr int TermInputColumn = 2;
constexpr char TermPromptChar = '\xAF';
constexpr char TermMarkerChar = '\xAE';
constexpr int TermPromptColour = 15; // palette indexes
constexpr int TermInputColour = 15;
constexpr int TermEchoColour = 13;
constexpr int TermPrefixColour = 3;
constexpr int TermLostColour = 1;

class Terminal : public TextWindow, public TermOutput {
  public:
    Terminal(plat::Colorref background, int slotCount, int lineLength);
    ~Terminal() override;

    // The frame window with both scroll bars; then onReady and a fresh input line.
    bool create(const plat::CreateParams& params);
    // Applies the stored placement (show command 0 when `show` is 0) and the
    // history; without a file, or with one larger than a state file can be,
    // the window is shown (show 1) or hidden. True when the whole state was read.
    bool loadState(const std::string& fileName, int show);
    void saveState(const std::string& fileName);
    // timer 1: drained every periodMs; 0: each line posts 1034. The ring gets
    // `capacity` records and is emptied.
    void setPrintMode(int timer, unsigned periodMs, int capacity);
    void clearScreen();

    // Any thread.
    void printLine(const char* text, plat::Colorref colour, int prefixKind) override;

    void writeState(plat::RawFile& f) override;
    void readState(plat::RawFile& f) override;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    void createCaret(int recreate) override;
    int placeCaret() override;
    void onExtKey(int scanCode) override;
    void onChar(int code) override;
    void onKeyUp() override {}
    void onSize() override {}
    void onFocus() override;
    void onCommandLine() override {}
    void redrawInput(int flag) override;

    virtual void onReady() {}
    virtual void setPromptDefaults();
    virtual void onControlChar(int) {}
    virtual void onTab() {}
    virtual void onRawKey(int) {}

    const std::string& input() const { return input_; }
    int cursor() const { return cursor_; }
    // The input between the selection start and the cursor ("" when none).
    std::string selectedInput() const;
    const TermHistory& history() const { return history_; }

  protected:
    void resetInput();
    void drainPrintRing();
    void setInput(const std::string& text);
    void insertChar(char c);
    // onChar's Enter (the line runs and goes into the history) and Ctrl+V.
    void submitInput();
    void pasteInput();
    bool clickInput(int x, int y, bool shift);
    // The shift selection of the input: it runs from selectionStart_ (the
    // cursor when Shift went down, or when a move with Shift held found no
    // selection) to the cursor. A move without Shift, an edit or a new input
    // drops it; a selection outlives the Shift key, so Ctrl+X can follow.
    bool hasSelection() const { return selecting_ && selectionStart_ != cursor_; }
    void onShiftDown();
    // The cursor to `position` (kept within the input); with Shift held the
    // selection follows it, without it is dropped.
    void moveCursor(int position);
    // Removes the selected part of the input (the cursor goes to its start)
    // and drops the selection; false when nothing was selected.
    bool deleteSelection();
    void dropSelection();
    // Marks the selection on the input row, after the row was redrawn.
    void showSelection();

    TermHistory history_;
    std::string input_;
    int cursor_ = 0; // position in input_
    int inputColumn = TermInputColumn;
    std::string prompt;
    int promptColour = TermPromptColour;
    bool caretEnabled = true;
    bool inputEnabled = true;
    bool rawKeys = false;
    bool shiftHeld_ = false;
    bool selecting_ = false; // the shift-selection flag
    int selectionStart_ = 0; // position in input_
    bool selectionShown_ = false;

  private:
    TermPrintRing ring_;
    bool timerMode_ = false;
    std::atomic<bool> drainPosted_{false};
};

class TermCom : public Terminal {
  public:
    TermCom(plat::Colorref background, int slotCount, int lineLength, int tableCapacity);

    // Enter: runs the input line (see TERCOM_CONT::execute).
    void onCommandLine() override;
    virtual void listHelp(int first, int end);
    virtual void runCommand(int) {}
    virtual void onHashLine(const std::string&) {}

    void printHelp() { listHelp(0, table().count()); }
    // The full help, then a fresh prompt line with the input; kept beside
    // printHelp for the terminal's users, though nothing here calls it yet.
    void showHelp();
    // Types `text` and Enter through onChar.
    void typeCommand(const std::string& text);

    TermCmdTable& table() { return con_.table; }
    TERCOM_CONT& commands() { return con_; }

  protected:
    std::string executing_;
    TERCOM_CONT con_;
};
