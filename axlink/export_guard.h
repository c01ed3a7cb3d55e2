#pragma once
// Every export of the library stops exceptions at the boundary: a failure to
// get memory and any other escape become the misuse result (or nothing).
#include <new>

#include "axlink/core/api_frame.h"

// Result of an export that failed inside (no memory, an internal fault).
constexpr int AxlInternalFailure = -1;

template <class F> int axlGuarded(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return AxlInternalFailure;
    }
}

template <class F> void axlGuardedVoid(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

// Runs `f` with the handle's object, held until `f` returns; -1 when there
// is none (a null handle without a current network, or a handle the library
// did not issue or has deleted).
template <class F> int axlWithObject(void* handle, F&& f) noexcept {
    return axlGuarded([&] {
        const ApiNetworkLease object = apiObject(handle);
        if (!object) return ApiMisuse;
        return f(*object);
    });
}
