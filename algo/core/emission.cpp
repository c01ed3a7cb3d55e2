/*
 * Turns a variable name into text of the generated assembly, and turns a block's parameters and
 * outputs into declaration lines. The two halves meet in the variable records: the declaration
 * pass gives a record its offset and window, and FormatOperand later subtracts the window's base
 * from that offset to get a short operand. Declarations therefore have to run before code is
 * emitted. The emit helpers append to the caller's CodeTextBuf and work through fixed registers,
 * so a sequence of calls shares register contents as well as text. ReadParamValues goes the other
 * way, bringing values from the controller back into the record's cache.
 */
#include "algo/core/emission.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <span>

#include "algo/core/blocks.h"
#include "algo/core/code_text_buf.h"
#include "algo/core/compile_state.h"
#include "algo/core/diagram.h"
#include "algo/core/line_c.h"
#include "algo/core/runtime_names.h"
#include "comm/xnr_database.h"
#include "platform/sys/user_prompt.h"

namespace {

// Half the width of the short form's window. The bases point 32 words into a block, so
// displacements -32 to 31 cover its first 64 words.
constexpr int32_t emissionShortReach = 32;
// Keeps the low 24 bits of a controller address. genSetAxisBases masks with the same value, and
// without that the two could not be compared.
constexpr uint32_t emissionAddressMask = 0xFFFFFF;
constexpr const char* emissionFatalCaption = "Fatal error";

bool emissionFloatRegister(const std::string& reg) {
    return !reg.empty() && (reg[0] == 'F' || reg[0] == 'f');
}

// Swaps the first letter and keeps the number, so "f7" becomes "r7": the float and integer names
// of one register. An empty name stays empty.
std::string emissionView(const std::string& reg, char first) {
    std::string r = reg;
    if (!r.empty()) r[0] = first;
    return r;
}

// A negative base means the index register is not set, and nothing is in reach of it. With base 42
// the offsets 10 to 73 pass, and 9 and 74 do not. The upper end is one shorter because the
// displacement runs from -32 to 31.
bool emissionInReach(int64_t offset, int64_t base) {
    return base >= 0 && offset >= base - emissionShortReach && offset <= base + emissionShortReach - 1;
}

// A float written as "%ld" after truncation toward zero, kept within range.
long emissionTruncated(double v) {
    // NaN has to be caught first: clamp would hand it through, and converting it to an integer is
    // undefined.
    if (std::isnan(v)) return 0;
    constexpr double limit = 9.2e18;
    return static_cast<long>(std::clamp(std::trunc(v), -limit, limit));
}

// Brackets pass when the name does not carry the axis prefix, since such a name is not declared
// here and may be an indexed element of something existing. `bad` is written on failure alone, and
// an empty name passes.
bool emissionNameCharsOk(const std::string& name, bool prefixed, char& bad) {
    for (char c : name) {
        // The cast matters for characters above 127: isalnum is undefined for a negative char.
        const bool ok = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' ||
                        (!prefixed && (c == '[' || c == ']'));
        if (!ok) {
            bad = c;
            return false;
        }
    }
    return true;
}

// Where an operand lives: short forms address it from a base register.
struct EmissionOperand {
    // Stays empty until a short form is found; FormatOperand then fills in the long form.
    std::string text;
    bool shortForm = false;
    // Tells how the data lies in memory, whatever register it goes through. It stays false for a
    // name nobody knows, which is then loaded as an integer.
    bool floatData = false;
};

// An algorithm variable is reached from its block's base when its window declared it.
void emissionVariableOperand(const VOBJEL& e, const VariableRecord& rec, EmissionOperand& op) {
    // Set before the early returns, because the long form needs the data type for its conversion
    // too.
    op.floatData = rec.floatFlag != 0;
    // Offsets count from zero in each window, so an offset from another window means nothing
    // against this window's base.
    if (e.owner == nullptr || rec.declaringWindow != e.owner) return;
    const WindowCompile& wc = compileData(*e.owner);
    // By the time code is emitted genIndexBases has moved these starts on by 32, or set them to -1
    // for an unused block. A block starting at offset 10 has base 42: offset 10 becomes dm(-32,
    // i0), offset 73 becomes dm(31, i0), and offset 74 takes the long form.
    const int64_t base = rec.block40 != 0 ? wc.start40 : wc.start32;
    if (!emissionInReach(rec.offset, base)) return;
    op.text = codeText("dm(%ld, %s)", static_cast<long>(rec.offset - base), rec.block40 != 0 ? "i2" : "i0");
    op.shortForm = true;
}

// Tries the axis block through i5 first, then the i7 area. When neither reaches the address, `op`
// is left without a short form and the caller addresses the variable by name.
void emissionControllerOperand(const CompileState& cs, const ControllerLookup& v, EmissionOperand& op) {
    const int64_t a = static_cast<uint32_t>(v.address) & emissionAddressMask;
    if (emissionInReach(a, cs.accAddress)) {
        op.text = codeText("dm(%ld, i5)", static_cast<long>(a - cs.accAddress));
        op.shortForm = true;
    } else if (emissionInReach(a, cs.i7Base)) {
        op.text = codeText("dm(%ld, i7)", static_cast<long>(a - cs.i7Base));
        op.shortForm = true;
    }
}

// Moves an index from brackets into an address sum: "buf[3]" gives dm(buf+3) and "buf[0]" gives
// dm(buf). A negative index brings its own minus sign, so "buf[-2]" gives dm(buf-2) without a plus
// in the format.
std::string emissionLongOperand(const std::string& name) {
    std::string base;
    const long index = SplitIndex(name, base);
    return index == 0  ? codeText("dm(%s)", base.c_str())
           : index > 0 ? codeText("dm(%s+%ld)", base.c_str(), index)
                       : codeText("dm(%s%ld)", base.c_str(), index);
}

// A status bit is read or written through r14; gives the number of lines written.
int emissionStatusBit(CodeTextBuf& t, const std::string& reg, long bit, bool store, bool join, bool convert,
                      int* conversion) {
    // The status sequence cannot be paired with another instruction, so an unfinished one before
    // it is closed here.
    if (join) t.appendLine(";\n");
    if (store) {
        // Status bits lie 16 to a word: bit 37 is bit 5 of status+2. The division and remainder
        // are left in the text for the assembler, with "%%" printing one percent sign. Reading the
        // whole word into r14 and writing it back keeps the other bits, and it destroys what r14
        // held before.
        t.appendLine(codeText(" r14 = dm(status+%ld/16);\n", bit));
        t.appendLine(codeText(" r14 = bset r14 by (%ld%%16);\n", bit));
        // The bit was set beforehand; `pass` leaves the register as it is and sets the flags, so
        // the next line clears the bit again if the value is zero. A nonzero value is thus stored
        // as 1. Moving `pass` away from the test would let another instruction's flags decide.
        t.appendLine(codeText(" %s = pass %s;\n", reg.c_str(), reg.c_str()));
        t.appendLine(codeText(" if eq r14 = bclr r14 by (%ld%%16);\n", bit));
        t.appendLine(codeText(" dm(status+%ld/16) = r14;\n", bit));
        return 2;
    }
    // The bit field is extracted in the integer view of the register. For "f7" the word is loaded
    // into r7, cut to one bit there, and turned into 0.0 or 1.0 by the float instruction when
    // `convert` is set.
    const bool floatReg = emissionFloatRegister(reg);
    const std::string intReg = floatReg ? emissionView(reg, 'r') : reg;
    t.appendLine(codeText(" %s = dm(status+%ld/16);\n", intReg.c_str(), bit));
    t.appendLine(codeText(" %s = fext %s by (%ld%%16):1;\n", intReg.c_str(), intReg.c_str(), bit));
    if (floatReg && convert) {
        t.appendLine(codeText(" %s = float %s;\n", reg.c_str(), intReg.c_str()));
        if (conversion != nullptr) *conversion = 2;
        return 3;
    }
    return 2;
}

// The load or store line and the conversion between float and integer data.
int emissionWriteOperand(CodeTextBuf& t, const std::string& name, const std::string& reg,
                         const EmissionOperand& op, bool store, bool join, bool convert, int* conversion) {
    // A short form joins the open instruction after a comma. The long form ends that instruction
    // with a semicolon and becomes one of its own.
    if (join) t.appendLine(op.shortForm ? ",    " : ";\n");
    std::string line = store ? codeText(" %s = %s;", op.text.c_str(), reg.c_str())
                             : codeText(" %s = %s;", reg.c_str(), op.text.c_str());
    // A short form such as dm(-3, i0) no longer shows which variable it means, so the name follows
    // as a comment.
    if (op.shortForm)
        line += store ? codeText(" // %s = %s", name.c_str(), reg.c_str())
                      : codeText(" // %s = %s", reg.c_str(), name.c_str());
    line += "\n";
    t.appendLine(line);
    int count = 1;
    const bool floatReg = emissionFloatRegister(reg);
    // Stores are never converted here, so the caller must already hold the value in the form the
    // variable has in memory. Loading an integer through f7 gives the load into f7 and then "f7 =
    // float r7"; loading a float through r7 ends with "r7 = fix f7".
    if (!store && convert) {
        if (!op.floatData && floatReg) {
            t.appendLine(codeText(" %s = float %s;\n", reg.c_str(), emissionView(reg, 'r').c_str()));
            if (conversion != nullptr) *conversion = 2;
            ++count;
        } else if (op.floatData && !floatReg) {
            t.appendLine(codeText(" %s = fix %s;\n", reg.c_str(), emissionView(reg, 'f').c_str()));
            if (conversion != nullptr) *conversion = 1;
            ++count;
        }
    }
    // A joined short form shares the instruction already open, so it adds nothing to the count; a
    // conversion after it still adds one.
    if (join && op.shortForm) --count;
    return count;
}

} // namespace

