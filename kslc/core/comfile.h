#pragma once
// COMFILE: the compiler of one KSL program. This header holds what the
// message writer, the preprocessor and the code emitter share; the statement
// compiler builds on it.
//
// All files are named by explicit paths under the working directory; the
// process's current directory is never changed. Headless.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comm/xnr_database.h"
#include "firmware/core/token.h"
#include "kslc/core/ksl_debug_info.h"
#include "kslc/core/ksl_emit.h"
#include "platform/sys/raw_file.h"

// ---- limits ---------------------------------------------------------------------------
constexpr int KslMaxErrors = 200;      // the next error stops the compile (code 49)
constexpr int KslMaxSourceFiles = 100; // entries of the source-file list
constexpr int KslMaxFileStack = 20;    // the main source and 19 nested includes
constexpr int KslMaxCondLevels = 30;   // level 0 and 29 nested conditionals
constexpr int KslMaxDefines = 1000;
constexpr int KslMaxMacroParams = 20;
constexpr int KslMaxMacroPasses = 100; // expansions on one line
constexpr size_t KslMaxDefineName = 50;
constexpr size_t KslMaxExpandedLine = 65536; // a line that macros blow up beyond this is refused
constexpr size_t KslMaxSourceBytes = 16u << 20;

constexpr const char* KslPreprocessedFile = "kslsource.tmp";
constexpr const char* KslCompilerTitle = "KSL compiler, version 25.49";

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
    // Opens the log; false (last error set) when it cannot be created. The log
    // takes the old one's place only at closeLog, when every line reached it:
    // a run cut short, or a disk that fills up, leaves the previous run's log
    // whole. False (last error set) when it was not put in place.
    bool openLog(const std::string& path);
    bool closeLog();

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
    int lastError = 0;    // code of the last error counted
    bool stopped = false; // too many errors
    int currentFile = 0;  // file number of the line being compiled
    long currentLine = 0;
    // Procedure context of the statement compiler, for the log's headers.
    bool inProcedure = false;
    std::string procedureName;
    // The tokens whose texts name the culprit of a message (see reportError).
    const TOKEN* messageTokens = nullptr;

    // ---- the slave (start of the compile) ---------------------------------------------
    // Reads what the emitter needs of `slave` from the database (read-only) and
    // takes a sorted copy of its variables, into which declarations go.
    void loadSlave(const XnrDataBase& db, int slave);
    const XnrDataBase* db = nullptr;
    int slave = 0;
    int version = -1; // the KSL interpreter's, from "ksl_ver<N>"
    bool wideModel = false;
    int codeLimit = 0;         // code space in 32-bit words
    int localWordSize = 1;     // element size of "stack"
    int longestStatement = 14; // words
    int maxPrintVars = 4;
    int maxParams = 6;
    int taskCount = 0;
    bool hasUserArea = false;
    uint32_t userFirst = 0, userLast = 0; // "USER_VAR_ARRAY", in its address units
    std::vector<XnrVariable> variables;   // sorted by name
    const XnrVariable* findVariable(std::string_view name) const;
    // A user variable (flags bit 7) that a statement names loses its
    // "not referenced" bit 0; false when the name is unknown.
    bool markVariableReferenced(std::string_view name);

    // ---- the image ---------------------------------------------------------------------
    std::vector<uint32_t> code; // the KslCodeImage, room for the limit and some
    int codeIndex = KslCodeStart;
    int statementStart = KslCodeStart;
    std::array<uint32_t, KslTaskCount> taskTable{};
    std::vector<UDEBUGINFO> debugRecords;
    bool listingOn = false;
    std::string listing;
    void emit(uint32_t word);
    // The operand's words: the address word (with `extraBits`) and its index
    // word; a constant's word in an integer or float operation.
    void emitOperand(const KslOperand& op, bool floatOperation, uint32_t extraBits = 0);
    // Closes the statement: word count bits (version 12 on), listing row,
    // debug record. `internal`: no line and text in the listing.
    void emitStatementInfo(std::string_view text, bool internal = false);
    // Drops the words of a statement that failed.
    // 0, or 28 / 29 reported.
    int defineTask(int task);
    // Stores the task table into the first words.
    void finishImage();

    // ---- labels and jumps ---------------------------------------------------------------
    std::vector<KslLabelRecord> mainLabels, mainJumps, procLabels, procJumps;
    // Enters a label of the current scope at the current index: 0, 20, 22, 70.
    int defineLabel(std::string_view name);
    // goto (0x80), call (0x84) and the like: the word, with a jump record.
    // `mainTable`: "run" and "intrpmake" always use the main program's table.
    void emitJump(uint32_t opcode, std::string_view label, bool mainTable = false);
    // Resolves the jumps of the main program or of the procedure just ended.
    void resolveJumps(bool procedureScope);
    // Ors a relative offset into bits 8 and up of word `at`.
    void patchOffset(int at, int offset);

    // ---- blocks ---------------------------------------------------------------------------
    struct Block {
        int kind = 0; // 0 if, 1 else, 2 while, 3 loop, 4 procedure
        int fix = 0;  // the word to fix
        int extra = 0;
        int hidden = -1; // a hidden local's frame index
    };
    std::vector<Block> blocks;
    void openIf();   // after the condition words: 0x90
    void openElse(); // 0x80; fixes the if
    void openWhile(int conditionStart);
    // loop (x) do: the counter is a hidden "__loop" local.
    void openLoop(const KslOperand& count);
    int endBlock(); // 0, or 44 reported

    // ---- conditions -------------------------------------------------------------------------
    // A comparison term: first word, b's words, a's words. join: 0, '&' or '|'.
    void emitCompare(KslCompareOp op, const KslOperand& a, const KslOperand& b, char join = 0);
    // A state term ('~' negates).
    void emitStateTerm(uint32_t stateNumber, bool negated, char join = 0);
    // The number of state `s` of `ofSlave` as the compiled slave sees it.
    uint32_t stateNumber(int ofSlave, uint32_t s) const;

    // ---- assignments and functions -------------------------------------------------------------
    // d = a (op) b; b absent for copy, read and negation. 0 or the code reported.
    int emitAssignment(uint32_t opcode, const KslOperand& d, const KslOperand& a,
                       const KslOperand* b = nullptr);
    // d = f(args...): 0 or the code reported (520, 516, 517).
    int emitFunction(std::string_view name, const KslOperand& d, const std::vector<KslOperand>& args,
                     bool destinationOfOtherSlave = false);

    // ---- statements of one or a few words ------------------------------------------------
    // wait (0x5C), sleep (0x64), kill (0x68), closelink (0xCC), loop counts:
    // bit 1 for a constant; a variable gets bit 29 except for closelink.
    void emitOperandStatement(uint32_t opcode, const KslOperand& op);
    // setoff (0), toggle (1), seton (2) of state s, or of the state a variable holds.
    void emitSetState(int kind, uint32_t s);
    void emitSetStateOf(int kind, const KslOperand& v);
    // d++ / d-- (and d = d + 1, d = d - 1): 0, or 432 for a float.
    int emitIncrement(const KslOperand& d, bool decrement);
    // d = {c1, ..., cn} and d = "text" (four characters a word, the first in
    // bits 0-7, or in bits 24-31 when the text begins with '', which is not stored).
    void emitConstantArray(const KslOperand& d, const std::vector<KslOperand>& values);
    void emitText(const KslOperand& d, std::string_view text);
    // state = condition (after the condition words); with '<' v '>'.
    void emitStateAssign(uint32_t s);
    void emitStateAssignOf(const KslOperand& v);
    // d = sttovar condition (after the condition words): 0, or 523 below version 8.
    int emitStateToVar(const KslOperand& d);
    // A sub-condition in parentheses: the word before it (after '&' or '|';
    // a statement of its own) and the word after its ')'. `t` is the frame
    // index of its hidden "__state" local; join 0 means at the condition's start.
    void emitSubConditionOpen(int t);
    void emitSubConditionClose(int t, char join, bool negated);
    // till (c): the prefix statement, then after the condition words the jump back.
    void emitTillPrefix();
    void emitTillEnd(int conditionStart);
    // run label t / run '<' v '>' t / run n^label t (0, or 350 for an unknown label).
    void emitRun(std::string_view label, const KslOperand& task);
    void emitRunOf(const KslOperand& v, const KslOperand& task);
    int emitRunRemote(int ofSlave, std::string_view label, const KslOperand& task);
    // intrpmake ['~'] s label; intrpoff (0x854), intrpon (0x855), intrpremove (0x954) s,
    // or with '<' v '>' in place of s.
    void emitInterruptMake(uint32_t s, bool inverted, std::string_view label);
    void emitInterrupt(uint32_t opcode, uint32_t s);
    void emitInterruptOf(uint32_t opcode, const KslOperand& v);
    // d = openlink(a, b), master only: 0, 300 or 301.
    int emitOpenLink(const KslOperand& d, const KslOperand& a, const KslOperand& b);

    // ---- messages -----------------------------------------------------------------------------
    std::vector<std::string> messageTable;
    // Index of an equal line, else the line appended; -1 after code 109.
    int printMessageIndex(const std::string& line);
    // load / save a parameter file: 0, or 109.
    int emitLoadSave(bool save, std::string_view name);
    // prints (0xD4), printl (0xD8), retprintl (0x80D8) with its message line and
    // variables (kinds: 0 variable, 1 state number, 2 a variable in '<' '>').
    struct PrintItem {
        int kind = 0;
        KslOperand op;
        uint32_t state = 0;
    };
    int emitPrint(uint32_t opcode, std::string_view format, const std::vector<PrintItem>& items,
                  uint32_t headerA = 0, uint32_t headerB = 0);
    // event / retevent x.
    int emitEvent(bool ret, uint32_t value);

    // ---- user variables -----------------------------------------------------------------------
    // Declares a user variable outside procedures: 0, or 34 / 35 / 36 reported.
    int declareVariable(std::string_view name, KslType type, uint32_t length = 1, bool readOnly = false,
                        bool levelProtected = false, float min = 0, float max = 0);
    uint32_t userW = 0, userH = 0, userIndex = 0;
    uint32_t userWordsUsed() const;

    // ---- procedures and locals ------------------------------------------------------------------
    std::vector<KslProcedureRecord> procedures, calls;
    std::vector<KslLocalRecord> locals, programLocals;
    int frameSize = 0;     // local words in use in the current frame
    int mainFrameSize = 0; // the frame outside procedures (hidden locals)
    // A prototype (no body yet) or a body start: 0, or 400 / 401 reported.
    int declareProcedure(std::string_view name, int params, bool body);
    // The end of a body: 0xE4, its jumps resolved.
    void endProcedure();
    // A parameter or local of the current procedure: 0, or 405 / 406 / 417.
    int declareLocal(std::string_view name, bool isFloat, uint32_t length = 1, bool pointer = false);
    const KslLocalRecord* findLocal(std::string_view name) const;
    // Hidden "__loop_%c" / "__state_%c": its frame index; freed by releaseHidden.
    int takeHidden(char kind);
    void releaseHidden();
    // name(args): 0xE0, descriptor, argument operands; the call is resolved later.
    int emitCall(std::string_view name, const std::vector<KslOperand>& args);
    void resolveCalls();

    void listLine(const std::string& text);
    void writeLogLine(std::string_view text) { writeLog(text); }

    // ---- the statement compiler (ksl_compile.cpp) ---------------------------------------
    // Compiles KslPreprocessedFile of the working directory for the slave
    // loaded by loadSlave: the statement loop, then the jump and call
    // resolution and the task table. `endedNormally` tells whether the loop
    // reached the end of the main file.
    void compileStatements();
    bool endedNormally = false;
    bool fatal = false;          // a stopping error ended the statement loop
    bool failCodeBuffer = false; // fault injection: the code buffer cannot be had (211)
    long totalLines = 0;         // lines read by the statement reader

    // ---- the run's end (ksl_output.cpp, ksl_archive.cpp) --------------------------------
    std::string base;   // last component of the working directory: the outputs' stem
    int mode = 0;       // KslMode of the command line
    long dozip = 0;     // pack the sources into the image
    int imageWords = 0; // words of the image as written (code, then the archive)
    // Lines for the compiler's window (colour as a Windows colour value).
    std::function<void(const std::string&, uint32_t)> windowLine;
    // The local time of the version line; the system clock when empty.
    std::function<std::time_t()> clock;
    // The 7-Zip program: searched on PATH when it holds no '/'.
    std::string sevenZip = "7z";
    long sevenZipTimeoutMs = 5000;

    std::string outputPath(std::string_view extension) const; // "<workDir>/<base>.<ext>"
    // A red window line for an output that could not be written, with the
    // reason of the last error: the full disk or the missing right says what
    // to do about it, the name alone does not.
    void showWriteFailure(const std::string& path) const;
    // "<base>.fst"; false (and one error) when it cannot be written.
    bool writeSourceList();
    // 0 equal ... 5 previous image unreadable (CompileCompareResult).
    int compareOutput() const;
    // The checksum and size of the image as the version line gives them.
    uint32_t imageChecksum() const;
    std::string versionLine() const;
    void writeUserTables(const std::string& version);
    void writeCodeImage(const std::string& version);
    void writeDebugFile();
    void writeReport();
    // Appends the packed sources to the image when asked (never an error).
    void packSources();

  protected:
    void writeLog(std::string_view text);
    int& frame() { return inProcedure ? frameSize : mainFrameSize; }

  private:
    struct PreprocessRun;
    void writeReportHeaders(bool ownPrefix);
    plat::RawFile log_;
    int logWriteError_ = 0; // the first failed write of the log (errno)
    int reportedFile_ = 0;
    bool reportedInProcedure_ = false;
    std::string reportedProcedure_;
    TOKEN1 ppTokens_;
};

// "!!!! Fail to write to file <path> (<reason of `error`>)".
std::string kslWriteFailureText(const std::string& path, int error);

// The text of message `code` with its arguments substituted in order ("%s",
// "%d", "%ld", "%c"); `noLinePrefix` and `crlf` say how its log line is built.
struct KslMessageForm {
    const char* format = nullptr; // null for an unknown code
    bool noLinePrefix = false;
    bool crlf = true;
};
KslMessageForm kslMessageForm(int code);
std::string kslFormatMessage(std::string_view format, const std::vector<std::string>& args);
