#include "scope/core/rec_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/le_bytes.h"
#include "toolkit/os_error.h"
#include "toolkit/settings.h"

namespace {

void recIndexPutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void recIndexPutF64(uint8_t* p, double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    recIndexPutU32(p, static_cast<uint32_t>(bits));
    recIndexPutU32(p + 4, static_cast<uint32_t>(bits >> 32));
}

double recIndexGetF64(const uint8_t* p) {
    uint64_t bits = loadU64(p);
    double v = 0.0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::string recIndexFieldText(const uint8_t* field) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(field, 0, RecNameField));
    size_t len = end != nullptr ? static_cast<size_t>(end - field) : RecNameField;
    return std::string(reinterpret_cast<const char*>(field), len);
}

void recIndexPutName(uint8_t* field, const std::string& name) {
    size_t len = std::min(name.size(), RecNameField - 1);
    std::memcpy(field, name.data(), len);
}

void recIndexFormatBox(const std::string& path) {
    plat::userPrompt().messageBox("Format error in file '" + path + "'", "Open Error", plat::MbTopmost);
}

// A period or scale the viewer can draw with: a NaN, infinite, zero or
// negative one leaves the time axis without numbers or every value nonsense.
bool recIndexPositive(double v) {
    return std::isfinite(v) && v > 0.0;
}

bool recIndexPlotUsable(const uint8_t rec[RecPlotBytes], const RecPlot& p) {
    return isPlainDataFileName(rec) && isSampleSize(p.bytesPerSample) && recIndexPositive(p.scale);
}

bool recIndexFileTime(const plat::RawFile& f, struct timespec& t) {
    struct stat st {};
    if (fstat(f.fd(), &st) != 0) return false;
    t = st.st_mtim;
    return true;
}

void recIndexSetFileTime(const plat::RawFile& f, const struct timespec& t) {
    struct timespec times[2] = {t, t};
    futimens(f.fd(), times);
}

// Copies `bytes` from `in` to `out` in pieces, so a large plot never needs its
// whole size in memory. Reports a short read or write with its box.
bool recIndexCopy(plat::RawFile& in, const std::string& inName, plat::RawFile& out,
                  const std::string& outName, int64_t bytes) {
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(bytes, int64_t{1} << 20)));
    while (bytes > 0) {
        size_t n = static_cast<size_t>(std::min<int64_t>(bytes, static_cast<int64_t>(buf.size())));
        if (!in.readExact(buf.data(), n)) {
            showOsError("Fail read from file '" + inName + "'", 0);
            return false;
        }
        if (!out.write(buf.data(), n)) {
            showOsError("Fail write to file '" + outName + "'", 0);
            return false;
        }
        bytes -= static_cast<int64_t>(n);
    }
    return true;
}

} // namespace

void encodeRecHeader(const RecHeader& h, uint8_t out[RecHeaderBytes]) {
    std::memset(out, 0, RecHeaderBytes);
    recIndexPutU32(out, static_cast<uint32_t>(h.count));
    recIndexPutU32(out + 4, static_cast<uint32_t>(h.firstSample));
    recIndexPutU32(out + 8, static_cast<uint32_t>(h.samplesPerPlot));
    recIndexPutF64(out + 16, h.period);
}

RecHeader decodeRecHeader(const uint8_t in[RecHeaderBytes]) {
    RecHeader h;
    h.count = static_cast<int32_t>(loadU32(in));
    h.firstSample = static_cast<int32_t>(loadU32(in + 4));
    h.samplesPerPlot = static_cast<int32_t>(loadU32(in + 8));
    h.period = recIndexGetF64(in + 16);
    return h;
}

void encodeRecPlot(const RecPlot& p, uint8_t out[RecPlotBytes]) {
    std::memset(out, 0, RecPlotBytes);
    recIndexPutName(out, p.dataFile);
    recIndexPutName(out + 30, p.secondName);
    recIndexPutName(out + 60, p.plotName);
    recIndexPutF64(out + 96, p.scale);
    recIndexPutU32(out + 104, static_cast<uint32_t>(p.bytesPerSample));
    recIndexPutU32(out + 108, static_cast<uint32_t>(p.isFloat));
    recIndexPutU32(out + 112, p.colour);
}

