#pragma once
// The controller-language compiler ("kslc") as the other programs see it: its
// command line, its modes, the thread messages it sends to its caller and the
// debug-record file it writes. Headless.
//
// kslc_core implements these (kslc/core/ksl_command_line.cpp).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/program_start.h"

constexpr const char* KslcProgram = "kslc";

// Modes; a negative mode closes the compiler when it found no error.
enum KslcMode : int {
    KslcCompile = 0,
    KslcCompileListing = 1,
    KslcCompareAsk = 2,     // compare and ask whether to compile (and load)
    KslcAskLoadChanged = 3, // ask whether to load when the code changed
    KslcSilentCheck = 4,
    KslcCompareQuiet = 5, // compare without a question
};

// Thread messages of the compiler to the thread it was given.
enum : uint32_t {
    SourceLineMessage = 2024,  // show a source line
    CompileLoadMessage = 2040, // wParam mode, lParam slave: load, no errors
    CompileDoneMessage = 2041, // a run has ended
};
// The compiler closes on this thread message.
constexpr uint32_t KslcCloseMessage = ChildCloseMessage;

// The command line: program, main source, mode, database directory, database
// file, thread id (0: nobody is told), pack flag, slave. Texts between two "*"
// may hold blanks.
constexpr const char* KslcCommandLineFormat = "%s *%s* %ld *%s* *%s* %ld %ld %ld";
struct KslcCommandLine {
    std::string mainSource;
    long mode = KslcCompile;
    std::string dbDir;
    std::string dbFile;
    long threadId = 0;
    long pack = 0;
    long slave = 0;
};
// The line that starts the compiler, KslcCommandLineFormat with `program`.
std::string formatKslcCommandLine(const std::string& program, const KslcCommandLine& line);
// Reads the line the compiler was given (the program's name not included):
// the starred form above, or, when it does not begin with '*', the plain form
// "main mode dbDir dbFile threadId pack slave" separated by blanks. Missing
// tails keep their defaults; a missing closing '*' or an unreadable number
// ends the reading. False for an empty line.
bool parseKslcCommandLine(std::string_view text, KslcCommandLine& out);
// The argument vector that carries a command line: split at blanks outside
// '*' pairs, the stars kept; joinKslcArguments gives the line back from
// argv[1] on.
std::vector<std::string> splitKslcArguments(const std::string& commandLine);
std::string joinKslcArguments(int argc, const char* const* argv);

// The debug-record file: the slave's program base path + "." + "dbg"; a u32
// record count, then that many 16-byte records sorted by their first word
// (the code address).
constexpr const char* UdebugInfoExtension = "dbg";
constexpr size_t UdebugInfoRecordBytes = 16;
struct UDEBUGINFO {
    uint32_t codeAddress = 0;
    uint32_t words[3] = {};
};
