// Code of the limiters, the dead zones and the quantizer.
#include "algo/core/block_emit.h"
#include "algo/core/blocks.h"
#include "algo/core/diagram.h"
#include "algo/core/runtime_names.h"

#include <algorithm>
#include <cmath>

// The clip is symmetric: with a limit of 5, an input of 8 gives 5, -8 gives -5 and 3 passes
// unchanged.
int VLIMIT::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), in = m.in(0), lim = m.p(0);
    m.header(codeText("//======%s, %s = %s clip by %s ========\n", m.type().c_str(), out.c_str(), in.c_str(),
                      lim.c_str()));
    m.load(in, "f7");
    m.load(lim, "f8");
    m.put(" f7 = clip f7 by f8;\n");
    m.store("f7", out);
    return 0;
}

int VLIMITUPDN::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), in = m.in(0), up = m.p(0), dn = m.p(1);
    m.header(codeText("//======%s, %s = %s clip to range %s...%s========\n", m.type().c_str(), out.c_str(),
                      in.c_str(), dn.c_str(), up.c_str()));
    // The upper bound first, then the lower: crossed bounds give the lower one.
    m.load(in, "f7");
    m.load(up, "f8");
    // The min is left open and the load of the lower bound joins it. Both use f8, which works
    // because the min takes its operand before the load replaces it. With bounds -2 and 5 an input
    // of 7 gives 5; with an upper bound of 1 and a lower of 3 the result is 3.
    m.put(" f7 = min(f7,f8)");
    m.load(dn, "f8", true);
    m.put(" f7 = max(f7,f8);\n");
    m.store("f7", out);
    return 0;
}

// What the clip cuts off is the output. With a zone of 3, an input of 8 gives 8 - 3 = 5, -8 gives
// -5, and anything from -3 to 3 gives 0.
int VDZ::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), in = m.in(0), dz = m.p(0);
    m.header(codeText("//======%s, %s = %s - ( %s clip by %s )  ========\n", m.type().c_str(), out.c_str(),
                      in.c_str(), in.c_str(), dz.c_str()));
    m.load(in, "f0");
    m.load(dz, "f1");
    // The clipped value goes to f1 so that f0 still holds the full input for the subtraction.
    m.put(" f1 = clip f0 by f1;\n");
    m.put(" f0 = f0 - f1;\n");
    m.store("f0", out);
    return 0;
}

// The emitted code makes a two-state output: 0 while the input's magnitude is above the threshold,
// otherwise the value of m1 as a float. Because the threshold depends on the previous output, the
// switch has hysteresis. With p0 = 2, p1 = 3 and a nonzero m1, a magnitude of 2.5 leaves either
// state as it is, 1.9 switches to m1 and 3.1 back to 0.
int VDZMINMAX::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), in = m.in(0), lo = m.p(0), hi = m.p(1);
    m.header(codeText("//======%s, %s = %s - ( %s clip by %s/%s )  ========\n", m.type().c_str(), out.c_str(),
                      in.c_str(), in.c_str(), lo.c_str(), hi.c_str()));
    // Clears f8, which shares its register with r8. The conversion at the end is conditional, so
    // this zero is what gets stored when the magnitude exceeds the threshold.
    m.put(" r8 = r8 - r8");
    m.load(in, "f0", true);
    m.put(" f0 = abs f0");
    m.load(out, "f6", true);
    // The threshold is dzmin while the previous output is 0, dzmax while it is not.
    m.load(lo, "f1");
    // The pass only sets the flags from the previous output for the "if ne" below; no other
    // flag-setting operation may come between them.
    m.put(" f6 = pass f6");
    m.load(hi, "f2", true);
    m.put(" if ne f1 = pass f2;\n");
    m.put(" comp(f0,f1),  r6=m1;\n");
    m.put(" if le f8= float r6;\n");
    m.store("f8", out);
    return 0;
}

