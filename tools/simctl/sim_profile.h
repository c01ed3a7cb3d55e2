#pragma once
// The motion profiles of the simulated axes: constant-acceleration phases
// from a start position and velocity. A move ends at rest exactly on its
// target (trapezoidal, or triangular when the distance is too short to reach
// the velocity limit); a jog ends in a cruise that lasts until the next
// command; a stop decelerates to rest. Units are the caller's (the axis uses
// counts and seconds).
#include <vector>

namespace sim {

struct ProfileState {
    double position = 0;
    double velocity = 0;
};

struct ProfilePhase {
    double duration = 0; // may be infinite: a cruise without end
    double accel = 0;
};

class MotionProfile {
  public:
    MotionProfile() = default;
    explicit MotionProfile(ProfileState start) : start_(start) {}

    // Phases of no (or a negative) duration are left out.
    void add(double duration, double accel);
    // The profile ends at rest on `position` (a move's target, free of the
    // phases' rounding).
    void endAt(double position);
    // Infinite for a profile that ends in a cruise.
    double duration() const;
    // Position and velocity `t` after the start; past the end, the end state.
    ProfileState at(double t) const;
    const std::vector<ProfilePhase>& phases() const { return phases_; }

  private:
    ProfileState start_;
    std::vector<ProfilePhase> phases_;
    double end_ = 0;
    bool hasEnd_ = false;
};

struct MoveLimits {
    double velocity = 0; // vel_max
    double acc = 0;
    double dcc = 0;
};

// Whether every limit is a positive finite number: the plans need that.
bool validLimits(const MoveLimits& limits);

// From `from` to rest on `target`: a move that runs away from the target, or
// too fast to stop before it, first stops at dcc and then comes back.
MotionProfile planMove(ProfileState from, double target, const MoveLimits& limits);
// To `velocity` (cut to the velocity limit; its sign the direction), then on
// for ever: speeding up at acc, slowing down at dcc, through rest when the
// direction changes.
MotionProfile planJog(ProfileState from, double velocity, const MoveLimits& limits);
// To rest at `dcc`; at once when dcc is not a positive finite number.
MotionProfile planStop(ProfileState from, double dcc);

} // namespace sim
