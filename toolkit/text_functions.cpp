/*
 * Converts numbers, paths, word lists and controller messages between text and the program's
 * values, independently of the user's locale. Number readers strip the start with numberStart,
 * parse with std::from_chars and bring floating-point results into integer range with
 * truncateSaturated. Printing goes through printed, which holds a CNumericScope while it runs.
 * formatMsgArgs cuts a message at conversionEnd, lets pieceKind choose how many words a piece
 * takes, and has renderPiece parse the conversion and rebuild it before it is printed. The only
 * state kept between calls is the locale object of cLocale.
 */
#include "toolkit/text_functions.h"
#include "toolkit/le_bytes.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/sys/last_error.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Skips leading white space and a '+' that a number follows, as scanf does.
std::string_view numberStart(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && (isBlank(t[i]) || t[i] == '\v' || t[i] == '\f'))
        ++i;
    // std::from_chars accepts no leading '+', so it is dropped here, but only before a digit or
    // '.'. "+5" reads as 5, while "+-5" keeps its '+' and is no number.
    if (i + 1 < t.size() && t[i] == '+' && (isDigit(t[i + 1]) || t[i + 1] == '.')) ++i;
    return t.substr(i);
}

// Reads the longest floating-point prefix ("C" rules, locale-independent).
bool parseDouble(std::string_view t, double& out) {
    t = numberStart(t);
    const char* first = t.data();
    auto res = std::from_chars(first, first + t.size(), out);
    // On this error from_chars leaves `out` untouched but sets ptr past the whole number, so the
    // matched text decides the result: "1e-400" gives 0, "-1e400" gives -HUGE_VAL.
    if (res.ec == std::errc::result_out_of_range) {
        // A number beyond a double: huge unless its exponent is negative.
        std::string_view matched(first, static_cast<size_t>(res.ptr - first));
        size_t e = matched.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < matched.size() && matched[e + 1] == '-';
        bool negative = !matched.empty() && matched[0] == '-';
        out = tiny ? 0.0 : negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    return res.ec == std::errc();
}

template <class Int> Int truncateSaturated(double d) {
    if (std::isnan(d)) return 0;
    // The limit comes from min() because its magnitude is a power of two and exact as a double,
    // which the largest 64-bit integer is not. Comparing with >= keeps 2^63 itself away from the
    // cast below, which is undefined for values out of range.
    constexpr double limit = -static_cast<double>(std::numeric_limits<Int>::min()); // 2^31 or 2^63
    if (d >= limit) return std::numeric_limits<Int>::max();
    if (d < -limit) return std::numeric_limits<Int>::min();
    return static_cast<Int>(d);
}

uint16_t loadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

locale_t cLocale() {
    // Created at the first call and never freed, so each CNumericScope and the strtod wrappers can
    // use the same object for the life of the program.
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// printf into a std::string through a format this file builds itself.
template <class... Args> std::string printed(const char* fmt, Args... args) {
    const CNumericScope cNumbers;
    // The first call only measures, the second writes. Both must run under the same locale scope
    // and with the same arguments, or the length would not match. The terminator lands on the
    // string's own closing zero, hence size() + 1.
    int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n), '\0');
    std::snprintf(s.data(), s.size() + 1, fmt, args...);
    return s;
}

} // namespace

double strtodC(const char* text, char** end) {
    return ::strtod_l(text, end, cLocale());
}

float strtofC(const char* text, char** end) {
    return ::strtof_l(text, end, cLocale());
}

// uselocale switches the calling thread only and returns the locale that was active. The
// destructor puts that one back, so nested scopes must end in reverse order and on the thread that
// began them.
CNumericScope::CNumericScope() : previous_(::uselocale(cLocale())) {}

CNumericScope::~CNumericScope() {
    ::uselocale(previous_);
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_';
}

// Paths ---------------------------------------------------------------------

