#pragma once
// The loop constructor's model: from the controller parameters and the
// measured velocity plants it computes the filter curves, the velocity and
// position controllers and, for every plant, the velocity and position open
// and closed loops, all discrete (on the unit circle at the slave's sample
// rate), and measures the margins of a plant's loops.
//
// Curves live in slots: 0..7 the filters (biquads 1-4, lags 1-2, leads 1-2),
// 8 the velocity and 9 the position controller; from slot 10 on each plant
// holds five slots (plant, velocity open and closed loop, position open and
// closed loop), so 260 slots hold 50 plants.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tuning/core/bode_curve.h"

constexpr int LoopFixedSlots = 10;
constexpr int LoopSlotsPerPlant = 5;
constexpr int LoopMaxSlots = 260;
constexpr int LoopMaxPlants = 50;
constexpr int LoopKindCount = 15;
enum LoopKind : int {
    KindVelController = 8,
    KindPosController = 9,
    KindVelPlant = 10,
    KindVelOpen = 11,
    KindVelClose = 12,
    KindPosOpen = 13,
    KindPosClose = 14,
};

struct CurveKind {
    char name[52];
    uint32_t colour;
    uint32_t hollowMarkers;
    uint32_t markerShape;
};
extern const std::array<CurveKind, LoopKindCount> CurveKindTable;

// The kind of slot s: s below 10, else 10 + (s - 10) mod 5.
inline int loopSlotKind(int slot) {
    return slot < LoopFixedSlots ? slot : LoopFixedSlots + (slot - LoopFixedSlots) % LoopSlotsPerPlant;
}
inline int plantSlot(int plant) {
    return LoopFixedSlots + LoopSlotsPerPlant * plant;
}

// The parameter values the model reads, with the defaults of a fresh window.
struct LoopGains {
    double vpg = 0, vig = 0, ppg = 0, pig = 0;
    double velIntegralLimit = 0, posIntegralLimit = 0;
    double sgIdle = 1.0, cg = 1.0;
    struct Biquad {
        double fr = 0, xi = 0.707106781186, k1 = 0, k2 = 0;
    };
    struct FirstOrder {
        double fr = 0, k = 1.0;
    };
    std::array<Biquad, 4> biquads{};
    std::array<FirstOrder, 2> lags{};
    std::array<FirstOrder, 2> leads{};
};

struct LoopSweep {
    double fmin = 1.0, fmax = 2000.0, step = 0.01; // Hz, Hz, decades
    double fs = 20000.0;                           // the slave's sample rate
    double h = 1.0;                                // velocity feedback: 0.5 with "vel_fb half"
};

// Names, colours and marker words of slots 0..9 from their rows (the window
// does this once when it is built).
void styleFixedSlots(std::vector<BodeCurve>& slots);

// Recomputes every curve of slots[0 .. count-1] (count 10 + 5 n); slots
// must hold at least `count` curves. Nothing when count <= 0.
void calcAllBodes(std::vector<BodeCurve>& slots, int count, const LoopGains& gains, const LoopSweep& sweep);

// The margins panel's texts for one plant over fmin..fmax: phase margin
// "%0.1f (%0.1fHz)", gain margin the same, bandwidth "%0.1fHz"; "---" where
// nothing is found. [0] velocity loop, [1] position loop.
struct LoopMarginTexts {
    std::string phase, gain, bandwidth;
    bool unstable = false; // the texts tell why there are no margins
};
std::array<LoopMarginTexts, 2> loopMargins(const std::vector<BodeCurve>& slots, int plant, double fmin,
                                           double fmax);

// The first of the eight filters (slot order) whose poles lie on or outside
// the unit circle at sample rate fs, as "bquad filter 2 unstable: pole
// radius 15.7"; empty when all are stable. Both loops hold every filter, and
// a loop holding an unstable one has no margins: its curves are no response.
std::string loopUnstableFilter(const LoopGains& gains, double fs);
// The margins panel's texts for loops that hold an unstable filter.
std::array<LoopMarginTexts, 2> unstableLoopMargins();
