// The preprocessor, against source trees with their expected outputs
// (tests/fixtures/ksl_pp), and at each of its limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ksl_test_files.h"
#include "kslc/core/comfile.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The tests lay out a source tree in a temporary directory, preprocess its main.ksl there and
// compare the return code, the log and kslsource.tmp with what is expected. ppRun does the run and
// reads both files back into a PpResult. Expected texts are kept with LF and <DIR>, so ppCrlf and
// ppReplaceAll first bring them to CR LF and the real directory. The limit tests build their
// sources in code, one just inside each limit and one just past it. The test of define values
// keeps its own COMFILE, as it looks into the define records after the run.
void ppWrite(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Puts a CR before each LF without looking for one already there, so the input must have plain LF
// endings: "a\r\n" would become "a\r\r\n".
std::string ppCrlf(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

// The search goes on behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty: it would be found at each step and the loop would not
// end.
std::string ppReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
    return text;
}

struct PpResult {
    int rc = -1;
    std::string tmp;
    std::string log;
    // A copy, as the COMFILE that owns the list is gone when ppRun returns.
    std::vector<std::string> files;
};

PpResult ppRun(const std::string& dir) {
    COMFILE c(dir, "main.ksl");
    c.openLog(dir + "/t.log");
    PpResult r;
    r.rc = c.preprocess();
    // Closed before the log is read back below, so that the read sees all of it.
    c.closeLog();
    r.tmp = kslReadFile(dir + "/kslsource.tmp");
    r.log = kslReadFile(dir + "/t.log");
    r.files = c.sourceFiles;
    return r;
}

// Copies a fixture tree without its expected outputs; sources with CR LF when asked.
void ppCopyTree(const fs::path& from, const fs::path& to, bool crlf) {
    for (const auto& e : fs::recursive_directory_iterator(from)) {
        // rfind with position 0 tests for a leading "expected". A fixture source must therefore
        // not begin with that word, in subdirectories either, or it is left out of the copy.
        if (!e.is_regular_file() || e.path().filename().string().rfind("expected", 0) == 0) continue;
        const std::string text = kslReadFile(e.path());
        // The relative path keeps subdirectories, so sub/a.ksl lands in sub/ again and includes
        // with a path still resolve. ppWrite creates the directories on the way.
        ppWrite(to / fs::relative(e.path(), from), crlf ? ppCrlf(text) : text);
    }
}

} // namespace

TEST(KslPreprocess, FixtureTrees) {
    const fs::path root = fs::path(KESTRA_TEST_FIXTURES) / "ksl_pp";
    const char* cases[] = {"plain",  "false_include", "elif",         "comment",      "macro",
                           "nested", "twice",         "continuation", "error_include"};
    for (const char* name : cases) {
        // Each tree runs with both line endings against the same expected files, so the ending of
        // the source must not show in the output.
        for (bool crlf : {false, true}) {
            SCOPED_TRACE(std::string(name) + (crlf ? " CR LF" : " LF"));
            test::TempDir dir;
            ppCopyTree(root / name, dir.path(), crlf);
            const PpResult r = ppRun(dir.path());
            // An expected.log in the tree marks a run that must fail with 1 and write exactly that
            // log. Without one the run must return 0 and leave the log empty.
            const bool hasLog = fs::exists(root / name / "expected.log");
            EXPECT_EQ(r.rc, hasLog ? 1 : 0);
            // Compared for failing trees too: what was written before the error is part of the
            // expectation.
            EXPECT_EQ(r.tmp, ppCrlf(kslReadFile(root / name / "expected.tmp")));
            const std::string log =
                hasLog ? ppCrlf(ppReplaceAll(kslReadFile(root / name / "expected.log"), "<DIR>", dir.path()))
                       : "";
            EXPECT_EQ(r.log, log);
        }
    }
}

