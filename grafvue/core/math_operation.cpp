/*
 * Runs one math operation on plots in three steps: prepare checks the request and copies its
 * operands into a MathJob, compute turns that job into a new plot, and finish puts the plot into
 * the model's set. Compute is static and works from the job alone, so the model is used just in
 * the first and last steps. The per-operation counters go up when finish succeeds, while
 * mathDefaultName takes its number from the caller.
 */
#include "grafvue/core/math_operation.h"

#include <cstdio>

#include "grafvue/core/plot_window_model.h"

// Some names are plot1Name with a mark added, as "U" gives "U_LPF"; the others use the counter, as
// 3 gives "mul_3". A long name is cut to fit the buffer, and an operation with no case here, such
// as MathNonLinear, gives an empty name.
std::string mathDefaultName(int operation, const std::string& plot1Name, int32_t counter, bool fitLineOnly) {
    char buf[160];
    const char* name = plot1Name.c_str();
    switch (operation) {
    case MathDerived:
        std::snprintf(buf, sizeof buf, "%s'", name);
        break;
    case MathIntegral:
        std::snprintf(buf, sizeof buf, "%s@", name);
        break;
    case MathLinear:
        std::snprintf(buf, sizeof buf, "lin_%ld", static_cast<long>(counter));
        break;
    case MathMultiply:
        std::snprintf(buf, sizeof buf, "mul_%ld", static_cast<long>(counter));
        break;
    case MathShift:
        std::snprintf(buf, sizeof buf, "shft_%ld", static_cast<long>(counter));
        break;
    case MathScaleOffset:
        std::snprintf(buf, sizeof buf, "offs_%ld", static_cast<long>(counter));
        break;
    case MathBestFit:
        std::snprintf(buf, sizeof buf, fitLineOnly ? "%s_fit" : "%s_errfit", name);
        break;
    case MathLowPass:
        std::snprintf(buf, sizeof buf, "%s_LPF", name);
        break;
    case MathHighPass:
        std::snprintf(buf, sizeof buf, "%s_HPF", name);
        break;
    case MathSquareRoot:
        std::snprintf(buf, sizeof buf, "%sSQR", name);
        break;
    default:
        return "";
    }
    return buf;
}

bool MathOperations::prepare(const PlotWindowModel& model, const MathRequest& request, MathJob& job,
                             std::string& message) const {
    message.clear();
    char buf[160];
    const int32_t limit = model.frequencyMode ? 9 : PlotTimeSlots;
    if (model.current.count >= limit) {
        std::snprintf(buf, sizeof buf, "Number of plots is limited to %ld", static_cast<long>(limit));
        message = buf;
        return false;
    }
    // The message was cleared above and stays empty here, so this refusal carries no text. The
    // range check also matters to finish, which uses the operation as an index into counters.
    if (request.operation == MathNonLinear || request.operation < 0 ||
        request.operation >= MathOperationCount)
        return false;
    // Turns a list row into a slot: with firstSlot 10, row 2 is slot 12. Row -1, a row past the
    // count, a slot past the array and an empty slot all give null.
    auto operand = [&](int row) -> const PlotObj* {
        if (row < 0 || row >= model.current.count) return nullptr;
        const int slot = model.current.firstSlot + row;
        return slot < GraphSlots ? model.plots[static_cast<size_t>(slot)].get() : nullptr;
    };
    const PlotObj* p1 = operand(request.plot1);
    const PlotObj* p2 = mathUsesPlot2(request.operation) ? operand(request.plot2) : nullptr;
    if (p1 == nullptr || (mathUsesPlot2(request.operation) && p2 == nullptr)) {
        message = "Invalide plot select";
        return false;
    }
    // p2 is null for a one-operand operation, whatever request.plot2 holds, so the loop has to
    // skip it.
    for (const PlotObj* p : {p1, p2}) {
        if (p != nullptr && p->valid == 0) {
            std::snprintf(buf, sizeof buf, "Plot '%s' is not valid", p->name.c_str());
            message = buf;
            return false;
        }
    }
    // The reset keeps a p2 from an earlier run out of a one-operand job.
    job = MathJob();
    job.request = request;
    try {
        job.p1 = std::make_shared<PlotObj>(*p1);
        if (p2 != nullptr) job.p2 = std::make_shared<PlotObj>(*p2);
    } catch (const std::bad_alloc&) {
        message = "Fail to alocate memory";
        return false;
    }
    job.period = model.current.period;
    job.first = model.range.first;
    job.end = model.range.end;
    return true;
}

PlotObj MathOperations::compute(const MathJob& job, PlotMathProgress* progress, std::string& message) {
    message.clear();
    const PlotObj& p1 = *job.p1;
    const MathFields& f = job.request.fields;
    switch (job.request.operation) {
    case MathDerived:
        return PlotObj::makeDerived(p1, DerivedSlope, job.period, 0, 0, job.first, job.end, progress,
                                    message);
    case MathIntegral:
        return PlotObj::makeDerived(p1, DerivedIntegral, job.period, 0, 0, job.first, job.end, progress,
                                    message);
    case MathLinear:
        return PlotObj::makeLinear(p1, *job.p2, f.linearA, f.linearB);
    case MathMultiply:
        return PlotObj::makeProduct(p1, *job.p2);
    case MathShift:
        return PlotObj::makeShift(p1, f.shift);
    case MathScaleOffset:
        return PlotObj::makeScaleOffset(p1, f.scaleA, f.offset);
    case MathBestFit:
        return PlotObj::makeDerived(p1, f.fitLineOnly ? DerivedFitLine : DerivedFitResidual, job.period, 0, 0,
                                    job.first, job.end, progress, message);
    case MathLowPass:
    case MathHighPass:
        return PlotObj::makeDerived(p1,
                                    job.request.operation == MathLowPass ? DerivedLowPass : DerivedHighPass,
                                    job.period, f.cutoff, f.order, job.first, job.end, progress, message);
    case MathSquareRoot:
        return PlotObj::makeSqrt(p1);
    default:
        return PlotObj();
    }
}

bool MathOperations::finish(PlotWindowModel& model, const MathJob& job, PlotObj&& result,
                            std::string& message) {
    const int32_t limit = model.frequencyMode ? 9 : PlotTimeSlots;
    const int32_t slot = model.current.firstSlot + model.current.count;
    // The set may have changed since prepare, so room is tested again before anything in the model
    // is touched. The test against GraphSlots - 1 means that this method does not fill the last
    // slot of the array.
    if (result.valid == 0 || model.current.count >= limit || slot >= GraphSlots - 1) {
        message = "Fail to create plot: " + job.request.name;
        return false;
    }
    result.name = job.request.name;
    result.colour = job.request.colour;
    result.format = PlotFloat;
    result.dataFile.clear();
    result.secondName.clear();
    model.plots[static_cast<size_t>(slot)] = std::make_unique<PlotObj>(std::move(result));
    model.hidden[static_cast<size_t>(slot)] = false;
    // Counted after the plot is stored, so a failed run leaves the counter as it was.
    ++counters[static_cast<size_t>(job.request.operation)];
    ++model.current.count;
    // The new count has to reach the stored set as well, or it would disagree with current about
    // the added plot.
    if (model.frequencyMode)
        model.frequency.count = model.current.count;
    else
        model.loaded.count = model.current.count;
    message = "Ok";
    return true;
}
