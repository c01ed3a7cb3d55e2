#pragma once
// The controller-program sources that a controller keeps in its flash: the
// 7-Zip archive that the compiler appended to the program image is read back
// from the slave's KSL flash region, unpacked by 7-Zip into "<program
// dir>tmp" and the files its source list names are copied into the program
// directory.
//
// Where the archive lies: the image's 32-bit word 42 (16-bit word 84 from the
// region's start) holds the word at which the archive starts; the image's
// size in 16-bit words stands in the region's attribute block (its end + 2,
// + 1 on the cores that count flash addresses in 32-bit units), so the
// archive runs from there to the image's end.
//
// Files named by the archive's list land only inside the program directory:
// a line that is absolute or climbs out with ".." is refused, and each
// refusal is one line of the result text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class COMHAND;

// Where the extraction shows its progress: the text window's lines and the
// progress window. Every call comes from the thread that runs the extraction.
class KslExtractHost {
  public:
    virtual ~KslExtractHost() = default;
    // A new line; error lines are red.
    virtual void line(const std::string& text, bool error) = 0;
    // Replaces the last line (the waiting line's turning bar).
    virtual void replaceLastLine(const std::string& text) { line(text, false); }
    virtual void progressOpen(int32_t range) { static_cast<void>(range); }
    virtual void progressStep(int32_t value) { static_cast<void>(value); }
    virtual void progressClose() {}
};

// Results of kslExtractSources.
enum KslExtractResult : int {
    KslExtractOk = 0,
    KslExtractReadFailed = -1,
    KslExtractNotSupported = 1,
    KslExtractNoArchive = 2,
    KslExtractNoDirectory = 3,
    KslExtractNoFile = 4,
    KslExtractWriteFailed = 5,
    KslExtractNoSevenZip = 6,
    KslExtractRunFailed = 7,
    KslExtractCopyFailed = 8,
    KslExtractBadSize = 9,
};

constexpr int KslArchiveStartCell = 84;          // 16-bit word of the image that holds the archive's start
constexpr uint32_t KslArchiveMaxWords = 1000000; // 16-bit words
constexpr int KslExtractChunkWords = 336;
constexpr const char* KslExtractArchiveName = "exkslsrc.7z";
constexpr long KslExtractRunTimeoutMs = 5000;
constexpr size_t KslExtractOutputBytes = 20000;
constexpr size_t KslListLineChars = 299;

// The archive's place in the region, from the word at start + 84 (s, in
// 32-bit words) and the image size e (16-bit words): the offset 2 s and the
// size e - 2 s in 16-bit words. False when there is none (s = 0 gives
// `none`) or its size is outside 1..1000000 or it would run past the
// region's `regionWords`.
struct KslArchiveSpan {
    uint32_t offsetWords = 0;
    uint32_t sizeWords = 0;
    bool none = false;
    int64_t size = 0; // e - 2 s as the message shows it
};
bool kslArchiveSpan(uint32_t startWord, uint32_t imageWords, uint32_t regionWords, KslArchiveSpan& out);

// One line of a source list: '\' or '/' separate directories; the target is
// the line under `programDir` (which ends in '/'). False, with `refusal`
// set, for a line that is absolute (also a drive letter), climbs out with
// "..", or names no file. `fileName` is the line's last component.
bool kslListTarget(const std::string& programDir, std::string_view line, std::string& target,
                   std::string& fileName, std::string& refusal);

// The lines of a source list: cut at CR or LF and at KslListLineChars
// characters (the rest of a longer line is the next line); empty lines are
// dropped.
std::vector<std::string> kslListLines(std::string_view text);

// The 7-Zip program: the setting's directory (machine key "software\7-Zip",
// value "Path") with "7z", else "7z" when it is on the search path. 0 found;
// -1 no setting and none on the path; 254 the key without its value and
// none on the path. `errorText` says why.
int kslFindSevenZip(std::string& program, std::string& errorText);

// Runs `args` without a shell, waiting at most KslExtractRunTimeoutMs with a
// turning bar in the host's last line, and prints what it wrote (at most
// KslExtractOutputBytes) line by line. 0; 1 the output holds "Error"; -1 it
// ran too long; else the start's system error number.
int kslRunAndWait(const std::vector<std::string>& args, KslExtractHost& host);

struct KslExtractRequest {
    int slave = 0;
    bool boxes = false;        // message boxes for the failures
    bool askOverwrite = false; // ask before an existing file is replaced
};

// The whole extraction (see above); `resultText` gets "OK" or what went
// wrong. Results KslExtractResult.
int kslExtractSources(COMHAND& driver, const KslExtractRequest& request, KslExtractHost& host,
                      std::string& resultText);
