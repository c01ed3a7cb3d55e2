/*
 * Turns the text of the layer table into rules and measures a source tree against them. parseRules
 * fills the Rules that the three checks take, and each check scans the tree afresh, so they can
 * run in any order. checkTree judges includes that cross folders, while checkKnots and
 * checkMutualPairs first reduce the scan to a graph of the includes inside each folder. Files,
 * includes and table entries are matched as plain strings, so an include has to be written
 * relative to the root, with forward slashes, to be recognised.
 */
#include "tools/layercheck/layer_rules.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace layers {
namespace {

// Strips '\r' too, so a table or source with CRLF line ends reads the same.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The slash after the prefix is required: folder "comm" holds "comm/a.h", but neither "common/a.h"
// nor "comm" itself.
bool isPrefixFolder(const std::string& folder, const std::string& path) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// The path inside the quotes of an `#include "..."` line, or "".
std::string quotedInclude(const std::string& line) {
    // Blanks are allowed before and after the '#', so an indented "#  include" counts as well.
    const std::string t = trim(line);
    if (t.rfind("#", 0) != 0) return {};
    const std::string rest = trim(t.substr(1));
    if (rest.rfind("include", 0) != 0) return {};
    const auto open = rest.find('"');
    if (open == std::string::npos) return {};
    const auto close = rest.find('"', open + 1);
    if (close == std::string::npos) return {};
    return rest.substr(open + 1, close - open - 1);
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// One row of the table without its comment: "folder: folders...", "knot
// file: header" or "pair x: y". False when it is none of them.
bool parseRow(const std::string& row, Rules& rules) {
    const auto colon = row.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string key = trim(row.substr(0, colon));
    const std::vector<std::string> rest = words(row.substr(colon + 1));
    // "knot a/x.cpp: a/y.h" becomes the edge (a/x.cpp, a/y.h). The blank in the prefix keeps a
    // folder whose name merely starts with "knot" an ordinary row.
    if (key.rfind("knot ", 0) == 0) {
        const std::string file = trim(key.substr(5));
        if (file.empty() || rest.size() != 1) return false;
        rules.knots.insert({file, rest[0]});
        return true;
    }
    if (key.rfind("pair ", 0) == 0) {
        const std::string first = trim(key.substr(5));
        if (first.empty() || rest.size() != 1 || first == rest[0]) return false;
        // Stored with the smaller name first, whichever way the row was written, because
        // checkMutualPairs looks pairs up only in that order.
        rules.pairs.insert(std::minmax(first, rest[0]));
        return true;
    }
    // Creates the row even when nothing follows the colon: "base:" is a known folder that may
    // include only itself. Repeated rows for one folder add up.
    auto& allowed = rules.allowed[key];
    allowed.insert(rest.begin(), rest.end());
    return true;
}

} // namespace

// Fills `rules` as it reads, so after a failure it holds the rows accepted up to then.
bool parseRules(const std::string& text, Rules& rules, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Without a '#', find gives npos and substr keeps the whole line.
        const std::string t = trim(line.substr(0, line.find('#')));
        if (t.empty() || parseRow(t, rules)) continue;
        error = "line " + std::to_string(number) +
                ": expected \"folder: folders...\", \"knot file: header\" or \"pair x: y\"";
        return false;
    }
    // Checked only after the last row, so a row may allow a folder that is listed further down.
    for (const auto& [folder, row] : rules.allowed) {
        for (const auto& to : row) {
            if (rules.allowed.count(to) == 0) {
                error = "folder " + folder + " allows " + to + ", which has no row";
                return false;
            }
        }
    }
    return true;
}

std::string folderOf(const Rules& rules, const std::string& path) {
    std::string best;
    // The longest match wins: with rows for "tools" and "tools/simctl", the file
    // tools/simctl/a.cpp belongs to "tools/simctl".
    for (const auto& [folder, row] : rules.allowed)
        if (isPrefixFolder(folder, path) && folder.size() > best.size()) best = folder;
    return best;
}

namespace {

struct Include {
    int line = 0;
    std::string path; // as written
};
// A file (relative to the tree's root) -> its quoted includes.
using IncludeMap = std::map<std::string, std::vector<Include>>;

// Line numbers start at 1. A file that cannot be opened yields no includes and no error.
std::vector<Include> readIncludes(const std::filesystem::path& file) {
    std::vector<Include> found;
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string inc = quotedInclude(line);
        if (!inc.empty()) found.push_back({number, std::move(inc)});
    }
    return found;
}

// The includes of every .h/.cpp file that a folder of the table owns.
IncludeMap scanTree(const std::filesystem::path& root, const Rules& rules) {
    namespace fs = std::filesystem;
    IncludeMap files;
    for (const auto& [folder, row] : rules.allowed) {
        const fs::path dir = root / folder;
        // A row whose folder does not exist in the tree is passed over without a report.
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
            // generic_string gives forward slashes on every platform, the form that folderOf
            // compares.
            const std::string rel = fs::relative(entry.path(), root).generic_string();
            if (folderOf(rules, rel) != folder) continue; // a deeper folder of the table owns it
            files[rel] = readIncludes(entry.path());
        }
    }
    return files;
}

