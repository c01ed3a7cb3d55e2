// The preprocessor: comments, includes, conditionals and macros, into one flat
// file whose lines match the source lines one for one.
//
// Notes for the program's authors:
//  - a quoted macro argument loses its quotes (the argument's tokens are
//    joined without them); a quoted string in a define's replacement keeps
//    them;
//  - a define line continues on the next line while it holds a '\' outside
//    double quotes, so "\r\n" inside a string does not continue it.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "kslc/core/comfile.h"
#include "platform/sys/last_error.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/save_failures.h"

namespace fs = std::filesystem;

namespace {

// One level of conditional nesting. Level 0 stands for the file itself: it is active and has state
// 0, so an #else outside a conditional is refused. State returns to 0 after #else, which refuses
// any further branch of that chain.
struct PpLevel {
    bool active = true;
    int state = 0;      // 0 no open branch, 1 open and evaluated, 2 inside an inactive branch
    bool taken = false; // a branch of this chain was active
};

// One open source on the include stack. Conditional levels and the comment state belong to the
// file, so both must be closed in the file that opened them. `next` is the index of the line to
// read next, `line` the 1-based number of the last one read, and `number` the file's index in
// sourceFiles.
struct PpFile {
    std::string nameWritten;
    std::string path;
    std::string dir;
    std::vector<std::string> lines;
    size_t next = 0;
    long line = 0;
    int number = 0;
    std::array<PpLevel, KslMaxCondLevels> levels{};
    int level = 0;
    bool inComment = false;
};

// The values index PpDirectives, so both lists must keep the same order.
enum PpDirective { PpInclude, PpDefine, PpUndef, PpIfdef, PpIfndef, PpEndif, PpElse, PpElifdef, PpElifndef };
// The first entry that is a prefix of the text wins, so a new keyword that begins with an existing
// one has to stand before it.
constexpr std::string_view PpDirectives[] = {"#include", "#define", "#undef",   "#ifdef",   "#ifndef",
                                             "#endif",   "#else",   "#elifdef", "#elifndef"};

bool ppEqualNoCase(std::string_view a, std::string_view b) {
    // This form of std::equal also compares the lengths. The casts matter because tolower is
    // undefined for negative char values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The directive of `text` and where its keyword ends, or -1.
int ppDirectiveOf(const std::string& text, size_t& restPos) {
    // Skipping blanks is enough, because lineText has already turned tabs into blanks.
    const size_t p = text.find_first_not_of(' ');
    if (p == std::string::npos || text[p] != '#') return -1;
    for (int d = 0; d < static_cast<int>(std::size(PpDirectives)); ++d) {
        const std::string_view name = PpDirectives[d];
        // No blank is required after the keyword: #include"a.h" matches and leaves "a.h" with its
        // quotes as the rest. A '#' word that matches no entry gives -1, and the line is treated
        // as ordinary text.
        if (text.size() - p >= name.size() &&
            ppEqualNoCase(std::string_view(text).substr(p, name.size()), name)) {
            restPos = p + name.size();
            return d;
        }
    }
    return -1;
}

// Removes "//" comments and "/* */" pairs; a "/*" without its end cuts the
// line and leaves `inComment` set.
std::string ppStripComments(std::string text, bool& inComment) {
    size_t from = 0;
    for (;;) {
        const size_t p = text.find('/', from);
        if (p == std::string::npos || p + 1 >= text.size()) return text;
        if (text[p + 1] == '/') {
            text.erase(p);
            return text;
        }
        if (text[p + 1] != '*') {
            from = p + 1;
            continue;
        }
        const size_t e = text.find("*/", p + 2);
        if (e == std::string::npos) {
            text.erase(p);
            inComment = true;
            return text;
        }
        text.erase(p, e + 2 - p);
        from = p;
    }
}

// The last '\' outside double quotes, or npos.
size_t ppContinuationMark(std::string_view text) {
    // Quote tracking starts afresh on each call, so the caller passes one source line's text at a
    // time.
    size_t mark = std::string_view::npos;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == '\\' && !quoted)
            mark = i;
    }
    return mark;
}

