// The simulated axis on its slave's sample clock: moves end exactly on their
// target within vel_max, speeding up at acc and slowing down at dcc (a
// triangle when too short for vel_max), a new target while moving, jogs that
// stop within v^2 / 2dcc (or dcc_kill), the point-to-point cycle, the
// feedback's lag, the commands it refuses, the controller functions of the
// PC's panel and the state bits it keeps, the reference offset ref_pos_ext
// and the loop output "command".
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "raw_client.h"
#include "tools/simctl/sim_dynamics.h"
#include "tools/simctl/sim_engine.h"

namespace {

constexpr double axRate = 10000.0; // samples per second
constexpr uint32_t axFloat = sim::AddrFloatBit;

// Slave 0 with the axis "A_"; vel_ff is a double (core 11's 64-bit region),
// so that the test sees the profile's velocity unrounded.
sim::SlaveSpec axSlave() {
    sim::SlaveSpec s;
    s.number = 0;
    s.name = "axis";
    s.coreType = 11;
    s.sampleRate = axRate;
    const char* ints[] = {"trg",      "ref_pos",  "enc_pos",  "pos_err", "prf_st",
                          "acc",      "dcc",      "dcc_kill", "stop_m",  "p2p_st",
                          "p2p_pos1", "p2p_pos2", "p2p_del",  "en",      "ref_pos_ext"};
    uint32_t a = 0x2000;
    for (const char* n : ints)
        s.variables.push_back({std::string("A_") + n, a += 4, 4, false, 1, 0});
    for (const char* n : {"vel_max", "vel_fb", "jog_vel", "disturb", "command"})
        s.variables.push_back({std::string("A_") + n, axFloat | (a += 4), 4, true, 1, 0});
    s.variables.push_back({"A_vel_ff", axFloat | 0x40000, 8, true, 1, 0});
    return s;
}

struct AxLimits {
    double velMax, acc, dcc;
};

// One axis on its memory, run sample by sample.
class AxRig {
  public:
    explicit AxRig(const AxLimits& l, double position = 0) : spec_(axSlave()), memory_(11), dynamics_(spec_) {
        set("en", 1);
        set("vel_max", l.velMax);
        set("acc", l.acc);
        set("dcc", l.dcc);
        set("ref_pos", position);
        set("enc_pos", position);
        set("trg", position);
        EXPECT_TRUE(dynamics_.addAxis("A_", memory_));
    }
    double get(const std::string& name) const { return sim::readTyped(memory_, var(name)); }
    void set(const std::string& name, double v) { sim::writeTyped(memory_, var(name), v); }
    void run(long samples) { dynamics_.run(memory_, samples); }
    // Samples until the profile ends (at most `limit`): ref_pos and vel_ff
    // after each.
    struct Trace {
        std::vector<double> pos, vel;
    };
    Trace runToRest(long limit = 20 * static_cast<long>(axRate)) {
        Trace t;
        for (long n = 0; n < limit; ++n) {
            run(1);
            t.pos.push_back(get("ref_pos"));
            t.vel.push_back(get("vel_ff"));
            if (get("prf_st") == 0) break;
        }
        return t;
    }

  private:
    sim::TypedVar var(const std::string& name) const {
        for (const auto& v : spec_.variables)
            if (v.name == "A_" + name) return sim::typedAt(v.address);
        ADD_FAILURE() << "no variable " << name;
        return {};
    }
    sim::SlaveSpec spec_;
    sim::SlaveMemory memory_;
    sim::SlaveDynamics dynamics_;
};

// The samples (from velocity `before`) whose speed grows or falls, and those
// of them whose velocity changes by acc or dcc (within rounding); every
// change is checked against the larger limit.
struct AxPhases {
    int atAcc = 0, atDcc = 0, speeding = 0, slowing = 0;
};
AxPhases axPhases(const std::vector<double>& vel, const AxLimits& l, double before = 0) {
    AxPhases p;
    for (double v : vel) {
        const double change = std::abs(v - before) * axRate;
        EXPECT_LE(change, std::max(l.acc, l.dcc) * (1 + 1e-9));
        if (std::abs(v) > std::abs(before)) {
            ++p.speeding;
            if (std::abs(change - l.acc) < 1e-6 * l.acc) ++p.atAcc;
        } else if (std::abs(v) < std::abs(before)) {
            ++p.slowing;
            if (std::abs(change - l.dcc) < 1e-6 * l.dcc) ++p.atDcc;
        }
        before = v;
    }
    return p;
}

// Whether every step goes in direction `dir` or stands.
bool axMonotonic(const std::vector<double>& pos, double dir) {
    for (size_t n = 1; n < pos.size(); ++n)
        if ((pos[n] - pos[n - 1]) * dir < 0) return false;
    return true;
}

} // namespace

