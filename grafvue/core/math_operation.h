#pragma once
// What the "Math operation" window does without drawing: the default names,
// the checks before an operation, the computation (which a worker may run:
// it works on copies of the operands) and taking the result into the set.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "grafvue/core/plot_object.h"

class PlotWindowModel;

enum MathOperationKind : int {
    MathDerived = 0,
    MathIntegral = 1,
    MathLinear = 2,
    MathMultiply = 3,
    MathNonLinear = 4,
    MathShift = 5,
    MathScaleOffset = 6,
    MathBestFit = 7,
    MathLowPass = 8,
    MathHighPass = 9,
    MathSquareRoot = 10,
};
constexpr int MathOperationCount = 11;

// The numbers of the operation's fields, with their defaults.
struct MathFields {
    double linearA = 1, linearB = 0;
    int64_t shift = 1;
    double scaleA = 1, offset = 0;
    bool fitLineOnly = false;
    double cutoff = 20;
    int64_t order = 1000;
};

struct MathRequest {
    int operation = MathDerived;
    int plot1 = -1, plot2 = -1; // rows of the lists (set order); -1 none chosen
    MathFields fields;
    std::string name;
    uint32_t colour = 0;
};

// An operation ready to run: its operands copied, so that the set may change
// while it runs.
struct MathJob {
    MathRequest request;
    std::shared_ptr<const PlotObj> p1, p2;
    double period = 0;
    int32_t first = 0, end = 0;
};

// The name field's text when the operation or the Plot1 choice changes.
std::string mathDefaultName(int operation, const std::string& plot1Name, int32_t counter, bool fitLineOnly);
// True for operations that read Plot2.
inline bool mathUsesPlot2(int operation) {
    return operation == MathLinear || operation == MathMultiply;
}

class MathOperations {
  public:
    std::array<int32_t, MathOperationCount> counters{};

    // The checks before a run: the plot limit ("Number of plots is limited to
    // %ld"), the operands ("Invalide plot select", "Plot '%s' is not valid").
    // False with `message` set, or (operation 4) false with no message.
    bool prepare(const PlotWindowModel& model, const MathRequest& request, MathJob& job,
                 std::string& message) const;
    // The computation; may run on a worker. The result is valid when it
    // worked; else `message` says why (empty: "Fail to create plot: %s").
    static PlotObj compute(const MathJob& job, PlotMathProgress* progress, std::string& message);
    // Takes a valid result into the next slot of the set, counts the
    // operation and the set up; "Ok" in `message`. False (the plot dropped)
    // when the set has no room any more.
    bool finish(PlotWindowModel& model, const MathJob& job, PlotObj&& result, std::string& message);
};
