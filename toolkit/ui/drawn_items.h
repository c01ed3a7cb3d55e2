#pragma once
// The common ground of the drawn controls: the item mixin, the text label, the
// framed rectangle, the 3-D frame routine and the erase of what a moved item
// leaves behind.
//
// Items are not windows: a container window owns them, draws them in its
// paint handler on the page that is showing, and moves them when it scrolls
// or is resized. Fills use fillRectColor's footprint (columns left to
// right - 2, rows top to bottom - 2), and the coordinates here count on it.
// GUI thread only.
#include <cstdint>
#include <string>

#include "platform/gui/dc.h"
#include "platform/gui/window.h"
#include "toolkit/ui/bmm_font.h"

// The toolkit's fixed frame colours (palette-relative).
constexpr plat::Colorref FrameDarkColor = 0x02A0A0A0;
constexpr plat::Colorref FrameLightColor = 0x02FFFFFF;

// Page -1 shows an item on every page.
constexpr int32_t AllPages = -1;

// Carried by every drawn item and control. The container's add operations
// overwrite the page with its current page.
struct GuiObj {
    int32_t page = -100;
    // Bit 0: x follows a container move, bit 1: y follows; 0 pins the item.
    uint8_t moveMask = 3;
};

// The text label.
class STRW : public GuiObj {
  public:
    // A background of 1 to 20 is a system colour index and is replaced by that
    // colour now. The text is cut to capacity - 1 characters (a capacity below
    // 1 counts as 1). A null font takes defaultItemFont().
    STRW(const char* text, int x, int y, plat::Colorref textColour, uint32_t alignment,
         plat::Colorref backgroundColour, int capacity, textFont* font);
    ~STRW() = default;

    // The rectangle the text covers, from the anchor and the alignment.
    plat::Rect getRect() const;
    // Draws with the label's alignment and colours; grouped when digitGrouping is set.
    void draw(plat::Dc* dc);
    // Invalidates getRect() with background erase.
    void invalidate(plat::Window* window);
    // Copies the text (cut) without repainting.
    void setText(const char* text);
    // Copies the text and invalidates the union of the old and new rectangles.
    void setText(const char* text, plat::Window* window);
    void setTextColor(const char* text, plat::Colorref colour, plat::Window* window);
    // Moves the anchor to (x, y) along the move mask's axes, erasing what the
    // old rectangle leaves uncovered; draws at once when `redraw` is set.
    void move(plat::Dc* dc, int x, int y, bool redraw, plat::Colorref backgroundColour);
    // Stores both colours as given (no system colour lookup), repaints nothing.
    void setColors(plat::Colorref textColour, plat::Colorref backgroundColour);

    std::string text; // at most capacity - 1 characters
    int32_t capacity = 1;
    int16_t x = 0;
    int16_t y = 0;
    plat::Colorref textColour = 0;
    plat::Colorref backgroundColour = 0;
    uint32_t alignment = 0; // AlignXxx flags of bmm_font.h
    int32_t length = 0;
    int32_t digitGrouping = 0;
    textFont* font = nullptr; // not owned
};

// The framed rectangle.
class STRECT : public GuiObj {
  public:
    // Depth is clamped to -10..10: positive raised, negative sunken, 0 etched.
    STRECT(const plat::Rect& rectangle, int depth, bool shown);
    virtual ~STRECT() = default;

    virtual void draw(plat::Dc* dc);
    // Nothing when the move mask is 0; when not shown only stores the
    // rectangle; else wipes the old frame with the background, stores the new
    // one and draws it when `redraw` is set.
    void setRect(plat::Dc* dc, const plat::Rect& rectangle, plat::Colorref backgroundColour, bool redraw);

    plat::Rect rect;
    int32_t depth = 0;
    int32_t shown = 1;
};

// The 3-D frame: depth > 0 raised |depth| pixels deep (light top-left, dark
// bottom-right), < 0 sunken, 0 an etched line.
void drawBevel(plat::Dc* dc, int left, int top, int right, int bottom, int depth, plat::Colorref dark,
               plat::Colorref light);
// The answer to WM_ERASEBKGND (the DC in `wParam`, may be null) of a window
// that fills its background with `colour`: the client area and 200 pixels
// below it, so that a window grown downward shows no stale strip before its
// next paint. Returns 1 (erased).
plat::LResult eraseClientAndBelow(const plat::Window& window, plat::WParam wParam, plat::Colorref colour);
// Fills with `colour` what of `oldRect` the new rectangle does not cover.
void eraseUncovered(plat::Dc* dc, plat::Colorref colour, const plat::Rect& oldRect,
                    const plat::Rect& newRect);
