#pragma once
// Little-endian readers and writers over a byte span. Fixed-size records and
// frames are walked field by field with them: a reader never reads past its
// span (a short read sets a flag and yields zeros), a writer never writes past
// its span (an overrun sets the flag and drops the bytes). Callers check ok()
// once at the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

class ByteReader {
  public:
    explicit ByteReader(std::span<const uint8_t> in) : in_(in) {}

    uint8_t u8() {
        uint8_t b = 0;
        take(&b, 1);
        return b;
    }
    uint16_t u16() {
        uint8_t b[2] = {};
        take(b, 2);
        return static_cast<uint16_t>(b[0] | (b[1] << 8));
    }
    uint32_t u32() {
        uint8_t b[4] = {};
        take(b, 4);
        return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
               (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    // Copies `n` bytes into `out` (zeros for what is missing).
    void bytes(void* out, size_t n) { take(static_cast<uint8_t*>(out), n); }
    void skip(size_t n) {
        size_t step = std::min(n, in_.size() - pos_);
        pos_ += step;
        if (step < n) ok_ = false;
    }

    bool ok() const { return ok_; }
    size_t used() const { return pos_; }
    size_t left() const { return in_.size() - pos_; }

  private:
    void take(uint8_t* out, size_t n) {
        size_t avail = std::min(n, in_.size() - pos_);
        if (avail > 0) std::memcpy(out, in_.data() + pos_, avail);
        if (avail < n) {
            std::memset(out + avail, 0, n - avail);
            ok_ = false;
        }
        pos_ += avail;
    }

    std::span<const uint8_t> in_;
    size_t pos_ = 0;
    bool ok_ = true;
};

class ByteWriter {
  public:
    explicit ByteWriter(std::span<uint8_t> out) : out_(out) {}

    void u8(uint8_t v) { put(&v, 1); }
    void u16(uint16_t v) {
        uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        put(b, 2);
    }
    void u32(uint32_t v) {
        uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
        put(b, 4);
    }
    void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void bytes(const void* in, size_t n) { put(static_cast<const uint8_t*>(in), n); }

    bool ok() const { return ok_; }
    size_t used() const { return pos_; }

  private:
    void put(const uint8_t* in, size_t n) {
        size_t room = std::min(n, out_.size() - pos_);
        if (room > 0) std::memcpy(out_.data() + pos_, in, room);
        if (room < n) ok_ = false;
        pos_ += room;
    }

    std::span<uint8_t> out_;
    size_t pos_ = 0;
    bool ok_ = true;
};
