/*
 * Reads, checks and writes the index of a set of recorded plots, and packs such a set with its
 * data files into one bundle or unpacks it again. Index and bundle share one fixed layout, which
 * the encode and decode functions translate and readRecIndex checks before it hands out records.
 * Unpacking reads the head, then tests names, size and files to be replaced, and writes only after
 * all of these pass. Failures are shown to the user where they are found; the callers above just
 * pass on -1 or false.
 */
#include "scope/core/rec_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/le_bytes.h"
#include "toolkit/os_error.h"
#include "toolkit/settings.h"

namespace {

// Writes the lowest byte first whatever the byte order of the machine: 0x01020304 is stored as 04
// 03 02 01.
void recIndexPutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Stores the bit pattern of the double, low word first, so that recIndexGetF64 gets back exactly
// the same value. The memcpy avoids reading a double through an integer pointer, which the
// language does not allow.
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

// A field without a terminator gives all its RecNameField bytes, so the read never runs into the
// next field.
std::string recIndexFieldText(const uint8_t* field) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(field, 0, RecNameField));
    size_t len = end != nullptr ? static_cast<size_t>(end - field) : RecNameField;
    return std::string(reinterpret_cast<const char*>(field), len);
}

// Cuts a long name to leave room for a terminator but does not write one: the caller must have
// zeroed the record, as encodeRecPlot does.
void recIndexPutName(uint8_t* field, const std::string& name) {
    size_t len = std::min(name.size(), RecNameField - 1);
    std::memcpy(field, name.data(), len);
}

std::string recIndexNumber(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Why plot record `i` (counted from 1 in the text) cannot be shown, or "".
std::string recIndexPlotProblem(const uint8_t rec[RecPlotBytes], const RecPlot& p, int i) {
    const std::string which = "plot record " + std::to_string(i + 1);
    // Takes the raw record, not p.dataFile, because the decoded name no longer shows whether the
    // field had a terminator.
    if (!isPlainDataFileName(rec)) return which + " names no data file of the set's own directory";
    if (!isSampleSize(p.bytesPerSample))
        return which + " has " + std::to_string(p.bytesPerSample) + " bytes per sample";
    const std::string scale = recScaleProblem(p);
    return scale.empty() ? scale : which + ": " + scale;
}

bool recIndexFileTime(const plat::RawFile& f, struct timespec& t) {
    struct stat st {};
    if (fstat(f.fd(), &st) != 0) return false;
    t = st.st_mtim;
    return true;
}

// Sets the access time and the modification time alike. Call it after the last write, which would
// otherwise move the modification time again.
void recIndexSetFileTime(const plat::RawFile& f, const struct timespec& t) {
    struct timespec times[2] = {t, t};
    futimens(f.fd(), times);
}

// Copies `bytes` from `in` to `out` in pieces, so a large plot never needs its
// whole size in memory. Reports a short read or write with its box.
bool recIndexCopy(plat::RawFile& in, const std::string& inName, plat::RawFile& out,
                  const std::string& outName, int64_t bytes) {
    // The buffer holds at most 1 MiB, so 2.5 MiB are copied as 1, 1 and 0.5 MiB. `bytes` must not
    // be negative, as it sizes the buffer; with 0 nothing is read or written. The callers meet
    // this by passing only plots that readRecIndex accepted.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(bytes, int64_t{1} << 20)));
    while (bytes > 0) {
        size_t n = static_cast<size_t>(std::min<int64_t>(bytes, static_cast<int64_t>(buf.size())));
        if (!readFilePart(in, buf.data(), n, "Fail read from file '" + inName + "'", "samples")) return false;
        if (!out.write(buf.data(), n)) {
            showOsError("Fail write to file '" + outName + "'", 0);
            return false;
        }
        bytes -= static_cast<int64_t>(n);
    }
    return true;
}

} // namespace

// The fields lie at 0, 4, 8 and 16. Bytes 12 to 15 belong to none of them and stay zero, so equal
// headers give equal bytes.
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

// Clearing the record first does more than fill the gaps: it supplies the terminators that
// recIndexPutName leaves out. The offsets must stay the same as in decodeRecPlot.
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

// Translates without judging: sizes, scale and names can hold anything a file contains until
// readRecIndex has checked them.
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

