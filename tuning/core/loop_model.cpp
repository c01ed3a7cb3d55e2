/*
 * Builds the loop curves from gains and measured plants, then reads margins from them.
 * calcAllBodes works in dependency order: filters, velocity controller, position controller, then
 * each plant's loops through calcPlantCurves. loopMargins reads the slots that this leaves, so it
 * must run afterwards. loopUnstableFilter needs only the gains and the sample rate, so it can run
 * before any curve exists. The slot numbering ties the functions and CurveKindTable together.
 */
#include "tuning/core/loop_model.h"

#include <cstring>

#include "toolkit/text_functions.h"
#include "tuning/core/filter_poles.h"

// Rows are indexed by slot for 0 to 9 and by loopSlotKind beyond, so their order must match the
// slot layout and LoopKind. In calcPlantCurves the loops take their name and markers from here but
// their colour from the plant.
const std::array<CurveKind, LoopKindCount> CurveKindTable = {{
    {"bquad filter 1", 0x14649B, 1, 0},
    {"bquad filter 2", 0x14649B, 1, 0},
    {"bquad filter 3", 0x14649B, 1, 0},
    {"bquad filter 4", 0x14649B, 1, 0},
    {"lag 1", 0x14649B, 1, 0},
    {"lag 2", 0x14649B, 1, 0},
    {"lead 1", 0x14649B, 1, 0},
    {"lead 2", 0x14649B, 1, 0},
    {"Vel controller", 0x14649B, 0, 2},
    {"Pos controller", 0x14649B, 1, 2},
    {"Vel Plant", 0x2828, 0, 0},
    {"Vel open loop", 0x2828, 0, 1},
    {"Vel close loop", 0x2828, 0, 3},
    {"Pos open loop", 0x2828, 1, 1},
    {"Pos close loop", 0x2828, 1, 3},
}};

namespace {

void takeMarkers(BodeCurve& c, const CurveKind& k) {
    c.hollowMarkers = k.hollowMarkers;
    c.markerShape = k.markerShape;
}

void takeNameAndColour(BodeCurve& c, const CurveKind& k, uint32_t colour) {
    c.setName(k.name);
    c.colour = colour;
}

// The four biquads, the two lags and the two leads, each into its slot.
void calcFilterCurves(std::vector<BodeCurve>& slots, const LoopGains& gains, const LoopSweep& sweep) {
    const double fmin = sweep.fmin, fmax = sweep.fmax, step = sweep.step, fs = sweep.fs;
    for (int i = 0; i < 4; ++i) {
        const LoopGains::Biquad& b = gains.biquads[i];
        slots[i].fromSecondOrderFilter(fmin, fmax, step, b.k1, b.k2, b.xi, b.fr, fs);
    }
    for (int i = 0; i < 2; ++i) {
        const double lag[] = {gains.lags[i].fr, gains.lags[i].k};
        // The last argument picks the filter form: 1 for a lag, 2 for a lead, and 3 for the PI in
        // piCurve. loopUnstableFilter passes the same 1 and 2.
        slots[4 + i].fromFirstOrderFilter(fmin, fmax, step, lag, fs, 1);
        const double lead[] = {gains.leads[i].fr, gains.leads[i].k};
        slots[6 + i].fromFirstOrderFilter(fmin, fmax, step, lead, fs, 2);
    }
}

// A PI part: an integral limit of 0 switches its integral part off.
BodeCurve piCurve(double integralLimit, double proportional, double integral, const LoopSweep& sweep) {
    const double ki = integralLimit == 0 ? 0.0 : integral;
    const double pi[] = {integralLimit, proportional, ki};
    BodeCurve c;
    c.fromFirstOrderFilter(sweep.fmin, sweep.fmax, sweep.step, pi, sweep.fs, 3);
    return c;
}

// A plant's open and closed loops (velocity, then position through `posPi`),
// when the plant has points and all its slots fit; then the slots' styles.
void calcPlantCurves(std::vector<BodeCurve>& slots, int p, int count, const BodeCurve& posPi,
                     const LoopSweep& sweep) {
    const double fs = sweep.fs;
    BodeCurve& plant = slots[p];
    // With count 18 the plant at slot 15 would need slots up to 19, so its loops are not computed,
    // though slots 16 and 17 still get their styles.
    const bool full = p + LoopSlotsPerPlant <= count;
    if (!plant.points.empty() && full) {
        const BodeCurve plantCopy = plant;
        const BodeCurve vol = curveProduct(slots[KindVelController], plantCopy);
        // The closed loop is vol / (1 + h * vol). Where vol is 4, h = 1 gives 0.8 and h = 0.5
        // gives about 1.33.
        const BodeCurve vcl = curveQuotient(vol, curvePlusComplex(1.0, 0.0, curveScaled(sweep.h, vol)));
        // The position loop wraps the closed velocity loop, so vcl must be ready first. The
        // accumulator sums velocity per sample, and the 1/fs factor below turns that sum into
        // position.
        BodeCurve pol = curveProduct(posPi, vcl);
        pol.applyAccumulator(fs);
        pol = curveScaled(1.0 / fs, pol);
        // Position feedback has unit gain; sweep.h acts on the velocity loop only.
        const BodeCurve pcl = curveQuotient(pol, curvePlusComplex(1.0, 0.0, pol));
        slots[p + 1] = vol;
        slots[p + 2] = vcl;
        slots[p + 3] = pol;
        slots[p + 4] = pcl;
    }
    // Starts at 1 because slot p is the measured plant, which keeps its own name and colour and
    // passes the colour on to its loops.
    for (int k = 1; k < LoopSlotsPerPlant && p + k < count; ++k)
        takeNameAndColour(slots[p + k], CurveKindTable[KindVelPlant + k], plant.colour);
    for (int k = 0; k < LoopSlotsPerPlant && p + k < count; ++k)
        takeMarkers(slots[p + k], CurveKindTable[KindVelPlant + k]);
}

} // namespace

