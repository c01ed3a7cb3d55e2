#pragma once
// Where the axis buttons go, which diagram file belongs to an axis, and the
// window colour that a controller family asks for.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AxisRect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct AxisButtonPlace {
    AxisRect button;
    AxisRect lamp; // left of the button
};

constexpr int AxisButtonAreaLeft = 130;
constexpr int AxisButtonAreaWidth = 180;
constexpr int AxisButtonHeight = 14;
constexpr int AxisButtonLampSize = 6;
constexpr int AxisButtonMin = 2;
constexpr int AxisButtonMax = 9;

// The places of `count` axis buttons (row by row) in the area starting at
// y = `top`: 2 columns up to 4 axes (3 px lower), else 3; rows 25 px apart up to
// 6 axes, else 16. Empty for counts outside 2..9 (the "Axis name:" field is
// shown instead).
std::vector<AxisButtonPlace> axisButtonLayout(int count, int top);

// The generated assembly file of an axis: slaveDir + prefix + "alg.s".
std::string axisAssemblyFile(const std::string& slaveDir, const std::string& prefix);

// The diagram file of an axis. `secondLine` is the second line of its assembly
// file (none when the file or the line is missing). When that line holds two
// words and the first is "//schame_file:", the rest of the line from the second
// word on names the file: as it stands when it is an absolute path, else inside
// `slaveDir`. Otherwise slaveDir + prefix + "alg.sal".
std::string diagramFileFor(const std::string& slaveDir, const std::string& prefix,
                           const std::optional<std::string>& secondLine);
// The same, reading the second line of the axis's assembly file.
std::string diagramFileForAxis(const std::string& slaveDir, const std::string& prefix);

// The window background for the name of slave 0 (COLORREF 0x00BBGGRR).
uint32_t colourSchemeFor(const std::string& slave0Name);
