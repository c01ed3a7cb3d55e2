// The shared probe program: runs the probe named by the link it was started
// through (or by its first argument, when started under its own name).
#include <cstdio>
#include <map>
#include <string>

#include "realx_probe.h"

namespace {

std::map<std::string, realx_probe::Entry>& realxProbes() {
    static std::map<std::string, realx_probe::Entry> probes;
    return probes;
}

} // namespace

bool realx_probe::registerProbe(const char* name, Entry entry) {
    realxProbes()[name] = entry;
    return true;
}

int main(int argc, char** argv) {
    std::string name = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (realxProbes().count(name) == 0 && argc > 1) {
        name = argv[1];
        --argc;
        ++argv;
    }
    const auto it = realxProbes().find(name);
    if (it == realxProbes().end()) {
        std::fprintf(stderr, "no probe \"%s\"; start the program as one of (or name it first):\n",
                     name.c_str());
        for (const auto& [known, entry] : realxProbes())
            std::fprintf(stderr, "  %s\n", known.c_str());
        return 2;
    }
    return it->second(argc, argv);
}