// Empty lines are kept, since line numbers are counted from this list. A line end at the end of
// the data adds no extra line: "a\r\nb\r\n" gives "a" and "b", and empty data gives no lines.
std::vector<std::string> ppSplitLines(const std::string& data) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = data.size();
        std::string line = data.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The format must hold exactly one %ld. Text beyond 95 characters is cut.
std::string ppLimit(const char* format, long limit) {
    char buf[96];
    std::snprintf(buf, sizeof buf, format, limit);
    return buf;
}

// Why a source was not read, where the name alone does not tell (a missing
// file says enough by itself).
std::string ppOpenReason() {
    // Must run before anything else can change the last error. openFile clears the code before
    // reading, so a reason left by an earlier call does not appear here.
    const int e = plat::lastError();
    if (e == plat::ErrFileTooLarge)
        return ppLimit(" (file too large, limit is %ld bytes)", static_cast<long>(KslMaxSourceBytes));
    if (e == plat::ErrNotRegularFile || e == EISDIR) return " (not a regular file)";
    return "";
}

// Why the preprocessed file could not be written: " (<reason>)".
std::string ppWriteReason(int error) {
    return " (" + plat::saveErrorText(error) + ")";
}

} // namespace

// The state of one preprocessing run. Sources are read from the `files` stack, line by line from
// its top, and `out` collects the result until run() writes it in one go. Defines and the source
// list live in the owning COMFILE. An error sets `failed`, which ends the reading loop at its next
// turn.
struct COMFILE::PreprocessRun {
    COMFILE& c;
    // One tokenizer serves the whole run, and each tokenize() replaces its tokens. Whatever is
    // needed from them has to be used or copied before the next call, including one made through
    // firstWord.
    TOKEN1& tok;
    std::vector<PpFile> files;
    std::vector<std::string> out;
    bool failed = false;
    long totalLines = 0;

    explicit PreprocessRun(COMFILE& owner) : c(owner), tok(owner.ppTokens_) {}

    int error(const std::string& message, bool withLine) {
        const PpFile* f = files.empty() ? nullptr : &files.back();
        c.writeLog("!!!PREPROC:  File: " + (f ? f->path : c.mainName) + "\r\n");
        char tag[16];
        std::snprintf(tag, sizeof tag, "@@%02d", f ? f->number : 0);
        std::string line = tag;
        if (withLine && f) line += "LINE " + std::to_string(f->line) + " :";
        c.writeLog(line + message + "\r\n");
        failed = true;
        return 1;
    }

    // The reader refuses anything but a regular file, and one over the
    // limit, unread.
    bool openFile(const std::string& path, std::vector<std::string>& lines) {
        // Clears any older code, so that ppOpenReason explains this attempt and not an earlier
        // failure.
        plat::setLastError(0);
        std::string data;
        if (!plat::readWholeFile(path, data, KslMaxSourceBytes)) return false;
        lines = ppSplitLines(data);
        return true;
    }

    // Pushes a source on the stack, so the reading loop goes on with its first line. This can move
    // the elements of `files`: a PpFile reference taken before the call must not be used after it.
    void enter(std::string nameWritten, const std::string& path, std::vector<std::string> lines) {
        PpFile f;
        f.nameWritten = std::move(nameWritten);
        f.path = path;
        f.dir = fs::path(path).parent_path().string();
        f.lines = std::move(lines);
        // Taken before the push, so the number equals the index of the new entry. A file included
        // twice gets two entries and two numbers.
        f.number = static_cast<int>(c.sourceFiles.size());
        c.sourceFiles.push_back(path);
        files.push_back(std::move(f));
        c.currentFile = files.back().number;
    }

    // Accepts either slash. With directory /w/p, "..\lib\a.h" becomes /w/lib/a.h. The ".." is
    // resolved on the text alone, without looking at the disk.
    std::string fullPath(const std::string& dir, std::string name) {
        std::replace(name.begin(), name.end(), '\\', '/');
        fs::path p(name);
        if (p.is_relative()) p = fs::path(dir) / p;
        std::error_code ec;
        fs::path abs = fs::absolute(p, ec);
        return (ec ? p : abs).lexically_normal().string();
    }

