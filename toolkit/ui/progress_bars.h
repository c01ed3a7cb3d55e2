#pragma once
// Progress displays: the drawn bar item, the bar with a tick grid and its range
// written at both ends, and the small top-most window that shows a bar and a
// "Complate ..." line while a long operation runs on the GUI thread.
//
// A bar maps a value v to the pixel inner left + (v - minimum) x scale
// (truncated), scale being the inner width over the range. A new value repaints
// only the pixels between the old and the new fill position. Fills use
// fillRectColor's footprint (columns left to right - 2, rows top to
// bottom - 2), which is why the inner rectangle reaches one pixel past the
// frame at the bottom. GUI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/gui/dc.h"
#include "platform/gui/window.h"
#include "toolkit/axis_ticks.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/drawn_items.h"

constexpr plat::Colorref ProgBarMarkerColor = 0xC800C8;

// The plain bar. The STRECT part is the frame; its shown flag is the bar's
// visibility. Drawing goes through a context of `owner` (not owned; may be
// null, then only the state changes).
class ProgBar : public STRECT {
  public:
    ProgBar(plat::Window* owner, const plat::Rect& rectangle, int depth, plat::Colorref emptyColour,
            plat::Colorref barColour);
    ~ProgBar() override = default;

    // Frame, filled part, empty part and (when on and inside) the marker.
    void draw(plat::Dc* dc) override;
    // What a derived bar draws over the bar after it changed; nothing here.
    virtual void drawExtras(plat::Dc* dc);
    // New frame rectangle; when shown, erases what the old one leaves
    // uncovered with `backgroundColour` and draws at once.
    virtual void setRect(const plat::Rect& rectangle, plat::Colorref backgroundColour);
    // maximum becomes at least minimum + 1; the value goes back to minimum and
    // the bar is drawn again.
    virtual void setRange(int32_t minimum, int32_t maximum);
    // Limits v to the range, repaints only the changed span and returns the
    // previous value.
    virtual int32_t setValue(int32_t v);

    // Inner rectangle, scale and pixel positions from `rectangle`.
    void layout(const plat::Rect& rectangle);
    // command plat::SwShow shows, anything else hides; hiding with `erase`
    // wipes the bar with the empty colour at once.
    void show(int command, bool erase);
    // Draws at once through a context of the owner.
    void redraw();
    void setColor(plat::Colorref colour, bool repaint);
    void setMarker(int32_t v);
    // The pixel column of a value (not limited to the bar).
    int valueToPixel(int32_t v) const;

    plat::Colorref emptyColour = 0;
    plat::Colorref barColour = 0;
    plat::Window* owner = nullptr;
    int32_t minimum = 0;
    int32_t maximum = 100;
    int32_t value = 0;
    plat::Rect inner;
    int32_t fillX = 0;
    double scale = 1.0;
    int32_t markerOn = 0;
    int32_t markerValue = 0;
    int32_t markerX = 0;
    plat::Colorref markerColour = ProgBarMarkerColor;

  protected:
    // Fills columns from..to - 2 over the inner height.
    void fillSpan(plat::Dc* dc, int from, int to, plat::Colorref colour);
    void drawMarker(plat::Dc* dc);
};

constexpr int ProgBarGridTickLimit = 50;
constexpr int ProgBarGridUnitCapacity = 40; // bytes with the terminator
constexpr plat::Colorref ProgBarGridTickColor = 0x646464;

// The bar with ticks along its bottom edge (minimum on the left, every second
// tick long) and the range printed left and right of it.
class ProgBarGrid : public ProgBar {
  public:
    // wantedTicks is the smallest distance in pixels between two ticks (at
    // least 1 is used); a null font takes the shared 8 x 12 font.
    ProgBarGrid(plat::Window* owner, const plat::Rect& rectangle, int depth, plat::Colorref emptyColour,
                plat::Colorref barColour, int wantedTicks, textFont* font);

    void draw(plat::Dc* dc) override;
    void drawExtras(plat::Dc* dc) override;
    void setRect(const plat::Rect& rectangle, plat::Colorref backgroundColour) override;
    void setRange(int32_t minimum, int32_t maximum) override;
    // Lays the ticks out for the current range and inner rectangle; draws the
    // extras at once when shown.
    void layoutTicks();

    int32_t wantedTicks = 1;
    int32_t tickCount = 0;
    int32_t longTickStep = 2;
    // After layout, ticks[i].pixel is the tick's x in the owner window.
    AxisTick ticks[ProgBarGridTickLimit] = {};
    plat::Colorref tickColour = ProgBarGridTickColor;
    plat::Colorref labelColour = ProgBarGridTickColor;
    plat::Colorref labelBackground = 0;
    double labelFactor = 1.0;
    // Bar and both labels as last drawn, for invalidation.
    plat::Rect labelRect;
    // Printed after the maximum; at most ProgBarGridUnitCapacity - 1 bytes are used.
    std::string unitText;
    textFont* font = nullptr; // not owned

  private:
    void computeTicks();
    void drawLabels(plat::Dc* dc);
};

// Milliseconds from any fixed start; the progress window's update throttle
// reads it. Tests pass a fake one.
using ProgressClock = std::function<uint32_t()>;
// A monotonic millisecond clock.
uint32_t progressClockMs();

// The top-most progress window for one long operation: created visible and
// disabled, stepped by its creator, destroyed when the work is done.
class WinProgBar : public plat::Window {
  public:
    // Window rectangle in screen coordinates. count <= 0 shows an empty bar
    // and 0 %. font null: no text line. The clock defaults to progressClockMs.
    WinProgBar(int left, int top, int right, int bottom, const char* title, int32_t count,
               plat::Colorref emptyColour, plat::Colorref windowColour, plat::Colorref barColour,
               uint32_t intervalMs, textFont* font, ProgressClock clock = {});
    ~WinProgBar() override;

    // Shows `value` unless the last update is less than the interval ago and
    // value is not the maximum; then runs this window's pending paint.
    void step(int32_t value);
    // Moves the bar by delta at once.
    void setPos(int32_t delta);
    void drawText(plat::Dc* dc);
    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    ProgBar* bar() const { return bar_.get(); }
    // The text line as drawText writes it, without the trailing blanks.
    std::string textLine() const;

  private:
    std::unique_ptr<ProgBar> bar_;
    plat::Rect client_;
    plat::Colorref windowColour_ = 0;
    double percentFactor_ = 0;
    textFont* font_ = nullptr;
    uint32_t intervalMs_ = 0;
    uint32_t lastUpdateMs_ = 0;
    ProgressClock clock_;
};
