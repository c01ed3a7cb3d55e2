/*
 * Hands out, frees and counts stored answers under one mutex, matching slot number and tag
 * together.
 */
#include "comm/answer_ring.h"

#include <algorithm>
#include <cstring>

// Takes no lock itself: store() calls it with mutex_ held.
void AnswerRing::fill(Slot& s, uint32_t tag, int code, std::span<const uint8_t> payload,
                      const ComExtraData& extra) {
    // A 300-byte payload is cut to 260; bytes past payloadLength keep what an earlier answer left
    // there.
    const size_t n = std::min(payload.size(), AnswerPayloadBytes);
    if (n > 0) std::memcpy(s.entry.payload.data(), payload.data(), n);
    s.entry.payloadLength = static_cast<int32_t>(n);
    s.entry.code = code;
    s.entry.extra = extra;
    s.tag = tag;
    s.filled = true;
}

bool AnswerRing::take(int slot, uint32_t tag, AnswerRingEntry& out) {
    if (slot < 0 || slot >= AnswerRingEntries) return false;
    std::lock_guard g(mutex_);
    Slot& s = slots_[static_cast<size_t>(slot)];
    // A slot refilled under another tag since its announcement yields nothing to the late taker.
    if (!s.filled || s.tag != tag) return false;
    out = s.entry;
    s.filled = false;
    return true;
}

void AnswerRing::release(int slot, uint32_t tag) {
    if (slot < 0 || slot >= AnswerRingEntries) return;
    std::lock_guard g(mutex_);
    Slot& s = slots_[static_cast<size_t>(slot)];
    if (s.filled && s.tag == tag) s.filled = false;
}

// head_ and dropped_ stay, so storing goes on at the same slot.
void AnswerRing::clear() {
    std::lock_guard g(mutex_);
    for (auto& s : slots_)
        s.filled = false;
}

int AnswerRing::head() const {
    std::lock_guard g(mutex_);
    return head_;
}

int AnswerRing::waiting() const {
    std::lock_guard g(mutex_);
    // Counted by flag, since slots may be freed out of order and head_ cannot tell.
    return static_cast<int>(
        std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.filled; }));
}

uint32_t AnswerRing::dropped() const {
    std::lock_guard g(mutex_);
    return dropped_;
}
