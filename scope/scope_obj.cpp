// The scope's plot panes: each draws its channel's trace over the time and
// value grids into an off-screen image and copies it to the screen.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "scope/core/scope_engine.h"
#include "scope/core/scope_view.h"
#include "scope/scope_obj.h"
#include "scope/scope_services.h"
#include "scope/scope_tool_parts.h"
#include "toolkit/ui/resource_art.h"

// Out-of-range channel numbers share the end entries: -1 takes entry 0 and 9 takes entry 7.
ScopePaneColours scopePaneColours(int k) {
    static const ScopePaneColours table[] = {
        {plat::rgb(255, 255, 0), plat::rgb(112, 112, 0), plat::rgb(112, 128, 0), plat::rgb(112, 112, 0)},
        {plat::rgb(255, 128, 255), plat::rgb(112, 56, 112), plat::rgb(112, 0, 128), plat::rgb(96, 0, 96)},
        {plat::rgb(0, 255, 0), plat::rgb(0, 127, 0), plat::rgb(0, 127, 0), plat::rgb(0, 128, 0)},
        {plat::rgb(255, 255, 255), plat::rgb(111, 111, 111), plat::rgb(64, 64, 64), plat::rgb(80, 80, 80)},
        {plat::rgb(0, 255, 255), plat::rgb(0, 111, 111), plat::rgb(0, 111, 111), plat::rgb(0, 112, 112)},
        {plat::rgb(255, 128, 0), plat::rgb(127, 64, 0), plat::rgb(95, 63, 0), plat::rgb(128, 64, 0)},
        {plat::rgb(0, 128, 255), plat::rgb(0, 48, 96), plat::rgb(0, 0, 127), plat::rgb(0, 0, 128)},
        {plat::rgb(255, 0, 0), plat::rgb(96, 0, 0), plat::rgb(112, 0, 0), plat::rgb(192, 32, 0)},
    };
    return table[std::clamp(k, 0, 7)];
}

// gridColour_ copies colours_.grid, which works because colours_ is declared first and so is
// initialised first.
ScopeObj::ScopeObj(int channel, ScopeTool& owner)
    : channel_(channel), owner_(owner), colours_(scopePaneColours(channel)), gridColour_(colours_.grid) {}

ScopeObj::~ScopeObj() {
    destroy();
}

bool ScopeObj::createPane(const plat::Rect& r) {
    plat::CreateParams p;
    p.style = plat::WsChild | plat::WsVisible;
    p.rect = r;
    p.parent = &owner_;
    // On failure the images stay unsized. On success they are sized only now, because resizeImage
    // reads the client rectangle of the created window.
    if (!create(p)) return false;
    resizeImage();
    return true;
}

// Replaces both images and so drops what was drawn; the trace returns with the next drawTrace.
// Each image is one pixel larger than its area both ways, which gives the time grid's last line,
// at x = width_, a column to land in.
void ScopeObj::resizeImage() {
    const plat::Rect c = clientRect();
    width_ = std::max(1, c.width());
    height_ = std::max(1, c.height());
    image_ = plat::Bitmap(width_ + 1, height_ + 1);
    image_.fill(background());
    strip_ = plat::Bitmap(std::max(stripRect_.width(), 1) + 1, std::max(stripRect_.height(), 1) + 1);
    strip_.fill(stripColour());
}

void ScopeObj::place(int x, int y, int width, int height) {
    const int h = std::max(height, 10);
    stripRect_ = {0, y, std::max(x, 1), y + h};
    // The window is moved and stripRect_ set before resizeImage, which takes its sizes from both.
    // With x = 0 the strip still gets a width of 1.
    moveWindow({x, y, x + std::max(width, 1), y + h});
    resizeImage();
}

