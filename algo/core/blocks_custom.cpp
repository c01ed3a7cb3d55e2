// Code of the custom assembly and C blocks and of the separator, and the
// check of a C function's declaration against the C block's pins.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "algo/core/block_emit.h"
#include "algo/core/blocks.h"
#include "algo/core/compiler.h"
#include "algo/core/diagram.h"
#include "algo/core/runtime_names.h"
#include "firmware/core/token.h"
#include "platform/sys/last_error.h"
#include "platform/sys/raw_file.h"

namespace {

// Gives the C word for a pin type: DataFloat becomes "float" and every other code becomes "long".
// customBlockType makes the same split for the check, so a new pin type has to be added in both
// places.
std::string customTypeWord(uint8_t type) {
    return type == DataFloat ? "float" : "long";
}

} // namespace

// ---- custom assembly block
// -------------------------------------------------------------------------------
int VCASTUM::EmitDeclarations(CompileState& cs, CodeTextBuf& text, std::string* error) {
    // Parameters are tested before outputs, and the first name that is a controller variable ends
    // the call. The caller may pass a null error pointer; it then learns of the refusal from the
    // return code alone.
    for (int k = 0; k < std::min(paramCount, MaxParams); ++k) {
        const std::string name = GetParamName(k);
        if (!IsControllerVariable(cs, name)) continue;
        if (error != nullptr)
            *error = codeText("Parameter: '%s' should be non system variable", name.c_str());
        return CompileErrorEmit;
    }
    for (int k = 0; k < std::clamp(outputCount, 0, MaxOutputs); ++k) {
        const std::string name = GetOutputName(k);
        if (!IsControllerVariable(cs, name)) continue;
        if (error != nullptr) *error = codeText("Output: '%s' should be non system variable", name.c_str());
        return CompileErrorEmit;
    }
    // The base class declares the names after all of them have passed, so a refused block adds no
    // declaration text here.
    return SimpleRect::EmitDeclarations(cs, text, error);
}

// The routine takes the inputs in R0, R1, ... and its parameters and outputs
// through i3 and i4; it is called with a delayed call, so exactly two
// instructions must follow the call. Each load is measured by a trial load
// (a converting load takes two instructions), and the call goes before the
// first load from which the rest fit the two slots; " nop;" fills a short tail.
int VCASTUM::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& /*error*/) {
    BlockEmitter m(cs, *this, text);
    const std::string name = routine();
    m.header(codeText("//======%s====== \n", m.type().c_str()));
    m.put(codeText(".extern %s;\n", name.c_str()));
    // i3 takes the first name whose segment is 0, i4 the first name of a nonzero segment.
    // Parameters are searched before outputs, so an output fills a pointer just when no parameter
    // lies in that segment. With parameters in segment 1 and an output in segment 0, i4 points to
    // the first parameter and i3 to that output.
    std::string i3, i4;
    for (int k = 0; k < std::clamp(paramCount, 0, MaxParams); ++k) {
        if (ParamSegment(k) == 0 && i3.empty()) i3 = GetParamName(k);
        if (ParamSegment(k) != 0 && i4.empty()) i4 = GetParamName(k);
    }
    for (int k = 0; k < std::clamp(outputCount, 0, MaxOutputs); ++k) {
        if (OutputSegment(k) == 0 && i3.empty()) i3 = GetOutputName(k);
        if (OutputSegment(k) != 0 && i4.empty()) i4 = GetOutputName(k);
    }
    const int inputs = std::clamp(inputCount, 0, MaxInputs);
    // counts[k] is the number of instructions that load Rk takes. The operand names are kept, so
    // the real load below uses the same text that was measured.
    std::array<int, MaxInputs> counts{};
    std::array<std::string, MaxInputs> names;
    for (int k = 0; k < inputs; ++k) {
        names[static_cast<size_t>(k)] = m.in(k);
        // The trial load writes into the real buffer; taking it back to this mark leaves just the
        // count behind.
        const int32_t before = m.mark();
        counts[static_cast<size_t>(k)] = m.load(names[static_cast<size_t>(k)], codeText("R%d", k).c_str());
        m.takeBack(before);
    }
    // The pointer settings are put after the call in any case, so each uses up one of the two
    // slots before a load is considered.
    const int pointers = (i3.empty() ? 0 : 1) + (i4.empty() ? 0 : 1);
    int split = inputs, tail = pointers;
    // Works backwards from the last load. With counts 1, 2, 1 and i3 alone set, tail starts at 1,
    // the last load makes it 2, and the two-instruction load would make it 4, so split stays at 2:
    // R0, R1, call, R2, i3. With counts 1, 2 and i3 set, nothing moves behind the call and one "
    // nop;" follows i3.
    while (split > 0 && tail + counts[static_cast<size_t>(split - 1)] <= 2) {
        --split;
        tail += counts[static_cast<size_t>(split)];
    }
    const std::string call = codeText(" call %s(DB);\n", name.c_str());
    for (int k = 0; k < inputs; ++k) {
        if (k == split) m.put(call);
        m.load(names[static_cast<size_t>(k)], codeText("R%d", k).c_str());
    }
    // The loop above never meets k == split when no load moved behind the call, which includes a
    // block without inputs, so the call is written here.
    if (split == inputs) m.put(call);
    if (!i3.empty()) m.put(codeText(" i3 = %s;\n", i3.c_str()));
    if (!i4.empty()) m.put(codeText(" i4 = %s;\n", i4.c_str()));
    for (int k = tail; k < 2; ++k)
        m.put(" nop;\n");
    return 0;
}

