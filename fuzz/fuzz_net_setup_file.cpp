// "socdlg.sav" as read from the settings directory: any bytes must decode
// within the file's bounds, and what decodes must encode and decode again to
// the same state.
#include <cstddef>
#include <cstdint>

#include "comm/net_setup_file.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_net_setup_file) {
    NetSetupState s;
    decodeNetSetupFile({data, size}, 1920, 1080, s);
    if (s.history.size() > NetSetupHistoryMax) __builtin_trap();
    NetSetupState again;
    decodeNetSetupFile(encodeNetSetupFile(s), 1920, 1080, again);
    if (again.history != s.history || again.left != s.left || again.top != s.top) __builtin_trap();
    return 0;
}