// Black is needed where the strips of several panes are ORed together, since zero bits leave the
// other channels' tick texts unchanged. With common scale or separate panes no strip is ORed, so
// the scope's own colour can be used.
plat::Colorref ScopeObj::stripColour() const {
    return owner_.layoutMode_ == -1 && !owner_.parts_->commonScale ? 0 : owner_.parts_->background;
}

plat::Colorref ScopeObj::background() const {
    // The start colour holds until setFixedRange or scaleRange has set a range for the first time.
    if (!rangeSet_) return ScopePaneStartBackground;
    return range_.fixed() ? ScopeFixedBackground : 0;
}

void ScopeObj::setFixedRange(bool fixed, double maximum, double minimum) {
    range_.setFixed(fixed, maximum, minimum);
    rangeSet_ = true;
    // Passing false skips the visibility test, so a hidden pane takes up the new range in its
    // image too.
    drawTrace(false);
}

void ScopeObj::reset(bool full) {
    drawn_ = false;
    range_.reset(full);
}

void ScopeObj::swapColours(ScopeObj& other) {
    std::swap(colours_, other.colours_);
    // The current grid colour travels along, so a lightness set by setGridLight stays with its
    // palette.
    std::swap(gridColour_, other.gridColour_);
}

void ScopeObj::setGridLight(int v) {
    // Starts from the palette's grid colour and not from gridColour_, so repeated calls do not add
    // up. The background is the one at the time of the call, and the result shows at the next
    // drawing.
    gridColour_ = scopeGridLight(background(), colours_.grid, v);
}

// Clears image and strip, then draws the grids. A pane on black is going to be ORed into pane 0,
// so it leaves out the time grid and caption that pane 0 already supplies. An invalid channel ends
// with both surfaces empty.
void ScopeObj::drawGrid(plat::Dc& dc, bool onBlack) {
    const plat::Colorref bg = onBlack ? 0 : background();
    dc.fillRect({0, 0, width_ + 1, height_ + 1}, bg);
    plat::Dc strip(strip_);
    strip.fillRect({0, 0, strip_.width(), strip_.height()}, stripColour());
    if (!valid_) return;
    if (!onBlack) drawTimeGrid(dc);
    drawValueGrid(dc, strip, onBlack);
    // The time step's caption last, so that no grid line runs through it.
    if (!onBlack) drawTimeCaption(dc);
}

// Time grid: a nice step of at least 0.1 s and 20 pixels.
double ScopeObj::timeGridStep() const {
    return std::max(niceGridStep(owner_.timeScale_, 0, 20, width_), 0.1);
}

void ScopeObj::drawTimeGrid(plat::Dc& dc) {
    const double span = owner_.timeScale_;
    const double step = timeGridStep();
    const double pps = width_ / span;
    dc.selectPen({plat::PsSolid, 1, gridColour_});
    int i = 0;
    // A span of 2 s on 400 pixels gives 200 pixels per second, so a step of 0.5 puts lines at 0,
    // 100, 200, 300 and 400. The 1e-12 keeps the last line when the summed steps land slightly
    // above the span, and the count of 1000 bounds the loop for very long spans.
    for (double t = 0; t <= span + 1e-12 && i < 1000; t += step, ++i) {
        const int x = static_cast<int>(t * pps);
        dc.moveTo(x, 0);
        dc.lineTo(x, height_);
        // Every fifth line, counted from t = 0, is two pixels wide unless the second column would
        // fall outside the pane.
        if (i % 5 == 0 && x + 1 < width_) {
            dc.moveTo(x + 1, 0);
            dc.lineTo(x + 1, height_);
        }
    }
}

void ScopeObj::drawTimeCaption(plat::Dc& dc) {
    char label[32];
    // Asks timeGridStep again, so the caption names the same step as the lines drawn before it.
    std::snprintf(label, sizeof label, "%g sec", timeGridStep());
    dc.setBkMode(plat::BkTransparent);
    dc.setTextColor(colours_.gridText);
    dc.drawText(label, {0, height_ - 17 - 6, width_, height_ - 17 + 8}, plat::DtCenter | plat::DtSingleLine);
}