void styleFixedSlots(std::vector<BodeCurve>& slots) {
    for (int s = 0; s < LoopFixedSlots && s < static_cast<int>(slots.size()); ++s) {
        takeNameAndColour(slots[s], CurveKindTable[s], CurveKindTable[s].colour);
        takeMarkers(slots[s], CurveKindTable[s]);
    }
}

// Any positive count writes all ten fixed slots, so slots must hold at least ten curves even if
// count is smaller.
void calcAllBodes(std::vector<BodeCurve>& slots, int count, const LoopGains& gains, const LoopSweep& sweep) {
    if (count <= 0) return;
    if (count > static_cast<int>(slots.size())) count = static_cast<int>(slots.size());
    // Clears old loops so that a plant without points shows none from an earlier run. The plants
    // themselves (slots 10, 15, 20 and so on) are inputs and must survive.
    for (int s = LoopFixedSlots + 1; s < count; ++s)
        if (loopSlotKind(s) != KindVelPlant) slots[s].clear();
    calcFilterCurves(slots, gains, sweep);

    // One common factor scales the proportional and integral gains of both controllers; the
    // integral limits stay unscaled.
    const double g = gains.sgIdle * gains.cg;
    BodeCurve a = piCurve(gains.velIntegralLimit, gains.vpg * g, gains.vig * g, sweep);
    // Folds all eight filters into the velocity controller, so calcFilterCurves must have run
    // before.
    for (int k = 0; k < 8; ++k)
        a = curveProduct(a, slots[k]);
    slots[KindVelController] = a;

    const BodeCurve b = piCurve(gains.posIntegralLimit, gains.ppg * g, gains.pig * g, sweep);
    // A constant 1 put through the differencer gives the response of a per-sample difference;
    // multiplying by fs makes it a derivative per second.
    BodeCurve d(1.0, 0.0, sweep.fmin, sweep.fmax, sweep.step);
    d.applyDifferencer(sweep.fs);
    d = curveScaled(sweep.fs, d);
    // This slot holds the PI plus derivative, times the velocity controller. The plant loops below
    // get the bare PI b instead, because their closed velocity loop already contains that
    // controller.
    slots[KindPosController] = curveProduct(curveSum(b, d), slots[KindVelController]);

    for (int p = LoopFixedSlots; p < count; p += LoopSlotsPerPlant)
        calcPlantCurves(slots, p, count, b, sweep);
    for (int s = 0; s < LoopFixedSlots; ++s)
        takeNameAndColour(slots[s], CurveKindTable[s], CurveKindTable[s].colour);
}

std::array<LoopMarginTexts, 2> loopMargins(const std::vector<BodeCurve>& slots, int plant, double fmin,
                                           double fmax) {
    std::array<LoopMarginTexts, 2> out;
    for (auto& t : out)
        t = {"---", "---", "---"};
    const int p = plantSlot(plant);
    // Plant 2 starts at slot 20 and needs 25 slots; a plant that does not fit keeps the dashes.
    if (plant < 0 || p + LoopSlotsPerPlant > static_cast<int>(slots.size())) return out;
    for (int loop = 0; loop < 2; ++loop) {
        // Loop 0 reads the velocity pair at p + 1 and p + 2, loop 1 the position pair at p + 3 and
        // p + 4.
        const BodeCurve& open = slots[p + 1 + 2 * loop];
        const BodeCurve& closed = slots[p + 2 + 2 * loop];
        double m = 0, f = 0;
        // m and f are reused by the three searches, so each text is printed right after its own
        // search succeeds.
        if (open.phaseMargin(fmin, fmax, m, f)) out[loop].phase = printedC("%0.1f (%0.1fHz)", m, f);
        if (open.gainMargin(fmin, fmax, m, f)) out[loop].gain = printedC("%0.1f (%0.1fHz)", m, f);
        if (closed.bandwidth3dB(fmin, fmax, f)) out[loop].bandwidth = printedC("%0.1fHz", f);
    }
    return out;
}

std::string loopUnstableFilter(const LoopGains& gains, double fs) {
    std::array<PoleCheck, 8> checks;
    for (size_t i = 0; i < 4; ++i)
        checks[i] = secondOrderPoles(gains.biquads[i].xi, gains.biquads[i].fr, fs);
    for (size_t i = 0; i < 2; ++i) {
        const double lag[] = {gains.lags[i].fr, gains.lags[i].k};
        checks[4 + i] = firstOrderPoles(lag, fs, 1);
        const double lead[] = {gains.leads[i].fr, gains.leads[i].k};
        checks[6 + i] = firstOrderPoles(lead, fs, 2);
    }
    // checks is filled in slot order, so s also finds the filter's name in the table. Only the
    // first unstable filter is reported.
    for (size_t s = 0; s < checks.size(); ++s)
        if (!checks[s].stable) return std::string(CurveKindTable[s].name) + " " + poleCheckText(checks[s]);
    return {};
}

std::array<LoopMarginTexts, 2> unstableLoopMargins() {
    std::array<LoopMarginTexts, 2> out;
    // The fourth value sets unstable, which loopMargins leaves false even when it finds no margin.
    for (auto& t : out)
        t = {"unstable filter", "unstable filter", "unstable filter", true};
    return out;
}
