// The statement compiler's statements: the directives (include, task and the
// declarations), labels, the dispatch of a statement by its first word, the
// keyword statements with one handler per keyword or group, the blocks, and
// the procedure headers and calls.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kslc/core/ksl_compile_internal.h"

namespace {

// Names of exactly 17 and 24 characters still pass, since the length tests use '>'. The include
// depth is tested with '>=', so an include is refused once 19 entries are stacked.
constexpr size_t KslMaxVarName = 17;
constexpr size_t KslMaxProcName = 24;
constexpr int KslMaxIncludeDepth = 19;

// A name of letters, digits and '_' that does not begin with a digit.
bool compileIsKslName(std::string_view s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool compileEqualNoCase(std::string_view a, std::string_view b) {
    // The four-iterator form of std::equal also compares the lengths, so "_RO" does not match
    // "_ROX".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Where each statement keyword may stand.
struct KslKeyword {
    const char* name;
    // False makes statement() refuse the keyword with code 41 when it follows a single-line if.
    bool inlineAllowed;
};
// Each name here needs an entry in the handler table of keywordStatement; without one the
// statement would be recognised and then end in code 6.
constexpr KslKeyword KslKeywords[] = {
    {"unlock", true},    {"lock", true},        {"wait", false},    {"sleep", true},     {"kill", true},
    {"closelink", true}, {"proc", false},       {"goto", true},     {"call", true},      {"ret", true},
    {"if", false},       {"till", false},       {"while", false},   {"end", false},      {"else", false},
    {"loop", false},     {"halt", true},        {"run", true},      {"prints", true},    {"printl", true},
    {"retprintl", true}, {"event", true},       {"retevent", true}, {"stop", true},      {"cont", true},
    {"setoff", true},    {"seton", true},       {"toggle", true},   {"load", true},      {"save", true},
    {"loadflash", true}, {"saveflash", true},   {"exitproc", true}, {"intrpmake", true}, {"intrpoff", true},
    {"intrpon", true},   {"intrpremove", true},
};

// Exact, case-sensitive search. The pointer goes into the static table, so it stays valid.
const KslKeyword* compileKeyword(std::string_view w) {
    for (const auto& k : KslKeywords)
        if (w == k.name) return &k;
    return nullptr;
}

} // namespace

// ---- directives and declarations ----------------------------------------------------------------

int KslStatementCompiler::directive() {
    // Token 1 names the directive. Include is handled before the test of c.slave, so it also works
    // while c.slave is negative; task and the declarations do not.
    const std::string& d = word(1);
    if (d == "include") {
        if (!isOp(2, '"') || !isWord(3) || !isOp(4, '"')) return fail(62);
        if (n() != 5) return fail(50);
        if (static_cast<int>(includeStack.size()) >= KslMaxIncludeDepth) {
            // Too deep an include also sets stop, besides returning its code.
            stop = true;
            return fail(51);
        }
        includeStack.push_back({c.currentLine, c.currentFile, c.blocks.size()});
        c.currentFile = nextFile++;
        c.currentLine = 0;
        c.listLine("  ...............  FILE: " + word(3) + " (" + std::to_string(c.currentFile) +
                   ")..............");
        return 0;
    }
    if (c.slave < 0) {
        if (d == "slavemode") return fail(10003, "slavemode");
        return fail(106);
    }
    if (d == "slavemode") return fail(10003, "slavemode");
    if (d == "task") {
        if (!isOp(2, '/')) return fail(26);
        long long task = 0;
        if (n() != 4 || !compileParseInteger(word(3), task)) return fail(27);
        // The clamp comes before the cast because the cast alone could turn 4294967297 into 1.
        // With it, such a number reaches defineTask as 1000.
        return c.defineTask(static_cast<int>(std::clamp<long long>(task, -1, 1000)));
    }
    if (d == "short") return declaration(KslType::Short);
    if (d == "long") return declaration(KslType::Long);
    if (d == "float") return declaration(KslType::Float);
    if (d == "long64") return declaration(KslType::Long64);
    if (d == "float64") return declaration(KslType::Float64);
    return fail(25, d);
}

// The "_RO" and "_LP(lo, hi)" marks before the names.
int KslStatementCompiler::declarationMarks(size_t& i, KslDeclMarks& m) {
    // Marks may come in either order and may repeat; a later "_LP" replaces the limits of an
    // earlier one. The loop ends at the first token that is no mark, which is also the normal case
    // without marks.
    for (;;) {
        if (isWord(i) && compileEqualNoCase(word(i), "_RO")) {
            m.readOnly = true;
            ++i;
        } else if (isWord(i) && compileEqualNoCase(word(i), "_LP")) {
            ++i;
            KslOperandInfo a, b;
            if (!isOp(i, '(')) return fail(513);
            ++i;
            // Whatever code parseConstant returns, the caller gets 513 for a malformed "_LP".
            if (parseConstant(i, a) || !isOp(i, ',')) return fail(513);
            ++i;
            if (parseConstant(i, b) || !isOp(i, ')')) return fail(513);
            ++i;
            // The limits must rise strictly, so equal ones are refused. They are compared as
            // doubles, before the narrowing to float.
            if (!(a.op.value < b.op.value)) return fail(514);
            m.levelProtected = true;
            m.lo = static_cast<float>(a.op.value);
            m.hi = static_cast<float>(b.op.value);
        } else {
            return 0;
        }
    }
}

// One declared name with its '*' and its length: a local in a procedure, else a variable.
int KslStatementCompiler::declareName(KslType type, size_t& i, const KslDeclMarks& m) {
    bool pointer = false;
    if (isOp(i, '*')) {
        pointer = true;
        ++i;
        // Only long and float may be pointers.
        if (type != KslType::Long && type != KslType::Float) return fail(425);
    }
    if (!isWord(i)) return fail(33);
    const std::string name = word(i++);
    uint32_t length = 1;
    if (isOp(i, '[')) {
        long long len = 0;
        // The length is a plain integer from 1 to 0xFFFFFF, so "x[0]" gives code 47. Without
        // brackets the length stays 1.
        if (!isWord(i + 1) || !compileParseInteger(word(i + 1), len) || len <= 0 || len > 0xFFFFFF ||
            !isOp(i + 2, ']'))
            return fail(47);
        length = static_cast<uint32_t>(len);
        i += 3;
    }
    if (name.size() > KslMaxVarName) return fail(31);
    if (!compileIsKslName(name)) return fail(32, name);
    // Names of system variables are closed to locals and variables alike.
    if (systemVarIndex(name.c_str()) >= 0) return fail(37, name);
    // A local returns here, so the clash with a state name below is tested for variables only.
    if (c.inProcedure) return c.declareLocal(name, type == KslType::Float, length, pointer);
    if (c.db && c.db->lookupState(name, std::max(c.slave, 0)) >= 0) return fail(86, name);
    if (int e = c.declareVariable(name, type, length, m.readOnly, m.levelProtected, m.lo, m.hi)) return e;
    if (pointer) {
        // declareVariable takes no pointer flag, so the bit is added to the finished record, found
        // again by name.
        for (auto& v : c.variables)
            if (name == v.name) v.address |= KslPointerBit;
    }
    return 0;
}

// Compiles a comma-separated list of names that share one type and one set of marks. A failing
// name ends the list, but the names before it stay declared.
int KslStatementCompiler::declaration(KslType type) {
    size_t i = 2;
    KslDeclMarks marks;
    if (int e = declarationMarks(i, marks)) return e;
    const bool is64 = type == KslType::Long64 || type == KslType::Float64;
    if (is64 && !c.wideModel) return fail(525);
    // Locals are limited to long and float without marks; each violation has its own code.
    if (c.inProcedure && (type != KslType::Long && type != KslType::Float)) return fail(404);
    if (c.inProcedure && marks.readOnly) return fail(511);
    if (c.inProcedure && marks.levelProtected) return fail(512);
    if (i >= n()) return fail(30);
    for (;;) {
        if (int e = declareName(type, i, marks)) return e;
        if (i >= n()) return 0;
        if (!isOp(i, ',')) return fail(63);
        // After a ',' another name must follow: "x," goes round once more and declareName reports
        // 33.
        ++i;
    }
}

// Accepts a line of exactly one word token. Inside a procedure a leading '_' is refused, and the
// name is listed before defineLabel can fail.
int KslStatementCompiler::label() {
    if (t.size() != 1 || t[0].op) return fail(21);
    const std::string& name = t[0].text;
    if (c.inProcedure && name[0] == '_') return fail(407, name);
    c.listLine(name + ":  ");
    const int e = c.defineLabel(name);
    // Code 20 from defineLabel also sets stop; the other codes do not.
    if (e == 20) stop = true;
    return e;
}

// ---- statements ---------------------------------------------------------------------------------

int KslStatementCompiler::statement(size_t i, bool afterIf) {
    // An empty statement is accepted and emits nothing.
    if (i >= n()) return 0;
    if (isWord(i)) {
        // Keywords are tested first, so a variable named like one cannot begin an assignment.
        if (const KslKeyword* k = compileKeyword(word(i))) {
            if (afterIf && !k->inlineAllowed) return fail(41, k->name);
            return keywordStatement(k->name, i);
        }
        // A name followed by '(' is a call whether or not a procedure of that name is known.
        if (isOp(i + 1, '(')) return procedureCall(i);
        // A name is a state only when no local or variable hides it and no '^' follows. "name^n"
        // goes on to assignment().
        if (c.findLocal(word(i)) == nullptr && c.findVariable(word(i)) == nullptr && c.db &&
            c.db->lookupState(word(i), std::max(c.slave, 0)) >= 0 && !isOp(i + 1, '^')) {
            if (afterIf) return fail(87);
            return stateAssignment(i);
        }
    } else if (isOp(i, '<')) {
        if (afterIf) return fail(87);
        return stateAssignment(i);
    }
    return assignment(i);
}

// Shared by the keywords that take one operand and nothing after it. The operand must be this
// slave's own, not a float, and a pointer only when it is dereferenced with '*'.
int KslStatementCompiler::simpleOperandStatement(uint32_t opcode, size_t i, bool constantAllowed) {
    KslOperandInfo a;
    if (int e = parseOperand(i, a)) return e;
    if (i != n()) return fail(14);
    if (a.op.constant && !constantAllowed) return fail(302);
    if (a.op.slave >= 0) return fail(16);
    if (a.op.isFloat()) return fail(78);
    if (a.pointerVar && !(a.op.word & KslDereference)) return fail(79);
    c.emitOperandStatement(opcode, a.op);
    return 0;
}

// Parses the state place and picks the emitter by via: the variable's operand for '<' name '>',
// the number otherwise.
int KslStatementCompiler::setState(int kind, size_t i) {
    uint32_t s = 0;
    bool via = false;
    KslOperandInfo v;
    if (int e = stateOf(i, s, via, v)) return e;
    if (i != n()) return fail(14);
    if (via)
        c.emitSetStateOf(kind, v.op);
    else
        c.emitSetState(kind, s);
    return 0;
}

// Handles three forms: "run <variable> task", "run name task" and "run name^slave task". In each
// the task is one operand and must end the statement.
int KslStatementCompiler::run(size_t i) {
    KslOperandInfo task;
    if (isOp(i, '<')) {
        uint32_t s = 0;
        bool via = false;
        KslOperandInfo v;
        // The '<' was seen above, so stateOf takes its variable branch and v is the part to use.
        if (int e = stateOf(i, s, via, v)) return e;
        if (int e = parseOperand(i, task)) return e;
        if (i != n()) return fail(14);
        c.emitRunOf(v.op, task.op);
        return 0;
    }
    if (!isWord(i)) return fail(14);
    const std::string name = word(i++);
    if (isOp(i, '^')) {
        if (c.slave != 0) return fail(100);
        int s = 0;
        if (int e = parseSlaveNumber(i + 1, s)) return e;
        i += 2;
        // The slave is checked before the task is parsed, so a bad slave is reported first.
        if (c.db && c.db->isBadSlave(s)) return fail(351, {}, 0, s);
        if (int e = parseOperand(i, task)) return e;
        if (i != n()) return fail(14);
        // "name^0" falls through to the same emitter as a plain name.
        if (s != 0) return c.emitRunRemote(s, name, task.op);
    } else {
        if (int e = parseOperand(i, task)) return e;
        if (i != n()) return fail(14);
    }
    c.emitRun(name, task.op);
    return 0;
}

// Serves four keywords. They need version 7 or later and a declared variable "intrp_table"; both
// are tested before the operands are read.
int KslStatementCompiler::interrupt(const std::string& key, size_t i) {
    if (c.version < 7) return fail(520, key, 7, c.version);
    if (!c.findVariable("intrp_table")) return fail(524, key);
    if (key == "intrpmake") {
        bool inverted = false;
        if (isOp(i, '~')) {
            inverted = true;
            ++i;
        }
        // With '<' ruled out, stateOf can only give a fixed state, so s is valid below without a
        // look at via.
        if (isOp(i, '<')) return fail(14);
        uint32_t s = 0;
        bool via = false;
        KslOperandInfo v;
        if (int e = stateOf(i, s, via, v)) return e;
        // One word must remain after the state, and it must be the last token.
        if (!isWord(i) || i + 1 != n()) return fail(14);
        c.emitInterruptMake(s, inverted, word(i));
        return 0;
    }
    // keywordStatement sends only four keys here and intrpmake has returned, so the last value
    // belongs to intrpremove.
    const uint32_t opcode = key == "intrpoff" ? 0x854 : key == "intrpon" ? 0x855 : 0x954;
    uint32_t s = 0;
    bool via = false;
    KslOperandInfo v;
    if (int e = stateOf(i, s, via, v)) return e;
    if (i != n()) return fail(14);
    if (via)
        c.emitInterruptOf(opcode, v.op);
    else
        c.emitInterrupt(opcode, s);
    return 0;
}

// Compiles to an assignment to an element of the variable "tmask": "stop 3" copies -1 into element
// 3 and "cont 3" copies 1. No opcode of its own is needed.
int KslStatementCompiler::stopCont(bool stopIt, size_t i) {
    const XnrVariable* tmask = c.findVariable("tmask");
    if (!tmask) return fail(9, "tmask");
    KslOperandInfo d;
    d.op = KslOperand::variable(tmask->address, std::max<int>(tmask->stride, 1));
    d.variable = true;
    if (isWord(i) && std::isdigit(static_cast<unsigned char>(word(i)[0]))) {
        long long k = 0;
        if (!compileParseInteger(word(i), k)) return fail(14);
        // Like parseIndex, refuses a number too large for a literal, including one the parser
        // saturated.
        if (k > KslMaxLiteral) return fail(526, word(i));
        d.op.indexAt(k);
        ++i;
    } else {
        KslOperandInfo index;
        if (int e = parseOperand(i, index, 9)) return e;
        // The index must be a plain variable: constants such as sizeof and names with their own
        // '[' are refused.
        if (!index.variable || index.indexed) return fail(14);
        if (index.op.isFloat()) return fail(76, index.name);
        d.op.indexBy(index.op.word);
    }
    if (i != n()) return fail(14);
    const KslOperand value = KslOperand::number(stopIt ? -1 : 1);
    return c.emitAssignment(KslAssignCopy, d.op, value);
}

// Parses up to two '/' headers, the quoted format and the items, collecting everything before
// emitPrint is called. A syntax error therefore returns without emitting the statement.
int KslStatementCompiler::print(uint32_t opcode, size_t i) {
    uint32_t header[2] = {0, 0};
    for (int k = 0; k < 2 && isOp(i, '/'); ++k) {
        const std::string& h = word(i + 1);
        char* end = nullptr;
        // Headers are hexadecimal without a prefix, so "/10" means 16. A header that is left out
        // stays 0.
        const unsigned long v = std::strtoul(h.c_str(), &end, 16);
        if (h.empty() || !end || *end != 0) return fail(14);
        // Where unsigned long has 64 bits a longer header gets this far, and the cast below would
        // cut off its upper bits.
        if (v > 0xFFFFFFFFul) return fail(526, h);
        header[k] = static_cast<uint32_t>(v);
        i += 2;
    }
    if (!isOp(i, '(')) return fail(38);
    ++i;
    if (!isOp(i, '"') || !isWord(i + 1) || !isOp(i + 2, '"')) return fail(62);
    const std::string format = word(i + 1);
    i += 3;
    std::vector<COMFILE::PrintItem> items;
    while (isOp(i, ',')) {
        ++i;
        COMFILE::PrintItem item;
        if (isOp(i, '<')) {
            uint32_t s = 0;
            bool via = false;
            KslOperandInfo v;
            if (int e = stateOf(i, s, via, v)) return e;
            // Kind 2 is a state named through a variable and kind 1 a fixed state; other variables
            // keep the item's default kind.
            item.kind = 2;
            // Only the variable is stored: a '<' item has no state number, so s is not used.
            item.op = v.op;
        } else if (isWord(i) && !c.findLocal(word(i)) && !c.findVariable(word(i)) && !isOp(i + 1, '^') &&
                   c.db && c.db->lookupState(word(i), std::max(c.slave, 0)) >= 0) {
            item.kind = 1;
            // The same rule as in statement(): a name is read as a state only if no local or
            // variable has it.
            item.state = static_cast<uint32_t>(c.db->lookupState(word(i), std::max(c.slave, 0)));
            ++i;
        } else {
            KslOperandInfo v;
            if (int e = parseOperand(i, v, 60)) return e;
            // Constants are refused as items; another slave's variable gets code 16.
            if (!v.variable) return fail(14);
            if (v.op.slave >= 0) return fail(16);
            item.op = v.op;
        }
        items.push_back(item);
    }
    if (!isOp(i, ')')) return fail(40);
    if (i + 1 != n()) return fail(14);
    const int e = c.emitPrint(opcode, format, items, header[0], header[1]);
    // Code 109 from this emitter sets stop, as it does in kwEvent and kwLoadSave.
    if (e == 109) stop = true;
    return e;
}

// Counts the open blocks of kind 3, the loops. ret, exitproc and call test it to refuse standing
// inside one, and blockEnd derives the loop's letter from it.
uint32_t KslStatementCompiler::loopLetterCount() const {
    return static_cast<uint32_t>(
        std::count_if(c.blocks.begin(), c.blocks.end(), [](const COMFILE::Block& b) { return b.kind == 3; }));
}

// Appends a record for a closed loop's hidden local. A full list is reported with 417, but since
// nothing is returned, blockEnd still returns the code of endBlock.
void KslStatementCompiler::addHiddenLocal(const std::string& name, int frameIndex, int firstIndex) {
    if (c.programLocals.size() >= static_cast<size_t>(KslMaxProgramLocals)) {
        fail(417);
        return;
    }
    KslLocalRecord r;
    r.name = name;
    // The offset is the word size times the frame index, with the bits 0x44000000 added: word size
    // 4 and index 3 give 0x4400000C.
    r.address = static_cast<uint32_t>(c.localWordSize * frameIndex) | 0x44000000u;
    r.flags = 0;
    r.length = 1;
    r.firstIndex = firstIndex;
    // blockEnd calls this after endBlock, so the range ends after the code that closes the loop.
    r.lastIndex = c.codeIndex;
    c.programLocals.push_back(r);
}

// Closes the innermost block. A procedure, kind 4, takes its own path and returns -1; the others
// go through endBlock.
int KslStatementCompiler::blockEnd() {
    if (c.blocks.empty()) return fail(44);
    // A copy, so that kind, hidden and extra can still be read after endBlock.
    const COMFILE::Block b = c.blocks.back();
    if (b.kind == 4) {
        // The jumps are resolved while the procedure's labels still exist; clearing the lists
        // first would leave nothing to resolve them against.
        c.resolveJumps(true);
        // Reports each local that resolveOperandName never marked as referenced, while c.locals
        // still belongs to this procedure.
        for (const auto& l : c.locals)
            if (!(l.flags & 1)) c.reportError(10001, 0, 0, l.name);
        // endProcedure emits the return and closes the statement itself.
        c.procJumps.clear();
        c.procLabels.clear();
        c.endProcedure();
        return -1;
    }
    // Counted before endBlock, while this loop is still open: a single loop gives 0 and the letter
    // A, one nested in it gives 1 and the letter B.
    const int loopLetter = static_cast<int>(loopLetterCount()) - 1;
    const int e = c.endBlock();
    if (e == 0 && b.kind == 3) {
        std::string name = "__loop_";
        name += static_cast<char>('A' + std::max(loopLetter, 0));
        addHiddenLocal(name, b.hidden, b.extra);
    }
    return e;
}
// ---- procedures --------------------------------------------------------------------------------------

// One parameter: its type, '*' and name.
int KslStatementCompiler::procedureParam(size_t& i, KslParam& p) {
    if (!isWord(i)) return headerFail(14);
    const std::string type = word(i++);
    // Two tests keep the errors apart: a word that is no type gives 410, a known type not allowed
    // for parameters gives 404.
    if (type != "short" && type != "long" && type != "float" && type != "long64" && type != "float64")
        return headerFail(410, type);
    if (type != "long" && type != "float") return headerFail(404);
    if (isOp(i, '*')) {
        p.pointer = true;
        ++i;
    }
    if (!isWord(i)) return headerFail(14);
    p.name = word(i++);
    // The same name rules as in declareName, since a body declares its parameters as locals.
    if (p.name.size() > KslMaxVarName) return headerFail(31);
    if (!compileIsKslName(p.name)) return headerFail(32, p.name);
    if (systemVarIndex(p.name.c_str()) >= 0) return headerFail(37, p.name);
    p.isFloat = type == "float";
    return 0;
}

// The parameter list; i after its '(', left at its ')'.
int KslStatementCompiler::procedureParams(size_t& i, std::vector<KslParam>& params) {
    // An empty list is valid and leaves i at the ')', where a filled list ends too.
    if (isOp(i, ')')) return 0;
    for (;;) {
        KslParam p;
        if (int e = procedureParam(i, p)) return e;
        // Tested after the parameter is parsed but before it is stored, so exactly maxParams are
        // accepted and the next one sets stop.
        if (static_cast<int>(params.size()) >= c.maxParams) {
            stop = true;
            return fail(411, {}, c.maxParams);
        }
        params.push_back(p);
        if (isOp(i, ')')) return 0;
        if (!isOp(i, ',')) return headerFail(40);
        ++i;
    }
}

// A body after its prototype must match it.
int KslStatementCompiler::checkPrototype(const std::string& name, const std::vector<KslParam>& params) {
    const auto existing = std::find_if(c.procedures.begin(), c.procedures.end(),
                                       [&](const KslProcedureRecord& r) { return r.name == name; });
    // A name with no record, or whose record already has a body, passes here and goes on to
    // declareProcedure.
    if (existing == c.procedures.end() || !existing->noBody) return 0;
    const int count = static_cast<int>(params.size());
    // The counts are compared first, so that the loop below reads only parameters both sides have.
    // Its errors carry the position counted from 1.
    if (count < existing->params) return fail(420, name);
    if (count > existing->params) return fail(421, name);
    for (int k = 0; k < count; ++k) {
        const KslParam& p = params[static_cast<size_t>(k)];
        if (existing->paramPointers[static_cast<size_t>(k)] != p.pointer) return fail(424, name, k + 1);
        // Types are stored as 2 for float and 1 for long, the values recordParams writes.
        if (existing->paramTypes[static_cast<size_t>(k)] != (p.isFloat ? 2 : 1))
            return fail(422, name, k + 1);
    }
    return 0;
}

// The parameters into the procedure's record; a body declares them as its locals.
int KslStatementCompiler::recordParams(const std::string& name, const std::vector<KslParam>& params,
                                       bool body) {
    // Finds the record by name, so it has to run after declareProcedure. Prototypes are recorded
    // too, since later calls and the body are checked against them.
    for (auto& r : c.procedures) {
        if (r.name != name) continue;
        r.params = static_cast<int>(params.size());
        for (size_t k = 0; k < params.size() && k < r.paramTypes.size(); ++k) {
            r.paramTypes[k] = params[k].isFloat ? 2 : 1;
            r.paramPointers[k] = params[k].pointer;
        }
    }
    if (body) {
        // Declared in the order of the list, each with length 1; the first failure ends the
        // declaration.
        for (const auto& p : params)
            if (int e = c.declareLocal(p.name, p.isFloat, 1, p.pointer)) return e;
    }
    return 0;
}

// Parses name, parameters and an optional "do". A header is refused while a block or procedure is
// open, so procedures cannot nest.
int KslStatementCompiler::procedureHeader(size_t i) {
    if (!c.blocks.empty() || c.inProcedure) return headerFail(403);
    if (!isWord(i)) return headerFail(14);
    const std::string name = word(i++);
    if (name.size() > KslMaxProcName) return headerFail(52);
    if (!compileIsKslName(name)) return headerFail(32, name);
    if (!isOp(i, '(')) return headerFail(38);
    ++i;
    std::vector<KslParam> params;
    if (int e = procedureParams(i, params)) return e;
    // procedureParams returns 0 only at a ')', so this step needs no check.
    ++i; // ')'
    // A final "do" opens a body and nothing after the ')' makes a prototype; other text gives 402.
    const bool body = isWord(i, "do") && i + 1 == n();
    if (!body && i != n()) return headerFail(402);
    if (body) {
        // Checked before declareProcedure, so a body that disagrees with its prototype returns
        // before that call changes anything.
        if (int e = checkPrototype(name, params)) return e;
    }
    if (int e = c.declareProcedure(name, static_cast<int>(params.size()), body)) {
        // Failing to declare the procedure sets stop too, unlike a mismatch with the prototype.
        stop = true;
        return e;
    }
    return recordParams(name, params, body);
}

// Called by statement() with i at the name and a '(' known to follow, hence the step of 2. The
// arguments are parsed completely before a record is looked up.
int KslStatementCompiler::procedureCall(size_t i) {
    const std::string name = word(i);
    i += 2;
    std::vector<KslOperand> args;
    // Kept beside args because the pointer check below needs pointerVar, which the bare operand
    // lacks.
    std::vector<KslOperandInfo> infos;
    if (!isOp(i, ')')) {
        for (;;) {
            KslOperandInfo a;
            if (int e = parseOperand(i, a)) return e;
            if (a.op.slave >= 0) return fail(16);
            args.push_back(a.op);
            infos.push_back(a);
            if (isOp(i, ')')) break;
            // The end of the statement inside the list means a missing ')', code 40; another token
            // in place of the ',' gives 63.
            if (i >= n()) return fail(40);
            if (!isOp(i, ',')) return fail(63);
            ++i;
        }
    }
    if (i + 1 != n()) return fail(14);
    const auto p = std::find_if(c.procedures.begin(), c.procedures.end(),
                                [&](const KslProcedureRecord& r) { return r.name == name; });
    // A name without a record is no error here: its arguments go to emitCall without these checks.
    if (p != c.procedures.end()) {
        const int count = static_cast<int>(args.size());
        if (count < p->params) return fail(420, name);
        if (count > p->params) return fail(421, name);
        for (int k = 0; k < count; ++k) {
            const KslOperandInfo& a = infos[static_cast<size_t>(k)];
            // An argument counts as a pointer if it is "&x" or a pointer variable without '*'. For
            // a pointer p, "p" fits a pointer parameter and "*p" a value parameter. Long and float
            // are not compared.
            const bool pointerKind = !a.op.constant && !(a.op.word & KslDereference) &&
                                     ((a.op.word & KslAddressOf) || a.pointerVar);
            if (pointerKind != p->paramPointers[static_cast<size_t>(k)]) return fail(424, name, k + 1);
        }
    }
    return c.emitCall(name, args);
}

// A keyword standing alone: one word.
int KslStatementCompiler::emitAlone(size_t i, uint32_t word) {
    if (i != n()) return fail(14);
    c.emit(word);
    return 0;
}

// Keywords that are a complete statement in one code word. The last return is reached only if
// keywordStatement lists a key that is not in this table.
int KslStatementCompiler::kwAlone(const std::string& key, size_t i) {
    static constexpr std::pair<std::string_view, uint32_t> words[] = {
        {"unlock", 0x0DC}, {"lock", 0x4DC}, {"halt", 0xFC}, {"loadflash", 0xEC}};
    for (const auto& [name, w] : words)
        if (key == name) return emitAlone(i, w);
    return fail(6, key);
}

// Looks up the opcode and whether a constant is allowed, then leaves the rest to
// simpleOperandStatement. closelink is the one keyword here that insists on a variable.
int KslStatementCompiler::kwOperand(const std::string& key, size_t i) {
    static constexpr struct {
        std::string_view name;
        uint32_t opcode;
        bool constantAllowed;
    } statements[] = {
        {"wait", 0x5C, true}, {"sleep", 0x64, true}, {"kill", 0x68, true}, {"closelink", 0xCC, false}};
    for (const auto& s : statements)
        if (key == s.name) return simpleOperandStatement(s.opcode, i, s.constantAllowed);
    return fail(6, key);
}

// Refused inside a procedure, where exitproc takes its place, and inside an open loop. Open if and
// while blocks do not matter.
int KslStatementCompiler::kwRet(const std::string&, size_t i) {
    if (c.inProcedure) return fail(409);
    if (loopLetterCount() > 0) return fail(416);
    return emitAlone(i, 0x88);
}

// The counterpart of kwRet: valid only in a procedure, with the same rule about loops.
int KslStatementCompiler::kwExitProc(const std::string&, size_t i) {
    if (!c.inProcedure) return fail(431);
    if (loopLetterCount() > 0) return fail(430);
    return emitAlone(i, 0xE4);
}

// Takes exactly one label name and, like ret, is refused in procedures and in open loops.
int KslStatementCompiler::kwCall(const std::string&, size_t i) {
    if (c.inProcedure) return fail(408);
    if (loopLetterCount() > 0) return fail(415);
    if (!isWord(i) || i + 1 != n()) return fail(14);
    c.emitJump(0x84, word(i));
    return 0;
}

// goto label, or goto label '[' index ']'.
int KslStatementCompiler::kwGoto(const std::string&, size_t i) {
    if (!isWord(i)) return fail(14);
    const std::string target = word(i++);
    // Without an index a plain jump, 0x80, is enough; the indexed form below uses 0x7C.
    if (i == n()) {
        c.emitJump(0x80, target);
        return 0;
    }
    if (!isOp(i, '[')) return fail(14);
    ++i;
    KslOperandInfo x;
    if (int e = parseOperand(i, x)) return e;
    if (!isOp(i, ']')) return fail(10);
    if (i + 1 != n()) return fail(14);
    if (x.op.isFloat()) return fail(78);
    // The immediate flag tells whether the index that follows is a constant. The jump is emitted
    // first, so the operand's words come after it.
    c.emitJump(0x7C + (x.op.constant ? KslOpImmediate : 0), target);
    c.emitOperand(x.op, false);
    return 0;
}

// Takes one operand, a constant or this slave's variable; a local gets its own code, 414.
int KslStatementCompiler::kwSaveFlash(const std::string&, size_t i) {
    KslOperandInfo x;
    if (int e = parseOperand(i, x)) return e;
    if (i != n()) return fail(14);
    if (x.local) return fail(414);
    if (x.op.slave >= 0) return fail(16);
    // The flags added to the opcode must agree with the operand emitted next, so both come from
    // the same x.
    c.emit(0xF0 + (x.op.constant ? KslOpImmediate : 0) + (x.op.isFloat() ? KslOpFloat : 0));
    c.emitOperand(x.op, x.op.isFloat());
    return 0;
}

int KslStatementCompiler::kwRun(const std::string&, size_t i) {
    return run(i);
}

// One parser serves three keywords that differ in opcode. Only retprintl is refused inside a
// procedure.
int KslStatementCompiler::kwPrint(const std::string& key, size_t i) {
    if (key == "prints") return print(0xD4, i);
    if (key == "printl") return print(0xD8, i);
    if (c.inProcedure) return fail(418);
    return print(0x80D8, i);
}

int KslStatementCompiler::kwEvent(const std::string& key, size_t i) {
    if (key == "retevent" && c.inProcedure) return fail(418);
    char* end = nullptr;
    const std::string& h = word(i);
    // The number is hexadecimal without needing a prefix and must fill the whole word, with
    // nothing after it: "event 1F" passes 31 to emitEvent.
    const unsigned long v = std::strtoul(h.c_str(), &end, 16);
    if (!isWord(i) || h.empty() || !end || *end != 0 || i + 1 != n()) return fail(14);
    // Matters where unsigned long is wider than 32 bits; the cast below would drop the excess.
    if (v > 0xFFFFFFFFul) return fail(526, h);
    const int e = c.emitEvent(key == "retevent", static_cast<uint32_t>(v));
    if (e == 109) stop = true;
    return e;
}

int KslStatementCompiler::kwStopCont(const std::string& key, size_t i) {
    return stopCont(key == "stop", i);
}

// Maps setoff, toggle and seton to the kinds 0, 1 and 2 that setState passes to its emitters.
int KslStatementCompiler::kwSetState(const std::string& key, size_t i) {
    return setState(key == "setoff" ? 0 : key == "toggle" ? 1 : 2, i);
}

// load and save of a file named bare or in quotes.
int KslStatementCompiler::kwLoadSave(const std::string& key, size_t i) {
    std::string name;
    // In the quoted form each '"' is a token of its own with the name as a single word between
    // them; both forms must end the statement.
    if (isOp(i, '"') && isWord(i + 1) && isOp(i + 2, '"') && i + 3 == n())
        name = word(i + 1);
    else if (isWord(i) && i + 1 == n())
        name = word(i);
    else
        return fail(14);
    // Empty quotes can get this far and are reported with 73.
    if (name.empty()) return fail(73);
    const int e = c.emitLoadSave(key == "save", name);
    if (e == 109) stop = true;
    return e;
}

int KslStatementCompiler::kwProc(const std::string&, size_t i) {
    return procedureHeader(i);
}

int KslStatementCompiler::kwEnd(const std::string&, size_t i) {
    if (i != n()) return fail(14);
    return blockEnd();
}

// Must read "else do", and the innermost open block must be of kind 0; an else cannot reach past a
// block opened after its if.
int KslStatementCompiler::kwElse(const std::string&, size_t i) {
    if (!isWord(i, "do") || i + 1 != n()) return fail(46);
    if (c.blocks.empty() || c.blocks.back().kind != 0) return fail(45);
    c.openElse();
    return 0;
}

// till (condition): waits until the condition holds.
int KslStatementCompiler::kwTill(const std::string&, size_t i) {
    if (!isOp(i, '(')) return fail(38);
    ++i;
    // The prefix and statement information go out before start is taken, so start is the index
    // where the condition's code begins. emitTillEnd needs that index.
    c.emitTillPrefix();
    c.emitStatementInfo({}, true);
    const int start = c.codeIndex;
    bool sub = false;
    if (int e = condition(i, 0, sub)) return e;
    if (i != n()) return fail(14);
    c.emitTillEnd(start);
    return 0;
}

// A block may open when fewer than the most are open.
int KslStatementCompiler::blockRoom() {
    if (static_cast<int>(c.blocks.size()) < KslMaxBlocks) return 0;
    stop = true;
    return fail(42);
}

// if (condition) do, while (condition) do, and the single-line if (condition) statement.
int KslStatementCompiler::kwIfWhile(const std::string& key, size_t i) {
    if (!isOp(i, '(')) return fail(38);
    ++i;
    // Taken before the condition emits its code, because openWhile needs the place where the
    // condition begins.
    const int start = c.codeIndex;
    bool sub = false;
    if (int e = condition(i, 0, sub)) return e;
    const bool block = isWord(i, "do") && i + 1 == n();
    // Only if has a single-line form; a while without a closing "do" is refused.
    if (key == "while" && !block) return fail(43);
    if (block) {
        if (int e = blockRoom()) return e;
        if (key == "if")
            c.openIf();
        else
            c.openWhile(start);
        return 0;
    }
    if (i >= n()) return fail(46);
    return singleLineIf(i);
}

// The statement guarded by a single-line if: 0xF4 with the count of itself and the statement's words.
int KslStatementCompiler::singleLineIf(size_t i) {
    const int f4 = c.codeIndex;
    // Emitted with its count still 0, because the length is known only once the guarded statement
    // is compiled.
    c.emit(0xF4);
    // Passing true for afterIf refuses block keywords and another if here, so the guarded code is
    // one simple statement.
    if (int e = statement(i, true)) return e;
    // The count includes the 0xF4 word itself, so the limit is compared with k - 1, the words of
    // the statement alone.
    const int k = c.codeIndex - f4;
    if (k - 1 > c.longestStatement) return fail(107, {}, c.longestStatement);
    // The count goes into the upper 16 bits: a statement of 3 words gives k = 4 and the word
    // 0x000400F4. Keeping an index instead of a reference holds even if c.code grows in between.
    c.code[static_cast<size_t>(f4)] += static_cast<uint32_t>(k) << 16;
    return 0;
}

// The count is one operand: a constant or this slave's own value, not a float and not an
// undereferenced pointer. Room for the block is tested last, so errors in the operand are reported
// first.
int KslStatementCompiler::kwLoop(const std::string&, size_t i) {
    if (!isOp(i, '(')) return fail(38);
    ++i;
    KslOperandInfo x;
    if (int e = parseOperand(i, x)) return e;
    if (!isOp(i, ')')) return fail(40);
    ++i;
    if (!isWord(i, "do") || i + 1 != n()) return fail(46);
    if (x.op.isFloat()) return fail(78);
    if (x.pointerVar && !(x.op.word & KslDereference)) return fail(79);
    if (x.op.slave >= 0) return fail(16);
    if (int e = blockRoom()) return e;
    c.openLoop(x.op);
    return 0;
}

// Finds the handler for a keyword already recognised by statement(). All handlers share one
// signature, so a new keyword needs an entry here and one in KslKeywords.
int KslStatementCompiler::keywordStatement(const std::string& key, size_t i) {
    using Handler = int (KslStatementCompiler::*)(const std::string&, size_t);
    using K = KslStatementCompiler;
    static constexpr std::pair<std::string_view, Handler> handlers[] = {
        {"unlock", &K::kwAlone},        {"lock", &K::kwAlone},        {"halt", &K::kwAlone},
        {"loadflash", &K::kwAlone},     {"wait", &K::kwOperand},      {"sleep", &K::kwOperand},
        {"kill", &K::kwOperand},        {"closelink", &K::kwOperand}, {"ret", &K::kwRet},
        {"exitproc", &K::kwExitProc},   {"call", &K::kwCall},         {"goto", &K::kwGoto},
        {"saveflash", &K::kwSaveFlash}, {"run", &K::kwRun},           {"prints", &K::kwPrint},
        {"printl", &K::kwPrint},        {"retprintl", &K::kwPrint},   {"event", &K::kwEvent},
        {"retevent", &K::kwEvent},      {"stop", &K::kwStopCont},     {"cont", &K::kwStopCont},
        {"setoff", &K::kwSetState},     {"toggle", &K::kwSetState},   {"seton", &K::kwSetState},
        {"load", &K::kwLoadSave},       {"save", &K::kwLoadSave},     {"intrpmake", &K::interrupt},
        {"intrpoff", &K::interrupt},    {"intrpon", &K::interrupt},   {"intrpremove", &K::interrupt},
        {"proc", &K::kwProc},           {"end", &K::kwEnd},           {"else", &K::kwElse},
        {"if", &K::kwIfWhile},          {"while", &K::kwIfWhile},     {"till", &K::kwTill},
        {"loop", &K::kwLoop},
    };
    // Steps over the keyword, so each handler starts at its first operand, or at n() if there is
    // none.
    ++i;
    for (const auto& [name, handler] : handlers)
        if (key == name) return (this->*handler)(key, i);
    return fail(6, key);
}
