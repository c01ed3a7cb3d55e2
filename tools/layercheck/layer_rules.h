#pragma once
// The include rules of the tree's folders (the table in layers.txt) and the
// check of a source tree against them. A build tool, not part of the system.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace layers {

struct Rules {
    // folder -> the folders its files may include besides their own.
    std::map<std::string, std::set<std::string>> allowed;
};

struct Violation {
    std::string file; // relative to the tree's root
    int line = 0;
    std::string include; // the included path as written
    std::string toFolder;
};

// Parses the table; false with `error` set ("line N: ...") on a malformed line
// or an allowed folder that has no row of its own.
bool parseRules(const std::string& text, Rules& rules, std::string& error);

// The longest folder of `rules` that is a prefix of `path` ("" when none).
std::string folderOf(const Rules& rules, const std::string& path);

// Every quoted include in the .h/.cpp files under the folders of `rules` that
// names a folder of the table its own folder may not include.
std::vector<Violation> checkTree(const std::filesystem::path& root, const Rules& rules);

} // namespace layers
