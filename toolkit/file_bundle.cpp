/*
 * Packs files into one bundle behind a code block, and unpacks them to places chosen by a policy.
 * An entry is a zero-padded name field, a 4-byte size with the lowest byte first, and the data.
 * Reading checks the code and the sum of the sizes, then has the policy place all names, and
 * writes files after that, so a refused name leaves nothing written. The name width is not stored,
 * so writer and reader must be given the same one. Both return 0 on success and 1 on failure,
 * after a box unless the policy cancelled.
 */
#include "toolkit/file_bundle.h"
#include "toolkit/le_bytes.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

#include "platform/sys/last_error.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"

namespace {

constexpr size_t SizeFieldBytes = 4;

void errorBox(const std::string& text) {
    plat::userPrompt().messageBox(text, "ERROR", plat::MbOk | plat::MbIconError | plat::MbTopmost);
}

void memoryBox(const std::string& text) {
    plat::userPrompt().messageBox(text, "Memory fail", plat::MbOk | plat::MbIconError);
}

void osFail(const std::string& title) {
    showOsError(title, plat::MbIconError);
}

// Lowest byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01.
void storeU32(uint32_t v, uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads exactly `size` bytes; a short read counts as an I/O error so that the
// box that follows has a reason to show.
bool readAll(plat::RawFile& f, void* buf, size_t size) {
    long long got = f.read(buf, size);
    if (got == static_cast<long long>(size)) return true;
    // A negative count keeps the error already set; a short one is not an error to the system, so
    // it is given one here.
    if (got >= 0) plat::setLastError(EIO);
    return false;
}

// Holds a whole file's bytes; false (after the "Memory fail" box) when the
// memory cannot be had.
bool allocate(std::vector<char>& data, size_t size, const std::string& message) {
    // When unpacking, the size comes from the file and can be close to 4 GB, so a failed
    // allocation has to end in a box and not in an uncaught exception.
    try {
        data.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        memoryBox(message);
        return false;
    }
}

// Folds ASCII letters alone, so the result does not depend on the locale. The length test comes
// first, as the suffix is compared from that far before the end.
bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    return std::equal(
        suffix.begin(), suffix.end(), s.end() - static_cast<long>(suffix.size()), [](char a, char b) {
            auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
            return lower(a) == lower(b);
        });
}

// A backslash is refused as well as a slash, and so are the two names that stand for directories.
bool isBareName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// An absolute path none of whose parts is "..".
bool isPlainAbsolutePath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    size_t start = 1;
    // Takes the parts between slashes one by one and compares them whole, so "/a/../b" is refused
    // while "/a/..b" passes. After the last part, start lies beyond the size and the loop ends.
    while (start <= path.size()) {
        size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// An empty directory leaves the name relative to the current directory.
std::string inDir(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// --- writing ---------------------------------------------------------------

int writeEntry(plat::RawFile& out, plat::RawFile& in, const std::string& name, const std::string& path,
               size_t nameWidth) {
    if (name.size() >= nameWidth) {
        // The name would not be terminated within its field; no reader could use it.
        plat::setLastError(ENAMETOOLONG);
        osFail("Fail to write to file(name)");
        return 1;
    }
    std::string field = name;
    field.resize(nameWidth, '\0');
    if (!out.write(field)) {
        osFail("Fail to write to file(name)");
        return 1;
    }
    long long size = in.size();
    // The size field holds 32 bits, so a larger file cannot be described by an entry.
    if (size < 0 || size > std::numeric_limits<uint32_t>::max()) {
        // A negative size has failed with a reason of its own; a size that is merely too large
        // needs one for the box.
        if (size >= 0) plat::setLastError(EFBIG);
        osFail("Fail to write to file(size)");
        return 1;
    }
    uint8_t sizeField[SizeFieldBytes];
    storeU32(static_cast<uint32_t>(size), sizeField);
    if (!out.write(sizeField, sizeof sizeField)) {
        osFail("Fail to write to file(size)");
        return 1;
    }
    std::vector<char> data;
    if (!allocate(data, static_cast<size_t>(size),
                  "Fail to alocate memory, size=" + std::to_string(size) + ", for read file: " + path))
        return 1;
    // The size is already written, so a file that has shrunk since then must fail here, or the
    // entries behind it would be read from the wrong place.
    if (!readAll(in, data.data(), data.size())) {
        osFail("Fail to read file '" + path + "'");
        return 1;
    }
    if (!out.write(data.data(), data.size())) {
        osFail("Fail to write to file(copy)");
        return 1;
    }
    return 0;
}

// --- reading ---------------------------------------------------------------

struct Entry {
    uint64_t offset = 0; // of the name field
    std::string target;
};

// Walks the entries behind the code block: a name, a size, that many bytes,
// until no further size can be read. False when the sizes do not add up to
// the file's size.
bool indexEntries(plat::RawFile& in, uint64_t codeLen, uint64_t nameWidth, uint64_t fileSize,
                  std::vector<Entry>& entries) {
    uint64_t pos = codeLen;
    // The first test keeps the unsigned subtraction from wrapping when an entry's size reaches
    // past the end of the file.
    while (pos <= fileSize && fileSize - pos >= nameWidth + SizeFieldBytes) {
        uint8_t sizeField[SizeFieldBytes];
        if (!in.seek(static_cast<long long>(pos + nameWidth)) || !in.readExact(sizeField, sizeof sizeField))
            break;
        entries.push_back({pos, {}});
        // Added in 64 bits, so a large size cannot wrap round to an earlier position.
        pos += nameWidth + SizeFieldBytes + loadU32(sizeField);
    }
    // With a code of 8 bytes, a name width of 16 and one entry of 100 bytes, the file must have 8
    // + 16 + 4 + 100 = 128 bytes. Leftover bytes too few for another entry also make this false,
    // as does a failed read above.
    return pos == fileSize;
}

// Reads every name and asks the policy where it goes; nothing is written here.
int placeEntries(plat::RawFile& in, size_t nameWidth, const FileBundlePolicy& policy,
                 std::vector<Entry>& entries) {
    std::vector<char> field(nameWidth);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!in.seek(static_cast<long long>(entries[i].offset)) || !readAll(in, field.data(), field.size())) {
            osFail("Fail to read from file(name)");
            return 1;
        }
        auto nul = std::find(field.begin(), field.end(), '\0');
        if (nul == field.end()) {
            errorBox("Bad file name in bundle: the name is not terminated");
            return 1;
        }
        // The name ends at the first zero; whatever follows in the field is ignored.
        std::string name(field.begin(), nul);
        // A policy without a place function refuses all names.
        switch (policy.place ? policy.place(name, i, entries.size(), entries[i].target)
                             : BundlePlace::Refuse) {
        case BundlePlace::Write:
            break;
        case BundlePlace::Refuse:
            errorBox("File name not allowed in bundle: '" + name + "'");
            return 1;
        case BundlePlace::Cancel:
            // No box here: cancelling is a choice and not an error.
            return 1;
        }
    }
    return 0;
}

int unpackEntry(plat::RawFile& in, const Entry& entry, size_t nameWidth) {
    uint8_t sizeField[SizeFieldBytes];
    if (!in.seek(static_cast<long long>(entry.offset + nameWidth)) ||
        !readAll(in, sizeField, sizeof sizeField)) {
        osFail("Fail to read from file(size)");
        return 1;
    }
    uint32_t size = loadU32(sizeField);
    std::vector<char> data;
    if (!allocate(data, size,
                  "Fail to alocate memory, size=" + std::to_string(size) +
                      ", to write to file: " + entry.target))
        return 1;
    // The data is read in full before the target is opened, so an entry that cannot be read does
    // not touch an existing file.
    if (!readAll(in, data.data(), data.size())) {
        osFail("Fail to read file (data)");
        return 1;
    }
    plat::RawFile out = plat::RawFile::createWrite(entry.target);
    if (!out.valid()) {
        osFail("Fail to open file '" + entry.target + "' for writing");
        return 1;
    }
    // Closing is checked too, because a write error may not show until then.
    if (!out.write(data.data(), data.size()) || !out.close()) {
        osFail("Fail to write file '" + entry.target + "'");
        return 1;
    }
    return 0;
}

} // namespace