// Each file's includes of headers of its own folder.
IncludeMap folderGraph(const IncludeMap& files, const Rules& rules) {
    IncludeMap graph;
    for (const auto& [file, includes] : files) {
        const std::string folder = folderOf(rules, file);
        // Makes an entry even for a file with no such includes, because ownHeader finds out
        // through the graph's keys whether a header exists.
        auto& inside = graph[file];
        for (const Include& inc : includes)
            if (folderOf(rules, inc.path) == folder) inside.push_back(inc);
    }
    return graph;
}

// The header a file stands on: x.h for x.cpp (when there is one), a header itself.
std::string ownHeader(const IncludeMap& graph, const std::string& file) {
    // There is always a dot to find, since scanTree takes only .h and .cpp files.
    const auto dot = file.rfind('.');
    if (file.compare(dot, std::string::npos, ".h") == 0) return file;
    const std::string header = file.substr(0, dot) + ".h";
    return graph.count(header) != 0 ? header : std::string();
}

// Whether `from` is `target` or includes it through headers of its folder.
bool leadsTo(const IncludeMap& graph, const std::string& from, const std::string& target) {
    std::set<std::string> seen{from};
    std::vector<std::string> todo{from};
    while (!todo.empty()) {
        const std::string header = todo.back();
        todo.pop_back();
        if (header == target) return true;
        const auto it = graph.find(header);
        // An included path that is not a scanned file has no includes to follow and ends this
        // branch.
        if (it == graph.end()) continue;
        for (const Include& inc : it->second)
            if (seen.insert(inc.path).second) todo.push_back(inc.path);
    }
    return false;
}

} // namespace

std::vector<Violation> checkTree(const std::filesystem::path& root, const Rules& rules) {
    std::vector<Violation> found;
    for (const auto& [file, includes] : scanTree(root, rules)) {
        const std::string from = folderOf(rules, file);
        // at() finds the row, because scanTree keeps a file only under the table folder that owns
        // it.
        const auto& row = rules.allowed.at(from);
        for (const Include& inc : includes) {
            const std::string to = folderOf(rules, inc.path);
            // An include that no folder of the table owns is ignored.
            if (to.empty() || to == from || row.count(to) != 0) continue;
            found.push_back({file, inc.line, inc.path, to});
        }
    }
    return found;
}

KnotReport checkKnots(const std::filesystem::path& root, const Rules& rules) {
    const IncludeMap graph = folderGraph(scanTree(root, rules), rules);
    KnotReport report;
    std::set<KnotEdge> present;
    for (const auto& [file, includes] : graph) {
        const std::string own = ownHeader(graph, file);
        // A source without a header of its own has nothing that others could lead back to.
        if (own.empty()) continue;
        for (const Include& inc : includes) {
            if (inc.path == own && own != file) continue; // a source's own header
            // If x.cpp includes y.h and y.h includes x.h, the search from y.h reaches x.h and the
            // edge (x.cpp, y.h) is a knot.
            if (!leadsTo(graph, inc.path, own)) continue;
            // Listed knots are recorded too; otherwise the loop below would call each of them
            // gone.
            present.insert({file, inc.path});
            if (rules.knots.count({file, inc.path}) == 0)
                report.found.push_back({file, inc.line, inc.path, own});
        }
    }
    for (const KnotEdge& k : rules.knots)
        if (present.count(k) == 0) report.gone.push_back(k);
    return report;
}

namespace {

// A file or header without its extension: x for x.cpp and x.h.
std::string unitOf(const std::string& path) {
    return path.substr(0, path.rfind('.'));
}

struct UnitUse {
    std::string file;
    int line = 0;
    std::string include;
};
// (x, y) -> where x's files first include y.h.
using UseMap = std::map<std::pair<std::string, std::string>, UnitUse>;

UseMap unitUses(const IncludeMap& graph) {
    UseMap uses;
    for (const auto& [file, includes] : graph) {
        const std::string unit = unitOf(file);
        for (const Include& inc : includes) {
            const std::string other = unitOf(inc.path);
            if (other == unit) continue;
            // emplace keeps the first entry. The map visits x.cpp before x.h, so when both include
            // y.h the place reported is the one in x.cpp.
            uses.emplace(std::make_pair(unit, other), UnitUse{file, inc.line, inc.path});
        }
    }
    return uses;
}

} // namespace

// Looks at direct includes only, in contrast to checkKnots, which follows chains of headers.
PairReport checkMutualPairs(const std::filesystem::path& root, const Rules& rules) {
    const UseMap uses = unitUses(folderGraph(scanTree(root, rules), rules));
    PairReport report;
    std::set<std::pair<std::string, std::string>> present;
    for (const auto& [units, use] : uses) {
        // A mutual pair is in `uses` as (x, y) and as (y, x). Taking the one with the smaller name
        // first reports it once and matches the order in the table.
        if (units.first > units.second) continue;
        const auto back = uses.find({units.second, units.first});
        if (back == uses.end()) continue;
        // Marked before the table is consulted, so that a listed pair that still exists is not
        // called gone.
        present.insert(units);
        if (rules.pairs.count(units) != 0) continue;
        report.found.push_back(
            {use.file, use.line, use.include, back->second.file, back->second.line, back->second.include});
    }
    for (const auto& p : rules.pairs)
        if (present.count(p) == 0) report.gone.push_back(p);
    return report;
}

} // namespace layers
