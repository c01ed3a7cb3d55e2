// The init program's parameter rewrite: the line classifier and the whole
// rewrite of a source. Lines that stay must come through byte for byte, and
// a second rewrite of the result must change nothing.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "algo/core/init_params.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/fuzz_temp_dir.h"

namespace {

InitVarInfo fuzzInitQuery(const std::string& name) {
    InitVarInfo info;
    info.controller = name.rfind("ax_c", 0) == 0;
    info.known = (name.size() & 1) != 0;
    info.valueCount = static_cast<int64_t>(name.size() % 4);
    return info;
}

std::vector<InitParamEntry> fuzzInitList() {
    return {{"ax_a", 1.0f, true}, {"ax_b[00]", -2.5e-12f, true}, {"ax_b[01]", 3e20f, true}};
}

bool fuzzInitPut(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

bool fuzzInitRewrite(const std::string& path, std::string& out) {
    std::vector<InitSourceLine> lines;
    if (readInitSource(path, lines) != 0) return false;
    std::vector<InitParamEntry> list = fuzzInitList();
    std::string failed;
    const InitWriter capture = [&out](const std::string&, const std::string& text) {
        out = text;
        return true;
    };
    return rewriteInitSource(path, lines, list, "ax_", fuzzInitQuery, {}, failed, capture) == 0;
}

} // namespace

KESTRA_FUZZ_TARGET(fuzz_init_source) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Every line on its own through the classifier.
    size_t at = 0;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::vector<InitParamEntry> list = fuzzInitList();
        std::string note;
        const InitLineMark mark =
            classifyInitLine(std::string_view(text).substr(at, nl - at), "ax_", list, fuzzInitQuery, note);
        if (mark > InitRemovedLine || (!note.empty() && mark != InitRemovedLine)) __builtin_trap();
        at = nl + 1;
    }
    // The whole rewrite, twice.
    static const kestra_fuzz::TempDir dir("init-source");
    static const std::string path = dir.path() + "/init.ksl";
    if (!fuzzInitPut(path, text)) return 0;
    std::string once;
    if (!fuzzInitRewrite(path, once)) return 0;
    if (!fuzzInitPut(path, once)) return 0;
    std::string twice;
    if (!fuzzInitRewrite(path, twice)) return 0;
    if (twice != once) __builtin_trap();
    return 0;
}
