#pragma once
// COMFILE: the compiler of one KSL program. This header holds what the
// message writer, the preprocessor and the code emitter share; the statement
// compiler builds on it.
//
// All files are named by explicit paths under the working directory; the
// process's current directory is never changed. Headless.
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/core/token.h"

// ---- limits ---------------------------------------------------------------------------
constexpr int KslMaxErrors = 200;          // the next error stops the compile (code 49)
constexpr int KslMaxSourceFiles = 100;     // entries of the source-file list
constexpr int KslMaxFileStack = 20;        // the main source and 19 nested includes
constexpr int KslMaxCondLevels = 30;       // level 0 and 29 nested conditionals
constexpr int KslMaxDefines = 1000;
constexpr int KslMaxMacroParams = 20;
constexpr int KslMaxMacroPasses = 100;     // expansions on one line
constexpr size_t KslMaxDefineName = 50;
constexpr size_t KslMaxExpandedLine = 65536; // a line that macros blow up beyond this is refused
constexpr size_t KslMaxSourceBytes = 16u << 20;

constexpr const char* KslPreprocessedFile = "kslsource.tmp";

// A macro of the preprocessor. In `text` a parameter stands as '#' and its
// index from 0. `plain` is set for a define whose replacement is one word
// (or '-' and a word), optionally followed by ';'.
struct KslDefineRecord {
    std::string name;
    std::string text;
    int params = 0;
    bool parameterList = false; // defined with "(...)" (possibly empty)
    std::string plain;
};

class COMFILE {
  public:
    // `workDir` is where the program's files are read and written; `mainName`
    // is the main source, relative to it unless absolute ('\' is taken as '/').
    COMFILE(std::string workDir, std::string mainName);
    virtual ~COMFILE();
    COMFILE(const COMFILE&) = delete;
    COMFILE& operator=(const COMFILE&) = delete;

    // ---- the log ----------------------------------------------------------------------
    // Opens (truncates) the log; false when it cannot be created.
    bool openLog(const std::string& path);
    void closeLog();
    bool logOpen() const { return log_ != nullptr; }

    // Writes message `code` into the log and counts it (below 10000 an error,
    // 10000-10004 a warning). The arguments by code:
    //  - the offending name: `text` when given, else the text of token `arg` of
    //    `messageTokens` (6, 7, 8, 9, 12, 32, 36, 37, 55, 60, 65, 76, 77, 86,
    //    407, 410, 429, 500, 524, 10003; with slave `number`: 11, 59, 81, 350);
    //  - `text`: label, local, procedure, function names and file paths;
    //  - `arg`: a limit (18, 28, 34, 58, 107, 411), a parameter number (75,
    //    422, 424, 426-428), the character of 5, the needed version of 520;
    //  - `number`: a slave (351) or a version (the program's for 520, the
    //    needed one for 523);
    //  - 24 and 423 (after the compile, for jump and call records): `arg` the
    //    record's line, `number` its file number, `text` the name.
    // After the 201st error the code-49 line is written, `stopped` is set and
    // nothing more is written. Nothing is written without a log.
    void reportError(int code, long arg = 0, long number = 0, std::string_view text = {});

    // ---- the preprocessor ----------------------------------------------------------------
    // Reads the main source and its includes and writes KslPreprocessedFile
    // into the working directory. Returns the error count (0, or 1: the first
    // error stops it).
    int preprocess();

    // Progress lines for the window (" | Preprocessing..." and the like).
    std::function<void(const std::string&)> progress;

    // ---- shared state -------------------------------------------------------------------
    std::string workDir;
    std::string mainName;
    std::vector<std::string> sourceFiles; // full paths; the index is the file number
    std::vector<KslDefineRecord> defines; // sorted by name
    const KslDefineRecord* findDefine(std::string_view name) const;

    int errorCount = 0;
    int warningCount = 0;
    bool stopped = false; // too many errors
    int currentFile = 0;  // file number of the line being compiled
    long currentLine = 0;
    // Procedure context of the statement compiler, for the log's headers.
    bool inProcedure = false;
    std::string procedureName;
    // The tokens whose texts name the culprit of a message (see reportError).
    const TOKEN* messageTokens = nullptr;

  protected:
    void writeLog(std::string_view text);

  private:
    struct PreprocessRun;
    std::unique_ptr<std::ofstream> log_;
    int reportedFile_ = 0;
    bool reportedInProcedure_ = false;
    std::string reportedProcedure_;
    TOKEN1 ppTokens_;
};

// The text of message `code` with its arguments substituted in order ("%s",
// "%d", "%ld", "%c"); `noLinePrefix` and `crlf` say how its log line is built.
struct KslMessageForm {
    const char* format = nullptr; // null for an unknown code
    bool noLinePrefix = false;
    bool crlf = true;
};
KslMessageForm kslMessageForm(int code);
std::string kslFormatMessage(std::string_view format, const std::vector<std::string>& args);
