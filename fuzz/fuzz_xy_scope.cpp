// The X-Y scope's readers of outside bytes. The first byte picks one: 0 the
// general window's settings after the window block ("xy_scope.sav"), 1 the
// plain pane's settings ("xyplain.sav"), 2 a run of answers to the scope
// (each: a code byte, a length byte n, then n frame bytes). Every value read
// must be within its range, and a settings file written back must read the
// same.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "scope/core/xy_scope_engine.h"
#include "scope/core/xy_settings.h"

namespace {

class XyFuzzHost : public XyScopeHost {
  public:
    bool postToScope(unsigned, uintptr_t, intptr_t) override { return true; }
    bool postToOwner(unsigned, uintptr_t, intptr_t) override { return true; }
};

void xyFuzzScopeSettings(std::span<const uint8_t> bytes) {
    XyScopeSettings s;
    parseXyScopeSettings(bytes, s);
    if (s.slave < 0 || s.slave > 31 || s.rateDivider < 1 || s.rateDivider > XyMaxRateDivider)
        __builtin_trap();
    if (s.trailEntry < 0 || s.trailEntry > 7) __builtin_trap();
    for (const auto& f : s.fields) {
        if (f.size() >= XyScopeFieldBytes) __builtin_trap();
        for (const char c : f)
            if (c < 0x20 || c > 0x7e) __builtin_trap();
    }
    if (s.bigPixels < 0 || s.bigPixels > 1 || s.points < 0 || s.points > 1) __builtin_trap();
    XyScopeSettings again;
    parseXyScopeSettings(xyScopeSettingsBytes(s), again);
    if (again.slave != s.slave || again.rateDivider != s.rateDivider || again.fields != s.fields)
        __builtin_trap();
}

void xyFuzzPlainSettings(std::span<const uint8_t> bytes) {
    XyPlainSettings s;
    parseXyPlainSettings(bytes, s);
    if (s.orientation < 0 || s.orientation > 7) __builtin_trap();
    XyPlainSettings again;
    parseXyPlainSettings(xyPlainSettingsBytes(s), again);
    if (again.floatRect != s.floatRect || again.orientation != s.orientation) __builtin_trap();
}

void xyFuzzAnswers(std::span<const uint8_t> bytes) {
    XyFuzzHost host;
    XyScopeEngine engine(nullptr, host, 0);
    engine.setRange(0, 1000, -1000);
    engine.setRange(1, -1e-300, 1e300);
    engine.resetLayout(300, 200, 4);
    engine.setSamplePeriod(0.01);
    std::vector<std::array<int32_t, 2>> points;
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        const int code = bytes[at];
        const size_t n = bytes[at + 1];
        at += 2;
        const size_t take = std::min(n, bytes.size() - at);
        // The receive thread's buffer: the frame, the rest zero.
        std::vector<uint8_t> frame(260, 0);
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + take), frame.begin());
        at += take;
        engine.onReply(code & 1 ? code : 0, frame);
        engine.takeNewPoints(points);
        if (points.size() > XyRingSize) __builtin_trap();
    }
}

} // namespace

KESTRA_FUZZ_TARGET(fuzz_xy_scope) {
    if (size < 1) return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        xyFuzzScopeSettings(rest);
        break;
    case 1:
        xyFuzzPlainSettings(rest);
        break;
    default:
        xyFuzzAnswers(rest);
        break;
    }
    return 0;
}
