// The DSP tool chain: the family and paths chosen for a core type, and the
// build run against the stand-in tool chain (tests/tools/fake_dsptool): the
// command lines, the working directory, the files judged, skipped and
// deleted, the faults, and the database read again after the sorter.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "algo/core/tool_chain.h"
#include "block_lib_support.h"
#include "comm/comhand.h"
#include "comm/xnr_database.h"

using namespace blocklib;

namespace {

// An in-memory key store for the tests. A key can exist without the wanted value: keyExists is
// then true while readValue returns false, and on either failure the caller's out string stays
// untouched.
struct ChainKeys : ToolKeyStore {
    std::map<std::string, std::map<std::string, std::string>> keys;
    bool keyExists(const std::string& key) const override { return keys.count(key) != 0; }
    bool readValue(const std::string& key, const std::string& name, std::string& out) const override {
        auto k = keys.find(key);
        if (k == keys.end()) return false;
        auto v = k->second.find(name);
        if (v == k->second.end()) return false;
        out = v->second;
        return true;
    }
};

// The directory has no trailing slash; the bench and the expected command lines add "/"
// themselves.
const std::string chainFakeDir = KESTRA_FAKE_DSP_DIR;

// Counts the calls the runner makes and replaces the database reload by a callback. With onReload
// empty a reload is only counted, so the compile state would keep its old database.
struct ChainHost : ToolHost {
    int pauses = 0, resumes = 0, reloads = 0;
    std::function<void()> onReload;
    void pausePolling() override { ++pauses; }
    void resumePolling() override { ++resumes; }
    void reloadDatabase() override {
        ++reloads;
        if (onReload) onReload();
    }
};

// A compile bench whose builds run the stand-in tools.
struct ChainBench {
    // The keys are filled before selectToolChain reads them. The runner was already built on chain
    // by then, so it has to refer to the chain and not copy it; the fault test relies on the same
    // when it changes a row later.
    explicit ChainBench(int coreType = 10) : b(slaveOptions(coreType)) {
        // The sorter is found on the program search path.
        static const bool pathSet = [] {
            const char* old = std::getenv("PATH");
            const std::string path = chainFakeDir + ":" + (old != nullptr ? old : "");
            return setenv("PATH", path.c_str(), 1) == 0;
        }();
        EXPECT_TRUE(pathSet);
        keys.keys["software\\Analog Devices\\VisualDSP++ 5.0"]["Install Path"] = chainFakeDir;
        keys.keys["software\\Analog Devices\\VisualDSP++ 3.5 for 32-Bit Processors"]["Install Path"] =
            chainFakeDir;
        keys.keys["software\\Texas Instruments\\Code Composer Studio 6.0.0"]["Location"] = chainFakeDir;
        chain = selectToolChain(b.db.get(), 0, ToolChainChoice{}, keys);
        b.cs.tools = &runner;
        // The assembler steps take these two files as input from the slave directory. Each
        // temporary stream closes at the end of its statement, so the text is on disk before a
        // build starts.
        for (const char* f : {"kestra.asm", "vars.asm"})
            std::ofstream(b.slaveDir() + f) << "// shared code\n";
        // Loads a new database from the same root, then moves the compile state's pointer to it.
        // Both steps belong together: the assignment destroys the old database, and cs.db would
        // otherwise still point at it. The callback captures this, so a bench must stay where it
        // was built.
        host.onReload = [this] {
            b.db = std::make_unique<XnrDataBase>(b.root);
            b.cs.db = b.db.get();
        };
        // The smallest diagram with an output to look up: variable x feeds an absolute-value block
        // named "ab", whose generated variable is looked up as "ax1_ab".
        wire(b.d, addVar(b.d, TypeVar, 10, 10, "x"), 0, addLib(b.d, TypeAbs, 200, 10, "ab"), 0);
        settle(b.d);
    }
    // Static because it is called in the constructor's initialiser list, before any member exists.
    static algofix::SlaveOptions slaveOptions(int coreType) {
        algofix::SlaveOptions o;
        o.coreType = coreType;
        return o;
    }
    void control(const std::string& text) { std::ofstream(b.slaveDir() + "fake_dsptool.ctl") << text; }
    // The runs the stand-in logged: each its fields (tool, directory, dsplib, arguments).
    std::vector<std::vector<std::string>> runs() const {
        // A log that was never written gives an empty list, which is how a test sees that no tool
        // was started.
        std::vector<std::vector<std::string>> out;
        std::ifstream in(b.slaveDir() + "fake_dsptool.log");
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            std::string f;
            for (char c : line) {
                // The separator ends a field instead of standing between two: "a", 0x1f, "b", 0x1f
                // gives {a, b}, and text after the last separator would be dropped. Blanks and
                // quotes inside an argument therefore survive intact.
                if (c == '\x1f') {
                    fields.push_back(f);
                    f.clear();
                } else {
                    f += c;
                }
            }
            out.push_back(fields);
        }
        return out;
    }
    int build(bool checkChanges = false) { return compile(b.cs, b.d, CompileFull, checkChanges, true, true); }
    bool said(const std::string& text) const {
        for (const std::string& m : b.sink.texts())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(b.slaveDir() + name); }
    // The marker has 16 visible characters plus CR and LF, hence 18. The size must be greater than
    // 18, so a file holding nothing but the marker does not count as spoiled.
    bool keysSpoiled() const {
        const std::string s = readText(b.slaveDir() + "ax1_alg.s");
        return s.size() > 18 && s.compare(s.size() - 18, 18, "//error compiled\r\n") == 0;
    }

