#pragma once
// The toolkit's slider: a horizontal trackbar drawn by the toolkit itself, so
// that its thumb and channel geometry is known exactly, with two coloured
// handles under it for choosing a selected range between two limit lines.
//
// `objCSliderCtrl` is the trackbar with a fixed table of eight operations
// acting directly on it. It notifies its parent as the system's trackbar does:
// WmHScroll sent with (code | position << 16, the slider's WindowId) for line,
// page and thumb moves, and SbEndScroll at the end of a drag or click.
//
// `myCSliderCtrl` keeps the caller's range and position in its own units and
// drives the trackbar at half resolution (integer halving towards zero). Its
// handles are dragged with the left button; each move posts WmHScroll with
// SbThumbTrack and the slider's WindowId to the parent. Until `setLimits` is
// called the limits are unset and count as unbounded.
//
// GUI thread only.
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "platform/gui/window.h"
#include "toolkit/ui/drawn_items.h"

// The value of a limit that was never set.
constexpr int32_t SliderLimitUnset = std::numeric_limits<int32_t>::min();
// The trackbar's geometry in client coordinates (horizontal, ticks below).
constexpr int SliderThumbWidth = 11;
constexpr int SliderThumbTop = 2;
constexpr int SliderThumbHeight = 21;
constexpr int SliderChannelInset = 8; // channel left, and client right minus channel right
constexpr int SliderChannelTop = 9;
constexpr int SliderChannelBottom = 13;
// Handle colours: normal and while dragged.
constexpr plat::Colorref SliderHandle0Color = 0x146414;
constexpr plat::Colorref SliderHandle0DragColor = 0x2DBE2D;
constexpr plat::Colorref SliderHandle1Color = 0x0000E1;
constexpr plat::Colorref SliderHandle1DragColor = 0x9178FF;
constexpr plat::Colorref SliderInsideLimitsColor = 0x6464FF;
constexpr plat::Colorref SliderLimitLineColor = 0x969696;
// Window style bit that keeps the slider from drawing over its siblings.
constexpr uint32_t SliderClipSiblings = 0x04000000u;

class objCSliderCtrl : public plat::Window, public GuiObj {
  public:
    objCSliderCtrl();
    ~objCSliderCtrl() override = default;

    // Creates the child trackbar (child and clip siblings are added to
    // `style`); false when the window cannot be made.
    bool create(uint32_t style, const plat::Rect& rect, plat::Window* parent, int controlId);

    virtual void setRange(int min, int max, bool redraw);
    virtual void getRange(int& min, int& max) const;
    virtual int getRangeMin() const;
    virtual int getRangeMax() const;
    // Position clamped to the range, redrawn.
    virtual void setPos(int v);
    virtual int getPos() const;
    // A tick mark at v; false when v lies outside the range.
    virtual bool setTic(int v);
    virtual int getTrackPos() const;

    // The trackbar's geometry: thumb at the current position, the channel,
    // and the x range of the thumb's centre.
    plat::Rect thumbRect() const;
    // What a move of the thumb repaints: its rectangle and the pixels its
    // drawing reaches around it.
    plat::Rect thumbArea() const;
    plat::Rect channelRect() const;
    int trackPixelMin() const;
    int trackPixelMax() const;
    const std::vector<int>& tics() const { return tics_; }

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

  protected:
    // The trackbar's own handling of a message: painting, thumb drag, paging.
    plat::LResult trackbarProc(unsigned msg, plat::WParam wParam, plat::LParam lParam);
    // Draws the trackbar: background, channel, ticks, thumb.
    void paintTrackbar(plat::Dc& dc);

    int trackMin_ = 0;
    int trackMax_ = 100;
    int trackPos_ = 0;

  private:
    int pixelOf(int position) const;
    int positionOf(int x) const;
    void trackSetPos(int v);
    void notify(int code, int position);
    void mouseDown(int x, int y);
    void mouseMove(int x);
    void mouseUp();