// Looks in the algorithm's own table first and asks the controller when the name is missing there
// or its record has no offset yet. Whatever is found decides the data type and a possible short
// form; everything else falls back to the long form by name.
int FormatOperand(CompileState& cs, VOBJEL& e, CodeTextBuf& t, const std::string& name,
                  const std::string& reg, bool store, bool join, bool convert, int* conversion) {
    if (conversion != nullptr) *conversion = 0;
    EmissionOperand op;
    const int r = cs.findVariable(name);
    const VariableRecord* rec = r >= 0 ? &cs.variableTable[static_cast<size_t>(r)] : nullptr;
    if (rec != nullptr && rec->offset >= 0) {
        emissionVariableOperand(e, *rec, op);
    } else {
        const ControllerLookup v = lookupController(cs, name);
        if (v.known()) {
            op.floatData = v.type == DataFloat;
            // For a state the address is a bit number and not a word address, so it must leave
            // here before an operand is built from it.
            if (v.state()) return emissionStatusBit(t, reg, v.address, store, join, convert, conversion);
            emissionControllerOperand(cs, v, op);
        }
    }
    if (!op.shortForm) op.text = emissionLongOperand(name);
    return emissionWriteOperand(t, name, reg, op, store, join, convert, conversion);
}

// Writes r0 into `count` words from `buffer` on, so the caller must have put the fill value into
// r0. The loop label is made from the axis prefix and the block's label alone; a second loop for
// the same block would define the label twice.
int EmitResetLoop(CompileState& cs, VOBJEL& e, CodeTextBuf& t, const std::string& buffer, int64_t count) {
    const std::string loop = cs.prefix() + std::string(e.labelText()) + "_rst_loop";
    t.appendLine(codeText(" i9 = %s;\n", buffer.c_str()));
    t.appendLine(codeText(" lcntr = %ld, do %s until lce;\n", static_cast<long>(count), loop.c_str()));
    // The label marks the last instruction of the loop, so this nop stands inside the body and
    // makes it two instructions long on this chip.
    if (cs.dspChip == "21469") t.appendLine("     nop;\n");
    t.appendLine(codeText(" %s: pm(i9,1)=r0;\n", loop.c_str()));
    return 0;
}

