#pragma once
// A simulated servo axis: the firmware's profile generator and a position
// loop that follows it, run once per sample of its slave. The PC commands it
// through the axis's variables (its prefix, e.g. "X", before each name):
//   "trg"      a new value moves the axis there: a trapezoidal profile from
//              "vel_max", "acc" and "dcc" (a triangle when the move is too
//              short to reach "vel_max");
//   "jog_vel"  a nonzero value jogs at that velocity (its sign the
//              direction, at most "vel_max"; speeding up at "jog_acc", or
//              "acc" without it), 0 ends the jog at "dcc";
//   "p2p_st"   nonzero runs the point-to-point cycle between "p2p_pos1" and
//              "p2p_pos2" ("start_pos" and "end_pos" without them), resting
//              "p2p_del" ("del") ms at each end; 0 ends it after the leg that
//              runs;
//   "stop_m"   1 stops at "dcc", 2 (a kill stop) at "dcc_kill" (or "dcc");
//              the axis takes the command and writes 0.
// A command is refused, its variable written back to what it was, while "en"
// (when the axis has it) is 0 or when its limits are missing or not above 0;
// disabling the axis while it moves is a kill stop.
// "ref_pos_ext" is an offset the position loop adds to the profile's
// position: a new value steps the reference ("ref_pos") by the change at
// once, and the feedback follows it as it follows a move; it is refused
// like a command while the axis is disabled. "trg" stays the profile's
// target, so a move with an offset applied ends at "trg" + "ref_pos_ext".
// While it moves and until it has settled, every sample writes "ref_pos"
// (the profile's position plus the offset), "vel_ff" (its velocity), "enc_pos" (the
// feedback: a first-order lag of FeedbackLagSeconds behind "ref_pos"),
// "pos_err" ("ref_pos" - "enc_pos"), "vel_fb" (the feedback's velocity) and
// "prf_st" (1 while a profile runs, else 0), those of them the axis has. When
// a stop or a jog ends, "trg" is set to where the axis stopped; each leg of
// the cycle sets it to the leg's end. At rest the axis writes none of them,
// so a position put into "ref_pos" and "enc_pos" then is where the next move
// starts (the offset taken off). Units: counts, counts/s, counts/s^2.
//
// The velocity loop is not simulated (the feedback's lag stands for it):
// while the axis is enabled its loop output "command" is the disturbance
// "disturb" the loop has added, written every sample (0 while disabled), so
// a plant block driven by "disturb" answers the command the analyser sees.
//
// The controller functions that the PC's panel and keys run on the axis are
// the axis's own: "EmrgStop" (every axis of the slave) stops at "dcc_kill"
// and disables ("en" 0); "p2p" starts the cycle as "p2p_st" 1 does;
// "exe_en" and "exe_dis" write "en" (each but "EmrgStop" after the prefix).
// The axis keeps the state bits it stands for equal to its variables, those
// of them the slave names: "dsbl" holds while "en" is 0, "dcbl" (the normal
// closed loop, the only loop the axis has) while it is 1, "run" while a
// profile runs, "stop" while it rests on its target (the feedback settled).
#include <optional>
#include <string>
#include <vector>

#include "tools/simctl/sim_profile.h"
#include "tools/simctl/slave_memory.h"
#include "tools/simctl/slave_model.h"

namespace sim {

constexpr double FeedbackLagSeconds = 0.005;

// A state bit and the value it reads (its inverted reading applied).
struct StateBitValue {
    int bit = 0;
    bool set = false;
};

class SimAxis {
  public:
    // The axis of `prefix` on a slave sampled at `sampleRate` Hz, at rest
    // where its memory puts it ("trg" as it holds it taken); nothing when
    // the slave lacks the prefix's "trg" or "ref_pos".
    static std::optional<SimAxis> make(const SlaveSpec& spec, const std::string& prefix, double sampleRate,
                                       const SlaveMemory& m);

    // One sample: the commands, the profile, the feedback. True when it
    // wrote its outputs ("ref_pos" .. "prf_st") in this sample.
    bool step(SlaveMemory& m);
    // Whether `address` is one of the outputs the axis writes.
    bool writesTo(uint32_t address) const;
    // Whether a profile or a cycle's rest runs.
    bool moving() const { return mode_ != Mode::Rest; }
    // Runs the controller function of label `name` when it is one of the
    // axis's; false when it is not.
    bool runFunction(const std::string& name, SlaveMemory& m);
    // Appends the state bits the axis stands for, as its variables say now.
    void stateBits(const SlaveMemory& m, std::vector<StateBitValue>& out) const;

  private:
    enum class Mode { Rest, Move, Jog, Stop, Dwell };
    using Var = std::optional<TypedVar>;
    struct Vars {
        Var trg, refPos, encPos, posErr, velFf, velFb, prfSt;
        Var velMax, acc, dcc, dccKill, jogAcc;
        Var stopM, jogVel, p2pSt, p2pPos1, p2pPos2, p2pDel, en;
        Var refPosExt, disturb, command;
    };
    using State = std::optional<SimState>;
    struct States {
        State dsbl, dcbl, run, stop;
    };

    SimAxis(const Vars& vars, const States& states, const std::string& prefix, double sampleRate);
    static double read(const SlaveMemory& m, const Var& v, double otherwise = 0);
    static void write(SlaveMemory& m, const Var& v, double value);
    MoveLimits limits(const SlaveMemory& m) const;

    void takeCommands(SlaveMemory& m);
    void takeOffset(SlaveMemory& m, bool enabled);
    void writeCommand(SlaveMemory& m, bool enabled);
    // The position loop's reference: the profile's position and the offset.
    double reference() const { return state_.position + offset_; }
    void takeJog(SlaveMemory& m, bool enabled);
    void takeCycle(SlaveMemory& m, bool enabled);
    void startCycle(SlaveMemory& m);
    void emergencyStop(SlaveMemory& m);
    bool profileRuns() const { return mode_ == Mode::Move || mode_ == Mode::Jog || mode_ == Mode::Stop; }
    void advance(SlaveMemory& m);
    bool feedback(SlaveMemory& m);
    // Where the profile is now (from memory when the axis has settled).
    ProfileState now(SlaveMemory& m);
    void start(SlaveMemory& m, Mode mode, const MotionProfile& profile);
    // False when the limits refuse the command.
    bool moveTo(SlaveMemory& m, double target);
    bool jog(SlaveMemory& m, double velocity);
    void stop(SlaveMemory& m, bool kill);
    void nextLeg(SlaveMemory& m);
    void endCycle(SlaveMemory& m);
    void endJog(SlaveMemory& m);
    // Sets "trg" and remembers it as taken.
    void setTarget(SlaveMemory& m, double target);

    Vars v_;
    States states_;
    std::string prefix_;
    double rate_;
    double lag_; // the feedback's share of its error taken each sample
    Mode mode_ = Mode::Rest;
    MotionProfile profile_;
    long sample_ = 0; // samples since the profile started
    ProfileState state_;
    double enc_ = 0;
    bool settled_ = true;
    double takenTarget_ = 0;
    double offset_ = 0;      // the "ref_pos_ext" taken
    double jogVelocity_ = 0; // the running jog's command; 0 when none runs
    bool cycling_ = false;
    bool toSecond_ = false; // the cycle's running leg goes to its second end
    long dwellLeft_ = 0;
    bool wasEnabled_ = true;
};

} // namespace sim