// The value grid, and its tick texts in the strip level with their lines:
// moved inside the strip at its ends, left out where the channel's name
// field and value stand over the strip.
void ScopeObj::drawValueGrid(plat::Dc& dc, plat::Dc& strip, bool onBlack) {
    // The tick maker fills a plain array, so the vector is given its full limit first and cut to
    // the returned count afterwards; a negative count becomes zero ticks.
    ticks_.assign(AxisTickLimit, AxisTick{});
    double scale = 1;
    // Pixels run from 0 to height_ - 1, the same span plotTrace maps values to, so lines and trace
    // agree.
    const int n = makeLinearTicks(range_.top(), range_.bottom(), 0, std::max(1, height_ - 1), 15,
                                  AxisTickLimit, ticks_.data(), scale, nullptr, nullptr);
    ticks_.resize(static_cast<size_t>(std::max(0, n)));
    dc.selectPen({plat::PsSolid, 1, onBlack ? colours_.grid : gridColour_});
    // On the scope's colour of the common scale the texts are black.
    strip.setBkMode(plat::BkTransparent);
    strip.setTextColor(owner_.layoutMode_ == -1 && owner_.parts_->commonScale ? plat::rgb(0, 0, 0)
                                                                              : colours_.gridText);
    const int textHeight = strip.textExtent("0").cy;
    const int lowest = stripRect_.height() - textHeight;
    for (const AxisTick& t : ticks_) {
        dc.moveTo(0, t.pixel);
        dc.lineTo(width_, t.pixel);
        // Ticks of kind 2 get a second line below the first.
        if (t.kind == 2 && t.pixel + 1 < height_) {
            dc.moveTo(0, t.pixel + 1);
            dc.lineTo(width_, t.pixel + 1);
        }
        // Centres the text on its line and keeps it inside the strip. With a strip of 200 rows and
        // text of 16, a tick at 3 moves from -5 to 0 and one at 198 from 190 to 184. The inner max
        // keeps the clamp's bounds in order when the strip is lower than the text.
        const int top = std::clamp(t.pixel - textHeight / 2, 0, std::max(0, lowest));
        if (top < stripCovered_) continue;
        strip.drawText(t.label, {0, top, strip_.width() - 3, top + textHeight},
                       plat::DtRight | plat::DtSingleLine);
    }
}

namespace {

// One step back through the ring: the row before r and the sample time
// (in sample periods) between the two.
int scopeRowBefore(const ScopeTraceRing& ring, int r) {
    return r == 0 ? ring.rows() - 1 : r - 1;
}

long scopeStampStep(const ScopeTraceRing& ring, int r, int prev) {
    // The 16-bit difference survives a wrap of the stamp: from 65530 to 5 it is 11. Two
    // neighbouring rows must lie less than 32768 periods apart, or the step comes out negative.
    return static_cast<int16_t>(static_cast<uint16_t>(ring.stamp(r) - ring.stamp(prev)));
}

// The pen's walk along one trace, newest sample first. Samples landing on the
// same column collapse into one vertical stroke; in sweep mode the walk
// changes to the older colour where the sweep wrapped.
struct TraceStroke {
    plat::Dc& dc;
    bool paper;
    int width;
    int newestX;
    plat::Colorref olderColour;
    bool started = false, older = false;
    int lastX = 0, lo = 0, hi = 0;

