// Code of the signal generators, the look-up tables and the delay line, and
// the count fields of the tables and the delay line.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "algo/core/block_emit.h"
#include "algo/core/blocks.h"
#include "algo/core/diagram.h"
#include "algo/core/runtime_names.h"

namespace {

// Silent when the element has no owner or the owner has no hooks, as in a diagram used without an
// editor.
void signalPostChanged(VOBJEL& e) {
    if (e.owner != nullptr && e.owner->services.hooks != nullptr)
        e.owner->services.hooks->elementChanged(*e.owner, 1);
}

// A count typed into the property window, raised to `least`; a text without
// a number keeps the count. A change is reported to the editor.
void signalSetCount(VOBJEL& e, const std::string& text, int32_t& count, long least) {
    char* end = nullptr;
    // strtol stops at the first character that is not a digit, so "12 pts" gives 12. With a least
    // of 2, "-5" gives 2, and a number too large for the field is held at INT32_MAX.
    const long typed = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) return;
    const auto n = static_cast<int32_t>(std::clamp<long>(typed, least, INT32_MAX));
    // The raised value is compared, so typing 1 over a count of 2 with a least of 2 reports no
    // change.
    if (n == count) return;
    count = n;
    signalPostChanged(e);
}

// The header line of the square and triangle generators.
std::string signalOutputHeader(BlockEmitter& m) {
    return "//======" + m.type() + ", output=" + m.out() + " ========\n";
}

} // namespace

// ---- generators
// ------------------------------------------------------------------------------------------
VWAVESIN::VWAVESIN(Diagram* owner, int type) : SimpleRect(owner, type) {
    // The type decides what a slot means: slot 1 is the amplitude of the sine but the upper limit
    // of the triangle. Keep these defaults in step with the slots each EmitCode reads. Slots not
    // set here keep the value the base class gave them.
    switch (type) {
    case TypeWaveSin:
        params[1].value = 1.0f;
        break;
    case TypeWaveSqr:
        params[0].value = 1.0f;
        params[1].value = 1.0f;
        params[2].value = 0.5f;
        params[3].value = 1.0f;
        break;
    case TypeWTrig:
        params[1].value = 1.0f;
        break;
    default:
        break;
    }
}

int VWAVESIN::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), freq = m.p(0), amp = m.p(1), phase = m.p(2);
    m.header(codeText("//======%s, output=%s ========\n", m.type().c_str(), out.c_str()));
    m.load(freq, "f0");
    // A run-time constant is a float the variable tables may not know: no conversion.
    m.raw(m.axisName(rtnames::Cnst2PiSr), "f1");
    // A trial load shows whether the phase can share an instruction. If so, the product and the
    // phase load form the first delay slot; if not, the product moves ahead of the call and the
    // phase load takes that slot alone.
    const int32_t before = m.mark();
    const bool parallel = m.load(phase, "f12", true) == 0;
    m.takeBack(before);
    const std::string call = codeText(" call %s(Db);\n", rtnames::Sina);
    if (parallel) {
        m.put(call);
        m.put(" f0 = f0 * f1");
        m.load(phase, "f2", true);
        m.put(" f2 = f2 + f0");
    } else {
        m.put(" f0 = f0 * f1;\n");
        m.put(call);
        m.load(phase, "f2");
        m.put(" f2 = f2 + f0");
    }
    // Joins the open addition in the second delay slot. A separate instruction here would fall
    // after the two slots and run only when the routine returns.
    m.load(amp, "f15", true);
    m.put(" f4 = f4 * f15");
    // f4 holds the routine's result and f10 the angle it leaves behind, which is stored as the
    // phase the next pass starts from. Each pass thus adds frequency times the constant to the
    // phase.
    m.store("f10", phase, true);
    m.store("f4 ", out);
    return 0;
}

int VWAVESQR::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    m.header(signalOutputHeader(m));
    m.raw(m.axisName(rtnames::CnstDt), "f0");
    m.load(m.p(4), "f1");
    m.put(" f0 = f0 + f1");
    m.load(m.p(3), "f1", true);
    m.put(" comp(f0,f1)");
    m.load(m.p(2), "f2", true);
    // Slot 4 is the running time and slot 3 the period. Subtracting the period keeps the
    // overshoot: with a period of 1.0, a time of 0.95 and a step of 0.1, 1.05 wraps to 0.05, so
    // the wave does not drift.
    m.put(" if gt f0=f0-f1;\n");
    m.put(" comp(f0,f2)");
    m.load(m.p(0), "f6", true);
    m.load(m.p(1), "f7");
    // The output is slot 0 up to the time in slot 2 and slot 1 after it. The two loads before this
    // line sit between comparison and condition, so they must not change the flags.
    m.put(" if gt f6 = pass f7;\n");
    m.store("f0", m.p(4));
    m.store("f6", m.out());
    return 0;
}

