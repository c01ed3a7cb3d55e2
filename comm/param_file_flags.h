#pragma once
// A slave asks the PC to transfer a parameter file through a controller
// message whose flags say which way. The compiler writes these flags into the
// message lines of "load" and "save" statements and the driver reads them, so
// both take them from here.
//
// "load": write the file's values into the slave. "save": read the slave and
// write the values into the file.
#include <cstdint>

constexpr uint32_t ParamFileLoadFlag = 0x10000; // bit 16
constexpr uint32_t ParamFileSaveFlag = 0x20000; // bit 17
constexpr uint32_t ParamFileRequestMask = ParamFileLoadFlag | ParamFileSaveFlag;

// True when a parameter-file request with these message flags is a save.
constexpr bool paramFileRequestIsSave(uint32_t flags) {
    return (flags & ParamFileSaveFlag) != 0;
}
