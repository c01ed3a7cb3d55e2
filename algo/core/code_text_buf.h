#pragma once
// The fixed-capacity text into which generated code is appended line by line,
// and the key copies compared with a fresh compile. A line feed at the end of
// an appended piece becomes CR LF. Appends beyond the capacity are refused and
// leave a sticky overflow mark, so a cut text is never taken for a whole one.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

constexpr int32_t CodeTextCapacity = 80000;

// printf into a string of any length, with the "C" number conventions (the
// generated text and the compile's messages hold names and paths of any size).
std::string codeText(const char* format, ...) __attribute__((format(printf, 1, 2)));

class CodeTextBuf {
  public:
    CodeTextBuf() { init(); }
    CodeTextBuf(const CodeTextBuf&) = delete;
    CodeTextBuf& operator=(const CodeTextBuf&) = delete;

    // Allocates the text (empty); release frees it. A released buffer refuses appends.
    void init();
    void release();

    // 0; -1 cannot be opened; -2 short read; -3 the file holds 80000 bytes or more.
    int loadFile(const std::string& path);
    // Replaces the file as a whole (never half-written): 0, -1 cannot be created, -2 short write.
    int saveFile(const std::string& path) const;
    // 0, or -1 when the text would reach 79999 characters (nothing appended).
    int appendLine(std::string_view piece);
    // Appends this text to `destination`; -1 (nothing appended) when it would reach 80000.
    int appendTo(CodeTextBuf& destination) const;
    void copyTo(CodeTextBuf& destination) const;
    // 0 equal, non-zero differ; with a marker, both texts compare from its
    // first occurrence on (missing in either: -1).
    int compareFrom(const CodeTextBuf& other, const char* marker = nullptr) const;
    // 1 with the decimal number right behind the first comma after `key`.
    int findKeyValue(std::string_view key, long& value) const;
    void dropUnusedIndexLoads();
    // Comments out loads of the two-character register `reg` that nothing reads.
    void dropUnusedRegisterLoads(std::string_view reg);

    void clear();
    // Takes the text back to an earlier size (a trial emission is undone).
    void takeBack(int32_t size) {
        if (size < 0 || size >= length || !text) return;
        length = size;
        text[static_cast<size_t>(length)] = 0;
    }
    int32_t size() const { return length; }
    std::string_view view() const {
        return {text.get() != nullptr ? text.get() : "", static_cast<size_t>(length)};
    }
    std::string str() const { return std::string(view()); }
    bool overflowed() const { return overflow; }

    int32_t length = 0;
    std::unique_ptr<char[]> text;

  private:
    bool overflow = false;
};
