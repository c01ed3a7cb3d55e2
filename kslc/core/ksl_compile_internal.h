/*
 * Compiles a program one statement at a time over shared buffers: readStatement moves pos through
 * data and fills text, tokenize cuts text into t, and the handlers walk t by index and emit
 * through the COMFILE reference. Handlers that take the index by reference leave it after what
 * they consumed, so the caller goes on from there. They return 0 for success or the reported error
 * code, which is passed up unchanged; compileTokens also accepts -1 for the end of a procedure
 * body. Both text and t are replaced at the next statement.
 */
#pragma once
// The statement compiler, shared by its four sources: ksl_compile.cpp (the
// reading of statements and the loop over them), ksl_compile_operands.cpp
// (names, constants and operands), ksl_compile_conditions.cpp (conditions and
// assignments) and ksl_compile_statements.cpp (directives, declarations,
// keyword statements and procedures). Nothing else includes it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kslc/core/comfile.h"

struct KslTok {
    std::string text;
    // Separates an operator from a word with the same characters. The text in "+" is a word
    // between two quote operators, so isOp does not take it for a plus.
    bool op = false;
};

// Statement and Label go on to be compiled. TooLong, NoTerminator and OpenComment are reported by
// readFailed and stop the loop, and EndOfFile ends the program.
enum class KslRead { Statement, Label, TooLong, NoTerminator, OpenComment, EndOfFile };

// An integer written in decimal or with "0x"; false for anything else.
bool compileParseInteger(std::string_view s, long long& out);

// The largest integer literal, and the largest one after a '-': a constant
// word holds 32 bits, signed or unsigned.
constexpr long long KslMaxLiteral = 0xFFFFFFFFLL;
// -2147483648 is the lowest value a signed 32-bit word holds, so its magnitude is one more than
// the highest positive signed value, 2147483647.
constexpr long long KslMaxNegatedLiteral = 0x80000000LL;

// One operand with what the checks need to know about it.
struct KslOperandInfo {
    KslOperand op;
    // An assignment requires this of its target and gives error 14 without it.
    bool variable = false;
    bool local = false;
    // One element is meant, so the length check of a copy uses 1 and ignores length.
    bool indexed = false;
    bool shortVar = false;
    bool pointerVar = false;
    uint32_t length = 1;
    std::string name;
};

// The marks of a declaration: read-only, and the limits of a level-protected variable.
struct KslDeclMarks {
    bool readOnly = false;
    bool levelProtected = false;
    float lo = 0;
    float hi = 0;
};

// One parameter of a procedure header.
struct KslParam {
    std::string name;
    bool pointer = false;
    bool isFloat = false;
};

// One object serves one compile: run does not reset pos, includeStack or stop, so a second compile
// needs a new object, as compileStatements makes.
class KslStatementCompiler {
  public:
    // The owner is kept by reference and must outlive this object. Code, errors and listing all go
    // into it.
    explicit KslStatementCompiler(COMFILE& owner) : c(owner) {}

    void run();

  private:
    COMFILE& c;
    std::string data;
    // The first character of data not yet read; each readStatement continues from here.
    size_t pos = 0;
    // It must last until its statement is compiled, because compileStatement then hands it to
    // emitStatementInfo.
    std::string text;
    std::vector<KslTok> t;
    struct IncludeLevel {
        long line;
        int file;
        // Open blocks at the include. If more are open when the file ends, leaveFile reports error
        // 89 and stops; line and file are what it restores otherwise.
        size_t blocks;
    };
    std::vector<IncludeLevel> includeStack;
    int nextFile = 1;
    long statements = 0;
    // Once set, the loop ends after the current statement, the result is fatal, and jumps and
    // calls are not resolved.
    bool stop = false;
    std::vector<int> openConditions; // hidden "__state" frame indexes in use

    // ---- reading --------------------------------------------------------------------
    KslRead readStatement();
    bool skipBlockComment();
    void joinLine(char ch);
    bool endsWithDo() const;
    // Also swaps the words around each '^', so "2 ^ v" is seen by the handlers as "v ^ 2".
    int tokenize();

    // ---- helpers ----------------------------------------------------------------------
    size_t n() const { return t.size(); }
    // An index past the end gives false, so handlers can look several tokens ahead without testing
    // n() first.
    bool isOp(size_t i, char ch) const { return i < t.size() && t[i].op && t[i].text[0] == ch; }
    bool isWord(size_t i) const { return i < t.size() && !t[i].op; }
    bool isWord(size_t i, std::string_view w) const { return isWord(i) && t[i].text == w; }
    // Past the end this gives a lasting empty string, whose [0] is the zero character, so testing
    // the first character needs no bounds check.
    const std::string& word(size_t i) const {
        static const std::string none;
        return i < t.size() ? t[i].text : none;
    }
    // Reports and returns the code in one step, so "return fail(14)" both records the error and
    // passes it up. The code must not be 0, which callers read as success.
    int fail(int code, std::string_view name = {}, long arg = 0, long number = 0) {
        c.reportError(code, arg, number, name);
        return code;
    }
    // An error in a procedure header stops the compile.
    int headerFail(int code, std::string_view name = {}) {
        stop = true;
        return fail(code, name);
    }

