/*
 * Does the scope's display arithmetic: how time maps to pixel columns, which vertical range a pane
 * shows, and how the grid colour is mixed. computeScopeTimeBase gives the figures that
 * ScopePixelColumns::update needs to place ring rows, so a new time base calls for a reset of the
 * columns first. A pane's range works in steps: track() takes the extremes of a screen, then
 * autoScale() turns them into the shown and applied limits and counts the fit mode down.
 */
#include "scope/core/scope_view.h"

#include <algorithm>
#include <cmath>

#include "scope/core/scope_engine.h"

ScopeTimeBase computeScopeTimeBase(double span, double period, int width) {
    ScopeTimeBase b;
    span = scopeClampTimeSpan(span);
    period = !(period > 0) ? 5e-5 : std::clamp(period, 1e-9, 1e4);
    const int w = std::max(width, 1);
    // With the span and period in their ranges both counts stay below 1e15.
    b.samplesPerScreen = std::max(1L, static_cast<long>(span / period + 0.5));
    b.pixelsPerSecond = w / span;
    b.pixelsPerSample = w * period / span;
    // Cut to a whole number, so it is 0 when a sample is wider than a pixel: span 10, period 0.5
    // and width 100 give 20 samples per screen, 5 pixels per sample and 0 samples per pixel.
    b.samplesPerPixel = static_cast<long>(span / (w * period));
    return b;
}

void ScopePixelColumns::update(ScopeTraceRing& ring, const ScopeTimeBase& base) {
    int end = 0;
    bool wrapped = false;
    {
        // Only the end of the work is read under the lock; the rows before it are then converted
        // without holding up the writer.
        std::lock_guard r(ring.lock());
        end = ring.writeIndex();
        wrapped = ring.wrapped();
    }
    const int rows = ring.rows();
    // Equal indexes mean nothing new, so calls must come before the writer has gone round the
    // whole ring.
    while (converted_ != end) {
        const int row = converted_;
        const int prev = row == 0 ? rows - 1 : row - 1;
        if (newest_ >= 0 || row > 0 || wrapped) {
            // The 16-bit cast carries the difference over a wrap: from 65530 to 4 is 10. The first
            // row after a reset adds nothing and lands in column 0.
            const auto d = static_cast<int16_t>(static_cast<uint16_t>(ring.stamp(row) - ring.stamp(prev)));
            if (newest_ >= 0) running_ += d;
        }
        running_ %= base.samplesPerScreen;
        // A stamp that steps back leaves a negative remainder: with 20 samples per screen, 2 - 5 =
        // -3 becomes 17.
        if (running_ < 0) running_ += base.samplesPerScreen;
        const double x = std::floor(static_cast<double>(running_) * base.pixelsPerSample);
        ring.setColumn(row, static_cast<uint16_t>(std::clamp(x, 0.0, 65535.0)));
        newest_ = row;
        converted_ = row + 1 >= rows ? 0 : row + 1;
    }
}

std::array<ScopeScenario, ScopeScenarioRows> scopeScenarios(bool axisHasPerr) {
    const char* first = axisHasPerr ? "perr" : "pos_err";
    // Flags left out are false; only the "diff" row sets one, secondGeneral.
    return {{{first, "command"},
             {first, "vel_ff"},
             {first, "enc_d_f"},
             {first, "vlf"},
             {first, "diff", false, true},
             {"enc_pos", "vel_ff"},
             {"ref_pos", "vel_ff"},
             {"vel_ff", "enc_d_f"}}};
}

void ScopePaneRange::setFixed(bool fixed, double maximum, double minimum) {
    fixed_ = fixed;
    if (maximum <= minimum) maximum = minimum + 1;
    fixedMax_ = maximum;
    fixedMin_ = minimum;
}

void ScopePaneRange::reset(bool full) {
    if (!full) return;
    haveTracked_ = haveShown_ = false;
    trackedMax_ = trackedMin_ = prevMax_ = prevMin_ = 0;
    lastShownTop_ = lastShownBottom_ = lastAppliedTop_ = lastAppliedBottom_ = 0;
    // Without this a pane with fit mode 0 would keep its old limits after the reset.
    if (fit_ == ScopeFitNone) fit_ = ScopeFitFull;
}

void ScopePaneRange::track(double maximum, double minimum) {
    if (haveTracked_) {
        prevMax_ = trackedMax_;
        prevMin_ = trackedMin_;
    } else {
        prevMax_ = maximum;
        prevMin_ = minimum;
    }
    trackedMax_ = maximum;
    trackedMin_ = minimum;
    haveTracked_ = true;
}

bool ScopePaneRange::autoScale(bool widen, double widenTop, double widenBottom) {
    double top = shownTop_, bottom = shownBottom_;
    if (fixed_) {
        trackedMax_ = top = fixedMax_;
        trackedMin_ = bottom = fixedMin_;
    } else {
        // Merging with the previous extremes, which track() took from here, lets the range grow
        // but not shrink. In ScopeFitDynamic it follows the last screen alone.
        if (fit_ >= ScopeFitClip && haveTracked_) {
            trackedMax_ = std::max(trackedMax_, prevMax_);
            trackedMin_ = std::min(trackedMin_, prevMin_);
        }
        if (fit_ != ScopeFitNone && haveTracked_) {
            const double margin = (trackedMax_ - trackedMin_) * 0.01;
            top = trackedMax_ + margin;
            bottom = trackedMin_ - margin;
        }
    }
    auto widened = [&](double& t, double& b) {
        if (!widen) return;
        t = std::max(t, widenTop);
        b = std::min(b, widenBottom);
    };
    double appliedTop = top, appliedBottom = bottom;
    widened(appliedTop, appliedBottom);
    bool relaid = false;
    // The shown pair is the pane's own range, the applied pair includes the common scale. The step
    // is skipped only when both repeat the last ones, the applied range is not empty and no full
    // fit is asked for.
    if (!(haveShown_ && top == lastShownTop_ && bottom == lastShownBottom_ && appliedTop == lastAppliedTop_ &&
          appliedBottom == lastAppliedBottom_ && appliedTop != appliedBottom && fit_ != ScopeFitFull)) {
        if (top == bottom) {
            top += 1;
            bottom -= 1;
        }
        shownTop_ = lastShownTop_ = top;
        shownBottom_ = lastShownBottom_ = bottom;
        appliedTop = top;
        appliedBottom = bottom;
        widened(appliedTop, appliedBottom);
        appliedTop_ = lastAppliedTop_ = appliedTop;
        appliedBottom_ = lastAppliedBottom_ = appliedBottom;
        haveShown_ = true;
        relaid = true;
    }
    // Modes above ScopeFitClip last a limited number of draws: 8 goes down by one per call to 3,
    // then to 0, which holds the range. The count also runs while the range is fixed.
    if (fit_ > ScopeFitClip) fit_ = fit_ == ScopeFitOnce ? ScopeFitNone : fit_ - 1;
    return relaid;
}

uint32_t scopeGridLight(uint32_t background, uint32_t grid, int v) {
    v = std::clamp(v, 0, 255);
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const double b = (background >> shift) & 0xFF;
        const double g = (grid >> shift) & 0xFF;
        // v = 0 gives the grid colour and 255 the background. Fractions are cut: background 0,
        // grid 100 and v = 128 give 49.
        const auto c = static_cast<uint32_t>(b * v / 255.0 + g * (1.0 - v / 255.0));
        out |= std::min(c, 255u) << shift;
    }
    return out;
}