bool fullPathName(std::string& path, bool cutAtLineFeed, const std::string& workDir) {
    namespace fs = std::filesystem;
    // All work is done on a copy; `path` is assigned only after the length check, which keeps it
    // unchanged on each failing return.
    std::string p = path;
    if (cutAtLineFeed) p = p.substr(0, p.find('\n'));
    if (p.empty()) return false;
    std::replace(p.begin(), p.end(), '\\', '/');
    fs::path full(p);
    if (!full.is_absolute()) {
        std::error_code ec;
        fs::path base = fs::current_path(ec);
        if (ec) return false;
        if (!workDir.empty()) {
            std::string wd = workDir;
            std::replace(wd.begin(), wd.end(), '\\', '/');
            base /= wd; // an absolute working directory replaces the current one
        }
        full = base / full;
    }
    // Normalising is purely textual: "/a/b/../c" becomes "/a/c" without looking at the disk, so
    // the path need not exist and symbolic links are not followed.
    std::string result = full.lexically_normal().string();
    if (result.size() > MaxFullPathChars) return false;
    path = std::move(result);
    return true;
}

void addBackslash(std::string& path) {
    if (path.empty()) return;
    char last = path.back();
    if (last != '/' && last != '\\') path += '/';
}

void replaceExtension(std::string& name, std::string_view extension) {
    // The last separator is needed to tell the two kinds of dot apart: with ".txt", "a/b.dat"
    // becomes "a/b.txt", but "dir.v2/name" becomes "dir.v2/name.txt".
    size_t sep = name.find_last_of("/\\");
    size_t dot = name.rfind('.');
    // A dot in a directory name is not the file's extension.
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) name.resize(dot);
    name += extension;
}

// Numbers -------------------------------------------------------------------

int32_t parseNumber(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint32_t v = 0;
        // Stopping at index 10 allows eight digits after the prefix, so no shift pushes bits out
        // of `v`. The result is the bit pattern, not a clamped number: "0xFFFFFFFF" gives -1.
        for (size_t i = 2; i < text.size() && i < 10 && hexValue(text[i]) >= 0; ++i)
            v = (v << 4) | static_cast<uint32_t>(hexValue(text[i]));
        return static_cast<int32_t>(v);
    }
    double d = 0.0;
    if (!parseDouble(text, d)) return 0;
    return truncateSaturated<int32_t>(d);
}

int64_t parseInt64(std::string_view text, bool hex) {
    if (hex) {
        // The cut to 127 characters comes before the spaces go, so spaces count towards it. "FF
        // FF" then reads as 0xFFFF, that is 65535.
        std::string t(text.substr(0, 127));
        removeSpaces(t);
        std::string_view digits = numberStart(t);
        // The prefix is removed only when a hexadecimal digit follows, because from_chars does not
        // know "0x" in base 16. In "0x" alone the '0' is left to be read, giving 0.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') &&
            hexValue(digits[2]) >= 0)
            digits.remove_prefix(2);
        uint64_t v = 0;
        auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
        if (res.ec == std::errc::result_out_of_range) return -1; // all 64 bits set
        return res.ec == std::errc() ? static_cast<int64_t>(v) : 0;
    }
    // This way goes through a double, so "1.5e3" gives 1500 but results above 2^53 may lose their
    // low digits. Plain decimal texts take the exact integer path below.
    if (text.find('e') != std::string_view::npos) {
        double d = 0.0;
        return parseDouble(text, d) ? truncateSaturated<int64_t>(d) : 0;
    }
    std::string_view t = numberStart(text);
    int64_t v = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), v, 10);
    if (res.ec == std::errc::result_out_of_range)
        return t[0] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return res.ec == std::errc() ? v : 0;
}

