/*
 * Reads the configured size limit, hands it to the unpacker with a yes/no question to ask the
 * user, and returns the unpacker's result.
 */
#include "grafvue/ui/bundle_open.h"

#include <cstdint>

#include "platform/sys/log.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/rec_index.h"

namespace {
constexpr const char* LogTag = "bundle_open";
}

int openUserBundle(const std::string& bundlePath, const std::string& dir, std::string& note) {
    const BundleLimit limit = readBundleLimit();
    note = limit.note;
    if (!note.empty()) logWarn(LogTag, "%s", note.c_str());
    BundleUnpackLimits limits;
    limits.limitBytes = limit.bytes;
    limits.limitNote = limit.note;
    limits.confirm = [&](int64_t bytes) {
        // Rounds up to whole units of 2^20 bytes, so a small write is never announced as 0: 1 byte
        // gives 1, and 2^20 + 1 bytes gives 2.
        const int64_t mib = (bytes + (int64_t{1} << 20) - 1) >> 20;
        const std::string text = "The bundle '" + bundlePath + "' writes " + std::to_string(mib) +
                                 " MB into '" + (dir.empty() ? "." : dir) + "',\n continue ?";
        return plat::userPrompt().messageBox(
                   text, "confirm", plat::MbYesNo | plat::MbTopmost | plat::MbTaskModal) == plat::IdYes;
    };
    return unpackBundle(bundlePath, dir, limits);
}
