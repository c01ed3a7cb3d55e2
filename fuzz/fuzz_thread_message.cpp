// Thread-message datagrams: only 20-byte ones decode, and those encode back
// to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_target.h"
#include "platform/sys/thread_messages.h"

KESTRA_FUZZ_TARGET(fuzz_thread_message) {
    plat::ThreadMessage m;
    const bool ok = plat::decodeThreadMessage(data, size, m);
    if (ok != (size == plat::ThreadMessageSize)) __builtin_trap();
    if (!ok) return 0;
    const auto back = plat::encodeThreadMessage(m.msg, m.wParam, m.lParam);
    if (std::memcmp(back.data(), data, back.size()) != 0) __builtin_trap();
    return 0;
}