// Emits q * floor(in / q), with the quotient coming from a called routine. The call is a delayed
// branch, so the two instructions after it still run before the routine starts, and both slots are
// filled with the loads of its operands.
int VQUANT::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), in = m.in(0), q = m.p(0);
    m.header(codeText("//======%s, %s =suant %s by %s ========\n", m.type().c_str(), out.c_str(), in.c_str(),
                      q.c_str()));
    // The input is loaded once on trial to learn how many instructions it takes, then taken back,
    // since that count decides what can stand after the call.
    const int32_t before = m.mark();
    const int inputLoad = m.load(in, "f0");
    m.takeBack(before);
    const std::string call = codeText(" call %s(DB);\n", rtnames::Divf);
    if (inputLoad >= 2) {
        // Both instructions of the converting load fill the delay slots.
        m.load(q, "f12");
        // The divisor has to be loaded ahead of the call here, because the converting load leaves
        // no slot free for it.
        m.put(call);
        m.load(in, "f0");
    } else {
        m.put(call);
        m.load(in, "f0");
        m.load(q, "f12");
    }
    // Floor of the quotient: a non-whole negative quotient is lowered by one
    // after truncation; a whole one stays.
    m.put(" r1 = trunc f0");
    // The divisor is loaded afresh for the final multiply, so nothing depends on the call leaving
    // f12 intact.
    m.load(q, "f12", true);
    // f1 and r1 are one register, so the comparison value goes to f2 and
    // r1 keeps the whole quotient.
    m.put(" f2 = float r1;\n");
    // For an input of -7 and a step of 2 the quotient -3.5 truncates to -3; -3.5 is less than -3,
    // so r1 becomes -4 and the output -8. An input of -8 gives exactly -4 and is not lowered; 7
    // gives 3 and so 6.
    m.put(" comp(f0,f2);\n");
    m.put(" if lt r1=r1-1;\n");
    m.put(" f1 = float r1;\n");
    m.put(" f1 = f1 * f12;\n");
    m.store("f1", out);
    return 0;
}

// ---- the run-mode panel
// --------------------------------------------------------------------------------------
LimitPanel limitPanel(const DiagRect& r) {
    // For the rectangle 0, 0, 60, 40 the inner panel is 5, 5, 54, 34 with its centre at (29,19). A
    // quarter is 12, so the slope runs from x = 17 to x = 43, and the levels from 33 at the bottom
    // to 6 at the top. Both levels lie one unit inside the inner panel.
    LimitPanel p;
    p.inner = {r.left + 5, r.top + 5, r.right - 6, r.bottom - 6};
    p.centre = {(p.inner.left + p.inner.right) / 2, (p.inner.top + p.inner.bottom) / 2};
    const int32_t quarter = (p.inner.right - p.inner.left) / 4;
    p.lowerX = p.inner.left + quarter;
    p.upperX = p.lowerX + 2 * quarter + 2;
    p.height = p.inner.bottom - p.inner.top;
    p.halfHeight = p.height / 2;
    p.bottomLevel = r.bottom - 7;
    p.topLevel = p.inner.top + 1;
    return p;
}

