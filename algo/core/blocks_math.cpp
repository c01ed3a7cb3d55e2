// Code of the mathematical function blocks. Division, square root, sine and
// cosine are delayed calls: exactly two instructions follow each call.
#include "algo/core/block_emit.h"
#include "algo/core/blocks.h"
#include "algo/core/diagram.h"
#include "algo/core/runtime_names.h"

namespace {

// f0 = A / B through "divf", with a copy of the dividend in f5. The loads are
// arranged by how many instructions each takes so that the two delay slots
// hold exactly two instructions.
void mathDivisionCall(BlockEmitter& m, const std::string& a, const std::string& b) {
    // Both loads are written once only to count their instructions, then taken back. bCount is
    // what the divisor's load adds when it may share the open instruction, so 0 means that it fits
    // in completely.
    const int32_t before = m.mark();
    const int aCount = m.load(a, "f0");
    const int bCount = m.load(b, "f12", true);
    m.takeBack(before);
    const std::string call = codeText(" call %s(DB);\n", rtnames::Divf);
    // The instructions after a delayed call run before the routine starts, so f0 and f12 are ready
    // in time. With bCount 0 the slots hold the load of A, then the copy to f5 joined by the load
    // of B. With bCount 1 A is loaded earlier, and the copy and the rest of B's load fill the
    // slots. With 2 the copy moves ahead too, and B's load takes both.
    if (aCount <= 1) {
        if (bCount == 0) {
            m.put(call);
            m.load(a, "f0");
            m.put(" f5 = pass f0");
            m.load(b, "f12", true);
        } else if (bCount == 1) {
            m.load(a, "f0");
            m.put(call);
            m.put(" f5 = pass f0");
            m.load(b, "f12", true);
        } else {
            m.load(a, "f0");
            m.put(" f5 = pass f0;\n");
            m.put(call);
            m.load(b, "f12");
        }
        return;
    }
    m.load(a, "f0");
    if (bCount == 1) {
        m.put(call);
        m.put(" f5 = pass f0");
        m.load(b, "f12", true);
    } else if (bCount >= 2) {
        m.put(" f5 = pass f0;\n");
        m.put(call);
        m.load(b, "f12");
    } else {
        // A needs several instructions here and must be loaded before the call; the copy and B's
        // single load, each on its own, fill the two slots.
        m.put(call);
        m.put(" f5 = pass f0;\n");
        m.load(b, "f12");
    }
}

} // namespace

int VDIV::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), a = m.in(0), b = m.in(1);
    m.header(
        codeText("//======%s, %s = %s/%s ========\n", m.type().c_str(), out.c_str(), a.c_str(), b.c_str()));
    mathDivisionCall(m, a, b);
    // A zero divisor gives the largest float with the dividend's sign.
    m.put(" r1=r0+1; // test if devide by 0);\n");
    // r6 and f6 are the same register. Loading a constant leaves the flags of r1=r0+1 alone, so
    // the condition below still asks whether r0 was -1, the all-ones word that marks a zero
    // divisor. A dividend of -3 then gives about -3.4e38.
    m.put(" r6=0x7f7fffff;  // maximum float number\n");
    m.put(" if eq f0=f6 copysign f5;\n");
    m.store("f0", out);
    return 0;
}

int VMODULO::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), a = m.in(0), b = m.in(1);
    m.header("//======" + m.type() + ", " + out + " = " + a + "%" + b + " ========\n");
    mathDivisionCall(m, a, b);
    // Subtracts the truncated quotient times the divisor from the dividend in f5. For 7 % 3 the
    // quotient 2.33 becomes 2 and 7 - 6 leaves 1. The divisor is loaded again, so nothing depends
    // on the call preserving f12.
    m.put(" r0 =trunc f0");
    m.load(b, "f12", true);
    m.put(" f0 = float r0;\n");
    m.put(" f10 = f0*f12;\n");
    m.put(" f11 = f5-f10;\n");
    // A negative remainder is moved up by one divisor: -7 % 3 gives -7 + 6 = -1 and then 2.
    m.put(" if lt f11 = f11 + f12;\n");
    m.put(" comp(f11,f12);\n");
    // A remainder that rounding has made equal to the divisor becomes 0. r11 and f11 are one
    // register, and the zero word is also 0.0 for the trunc that follows.
    m.put(" if eq r11 =  r11 - r11;\n");
    m.put(" r11 =  trunc f11;\n");
    m.store("r11", out);
    return 0;
}

