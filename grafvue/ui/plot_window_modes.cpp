// The plot window's menus for its tools, its child windows (FFT, statistics),
// frequency mode and the X-Y and X-Y-Z displays with their controls.
#include <algorithm>
#include <cmath>

#include "grafvue/ui/plot_window.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"

namespace {

constexpr plat::Colorref modesBackground = plat::rgb(225, 225, 214);

// Drops the top byte and keeps the 24 colour bits.
plat::Colorref modesColour(uint32_t c) {
    return c & 0xFFFFFF;
}

} // namespace

// Brings the open child windows and the menus into line with the model. Call it after a change to
// the plots, the range or the display mode; it does not repaint the panes, so callers invalidate
// as well.
void PlotWindow::refreshChildren() {
    if (fft_) {
        std::vector<std::string> names;
        std::vector<bool> usable;
        // Both are list rows, not slots. If row 0 is unusable, row 1 valid but not drawn and row 2
        // valid and drawn, firstValid becomes 1 and selected becomes 2.
        int selected = -1, firstValid = -1;
        for (int i = 0; i < model.current.count; ++i) {
            const size_t slot = static_cast<size_t>(model.current.firstSlot + i);
            const PlotObj* p = model.plots[slot].get();
            names.push_back(p != nullptr ? p->name : std::string());
            usable.push_back(p != nullptr && p->valid != 0);
            if (usable.back() && firstValid < 0) firstValid = i;
            if (usable.back() && selected < 0 && model.drawnView[slot] != 0) selected = i;
        }
        // The row already chosen in the window wins as long as it still lies inside the list.
        // Otherwise the first drawn valid plot is taken, then the first valid one, and -1 when
        // there is none.
        const int keep = fft_->selectedPlot();
        fft_->fillPlotList(names, usable,
                           keep >= 0 && keep < static_cast<int>(names.size())
                               ? keep
                               : (selected >= 0 ? selected : firstValid));
        fft_->setup(model.range.first, model.range.end, model.current.samplesPerPlot);
    }
    if (stat_ && model.displayMode == 0) stat_->refresh();
    if (math_) math_->fillPlotLists();
    rebuildPlotsMenu();
    updateMenus();
}

// Keeps at most one FFT window: a second call brings the open one to the front.
void PlotWindow::openFft() {
    if (model.frequencyMode || model.displayMode != 0) return;
    if (fft_) {
        fft_->setForeground();
        return;
    }
    fft_ = std::make_unique<FftWindow>(this, 0, plat::rgb(235, 235, 205));
    if (!fft_->createWindow()) {
        // Dropped on failure, so that a set fft_ means a window that was really created; the other
        // methods test nothing more than the pointer.
        fft_.reset();
        showOsError("Fail to open FFT window", 0);
        return;
    }
    // Goes together with fft_; closeChild clears both.
    model.fftWindowOpen = true;
    refreshChildren();
}

// row counts within the list refreshChildren filled, so the slot is firstSlot + row: with
// firstSlot 8, row 2 is slot 10. Input that cannot be prepared is reported to the window as -1.
void PlotWindow::runFft(int row, int64_t n) {
    if (!fft_ || model.frequencyMode) return;
    FftInput input;
    if (!model.prepareFft(model.current.firstSlot + row, fft_->method(), n, input)) {
        fft_->runResult(-1);
        return;
    }
    // The input is moved into the run and handed back to the callback, which passes it on to the
    // model with the spectrum. Only result 0 switches to frequency mode; other results just go to
    // the window.
    fft_->run(std::move(input),
              [this](int result, FftInput&& in, std::vector<std::complex<double>>&& spectrum) {
                  if (result == 0) {
                      model.enterFrequencyMode(std::move(in), std::move(spectrum));
                      refreshChildren();
                      invalidate(true);
                  }
                  // Tested again, because closeChild may have reset fft_ since the run began.
                  if (fft_) fft_->runResult(result);
              });
}

void PlotWindow::openStatistics() {
    if (model.displayMode != 0) return;
    if (stat_) {
        stat_->setForeground();
        stat_->refresh();
        return;
    }
    stat_ = std::make_unique<PlotStatWindow>(this, model, modesBackground);
    // Opens at the corner closeChild saved when the window was last closed.
    if (!stat_->createWindow(statCorner_)) {
        stat_.reset();
        showOsError("Fail to open Plot statistcs window", 0);
    }
}

void PlotWindow::openMath() {
    if (model.displayMode != 0) return;
    if (math_) {
        math_->setForeground();
        return;
    }
    // Lets the math window have the lists, the menus and the panes brought up to date through this
    // window.
    math_ = std::make_unique<MathWindow>(this, model, [this] {
        refreshChildren();
        invalidate(true);
    });
    if (!math_->createWindow()) {
        math_.reset();
        showOsError("Fail to open Math operation window", 0);
    }
}

