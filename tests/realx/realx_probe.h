// The real-X tests' probe programs share one program: each probe registers
// its entry under its program name, and the program runs the one it is
// started as (a link named after the probe). One program compiles their
// common headers and links once instead of once per probe.
#pragma once

namespace realx_probe {

using Entry = int (*)(int argc, char** argv);

bool registerProbe(const char* name, Entry entry);

} // namespace realx_probe

#define KESTRA_REALX_PROBE(name)                                                                             \
    static int name##Main(int argc, char** argv);                                                            \
    [[maybe_unused]] static const bool name##Registered = realx_probe::registerProbe(#name, name##Main);     \
    static int name##Main([[maybe_unused]] int argc, [[maybe_unused]] char** argv)
