// The filter blocks: inline first-order filters over both forms of the
// angular-rate constant, the macro calls, and the rational functions' orders.
#include "block_lib_support.h"

using namespace blocklib;

namespace {

// Compares the generated code of filter blocks with golden files and checks how a rational
// function's order governs its coefficients. filterBlock() returns a builder that places one
// filter between a source box and a following block; the golden test hands such builders to
// runLibCases(), while the other tests work on a VSRAT directly.
std::function<void(Diagram&)> filterBlock(int type, const char* label, int order = 0) {
    // The capture copies the label pointer, not its text, and the builder runs after this function
    // has returned, so callers pass string literals.
    return [=](Diagram& d) {
        VOBJEL* b = addLib(d, type, 200, 10, label);
        // Set before the loop, because the order decides how many values ParamValueCount()
        // reports.
        if (order > 0) static_cast<VSRAT*>(b)->order = order;
        // Visible parameters get 0.25, 0.5, 0.75 and so on, starting again for each one, so
        // exchanged coefficients change the output.
        for (int k = 0; k < b->paramCount; ++k)
            if (b->row().hidden[static_cast<size_t>(k)] == 0)
                for (int i = 0; i < b->ParamValueCount(k); ++i)
                    b->SetParamValue(0.25f * static_cast<float>(i + 1), k, i);
        wire(d, addVar(d, TypeVar, 10, 10, "x", KindAxis, 1.0f), 0, b, 0);
        // A block after the macro call ends its line.
        VOBJEL* after = addLib(d, TypeAbs, 400, 10, "ab");
        wire(d, b, 0, after, 0);
    };
}

} // namespace

TEST(BlocksFilter, GoldenCode) {
    // The two set-ups differ only in the second flag; the lpf1, lag and lead cases run with both.
    const algofix::SlaveOptions axisRate = libSlave(true, true, true, 9);
    const algofix::SlaveOptions plainRate = libSlave(true, false, true, 9);
    const std::vector<LibCase> cases{
        {"filter_sof.txt", plainRate, true, filterBlock(TypeSof, "sf")},
        {"filter_lpf.txt", plainRate, true, filterBlock(TypeLpf, "lp")},
        {"filter_lpf1_axis.txt", axisRate, true, filterBlock(TypeLpf1, "l1")},
        {"filter_lpf1_plain.txt", plainRate, true, filterBlock(TypeLpf1, "l1")},
        {"filter_lag_axis.txt", axisRate, true, filterBlock(TypeLag, "lg")},
        {"filter_lag_plain.txt", plainRate, true, filterBlock(TypeLag, "lg")},
        {"filter_lead_axis.txt", axisRate, true, filterBlock(TypeLead, "ld")},
        {"filter_lead_plain.txt", plainRate, true, filterBlock(TypeLead, "ld")},
        {"filter_srat_1.txt", plainRate, true, filterBlock(TypeSrat, "sr", 1)},
        {"filter_srat_12.txt", plainRate, true, filterBlock(TypeSrat, "sr", 12)},
        {"filter_zrat_12.txt", plainRate, true, filterBlock(TypeZrat, "zr", 12)},
    };
    runLibCases(cases);
}

TEST(BlocksFilter, RationalFunctionValueCounts) {
    Diagram d;
    auto* r = static_cast<VSRAT*>(addLib(d, TypeSrat, 10, 10, "r"));
    struct Row {
        int order, numerator, denominator, state;
    };
    // Order n means n + 1 numerator values but n denominator and n state values.
    for (const Row& row : {Row{1, 2, 1, 1}, Row{4, 5, 4, 4}, Row{12, 13, 12, 12}}) {
        SCOPED_TRACE(row.order);
        r->order = row.order;
        EXPECT_EQ(r->ParamValueCount(0), row.numerator);
        EXPECT_EQ(r->ParamValueCount(1), row.denominator);
        EXPECT_EQ(r->ParamValueCount(2), row.state);
    }
    // The order is still 12 from the last row, so index 12 is the last numerator value and 11 the
    // last denominator value.
    r->SetParamValue(3.0f, 0, 12);
    r->SetParamValue(4.0f, 1, 11);
    r->SetParamValue(5.0f, 1, 12); // beyond the denominator: ignored
    EXPECT_EQ(r->numerator[12], 3.0f);
    EXPECT_EQ(r->GetParamValue(1, 11), 4.0f);
    EXPECT_EQ(r->GetParamValue(1, 12), 0.0f);
    EXPECT_EQ(r->ParamValueAddress(0), r->numerator.data());
}

TEST(BlocksFilter, RationalFunctionOrderField) {
    Diagram d;
    auto* r = static_cast<VSRAT*>(addLib(d, TypeSrat, 10, 10, "r"));
    struct Row {
        const char* typed;
        int order;
    };
    // Orders are held to 1..12. The same block goes through all rows, so " 7" has to raise the
    // order from 1 and "-3" to bring it back down from 7.
    for (const Row& row : {Row{"13", 12}, Row{"0", 1}, Row{"abc", 1}, Row{" 7", 7}, Row{"-3", 1}}) {
        SCOPED_TRACE(row.typed);
        r->SetCountFromText(row.typed);
        EXPECT_EQ(r->order, row.order);
    }
}