// ---- custom C block
// --------------------------------------------------------------------------------------
std::string VCASTUMC::prototypeText() const {
    // Builds the declaration that checkCPrototype accepts for these pins: output 0 is the return
    // type, then come the inputs, then the other outputs as pointers. A float input by value, a
    // long input by address and two float outputs on routine f give "float f(float in0, long *in1,
    // float *out1)".
    const int inputs = std::clamp(inputCount, 0, MaxInputs), outputs = std::clamp(outputCount, 0, MaxOutputs);
    std::string t = outputs > 0 ? customTypeWord(outTypes[0]) : "void";
    t += codeText(" %s(", routine().c_str());
    std::string list;
    for (int k = 0; k < inputs; ++k)
        list += codeText(passing[static_cast<size_t>(k)] != 0 ? "%s *in%d, " : "%s in%d, ",
                         customTypeWord(inTypes[static_cast<size_t>(k)]).c_str(), k);
    for (int k = 1; k < outputs; ++k)
        list += codeText("%s *out%d, ", customTypeWord(outTypes[static_cast<size_t>(k)]).c_str(), k);
    // Removes the last ", ". A block without pins has an empty list and gives "void f()".
    if (list.size() >= 2) list.resize(list.size() - 2);
    return t + list + ")";
}

namespace {

// customNone stands for any word other than the three known ones. Since customBlockType yields
// just long or float, a parameter of an unknown type fails the comparison.
enum CustomCType : int { customNone = 0, customLong = 1, customFloat = 2, customVoid = 3 };

CustomCType customCType(const char* word) {
    const std::string w = word;
    if (w == "long") return customLong;
    if (w == "float") return customFloat;
    if (w == "void") return customVoid;
    return customNone;
}

// One parsed parameter. Its name is not kept, because parameters are matched to pins by position.
struct CustomCParam {
    CustomCType type = customNone;
    bool pointer = false;
};

// Further parameters are still parsed but not stored, so the count that checkCPrototype compares
// stays at 19 or below.
constexpr int customMaxParams = 19;
constexpr size_t customLineChars = 399;

// The prototype line: the first line (of at most 399 characters) that is
// longer than one character, does not begin with "/", and in which the first
// occurrence of the routine's name is followed by "(" or a blank.
bool customFindPrototype(const std::string& text, const std::string& routine, std::string& line,
                         long& number) {
    // An empty name would be found at the start of any line, so it is refused before the search.
    if (routine.empty()) return false;
    number = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t eol = text.find('\n', pos);
        const size_t lineEnd = eol == std::string::npos ? text.size() : eol + 1;
        // A line over the limit is taken in pieces, and each piece is examined and counted in
        // number on its own. The end lies past pos in every round, so the loop finishes.
        const size_t end = std::min(lineEnd, pos + customLineChars);
        std::string candidate = text.substr(pos, end - pos);
        pos = end;
        ++number;
        // The piece still holds its line end, which lets pos step over it; here it is cut off,
        // along with the carriage return of a CRLF file.
        while (!candidate.empty() && (candidate.back() == '\n' || candidate.back() == '\r'))
            candidate.pop_back();
        if (candidate.size() <= 1 || candidate[0] == '/') continue;
        const size_t at = candidate.find(routine);
        if (at == std::string::npos) continue;
        const size_t after = at + routine.size();
        // The name must have a character after it on the same line. A later occurrence in the line
        // is not tried: for routine "gain", the line "long gain2(long gain )" is passed over
        // because "gain" is first followed by "2".
        if (after < candidate.size() && (candidate[after] == '(' || candidate[after] == ' ')) {
            line = candidate;
            return true;
        }
    }
    return false;
}