int VWNOISE::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), state = m.p(0);
    m.header(codeText("//======%s, output= %s========\n", m.type().c_str(), out.c_str()));
    m.put(" f1 = 1.0;\n");
    m.put(" f4 = 4.0;\n");
    m.load(state, "f0");
    // The state follows x = 4x(1 - x), so 0.25 becomes 0.75. The low eight bits of the counter,
    // scaled to at most 0.00000255, are then added; without them a state of 0 would stay 0 for
    // good.
    m.put(" f2 = f1 - f0;\n");
    m.put(" f0 = f2 * f0;\n");
    m.put(" f0 = f0 * f4;\n");
    m.put(codeText(" r6 = %s;\n", rtnames::Tcount));
    m.put(" r6 = fext r6 by 0:8;\n");
    m.put(" f6 = float r6;\n");
    m.put(" f7 = 0.00000001;\n");
    m.put(" f6 = f6 * f7;\n");
    m.put(" f0 = f0 + f6;\n");
    m.put(" comp(f0,f1)");
    // f4 is free again after the multiplication by 4.0, so it now takes the previous output, which
    // serves as the second state of the generator.
    m.load(out, "f4", true);
    m.put(" if ge f0 = f0 - f1;\n");
    m.put(" f7 = 83.0;\n");
    m.put(" f2 = f0 * f7");
    m.store("f0", state, true);
    m.put(" f4 = f4 + f2;\n");
    // Removes the whole part of previous output plus 83 times the state. The range depends on the
    // processor's rounding mode: 62.75 leaves 0.75 when it truncates and -0.25 when it rounds to
    // nearest.
    m.put(" r5 = fix f4;\n");
    m.put(" f5 = float r5;\n");
    m.put(" f4 = f4 - f5;\n");
    m.store("f4", out);
    return 0;
}

int VWTRIG::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out();
    m.header(signalOutputHeader(m));
    m.raw(m.axisName(rtnames::CnstDt), "f0");
    m.load(m.p(2), "f2");
    m.put(" f2 = abs f2");
    m.load(m.p(3), "f3", true);
    m.put(" f3 = abs f3");
    m.load(m.p(4), "r1", true);
    m.put(" r1 = pass r1");
    m.load(out, "f6", true);
    // Slot 4 holds the direction: 0 rises by the size of slot 2, anything else falls by the size
    // of slot 3. Both slopes went through abs, so their signs do not matter.
    m.put(" if ne f2 = -f3;\n");
    m.put(" f2 = f2 * f0");
    m.load(m.p(0), "f4", true);
    m.put(" f6 = f6 + f2");
    m.load(m.p(1), "f5", true);
    m.put(" comp(f6,f5), r8=m0;\n");
    // The output itself is the integrator. Rising by 0.1 from 0.95 to a limit of 1.0 gives 1.05,
    // which is held at 1.0 while r1 becomes m0+1, not zero as long as m0 is 0, so that the next
    // pass falls. The lower limit clears r1 in the same way.
    m.put(" if ge r1=r8+1,f6=f5;\n");
    m.put(" comp(f6,f4);\n");
    m.put(" if le r1=r1-r1, f6=f4;\n");
    m.store("f6", out);
    m.store("r1", m.p(4));
    return 0;
}

// ---- look-up tables
// --------------------------------------------------------------------------------------
void LUT1IN::Normalize() {
    // Interpolation needs two points; SetCountFromText uses the same least value.
    tableSize = std::max(tableSize, 2);
    MirroringBlock::Normalize();
}

void LUT1IN::ShowCountInProperties() {
    if (propWindow) propWindow->setCountText(codeText("%ld", static_cast<long>(tableSize)));
}

void LUT1IN::SetCountFromText(const std::string& text) {
    signalSetCount(*this, text, tableSize, 2);
    // Writes the accepted count back, so text that was raised or ignored does not stay in the
    // window.
    ShowCountInProperties();
}

namespace {

// The array must hold the table: 0, or 20 with the message.
int signalCheckArray(const CompileState& cs, const std::string& array, int32_t size, std::string& error) {
    const int64_t length = VariableSize(cs, array);
    // A longer array passes; the macro then gets the table size, not the array's length.
    if (length >= size) return 0;
    error = codeText("'%s' size=%ld is less then define table size=%ld", array.c_str(),
                     static_cast<long>(length), static_cast<long>(size));
    return CompileErrorEmit;
}

int signalEmitTable(BlockEmitter& m, const std::string& table, int32_t size, std::string& error) {
    // Checked before the header, so a table that is too short adds no text to the program.
    if (int rc = signalCheckArray(m.cs(), table, size, error); rc != 0) return rc;
    const std::string in = m.in(0);
    m.header(codeText("//======%s, %s=f(%s) ========\n", m.type().c_str(), m.out().c_str(), in.c_str()));
    // The macro call does not name the input; it is handed over in f4, so this load must come
    // right before the call.
    m.load(in, "f4");
    int type = 0;
    const bool isFloat = VariableType(m.cs(), table, type) != 0;
    m.put(codeText(" %s(%s,%s,%s,%ld,%s);\n", isFloat ? rtnames::MacroLutFloat : rtnames::MacroLutInt,
                   m.p(0).c_str(), m.p(1).c_str(), table.c_str(), static_cast<long>(size), m.out().c_str()));
    return 0;
}

int signalEmitXyTable(BlockEmitter& m, const std::string& x, const std::string& y, int32_t size,
                      std::string& error) {
    if (int rc = signalCheckArray(m.cs(), x, size, error); rc != 0) return rc;
    // Both arrays must hold the full size, as each point takes one value from each. X is checked
    // first, so its message wins when both are short.
    if (int rc = signalCheckArray(m.cs(), y, size, error); rc != 0) return rc;
    const std::string in = m.in(0);
    m.header(codeText("//======%s, %s=f(%s) ========\n", m.type().c_str(), m.out().c_str(), in.c_str()));
    m.load(in, "f4");
    m.put(codeText(" %s(%s,%s,%ld,%s);\n", rtnames::MacroLutXy, x.c_str(), y.c_str(), static_cast<long>(size),
                   m.out().c_str()));
    return 0;
}

} // namespace

