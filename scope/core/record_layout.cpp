/*
 * Lays out the words of a sample, decodes FIFO answers into words, stores them and turns them back
 * into values. The offsets from computeSampleLayout are what callers pass to
 * RecSampleBuffer::word, so the layout must match the order in which the words are stored. reset
 * has to come before store: a linear buffer without capacity reports itself full at once. The
 * buffer does no locking.
 */
#include "scope/core/record_layout.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t recLayoutFloatBit = 1u << 29;

uint32_t recLayoutPair(const uint16_t* w) {
    return static_cast<uint32_t>(w[0]) << 16 | w[1];
}

} // namespace

int computeSampleLayout(std::vector<RecVar>& vars) {
    int offset = 0;
    // Variables of 1, 2 and 4 words get offsets 0, 1 and 3, and the sample has 7 words.
    for (RecVar& v : vars) {
        v.offset = offset;
        v.isFloat = !v.clip && !v.stateBit && v.words > 1 && (v.address & recLayoutFloatBit) != 0;
        offset += v.words;
    }
    return offset;
}

uint32_t recAddressEntry(const RecVar& v, bool clipSupport) {
    if (clipSupport) return v.clip ? v.address | 0x80000000u : v.address;
    // Without clip support the float mark in bit 29 is removed as well.
    return v.address & 0x0FFFFFFFu;
}

bool RecSampleBuffer::reset(size_t capacityWords, int wordsPerSample, bool circular) {
    try {
        if (words_.size() != capacityWords) {
            // The old memory is released before the new is requested, so the two never exist side
            // by side.
            std::vector<uint16_t>().swap(words_);
            words_.assign(capacityWords, 0);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    stored_ = 0;
    writePos_ = 0;
    wrapped_ = false;
    circular_ = circular;
    // At least 1, because callers divide by it.
    wordsPerSample_ = std::max(wordsPerSample, 1);
    totalWords_ = 0;
    return true;
}

int RecSampleBuffer::store(std::span<const uint16_t> in) {
    // Counts words that are skipped or do not fit too, so it can exceed what is stored.
    totalWords_ += static_cast<int64_t>(in.size());
    const size_t cap = words_.size();
    if (cap == 0) return circular_ ? 0 : 1;
    if (circular_) {
        // Only the newest `cap` words can stay: skip the older ones, however
        // often they would have wrapped.
        size_t n = in.size();
        size_t skip = n > cap ? n - cap : 0;
        // Reaching the end exactly already counts as wrapped: the write position becomes 0, which
        // is then where the oldest word lies.
        if (writePos_ + n >= cap) wrapped_ = true;
        // With cap 10, position 4 and 13 new words, 3 are skipped and pos is 7; three words fill 7
        // to 9, seven fill 0 to 6, and the position ends at 7, as (4 + 13) % 10.
        size_t pos = (writePos_ + skip) % cap;
        std::span<const uint16_t> keep = in.subspan(skip);
        size_t first = std::min(keep.size(), cap - pos);
        std::copy_n(keep.begin(), first, words_.begin() + static_cast<ptrdiff_t>(pos));
        std::copy(keep.begin() + static_cast<ptrdiff_t>(first), keep.end(), words_.begin());
        writePos_ = (pos + keep.size()) % cap;
        stored_ = std::min(cap, stored_ + n);
        return 0;
    }
    // Words beyond the end of a linear buffer are dropped; the result 1 tells the caller to stop.
    size_t n = std::min(in.size(), cap - writePos_);
    std::copy_n(in.begin(), n, words_.begin() + static_cast<ptrdiff_t>(writePos_));
    writePos_ += n;
    stored_ = writePos_;
    return writePos_ >= cap ? 1 : 0;
}

uint16_t RecSampleBuffer::word(int64_t sample, int w) const {
    // The check of w keeps a wrong offset from reading into the next sample.
    if (sample < 0 || w < 0 || w >= wordsPerSample_) return 0;
    const uint64_t at =
        static_cast<uint64_t>(sample) * static_cast<uint64_t>(wordsPerSample_) + static_cast<uint64_t>(w);
    return at < words_.size() ? words_[at] : 0;
}

bool decodeFifoAnswer(std::span<const uint8_t> frame, RecFifoAnswer& out) {
    out = RecFifoAnswer{};
    if (frame.size() < 4) return false;
    // The length byte is also the index of the checksum, which covers the bytes before it. Bytes
    // after the checksum are ignored.
    const size_t length = frame[1];
    if (length < 3 || length >= frame.size()) return false;
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum = static_cast<uint8_t>(sum + frame[i]);
    if (sum != frame[length]) return false;
    out.slaveByte = frame[2];
    // Either start leaves an even number of bytes, so whole words. Length 7 has two words from
    // byte 3; length 4 has none and carries a status in byte 3; length 3 has neither.
    const size_t start = (length & 1) != 0 ? 3 : 4;
    const size_t bytes = length - start;
    if (bytes == 0) {
        if (length >= 4) out.status = frame[3];
        return true;
    }
    out.words.reserve(bytes / 2);
    // Within a word the low byte comes first, unlike the words of a 32-bit quantity.
    for (size_t i = 0; i + 1 < bytes; i += 2)
        out.words.push_back(static_cast<uint16_t>(frame[start + i] | frame[start + i + 1] << 8));
    return true;
}

double recSampleValue(const RecVar& v, const uint16_t* w) {
    if (v.words <= 1) {
        if (v.stateBit && v.bit < 16) return (w[0] >> v.bit) & 1;
        return static_cast<int16_t>(w[0]);
    }
    if (v.words == 2) {
        const uint32_t bits = recLayoutPair(w);
        if (v.isFloat) {
            float f = 0;
            // Copies the bit pattern; a cast would convert the number instead.
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        return static_cast<int32_t>(bits);
    }
    const uint64_t bits = static_cast<uint64_t>(recLayoutPair(w + 2)) << 32 | recLayoutPair(w);
    if ((v.address & recLayoutFloatBit) != 0) {
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    return static_cast<double>(static_cast<int64_t>(bits));
}
