// Code of the filter blocks: the first-order filters inline, the biquad, the
// second-order low-pass and the rational functions as run-time macros.
#include "algo/core/block_emit.h"
#include "algo/core/blocks.h"
#include "algo/core/runtime_names.h"

#include <algorithm>
#include <cstdlib>

#include "algo/core/diagram.h"

namespace {

// The angular-rate constant, per axis when the controller defines it; a
// float either way, so it is loaded without conversion.
struct FilterRate {
    // Both branches load this name into f3; the flag only decides how that load is arranged around
    // the product by f2.
    bool perAxis = false;
    std::string name;
};

// The name comes from the same axisName lookup whether or not the flag is set, so callers can use
// it in either branch.
FilterRate filterRate(BlockEmitter& m) {
    return {m.hasAxisName(rtnames::Cnst2PiSr), m.axisName(rtnames::Cnst2PiSr)};
}

// The macro string is only printed here, which lets the inline filters pass a plain label such as
// "LPF1" while VSOF, VLPF and VSRAT pass the macro they really call.
void filterMacroHeader(BlockEmitter& m, const char* macro) {
    m.header(codeText("//======%s, %s=%s(%s) ========\n", m.type().c_str(), m.out().c_str(), macro,
                      m.in(0).c_str()));
}

} // namespace

// The call hands the macro the input and the first parameter; the output name appears only in the
// header line.
int VSOF::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    filterMacroHeader(m, rtnames::MacroSof);
    m.put(codeText("%s(%s,%s);\n", rtnames::MacroSof, m.in(0).c_str(), m.p(0).c_str()));
    return 0;
}

int VSOF::EmitReset(CompileState& /*cs*/, CodeTextBuf& text, std::string& /*error*/) {
    EmitResetParam(*this, text, 2);
    return EmitResetParam(*this, text, 3);
}

int VLPF::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    filterMacroHeader(m, rtnames::MacroLpf);
    m.put(codeText("%s(%s,%s);\n", rtnames::MacroLpf, m.in(0).c_str(), m.p(0).c_str()));
    return 0;
}

int VLPF::EmitReset(CompileState& /*cs*/, CodeTextBuf& text, std::string& /*error*/) {
    EmitResetOutput(*this, text);
    return EmitResetParam(*this, text, 1);
}

// One step is out += (in - out) * p0 * rate. With out = 2, in = 10 and p0 * rate = 0.25 the
// difference 8 becomes 2, and 4 is stored. The output is read back as the filter's memory on the
// next pass, which is why EmitReset clears the output itself.
int VLPF1::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out();
    filterMacroHeader(m, "LPF1");
    m.load(m.in(0), "f0");
    m.load(out, "f1");
    m.put(" f0 = f0 - f1");
    // The text put just before has no terminator; the true argument makes this load join it as one
    // instruction.
    m.load(m.p(0), "f2", true);
    const FilterRate rate = filterRate(m);
    // Both branches end with the product by p0 in f0 and the rate in f3, which the next multiply
    // relies on. Only the per-axis branch joins the rate load to the multiply.
    if (rate.perAxis) {
        m.put(" f0 = f0 * f2");
        m.raw(rate.name, "f3", true);
    } else {
        m.raw(rate.name, "f3");
        m.put(" f0 = f0 * f2;\n");
    }
    m.put(" f0 = f0 * f3;\n");
    m.put(" f1 = f1 + f0;\n");
    m.store("f1", out);
    return 0;
}

int VLPF1::EmitReset(CompileState& /*cs*/, CodeTextBuf& text, std::string& /*error*/) {
    return EmitResetOutput(*this, text);
}

// The state s1 moves by d * p0 * rate, where d = in - s1, and the output is the new state plus d *
// p1. With s1 = 0, in = 8, p0 * rate = 0.25 and p1 = 0.5, d is 8, the state becomes 2 and the
// output 2 + 4 = 6.
int VLAG::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), s1 = m.p(2);
    filterMacroHeader(m, "LAG");
    m.load(m.in(0), "f0");
    m.load(s1, "f1");
    m.put(" f6 = f0 - f1");
    m.load(m.p(0), "f2", true);
    const FilterRate rate = filterRate(m);
    if (rate.perAxis) {
        m.put(" f0 = f6 * f2");
        m.raw(rate.name, "f3", true);
        m.put(" f0 = f0 * f3");
        m.load(m.p(1), "f5", true);
    } else {
        m.raw(rate.name, "f3");
        m.put(" f0 = f6 * f2");
        m.load(m.p(1), "f5", true);
        m.put(" f0 = f0 * f3;\n");
    }
    // From here f6 no longer holds the plain difference, so the product by f2 must already have
    // been taken from it.
    m.put(" f6 = f6 * f5;\n");
    m.put(" f1 = f1 + f0;\n");
    m.put(" f3 = f1 + f6");
    m.store("f1", s1, true);
    m.store("f3", out);
    return 0;
}