    // The order of these members matters: the constructor's initialiser list builds b first, and
    // runner comes last because it is built on chain and host.
    CompileBench b;
    ChainKeys keys;
    ToolChain chain;
    ChainHost host;
    DspToolRunner runner{chain, host};
};

} // namespace

TEST(ToolChain, FamilyAndPathsOfACoreType) {
    ChainKeys keys;
    keys.keys["software\\Analog Devices\\VisualDSP++ 3.5 for 32-Bit Processors"]["Install Path"] = "/opt/v35";
    // This path alone ends in a slash. The expected install paths end in exactly one either way:
    // "/opt/v35" becomes "/opt/v35/", while "/opt/v50/" stays as it is.
    keys.keys["software\\Analog Devices\\VisualDSP++ 5.0"]["Install Path"] = "/opt/v50/";
    keys.keys["software\\Analog Devices\\VisualDSP++ 5.1.2"]["Install Path"] = "/opt/v512";
    keys.keys["software\\Texas Instruments\\Code Composer Studio 6.0.0"]["Location"] = "/opt/ti";
    ChainKeys noValue;
    // The version key is present but lacks "Install Path"; the expected result is an empty install
    // path and bare tool names, the same as with no key at all.
    noValue.keys["software\\Analog Devices\\VisualDSP++ 5.0"]["Other"] = "x";
    const ChainKeys none;
    struct Row {
        const char* name;
        int core;
        const ChainKeys* store;
        ToolChainChoice choice;
        const char* processor;
        const char* kernel;
        const char* install;
        std::array<const char*, ToolRowCount> rows;
    };
    const ToolChainChoice registry;
    // The flag 1 selects the user's directory over the stored one, but only when the version key
    // exists: with the empty store the same choice yields an empty install path.
    const ToolChainChoice user{1, "/home/u/tools"};
    const std::vector<Row> table{
        {"TI",
         12,
         &keys,
         registry,
         "F28377D",
         "",
         "/opt/ti/",
         {"/opt/ti/tools\\compiler\\c2000_6.2.5\\bin\\cl2000", "/opt/ti/", "/opt/ti/",
          "/opt/ti/tools\\compiler\\c2000_6.2.5\\bin\\hex2000", "wendix", ""}},
        {"3.5",
         9,
         &keys,
         registry,
         "21262",
         "26x_prom.dxe",
         "/opt/v35/",
         {"/opt/v35/easm21k", "/opt/v35/easm21k", "/opt/v35/cc21k", "/opt/v35/elfloader", "vordex",
          "/opt/v35/212xx\\lib\\"}},
        {"5.1.2",
         19,
         &keys,
         registry,
         "21469",
         "469_prom_400.dxe",
         "/opt/v512/",
         {"/opt/v512/easm21k -nwc -W2542  -W1130", "/opt/v512/easm21k -nwc -W2542  -W1130",
          "/opt/v512/cc21k -nwc ", "/opt/v512/elfloader", "vordex", "/opt/v512/214xx\\lib\\"}},
        {"5.0",
         13,
         &keys,
         registry,
         "21364",
         "36x_prom.dxe",
         "/opt/v50/",
         {"/opt/v50/easm21k", "/opt/v50/easm21k", "/opt/v50/cc21k", "/opt/v50/elfloader", "vordex",
          "/opt/v50/213xx\\lib\\"}},
        {"user directory",
         13,
         &keys,
         user,
         "21364",
         "36x_prom.dxe",
         "/home/u/tools/",
         {"/home/u/tools/easm21k", "/home/u/tools/easm21k", "/home/u/tools/cc21k", "/home/u/tools/elfloader",
          "vordex", "/home/u/tools/213xx\\lib\\"}},
        {"user flag with the key absent",
         13,
         &none,
         user,
         "21364",
         "36x_prom.dxe",
         "",
         {"easm21k", "easm21k", "cc21k", "elfloader", "vordex", "213xx\\lib\\"}},
        {"value absent",
         10,
         &noValue,
         registry,
         "21364",
         "36x_prom.dxe",
         "",
         {"easm21k", "easm21k", "cc21k", "elfloader", "vordex", "213xx\\lib\\"}},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.name);
        // A fresh chain for each row, so no path set for an earlier row can hide one that is
        // missing.
        ToolChain c = toolChainForCore(r.core);
        setCompilerPaths(c, r.choice, *r.store);
        EXPECT_EQ(c.processor, r.processor);
        EXPECT_EQ(c.bootKernel, r.kernel);
        EXPECT_EQ(c.installPath, r.install);
        for (int k = 0; k < ToolRowCount; ++k)
            EXPECT_EQ(c.rows[static_cast<size_t>(k)], r.rows[static_cast<size_t>(k)]) << k;
    }
    // The slave number is clamped to the table.
    algofix::SlaveOptions o;
    o.coreType = 19;
    test::TempDir dir;
    const std::string root = algofix::writeSlave(dir.path(), o);
    XnrDataBase db(root);
    // Slave -4 must give the same as slave 0, whose core type was just written as 18. Slave 99
    // must end at index 31, and its expected processor is worked out from whatever core type the
    // database holds there.
    EXPECT_EQ(selectToolChain(&db, -4, registry, keys).processor, "21469");
    EXPECT_EQ(selectToolChain(&db, 0, registry, keys).processor, "21469");
    EXPECT_EQ(selectToolChain(&db, 99, registry, keys).processor,
              toolChainForCore(db.slaves[31].coreType).processor);
}

