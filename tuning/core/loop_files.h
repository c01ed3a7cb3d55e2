#pragma once
// The loop constructor's files, as far as they need no window: the gains
// text ("name = value" lines) and the plant file ".lop", a file bundle of a
// graph file "tmp_1.fgr" and a gains file "tmp_1.gns".
//
// The two files of a plant file are written and unpacked in a private
// temporary directory that is removed afterwards, so nothing in the user's
// directories is touched, and an unpacked bundle may hold only those two
// names.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {
class RawFile;
}

// ---- gains text ---------------------------------------------------------------------------
constexpr int GainsMaxLines = 1000;
constexpr size_t GainsLineChars = 199; // a longer line is a format error
constexpr size_t GainsNameChars = 63;  // a longer name is a format error

struct GainsEntry {
    std::string name; // without axis prefix and element suffix
    double value = 0.0;
    int line = 0; // counted from 1, comments included
};

struct GainsParse {
    std::vector<GainsEntry> entries; // the good lines before any stop, in order
    int formatErrorLine = 0;         // the line that did not parse, or 0
    bool tooManyLines = false;       // a line followed the first 1000
};

// Parses the gains file at `path`; false when it cannot be opened. Lines
// beginning with '/' are comments; others read as name, one more non-blank
// character and a number ("%s %c %lg"). A name beginning with `prefix`
// loses it; a "[...]" suffix is cut off.
bool parseGainsFile(const std::string& path, const std::string& prefix, GainsParse& out);

// One line as the gains file holds it: "name = value\n" ("%lg", C locale).
std::string gainsLine(const std::string& name, double value);

// ---- plant files ----------------------------------------------------------------------------
constexpr std::array<uint8_t, 16> LopSignature = {0xA1, 0x15, 0x9F, 0x85, 0xF2, 0x25, 0x98, 0x73,
                                                  0xE3, 0xD4, 0xE2, 0x12, 0x4F, 0x74, 0xB3, 0xDD};
constexpr size_t LopNameWidth = 100;
constexpr const char* LopPlantName = "tmp_1.fgr";
constexpr const char* LopGainsName = "tmp_1.gns";

// A directory of our own under $TMPDIR (else /tmp), mode 0700, removed with
// everything in it when the object goes.
class PrivateTempDir {
  public:
    PrivateTempDir();
    ~PrivateTempDir();
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;
    bool valid() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Writes the plant file: the bundle of dir/tmp_1.fgr and dir/tmp_1.gns into
// `out` (the caller opened it). Failures show the bundle's boxes; 0 or 1.
int writeLopBundle(plat::RawFile& out, const PrivateTempDir& dir);
// Unpacks a plant file into `dir` (only the two names, nothing written when
// the bundle is refused); the bundle's boxes on failure; 0 or 1.
int readLopBundle(plat::RawFile& in, const PrivateTempDir& dir);