// Clears with whatever r0 holds, like the other reset helpers; none of them loads r0 itself.
int EmitResetOutput(VOBJEL& e, CodeTextBuf& t) {
    t.appendLine(codeText(" dm(%s) = r0;\n", e.GetOutputName(0).c_str()));
    return 0;
}

int EmitResetParam(VOBJEL& e, CodeTextBuf& t, int k) {
    t.appendLine(codeText(" dm(%s) = r0;\n", e.GetParamName(k).c_str()));
    return 0;
}

// An empty name writes nothing. genTopHeader passes one when the controller does not know the
// axis's run variable.
int EmitSetRunFlag(CodeTextBuf& t, const std::string& runVariable) {
    if (!runVariable.empty())
        t.appendLine(codeText(" dm(%s) = m1; // set the run flag\n", runVariable.c_str()));
    return 0;
}

// Leaves input times gain in f7, also multiplied by the time constant when the top window asks for
// scaled integrals, and the state value in f6. f5 is used up on the way.
int EmitScaledInput(CompileState& cs, VOBJEL& e, CodeTextBuf& t, const std::string& input,
                    const std::string& gain, const std::string& state) {
    FormatOperand(cs, e, t, input, "f7", false, false, true);
    const bool scaled = e.owner != nullptr && e.owner->top()->scaleIntegrals != 0;
    if (scaled) {
        std::string dt;
        ResolveAxisName(cs, rtnames::CnstDt, dt);
        // The plain constant is not in the variable tables; it is a float all the same.
        FormatOperand(cs, e, t, dt, "f5", false, false, false);
        // Left without semicolon and line end on purpose: the next FormatOperand must be called
        // with `join` to finish it. In the paired case f5 is reloaded in the same instruction, and
        // the multiply still uses the old f5, since both halves read their sources before a result
        // is written.
        t.appendLine(" f7 = f7 * f5");
    }
    // There is an open instruction to join only when the scaling multiply was written, hence
    // `scaled` as the join argument.
    FormatOperand(cs, e, t, gain, "f5", false, scaled, true);
    t.appendLine(" f7 = f7 * f5");
    FormatOperand(cs, e, t, state, "f6", false, true, true);
    return 0;
}