int LUT1IN::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) {
    BlockEmitter m(cs, *this, text);
    // LUT1 interpolates its own Y table, LUT1IN the array wired to input 1.
    return signalEmitTable(m, type == TypeLut1 ? m.p(2) : m.in(1), tableSize, error);
}

int LUT1XY::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) {
    BlockEmitter m(cs, *this, text);
    return signalEmitXyTable(m, m.p(0), m.p(1), tableSize, error);
}

int LUT1XYIN::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) {
    BlockEmitter m(cs, *this, text);
    return signalEmitXyTable(m, m.in(1), m.in(2), tableSize, error);
}

// ---- delay line
// ------------------------------------------------------------------------------------------
DELAY::DELAY(Diagram* owner, int type) : SimpleRect(owner, type) {
    params[0].value = 1.0f;
    params[1].value = 1.0f;
}

void DELAY::Normalize() {
    capacity = std::max(capacity, 1);
    SimpleRect::Normalize();
}

int DELAY::ParamValueCount(int k) const {
    // Slot 4 is the sample buffer. Its size here must agree with the index limit in EmitCode and
    // the loop in EmitReset, which use the same lower bound of 1.
    return k == 4 ? std::max(capacity, 1) : 1;
}

void DELAY::ShowCountInProperties() {
    if (propWindow) propWindow->setCountText(codeText("%ld", static_cast<long>(capacity)));
}

void DELAY::SetCountFromText(const std::string& text) {
    signalSetCount(*this, text, capacity, 1);
    ShowCountInProperties();
}

// Every line below is exactly one instruction: the relative jump skips the
// 14 that follow it when the step is not complete.
int DELAY::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), in = m.in(0);
    m.header(codeText("//======%s, %s = delay %s ========\n", m.type().c_str(), out.c_str(), in.c_str()));
    // i3 addresses slots 0 to 3 as one block, so they must lie next to each other in data memory:
    // delay length, passes per step, buffer index and pass counter.
    m.put(codeText(" i3=%s;\n", m.p(0).c_str()));
    m.put(" r3 = dm(3,i3);\n");
    m.put(" r3 = r3+1,     r1 = dm(1,i3);\n");
    m.put(" comp(r3,r1),   r2 = dm(2,i3);\n");
    // With 3 passes per step the counter goes 1, 2 and jumps; at 3 it is cleared and the step
    // runs. The two instructions after this line are delay slots and run in both cases, so the
    // counter is stored either way, while the increased index is lost on a jump.
    m.put(" if lt jump (pc,15) (DB),  else r3=r3-r3;\n");
    m.put(" r2=r2+1,       dm(3,i3)=r3;\n");
    m.put(codeText(" r5=%ld;\n", static_cast<long>(std::max(capacity, 1))));
    m.put(" r8=r8-r8,      r0 = dm(0,i3);\n");
    m.put(" r0 = min(r0,r5);\n");
    // Tests the flags of the min above: a length of 0 becomes 1, while one above the capacity has
    // just been cut to it.
    m.put(" if le r0=r0+1;\n");
    m.put(" comp(r2,r0),    dm(0,i3)=r0;\n");
    // The index wraps at the current length, not at the capacity: with length 4, index 3 goes to 4
    // and back to 0. A length shortened at run time also brings it back to 0.
    m.put(" if ge r2=r2-r2;\n");
    m.put(codeText(" i9=%s;\n", m.p(4).c_str()));
    m.put(" m11 = r2;\n");
    m.put(" dm(2,i3) = r2;\n");
    // The old sample is read before the new one takes its place, so with length 1 the output is
    // the input of the previous step.
    m.put(" f6 = pm(m11,i9);\n");
    // Written as a plain move, because a load with a conversion could add an instruction and break
    // the jump distance.
    m.put(codeText(" f7 = dm(%s);\n", in.c_str()));
    m.put(" pm(m11,i9) = f7;\n");
    m.put(codeText(" dm(%s) = f6;\n", out.c_str()));
    return 0;
}

// The whole buffer is cleared, so no stale sample survives an enable.
int DELAY::EmitReset(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    // Index and pass counter start again from the beginning; the settings in slots 0 and 1 are not
    // reset.
    EmitResetParam(*this, text, 2);
    EmitResetParam(*this, text, 3);
    return EmitResetLoop(cs, *this, text, GetParamName(4), std::max(capacity, 1));
}