bool formatTypedValue(std::span<const uint8_t> record, size_t& offset, int type, std::string& out) {
    size_t size = type == 1 ? 2 : (type == 8 || type == 9) ? 8 : 4;
    out.clear();
    // Testing the offset first keeps the unsigned subtraction from wrapping around. Since `offset`
    // moves only after a value was printed, a caller can walk a record by calling again until
    // false comes back.
    if (offset > record.size() || record.size() - offset < size) return false;
    const uint8_t* p = record.data() + offset;
    switch (type) {
    case 1: {
        uint16_t v = loadU16(p);
        out = printed("= 0x%04hx = %hd", v, static_cast<short>(v));
        break;
    }
    case 3:
        out = printed("= %g", static_cast<double>(std::bit_cast<float>(loadU32(p))));
        trimExponent(out);
        break;
    case 8: {
        uint64_t v = loadU64(p);
        // The high half is printed first although it is stored last: the value 1 gives "=
        // 0x00000000 00000001 = 1".
        out = printed("= 0x%08x %08x = %lld", static_cast<unsigned>(v >> 32), static_cast<unsigned>(v),
                      static_cast<long long>(v));
        break;
    }
    case 9:
        out = printed("= %.14e", std::bit_cast<double>(loadU64(p)));
        trimExponent(out);
        break;
    default: {
        uint32_t v = loadU32(p);
        out = printed("= 0x%08x = %d", v, static_cast<int32_t>(v));
        break;
    }
    }
    offset += size;
    return true;
}

// Controller messages ---------------------------------------------------------
//
// A message text is cut into pieces, each holding literal text and at most one
// conversion; every piece is printed with the next argument words. The piece's
// last character decides how many words it takes; its conversion letter
// decides how those words are shown. Conversions are rebuilt from checked
// parts, so nothing the database or the controller sends reaches printf.

namespace {

// A longer piece is printed only up to this length; formatMsgArgs still continues after the whole
// piece, so the remainder is left out.
constexpr size_t MaxMsgPieceChars = 399;
constexpr int MaxMsgFieldWidth = 399; // width and precision are clamped to this

enum class PieceKind { Percent, Float, Text, Int64, Int };
enum class LenMod { None, Char, Short, Long64 };

struct ConvSpec {
    bool minus = false, plus = false, space = false, alt = false, zero = false;
    int width = -1;
    int precision = -1;
    LenMod len = LenMod::None;
    char letter = 0;
    size_t end = 0; // index just after the letter
};

// Finds where the piece with the '%' at `pct` ends: right after "%s", else before the next space,
// ',' or '_', without a closing ':'. In "Axis %d: on" the piece is "Axis %d". The result is at
// least pct + 1, which keeps pieces non-empty and makes the loop in formatMsgArgs advance.
size_t conversionEnd(std::string_view f, size_t pct) {
    if (pct + 1 < f.size() && (f[pct + 1] == 's' || f[pct + 1] == 'S')) return pct + 2;
    size_t end = std::min(f.find(' ', pct + 1), f.size());
    size_t stop = f.find_first_of(",_", pct + 1);
    if (stop < end) end = stop;
    if (end > pct + 1 && (f[end - 1] == ',' || f[end - 1] == ':')) --end;
    return end;
}

int readField(std::string_view s, size_t& i) {
    int v = 0;
    // Clamping at each digit keeps the product from overflowing however many digits there are, and
    // the index still passes all of them: "100000" gives 399.
    for (; i < s.size() && isDigit(s[i]); ++i)
        v = std::min(v * 10 + (s[i] - '0'), MaxMsgFieldWidth);
    return v;
}

LenMod readLength(std::string_view s, size_t& i) {
    std::string_view rest = s.substr(i);
    // The first match wins, so "hh" must stand before "h" and "ll" before "l". A single "l" means
    // no change, because an argument word has 32 bits.
    const struct {
        std::string_view text;
        LenMod len;
    } mods[] = {{"I64", LenMod::Long64}, {"I32", LenMod::None}, {"hh", LenMod::Char}, {"h", LenMod::Short},
                {"ll", LenMod::Long64},  {"l", LenMod::None},   {"L", LenMod::None}};
    for (const auto& m : mods) {
        if (rest.starts_with(m.text)) {
            i += m.text.size();
            return m.len;
        }
    }
    return LenMod::None;
}

// Parses the conversion that `s` (starting at '%') begins with; false when it
// is not one this formatter honours ("%n", "*" widths, unknown letters).
bool parseSpec(std::string_view s, ConvSpec& spec) {
    size_t i = 1;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '-')
            spec.minus = true;
        else if (c == '+')
            spec.plus = true;
        else if (c == ' ')
            spec.space = true;
        else if (c == '#')
            spec.alt = true;
        else if (c == '0')
            spec.zero = true;
        else
            break;
    }
    if (i < s.size() && isDigit(s[i])) spec.width = readField(s, i);
    if (i < s.size() && s[i] == '.') {
        ++i;
        // A '.' without digits gives precision 0, as in printf, whereas a missing '.' leaves -1
        // and buildFormat writes no precision.
        spec.precision = readField(s, i);
    }
    spec.len = readLength(s, i);
    // The zero byte is refused first, since strchr would find it as the end of the list. A '*' or
    // 'n' is not in the list and fails here too.
    if (i >= s.size() || s[i] == '\0' || std::strchr("diuxXoceEfgGsS", s[i]) == nullptr) return false;
    spec.letter = s[i];
    spec.end = i + 1;
    return true;
}