// Computes out = p1 * function(p0 * in), with the argument passed in f2 and the result taken from
// f4.
int EmitScaledFunction(CompileState& cs, VOBJEL& e, CodeTextBuf& t, const std::string& function) {
    const std::string out = e.GetOutputName(0);
    std::string in;
    ResolveInputName(&e, 0, in, nullptr);
    const std::string p0 = e.GetParamName(0), p1 = e.GetParamName(1);
    t.appendLine("\n");
    t.appendLine(codeText("//====, %s = %s*%s (%s*%s) ========\n", out.c_str(), p1.c_str(), e.row().name,
                          p0.c_str(), in.c_str()));
    FormatOperand(cs, e, t, in, "f2", false, false, true);
    // DB makes this a delayed call: the two instructions after it still run before the function is
    // entered. With a float p0 they are the load of f1 and the multiply, so the function finds p0
    // * in in f2. Inserting an instruction between them would push the multiply behind the call.
    t.appendLine(codeText(" call %s(DB);\n", function.c_str()));
    FormatOperand(cs, e, t, p0, "f1", false, false, true);
    t.appendLine(" f2= f2 * f1");
    FormatOperand(cs, e, t, p1, "f15", false, true, true);
    // This multiply closes itself with a semicolon, so the store after it is written without
    // `join`.
    t.appendLine(" f4= f4 * f15;\n");
    FormatOperand(cs, e, t, out, "f4", true, false, false);
    return 0;
}

// Prefers the axis's own variable: with prefix "x_" the name "gain" is tried as "x_gain_ax".
// `result` is set either way, to the plain name when the controller lacks the axis form, and the
// return value tells which one it was.
int ResolveAxisName(const CompileState& cs, const std::string& name, std::string& result) {
    result = cs.prefix() + name + "_ax";
    if (lookupController(cs, result).known()) return 1;
    result = name;
    return 0;
}

// The placed record's count wins over the database. Without a database, for an unknown name or for
// a negative length the size is 0, so callers can take 0 as "not found".
int64_t VariableSize(const CompileState& cs, const std::string& name) {
    const int r = cs.findVariable(name);
    if (r >= 0 && cs.variableTable[static_cast<size_t>(r)].offset >= 0)
        return cs.variableTable[static_cast<size_t>(r)].valueCount;
    if (cs.db == nullptr) return 0;
    std::string n = name;
    int kind = 0, access = 0, index = -1;
    int32_t address = UnsetBase;
    if (cs.db->lookupVarByName(n, cs.slave(), kind, address, access, index) < 0 || index < 0) return 0;
    return std::max(cs.db->varLength(index, cs.slave()), 0);
}

// An unknown name counts as float but leaves `type` untouched, so the caller has to give `type` a
// value beforehand.
int VariableType(const CompileState& cs, const std::string& name, int& type) {
    const int r = cs.findVariable(name);
    if (r >= 0 && cs.variableTable[static_cast<size_t>(r)].offset >= 0) {
        const bool isFloat = cs.variableTable[static_cast<size_t>(r)].floatFlag != 0;
        type = isFloat ? DataFloat : DataInteger;
        return isFloat ? 1 : 0;
    }
    const ControllerLookup v = lookupController(cs, name);
    if (!v.known()) return 1;
    type = v.type;
    return v.type == DataFloat ? 1 : 0;
}

