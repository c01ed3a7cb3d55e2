#pragma once
// The round gauge: a shaded rim, a circular scale whose ticks and numbers are
// laid out over an arc, optional coloured zones, a multiplier text, a value
// box and a shaded needle.
//
// The gauge is drawn into two memory bitmaps: the dial (static, drawn once per
// configuration) and the composite (dial + needle + value text). A new value
// restores only the old and new needle's box from the dial and copies that box
// and the value box to the window, and nothing at all when neither the
// needle's pixels nor the text change. Copies to the window are cut to the
// circle, so the corners of the bitmap never paint over the container.
//
// Angles are radians, counter-clockwise with y up; a value v lies at
// start angle - (v - low) x angle per unit. GUI thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/dc.h"
#include "platform/gui/window.h"
#include "toolkit/axis_ticks.h"
#include "toolkit/ui/drawn_items.h"

constexpr int SpidoMinRadius = 15;
constexpr int SpidoZoneLimit = 10;
constexpr int SpidoMultiplierCapacity = 52;
constexpr int SpidoValueTextCapacity = 100;
constexpr plat::Colorref SpidoFaceColor = 0xC8D0D4;

// Scale kinds.
enum : int32_t { SpidoLinear = 0, SpidoLinearMultiplier = 1, SpidoPhase = 2 };

// One tick of the dial as the scale layout decides it.
struct SpidoTick {
    double value = 0;
    double angle = 0;          // radians
    int width = 2;             // 2 minor, 4 major, 3 special
    double reach = 0;          // outer end's distance from the centre
    plat::Colorref colour = 0; // the default scale colour or a zone's
    std::string label;         // empty when no number is written
};

struct SpidoZone {
    double angle = 0;
    double value = 0;
    plat::Colorref colour = 0;
};

class SPIDOMETER : public GuiObj {
  public:
    // Centre (x, y) in the owner window (not owned; may be null, then nothing
    // reaches a window). Radius at least 15, rim width limited to 1..10.
    SPIDOMETER(plat::Window* owner, int x, int y, int radius, int rimWidth, bool shown);
    ~SPIDOMETER() = default;
    SPIDOMETER(const SPIDOMETER&) = delete;
    SPIDOMETER& operator=(const SPIDOMETER&) = delete;

    // Makes the bitmaps again when the radius (at least 15) changes.
    void setSize(int radius);
    // Angles (radians) of the low and the high end of the scale.
    void setArc(double start, double end);
    // Result 1 when the range or zones changed (the caller then draws the dial
    // again), 0 when they are the same, and 0 for a range that is empty
    // (low == high) or not finite, which is refused. count limited to 0..10.
    int setRange(double low, double high, const double* zoneValues, int count);
    // The default scale colour and the colours of the first min(count, 10) zones.
    void setTicks(plat::Colorref defaultColour, const plat::Colorref* zoneColours, int count);
    // The needle colour and its shades x 0.8, x 0.5 and x 0.3.
    void setColor(plat::Colorref colour);
    // Lays out the value box of this width (bitmap coordinates).
    void setValueBox(int width);
    // Moves the centre; see round_gauge.cpp for what is repainted.
    void move(int x, int y, bool redraw, plat::Dc* dc);
    // Draws the dial (and with showValue the needle and value, copied to the window).
    void draw(bool showValue);
    // Shows a value; force copies the whole gauge to the window, noText
    // empties the value box.
    void drawValue(double value, bool force, bool noText);
    // Copies the composite bitmap to `dc`, inside the circle only.
    void blit(plat::Dc* dc);
    // blit through a context of the owner.
    void redraw();

    // The scale as draw() lays it out: ticks with widths, colours and the
    // labels that are written. Also sets the multiplier text.
    std::vector<SpidoTick> layoutScale();
    // The angle of a value (not limited to the range).
    double angleOf(double v) const;
    const plat::Bitmap& dialBitmap() const { return dialBitmap_; }

    plat::Window* owner = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t shown = 1;
    int32_t x = 0;
    int32_t y = 0;
    int32_t radius = 0;
    int32_t centreX = 0; // in the bitmaps
    int32_t centreY = 0;
    int32_t originX = 0; // top-left of the bitmaps in the window
    int32_t originY = 0;
    int32_t rimWidth = 1;
    int32_t scaleRadius = 0;
    int32_t innerRadius = 0;
    int32_t scaleBandWidth = 1;
    plat::Colorref backgroundColour = SpidoFaceColor;
    plat::Colorref faceColour = SpidoFaceColor;
    double startAngle = 0;
    double endAngle = 0;
    plat::Colorref defaultScaleColour = 0x640000;
    std::string multiplierText; // at most SpidoMultiplierCapacity - 1 bytes
    int32_t multiplierTextY = 0;
    int32_t scaleKind = SpidoLinearMultiplier;
    std::array<SpidoZone, SpidoZoneLimit> zones{};
    int32_t zoneCount = 0;
    double low = -25;
    double high = 25;
    int32_t valueBoxOffset = -1; // -1: computed from the radius
    int32_t labelDigits = 2;
    plat::Colorref labelColour = 0x645050;
    int32_t tickDensity = 4;
    double anglePerUnit = 0;
    double value = 0;
    plat::Rect lastNeedleBox;
    std::array<plat::Point, 4> lastNeedle{};
    std::array<plat::Colorref, 4> needleColours{};
    int32_t needleShown = 1;
    std::string lastValueText;
    int32_t valueBoxShown = 1;
    plat::Colorref valueTextColour = 0x008000;
    plat::Rect valueBox;
    int32_t decimals = 2; // negative: "%lg"
    int32_t drawn = 0;

  private:
    void makeBitmaps();
    void drawFace();
    void drawScale();
    void drawLabel(const std::string& label, double angle);
    void drawScaleLine();
    int countTicks(std::vector<AxisTick>& ticks, std::string& stepText);
    plat::Colorref tickColour(double angle) const;
    plat::Point pointAt(double angle, double distance) const;
    std::string valueText(double v, bool noText) const;
    std::array<plat::Point, 4> needlePoints() const;
    plat::Rect needleBox(const std::array<plat::Point, 4>& points) const;
    void drawNeedle(const std::array<plat::Point, 4>& points, plat::Dc* dc);
    void writeValueText();
    void copyToWindow(plat::Dc* dc, const plat::Rect& box);

    plat::Bitmap compositeBitmap_;
    std::unique_ptr<plat::Dc> compositeDc_;
    plat::Bitmap dialBitmap_;
    std::unique_ptr<plat::Dc> dialDc_;
    int32_t valueBoxWidth_ = 0;
};