    // The temporary file is created before any source is read, so an unwritable place is reported
    // at once. After a source error the lines gathered so far are still written, and the result
    // stays 1.
    int run(const std::string& tmpPath) {
        plat::RawFile tmp = plat::RawFile::createWrite(tmpPath);
        if (!tmp.valid())
            return error("Fail to open temporary file: " + tmpPath + ppWriteReason(plat::lastError()), false);
        const int result = readSources();
        std::string text;
        for (const auto& l : out)
            text += l + "\r\n";
        // The statement compiler reads only this file: a short one, from a
        // full disk, would compile a shorter program without a word.
        if (!tmp.write(text) || !tmp.close())
            return error("Fail to write to file " + tmpPath + ppWriteReason(plat::lastError()), false);
        if (!failed && c.progress) c.progress(" Preprocessing ended ok  ");
        return result;
    }

    // Reads the main source and everything it includes into `out`; 1 when
    // something failed.
    int readSources() {
        // Cleared first, so the main source gets number 0. The defines are not reset here: names
        // already present take part in the run.
        c.sourceFiles.clear();
        const std::string mainPath = fullPath(c.workDir, c.mainName);
        std::vector<std::string> lines;
        if (!openFile(mainPath, lines))
            return error("Fail to open input file: " + c.mainName + ppOpenReason(), false);
        enter(c.mainName, mainPath, std::move(lines));

        // Each turn takes one line from the top file or closes that file. An #include pushes a
        // file and endOfFile pops one, so an included source is read completely before its
        // includer continues.
        while (!files.empty() && !failed) {
            PpFile& f = files.back();
            if (f.next >= f.lines.size()) {
                endOfFile();
                continue;
            }
            // The line is copied out, and f is not touched after processLine, because an #include
            // there can move the elements of `files`.
            std::string raw = f.lines[f.next++];
            ++f.line;
            c.currentLine = f.line;
            if (++totalLines % 100 == 0 && c.progress) {
                static constexpr char spin[] = {'\\', '|', '/', '-'};
                c.progress(std::string(" ") + spin[(totalLines / 100) % 4] + " Preprocessing...");
            }
            processLine(std::move(raw));
        }
        return failed ? 1 : 0;
    }

    // Closes the top file, or fails if it still has an open comment or conditional. Control then
    // returns to the includer's next line.
    void endOfFile() {
        PpFile& f = files.back();
        if (f.inComment) {
            error("End of file before closing comment", false);
            return;
        }
        if (f.level > 0) {
            error("End of file before closed #ifdef, #ifndef", false);
            return;
        }
        // Added to the last line already written, not as a line of its own, which would upset the
        // line count.
        if (!out.empty()) out.back() += ';';
        // Copied because the pop destroys the entry that f refers to.
        const std::string name = f.nameWritten;
        files.pop_back();
        if (files.empty()) return;
        // Pairs with the #include line written on entry, so a reader of the flat file can tell
        // where the included text ends. The main file gets no such marker.
        out.push_back("#ENDOFFILE " + name);
        c.currentFile = files.back().number;
        c.currentLine = files.back().line;
    }

    // The line without its comments; false when the whole line lies inside a
    // comment (it is written out marked as such).
    bool lineText(std::string raw, std::string& text) {
        PpFile& f = files.back();
        // Later steps look for blanks only, so tabs are replaced before anything else.
        std::replace(raw.begin(), raw.end(), '\t', ' ');
        if (!f.inComment) {
            text = ppStripComments(std::move(raw), f.inComment);
            return true;
        }
        const size_t p = raw.find("*/");
        if (p == std::string::npos) {
            // Still gives the source line one output line, so the numbering holds.
            out.push_back("//**" + raw);
            return false;
        }
        f.inComment = false;
        text = ppStripComments(raw.substr(p + 2), f.inComment);
        return true;
    }

