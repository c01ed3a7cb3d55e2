#pragma once
// The environment bundle (".tvw"): every settings file of the settings
// directory plus the XNR configuration file in one file bundle, so a whole set
// up can be carried to another machine or restored.
//
// Packing stores the bare "*.sav" names (not those beginning with ".", at
// most 199, in the order the directory gives them) and last the configuration
// file under its full path. Unpacking goes through the environment-bundle
// policy: bare "*.sav" names only, and the absolute ".xnr" path only as the last
// entry and only after the user agrees.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys/raw_file.h"

constexpr std::array<uint8_t, 16> EnvironmentBundleCode{0x58, 0x60, 0x82, 0x49, 0xa1, 0xa2, 0x60, 0x56,
                                                        0xa1, 0xa9, 0xb5, 0xd4, 0x7a, 0x91, 0xf2, 0xeb};
constexpr size_t EnvironmentNameWidth = 100;
constexpr size_t EnvironmentMaxSavFiles = 199;

// The "*.sav" names of `dir` that go into a bundle, in listing order.
std::vector<std::string> environmentSavFiles(const std::string& dir);

// Writes the bundle into `out` (or creates `bundlePath` anew). 0 on success.
// With no "*.sav" file: 1, `errorText` = "not found any '.sav' file" (for the
// caller's error box) and nothing written. Failures of the bundle writer show
// their own box and give 1 with `errorText` empty.
int packEnvironment(plat::RawFile& out, const std::string& dir, const std::string& xnrConfigPath,
                    std::string& errorText);
// The path form creates `bundlePath` first; when that fails, 1 with
// "Cant open file: '%s' for writing".
int packEnvironment(const std::string& bundlePath, const std::string& dir, const std::string& xnrConfigPath,
                    std::string& errorText);

// Unpacks into `dir` by the environment-bundle policy. 0 on success, 1 when
// refused or failed (the bundle reader shows its box).
int unpackEnvironment(plat::RawFile& in, const std::string& dir);
// The path form: a bundle that cannot be opened gives 1 with "Cant open file: '%s'".
int unpackEnvironment(const std::string& bundlePath, const std::string& dir, std::string& errorText);
