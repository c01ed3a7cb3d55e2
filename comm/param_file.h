#pragma once
// The text of parameter files (".prm"): one variable a line, a name and a
// value, optionally followed by " // HexValue=" and the raw value in
// hexadecimal, which a load prefers to the decimal value. Lines are read in
// pieces of at most 139 characters. Nothing here does I/O: the driver, the
// tests and the fuzz target call these alike.
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t ParamFileLineMax = 139;
constexpr int ParamFileMaxNames = 10000;
constexpr size_t ParamNameMaxChars = 31;
constexpr size_t ParamValueColumn = 30;

struct ParamLine {
    std::string name;
    std::string value;
    bool hasHex = false; // "HexValue=" was in the line
    uint64_t hex = 0;
};

enum class ParamLineKind {
    Skip,       // empty, blanks only, or a comment ("/" first non-blank)
    Variable,   // name and value
    Incomplete, // a name without a value (format error)
};

// A line of a file being loaded.
ParamLineKind readParamLine(std::string_view line, ParamLine& out);

// The raw bits that a load writes for a variable of `kind` (see the database's
// kinds: 1 16-bit, 3 float, 8 64-bit integer, 9 double, else 32-bit integer).
// False when the value does not read as a number.
bool paramValueBits(const ParamLine& line, int kind, uint64_t& bits);

// The name a save template line gives: empty for a line to skip (at most one
// character, or "/" first), else its first blank-separated word cut at "=".
std::string paramTemplateName(std::string_view line);
// The value of a kept template line ("name = value" read as name, one
// character, number); false when it has none.
bool paramKeptValue(std::string_view line, double& value);

// One line of a saved file, line end included. raw: the 8 bytes of the read
// answer's payload (bytes 3-10); null writes no " // HexValue=" part.
std::string formatParamSaveLine(const std::string& name, double value, int kind, const uint8_t* raw);