    void processLine(std::string raw) {
        std::string text;
        if (!lineText(std::move(raw), text)) return;
        const PpFile& f = files.back();
        size_t restPos = 0;
        const int d = ppDirectiveOf(text, restPos);
        const bool active = f.levels[f.level].active;
        if (d < 0) {
            if (!active) {
                out.push_back("//--" + text);
                return;
            }
            // A failed expansion writes no line, but it has also set `failed`, so no later line
            // follows it.
            if (expand(text)) out.push_back(std::move(text));
            return;
        }
        const std::string rest = text.substr(restPos);
        if (d == PpInclude) {
            if (!active)
                out.push_back("//--" + text);
            else
                include(rest);
            return;
        }
        // Written before the directive runs, because a #define appends its continuation lines to
        // `out` and they must come after this one.
        out.push_back("//??" + text);
        directive(d, active, rest);
    }

    // The directives other than #include, the line already written out.
    void directive(int d, bool active, const std::string& rest) {
        // Conditionals are handled in inactive branches too; otherwise the #endif of a nested one
        // would close the wrong level. #define and #undef take effect in active text alone.
        switch (d) {
        case PpDefine:
            if (active) define(rest);
            break;
        case PpUndef:
            if (active) undef(rest);
            break;
        case PpIfdef:
        case PpIfndef:
            openConditional(d, rest);
            break;
        case PpElse:
        case PpElifdef:
        case PpElifndef:
            nextBranch(d, rest);
            break;
        case PpEndif:
            endif();
            break;
        default:
            error("FATAL!!! Fail to detect directive", true);
            break;
        }
    }

    void undef(const std::string& rest) {
        const std::string name = firstWord(rest);
        if (name.empty()) {
            error("Missing argument in #undef", true);
            return;
        }
        // Removing a name that is not defined is no error. Erasing keeps the remaining records in
        // order, which addDefine relies on.
        const auto it = std::find_if(c.defines.begin(), c.defines.end(),
                                     [&](const KslDefineRecord& r) { return r.name == name; });
        if (it != c.defines.end()) c.defines.erase(it);
    }

    // #ifdef and #ifndef: a level whose branch is active when the enclosing one is.
    void openConditional(int d, const std::string& rest) {
        PpFile& f = files.back();
        const std::string name = firstWord(rest);
        if (name.empty()) {
            error("Missing argument in #ifdef or #ifndef", true);
            return;
        }
        // Level 0 is the file itself, so at most KslMaxCondLevels - 1 conditionals can be open at
        // once.
        if (f.level + 1 >= KslMaxCondLevels) {
            error(ppLimit("To mach ifdef lavel, limit=%ld", KslMaxCondLevels), true);
            return;
        }
        // Read before the level is raised, while f.level still points at the enclosing one.
        const bool enclosing = f.levels[f.level].active;
        PpLevel& l = f.levels[++f.level];
        if (enclosing) {
            // Compares "is defined" with "is #ifdef". For a defined name #ifdef gives true ==
            // true, active, and #ifndef gives true == false, inactive.
            l.active = (c.findDefine(name) != nullptr) == (d == PpIfdef);
            l.state = 1;
            l.taken = l.active;
        } else {
            // State 2 makes nextBranch ignore this chain's #else and #elif lines, so nothing
            // inside an inactive branch can become active.
            l = {false, 2, false};
        }
    }

    // #else, #elifdef and #elifndef: at most one branch of a chain is taken.
    void nextBranch(int d, const std::string& rest) {
        // Example with A undefined and B defined: #ifdef A is inactive, #elifdef B becomes active
        // and sets `taken`, and the #else after it is inactive again.
        PpLevel& l = files.back().levels[files.back().level];
        // State 0 covers both an #else without an open conditional and a further branch after the
        // chain's #else.
        if (l.state == 0) {
            error("Misplaced #else", true);
            return;
        }
        if (l.state == 2) return;
        // Once a branch has been taken, the names of later ones are not looked at, so a missing
        // name is not reported there.
        if (l.taken) {
            l.active = false;
        } else if (d == PpElse) {
            l.active = l.taken = true;
        } else {
            const std::string name = firstWord(rest);
            if (name.empty()) {
                error("Missing argument in #elifdef or #elifndef", true);
                return;
            }
            l.active = l.taken = (c.findDefine(name) != nullptr) == (d == PpElifdef);
        }
        // Ends the chain for further branches. The level itself stays open until #endif.
        if (d == PpElse) l.state = 0;
    }

