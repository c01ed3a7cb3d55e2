#pragma once
// Bitmaps and the drawing context the system's code draws with.
//
// Pixels follow GDI's rules, drawn by our own routines so they are exact: a
// filled rectangle stops before right and bottom; `rectangle` with the null pen
// fills only to right - 2 and bottom - 2; `lineTo` leaves out its end point.
// Polygons, ellipses and proportional text go through QPainter without
// antialiasing. Pens, brushes and fonts are values: selecting one returns the
// previous one, which the caller selects again to restore; nothing is deleted.
//
// A monochrome bitmap holds only black and white. Copying it into a colour
// context turns 0 bits (black) into the target's text colour and 1 bits
// (white) into its background colour, which is how glyph strips are drawn;
// copying colour into monochrome gives white where the source context's
// background colour was, black elsewhere.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/gui/bitmap.h"
#include "platform/gui/gui_types.h"

namespace plat {

enum : int {
    PsSolid = 0,
    PsDash = 1,
    PsDot = 2,
    PsDashDot = 3,
    PsDashDotDot = 4,
    PsNull = 5,
    PsInsideFrame = 6
};
enum : int { BsSolid = 0, BsNull = 1, BsHatched = 2 };
enum : int {
    HsHorizontal = 0,
    HsVertical = 1,
    HsFDiagonal = 2,
    HsBDiagonal = 3,
    HsCross = 4,
    HsDiagCross = 5
};
enum : int { BkTransparent = 1, BkOpaque = 2 };
// Raster operations of the block transfers.
enum : uint32_t {
    RopSrcCopy = 0x00CC0020,
    RopSrcPaint = 0x00EE0086,
    RopSrcAnd = 0x008800C6,
    RopSrcInvert = 0x00660046,
    RopDstInvert = 0x00550009,
    RopPatCopy = 0x00F00021,
    RopPatInvert = 0x005A0049,
    RopBlackness = 0x00000042,
    RopWhiteness = 0x00FF0062
};
// drawText formats.
enum : unsigned {
    DtLeft = 0,
    DtCenter = 1,
    DtRight = 2,
    DtVCenter = 4,
    DtBottom = 8,
    DtSingleLine = 0x20,
    DtNoClip = 0x100,
    // The text is a control's caption (caption.h): its "&" marks are not
    // drawn, the mnemonic is underlined. Without it every "&" is drawn.
    DtMnemonic = 0x200
};

struct Pen {
    int style = PsSolid;
    int width = 1;
    Colorref color = 0;
    bool operator==(const Pen&) const = default;
};

struct Brush {
    int style = BsSolid;
    Colorref color = rgb(255, 255, 255);
    int hatch = HsHorizontal;
    bool operator==(const Brush&) const = default;
};

// A system font by face name; height in pixels (a negative height, as the
// system writes character heights, counts the same).
struct Font {
    std::string face = "Arial";
    int height = 13;
    int weight = 400;
    bool italic = false;
    bool operator==(const Font&) const = default;
};

inline Pen nullPen() {
    return Pen{PsNull, 0, 0};
}
inline Brush nullBrush() {
    return Brush{BsNull, 0, 0};
}
inline Brush solidBrush(Colorref c) {
    return Brush{BsSolid, c, 0};
}

class Window;

// A drawing context on a bitmap (a memory context) or on a window's backing
// store. GUI thread only. A window context asks the window to repaint what was
// drawn when the context goes away.
class Dc {
  public:
    explicit Dc(Bitmap target);
    explicit Dc(Window& window);
    Dc(); // a memory context with a 1 x 1 monochrome bitmap, as GDI creates one
    ~Dc();
    Dc(const Dc&) = delete;
    Dc& operator=(const Dc&) = delete;

    // Selecting returns the previous object.
    Pen selectPen(const Pen& p);
    Brush selectBrush(const Brush& b);
    Font selectFont(const Font& f);
    Colorref setTextColor(Colorref c);
    Colorref setBkColor(Colorref c);
    int setBkMode(int mode);
    const Bitmap& bitmap() const { return target_; }
    const Pen& pen() const { return pen_; }
    const Brush& brush() const { return brush_; }
    const Font& font() const { return font_; }
    Colorref textColor() const { return textColor_; }
    Colorref bkColor() const { return bkColor_; }
    // Drawing outside the clip rectangle is dropped; an empty rect clears it.
    void setClipRect(const Rect& r);
    // Whether drawing in r can change a pixel (some of r lies in the target
    // and the clip): a paint skips what it cannot reach.
    bool reaches(const Rect& r) const;

    void setPixel(int x, int y, Colorref c);
    Colorref getPixel(int x, int y) const;
    Point moveTo(int x, int y); // returns the previous position
    void lineTo(int x, int y);  // end point left out
    void fillRect(const Rect& r, const Brush& b);
    void fillRect(const Rect& r, Colorref c) { fillRect(r, solidBrush(c)); }
    void invertRect(const Rect& r);
    void rectangle(int left, int top, int right, int bottom);
    void ellipse(int left, int top, int right, int bottom);
    void polygon(std::span<const Point> pts);
    void polyline(std::span<const Point> pts); // last point left out, like lineTo

    // Text is Windows-1252. textOut puts the top-left of the text at (x, y).
    void textOut(int x, int y, const std::string& text);
    Size textExtent(const std::string& text) const;
    void drawText(const std::string& text, const Rect& r, unsigned format);

    bool bitBlt(int x, int y, int w, int h, const Dc& src, int sx, int sy, uint32_t rop = RopSrcCopy);
    // Combines the selected brush (a hatched brush's gaps in the background
    // colour) with the area: RopPatCopy, RopPatInvert, RopDstInvert, ...
    void patBlt(int x, int y, int w, int h, uint32_t rop);
    bool stretchBlt(int x, int y, int w, int h, const Dc& src, int sx, int sy, int sw, int sh,
                    uint32_t rop = RopSrcCopy);

  private:
    bool clipped(int x, int y) const;
    bool textHidden(const Rect& r, unsigned format, int height) const;
    Rect reachable(const Rect& r) const;
    void plot(int x, int y, Colorref c);
    void penLine(Point a, Point b, bool withEnd);
    void painterShape(int kind, std::span<const Point> pts, const Rect& box);
    Colorref forTarget(Colorref c) const;
    void touched(const Rect& r);

    Bitmap target_;
    Window* window_ = nullptr;
    Pen pen_;
    Brush brush_;
    Font font_;
    Colorref textColor_ = 0;
    Colorref bkColor_ = rgb(255, 255, 255);
    int bkMode_ = BkOpaque;
    Point pos_;
    Rect clip_;
    bool hasClip_ = false;
    int patternStep_ = 0;
    // What was drawn, for the window to show: a few boxes apart, so that two
    // lamps at far corners do not have everything between them repainted.
    std::vector<Rect> dirty_;
};

} // namespace plat
