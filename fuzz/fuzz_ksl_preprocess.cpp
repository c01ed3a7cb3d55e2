// The compiler's preprocessor and the tokenizer with its evaluator. The input
// is split at the first NUL byte into the main source and one include file
// ("inc.ksl"); the main source is also tokenized and evaluated line by line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "fuzz/fuzz_temp_dir.h"
#include "kslc/core/comfile.h"

namespace {
const std::string& fuzzDir() {
    static const kestra_fuzz::TempDir dir("ksl");
    return dir.path();
}
} // namespace

KESTRA_FUZZ_TARGET(fuzz_ksl_preprocess) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string_view main = input.substr(0, cut);
    const std::string_view inc = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

    TOKEN t;
    TOKEN1 t1;
    size_t start = 0;
    while (start <= main.size()) {
        size_t end = main.find('\n', start);
        if (end == std::string_view::npos) end = main.size();
        const std::string_view line = main.substr(start, end - start);
        for (TOKEN* k : {&t, static_cast<TOKEN*>(&t1)}) {
            k->tokenize(line);
            if (k->count < 0 || k->count > TokenMaxCount) __builtin_trap();
            double v = 0;
            const int next = k->evaluate(0, EvalTopLevel, v);
            if (next < -1 || next > k->count) __builtin_trap();
        }
        start = end + 1;
    }

    const std::string& dir = fuzzDir();
    std::ofstream(dir + "/main.ksl", std::ios::binary | std::ios::trunc)
        .write(main.data(), static_cast<std::streamsize>(main.size()));
    std::ofstream(dir + "/inc.ksl", std::ios::binary | std::ios::trunc)
        .write(inc.data(), static_cast<std::streamsize>(inc.size()));
    COMFILE c(dir, "main.ksl");
    c.openLog(dir + "/main.log");
    const int errors = c.preprocess();
    if (errors != 0 && errors != 1) __builtin_trap();
    if (c.sourceFiles.size() > static_cast<size_t>(KslMaxSourceFiles) ||
        c.defines.size() > static_cast<size_t>(KslMaxDefines))
        __builtin_trap();
    return 0;
}