    // A column with a single row needs no stroke. Otherwise the pen is left at the bottom of the
    // stroke, and the next segment starts from there.
    void flush() {
        if (hi > lo) {
            dc.moveTo(lastX, lo);
            dc.lineTo(lastX, hi + 1);
        }
    }
    // Adds the next (older) point; false when the walk is to stop.
    bool add(int x, int y) {
        // The first point only places the pen, so a lone sample leaves no mark.
        if (!started) {
            dc.moveTo(x, y);
            started = true;
        } else if (x == lastX) {
            lo = std::min(lo, y);
            hi = std::max(hi, y);
            return true;
        } else {
            flush();
            // Walking back in time moves left, so a rising x means the sweep has wrapped. With
            // width 400 and a step from column 0 to column 399, the newer part is led out to x =
            // -1, then the pen changes colour and goes on at 399.
            if (!paper && x > lastX && !older) {
                // The sweep wrapped: the older data lies to the right.
                dc.moveTo(lastX, lo);
                dc.lineTo(x - width, y);
                dc.selectPen({plat::PsSolid, 1, olderColour});
                older = true;
                dc.moveTo(x, y);
            } else {
                // Older data ends just right of the newest column; going further would draw it
                // over the newer trace.
                if (older && x <= newestX) return false;
                dc.lineTo(x, y);
            }
        }
        lastX = x;
        lo = hi = y;
        return true;
    }
};

} // namespace

// Walks back from the newest row over one screen of sample periods, staying ScopeReaderMargin rows
// short of a full turn of the ring. Only rows whose mask has this channel's bit count. A value
// that is not a number fails both comparisons and changes neither extreme.
void ScopeObj::trackExtremes(const ScopeTraceRing& ring, int newest, long perScreen) {
    const int bit = 1 << channel_;
    const int limit = ring.rows() - ScopeReaderMargin;
    double hi = -1e300, lo = 1e300;
    long age = 0;
    int r = newest;
    for (int walked = 0; walked < limit && age <= perScreen; ++walked) {
        if ((ring.mask(r) & bit) != 0) {
            const double v = ring.value(channel_, r);
            hi = std::max(hi, v);
            lo = std::min(lo, v);
        }
        const int prev = scopeRowBefore(ring, r);
        age += scopeStampStep(ring, r, prev);
        r = prev;
        if (r == newest) break;
    }
    // The extremes start crossed, so without a sample the range is left as it was.
    if (hi >= lo) range_.track(hi, lo);
}

// With common scale in the one-pane layout, the displayed ranges of all shown and valid channels
// are joined, this pane's own included, and handed to autoScale: 0 to 5 and -2 to 3 give -2 to 5.
void ScopeObj::scaleRange(bool overlay) {
    const ScopeToolParts& parts = *owner_.parts_;
    bool widen = false;
    double wTop = 0, wBottom = 0;
    if (overlay && parts.commonScale) {
        widen = true;
        wTop = -1e300;
        wBottom = 1e300;
        for (size_t k = 0; k < parts.panes.size(); ++k) {
            if (!parts.shown[k] || !parts.valids[k]) continue;
            wTop = std::max(wTop, parts.panes[k]->range_.displayedTop());
            wBottom = std::min(wBottom, parts.panes[k]->range_.displayedBottom());
        }
        // The bounds are still crossed when no channel counted, and then nothing is widened.
        if (wTop < wBottom) widen = false;
    }
    range_.autoScale(widen, wTop, wBottom);
    rangeSet_ = true;
}

