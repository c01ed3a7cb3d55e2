// The statement compiler's operands: slave numbers, names resolved to locals,
// variables and other slaves' variables, indexes, the constants (numbers,
// characters, labels, states and sizeof) and the state places of the state
// statements. Each reports its error and returns its code.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kslc/core/ksl_compile_internal.h"

// An integer written in decimal or with "0x"; false for anything else. A
// value beyond the range of long long reads as its largest value, so that the
// callers' range checks catch it instead of a wrapped value.
bool compileParseInteger(std::string_view s, long long& out) {
    if (s.empty()) return false;
    std::string text(s);
    char* end = nullptr;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // The digits after "0x" must reach the end of the text, so "0x1G" is refused. strtoull
        // gives its largest value on overflow, and the next line cuts that to LLONG_MAX.
        const unsigned long long u = std::strtoull(text.c_str() + 2, &end, 16);
        out = u > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(u);
        return end && *end == 0;
    }
    // Only digits pass, so a sign, a point or an exponent returns false; literalConstant relies on
    // this to send "1.5" on to strtod.
    if (!std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    out = std::strtoll(text.c_str(), &end, 10);
    return true;
}

// ---- names ----------------------------------------------------------------------------------

int KslStatementCompiler::parseSlaveNumber(size_t i, int& out) {
    long long v = 0;
    // A malformed number and one outside 0 to 31 share code 7, and out is left unchanged by both.
    if (!isWord(i) || !compileParseInteger(word(i), v) || v < 0 || v > 31) return fail(7, word(i));
    out = static_cast<int>(v);
    return 0;
}

// Linear search by name in another slave's table. The result points into that table and is null
// when there is no database, no table or no such name.
const XnrVariable* KslStatementCompiler::slaveVariable(int ofSlave, const std::string& name) const {
    int count = 0;
    const XnrVariable* table = c.db ? c.db->varTable(ofSlave, count) : nullptr;
    for (int k = 0; table && k < count; ++k)
        if (name == table[k].name) return &table[k];
    return nullptr;
}

// '<' label '>' or '<' state '>': the label's index or the state's number; i at the '<'.
int KslStatementCompiler::labelConstant(size_t& i, uint32_t& value) {
    ++i;
    if (!isWord(i)) return fail(14);
    const std::string name = word(i++);
    // A label of another slave is looked up in the database, not in the lists of this program.
    if (isOp(i, '^')) {
        int s = 0;
        if (int e = parseSlaveNumber(i + 1, s)) return e;
        i += 2;
        int32_t v = 0;
        int index = 0;
        if (!c.db || c.db->lookupLabel(name, s, v, index) != 0) return fail(81, name, 0, s);
        // The low 24 bits hold the label's value and the high 8 the slave: value 0x123 on slave 2
        // gives 0x02000123. parseSlaveNumber's limit of 31 keeps the slave inside its 8 bits.
        value = (static_cast<uint32_t>(v) & 0xFFFFFF) | (static_cast<uint32_t>(s) << 24);
    } else {
        // Labels are searched before states, so a label hides a state of the same name. Inside a
        // procedure only the procedure's own labels count.
        const auto& labels = c.inProcedure ? c.procLabels : c.mainLabels;
        const auto it = std::find_if(labels.begin(), labels.end(),
                                     [&](const KslLabelRecord& l) { return l.name == name; });
        if (it != labels.end()) {
            value = static_cast<uint32_t>(it->index);
        } else {
            // A negative c.slave is looked up as slave 0.
            const int st = c.db ? c.db->lookupState(name, std::max(c.slave, 0)) : -1;
            if (st < 0) return fail(81, name, 0, std::max(c.slave, 0));
            value = static_cast<uint32_t>(st);
        }
    }
    if (!isOp(i, '>')) return fail(111);
    ++i;
    return 0;
}

// sizeof '(' name ')': the length of a local or variable; i at "sizeof".
int KslStatementCompiler::sizeofConstant(size_t& i, uint32_t& length) {
    // parseConstant has already seen "sizeof" and '(', so the name stands at i + 2 and the ')' at
    // i + 3.
    const std::string name = word(i + 2);
    if (!isOp(i + 3, ')')) return fail(40);
    // The local is tried first, so it hides a variable of the same name here as it does in
    // resolveOperandName.
    if (const KslLocalRecord* l = c.findLocal(name))
        length = l->length;
    else if (const XnrVariable* v = c.findVariable(name))
        length = v->length;
    else
        return fail(429, name);
    i += 4;
    return 0;
}