// The declaration as read from its line; returnType stays customNone when the line does not begin
// with a word.
struct CustomCPrototype {
    CustomCType returnType = customNone;
    bool returnPointer = false;
    std::vector<CustomCParam> params;
};

// The parameters from token i (just after the opening parenthesis) to the closing one.
std::vector<CustomCParam> customParseParams(TOKEN& tokens, int i) {
    const int count = tokens.count;
    std::vector<CustomCParam> params;
    // Ends at the closing parenthesis or at the last token, so a list that runs on to the next
    // line yields just the parameters of this one. Each path through the body moves i forward.
    while (i < count && !tokens.isOperator(i, ')')) {
        if (tokens.tokens[i].kind != TokenWord) {
            ++i;
            continue;
        }
        CustomCParam p;
        // A type is one word, optionally followed by one star. "long *a, float b" gives a long
        // pointer and a float value, while "const float x" reads as type "const" named "float"
        // plus a second parameter "x", and so does not match the block.
        p.type = customCType(tokens.tokens[i].text);
        ++i;
        if (tokens.isOperator(i, '*')) {
            p.pointer = true;
            ++i;
        }
        bool named = false;
        if (i < count && tokens.tokens[i].kind == TokenWord) {
            named = true;
            ++i;
        }
        // "(void)" declares no parameters.
        if (!(p.type == customVoid && !p.pointer && !named) && params.size() < customMaxParams)
            params.push_back(p);
    }
    return params;
}

CustomCPrototype customParsePrototype(const std::string& line) {
    TOKEN tokens;
    tokens.tokenize(line);
    const int count = tokens.count;
    int i = 0;
    CustomCPrototype proto;
    // The return type is the line's first word, so a declaration that starts with a qualifier gets
    // customNone.
    if (count > 0 && tokens.tokens[0].kind == TokenWord) {
        proto.returnType = customCType(tokens.tokens[0].text);
        i = 1;
        if (tokens.isOperator(i, '*')) {
            proto.returnPointer = true;
            ++i;
        }
    }
    // Skips the routine's name. Without an opening parenthesis i reaches count, and
    // customParseParams then starts beyond the last token and returns an empty list.
    while (i < count && !tokens.isOperator(i, '('))
        ++i;
    proto.params = customParseParams(tokens, i + 1);
    return proto;
}

CustomCType customBlockType(uint8_t t) {
    return t == DataFloat ? customFloat : customLong;
}

// Compares the prototype with the block's pins; each mismatch names the file, line and routine.
struct CustomCCheck {
    // file and name point into strings of the caller and error refers to the caller's string, so
    // the object must not outlive the call that made it.
    const char* file;
    long number;
    const char* name;
    std::string& error;

    // Stores the message and hands back the error code, so that a check can end with a single
    // return statement.
    int fail(std::string text) {
        error = std::move(text);
        return CompileErrorEmit;
    }

