#pragma once
// One plot pane of the scope: a child window per channel that draws the
// channel's trace from the scope's ring into an off-screen image, with a time
// grid and a value grid, and copies the image to the screen. The value grid's
// labels go to the pane's label strip, the column of the scope window left of
// the pane, which the scope copies to its own face.
// In the one-pane layout the other panes draw on black and OR their image
// into pane 0's, which reaches the screen once every pane has drawn.
// GUI thread only.
#include <string>
#include <vector>

#include "platform/gui/dc.h"
#include "platform/gui/window.h"
#include "scope/core/scope_view.h"
#include "toolkit/axis_ticks.h"

class ScopeTool;
class ScopeTraceRing;

// Colours of channel k's traces and grid.
struct ScopePaneColours {
    plat::Colorref newest, older, grid, gridText;
};
ScopePaneColours scopePaneColours(int channel);

constexpr plat::Colorref ScopePaneStartBackground = 0x280000; // RGB(0, 0, 40)

class ScopeObj : public plat::Window {
  public:
    ScopeObj(int channel, ScopeTool& owner);
    ~ScopeObj() override;

    bool createPane(const plat::Rect& r);
    // Moves the pane (height at least 10) and sizes its image; its label
    // strip is the scope's column left of it, from x 0 to x, as high as the pane.
    void place(int x, int y, int width, int height);
    // Rows at the top of the label strip that the scope's parts (the
    // channel's name field and value) stand over; no tick text goes there.
    void setStripCovered(int rows) { stripCovered_ = rows; }
    void setSamplePeriod(double seconds) { period_ = seconds; }
    void setFixedRange(bool fixed, double maximum, double minimum);
    void reset(bool full);
    // Draws now (the redraw message or the window asking).
    void drawTrace(bool fromMessage);
    void setOverlay(bool on) { overlay_ = on; }
    void setShown(bool on) { shown_ = on; }
    void setValid(bool on) { valid_ = on; }
    void setTypeCode(int t) { typeCode_ = t; }
    void setGridLight(int v);
    void setPaperMode(bool on) { paper_ = on; }

    int channel() const { return channel_; }
    ScopePaneRange& range() { return range_; }
    const ScopePaneRange& range() const { return range_; }
    plat::Colorref background() const;
    const plat::Bitmap& image() const { return image_; }
    // The label strip: its image and where the scope shows it (scope client
    // coordinates). Black in the one-pane layout without common scale, else
    // the scope's own colour.
    const plat::Bitmap& strip() const { return strip_; }
    const plat::Rect& stripRect() const { return stripRect_; }
    plat::Colorref stripColour() const;
    void clearDrawn() { drawn_ = false; }
    int presents() const { return presents_; }
    const ScopePaneColours& colours() const { return colours_; }
    // Trades trace and grid colours with another pane (a channel swap).
    void swapColours(ScopeObj& other);
    bool dragging() const { return dragging_; }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  private:
    void drawGrid(plat::Dc& dc, bool onBlack);
    double timeGridStep() const;
    void drawTimeGrid(plat::Dc& dc);
    void drawTimeCaption(plat::Dc& dc);
    void drawValueGrid(plat::Dc& dc, plat::Dc& strip, bool onBlack);
    // drawTrace's steps: the range follows the screen's extremes, is scaled
    // (to all channels' in the one-pane layout with common scale), and the
    // trace is drawn over the grid.
    void trackExtremes(const ScopeTraceRing& ring, int newest, long perScreen);
    void scaleRange(bool overlay);
    void plotTrace(plat::Dc& dc, const ScopeTraceRing& ring, int newest, long perScreen);
    void present();
    void resizeImage();

    int channel_;
    ScopeTool& owner_;
    ScopePaneColours colours_;
    plat::Colorref gridColour_;
    plat::Bitmap image_;
    plat::Bitmap strip_;
    plat::Rect stripRect_{};
    int stripCovered_ = 0;
    int width_ = 1, height_ = 1;
    double period_ = 5e-5;
    bool overlay_ = false, shown_ = true, valid_ = true, paper_ = false, drawn_ = false;
    bool rangeSet_ = false;
    bool dragging_ = false;
    int typeCode_ = 0;
    int presents_ = 0;
    ScopePaneRange range_;
    std::vector<AxisTick> ticks_;
};