// A character 'c', an integer, or a floating-point number. An integer must
// fit in 32 bits, signed or unsigned (0xFFFFFFFF is a mask, stored as -1);
// negated, it must fit the signed range. A floating-point number must not
// overflow the float of the constant word. Code 526 otherwise: a saturated or
// wrapped constant would silently change what the program asks for.
int KslStatementCompiler::literalConstant(size_t& i, bool negative, KslOperandInfo& out) {
    if (!isWord(i)) return fail(14);
    std::string w = word(i);
    if (w[0] == '\'') {
        if (w.size() != 3 || w[2] != '\'') return fail(71);
        ++i;
        // Going through unsigned char keeps a byte above 127 positive; 'A' gives 65.
        const double v = static_cast<unsigned char>(w[1]);
        out.op = KslOperand::number(negative ? -v : v);
        return 0;
    }
    if (!std::isdigit(static_cast<unsigned char>(w[0])) && w[0] != '.') return fail(65, w);
    ++i;
    // Captures w by reference, so an error reported after the exponent is joined shows the whole
    // number with its sign.
    const auto shown = [&] { return negative ? "-" + w : w; };
    long long integer = 0;
    if (compileParseInteger(w, integer)) {
        // The limit depends on the sign, since 0xFFFFFFFF is accepted as written but not negated.
        // Oversized text was saturated by the parser and so fails here too.
        if (integer > (negative ? KslMaxNegatedLiteral : KslMaxLiteral)) return fail(526, shown());
        out.op = KslOperand::number(negative ? -static_cast<double>(integer) : static_cast<double>(integer));
        return 0;
    }
    // An exponent's '-' is a token of its own.
    if ((w.back() == 'e' || w.back() == 'E') && isOp(i, '-') && isWord(i + 1)) {
        // "1e-5" arrives as the tokens "1e", "-" and "5"; they are joined again before strtod
        // reads them.
        w += "-" + word(i + 1);
        i += 2;
    }
    char* end = nullptr;
    const double v = std::strtod(w.c_str(), &end);
    // strtod also reads hexadecimal floating-point text, so an 'x' is refused explicitly.
    if (!end || *end != 0 || w.find_first_of("xX") != std::string::npos) return fail(14);
    if (std::fabs(v) >= KslFloatOverflow) return fail(526, shown());
    // The second argument depends only on a written '.': "1.0" passes true, "1e5" passes false.
    out.op = KslOperand::number(negative ? -v : v, w.find('.') != std::string::npos);
    return 0;
}

// Reads one constant with an optional leading '-', which applies to labels, states and sizeof as
// well as to literals. On success i stands after the constant.
int KslStatementCompiler::parseConstant(size_t& i, KslOperandInfo& out) {
    out = {};
    bool negative = false;
    if (isOp(i, '-')) {
        negative = true;
        ++i;
    }
    uint32_t value = 0;
    if (isOp(i, '<')) {
        if (int e = labelConstant(i, value)) return e;
    } else if (isWord(i, "sizeof") && isOp(i + 1, '(')) {
        if (int e = sizeofConstant(i, value)) return e;
    } else {
        return literalConstant(i, negative, out);
    }
    // The value becomes a double before it is negated; negating the uint32_t would wrap 5 to
    // 4294967291 instead of giving -5.
    out.op = KslOperand::number(negative ? -static_cast<double>(value) : static_cast<double>(value));
    return 0;
}

// Adds an index to an operand whose op is already set, and leaves i after the ']'. The index is
// either a literal number or a plain variable name, not an expression.
int KslStatementCompiler::parseIndex(size_t& i, KslOperandInfo& out) {
    // i at '['.
    ++i;
    if (isWord(i) && (std::isdigit(static_cast<unsigned char>(word(i)[0])))) {
        long long k = 0;
        if (!compileParseInteger(word(i), k)) return fail(14);
        // Text too long for the parser has been saturated, so this one test also refuses it.
        if (k > KslMaxLiteral) return fail(526, word(i));
        ++i;
        if (!isOp(i, ']')) return fail(10);
        ++i;
        out.op.indexAt(k);
        out.indexed = true;
        return 0;
    }
    if (!isWord(i)) return fail(14);
    const std::string name = word(i);
    // The index has to belong to this slave, so a '^' after the name is refused before the lookup.
    if (isOp(i + 1, '^')) return fail(12, name);
    uint32_t indexWord = 0;
    bool isFloat = false, pointer = false, sixteen = false;
    if (const KslLocalRecord* l = c.findLocal(name)) {
        indexWord = l->address;
        isFloat = (l->address & KslFloatBit) != 0;
        pointer = (l->address & KslPointerBit) != 0;
    } else if (const XnrVariable* v = c.findVariable(name)) {
        c.markVariableReferenced(name);
        indexWord = v->address;
        isFloat = (v->address & KslFloatBit) != 0 || v->kind == 3 || v->kind == 9;
        pointer = (v->address & KslPointerBit) != 0;
        // A variable counts as 16-bit by its kind 1 or, in the wide model, by a bit in its
        // address.
        sixteen = v->kind == 1 || (c.wideModel && (v->address & KslWide16Bit));
    } else {
        return fail(9, name);
    }
    // The order of these tests decides the code: a float reports 76 and a pointer 77 before the
    // width is looked at.
    if (isFloat) return fail(76, name);
    if (pointer) return fail(77, name);
    if (!sixteen) return fail(8, name);
    ++i;
    bool post = false;
    // A '+' before the ']' as in "[k+]" is passed to indexBy as the post flag.
    if (isOp(i, '+')) {
        post = true;
        ++i;
    }
    if (!isOp(i, ']')) return fail(10);
    ++i;
    out.op.indexBy(indexWord, post);
    out.indexed = true;
    return 0;
}

