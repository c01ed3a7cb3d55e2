// Axis buttons, the diagram file of an axis and the controller family's colour.
#include "mainwin/axis_layout.h"
#include "toolkit/text_functions.h"

#include <cstring>

#include "platform/sys/raw_file.h"

namespace {

constexpr int FewAxes = 4;    // two columns up to this many
constexpr int MediumAxes = 6; // wide rows up to this many
constexpr int WideRowPitch = 25;
constexpr int NarrowRowPitch = 16;
constexpr int TwoColumnDrop = 3;
constexpr int LampSpace = 14; // left of each button
constexpr int LampInset = 4;
constexpr size_t MaxHeadBytes = 8192; // enough for the first two lines of an assembly file
constexpr const char* SchemeTag = "//schame_file:";

// Red goes in the low byte, so rgb(212, 208, 200) gives 0xC8D0D4. Nothing is masked: an argument
// above 255 would spill into the next colour.
constexpr uint32_t rgb(unsigned r, unsigned g, unsigned b) {
    return r | (g << 8) | (b << 16);
}

// Setting bit 0x20 folds the case of ASCII letters. It also turns '_' (0x5F) into 0x7F, so the
// underscore has to match on its own.
bool equalNoCase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20) || ((a[i] == '_') != (b[i] == '_'))) return false;
    return true;
}

// A Windows path with a drive ("c:\...") or a path from the root.
bool isAbsoluteName(const std::string& name) {
    if (!name.empty() && name[0] == '/') return true;
    // Both characters are required: "sub\x.sal" has no colon and still counts as relative.
    return name.find('\\') != std::string::npos && name.find(':') != std::string::npos;
}

// Reads one block from the start of the file. Gives nullopt when the file cannot be opened, is
// empty or has no line end in that block; a '\r' before the line end stays in the result.
std::optional<std::string> secondLineOf(const std::string& path) {
    plat::RawFile in = plat::RawFile::openRead(path);
    if (!in.valid()) return std::nullopt;
    std::string head(MaxHeadBytes, '\0');
    long long got = in.read(head.data(), head.size());
    if (got <= 0) return std::nullopt;
    head.resize(static_cast<size_t>(got));
    const size_t first = head.find('\n');
    if (first == std::string::npos) return std::nullopt;
    const size_t end = head.find('\n', first + 1);
    return head.substr(first + 1, end == std::string::npos ? std::string::npos : end - first - 1);
}

} // namespace

// Fills row by row, left to right; a count out of range gives an empty list. With 4 buttons there
// are two columns, so k = 3 lands in column 1, row 1, at y = top + 3 + 25.
std::vector<AxisButtonPlace> axisButtonLayout(int count, int top) {
    std::vector<AxisButtonPlace> places;
    if (count < AxisButtonMin || count > AxisButtonMax) return places;
    const int columns = count <= FewAxes ? 2 : 3;
    const int pitch = count <= MediumAxes ? WideRowPitch : NarrowRowPitch;
    const int drop = count <= FewAxes ? TwoColumnDrop : 0;
    const int columnWidth = AxisButtonAreaWidth / columns;
    for (int k = 0; k < count; ++k) {
        const int x0 = AxisButtonAreaLeft + (k % columns) * columnWidth;
        const int y = top + drop + (k / columns) * pitch;
        AxisButtonPlace p;
        p.button = {x0 + LampSpace, y, columnWidth - LampSpace, AxisButtonHeight};
        p.lamp = {x0 + LampInset, y + LampInset, AxisButtonLampSize, AxisButtonLampSize};
        places.push_back(p);
    }
    return places;
}

std::string axisAssemblyFile(const std::string& slaveDir, const std::string& prefix) {
    return slaveDir + prefix + "alg.s";
}

// The directory and the name are joined without a separator, so slaveDir must bring its own
// trailing one.
std::string diagramFileFor(const std::string& slaveDir, const std::string& prefix,
                           const std::optional<std::string>& secondLine) {
    const std::string fallback = slaveDir + prefix + "alg.sal";
    if (!secondLine) return fallback;
    std::string line = *secondLine;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    size_t p = 0;
    while (p < line.size() && isBlankChar(line[p]))
        ++p;
    // The tag must match exactly, case included, and be followed by a blank; a line holding the
    // tag alone finds no blank and takes the fallback.
    const size_t firstEnd = line.find_first_of(" \t\v\f", p);
    if (firstEnd == std::string::npos || line.compare(p, firstEnd - p, SchemeTag) != 0) return fallback;
    size_t second = firstEnd;
    while (second < line.size() && isBlankChar(line[second]))
        ++second;
    if (second >= line.size()) return fallback; // only one word
    // Everything after the blanks is the name, so "//schame_file: my plan.sal" yields "my
    // plan.sal" with its inner space.
    const std::string name = line.substr(second);
    return isAbsoluteName(name) ? name : slaveDir + name;
}

std::string diagramFileForAxis(const std::string& slaveDir, const std::string& prefix) {
    return diagramFileFor(slaveDir, prefix, secondLineOf(axisAssemblyFile(slaveDir, prefix)));
}

// The name is matched whole, ignoring letter case; an unknown or empty name gets the last colour.
uint32_t colourSchemeFor(const std::string& slave0Name) {
    if (equalNoCase(slave0Name, "oxbay")) return rgb(212, 208, 200);
    if (equalNoCase(slave0Name, "pelorn_ka")) return rgb(202, 218, 200);
    return rgb(212, 208, 200);
}
