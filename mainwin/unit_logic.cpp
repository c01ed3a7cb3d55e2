// The parts of the unit logic that do not depend on the window's row type.
#include "mainwin/unit_logic.h"

std::array<double, ScrewRotaryRows> screwRotaryFactors(double pitch) {
    std::array<double, ScrewRotaryRows> f{};
    // "rad", "milrad ", "deg ", "rev" are rows 1..4 of the rotary table.
    for (size_t i = 0; i < ScrewRotaryRows; ++i)
        f[i] = RotaryUnitRows[i + 1].factor * pitch;
    return f;
}

std::string unitLabelStem(const char* name, size_t fieldSize) {
    size_t len = 0;
    while (len < fieldSize && name[len] != '\0')
        ++len;
    return std::string(name, len < 3 ? std::min<size_t>(len, 2) : 3);
}