TEST(KslPreprocess, SourceFileListNumbersEveryOpening) {
    const fs::path root = fs::path(KESTRA_TEST_FIXTURES) / "ksl_pp";
    struct Case {
        const char* tree;
        std::vector<std::string> files;
    };
    // A file has one entry per opening, in the order of opening: t.ksl, included twice, is listed
    // twice. sub/b.ksl and b.ksl are different files.
    const Case cases[] = {
        {"nested", {"main.ksl", "sub/a.ksl", "sub/b.ksl", "c.ksl", "b.ksl"}},
        {"twice", {"main.ksl", "t.ksl", "t.ksl"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.tree);
        test::TempDir dir;
        ppCopyTree(root / k.tree, dir.path(), false);
        const PpResult r = ppRun(dir.path());
        // Ends the test on a different length, as the loop below indexes both lists.
        ASSERT_EQ(r.files.size(), k.files.size());
        for (size_t i = 0; i < k.files.size(); ++i)
            EXPECT_EQ(r.files[i], dir.path() + "/" + k.files[i]);
    }
}

TEST(KslPreprocess, ErrorLines) {
    struct Case {
        const char* source;
        const char* log; // <DIR> stands for the directory
    };
    const Case cases[] = {
        {"#ifdef X\nx = 1\n", "@@00End of file before closed #ifdef, #ifndef"},
        {"#endif\n", "@@00LINE 1 :Misplaced #endif"},
        {"#ifdef A\n#else\n#else\n#endif\n", "@@00LINE 3 :Misplaced #else"},
        {"\n#ifdef\n", "@@00LINE 2 :Missing argument in #ifdef or #ifndef"},
        {"#undef\n", "@@00LINE 1 :Missing argument in #undef"},
        {"#include\n", "@@00LINE 1 :missing file name"},
        {"#include x.ksl\n", "@@00LINE 1 :Missing \" in the start "},
        {"#include \"x.ksl\n", "@@00LINE 1 :Missing \" in the end"},
        {"#include \"nothere.ksl\"\n", "@@00LINE 1 :Fail to open file: nothere.ksl"},
        {"#define X\n", "@@00LINE 1 :missing define string"},
        {"#define X 1\n#define X 2\n", "@@00LINE 2 :'X' already defined"},
        {"#define X 1 \\\n", "@@00End of file before macro end"},
        {"#define M(a b) a\n", "@@00LINE 1 :Macro expected ')' or ','"},
        {"#define M(a, b\n", "@@00LINE 1 :Macro not close with ')'"},
        {"#define M(a) ;\nx = M 1\n", "@@00LINE 2 :Expected '(' when call macro"},
        {"#define M(a) a\nx = M((1,2))\n", "@@00LINE 2 :Not close ')' in macro parmeter"},
        {"#define M(a) a\nx = M(1\n", "@@00LINE 2 :Not found ')' in call macro"},
        {"#define M(a) a\nx = M(1,2)\n", "@@00LINE 2 :Too mach par in call macro"},
        {"#define M(a,b) a\nx = M(1)\n", "@@00LINE 2 :Too less par in call macro"},
        {"#define M(a,b) a\nx = M(1,)\n", "@@00LINE 2 :Empty parameter in call macro"},
        {"#define M(a) #1\nx = M(1)\n", "@@00LINE 2 :Fail to detect macro parameter"},
        {"#define M(a) \"x\n", "@@00LINE 1 :Macro Syntax error"},
        {"x = 1 /* open\n", "@@00End of file before closing comment"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.source);
        test::TempDir dir;
        ppWrite(dir.file("main.ksl"), k.source);
        const PpResult r = ppRun(dir.path());
        EXPECT_EQ(r.rc, 1);
        // The whole log is compared, so a second message after the first error would fail the
        // case, and so would any change in a message's wording.
        EXPECT_EQ(r.log, "!!!PREPROC:  File: " + dir.path() + "/main.ksl\r\n" + k.log + "\r\n");
    }
}

TEST(KslPreprocess, MissingMainSource) {
    test::TempDir dir;
    const PpResult r = ppRun(dir.path());
    EXPECT_EQ(r.rc, 1);
    // Nothing was written to the directory. Here the header names main.ksl without its directory,
    // unlike the errors inside an opened file.
    EXPECT_EQ(r.log, "!!!PREPROC:  File: main.ksl\r\n@@00Fail to open input file: main.ksl\r\n");
}

namespace {

// Sources that stay just within a limit (over = false) or pass it by one.
struct PpLimitCase {
    const char* name;
    // Returns the text of main.ksl; it may also write further files into `dir`, as ppIncludeChain
    // does.
    std::string (*build)(const std::string& dir, bool over);
    std::string log; // the error of the over side; <DIR> stands for the directory
};

std::string ppIncludeChain(const std::string& dir, bool over) {
    // main and 19 nested includes fill the file stack.
    const int depth = over ? 20 : 19;
    std::string main = "#include \"i1.ksl\"\n";
    for (int i = 1; i <= depth; ++i)
        ppWrite(dir + "/i" + std::to_string(i) + ".ksl",
                i < depth ? "#include \"i" + std::to_string(i + 1) + ".ksl\"\n" : "x = 1\n");
    return main;
}

std::string ppIfdefNest(const std::string&, bool over) {
    const int depth = over ? 30 : 29;
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "#ifndef A\n";
    for (int i = 0; i < depth; ++i)
        s += "#endif\n";
    return s;
}

std::string ppManyDefines(const std::string&, bool over) {
    std::string s;
    for (int i = 0; i < (over ? 1001 : 1000); ++i)
        s += "#define D" + std::to_string(i) + " 1\n";
    return s;
}

std::string ppManyParams(const std::string&, bool over) {
    std::string s = "#define P(";
    for (int i = 0; i < (over ? 21 : 20); ++i)
        s += (i ? ",a" : "a") + std::to_string(i);
    return s + ") a0\n";
}

std::string ppManyPasses(const std::string&, bool over) {
    const int n = over ? 101 : 100;
    std::string s;
    for (int i = 0; i + 1 < n; ++i)
        s += "#define E" + std::to_string(i) + " E" + std::to_string(i + 1) + "\n";
    s += "#define E" + std::to_string(n - 1) + " 1\n";
    return s + "x = E0\n";
}

} // namespace

TEST(KslPreprocess, Limits) {
    const PpLimitCase cases[] = {
        {"files", ppIncludeChain,
         "!!!PREPROC:  File: <DIR>/i19.ksl\r\n@@19LINE 1 :Too mach include lavel nesting\r\n"},
        {"levels", ppIfdefNest,
         "!!!PREPROC:  File: <DIR>/main.ksl\r\n@@00LINE 30 :To mach ifdef lavel, limit=30\r\n"},
        {"defines", ppManyDefines,
         "!!!PREPROC:  File: <DIR>/main.ksl\r\n@@00LINE 1001 :Too mach define, limit=1000\r\n"},
        {"params", ppManyParams,
         "!!!PREPROC:  File: <DIR>/main.ksl\r\n@@00LINE 1 :Not alowed more the 20 par in macro\r\n"},
        {"passes", ppManyPasses,
         "!!!PREPROC:  File: <DIR>/main.ksl\r\n@@00LINE 102 :To mach nesing  define, limit=100\r\n"},
    };
    for (const auto& k : cases) {
        for (bool over : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (over ? " over" : " within"));
            test::TempDir dir;
            // The builder runs first and puts its include files beside main.ksl.
            ppWrite(dir.file("main.ksl"), k.build(dir.path(), over));
            const PpResult r = ppRun(dir.path());
            EXPECT_EQ(r.rc, over ? 1 : 0);
            EXPECT_EQ(r.log, over ? ppReplaceAll(k.log, "<DIR>", dir.path()) : "");
        }
    }
    // Within the pass limit the chain resolves completely.
    test::TempDir dir;
    ppWrite(dir.file("main.ksl"), ppManyPasses(dir.path(), false));
    const PpResult r = ppRun(dir.path());
    // The source line has no semicolon; the preprocessor's output ends the statement with one. The
    // line breaks on both sides make sure the match is a whole line.
    EXPECT_NE(r.tmp.find("\r\nx = 1;\r\n"), std::string::npos);
}

TEST(KslPreprocess, PlainValuesOfDefines) {
    test::TempDir dir;
    ppWrite(dir.file("main.ksl"),
            "#define A 5\n#define B -x;\n#define C a+b\n#define D(p) p\n#define E - 7 ;\n#define F \"s\"\n");
    COMFILE c(dir.path(), "main.ksl");
    ASSERT_EQ(c.preprocess(), 0);
    struct Case {
        const char* name;
        const char* text;
        const char* plain;
    };
    // `plain` is filled for a single value with an optional minus sign, without the closing
    // semicolon: "- 7 ;" is stored as "-7;" and gives "-7". It stays empty for the expression a+b,
    // the string and the macro with a parameter. In a macro body the first parameter is stored as
    // #0.
    const Case cases[] = {{"A", "5", "5"}, {"B", "-x;", "-x"}, {"C", "a+b", ""},
                          {"D", "#0", ""}, {"E", "-7;", "-7"}, {"F", "\"s\"", ""}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const KslDefineRecord* d = c.findDefine(k.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->text, k.text);
        EXPECT_EQ(d->plain, k.plain);
    }
}
