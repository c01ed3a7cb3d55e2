#pragma once
// The compiler's command line and its modes, as its callers write it and the
// compiler reads it. Headless.
#include <string>
#include <string_view>
#include <vector>

// Modes; a negative mode closes the compiler when it found no error.
enum KslcMode : int {
    KslcCompile = 0,
    KslcCompileListing = 1,
    KslcCompareAsk = 2,     // compare and ask whether to compile (and load)
    KslcAskLoadChanged = 3, // ask whether to load when the code changed
    KslcSilentCheck = 4,
    KslcCompareQuiet = 5, // compare without a question
};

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