// Accepts any bare name. The directory is captured by value, so the policy may outlive the
// argument.
FileBundlePolicy bareNamesInto(const std::string& dir) {
    return {[dir](const std::string& name, size_t, size_t, std::string& target) {
        if (!isBareName(name)) return BundlePlace::Refuse;
        target = inDir(dir, name);
        return BundlePlace::Write;
    }};
}

// Takes bare ".sav" names into the directory without asking, and a ".xnr" file as the last entry
// if the user agrees. Everything else is refused.
FileBundlePolicy environmentBundlePolicy(const std::string& dir) {
    return {[dir](const std::string& name, size_t index, size_t count, std::string& target) {
        if (isBareName(name) && endsWithNoCase(name, ".sav")) {
            target = inDir(dir, name);
            return BundlePlace::Write;
        }
        // The configuration file goes back to the absolute path it was packed
        // from, which only the user can vouch for.
        std::string path = name;
        // Done before the path is checked, so that a ".." between backslashes counts as a part as
        // well.
        std::replace(path.begin(), path.end(), '\\', '/');
        // Restricting this to the last entry means the user is asked once at most, after the other
        // names have been accepted.
        if (index + 1 != count || !isPlainAbsolutePath(path) || !endsWithNoCase(path, ".xnr"))
            return BundlePlace::Refuse;
        int answer = plat::userPrompt().messageBox(
            "Restore the configuration file\n" + path + "\nfrom the environment file?", "Unpack environment",
            plat::MbYesNo | plat::MbIconQuestion | plat::MbTopmost);
        // Any answer but yes gives up the whole bundle, and since names are placed before files
        // are written, nothing has been unpacked by then.
        if (answer != plat::IdYes) return BundlePlace::Cancel;
        target = path;
        return BundlePlace::Write;
    }};
}