// "buf[12]" gives base "buf" and 12. The number ends at the first character that is no digit, so
// "buf[n]" and "buf[]" give 0, the same as a name without brackets.
long SplitIndex(const std::string& name, std::string& base) {
    const size_t open = name.find('[');
    base = name.substr(0, open);
    if (open == std::string::npos) return 0;
    return std::strtol(name.c_str() + open + 1, nullptr, 10);
}

// A state is a bit inside a shared status word and has no address of its own, so code that needs a
// plain dm() operand refuses it. `error` may be null.
int CheckNotState(const CompileState& cs, const std::string& name, std::string* error) {
    if (!lookupController(cs, name).state()) return 0;
    if (error != nullptr) *error = codeText("Not alowed state '%s' here", name.c_str());
    return CompileErrorEmit;
}

int CheckSystemParams(const CompileState& cs, VOBJEL& e, std::string& error) {
    for (int k = 0; k < std::min(e.paramCount, MaxParams); ++k) {
        const std::string name = e.GetParamName(k);
        if (IsControllerVariable(cs, name)) continue;
        error = codeText("'%s' mast be system variable", name.c_str());
        return 1;
    }
    return 0;
}

// The nonzero result makes genEmitAll report the text and count the block as failed.
int EmitNotImplemented(std::string& error) {
    error = " This object not implemented yet! ";
    return 1;
}

int ReadParamValues(CompileState& cs, VOBJEL& e, const std::string& name, float* values, int n) {
    // The record's cache bounds the request, and `values` must have room for as many. Clearing
    // them at once means that the early returns below leave zeros.
    n = std::clamp(n, 0, CachedValueCount);
    std::fill(values, values + n, 0.0f);
    if (IsControllerVariable(cs, name)) return 0;
    VariableRecord* rec = cs.variable(name);
    if (rec == nullptr) {
        plat::userPrompt().messageBox(codeText("Not found variable %s while update init par", name.c_str()),
                                      emissionFatalCaption, plat::MbIconError | plat::MbTopmost);
        return -1;
    }
    if (e.owner == nullptr) return -1;
    Diagram& window = *e.owner;
    constexpr uint32_t nameColour = 0x640000, valueColour = 0xFF0000, background = 0xFFFFE6;
    constexpr int valueColumn = 30;
    // Text on a new line starts at column 0, other text goes to the value column of the current
    // line. The name is printed the first way and an error beside it the second.
    auto show = [&](const std::string& text, uint32_t colour, bool newLine, uint32_t bg) {
        if (cs.sink != nullptr) cs.sink->print(window, text, newLine ? 0 : valueColumn, colour, bg, newLine);
    };
    show(name, nameColour, true, background);
    if (cs.sink != nullptr) cs.sink->link(window, &e, nullptr, nullptr);
    if (!lookupController(cs, name).known()) {
        show("Not exist", PaneRed, false, PaneWhite);
        return ReadNoVariable;
    }
    // A cache filled by a shorter request is not enough: after reading 3 values a request for 5
    // reads all 5 again, while a later request for 2 is served from the cache.
    if (rec->cachedCount < n) {
        ControllerIo* io = window.services.io;
        std::string text;
        const int rc = io != nullptr
                           ? io->readBlockByName(name, std::span<float>(values, static_cast<size_t>(n)), text)
                           : ReadNoVariable;
        // The read may have filled part of `values`, so they are cleared again. The cached count
        // is not touched, and the next call tries the controller anew.
        if (rc != ReadOk) {
            std::fill(values, values + n, 0.0f);
            show(text, PaneRed, false, PaneWhite);
            return rc;
        }
        for (int i = 0; i < n; ++i)
            rec->cache[static_cast<size_t>(i)] = std::bit_cast<uint32_t>(values[i]);
        rec->cachedCount = n;
    } else {
        for (int i = 0; i < n; ++i)
            values[i] = std::bit_cast<float>(rec->cache[static_cast<size_t>(i)]);
    }
    // The check works on the printed text: NaN and infinity both contain an "n", and a finite
    // number printed with %g does not. The list ends at the first such value. `print` is called
    // directly because later values need a new line and the value column together, which `show`
    // cannot give.
    for (int i = 0; i < n; ++i) {
        const std::string text = codeText("%g", static_cast<double>(values[i]));
        if (text.find_first_of("nN") != std::string::npos) {
            values[0] = 0;
            if (cs.sink != nullptr) cs.sink->print(window, text, valueColumn, PaneRed, background, i > 0);
            return ReadPartial;
        }
        if (cs.sink != nullptr) cs.sink->print(window, text, valueColumn, valueColour, background, i > 0);
    }
    return 0;
}