void PlotWindow::closeChild(unsigned msg) {
    // A math window that is still running is kept, and its message then does no more than update
    // the menus.
    if (msg == MathClosedMessage && math_ && !math_->running()) {
        math_->destroy();
        math_.reset();
    }
    if (msg == FftClosedMessage && fft_) {
        fft_->destroy();
        fft_.reset();
        model.fftWindowOpen = false;
    }
    if (msg == StatClosedMessage && stat_) {
        // The corner has to be read while the window still exists, so this comes before destroy.
        const plat::Rect r = stat_->windowRect();
        statCorner_ = {r.left, r.top};
        stat_->destroy();
        stat_.reset();
    }
    updateMenus();
}

// Mode 1 enters X-Y, and any other value goes to enter3D. Nothing changes while a math operation
// runs, and when the model refuses the mode the math window stays open.
void PlotWindow::enterMode(int mode) {
    // The math window closes (its lists would show the curve alone).
    if (math_ && math_->running()) return;
    if (!(mode == 1 ? model.enterXY() : model.enter3D())) return;
    if (math_) {
        math_->destroy();
        math_.reset();
    }
    showXyzControls(mode == 2);
    // Must follow the model's change of mode, since makeSquare returns at once while displayMode
    // is 0.
    if (mode == 2) makeSquare();
    updateMenus();
    invalidate(true);
}

void PlotWindow::leaveModes() {
    // Comes first because refreshChildren looks at displayMode to decide whether the statistics
    // are refreshed.
    model.leaveXYZ();
    showXyzControls(false);
    refreshChildren();
    invalidate(true);
}

int PlotWindow::rotationSlider() const {
    // Until the controls are built, 30 stands in; it is also the position the slider starts at.
    return stepSlider_.alive() ? stepSlider_.pos() : 30;
}

void PlotWindow::rotate(int a, int b, int sign) {
    if (model.displayMode != 2) return;
    // The slider's 0 to 100 becomes a step of 0 to 0.2, so the starting 30 turns the view by 0.06
    // a time. sign sets the direction.
    model.view.rotate(a, b, sign * rotationSlider() / 500.0);
    invalidate(false);
}

// Squares the pane by shrinking the window on its longer side, counting on the pane to follow the
// window pixel for pixel. A 600 by 400 pane makes the window 200 narrower.
void PlotWindow::makeSquare() {
    if (model.displayMode == 0) return;
    const plat::Rect pane = paneRect(0);
    const int w = pane.right - pane.left, h = pane.bottom - pane.top;
    if (w == h) return;
    plat::WindowPlacement wp = placement();
    plat::Rect r = windowRect();
    if (w > h)
        r.right -= w - h;
    else
        r.bottom -= h - w;
    (void)wp;
    moveWindow(r);
    invalidate(true);
}

void PlotWindow::showXyzControls(bool on) {
    // The controls are built once, on the first showing, and afterwards only shown or hidden.
    // squareButton_ stands for the whole set.
    if (on && !squareButton_.alive()) {
        auto button = [&](plat::Button& b, const char* text, plat::Rect r, int id) {
            plat::CreateParams c;
            c.title = text;
            c.style = plat::WsChild;
            c.rect = r;
            c.parent = this;
            c.controlId = id;
            b.create(c, plat::Button::Push);
        };
        static const char* rotateTexts[6] = {"q", "a", "w", "s", "e", "d"};
        for (int k = 0; k < 6; ++k) {
            rotateButtons_[static_cast<size_t>(k)].owner = this;
            rotateButtons_[static_cast<size_t>(k)].index = k;
        }
        // Two columns and three rows: k = 3 lands at x 48 to 84 and y 186 to 208. The command
        // numbers go up in twos, so that button sends PlotCmdRotate + 6.
        for (int k = 0; k < 6; ++k)
            button(rotateButtons_[static_cast<size_t>(k)], rotateTexts[k],
                   {8 + (k % 2) * 40, 160 + (k / 2) * 26, 44 + (k % 2) * 40, 182 + (k / 2) * 26},
                   PlotCmdRotate + 2 * k);
        static const char* presetTexts[3] = {"XY", "XZ", "YZ"};
        for (int k = 0; k < 3; ++k)
            button(presetButtons_[static_cast<size_t>(k)], presetTexts[k],
                   {8 + k * 48, 270, 52 + k * 48, 292}, PlotCmdPresetXY + k);
        button(squareButton_, "Square", {8, 300, 100, 322}, PlotCmdSquare);
        plat::CreateParams c;
        c.style = plat::WsChild;
        c.rect = {8, 238, 150, 262};
        c.parent = this;
        c.controlId = PlotRotationSliderId;
        stepSlider_.create(c, false);
        stepSlider_.setRange(0, 100);
        stepSlider_.setPos(30);
    }
    // Reached when hiding is asked for before the controls were ever built.
    if (!squareButton_.alive()) return;
    const int cmd = on ? plat::SwShowNormal : plat::SwHide;
    for (auto& b : rotateButtons_)
        b.show(cmd);
    for (auto& b : presetButtons_)
        b.show(cmd);
    squareButton_.show(cmd);
    stepSlider_.show(cmd);
    // Puts the keyboard focus on the plot window rather than on one of its buttons.
    if (on) setFocus();
}

