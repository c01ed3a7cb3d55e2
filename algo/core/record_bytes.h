#pragma once
// Fixed-offset little-endian access to one element record. The image reader
// checks that a whole record lies inside the image before an element reads
// it, so the offsets used here are always inside the span; an offset that is
// not is ignored (write) or reads as zero (read) rather than leaving it.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

class RecordOut {
  public:
    explicit RecordOut(std::span<uint8_t> rec) : rec_(rec) {}
    void bytes(size_t off, const void* src, size_t n) {
        if (off > rec_.size() || n > rec_.size() - off) return;
        if (n > 0) std::memcpy(rec_.data() + off, src, n);
    }
    void u32(size_t off, uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        bytes(off, b, 4);
    }
    void i32(size_t off, int32_t v) { u32(off, static_cast<uint32_t>(v)); }
    void f32(size_t off, float v) { u32(off, std::bit_cast<uint32_t>(v)); }
    void f64(size_t off, double v) {
        const auto bits = std::bit_cast<uint64_t>(v);
        u32(off, static_cast<uint32_t>(bits));
        u32(off + 4, static_cast<uint32_t>(bits >> 32));
    }
    template <size_t N> void array(size_t off, const std::array<char, N>& a) { bytes(off, a.data(), N); }
    template <size_t N> void array(size_t off, const std::array<uint8_t, N>& a) { bytes(off, a.data(), N); }
    std::span<uint8_t> span() const { return rec_; }

  private:
    std::span<uint8_t> rec_;
};

class RecordIn {
  public:
    explicit RecordIn(std::span<const uint8_t> rec) : rec_(rec) {}
    void bytes(size_t off, void* dst, size_t n) const {
        std::memset(dst, 0, n);
        if (off > rec_.size()) return;
        const size_t have = std::min(n, rec_.size() - off);
        if (have > 0) std::memcpy(dst, rec_.data() + off, have);
    }
    uint32_t u32(size_t off) const {
        uint8_t b[4];
        bytes(off, b, 4);
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
               static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    int32_t i32(size_t off) const { return static_cast<int32_t>(u32(off)); }
    float f32(size_t off) const { return std::bit_cast<float>(u32(off)); }
    double f64(size_t off) const {
        return std::bit_cast<double>(static_cast<uint64_t>(u32(off)) | static_cast<uint64_t>(u32(off + 4))
                                                                           << 32);
    }
    template <size_t N> void array(size_t off, std::array<char, N>& a) const { bytes(off, a.data(), N); }
    template <size_t N> void array(size_t off, std::array<uint8_t, N>& a) const { bytes(off, a.data(), N); }
    std::span<const uint8_t> span() const { return rec_; }

  private:
    std::span<const uint8_t> rec_;
};

// A text field of N bytes as the records hold it: the bytes are kept exactly,
// and the text ends at the first NUL or at N, whichever comes first.
template <size_t N> std::string_view fieldText(const std::array<char, N>& a) {
    const auto* end = static_cast<const char*>(std::memchr(a.data(), 0, N));
    return {a.data(), end != nullptr ? static_cast<size_t>(end - a.data()) : N};
}

// Stores `text` cut to at most `maxChars` (below N) and zero-pads the rest.
template <size_t N>
void setFieldText(std::array<char, N>& a, std::string_view text, size_t maxChars = N - 1) {
    a.fill(0);
    const size_t n = std::min({text.size(), maxChars, N});
    if (n > 0) std::memcpy(a.data(), text.data(), n);
}
