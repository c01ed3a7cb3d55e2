#include "axlink/core/api_handles.h"

#include <atomic>

namespace {

// Above every user-space (and below every kernel) address of a 64-bit
// process, and positive as a signed value, which the event handles need: the
// negative values of a handle are result codes. Steps of 16 keep the low bits
// of a token clear, as those of an aligned pointer are.
constexpr uintptr_t ApiTokenFirst = uintptr_t{1} << (sizeof(uintptr_t) * 8 - 2);
constexpr uintptr_t ApiTokenStep = 16;

} // namespace

uintptr_t apiNewToken() {
    static std::atomic<uintptr_t> next{ApiTokenFirst + ApiTokenStep};
    return next.fetch_add(ApiTokenStep);
}