// ---- the default declaration pass ---------------------------------------------------------------
namespace {

// Writes the guard's define once per compile; writeDeclarations clears the done flags when a top
// window starts.
void emissionIncludeGuard(CompileState& cs, const VOBJEL& e, CodeTextBuf& t) {
    const std::string guard = e.row().includeGuard;
    if (guard.empty() || e.type < 0 || e.type >= BlockTypeCount ||
        cs.includeDone[static_cast<size_t>(e.type)])
        return;
    // Blocks of different types may share a guard: it is defined once.
    for (int other = 0; other < BlockTypeCount; ++other)
        if (guard == blockType(other).includeGuard) cs.includeDone[static_cast<size_t>(other)] = true;
    t.appendLine(codeText("#ifndef %s\n", guard.c_str()));
    t.appendLine(codeText("#define %s\n", guard.c_str()));
    t.appendLine("#endif\n");
}

void emissionMissing(const char* format, const std::string& name) {
    plat::userPrompt().messageBox(codeText(format, name.c_str()), emissionFatalCaption,
                                  plat::MbIconError | plat::MbTopmost);
}

// Gives the opening of a declaration macro, such as "def_buf(d32_kestra,". The caller adds the
// name and the closing bracket.
std::string emissionSegmentText(const VariableRecord& rec, const char* what) {
    return std::string(what) + (rec.block40 != 0 ? "(d40_kestra," : "(d32_kestra,");
}

const char* emissionTypeText(const VariableRecord& rec) {
    return rec.floatFlag != 0 ? "_float" : "_int";
}

// The declarations of one block's variables. A variable box writes its
// header line only before its first declaration.
struct EmissionDeclarations {
    // EmitDeclarations fills these fields by position in a brace list, so their order here must
    // stay the same as there.
    CompileState& cs;
    VOBJEL& e;
    CodeTextBuf& t;
    std::string* error;
    WindowCompile& wc;
    const std::string prefix;
    const std::string header;
    bool headerDone;

    // Gives the record its place in its block; false when it is not declared here.
    bool place(VariableRecord& rec, const std::string& name, int64_t n, bool isFloat) {
        // An offset of -1 means not placed yet. A variable used by several blocks is therefore
        // declared by the first one that reaches it, and names without the axis prefix are left
        // alone.
        if (rec.offset != -1 || name.compare(0, prefix.size(), prefix) != 0) return false;
        // The 32-bit and 40-bit variables are counted separately. With the counter at 10 a
        // variable of 4 values gets offset 10 and moves the counter to 14.
        int64_t& counter = rec.block40 != 0 ? wc.next40 : wc.next32;
        rec.offset = static_cast<int32_t>(counter);
        rec.declaringWindow = e.owner;
        counter += n;
        // The flag is only ever lowered: a record already marked as integer stays so even when the
        // block calls it float.
        if (!isFloat) rec.floatFlag = 0;
        return true;
    }

    bool checkName(const std::string& name, const char* format) {
        char bad = 0;
        if (error == nullptr || emissionNameCharsOk(name, name.compare(0, prefix.size(), prefix) == 0, bad))
            return true;
        *error = codeText(format, name.c_str(), bad);
        return false;
    }

    void declare(const std::string& line) {
        if (!headerDone) {
            t.appendLine(header);
            headerDone = true;
        }
        t.appendLine(line);
    }

    // Reserves room without initial values. A 64-word float at offset 12 ends in "64); // _float
    // 12".
    void declareBuffer(const VariableRecord& rec, const std::string& name, int64_t n) {
        declare(codeText("%s%s,%ld); // %s %ld\n", emissionSegmentText(rec, "def_buf").c_str(), name.c_str(),
                         static_cast<long>(n), emissionTypeText(rec), static_cast<long>(rec.offset)));
    }

