// What the source extraction takes from a controller: the archive's place
// (two flash words) and the source list that comes out of the archive; and
// the program image simctl puts into a slave's flash. Any bytes: a list
// target never leaves the program directory, an archive span stays in its
// region, an image lands only in the KSL region and its attribute block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "axlink/core/ksl_extract.h"
#include "comm/load_kind_table.h"
#include "fuzz/fuzz_target.h"
#include "tools/simctl/ksl_image_option.h"

KESTRA_FUZZ_TARGET(fuzz_ksl_extract) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string programDir = "/p/prog/";
    for (const std::string& line : kslListLines(text)) {
        if (line.empty() || line.size() > KslListLineChars) __builtin_trap();
        std::string target, file, refusal;
        const bool ok = kslListTarget(programDir, line, target, file, refusal);
        if (ok != refusal.empty()) __builtin_trap();
        if (!ok) continue;
        if (target.compare(0, programDir.size(), programDir) != 0 || target.size() == programDir.size())
            __builtin_trap();
        const std::string rest = target.substr(programDir.size());
        if (rest.front() == '/' || rest.find('\\') != std::string::npos ||
            rest.find("//") != std::string::npos || ("/" + rest + "/").find("/../") != std::string::npos ||
            file.empty() || file.find('/') != std::string::npos)
            __builtin_trap();
    }
    if (size >= 12) {
        uint32_t words[3];
        std::memcpy(words, data, sizeof words);
        KslArchiveSpan span;
        if (kslArchiveSpan(words[0], words[1], words[2], span) &&
            (span.sizeWords < 1 || span.sizeWords > KslArchiveMaxWords ||
             uint64_t{span.offsetWords} + span.sizeWords > words[2] || span.none))
            __builtin_trap();
    }
    sim::SlaveSpec spec;
    spec.coreType = size > 0 && (data[0] & 1) != 0 ? 19 : NormalCoreTypeExample;
    spec.variables.push_back({"comclrpage", 0x20F4, 4, false, 1, 0, 0});
    std::map<uint32_t, uint16_t> cells;
    std::string error;
    if (sim::putKslImage(spec, text, cells, error)) {
        const LoadKindRow* row = loadKindRow(spec.coreType, LoadKindKsl);
        const uint32_t units = spec.coreType == 19 ? 2 : 1;
        for (const auto& [cell, value] : cells)
            if (cell < row->start * units || cell >= row->end * units + 20 || value == 0xFFFF)
                __builtin_trap();
    }
    return 0;
}
