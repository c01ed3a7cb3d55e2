#include "firmware/core/hex_word_image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/sys/raw_file.h"

namespace {

constexpr size_t imageAttributeTailBytes = 100;

constexpr const char* imageErrorTexts[] = {
    "Fail to open file ",     "Version Error",
    "Size conflict in file",  "File Size Too mach Big, Limit is %ld",
    "Fail to alocate memory", "File name extention not correct",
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
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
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
// line is not part of it. False at the end of the text. Only the next
// ImageLineChars + 1 characters are looked at, so a long line costs no more
// than its length in all.
bool imageNextLine(std::string_view text, size_t& pos, std::string_view& line) {
    if (pos >= text.size()) return false;
    const std::string_view ahead = text.substr(pos, ImageLineChars + 1);
    const size_t nl = ahead.find('\n');
    if (nl != std::string_view::npos) {
        line = ahead.substr(0, nl);
        pos += nl + 1;
    } else if (ahead.size() > ImageLineChars) {
        line = ahead.substr(0, ImageLineChars);
        pos += ImageLineChars;
    } else {
        line = ahead;
        pos = text.size();
    }
    return true;
}

// The largest file an image of `maxWords` words can be: every word and
// section on a line of its own, cut lines included, and the attribute tail.
uint64_t imageMaxFileBytes(uint32_t maxWords) {
    return (uint64_t{maxWords} + ImageMaxSections + 1) * (ImageLineChars + 1) + imageAttributeTailBytes;
}

// The lines of an open file, read in pieces: only a piece and the words are
// ever held, however large the file.
class ImageFileLines {
  public:
    explicit ImageFileLines(plat::RawFile& f) : file_(f) {}
    bool next(std::string_view& line) {
        fill();
        const std::string_view rest = std::string_view(buf_).substr(pos_);
        size_t at = 0;
        if (!imageNextLine(rest, at, line)) return false;
        pos_ += at;
        return true;
    }
    bool failed() const { return failed_; }

  private:
    static constexpr size_t Piece = size_t{64} << 10;
    // Keeps a whole line's worth ahead of the position, or all that is left.
    void fill() {
        if (eof_ || buf_.size() - pos_ > ImageLineChars) return;
        buf_.erase(0, pos_);
        pos_ = 0;
        const size_t had = buf_.size();
        buf_.resize(had + Piece);
        const long long n = file_.read(buf_.data() + had, Piece);
        failed_ = n < 0;
        buf_.resize(had + static_cast<size_t>(std::max<long long>(n, 0)));
        eof_ = n < static_cast<long long>(Piece);
    }
    plat::RawFile& file_;
    std::string buf_;
    size_t pos_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

// Data lines up to the first one that starts with '/' from any line source.
template <class NextLine> int readImageLines(NextLine&& next, uint32_t maxWords, HexWordImage& out) {
    out.words.clear();
    out.sections.clear();
    out.sum = 0;
    std::string_view line;
    while (next(line)) {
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
            out.words.clear();
            out.sections.clear();
            return LoadFileTooBig;
        }
    }
    if (!out.sections.empty())
        out.sections.back().words = static_cast<uint32_t>(out.words.size()) - out.sections.back().first;
    return 0;
}

// The attribute line and the checks against it, with the words read before.
int checkImageAttributes(std::string_view tail, bool readWords, HexWordImage& out) {
    out.attributes = FirmwareAttributes{};
    const int attr = parseFirmwareAttributes(tail, out.attributes);
    if (attr < 0) return LoadFileVersion;
    if (!readWords) return attr;
    if (out.words.size() == out.attributes.size && out.sum == out.attributes.checksum) return attr;
    out.mismatch = true;
    return LoadFileVersion;
}

} // namespace

std::string loadFileErrorText(int code, long maxWords) {
    if (code >= 0 || code < LoadFileTooManySections) return "Error " + std::to_string(code);
    char buf[64];
    std::snprintf(buf, sizeof buf, imageErrorTexts[-code - 1], maxWords);
    return buf;
}

int parseImageData(std::string_view text, uint32_t maxWords, HexWordImage& out) {
    size_t pos = 0;
    return readImageLines([&](std::string_view& line) { return imageNextLine(text, pos, line); }, maxWords,
                          out);
}

int parseHexWordImage(std::string_view text, bool readWords, uint32_t maxWords, HexWordImage& out) {
    out.mismatch = false;
    if (readWords) {
        const int rc = parseImageData(text, maxWords, out);
        if (rc < 0) return rc;
    }
    const std::string_view tail =
        text.size() > imageAttributeTailBytes ? text.substr(text.size() - imageAttributeTailBytes) : text;
    return checkImageAttributes(tail, readWords, out);
}

bool imageExtensionMatches(const std::string& path, std::string_view extension) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    if (extension.empty()) return true;
    const std::string_view ext = std::string_view(path).substr(dot + 1);
    return ext.size() == extension.size() &&
           std::equal(ext.begin(), ext.end(), extension.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

int readHexWordImage(const std::string& path, std::string_view extension, bool readWords, uint32_t maxWords,
                     HexWordImage& out) {
    out.words.clear();
    out.sections.clear();
    out.mismatch = false;
    if (!imageExtensionMatches(path, extension)) return LoadFileBadExtension;
    plat::RawFile f = plat::RawFile::openRead(path);
    const long long size = f.valid() ? f.size() : -1;
    if (size < 0) return LoadFileOpenFail;
    // A file larger than the region's image can be is refused unread.
    if (readWords && static_cast<uint64_t>(size) > imageMaxFileBytes(maxWords)) return LoadFileTooBig;
    if (readWords) {
        ImageFileLines lines(f);
        const int rc =
            readImageLines([&](std::string_view& line) { return lines.next(line); }, maxWords, out);
        if (lines.failed()) return LoadFileOpenFail;
        if (rc < 0) return rc;
    }
    // Only the tail holds the attribute line.
    const long long from = std::max<long long>(size - static_cast<long long>(imageAttributeTailBytes), 0);
    std::string tail(static_cast<size_t>(size - from), '\0');
    if (!f.seek(from) || !f.readExact(tail.data(), tail.size())) return LoadFileOpenFail;
    return checkImageAttributes(tail, readWords, out);
}
