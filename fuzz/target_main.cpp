// The fuzzer's entry points for the shared fuzz program: picks the target by
// the name the program was started as, else by KESTRA_FUZZ_TARGET.
//
// With KESTRA_FUZZ_REPLAY_ALL=<corpus root> set, the program instead runs
// every target once over each file of <root>/<target>/ and exits: one process
// checks every target's corpus (a process per target costs the sanitizer's
// start and leak check each time).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"

namespace {

std::map<std::string, kestra_fuzz::Entry>& fuzzTargets() {
    static std::map<std::string, kestra_fuzz::Entry> targets;
    return targets;
}

kestra_fuzz::Entry fuzzChosen = nullptr;

} // namespace

bool kestra_fuzz::registerTarget(const char* name, Entry entry) {
    fuzzTargets()[name] = entry;
    return true;
}

// Runs every target over its corpus directory under `root`; the name of each
// input goes to standard error first, so a sanitizer report that follows
// says which target and file it came from.
[[noreturn]] void fuzzReplayAll(const std::filesystem::path& root) {
    long inputs = 0;
    for (const auto& [name, entry] : fuzzTargets()) {
        std::error_code error;
        std::vector<std::filesystem::path> files;
        for (const auto& item : std::filesystem::directory_iterator(root / name, error))
            if (item.is_regular_file()) files.push_back(item.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::fprintf(stderr, "replay %s %s\n", name.c_str(), file.filename().c_str());
            std::ifstream in(file, std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
            entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++inputs;
        }
    }
    std::fprintf(stderr, "replayed %ld inputs of %zu targets\n", inputs, fuzzTargets().size());
    std::exit(0);
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (const char* root = std::getenv("KESTRA_FUZZ_REPLAY_ALL"); root != nullptr && root[0] != 0)
        fuzzReplayAll(root);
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
        std::fprintf(stderr,
                     "no fuzz target \"%s\"; start the program as one of (or set KESTRA_FUZZ_TARGET to):\n",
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
