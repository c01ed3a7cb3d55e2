// The statement compiler's conditions and assignments: the terms of a
// condition (comparisons and states, nested and joined by '&' and '|'), the
// state assignments, and every form of "d = ..." (copy, expression, compound,
// increment, negation, constant array, text, function, sttovar).
#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kslc/core/ksl_compile_internal.h"

namespace {

// Nesting is counted from the depth the caller passes. From conditionToEnd, which passes 0, ten
// nested levels are accepted and the eleventh gives error 85.
constexpr int KslMaxConditionDepth = 10;
constexpr int KslMaxConstants = 40;

// The operators of "d op= a" and "d = a op b" ("<<" is read apart).
constexpr std::pair<char, uint32_t> KslAssignOps[] = {
    {'+', KslAssignAdd}, {'-', KslAssignSub}, {'*', KslAssignMul}, {'/', KslAssignDiv},
    {'%', KslAssignMod}, {'&', KslAssignAnd}, {'|', KslAssignOr},  {'@', KslAssignXor}};

} // namespace

// ---- conditions and assignments -----------------------------------------------------------------

// Whether the term at i is a state standing alone: name, name '^' n, or '<' v '>'.
bool KslStatementCompiler::isStateTerm(size_t i) const {
    // A state ends its term, so a closing ')', a join or the end of the tokens must follow. In "a
    // = 3" the '=' after a makes it a comparison instead.
    auto terminator = [&](size_t k) { return k >= n() || isOp(k, ')') || isOp(k, '&') || isOp(k, '|'); };
    if (isOp(i, '<')) {
        size_t k = i + 1;
        while (k < n() && !isOp(k, '>'))
            ++k;
        return terminator(k + 1);
    }
    // With '^' the name and its partner take three tokens, so the terminator is looked for at i +
    // 3. A word that begins with a digit is never a state.
    if (isWord(i) && !std::isdigit(static_cast<unsigned char>(word(i)[0])))
        return terminator(i + 1) || (isOp(i + 1, '^') && terminator(i + 3));
    return false;
}

int KslStatementCompiler::stateTerm(size_t& i, char join, bool negated) {
    const uint32_t joinBits = join == '&' ? KslAndTerm : join == '|' ? KslOrTerm : 0;
    uint32_t s = 0;
    bool via = false;
    KslOperandInfo v;
    if (int e = stateOf(i, s, via, v)) return e;
    // When the state's number is held in a variable, the word carries the join and, in its low
    // bit, the negation; the variable's operand is emitted right after it. Otherwise the number s
    // is already known here.
    if (via) {
        c.emit(0x4B8 + joinBits + (negated ? 1u : 0u));
        c.emitOperand(v.op, false);
    } else {
        c.emitStateTerm(s, negated, join);
    }
    return 0;
}

// The comparison of two operands: = > >= < <= <> TOUT ->.
int KslStatementCompiler::compareOperator(size_t& i, KslCompareOp& op) {
    if (isOp(i, '=')) {
        op = KslCmpEq;
        ++i;
    } else if (isOp(i, '>')) {
        op = KslCmpGt;
        // The tokenizer makes one token of each operator character, so ">=" arrives as '>' and
        // '='. The shorter operator is taken first and replaced when the second token fits.
        ++i;
        if (isOp(i, '=')) {
            op = KslCmpGe;
            ++i;
        }
    } else if (isOp(i, '<')) {
        op = KslCmpLt;
        ++i;
        if (isOp(i, '=')) {
            op = KslCmpLe;
            ++i;
        } else if (isOp(i, '>')) {
            op = KslCmpNe;
            ++i;
        }
    } else if (isWord(i, "TOUT")) {
        if (c.version < 1) return fail(520, "TOUT", 1, c.version);
        op = KslCmpTimeout;
        ++i;
    } else if (isOp(i, '-') && isOp(i + 1, '>')) {
        if (c.version < 8) return fail(520, "->", 8, c.version);
        op = KslCmpBitTest;
        i += 2;
    } else {
        return fail(39);
    }
    return 0;
}