// Keeps a name read from a file from leading out of the directory it is joined to by pathInDir:
// separators of both kinds, "." and ".." are refused, and so is an empty name. The terminator is
// required here, although recIndexFieldText can do without it.
bool isPlainDataFileName(const uint8_t field[RecNameField]) {
    if (std::memchr(field, 0, RecNameField) == nullptr) return false;
    std::string name = recIndexFieldText(field);
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

std::string recPeriodProblem(double period, int64_t samples) {
    const std::string text = "the sample period " + recIndexNumber(period) + " s ";
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // too.
    if (!(period > 0.0) || std::isinf(period)) return text + "is not a finite time above 0";
    // Below the normal doubles the reciprocal overflows, and the axis and the
    // readouts, which divide by the period, show nothing.
    if (!std::isnormal(period)) return text + "is too small to be drawn";
    // With no samples the period is still tested as if there were one. A period of 1e300 s passes
    // the tests above, but with 1e9 samples the product exceeds the largest double and is refused
    // here.
    if (!std::isfinite(period * static_cast<double>(std::max<int64_t>(samples, 1))))
        return text + "puts the last of " + std::to_string(samples) + " samples at an infinite time";
    return "";
}

std::string recScaleProblem(const RecPlot& p) {
    const std::string text = "the scale " + recIndexNumber(p.scale) + " ";
    if (!(p.scale > 0.0) || std::isinf(p.scale)) return text + "is not a finite number above 0";
    if (!std::isnormal(p.scale)) return text + "is too small to be drawn";
    // Two-byte integers span 2^16 = 65536, so a scale of 1e304 is refused because the product is
    // above the largest double, about 1.8e308. For 4-byte floats the span is twice the largest
    // float, from the lowest value to the highest.
    double span = 0.0; // of the sample type, lowest to highest value
    if (p.isFloat != 0 && p.bytesPerSample == 4)
        span = 2.0 * static_cast<double>(std::numeric_limits<float>::max());
    else if (p.isFloat == 0 && isSampleSize(p.bytesPerSample))
        span = std::ldexp(1.0, 8 * p.bytesPerSample);
    if (!std::isfinite(span * p.scale))
        return text + "makes the values of " + std::to_string(p.bytesPerSample) + "-byte samples overflow";
    return "";
}

void showFormatError(const std::string& path, const std::string& reason) {
    std::string text = "Format error in file '" + path + "'";
    if (!reason.empty()) text += ":\n" + reason;
    plat::userPrompt().messageBox(text, "Open Error", plat::MbTopmost);
}

bool readFilePart(plat::RawFile& file, void* buf, size_t size, const std::string& title, const char* part) {
    // The position is taken before the read, so that the message can count from the start of the
    // file. If 100 bytes are wanted at position 8 and 60 arrive, the text says that the file ends
    // after 68 bytes, 40 short. Without a known position only the bytes of this read are counted.
    const long long at = file.position();
    const long long got = file.read(buf, size);
    if (got == static_cast<long long>(size)) return true;
    if (got < 0) {
        showOsError(title, 0);
        return false;
    }
    const long long end = at < 0 ? got : at + got;
    const std::string where = end == 0 ? "the file is empty"
                                       : "the file ends after " + std::to_string(end) + " bytes, " +
                                             std::to_string(static_cast<long long>(size) - got) +
                                             " bytes short of the end of its " + part;
    plat::userPrompt().beep();
    plat::userPrompt().messageBox(title + ":\n" + where, "Open Error", plat::MbTopmost);
    return false;
}

// Returns -1 for a sample size or count that makes no sense. The multiplication is done in 64
// bits, since 8 bytes times 1,000,000,000 samples no longer fits in 32.
int64_t recPlotDataBytes(const RecPlot& p, int32_t samplesPerPlot) {
    if (!isSampleSize(p.bytesPerSample) || samplesPerPlot < 0) return -1;
    return static_cast<int64_t>(p.bytesPerSample) * samplesPerPlot;
}

// Reads from the current position, so it serves a plain index as well as a bundle whose signature
// has just been read. Returns -1 once the user has been told of a failure, otherwise the plot
// count as stored in the file.
int readRecIndex(const std::string& name, plat::RawFile& file, RecHeader& header,
                 std::vector<RecPlot>& plots) {
    uint8_t head[RecHeaderBytes];
    plots.clear();
    if (!readFilePart(file, head, sizeof head, "Fail to read from file '" + name + "'", "header")) return -1;
    header = decodeRecHeader(head);
    if (header.count < 0) {
        showFormatError(name, "the plot count " + std::to_string(header.count) + " is negative");
        return -1;
    }
    // Such a count is returned without a message and with `plots` left empty. Callers must
    // therefore go by plots.size(), not by the returned count, before they touch a record. Leaving
    // here also bounds the allocation below.
    if (header.count < 1 || header.count > RecMaxPlots || header.samplesPerPlot < 0) return header.count;
    std::vector<uint8_t> raw(static_cast<size_t>(header.count) * RecPlotBytes);
    if (!readFilePart(file, raw.data(), raw.size(), "Fail to read plot structures from file '" + name + "'",
                      "plot records"))
        return -1;
    // The loop ends at the first problem, so the user sees one reason, with the period ahead of
    // the records.
    std::string problem = recPeriodProblem(header.period, header.samplesPerPlot);
    for (int i = 0; i < header.count && problem.empty(); ++i) {
        const uint8_t* rec = raw.data() + static_cast<size_t>(i) * RecPlotBytes;
        plots.push_back(decodeRecPlot(rec));
        problem = recIndexPlotProblem(rec, plots.back(), i);
    }
    if (!problem.empty()) {
        // The records decoded before the bad one are dropped as well, so a caller never gets part
        // of a list.
        plots.clear();
        showFormatError(name, problem);
        return -1;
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
        showFormatError(path, "the file is longer than the index of " + std::to_string(RecMaxPlots) +
                                  " plots can be");
        return -1;
    }
    int n = readRecIndex(path, f, header, plots);
    struct timespec t {};
    // Set even when reading the index failed, and 0 when the time cannot be had. Fractions of a
    // second are dropped.
    lastWrite = recIndexFileTime(f, t) ? t.tv_sec : 0;
    return n;
}

// An absolute name wins over the directory, and an empty directory leaves the name relative to the
// current one. "a" and "a/" with "b" both give "a/b".
std::string pathInDir(const std::string& dir, const std::string& name) {
    if (dir.empty() || (!name.empty() && name[0] == '/')) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

namespace {

int64_t bundleFreeBytes(const std::string& dir) {
    std::error_code ec;
    const std::filesystem::space_info s = std::filesystem::space(dir.empty() ? "." : dir, ec);
    // -1 stands for an unknown amount, which judgeBundleSize does not hold against the bundle.
    if (ec || s.available > static_cast<std::uintmax_t>(INT64_MAX)) return -1;
    return static_cast<int64_t>(s.available);
}

// Rounds up, so 1 byte shows as 1 and 1048577 bytes as 2. The free space in the refusal box is
// rounded down, which keeps the needed figure above it even when the two differ by one byte.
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
    if (!readFilePart(in, magic, sizeof magic, "Fail read from file '" + path + "'", "signature"))
        return false;
    if (loadU32(magic) != BundleMagic || loadU32(magic + 4) != BundleMagic) {
        showFormatError(path, "it does not start with the signature of a graph bundle");
        return false;
    }
    int count = readRecIndex(path, in, header, plots);
    if (count < 0) return false;
    // A count the reader took no records for cannot be unpacked.
    if (count > RecMaxPlots) {
        showFormatError(path, "the plot count " + std::to_string(count) + " is above " +
                                  std::to_string(RecMaxPlots));
        return false;
    }
    // For a count from 1 to RecMaxPlots, readRecIndex leaves `plots` empty only when the sample
    // count is negative. A count of 0 passes: that bundle is a header alone.
    if (header.samplesPerPlot < 0 || static_cast<size_t>(count) != plots.size()) {
        showFormatError(path, "the sample count " + std::to_string(header.samplesPerPlot) + " is negative");
        return false;
    }
    // No term can be -1 here, as readRecIndex has checked the sample sizes and the line above the
    // sample count. The sum starts with the index because unpacking writes that too.
    bytes = static_cast<int64_t>(RecHeaderBytes) + static_cast<int64_t>(RecPlotBytes) * count;
    for (const RecPlot& p : plots)
        bytes += recPlotDataBytes(p, header.samplesPerPlot);
    // The 8 bytes are the two magic words, which are not unpacked. The match must be exact, so
    // surplus bytes at the end are refused just like missing ones.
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
        plat::userPrompt().messageBox(
            need + "more than the limit of " + std::to_string(limits.limitBytes >> 20) + " MB (setting " +
                BundleLimitSetting + ")" + (limits.limitNote.empty() ? "" : "\n" + limits.limitNote),
            "Open Error", plat::MbTopmost);
        return false;
    case BundleFit::NoSpace:
        plat::userPrompt().messageBox(need + "more than the " + std::to_string(freeBytes >> 20) +
                                          " MB free in '" + (dir.empty() ? "." : dir) + "'",
                                      "Open Error", plat::MbTopmost);
        return false;
    case BundleFit::Ask:
        // Without a confirm function nobody can be asked, and the bundle is accepted.
        return !limits.confirm || limits.confirm(bytes);
    case BundleFit::Fits:
        break;
    }
    return true;
}

bool bundleSameName(const std::string& a, const std::string& b) {
    // tolower is defined only for unsigned char values and EOF, so a plain char, which may be
    // negative, is converted first.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Why plot i's data file may not be written into `dir`, or "". Letter case is
// set aside, as the directory may be on a file system that sets it aside.
std::string bundleMemberProblem(const std::vector<RecPlot>& plots, size_t i, const struct stat& bundle,
                                const std::string& dir) {
    const std::string& name = plots[i].dataFile;
    // Reading name[0] needs a name that is not empty, which isPlainDataFileName has ensured for
    // the plots passed in.
    if (name[0] == '.') return "starts with '.'";
    if (bundleSameName(name, RecIndexName)) return "is the name of the record index";
    // Comparing with the earlier records is enough, as the later one of any pair is caught.
    // "A.dat" and "a.dat" count as a pair, since one could overwrite the other.
    for (size_t k = 0; k < i; ++k)
        if (bundleSameName(plots[k].dataFile, name)) return "is named by two plot records";
    struct stat st {};
    // Compares device and inode, not paths, so the bundle is recognised under another spelling, a
    // hard link or a symbolic link, which stat follows. Writing to that name would touch the file
    // still being read.
    if (stat(pathInDir(dir, name).c_str(), &st) == 0 && st.st_dev == bundle.st_dev &&
        st.st_ino == bundle.st_ino)
        return "is the bundle itself";
    return "";
}

// False after a format error box naming the first data file the bundle may
// not write.
bool bundleMembersAccepted(const std::string& path, const plat::RawFile& in, const std::string& dir,
                           const std::vector<RecPlot>& plots) {
    struct stat bundle {};
    if (fstat(in.fd(), &bundle) != 0) bundle.st_ino = 0;
    for (size_t i = 0; i < plots.size(); ++i) {
        const std::string problem = bundleMemberProblem(plots, i, bundle, dir);
        if (problem.empty()) continue;
        showFormatError(path, "plot record " + std::to_string(i + 1) + ": its data file '" +
                                  plots[i].dataFile + "' " + problem);
        return false;
    }
    return true;
}

// The data files the index in `dir` names: the record set a bundle unpacked
// there replaces. Read without a box; a missing or damaged index names none.
std::vector<std::string> bundleRecordSetNames(const std::string& dir) {
    std::string text;
    std::vector<std::string> names;
    if (!plat::readWholeFile(pathInDir(dir, RecIndexName), text,
                             RecHeaderBytes + RecPlotBytes * RecMaxPlots) ||
        text.size() < RecHeaderBytes)
        return names;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t count = decodeRecHeader(bytes).count;
    // The text must hold every record the count claims before the loop forms pointers into it.
    if (count < 1 || count > RecMaxPlots ||
        text.size() < RecHeaderBytes + RecPlotBytes * static_cast<size_t>(count))
        return names;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* rec = bytes + RecHeaderBytes + RecPlotBytes * static_cast<size_t>(i);
        if (isPlainDataFileName(rec)) names.push_back(decodeRecPlot(rec).dataFile);
    }
    return names;
}

// Asks before the bundle replaces files of `dir` that the record set there
// does not name; true when there are none or the answer is yes.
bool bundleReplaceAccepted(const std::string& path, const std::string& dir,
                           const std::vector<RecPlot>& plots) {
    const std::vector<std::string> set = bundleRecordSetNames(dir);
    std::string foreign;
    int count = 0;
    for (const RecPlot& p : plots) {
        struct stat st {};
        // lstat does not follow links, so a symbolic link counts as a file in the way even when
        // its target is gone.
        if (lstat(pathInDir(dir, p.dataFile).c_str(), &st) != 0 ||
            std::find(set.begin(), set.end(), p.dataFile) != set.end())
            continue;
        foreign += (count++ == 0 ? "'" : ", '") + p.dataFile + "'";
    }
    if (count == 0) return true;
    const std::string text =
        "The bundle '" + path + "' would replace " + (count == 1 ? "the file " : "the files ") + foreign +
        " in '" + (dir.empty() ? "." : dir) + "', which the record set there does not hold.\n replace ?";
    return plat::userPrompt().messageBox(text, "confirm",
                                         plat::MbYesNo | plat::MbDefButton2 | plat::MbTopmost |
                                             plat::MbTaskModal) == plat::IdYes;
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
    // Gives the index the bundle's time, which writePackedRecord took from the index it packed, so
    // the time survives packing and unpacking. It needs the descriptor and so comes before close.
    struct timespec t {};
    if (recIndexFileTime(in, t)) recIndexSetFileTime(index, t);
    if (!index.close()) {
        showOsError(std::string("Fail write to file '") + RecIndexName + "'", 0);
        return false;
    }
    return true;
}

} // namespace

