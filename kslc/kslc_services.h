#pragma once
// The controller-language compiler ("kslc") as the other programs see it: its
// command line, its modes, the thread messages it sends to its caller and the
// debug-record file it writes. Headless.
//
// kslc_stub.cpp stands in for the compiler's own library until it exists; it
// only formats the command line.
#include <cstddef>
#include <cstdint>
#include <string>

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

// The debug-record file: the slave's program base path + "." + "dbg"; a u32
// record count, then that many 16-byte records sorted by their first word
// (the code address).
constexpr const char* UdebugInfoExtension = "dbg";
constexpr size_t UdebugInfoRecordBytes = 16;
struct UDEBUGINFO {
    uint32_t codeAddress = 0;
    uint32_t words[3] = {};
};
