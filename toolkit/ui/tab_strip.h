#pragma once
// The drawn tab strip: a row of up to 10 equal tabs along the top of a page
// rectangle, each with a name and a second line of text. The current tab is
// raised and joined to the page; disabled tabs are written in grey.
//
// The strip is an item of a container window, not a window: the container
// draws it, passes left clicks to `tabAt` and, on a result of 0 or more, shows
// the items of the chosen page. GUI thread only.
#include <array>
#include <cstdint>

#include "platform/gui/dc.h"
#include "platform/gui/window.h"
#include "toolkit/ui/drawn_items.h"

constexpr int PropPageMaxTabs = 10;
// Each text slot holds at most 29 characters and the terminator.
constexpr int PropPageTextSize = 30;
// Text colours of enabled and disabled tabs.
constexpr plat::Colorref PropPageEnabledText = 0x000000;
constexpr plat::Colorref PropPageDisabledText = 0xC0C0C0;

class PropPageBase : public GuiObj {
  public:
    // A tab count outside 0..10 is clamped to it. Texts empty, every tab
    // enabled, tab 0 current, no font (the container sets one before drawing).
    PropPageBase(plat::Window* owner, const plat::Rect& rectangle, int tabWidth, int tabHeight, int tabCount,
                 plat::Colorref backgroundColour);
    virtual ~PropPageBase() = default;

    // Appends a tab and returns its index; -1 when 10 tabs exist already.
    int addTab();
    // Copies at most 29 characters of each text (null: empty) into slot i
    // (0..9); other indexes are ignored.
    void setTabText(int i, const char* name, const char* second);
    // Moves the texts and enabled flags of the later tabs down one place and
    // returns the new count; -1 for an invalid i. The current index stays.
    int removeTab(int i);
    // Stores the flag and, when it changed, redraws that tab's texts at once.
    void setTabEnabled(int i, bool enabled);
    // Makes a valid, enabled tab current and redraws the strip; returns i,
    // else -1 (the current tab is kept).
    int select(int i);
    // A left click at (x, y) in the owner's client coordinates: the enabled tab
    // under it becomes current and the strip is redrawn. Returns its index, or
    // -1 when no enabled tab is hit or the hit tab is current (nothing drawn).
    int tabAt(int x, int y);
    // Draws the whole strip through a context of the owner.
    void redraw();
    // Nothing when the move mask is 0. Else wipes the old frame with the
    // background, stores the rectangle and, with `redraw`, draws it in full.
    void setRect(plat::Dc* dc, const plat::Rect& rectangle, bool redraw);
    // Draws the frame (with `full`) and the texts of `tab`, or of every tab
    // when tab < 0. Texts too wide or too tall for their tabs at the strip's
    // font are drawn at the largest smaller size that fits, lines closer.
    virtual void draw(plat::Dc* dc, int tab, bool full);

    // The texts of slot i (empty for an invalid i).
    const char* name(int i) const;
    const char* secondText(int i) const;
    bool isEnabled(int i) const { return i >= 0 && i < PropPageMaxTabs && enabled[i] != 0; }

    plat::Window* owner = nullptr;
    plat::Rect rect;
    plat::Colorref backgroundColour = 0;
    int32_t tabWidth = 0;
    int32_t tabHeight = 0;
    int32_t tabCount = 0;
    int32_t currentTab = 0;
    std::array<std::array<char, PropPageTextSize>, PropPageMaxTabs> names{};
    std::array<std::array<char, PropPageTextSize>, PropPageMaxTabs> seconds{};
    plat::Colorref enabledTextColour = PropPageEnabledText;
    plat::Colorref disabledTextColour = PropPageDisabledText;
    std::array<int32_t, PropPageMaxTabs> enabled{};
    const plat::Font* font = nullptr; // not owned

  private:
    void drawTabTexts(plat::Dc* dc, int k, int lineOffset);
    bool textsFit(plat::Dc* dc, int lineOffset) const;
    int selectFittedFont(plat::Dc* dc) const;
};

// The kind the container creates; it behaves as its base.
class PropPage : public PropPageBase {
  public:
    using PropPageBase::PropPageBase;
};

// The frame of strip and page: the tab band filled with the background, the
// page's 2-pixel edges, each tab's edges (the current one taller and wider),
// and the page line opened under the current tab.
void drawTabFrame(plat::Dc* dc, int left, int top, int right, int bottom, int tabWidth, int tabHeight,
                  int tabCount, int current, plat::Colorref darkColour, plat::Colorref lightColour,
                  plat::Colorref backgroundColour);
