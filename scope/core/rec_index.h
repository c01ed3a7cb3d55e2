#pragma once
// The recorder's files as the plot viewer reads them: the record index
// "gtvo.rec" (a 24-byte header and one 120-byte plot record per plot), the raw
// sample files it names, and the packed bundle "*.gpp" that joins them.
//
// The files may come from elsewhere, so every count and size is checked in 64
// bits before anything is allocated or written, names are cut at the end of
// their field, and a data file name must be a plain file name: a bundle never
// writes outside the directory it is unpacked into.
//
// Files are named by explicit paths (the directory is passed in), so nothing
// here changes the process's current directory.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace plat {
class RawFile;
}

constexpr const char* RecIndexName = "gtvo.rec";
constexpr uint32_t BundleMagic = 0x13AF4522;
constexpr size_t RecHeaderBytes = 24;
constexpr size_t RecPlotBytes = 120;
constexpr size_t RecNameField = 30;
constexpr int RecMaxPlots = 144; // a group recording holds up to 144 variables

struct RecHeader {
    int32_t count = 0;
    int32_t firstSample = 0;
    int32_t samplesPerPlot = 0;
    double period = 0.0; // seconds
};

// One plot record. Names are whole strings, cut at the first NUL of their
// 30-byte field.
struct RecPlot {
    std::string dataFile;       // +0
    std::string secondName;     // +30, carried along
    std::string plotName;       // +60
    double scale = 1.0;         // +96
    int32_t bytesPerSample = 2; // +104
    int32_t isFloat = 0;        // +108
    uint32_t colour = 0;        // +112
};

void encodeRecHeader(const RecHeader& h, uint8_t out[RecHeaderBytes]);
RecHeader decodeRecHeader(const uint8_t in[RecHeaderBytes]);
// Names longer than their field are cut so that a NUL ends each.
void encodeRecPlot(const RecPlot& p, uint8_t out[RecPlotBytes]);
RecPlot decodeRecPlot(const uint8_t in[RecPlotBytes]);

// True for a sample size the viewer can read: 1, 2, 4 or 8 bytes.
bool isSampleSize(int32_t bytesPerSample);
// A data file name that names a file in the set's own directory: not empty, no
// separator, not "." or "..", ended by a NUL within its field.
bool isPlainDataFileName(const uint8_t field[RecNameField]);

// What keeps a header's sample period from giving a drawable time axis, or ""
// when it gives one. The period must be a normal double above 0 (so that its
// reciprocal, the 1/dt readout and the frequency step, is finite and the
// sample times i x period are distinct), and the time of the last of
// `samples` samples must be finite.
std::string recPeriodProblem(double period, int64_t samples);
// What keeps a plot record's scale from giving a drawable value axis, or "":
// a normal double above 0 whose product with the span of the record's sample
// type (lowest to highest integer, or the single's range) is finite. Doubles
// are taken as they are: their own range has no room above it.
std::string recScaleProblem(const RecPlot& p);

// The box of a file the viewer cannot take: "Format error in file '%s'"
// (caption "Open Error"), with `reason` on a second line when one is given.
void showFormatError(const std::string& path, const std::string& reason);
// Reads exactly `size` bytes of the part `part` of the file `path` (a
// header, the plot records, ...). A read error shows the system's text under
// `title`; a file that ends early shows `title` with where it ends, since
// the thread's last error says nothing about an end of file. False after the
// box.
bool readFilePart(plat::RawFile& file, void* buf, size_t size, const std::string& title, const char* part);
// Bytes of the samples of one plot, or -1 when the record's size or the
// header's sample count is not acceptable.
int64_t recPlotDataBytes(const RecPlot& p, int32_t samplesPerPlot);

// Reads the header from `file` and, when its count is 1 to 144 and its sample
// count not negative, the count's plot records; every record must name a plain
// data file and have a sample size of 1, 2, 4 or 8 bytes and a drawable scale
// (recScaleProblem), and the header a drawable period (recPeriodProblem), else
// the whole index is refused with "Format error in file '%s'" and the reason.
// A negative count is refused so too (-1 would read as this function's own
// failure). Returns the count (plots filled only for 1 to 144), or -1 after an
// error box ("Fail to read from file '%s'", "Fail to read plot structures from
// file '%s'", each saying where the file ends when it is short).
int readRecIndex(const std::string& name, plat::RawFile& file, RecHeader& header,
                 std::vector<RecPlot>& plots);

// Opens `path` ("Fail to open file '%s'" and -1 when it cannot be opened),
// reads it with readRecIndex and gives its last-write time.
int loadRecIndex(const std::string& path, RecHeader& header, std::vector<RecPlot>& plots, time_t& lastWrite);

// `name` in `dir` (an absolute name, or no directory, leaves it as it is).
std::string pathInDir(const std::string& dir, const std::string& name);

// A bundle of a few bytes may claim terabytes (a sparse file reads as zeros),
// so what it would write is weighed before anything is written: above the
// limit, or above the free space of the target directory, it is refused; above
// the question size the caller is asked.
constexpr int64_t BundleLimitDefaultBytes = int64_t{2} << 30;
constexpr int64_t BundleAskAboveBytes = int64_t{256} << 20;
// The limit in MiB, a whole number from 1 up.
constexpr const char* BundleLimitSetting = "GRAFVUE_BUNDLE_LIMIT_MB";

// The limit the setting gives, in bytes; BundleLimitDefaultBytes when it is
// missing or not a whole number of MiB from 1 up. Shows nothing; `note` is
// empty unless the setting is there but not a size, then it says so and which
// limit is used instead, for the caller to show.
struct BundleLimit {
    int64_t bytes = BundleLimitDefaultBytes;
    std::string note;
};
BundleLimit readBundleLimit();
int64_t bundleLimitBytes();

enum class BundleFit { Fits, Ask, OverLimit, NoSpace };
// How `bytes` to write stand against the limit, the free bytes of the target
// (negative: not known, then not checked) and the question size.
BundleFit judgeBundleSize(int64_t bytes, int64_t freeBytes, int64_t limitBytes, int64_t askAboveBytes);

struct BundleUnpackLimits {
    int64_t limitBytes = BundleLimitDefaultBytes;
    int64_t askAboveBytes = BundleAskAboveBytes;
    // Asked with the bytes to write when they exceed askAboveBytes; true goes
    // on. Empty: nothing is asked and only the limit and the free space hold.
    std::function<bool(int64_t bytes)> confirm;
    // Added to the box of a bundle over the limit (readBundleLimit's note).
    std::string limitNote;
};

// Unpacks the bundle at `bundlePath` into `dir`: "gtvo.rec" (with the bundle's
// last-write time) and one data file per plot. Everything is checked before
// the first file is written, the bytes to write against `limits` too. 0 on
// success, -1 after telling the user (or when a question was answered no).
//
// A bundle may come from anyone, and its plot records name the files it
// writes, so it writes only data files of its own: a name that starts with
// '.', is the index's, is the bundle's own file, or occurs twice (letter case
// aside) refuses the bundle with a format error naming it. A data file that
// already exists in `dir` and is not one of the record set the index there
// names (the set the bundle replaces) is replaced only when the user answers
// yes to a question naming it.
int unpackBundle(const std::string& bundlePath, const std::string& dir,
                 const BundleUnpackLimits& limits = {});

// Packs "gtvo.rec" of `dir` and the data files it names into the bundle
// `bundleName` (relative to `dir`), with the index's last-write time. 0 on
// success, -1 after an error box.
int writePackedRecord(const std::string& bundleName, const std::string& dir);
