#include "tools/layercheck/layer_rules.h"

#include <fstream>
#include <sstream>

namespace layers {
namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool isPrefixFolder(const std::string& folder, const std::string& path) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// The path inside the quotes of an `#include "..."` line, or "".
std::string quotedInclude(const std::string& line) {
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

} // namespace

bool parseRules(const std::string& text, Rules& rules, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string t = trim(line.substr(0, line.find('#')));
        if (t.empty()) continue;
        const auto colon = t.find(':');
        if (colon == std::string::npos || colon == 0) {
            error = "line " + std::to_string(number) + ": expected \"folder: folders...\"";
            return false;
        }
        auto& row = rules.allowed[trim(t.substr(0, colon))];
        std::istringstream words(t.substr(colon + 1));
        for (std::string w; words >> w;)
            row.insert(w);
    }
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
    for (const auto& [folder, row] : rules.allowed)
        if (isPrefixFolder(folder, path) && folder.size() > best.size()) best = folder;
    return best;
}

std::vector<Violation> checkTree(const std::filesystem::path& root, const Rules& rules) {
    namespace fs = std::filesystem;
    std::vector<Violation> found;
    for (const auto& [folder, row] : rules.allowed) {
        const fs::path dir = root / folder;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
            const std::string rel = fs::relative(entry.path(), root).generic_string();
            const std::string from = folderOf(rules, rel);
            if (from != folder) continue; // a deeper folder of the table owns it
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                const std::string inc = quotedInclude(line);
                const std::string to = inc.empty() ? std::string() : folderOf(rules, inc);
                if (to.empty() || to == from || row.count(to) != 0) continue;
                found.push_back({rel, number, inc, to});
            }
        }
    }
    return found;
}

} // namespace layers
