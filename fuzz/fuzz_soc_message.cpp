// The framed socket stream: the bytes of one peer, cut into pieces at the
// offsets the first byte chooses, walked as the receive loop walks them. The
// deliveries must not depend on the cut, and none may reach past the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "comm/soc_message.h"
#include "fuzz/fuzz_target.h"

namespace {

class FuzzSocRecorder : public SocMessageHandler {
  public:
    void onText(std::string_view text) override {
        if (text.size() > SocTextMax) __builtin_trap();
        out += "t" + std::string(text);
    }
    void onTextTooLong(int count) override { out += "l" + std::to_string(count); }
    void onLong(int subCode, std::span<const uint8_t> data) override {
        if (data.size() > SocLongMaxN - 3) __builtin_trap();
        out += "f" + std::to_string(subCode) + std::string(data.begin(), data.end());
    }
    void onFrame(std::span<const uint8_t> frame) override {
        out += "F" + std::string(frame.begin(), frame.end());
    }
    void onCodeError(uint8_t code) override { out += "c" + std::to_string(code); }
    std::string out;
};

bool fuzzSocWalk(std::span<const uint8_t> bytes, size_t step, std::string& out) {
    SocMessageWalker w;
    FuzzSocRecorder r;
    int badN = 0;
    bool ok = true;
    for (size_t at = 0; at < bytes.size() && ok; at += step)
        ok = w.feed(bytes.subspan(at, std::min(step, bytes.size() - at)), r, badN);
    out = r.out;
    return ok;
}

} // namespace

KESTRA_FUZZ_TARGET(fuzz_soc_message) {
    if (size < 1) return 0;
    const size_t step = static_cast<size_t>(data[0] % 17) + 1;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    std::string whole, cut;
    const bool a = fuzzSocWalk(bytes, bytes.size() + 1, whole);
    const bool b = fuzzSocWalk(bytes, step, cut);
    // A dropped connection may come after a different part of the stream was
    // handed on only when the walk stopped; otherwise both must agree.
    if (a && b && whole != cut) __builtin_trap();
    return 0;
}
