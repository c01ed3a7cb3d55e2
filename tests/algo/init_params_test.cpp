// Parameters into the init program: the rewrite on fixture sources, and the
// whole command on a compiled diagram.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "algo/core/init_params.h"
#include "block_lib_support.h"
#include "firmware/core/init_source.h"
#include "tests/support/temp_dir.h"

namespace {

// Binary mode keeps carriage returns, so the tests can compare line ends exactly. A file that
// can't be opened reads as an empty string.
std::string initParamsRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The stream is a temporary, so the file is flushed and closed
// before the next statement reads it.
void initParamsWrite(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The rewrite with a variable table of a few names and a pane that keeps its lines.
struct InitRewriteBench {
    // The first flag marks a controller variable, the second an algorithm variable, and the number
    // is the count of values: ax1_arr has three, so its valid indices are 0 to 2.
    std::map<std::string, InitVarInfo> table{
        {"ax1_kp", {false, true, 1}}, {"ax1_arr", {false, true, 3}}, {"ax1_pos", {true, false, 1}}};
    std::vector<std::string> pane;
    std::string failed;

    // Takes the list by value, so flags cleared during one run don't leak into the caller's list
    // for the next. A read failure returns before the rewrite and leaves the failed path as it
    // was. The pane is not cleared between runs of one bench.
    int run(const std::string& path, std::vector<InitParamEntry> list, const InitWriter& write = {}) {
        std::vector<InitSourceLine> lines;
        if (const int rc = readInitSource(path, lines); rc != 0) return rc;
        // A name missing from the table gives a default record, which the rewrite takes as a
        // variable that does not exist.
        InitVarQuery query = [this](const std::string& name) {
            auto it = table.find(name);
            return it != table.end() ? it->second : InitVarInfo{};
        };
        // Pads the current line with spaces up to the column before adding the text. The maximum
        // keeps a longer line from being cut: column 30 after the six characters of ax1_kp adds 24
        // spaces.
        InitPrinter print = [this](const std::string& text, int column, uint32_t, bool newLine) {
            if (newLine || pane.empty()) pane.emplace_back();
            pane.back().resize(
                static_cast<size_t>(std::max<int>(column, static_cast<int>(pane.back().size()))), ' ');
            pane.back() += text;
        };
        return rewriteInitSource(path, lines, list, "ax1_", query, print, failed, write);
    }
    // Matches a whole pane line, padding included, so a message in the wrong column is not found.
    bool shows(const std::string& line) const {
        return std::find(pane.begin(), pane.end(), line) != pane.end();
    }
};

std::vector<InitParamEntry> initParamsList() {
    return {{"ax1_arr[00]", 1.5f, true}, {"ax1_kp", 2.0f, true}, {"ax1_ki", 1e-7f, true}};
}

} // namespace

TEST(InitParams, RewriteKeepsRemovesAddsAndIsStable) {
    test::TempDir dir;
    const std::string path = dir.file("init.ksl");
    // 300 characters in all, well past the 128 that are classified, to show that a long line is
    // still copied whole.
    const std::string longLine = "// " + std::string(297, 'x');
    initParamsWrite(path, "#include \"defs.h\"\r\n" + longLine + "\r\n" +
                              "ax1_kp = 7;\r\n"     // a listed parameter: kept as it is
                              "ax1_gone = 1;\r\n"   // no such algorithm variable
                              "ax1_arr[3] = 0;\r\n" // past the array's three values
                              "ax1_arr[2]=4;\r\n"   // inside it: stays
                              "ax1_pos = 10;\r\n"   // a controller variable: stays
                              "general = 3;");      // not of the axis; no line end
    std::vector<InitParamEntry> list = initParamsList();
    // By name the order becomes ax1_arr[00], ax1_ki, ax1_kp; the helper returns the last two the
    // other way round.
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.name < b.name; });
    InitRewriteBench b;
    ASSERT_EQ(b.run(path, list), 0);
    const std::string once = initParamsRead(path);
    // Unrelated lines come first, then the section comment, the axis variables, the parameters
    // already present and last the added ones. So ax1_kp moves below ax1_pos but keeps its 7
    // instead of the listed 2. The unfinished last line gains a line end, and added names are
    // padded to 30 characters.
    EXPECT_EQ(once,
              "#include \"defs.h\"\r\n" + longLine + "\r\ngeneral = 3;\r\n// --- ax1_ variables ---\r\n" +
                  "ax1_arr[2]=4;\r\nax1_pos = 10;\r\nax1_kp = 7;\r\n" +
                  "ax1_arr[00]                   = 1.5;\r\n" + "ax1_ki                        = 1e-7;\r\n");
    // The removed line is 13 characters long, so 17 spaces bring the reason to column 30.
    EXPECT_TRUE(b.shows("ax1_gone = 1;" + std::string(30 - 13, ' ') + "Remove, not exist"));
    EXPECT_TRUE(
        b.shows("ax1_arr[3] = 0;" + std::string(30 - 15, ' ') + "Remove, Array size out of range 0...2"));
    EXPECT_TRUE(b.shows("ax1_kp" + std::string(24, ' ') + "Already exist"));
    EXPECT_TRUE(b.shows("ax1_ki" + std::string(24, ' ') + "Add new"));
    EXPECT_TRUE(b.shows("Backup: copy " + path + " to " + dir.file("init.bks")));
    // The include line has 17 characters; the eighteenth is its carriage return, so the backup
    // kept the line ends too.
    EXPECT_EQ(initParamsRead(dir.file("init.bks")).substr(0, 18), "#include \"defs.h\"\r");

    // A second run adds nothing and keeps one section comment.
    InitRewriteBench again;
    // A fresh bench starts with an empty pane, so messages of the first run can't satisfy the
    // checks. The list still asks for ax1_ki, but the file now holds it.
    ASSERT_EQ(again.run(path, list), 0);
    EXPECT_EQ(initParamsRead(path), once);
    EXPECT_TRUE(again.shows("ax1_ki" + std::string(24, ' ') + "Already exist"));
    EXPECT_FALSE(again.shows("ax1_ki" + std::string(24, ' ') + "Add new"));
}

