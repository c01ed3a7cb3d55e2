// The statement compiler: reads the preprocessed program statement by
// statement, tokenizes each, resolves its names and hands the words to the
// emitter. Directives, declarations, labels, keyword statements, conditions,
// assignments and procedures.
//
// Every error leaves the statement without code (its words, listing rows and
// debug records are dropped); the errors that stop the compile end the loop.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "kslc/core/comfile.h"
#include "platform/sys/raw_file.h"

namespace {

constexpr int KslMaxTokens = 79;
constexpr size_t KslMaxStatementText = 200;
constexpr size_t KslMaxTokenText = 100;
constexpr size_t KslMaxVarName = 17;
constexpr size_t KslMaxProcName = 24;
constexpr int KslMaxIncludeDepth = 19;
constexpr int KslMaxConditionDepth = 10;
constexpr int KslMaxConstants = 40;

struct KslTok {
    std::string text;
    bool op = false;
};

enum class KslRead { Statement, Label, TooLong, NoTerminator, OpenComment, EndOfFile };

bool compileIsNameChar(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '.' || c == '\'';
}

bool compileIsOperatorChar(char c) {
    return std::strchr("=*+-[]^&|#/\\%,()<>@~{}\"", c) != nullptr && c != 0;
}

bool compileBlank(std::string_view s) {
    return s.find_first_not_of(' ') == std::string_view::npos;
}

// A name of letters, digits and '_' that does not begin with a digit.
bool compileIsKslName(std::string_view s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool compileEqualNoCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// An integer written in decimal or with "0x"; false for anything else.
bool compileParseInteger(std::string_view s, long long& out) {
    if (s.empty()) return false;
    std::string text(s);
    char* end = nullptr;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        out = static_cast<long long>(std::strtoull(text.c_str() + 2, &end, 16));
        return end && *end == 0 && text.size() > 2;
    }
    if (!std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    out = std::strtoll(text.c_str(), &end, 10);
    return true;
}

// Where each statement keyword may stand.
struct KslKeyword {
    const char* name;
    bool inlineAllowed;
};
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

const KslKeyword* compileKeyword(std::string_view w) {
    for (const auto& k : KslKeywords)
        if (w == k.name) return &k;
    return nullptr;
}

// One operand with what the checks need to know about it.
struct KslOperandInfo {
    KslOperand op;
    bool variable = false;
    bool local = false;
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

// The operators of "d op= a" and "d = a op b" ("<<" is read apart).
constexpr std::pair<char, uint32_t> KslAssignOps[] = {
    {'+', KslAssignAdd}, {'-', KslAssignSub}, {'*', KslAssignMul}, {'/', KslAssignDiv},
    {'%', KslAssignMod}, {'&', KslAssignAnd}, {'|', KslAssignOr},  {'@', KslAssignXor}};

class KslStatementCompiler {
  public:
    explicit KslStatementCompiler(COMFILE& owner) : c(owner) {}

    void run();

  private:
    COMFILE& c;
    std::string data;
    size_t pos = 0;
    std::string text;
    std::vector<KslTok> t;
    struct IncludeLevel {
        long line;
        int file;
        size_t blocks;
    };
    std::vector<IncludeLevel> includeStack;
    int nextFile = 1;
    long statements = 0;
    bool stop = false;
    std::vector<int> openConditions; // hidden "__state" frame indexes in use

    // ---- reading --------------------------------------------------------------------
    KslRead readStatement();
    bool skipBlockComment();
    void joinLine(char ch);
    bool endsWithDo() const;
    int tokenize();

    // ---- helpers ----------------------------------------------------------------------
    size_t n() const { return t.size(); }
    bool isOp(size_t i, char ch) const { return i < t.size() && t[i].op && t[i].text[0] == ch; }
    bool isWord(size_t i) const { return i < t.size() && !t[i].op; }
    bool isWord(size_t i, std::string_view w) const { return isWord(i) && t[i].text == w; }
    const std::string& word(size_t i) const {
        static const std::string none;
        return i < t.size() ? t[i].text : none;
    }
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
    int parseOperand(size_t& i, KslOperandInfo& out, int unknownCode = 6);
    int resolveOperandName(const std::string& name, int other, KslOperandInfo& out, int unknownCode);
    int parseConstant(size_t& i, KslOperandInfo& out);
    int labelConstant(size_t& i, uint32_t& value);
    int sizeofConstant(size_t& i, uint32_t& length);
    int literalConstant(size_t& i, bool negative, KslOperandInfo& out);
    int parseIndex(size_t& i, KslOperandInfo& out);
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
    bool atEndOfFile(KslRead r) const;
    bool leaveFile(KslRead r);
    void reportProgress();
    int compileTokens(KslRead r, bool& emitsCode);
    void compileStatement(KslRead r);
};

// ---- reading ------------------------------------------------------------------------------

// A "/* ... */" comment, pos at its '/', skipped with its line ends; false when the file ends inside it.
bool KslStatementCompiler::skipBlockComment() {
    pos += 2;
    for (;;) {
        if (pos + 1 >= data.size()) {
            pos = data.size();
            return false;
        }
        if (data[pos] == '*' && data[pos + 1] == '/') {
            pos += 2;
            return true;
        }
        if (data[pos] == '\n') {
            ++c.currentLine;
            ++c.totalLines;
        }
        ++pos;
    }
}

// A line end inside a statement: counted, and the lines joined by one blank.
void KslStatementCompiler::joinLine(char ch) {
    if (ch == '\r' && pos + 1 < data.size() && data[pos + 1] == '\n') ++pos;
    ++pos;
    ++c.currentLine;
    ++c.totalLines;
    if (compileBlank(text))
        text.clear();
    else
        text += ' ';
}

// "... do" ends a statement when no name character follows.
bool KslStatementCompiler::endsWithDo() const {
    return text.size() >= 3 && text.compare(text.size() - 2, 2, "do") == 0 &&
           (text[text.size() - 3] == ' ' || text[text.size() - 3] == ')') &&
           text.find('"') == std::string::npos &&
           (pos >= data.size() || !compileIsNameChar(static_cast<unsigned char>(data[pos])));
}

KslRead KslStatementCompiler::readStatement() {
    text.clear();
    bool lineComment = false;
    while (pos < data.size()) {
        const char ch = data[pos];
        if (ch == '\r' || ch == '\n') {
            // A line comment or a directive ends here; the line end is the next statement's.
            if (lineComment || text.find('#') != std::string::npos) return KslRead::Statement;
            joinLine(ch);
            continue;
        }
        if (lineComment) {
            ++pos;
            continue;
        }
        if (ch == '/' && pos + 1 < data.size() && data[pos + 1] == '/') {
            if (!compileBlank(text) && text.find('#') == std::string::npos) return KslRead::NoTerminator;
            lineComment = true;
            pos += 2;
            continue;
        }
        if (ch == '/' && pos + 1 < data.size() && data[pos + 1] == '*') {
            if (!skipBlockComment()) return KslRead::OpenComment;
            continue;
        }
        ++pos;
        if (ch == ';') return KslRead::Statement;
        if (ch == ':' && text.find('"') == std::string::npos) return KslRead::Label;
        text += ch == '\t' ? ' ' : ch;
        if (text.size() >= KslMaxStatementText) return KslRead::TooLong;
        if (endsWithDo()) return KslRead::Statement;
    }
    if (!compileBlank(text) && text.rfind("#ENDOFFILE", 0) != 0) return KslRead::NoTerminator;
    return KslRead::EndOfFile;
}

int KslStatementCompiler::tokenize() {
    t.clear();
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch == ' ') {
            ++i;
            continue;
        }
        if (static_cast<int>(t.size()) >= KslMaxTokens) return fail(4);
        if (ch == '"') {
            const size_t e = text.find('"', i + 1);
            if (e == std::string::npos) return fail(72);
            if (e - i - 1 > KslMaxTokenText) return fail(74);
            if (static_cast<int>(t.size()) + 3 > KslMaxTokens) return fail(4);
            t.push_back({"\"", true});
            t.push_back({text.substr(i + 1, e - i - 1), false});
            t.push_back({"\"", true});
            i = e + 1;
            continue;
        }
        if (compileIsNameChar(ch)) {
            size_t e = i;
            while (e < text.size() && compileIsNameChar(static_cast<unsigned char>(text[e])))
                ++e;
            if (e - i > KslMaxTokenText) return fail(74);
            t.push_back({text.substr(i, e - i), false});
            i = e;
            continue;
        }
        if (compileIsOperatorChar(static_cast<char>(ch))) {
            t.push_back({std::string(1, static_cast<char>(ch)), true});
            ++i;
            continue;
        }
        return fail(5, {}, ch);
    }
    // slave '^' name reaches the compiler as name '^' slave.
    for (size_t k = 1; k + 1 < t.size(); ++k)
        if (t[k].op && t[k].text == "^") std::swap(t[k - 1], t[k + 1]);
    return 0;
}

// ---- names ----------------------------------------------------------------------------------

int KslStatementCompiler::parseSlaveNumber(size_t i, int& out) {
    long long v = 0;
    if (!isWord(i) || !compileParseInteger(word(i), v) || v < 0 || v > 31) return fail(7, word(i));
    out = static_cast<int>(v);
    return 0;
}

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
    if (isOp(i, '^')) {
        int s = 0;
        if (int e = parseSlaveNumber(i + 1, s)) return e;
        i += 2;
        int32_t v = 0;
        int index = 0;
        if (!c.db || c.db->lookupLabel(name, s, v, index) != 0) return fail(81, name, 0, s);
        value = (static_cast<uint32_t>(v) & 0xFFFFFF) | (static_cast<uint32_t>(s) << 24);
    } else {
        const auto& labels = c.inProcedure ? c.procLabels : c.mainLabels;
        const auto it = std::find_if(labels.begin(), labels.end(),
                                     [&](const KslLabelRecord& l) { return l.name == name; });
        if (it != labels.end()) {
            value = static_cast<uint32_t>(it->index);
        } else {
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
    const std::string name = word(i + 2);
    if (!isOp(i + 3, ')')) return fail(40);
    if (const KslLocalRecord* l = c.findLocal(name))
        length = l->length;
    else if (const XnrVariable* v = c.findVariable(name))
        length = v->length;
    else
        return fail(429, name);
    i += 4;
    return 0;
}

// A character 'c', an integer, or a floating-point number.
int KslStatementCompiler::literalConstant(size_t& i, bool negative, KslOperandInfo& out) {
    if (!isWord(i)) return fail(14);
    std::string w = word(i);
    if (w[0] == '\'') {
        if (w.size() != 3 || w[2] != '\'') return fail(71);
        ++i;
        const double v = static_cast<unsigned char>(w[1]);
        out.op = KslOperand::number(negative ? -v : v);
        return 0;
    }
    if (!std::isdigit(static_cast<unsigned char>(w[0])) && w[0] != '.') return fail(65, w);
    ++i;
    long long integer = 0;
    if (compileParseInteger(w, integer)) {
        out.op = KslOperand::number(negative ? -static_cast<double>(integer) : static_cast<double>(integer));
        return 0;
    }
    // An exponent's '-' is a token of its own.
    if ((w.back() == 'e' || w.back() == 'E') && isOp(i, '-') && isWord(i + 1)) {
        w += "-" + word(i + 1);
        i += 2;
    }
    char* end = nullptr;
    const double v = std::strtod(w.c_str(), &end);
    if (!end || *end != 0 || w.find_first_of("xX") != std::string::npos) return fail(14);
    out.op = KslOperand::number(negative ? -v : v, w.find('.') != std::string::npos);
    return 0;
}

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
    out.op = KslOperand::number(negative ? -static_cast<double>(value) : static_cast<double>(value));
    return 0;
}

int KslStatementCompiler::parseIndex(size_t& i, KslOperandInfo& out) {
    // i at '['.
    ++i;
    if (isWord(i) && (std::isdigit(static_cast<unsigned char>(word(i)[0])))) {
        long long k = 0;
        if (!compileParseInteger(word(i), k)) return fail(14);
        ++i;
        if (!isOp(i, ']')) return fail(10);
        ++i;
        out.op.indexAt(k);
        out.indexed = true;
        return 0;
    }
    if (!isWord(i)) return fail(14);
    const std::string name = word(i);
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
        sixteen = v->kind == 1 || (c.wideModel && (v->address & KslWide16Bit));
    } else {
        return fail(9, name);
    }
    if (isFloat) return fail(76, name);
    if (pointer) return fail(77, name);
    if (!sixteen) return fail(8, name);
    ++i;
    bool post = false;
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
    if (other > 0) {
        const XnrVariable* v = slaveVariable(other, name);
        if (!v) return fail(11, name, 0, other);
        out.op = KslOperand::variable(v->address, std::max<int>(v->stride, 1), other);
        out.length = v->length;
        out.shortVar = v->kind == 1;
        out.pointerVar = (v->address & KslPointerBit) != 0;
    } else if (const KslLocalRecord* l = c.findLocal(name)) {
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
        if (s != 0) other = s;
    }
    if (int e = resolveOperandName(name, other, out, unknownCode)) return e;
    out.variable = true;
    if (deref) {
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

// ---- directives and declarations ----------------------------------------------------------------

int KslStatementCompiler::directive() {
    const std::string& d = word(1);
    if (d == "include") {
        if (!isOp(2, '"') || !isWord(3) || !isOp(4, '"')) return fail(62);
        if (n() != 5) return fail(50);
        if (static_cast<int>(includeStack.size()) >= KslMaxIncludeDepth) {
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
    for (;;) {
        if (isWord(i) && compileEqualNoCase(word(i), "_RO")) {
            m.readOnly = true;
            ++i;
        } else if (isWord(i) && compileEqualNoCase(word(i), "_LP")) {
            ++i;
            KslOperandInfo a, b;
            if (!isOp(i, '(')) return fail(513);
            ++i;
            if (parseConstant(i, a) || !isOp(i, ',')) return fail(513);
            ++i;
            if (parseConstant(i, b) || !isOp(i, ')')) return fail(513);
            ++i;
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
        if (type != KslType::Long && type != KslType::Float) return fail(425);
    }
    if (!isWord(i)) return fail(33);
    const std::string name = word(i++);
    uint32_t length = 1;
    if (isOp(i, '[')) {
        long long len = 0;
        if (!isWord(i + 1) || !compileParseInteger(word(i + 1), len) || len <= 0 || len > 0xFFFFFF ||
            !isOp(i + 2, ']'))
            return fail(47);
        length = static_cast<uint32_t>(len);
        i += 3;
    }
    if (name.size() > KslMaxVarName) return fail(31);
    if (!compileIsKslName(name)) return fail(32, name);
    if (systemVarIndex(name.c_str()) >= 0) return fail(37, name);
    if (c.inProcedure) return c.declareLocal(name, type == KslType::Float, length, pointer);
    if (c.db && c.db->lookupState(name, std::max(c.slave, 0)) >= 0) return fail(86, name);
    if (int e = c.declareVariable(name, type, length, m.readOnly, m.levelProtected, m.lo, m.hi)) return e;
    if (pointer) {
        for (auto& v : c.variables)
            if (name == v.name) v.address |= KslPointerBit;
    }
    return 0;
}

int KslStatementCompiler::declaration(KslType type) {
    size_t i = 2;
    KslDeclMarks marks;
    if (int e = declarationMarks(i, marks)) return e;
    const bool is64 = type == KslType::Long64 || type == KslType::Float64;
    if (is64 && !c.wideModel) return fail(525);
    if (c.inProcedure && (type != KslType::Long && type != KslType::Float)) return fail(404);
    if (c.inProcedure && marks.readOnly) return fail(511);
    if (c.inProcedure && marks.levelProtected) return fail(512);
    if (i >= n()) return fail(30);
    for (;;) {
        if (int e = declareName(type, i, marks)) return e;
        if (i >= n()) return 0;
        if (!isOp(i, ',')) return fail(63);
        ++i;
    }
}

int KslStatementCompiler::label() {
    if (t.size() != 1 || t[0].op) return fail(21);
    const std::string& name = t[0].text;
    if (c.inProcedure && name[0] == '_') return fail(407, name);
    c.listLine(name + ":  ");
    const int e = c.defineLabel(name);
    if (e == 20) stop = true;
    return e;
}

// ---- statements ---------------------------------------------------------------------------------

int KslStatementCompiler::statement(size_t i, bool afterIf) {
    if (i >= n()) return 0;
    if (isWord(i)) {
        if (const KslKeyword* k = compileKeyword(word(i))) {
            if (afterIf && !k->inlineAllowed) return fail(41, k->name);
            return keywordStatement(k->name, i);
        }
        if (isOp(i + 1, '(')) return procedureCall(i);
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

int KslStatementCompiler::run(size_t i) {
    KslOperandInfo task;
    if (isOp(i, '<')) {
        uint32_t s = 0;
        bool via = false;
        KslOperandInfo v;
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
        if (c.db && c.db->isBadSlave(s)) return fail(351, {}, 0, s);
        if (int e = parseOperand(i, task)) return e;
        if (i != n()) return fail(14);
        if (s != 0) return c.emitRunRemote(s, name, task.op);
    } else {
        if (int e = parseOperand(i, task)) return e;
        if (i != n()) return fail(14);
    }
    c.emitRun(name, task.op);
    return 0;
}

int KslStatementCompiler::interrupt(const std::string& key, size_t i) {
    if (c.version < 7) return fail(520, key, 7, c.version);
    if (!c.findVariable("intrp_table")) return fail(524, key);
    if (key == "intrpmake") {
        bool inverted = false;
        if (isOp(i, '~')) {
            inverted = true;
            ++i;
        }
        if (isOp(i, '<')) return fail(14);
        uint32_t s = 0;
        bool via = false;
        KslOperandInfo v;
        if (int e = stateOf(i, s, via, v)) return e;
        if (!isWord(i) || i + 1 != n()) return fail(14);
        c.emitInterruptMake(s, inverted, word(i));
        return 0;
    }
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

int KslStatementCompiler::stopCont(bool stopIt, size_t i) {
    const XnrVariable* tmask = c.findVariable("tmask");
    if (!tmask) return fail(9, "tmask");
    KslOperandInfo d;
    d.op = KslOperand::variable(tmask->address, std::max<int>(tmask->stride, 1));
    d.variable = true;
    if (isWord(i) && std::isdigit(static_cast<unsigned char>(word(i)[0]))) {
        long long k = 0;
        if (!compileParseInteger(word(i), k)) return fail(14);
        d.op.indexAt(k);
        ++i;
    } else {
        KslOperandInfo index;
        if (int e = parseOperand(i, index, 9)) return e;
        if (!index.variable || index.indexed) return fail(14);
        if (index.op.isFloat()) return fail(76, index.name);
        d.op.indexBy(index.op.word);
    }
    if (i != n()) return fail(14);
    const KslOperand value = KslOperand::number(stopIt ? -1 : 1);
    return c.emitAssignment(KslAssignCopy, d.op, value);
}

int KslStatementCompiler::print(uint32_t opcode, size_t i) {
    uint32_t header[2] = {0, 0};
    for (int k = 0; k < 2 && isOp(i, '/'); ++k) {
        const std::string& h = word(i + 1);
        char* end = nullptr;
        const unsigned long v = std::strtoul(h.c_str(), &end, 16);
        if (h.empty() || !end || *end != 0) return fail(14);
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
            item.kind = 2;
            item.op = v.op;
        } else if (isWord(i) && !c.findLocal(word(i)) && !c.findVariable(word(i)) && !isOp(i + 1, '^') &&
                   c.db && c.db->lookupState(word(i), std::max(c.slave, 0)) >= 0) {
            item.kind = 1;
            item.state = static_cast<uint32_t>(c.db->lookupState(word(i), std::max(c.slave, 0)));
            ++i;
        } else {
            KslOperandInfo v;
            if (int e = parseOperand(i, v, 60)) return e;
            if (!v.variable) return fail(14);
            if (v.op.slave >= 0) return fail(16);
            item.op = v.op;
        }
        items.push_back(item);
    }
    if (!isOp(i, ')')) return fail(40);
    if (i + 1 != n()) return fail(14);
    const int e = c.emitPrint(opcode, format, items, header[0], header[1]);
    if (e == 109) stop = true;
    return e;
}

uint32_t KslStatementCompiler::loopLetterCount() const {
    return static_cast<uint32_t>(
        std::count_if(c.blocks.begin(), c.blocks.end(), [](const COMFILE::Block& b) { return b.kind == 3; }));
}

void KslStatementCompiler::addHiddenLocal(const std::string& name, int frameIndex, int firstIndex) {
    if (c.programLocals.size() >= static_cast<size_t>(KslMaxProgramLocals)) {
        fail(417);
        return;
    }
    KslLocalRecord r;
    r.name = name;
    r.address = static_cast<uint32_t>(c.localWordSize * frameIndex) | 0x44000000u;
    r.flags = 0;
    r.length = 1;
    r.firstIndex = firstIndex;
    r.lastIndex = c.codeIndex;
    c.programLocals.push_back(r);
}

int KslStatementCompiler::blockEnd() {
    if (c.blocks.empty()) return fail(44);
    const COMFILE::Block b = c.blocks.back();
    if (b.kind == 4) {
        c.resolveJumps(true);
        for (const auto& l : c.locals)
            if (!(l.flags & 1)) c.reportError(10001, 0, 0, l.name);
        // endProcedure emits the return and closes the statement itself.
        c.procJumps.clear();
        c.procLabels.clear();
        c.endProcedure();
        return -1;
    }
    const int loopLetter = static_cast<int>(loopLetterCount()) - 1;
    const int e = c.endBlock();
    if (e == 0 && b.kind == 3) {
        std::string name = "__loop_";
        name += static_cast<char>('A' + std::max(loopLetter, 0));
        addHiddenLocal(name, b.hidden, b.extra);
    }
    return e;
}

// Whether the term at i is a state standing alone: name, name '^' n, or '<' v '>'.
bool KslStatementCompiler::isStateTerm(size_t i) const {
    auto terminator = [&](size_t k) { return k >= n() || isOp(k, ')') || isOp(k, '&') || isOp(k, '|'); };
    if (isOp(i, '<')) {
        size_t k = i + 1;
        while (k < n() && !isOp(k, '>'))
            ++k;
        return terminator(k + 1);
    }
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
    const bool state = isStateTerm(i);
    if (negated && !state) return fail(57);
    if (state) return stateTerm(i, join, negated);
    KslOperandInfo a, b;
    if (int e = parseOperand(i, a, 60)) return e;
    KslCompareOp op = KslCmpEq;
    if (int e = compareOperator(i, op)) return e;
    if (int e = parseOperand(i, b, 60)) return e;
    if (a.op.constant) return fail(14);
    if (a.op.slave >= 0 || b.op.slave >= 0) return fail(16);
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
            if (join == 0) {
                if (int e = condition(i, depth + 1, hasSub)) return e;
                c.emitSubConditionClose(0, 0, negated);
            } else {
                const int tIndex = c.takeHidden('s');
                std::string name = "__state_";
                name += static_cast<char>('A' + static_cast<int>(openConditions.size()));
                openConditions.push_back(tIndex);
                const int first = c.codeIndex;
                c.emitSubConditionOpen(tIndex);
                c.emitStatementInfo({}, true);
                const int e = condition(i, depth + 1, hasSub);
                openConditions.pop_back();
                if (e) {
                    c.releaseHidden();
                    return e;
                }
                c.emitSubConditionClose(tIndex, join, negated);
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
        return fail(i >= n() ? 40 : 39);
    }
}

int KslStatementCompiler::stateAssignment(size_t i) {
    uint32_t s = 0;
    bool via = false;
    KslOperandInfo v;
    if (int e = stateOf(i, s, via, v)) return e;
    if (!isOp(i, '=')) return fail(13);
    if (int e = conditionToEnd(i + 1)) return e;
    if (via)
        c.emitStateAssignOf(v.op);
    else
        c.emitStateAssign(s);
    return 0;
}

// d op= a and d <<= a; i at the operator.
bool KslStatementCompiler::isCompound(size_t i) const {
    if (isOp(i, '<') && isOp(i + 1, '<') && isOp(i + 2, '=')) return true;
    return isOp(i + 1, '=') && std::any_of(std::begin(KslAssignOps), std::end(KslAssignOps),
                                           [&](const auto& o) { return isOp(i, o.first); });
}

int KslStatementCompiler::compoundAssignment(size_t i, const KslOperand& dop) {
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
    return c.emitAssignment(KslCompoundAssign + code, dop, a.op);
}

// d = { c1, ... }; i after the '{'.
int KslStatementCompiler::constantArrayAssignment(size_t i, const KslOperand& dop) {
    std::vector<KslOperand> values;
    for (;;) {
        KslOperandInfo k;
        if (isWord(i) && !std::isdigit(static_cast<unsigned char>(word(i)[0])) && word(i)[0] != '\'' &&
            word(i)[0] != '.')
            return fail(65, word(i));
        if (int e = parseConstant(i, k)) return e;
        if (static_cast<int>(values.size()) >= KslMaxConstants) return fail(66);
        values.push_back(k.op);
        if (isOp(i, '}')) break;
        if (i >= n()) return fail(67);
        if (!isOp(i, ',')) return fail(63);
        ++i;
    }
    if (i + 1 != n()) return fail(68);
    if (dop.slave >= 0) return fail(16);
    c.emitConstantArray(dop, values);
    return 0;
}

// d = "text"; i at the first '"'.
int KslStatementCompiler::textAssignment(size_t i, const KslOperand& dop) {
    if (!isWord(i + 1) || !isOp(i + 2, '"') || i + 3 != n()) return fail(14);
    if (word(i + 1).empty() || word(i + 1) == "\\") return fail(73);
    if (dop.slave >= 0) return fail(16);
    c.emitText(dop, word(i + 1));
    return 0;
}

// A condition running to the end of the statement, parsed as if in parentheses.
int KslStatementCompiler::conditionToEnd(size_t i) {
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
    const KslFunction* fn = openlink ? nullptr : kslFindFunction(fname);
    if (!openlink && !fn) return fail(6, fname);
    i += 2;
    std::vector<KslOperand> args;
    if (int e = functionArguments(i, args)) return e;
    if (i + 1 != n()) return fail(14);
    for (size_t k = 0; k + 1 < args.size(); ++k)
        if (args[k].constant) return fail(14);
    if (openlink) {
        if (args.size() != 2) return fail(args.size() < 2 ? 63 : 40);
        return c.emitOpenLink(dop, args[0], args[1]);
    }
    if (c.version < fn->minVersion) return fail(520, fname, fn->minVersion, c.version);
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
    if (a.op.constant) return fail(501);
    if (dop.slave >= 0 || a.op.slave >= 0) return fail(16);
    return c.emitAssignment(KslAssignNeg, dop, a.op);
}

// d = a: a copy, or a read of another slave's variable of the same length.
int KslStatementCompiler::copyAssignment(const KslOperandInfo& d, const KslOperandInfo& a) {
    if (a.op.slave < 0) return c.emitAssignment(KslAssignCopy, d.op, a.op);
    if (d.op.slave >= 0) return fail(17);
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
    if (isCompound(i)) return compoundAssignment(i, dop);
    if (!isOp(i, '=')) return fail(13);
    ++i;
    if (i >= n()) return fail(14);
    if (dop.word & KslAddressOf) return fail(510);
    if (isOp(i, '{')) return constantArrayAssignment(i + 1, dop);
    if (isOp(i, '"')) return textAssignment(i, dop);
    if (isWord(i, "sttovar")) return stateToVarAssignment(i + 1, dop);
    if (isWord(i) && isOp(i + 1, '(') && !isWord(i, "sizeof")) return functionAssignment(i, dop);
    if (isNegation(i)) return negationAssignment(i, dop);
    return expressionAssignment(i, d);
}

// One parameter: its type, '*' and name.
int KslStatementCompiler::procedureParam(size_t& i, KslParam& p) {
    if (!isWord(i)) return headerFail(14);
    const std::string type = word(i++);
    if (type != "short" && type != "long" && type != "float" && type != "long64" && type != "float64")
        return headerFail(410, type);
    if (type != "long" && type != "float") return headerFail(404);
    if (isOp(i, '*')) {
        p.pointer = true;
        ++i;
    }
    if (!isWord(i)) return headerFail(14);
    p.name = word(i++);
    if (p.name.size() > KslMaxVarName) return headerFail(31);
    if (!compileIsKslName(p.name)) return headerFail(32, p.name);
    if (systemVarIndex(p.name.c_str()) >= 0) return headerFail(37, p.name);
    p.isFloat = type == "float";
    return 0;
}

// The parameter list; i after its '(', left at its ')'.
int KslStatementCompiler::procedureParams(size_t& i, std::vector<KslParam>& params) {
    if (isOp(i, ')')) return 0;
    for (;;) {
        KslParam p;
        if (int e = procedureParam(i, p)) return e;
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
    if (existing == c.procedures.end() || !existing->noBody) return 0;
    const int count = static_cast<int>(params.size());
    if (count < existing->params) return fail(420, name);
    if (count > existing->params) return fail(421, name);
    for (int k = 0; k < count; ++k) {
        const KslParam& p = params[static_cast<size_t>(k)];
        if (existing->paramPointers[static_cast<size_t>(k)] != p.pointer) return fail(424, name, k + 1);
        if (existing->paramTypes[static_cast<size_t>(k)] != (p.isFloat ? 2 : 1))
            return fail(422, name, k + 1);
    }
    return 0;
}

// The parameters into the procedure's record; a body declares them as its locals.
int KslStatementCompiler::recordParams(const std::string& name, const std::vector<KslParam>& params,
                                       bool body) {
    for (auto& r : c.procedures) {
        if (r.name != name) continue;
        r.params = static_cast<int>(params.size());
        for (size_t k = 0; k < params.size() && k < r.paramTypes.size(); ++k) {
            r.paramTypes[k] = params[k].isFloat ? 2 : 1;
            r.paramPointers[k] = params[k].pointer;
        }
    }
    if (body) {
        for (const auto& p : params)
            if (int e = c.declareLocal(p.name, p.isFloat, 1, p.pointer)) return e;
    }
    return 0;
}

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
    ++i; // ')'
    const bool body = isWord(i, "do") && i + 1 == n();
    if (!body && i != n()) return headerFail(402);
    if (body) {
        if (int e = checkPrototype(name, params)) return e;
    }
    if (int e = c.declareProcedure(name, static_cast<int>(params.size()), body)) {
        stop = true;
        return e;
    }
    return recordParams(name, params, body);
}

int KslStatementCompiler::procedureCall(size_t i) {
    const std::string name = word(i);
    i += 2;
    std::vector<KslOperand> args;
    std::vector<KslOperandInfo> infos;
    if (!isOp(i, ')')) {
        for (;;) {
            KslOperandInfo a;
            if (int e = parseOperand(i, a)) return e;
            if (a.op.slave >= 0) return fail(16);
            args.push_back(a.op);
            infos.push_back(a);
            if (isOp(i, ')')) break;
            if (i >= n()) return fail(40);
            if (!isOp(i, ',')) return fail(63);
            ++i;
        }
    }
    if (i + 1 != n()) return fail(14);
    const auto p = std::find_if(c.procedures.begin(), c.procedures.end(),
                                [&](const KslProcedureRecord& r) { return r.name == name; });
    if (p != c.procedures.end()) {
        const int count = static_cast<int>(args.size());
        if (count < p->params) return fail(420, name);
        if (count > p->params) return fail(421, name);
        for (int k = 0; k < count; ++k) {
            const KslOperandInfo& a = infos[static_cast<size_t>(k)];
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

int KslStatementCompiler::kwAlone(const std::string& key, size_t i) {
    static constexpr std::pair<std::string_view, uint32_t> words[] = {
        {"unlock", 0x0DC}, {"lock", 0x4DC}, {"halt", 0xFC}, {"loadflash", 0xEC}};
    for (const auto& [name, w] : words)
        if (key == name) return emitAlone(i, w);
    return fail(6, key);
}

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

int KslStatementCompiler::kwRet(const std::string&, size_t i) {
    if (c.inProcedure) return fail(409);
    if (loopLetterCount() > 0) return fail(416);
    return emitAlone(i, 0x88);
}

int KslStatementCompiler::kwExitProc(const std::string&, size_t i) {
    if (!c.inProcedure) return fail(431);
    if (loopLetterCount() > 0) return fail(430);
    return emitAlone(i, 0xE4);
}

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
    c.emitJump(0x7C + (x.op.constant ? KslOpImmediate : 0), target);
    c.emitOperand(x.op, false);
    return 0;
}

int KslStatementCompiler::kwSaveFlash(const std::string&, size_t i) {
    KslOperandInfo x;
    if (int e = parseOperand(i, x)) return e;
    if (i != n()) return fail(14);
    if (x.local) return fail(414);
    if (x.op.slave >= 0) return fail(16);
    c.emit(0xF0 + (x.op.constant ? KslOpImmediate : 0) + (x.op.isFloat() ? KslOpFloat : 0));
    c.emitOperand(x.op, x.op.isFloat());
    return 0;
}

int KslStatementCompiler::kwRun(const std::string&, size_t i) {
    return run(i);
}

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
    const unsigned long v = std::strtoul(h.c_str(), &end, 16);
    if (!isWord(i) || h.empty() || !end || *end != 0 || i + 1 != n()) return fail(14);
    const int e = c.emitEvent(key == "retevent", static_cast<uint32_t>(v));
    if (e == 109) stop = true;
    return e;
}

int KslStatementCompiler::kwStopCont(const std::string& key, size_t i) {
    return stopCont(key == "stop", i);
}

int KslStatementCompiler::kwSetState(const std::string& key, size_t i) {
    return setState(key == "setoff" ? 0 : key == "toggle" ? 1 : 2, i);
}

// load and save of a file named bare or in quotes.
int KslStatementCompiler::kwLoadSave(const std::string& key, size_t i) {
    std::string name;
    if (isOp(i, '"') && isWord(i + 1) && isOp(i + 2, '"') && i + 3 == n())
        name = word(i + 1);
    else if (isWord(i) && i + 1 == n())
        name = word(i);
    else
        return fail(14);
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
    const int start = c.codeIndex;
    bool sub = false;
    if (int e = condition(i, 0, sub)) return e;
    const bool block = isWord(i, "do") && i + 1 == n();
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
    c.emit(0xF4);
    if (int e = statement(i, true)) return e;
    const int k = c.codeIndex - f4;
    if (k - 1 > c.longestStatement) return fail(107, {}, c.longestStatement);
    c.code[static_cast<size_t>(f4)] += static_cast<uint32_t>(k) << 16;
    return 0;
}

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
    ++i;
    for (const auto& [name, handler] : handlers)
        if (key == name) return (this->*handler)(key, i);
    return fail(6, key);
}

// ---- the loop -----------------------------------------------------------------------------------------

// The preprocessed program into `data`; false when it or the code buffer is missing.
bool KslStatementCompiler::loadProgram() {
    if (!plat::readWholeFile(c.workDir + "/" + KslPreprocessedFile, data, KslMaxSourceBytes * 4)) {
        c.reportError(0);
        c.fatal = true;
        return false;
    }
    if (c.failCodeBuffer || c.code.empty()) {
        c.reportError(211);
        c.fatal = true;
        return false;
    }
    return true;
}

// A statement that could not be read stops the compile; true when it did.
bool KslStatementCompiler::readFailed(KslRead r) {
    const int code = r == KslRead::TooLong        ? 3
                     : r == KslRead::NoTerminator ? 2
                     : r == KslRead::OpenComment  ? 515
                                                  : 0;
    if (code == 0) return false;
    c.reportError(code);
    stop = true;
    return true;
}

bool KslStatementCompiler::atEndOfFile(KslRead r) const {
    return r == KslRead::EndOfFile ||
           (r == KslRead::Statement && text.find("#ENDOFFILE") != std::string::npos &&
            compileBlank(text.substr(0, text.find("#ENDOFFILE"))));
}

// The end of a file: back to the including file (true), or the end of the program (false).
bool KslStatementCompiler::leaveFile(KslRead r) {
    if (includeStack.empty() || r == KslRead::EndOfFile) {
        c.endedNormally = true;
        return false;
    }
    std::string name = text.substr(text.find("#ENDOFFILE") + 10);
    name.erase(0, std::min(name.find_first_not_of(' '), name.size()));
    if (c.blocks.size() > includeStack.back().blocks) {
        c.reportError(89, 0, 0,
                      c.sourceFiles.size() > static_cast<size_t>(c.currentFile)
                          ? c.sourceFiles[static_cast<size_t>(c.currentFile)]
                          : name);
        stop = true;
        return false;
    }
    c.currentLine = includeStack.back().line;
    c.currentFile = includeStack.back().file;
    includeStack.pop_back();
    c.listLine("  ........... END  FILE: " + name + " ..............");
    return true;
}

// Every 400 statements, how far the compile is.
void KslStatementCompiler::reportProgress() {
    if (++statements % 400 != 0 || !c.progress) return;
    const std::string file = c.currentFile < static_cast<int>(c.sourceFiles.size())
                                 ? c.sourceFiles[static_cast<size_t>(c.currentFile)]
                                 : std::string();
    c.progress("Total=" + std::to_string(c.totalLines) + ",  " + file + ": " + std::to_string(c.currentLine) +
               " line compiled");
}

// The tokens of one statement by their kind; -1 when a procedure body ended.
int KslStatementCompiler::compileTokens(KslRead r, bool& emitsCode) {
    int result = 0;
    if (r == KslRead::Label) {
        result = label();
    } else if (isOp(0, '#')) {
        result = directive();
    } else if (c.slave < 0) {
        result = fail(106);
    } else {
        emitsCode = true;
        result = statement(0, false);
    }
    if (result == -1) {
        // A procedure body ended: its closing statement is complete.
        result = 0;
        emitsCode = false;
    }
    return result;
}

// One statement read: compiled, or dropped with its words, listing rows and debug records.
void KslStatementCompiler::compileStatement(KslRead r) {
    const int errorsBefore = c.errorCount;
    const int begin = c.codeIndex;
    const size_t debugBefore = c.debugRecords.size();
    const size_t listingBefore = c.listing.size();
    c.statementStart = begin;
    int result = 0;
    bool emitsCode = false;
    if (tokenize() != 0)
        result = 1;
    else if (t.empty())
        return;
    else
        result = compileTokens(r, emitsCode);
    if (result == 0 && emitsCode && c.codeIndex - c.statementStart > c.longestStatement) {
        result = fail(107, {}, c.longestStatement);
    }
    if (result != 0 || c.errorCount != errorsBefore) {
        static constexpr int stopping[] = {3, 18, 20, 23, 49, 51, 82, 83, 211, 515};
        if (std::find(std::begin(stopping), std::end(stopping), c.lastError) != std::end(stopping) &&
            c.errorCount != errorsBefore)
            stop = true;
        if (result != 0) {
            c.codeIndex = c.statementStart = begin;
            c.debugRecords.resize(debugBefore);
            c.listing.resize(listingBefore);
            return;
        }
    }
    if (emitsCode) c.emitStatementInfo(text);
    if (c.codeIndex > c.codeLimit - c.longestStatement) {
        c.reportError(18, 2L * c.codeLimit);
        stop = true;
    }
}

void KslStatementCompiler::run() {
    c.currentLine = 1;
    c.currentFile = 0;
    if (!loadProgram()) return;
    c.codeIndex = c.statementStart = KslCodeStart;
    while (!c.stopped && !stop) {
        const KslRead r = readStatement();
        if (readFailed(r)) break;
        if (atEndOfFile(r)) {
            if (!leaveFile(r)) break;
            continue;
        }
        reportProgress();
        compileStatement(r);
    }
    c.fatal = stop || c.stopped;
    if (c.endedNormally && !c.fatal) {
        c.resolveJumps(false);
        c.resolveCalls();
        if (!c.blocks.empty()) c.reportError(48);
        if (c.codeIndex == KslCodeStart && c.errorCount == 0) c.reportError(19);
    }
    c.finishImage();
}

} // namespace

void COMFILE::compileStatements() {
    endedNormally = false;
    fatal = false;
    KslStatementCompiler(*this).run();
}
