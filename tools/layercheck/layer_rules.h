#pragma once
// The include rules of the tree's folders (the table in layers.txt) and the
// check of a source tree against them. A build tool, not part of the system.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace layers {

// A knot: `file` includes `header`, a header of its own folder (file, header).
using KnotEdge = std::pair<std::string, std::string>;

struct Rules {
    // folder -> the folders its files may include besides their own.
    std::map<std::string, std::set<std::string>> allowed;
    // The knots still to untangle ("knot <file>: <header>" rows).
    std::set<KnotEdge> knots;
    // The pairs still to untangle ("pair <x>: <y>" rows: two files without
    // their extensions, the first by name first).
    std::set<std::pair<std::string, std::string>> pairs;
};

struct Violation {
    std::string file; // relative to the tree's root
    int line = 0;
    std::string include; // the included path as written
    std::string toFolder;
};

// A file that includes a header of its own folder which, itself or through
// the folder's other headers, includes the file's own header (x.cpp -> y.h
// -> ... -> x.h; for a header, back to itself): x and y stand on each other.
struct Knot {
    std::string file; // relative to the tree's root
    int line = 0;
    std::string include;   // the header of the same folder, as written
    std::string ownHeader; // the file's own header that it leads back to
};

// Two files of one folder that use each other: x.cpp or x.h includes y.h, and
// y.cpp or y.h includes x.h. Each stands on the other, so neither is below;
// the shared piece belongs in a lower file, or the two are one job.
struct MutualPair {
    std::string file; // x.cpp or x.h, the first file of the pair by name
    int line = 0;
    std::string include;   // y.h, as written
    std::string otherFile; // y.cpp or y.h
    int otherLine = 0;
    std::string otherInclude; // x.h, as written
};

struct KnotReport {
    std::vector<Knot> found;    // the knots that the table does not list
    std::vector<KnotEdge> gone; // listed knots that the tree no longer has
};

// Parses the table; false with `error` set ("line N: ...") on a malformed line
// or an allowed folder that has no row of its own.
bool parseRules(const std::string& text, Rules& rules, std::string& error);

// The longest folder of `rules` that is a prefix of `path` ("" when none).
std::string folderOf(const Rules& rules, const std::string& path);

// Every quoted include in the .h/.cpp files under the folders of `rules` that
// names a folder of the table its own folder may not include.
std::vector<Violation> checkTree(const std::filesystem::path& root, const Rules& rules);

// The knots inside the folders of `rules`, measured against its list.
KnotReport checkKnots(const std::filesystem::path& root, const Rules& rules);

struct PairReport {
    std::vector<MutualPair> found; // the pairs that the table does not list, ordered by their first file
    std::vector<std::pair<std::string, std::string>> gone; // listed pairs that the tree no longer has
};

// Every pair of files inside one folder of `rules` that include each other's
// headers, each pair once, measured against the table's list.
PairReport checkMutualPairs(const std::filesystem::path& root, const Rules& rules);

} // namespace layers
