// The C block's check of a user's C file: the first bytes choose the block's
// pins (counts, types, passing), the rest is the file's text. Any text gives a
// result and a message within the text's bounds; a pass leaves no message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "algo/core/blocks.h"
#include "fuzz/fuzz_target.h"

KESTRA_FUZZ_TARGET(fuzz_c_prototype) {
    if (size < 4) return 0;
    CPrototypeExpect expect;
    expect.inputs = data[0] % (MaxInputs + 2);
    expect.outputs = data[1] % (MaxOutputs + 2);
    for (size_t k = 0; k < expect.inTypes.size(); ++k) {
        expect.inTypes[k] = (data[2] >> (k % 8)) & 1 ? DataFloat : DataInteger;
        expect.passing[k] = (data[3] >> (k % 8)) & 1;
    }
    for (size_t k = 0; k < expect.outTypes.size(); ++k)
        expect.outTypes[k] = (data[2] >> (7 - k % 8)) & 1 ? DataFloat : DataInteger;
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
    std::string error;
    for (const char* routine : {"calc", "f", ""}) {
        error.clear();
        const int rc = checkCPrototype(text, "/d/f.c", "f.c", routine, expect, error);
        if ((rc == 0) != error.empty()) __builtin_trap();
    }
    return 0;
}