    void endif() {
        PpFile& f = files.back();
        if (f.level == 0)
            error("Misplaced #endif", true);
        else
            f.levels[f.level--] = PpLevel{};
    }

    // Looks at the first token alone and ignores the rest of the line. An empty result means there
    // is no word there, which the callers report as a missing argument. It overwrites the shared
    // tokens.
    std::string firstWord(const std::string& text) {
        tok.tokenize(text);
        return tok.count > 0 && tok.tokens[0].kind == TokenWord ? tok.tokens[0].text : std::string();
    }

    // Checks the quoted name, resolves and reads the file, then puts it on the stack. Its lines
    // are processed by later turns of the reading loop, not here. Text after the closing quote is
    // not examined.
    void include(const std::string& rest) {
        const size_t p = rest.find_first_not_of(' ');
        if (p == std::string::npos) {
            error("missing file name", true);
            return;
        }
        if (rest[p] != '"') {
            error("Missing \" in the start ", true);
            return;
        }
        const size_t e = rest.find('"', p + 1);
        if (e == std::string::npos) {
            error("Missing \" in the end", true);
            return;
        }
        const std::string name = rest.substr(p + 1, e - p - 1);
        if (name.find_first_not_of(' ') == std::string::npos) {
            error("missing file name", true);
            return;
        }
        // Also stops a file that includes itself without end.
        if (files.size() >= static_cast<size_t>(KslMaxFileStack)) {
            error("Too mach include lavel nesting", true);
            return;
        }
        // Resolved against the directory of the file that holds the directive, not the work
        // directory.
        const std::string path = fullPath(files.back().dir, name);
        std::vector<std::string> lines;
        if (!openFile(path, lines)) {
            error("Fail to open file: " + name + ppOpenReason(), true);
            return;
        }
        if (c.sourceFiles.size() >= static_cast<size_t>(KslMaxSourceFiles)) {
            error(ppLimit("Too mach source files, limit=%ld", KslMaxSourceFiles), true);
            return;
        }
        // Takes the place of the source line and must precede enter(), after which the output
        // belongs to the new file. The name is kept as written, and endOfFile repeats it in its
        // marker.
        out.push_back("#include \"" + name + "\"");
        enter(name, path, std::move(lines));
    }

    // The name is checked and its slot reserved first, then the continuation lines are joined and
    // the body tokenized. `rest` still starts with the name, so token 0 is the name and token 1 is
    // either '(' or the start of the replacement. For ADD(a,b) a+b the stored text is "#0+#1" with
    // two parameters.
    void define(const std::string& rest) {
        std::string name;
        size_t index = 0;
        if (!defineName(rest, name) || !addDefine(name, index)) return;
        std::string body = rest;
        if (!collectDefineBody(body) || !tokenizeDefineBody(body)) return;
        // Taken after addDefine, whose insertion can move the records. Nothing below adds or
        // removes a define, so the reference stays valid.
        KslDefineRecord& d = c.defines[index];
        std::vector<std::string> params;
        int i = 1;
        if (tok.isOperator(1, '(')) {
            d.parameterList = true;
            i = 2;
            if (!defineParams(params, i)) return;
        }
        const int first = i;
        std::string text = defineText(params, first);
        // A parameter list with nothing behind it ends up here.
        if (text.empty()) {
            error("Macro Syntax error", true);
            return;
        }
        d.text = std::move(text);
        d.params = static_cast<int>(params.size());
        // With a parameter list the search starts at the end of the tokens, finds no word and
        // keeps the empty value from addDefine.
        d.plain = definePlain(d.parameterList ? tok.count : first, d.plain);
    }

