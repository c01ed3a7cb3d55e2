#pragma once
// Every export of the library stops exceptions at the boundary: a failure to
// get memory and any other escape become the misuse result (or nothing).
#include <new>

#include "axlink/core/api_frame.h"

// Result of an export that failed inside (no memory, an internal fault).
constexpr int AxlInternalFailure = -1;

template <class F>
int axlGuarded(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return AxlInternalFailure;
    }
}

template <class F>
void axlGuardedVoid(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

// Runs `f` with the handle's object; -1 when there is none.
template <class F>
int axlWithObject(void* handle, F&& f) noexcept {
    return axlGuarded([&] {
        MXNR* object = apiObject(handle);
        if (object == nullptr) return ApiMisuse;
        return f(*object);
    });
}
