// The fuzz targets share one program: each target registers its entry under
// its name, and the program runs the one it is started as (a link named after
// the target) or the one KESTRA_FUZZ_TARGET names. One program links once
// instead of once per target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestra_fuzz {

using Entry = int (*)(const uint8_t* data, size_t size);

bool registerTarget(const char* name, Entry entry);

} // namespace kestra_fuzz

#define KESTRA_FUZZ_TARGET(name)                                                                             \
    static int name##Run(const uint8_t* data, size_t size);                                                  \
    [[maybe_unused]] static const bool name##Registered = kestra_fuzz::registerTarget(#name, name##Run);     \
    static int name##Run(const uint8_t* data, size_t size)
