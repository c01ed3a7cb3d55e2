#pragma once
// The library's text window (one per network object, on its GUI thread):
// openTextWindow creates it hidden, shows or hides it; the source extraction
// prints into it and shows its progress window meanwhile. The user's close
// only hides it; it goes with its object.
#include "axlink/core/api_ksl_source.h"
#include "toolkit/ui/text_window.h"

class MXNR;

class ApiTextWindow : public TextWindow {
  public:
    static constexpr int Lines = 200;
    static constexpr int LineChars = 120;
    ApiTextWindow();
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    void createCaret(int) override {}
    int placeCaret() override { return 0; }
    void onExtKey(int) override {}
    void onChar(int) override {}
    void onKeyUp() override {}
    void onCommandLine() override {}
    void onSize() override {}
    void onFocus() override {}
    // The text of line `line` without trailing blanks (tests).
    std::string lineText(int line) const;
    int lineCount() const { return lines_.lineCount(); }
};

// openTextWindow: show 1 restores the object's window and brings it
// forward, 0 hides it, other values leave it; a window is made (hidden)
// when the object has none. Null when there is no GUI thread or the window
// could not be made ("Fail to open the text window").
KslExtractHost* axlinkOpenTextWindow(MXNR& object, int show);
void axlinkCloseTextWindows(MXNR& object);
void registerApiTextWindowPage();
// The object's window (tests), null when none.
ApiTextWindow* axlinkTextWindow(MXNR& object);
