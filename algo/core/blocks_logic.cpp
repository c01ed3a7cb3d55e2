// Code of the logic gates, the comparator, the extreme-value blocks and the
// two selectors, and the live readings of the gates' lamps and the
// selectors' lines.
#include <algorithm>
#include <cmath>

#include "algo/core/block_emit.h"
#include "algo/core/blocks.h"
#include "algo/core/diagram.h"

namespace {

// Closes the header lines of the gates, the extreme-value blocks and both selectors; the
// comparator writes its own ending.
const std::string logicRule(19, '=');

// "%s," for every input in [first, n) whose source resolves.
std::string logicInputList(VOBJEL& e, int first, int n) {
    std::string list;
    for (int k = first; k < n; ++k) {
        std::string name;
        // An input that does not resolve is left out, so if the second of three is unconnected the
        // list reads "a,c," and its positions no longer match the input numbers.
        if (ResolveInputName(&e, k, name, nullptr) != 0) list += name + ",";
    }
    return list;
}

// Does nothing for an element without an owner or an owner without hooks, so the live updates
// below need no check of their own.
void logicRedraw(VOBJEL& e) {
    if (e.owner != nullptr && e.owner->services.hooks != nullptr)
        e.owner->services.hooks->redraw(*e.owner, &e);
}

// The lamp of a gate or the comparator: -1 without a reading, 1 not zero, 0 zero.
void logicUpdateLamp(VOBJEL& e, const LiveMonitor* monitor, int32_t& lamp) {
    double v = 0;
    // A NaN reading gives 1, because NaN compares unequal to 0.0.
    const int32_t state = monitor == nullptr || !monitor->reading(v) ? -1 : v != 0.0 ? 1 : 0;
    if (state == lamp) return;
    lamp = state;
    logicRedraw(e);
}

void logicBindOutput(VOBJEL& e, LiveMonitor* monitor, int32_t& lamp) {
    if (monitor != nullptr) monitor->bind(e.GetOutputName(0));
    // Since -1 means no reading, the first valid reading after a bind, 0 or 1, differs from it and
    // causes a redraw.
    lamp = -1;
}

// A selector's index from its reading; redrawn when the index or the validity changed.
void logicUpdateSelector(VOBJEL& e, const LiveMonitor* monitor, int32_t& selected, int32_t& lastValid,
                         int (*index)(double, int)) {
    double v = 0;
    const bool valid = monitor != nullptr && monitor->reading(v);
    // Without a valid reading the last index stays, so only the validity can differ. With input 2
    // selected, the first failed reading redraws the block once and further failures return on the
    // next line.
    const int32_t now = valid ? index(v, e.inputCount) : selected;
    if (now == selected && (valid ? 1 : 0) == lastValid) return;
    selected = now;
    lastValid = valid ? 1 : 0;
    logicRedraw(e);
}

// Input 0's source feeds the selectors' monitors.
void logicBindSelector(VOBJEL& e, LiveMonitor* monitor) {
    if (monitor == nullptr) return;
    std::string name;
    ResolveInputName(&e, 0, name, nullptr);
    monitor->bind(name);
}

} // namespace

// ---- gates
// -----------------------------------------------------------------------------------------------
int VAND::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    // One class serves three gates, and a type other than TypeOr and TypeXor is emitted as AND.
    // kind then picks both the operator in the header and the bit instruction applied to r0.
    const int kind = type == TypeOr ? 1 : type == TypeXor ? 2 : 0;
    const char op = "&|@"[kind];
    const char* operation = kind == 0 ? "bclr" : kind == 1 ? "bset" : "btgl";
    const int n = std::clamp(inputCount, 0, MaxInputs);
    auto inverted = [&](int k) { return signs[static_cast<size_t>(k)] != 0; };
    std::string line = codeText("//======%s, %s = ", m.type().c_str(), m.out().c_str());
    for (int k = 0; k < n; ++k) {
        const std::string name = m.in(k);
        line += k == 0 ? codeText("%s%s ", inverted(k) ? "~" : "", name.c_str())
                       : codeText("%c %s%s ", op, inverted(k) ? "~" : "", name.c_str());
    }
    m.header(line + logicRule + "\n");
    // A gate without inputs leaves only its header: nothing is stored to the output.
    if (n == 0) return 0;
    // r0 starts at the value that leaves the gate undecided: 1 for AND, whose inputs can only
    // clear bit 0, and 0 for OR and XOR, whose inputs set or toggle it. Raw loads are enough,
    // since integer 0 and float 0.0 are both the all-zero word.
    if (kind == 0) {
        m.put(" r0 = 1;\n");
        m.raw(m.in(0), "r1");
    } else {
        m.put(" r0 = r0 - r0");
        m.raw(m.in(0), "r1", true);
    }
    for (int k = 0; k < n; ++k) {
        if (k < n - 1) {
            // The test of this input and the load of the next share an instruction.
            m.put(" r1 = pass r1");
            m.raw(m.in(k + 1), "r1", true);
        } else {
            m.put(" r1 = pass r1;\n");
        }
        // A plain AND input acts when it is zero (eq), a plain OR or XOR input when it is not
        // (ne); inversion swaps the condition. AND of 5 and 0 starts at 1, passes the 5 untouched
        // and is cleared by the 0. XOR of 1 and 1 toggles twice and ends at 0.
        const bool ne = inverted(k) != (kind != 0);
        // This must directly follow the test. The load sharing the test's instruction replaces r1
        // only after the test has read it and does not touch the flags.
        m.put(codeText(" if %s r0 = %s r0 by 0;\n", ne ? "ne" : "eq", operation));
    }
    m.store("r0", m.out());
    return 0;
}

