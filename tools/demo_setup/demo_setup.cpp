// demo_setup FILE PORT: writes a communication setup record to FILE (normally
// the demo's "com.sav") with the defaults, RS232 on "COM PORT". The demo maps
// that port to simctl's pseudo-terminal through the setting "COM<PORT>".
// demo_setup --xy FILE: writes the X-Y scope's state file (normally
// "xy_scope.sav") for the demo's one axis: its reference position across, its
// encoder position up, over the range of the demo's point-to-point moves. The
// scope's own defaults name the axes of a two-axis machine the demo lacks.
// demo_setup --record DB DIR: writes the recording of a move of the demo's
// axis on simctl's simulated axis into DIR (demo_recording.h), for the plot
// viewer: its record set and the bundle "demo_move.gpp".
// demo_setup --explorer FILE: sets the network explorer's adapter in FILE
// (normally "Et_explor1.save") to the loopback one (demo_explorer.h).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "comm/com_setup_record.h"
#include "scope/core/xy_settings.h"
#include "tools/demo_setup/demo_explorer.h"
#include "tools/demo_setup/demo_recording.h"

namespace {

int writeXyScope(const char* file) {
    // The window placement record that starts every window state file: 11
    // little-endian words (length 44, flags, show command "normal", the
    // minimised and maximised positions unset, the normal rectangle).
    const int32_t fields[11] = {44, 0, 1, -1, -1, -1, -1, 60, 40, 760, 840};
    uint8_t placement[sizeof fields];
    for (size_t i = 0; i < 11; ++i)
        for (size_t b = 0; b < 4; ++b)
            placement[4 * i + b] = static_cast<uint8_t>(static_cast<uint32_t>(fields[i]) >> (8 * b));
    XyScopeSettings s;
    s.fields = {"3500", "-500", "Xenc_pos", "-500", "3500", "Xref_pos"};
    const std::vector<uint8_t> rest = xyScopeSettingsBytes(s);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(placement), sizeof placement);
    out.write(reinterpret_cast<const char*>(rest.data()), static_cast<std::streamsize>(rest.size()));
    out.close();
    if (!out) std::fprintf(stderr, "demo_setup: cannot write %s\n", file);
    return out ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--xy") return writeXyScope(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--explorer") {
        std::string error;
        if (writeDemoExplorerSettings(argv[2], error)) return 0;
        std::fprintf(stderr, "demo_setup: %s\n", error.c_str());
        return 1;
    }
    if (argc == 4 && std::string(argv[1]) == "--record") {
        std::string error;
        if (writeDemoRecording(argv[2], argv[3], error)) return 0;
        std::fprintf(stderr, "demo_setup: %s\n", error.c_str());
        return 1;
    }
    if (argc != 3) {
        std::fputs("usage: demo_setup FILE PORT | demo_setup --xy FILE | demo_setup --explorer FILE | "
                   "demo_setup --record DB DIR\n",
                   stderr);
        return 2;
    }
    char* end = nullptr;
    const long port = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || port < 1 || port > 255) {
        std::fprintf(stderr, "demo_setup: bad port %s\n", argv[2]);
        return 2;
    }
    ComSetupRecord r;
    r.mode = ModeRs232;
    r.comPort = static_cast<int32_t>(port);
    return saveComSetup(argv[1], r) == 0 ? 0 : 1;
}