    // The name: the first blank-separated word, up to a '('; false after an error.
    bool defineName(const std::string& rest, std::string& name) {
        // Works on the first source line, before continuation lines are joined. A second word must
        // already be there, though a lone '\' counts: "A \" passes and "A" alone fails.
        const size_t n0 = rest.find_first_not_of(' ');
        const size_t n1 = n0 == std::string::npos ? n0 : rest.find(' ', n0);
        const size_t w2 = n1 == std::string::npos ? n1 : rest.find_first_not_of(' ', n1);
        if (n0 == std::string::npos || w2 == std::string::npos) {
            error("missing define string", true);
            return false;
        }
        name = rest.substr(n0, n1 - n0);
        // Cuts a parameter list off the word: MAX(a,b) leaves MAX. Without a '(' the whole word
        // stays.
        name = name.substr(0, name.find('('));
        if (name.empty() || name.size() > KslMaxDefineName ||
            !std::all_of(name.begin(), name.end(),
                         [&](char ch) { return tok.isWordChar(static_cast<unsigned char>(ch)); })) {
            error("Macro Syntax error", true);
            return false;
        }
        return true;
    }

    // Reserves the name's sorted slot before the body is read, so a later
    // error in the body leaves the name defined; false after an error.
    bool addDefine(const std::string& name, size_t& index) {
        // A second definition is an error even with the same text; the name has to go through
        // #undef first.
        if (c.findDefine(name)) {
            error("'" + name + "' already defined", true);
            return false;
        }
        if (c.defines.size() >= static_cast<size_t>(KslMaxDefines)) {
            error(ppLimit("Too mach define, limit=%ld", KslMaxDefines), true);
            return false;
        }
        // The binary search needs the defines sorted by name, and inserting at the found place
        // keeps them so.
        const auto at =
            std::lower_bound(c.defines.begin(), c.defines.end(), name,
                             [](const KslDefineRecord& d, const std::string& k) { return d.name < k; });
        index = static_cast<size_t>(at - c.defines.begin());
        // The insertion shifts later records and may move all of them, so pointers into `defines`
        // taken earlier no longer hold.
        c.defines.insert(at, KslDefineRecord{name, {}, 0, false, {}});
        return true;
    }

    // Joins the continuation lines of a define onto its body; false after an error.
    bool collectDefineBody(std::string& body) {
        PpFile& f = files.back();
        // Only the part added last is searched for a '\', so the quotes of one line do not affect
        // the next.
        size_t segmentStart = 0;
        for (;;) {
            const size_t mark = ppContinuationMark(std::string_view(body).substr(segmentStart));
            if (mark == std::string_view::npos) return true;
            // Drops the '\' and anything behind it on that line.
            body.erase(segmentStart + mark);
            if (f.next >= f.lines.size()) {
                error("End of file before macro end", false);
                return false;
            }
            std::string next = f.lines[f.next++];
            ++f.line;
            c.currentLine = f.line;
            std::replace(next.begin(), next.end(), '\t', ' ');
            out.push_back("//??" + next);
            next = ppStripComments(std::move(next), f.inComment);
            // Keeps the last word of one line apart from the first word of the next.
            body += ' ';
            segmentStart = body.size();
            body += next;
        }
    }

    // Tokenizes a define's body, which must start with its name; false after an error.
    bool tokenizeDefineBody(const std::string& body) {
        const int err = tok.tokenize(body);
        if (err == TokenTooMany || err == TokenTooLong) {
            error("Macro too long", true);
            return false;
        }
        if (err != 0 || tok.count == 0 || tok.tokens[0].kind != TokenWord) {
            error("Macro Syntax error", true);
            return false;
        }
        return true;
    }

    // The parameter names from token i (just after the '(') up to and past
    // the ')'; false after an error.
    bool defineParams(std::vector<std::string>& params, int& i) {
        // An empty list is allowed. The define then has no parameters but parameterList is set, so
        // its calls still need "()".
        if (tok.isOperator(i, ')')) {
            ++i;
            return true;
        }
        // Each turn reads a name and the ',' or ')' behind it. On success i is left on the first
        // token of the replacement.
        for (;;) {
            if (i >= tok.count) {
                error("Macro not close with ')'", true);
                return false;
            }
            if (tok.tokens[i].kind != TokenWord) {
                error("Macro expected ')' or ','", true);
                return false;
            }
            params.push_back(tok.tokens[i].text);
            if (params.size() > static_cast<size_t>(KslMaxMacroParams)) {
                error(ppLimit("Not alowed more the %ld par in macro", KslMaxMacroParams), true);
                return false;
            }
            ++i;
            if (i >= tok.count) {
                error("Macro not close with ')'", true);
                return false;
            }
            if (tok.isOperator(i, ')')) {
                ++i;
                return true;
            }
            if (!tok.isOperator(i, ',')) {
                error("Macro expected ')' or ','", true);
                return false;
            }
            ++i;
        }
    }

