// The compiler's command line from arbitrary text, both forms. What it reads
// must travel unchanged through the line its callers write and the argument
// vector that carries it (fields holding '*' or a NUL cannot be written).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "kslc/kslc_services.h"

namespace {

bool writable(const std::string& field) {
    return field.find_first_of(std::string_view("*\0", 2)) == std::string::npos;
}

} // namespace

KESTRA_FUZZ_TARGET(fuzz_kslc_command_line) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    KslcCommandLine line;
    if (!parseKslcCommandLine(text, line)) return 0;
    if (!writable(line.mainSource) || !writable(line.dbDir) || !writable(line.dbFile)) return 0;
    const std::vector<std::string> args = splitKslcArguments(formatKslcCommandLine("kslc", line));
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    KslcCommandLine back;
    if (!parseKslcCommandLine(joinKslcArguments(static_cast<int>(argv.size()), argv.data()), back))
        __builtin_trap();
    if (back.mainSource != line.mainSource || back.mode != line.mode || back.dbDir != line.dbDir ||
        back.dbFile != line.dbFile || back.threadId != line.threadId || back.pack != line.pack ||
        back.slave != line.slave)
        __builtin_trap();
    return 0;
}