int VABS::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), in = m.in(0);
    m.header(codeText("//======%s, %s =abs(%s) ========\n", m.type().c_str(), out.c_str(), in.c_str()));
    m.load(in, "f8");
    m.put(" f8 = abs f8;\n");
    m.store("f8", out);
    return 0;
}

int VSIGN::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), in = m.in(0);
    m.header(codeText("//======%s, %s =sign(%s) ========\n", m.type().c_str(), out.c_str(), in.c_str()));
    m.load(in, "f0");
    m.put(" f1=1.0;\n");
    // Only the sign bit of the input matters, so -2.5 gives -1.0 and an input of 0.0 gives 1.0,
    // not 0.
    m.put(" f1=f1 copysign f0;\n");
    m.store("f1", out);
    return 0;
}

int VSQRT::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), in = m.in(0);
    m.header(codeText("//======%s, %s =sqrt(%s) ========\n", m.type().c_str(), out.c_str(), in.c_str()));
    m.put(codeText(" call %s(DB);\n", rtnames::Sqrt));
    m.load(in, "f2");
    m.put(" f15 = f2;\n");
    m.put(" f2 = f2 copysign f15;\n");
    m.store("f2", out);
    return 0;
}

// Sine and cosine share EmitScaledFunction and differ here only in the routine they name.
int VSINUS::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    return EmitScaledFunction(cs, *this, text, rtnames::Sina);
}

int VCOSINUS::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    return EmitScaledFunction(cs, *this, text, rtnames::Cosa);
}

int VFLOAT::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), in = m.in(0);
    m.header(codeText("//======%s, %s =float (%s) ========\n", m.type().c_str(), out.c_str(), in.c_str()));
    m.load(in, "r0");
    m.put(" f0= float r0;\n");
    m.store("f0", out);
    return 0;
}

int VINT::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), in = m.in(0);
    m.header(codeText("//======%s, %s =float (%s) ========\n", m.type().c_str(), out.c_str(), in.c_str()));
    m.load(in, "f0");
    // "fix" follows the processor's rounding mode, unlike the "trunc" in VMODULO, which drops the
    // fraction in either mode.
    m.put(" r0= fix f0;\n");
    m.store("r0", out);
    return 0;
}

int VDIFF::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    // The type table holds the gain in slot 0 and the previous input in slot 1.
    const std::string out = m.out(), in = m.in(0), gain = m.p(0), old = m.p(1);
    m.header(codeText("//======%s, %s Diff(%s) ========\n", m.type().c_str(), out.c_str(), in.c_str()));
    m.load(in, "f0");
    m.load(old, "f1");
    m.put(" f1 = f0 - f1");
    m.load(gain, "f3", true);
    m.put(" f1 = f1 * f3");
    // The input replaces the previous one only after the old value has been read into f1; stored
    // earlier, the difference would always be 0. With input 5, previous input 3 and gain 10 the
    // result is 20.
    m.store("f0", old, true);
    // The flag is read from the top diagram, so nested diagrams follow one setting. It adds a
    // second factor to the product.
    if (owner != nullptr && owner->top()->scaleIntegrals != 0) {
        // A run-time constant is a float the variable tables do not know: no conversion.
        m.raw(rtnames::CnstSr, "f3");
        m.put(" f1 = f1 * f3;\n");
    }
    m.store("f1", out);
    m.put("\n");
    return 0;
}
