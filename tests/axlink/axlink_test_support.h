#pragma once
// Shared pieces of the API library's tests.
#include "comm/com_setup_record.h"
#include "comm/firmware_verify.h"

namespace axltest {

// The firmware verification at the first session start sends requests of its
// own; these tests run without it.
inline const bool verifyOffInApiTests = [] {
    firmwareVerifyEnabled = false;
    return true;
}();

// RS232 with a generous answer time-out (a sanitizer build on a loaded
// machine is slow) and a short lock time.
inline ComSetupRecord fastApiSetup(ComSetupRecord r) {
    r.mode = ModeRs232;
    r.answerTimeoutMs = 1500;
    r.timeLockMs = 20;
    r.tryAgain = 2;
    r.guiAlive = 0;
    return r;
}

} // namespace axltest
