#pragma once
// Helpers shared by the EtherCAT master's source files.
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace ecat {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline std::string
format(const char* f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// The master's own pauses between polls of a slave (its waits are paced by
// the wire, not by a condition another thread sets).
inline void sleepMs(long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

inline uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Lines of 16 "%02x " bytes, two blanks after the eighth, each with `prefix`.
template <class Out> void dumpLines(const uint8_t* data, size_t n, Out&& out) {
    for (size_t at = 0; at < n; at += 16) {
        std::string line;
        for (size_t i = at; i < n && i < at + 16; ++i) {
            line += format("%02x ", data[i]);
            if (i - at == 7) line += "  ";
        }
        out(line);
    }
}

} // namespace ecat
