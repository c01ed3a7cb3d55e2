#include "firmware/core/hex_word_image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr size_t imageAttributeTailBytes = 100;

constexpr const char* imageErrorTexts[] = {
    "Fail to open file ",
    "Version Error",
    "Size conflict in file",
    "File Size Too mach Big, Limit is %ld",
    "Fail to alocate memory",
    "File name extention not correct",
    "Too mach sections",
};

int imageHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A hexadecimal number at the front of `s` after blanks ("0x" allowed), as
// scanf reads it; 0 when there is none.
uint32_t imageHexValue(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && i + 2 < s.size() &&
        imageHexDigit(s[i + 2]) >= 0)
        i += 2;
    uint32_t v = 0;
    for (; i < s.size(); ++i) {
        const int d = imageHexDigit(s[i]);
        if (d < 0) break;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    return v;
}

// The next line of `text` from `pos`, cut as the reader cuts it; the end of
// line is not part of it. False at the end of the text.
bool imageNextLine(std::string_view text, size_t& pos, std::string_view& line) {
    if (pos >= text.size()) return false;
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (end - pos > ImageLineChars) {
        line = text.substr(pos, ImageLineChars);
        pos += ImageLineChars;
        return true;
    }
    line = text.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    return true;
}

} // namespace

std::string loadFileErrorText(int code, long maxWords) {
    if (code >= 0 || code < LoadFileTooManySections) return "Error " + std::to_string(code);
    char buf[64];
    std::snprintf(buf, sizeof buf, imageErrorTexts[-code - 1], maxWords);
    return buf;
}

int parseImageData(std::string_view text, uint32_t maxWords, HexWordImage& out) {
    out.words.clear();
    out.sections.clear();
    out.sum = 0;
    size_t pos = 0;
    std::string_view line;
    bool tooBig = false;
    while (imageNextLine(text, pos, line)) {
        if (!line.empty() && line[0] == '/') break;
        if (!line.empty() && line[0] == '$') {
            if (out.sections.size() >= ImageMaxSections) {
                out.words.clear();
                out.sections.clear();
                return LoadFileTooManySections;
            }
            const uint32_t here = static_cast<uint32_t>(out.words.size());
            if (!out.sections.empty()) out.sections.back().words = here - out.sections.back().first;
            ImageSection s;
            s.address = line.size() > 2 ? imageHexValue(line.substr(2)) : 0;
            s.first = here;
            out.sections.push_back(s);
            continue;
        }
        // An empty or unreadable line is a word of 0, as the controller's
        // tools have always counted it.
        const uint16_t w = static_cast<uint16_t>(imageHexValue(line));
        out.words.push_back(w);
        out.sum += w;
        if (out.words.size() > maxWords) {
            tooBig = true;
            break;
        }
    }
    if (tooBig) {
        out.words.clear();
        out.sections.clear();
        return LoadFileTooBig;
    }
    if (!out.sections.empty())
        out.sections.back().words = static_cast<uint32_t>(out.words.size()) - out.sections.back().first;
    return 0;
}

int parseHexWordImage(std::string_view text, bool readWords, uint32_t maxWords, HexWordImage& out) {
    out.mismatch = false;
    if (readWords) {
        const int rc = parseImageData(text, maxWords, out);
        if (rc < 0) return rc;
    }
    const std::string_view tail =
        text.size() > imageAttributeTailBytes ? text.substr(text.size() - imageAttributeTailBytes) : text;
    out.attributes = FirmwareAttributes{};
    const int attr = parseFirmwareAttributes(tail, out.attributes);
    if (attr < 0) return LoadFileVersion;
    if (!readWords) return attr;
    if (out.words.size() == out.attributes.size && out.sum == out.attributes.checksum) return attr;
    out.mismatch = true;
    return LoadFileVersion;
}

bool imageExtensionMatches(const std::string& path, std::string_view extension) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    if (extension.empty()) return true;
    const std::string_view ext = std::string_view(path).substr(dot + 1);
    return ext.size() == extension.size() &&
           std::equal(ext.begin(), ext.end(), extension.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

int readHexWordImage(const std::string& path, std::string_view extension, bool readWords, uint32_t maxWords,
                     HexWordImage& out) {
    out.words.clear();
    out.sections.clear();
    if (!imageExtensionMatches(path, extension)) return LoadFileBadExtension;
    std::ifstream in(path, std::ios::binary);
    if (!in) return LoadFileOpenFail;
    std::ostringstream text;
    text << in.rdbuf();
    return parseHexWordImage(text.str(), readWords, maxWords, out);
}
