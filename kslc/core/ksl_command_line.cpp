// The compiler's command line: the starred form its callers write, the plain
// form typed by hand, and the argument vector it travels in.
#include <cstdlib>
#include <string_view>

#include "kslc/core/ksl_command_line.h"

namespace {

// Reads a "%ld" at `pos` (leading blanks skipped); false when there is none.
bool cmdReadLong(std::string_view text, size_t& pos, long& out) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    // strtol needs a terminated string, which a string_view does not promise, so up to 32
    // characters are copied. At the end of the text the copy is empty and the next test answers
    // false.
    const std::string rest(text.substr(pos, 32));
    char* end = nullptr;
    const long v = std::strtol(rest.c_str(), &end, 10);
    // An end that has not moved means no digits were read. out is left alone, so the field keeps
    // its default.
    if (end == rest.c_str()) return false;
    out = v;
    pos += static_cast<size_t>(end - rest.c_str());
    return true;
}

// Reads '*' text '*' at `pos`; false (and nothing read) without both stars.
bool cmdReadStarred(std::string_view text, size_t& pos, std::string& out) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    if (pos >= text.size() || text[pos] != '*') return false;
    // The search starts after the opening star, so "**" yields an empty text rather than a
    // failure. For "*a b* 2" end is 4, out becomes "a b" and pos 5, the blank before the number.
    const size_t end = text.find('*', pos + 1);
    if (end == std::string_view::npos) return false;
    out = std::string(text.substr(pos + 1, end - pos - 1));
    pos = end + 1;
    return true;
}

std::vector<std::string> cmdSplitBlanks(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= text.size()) break;
        size_t e = i;
        while (e < text.size() && text[e] != ' ' && text[e] != '\t')
            ++e;
        out.emplace_back(text.substr(i, e - i));
        i = e;
    }
    return out;
}

} // namespace

// The texts go between their stars unchanged, so they must hold no '*' themselves: the parser ends
// a text at the next star.
std::string formatKslcCommandLine(const std::string& program, const KslcCommandLine& line) {
    return program + " *" + line.mainSource + "* " + std::to_string(line.mode) + " *" + line.dbDir + "* *" +
           line.dbFile + "* " + std::to_string(line.threadId) + " " + std::to_string(line.pack) + " " +
           std::to_string(line.slave);
}

bool parseKslcCommandLine(std::string_view text, KslcCommandLine& out) {
    // Resetting first lets every early return below leave defaults in the fields it did not reach,
    // even when the caller reuses out.
    out = KslcCommandLine{};
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    text.remove_prefix(first);
    long* const tail[] = {&out.threadId, &out.pack, &out.slave};
    if (text[0] != '*') {
        const std::vector<std::string> f = cmdSplitBlanks(text);
        out.mainSource = f[0];
        char* end = nullptr;
        if (f.size() < 2) return true;
        const long mode = std::strtol(f[1].c_str(), &end, 10);
        // An unreadable mode also drops what follows it: "main x db" sets mainSource alone and
        // still returns true.
        if (end == f[1].c_str()) return true;
        out.mode = mode;
        if (f.size() > 2) out.dbDir = f[2];
        if (f.size() > 3) out.dbFile = f[3];
        // Words 4 to 6 go to tail[0] to tail[2] and later ones are ignored. "a 2 d f 7 1" gives
        // threadId 7 and pack 1, while slave stays 0.
        for (size_t k = 4; k < f.size() && k < 7; ++k) {
            const long v = std::strtol(f[k].c_str(), &end, 10);
            if (end == f[k].c_str()) break;
            *tail[k - 4] = v;
        }
        return true;
    }
    size_t pos = 0;
    if (!cmdReadStarred(text, pos, out.mainSource)) return true;
    if (!cmdReadLong(text, pos, out.mode)) return true;
    if (!cmdReadStarred(text, pos, out.dbDir)) return true;
    if (!cmdReadStarred(text, pos, out.dbFile)) return true;
    for (long* field : tail)
        if (!cmdReadLong(text, pos, *field)) break;
    return true;
}

std::vector<std::string> splitKslcArguments(const std::string& commandLine) {
    std::vector<std::string> out;
    std::string arg;
    bool starred = false, any = false;
    for (char ch : commandLine) {
        // The star flips the state before the blank test and is then appended like any other
        // character, which keeps it in the argument.
        if (ch == '*') starred = !starred;
        if ((ch == ' ' || ch == '\t') && !starred) {
            if (any) out.push_back(arg);
            arg.clear();
            any = false;
            continue;
        }
        arg += ch;
        any = true;
    }
    // No blank follows the last argument, so it is added here. After an unpaired star it holds the
    // rest of the line, blanks included.
    if (any) out.push_back(arg);
    return out;
}

std::string joinKslcArguments(int argc, const char* const* argv) {
    std::string line;
    // argv[0], the program's name, is skipped. One blank goes between arguments, so a run of
    // blanks outside stars comes back as a single one.
    for (int k = 1; k < argc; ++k) {
        if (k > 1) line += ' ';
        line += argv[k];
    }
    return line;
}
