#pragma once
// The main program's ring of 128 routed answers. The receive thread stores an
// answer and posts its slot (message 4024); the main window takes it on that
// message. A slot is filled again only after it was taken: when the ring is
// full the newest answer is dropped and counted, so a slow window loses
// answers it will re-request instead of reading one answer as another.
// A slot whose tag lies outside the current request range (the range moved
// on) is no one's answer any more and may be filled again at once.
#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include "comm/com_extra_data.h"

constexpr int AnswerRingEntries = 128;
constexpr size_t AnswerPayloadBytes = 260;

struct AnswerRingEntry {
    std::array<uint8_t, AnswerPayloadBytes> payload{}; // the answer from byte 3 on
    int32_t payloadLength = 0;                         // L - 3; 0 for a failed answer
    int32_t code = 0;                                  // 0 or the result code
    ComExtraData extra;                                // the request's extra data
};

class AnswerRing {
  public:
    // Receive thread. The slot used, or -1 when the ring was full (counted).
    // `isCurrent` tells whether a filled slot's tag still belongs to the
    // current request range.
    template <class IsCurrent>
    int store(uint32_t tag, int code, std::span<const uint8_t> payload, const ComExtraData& extra,
              IsCurrent isCurrent) {
        std::lock_guard g(mutex_);
        Slot& s = slots_[static_cast<size_t>(head_)];
        if (s.filled && isCurrent(s.tag)) {
            ++dropped_;
            return -1;
        }
        fill(s, tag, code, payload, extra);
        const int slot = head_;
        head_ = (head_ + 1) % AnswerRingEntries;
        return slot;
    }
    // Any thread: copies the slot out and frees it. False when the slot does
    // not hold an answer with this tag (already taken, or never stored).
    bool take(int slot, uint32_t tag, AnswerRingEntry& out);
    // Frees a slot whose announcement could not be delivered.
    void release(int slot, uint32_t tag);
    // Frees every slot (the window dropped its queued announcements).
    void clear();
    int head() const;
    // Stored and not yet taken.
    int waiting() const;
    uint32_t dropped() const;

  private:
    struct Slot {
        AnswerRingEntry entry;
        uint32_t tag = 0;
        bool filled = false;
    };
    static void fill(Slot& s, uint32_t tag, int code, std::span<const uint8_t> payload,
                     const ComExtraData& extra);

    mutable std::mutex mutex_;
    std::array<Slot, AnswerRingEntries> slots_{};
    int head_ = 0;
    uint32_t dropped_ = 0;
};