    // The replacement text from token first on, parameters written as #n.
    std::string defineText(const std::vector<std::string>& params, int first) const {
        std::string text;
        bool prevWord = false, prevSemicolon = false;
        for (int i = first; i < tok.count; ++i) {
            const TokenRecord& t = tok.tokens[i];
            std::string piece = t.text;
            bool word = t.kind == TokenWord;
            if (word) {
                // The position in the list becomes the number: for parameters (a,b), b is written
                // "#1". `word` stays true, so neighbouring parameters still get a blank between
                // them.
                const auto p = std::find(params.begin(), params.end(), piece);
                if (p != params.end()) piece = "#" + std::to_string(p - params.begin());
            } else if (t.kind == TokenString) {
                // The token holds the string without its quotes, so they are put back.
                piece = "\"" + piece + "\"";
            }
            // Source blanks are not kept. One is written between two words, which would otherwise
            // run together, and after a ';'. So "return  a + b" with parameters a and b becomes
            // "return #0+#1".
            if ((prevWord && word) || prevSemicolon) text += ' ';
            text += piece;
            prevWord = word;
            prevSemicolon = t.kind == TokenOperator && t.text[0] == ';';
        }
        return text;
    }

    // A plain value: [-] word [;] from token k to the end, for a define
    // without parameters; otherwise keeps the value given.
    std::string definePlain(int k, std::string kept) const {
        // "-LIMIT ;" gives "-LIMIT", the ';' being dropped, while "LIMIT+1" has tokens left over
        // and returns `kept`. writeUserTables lists defines by this value.
        std::string plain;
        if (tok.isOperator(k, '-')) {
            plain = "-";
            ++k;
        }
        if (k < tok.count && tok.tokens[k].kind == TokenWord) {
            plain += tok.tokens[k].text;
            ++k;
            if (tok.isOperator(k, ';')) ++k;
            if (k == tok.count) return plain;
        }
        return kept;
    }

    // The arguments of a macro call from token k (just after its '(') up to
    // the closing ')', where k is left; false after an error.
    bool macroArgs(int& k, std::vector<std::string>& args) {
        // Starts with one empty argument, so a call with "()" yields one empty entry and not none;
        // checkMacroArgs sorts that out.
        args.assign(1, std::string());
        int depth = 0;
        for (; k < tok.count; ++k) {
            if (tok.isOperator(k, '(')) {
                ++depth;
                args.back() += '(';
            } else if (tok.isOperator(k, ')')) {
                // Only a ')' at depth 0 ends the call. In ADD(x,(y)) the inner pair becomes part
                // of the second argument: "x" and "(y)".
                if (depth == 0) return true;
                --depth;
                args.back() += ')';
            } else if (tok.isOperator(k, ',')) {
                // A comma inside nested parentheses is refused, not taken as part of the argument.
                if (depth != 0) {
                    error("Not close ')' in macro parmeter", true);
                    return false;
                }
                args.emplace_back();
            } else {
                args.back() += tok.tokens[k].text;
            }
        }
        error("Not found ')' in call macro", true);
        return false;
    }

