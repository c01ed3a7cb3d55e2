// Unpacks arbitrary bytes as a file bundle. The policy is the environment
// bundle's or, when bit 1 of the first byte is set, the plant file's (with
// its own code block), so every name check runs; accepted entries are
// written to /dev/null, so the whole write path runs without filling a disk.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/fuzz_target.h"
#include "fuzz/silent_prompt.h"
#include "platform/sys/raw_file.h"
#include "toolkit/file_bundle.h"

namespace {

constexpr uint8_t Code[16] = {0x58, 0x60, 0x82, 0x49, 0xa1, 0xa2, 0x60, 0x56,
                              0xa1, 0xa9, 0xb5, 0xd4, 0x7a, 0x91, 0xf2, 0xeb};
constexpr uint8_t LopCode[16] = {0xA1, 0x15, 0x9F, 0x85, 0xF2, 0x25, 0x98, 0x73,
                                 0xE3, 0xD4, 0xE2, 0x12, 0x4F, 0x74, 0xB3, 0xDD};

} // namespace

KESTRA_FUZZ_TARGET(fuzz_file_bundle) {
    static kestra_fuzz::SilentPrompt prompt;
    static bool installed = (plat::setUserPrompt(&prompt), true);
    (void)installed;

    int fd = ::memfd_create("bundle", MFD_CLOEXEC);
    if (fd < 0) return 0;
    plat::RawFile in(fd);
    // The fuzzer's input starts with the right code block half the time, so
    // the entries behind it are reached.
    bool withCode = size > 0 && (data[0] & 1) != 0;
    const bool lop = size > 0 && (data[0] & 2) != 0;
    const uint8_t* code = lop ? LopCode : Code;
    if (withCode && !in.write(code, sizeof Code)) return 0;
    if (size > 1 && !in.write(data + 1, size - 1)) return 0;
    if (!in.seek(0)) return 0;

    FileBundlePolicy checks = lop ? lopBundlePolicy("/nonexistent") : environmentBundlePolicy("/nonexistent");
    FileBundlePolicy policy{[&](const std::string& name, size_t index, size_t count, std::string& target) {
        BundlePlace place = checks.place(name, index, count, target);
        target = "/dev/null";
        return place;
    }};
    readFileBundle(in, std::span<const uint8_t>(code, sizeof Code), 100, policy);
    return 0;
}