// Accepts these two names exactly, with case as written.
FileBundlePolicy lopBundlePolicy(const std::string& dir) {
    return {[dir](const std::string& name, size_t, size_t, std::string& target) {
        if (name != "tmp_1.fgr" && name != "tmp_1.gns") return BundlePlace::Refuse;
        target = inDir(dir, name);
        return BundlePlace::Write;
    }};
}

// Stops at the first entry that fails and leaves what was already written in the output; removing
// it is up to the caller.
int writeFileBundle(plat::RawFile& out, std::span<const uint8_t> code, std::span<const std::string> names,
                    size_t nameWidth, const std::string& sourceDir) {
    if (!out.write(code.data(), code.size())) {
        osFail("Fail to write to file(code)");
        return 1;
    }
    for (const std::string& name : names) {
        // An absolute name is opened as it stands. The entry stores the name as given, without the
        // source directory.
        std::string path =
            (sourceDir.empty() || (!name.empty() && name[0] == '/')) ? name : inDir(sourceDir, name);
        plat::RawFile in = plat::RawFile::openRead(path);
        if (!in.valid()) continue; // a missing file simply has no entry
        if (writeEntry(out, in, name, path, nameWidth) != 0) return 1;
    }
    return 0;
}

int readFileBundle(plat::RawFile& in, std::span<const uint8_t> code, size_t nameWidth,
                   const FileBundlePolicy& policy) {
    // Expects the file to be positioned at its start. The count is compared before the bytes, so a
    // file shorter than the code is a format error.
    std::vector<uint8_t> head(code.size());
    long long got = in.read(head.data(), head.size());
    if (got < 0) {
        osFail("Fail to read file(code)");
        return 1;
    }
    if (static_cast<size_t>(got) != code.size() || !std::equal(code.begin(), code.end(), head.begin())) {
        errorBox("File format error");
        return 1;
    }
    long long fileSize = in.size();
    if (fileSize < 0) {
        osFail("Fail to read file(code)");
        return 1;
    }
    // A file with nothing behind the code needs its own test, because indexEntries would accept it
    // as a bundle of no entries.
    if (static_cast<uint64_t>(fileSize) <= code.size()) {
        errorBox("File is empty");
        return 1;
    }
    std::vector<Entry> entries;
    if (!indexEntries(in, code.size(), nameWidth, static_cast<uint64_t>(fileSize), entries)) {
        errorBox("File size conflict");
        return 1;
    }
    if (placeEntries(in, nameWidth, policy, entries) != 0) return 1;
    // A failure in this loop stops it, but the files of the entries before it have already been
    // written.
    for (const Entry& entry : entries)
        if (unpackEntry(in, entry, nameWidth) != 0) return 1;
    return 0;
}