    // As many arguments as the macro has parameters, none empty; false after an error.
    bool checkMacroArgs(const KslDefineRecord& d, std::vector<std::string>& args) {
        // Turns the single empty entry of "()" into no arguments for a macro without parameters.
        if (d.params == 0 && args.size() == 1 && args[0].empty()) args.clear();
        if (args.size() > static_cast<size_t>(d.params) ||
            args.size() > static_cast<size_t>(KslMaxMacroParams)) {
            error("Too mach par in call macro", true);
            return false;
        }
        if (args.size() < static_cast<size_t>(d.params)) {
            error("Too less par in call macro", true);
            return false;
        }
        if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.empty(); })) {
            error("Empty parameter in call macro", true);
            return false;
        }
        return true;
    }

    // The macro's text with each #n replaced by argument n; false after an error.
    bool substituteArgs(const std::string& text, const std::vector<std::string>& args,
                        std::string& replacement) {
        // With "#0+#1" and the arguments x and y the result is "x+y". Inserted arguments are not
        // searched for '#' here.
        replacement.clear();
        for (size_t p = 0; p < text.size(); ++p) {
            if (text[p] != '#') {
                replacement += text[p];
                continue;
            }
            size_t q = p + 1;
            size_t index = 0;
            // Reads up to three digits and takes as many as there are, so "#12" means argument 12,
            // not argument 1 followed by a 2.
            while (q < text.size() && q - p <= 3 && text[q] >= '0' && text[q] <= '9')
                index = index * 10 + static_cast<size_t>(text[q++] - '0');
            if (q == p + 1 || index >= args.size()) {
                error("Fail to detect macro parameter", true);
                return false;
            }
            replacement += args[index];
            // Steps back by one because the loop's ++p moves on to q.
            p = q - 1;
        }
        return true;
    }

    // A call of macro d named by token i: its replacement, and the end of the
    // call in the line (past its ')'); false after an error.
    bool macroCall(const KslDefineRecord& d, int i, std::string& replacement, size_t& end) {
        if (!tok.isOperator(i + 1, '(')) {
            error("Expected '(' when call macro", true);
            return false;
        }
        std::vector<std::string> args;
        // Token i is the name and i + 1 the '(', so the arguments start at i + 2. macroArgs leaves
        // k on the closing ')', and `end` is set just behind it.
        int k = i + 2;
        if (!macroArgs(k, args) || !checkMacroArgs(d, args) || !substituteArgs(d.text, args, replacement))
            return false;
        end = static_cast<size_t>(tok.tokens[k].offset) + 1;
        return true;
    }

    // Expands the macros of an active line; false after an error.
    bool expand(std::string& line) {
        // Each pass replaces the first macro found and tokenizes the whole line again, so macros
        // inside a replacement are expanded too. The limit therefore counts all replacements in a
        // line, not just nested ones, and it stops a macro that names itself.
        for (int pass = 0;; ++pass) {
            tok.tokenize(line);
            int i = 0;
            const KslDefineRecord* d = nullptr;
            for (; i < tok.count && !d; ++i)
                if (tok.tokens[i].kind == TokenWord) d = c.findDefine(tok.tokens[i].text);
            if (!d) return true;
            // The for loop has advanced once more after the match, so step back to the macro's
            // token.
            --i;
            if (pass >= KslMaxMacroPasses) {
                error(ppLimit("To mach nesing  define, limit=%ld", KslMaxMacroPasses), true);
                return false;
            }
            const size_t start = static_cast<size_t>(tok.tokens[i].offset);
            size_t end = start;
            while (end < line.size() && (tok.isWordChar(static_cast<unsigned char>(line[end])) ||
                                         tok.isSkipped(static_cast<unsigned char>(line[end]))))
                ++end;
            std::string replacement = d->text;
            // For a macro with a parameter list, macroCall overwrites both the replacement and
            // `end`, so that the arguments and the ')' are replaced as well.
            if (d->parameterList && !macroCall(*d, i, replacement, end)) return false;
            line = line.substr(0, start) + replacement + line.substr(end);
            // Checked after every pass, so a macro that multiplies itself is stopped before the
            // pass limit lets the line grow huge.
            if (line.size() > KslMaxExpandedLine) {
                error("Macro too long", true);
                return false;
            }
        }
    }
};

// Each call builds a new run, so the include stack and the output start empty. Returns 0 on
// success and 1 after any error.
int COMFILE::preprocess() {
    PreprocessRun run(*this);
    return run.run((fs::path(workDir) / KslPreprocessedFile).string());
}
