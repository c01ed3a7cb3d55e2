// Compile speed of kslc: a generated program of about 100,000 lines in eleven
// files (includes, declarations, macros, comments; about one line in ten
// emits code, sized to fit the slave's code space) compiled in process. The
// preprocessor alone runs on the same program in the same run, as the
// reference. Goal: at least 100,000 lines/s for the whole compile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_stats.h"
#include "comm/load_kind_table.h"
#include "kslc/core/comfile.h"
#include "kslc/core/ksl_run.h"
#include "platform/sys/user_prompt.h"
#include "tests/fixtures/ksl_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

struct BenchHost : KslRunHost {
    void line(const std::string&, uint32_t) override {}
    bool ask(const std::string&, const std::string&) override { return false; }
    void inform(const std::string&, const std::string&) override {}
};

// Writes the program; returns its line count.
long benchWriteProgram(const std::string& work, int parts, int linesPerPart, int codeLinesPerPart) {
    std::filesystem::create_directories(work + "/inc");
    long lines = 0;
    std::ofstream main(work + "/main.ksl", std::ios::binary);
    main << "// generated program of the compile benchmark\r\n#define STEP 3\r\n#define LIMIT "
            "STEP\r\n#task/0\r\n";
    lines += 4;
    for (int p = 0; p < parts; ++p) {
        main << "#include \"inc/part" << p << ".ksl\"\r\n";
        ++lines;
        std::ofstream f(work + "/inc/part" + std::to_string(p) + ".ksl", std::ios::binary);
        int code = 0;
        int line = 0;
        int proc = 0;
        while (line < linesPerPart) {
            f << "proc p" << p << "_" << proc++ << "(long a) do\r\n#long l1, l2;\r\n";
            line += 2;
            for (int k = 0; k < 250 && line < linesPerPart - 1; ++k) {
                if (k % 10 == 0 && code < codeLinesPerPart) {
                    // One statement in ten makes code: mostly one word, every fifth four.
                    if (code % 10 == 0)
                        f << "  l1 = l2 + LIMIT;   // four words\r\n";
                    else if (code % 5 == 0)
                        f << "  l2 = a + STEP;\r\n";
                    else
                        f << "  lock;\r\n";
                    ++code;
                } else if (k % 10 == 3) {
                    f << "/* a block comment\r\n   over two lines */\r\n";
                    ++line;
                } else if (k % 10 == 5) {
                    f << "#ifdef NOT_DEFINED\r\n";
                } else if (k % 10 == 6) {
                    f << "#endif\r\n";
                } else {
                    f << "// comment line " << k << " of procedure " << proc << "\r\n";
                }
                ++line;
            }
            f << "end;\r\n";
            ++line;
        }
        lines += line;
    }
    main << "halt;\r\n";
    return lines + 1;
}

struct KslcTimes {
    double compile = 1e9, pre = 1e9; // the best of the rounds, seconds
    int errors = 0;
};

// `rounds` times: the preprocessor alone, then the whole compile; stops at
// the first compile with errors (and prints its messages).
KslcTimes kslcRounds(const std::string& work, const XnrDataBase& db, int rounds) {
    KslcTimes t;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        COMFILE pre(work, "main.ksl");
        pre.openLog(work + "/pre.log");
        const int preErrors = pre.preprocess();
        t.pre = std::min(t.pre, std::chrono::duration<double>(Clock::now() - t0).count());
        if (preErrors) t.errors = preErrors;

        BenchHost host;
        KslRunRequest request;
        request.workDir = work;
        request.mainSource = "main.ksl";
        auto t1 = Clock::now();
        const KslRunResult result = kslRunCompile(request, db, host);
        t.compile = std::min(t.compile, std::chrono::duration<double>(Clock::now() - t1).count());
        t.errors += result.errors;
        if (result.errors > 0) {
            std::ifstream log(work + "/prog.log");
            for (std::string l; std::getline(log, l);)
                if (l.rfind("@", 0) == 0) std::printf("  %s\n", l.c_str());
            break;
        }
    }
    return t;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    plat::StderrPrompt prompt;
    plat::setUserPrompt(&prompt);
    char tmpl[] = "/tmp/kslc-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;
    XnrDataBase db(kslfix::writeKslDb(dir, 19));
    const std::string work = dir + "/prog";

    const LoadKindRow* row = loadKindRow(NormalCoreTypeExample, LoadKindKsl);
    const long codeLimit = row ? static_cast<long>((row->end - row->start) / 2) : 0;
    const int parts = 10, linesPerPart = 10000;
    // Code lines average 1.6 words; each procedure's end adds one.
    const int codeLines =
        static_cast<int>(std::min<long>(linesPerPart / 10, (codeLimit - 64 - 200 - 20) * 5 / 8 / parts));
    const long lines = benchWriteProgram(work, parts, linesPerPart, codeLines);
    const KslcTimes t = kslcRounds(work, db, rounds);
    std::printf("kslc_bench: %ld lines in %d files, %d code lines (code space %ld words), errors %d\n", lines,
                parts + 1, codeLines * parts, codeLimit, t.errors);
    std::printf("  preprocessor alone: %.3f s, %.0f lines/s\n", t.pre, lines / t.pre);
    std::printf("  whole compile:      %.3f s, %.0f lines/s\n", t.compile, lines / t.compile);
    std::printf("  ratio whole compile / preprocessor: %.2f\n", t.compile / t.pre);
    std::filesystem::remove_all(dir);
    // A program that does not compile measured a compile that stopped early.
    if (t.errors != 0) return 1;
    BenchVerdict verdict;
    verdict.check(lines / t.compile >= 100000, "whole compile at least 100000 lines/s (%.0f lines/s)",
                  lines / t.compile);
    return verdict.exitCode();
}