    // k counts parameters from 1, as the message shows them. The wanted type comes from
    // customBlockType, which is why two wordings are enough.
    int typeConflict(CustomCType want, long k) {
        return fail(codeText(want == customLong
                                 ? "\"%s\" line %ld: '%s' paramter %ld: conflict long type in object"
                                 : "\"%s\" line %ld: '%s' paramter %ld: conflict float type in object",
                             file, number, name, k));
    }

    // Indexes proto.params without a bounds test and relies on checkCPrototype having compared the
    // counts first. For each input the type is tested before the way of passing; 0 means that all
    // agree.
    int inputs(const CustomCPrototype& proto, const CPrototypeExpect& expect, int inputs) {
        for (int k = 0; k < inputs; ++k) {
            const CustomCParam& p = proto.params[static_cast<size_t>(k)];
            const CustomCType want = customBlockType(expect.inTypes[static_cast<size_t>(k)]);
            if (p.type != want) return typeConflict(want, k + 1);
            const bool byAddress = expect.passing[static_cast<size_t>(k)] != 0;
            if (byAddress && !p.pointer)
                return fail(
                    codeText("\"%s\" line %ld: '%s' paramter %ld is by value, conflict by ref in object",
                             file, number, name, static_cast<long>(k + 1)));
            if (!byAddress && p.pointer)
                return fail(
                    codeText("\"%s\" line %ld: '%s' paramter %ld: is by ref, conflict by value in object",
                             file, number, name, static_cast<long>(k + 1)));
        }
        return 0;
    }

    // The first output is the return value, the others are pointer parameters after the inputs.
    int outputs(const CustomCPrototype& proto, const CPrototypeExpect& expect, int inputs, int outputs) {
        // A returned pointer is refused even when its base type fits. With no outputs this test is
        // skipped, as the caller has already asked for void.
        if (outputs > 0 && (proto.returnType != customBlockType(expect.outTypes[0]) || proto.returnPointer))
            return fail(codeText("\"%s\" line %ld: '%s' mismach in return type", file, number, name));
        for (int j = 1; j < outputs; ++j) {
            // Output 0 takes no parameter, hence the minus 1. With two inputs, output 1 is
            // params[2] and is reported as parameter 3.
            const CustomCParam& p = proto.params[static_cast<size_t>(inputs + j - 1)];
            const CustomCType want = customBlockType(expect.outTypes[static_cast<size_t>(j)]);
            if (p.type != want) return typeConflict(want, inputs + j);
            if (!p.pointer)
                return fail(
                    codeText("\"%s\" line %ld: '%s' paramter %ld is by value, conflict by ref in object",
                             file, number, name, static_cast<long>(inputs + j)));
        }
        return 0;
    }
};

} // namespace

// Finds and parses the declaration, then compares the number of parameters, the void return, the
// inputs and the outputs, stopping at the first mismatch. The count must come first because the
// later steps index the parsed list. The full path appears when the routine is not found; the
// other messages use shownName.
int checkCPrototype(const std::string& text, const std::string& path, const std::string& shownName,
                    const std::string& routine, const CPrototypeExpect& expect, std::string& error) {
    std::string line;
    long number = 0;
    if (!customFindPrototype(text, routine, line, number)) {
        error = codeText("\"%s\" not found '%s'", path.c_str(), routine.c_str());
        return CompileErrorEmit;
    }
    const CustomCPrototype proto = customParsePrototype(line);
    const int inputs = std::clamp(expect.inputs, 0, MaxInputs),
              outputs = std::clamp(expect.outputs, 0, MaxOutputs);
    const int total = inputs + outputs;
    // The first output travels as the return value: three inputs and two outputs make a total of 5
    // but 4 expected parameters.
    const int expected = outputs > 0 ? total - 1 : total;
    CustomCCheck check{shownName.c_str(), number, routine.c_str(), error};
    if (static_cast<int>(proto.params.size()) != expected)
        return check.fail(codeText("\"%s\" line %ld: '%s' has %ld parameters, but in object %ld parameters",
                                   check.file, number, check.name, static_cast<long>(proto.params.size()),
                                   static_cast<long>(expected)));
    if (outputs == 0 && proto.returnType != customVoid)
        return check.fail(
            codeText("\"%s\" line %ld: '%s' should return void ?", check.file, number, check.name));
    if (int rc = check.inputs(proto, expect, inputs); rc != 0) return rc;
    return check.outputs(proto, expect, inputs, outputs);
}

