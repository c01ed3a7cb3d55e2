// layer_check <tree root> [table]: prints every include that points against
// the layer table (default <root>/layers.txt), every knot inside a folder that
// the table does not list, every listed knot that is gone, every pair of
// files of one folder that include each other's headers that it does not list
// and every listed pair that is gone, and exits 1 when there is one.
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/layercheck/layer_rules.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: layer_check <tree root> [layer table]\n";
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::filesystem::path table = argc == 3 ? std::filesystem::path(argv[2]) : root / "layers.txt";
    std::ifstream in(table);
    if (!in) {
        std::cerr << "layer_check: cannot read " << table << "\n";
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    layers::Rules rules;
    std::string error;
    if (!layers::parseRules(text.str(), rules, error)) {
        std::cerr << "layer_check: " << table.string() << ": " << error << "\n";
        return 2;
    }
    const auto found = layers::checkTree(root, rules);
    for (const auto& v : found)
        std::cout << v.file << ":" << v.line << ": includes \"" << v.include << "\" (" << v.toFolder
                  << "), which its folder may not include\n";
    const auto knots = layers::checkKnots(root, rules);
    for (const auto& k : knots.found)
        std::cout << k.file << ":" << k.line << ": includes \"" << k.include << "\", which leads back to \""
                  << k.ownHeader << "\": a knot inside the folder\n";
    for (const auto& [file, header] : knots.gone)
        std::cout << table.filename().string() << ": knot " << file << ": " << header
                  << " is untangled; take it off the list\n";
    const auto pairs = layers::checkMutualPairs(root, rules);
    for (const auto& p : pairs.found)
        std::cout << p.file << ":" << p.line << ": includes \"" << p.include << "\", and " << p.otherFile
                  << ":" << p.otherLine << " includes \"" << p.otherInclude
                  << "\": the two stand on each other; move the shared piece lower or merge them\n";
    for (const auto& [first, second] : pairs.gone)
        std::cout << table.filename().string() << ": pair " << first << ": " << second
                  << " is untangled; take it off the list\n";
    const bool clean = found.empty() && knots.found.empty() && knots.gone.empty() && pairs.found.empty() &&
                       pairs.gone.empty();
    if (clean) std::cout << "layer_check: every include follows " << table.filename().string() << "\n";
    return clean ? 0 : 1;
}