// Maps a reading to a point on the drawn characteristic. Without a lower bound the range is
// symmetric about zero and the sign of the limit is ignored, as with the emitted clip.
LimitMarker limitMarker(const LimitPanel& p, double x, double hi, double lo, bool hasLower) {
    LimitMarker m;
    if (!hasLower) {
        hi = std::fabs(hi);
        lo = -hi;
    }
    // A NaN would fail every comparison below and reach the rounding, so the marker is returned
    // before it is made valid.
    if (std::isnan(x) || std::isnan(hi) || std::isnan(lo)) return m;
    m.valid = true;
    // A value exactly on a bound counts as saturated. The upper bound is tested first, so it wins
    // if the bounds are crossed.
    if (x >= hi) {
        m.level = p.topLevel;
        m.saturated = true;
    } else if (lo >= x) {
        m.level = p.bottomLevel;
        m.saturated = true;
    } else {
        // Here lo < x < hi, so the span is positive.
        const double level = p.centre.y - (x - (lo + hi) / 2.0) * p.halfHeight / ((hi - lo) / 2.0);
        // The clamp keeps the rounded value within int32_t when a narrow range would give a huge
        // level.
        m.level = static_cast<int32_t>(std::lround(std::clamp(level, -1e9, 1e9)));
    }
    m.level = std::clamp(m.level, p.topLevel, p.bottomLevel);
    const int32_t rise = p.bottomLevel - p.topLevel;
    // The level is carried over to the slope, so the marker sits on the line. On the panel worked
    // out for limitPanel, with bounds of -10 and 10, a reading of 5 has level 19 - 5 * 14 / 10 =
    // 12 and x = 17 + 21 * 26 / 27 = 37. The product is formed in 64 bits, and a panel without
    // height falls back to lowerX.
    m.x = rise > 0 ? p.lowerX + static_cast<int32_t>(static_cast<int64_t>(p.bottomLevel - m.level) *
                                                     (p.upperX - p.lowerX) / rise)
                   : p.lowerX;
    return m;
}

int VLIMIT::CycleDisplayMode() {
    displayMode = displayMode == 0 ? 1 : 0;
    LayoutPins();
    return 1;
}

// ---- the run-mode display
// ------------------------------------------------------------------------------------
namespace {

// Colours hold blue in the high byte, then green, then red in the low one, which is why 0x0000FF
// is red.
constexpr uint32_t limitPanelBackground = 0xD2FFFF; // red 255, green 255, blue 210
constexpr uint32_t limitPanelFrame = 0xBEBAB9;      // red 185, green 186, blue 190
constexpr uint32_t limitGreen = 0x006400;           // red 0, green 100, blue 0
constexpr uint32_t limitRed = 0x0000FF;
constexpr uint32_t limitIntegralGreen = 0x649B69; // red 105, green 155, blue 100
constexpr int32_t limitMarkerHalf = 2;
constexpr int32_t limitTick = 8;
constexpr unsigned limitRightBottom = 10;
constexpr int limitMonitorDivider = 2;
constexpr int limitUpperDivider = 8;

// A monitor that is not attached counts as a missing reading.
bool limitReading(const std::unique_ptr<LiveMonitor>& m, double& v) {
    return m != nullptr && m->reading(v);
}

bool limitIsIntegrator(int type) {
    return type == TypeIntLimit || type == TypeIntLimitUpDn || type == TypeIntLimitOffs;
}

// The marker of the present readings; not valid while a reading is missing.
LimitMarker limitCurrentMarker(const VLIMIT& e) {
    // Without a lower bound lo stays 0 and is unused, since limitMarker replaces it by the negated
    // upper bound.
    double x = 0, hi = 0, lo = 0;
    if (!limitReading(e.outMonitor, x) || !limitReading(e.upperMonitor, hi)) return {};
    if (e.hasLowerBound() && !limitReading(e.lowerMonitor, lo)) return {};
    return limitMarker(limitPanel(e.rect), x, hi, lo, e.hasLowerBound());
}

} // namespace

void VLIMIT::Normalize() {
    MirroringBlock::Normalize();
    // Only empty monitors are attached, so a repeated call keeps those already there. The output
    // and lower bound use a divider of 2, the upper bound 8.
    if (!outMonitor) AttachLiveMonitor(outMonitor, limitMonitorDivider);
    if (!upperMonitor) AttachLiveMonitor(upperMonitor, limitUpperDivider);
    if (hasLowerBound() && !lowerMonitor) AttachLiveMonitor(lowerMonitor, limitMonitorDivider);
}

void VLIMIT::BindVariables() {
    MirroringBlock::BindVariables();
    const std::array<std::string, 3> names{GetOutputName(0), GetParamName(0),
                                           hasLowerBound() ? GetParamName(1) : std::string()};
    if (outMonitor) outMonitor->bind(names[0]);
    if (upperMonitor) upperMonitor->bind(names[1]);
    if (lowerMonitor) lowerMonitor->bind(names[2]);
    // A new binding holds the marker back until the readings settled.
    if (names != boundNames) redrawCountdown = LimitRedrawCountdown;
    // Stored after the comparison, so binding the same names again does not restart the countdown.
    boundNames = names;
}

