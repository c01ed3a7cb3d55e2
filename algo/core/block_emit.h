#pragma once
// The small vocabulary every block emitter of the library writes with: loads
// and stores through the shared operand formatter, the names of the block's
// pins and parameters, and the text appended as it stands.
#include <string>

#include "algo/core/block_type_table.h"
#include "algo/core/code_text_buf.h"
#include "algo/core/compile_state.h"
#include "algo/core/emission.h"
#include "algo/core/line_c.h"
#include "algo/core/vobjel.h"

class BlockEmitter {
  public:
    BlockEmitter(CompileState& cs, VOBJEL& e, CodeTextBuf& t) : cs_(cs), e_(e), t_(t) {}

    // A load converting to the register's kind; the instructions it took (0 in parallel).
    int load(const std::string& name, const char* reg, bool joined = false, int* conversion = nullptr) {
        return FormatOperand(cs_, e_, t_, name, reg, false, joined, true, conversion);
    }
    // A load without any conversion.
    int raw(const std::string& name, const char* reg, bool joined = false) {
        return FormatOperand(cs_, e_, t_, name, reg, false, joined, false);
    }
    int store(const char* reg, const std::string& name, bool joined = false) {
        return FormatOperand(cs_, e_, t_, name, reg, true, joined, false);
    }
    void put(const std::string& text) { t_.appendLine(text); }
    // The empty line and the header comment every block's code starts with.
    void header(const std::string& line) {
        t_.appendLine("\n");
        t_.appendLine(line);
    }

    std::string out() { return e_.GetOutputName(0); }
    std::string in(int k) {
        std::string name;
        ResolveInputName(&e_, k, name, nullptr);
        return name;
    }
    std::string p(int k) { return e_.GetParamName(k); }
    std::string type() const { return blockDisplayName(e_.type); }
    // The name under which a run-time constant is reached on this axis.
    std::string axisName(const char* name) {
        std::string result;
        ResolveAxisName(cs_, name, result);
        return result;
    }
    bool hasAxisName(const char* name) {
        std::string result;
        return ResolveAxisName(cs_, name, result) != 0;
    }
    int32_t mark() const { return t_.size(); }
    void takeBack(int32_t size) { t_.takeBack(size); }

    CompileState& cs() { return cs_; }
    VOBJEL& element() { return e_; }
    CodeTextBuf& text() { return t_; }

  private:
    CompileState& cs_;
    VOBJEL& e_;
    CodeTextBuf& t_;
};