void VAND::BindVariables() {
    logicBindOutput(*this, monitor.get(), lampState);
    WithLiveMonitor<VSIGMA>::BindVariables();
}

void VAND::UpdateLive() {
    logicUpdateLamp(*this, monitor.get(), lampState);
}

// ---- comparator
// ------------------------------------------------------------------------------------------
int VCOMP::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), a = m.in(0), b = m.in(1);
    m.header(codeText("//======%s, %s = (%s >= %s) ========\n", m.type().c_str(), out.c_str(), a.c_str(),
                      b.c_str()));
    // r2 and f2 name the same register, so clearing r2 also sets the default result 0.0. r3
    // becomes the integer 1 that the conditional line turns into 1.0, so equal inputs, such as 2
    // and 2, give 1.0.
    m.put(" r2=r2-r2");
    m.load(a, "f0", true);
    m.put(" r3=r2+1");
    m.load(b, "f1", true);
    m.put(" comp(f0,f1);\n");
    m.put(" if ge  f2= float r3;\n");
    m.store("f2", out);
    return 0;
}

void VCOMP::BindVariables() {
    logicBindOutput(*this, monitor.get(), lampState);
    WithLiveMonitor<SimpleRect>::BindVariables();
}

void VCOMP::UpdateLive() {
    logicUpdateLamp(*this, monitor.get(), lampState);
}

// ---- maximum and minimum
// ---------------------------------------------------------------------------------
int VMAX::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const bool max = type != TypeMin;
    const char* operation = max ? " f0 = max(f0,f1)" : " f0 = min(f0,f1)";
    const int n = std::clamp(inputCount, 0, MaxInputs);
    const std::string out = m.out();
    m.header(codeText("//======%s, %s = %s(", m.type().c_str(), out.c_str(), max ? "MAX" : "MIN") +
             logicInputList(*this, 0, n) + ")" + logicRule + "\n");
    // With fewer than two inputs there is nothing to compare, so only the header is written.
    if (n < 2) return 0;
    m.load(m.in(0), "f0");
    m.load(m.in(1), "f1");
    // The operation is left without its semicolon so that the next load can join the same
    // instruction, which still reads the old f1. For a maximum of 3, 7 and 5, f0 becomes 7 while 5
    // is loaded, and the next operation keeps 7. The last operation is closed after the loop.
    m.put(operation);
    for (int k = 2; k < n; ++k) {
        m.load(m.in(k), "f1", true);
        m.put(operation);
    }
    m.put(";\n");
    m.store("f0", out);
    return 0;
}

