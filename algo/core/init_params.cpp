/*
 * Merges the parameter values of a diagram into an init source as assignment lines and drops lines
 * whose variable is gone. The slave entry point finds the path; the command behind it reads the
 * lines, collects a name-sorted entry list from the diagram tree and passes both to the rewrite.
 * That list carries the shared state: entries start with the add flag set, classification clears
 * it where the source already assigns the name, and entries still flagged become new lines.
 * Classification therefore has to finish before the output is assembled, and the init marks must
 * be zero before collecting.
 */
#include "algo/core/init_params.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "algo/core/blocks.h"
#include "algo/core/compile_state.h"
#include "algo/core/compiler.h"
#include "algo/core/diagram.h"
#include "comm/comhand.h"
#include "firmware/core/init_source.h"
#include "platform/sys/raw_file.h"
#include "toolkit/text_functions.h"

namespace {

constexpr size_t initParamsMaxBytes = 64u << 20;
constexpr int initParamsMaxValues = 20;

// Classification and rewriting both take the section text from here, so a changed format alters
// what is recognised and what is written together.
std::string initParamsSection(const std::string& prefix) {
    char buf[160];
    std::snprintf(buf, sizeof buf, InitSectionFormat, prefix.c_str());
    return buf;
}

// Cuts at the first blank or '=', so "ax.Kp=5;" and "  ax.Kp = 5;" both give "ax.Kp". A blank line
// gives an empty view. The result points into the caller's text and must not outlive it.
std::string_view initParamsFirstWord(std::string_view line) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    size_t b = 0;
    while (b < line.size() && blank(line[b]))
        ++b;
    size_t e = b;
    while (e < line.size() && !blank(line[e]))
        ++e;
    std::string_view word = line.substr(b, e - b);
    const size_t eq = word.find('=');
    return eq == std::string_view::npos ? word : word.substr(0, eq);
}

} // namespace

// Binary search, so the list has to stay sorted by name. The complement is negative even for
// position 0 (~0 is -1), which keeps "not found" apart from index 0. With "a" and "c" listed, "b"
// gives -2, and ~-2 is the insertion point 1.
int findParamEntry(const std::vector<InitParamEntry>& list, std::string_view name) {
    auto it = std::lower_bound(list.begin(), list.end(), name,
                               [](const InitParamEntry& e, std::string_view n) { return e.name < n; });
    const int at = static_cast<int>(it - list.begin());
    return it != list.end() && it->name == name ? at : ~at;
}

int collectInitParams(CompileState& cs, Diagram& window, std::vector<InitParamEntry>& list) {
    sortExecutionOrder(window);
    const std::string prefix = cs.prefix();
    for (int index : compileData(window).order) {
        VOBJEL* e = window.at(static_cast<size_t>(index));
        if (e->type == TypeGroup) {
            // The recursion shares the list and the marks, so a variable used on several levels is
            // entered once. A limit hit inside a sub-block ends all the levels above it too.
            if (collectInitParams(cs, static_cast<VGROUP*>(e)->inside(), list) < 0) return -1;
            continue;
        }
        // A variable block counts as one parameter while nothing drives it; assignments and
        // sub-block pins contribute none.
        int candidates = e->paramCount;
        if (e->type == TypeVar)
            candidates = static_cast<VVAR*>(e)->driven != 0 ? 0 : 1;
        else if (e->type == TypeAssign || e->type == TypeGroupIn || e->type == TypeGroupOut)
            candidates = 0;
        for (int k = 0; k < std::min(candidates, MaxParams); ++k) {
            const auto kk = static_cast<size_t>(k);
            if (e->row().hidden[kk] != 0 || e->row().parList[kk] == 0) continue;
            const std::string name = e->GetParamName(k);
            VariableRecord* rec = cs.variable(name);
            if (rec == nullptr || rec->initMark != 0) continue;
            if (name.rfind(prefix, 0) != 0 || IsControllerVariable(cs, name)) continue;
            // Marked before the output test below, so a variable refused there is also skipped at
            // once when a later block names it.
            rec->initMark = 1;
            if (rec->output != 0 && rec->typeCode != TypeVar) continue; // another block's output
            const int n = std::min(e->ParamValueCount(k), initParamsMaxValues);
            for (int j = 0; j < n; ++j) {
                std::string entry = name;
                // A single value keeps the bare name; three values give "[00]", "[01]" and "[02]".
                // Names are compared as text, so this spelling is what finds an existing line
                // again.
                if (n > 1) {
                    char idx[16];
                    std::snprintf(idx, sizeof idx, "[%.2ld]", static_cast<long>(j));
                    entry += idx;
                }
                const int at = findParamEntry(list, entry);
                if (at >= 0) continue;
                // Tested after the duplicate check and before the insertion: exactly
                // InitParamLimit entries still succeed, one more gives -1.
                if (static_cast<int>(list.size()) >= InitParamLimit) return -1;
                list.insert(list.begin() + ~at, InitParamEntry{entry, e->GetParamValue(k, j), true});
            }
        }
    }
    return static_cast<int>(list.size());
}

