// Graph files of a curve and its text table.
//
// A graph file: the 16-byte signature, the point count (at most 10000 are
// written and read), the 64-byte points, the range header, the colour and the
// description block, little-endian, field by field. Files of the older form have no signature
// and 56-byte points.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/sys/last_error.h"
#include "platform/sys/raw_file.h"
#include "toolkit/os_error.h"
#include "toolkit/text_functions.h"
#include "tuning/core/bode_curve.h"

namespace {

constexpr unsigned ErrorBoxStyle = 16;
constexpr size_t FgrSignatureBytes = 16;
constexpr size_t ExportColumnWidth = 18;

// Shifting the bits out, lowest byte first, gives the same file bytes whatever the byte order of
// the machine.
void putF64(std::string& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(bits >> (8 * i)));
}
void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}
double getF64(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= uint64_t{p[i]} << (8 * i);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
uint32_t getU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Six doubles and four 32-bit integers make the 64 bytes of a point. The order must match the
// offsets in getPoint, or saved files load with their fields mixed up.
void putPoint(std::string& out, const ONEFREQ& p) {
    for (double v : {p.frequency, p.gain, p.gainDb, p.phase, p.phaseDeg, p.extra})
        putF64(out, v);
    for (int32_t v : {p.x1, p.y1, p.x2, p.y2})
        putU32(out, static_cast<uint32_t>(v));
}

void getPoint(const uint8_t* b, ONEFREQ& p, bool oldForm) {
    p.frequency = getF64(b);
    p.gain = getF64(b + 8);
    p.gainDb = getF64(b + 16);
    p.phase = getF64(b + 24);
    p.phaseDeg = getF64(b + 32);
    // Only the first 40 bytes of an old 56-byte record are used. extra is marked -1 and the four
    // coordinates keep what the caller put in p.
    if (oldForm) {
        p.extra = -1.0;
        return;
    }
    p.extra = getF64(b + 40);
    p.x1 = static_cast<int32_t>(getU32(b + 48));
    p.y1 = static_cast<int32_t>(getU32(b + 52));
    p.x2 = static_cast<int32_t>(getU32(b + 56));
    p.y2 = static_cast<int32_t>(getU32(b + 60));
}

// The order here is the file's order and must stay the same as the pointer table in read.
std::string rangeBytes(const BodeRange& r) {
    std::string out;
    for (double v : {r.maxGain, r.maxGainDb, r.maxPhase, r.maxPhaseDeg, r.minGain, r.minGainDb, r.minPhase,
                     r.minPhaseDeg})
        putF64(out, v);
    return out;
}

// Fields padded to the next column; a field that fills its column keeps one blank.
void appendColumns(std::string& out, std::initializer_list<std::string> fields) {
    std::string line;
    size_t column = 0;
    bool first = true;
    for (const std::string& f : fields) {
        if (!first) {
            // A field of 20 characters in the first column ends past column 18, so the next starts
            // at 21. The one after still aims at 36, so the row falls back into line once the text
            // is short enough.
            const size_t target = line.size() < column ? column : line.size() + 1;
            line.append(target - line.size(), ' ');
        }
        line += f;
        column += ExportColumnWidth;
        first = false;
    }
    out += line + "\r\n";
}

std::string g(double v) {
    return printedC("%g", v);
}

// The stored minimum-cycles figure as a whole number (a foreign file's NaN
// or huge value prints as 0 instead of an undefined conversion).
long wholeNumber(double v) {
    return std::isfinite(v) && std::fabs(v) < 9.0e18 ? static_cast<long>(v) : 0;
}

} // namespace

// Returns 0 when everything was written and 1 otherwise. An empty curve also gives 1, after its
// header has gone out, which save relies on to leave an existing file in place.
int BodeCurve::write(plat::RawFile& file) const {
    std::string head(FgrSignature);
    // The terminator is part of the signature block: read takes 16 bytes and expects the point
    // count right after them, so text and terminator together must fill exactly that.
    head.push_back('\0');
    const size_t n = points.size() > FgrMaxPoints ? FgrMaxPoints : points.size();
    putU32(head, static_cast<uint32_t>(n));
    if (!file.write(head)) return 1;
    if (n == 0) return 1;
    std::string body;
    body.reserve(n * FgrPointBytes + FgrTrailerBytes);
    for (size_t i = 0; i < n; ++i)
        putPoint(body, points[i]);
    body += rangeBytes(range);
    putU32(body, colour);
    body.append(reinterpret_cast<const char*>(description.data()), description.size());
    return file.write(body) ? 0 : 1;
}

