// The fuzzer's entry points for the shared fuzz program: picks the target by
// the name the program was started as, else by KESTRA_FUZZ_TARGET.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "fuzz/fuzz_target.h"

namespace {

std::map<std::string, kestra_fuzz::Entry>& fuzzTargets() {
    static std::map<std::string, kestra_fuzz::Entry> targets;
    return targets;
}

kestra_fuzz::Entry fuzzChosen = nullptr;

}  // namespace

bool kestra_fuzz::registerTarget(const char* name, Entry entry) {
    fuzzTargets()[name] = entry;
    return true;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    std::string name;
    if (*argc > 0 && (*argv)[0] != nullptr) {
        name = (*argv)[0];
        if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    }
    if (fuzzTargets().count(name) == 0) {
        const char* chosen = std::getenv("KESTRA_FUZZ_TARGET");
        name = chosen != nullptr ? chosen : "";
    }
    const auto it = fuzzTargets().find(name);
    if (it == fuzzTargets().end()) {
        std::fprintf(stderr, "no fuzz target \"%s\"; start the program as one of (or set KESTRA_FUZZ_TARGET to):\n",
                     name.c_str());
        for (const auto& [known, entry] : fuzzTargets())
            std::fprintf(stderr, "  %s\n", known.c_str());
        std::exit(2);
    }
    fuzzChosen = it->second;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzChosen(data, size);
}