TEST(InitParams, FailuresLeaveTheSourceAndReportTheirStatus) {
    test::TempDir dir;
    const std::string path = dir.file("init.ksl");
    initParamsWrite(path, "ax1_gone = 1;\n");
    InitRewriteBench b;
    // A failed write leaves the source as it was, and the backup.
    EXPECT_EQ(b.run(path, initParamsList(), [](const std::string&, const std::string&) { return false; }),
              InitStatusOpenFail);
    // The failed path names the file that caused the status: the source here, the backup in the
    // next case.
    EXPECT_EQ(b.failed, path);
    EXPECT_EQ(initParamsRead(path), "ax1_gone = 1;\n");
    EXPECT_EQ(initParamsRead(dir.file("init.bks")), "ax1_gone = 1;\n");
    // No backup possible (a directory in its place): nothing written.
    std::filesystem::remove(dir.file("init.bks"));
    // The file left by the first run had to go first, because a directory can't be created over
    // it.
    std::filesystem::create_directory(dir.file("init.bks"));
    EXPECT_EQ(b.run(path, initParamsList()), InitStatusBackupFail);
    EXPECT_EQ(b.failed, dir.file("init.bks"));
    EXPECT_EQ(initParamsRead(path), "ax1_gone = 1;\n");
    // Unreadable and too long sources.
    EXPECT_EQ(b.run(dir.file("absent.ksl"), initParamsList()), InitStatusReadFail);
    // One line more than the limit, so the source is refused while being read and the rewrite
    // never starts.
    std::string many;
    for (int i = 0; i < InitSourceLineLimit + 1; ++i)
        many += "x\n";
    initParamsWrite(path, many);
    EXPECT_EQ(b.run(path, initParamsList()), InitStatusTooManyLines);
    EXPECT_EQ(initSourceStatusText(InitStatusTooManyLines, "", 0), "Too mach lines, limit is: 5000");
}