namespace {

// A C source larger than this is not one written for a block.
constexpr size_t CustomCSourceMaxBytes = size_t{16} << 20;

// The source file's path: a relative name lies in the slave's directory.
std::string customSourcePath(const CompileState& cs, const std::string& name) {
    // A leading slash or backslash, or a colon as second character, marks a full path, which is
    // used unchanged. Otherwise the name is appended directly, so slaveDir() has to end with its
    // own separator.
    if (!name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')))
        return name;
    return cs.slaveDir() + name;
}

} // namespace

int checkCPrototypeFile(const std::string& path, const std::string& shownName, const std::string& routine,
                        const CPrototypeExpect& expect, std::string& error) {
    std::string text;
    // Cleared first, so that the reason added to the message below does not come from an earlier
    // failed call.
    plat::setLastError(0);
    if (!plat::readWholeFile(path, text, CustomCSourceMaxBytes)) {
        error = codeText("Fail to open file \"%s\"", path.c_str()) + plat::whyNotRead(plat::lastError());
        return CompileErrorEmit;
    }
    return checkCPrototype(text, path, shownName, routine, expect, error);
}

int VCASTUMC::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) {
    const std::string file = source(), name = routine();
    // The file is registered before any code is written, and a failure there ends the block with
    // the message already set.
    if (int rc = registerCFile(cs, file, &error); rc != 0) return rc;
    BlockEmitter m(cs, *this, text);
    m.header(codeText("//======%s====== \n", m.type().c_str()));
    const int inputs = std::clamp(inputCount, 0, MaxInputs), outputs = std::clamp(outputCount, 0, MaxOutputs);
    // A quiet owner skips reading and checking the source; a block without an owner is checked.
    if (owner == nullptr || !isQuiet(*owner)) {
        const std::string path = customSourcePath(cs, file);
        CPrototypeExpect expect;
        expect.inputs = inputs;
        expect.outputs = outputs;
        expect.inTypes = inTypes;
        expect.passing = passing;
        expect.outTypes = outTypes;
        if (int rc = checkCPrototypeFile(path, file, name, expect, error); rc != 0) return rc;
    }
    const int total = inputs + outputs;
    // Three arguments go in registers, the rest on the stack, plus one word; output 0 is not an
    // argument, hence 4 instead of 3. Four inputs and two outputs give total 6, five arguments,
    // two of them stacked, and frame 3. i6 then lies 3 below the stack's end, and the stacked
    // arguments at offsets 1 and 2 fill its last two words.
    const long frame = outputs > 0 ? std::max(0, total - 4) + 1 : std::max(0, total - 3) + 1;
    m.put(codeText(".extern _%s;\n", name.c_str()));
    m.put(" m5=0; m13=0; m6=1; m14=1; m7=-1; m15=-1;\n");
    // A nonzero length makes i6 and i7 circular within the C stack, so both lengths are cleared
    // again after the call.
    m.put(codeText(" l6 = %s; l7=l6;\n", rtnames::CstkSize));
    m.put(codeText(" b6 = %s; b7=b6;\n", rtnames::Cstack));
    m.put(codeText(" i6 = %s + %s - %ld; i7=%s + %s - %ld - 2;\n", rtnames::Cstack, rtnames::CstkSize, frame,
                   rtnames::Cstack, rtnames::CstkSize, frame));
    static const char* const registers[] = {"r4", "r8", "r12"};
    // c counts arguments while k counts pins; they drift apart by one once output 0 is skipped.
    long c = 0;
    for (int k = 0; k < total; ++k) {
        if (k == inputs) continue; // output 0 is the return value
        const bool isInput = k < inputs;
        const std::string arg = isInput ? m.in(k) : GetOutputName(k - inputs);
        if (int rc = CheckNotState(cs, arg, &error); rc != 0) return rc;
        const char* reg = c < 3 ? registers[c] : "r1";
        // An input by value loads the variable's content through dm(). Inputs by address and the
        // further outputs load the symbol itself, which is the address the C function needs for
        // its pointer.
        if (isInput && passing[static_cast<size_t>(k)] == 0)
            m.put(codeText(" %s = dm(%s);\n", reg, arg.c_str()));
        else
            m.put(codeText(" %s = %s;\n", reg, arg.c_str()));
        // The fourth argument (c = 3) goes to offset 1 and the fifth to offset 2, inside the frame
        // sized above.
        if (c >= 3) m.put(codeText(" dm(%ld,i6)=r1;\n", c - 2));
        ++c;
    }
    // The counter makes the label unique, as the same routine may be called by several blocks of
    // one program.
    const std::string label =
        codeText("%sccallret%ld", cs.prefix().c_str(), static_cast<long>(cs.cCallCounter++));
    // The two instructions after the delayed jump still run before the function starts: one loads
    // the return address, the other stores it below i6. The label stands on the second one,
    // because the C return adds m14, set to 1 above, and so continues behind the store.
    m.put(codeText(" jump _%s(DB);\n", name.c_str()));
    m.put(codeText(" r0 = %s;\n", label.c_str()));
    m.put(codeText("%s:\n", label.c_str()));
    m.put(" dm(-1,i6)=r0;\n");
    // On return r0 holds the function's result, so it is saved before anything else can change it.
    if (outputs > 0) m.put(codeText(" dm(%s)=r0;\n", GetOutputName(0).c_str()));
    const std::string base = cs.prefix() + "acc";
    // i7 served as the C stack pointer, so the generated code's own base addresses are loaded
    // again before the next block.
    m.put(codeText(" i5 = %s + 32;\n", base.c_str()));
    m.put(codeText(" i7 = %s + %ld;\n", base.c_str(), static_cast<long>(cs.ioffs) + 32));
    m.put(" m14=0;l6=0;l7=0;");
    return 0;
}

