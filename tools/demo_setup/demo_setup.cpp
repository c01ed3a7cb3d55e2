// demo_setup FILE PORT: writes a communication setup record to FILE (normally
// the demo's "com.sav") with the defaults, RS232 on "COM PORT". The demo maps
// that port to simctl's pseudo-terminal through the setting "COM<PORT>".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "comm/com_setup_record.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: demo_setup FILE PORT\n", stderr);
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