// Returns 0 for a complete file, 1 when a read or seek fails or the points or trailer are cut
// short, and -1 when only the description block is short. The curve is filled as the reading goes
// on, so after a 1 it may hold a mix of new and old contents.
int BodeCurve::read(plat::RawFile& file) {
    uint8_t head[FgrSignatureBytes] = {};
    // A short read is accepted here, since an old file need not have 16 bytes at this point; the
    // zeroed buffer keeps the rest defined.
    if (file.read(head, sizeof head) < 0) return 1;
    const char* text = reinterpret_cast<const char*>(head);
    // strnlen comes first because 16 bytes without a terminator would let strcmp run past the
    // array.
    const bool newForm = strnlen(text, sizeof head) < sizeof head && std::strcmp(text, FgrSignature) == 0;
    // The old form starts directly with the point count, so the bytes just tested are read again
    // from the start.
    if (!newForm && !file.seek(0)) return 1;
    uint8_t word[4];
    if (!file.readExact(word, sizeof word)) return 1;
    const uint32_t stored = getU32(word);
    // A foreign count above the limit: the first FgrMaxPoints points are
    // taken, and the trailer is read where its writer put it, after all of
    // the stored points.
    const size_t n = std::min<size_t>(stored, FgrMaxPoints);
    const size_t recordBytes = newForm ? FgrPointBytes : FgrOldPointBytes;
    std::vector<uint8_t> records(n * recordBytes);
    const long long got = file.read(records.data(), records.size());
    points.assign(n, ONEFREQ{});
    // Only whole records are decoded: 130 bytes of 64-byte records give 2 points, and the
    // remaining entries stay as default points. The length test below then reports the failure.
    const size_t whole = got < 0 ? 0 : static_cast<size_t>(got) / recordBytes;
    for (size_t i = 0; i < n && i < whole; ++i)
        getPoint(records.data() + i * recordBytes, points[i], !newForm);
    if (got != static_cast<long long>(records.size())) return 1;
    // For 12000 stored points in the new form this skips 2000 * 64 = 128000 bytes to reach the
    // trailer.
    if (stored > n && !file.seek(file.position() + static_cast<long long>((stored - n) * recordBytes)))
        return 1;

    uint8_t trailer[64 + 4];
    if (!file.readExact(trailer, sizeof trailer)) return 1;
    double* r[] = {&range.maxGain, &range.maxGainDb, &range.maxPhase, &range.maxPhaseDeg,
                   &range.minGain, &range.minGainDb, &range.minPhase, &range.minPhaseDeg};
    for (size_t i = 0; i < 8; ++i)
        *r[i] = getF64(trailer + 8 * i);
    colour = getU32(trailer + 64);
    std::array<uint8_t, BodeDescriptionSize> block{};
    const long long d = file.read(block.data(), block.size());
    if (d < 0) return 1;
    // A short block is still taken, its tail being zeros from the initialisation, and the result
    // -1 lets the caller tell this from a full load.
    description = block;
    return d == static_cast<long long>(block.size()) ? 0 : -1;
}

// Returns -2 when the file cannot be created, otherwise the result of write, or 1 when closing
// fails. showErrors covers only the creation; later failures are told by the return value alone.
int BodeCurve::save(const std::string& fileName, bool showErrors, bool nameFromFile) {
    if (nameFromFile) {
        const size_t slash = fileName.find_last_of("\\/");
        std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
        // Cuts at the first dot, not the last: "C:\data\axis.1.fgr" gives "axis". The name is set
        // before the file is opened, so it stays changed even if saving fails.
        base = base.substr(0, base.find('.'));
        setName(base.substr(0, BodeNameChars));
    }
    plat::RawFile file = plat::RawFile::createWrite(fileName);
    if (!file.valid()) {
        if (showErrors) showOsError("Fail to save '" + fileName + "'", ErrorBoxStyle);
        return -2;
    }
    // An empty curve or a failed write keeps the file that was there.
    if (const int rc = write(file); rc != 0) return rc;
    return file.close() ? 0 : 1;
}

// Returns -2 when the file cannot be opened, otherwise the code from read.
int BodeCurve::load(const std::string& fileName, bool showErrors) {
    plat::RawFile file = plat::RawFile::openRead(fileName);
    if (!file.valid()) {
        if (showErrors) showOsError("Fail to open '" + fileName + "'", ErrorBoxStyle);
        return -2;
    }
    return read(file);
}

// Returns 0 or a system error code, with EIO standing in when the system reports none, so a
// failure can't look like success. message may be null; otherwise it holds the success text until
// a failure replaces it.
uint32_t BodeCurve::exportText(const std::string& fileName, std::string* message, int withHeader) const {
    plat::RawFile file = plat::RawFile::createWrite(fileName);
    if (!file.valid()) {
        // Taken before the message is built, so that the string work can't disturb the stored
        // error.
        const int code = plat::lastError();
        if (message != nullptr) *message = "Fail to open file '" + fileName + "'";
        return static_cast<uint32_t>(code != 0 ? code : EIO);
    }
    if (message != nullptr) *message = "Save graph '" + name() + "' to '" + fileName + "'";
    std::string out;
    // Just the value 1 asks for the header; other values give the bare rows.
    if (withHeader == 1) {
        out += "Name: " + name() + "\r\n";
        out += descriptionText() + "\r\n";
        out += "Signal: " + signalName() + "\r\n";
        out += "Input: " + inputName() + "\r\n";
        out += "Output: " + outputName() + "\r\n";
        out += "Amplitude: " + g(descriptionDouble(BodeAmplitudeOffset)) + "\r\n";
        out += "Idle time: " + g(descriptionDouble(BodeIdleTimeOffset)) + " sec\r\n";
        out += "Data time: " + g(descriptionDouble(BodeDataTimeOffset)) + " sec\r\n";
        out += printedC("Min cycles: %ld", wholeNumber(descriptionDouble(BodeMinCyclesOffset))) + "\r\n";
        out += "\r\n";
        appendColumns(out, {"Freq(Hz)", "Gain", "Gain(DB)", "Phase", "Phase(deg)"});
        out += std::string(101, '-') + "\r\n";
    }
    // Unlike write, this puts out every point, without the FgrMaxPoints limit.
    for (const ONEFREQ& p : points)
        appendColumns(out, {g(p.frequency), g(p.gain), g(p.gainDb), g(p.phase), g(p.phaseDeg)});
    // Closing counts as part of the write, so a failure that shows up only there is reported too.
    if (!file.write(out) || !file.close()) {
        const int code = plat::lastError();
        if (message != nullptr) *message = "Fail write to file '" + fileName + "'";
        return static_cast<uint32_t>(code != 0 ? code : EIO);
    }
    return 0;
}
