// Code of the integrators and the PI block.
#include "algo/core/block_emit.h"
#include "algo/core/blocks.h"
#include "algo/core/runtime_names.h"
#include "comm/xnr_database.h"

namespace {

// The start of a limited integrator: its header, the scaled input and the
// sum left unfinished for the next load to join.
void integralClipStart(CompileState& cs, VOBJEL& e, BlockEmitter& m, int gainSlot) {
    const std::string out = m.out(), in = m.in(0);
    m.header(codeText("//======%s, %s =I(%s) clip by %s========\n", m.type().c_str(), out.c_str(), in.c_str(),
                      m.p(0).c_str()));
    EmitScaledInput(cs, e, m.text(), in, m.p(gainSlot), out);
    m.put(" f6 = f6 + f7");
}

} // namespace

int VINTEGRAL::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), in = m.in(0);
    m.header(codeText("//======%s, %s =I(%s) ========\n", m.type().c_str(), out.c_str(), in.c_str()));
    EmitScaledInput(cs, *this, text, in, m.p(0), out);
    m.put(" f6 = f6 + f7;\n");
    m.store("f6", out);
    return 0;
}

int VINTEGRAL::EmitReset(CompileState& /*cs*/, CodeTextBuf& text, std::string& /*error*/) {
    return EmitResetOutput(*this, text);
}

int SCINT::EmitCode(CompileState& /*cs*/, CodeTextBuf& /*text*/, std::string& error) {
    return EmitNotImplemented(error);
}

int VINTLIMIT::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    // The sum is kept clipped, so it never winds up beyond the limit.
    integralClipStart(cs, *this, m, 1);
    m.load(m.p(0), "f1", true);
    m.put(" f6 = clip f6 by f1;\n");
    m.store("f6", m.out());
    return 0;
}

int VINTLIMIT::EmitReset(CompileState& /*cs*/, CodeTextBuf& text, std::string& /*error*/) {
    return EmitResetOutput(*this, text);
}

int VINTLIMITUPDN::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), in = m.in(0), up = m.p(0), dn = m.p(1);
    m.header(codeText("//======%s, %s =I(%s) clip to range %s...%s========\n", m.type().c_str(), out.c_str(),
                      in.c_str(), dn.c_str(), up.c_str()));
    EmitScaledInput(cs, *this, text, in, m.p(2), out);
    m.put(" f6 = f6 + f7");
    m.load(up, "f1", true);
    m.put(" f6 = min(f6,f1)");
    m.load(dn, "f1", true);
    m.put(" f6 = max(f6,f1);\n");
    m.store("f6", out);
    return 0;
}

int VINTLIMITOFFS::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    integralClipStart(cs, *this, m, 1);
    m.load(m.in(1), "f1", true);
    // A rise of input 1 over its previous value sets the sum to an offset.
    m.load(m.p(4), "f2");
    m.put(" comp(f1,f2)");
    m.store("f1", m.p(4), true);
    m.load(m.p(2), "f3");
    m.load(m.p(3), "f4");
    m.load(m.in(2), "f5");
    m.put(" if le r1=r1-r1;\n");
    m.put(" if gt f5=pass f5, f6= f3;\n");
    m.put(" if lt f6= f4;\n");
    m.load(m.p(0), "f1");
    m.put(" f6 = clip f6 by f1;\n");
    m.store("f6", m.out());
    return 0;
}

int VPI::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string out = m.out(), in = m.in(0), lim = m.p(0);
    m.header(codeText("//======%s, %s = PI(%s) clipped by %s========\n", m.type().c_str(), out.c_str(),
                      in.c_str(), lim.c_str()));
    // The parameters and the own output are declared one after the other, so
    // i3 at "_lim" reaches them all; with the 32-bit block "_iout" lies in the
    // 40-bit block and is reached through i9.
    const bool own = !IsControllerVariable(cs, out);
    const bool d32 = cs.segmentDefined[0];
    m.put(codeText(" i3 = %s;\n", lim.c_str()));
    if (d32) m.put(codeText(" i9 = %s;\n", m.p(4).c_str()));
    m.put(codeText(" f6 = dm(%s);\n", in.c_str()));
    m.put(" f1 = dm(1,i3);\n");
    const char* outSlot = d32 ? "4" : "5";
    if (own) {
        m.put(codeText(" f6 = f6 * f1,           f4 = dm(%s,i3);\n", outSlot));
    } else {
        m.put(" f6 = f6 * f1");
        m.load(out, "f4", true);
    }
    m.put(" f3 = dm(3,i3);\n");
    m.put(" f3 = f3 - f4,           f2 = dm(2,i3);\n");
    if (d32) {
        m.put(" f7 = f6 - f3,           f5 = pm(0,i9);\n");
        m.put(codeText(" f9 = dm(%s);\n", rtnames::CnstDt));
        m.put(" f2 = f2 * f9;\n");
        m.put(" f7 = f7 * f2,           f0 = dm(0,i3);\n");
        m.put(" f5 = f5 + f7;\n");
        m.put(" f6 = f6 + f5,           pm(0,i9) = f5;\n");
    } else {
        if (m.hasAxisName(rtnames::CnstDt)) {
            m.put(" f7 = f6 - f3");
            m.load(m.axisName(rtnames::CnstDt), "f9", true);
        } else {
            m.put(" f7 = f6 - f3;\n");
            m.put(codeText(" f9 = dm(%s);\n", rtnames::CnstDt));
        }
        m.put(" f2 = f2 * f9,           f5 = dm(4,i3);\n");
        m.put(" f7 = f7 * f2,           f0 = dm(0,i3);\n");
        m.put(" f5 = f5 + f7;\n");
        m.put(" f6 = f6 + f5,           dm(4,i3) = f5;\n");
    }
    m.put(" f4 = clip f6 by f0,     dm(3,i3) = f6;\n");
    if (own)
        m.put(codeText(" dm(%s,i3) = f4;\n", outSlot));
    else
        m.store("f4", out);
    return 0;
}

int VPI::EmitReset(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    const int slave = cs.slave();
    const int coreType = cs.db != nullptr && slave >= 0 && slave < XnrMaxSlaves
                             ? cs.db->slaves[static_cast<size_t>(slave)].coreType
                             : 0;
    if (coreType > 9) {
        EmitResetParam(*this, text, 3);
        EmitResetOutput(*this, text);
    }
    return EmitResetParam(*this, text, 4);
}