RecPlot decodeRecPlot(const uint8_t in[RecPlotBytes]) {
    RecPlot p;
    p.dataFile = recIndexFieldText(in);
    p.secondName = recIndexFieldText(in + 30);
    p.plotName = recIndexFieldText(in + 60);
    p.scale = recIndexGetF64(in + 96);
    p.bytesPerSample = static_cast<int32_t>(loadU32(in + 104));
    p.isFloat = static_cast<int32_t>(loadU32(in + 108));
    p.colour = loadU32(in + 112);
    return p;
}

bool isSampleSize(int32_t bytesPerSample) {
    return bytesPerSample == 1 || bytesPerSample == 2 || bytesPerSample == 4 || bytesPerSample == 8;
}

bool isPlainDataFileName(const uint8_t field[RecNameField]) {
    if (std::memchr(field, 0, RecNameField) == nullptr) return false;
    std::string name = recIndexFieldText(field);
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

int64_t recPlotDataBytes(const RecPlot& p, int32_t samplesPerPlot) {
    if (!isSampleSize(p.bytesPerSample) || samplesPerPlot < 0) return -1;
    return static_cast<int64_t>(p.bytesPerSample) * samplesPerPlot;
}

int readRecIndex(const std::string& name, plat::RawFile& file, RecHeader& header,
                 std::vector<RecPlot>& plots) {
    uint8_t head[RecHeaderBytes];
    if (!file.readExact(head, sizeof head)) {
        showOsError("Fail to read from file '" + name + "'", 0);
        return -1;
    }
    header = decodeRecHeader(head);
    plots.clear();
    if (header.count < 1 || header.count > RecMaxPlots || header.samplesPerPlot < 0) return header.count;
    std::vector<uint8_t> raw(static_cast<size_t>(header.count) * RecPlotBytes);
    if (!file.readExact(raw.data(), raw.size())) {
        showOsError("Fail to read plot structures from file '" + name + "'", 0);
        return -1;
    }
    for (int i = 0; i < header.count; ++i) {
        const uint8_t* rec = raw.data() + static_cast<size_t>(i) * RecPlotBytes;
        RecPlot p = decodeRecPlot(rec);
        if (!recIndexPositive(header.period) || !recIndexPlotUsable(rec, p)) {
            plots.clear();
            recIndexFormatBox(name);
            return -1;
        }
        plots.push_back(std::move(p));
    }
    return header.count;
}

int loadRecIndex(const std::string& path, RecHeader& header, std::vector<RecPlot>& plots, time_t& lastWrite) {
    plat::RawFile f = plat::RawFile::openRead(path);
    if (!f.valid()) {
        showOsError("Fail to open file '" + path + "'", 0);
        return -1;
    }
    // No index is longer than its header and the records of a full group.
    if (f.size() > static_cast<long long>(RecHeaderBytes + RecPlotBytes * RecMaxPlots)) {
        recIndexFormatBox(path);
        return -1;
    }
    int n = readRecIndex(path, f, header, plots);
    struct timespec t {};
    lastWrite = recIndexFileTime(f, t) ? t.tv_sec : 0;
    return n;
}

std::string pathInDir(const std::string& dir, const std::string& name) {
    if (dir.empty() || (!name.empty() && name[0] == '/')) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

namespace {

int64_t bundleFreeBytes(const std::string& dir) {
    std::error_code ec;
    const std::filesystem::space_info s = std::filesystem::space(dir.empty() ? "." : dir, ec);
    if (ec || s.available > static_cast<std::uintmax_t>(INT64_MAX)) return -1;
    return static_cast<int64_t>(s.available);
}

std::string bundleMiB(int64_t bytes) {
    return std::to_string((bytes + (int64_t{1} << 20) - 1) >> 20);
}

// Opens the bundle and reads its magic words, header and plot records, and
// checks that the file holds exactly the samples they claim. `bytes` is what
// unpacking writes. False after telling the user.
bool bundleReadHead(const std::string& path, plat::RawFile& in, RecHeader& header,
                    std::vector<RecPlot>& plots, int64_t& bytes) {
    in = plat::RawFile::openRead(path);
    if (!in.valid()) {
        showOsError("Fail to open file '" + path + "'", 0);
        return false;
    }
    uint8_t magic[8];
    if (!in.readExact(magic, sizeof magic)) {
        showOsError("Fail read from file '" + path + "'", 0);
        return false;
    }
    if (loadU32(magic) != BundleMagic || loadU32(magic + 4) != BundleMagic) {
        recIndexFormatBox(path);
        return false;
    }
    int count = readRecIndex(path, in, header, plots);
    if (count < 0) return false;
    // A count the reader took no records for cannot be unpacked.
    if (count > RecMaxPlots || header.samplesPerPlot < 0 || static_cast<size_t>(count) != plots.size()) {
        recIndexFormatBox(path);
        return false;
    }
    bytes = static_cast<int64_t>(RecHeaderBytes) + static_cast<int64_t>(RecPlotBytes) * count;
    for (const RecPlot& p : plots)
        bytes += recPlotDataBytes(p, header.samplesPerPlot);
    if (in.size() != 8 + bytes) {
        plat::userPrompt().messageBox("Size conflict in file '" + path + "'", "Open Error", plat::MbTopmost);
        return false;
    }
    return true;
}

// Weighs `bytes` to write into `dir`; false after the refusal box, or when
// the caller's question was answered no.
bool bundleSizeAccepted(const std::string& path, const std::string& dir, int64_t bytes,
                        const BundleUnpackLimits& limits) {
    const int64_t freeBytes = bundleFreeBytes(dir);
    const std::string need = "The bundle '" + path + "' would write " + bundleMiB(bytes) + " MB, ";
    switch (judgeBundleSize(bytes, freeBytes, limits.limitBytes, limits.askAboveBytes)) {
    case BundleFit::OverLimit:
        plat::userPrompt().messageBox(need + "more than the limit of " +
                                          std::to_string(limits.limitBytes >> 20) + " MB (setting " +
                                          BundleLimitSetting + ")",
                                      "Open Error", plat::MbTopmost);
        return false;
    case BundleFit::NoSpace:
        plat::userPrompt().messageBox(need + "more than the " + std::to_string(freeBytes >> 20) +
                                          " MB free in '" + (dir.empty() ? "." : dir) + "'",
                                      "Open Error", plat::MbTopmost);
        return false;
    case BundleFit::Ask:
        return !limits.confirm || limits.confirm(bytes);
    case BundleFit::Fits:
        break;
    }
    return true;
}

bool bundleWriteIndex(const plat::RawFile& in, const std::string& dir, const RecHeader& header,
                      const std::vector<RecPlot>& plots) {
    plat::RawFile index = plat::RawFile::createWrite(pathInDir(dir, RecIndexName));
    if (!index.valid()) {
        showOsError(std::string("Fail to Create File: ") + RecIndexName + " ", 0);
        return false;
    }
    std::vector<uint8_t> head(RecHeaderBytes + RecPlotBytes * plots.size());
    encodeRecHeader(header, head.data());
    for (size_t i = 0; i < plots.size(); ++i)
        encodeRecPlot(plots[i], head.data() + RecHeaderBytes + i * RecPlotBytes);
    if (!index.write(head.data(), head.size())) {
        showOsError(std::string("Fail write to file '") + RecIndexName + "'", 0);
        return false;
    }
    struct timespec t {};
    if (recIndexFileTime(in, t)) recIndexSetFileTime(index, t);
    if (!index.close()) {
        showOsError(std::string("Fail write to file '") + RecIndexName + "'", 0);
        return false;
    }
    return true;
}

} // namespace

int64_t bundleLimitBytes() {
    std::string text;
    if (!readSetting("Environment", BundleLimitSetting, text) || text.empty()) return BundleLimitDefaultBytes;
    char* end = nullptr;
    errno = 0;
    const long long mib = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || mib < 1 || mib > (INT64_MAX >> 20))
        return BundleLimitDefaultBytes;
    return static_cast<int64_t>(mib) << 20;
}

BundleFit judgeBundleSize(int64_t bytes, int64_t freeBytes, int64_t limitBytes, int64_t askAboveBytes) {
    if (bytes > limitBytes) return BundleFit::OverLimit;
    if (freeBytes >= 0 && bytes > freeBytes) return BundleFit::NoSpace;
    return bytes > askAboveBytes ? BundleFit::Ask : BundleFit::Fits;
}

int unpackBundle(const std::string& bundlePath, const std::string& dir, const BundleUnpackLimits& limits) {
    plat::RawFile in;
    RecHeader header;
    std::vector<RecPlot> plots;
    int64_t bytes = 0;
    if (!bundleReadHead(bundlePath, in, header, plots, bytes)) return -1;
    if (!bundleSizeAccepted(bundlePath, dir, bytes, limits)) return -1;
    if (!bundleWriteIndex(in, dir, header, plots)) return -1;
    for (const RecPlot& p : plots) {
        plat::RawFile out = plat::RawFile::createWrite(pathInDir(dir, p.dataFile));
        if (!out.valid()) {
            showOsError("Fail to Create File: " + p.dataFile + " ", 0);
            return -1;
        }
        if (!recIndexCopy(in, bundlePath, out, p.dataFile, recPlotDataBytes(p, header.samplesPerPlot)))
            return -1;
        if (!out.close()) {
            showOsError("Fail write to file '" + p.dataFile + "'", 0);
            return -1;
        }
    }
    return 0;
}

int writePackedRecord(const std::string& bundleName, const std::string& dir) {
    const std::string bundlePath = pathInDir(dir, bundleName);
    plat::RawFile out = plat::RawFile::createWrite(bundlePath);
    if (!out.valid()) {
        showOsError("Fail to open file '" + bundleName + "'for writing", 0);
        return -1;
    }
    RecHeader header;
    std::vector<RecPlot> plots;
    const std::string indexPath = pathInDir(dir, RecIndexName);
    plat::RawFile index = plat::RawFile::openRead(indexPath);
    if (!index.valid()) {
        showOsError("Fail to open file '" + indexPath + "'", 0);
        return -1;
    }
    int count = readRecIndex(indexPath, index, header, plots);
    if (count < 0) return -1;
    // Only what a reader takes back is packed: a count outside 1..144 gives a
    // bundle of the header alone.
    header.count = static_cast<int32_t>(plots.size());
    std::vector<uint8_t> head(8 + RecHeaderBytes + RecPlotBytes * plots.size());
    recIndexPutU32(head.data(), BundleMagic);
    recIndexPutU32(head.data() + 4, BundleMagic);
    encodeRecHeader(header, head.data() + 8);
    for (size_t i = 0; i < plots.size(); ++i)
        encodeRecPlot(plots[i], head.data() + 8 + RecHeaderBytes + i * RecPlotBytes);
    if (!out.write(head.data(), head.size())) {
        showOsError("Fail write to file '" + bundleName + "'", 0);
        return -1;
    }
    for (const RecPlot& p : plots) {
        plat::RawFile data = plat::RawFile::openRead(pathInDir(dir, p.dataFile));
        if (!data.valid()) {
            showOsError("Fail to open File: " + p.dataFile + " ", 0);
            return -1;
        }
        if (!recIndexCopy(data, p.dataFile, out, bundleName, recPlotDataBytes(p, header.samplesPerPlot)))
            return -1;
    }
    struct timespec t {};
    if (recIndexFileTime(index, t)) recIndexSetFileTime(out, t);
    // The bundle replaces the old one only now that every part is in it.
    if (!out.close()) {
        showOsError("Fail write to file '" + bundleName + "'", 0);
        return -1;
    }
    return 0;
}
