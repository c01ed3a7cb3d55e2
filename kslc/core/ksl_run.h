#pragma once
// One run of the compiler as the program drives it: the compile of the main
// source against the slave's database, the mode's comparison and question,
// the outputs and the report. Headless: the program supplies the window
// lines and the questions through KslRunHost.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "comm/xnr_database.h"

// Colours of the compiler's window lines (Windows colour values: red in the low byte).
constexpr uint32_t KslColourRed = 0x0000FF;
constexpr uint32_t KslColourDarkBlue = 0x640000;
constexpr uint32_t KslColourDarkRed = 0x000064;
constexpr uint32_t KslColourPurple = 0x640064;

constexpr const char* KslCheckFile = "ksldetctres.tmp";

// CompileCompareResult texts by result 0-5.
const char* kslCompareText(int result);

class KslRunHost {
  public:
    virtual ~KslRunHost() = default;
    virtual void line(const std::string& text, uint32_t colour) = 0;
    // A progress line that the next one replaces.
    virtual void progress(const std::string& text) { line(text, KslColourDarkBlue); }
    // A Yes/No question (beep, topmost, the program's icon): true for Yes.
    virtual bool ask(const std::string& text, const std::string& caption) = 0;
    virtual void inform(const std::string& text, const std::string& caption) = 0;
};

struct KslRunRequest {
    std::string workDir;    // where the program's files are read and written
    std::string mainSource; // as given; ".ksl" is added when it has no '.'
    long mode = 0;
    long slave = 0;
    long dozip = 0;
    bool caller = false; // a thread to notify was given
    std::function<std::time_t()> clock;
    std::string sevenZip = "7z";
    long sevenZipTimeoutMs = 5000;
    bool failCodeBuffer = false; // fault injection for tests
};

enum class KslWindowAfter { Keep, Show, Close, Hidden };

struct KslRunResult {
    bool ranToEnd = false;   // the log and listing could be written: the log is shown
    bool logWritten = false; // ... and the log took the old one's place at the end
    int errors = 0;
    int warnings = 0;
    int compare = 0; // CompileCompareResult; 0 when no comparison ran
    bool loadRequested = false;
    KslWindowAfter window = KslWindowAfter::Keep;
    std::string base;                       // the outputs' stem
    std::string source;                     // the source file current when the compile ended
    std::vector<XnrVariable> userVariables; // the slave's user variables after the compile
};

// The last component of `workDir`.
std::string kslBaseName(const std::string& workDir);
// Windows a mode shows at the start: every mode but 2 to 5.
bool kslModeShowsWindowAtStart(long mode);

KslRunResult kslRunCompile(const KslRunRequest& request, const XnrDataBase& db, KslRunHost& host);

// "ksldetctres.tmp": the compare result, the error count and an empty line.
// False (last error set) when it could not be written.
bool kslWriteCheckFile(const std::string& workDir, int compare, int errors);
// Writes the check file of `result`. When it cannot be written, shows why in
// red on `host` and tells the caller (thread `caller`; 0: none), who would
// otherwise wait for the file until its time-out: CompileCheckFailMessage
// with the errno as wParam and `slave` as lParam. False when not written.
bool kslFinishCheckFile(const std::string& workDir, const KslRunResult& result, long caller, long slave,
                        KslRunHost& host);