    // ---- names --------------------------------------------------------------------------
    int parseSlaveNumber(size_t i, int& out);
    // unknownCode is the error for a name that is not found; condition terms pass 60 where
    // assignments use 6.
    int parseOperand(size_t& i, KslOperandInfo& out, int unknownCode = 6);
    int resolveOperandName(const std::string& name, int other, KslOperandInfo& out, int unknownCode);
    int parseConstant(size_t& i, KslOperandInfo& out);
    int labelConstant(size_t& i, uint32_t& value);
    int sizeofConstant(size_t& i, uint32_t& length);
    int literalConstant(size_t& i, bool negative, KslOperandInfo& out);
    int parseIndex(size_t& i, KslOperandInfo& out);
    // With viaVariable set the state's number is in the variable v, and number is not to be used.
    int stateOf(size_t& i, uint32_t& number, bool& viaVariable, KslOperandInfo& v);
    const XnrVariable* slaveVariable(int ofSlave, const std::string& name) const;

    // ---- statements -------------------------------------------------------------------
    int directive();
    int declaration(KslType type);
    int declarationMarks(size_t& i, KslDeclMarks& m);
    int declareName(KslType type, size_t& i, const KslDeclMarks& m);
    int label();
    int statement(size_t i, bool afterIf);
    int keywordStatement(const std::string& key, size_t i);
    // hasSub is set when a nested group is met and never cleared here, so the caller must start it
    // as false.
    int condition(size_t& i, int depth, bool& hasSub);
    int conditionToEnd(size_t i);
    int term(size_t& i, char join, bool negated);
    bool isStateTerm(size_t i) const;
    int stateTerm(size_t& i, char join, bool negated);
    int compareOperator(size_t& i, KslCompareOp& op);
    int assignment(size_t i);
    bool isCompound(size_t i) const;
    int compoundAssignment(size_t i, const KslOperand& dop);
    int constantArrayAssignment(size_t i, const KslOperand& dop);
    int textAssignment(size_t i, const KslOperand& dop);
    int stateToVarAssignment(size_t i, const KslOperand& dop);
    int functionArguments(size_t& i, std::vector<KslOperand>& args);
    int functionAssignment(size_t i, const KslOperand& dop);
    bool isNegation(size_t i) const;
    int negationAssignment(size_t i, const KslOperand& dop);
    int copyAssignment(const KslOperandInfo& d, const KslOperandInfo& a);
    int expressionAssignment(size_t i, const KslOperandInfo& d);
    int stateAssignment(size_t i);
    int procedureHeader(size_t i);
    int procedureParam(size_t& i, KslParam& p);
    int procedureParams(size_t& i, std::vector<KslParam>& params);
    int checkPrototype(const std::string& name, const std::vector<KslParam>& params);
    int recordParams(const std::string& name, const std::vector<KslParam>& params, bool body);
    int procedureCall(size_t i);
    int print(uint32_t opcode, size_t i);
    int blockEnd();
    int simpleOperandStatement(uint32_t opcode, size_t i, bool constantAllowed);
    int setState(int kind, size_t i);
    int run(size_t i);
    int interrupt(const std::string& key, size_t i);
    int stopCont(bool stopIt, size_t i);
    uint32_t loopLetterCount() const;
    void addHiddenLocal(const std::string& name, int frameIndex, int firstIndex);

    // ---- keyword statements: one handler per keyword or group -------------------------
    int emitAlone(size_t i, uint32_t word);
    int blockRoom();
    int singleLineIf(size_t i);
    int kwAlone(const std::string& key, size_t i);
    int kwOperand(const std::string& key, size_t i);
    int kwRet(const std::string& key, size_t i);
    int kwExitProc(const std::string& key, size_t i);
    int kwCall(const std::string& key, size_t i);
    int kwGoto(const std::string& key, size_t i);
    int kwSaveFlash(const std::string& key, size_t i);
    int kwRun(const std::string& key, size_t i);
    int kwPrint(const std::string& key, size_t i);
    int kwEvent(const std::string& key, size_t i);
    int kwStopCont(const std::string& key, size_t i);
    int kwSetState(const std::string& key, size_t i);
    int kwLoadSave(const std::string& key, size_t i);
    int kwProc(const std::string& key, size_t i);
    int kwEnd(const std::string& key, size_t i);
    int kwElse(const std::string& key, size_t i);
    int kwTill(const std::string& key, size_t i);
    int kwIfWhile(const std::string& key, size_t i);
    int kwLoop(const std::string& key, size_t i);

    // ---- the loop -------------------------------------------------------------------------
    bool loadProgram();
    bool readFailed(KslRead r);
    // An included file ends with a "#ENDOFFILE" statement, the whole data with KslRead::EndOfFile;
    // both count here, and leaveFile tells them apart.
    bool atEndOfFile(KslRead r) const;
    bool leaveFile(KslRead r);
    void reportProgress();
    // emitsCode becomes true only for an ordinary statement, which then gets the length check and
    // a statement record. The end of a procedure body clears it again.
    int compileTokens(KslRead r, bool& emitsCode);
    void compileStatement(KslRead r);
};
