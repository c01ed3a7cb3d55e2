// Parameter files (".prm"): every line of a file as a load reads it (name,
// value, "HexValue=" part and the value's bits for each variable kind) and as
// a save template reads it (name, kept value); a line written back from what
// was read must read again the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "comm/param_file.h"
#include "comm/xnr_files.h"
#include "fuzz/fuzz_target.h"

namespace {
constexpr const char* TokenChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-+[]";
}

KESTRA_FUZZ_TARGET(fuzz_prm_line) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    XnrTextLines lines(text, ParamFileLineMax);
    std::string_view line;
    while (lines.next(line)) {
        ParamLine parsed;
        if (readParamLine(line, parsed) == ParamLineKind::Variable)
            for (int kind : {1, 2, 3, 8, 9}) {
                uint64_t bits = 0;
                (void)paramValueBits(parsed, kind, bits);
            }
        const std::string name = paramTemplateName(line);
        double value = 0;
        if (!name.empty() && paramKeptValue(line, value)) {
            const std::string kept = name.substr(0, ParamNameMaxChars);
            const std::string written = formatParamSaveLine(kept, value, 2, nullptr);
            ParamLine again;
            const bool plainName =
                kept.size() < ParamValueColumn && kept.find_first_not_of(TokenChars) == std::string::npos;
            if (plainName && (readParamLine(written, again) != ParamLineKind::Variable || again.name != kept))
                __builtin_trap();
        }
    }
    return 0;
}
