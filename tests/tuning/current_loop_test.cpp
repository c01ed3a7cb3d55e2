// The current-loop computations of the commutation window: gains, rating
// limits and their check, the step test's field rules, the current bar's
// variable and the axis-type labels.
#include <gtest/gtest.h>

#include <cmath>

#include "tuning/core/current_loop.h"

// Checks the current-loop arithmetic by calling plain functions with literal inputs, so no window
// and no drive takes part. The expected values follow the numbers from typed text to gains and
// their labels, from current ratings to limits and the comparison with a stored value, and on to
// the step test and the display choices. Most checks are rows of a table, and the row's name or
// key is put in the trace so that a failure tells which row broke. The tests share no state and
// can run in any order.
TEST(CurrentLoopGains, Table) {
    struct Case {
        const char* name;
        // The inputs are text, as typed into a field, so a row can also hold something that is not
        // a number.
        std::string tau, bw, l;
        bool uvoltRead;
        double uvolt;
        double ki, kp;
        const char* tauLabel;
        const char* bwLabel;
    };
    // With Tau 2 the expected ki is 1000 / 2 = 500, and kp is 2 pi * 500 * 0.002 = 6.28319 for 2
    // mH at Uvolt_max 100. A gain that cannot be had is -1 and its label shows dashes. The two
    // fail apart: a bad Tau leaves kp standing, and a failed Uvolt_max read leaves ki. Tau 0.001
    // parses, but 1000 / 0.001 is a million, which is refused.
    const Case cases[] = {
        {"2 mH 1 Ohm, BW 500, Uvolt_max 100", "2", "500", "2", true, 100, 500, 6.283185307179586,
         "mS  ki=500", "Hz  kp=6.28319"},
        {"Tau 0", "0", "500", "2", true, 100, -1, 6.283185307179586, "mS  ki=----", "Hz  kp=6.28319"},
        {"negative Tau", "-3", "500", "2", true, 100, -1, 6.283185307179586, "mS  ki=----", "Hz  kp=6.28319"},
        {"unparsable Tau", "abc", "500", "2", true, 100, -1, 6.283185307179586, "mS  ki=----",
         "Hz  kp=6.28319"},
        {"tiny Tau gives ki out of range", "0.001", "500", "2", true, 100, -1, 6.283185307179586,
         "mS  ki=----", "Hz  kp=6.28319"},
        {"failed Uvolt_max read", "2", "500", "2", false, 100, 500, -1, "mS  ki=500", "Hz  kp=----"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CurrentGains g = computeCurrentGains(c.tau, c.bw, c.l, c.uvoltRead, c.uvolt);
        EXPECT_DOUBLE_EQ(g.ki, c.ki);
        EXPECT_DOUBLE_EQ(g.kp, c.kp);
        EXPECT_EQ(g.tauLabel, c.tauLabel);
        EXPECT_EQ(g.bwLabel, c.bwLabel);
    }
    // 2 mH over 1 Ohm is 2 ms, the unit in which the gains above take Tau.
    EXPECT_DOUBLE_EQ(currentLoopTau(2.0, 1.0), 2.0);
}

TEST(CurrentLoopRatings, Table) {
    struct Case {
        const char* name;
        // The initialisers run drive peak, peak time and continuous current, then the same three
        // of the motor, then whether there is current feedback, and last the number that
        // multiplies the peak time in currTau.
        RatingInputs in;
        double currLim, commandMax, peakTime, currTau, contMin, barScale;
    };
    // The logarithm takes 1 - (continuous / peak)^2, here 1 - (5 / 10)^2 = 0.75, and 40000 is the
    // peak time 2 times 20000.
    const double q75 = -std::log(0.75) * 8 / 40000;
    // Equal continuous and peak currents would make the argument 0 and the logarithm infinite, so
    // 1e-7 stands in for it; the result is about 0.0032.
    const double q7 = -std::log(1e-7) * 8 / (2 * 20000);
    // currLim is the square of the smaller continuous current: 5 gives 25 and 4 gives 16. Without
    // current feedback the current is first turned into command units, 5 * 1000 / 10 = 500, and
    // that is squared. A peak time of 0.0001 would bring currTau to about 64.5, so the cap of 1.0
    // applies.
    const Case cases[] = {
        {"equal ratings, motor side wins the tie",
         {10, 2, 5, 10, 2, 5, true, 20000},
         25,
         1000,
         2,
         q75,
         5,
         1000},
        {"no current feedback scales by the command",
         {10, 2, 5, 10, 2, 5, false, 20000},
         500.0 * 500.0,
         1000,
         2,
         q75,
         5,
         1},
        {"continuous equals peak", {10, 2, 10, 10, 2, 10, true, 20000}, 100, 1000, 2, q7, 10, 1000},
        {"cap at 1.0", {10, 0.0001, 10, 10, 0.0001, 10, true, 20000}, 100, 1000, 0.0001, 1.0, 10, 1000},
        {"fresh drive: all ratings 0", {0, 0, 0, 0, 0, 0, true, 20000}, 0, 0, 0, 1.0, 0, 1000},
        {"motor ratings 0: Pmin = 0 takes q = 1e-7", {10, 2, 5, 0, 2, 0, true, 20000}, 0, 0, 2, q7, 0, 1000},
        {"smaller drive I2t picks the drive time",
         {8, 1, 4, 10, 3, 6, true, 20000},
         16,
         1000,
         1,
         -std::log(0.75) * 8 / 20000,
         4,
         1000},
        {"negative ratings count by magnitude",
         {-10, -2, -5, -10, -2, -5, true, 20000},
         25,
         1000,
         2,
         q75,
         5,
         1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RatingLimits r = computeRatingLimits(c.in);
        EXPECT_DOUBLE_EQ(r.currLim, c.currLim);
        EXPECT_DOUBLE_EQ(r.commandMax, c.commandMax);
        EXPECT_DOUBLE_EQ(r.peakTime, c.peakTime);
        EXPECT_FALSE(std::isnan(r.currTau));
        EXPECT_NEAR(r.currTau, c.currTau, 1e-15);
        EXPECT_DOUBLE_EQ(r.contMin, c.contMin);
        EXPECT_DOUBLE_EQ(r.barScale, c.barScale);
    }
    // The drive's peak current is raised to 1e-6: the command scale stays finite.
    EXPECT_DOUBLE_EQ(computeRatingLimits({0, 0, 0, 0, 0, 0, true, 20000}).peak, 1e-6);
}

TEST(CurrentLoopRatings, MatchStates) {
    struct Case {
        const char* name;
        bool has;
        double value, expected;
        RatingMatch state;
    };
    // A stored value need not be bit-equal to the computed one. 0.1f differs from 0.1 far behind
    // the sixth digit and still matches, while 0.000143842 against 0.000143841 is a mismatch.
    const Case cases[] = {
        {"missing variable", false, 25, 25, RatingUnknown},
        {"equal", true, 25, 25, RatingMatches},
        {"equal in single precision", true, 0.1f, 0.1, RatingMatches},
        {"prints alike with %lg", true, 0.000143841, 0.00014384103622589045, RatingMatches},
        {"differs", true, 24, 25, RatingMismatch},
        {"differs in the sixth digit", true, 0.000143842, 0.00014384103622589045, RatingMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ratingMatchState(c.has, c.value, c.expected), c.state);
    }
}

TEST(CurrentLoopStepTest, FieldRulesAndPhase) {
    EXPECT_EQ(stepTestDelay(3), 10);
    EXPECT_EQ(stepTestDelay(125), 125);
    // The limit applies to the magnitude and the sign is kept, so -7 under a limit of 5 becomes
    // -5.
    EXPECT_DOUBLE_EQ(stepTestAmplitude(-7, 5), -5);
    EXPECT_DOUBLE_EQ(stepTestAmplitude(7, 5), 5);
    EXPECT_DOUBLE_EQ(stepTestAmplitude(3, 5), 3);
    EXPECT_DOUBLE_EQ(stepTestAmplitude(1, 0), 0); // no ratings: any amplitude goes to 0
    struct Case {
        bool u, v;
        const char* command;
        const char* feedback;
    };
    // U is taken whenever its flag is set, V only when U's is not, and W needs no flag because it
    // is what remains.
    const Case cases[] = {{true, false, "Ucurr_ext", "Ucurr"},
                          {true, true, "Ucurr_ext", "Ucurr"},
                          {false, false, "Wcurr_ext", "Wcurr"},
                          {false, true, "Vcurr_ext", "Vcurr"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const StepPhase p = selectStepPhase(c.u, c.v);
        EXPECT_STREQ(p.command, c.command);
        EXPECT_STREQ(p.feedback, c.feedback);
    }
}

TEST(CurrentLoopBar, VariableModeAndAxisTypes) {
    // Either of the last two flags is enough to select "command"; the first flag matters here only
    // together with the second, where it turns "curr" into "curr_abs".
    EXPECT_STREQ(currentBarVariable(false, false, false, false), "sm_ampl");
    EXPECT_STREQ(currentBarVariable(false, false, true, false), "command");
    EXPECT_STREQ(currentBarVariable(false, false, false, true), "command");
    EXPECT_STREQ(currentBarVariable(true, true, false, false), "curr_abs");
    EXPECT_STREQ(currentBarVariable(false, true, false, false), "curr");
    EXPECT_EQ(currentBarMode(true, true), 2);
    EXPECT_EQ(currentBarMode(false, true), 1);
    EXPECT_EQ(currentBarMode(false, false), 0);
    struct Case {
        int type;
        const char* l360;
        const char* lDiv;
        bool s360, sDiv;
    };
    // A known type blanks the label of the row it does not use and suspends that row. An unknown
    // type, below or above the known ones, shows the plain variable names and suspends neither.
    const Case cases[] = {{0, "Pole pair length", "", false, true},
                          {1, "", "Pole Pair num / rev", true, false},
                          {2, "", "Pole Pair num / rev", true, false},
                          {-1, "enc_360", "enc_360_div", false, false},
                          {7, "enc_360", "enc_360_div", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const AxisTypeRows r = axisTypeRows(c.type);
        EXPECT_STREQ(r.enc360Label, c.l360);
        EXPECT_STREQ(r.enc360DivLabel, c.lDiv);
        EXPECT_EQ(r.enc360Suspended, c.s360);
        EXPECT_EQ(r.enc360DivSuspended, c.sDiv);
    }
}