TEST(ToolChain, BuildRunsEveryStepInTheSlaveDirectory) {
    ChainBench t;
    const std::string d = t.b.slaveDir(), dir = d.substr(0, d.size() - 1), fw = "qvbdp_c10";
    const std::string lib = chainFakeDir + "/213xx\\lib\\";
    ASSERT_EQ(t.build(), 0) << testing::PrintToString(t.b.sink.texts());
    // The command lines as the pane shows them.
    const std::vector<std::string> commands{
        chainFakeDir + "/easm21k kestra.asm -proc ADSP-21364",
        chainFakeDir + "/easm21k vars.asm -proc ADSP-21364",
        chainFakeDir +
            "/cc21k @ S.ind -T .\\21364.ldf -map S.map.xml -L  -flags-link -od,  -o S.dxe -proc ADSP-21364",
        chainFakeDir + "/elfloader S.dxe -bprom     -fASCII   -HostWidth16 -l \"..\\" + fw +
            "\\36x_prom.dxe\" -o S.ldr -proc ADSP-21364",
        "vordex S  1",
    };
    // The text keeps its runs of blanks and its quotes. The logged arguments below show the split
    // form: the blanks between -bprom and -fASCII vanish, and the quoted kernel path arrives as
    // one argument without quotes.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(t.runner.stepCommand(t.b.cs, k).text, commands[static_cast<size_t>(k)]) << k;
    const std::vector<std::vector<std::string>> want{
        {"easm21k", dir, "dsplib=" + lib, "kestra.asm", "-proc", "ADSP-21364"},
        {"easm21k", dir, "dsplib=" + lib, "vars.asm", "-proc", "ADSP-21364"},
        {"cc21k", dir, "dsplib=" + lib, "@", "S.ind", "-T", ".\\21364.ldf", "-map", "S.map.xml", "-L",
         "-flags-link", "-od,", "-o", "S.dxe", "-proc", "ADSP-21364"},
        {"elfloader", dir, "dsplib=" + lib, "S.dxe", "-bprom", "-fASCII", "-HostWidth16", "-l",
         "..\\" + fw + "\\36x_prom.dxe", "-o", "S.ldr", "-proc", "ADSP-21364"},
        {"vordex", dir, "dsplib=" + lib, "S", "1"},
    };
    // Comparing the whole list also proves the order of the steps and that no further tool ran.
    EXPECT_EQ(t.runs(), want);
    // Every tool saw dsplib in its environment, yet the variable must not be left behind in the
    // calling process.
    EXPECT_EQ(std::getenv("dsplib"), nullptr);
    for (const char* line : {"    Compile ", "    Link   => ", "    Loader => ", "    vordex => "})
        EXPECT_TRUE(t.said(line)) << line;
    // The sorter's variable file is read again: the generated variables are known.
    EXPECT_EQ(t.host.pauses, 1);
    EXPECT_EQ(t.host.resumes, 1);
    EXPECT_EQ(t.host.reloads, 1);
    // These names are found only through the database that the reload callback put into the
    // compile state after the sorter ran.
    EXPECT_TRUE(lookupController(t.b.cs, "ax1_kes_ver").known());
    EXPECT_TRUE(lookupController(t.b.cs, "ax1_ab").known());
    EXPECT_FALSE(t.keysSpoiled());
    // Nothing changed: the shared assembly is skipped in grey, the rest runs again.
    t.b.sink.lines.clear();
    // Pane and log are emptied so that only the second run is judged. RunTools is called directly,
    // without compiling the diagram again; of the five steps only kestra.asm drops out, which
    // leaves four logged runs.
    std::filesystem::remove(d + "fake_dsptool.log");
    t.b.cs.assemblyNeeded = 0;
    ASSERT_EQ(t.runner.RunTools(t.b.cs, t.b.d), 0);
    EXPECT_EQ(t.runs().size(), 4u);
    bool grey = false;
    // Text and colour must match on the same pane line, which said() could not tell because it
    // looks at the text alone.
    for (const auto& l : t.b.sink.lines)
        grey = grey || (l.text == "    Skip " + d + "kestra.asm (no relevant changes)" && l.fg == 0x646464);
    EXPECT_TRUE(grey);
}