// Builds a printf conversion from checked parts, keeping only the flags that
// are defined for the letter used.
std::string buildFormat(const ConvSpec& spec, char letter, const char* length) {
    bool numeric = std::strchr("diuxXoeEfgG", letter) != nullptr;
    std::string f = "%";
    if (spec.minus) f += '-';
    if (numeric && spec.plus) f += '+';
    if (numeric && spec.space) f += ' ';
    if (spec.alt && std::strchr("oxXeEfgG", letter) != nullptr) f += '#';
    if (numeric && spec.zero) f += '0';
    // Width and precision are written from the clamped numbers, never copied from the message.
    // With length "ll", "%05d" becomes "%05lld"; for text the zero flag is dropped, so "%05s"
    // becomes "%5s".
    if (spec.width >= 0) f += std::to_string(spec.width);
    if (spec.precision >= 0 && letter != 'c') f += '.' + std::to_string(spec.precision);
    f += length;
    f += letter;
    return f;
}

std::string renderValue(const ConvSpec& spec, PieceKind kind, std::span<const uint32_t> used,
                        const std::string& text) {
    uint32_t w0 = used.empty() ? 0 : used[0];
    bool wide = kind == PieceKind::Int64 && used.size() >= 2;
    uint64_t raw = wide ? (w0 | (static_cast<uint64_t>(used[1]) << 32)) : w0;
    char letter = spec.letter;
    // A text conversion is shown as a number when the piece was not classed as text, as in "%5s)",
    // which ends in ')'. There is no unpacked text then, only the word.
    if ((letter == 's' || letter == 'S') && kind != PieceKind::Text) letter = 'd';
    switch (letter) {
    case 's':
    case 'S':
        return printed(buildFormat(spec, 's', "").c_str(), text.c_str());
    case 'c':
        return printed(buildFormat(spec, 'c', "").c_str(), static_cast<int>(static_cast<unsigned char>(w0)));
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        return printed(buildFormat(spec, letter, "").c_str(), static_cast<double>(std::bit_cast<float>(w0)));
    case 'd':
    case 'i': {
        // Integers are widened to 64 bits before printing so that the argument fits the "ll"
        // length. The narrower modifiers are applied by the casts: the word 0x0001FFFF shows as -1
        // with "%hd".
        int64_t v = wide ? static_cast<int64_t>(raw) : static_cast<int32_t>(w0);
        if (spec.len == LenMod::Short) v = static_cast<int16_t>(v);
        if (spec.len == LenMod::Char) v = static_cast<int8_t>(v);
        return printed(buildFormat(spec, letter, "ll").c_str(), static_cast<long long>(v));
    }
    default: {
        // Without a second word the upper half is zero, so 0xFFFFFFFF prints with "%x" as ffffffff
        // and not as sixteen digits.
        uint64_t v = raw;
        if (spec.len == LenMod::Short) v = static_cast<uint16_t>(v);
        if (spec.len == LenMod::Char) v = static_cast<uint8_t>(v);
        return printed(buildFormat(spec, letter, "ll").c_str(), static_cast<unsigned long long>(v));
    }
    }
}

