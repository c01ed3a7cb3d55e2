#include "comm/soc_message.h"

#include <algorithm>
#include <cstring>

bool socFrameCode(uint8_t code) {
    return code == '3' || (code >= 'D' && code <= 'G') || code == 'U' || code == 'w' || code >= 0x80;
}

long SocMessageWalker::messageLength(const uint8_t* p, size_t n, int& badN) {
    if (p[0] == SocCodeLong) {
        if (n < 3) return 0;
        const int len = p[1] | (p[2] << 8);
        if (len < SocLongMinN || len > SocLongMaxN) {
            badN = len;
            return -1;
        }
        return len + 1;
    }
    if (n < 2) return 0;
    // A length byte of 0 would make the message end inside itself: the walk
    // steps over the code and the length byte.
    return std::max(static_cast<long>(p[1]) + 1, 2L);
}

void SocMessageWalker::deliver(const uint8_t* p, size_t length, SocMessageHandler& handler) {
    const uint8_t code = p[0];
    if (code == SocCodeLong) {
        handler.onLong(p[3], {p + 4, length - 4});
    } else if (code == SocCodeSkip) {
        // nothing to hand on
    } else if (code == SocCodeText) {
        const int count = static_cast<int>(length) - 2;
        if (count > SocTextMax) {
            handler.onTextTooLong(count);
            return;
        }
        const auto* text = reinterpret_cast<const char*>(p + 2);
        const size_t n = static_cast<size_t>(std::max(count, 0));
        handler.onText({text, strnlen(text, n)});
    } else if (socFrameCode(code)) {
        handler.onFrame({p, length});
    } else {
        handler.onCodeError(code);
    }
}

bool SocMessageWalker::feed(std::span<const uint8_t> bytes, SocMessageHandler& handler, int& badN) {
    // Finish the message kept from the previous piece first.
    while (!carry_.empty()) {
        const long need = messageLength(carry_.data(), carry_.size(), badN);
        if (need < 0) {
            carry_.clear();
            return false;
        }
        if (need > 0 && carry_.size() >= static_cast<size_t>(need)) {
            std::vector<uint8_t> whole;
            whole.swap(carry_);
            deliver(whole.data(), whole.size(), handler);
            break;
        }
        if (bytes.empty()) return true;
        // Take only what tells the length or completes the message.
        const size_t want = need == 0 ? (carry_[0] == SocCodeLong ? 3 : 2) : static_cast<size_t>(need);
        const size_t take = std::min(want - carry_.size(), bytes.size());
        carry_.insert(carry_.end(), bytes.begin(), bytes.begin() + static_cast<long>(take));
        bytes = bytes.subspan(take);
    }
    size_t offset = 0;
    while (offset < bytes.size()) {
        const size_t left = bytes.size() - offset;
        const long need = messageLength(bytes.data() + offset, left, badN);
        if (need < 0) return false;
        if (need == 0 || static_cast<size_t>(need) > left) {
            carry_.assign(bytes.begin() + static_cast<long>(offset), bytes.end());
            return true;
        }
        deliver(bytes.data() + offset, static_cast<size_t>(need), handler);
        offset += static_cast<size_t>(need);
    }
    return true;
}

std::vector<uint8_t> buildSocLong(uint8_t code, uint8_t subCode, std::span<const uint8_t> data) {
    if (data.size() > static_cast<size_t>(SocLongMaxData)) return {};
    const size_t n = data.size() + 3;
    std::vector<uint8_t> out{code, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8), subCode};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> buildSocText(std::string_view text) {
    // The terminating 0 is part of the message, so the receiver's walk stays
    // in step with the stream.
    text = text.substr(0, SocTextMax - 1);
    // Sized once and filled in place (the optimised GCC build takes an insert
    // behind a two-byte initialiser for an overflowing copy).
    std::vector<uint8_t> out(text.size() + 3, 0);
    out[0] = SocCodeText;
    out[1] = static_cast<uint8_t>(text.size() + 2);
    std::copy(text.begin(), text.end(), out.begin() + 2);
    return out;
}