int KslStatementCompiler::term(size_t& i, char join, bool negated) {
    // This is decided before any token is consumed, because both kinds of term can begin with a
    // name. Only a state may carry '~'; a negated comparison gives error 57.
    const bool state = isStateTerm(i);
    if (negated && !state) return fail(57);
    if (state) return stateTerm(i, join, negated);
    KslOperandInfo a, b;
    if (int e = parseOperand(i, a, 60)) return e;
    KslCompareOp op = KslCmpEq;
    if (int e = compareOperator(i, op)) return e;
    if (int e = parseOperand(i, b, 60)) return e;
    // A constant may stand only on the right: "v > 5" passes and "5 > v" gives error 14.
    if (a.op.constant) return fail(14);
    if (a.op.slave >= 0 || b.op.slave >= 0) return fail(16);
    // These two operators take no float on either side. The error code tells both the operator and
    // the side, for example 519 for a float after TOUT.
    if (op == KslCmpTimeout || op == KslCmpBitTest) {
        const bool tout = op == KslCmpTimeout;
        if (a.op.isFloat()) return fail(tout ? 518 : 521);
        if (b.op.isFloat()) return fail(tout ? 519 : 522);
    }
    c.emitCompare(op, a.op, b.op, join);
    return 0;
}

// Terms up to and with the closing ')'; i is after the opening '('.
int KslStatementCompiler::condition(size_t& i, int depth, bool& hasSub) {
    // join is the operator in front of the coming term, 0 for the first. Terms are emitted from
    // left to right as they are read, and '&' gets no precedence over '|' in this loop.
    char join = 0;
    for (;;) {
        bool negated = false;
        if (isOp(i, '~')) {
            negated = true;
            ++i;
        }
        if (isOp(i, '(')) {
            if (depth + 1 > KslMaxConditionDepth) return fail(85);
            ++i;
            hasSub = true;
            // A group that opens its list has no earlier term to be joined with, so it needs no
            // hidden state. In "((a | b) & c)" the inner group takes this path; in "(a & (b | c))"
            // it takes the other.
            if (join == 0) {
                if (int e = condition(i, depth + 1, hasSub)) return e;
                c.emitSubConditionClose(0, 0, negated);
            } else {
                const int tIndex = c.takeHidden('s');
                std::string name = "__state_";
                // The letter follows the number of groups already open: A for the outermost that
                // needs a hidden state, B for one inside it. It must be formed before the push
                // below.
                name += static_cast<char>('A' + static_cast<int>(openConditions.size()));
                openConditions.push_back(tIndex);
                const int first = c.codeIndex;
                c.emitSubConditionOpen(tIndex);
                c.emitStatementInfo({}, true);
                const int e = condition(i, depth + 1, hasSub);
                // The pop comes before the error test so that openConditions is balanced on both
                // paths. The hidden index is released on both as well.
                openConditions.pop_back();
                if (e) {
                    c.releaseHidden();
                    return e;
                }
                c.emitSubConditionClose(tIndex, join, negated);
                // first was taken before the opening word was emitted, and this call comes after
                // the closing one, so the whole group lies between the two.
                addHiddenLocal(name, tIndex, first);
                c.releaseHidden();
            }
        } else {
            if (int e = term(i, join, negated)) return e;
        }
        if (isOp(i, ')')) {
            ++i;
            return 0;
        }
        if (isOp(i, '&') || isOp(i, '|')) {
            join = t[i].text[0];
            ++i;
            continue;
        }
        // Error 40 means the tokens ran out before the ')'; error 39 means something other than a
        // join or ')' followed the term.
        return fail(i >= n() ? 40 : 39);
    }
}

