// The statement compiler: reads the preprocessed program statement by
// statement, tokenizes each, resolves its names and hands the words to the
// emitter. Directives, declarations, labels, keyword statements, conditions,
// assignments and procedures.
//
// Every error leaves the statement without code (its words, listing rows and
// debug records are dropped); the errors that stop the compile end the loop.
//
// This file reads the statements and runs the loop over them; the statements
// themselves are compiled in ksl_compile_statements.cpp,
// ksl_compile_conditions.cpp and ksl_compile_operands.cpp.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "kslc/core/ksl_compile_internal.h"
#include "platform/sys/raw_file.h"

namespace {

constexpr int KslMaxTokens = 79;
constexpr size_t KslMaxStatementText = 200;
constexpr size_t KslMaxTokenText = 100;

bool compileIsNameChar(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '.' || c == '\'';
}

bool compileIsOperatorChar(char c) {
    return std::strchr("=*+-[]^&|#/\\%,()<>@~{}\"", c) != nullptr && c != 0;
}

bool compileBlank(std::string_view s) {
    return s.find_first_not_of(' ') == std::string_view::npos;
}

} // namespace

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

void COMFILE::compileStatements() {
    endedNormally = false;
    fatal = false;
    KslStatementCompiler(*this).run();
}