void VLIMIT::UpdateLive() {
    // Only validity, level and saturation are compared, because the marker's x follows from its
    // level on an unchanged panel.
    const LimitMarker now = limitCurrentMarker(*this);
    const bool changed =
        now.valid != (lastValid != 0) || now.level != marker.level || now.saturated != marker.saturated;
    marker = now;
    lastValid = now.valid ? 1 : 0;
    // Redraws are also requested while the countdown runs, since only DrawBody lowers it; with
    // steady readings the marker would otherwise stay hidden.
    if ((changed || redrawCountdown > 0) && owner != nullptr && owner->services.hooks != nullptr)
        owner->services.hooks->redraw(*owner, this);
}

void VLIMIT::DrawBody(Canvas& dc, bool overlayOnly) {
    SimpleRect::DrawBody(dc, overlayOnly);
    if (overlayOnly) return;
    const LimitPanel p = limitPanel(rect);
    dc.setPen(limitPanelFrame, 1, PenStyle::Solid);
    dc.setBrush(limitPanelBackground);
    dc.rectangle(p.inner);
    // The axes through the centre are drawn only for symmetric limits, where the centre stands for
    // zero.
    if (!hasLowerBound()) {
        const DiagPoint vertical[] = {{p.centre.x, p.inner.top}, {p.centre.x, p.bottomLevel}};
        const DiagPoint horizontal[] = {{p.inner.left, p.centre.y}, {p.inner.right, p.centre.y}};
        dc.polyline(vertical);
        dc.polyline(horizontal);
    }
    if (limitIsIntegrator(type)) {
        const bool scaled = owner != nullptr && owner->top()->scaleIntegrals != 0;
        const uint32_t colour = scaled ? limitIntegralGreen : limitRed;
        dc.glyph(p.centre.x - 4, p.centre.y - 12, static_cast<char>(244), colour);
        dc.glyph(p.centre.x - 4, p.centre.y, static_cast<char>(245), colour);
    }
    if (type == TypePi) dc.bitmap(row().bitmap, {rect.left + 2, rect.top + 2, rect.left + 16, rect.top + 16});
    const DiagPoint characteristic[] = {{p.inner.left, p.bottomLevel},
                                        {p.lowerX, p.bottomLevel},
                                        {p.upperX, p.topLevel},
                                        {p.inner.right, p.topLevel}};
    dc.setPen(Black, 1, PenStyle::Solid);
    dc.polyline(characteristic);
    if (owner != nullptr && owner->editMode == 0) {
        // The readings as they are now, on the panel where the block is now.
        const LimitMarker m = limitCurrentMarker(*this);
        // Counts only draws with a complete set of readings. The draw that brings the countdown
        // from 1 to 0 already shows the marker.
        if (m.valid && redrawCountdown > 0) --redrawCountdown;
        if (m.valid && redrawCountdown < 1) {
            dc.setPen(Black, 1, PenStyle::Solid);
            dc.setBrush(m.saturated ? limitRed : limitGreen);
            dc.rectangle({m.x - limitMarkerHalf, m.level - limitMarkerHalf, m.x + limitMarkerHalf + 1,
                          m.level + limitMarkerHalf + 1});
            const DiagPoint tick[] = {{m.x - limitTick, m.level}, {m.x + limitTick, m.level}};
            dc.polyline(tick);
        }
    }
    const std::string text = type == TypePi ? std::string(labelText()) : std::string(paramName(0));
    dc.text(rect.right - 2, rect.bottom - 2, text.substr(0, 5), Black, White, limitRightBottom);
    // Each full draw sets the upper monitor's divider to 8 again, the value it was attached with.
    if (upperMonitor) upperMonitor->setRefreshDivider(limitUpperDivider);
}