int KslStatementCompiler::stateAssignment(size_t i) {
    uint32_t s = 0;
    bool via = false;
    KslOperandInfo v;
    if (int e = stateOf(i, s, via, v)) return e;
    if (!isOp(i, '=')) return fail(13);
    // The target is parsed first but only remembered in s or v. The condition's code must come
    // before the word that stores its result.
    if (int e = conditionToEnd(i + 1)) return e;
    if (via)
        c.emitStateAssignOf(v.op);
    else
        c.emitStateAssign(s);
    return 0;
}

// d op= a and d <<= a; i at the operator.
bool KslStatementCompiler::isCompound(size_t i) const {
    // "<<=" is tested on its own because '<' is not in the table and the operator takes three
    // tokens instead of two.
    if (isOp(i, '<') && isOp(i + 1, '<') && isOp(i + 2, '=')) return true;
    return isOp(i + 1, '=') && std::any_of(std::begin(KslAssignOps), std::end(KslAssignOps),
                                           [&](const auto& o) { return isOp(i, o.first); });
}

int KslStatementCompiler::compoundAssignment(size_t i, const KslOperand& dop) {
    // The caller has checked isCompound, so either the shift stands or the table search finds a
    // match.
    uint32_t code = KslAssignShl;
    if (isOp(i, '<')) {
        i += 3;
    } else {
        for (const auto& [ch, op] : KslAssignOps)
            if (isOp(i, ch)) code = op;
        i += 2;
    }
    KslOperandInfo a;
    if (int e = parseOperand(i, a)) return e;
    if (i != n()) return fail(14);
    if (dop.slave >= 0 || a.op.slave >= 0) return fail(16);
    // The offset selects the compound form of the same operator: "v += 2" emits KslCompoundAssign
    // + KslAssignAdd with v and 2.
    return c.emitAssignment(KslCompoundAssign + code, dop, a.op);
}

// d = { c1, ... }; i after the '{'.
int KslStatementCompiler::constantArrayAssignment(size_t i, const KslOperand& dop) {
    std::vector<KslOperand> values;
    for (;;) {
        KslOperandInfo k;
        // Constants that are words start with a digit, a quote or a dot. Any other word is refused
        // by name before parseConstant could resolve it.
        if (isWord(i) && !std::isdigit(static_cast<unsigned char>(word(i)[0])) && word(i)[0] != '\'' &&
            word(i)[0] != '.')
            return fail(65, word(i));
        if (int e = parseConstant(i, k)) return e;
        // Tested before the push, so 40 values are accepted and the next gives error 66.
        if (static_cast<int>(values.size()) >= KslMaxConstants) return fail(66);
        values.push_back(k.op);
        if (isOp(i, '}')) break;
        if (i >= n()) return fail(67);
        if (!isOp(i, ',')) return fail(63);
        ++i;
    }
    // i still stands at the '}', which must be the last token.
    if (i + 1 != n()) return fail(68);
    if (dop.slave >= 0) return fail(16);
    c.emitConstantArray(dop, values);
    return 0;
}

// d = "text"; i at the first '"'.
int KslStatementCompiler::textAssignment(size_t i, const KslOperand& dop) {
    // The tokenizer turns a quoted text into exactly three tokens: quote, text, quote. An empty
    // text still has its middle token, which the next line refuses along with a lone backslash.
    if (!isWord(i + 1) || !isOp(i + 2, '"') || i + 3 != n()) return fail(14);
    if (word(i + 1).empty() || word(i + 1) == "\\") return fail(73);
    if (dop.slave >= 0) return fail(16);
    c.emitText(dop, word(i + 1));
    return 0;
}

// A condition running to the end of the statement, parsed as if in parentheses.
int KslStatementCompiler::conditionToEnd(size_t i) {
    // The added ')' lets condition end at the statement's end. atEnd must be taken while it is
    // still in t: "a) & b" becomes five tokens, the parse stops at i = 2, and error 14 follows.
    // The pop happens on failure too, so t is left as it was.
    t.push_back({")", true});
    bool sub = false;
    const int e = condition(i, 0, sub);
    const bool atEnd = i == n();
    t.pop_back();
    if (e) return e;
    if (!atEnd) return fail(14);
    return 0;
}

