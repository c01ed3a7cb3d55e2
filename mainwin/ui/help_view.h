#pragma once
// The help view: a frame with the platform's HTML view and a status bar of
// two panes, showing one page of the "help" folder. MYHTML keeps the page's
// source text so that a topic (a block type, a window name) can be found in
// it and the page shown at the table-of-contents heading before it.
//
// The owner keeps the view; a view the user closed is made anew on the next
// request. GUI thread only.
#include <memory>
#include <optional>
#include <string>

#include "platform/gui/controls.h"
#include "platform/gui/window.h"

constexpr const char* HelpViewClassName = "helpclname";
constexpr const char* HelpViewTitle = "Help";

class HTMLVIEWBASE : public plat::Window {
  public:
    HTMLVIEWBASE() = default;
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;
    plat::HtmlView& htmlView() { return view_; }
    plat::StatusBar& statusBar() { return status_; }
    // Shows `target` (a path, optionally with "#anchor").
    void navigateTo(const std::string& target);

  private:
    void placeChildren();
    plat::HtmlView view_;
    plat::StatusBar status_;
};

class MYHTML : public HTMLVIEWBASE {
  public:
    // Loads a help page by name (the "help" folder of the current directory
    // when the page is there, else of the program's data directory) or path; the same page again keeps its
    // text and is not shown again.
    void loadFile(const std::string& name, bool navigate);
    // -1 no text, 0 shown at its heading, 1 topic not found, 2 heading not found.
    int findTopic(const std::string& topic);
    const std::string& currentPath() const { return path_; }

  private:
    std::string path_;
    std::string text_;
};

// Where F1 leads from a window: a help page and the topic on it ("": the page
// from its top, shown with navigation).
struct HelpTarget {
    std::string page;
    std::string topic;
};

// A window with help of its own. F1 in it, and in every window inside it or
// owned by it that has none of its own, opens its target: the key goes to
// the focused window, which is mostly one of its controls.
class HelpTargetWindow {
  public:
    virtual ~HelpTargetWindow() = default;
    virtual HelpTarget helpTarget() const = 0;
};

// The target of the nearest window with help of its own, starting at `w` and
// going out through the window each lies in or is owned by; nullopt when none
// has one (or `w` is null).
std::optional<HelpTarget> helpTargetOf(const plat::Window* w);

// F1's key data on its first press (scan code 0x3B, repeat count 1).
constexpr plat::LParam HelpKeyData = 0x3B0001;
constexpr const char* HelpOpenFailText = "Fail to open the Help window";

// Creates the view when there is none open (visible, at 0,0 800 x 650), else
// restores and raises it; then loads the page. Null when it cannot be created.
MYHTML* openHelpView(std::unique_ptr<MYHTML>& slot, const std::string& page, bool navigate);