void PlotWindow::paintModes(plat::Dc& dc) {
    const plat::Rect r = paneRect(0);
    const int w = r.right - r.left, h = r.bottom - r.top;
    dc.fillRect(r, plat::rgb(255, 255, 255));
    if (w <= 0 || h <= 0) return;
    // Must run before the curve is drawn. It gets the pane's size, and the pixel positions count
    // from the pane's corner, which is why r.left and r.top are added below.
    model.projectCurve(w, h);
    const PlotObj* curve = model.plots[PlotXySlot].get();
    dc.setBkMode(1);
    // The axes: X's range across (1 % margins), Y's range up; [0, R] both ways in X-Y-Z.
    if (curve != nullptr) {
        // Working copies, so fitting the axis leaves the plot's cached limits alone. In X-Y-Z the
        // limits are used as they are unless they nearly coincide.
        double yMax = curve->cacheMax, yMin = curve->cacheMin;
        if (model.displayMode == 1)
            viewYRange(yMax, yMin, false);
        else if (yMax - yMin < 1e-9)
            viewYRange(yMax, yMin, true);
        // The grid is switched on for this one call and then put back, so the user's own setting
        // survives the painting.
        const bool grid = model.grid;
        model.grid = true;
        paintTicks(dc, r, yMin, yMax, model.xAxisMin, model.xAxisMax, false, plat::rgb(100, 100, 100), true);
        model.grid = grid;
    }
    if (curve != nullptr && curve->points > 0) {
        dc.setClipRect(r);
        dc.selectPen(plat::Pen{plat::PsSolid, 1, modesColour(curve->colour)});
        dc.moveTo(r.left + curve->pixelX[0], r.top + curve->pixelY[0]);
        for (int i = 1; i < curve->points; ++i)
            dc.lineTo(r.left + curve->pixelX[static_cast<size_t>(i)],
                      r.top + curve->pixelY[static_cast<size_t>(i)]);
        // A single point (or all points at one place) still shows.
        dc.fillRect({r.left + curve->pixelX[0], r.top + curve->pixelY[0], r.left + curve->pixelX[0] + 2,
                     r.top + curve->pixelY[0] + 2},
                    modesColour(curve->colour));
        // The clipping to the pane has to end before the names are written, as they lie outside
        // it.
        dc.setClipRect({});
    }
    // Gives null both for an axis with no slot, marked by a negative number, and for a slot that
    // holds no plot.
    auto plotAt = [&](int k) -> const PlotObj* {
        const int32_t s = model.xyzSlots[static_cast<size_t>(k)];
        return s >= 0 ? model.plots[static_cast<size_t>(s)].get() : nullptr;
    };
    if (model.displayMode == 1) {
        const PlotObj *x = plotAt(0), *y = plotAt(1);
        dc.setTextColor(plat::rgb(120, 0, 0));
        if (x != nullptr) dc.textOut((r.left + r.right) / 2 - 30, r.bottom + 4, x->name);
        if (y != nullptr) {
            dc.setTextColor(modesColour(y->colour));
            dc.textOut(4, r.top + 4, y->name);
        }
        return;
    }
    // The axes picture: the unit axes as the projection shows them.
    for (int k = 0; k < 3; ++k) {
        const PlotObj* p = plotAt(k);
        const plat::Colorref colour = p != nullptr ? modesColour(p->colour) : plat::rgb(0, 0, 0);
        dc.selectPen(plat::Pen{plat::PsSolid, 2, colour});
        dc.moveTo(60, 90);
        // Column k of the view matrix is axis k: row 0 goes across and row 1 up, subtracted
        // because y grows downwards. With an identity matrix the first axis ends at (110, 90), the
        // second at (60, 40), and the third is a point at (60, 90).
        dc.lineTo(60 + static_cast<int>(std::lround(50 * model.view.m[0][static_cast<size_t>(k)])),
                  90 - static_cast<int>(std::lround(50 * model.view.m[1][static_cast<size_t>(k)])));
        dc.setTextColor(colour);
        if (p != nullptr) dc.textOut(4, 8 + 14 * k, p->name);
    }
}