// d = sttovar condition; i after "sttovar".
int KslStatementCompiler::stateToVarAssignment(size_t i, const KslOperand& dop) {
    if (c.version < 8) return fail(520, "sttovar", 8, c.version);
    if (int e = conditionToEnd(i)) return e;
    return c.emitStateToVar(dop);
}

// The arguments of f(a, ...) up to the ')'; i after the '('.
int KslStatementCompiler::functionArguments(size_t& i, std::vector<KslOperand>& args) {
    // An operand is read before the ')' is looked for, so an empty list is not accepted as zero
    // arguments. i is left at the ')' for the caller's end test.
    for (;;) {
        KslOperandInfo a;
        if (int e = parseOperand(i, a)) return e;
        args.push_back(a.op);
        if (isOp(i, ')')) return 0;
        if (i >= n()) return fail(40);
        if (!isOp(i, ',')) return fail(63);
        ++i;
    }
}

// d = f(a, ...) and d = openlink(a, b); i at the function's name.
int KslStatementCompiler::functionAssignment(size_t i, const KslOperand& dop) {
    const std::string fname = word(i);
    const bool openlink = fname == "openlink";
    // openlink is not looked up in the table, so fn is null for it. Its branch returns before fn
    // is used.
    const KslFunction* fn = openlink ? nullptr : kslFindFunction(fname);
    if (!openlink && !fn) return fail(6, fname);
    i += 2;
    std::vector<KslOperand> args;
    if (int e = functionArguments(i, args)) return e;
    if (i + 1 != n()) return fail(14);
    // Only the last argument may be a constant: f(a, 3) passes and f(3, a) gives error 14.
    for (size_t k = 0; k + 1 < args.size(); ++k)
        if (args[k].constant) return fail(14);
    if (openlink) {
        if (args.size() != 2) return fail(args.size() < 2 ? 63 : 40);
        return c.emitOpenLink(dop, args[0], args[1]);
    }
    if (c.version < fn->minVersion) return fail(520, fname, fn->minVersion, c.version);
    // The table's operand count includes the destination, so "d = f(a, b)" needs a function with
    // operands equal to 3.
    if (static_cast<int>(args.size()) + 1 < fn->operands) return fail(63);
    if (static_cast<int>(args.size()) + 1 > fn->operands) return fail(40);
    for (const auto& a : args)
        if (a.slave >= 0) return fail(16);
    return c.emitFunction(fname, dop, args);
}

// d = -a of a variable (a '-' before a number or a '<' belongs to the constant).
bool KslStatementCompiler::isNegation(size_t i) const {
    return isOp(i, '-') &&
           !(isWord(i + 1) && (std::isdigit(static_cast<unsigned char>(word(i + 1)[0])) ||
                               word(i + 1)[0] == '.' || word(i + 1)[0] == '\'')) &&
           !isOp(i + 1, '<');
}

int KslStatementCompiler::negationAssignment(size_t i, const KslOperand& dop) {
    ++i;
    KslOperandInfo a;
    if (int e = parseOperand(i, a)) return e;
    if (i != n()) return fail(14);
    // isNegation judges by the first character only, so a name that resolves to a constant is
    // found out here, after parsing.
    if (a.op.constant) return fail(501);
    if (dop.slave >= 0 || a.op.slave >= 0) return fail(16);
    return c.emitAssignment(KslAssignNeg, dop, a.op);
}