// The sorter's variable file: the build's variables among the old ones, the
// table sorted by name as the database compares names, the version line
// last; a later load finds nothing to sort.
TEST(ToolChain, SorterLeavesTheTableSortedAndTheVersionLast) {
    ChainBench t;
    const std::string d = t.b.slaveDir();
    // The old variables are written in the wrong order, zz_last before AA_first, so a sorter that
    // merely appended the new names would fail the order check.
    std::ofstream(d + "S.vrs") << "zz_last 00002000 04 00000001\nAA_first 00002004 04 00000001\n"
                               << "//DSP_VERSION: S 0010ac32 32   15 12 2026    10 30 0\n";
    ASSERT_EQ(t.build(), 0) << testing::PrintToString(t.b.sink.texts());
    std::ifstream in(d + "S.vrs");
    std::vector<std::string> names;
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) {
            // Only non-empty lines count, so a blank line at the end cannot hide the version line.
            // A variable's name is the text up to the first blank: "zz_last 00002000 04 00000001"
            // gives "zz_last".
            last = line;
            if (line.compare(0, 2, "//") != 0) names.push_back(line.substr(0, line.find(' ')));
        }
    EXPECT_EQ(last.compare(0, 14, "//DSP_VERSION:"), 0) << last;
    // Two variables were there before, so more than two means the build added its own.
    EXPECT_GT(names.size(), 2u);
    EXPECT_NE(std::find(names.begin(), names.end(), "ax1_kes_ver"), names.end());
    // The order is that of the database's own comparison, which need not be plain byte order.
    // Equal neighbours pass this check.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return xnrCompareNames(a.c_str(), b.c_str()) < 0;
    }));
}

