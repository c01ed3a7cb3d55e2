// The scope's readers of outside bytes. The first byte picks one: 0 the
// settings file, 1 an answer to the group protocol (command 16), 2 an
// answer to the read-list protocol (command 9). Answers: four bytes of
// code, then the frame as the receive thread leaves it (the rest of its
// 260-byte buffer zero).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "comm/comhand.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/fuzz_temp_dir.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/scope_engine.h"
#include "scope/core/scope_settings.h"
#include "scope/core/scope_view.h"
#include "tests/scope/scope_fixture.h"

namespace {

class ScopeFuzzPrompt : public plat::UserPrompt {
  public:
    int messageBox(const std::string&, const std::string&, unsigned) override { return plat::IdOk; }
    void beep() override {}
    bool fileDialog(const plat::FileDialogRequest&, std::string&) override { return false; }
    bool printDialog(plat::PrintRequest&) override { return false; }
};

class ScopeFuzzHost : public ScopeEngineHost {
  public:
    bool postToScope(unsigned, uintptr_t, intptr_t) override { return true; }
    bool postToPane(int, unsigned, uintptr_t) override { return true; }
    void setValueText(int, const std::string&, uint32_t) override {}
    void setStatusText(const std::string&, uint32_t) override {}
    void channelResolved(int, const std::string&, bool, int, int, uint32_t) override {}
    void setBackground(uint32_t) override {}
    void samplingReset(double) override {}
    int64_t nowMs() override { return now += 7; }
    int64_t now = 0;
};

struct ScopeFuzzWorld {
    ScopeFuzzWorld() {
        static ScopeFuzzPrompt prompt;
        plat::setUserPrompt(&prompt);
        const std::string& dir = tmp.path();
        ::setenv("KESTRA_MACHINE_SETTINGS", (dir + "/none.ini").c_str(), 1);
        const std::string root = scopefix::writeScopeDb(dir);
        net = std::make_unique<COMHAND>(1, "", root, dir + "/com.sav", dir + "/wddb.sav");
        // The group protocol on the slave without "varscope" (no link is
        // needed for setup), with every value width.
        group = std::make_unique<ScopeEngine>(*net, host, 0, 1000, 0);
        group->defaultSlave = scopefix::PlainSlave;
        const char* texts[] = {"vel", "cnt", "big", "fvar", "ready", "vel&0x10"};
        for (int c = 0; c < 6; ++c) {
            group->channels[static_cast<size_t>(c)].text = texts[c];
            group->channels[static_cast<size_t>(c)].general = true;
        }
        group->channelCount = 6;
        group->start();
        list = std::make_unique<ScopeEngine>(*net, host, 1, 1000, 0);
        list->defaultSlave = scopefix::OldSlave;
        list->channels[0].text = "vel";
        list->channels[0].general = true;
        list->channels[1].text = "bootst";
        list->channels[1].general = true;
        list->channelCount = 2;
        list->start();
    }
    // First, so that it goes last: the engines and the link may still write
    // their files as they end.
    const kestra_fuzz::TempDir tmp{"scope"};
    ScopeFuzzHost host;
    std::unique_ptr<COMHAND> net;
    std::unique_ptr<ScopeEngine> group, list;
};

// Every value read is one the window could have written, and the time base
// is computed from it and from the raw bytes as a period: whatever they hold.
void scopeFuzzSettings(std::span<const uint8_t> bytes) {
    ScopeSettingsFile s;
    if (!readScopeSettings(bytes, s)) return;
    if (s.channelCount < 1 || s.channelCount > 8) __builtin_trap();
    if (s.layoutMode < 0 || s.layoutMode > static_cast<int32_t>(s.channelCount)) __builtin_trap();
    if (!(s.timeSpan >= ScopeTimeSpanFloor && s.timeSpan <= ScopeTimeSpanCeiling)) __builtin_trap();
    for (size_t k = 0; k < ScopeSettingsChannels; ++k) {
        if (!std::isfinite(s.maxima[k] - s.minima[k]) || !(s.maxima[k] > s.minima[k])) __builtin_trap();
        for (const char c : s.texts[k])
            if (c < 0x20 || c > 0x7e) __builtin_trap();
    }
    if (writeScopeSettings(s).size() != ScopeSettingsBytes) __builtin_trap();
    for (size_t at : {size_t{832}, size_t{1188}, size_t{1252}}) {
        double raw = 0;
        std::memcpy(&raw, bytes.data() + at, sizeof raw);
        for (int width : {1, 300, 1 << 30}) {
            const ScopeTimeBase b = computeScopeTimeBase(raw, raw, width);
            (void)computeScopeTimeBase(s.timeSpan, raw, width);
            if (b.samplesPerScreen < 1 || !std::isfinite(b.pixelsPerSample)) __builtin_trap();
        }
    }
}

} // namespace

KESTRA_FUZZ_TARGET(fuzz_scope) {
    if (size == 0) return 0;
    if (data[0] == 0) {
        scopeFuzzSettings({data + 1, size - 1});
        return 0;
    }
    static ScopeFuzzWorld world;
    if (size < 5) return 0;
    int32_t code = 0;
    std::memcpy(&code, data + 1, 4);
    std::vector<uint8_t> frame(ComAnswerBufferSize, 0);
    std::memcpy(frame.data(), data + 5, std::min(size - 5, frame.size()));
    ScopeEngine& engine = data[0] == 1 ? *world.group : *world.list;
    (void)engine.onReply(code, frame);
    // Short buffers come only from other callers; they must be safe too.
    (void)engine.onReply(code, std::span<const uint8_t>(data + 5, size - 5));
    if (engine.ring().writeIndex() < 0 || engine.ring().writeIndex() >= engine.ring().rows())
        __builtin_trap();
    return 0;
}