    // Floats are written with nine decimals and integers cut toward zero, so -2.7 becomes -2.
    std::string paramValues(int k, int64_t n, bool isFloat) const {
        std::string values;
        for (int i = 0; i < n; ++i) {
            if (i > 0) values += ",";
            const double v = e.GetParamValue(k, i);
            values += isFloat ? codeText("%0.9f", v) : codeText("%ld", emissionTruncated(v));
        }
        return values;
    }

    // Empty to go on with the next one, else the pass's result.
    std::optional<int> param(int k) {
        const std::string name = e.GetParamName(k);
        if (IsControllerVariable(cs, name)) return std::nullopt;
        // Comes before `place`, so a rejected name takes no offset.
        if (!checkName(name, "Parameter '%s': character '%c' not allowed here")) return 1;
        VariableRecord* rec = cs.variable(name);
        if (rec == nullptr) {
            emissionMissing("Not found variable %s while create header file", name);
            return 0;
        }
        const int64_t n = rec->valueCount;
        const bool isFloat = e.ParamType(k) == DataFloat;
        if (!place(*rec, name, n, isFloat)) return std::nullopt;
        // Too many values to list one by one, so the variable is declared by its size alone.
        if (n > MaxParamValues) {
            declareBuffer(*rec, name, n);
            return std::nullopt;
        }
        const std::string values = paramValues(k, n, isFloat);
        // The number of values does not bound the text: 1e30 prints as 41 characters, so ten such
        // values with their commas come to 419 and are refused.
        if (values.size() > MaxInitValueText) {
            if (error != nullptr)
                *error = codeText("Parameter '%s': initial values longer than %ld characters", name.c_str(),
                                  static_cast<long>(MaxInitValueText));
            return 1;
        }
        declare(codeText("%s%s,%s); // %s %ld\n", emissionSegmentText(*rec, "init_bufl").c_str(),
                         name.c_str(), values.c_str(), emissionTypeText(*rec),
                         static_cast<long>(rec->offset)));
        return std::nullopt;
    }

    // Empty to go on with the next one, else the pass's result.
    std::optional<int> output(int k) {
        const std::string name = e.GetOutputName(k);
        if (IsControllerVariable(cs, name)) return std::nullopt;
        if (!checkName(name, "Output '%s': character '%c' not allowed here")) return 1;
        VariableRecord* rec = cs.variable(name);
        if (rec == nullptr) {
            emissionMissing("Not found variable %s wile create header file", name);
            return 0;
        }
        // An output's size comes from the block, while a parameter's comes from its record.
        const int64_t n = e.OutputValueCount(k);
        if (!place(*rec, name, n, e.OutputType(k) == DataFloat)) return std::nullopt;
        if (n >= 2) {
            declareBuffer(*rec, name, n);
            return std::nullopt;
        }
        // A variable box starts its output at the first value of its own parameter; other blocks
        // start theirs at zero.
        const double v = e.type == TypeVar ? e.GetParamValue(0, 0) : 0.0;
        declare(codeText("%s%s,%0.6f); // %s %ld\n", emissionSegmentText(*rec, "init_var").c_str(),
                         name.c_str(), v, emissionTypeText(*rec), static_cast<long>(rec->offset)));
        return std::nullopt;
    }
};

} // namespace

int VOBJEL::EmitDeclarations(CompileState& cs, CodeTextBuf& t, std::string* error) {
    const std::string header = codeText("//--- %s --- \n", row().name);
    // A variable box whose variable was already declared elsewhere would otherwise leave a header
    // with nothing under it.
    const bool deferHeader = type == TypeVar;
    if (!deferHeader) t.appendLine(header);
    emissionIncludeGuard(cs, *this, t);
    if (owner == nullptr) return 0;
    EmissionDeclarations d{cs, *this, t, error, compileData(*owner), cs.prefix(), header, !deferHeader};
    // Parameters are placed before outputs, which fixes their offsets in that order. The first
    // result that is not empty ends the block's declarations.
    for (int k = 0; k < std::min(paramCount, MaxParams); ++k)
        if (const std::optional<int> rc = d.param(k)) return *rc;
    for (int k = 0; k < std::min(outputCount, MaxOutputs); ++k)
        if (const std::optional<int> rc = d.output(k)) return *rc;
    return 0;
}