// Text after the conversion: "%%" is shown as "%" as printf would; any other
// "%" stays as it is.
void appendTail(std::string_view tail, std::string& out) {
    for (size_t i = 0; i < tail.size(); ++i) {
        out += tail[i];
        if (tail[i] == '%' && i + 1 < tail.size() && tail[i + 1] == '%') ++i;
    }
}

void renderPiece(std::string_view piece, PieceKind kind, std::span<const uint32_t> used,
                 const std::string& text, std::string& out) {
    size_t pct = piece.find('%');
    out.append(piece.substr(0, pct));
    if (pct == std::string_view::npos) return;
    std::string_view conv = piece.substr(pct);
    ConvSpec spec;
    if (!parseSpec(conv, spec)) {
        // The conversion is copied as it stands, yet formatMsgArgs still counts its words as used,
        // so later conversions keep their own arguments.
        out.append(conv);
        return;
    }
    out += renderValue(spec, kind, used, text);
    appendTail(conv.substr(spec.end), out);
}

// Unpacks a text stored four characters per word (first character in the low
// byte), ending at a zero byte or with the words.
std::string unpackText(std::span<const uint32_t> words) {
    std::string text;
    for (uint32_t w : words) {
        for (int b = 0; b < 4; ++b) {
            char c = static_cast<char>((w >> (8 * b)) & 0xFF);
            if (c == '\0') return text;
            text += c;
        }
    }
    return text;
}

PieceKind pieceKind(std::string_view piece, std::string_view afterPercent, size_t wordsLeft) {
    // The last character of the piece decides, not the conversion letter, so trailing text can
    // change the kind. Int64 is chosen only while two words are left, which the caller relies on
    // when it takes two.
    char last = piece.back();
    if (last == '%') return PieceKind::Percent;
    if (std::strchr("eEfgG", last) != nullptr) return PieceKind::Float;
    if (last == 's' || last == 'S') return PieceKind::Text;
    if (wordsLeft >= 2 && afterPercent.starts_with("I64d")) return PieceKind::Int64;
    return PieceKind::Int;
}

} // namespace

void formatMsgArgs(std::string_view format, std::string& out, std::span<const uint32_t> words) {
    out = "Fail to print message";
    if (words.empty()) return;
    out.clear();
    size_t pos = 0;
    size_t next = 0; // index of the next unused word
    // The loop ends when either the conversions or the words run out, and the remaining text is
    // then appended unformatted. "A %d B %d" with the single word 7 gives "A 7 B %d".
    while (next < words.size()) {
        size_t pct = format.find('%', pos);
        if (pct == std::string_view::npos) break;
        size_t end = conversionEnd(format, pct);
        std::string_view piece = format.substr(pos, std::min(end - pos, MaxMsgPieceChars));
        std::span<const uint32_t> left = words.subspan(next);
        PieceKind kind = pieceKind(piece, format.substr(pct + 1), left.size());
        size_t used = 1;
        std::string text;
        if (kind == PieceKind::Percent) {
            out.append(piece);
            used = 0;
        } else {
            if (kind == PieceKind::Text) {
                text = unpackText(left);
                // The terminator takes part in the count: three characters fill one word, four
                // need a second word for the zero byte. The minimum covers a text that runs to the
                // last word without a terminator.
                used = std::min(text.size() / 4 + 1, left.size());
            } else if (kind == PieceKind::Int64) {
                used = 2;
            }
            renderPiece(piece, kind, left.first(used), text, out);
        }
        next += used;
        pos = end;
    }
    out.append(format.substr(pos));
}

