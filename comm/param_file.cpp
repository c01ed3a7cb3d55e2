/*
 * Converts between the text lines of a parameter file and the raw bits of a variable. For a load,
 * a line is split into name, value and optional hexadecimal part, and that result is then turned
 * into bits according to the variable's kind. For a save, the template functions pick the name and
 * any kept value out of an existing line, and the formatter writes a line that the load side can
 * split again. The functions keep no state between calls.
 */
#include "comm/param_file.h"

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/frames.h"
#include "toolkit/text_functions.h"

namespace {

constexpr std::string_view HexTag = "HexValue=";

// Other characters, such as "=", ";" and blanks, separate tokens, so "x[3]=-2.5;" gives "x[3]" and
// "-2.5". The cast is needed because isalnum is undefined for negative char values.
bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == '-' || c == '+' ||
           c == '[' || c == ']';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Reads an unsigned hexadecimal number at the start of `text` (an optional
// "0x" first). False when no digit follows.
bool readHex(std::string_view text, uint64_t& out) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])) != 0; ++i, ++digits) {
        const char c = text[i];
        const unsigned d =
            c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
        // Setting bit 0x20 above folds capitals, so "1F" gives 1 << 4 | 15 = 31. Beyond 16 digits
        // the leading ones are shifted out.
        v = v << 4 | d;
    }
    out = v;
    return digits > 0;
}

// The whole token as a double in the C way ("%lg": a leading number, the rest ignored).
bool readDouble(const std::string& text, double& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    out = std::strtod(begin, &end);
    return end != begin;
}

bool hasHexPrefix(const std::string& text) {
    return text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

int64_t truncToInt64(double d) {
    if (std::isnan(d)) return 0;
    // The limit is 2^63, as INT64_MAX has no exact double. Converting a double out of range is
    // undefined, so such values saturate; NaN fails both comparisons and is caught before them.
    if (d >= 9.2233720368547758e18) return INT64_MAX;
    if (d <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<int64_t>(d);
}

int32_t truncTo32(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

} // namespace

ParamLineKind readParamLine(std::string_view line, ParamLine& out) {
    out = ParamLine{};
    size_t i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    if (i == line.size() || line[i] == '/') return ParamLineKind::Skip;
    std::string tokens[2];
    int found = 0;
    for (size_t p = 0; p < line.size() && found < 2;) {
        if (!isTokenChar(line[p])) {
            ++p;
            continue;
        }
        const size_t start = p;
        while (p < line.size() && isTokenChar(line[p]))
            ++p;
        tokens[found++] = std::string(line.substr(start, p - start));
    }
    if (found == 0) return ParamLineKind::Skip;
    out.name = tokens[0];
    out.value = tokens[1];
    // When no digit follows the tag, hasHex stays false and the decimal value is used.
    if (const size_t at = line.find(HexTag); at != std::string_view::npos)
        out.hasHex = readHex(line.substr(at + HexTag.size()), out.hex);
    return found < 2 ? ParamLineKind::Incomplete : ParamLineKind::Variable;
}

bool paramValueBits(const ParamLine& line, int kind, uint64_t& bits) {
    // The hexadecimal part wins for every kind and is passed on unmasked; the decimal text is then
    // not even checked.
    if (line.hasHex) {
        bits = line.hex;
        return true;
    }
    double d = 0;
    switch (kind) {
    case 9:
        if (!readDouble(line.value, d)) return false;
        std::memcpy(&bits, &d, 8);
        return true;
    case 8:
        // Hexadecimal text keeps all 64 bits, while a decimal passes through a double, exact for
        // every integer only up to 2^53.
        if (hasHexPrefix(line.value)) return readHex(line.value, bits);
        if (!readDouble(line.value, d)) return false;
        bits = static_cast<uint64_t>(truncToInt64(d));
        return true;
    case 3: {
        if (!readDouble(line.value, d)) return false;
        // The bits are those of the nearest float, with the upper half zero: 1.5 gives 0x3FC00000.
        const float f = static_cast<float>(d);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        bits = u;
        return true;
    }
    default:
        if (hasHexPrefix(line.value)) {
            if (!readHex(line.value, bits)) return false;
            bits &= 0xFFFFFFFFu;
            return true;
        }
        if (!readDouble(line.value, d)) return false;
        // Going through uint32_t keeps the sign out of the upper half: "-1" gives 0xFFFFFFFF.
        bits = static_cast<uint32_t>(truncTo32(d));
        return true;
    }
}

std::string paramTemplateName(std::string_view line) {
    std::string_view body = line;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
        body.remove_suffix(1);
    if (line.size() <= 1 || line[0] == '/') return {};
    size_t i = 0;
    while (i < body.size() && isBlank(body[i]))
        ++i;
    size_t end = i;
    while (end < body.size() && !isBlank(body[end]))
        ++end;
    std::string_view word = body.substr(i, end - i);
    // Covers a name written without blanks: "Gain=2.5" gives "Gain".
    if (const size_t eq = word.find('='); eq != std::string_view::npos) word = word.substr(0, eq);
    return std::string(word);
}

bool paramKeptValue(std::string_view line, double& value) {
    std::string text(line.substr(0, ParamFileLineMax));
    char name[ParamFileLineMax + 1];
    char sign = 0;
    // The width 139 must match ParamFileLineMax, which sizes `name` with one more byte for the
    // terminator. Blanks must set the name apart: "Kp = 1.5;" gives 1.5, but in "Kp=1.5;" the
    // first field takes everything and the result is false.
    return std::sscanf(text.c_str(), "%139s %c %lg", name, &sign, &value) == 3;
}

std::string formatParamSaveLine(const std::string& name, double value, int kind, const uint8_t* raw) {
    std::string line = name;
    if (line.size() < ParamValueColumn)
        line.resize(ParamValueColumn, ' ');
    else
        line.resize(ParamValueColumn); // the value text takes over from column 30
    char buf[64];
    // The range test comes first so that the cast fits a 32-bit long. Fractions, larger values and
    // NaN go to "%g" with its six significant digits, so 1.23456789 is rounded and only the
    // hexadecimal part holds the exact value.
    if (value >= -2147483648.0 && value <= 2147483647.0 && value == std::trunc(value)) {
        std::snprintf(buf, sizeof buf, "= %ld;", static_cast<long>(value));
        line += buf;
    } else {
        std::snprintf(buf, sizeof buf, "%g", value);
        std::string number = buf;
        trimExponent(number);
        removePlus(number);
        line += "= " + number + ";";
    }
    if (raw != nullptr) {
        line += " // HexValue=";
        if (kind == 1) {
            std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(getFrameWord32(raw) & 0xFFFF));
        } else if (kind == 8 || kind == 9) {
            uint64_t v = 0;
            // The payload is little-endian, so starting at byte 7 puts the most significant digits
            // first, the order a load expects.
            for (int i = 7; i >= 0; --i)
                v = v << 8 | raw[i];
            std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
        } else {
            std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(getFrameWord32(raw)));
        }
        line += buf;
    }
    line += "\n";
    return line;
}
