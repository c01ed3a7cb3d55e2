// The plot window's legend rows under the mouse: the raised frame of the row
// under it, dragging a row onto another view or pane; the horizontal scroll
// bar over the x range; and the smallest size the panes stay usable at.
#include "grafvue/ui/plot_window.h"

namespace {

constexpr plat::Colorref legendFrameWhite = plat::rgb(255, 255, 255);
constexpr plat::Colorref legendFrameBlack = plat::rgb(0, 0, 0);
// Counted down by legendTick once legendDrop has set it, so the outline is erased on the fifth
// tick after the drop.
constexpr int legendOutlineTicks = 5; // a dropped row stays outlined this many ticks
// Pixels drawn and then pixels skipped, so the dash pattern repeats every 8 pixels.
constexpr int legendDashLength = 4;

// Draws four strips one pixel wide, all inside r, whose right and bottom edges are exclusive. The
// bottomRight strips come last, so the top right and bottom left corner pixels take that colour.
void legendFrame(plat::Dc& dc, const plat::Rect& r, plat::Colorref topLeft, plat::Colorref bottomRight) {
    dc.fillRect({r.left, r.top, r.right, r.top + 1}, topLeft);
    dc.fillRect({r.left, r.top, r.left + 1, r.bottom}, topLeft);
    dc.fillRect({r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
    dc.fillRect({r.right - 1, r.top, r.right, r.bottom}, bottomRight);
}

// A dashed frame whose dashes run round by `phase` pixels.
void legendMarchingFrame(plat::Dc& dc, const plat::Rect& r, int phase) {
    // One less than the size on each side, so each corner pixel is counted once. A 10 by 6
    // rectangle gives w = 9 and h = 5, a round of 28 pixels.
    const int w = r.right - r.left - 1, h = r.bottom - r.top - 1;
    if (w <= 0 || h <= 0) return;
    // i walks clockwise from the top left corner: top edge, right, bottom, left. Since phase is
    // added to i, a growing phase moves the dashes the other way, anticlockwise.
    for (int i = 0; i < 2 * (w + h); ++i) {
        if (((i + phase) / legendDashLength) % 2 != 0) continue;
        int x, y;
        if (i < w) {
            x = r.left + i, y = r.top;
        } else if (i < w + h) {
            x = r.right - 1, y = r.top + (i - w);
        } else if (i < 2 * w + h) {
            x = r.right - 1 - (i - w - h), y = r.bottom - 1;
        } else {
            x = r.left, y = r.bottom - 1 - (i - 2 * w - h);
        }
        dc.setPixel(x, y, legendFrameBlack);
    }
}

plat::Rect legendFrameRect(const plat::Rect& row) {
    return {row.left + 2, row.top, row.right, row.bottom};
}

} // namespace

// Returns true when the legend has used the message up. A press on a row sets dragSlot_, and that
// value decides how the later moves and the release are read, until the release puts it back to
// -1.
bool PlotWindow::legendMouse(unsigned msg, plat::WParam wParam, plat::Point at) {
    switch (msg) {
    case plat::WmLButtonDown:
        // The drag starts once the mouse moves with the button held.
        dragSlot_ = legendHit(at, nullptr);
        dragMoved_ = false;
        hoverSlot_ = -1;
        // With the mouse captured, moves and the release still arrive here when the pointer has
        // left the window.
        if (dragSlot_ >= 0) setCapture();
        return dragSlot_ >= 0;
    case plat::WmMouseMove: {
        if (dragSlot_ >= 0 && (wParam & plat::MkLButton) != 0) {
            dragMoved_ = true;
            const plat::Rect c = clientRect();
            // Under capture the point can be negative or beyond the client area, so both ends are
            // checked.
            const bool inside = at.x >= 0 && at.y >= 0 && at.x < c.right && at.y < c.bottom;
            setCursorShape(inside ? plat::CursorShape::Arrow : plat::CursorShape::NoDrop);
            invalidate(false);
            return true;
        }
        // A row is raised only while neither button is held; otherwise -1 takes the frame away.
        const int32_t row = (wParam & (plat::MkLButton | plat::MkRButton)) == 0 ? legendHit(at, nullptr) : -1;
        if (row != hoverSlot_) {
            hoverSlot_ = row;
            invalidateRect({0, 0, PlotLegendWidth, clientRect().bottom}, false);
        }
        return false;
    }
    case plat::WmLButtonUp:
        if (dragSlot_ < 0) return false;
        // The drop must come before dragSlot_ is cleared, because legendDrop reads the slot from
        // it. A click without a move drops nothing.
        if (dragMoved_) legendDrop(at);
        dragSlot_ = -1;
        dragMoved_ = false;
        setCursorShape(plat::CursorShape::Arrow);
        releaseCapture();
        invalidate(false);
        return true;
    default:
        return false;
    }
}

void PlotWindow::legendDrop(plat::Point at) {
    const int32_t slot = dragSlot_;
    if (slot < 0 || slot >= GraphSlots) return;
    // The pane row under the drop point, the first or last one above or below them.
    const int views = shownViews();
    int v = 0;
    // A pane also owns the 3 pixels below it. With a first pane ending at 200, y = 202 still picks
    // it and y = 203 goes on to the next; the last pane takes whatever lies lower.
    while (v < views - 1 && at.y >= paneRect(v).bottom + 3)
        ++v;
    const plat::Rect r = paneRect(v);
    const bool overPane = at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom;
    // Kept from before dropPlot, so that afterwards only a plot whose home view really changed
    // gets the outline.
    const int32_t home = model.homeView[static_cast<size_t>(slot)];
    if (!model.dropPlot(slot, model.paneView(v), overPane)) return;
    if (model.homeView[static_cast<size_t>(slot)] != home) {
        outlineSlot_ = slot;
        outlineTicks_ = legendOutlineTicks;
    }
    refreshChildren();
    invalidate(false);
}

void PlotWindow::legendTick() {
    const plat::Rect band{0, 0, PlotLegendWidth, clientRect().bottom};
    if (draggedRow() >= 0) {
        ++dragPhase_;
        invalidateRect(band, false);
    }
    // The band is repainted here just on the step from 1 to 0, which removes the outline; the
    // ticks before it leave the picture alone.
    if (outlineTicks_ > 0 && --outlineTicks_ == 0) invalidateRect(band, false);
}

void PlotWindow::paintLegendFrames(plat::Dc& dc) {
    // The dragged row is left out, as it gets the marching frame below instead.
    if (hoverSlot_ >= 0 && hoverSlot_ != draggedRow()) {
        const plat::Rect r = legendRow(hoverSlot_);
        if (r.bottom > r.top) legendFrame(dc, legendFrameRect(r), legendFrameWhite, legendFrameBlack);
    }
    if (outlinedRow() >= 0) {
        const plat::Rect r = legendRow(outlinedRow());
        if (r.bottom > r.top) legendFrame(dc, legendFrameRect(r), legendFrameBlack, legendFrameBlack);
    }
    if (draggedRow() >= 0) {
        const plat::Rect r = legendRow(draggedRow());
        if (r.bottom > r.top) legendMarchingFrame(dc, legendFrameRect(r), dragPhase_);
    }
}

void PlotWindow::updateScrollBar() {
    // Widened before the subtraction, so that two distant 32-bit ends cannot overflow.
    const int64_t len = static_cast<int64_t>(model.range.end) - model.range.first;
    // Nothing to move in the X-Y displays or without a record.
    if (model.displayMode != 0 || len <= 0 || model.current.samplesPerPlot <= model.current.firstSample)
        setScrollInfo(plat::SbHorz, 0, 1, 2, 0);
    else
        setScrollInfo(plat::SbHorz, model.current.firstSample, model.current.samplesPerPlot - 1,
                      static_cast<int>(len), model.range.first);
}

void PlotWindow::onHScroll(int code) {
    if (model.scrollRange(code, scrollTrackPos(plat::SbHorz))) {
        refreshChildren();
        invalidate(false);
    }
    // Runs even when the range did not move, so the thumb goes back to where the model says the
    // range starts.
    updateScrollBar();
}

// Remembers the window rectangle each time all shown panes are large enough, and goes back to the
// last such rectangle when one pane becomes too narrow or too low.
void PlotWindow::checkFit() {
    if (!statusBar_.alive()) return; // still being built
    bool fits = true;
    for (int v = 0; v < shownViews(); ++v) {
        const plat::Rect r = paneRect(v);
        if (r.right - r.left < PlotMinPane || r.bottom - r.top < PlotMinPane) fits = false;
    }
    if (fits)
        fitRect_ = windowRect();
    else if (fitRect_.right > fitRect_.left)
        moveWindow(fitRect_);
}
