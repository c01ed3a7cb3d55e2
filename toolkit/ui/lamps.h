#pragma once
// The indicator lamp and the two smoothing drawing routines of the gauges.
//
// A lamp is a square of half side `size` with a four-shaded bevelled rim, one
// of eight colours, on, off or greyed, with an optional label to its right.
// Lamps are polled: setOn and setState draw at once, and only on a change.
// GUI thread only.
#include <cstdint>

#include "platform/gui/dc.h"
#include "platform/gui/window.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/drawn_items.h"

// Off and on colours of the eight lamp colours (0 pale green, 1 red, 2 green,
// 3 blue, 4 yellow, 5 cyan, 6 magenta, 7 white). A program may recolour an
// entry once at start-up, before its lamps are drawn (the main program's
// window does so for entry 0).
struct LampColors {
    plat::Colorref off;
    plat::Colorref on;
};
extern LampColors lampColorTable[8];
constexpr plat::Colorref LampDisabledColor = 0xC8C8C8;
constexpr plat::Colorref LampDisabledTextColor = 0x808080;
constexpr int LampLabelCapacity = 52; // 51 characters and the terminator

class LAMP : public GuiObj {
  public:
    // For lamps their owner draws itself (drawAt, drawState): size limited to
    // 2..40, colour index to 0..7, off, enabled.
    LAMP(int size, int colourIndex);
    // A lamp item centred at (x, y) with a label; a null font takes the shared
    // 8 x 12 font. Invalidates its area in the owner.
    LAMP(int x, int y, int size, int colourIndex, const char* label, plat::Window* owner,
         textFont* font = nullptr);

    // Copies at most 51 characters (a longer label is cut).
    void setLabel(const char* text);
    // Invalidates lamp and label in the owner, without erase.
    void invalidate();
    void setOn(int on);
    // Stores and redraws only when the index (limited to 0..7) or the on flag changes.
    void setState(int colourIndex, int on);
    // Invalidates on a change.
    void setDisabled(int disabled);
    // Draws the lamp now through a context of the owner window.
    void redrawNow();
    // The container's paint: the label (grey when disabled), then the lamp.
    void drawLabel(plat::Dc* dc);
    void drawLamp(plat::Dc* dc);
    // For on >= 0 only: stores on (and the position) and draws the lamp.
    void drawAt(plat::Dc* dc, int x, int y, int on);
    void drawState(plat::Dc* dc, int on);
    // Moves by (dx, dy) unless the move mask is 0, wiping the old lamp and
    // label area; the label is left to the next paint.
    void move(plat::Dc* dc, int dx, int dy, plat::Colorref backgroundColour, bool redraw);

    int labelWidth() const;
    // The box lamp and label draw into (the label's cell centred on y).
    plat::Rect area() const;

    int32_t size = 2;
    int32_t disabled = 0;
    int32_t colourIndex = 0;
    int32_t on = 0;
    int32_t x = 0;
    int32_t y = 0;
    plat::Window* owner = nullptr;
    char label[LampLabelCapacity] = {};
    int32_t labelLength = 0;
    textFont* font = nullptr; // not owned
};

// A thick line from (x1, y1) to (x2, y2) whose edges fade into edgeColour:
// pixels within width/2 (at least 0.5) of the line through the first point
// along (ux, uy) get edgeColour x e + lineColour x (1 - e), e the distance over
// half the width. (0, 0) takes the direction of the points; the ends are cut
// square by the bounding box. A line from a point to itself draws nothing.
void drawThickLine(plat::Dc* dc, int x1, int y1, int x2, int y2, double ux, double uy, double width,
                   plat::Colorref edgeColour, plat::Colorref lineColour);
// A ring of outer radius `radius` and thickness max(thickness, 2) around
// (cx, cy), over the angles fromAngle..toAngle (radians, counter-clockwise with
// y up), fading into edgeColour towards both rims; with `shade` the ring
// colour is scaled by 1 + cos(angle + fromAngle). Channels saturate at 255.
void drawRingArc(plat::Dc* dc, int cx, int cy, int radius, int thickness, plat::Colorref edgeColour,
                 plat::Colorref ringColour, double fromAngle, double toAngle, bool shade);