// ---- separator
// -------------------------------------------------------------------------------------------
int VSEPERATOR::EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) {
    // A section can be started at the top level alone; an owner with an owningGroup is a subblock.
    // The test precedes all output.
    if (owner == nullptr || owner->owningGroup != nullptr) {
        error = "Not alowed seperator  in subblock";
        return CompileErrorEmit;
    }
    BlockEmitter m(cs, *this, text);
    // The previous routine returns here; the section is a routine of its own.
    m.put("\n");
    m.put("RTS;" + std::string(7, ' ') + "//" + std::string(25, '%') + " " + m.type() + " " +
          std::string(26, '%') + "\n");
    m.put("\n");
    // The label gets the program's prefix and is global, so that the section can be called from
    // outside. runVariableName builds the lamp's variable with the same "_run" ending, so the two
    // must change together.
    const std::string section = cs.prefix() + std::string(labelText());
    m.put(codeText(".global %s;\n", section.c_str()));
    m.put(codeText("%s:\n", section.c_str()));
    const std::string run = section + "_run";
    // An empty name tells EmitSetRunFlag that the controller has no run variable for this section.
    EmitSetRunFlag(text, lookupController(cs, run).known() ? run : std::string());
    const WindowCompile& wc = compileData(*owner);
    // Entering at the new label bypasses what earlier sections set up, so the window's i0 and i2
    // lines are written again.
    m.put(wc.i0Line);
    m.put(wc.i2Line);
    return 0;
}

// Stretches the bar over the owner's full height in element coordinates: originY 100 and extentY
// 800 give top -100 and bottom 700.
void VSEPERATOR::spanArea() {
    if (owner == nullptr) return;
    rect.top = -owner->originY;
    rect.bottom = owner->extentY - owner->originY;
}

void VSEPERATOR::Normalize() {
    SimpleRect::Normalize();
    // Comes after the base class, so that the full height replaces whatever top and bottom it
    // leaves.
    spanArea();
    if (!runMonitor) AttachLiveMonitor(runMonitor, SeparatorLampDivider);
}