// A variable of another slave (other > 0), a local, or one of this slave's variables.
int KslStatementCompiler::resolveOperandName(const std::string& name, int other, KslOperandInfo& out,
                                             int unknownCode) {
    // Values of other at or below 0 mean no other slave. The lookup then tries locals before
    // variables, and unknownCode lets each caller choose the error for a name that is neither.
    if (other > 0) {
        const XnrVariable* v = slaveVariable(other, name);
        if (!v) return fail(11, name, 0, other);
        // A stride of 0 in the table is raised to 1.
        out.op = KslOperand::variable(v->address, std::max<int>(v->stride, 1), other);
        out.length = v->length;
        out.shortVar = v->kind == 1;
        out.pointerVar = (v->address & KslPointerBit) != 0;
    } else if (const KslLocalRecord* l = c.findLocal(name)) {
        // findLocal gives a const record, so the flag is set by a second walk. blockEnd reports
        // locals whose bit 0 is still clear.
        for (auto& rec : c.locals)
            if (rec.name == name) rec.flags |= 1; // referenced
        out.op = KslOperand::variable(l->address, c.localWordSize);
        out.local = true;
        out.length = l->length;
        out.pointerVar = (l->address & KslPointerBit) != 0;
    } else if (const XnrVariable* v = c.findVariable(name)) {
        c.markVariableReferenced(name);
        out.op = KslOperand::variable(v->address, std::max<int>(v->stride, 1));
        out.length = v->length;
        out.shortVar = v->kind == 1 || (c.wideModel && (v->address & KslWide16Bit));
        out.pointerVar = (v->address & KslPointerBit) != 0;
    } else {
        return fail(unknownCode, name);
    }
    return 0;
}

// Parses a constant, or a name with optional '*' or '&' before it and '^' slave and '[' index
// after it. Only names set out.variable, which callers test to refuse constants.
int KslStatementCompiler::parseOperand(size_t& i, KslOperandInfo& out, int unknownCode) {
    out = {};
    if (i >= n()) return fail(14);
    if (isOp(i, '-') || isOp(i, '<') ||
        (isWord(i) &&
         (std::isdigit(static_cast<unsigned char>(word(i)[0])) || word(i)[0] == '\'' || word(i)[0] == '.')) ||
        (isWord(i, "sizeof") && isOp(i + 1, '(')))
        return parseConstant(i, out);
    bool deref = false, addr = false;
    if (isOp(i, '*')) {
        deref = true;
        ++i;
    } else if (isOp(i, '&')) {
        addr = true;
        ++i;
    }
    if (!isWord(i)) return fail(14);
    const std::string name = word(i++);
    out.name = name;
    int other = -1;
    if (isOp(i, '^')) {
        int s = 0;
        if (c.slave != 0) return fail(100);
        if (int e = parseSlaveNumber(i + 1, s)) return e;
        i += 2;
        // "x^0" leaves other at -1, so it resolves like a plain "x", locals included.
        if (s != 0) other = s;
    }
    if (int e = resolveOperandName(name, other, out, unknownCode)) return e;
    out.variable = true;
    if (deref) {
        // A '*' needs a variable declared as a pointer; the index, if there is one, is applied
        // after this step.
        if (!out.pointerVar) return fail(500, name);
        out.op.dereference();
    }
    if (addr) out.op.addressOf();
    if (isOp(i, '[')) {
        if (int e = parseIndex(i, out)) return e;
    }
    return 0;
}

// A state place: name, name '^' n, or '<' variable '>'.
int KslStatementCompiler::stateOf(size_t& i, uint32_t& number, bool& viaVariable, KslOperandInfo& v) {
    // On success either viaVariable is true and v holds the variable, or it is false and number
    // holds the state. The caller must test it before using one of them.
    viaVariable = false;
    if (isOp(i, '<')) {
        ++i;
        if (int e = parseOperand(i, v, 60)) return e;
        if (!v.variable) return fail(14);
        if (v.shortVar) return fail(80);
        if (!isOp(i, '>')) return fail(111);
        ++i;
        viaVariable = true;
        return 0;
    }
    if (!isWord(i)) return fail(88);
    const std::string name = word(i++);
    // Without a '^' the state is sought on this slave, a negative c.slave counting as 0; a '^'
    // replaces the value.
    int of = std::max(c.slave, 0);
    if (isOp(i, '^')) {
        if (c.slave != 0) return fail(100);
        if (int e = parseSlaveNumber(i + 1, of)) return e;
        i += 2;
    }
    const int s = c.db ? c.db->lookupState(name, of) : -1;
    if (s < 0) return fail(59, name, 0, of);
    number = c.stateNumber(of, static_cast<uint32_t>(s));
    return 0;
}