TEST(SimAxis, MovesEndExactlyOnTheirTargetWithinVelMaxAtAccAndDcc) {
    struct Case {
        const char* name;
        double from, target;
        AxLimits limits;
        bool reachesVelMax;
    };
    const Case cases[] = {
        {"long, symmetric", 0, 1500, {1000, 20000, 20000}, true},
        {"long, backwards, soft stop", 100, -1200, {800, 40000, 10000}, true},
        {"short: a triangle", 0, 30, {1000, 20000, 20000}, false},
        {"short, backwards, asymmetric triangle", 0, -20, {1000, 40000, 10000}, false},
        {"one count", 7, 8, {1000, 20000, 20000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AxLimits& l = c.limits;
        AxRig rig(l, c.from);
        rig.set("trg", c.target);
        const AxRig::Trace t = rig.runToRest();
        ASSERT_FALSE(t.pos.empty());
        EXPECT_EQ(t.pos.back(), c.target);
        EXPECT_EQ(t.vel.back(), 0.0);
        EXPECT_TRUE(axMonotonic(t.pos, c.target > c.from ? 1 : -1)) << "no overshoot";

        const double distance = std::abs(c.target - c.from);
        const double triangle = std::sqrt(2 * distance * l.acc * l.dcc / (l.acc + l.dcc));
        const double peak = std::min(triangle, l.velMax);
        double top = 0;
        for (double v : t.vel)
            top = std::max(top, std::abs(v));
        EXPECT_LE(top, l.velMax * (1 + 1e-12));
        EXPECT_EQ(triangle >= l.velMax, c.reachesVelMax);
        EXPECT_NEAR(top, peak, c.reachesVelMax ? 1e-9 : std::max(l.acc, l.dcc) / axRate);

        const AxPhases p = axPhases(t.vel, l);
        const double upSamples = peak / l.acc * axRate, downSamples = peak / l.dcc * axRate;
        EXPECT_NEAR(p.speeding, upSamples, 1.0);
        EXPECT_NEAR(p.slowing, downSamples, 1.0);
        EXPECT_GE(p.atAcc, p.speeding - 2) << "speeding up at acc";
        EXPECT_GE(p.atDcc, p.slowing - 2) << "slowing down at dcc";
        const double cruise =
            c.reachesVelMax ? (distance - peak * peak / (2 * l.acc) - peak * peak / (2 * l.dcc)) / peak : 0;
        EXPECT_NEAR(static_cast<double>(t.pos.size()), (cruise + peak / l.acc + peak / l.dcc) * axRate, 2.0);

        rig.run(static_cast<long>(axRate / 10));
        EXPECT_EQ(rig.get("enc_pos"), c.target) << "the feedback settles on the target";
        EXPECT_EQ(rig.get("pos_err"), 0);
        EXPECT_EQ(rig.get("trg"), c.target);
    }
}

TEST(SimAxis, ANewTargetWhileMovingTurnsAtDccAndEndsOnIt) {
    const AxLimits l{1000, 20000, 10000};
    AxRig rig(l);
    rig.set("trg", 5000);
    rig.run(static_cast<long>(axRate / 5)); // at vel_max by now
    ASSERT_EQ(rig.get("vel_ff"), 1000.0);
    rig.set("trg", -1000);
    const AxRig::Trace t = rig.runToRest();
    EXPECT_EQ(t.pos.back(), -1000);
    double top = 0;
    for (double v : t.vel)
        top = std::max(top, std::abs(v));
    EXPECT_LE(top, l.velMax * (1 + 1e-12));
    const AxPhases p = axPhases(t.vel, l, 1000);
    // Slowing to the turn and again before the target: two runs of vel_max / dcc.
    EXPECT_NEAR(p.slowing, 2 * l.velMax / l.dcc * axRate, 2.0);
    EXPECT_GE(p.atDcc, p.slowing - 4);
    EXPECT_GE(p.atAcc, p.speeding - 2);
}

TEST(SimAxis, JogRunsUntilAStopThatEndsWithinItsStoppingDistance) {
    struct Case {
        const char* name;
        double jogVel, cruise, stopCommand, dccKill, decel;
    };
    const Case cases[] = {
        {"stop at dcc", -600, -600, 1, 50000, 10000},
        {"kill stop at dcc_kill", 600, 600, 2, 50000, 50000},
        {"kill stop without dcc_kill: at dcc", 600, 600, 2, 0, 10000},
        {"a jog above vel_max runs at vel_max", 5000, 1000, 1, 0, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AxRig rig({1000, 20000, 10000}, 250);
        rig.set("dcc_kill", c.dccKill);
        rig.set("jog_vel", c.jogVel);
        rig.run(static_cast<long>(axRate / 2));
        EXPECT_EQ(rig.get("vel_ff"), c.cruise);
        EXPECT_EQ(rig.get("prf_st"), 1);
        rig.run(static_cast<long>(axRate / 2));
        EXPECT_EQ(rig.get("vel_ff"), c.cruise) << "a jog runs until told to stop";
        const double at = rig.get("ref_pos");
        rig.set("stop_m", c.stopCommand);
        const AxRig::Trace t = rig.runToRest();
        const double stopping = c.cruise * c.cruise / (2 * c.decel);
        const double travelled = std::abs(t.pos.back() - at);
        EXPECT_LE(travelled, stopping + std::abs(c.cruise) / axRate + 1);
        EXPECT_GE(travelled, stopping - 1);
        EXPECT_NEAR(static_cast<double>(t.pos.size()), std::abs(c.cruise) / c.decel * axRate, 2.0);
        EXPECT_EQ(rig.get("stop_m"), 0) << "the axis took the command";
        EXPECT_EQ(rig.get("jog_vel"), 0);
        EXPECT_EQ(rig.get("trg"), t.pos.back()) << "the target is where it stopped";
        rig.run(static_cast<long>(axRate / 10));
        EXPECT_EQ(rig.get("ref_pos"), t.pos.back());
    }
}

TEST(SimAxis, PointToPointCycleRunsBetweenItsEndsUntilTurnedOff) {
    AxRig rig({2000, 40000, 40000});
    rig.set("p2p_pos1", -500);
    rig.set("p2p_pos2", 1500);
    rig.set("p2p_del", 20); // ms
    rig.set("p2p_st", 1);
    std::vector<double> ends;
    std::vector<long> rests;
    long resting = 0;
    for (long n = 0; n < 5 * static_cast<long>(axRate) && ends.size() < 4; ++n) {
        rig.run(1);
        if (rig.get("prf_st") != 0) {
            if (resting > 0) rests.push_back(resting);
            resting = 0;
            continue;
        }
        if (resting++ == 0) ends.push_back(rig.get("ref_pos"));
    }
    EXPECT_EQ(ends, (std::vector<double>{-500, 1500, -500, 1500}));
    for (long r : rests)
        EXPECT_NEAR(static_cast<double>(r), 0.020 * axRate, 2.0) << "resting p2p_del at each end";
    EXPECT_EQ(rig.get("p2p_st"), 1);

    // Off in the middle of a leg: the leg ends on its end, no other starts.
    rig.run(static_cast<long>(axRate / 20));
    const double leg = rig.get("trg");
    rig.set("p2p_st", 0);
    rig.runToRest();
    EXPECT_EQ(rig.get("ref_pos"), leg);
    rig.run(static_cast<long>(axRate));
    EXPECT_EQ(rig.get("ref_pos"), leg);
    EXPECT_EQ(rig.get("prf_st"), 0);

    // The panel's Stop (p2p_st 0, then stop_m 1) stops between the ends.
    rig.set("p2p_st", 1);
    rig.run(static_cast<long>(axRate / 20));
    rig.set("p2p_st", 0);
    rig.set("stop_m", 1);
    rig.runToRest();
    const double stopped = rig.get("ref_pos");
    EXPECT_GT(stopped, -500);
    EXPECT_LT(stopped, 1500);
    rig.run(static_cast<long>(axRate));
    EXPECT_EQ(rig.get("ref_pos"), stopped);
    EXPECT_EQ(rig.get("trg"), stopped);
}

TEST(SimAxis, FeedbackLagsTheProfileByAFirstOrderLag) {
    const double velMax = 2000;
    AxRig rig({velMax, 20000, 20000});
    rig.set("trg", 3000);
    rig.run(static_cast<long>(axRate / 2)); // cruising, the lag settled
    ASSERT_EQ(rig.get("vel_ff"), velMax);
    // A lag of tau behind a ramp of slope v trails it by v tau.
    EXPECT_NEAR(rig.get("pos_err"), velMax * sim::FeedbackLagSeconds, 1.0);
    EXPECT_EQ(rig.get("pos_err"), rig.get("ref_pos") - rig.get("enc_pos"));
    EXPECT_NEAR(rig.get("vel_fb"), velMax, 1.0);
    rig.runToRest();
    rig.run(static_cast<long>(axRate / 10));
    EXPECT_EQ(rig.get("enc_pos"), 3000);
    EXPECT_EQ(rig.get("pos_err"), 0);
    EXPECT_NEAR(rig.get("vel_fb"), 0, 1e-9);
    // At rest the axis leaves the memory alone: a new position is taken as found.
    rig.set("ref_pos", 300);
    rig.set("enc_pos", 300);
    rig.run(100);
    EXPECT_EQ(rig.get("ref_pos"), 300);
    rig.set("trg", 400);
    rig.runToRest();
    EXPECT_EQ(rig.get("ref_pos"), 400);
}

TEST(SimAxis, RefusedCommandsAreWrittenBackAndMoveNothing) {
    struct Case {
        const char* name;
        double en, velMax, acc;
    };
    const Case cases[] = {
        {"axis disabled", 0, 1000, 20000},
        {"vel_max 0", 1, 0, 20000},
        {"acc below 0", 1, 1000, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AxRig rig({c.velMax, c.acc, 20000}, 100);
        rig.set("en", c.en);
        rig.set("trg", 900);
        rig.set("jog_vel", 300);
        rig.set("p2p_pos2", 700);
        rig.set("p2p_st", 1);
        rig.run(static_cast<long>(axRate / 10));
        EXPECT_EQ(rig.get("ref_pos"), 100);
        EXPECT_EQ(rig.get("trg"), 100);
        EXPECT_EQ(rig.get("jog_vel"), 0);
        EXPECT_EQ(rig.get("p2p_st"), 0);
    }
    // Disabling the axis while it moves is a kill stop.
    AxRig rig({1000, 20000, 10000});
    rig.set("dcc_kill", 100000);
    rig.set("jog_vel", 1000);
    rig.run(static_cast<long>(axRate / 5));
    const double at = rig.get("ref_pos");
    rig.set("en", 0);
    rig.runToRest();
    EXPECT_NEAR(rig.get("ref_pos") - at, 1000.0 * 1000 / (2 * 100000), 1.5);
}

// ref_pos_ext steps the reference at once and the feedback follows it as it
// follows a move; "trg" stays the profile's target. The step generator's
// square wave moved nothing while the axis ignored it.
TEST(SimAxis, RefPosExtOffsetsTheReferenceAndTheFeedbackFollows) {
    AxRig rig({1000, 20000, 20000}, 200);
    const long settle = static_cast<long>(axRate / 10); // 20 feedback lags
    struct Step {
        const char* what;
        double offset, target;
        double refPos; // after one sample
        double rest;   // ref_pos and enc_pos once settled
    };
    const Step steps[] = {
        {"a step of 100", 100, 200, 300, 300},
        {"back to 0", 0, 200, 200, 200},
        {"a move with an offset of 50", 50, 1000, 250, 1050},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const double before = rig.get("enc_pos");
        rig.set("ref_pos_ext", s.offset);
        rig.set("trg", s.target);
        rig.run(1);
        EXPECT_NEAR(rig.get("ref_pos"), s.refPos, 1.0);
        EXPECT_NE(rig.get("enc_pos"), before) << "the feedback follows";
        EXPECT_NE(rig.get("enc_pos"), s.refPos) << "behind its lag";
        rig.runToRest();
        rig.run(settle);
        EXPECT_EQ(rig.get("ref_pos"), s.rest);
        EXPECT_EQ(rig.get("enc_pos"), s.rest);
        EXPECT_EQ(rig.get("pos_err"), 0);
        EXPECT_EQ(rig.get("trg"), s.target);
    }
    // Refused while disabled, as the commands are.
    rig.set("en", 0);
    rig.set("ref_pos_ext", 0);
    rig.run(settle);
    EXPECT_EQ(rig.get("ref_pos_ext"), 50);
    EXPECT_EQ(rig.get("ref_pos"), 1050);
}

// The loop's output carries the disturbance it adds while the axis is
// enabled, so a sweep injected into "disturb" sees it on "command".
TEST(SimAxis, CommandCarriesTheDisturbanceWhileEnabled) {
    struct Case {
        const char* name;
        double en, command;
    };
    const Case cases[] = {{"enabled", 1, 7.5}, {"disabled", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AxRig rig({1000, 20000, 20000});
        rig.set("command", 3);
        rig.set("en", c.en);
        rig.set("disturb", 7.5);
        rig.run(1);
        EXPECT_EQ(rig.get("command"), c.command);
    }
}

TEST(SimAxis, EngineRunsItsAxesOnItsSampleClock) {
    sim::SimEngine engine({axSlave()});
    const auto address = [&](const char* name) { return *engine.addressOf(0, name) & 0x0FFFFFFF; };
    engine.write32(0, address("A_trg"), 40); // as seeded: taken, not a command
    EXPECT_FALSE(engine.addAxis(0, "B_")) << "no such axis";
    EXPECT_FALSE(engine.addAxis(7, "A_")) << "no such slave";
    ASSERT_TRUE(engine.addAxis(0, "A_"));
    const float velMax = 1000;
    uint32_t bits;
    std::memcpy(&bits, &velMax, sizeof bits);
    engine.write32(0, address("A_vel_max"), bits);
    engine.write32(0, address("A_acc"), 20000);
    engine.write32(0, address("A_dcc"), 20000);
    engine.write32(0, address("A_en"), 1);
    engine.setSamplesPerRequest(1000); // 0.1 s per answered request
    const uint32_t ref = address("A_ref_pos");
    const sim::Bytes readRef = simtest::sealed({0xAA, 0, 0, 0x00, static_cast<uint8_t>(ref >> 16),
                                                static_cast<uint8_t>(ref >> 8), static_cast<uint8_t>(ref)});
    ASSERT_TRUE(engine.handleRequest(readRef, false).has_value());
    EXPECT_EQ(engine.read32(0, ref), 0u) << "the seeded target moved nothing";
    engine.write32(0, address("A_trg"), 250);
    std::vector<int32_t> seen;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(engine.handleRequest(readRef, false).has_value());
        seen.push_back(static_cast<int32_t>(engine.read32(0, ref)));
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_LT(seen[0], 250) << "moving";
    EXPECT_EQ(seen.back(), 250);
}

namespace {

// axSlave() with the state bits of its axis ("A_dsbl" reads inverted; it and
// "A_dcbl" in the second state word) and the functions of the PC's panel.
constexpr int AxRunBit = 0, AxStopBit = 3, AxDsblBit = 17, AxDcblBit = 18;
constexpr uint32_t AxEmrgStop = 0x100, AxP2p = 0x110, AxExeEn = 0x120, AxExeDis = 0x130, AxHome = 0x140;

sim::SlaveSpec axSlaveWithStates() {
    sim::SlaveSpec s = axSlave();
    s.stateWords.assign(2, 0);
    s.states = {{"A_run", AxRunBit, false},
                {"A_stop", AxStopBit, false},
                {"A_dcbl", AxDcblBit, false},
                {"A_dsbl", AxDsblBit, true}};
    s.labels = {{"EmrgStop", AxEmrgStop},
                {"A_p2p", AxP2p},
                {"A_exe_en", AxExeEn},
                {"A_exe_dis", AxExeDis},
                {"A_home", AxHome}};
    return s;
}

// The engine with that axis, driven by requests as the PC drives it: every
// answered request runs 10 ms of the slave's clock. Keeps the pushes.
class AxEngine : public sim::PushSink {
  public:
    AxEngine() : engine_({axSlaveWithStates()}) {
        for (const auto& [name, v] : {std::pair{"en", 1.0},
                                      {"vel_max", 1000.0},
                                      {"acc", 20000.0},
                                      {"dcc", 20000.0},
                                      {"dcc_kill", 100000.0},
                                      {"p2p_pos2", 2000.0}})
            engine_.write32(0, address(name), bits(name, v));
        EXPECT_TRUE(engine_.addAxis(0, "A_"));
        engine_.setSamplesPerRequest(static_cast<long>(axRate / 100));
        engine_.attach(this);
    }
    ~AxEngine() override { engine_.detach(this); }
    void deliver(const sim::Bytes& frame) override { pushes.push_back(frame); }
    bool halfDuplex() const override { return false; }

    void write(const char* name, double v) {
        sim::Bytes b = request(sim::CmdWrite, address(name));
        sim::put32Frame(b, bits(name, v));
        EXPECT_TRUE(engine_.handleRequest(sim::sealFrame(std::move(b)), false).has_value());
    }
    double get(const char* name) {
        const uint32_t raw = engine_.read32(0, address(name));
        return isFloat(name) ? static_cast<double>(std::bit_cast<float>(raw)) : static_cast<int32_t>(raw);
    }
    // The answer's byte 3: the task that runs the function, 0xFF for none.
    uint8_t run(uint32_t function) {
        const auto out = engine_.handleRequest(sim::sealFrame(request(sim::CmdRun, function)), false);
        return out && out->bytes.size() > 4 ? out->bytes[3] : 0;
    }
    void tick(int requests = 1) {
        for (int i = 0; i < requests; ++i)
            engine_.handleRequest(sim::sealFrame({0xAA, 0, 0, sim::CmdPing, 0, 0, 0}), false);
    }
    bool state(int bit) const { return (engine_.stateWord(0, bit / 16) >> (bit % 16) & 1) != 0; }

    std::vector<sim::Bytes> pushes;

  private:
    uint32_t address(const char* name) const {
        return *engine_.addressOf(0, std::string("A_") + name) & 0x0FFFFFFF;
    }
    bool isFloat(const char* name) const {
        return (*engine_.addressOf(0, std::string("A_") + name) & axFloat) != 0;
    }
    uint32_t bits(const char* name, double v) const {
        return isFloat(name) ? std::bit_cast<uint32_t>(static_cast<float>(v))
                             : static_cast<uint32_t>(static_cast<int32_t>(v));
    }
    static sim::Bytes request(uint8_t command, uint32_t address) {
        return {0xAA,
                0,
                0,
                command,
                static_cast<uint8_t>(address >> 16),
                static_cast<uint8_t>(address >> 8),
                static_cast<uint8_t>(address)};
    }
    sim::SimEngine engine_;
};

} // namespace

// The state bits follow the axis's variables as its commands change them,
// each change pushed in a 'G' frame of its word ("dsbl" reads inverted).
TEST(SimAxis, StateBitsFollowTheVariablesAndArePushed) {
    AxEngine ax;
    struct Step {
        const char* what;
        std::function<void(AxEngine&)> act;
        bool run, stop, disabled;
    };
    const Step steps[] = {
        {"at rest, enabled", [](AxEngine&) {}, false, true, false},
        {"disabled", [](AxEngine& a) { a.write("en", 0); }, false, true, true},
        {"enabled", [](AxEngine& a) { a.write("en", 1); }, false, true, false},
        {"moving", [](AxEngine& a) { a.write("trg", 500); }, true, false, false},
        {"at rest on the target", [](AxEngine& a) { a.tick(100); }, false, true, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const size_t pushed = ax.pushes.size();
        s.act(ax);
        EXPECT_EQ(ax.state(AxRunBit), s.run);
        EXPECT_EQ(ax.state(AxStopBit), s.stop);
        EXPECT_EQ(ax.state(AxDsblBit), !s.disabled) << "inverted";
        EXPECT_EQ(ax.state(AxDcblBit), !s.disabled) << "closed loop while enabled";
        if (std::string(s.what) == "disabled") {
            ASSERT_EQ(ax.pushes.size(), pushed + 1);
            const sim::Bytes& g = ax.pushes.back();
            ASSERT_EQ(g.size(), 8u);
            EXPECT_EQ(g[0], sim::StartPushG);
            EXPECT_EQ(g[4], AxDsblBit / 16);
            EXPECT_EQ(g[5] | g[6] << 8, 0) << "word 1 with the inverted dsbl cleared";
        }
    }
}

// The functions the PC's panel and keys run on the axis: "exe_dis" and
// "exe_en" write "en"; "p2p" starts the cycle; "EmrgStop" stops at dcc_kill
// and disables. Another function of the slave is started and moves nothing;
// an address that is no function is answered as such.
TEST(SimAxis, RunsThePanelsControllerFunctions) {
    AxEngine ax;
    EXPECT_LT(ax.run(AxExeDis), 100);
    EXPECT_EQ(ax.get("en"), 0);
    EXPECT_TRUE(ax.state(AxDsblBit) == false) << "disabled (inverted bit)";
    EXPECT_LT(ax.run(AxP2p), 100);
    EXPECT_EQ(ax.get("p2p_st"), 0) << "refused while disabled";
    EXPECT_LT(ax.run(AxExeEn), 100);
    EXPECT_EQ(ax.get("en"), 1);
    EXPECT_LT(ax.run(AxP2p), 100);
    EXPECT_EQ(ax.get("p2p_st"), 1);
    ax.tick(60); // the first leg rests at p2p_pos1 (0); the second is at full speed
    const double before = ax.get("ref_pos");
    ax.tick();
    const double at = ax.get("ref_pos");
    ASSERT_EQ(at - before, 10) << "1000 counts/s";
    EXPECT_LT(ax.run(AxEmrgStop), 100);
    ax.tick(20);
    EXPECT_NEAR(ax.get("ref_pos") - at, 1000.0 * 1000 / (2 * 100000), 0.5) << "at dcc_kill, not dcc";
    EXPECT_EQ(ax.get("en"), 0);
    EXPECT_EQ(ax.get("p2p_st"), 0);
    EXPECT_FALSE(ax.state(AxRunBit));

    const double rest = ax.get("ref_pos");
    EXPECT_LT(ax.run(AxHome), 100) << "started: the slave has the function";
    EXPECT_EQ(ax.run(0x150), 0xFF) << "no function there";
    ax.tick(10);
    EXPECT_EQ(ax.get("ref_pos"), rest);
    EXPECT_EQ(ax.get("en"), 0);
}