TEST(ToolChain, CFilesCompileWhenNewerAndKeepTheirNameWhole) {
    ChainBench t;
    const std::string d = t.b.slaveDir();
    const std::string odd = "my \"odd\" file.c";
    for (const std::string& f : {std::string("a.c"), std::string("b.c"), odd})
        std::ofstream(d + f) << "float g(float a);\n";
    std::ofstream(d + "a.doj") << "obj";
    std::ofstream(d + "b.doj") << "obj";
    namespace fs = std::filesystem;
    // Times are set relative to a.c instead of waiting for the clock: a.doj is an hour newer than
    // its source, and b.doj an hour older than a source written at nearly the same moment.
    const auto now = fs::last_write_time(d + "a.c");
    fs::last_write_time(d + "a.doj", now + std::chrono::hours(1));
    fs::last_write_time(d + "b.doj", now - std::chrono::hours(1));
    EXPECT_EQ(compareFileTimes(d + "a.doj", d + "a.c"), 1);
    EXPECT_EQ(compareFileTimes(d + "b.doj", d + "b.c"), -1);
    // A missing file on either side gives -1, the same answer as an outdated object, so a source
    // without an object counts as needing a compile.
    EXPECT_EQ(compareFileTimes(d + "none.doj", d + "a.c"), -1);
    EXPECT_EQ(compareFileTimes(d + "a.doj", d + "none.c"), -1);
    // "A.C" repeats "a.c" in other letters and must not become a second entry: four names give
    // three files.
    t.b.cs.axisCFiles = {"a.c", "b.c", odd, "A.C"};
    // The two are b.c, whose object is older, and the odd name, which has no object. a.c is up to
    // date.
    EXPECT_EQ(t.runner.checkCFiles(t.b.cs, true), 2);
    ASSERT_EQ(t.runner.cFiles().size(), 3u);
    EXPECT_FALSE(t.runner.cFiles()[0].compile);
    EXPECT_TRUE(t.runner.cFiles()[1].compile);
    EXPECT_EQ(t.runner.cFiles()[2].object, "my \"odd\" file.doj");
    t.b.cs.assemblyNeeded = 1;
    ASSERT_EQ(t.runner.RunTools(t.b.cs, t.b.d), 0) << testing::PrintToString(t.b.sink.texts());
    EXPECT_EQ(
        t.runner.cCommand(t.runner.cFiles()[1]).text,
        chainFakeDir + "/cc21k -c \"" + d +
            "b.c\" -double-size-32  -reserve i0,i1,l1,l0,m1,m0,m9 \t\t\t\t\t\t\t\t\t-save-temps  -O -no-simd "
            "-proc  ADSP-21364 -o b.doj");
    std::vector<std::vector<std::string>> compiles;
    // Fields 0 to 2 are tool, directory and dsplib, so field 3 is the first argument. It is "-c"
    // for a compile and "@" for the link step, which uses the same tool.
    for (const auto& r : t.runs())
        if (r[0] == "cc21k" && r[3] == "-c") compiles.push_back(r);
    ASSERT_EQ(compiles.size(), 2u);
    EXPECT_EQ(compiles[0][4], d + "b.c");
    EXPECT_EQ(compiles[1][4], d + odd);
    EXPECT_EQ(compiles[1].back(), "my \"odd\" file.doj");
    bool grey = false;
    for (const auto& l : t.b.sink.lines)
        grey = grey || (l.text == "    Skip " + d + "a.c (no relevant changes)" && l.fg == 0x646464);
    EXPECT_TRUE(grey);
    // Without checking changes every file compiles.
    t.runner.clearCFiles();
    EXPECT_EQ(t.runner.checkCFiles(t.b.cs, false), 0);
    for (const CFileEntry& f : t.runner.cFiles())
        EXPECT_TRUE(f.compile) << f.path;
}