int readInitSource(const std::string& path, std::vector<InitSourceLine>& lines) {
    lines.clear();
    std::string text;
    if (!plat::readWholeFile(path, text, initParamsMaxBytes)) return InitStatusReadFail;
    size_t at = 0;
    while (at < text.size()) {
        // Tested before another line is taken, so a file of exactly InitSourceLineLimit lines is
        // accepted. A newline at the very end adds no empty line, and an empty file gives none at
        // all.
        if (static_cast<int>(lines.size()) >= InitSourceLineLimit) return InitStatusTooManyLines;
        const size_t nl = text.find('\n', at);
        InitSourceLine l;
        if (nl == std::string::npos) {
            l.text = text.substr(at);
            at = text.size();
        } else {
            size_t end = nl;
            // The `end > at` test keeps an empty line from looking at the character before it.
            // "a\r\n" gives text "a" and ending "\r\n"; a '\r' elsewhere stays in the text.
            if (end > at && text[end - 1] == '\r') --end;
            l.text = text.substr(at, end - at);
            l.ending = text.substr(end, nl + 1 - end);
            at = nl + 1;
        }
        lines.push_back(std::move(l));
    }
    return 0;
}

InitLineMark classifyInitLine(std::string_view line, const std::string& prefix,
                              std::vector<InitParamEntry>& list, const InitVarQuery& query,
                              std::string& note) {
    note.clear();
    // Shortens the view used for matching; the rewrite writes the line from its full text.
    line = line.substr(0, std::min(line.size(), InitClassifyChars));
    // The old section comment is dropped without a note because the rewrite puts in its own.
    if (line == initParamsSection(prefix)) return InitRemovedLine;
    const std::string_view word = initParamsFirstWord(line);
    if (word.empty() || word.rfind(prefix, 0) != 0) return InitUnrelated;
    const int at = findParamEntry(list, word);
    if (at >= 0) {
        // Several lines for one name all count as parameter lines and stay; clearing the flag
        // again changes nothing.
        list[static_cast<size_t>(at)].add = false;
        return InitParamLine;
    }
    std::string name(word);
    // The table knows the array by its bare name: "Kp[07]" is asked as "Kp" with index 7. Without
    // a bracket the index is 0.
    long index = 0;
    if (const size_t open = name.find('['); open != std::string::npos) {
        index = std::strtol(name.c_str() + open + 1, nullptr, 10);
        name.resize(open);
    }
    // Without a query a name counts as known with one value, so index 0 stays and index 1 is
    // removed.
    const InitVarInfo info = query ? query(name) : InitVarInfo{true, false, 1};
    // Comes before the other tests, so a controller variable stays whatever its index and even if
    // the table lacks it.
    if (info.controller) return InitAxisLine;
    if (!info.known) {
        note = "Remove, not exist";
        return InitRemovedLine;
    }
    if (index < 0 || index >= info.valueCount) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "Remove, Array size out of range 0...%ld",
                      static_cast<long>(info.valueCount - 1));
        note = buf;
        return InitRemovedLine;
    }
    return InitAxisLine;
}

std::string initAssignmentLine(const InitParamEntry& entry) {
    char value[64];
    std::snprintf(value, sizeof value, "%lg", static_cast<double>(entry.value));
    std::string v = value;
    trimExponent(v);
    removePlus(v);
    std::string line = entry.name;
    // Pads the name to InitNoteColumn: 8 characters get 22 blanks. A longer name still gets one;
    // without the lower bound the negative difference would turn into a huge size.
    line.append(static_cast<size_t>(std::max<int>(1, InitNoteColumn - static_cast<int>(line.size()))), ' ');
    return line + "= " + v + ";";
}