void trimExponent(std::string& text) {
    size_t e = text.find('e');
    if (e == std::string::npos) return;
    size_t i = e + 1;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t first = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    if (i - first < 2) return;
    size_t zeros = 0;
    // The + 1 keeps the last digit even when it is zero, so "1e+00" becomes "1e+0".
    while (first + zeros + 1 < i && text[first + zeros] == '0')
        ++zeros;
    text.erase(first, zeros);
}

void removePlus(std::string& text) {
    size_t p = text.find('+');
    if (p != std::string::npos) text.erase(p, 1);
}

void insertThousandsSeparators(std::string& text) {
    size_t start = 0;
    while (start < text.size() && text[start] == ' ')
        ++start;
    if (start < text.size() && (text[start] == '-' || text[start] == '+')) ++start;
    size_t end = start;
    while (end < text.size() && isDigit(text[end]))
        ++end;
    // Working from the right keeps the positions still to come valid after each insertion.
    // "-1234567.89" gets its first comma before "567", then one before "234"; with three digits or
    // fewer nothing is inserted.
    for (size_t p = end; p > start + 3; p -= 3)
        text.insert(p - 3, 1, ',');
}

void removeSpaces(std::string& text) {
    std::erase(text, ' ');
}

void replaceChar(std::string& text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
}

void setDefaultName(std::string& name, const std::string& defaultName) {
    if (std::none_of(name.begin(), name.end(), isNameChar)) name = defaultName;
}

int splitWords(std::vector<std::string>& words, std::string_view text, int maxWords, int bufferSize) {
    words.clear();
    size_t room = bufferSize > 0 ? static_cast<size_t>(bufferSize) : 0;
    size_t i = 0;
    // A word needs at least one character and its terminator, hence two bytes of room. With
    // bufferSize 8, "abc defgh" gives "abc", which uses four bytes, and then "def", cut to the
    // remaining four.
    while (static_cast<int>(words.size()) < maxWords && room >= 2) {
        while (i < text.size() && isBlank(text[i]))
            ++i;
        if (i >= text.size()) break;
        size_t start = i;
        while (i < text.size() && !isBlank(text[i]))
            ++i;
        size_t len = i - start;
        if (len + 1 > room) {
            // The buffer's last byte ends this word and the splitting.
            words.emplace_back(text.substr(start, room - 1));
            break;
        }
        words.emplace_back(text.substr(start, len));
        room -= len + 1;
    }
    return static_cast<int>(words.size());
}

int splitNames(std::vector<std::string>& words, std::string_view text, int maxWords, int maxLength) {
    words.clear();
    // A smaller limit would leave no room for a character, and the loop below would add empty
    // names without moving on.
    if (maxLength < 2) return 0;
    const size_t cap = static_cast<size_t>(maxLength) - 1;
    auto isWordChar = [](char c) { return isNameChar(c) || c == '[' || c == ']' || c == '^'; };
    size_t i = 0;
    bool cut = false;
    while (static_cast<int>(words.size()) < maxWords) {
        // After a cut the next name goes on at once, even with a character that cannot start one.
        // With maxLength 4, "abcdef[1]" gives "abc", "def" and "[1]"; without the cut the '['
        // would be skipped.
        if (!cut || i >= text.size() || !isWordChar(text[i]))
            while (i < text.size() && !isNameChar(text[i]))
                ++i;
        if (i >= text.size()) break;
        std::string w;
        while (i < text.size() && isWordChar(text[i]) && w.size() < cap)
            w += text[i++];
        cut = w.size() == cap;
        words.push_back(std::move(w));
    }
    return static_cast<int>(words.size());
}

void osErrorText(std::string& out, int code) {
    plat::osErrorText(code, out);
}