// A setting that is missing or empty gives the default silently. One that cannot be used gives the
// default too, with a note that the refusal box can show.
BundleLimit readBundleLimit() {
    BundleLimit limit;
    std::string text;
    if (!readSetting("Environment", BundleLimitSetting, text) || text.empty()) return limit;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // spoil a good value.
    errno = 0;
    const long long mib = std::strtoll(text.c_str(), &end, 10);
    // Refuses text without digits, trailing characters as in "12MB", and values that would
    // overflow in the shift below. "100" is accepted and becomes 104857600 bytes.
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || mib < 1 || mib > (INT64_MAX >> 20)) {
        limit.note = std::string(BundleLimitSetting) + " \"" + text +
                     "\" is not a size in MB from 1 up; the limit is " +
                     std::to_string(BundleLimitDefaultBytes >> 20) + " MB";
        return limit;
    }
    limit.bytes = static_cast<int64_t>(mib) << 20;
    return limit;
}

int64_t bundleLimitBytes() {
    return readBundleLimit().bytes;
}

// The order decides which answer wins: a bundle over the limit is refused before space is looked
// at, and the question comes only when it could be unpacked. Sizes equal to a bound pass it. With
// 500 bytes, free space -1, a limit of 1000 and a question above 400, the result is Ask.
BundleFit judgeBundleSize(int64_t bytes, int64_t freeBytes, int64_t limitBytes, int64_t askAboveBytes) {
    if (bytes > limitBytes) return BundleFit::OverLimit;
    if (freeBytes >= 0 && bytes > freeBytes) return BundleFit::NoSpace;
    return bytes > askAboveBytes ? BundleFit::Ask : BundleFit::Fits;
}

// Returns 0, or -1 at the first failure or refusal. A failure while writing does not undo the
// files already closed, and the index is the first of them.
int unpackBundle(const std::string& bundlePath, const std::string& dir, const BundleUnpackLimits& limits) {
    plat::RawFile in;
    RecHeader header;
    std::vector<RecPlot> plots;
    int64_t bytes = 0;
    if (!bundleReadHead(bundlePath, in, header, plots, bytes)) return -1;
    if (!bundleMembersAccepted(bundlePath, in, dir, plots)) return -1;
    if (!bundleSizeAccepted(bundlePath, dir, bytes, limits)) return -1;
    if (!bundleReplaceAccepted(bundlePath, dir, plots)) return -1;
    if (!bundleWriteIndex(in, dir, header, plots)) return -1;
    // `in` now stands at the first sample, because the head has been read to its end. The samples
    // follow one another in record order with nothing between them, so this loop must keep that
    // order and take exactly the bytes each record claims.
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
    // Two magic words, then the header at 8, then the records: the order in which bundleReadHead
    // reads them back.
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
        // Copies as many bytes as the record claims, which is what the exact size test on reading
        // relies on. A shorter data file fails the packing; what a longer one holds beyond that is
        // left out.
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