// Each row makes one step fail in its own way and then expects the same end: one error in the
// pane, the failed step's output gone, the key file marked, polling resumed and no database
// reload.
TEST(ToolChain, FaultsFailTheBuildAndSpoilTheKeys) {
    struct Row {
        const char* name;
        const char* control;
        const char* message; // a pane line that must appear
        const char* gone;    // an output that must not exist afterwards
        bool wrongAssembler;
    };
    // The rows keep only a pointer to this text, so the string has to outlive them. The search is
    // for a part of a line, so 63 characters also match a longer flood line.
    static const std::string floodLine(63, 'x');
    const std::vector<Row> rows{
        {"a warning", "elfloader print warning: odd option\n", "warning: odd option", "S.ldr", false},
        {"no output", "easm21k none\n", "    Compile ", "kestra.doj", false},
        {"empty variable file", "vordex empty\n", "! vordex fail", "S.vrs", false},
        {"64 KB of output", "cc21k flood\n", floodLine.c_str(), "S.dxe", false},
        {"a missing assembler", "", "! Fail run '/nonexistent/easm21k'", "kestra.doj", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ChainBench t;
        // Outputs of an earlier build are deleted before their steps.
        for (const char* f : {"kestra.doj", "vars.doj", "S.dxe"})
            std::ofstream(t.b.slaveDir() + f) << "old";
        t.control(r.control);
        // Set after the bench is complete; the runner reads the row when the step starts.
        if (r.wrongAssembler) t.chain.rows[ToolAsmShared] = "/nonexistent/easm21k";
        EXPECT_NE(t.build(), 0);
        EXPECT_TRUE(t.said(r.message)) << testing::PrintToString(t.b.sink.texts());
        EXPECT_TRUE(t.said("1 errors"));
        EXPECT_FALSE(t.exists(r.gone));
        EXPECT_TRUE(t.keysSpoiled());
        EXPECT_EQ(compileData(t.b.d).status, 1);
        // Polling has to come back after a failed build too, while the database is left alone
        // because there is no good variable file to read.
        EXPECT_EQ(t.host.resumes, 1);
        EXPECT_EQ(t.host.reloads, 0);
    }
    {
        SCOPED_TRACE("a tool that hangs is killed");
        ChainBench t;
        t.control("easm21k sleep 600\n");
        // The tool would sleep for 600 seconds. With a limit of 200 ms the build must end well
        // before the 60 seconds checked below, a bound wide enough for a slow machine.
        t.runner.stepTimeoutMs = 200;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(t.build(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_TRUE(t.keysSpoiled());
    }
    {
        SCOPED_TRACE("no build for the TI family");
        // Core type 12 selects the TI family. The build is refused before any tool starts, so the
        // log stays empty, but the key file is still marked.
        ChainBench t(12);
        EXPECT_NE(t.build(), 0);
        EXPECT_TRUE(t.said("No build for DSP F28377D"));
        EXPECT_TRUE(t.runs().empty());
        EXPECT_TRUE(t.keysSpoiled());
    }
}

namespace {

// A network driver on the bench's database that counts the pauses of its polling.
struct ChainNetwork : COMHAND {
    using COMHAND::COMHAND;
    // Counts the call and passes it on, so the driver's real pausing still takes place and its
    // result reaches the caller.
    int waitIdle(int reason) override {
        ++pauses;
        return COMHAND::waitIdle(reason);
    }
    void resume() override {
        ++resumes;
        COMHAND::resume();
    }
    int pauses = 0, resumes = 0;
};

} // namespace

// End to end through the network's own reload: the build pauses the polling
// once, the sorter's variable file is read by the network's database load, and
// the compile goes on with the fresh database, which knows "<A>kes_ver".
TEST(ToolChain, BuildReloadsTheNetworkDatabase) {
    ChainBench t;
    // The network works on the same root as the bench, so its reload reads the very variable file
    // that the sorter has just written.
    ChainNetwork net(1, "", t.b.root, t.b.dir.file("com.sav"), t.b.dir.file("wddb.sav"));
    NetworkToolHost host;
    host.net = &net;
    // Through this pointer the host can hand the reloaded database to the compile; the test checks
    // that afterwards cs.db is the network's own.
    host.state = &t.b.cs;
    DspToolRunner runner{t.chain, host};
    // Replaces the bench's runner, so its counting host takes no part here and the pauses are
    // counted in the network itself.
    t.b.cs.tools = &runner;
    const XnrDataBase* before = nullptr;
    net.withDatabase([&](const XnrDataBase* db) { before = db; });
    ASSERT_NE(before, nullptr);
    // The compile starts on the network's database instead of the bench's own. The pointer before
    // is good only until the reload, so the test fetches the database again after the build.
    t.b.cs.db = before;
    EXPECT_FALSE(lookupController(t.b.cs, "ax1_ab").known()) << "the block output is new";
    ASSERT_EQ(t.build(), 0) << testing::PrintToString(t.b.sink.texts());
    EXPECT_EQ(net.pauses, 1);
    EXPECT_EQ(net.resumes, 1);
    const XnrDataBase* after = nullptr;
    net.withDatabase([&](const XnrDataBase* db) { after = db; });
    EXPECT_EQ(t.b.cs.db, after) << "the compile holds the network's fresh database";
    EXPECT_TRUE(lookupController(t.b.cs, "ax1_kes_ver").known());
    EXPECT_TRUE(lookupController(t.b.cs, "ax1_ab").known());
}