void ScopeObj::plotTrace(plat::Dc& dc, const ScopeTraceRing& ring, int newest, long perScreen) {
    const int bit = 1 << channel_;
    const double pixelsPerSample = owner_.parts_->timeBase.pixelsPerSample;
    const int limit = ring.rows() - ScopeReaderMargin;
    const double top = range_.top(), bottom = range_.bottom();
    // With height 201 and a range of -10 to 10 this is 10 pixels per unit, so a value of 5 lands
    // on row 50. An empty range divides by 1 instead of 0.
    const double ppu = (height_ - 1) / (top - bottom == 0 ? 1 : top - bottom);
    auto yOf = [&](double v) {
        const double y = (height_ - 1) - (v - bottom) * ppu;
        // A sample that is not a number draws at the top rather than reach the cast.
        return std::isnan(y) ? 0 : static_cast<int>(std::clamp(y, -32767.0, 32767.0));
    };
    dc.selectPen({plat::PsSolid, 1, colours_.newest});
    TraceStroke stroke{dc, paper_, width_, paper_ ? width_ - 1 : ring.column(newest), colours_.older};
    int r = newest;
    long age = 0;
    for (int walked = 0; walked < limit; ++walked) {
        if ((ring.mask(r) & bit) != 0) {
            const int y = yOf(ring.value(channel_, r));
            // In paper mode the newest sample sits at the right edge and age moves a point left:
            // with width 400 and 0.5 pixels per sample, age 10 gives column 394. In sweep mode the
            // ring's stored column is used.
            const int x = paper_ ? width_ - 1 - static_cast<int>(std::floor(age * pixelsPerSample))
                                 : static_cast<int>(ring.column(r));
            if (paper_ && x < 0) break;
            if (!stroke.add(x, y)) break;
        }
        const int prev = scopeRowBefore(ring, r);
        age += scopeStampStep(ring, r, prev);
        // Rows more than one screen old are left out, the same limit trackExtremes uses.
        if (age > perScreen) break;
        r = prev;
        if (r == newest) break;
    }
    if (stroke.started) stroke.flush();
}

// Runs in a fixed order: extremes, scaling, grid, trace, present. The grid and the trace both read
// the range, and the background depends on rangeSet_, so scaling has to come before them. Without
// an engine or a sample only the grid is drawn.
void ScopeObj::drawTrace(bool fromMessage) {
    if (!alive()) return;
    ScopeToolParts& parts = *owner_.parts_;
    // A pane out of the panel (being destroyed) draws nothing.
    if (static_cast<size_t>(channel_) >= parts.panes.size() ||
        parts.panes[static_cast<size_t>(channel_)].get() != this)
        return;
    ScopeEngine* engine = owner_.engine_.get();
    const bool overlay = owner_.layoutMode_ == -1;
    // A redraw message is skipped for a hidden pane only when each pane shows itself; in the
    // one-pane layout present waits for every pane, visible or not.
    if (!overlay && !isVisible() && fromMessage) return;
    const int newest = parts.columns.newest();
    const long perScreen = std::max(1L, parts.timeBase.samplesPerScreen);

    // The screen's extremes (not for a fixed range).
    if (engine != nullptr && newest >= 0 && !range_.fixed() && valid_)
        trackExtremes(engine->ring(), newest, perScreen);
    scaleRange(overlay);

    if (overlay) {
        // A channel with nothing to add still reports itself drawn, or present would hold the
        // picture back for it.
        if (channel_ != 0 && (!shown_ || !valid_)) {
            drawn_ = true;
            present();
            return;
        }
        // This pane has already drawn in the current round; present clears the mark when the round
        // is complete.
        if (drawn_) return;
    }
    plat::Dc dc(image_);
    const bool onBlack = overlay && channel_ != 0;
    drawGrid(dc, onBlack);
    // Pane 0 draws its grid even when its channel is not shown, because its image is the canvas
    // for the others.
    if (engine != nullptr && newest >= 0 && valid_ && (!overlay || shown_))
        plotTrace(dc, engine->ring(), newest, perScreen);
    drawn_ = true;
    present();
}

