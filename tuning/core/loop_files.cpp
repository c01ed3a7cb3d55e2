/*
 * Parses gains text into entries, and packs or unpacks a two-file bundle through a temporary
 * directory. parseGainsFile pulls lines from GainsLineReader, passes them to parseGainsLine and
 * stops at the first bad one, keeping the entries before it. The bundle functions only borrow a
 * PrivateTempDir, whose destructor deletes the files, so it must outlive their use.
 */
#include "tuning/core/loop_files.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "platform/sys/raw_file.h"
#include "toolkit/file_bundle.h"
#include "toolkit/text_functions.h"

namespace {

// Reads a file line by line; each line is kept up to `keep` characters and
// its full length is reported, so an over-long line is known as such.
class GainsLineReader {
  public:
    explicit GainsLineReader(plat::RawFile& file) : file_(file) {}
    // False at the end of the file.
    bool next(std::string& line, size_t keep, size_t& length) {
        line.clear();
        length = 0;
        bool any = false;
        for (;;) {
            if (pos_ == end_) {
                const long long n = file_.read(buf_, sizeof buf_);
                // A read error ends the input just like the end of the file. A last line without a
                // newline is still delivered, because any is already true.
                if (n <= 0) return any;
                pos_ = 0;
                end_ = static_cast<size_t>(n);
            }
            any = true;
            const char c = buf_[pos_++];
            if (c == '\n') return true;
            if (line.size() < keep) line.push_back(c);
            ++length;
        }
    }

  private:
    plat::RawFile& file_;
    char buf_[4096];
    size_t pos_ = 0, end_ = 0;
};

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// "%s %c %lg" with a bounded name: false when the line does not give all three.
bool parseGainsLine(const std::string& line, std::string& name, double& value) {
    size_t i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    const size_t start = i;
    while (i < line.size() && !isBlank(line[i]))
        ++i;
    if (i == start || i - start > GainsNameChars) return false;
    name = line.substr(start, i - start);
    while (i < line.size() && isBlank(line[i]))
        ++i;
    if (i == line.size()) return false;
    // "KP = 5" skips the "=" and reads 5, but "KP 12" loses the 1 and reads 2. "KP=5" fails
    // earlier, since without blanks it is all name.
    ++i; // the "=" (any one character)
    const char* text = line.c_str() + i;
    char* stop = nullptr;
    value = strtodC(text, &stop);
    return stop != text;
}

} // namespace

bool parseGainsFile(const std::string& path, const std::string& prefix, GainsParse& out) {
    out = GainsParse{};
    plat::RawFile file = plat::RawFile::openRead(path);
    if (!file.valid()) return false;
    GainsLineReader reader(file);
    std::string line;
    size_t length = 0;
    // The one extra character leaves room for a carriage return: a 199-character line ending in
    // one is kept whole, then trimmed back to 199 and accepted.
    for (int number = 1; reader.next(line, GainsLineChars + 1, length); ++number) {
        if (number > GainsMaxLines) {
            out.tooManyLines = true;
            break;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            --length;
        }
        // Tested before the length, so a comment may be longer than GainsLineChars.
        if (!line.empty() && line[0] == '/') continue;
        GainsEntry e;
        // An empty line has no name, so it counts as a format error too.
        if (length > GainsLineChars || !parseGainsLine(line, e.name, e.value)) {
            out.formatErrorLine = number;
            break;
        }
        // The prefix goes first, then the suffix: with prefix "x." the name "x.KP[2]" becomes
        // "KP".
        if (!prefix.empty() && e.name.compare(0, prefix.size(), prefix) == 0) e.name.erase(0, prefix.size());
        e.name = e.name.substr(0, e.name.find('['));
        e.line = number;
        out.entries.push_back(std::move(e));
    }
    // True only means the file opened; callers must still check formatErrorLine and tooManyLines.
    return true;
}

std::string gainsLine(const std::string& name, double value) {
    // "%lg" keeps six significant digits, so 0.12345678 is written as 0.123457.
    return name + " = " + printedC("%lg", value) + "\n";
}

PrivateTempDir::PrivateTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kestra-lop-XXXXXX";
    // mkdtemp replaces the X's in place, hence the writable buffer. On failure path_ stays empty
    // and valid() is false.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

PrivateTempDir::~PrivateTempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code overload reports a failed removal through ec, not by an exception, which must
    // not leave a destructor.
    std::filesystem::remove_all(path_, ec);
}

int writeLopBundle(plat::RawFile& out, const PrivateTempDir& dir) {
    const std::string names[] = {LopPlantName, LopGainsName};
    return writeFileBundle(out, LopSignature, names, LopNameWidth, dir.path());
}

int readLopBundle(plat::RawFile& in, const PrivateTempDir& dir) {
    return readFileBundle(in, LopSignature, LopNameWidth, lopBundlePolicy(dir.path()));
}