TEST(InitParams, ClassifierCases) {
    // Only ax1_v exists, with two values, so its indices 0 and 1 are in range.
    InitVarQuery query = [](const std::string& name) {
        return name == "ax1_v" ? InitVarInfo{false, true, 2} : InitVarInfo{};
    };
    struct Case {
        const char* line;
        InitLineMark mark;
        bool listed; // the listed entry lost its add flag
    };
    // Leading blanks and tabs are skipped before the name. An old section comment is removed
    // because the rewrite writes its own. Index -1 is out of range like one past the end, and a
    // line starting with another word, such as a declaration, is left alone even if it holds an
    // axis name.
    for (const Case& k :
         {Case{"// --- ax1_ variables ---", InitRemovedLine, false}, Case{"  ax1_p=1;", InitParamLine, true},
          Case{"\tax1_v[1] = 2;", InitAxisLine, false}, Case{"ax1_v[-1] = 2;", InitRemovedLine, false},
          Case{"ax1_w = 2;", InitRemovedLine, false}, Case{"int ax1_w;", InitUnrelated, false},
          Case{"", InitUnrelated, false}, Case{"=", InitUnrelated, false}}) {
        SCOPED_TRACE(k.line);
        // Built anew for each case, since classifying a listed parameter changes its entry.
        std::vector<InitParamEntry> list{{"ax1_p", 1, true}};
        std::string note;
        EXPECT_EQ(classifyInitLine(k.line, "ax1_", list, query, note), k.mark);
        // A parameter found in the source loses its add flag, which keeps the rewrite from
        // appending it a second time.
        EXPECT_EQ(list[0].add, !k.listed);
    }
    // Only the first 128 characters are classified.
    std::vector<InitParamEntry> list;
    std::string note;
    // The same kind of assignment is marked for removal in the cases above; here 128 blanks push
    // it out of the part examined.
    EXPECT_EQ(classifyInitLine(std::string(128, ' ') + "ax1_w = 1;", "ax1_", list, query, note),
              InitUnrelated);
    EXPECT_EQ(findParamEntry(list, "a"), -1);
}

TEST(InitParams, CommandOnACompiledDiagram) {
    algotest::CompileBench b;
    auto* rf = static_cast<VSRAT*>(blocklib::addLib(b.d, TypeSrat, 100, 100, "rf"));
    // Order 2 gives three numerator coefficients, which appear below as the indices 00 to 02.
    rf->order = 2;
    rf->numerator = {};
    rf->numerator[0] = 1;
    rf->numerator[1] = 2;
    rf->numerator[2] = 3;
    // The two variables differ in kind: the axis one must reach the init file with its value 4,
    // the general one must stay out.
    algotest::wire(b.d, algotest::addVar(b.d, TypeVar, 20, 100, "in", KindAxis, 4), 0, rf, 0);
    algotest::wire(b.d, algotest::addVar(b.d, TypeVar, 20, 200, "gvar", KindGeneral, 5), 0, rf, 1);
    // The command works on the compile state, so the diagram has to compile first.
    const blocklib::LibCompile built = blocklib::libCompile(b);
    ASSERT_EQ(built.rc, 0) << ::testing::PrintToString(built.messages);
    const std::string path = b.slaveDir() + "init.ksl";
    initParamsWrite(path, "// init\n");
    ASSERT_EQ(addParamsToInitFile(b.cs, b.d, path), 0) << ::testing::PrintToString(b.sink.texts());
    const std::string text = initParamsRead(path);
    // The leading line end proves that the name starts its line. Added lines follow the source's
    // style: plain line ends here, carriage returns as well in the first test.
    EXPECT_NE(text.find("\nax1_rf_N[00]                  = 1;\nax1_rf_N[01]                  = 2;\n"
                        "ax1_rf_N[02]                  = 3;\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nax1_in                        = 4;\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("gvar"), std::string::npos) << text;
    // A 301st entry ends the command with the limit message, the source untouched.
    std::vector<InitParamEntry> full;
    // Fills the list exactly to the limit. Counting from 1000 keeps the names equally long, so
    // they are already in name order, and none matches a diagram parameter.
    for (int i = 0; i < InitParamLimit; ++i)
        full.push_back({"zz" + std::to_string(1000 + i), 0, true});
    // The command above has already gone through this table, so the marks return to zero before
    // the variables are collected again.
    for (VariableRecord& r : b.cs.variableTable)
        r.initMark = 0;
    EXPECT_EQ(collectInitParams(b.cs, b.d, full), -1);
}
