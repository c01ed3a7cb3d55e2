// The port lister's file "comscan.sav": any bytes give at most 80 ports with
// names of at most 399 characters, and what was read encodes and reads back
// to the same ports.
#include <cstddef>
#include <cstdint>
#include <span>

#include "comm/serial_port_list.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_comscan_file) {
    std::vector<USSerInfo> list;
    const int rc = parseComScanFile(std::span(data, size), list);
    if (rc != 0 && rc != ComScanUnreadable && rc != ComScanShortRecord) __builtin_trap();
    if (list.size() > static_cast<size_t>(ComScanMaxPorts)) __builtin_trap();
    for (const auto& p : list)
        if (p.name.size() > ComScanNameBytes - 1 || p.name.find('\0') != std::string::npos) __builtin_trap();
    std::vector<USSerInfo> back;
    if (parseComScanFile(encodeComScanFile(list), back) != 0 || back.size() != list.size()) __builtin_trap();
    for (size_t i = 0; i < list.size(); ++i)
        if (back[i].name != list[i].name || back[i].usb != list[i].usb || back[i].port != list[i].port)
            __builtin_trap();
    return 0;
}