void ScopeObj::present() {
    ScopeToolParts& parts = *owner_.parts_;
    if (owner_.layoutMode_ != -1) {
        ++presents_;
        drawn_ = false;
        invalidate(false);
        // The strip lies on the scope window and not on the pane, so it must be invalidated there.
        if (isVisible()) owner_.invalidateRect(stripRect_, false);
        return;
    }
    // One-pane layout: pane 0 is the canvas, its strip the shared strip.
    ScopeObj& canvas = *parts.panes[0];
    // Pane 0 has to have drawn first in the round, as its own drawing fills the image and would
    // wipe merged traces. Under OR black changes nothing, and crossing colours mix: red over green
    // shows yellow.
    if (channel_ != 0 && canvas.drawn_ && shown_ && valid_) {
        plat::Dc dst(canvas.image_);
        plat::Dc src(image_);
        dst.bitBlt(0, 0, width_ + 1, height_ + 1, src, 0, 0, plat::RopSrcPaint);
        // Without common scale every channel's ticks show, each in its colour.
        if (!parts.commonScale) {
            plat::Dc stripDst(canvas.strip_);
            plat::Dc stripSrc(strip_);
            stripDst.bitBlt(0, 0, strip_.width(), strip_.height(), stripSrc, 0, 0, plat::RopSrcPaint);
        }
    }
    // The round ends only when all panes are marked. Then the marks are cleared together, so the
    // next round starts from none.
    for (const auto& p : parts.panes)
        if (!p->drawn_) return;
    for (const auto& p : parts.panes)
        p->drawn_ = false;
    if (parts.commonScale) {
        // One shared range: the first shown channel's ticks stand for all.
        for (const auto& p : parts.panes) {
            if (!p->shown_ || !p->valid_) continue;
            // With common scale the strips are not black, so the chosen one replaces pane 0's by a
            // plain copy. When pane 0 is itself the first shown channel, its strip is already
            // right.
            if (p.get() != &canvas) {
                plat::Dc stripDst(canvas.strip_);
                plat::Dc stripSrc(p->strip_);
                stripDst.bitBlt(0, 0, p->strip_.width(), p->strip_.height(), stripSrc, 0, 0,
                                plat::RopSrcCopy);
            }
            break;
        }
    }
    ++canvas.presents_;
    canvas.invalidate(false);
    owner_.invalidateRect(canvas.stripRect_, false);
}

plat::LResult ScopeObj::windowProc(unsigned msg, plat::WParam wParam, plat::LParam lParam) {
    switch (msg) {
    case ScopeMsgRedraw:
        // A wParam of 1 asks for the rows to be converted before this pane draws from them.
        if (wParam == 1) owner_.parts_->convertRows();
        drawTrace(true);
        // Reported even when drawTrace returned early, so each redraw message is answered to the
        // engine.
        if (ScopeEngine* e = owner_.engine_.get()) e->redrawHandled(channel_);
        return 0;
    case plat::WmMouseMove:
        // A drag starts in the one-pane-per-channel layout while sampling.
        if ((wParam & plat::MkLButton) != 0 && !dragging_ && owner_.layoutMode_ == 0 && owner_.isSampling()) {
            // Only one pane may be dragged at a time.
            for (const auto& p : owner_.parts_->panes)
                if (p->dragging_) return 0;
            dragging_ = true;
            setCursorShape(resart::resourceCursor(resart::DragCursor));
            // With the capture the button's release reaches this pane even when the mouse is over
            // another window.
            setCapture();
        }
        return 0;
    case plat::WmLButtonUp:
        if (dragging_) {
            dragging_ = false;
            setCursorShape(plat::CursorShape::Arrow);
            releaseCapture();
            plat::Point p{plat::xOfLParam(lParam), plat::yOfLParam(lParam)};
            // The drop point is handed on in screen coordinates, since it may lie outside this
            // pane.
            clientToScreen(p);
            owner_.dropPane(channel_, p);
        }
        return 0;
    case plat::WmEraseBkgnd:
        // Claims the erasing as done; the paint below covers the whole client area, so clearing
        // first would only flicker.
        return 1;
    case plat::WmPaint: {
        plat::PaintDc dc(*this);
        // Painting only copies the finished image, so uncovering the window never walks the ring.
        plat::Dc src(image_);
        dc.bitBlt(0, 0, width_ + 1, height_ + 1, src, 0, 0, plat::RopSrcCopy);
        return 0;
    }
    default:
        return defWindowProc(msg, wParam, lParam);
    }
}
