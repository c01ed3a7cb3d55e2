#pragma once
// simctl's options as scripts/demo gives them (scripts/demo-simctl.args):
// one argument a line, '#' lines and empty lines skipped. The tests that
// stand for the demo serve the same controller as the demo does.
#include <fstream>
#include <string>
#include <vector>

namespace kestratest {

inline std::vector<std::string> demoSimctlArgs() {
    std::ifstream in(KESTRA_DEMO_SIMCTL_ARGS);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') args.push_back(line);
    return args;
}

} // namespace kestratest
