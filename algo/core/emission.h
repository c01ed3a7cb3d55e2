#pragma once
// What every block's code emitter shares: how a variable is named as an
// operand of the generated assembly (short forms relative to the index
// registers where they reach), the reset helpers and the lookups that tell
// what a variable name refers to. Each function appends to a CodeTextBuf.
#include <cstdint>
#include <string>

class CodeTextBuf;
class CompileState;
class VOBJEL;

// Loads (or with `store` stores) `name` through `reg`. `join` pairs a short
// form with the unfinished instruction before it; `convert` adds the
// float/fix conversion a load into the other kind of register needs
// (`conversion` 2 float, 1 fix, 0 none). Returns the instructions added.
int FormatOperand(CompileState& cs, VOBJEL& e, CodeTextBuf& t, const std::string& name,
                  const std::string& reg, bool store, bool join, bool convert, int* conversion = nullptr);
int EmitResetLoop(CompileState& cs, VOBJEL& e, CodeTextBuf& t, const std::string& buffer, int64_t count);
int EmitResetOutput(VOBJEL& e, CodeTextBuf& t);
int EmitResetParam(VOBJEL& e, CodeTextBuf& t, int k);
// `runVariable` is the run monitor's bound variable, empty when unbound.
int EmitSetRunFlag(CodeTextBuf& t, const std::string& runVariable);
int EmitScaledInput(CompileState& cs, VOBJEL& e, CodeTextBuf& t, const std::string& input,
                    const std::string& gain, const std::string& state);
int EmitScaledFunction(CompileState& cs, VOBJEL& e, CodeTextBuf& t, const std::string& function);
int ResolveAxisName(const CompileState& cs, const std::string& name, std::string& result);
int64_t VariableSize(const CompileState& cs, const std::string& name);
// 1 when the variable is a float; `type` gets 3 or the controller's type code.
int VariableType(const CompileState& cs, const std::string& name, int& type);
// The index behind "[" (0 without one); `base` the name before it.
long SplitIndex(const std::string& name, std::string& base);
int CheckNotState(const CompileState& cs, const std::string& name, std::string* error);
int CheckSystemParams(const CompileState& cs, VOBJEL& e, std::string& error);
int EmitNotImplemented(std::string& error);
// Reads n (at most 20) values of an algorithm variable from the controller
// (once; later calls take the record's cache) and lists them in the message
// pane. 0; -1 not in the variable table; -100 not on the controller; 100 a
// value is not a number; or the read's failure.
int ReadParamValues(CompileState& cs, VOBJEL& e, const std::string& name, float* values, int n);

// The longest list of initial values a declaration line holds.
constexpr size_t MaxInitValueText = 399;