// The bar fills the height, so vertical movement is dropped.
void VSEPERATOR::MoveBy(int32_t dx, int32_t /*dy*/, int flag, bool dragLines) {
    SimpleRect::MoveBy(dx, 0, flag, dragLines);
}

// Works on a copy, as the method is const, and gives the full height even if spanArea has not run
// since the view changed.
DiagRect VSEPERATOR::GetExtent(bool /*withLinks*/) const {
    DiagRect r = GetRect();
    if (owner != nullptr) {
        r.top = -owner->originY;
        r.bottom = owner->extentY - owner->originY;
    }
    return r;
}

// The lamp stands 2 pixels to the right of the bar, outside its rectangle.
DiagRect VSEPERATOR::lampRect() const {
    return {rect.right + 2, rect.top + 2, rect.right + 2 + SeparatorLampSize,
            rect.top + 2 + SeparatorLampSize};
}

// A separator without a label has no run variable. With axis prefix "A_" and label "Home" the name
// is "A_Home_run"; without an owner or io service the prefix is empty.
std::string VSEPERATOR::runVariableName() const {
    const std::string own(labelText());
    if (own.empty()) return {};
    const std::string prefix =
        owner != nullptr && owner->services.io != nullptr ? owner->services.io->axisPrefix() : "";
    return prefix + own + "_run";
}

void VSEPERATOR::DrawBody(Canvas& dc, bool overlayOnly) {
    // Repeated at each drawing, since the owner's origin or extent may have changed.
    spanArea();
    if (overlayOnly) {
        SimpleRect::DrawBody(dc, true);
        return;
    }
    fillColour = row().colour;
    SimpleRect::DrawBody(dc, false);
    dc.setPen(SeparatorStrokeColour, 1, PenStyle::Solid);
    for (int32_t y = rect.top + SeparatorStrokeStep; y < rect.bottom; y += SeparatorStrokeStep) {
        const DiagPoint stroke[] = {{rect.left, y}, {rect.right - 1, y + 4}};
        dc.polyline(stroke);
    }
    if (lampState >= 0 && lampState < static_cast<int32_t>(SeparatorLampBitmaps.size()))
        dc.bitmap(SeparatorLampBitmaps[static_cast<size_t>(lampState)], lampRect());
}

// Keeps to one window per separator: a second request raises the open one.
void VSEPERATOR::OpenProperties(const std::string& windowClass) {
    if (propWindow) {
        propWindow->restoreAndRaise();
        return;
    }
    if (owner == nullptr || owner->services.propertyWindows == nullptr) return;
    // Half-way down the editor's client area (element coordinates are the view's).
    const int32_t middle = (owner->viewHeight > 0 ? owner->viewHeight : owner->screenHeight) / 2;
    const DiagRect where{rect.left, middle, rect.left + 400, middle + 300};
    propWindow = owner->services.propertyWindows->open(*this, windowClass, where);
}

void VSEPERATOR::BindVariables() {
    SimpleRect::BindVariables();
    const std::string name = runVariableName();
    // Binds again just when the name has changed, and hides the lamp until the new variable gives
    // a reading.
    if (runMonitor && name != runVariable) {
        runMonitor->bind(name);
        lampState = -1;
    }
    runVariable = name;
}

// Applied properties may include the label, from which the variable's name is made.
void VSEPERATOR::OnPropertiesApplied() {
    SimpleRect::OnPropertiesApplied();
    BindVariables();
}

// A running section (any value but 0, not-a-number included) blinks between
// the two running pictures at the monitor's pace; 0 shows the idle picture;
// no reading hides the lamp.
void VSEPERATOR::UpdateLive() {
    double v = 0;
    int32_t now = -1;
    // With the value 5 the state runs -1, 1, 2, 1, 2 on successive calls. A steady 0 leaves it at
    // 0, and the test below then saves the redraw.
    if (runMonitor && runMonitor->reading(v)) now = v != 0.0 || std::isnan(v) ? (lampState == 1 ? 2 : 1) : 0;
    if (now == lampState) return;
    lampState = now;
    if (owner != nullptr && owner->services.hooks != nullptr) owner->services.hooks->redraw(*owner, this);
}