// ---- index selector
// --------------------------------------------------------------------------------------
int VSELECT::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const int n = std::clamp(inputCount, 0, MaxInputs);
    const std::string out = m.out(), selector = m.in(0);
    m.header(codeText("//==%s, %s =%s select (", m.type().c_str(), out.c_str(), selector.c_str()) +
             logicInputList(*this, 1, n) + ")" + logicRule + "\n");
    if (n < 2) return 0;
    // A trial load only finds out whether the selector needs a conversion to float; its text is
    // taken back before the real load is written.
    const int32_t before = m.mark();
    int conversion = 0;
    m.load(selector, "f8", false, &conversion);
    m.takeBack(before);
    const bool floatSelector = conversion == 0;
    if (floatSelector) {
        m.load(selector, "f8");
        m.put(" r8 = fix f8");
    } else {
        // The integer stays in r8.
        m.raw(selector, "f8");
    }
    // After a float selector the "fix" line is still open and this load joins it; after an integer
    // selector the raw load stands alone, so this load needs its own instruction.
    m.load(m.in(1), "f0", floatSelector);
    for (int k = 2; k < n; ++k) {
        // The countdown reaches zero at one input at most. Selector 0 goes to -1 at once and keeps
        // input 1, selector 1 reaches 0 here at k = 2 and takes input 2, and selector 2 takes
        // input 3. Values outside the range keep input 1.
        m.put(" r8 = r8-1");
        const int32_t mark = m.mark();
        const std::string in = m.in(k);
        m.load(in, "f1", true, &conversion);
        if (conversion != 0) {
            // The conversion would change the flags the condition tests.
            m.takeBack(mark);
            m.raw(in, "f1", true);
            m.put(" if eq f0 = float r1;\n");
        } else {
            m.put(" if eq f0 = pass f1;\n");
        }
    }
    m.store("f0", out);
    return 0;
}

void VSELECT::BindVariables() {
    WithLiveMonitor<VCHNGEINNUM>::BindVariables();
    logicBindSelector(*this, monitor.get());
}

int selectLiveIndex(double value, int inputs) {
    // Rejects NaN, infinities and huge values before lround, whose result is unspecified when it
    // does not fit a long.
    if (!std::isfinite(value) || std::fabs(value) > 1e9) return 1;
    const long index = std::lround(value) + 1;
    // Any other value passes input 1, as the generated code does.
    return index >= 1 && index <= inputs - 1 ? static_cast<int>(index) : 1;
}

void VSELECT::UpdateLive() {
    logicUpdateSelector(*this, monitor.get(), selected, lastValid, selectLiveIndex);
}

// ---- zero switch
// -----------------------------------------------------------------------------------------
int ZEROSWITCH::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), selector = m.in(0);
    m.header(codeText("//==%s, %s =%s selectzero (", m.type().c_str(), out.c_str(), selector.c_str()) +
             logicInputList(*this, 1, std::min(inputCount, 4)) + ")" + logicRule + "\n");
    if (inputCount < 4) return 0;
    int32_t mark = m.mark();
    int conversion = 0;
    m.load(selector, "f8", false, &conversion);
    // The test is kept as text because it is emitted twice, on f8 for a float selector or on r8
    // for an integer one.
    std::string test = " f8 = pass f8";
    if (conversion != 0) {
        m.takeBack(mark);
        m.raw(selector, "f8");
        test = " r8 = pass r8";
    }
    // The selector is tested twice: the first conditional move changes the flags.
    mark = m.mark();
    m.load(m.in(1), "f0", false, &conversion);
    m.takeBack(mark);
    bool testOpen = false;
    // A conversion would spoil the flags, so an input 1 that needs one is loaded completely before
    // the test, and the open test line then takes the load of input 2. Otherwise input 1 shares
    // the test and input 2 gets its own instruction.
    if (conversion != 0) {
        m.load(m.in(1), "f0");
        m.put(test);
        testOpen = true;
    } else {
        m.put(test);
        m.load(m.in(1), "f0", true);
    }
    mark = m.mark();
    m.load(m.in(2), "f1", testOpen, &conversion);
    if (conversion != 0) {
        m.takeBack(mark);
        m.raw(m.in(2), "f1", testOpen);
        m.put(" if eq f0 =float r1;\n");
    } else {
        m.put(" if eq f0 =pass f1;\n");
    }
    // f0 holds input 1, or input 2 for a zero selector; this second test replaces it with input 3
    // for a positive one. A negative selector therefore passes input 1.
    m.put(test);
    mark = m.mark();
    m.load(m.in(3), "f1", true, &conversion);
    if (conversion != 0) {
        m.takeBack(mark);
        m.raw(m.in(3), "f1", true);
        m.put(" if gt f0 =float r1;\n");
    } else {
        m.put(" if gt f0 =pass f1;\n");
    }
    m.store("f0", out);
    return 0;
}

void ZEROSWITCH::BindVariables() {
    WithLiveMonitor<SimpleRect>::BindVariables();
    logicBindSelector(*this, monitor.get());
}

int zeroSwitchLiveIndex(double value) {
    // Without this line NaN would fail both comparisons below and be shown as input 3.
    if (std::isnan(value)) return 2;
    return value < 0 ? 1 : value == 0 ? 2 : 3;
}

void ZEROSWITCH::UpdateLive() {
    logicUpdateSelector(*this, monitor.get(), selected, lastValid,
                        [](double v, int /*inputs*/) { return zeroSwitchLiveIndex(v); });
}