int rewriteInitSource(const std::string& path, const std::vector<InitSourceLine>& lines,
                      std::vector<InitParamEntry>& list, const std::string& prefix, const InitVarQuery& query,
                      const InitPrinter& print, std::string& failedPath, const InitWriter& write) {
    std::vector<InitLineMark> marks;
    marks.reserve(lines.size());
    std::string note;
    for (const InitSourceLine& l : lines) {
        marks.push_back(classifyInitLine(l.text, prefix, list, query, note));
        if (!note.empty() && print) {
            print(l.text.substr(0, InitClassifyChars), 0, PaneDarkBlue, true);
            print(note, InitNoteColumn, InitRemoveColour, false);
        }
    }
    std::string backup = path;
    replaceExtension(backup, ".bks");
    // Runs before the source is written, so a failed backup returns with the source untouched.
    if (copyToBackup(path, backup) != 0) {
        failedPath = backup;
        return InitStatusBackupFail;
    }
    if (print) print("Backup: copy " + path + " to " + backup, 0, PaneBlack, true);
    // New lines take the file's own line end.
    std::string ending = "\n";
    // The first line that has an end decides; "\n" remains for an empty file or a single
    // unterminated line.
    for (const InitSourceLine& l : lines)
        if (!l.ending.empty()) {
            ending = l.ending;
            break;
        }
    // A section comment already there keeps its own line end, so a second run changes nothing.
    const std::string section = initParamsSection(prefix);
    std::string sectionEnding = ending;
    for (const InitSourceLine& l : lines)
        if (l.text == section) {
            if (!l.ending.empty()) sectionEnding = l.ending;
            break;
        }
    std::string text;
    auto put = [&](uint8_t mark) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (marks[i] == mark)
                text += lines[i].text + (lines[i].ending.empty() ? ending : lines[i].ending);
    };
    // Lines are regrouped by mark but keep their order within a group. Removed lines go because no
    // call asks for their mark.
    put(InitUnrelated);
    text += section + sectionEnding;
    put(InitAxisLine);
    put(InitParamLine);
    // New assignments follow the list, so they come out sorted by name. Without a printer the text
    // is still built.
    for (const InitParamEntry& e : list) {
        if (e.add) text += initAssignmentLine(e) + ending;
        if (!print) continue;
        print(e.name, 0, PaneDarkBlue, true);
        print(e.add ? "Add new" : "Already exist", InitNoteColumn, e.add ? InitAddColour : InitExistColour,
              false);
    }
    const bool written = write ? write(path, text) : plat::writeFileAtomic(path, text);
    if (!written) {
        failedPath = path;
        return InitStatusOpenFail;
    }
    return 0;
}

int addParamsToInitFile(CompileState& cs, Diagram& top, const std::string& path, const InitWriter& write) {
    auto print = [&](const std::string& text, int column, uint32_t colour, bool newLine) {
        cs.print(top, text, column, colour, newLine);
    };
    auto fail = [&](int status, const std::string& text) {
        print(initSourceStatusText(status, text, InitSourceLineLimit), 0, PaneRed, true);
        return status;
    };
    std::vector<InitSourceLine> lines;
    if (const int rc = readInitSource(path, lines); rc != 0) return fail(rc, path);
    // Marks left from an earlier run would make the collection skip those variables.
    for (VariableRecord& r : cs.variableTable)
        r.initMark = 0;
    std::vector<InitParamEntry> list;
    // Happens before the rewrite, so hitting the limit leaves the source and its backup alone.
    if (collectInitParams(cs, top, list) < 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "num parameter pass limit %ld", static_cast<long>(InitParamLimit));
        print(buf, 1, PaneRed, true);
        return -1;
    }
    InitVarQuery query = [&cs](const std::string& name) {
        InitVarInfo info;
        info.controller = IsControllerVariable(cs, name);
        if (const VariableRecord* r = cs.variable(name)) {
            info.known = true;
            info.valueCount = r->valueCount;
        }
        return info;
    };
    std::string failed;
    const int rc = rewriteInitSource(path, lines, list, cs.prefix(), query, print, failed, write);
    return rc != 0 ? fail(rc, failed) : 0;
}

int addParamsToSlaveInitSource(CompileState& cs, Diagram& top, const COMHAND* net) {
    InitSourcePaths paths;
    // Without a network the command takes the same error path as a failed lookup.
    const int rc = net != nullptr ? locateSlaveInitSource(*net, cs.slave(), paths) : InitStatusOpenFail;
    if (rc != 0) {
        const std::string& named = rc == InitStatusOpenFail ? paths.listPath : paths.initPath;
        cs.print(top, initSourceStatusText(rc, named, 0), 0, PaneRed, true);
        return rc;
    }
    return addParamsToInitFile(cs, top, paths.initPath);
}