// d = a: a copy, or a read of another slave's variable of the same length.
int KslStatementCompiler::copyAssignment(const KslOperandInfo& d, const KslOperandInfo& a) {
    if (a.op.slave < 0) return c.emitAssignment(KslAssignCopy, d.op, a.op);
    if (d.op.slave >= 0) return fail(17);
    // An indexed operand is one element, so it counts as length 1 whatever its array's length. One
    // element of a ten-element array therefore matches a single variable, and the whole array
    // needs another of length 10.
    const uint32_t dl = d.indexed ? 1 : d.length;
    const uint32_t al = a.indexed ? 1 : a.length;
    if (dl != al) return fail(15);
    return c.emitAssignment(KslAssignRead, d.op, a.op);
}

// d = a and d = a op b.
int KslStatementCompiler::expressionAssignment(size_t i, const KslOperandInfo& d) {
    const KslOperand& dop = d.op;
    KslOperandInfo a;
    if (int e = parseOperand(i, a)) return e;
    // Nothing after the first operand means a copy. This comes before the constant test because "d
    // = 3" is allowed while "d = 3 + v" is not.
    if (i == n()) return copyAssignment(d, a);
    if (a.op.constant) return fail(14);
    uint32_t opcode = 0;
    if (isOp(i, '<')) {
        if (!isOp(i + 1, '<')) return fail(90);
        opcode = KslAssignShl;
        i += 2;
    } else {
        for (const auto& [ch, code] : KslAssignOps)
            if (isOp(i, ch)) opcode = code;
        // 0 stands for no match, so no operator in the table may have the code 0.
        if (!opcode) return fail(14);
        ++i;
    }
    KslOperandInfo b;
    if (int e = parseOperand(i, b)) return e;
    if (i != n()) return fail(14);
    if (dop.slave >= 0 || a.op.slave >= 0 || b.op.slave >= 0) return fail(16);
    // d = d + 1 and d = d - 1 of a plain integer variable: an increment.
    if ((opcode == KslAssignAdd || opcode == KslAssignSub) && b.op.constant && b.op.value == 1 &&
        !b.op.floatLiteral && a.op.word == dop.word && !(dop.word & (KslIndexFollows | KslDereference)) &&
        !d.indexed && !dop.isFloat())
        return c.emitIncrement(dop, opcode == KslAssignSub);
    // Equal operand words do not prove the same target when an index or a dereference is involved,
    // so those cases stay general additions or subtractions, as floats do.
    return c.emitAssignment(opcode, dop, a.op, &b.op);
}

int KslStatementCompiler::assignment(size_t i) {
    KslOperandInfo d;
    if (isOp(i, '&')) return fail(510);
    if (int e = parseOperand(i, d, 6)) return e;
    if (!d.variable) return fail(14);
    const KslOperand& dop = d.op;
    // d++ and d--.
    if ((isOp(i, '+') && isOp(i + 1, '+')) || (isOp(i, '-') && isOp(i + 1, '-'))) {
        const bool dec = isOp(i, '-');
        if (i + 2 != n()) return fail(14);
        if (dop.slave >= 0) return fail(16);
        return c.emitIncrement(dop, dec);
    }
    // Compound operators must be tried before the '=' test, since their first token is the
    // operator and not '='.
    if (isCompound(i)) return compoundAssignment(i, dop);
    if (!isOp(i, '=')) return fail(13);
    ++i;
    if (i >= n()) return fail(14);
    if (dop.word & KslAddressOf) return fail(510);
    if (isOp(i, '{')) return constantArrayAssignment(i + 1, dop);
    if (isOp(i, '"')) return textAssignment(i, dop);
    // This must precede the function test: "sttovar (a)" has a word followed by '(' and would be
    // looked up as a function. sizeof is excluded there so that it reaches the operand parser.
    if (isWord(i, "sttovar")) return stateToVarAssignment(i + 1, dop);
    if (isWord(i) && isOp(i + 1, '(') && !isWord(i, "sizeof")) return functionAssignment(i, dop);
    if (isNegation(i)) return negationAssignment(i, dop);
    return expressionAssignment(i, d);
}