    std::vector<int> tics_;
    bool thumbDragged_ = false;
    int thumbOffset_ = 0;
};

class myCSliderCtrl;

// One of the two handles: a small house shape under the trackbar pointing up
// at x - 1.
struct SliderHandle {
    std::array<plat::Point, 5> points{};
    int32_t pixelMin = 0;
    int32_t pixelMax = 0;
    plat::Colorref colour = 0;
    myCSliderCtrl* slider = nullptr; // not owned
    plat::Rect bounds;

    // x of the handle (where it points is x - 1).
    int x() const { return points[0].x + 1; }
    // Recomputes the points and the bounding rectangle for x.
    void place(int x);
    // The polygon filled with the colour and outlined white, then the white
    // line from the tip down.
    void draw(plat::Dc* dc) const;
    // Stores a changed colour, draws the handle at once and returns 1; 0 when
    // the colour is the same.
    int setColor(plat::Colorref c);
};

// A handle of `slider` at x = 0, its pixel range from the trackbar's geometry.
std::unique_ptr<SliderHandle> makeSliderGeometry(myCSliderCtrl* slider, plat::Colorref colour);

// 1 when p lies inside the polygon of n points or on one of its edges.
int pointInPolygon(std::span<const plat::Point> points, int n, plat::Point p);

class myCSliderCtrl : public objCSliderCtrl {
  public:
    myCSliderCtrl();
    ~myCSliderCtrl() override;

    // The caller's units; the trackbar gets the halves.
    void setRange(int min, int max, bool redraw) override;
    void getRange(int& min, int& max) const override;
    int getRangeMin() const override;
    int getRangeMax() const override;
    void setPos(int v) override;
    int getPos() const override;
    bool setTic(int v) override;
    // The trackbar's position doubled.
    int getTrackPos() const override;

    // Stores the selected range and moves the handles to it.
    void setSelRange(int low, int high);
    // The selected range: a dragged handle gives the value under it, the other
    // its stored value; low and high never cross while a handle is dragged and
    // are clamped to the limits that are set. Before a range is set both are
    // the range minimum.
    void getSelRange(int& low, int& high) const;
    // Stores the allowed range and places the limit lines.
    void setLimits(int low, int high);
    // Places handle i at x and invalidates where it was and where it is.
    void moveHandle(int i, int x);

    plat::LResult windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) override;

    int draggedHandle() const { return dragged_; }
    const SliderHandle* handle(int i) const { return i == 0 || i == 1 ? handles_[i].get() : nullptr; }
    int pixelMin() const { return pixelMin_; }
    int pixelMax() const { return pixelMax_; }
    int pixelWidth() const { return pixelWidth_; }
    int limitPixelLow() const { return limitPixelLow_; }
    int limitPixelHigh() const { return limitPixelHigh_; }
    void setHandlesEnabled(bool on) { handlesEnabled_ = on ? 1 : 0; }

  private:
    plat::LResult onCreate(plat::WParam wParam, plat::LParam lParam);
    void onPaint();
    void paintLimits(plat::Dc& dc, const plat::Rect& update);
    void onLButtonDown(int x, int y);
    void onMouseMove(int x);
    void onLButtonUp();
    int limitPixel(int limit) const;
    void placeLimitPixels();

    int dragged_ = -1;
    int dragOffset_ = 0;
    int pixelMin_ = 0;
    int pixelMax_ = 0;
    int pixelWidth_ = 0;
    plat::WindowId notifyWindow_ = 0;
    int selectionLow_ = 0;
    int selectionHigh_ = 0;
    int limitPixelLow_ = 0;
    int limitPixelHigh_ = 0;
    int limitLow_ = SliderLimitUnset;
    int limitHigh_ = SliderLimitUnset;
    int64_t backgroundColour_ = -1;
    int32_t handlesEnabled_ = 1;
    std::array<std::unique_ptr<SliderHandle>, 2> handles_;
    int rangeMin_ = 0;
    int rangeMax_ = 0;
    int position_ = 0;
};
