#pragma once
// A file bundle packs several files into one and unpacks them again.
//
// Layout: the caller's code block (its signature, C bytes), then for every
// packed file a name field of W bytes (a zero-terminated path), the file's
// size as an unsigned 32-bit little-endian number and its bytes. There is no
// count: the entries follow from the file size, which must equal
// C + n * (W + 4) + the sum of the sizes.
//
// The stored names come from outside, so unpacking never writes where a name
// points by itself: the caller's `FileBundlePolicy` decides for every entry
// whether it may be written and to which path, and every entry is checked
// before the first file is written, so a refused bundle writes nothing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/sys/raw_file.h"

enum class BundlePlace {
    Write,  // write the entry to the target path
    Refuse, // the name is not allowed: the bundle is refused with a message
    Cancel, // the user declined: the bundle is not unpacked, no further message
};

struct FileBundlePolicy {
    // `name` is the stored name (terminated within its field); `index` and
    // `count` place the entry in the bundle. Sets `target` for Write.
    std::function<BundlePlace(const std::string& name, size_t index, size_t count, std::string& target)>
        place;
};

// Bare file names only (no "/" or "\", not "." or ".."), written into `dir`
// (the current directory when empty).
FileBundlePolicy bareNamesInto(const std::string& dir);

// The environment bundle: bare "*.sav" names into `dir`, and as the last entry
// only, an absolute ".xnr" configuration path without ".." parts, written back
// where it was packed from once the user agrees in a box.
FileBundlePolicy environmentBundlePolicy(const std::string& dir);

// Plant files: only "tmp_1.fgr" and "tmp_1.gns", into the caller's private
// directory `dir`.
FileBundlePolicy lopBundlePolicy(const std::string& dir);

// Writes the code block and every file of `names` that can be opened (others
// are skipped without a message). Each name is stored as given, zero-padded to
// `nameWidth` bytes, and must be shorter than `nameWidth`. A relative name is
// opened in `sourceDir` when it is given (the stored name stays bare).
// Failures show their box and give 1; success gives 0.
int writeFileBundle(plat::RawFile& out, std::span<const uint8_t> code, std::span<const std::string> names,
                    size_t nameWidth, const std::string& sourceDir = {});

// Checks that `in` (positioned at its start) holds a bundle with this code
// block and name width, asks `policy` about every entry, and then writes every
// entry to its target, created anew. Failures show their box and give 1
// (files written before a failure stay); success gives 0.
int readFileBundle(plat::RawFile& in, std::span<const uint8_t> code, size_t nameWidth,
                   const FileBundlePolicy& policy);