// The emitted step reads only the state in parameter 2 and derives the output from it, so clearing
// the state is enough.
int VLAG::EmitReset(CompileState& /*cs*/, CodeTextBuf& text, std::string& /*error*/) {
    return EmitResetParam(*this, text, 2);
}

// Unlike VLAG, the difference is scaled by p1 before it feeds the state, so p1 acts on both the
// state and the direct path. With s1 = 0, in = 8, p1 = 0.5 and p0 * rate = 0.25, f6 is 4, the
// state becomes 1 and the output 1 + 4 = 5.
int VLEAD::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), s1 = m.p(2);
    filterMacroHeader(m, "LEAD");
    m.load(m.in(0), "f0");
    m.load(s1, "f1");
    m.put(" f0 = f0 - f1");
    m.load(m.p(1), "f5", true);
    m.put(" f6 = f0 * f5");
    m.load(m.p(0), "f2", true);
    const FilterRate rate = filterRate(m);
    if (rate.perAxis) {
        m.put(" f0 = f6 * f2");
        m.raw(rate.name, "f3", true);
    } else {
        m.raw(rate.name, "f3");
        m.put(" f0 = f6 * f2;\n");
    }
    m.put(" f0 = f0 * f3;\n");
    m.put(" f1 = f1 + f0;\n");
    m.put(" f3 = f1 + f6");
    m.store("f1", s1, true);
    m.store("f3", out);
    return 0;
}

int VLEAD::EmitReset(CompileState& /*cs*/, CodeTextBuf& text, std::string& /*error*/) {
    return EmitResetParam(*this, text, 2);
}

// ---- rational functions
// ---------------------------------------------------------------------------------------
int VSRAT::ParamValueCount(int k) const {
    // An order outside the range is clamped as in EmitCode and EmitReset, so all three agree on
    // the sizes. Order 3 gives 4 values for parameter 0 and 3 each for parameters 1 and 2.
    const int n = std::clamp(order, 1, MaxRatOrder);
    if (k == 0) return n + 1;
    if (k == 1 || k == 2) return n;
    return 1;
}

// The index is checked against the array capacity, not the present order, so coefficients above a
// lowered order stay readable.
float VSRAT::GetParamValue(int k, int i) const {
    if (k == 0) return i >= 0 && i < MaxRatOrder + 1 ? numerator[static_cast<size_t>(i)] : 0.0f;
    if (k == 1) return i >= 0 && i < MaxRatOrder ? denominator[static_cast<size_t>(i)] : 0.0f;
    return VSOF::GetParamValue(k, i);
}

// An index outside the arrays is ignored for parameters 0 and 1; other parameters go to VSOF.
void VSRAT::SetParamValue(float value, int k, int i) {
    if (k == 0) {
        if (i >= 0 && i < MaxRatOrder + 1) numerator[static_cast<size_t>(i)] = value;
    } else if (k == 1) {
        if (i >= 0 && i < MaxRatOrder) denominator[static_cast<size_t>(i)] = value;
    } else {
        VSOF::SetParamValue(value, k, i);
    }
}

float* VSRAT::ParamValueAddress(int k) {
    if (k == 0) return numerator.data();
    if (k == 1) return denominator.data();
    return VSOF::ParamValueAddress(k);
}

int VSRAT::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const char* macro = type == TypeZrat ? rtnames::MacroZrat : rtnames::MacroSrat;
    filterMacroHeader(m, macro);
    // No terminator: the next block's leading empty line ends the macro line.
    m.put(codeText("%s(%s,%s,%s,%ld)", macro, m.in(0).c_str(), m.p(0).c_str(), m.p(2).c_str(),
                   static_cast<long>(std::clamp(order, 1, MaxRatOrder))));
    return 0;
}

// The loop runs over as many elements of parameter 2 as ParamValueCount reports for it, so no
// state value in use is left out.
int VSRAT::EmitReset(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    return EmitResetLoop(cs, *this, text, GetParamName(2), std::clamp(order, 1, MaxRatOrder));
}

void VSRAT::ShowCountInProperties() {
    if (propWindow) propWindow->setCountText(codeText("%ld", static_cast<long>(order)));
}

// Leading digits are enough: "3x" counts as 3, and 0 is raised to 1. Text without a number leaves
// the order alone and puts the old value back in the window.
void VSRAT::SetCountFromText(const std::string& text) {
    char* end = nullptr;
    const long typed = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) {
        ShowCountInProperties();
        return;
    }
    const int n = static_cast<int>(std::clamp<long>(typed, 1, MaxRatOrder));
    // The window is refreshed even without a change, because the typed text may differ from the
    // clamped order, such as "0" when the order is 1.
    if (n == order) {
        ShowCountInProperties();
        return;
    }
    order = n;
    ShowCountInProperties();
    if (owner != nullptr && owner->services.hooks != nullptr)
        owner->services.hooks->elementChanged(*owner, 1);
}
