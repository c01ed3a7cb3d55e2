/*
 * Plans motion as a list of constant-acceleration phases and evaluates it at a given time. The
 * plan functions turn a start state and limits into phases, computed once; at() then integrates
 * those phases from the start on each call, so it keeps no running state. planMove leaves the
 * final run to the target to profileApproach. The plans divide by the limits, so moves and jogs
 * need limits that validLimits accepts.
 */
#include "tools/simctl/sim_profile.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {

namespace {

bool profilePositive(double v) {
    return std::isfinite(v) && v > 0;
}

// From `velocity` toward a target `distance` away (the velocity not away from
// it and low enough to stop in time): up to the peak at acc, a cruise at the
// limit when the peak reaches it, down to rest at dcc.
void profileApproach(MotionProfile& p, double distance, double velocity, const MoveLimits& l) {
    const double dir = distance >= 0 ? 1.0 : -1.0;
    double left = std::abs(distance);
    double u = velocity * dir;
    if (left == 0 && u == 0) return;
    // Braking to the limit uses up (u^2 - limit^2) / 2dcc of the distance, so the peak below is
    // worked out from what is left.
    if (u > l.velocity) { // the limit was lowered while moving
        p.add((u - l.velocity) / l.dcc, -dir * l.dcc);
        left -= (u * u - l.velocity * l.velocity) / (2 * l.dcc);
        u = l.velocity;
    }
    // (peak^2 - u^2) / 2acc + peak^2 / 2dcc = left
    double peak = std::sqrt((left + u * u / (2 * l.acc)) * 2 * l.acc * l.dcc / (l.acc + l.dcc));
    // Rounding may put the root just under u, which would make the first phase negative.
    peak = std::max(peak, u);
    double cruise = 0;
    // With 10 to go from rest, acc and dcc 10 and limit 5, the root gives 10, so the peak is cut
    // to 5. Each ramp covers 1.25 and the cruise 7.5, lasting 1.5.
    if (peak > l.velocity) {
        peak = l.velocity;
        cruise = left - (peak * peak - u * u) / (2 * l.acc) - peak * peak / (2 * l.dcc);
    }
    p.add((peak - u) / l.acc, dir * l.acc);
    p.add(std::max(cruise, 0.0) / peak, 0);
    p.add(peak / l.dcc, -dir * l.dcc);
}

} // namespace

void MotionProfile::add(double duration, double accel) {
    if (duration > 0) phases_.push_back({duration, accel});
}

void MotionProfile::endAt(double position) {
    end_ = position;
    hasEnd_ = true;
}

double MotionProfile::duration() const {
    double sum = 0;
    for (const ProfilePhase& ph : phases_)
        sum += ph.duration;
    return sum;
}

ProfileState MotionProfile::at(double t) const {
    const double total = duration();
    if (t >= total && hasEnd_) return {end_, 0};
    ProfileState s = start_;
    double left = std::max(t, 0.0);
    for (const ProfilePhase& ph : phases_) {
        if (left <= 0) break;
        const double dt = std::min(left, ph.duration);
        s.position += s.velocity * dt + 0.5 * ph.accel * dt * dt;
        s.velocity += ph.accel * dt;
        left -= dt;
    }
    if (t >= total) s.velocity = 0; // rest, free of the phases' rounding
    return s;
}

bool validLimits(const MoveLimits& l) {
    return profilePositive(l.velocity) && profilePositive(l.acc) && profilePositive(l.dcc);
}

MotionProfile planMove(ProfileState from, double target, const MoveLimits& l) {
    MotionProfile p(from);
    double position = from.position, velocity = from.velocity;
    const double distance = target - position;
    // Already on the target but moving, dir opposes the velocity, so the branch below stops first
    // and comes back.
    const double dir = distance > 0 ? 1.0 : distance < 0 ? -1.0 : (velocity > 0 ? -1.0 : 1.0);
    const double toward = velocity * dir;
    // At velocity 10 and dcc 10 with 2 to go, stopping takes 5: the axis rests 3 past the target
    // and approaches it in reverse.
    if (toward < 0 || toward * toward / (2 * l.dcc) > distance * dir) {
        const double t = std::abs(velocity) / l.dcc;
        const double a = velocity > 0 ? -l.dcc : l.dcc;
        p.add(t, a);
        position += velocity * t + 0.5 * a * t * t;
        velocity = 0;
    }
    profileApproach(p, target - position, velocity, l);
    p.endAt(target);
    return p;
}

MotionProfile planJog(ProfileState from, double velocity, const MoveLimits& l) {
    MotionProfile p(from);
    const double want = std::clamp(velocity, -l.velocity, l.velocity);
    double v = from.velocity;
    if (v != 0 && (want == 0 || (v > 0) != (want > 0))) {
        p.add(std::abs(v) / l.dcc, v > 0 ? -l.dcc : l.dcc);
        v = 0;
    }
    const double change = want - v;
    const double a = std::abs(want) > std::abs(v) ? l.acc : l.dcc;
    p.add(std::abs(change) / a, change > 0 ? a : -a);
    // The endless phase keeps duration() infinite, so at() at a finite time does not zero the
    // velocity.
    p.add(std::numeric_limits<double>::infinity(), 0);
    return p;
}

MotionProfile planStop(ProfileState from, double dcc) {
    MotionProfile p(from);
    // Without a usable dcc the profile has no phases, and at() reports the start position at rest.
    if (profilePositive(dcc)) p.add(std::abs(from.velocity) / dcc, from.velocity > 0 ? -dcc : dcc);
    return p;
}

} // namespace sim
