/*
 * Simulates a servo axis one sample at a time, with a slave's memory as its interface in both
 * directions. A command other than a stop is noticed by comparing a variable with the value last
 * taken from it, so code that changes such a variable must update the remembered value too, or the
 * next sample sees a new command. step() first takes the commands, which may replace the running
 * profile, then advances that profile by one sample and lets the feedback lag behind it. At rest
 * with the feedback settled, memory holds the position.
 */
#include "tools/simctl/sim_axis.h"

#include <cmath>
#include <utility>

#include "platform/sys/log.h"

namespace sim {

namespace {

constexpr const char* SimAxisTag = "simctl";
constexpr double StopCommand = 1, KillCommand = 2;
constexpr double SettledCounts = 0.5;
constexpr const char* EmergencyStopLabel = "EmrgStop"; // a function of the slave, without prefix

std::optional<TypedVar> axisVariable(const SlaveSpec& spec, const std::string& name) {
    for (const SimVariable& v : spec.variables)
        if (v.name == name) return typedAt(v.address);
    return std::nullopt;
}

// A state of the slave's state words (one beyond them has no bit to keep).
std::optional<SimState> axisState(const SlaveSpec& spec, const std::string& name) {
    // A state word has 16 bits: bit 35 lies in word 35 / 16 = 2 and needs at least three words.
    // The sign is tested separately because -1 / 16 is 0 and would pass as word 0.
    for (const SimState& s : spec.states)
        if (s.name == name && s.bit >= 0 && static_cast<size_t>(s.bit / 16) < spec.stateWords.size())
            return s;
    return std::nullopt;
}

} // namespace

std::optional<SimAxis> SimAxis::make(const SlaveSpec& spec, const std::string& prefix, double sampleRate,
                                     const SlaveMemory& m) {
    const auto var = [&](const char* name) { return axisVariable(spec, prefix + name); };
    // The values are matched to the fields by position, so their order must follow the declaration
    // of Vars.
    Vars v{var("trg"),      var("ref_pos"),  var("enc_pos"), var("pos_err"), var("vel_ff"),
           var("vel_fb"),   var("prf_st"),   var("vel_max"), var("acc"),     var("dcc"),
           var("dcc_kill"), var("jog_acc"),  var("stop_m"),  var("jog_vel"), var("p2p_st"),
           var("p2p_pos1"), var("p2p_pos2"), var("p2p_del"), var("en"),      var("ref_pos_ext"),
           var("disturb"),  var("command")};
    if (!v.trg || !v.refPos) return std::nullopt;
    if (!v.p2pPos1) v.p2pPos1 = var("start_pos");
    if (!v.p2pPos2) v.p2pPos2 = var("end_pos");
    if (!v.p2pDel) v.p2pDel = var("del");
    const auto state = [&](const char* name) { return axisState(spec, prefix + name); };
    const States states{state("dsbl"), state("dcbl"), state("run"), state("stop")};
    SimAxis axis(v, states, prefix, sampleRate > 0 ? sampleRate : 20000.0);
    // Target and offset count as taken, so the first sample does not act on them. A nonzero
    // "jog_vel" or "p2p_st" is not preset and does act as a command then.
    axis.takenTarget_ = read(m, v.trg);
    axis.offset_ = read(m, v.refPosExt);
    return axis;
}

// The lag is the exact first-order step for one sample: at 20000 Hz it is 1 - exp(-1 / 100), about
// 0.00995.
SimAxis::SimAxis(const Vars& vars, const States& states, const std::string& prefix, double sampleRate)
    : v_(vars), states_(states), prefix_(prefix), rate_(sampleRate),
      lag_(1.0 - std::exp(-1.0 / (sampleRate * FeedbackLagSeconds))) {}

// A variable the slave lacks reads as `otherwise`; reading "en" with 1 makes an axis without it
// count as enabled.
double SimAxis::read(const SlaveMemory& m, const Var& v, double otherwise) {
    return v ? readTyped(m, *v) : otherwise;
}

void SimAxis::write(SlaveMemory& m, const Var& v, double value) {
    if (v) writeTyped(m, *v, value);
}

MoveLimits SimAxis::limits(const SlaveMemory& m) const {
    return {read(m, v_.velMax), read(m, v_.acc), read(m, v_.dcc)};
}

bool SimAxis::step(SlaveMemory& m) {
    takeCommands(m);
    writeCommand(m, read(m, v_.en, 1) != 0);
    advance(m);
    return feedback(m);
}

bool SimAxis::writesTo(uint32_t address) const {
    for (const Var& v : {v_.refPos, v_.encPos, v_.posErr, v_.velFf, v_.velFb, v_.prfSt})
        if (v && v->address == address) return true;
    return false;
}

void SimAxis::takeCommands(SlaveMemory& m) {
    const double stopCommand = read(m, v_.stopM);
    if (stopCommand != 0) {
        write(m, v_.stopM, 0);
        stop(m, stopCommand == KillCommand);
    }
    const bool enabled = read(m, v_.en, 1) != 0;
    // The exchange makes the kill stop happen once per disable, not in each disabled sample.
    if (!enabled && std::exchange(wasEnabled_, false) && mode_ != Mode::Rest) stop(m, true);
    if (enabled) wasEnabled_ = true;
    takeOffset(m, enabled);
    takeJog(m, enabled);
    takeCycle(m, enabled);
    // Read last, because a cycle started above has already put its first end into "trg" and marked
    // it taken; a target written in the same sample is lost to it.
    const double target = read(m, v_.trg);
    if (target == takenTarget_) return;
    if (enabled && moveTo(m, target)) {
        takenTarget_ = target;
        endCycle(m);
        endJog(m);
    } else {
        write(m, v_.trg, takenTarget_); // refused
    }
}

void SimAxis::takeOffset(SlaveMemory& m, bool enabled) {
    const double offset = read(m, v_.refPosExt, offset_);
    if (offset == offset_) return;
    if (!enabled) {
        write(m, v_.refPosExt, offset_); // refused
        return;
    }
    // The offset must change after now(), which subtracts the old one. With "ref_pos" 1000 and an
    // offset going from 0 to 50, the profile stays at 1000 and the reference becomes 1050; the
    // other way round it would stay at 1000.
    state_ = now(m); // the profile's position, before the reference moves
    offset_ = offset;
    settled_ = false;
}

void SimAxis::writeCommand(SlaveMemory& m, bool enabled) {
    // Without "disturb" the axis has no loop output of its own to write.
    if (v_.disturb && v_.command) write(m, v_.command, enabled ? read(m, v_.disturb) : 0.0);
}

void SimAxis::takeJog(SlaveMemory& m, bool enabled) {
    const double velocity = read(m, v_.jogVel);
    if (velocity == jogVelocity_) return;
    if (velocity == 0) {
        jogVelocity_ = 0;
        if (mode_ == Mode::Jog) stop(m, false);
    } else if (enabled && jog(m, velocity)) {
        jogVelocity_ = velocity;
        endCycle(m);
    } else {
        write(m, v_.jogVel, jogVelocity_); // refused
    }
}

void SimAxis::takeCycle(SlaveMemory& m, bool enabled) {
    const bool on = read(m, v_.p2pSt) != 0;
    if (on == cycling_) return;
    if (!on) {
        cycling_ = false;
        // A running leg is left alone: with cycling_ false, advance() ends it in Rest instead of
        // Dwell.
        if (mode_ == Mode::Dwell) mode_ = Mode::Rest;
    } else if (!enabled) {
        write(m, v_.p2pSt, 0); // refused
    } else {
        startCycle(m);
    }
}

void SimAxis::startCycle(SlaveMemory& m) {
    cycling_ = true;
    toSecond_ = true; // the first leg goes to the first end
    nextLeg(m);
}

bool SimAxis::runFunction(const std::string& name, SlaveMemory& m) {
    if (name == EmergencyStopLabel) {
        emergencyStop(m);
        return true;
    }
    if (name.size() <= prefix_.size() || name.compare(0, prefix_.size(), prefix_) != 0) return false;
    const std::string own = name.substr(prefix_.size());
    if (own == "p2p") {
        // As "p2p_st" 1 would: refused while disabled, nothing while it cycles.
        if (read(m, v_.en, 1) != 0 && !cycling_) {
            write(m, v_.p2pSt, 1);
            startCycle(m);
        }
        // True even when the start was refused: the result says whose label it is, not whether it
        // had an effect.
        return true;
    }
    if (own == "exe_en" || own == "exe_dis") {
        // Only the variable changes here; the kill stop of a disable follows when the next step()
        // sees it.
        write(m, v_.en, own == "exe_en" ? 1 : 0);
        return true;
    }
    return false;
}

void SimAxis::emergencyStop(SlaveMemory& m) {
    write(m, v_.en, 0);
    wasEnabled_ = false; // the disable's own kill stop is this one
    stop(m, true);
}

void SimAxis::stateBits(const SlaveMemory& m, std::vector<StateBitValue>& out) const {
    const auto put = [&out](const State& s, bool holds) {
        if (s) out.push_back({s->bit, holds != s->inverted});
    };
    if (v_.en) put(states_.dsbl, read(m, v_.en) == 0);
    put(states_.dcbl, read(m, v_.en, 1) != 0);
    put(states_.run, profileRuns());
    // The distance test serves the cycle's rest, in which settled_ stays false because feedback()
    // sets it only in Rest.
    put(states_.stop, !profileRuns() && (settled_ || std::abs(reference() - enc_) < SettledCounts));
}

// Also takes the feedback from memory when settled, so that a position placed there moves both.
ProfileState SimAxis::now(SlaveMemory& m) {
    if (mode_ == Mode::Rest && settled_) {
        const double position = read(m, v_.refPos);
        enc_ = read(m, v_.encPos, position);
        return {position - offset_, 0};
    }
    return state_;
}

void SimAxis::start(SlaveMemory& m, Mode mode, const MotionProfile& profile) {
    // Must precede the changes to mode_ and settled_, which decide whether now() looks at memory.
    state_ = now(m);
    profile_ = profile;
    mode_ = mode;
    sample_ = 0;
    settled_ = false;
}

bool SimAxis::moveTo(SlaveMemory& m, double target) {
    const MoveLimits l = limits(m);
    if (!validLimits(l)) {
        logDebug(SimAxisTag, "axis move to %.0f refused: vel_max, acc or dcc not above 0", target);
        return false;
    }
    start(m, Mode::Move, planMove(now(m), target, l));
    return true;
}

bool SimAxis::jog(SlaveMemory& m, double velocity) {
    MoveLimits l = limits(m);
    // Replaced before the check, so an axis with "jog_acc" but no "acc" can still jog.
    if (const double jogAcc = read(m, v_.jogAcc); jogAcc > 0) l.acc = jogAcc;
    if (!validLimits(l)) {
        logDebug(SimAxisTag, "axis jog at %g refused: vel_max, acc or dcc not above 0", velocity);
        return false;
    }
    start(m, Mode::Jog, planJog(now(m), velocity, l));
    return true;
}

void SimAxis::stop(SlaveMemory& m, bool kill) {
    endCycle(m);
    endJog(m);
    // A dwelling axis has no profile to brake, so it just goes to rest. A stop during a stop plans
    // again from the present state, which lets a kill stop tighten a normal one.
    if (mode_ == Mode::Dwell) mode_ = Mode::Rest;
    if (mode_ == Mode::Rest) return;
    const double dcc = read(m, v_.dcc);
    const double dccKill = read(m, v_.dccKill);
    start(m, Mode::Stop, planStop(state_, kill && dccKill > 0 ? dccKill : dcc));
}

// Clears flag and variable together, so takeCycle() sees no change in the next sample.
void SimAxis::endCycle(SlaveMemory& m) {
    cycling_ = false;
    if (read(m, v_.p2pSt) != 0) write(m, v_.p2pSt, 0);
}

void SimAxis::endJog(SlaveMemory& m) {
    jogVelocity_ = 0;
    if (read(m, v_.jogVel) != 0) write(m, v_.jogVel, 0);
}

void SimAxis::setTarget(SlaveMemory& m, double target) {
    write(m, v_.trg, target);
    // Read back because an integer variable rounds: 1000.4 is remembered as 1000, and
    // takeCommands() does not mistake the difference for a new target.
    takenTarget_ = read(m, v_.trg);
}

void SimAxis::nextLeg(SlaveMemory& m) {
    toSecond_ = !toSecond_;
    if (mode_ == Mode::Dwell) mode_ = Mode::Rest;
    const double before = takenTarget_;
    setTarget(m, read(m, toSecond_ ? v_.p2pPos2 : v_.p2pPos1));
    if (!moveTo(m, takenTarget_)) { // the limits refuse the leg: no cycle
        setTarget(m, before);
        endCycle(m);
    }
}

void SimAxis::advance(SlaveMemory& m) {
    if (mode_ == Mode::Rest) return;
    if (mode_ == Mode::Dwell) {
        // A delay of 100 ms at 20000 Hz counts down from 2000 samples; one of 0 still takes one
        // sample, as the count is lowered before the test.
        if (--dwellLeft_ <= 0) nextLeg(m);
        return;
    }
    ++sample_;
    // Time comes from the sample count, not from adding up periods, so rounding errors do not
    // build up over a long profile.
    const double t = static_cast<double>(sample_) / rate_;
    state_ = profile_.at(t);
    if (t < profile_.duration()) return;
    if (mode_ == Mode::Move && cycling_) {
        mode_ = Mode::Dwell;
        dwellLeft_ = std::lround(read(m, v_.p2pDel) * rate_ / 1000.0);
        return;
    }
    // Without this the old target would still count as taken, and writing it again after a stop
    // would not move the axis.
    if (mode_ == Mode::Stop) setTarget(m, state_.position);
    mode_ = Mode::Rest;
}

bool SimAxis::feedback(SlaveMemory& m) {
    if (mode_ == Mode::Rest && settled_) return false;
    const double before = enc_;
    enc_ += (reference() - enc_) * lag_;
    // The lag only approaches the reference, so the last half count is closed in one go; that
    // sample is still written, and later ones are not.
    if (mode_ == Mode::Rest && std::abs(reference() - enc_) < SettledCounts) {
        enc_ = reference();
        settled_ = true;
    }
    write(m, v_.refPos, reference());
    write(m, v_.encPos, enc_);
    // Uses the stored values, so the error agrees with the rounded positions in memory.
    write(m, v_.posErr, read(m, v_.refPos) - read(m, v_.encPos, enc_));
    write(m, v_.velFf, state_.velocity);
    // The final snap is not reported as speed, and the value left in memory at rest is 0. After a
    // step of 50 counts at 20000 Hz the first sample reads about 0.4975 * 20000 = 9950.
    write(m, v_.velFb, settled_ ? 0.0 : (enc_ - before) * rate_);
    write(m, v_.prfSt, profileRuns() ? 1 : 0);
    return true;
}

} // namespace sim
