// The frames a controller sends on its own: state-word pushes ('D' to 'G')
// and controller messages, through the driver's decoders against the
// standard test database (slave 0 with states and messages). The input is a
// run of frames, each a kind byte, L and the L - 2 bytes up to the sum, which
// the target adds: the receive loop hands on only frames with a good sum.
// The bytes past the frame are poisoned, so a decoder that reads beyond L
// fails here.
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "comm/comhand.h"
#include "comm/firmware_verify.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/fuzz_temp_dir.h"
#include "fuzz/silent_prompt.h"
#include "tests/fixtures/xnr_fixture.h"

namespace {

constexpr uint8_t FuzzPushKinds[] = {0x44, 0x45, 0x46, 0x47, SlaveMessageStart};

// The driver with no link open: what it would send is refused at once.
class FuzzPushDriver : public COMHAND {
  public:
    using COMHAND::COMHAND;
    ~FuzzPushDriver() override { closeCommunication(); }

    void dispatch(std::span<const uint8_t> frame) {
        std::copy(frame.begin(), frame.end(), rx_.begin());
        uint8_t* rest = rx_.data() + frame.size();
        const size_t restBytes = rx_.size() - frame.size();
        ASAN_POISON_MEMORY_REGION(rest, restBytes);
        if (frame[0] == SlaveMessageStart)
            handleMessageFrame();
        else
            onSlaveFrame();
        ASAN_UNPOISON_MEMORY_REGION(rest, restBytes);
    }
    void forgetSequences() { resetMessageTracking(-1); }
};

FuzzPushDriver& fuzzPushDriver() {
    static kestra_fuzz::SilentPrompt prompt;
    static const kestra_fuzz::TempDir dir("push");
    // Kept to the end: the driver is made once and never taken down.
    static FuzzPushDriver* driver = [] {
        plat::setUserPrompt(&prompt);
        firmwareVerifyEnabled = false;
        const std::string root = xnrfix::writeStandardDb(dir.path(), false);
        return new FuzzPushDriver(1, "", root, dir.path() + "/com.sav", dir.path() + "/wddb.sav");
    }();
    return *driver;
}

} // namespace

KESTRA_FUZZ_TARGET(fuzz_push_frames) {
    FuzzPushDriver& driver = fuzzPushDriver();
    // Each input starts with no message seen.
    driver.forgetSequences();
    std::array<uint8_t, ComMaxFrameBytes> frame{};
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t l = std::max<size_t>(data[at + 1], 3);
        if (at + l > size) break;
        frame[0] = FuzzPushKinds[data[at] % std::size(FuzzPushKinds)];
        frame[1] = static_cast<uint8_t>(l);
        std::copy(data + at + 2, data + at + l, frame.begin() + 2);
        frame[l] = frameSum({frame.data(), l});
        driver.dispatch({frame.data(), l + 1});
        at += l;
    }
    return 0;
}
