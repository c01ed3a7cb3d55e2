// Source extraction from a controller's flash: the compiler packs the
// program's sources into its image (real 7-Zip), simctl keeps the image in
// the slave's flash as a load leaves it, and the extraction over a
// pseudo-terminal restores them byte for byte, asking before it overwrites.
// Stand-in 7-Zip programs show the failures and that an archive's list
// cannot reach outside the program directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "axlink/core/api_frame.h"
#include "axlink/core/api_ksl_source.h"
#include "axlink/core/ksl_extract.h"
#include "axlink_test_support.h"
#include "comm/load_kind_table.h"
#include "kslc/core/ksl_run.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "tests/fixtures/ksl_extract_fixture.h"
#include "tests/fixtures/ksl_fixture.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/ksl_image_option.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

namespace fs = std::filesystem;

namespace {

using namespace kslxfix;

constexpr int extractSlave = kslfix::SharcSlave;
constexpr int extractNoSourcesSlave = 2;

// The lines the extraction prints, red ones marked.
struct ExtractLines : KslExtractHost {
    std::vector<std::string> lines;
    int32_t progressRange = -1;
    int32_t progressLast = -1;
    bool progressClosed = false;
    void line(const std::string& text, bool error) override {
        // The mark is put into the text so that one search in saw can test a message and its
        // colour together.
        lines.push_back(text + (error ? " [red]" : ""));
    }
    void replaceLastLine(const std::string&) override {}
    void progressOpen(int32_t range) override { progressRange = range; }
    void progressStep(int32_t value) override { progressLast = value; }
    void progressClose() override { progressClosed = true; }
    bool saw(const std::string& part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

// Runs the extraction against simctl with a new database and engine for each test. A test places
// an image with putImage, connects through a pseudo-terminal or connectInProcess, calls extract,
// and then looks at the files in programDir, the host's lines and the recorded boxes.
class KslExtractTest : public ::testing::Test {
  protected:
    // Both simctl and the API read the same database, so the third slave has to be in its files
    // before loadSlaveSpecs and apiOpenNetwork run.
    void SetUp() override {
        root = extractDb(dir.path());
        // A third slave without "ZIPKSL" keeps no sources.
        xnrfix::writeLines(root + "system.xnr", {"KS 0 kprog", "KW 1 wprog", "KN 2 nprog"}, false);
        std::vector<std::string> kn = {xnrfix::varLine("a", 0x2300, 4, 1),
                                       xnrfix::varLine(xnrfix::modelId(NormalCoreTypeExample), 0x20F0, 4, 1)};
        xnrfix::writeLines(root + "KN/KN.vrs", xnrfix::sortedLines(kn), false);
        programDir = root + "KS/kprog/";
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        net = apiOpenNetwork("", root);
        ASSERT_NE(net, nullptr);
    }
    void TearDown() override { apiDeleteNetwork(net); }

    // The link works on the engine directly, so the engine has to outlive the connection; TearDown
    // deletes net before the members are destroyed.
    void connectInProcess() {
        net->applyComSetup(axltest::fastApiSetup(net->activeSetup()));
        ASSERT_EQ(net->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
    }
    void putImage(const std::string& text) {
        // Begins with the cells already in the flash and puts the whole map back, so cells the new
        // image does not touch are kept. A test that needs an erased flash erases it first.
        std::map<uint32_t, uint16_t> cells = engine->flashCells(extractSlave);
        std::string error;
        ASSERT_TRUE(sim::putKslImage(specs[extractSlave], text, cells, error)) << error;
        engine->setFlashCells(extractSlave, std::move(cells));
    }
    // Text receives the outcome and host the printed lines. The two flags are separate: without
    // boxes a failure shows no message box, without ask existing files are overwritten silently.
    int extract(ExtractLines& host, std::string& text, bool ask, int slave = extractSlave,
                bool boxes = true) {
        KslExtractRequest r;
        r.slave = slave;
        r.boxes = boxes;
        r.askOverwrite = ask;
        return kslExtractSources(*net, r, host, text);
    }

    test::TempDir dir;
    test::ScopedEnv sav{"XNR_SAV", dir.path()};
    test::ScopedEnv machine{"KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini")};
    plat::ScriptedPrompt prompt;
    std::string root;
    std::string programDir;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    MXNR* net = nullptr;
};

// A run of the compiler's window that asks nothing.
struct ExtractCompileHost : KslRunHost {
    std::vector<std::string> lines;
    void line(const std::string& text, uint32_t) override { lines.push_back(text); }
    bool ask(const std::string&, const std::string&) override { return false; }
    void inform(const std::string&, const std::string&) override {}
};

} // namespace

TEST_F(KslExtractTest, PackedSourcesComeBackByteForByteAskingBeforeOverwriting) {
    if (::system("command -v 7z > /dev/null 2>&1") != 0) GTEST_SKIP() << "7z is not installed";
    const std::string mainText = "#task/0\n#include \"sub dir/inc.ksl\"\nhalt;\n";
    // Enough text that 7-Zip cannot squeeze into one chunk of the read.
    std::string incText = "x = y;\r\n// \xE4\xF6 bytes as they are\n//";
    // A fixed generator gives the same 3000 characters on each run, with codes from 32 to 125. No
    // line end is among them, so the text stays inside the comment opened by the // before it. The
    // unsigned product may wrap, which is well defined.
    for (uint32_t k = 0, v = 12345; k < 3000; ++k, v = v * 1103515245 + 12345)
        incText += static_cast<char>(' ' + (v >> 16) % 94);
    incText += "\n";
    extractWrite(programDir + "main.ksl", mainText);
    extractWrite(programDir + "sub dir/inc.ksl", incText);
    {
        XnrDataBase db(root);
        KslRunRequest r;
        r.workDir = root + "KS/kprog";
        r.mainSource = "main.ksl";
        r.slave = extractSlave;
        r.dozip = 1;
        ExtractCompileHost host;
        ASSERT_EQ(kslRunCompile(r, db, host).errors, 0) << ::testing::PrintToString(host.lines);
    }
    const std::string listText = extractRead(programDir + "kprog.fst");
    ASSERT_FALSE(listText.empty());
    putImage(extractRead(programDir + "kprog.txt"));
    // The contents are kept in memory and the files removed, so the comparisons below can succeed
    // only with files that the extraction wrote, and the first run finds nothing to ask about.
    for (const char* f : {"main.ksl", "sub dir/inc.ksl", "kprog.fst"})
        fs::remove(programDir + f);

    // simctl on a pseudo-terminal, as a client's port sees it.
    sim::PtyServer pty(*engine, false);
    ASSERT_EQ(pty.open(), 0);
    test::ScopedEnv port{"COM7", pty.path()};
    ComSetupRecord setup = axltest::fastApiSetup(net->activeSetup());
    setup.comPort = 7;
    net->applyComSetup(setup);
    ASSERT_EQ(net->openCommunication(), 0);

    ExtractLines host;
    std::string text;
    ASSERT_EQ(extract(host, text, true), KslExtractOk) << text << ::testing::PrintToString(host.lines);
    EXPECT_EQ(text, "OK");
    EXPECT_EQ(extractRead(programDir + "main.ksl"), mainText);
    EXPECT_EQ(extractRead(programDir + "sub dir/inc.ksl"), incText);
    EXPECT_EQ(extractRead(programDir + "kprog.fst"), listText);
    EXPECT_TRUE(prompt.boxes().empty()); // nothing to overwrite
    // A range above one chunk shows that the read took more than one step; the last step must then
    // reach the range exactly.
    EXPECT_GT(host.progressRange, KslExtractChunkWords);
    EXPECT_EQ(host.progressLast, host.progressRange);
    EXPECT_TRUE(host.progressClosed);

    // Now each file exists: No keeps the user's change, Yes replaces.
    extractWrite(programDir + "main.ksl", "changed\n");
    extractWrite(programDir + "sub dir/inc.ksl", "changed too\n");
    // Answers are used in the order of the boxes: main.ksl is kept, sub dir/inc.ksl and the list
    // kprog.fst are replaced. A No still leaves the result at KslExtractOk.
    prompt.queueAnswer(plat::IdNo);
    prompt.queueAnswer(plat::IdYes);
    prompt.queueAnswer(plat::IdYes);
    ASSERT_EQ(extract(host, text, true), KslExtractOk) << text;
    const auto boxes = prompt.boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "Overwrite " + programDir + "main.ksl ?");
    EXPECT_EQ(boxes[0].caption, "confirm");
    EXPECT_EQ(boxes[0].style, plat::MbYesNo | plat::MbIconQuestion | plat::MbDefButton2 | plat::MbTaskModal |
                                  plat::MbTopmost);
    EXPECT_EQ(boxes[1].text, "Overwrite " + programDir + "sub dir/inc.ksl ?");
    EXPECT_EQ(extractRead(programDir + "main.ksl"), "changed\n");
    EXPECT_EQ(extractRead(programDir + "sub dir/inc.ksl"), incText);

    // Without asking, through the library's command: overwritten silently.
    prompt.clear();
    ApiKslSourceRequest request;
    request.slave = extractSlave;
    // The request travels as an integer holding its address, so it has to stay alive through the
    // call, which fills in resultText.
    EXPECT_EQ(axlinkDispatch(ApiGetKslSrc, net, reinterpret_cast<intptr_t>(&request)), 0);
    EXPECT_EQ(net->lastResult.load(), 0);
    EXPECT_EQ(request.resultText, "OK");
    EXPECT_EQ(extractRead(programDir + "main.ksl"), mainText);
    EXPECT_TRUE(prompt.boxes().empty());
    // The terminal is local to this test and ends before TearDown deletes net, so the connection
    // is closed while its other side still exists.
    net->closeCommunication();
}

TEST_F(KslExtractTest, EachFailureGivesItsResultTextAndBox) {
    connectInProcess();
    const std::string archive = "7z-archive-bytes";
    // The start 70 counts double cells: the archive's first 16-bit word is cell 140, the number
    // used in the size check below.
    const std::vector<uint16_t> words = extractImageWords(70, archive);
    const std::string good = extractImageText(words, static_cast<uint32_t>(words.size()));
    std::vector<uint16_t> noArchive = words;
    noArchive[KslArchiveStartCell] = 0;
    const std::string sevenZipDir = dir.path() + "/seven zip";
    const std::string archivePath = programDir + "tmp/exkslsrc.7z";
    struct FailureCase {
        std::string name;
        int slave;
        std::string image;        // empty: erased flash
        std::string sevenZipBody; // empty: no 7-Zip anywhere
        int result;
        std::string text;
        std::string caption;
    };
    // In the erased case start and size both read as 0xFFFFFFFF, and size minus twice the start is
    // 4294967295 - 8589934590 = -4294967295, the number in the text. In the next case the stated
    // size is 140, twice the start of 70, so the difference is 0.
    const std::vector<FailureCase> cases = {
        {"no ZIPKSL", extractNoSourcesSlave, good, "true", KslExtractNotSupported,
         "Not support KSL sources flash stored  in 'KN'", "Not support"},
        {"start word 0", extractSlave, extractImageText(noArchive, static_cast<uint32_t>(words.size())),
         "true", KslExtractNoArchive, "'KS' flash not contain zipped KSL source file", "No ksl sorce file"},
        {"erased flash", extractSlave, "", "true", KslExtractBadSize,
         "'KS' KSL zip size =-4294967295 is invalid (seems there is no KSL in flash)", "No ksl sorce file"},
        {"size 0", extractSlave, extractImageText(words, 140), "true", KslExtractBadSize,
         "'KS' KSL zip size =0 is invalid (seems there is no KSL in flash)", "No ksl sorce file"},
        {"no 7-Zip", extractSlave, good, "", KslExtractNoSevenZip,
         "7-Zip not installed (not found register key \"software\\7-Zip\")", "Not installed ?"},
        {"7-Zip says Error", extractSlave, good, "echo 'Error: Can not open the file as archive'",
         KslExtractRunFailed,
         "Fail to run " + sevenZipDir + "/7z e -y -o" + programDir + "tmp " + archivePath, "Error"},
    };
    const test::TempDir emptyPath;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.clear();
        // putImage adds to what the flash holds, so the previous case has to be erased; an empty
        // image then leaves it erased.
        engine->setFlashCells(extractSlave, {});
        if (!c.image.empty()) putImage(c.image);
        std::unique_ptr<test::ScopedEnv> settings, path;
        if (!c.sevenZipBody.empty()) {
            extractFake7z(dir.path(), c.sevenZipBody);
            settings = std::make_unique<test::ScopedEnv>("KESTRA_MACHINE_SETTINGS", dir.file("machine.ini"));
        } else {
            path = std::make_unique<test::ScopedEnv>("PATH", emptyPath.path());
        }
        ExtractLines host;
        std::string text;
        EXPECT_EQ(extract(host, text, false, c.slave), c.result);
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(host.saw(c.text + " [red]")) << ::testing::PrintToString(host.lines);
        const auto boxes = prompt.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].caption, c.caption);
        if (c.result == KslExtractNoSevenZip || c.result == KslExtractRunFailed) {
            // The archive was read whole before 7-Zip's turn.
            EXPECT_EQ(extractRead(archivePath).substr(0, archive.size()), archive);
            // Two bytes for each word from cell 140 to the end. The comparison above takes a
            // prefix, so padding after the archive bytes would be accepted.
            EXPECT_EQ(extractRead(archivePath).size(), 2 * (words.size() - 140));
        }
    }
    // Without boxes the same outcome shows none.
    prompt.clear();
    ExtractLines host;
    std::string text;
    EXPECT_EQ(extract(host, text, false, extractNoSourcesSlave, false), KslExtractNotSupported);
    EXPECT_TRUE(prompt.boxes().empty());
}

TEST_F(KslExtractTest, ListsNamingPathsOutsideTheProgramDirectoryWriteNothingOutside) {
    connectInProcess();
    const std::vector<uint16_t> words = extractImageWords(70, "archive");
    putImage(extractImageText(words, static_cast<uint32_t>(words.size())));
    const std::string outside = dir.path() + "/outside.ksl";
    // Seen from KS/kprog/, ../../x would land in root, and so would y if backslashes count as
    // separators. An absolute path and a drive path follow; the last two lines are acceptable.
    const std::string list =
        "../../x\r\n" + outside + "\r\n..\\..\\y\r\nC:\\z\r\nsub\\ok.ksl\r\nmain.ksl\r\n";
    extractFake7z(dir.path(), "printf '" + list +
                                  "' > \"$out/kprog.fst\"\nfor f in x outside.ksl y z ok.ksl main.ksl; "
                                  "do echo \"$f from the archive\" > \"$out/$f\"; done\n"
                                  "echo Everything is Ok");
    test::ScopedEnv settings{"KESTRA_MACHINE_SETTINGS", dir.file("machine.ini")};
    ExtractLines host;
    std::string text;
    // Refused lines do not fail the run: the acceptable files are copied, and text lists the
    // refusals in place of OK.
    ASSERT_EQ(extract(host, text, false), KslExtractOk) << text;
    // One argument each, blanks and all, and no shell between.
    EXPECT_EQ(extractRead(dir.path() + "/args.txt"),
              "e|-y|-o" + programDir + "tmp|" + programDir + "tmp/exkslsrc.7z|");
    EXPECT_EQ(text, "Refused to copy '../../x': outside the program directory\n"
                    "Refused to copy '" +
                        outside +
                        "': outside the program directory\n"
                        "Refused to copy '..\\..\\y': outside the program directory\n"
                        "Refused to copy 'C:\\z': outside the program directory\n");
    EXPECT_FALSE(fs::exists(root + "x"));
    EXPECT_FALSE(fs::exists(root + "y"));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(extractRead(programDir + "sub/ok.ksl"), "ok.ksl from the archive\n");
    EXPECT_EQ(extractRead(programDir + "main.ksl"), "main.ksl from the archive\n");
    EXPECT_EQ(extractRead(programDir + "kprog.fst"), extractRead(programDir + "tmp/kprog.fst"));
}

TEST(KslExtractParts, ListLinesAndTargets) {
    // Both line ends are accepted, empty lines are dropped, and the last line counts without an
    // end. Backslashes stay; turning them is left to kslListTarget.
    EXPECT_EQ(kslListLines("a.ksl\r\n\r\nsub\\b.ksl\nc.ksl"),
              (std::vector<std::string>{"a.ksl", "sub\\b.ksl", "c.ksl"}));
    // An overlong line is cut rather than rejected: two characters over the limit give two
    // entries.
    EXPECT_EQ(kslListLines(std::string(KslListLineChars + 2, 'a')).size(), 2u);
    struct TargetCase {
        const char* line;
        bool ok;
        const char* target;
        const char* file;
    };
    // Empty and dot parts vanish and backslashes become slashes. Refused are paths that climb out
    // at any point, such as a/../../b, absolute paths, drive letters even without a slash after
    // them, and a line with no name left.
    const TargetCase cases[] = {
        {"main.ksl", true, "/p/main.ksl", "main.ksl"},
        {"sub\\dir/f.ksl", true, "/p/sub/dir/f.ksl", "f.ksl"},
        {"./a//b.ksl", true, "/p/a/b.ksl", "b.ksl"},
        {"a/../../b", false, "", ""},
        {"..", false, "", ""},
        {"/etc/passwd", false, "", ""},
        {"\\x", false, "", ""},
        {"D:x.ksl", false, "", ""},
        {"./", false, "", ""},
        {"sub/", true, "/p/sub", "sub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string target, file, refusal;
        EXPECT_EQ(kslListTarget("/p/", c.line, target, file, refusal), c.ok);
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(refusal.empty(), c.ok);
        if (c.ok) {
            EXPECT_EQ(file, c.file);
        }
    }
    struct SpanCase {
        uint32_t start, image, region;
        bool ok, none;
    };
    // The size is image minus twice start: 201 - 200 = 1 passes, 200 - 200 = 0 does not. An image
    // longer than its region fails. 1000003 - 2 = 1000001 is refused although the region would
    // hold it, so the size has a limit of its own. Start 0 is reported through none, apart from
    // the other failures.
    const SpanCase spans[] = {
        {0, 500, 1000, false, true},          {100, 201, 1000, true, false},
        {100, 200, 1000, false, false},       {100, 1001, 1000, false, false},
        {0xFFFFFFFF, 10, 1000, false, false}, {1, 1000003, 2000000, false, false},
    };
    for (const auto& c : spans) {
        SCOPED_TRACE(c.start);
        KslArchiveSpan span;
        EXPECT_EQ(kslArchiveSpan(c.start, c.image, c.region, span), c.ok);
        EXPECT_EQ(span.none, c.none);
    }
}

TEST(KslExtractParts, SimctlPutsTheImageAndItsAttributeBlockInFlash) {
    sim::SlaveSpec spec;
    spec.coreType = NormalCoreTypeExample;
    std::map<uint32_t, uint16_t> none;
    std::string noFlash;
    // A slave counts as having flash through its variable comclrpage, so this call fails until the
    // variable is added below.
    EXPECT_FALSE(sim::putKslImage(spec, extractImageText({1}, 1), none, noFlash));
    EXPECT_EQ(noFlash, "slave 0 has no flash (no \"comclrpage\")");
    spec.variables.push_back({"comclrpage", 0x20F4, 4, false, 1, 0, 0});
    const LoadKindRow* row = loadKindRow(spec.coreType, LoadKindKsl);
    std::map<uint32_t, uint16_t> cells;
    std::string error;
    ASSERT_TRUE(sim::putKslImage(spec, extractImageText({0x1234, 0xFFFF, 0x0000, 0xabcd}, 4), cells, error))
        << error;
    EXPECT_EQ(cells.at(row->start), 0x1234);
    // The word 0xFFFF equals the erased state, so no cell is stored for it.
    EXPECT_EQ(cells.count(row->start + 1), 0u); // erased
    EXPECT_EQ(cells.at(row->start + 3), 0xABCD);
    EXPECT_EQ(cells.at(row->end + 2), 4); // the size, low half first
    EXPECT_EQ(cells.at(row->end + 3), 0);
    // Five digits in one word are refused here, and a text without the closing /KSL line in the
    // next call.
    EXPECT_FALSE(sim::putKslImage(spec, "12345\r\n/KSL k 0 1 1 1 1 1 1 1\r\n", cells, error));
    EXPECT_FALSE(sim::putKslImage(spec, "1234\r\n", cells, error));
    spec.coreType = 19; // 32-bit address units: two cells each
    const LoadKindRow* wide = loadKindRow(19, LoadKindKsl);
    cells.clear();
    ASSERT_TRUE(sim::putKslImage(spec, extractImageText({1, 2}, 2), cells, error)) << error;
    // An address unit of this core covers two 16-bit cells, so unit addresses are doubled: the
    // second word is at 2 * start + 1 and the size at 2 * end + 2.
    EXPECT_EQ(cells.at(2 * wide->start + 1), 2);
    EXPECT_EQ(cells.at(2 * wide->end + 2), 2);
    int slave = 0;
    std::string path;
    EXPECT_TRUE(sim::parseKslImageOption("3:/a b/prog.txt", slave, path));
    EXPECT_EQ(slave, 3);
    EXPECT_EQ(path, "/a b/prog.txt");
    // 32 is too high for a slave number; the others lack a valid number, a path or the colon.
    for (const char* bad : {"32:x", "x:y", ":y", "3:", "3"})
        EXPECT_FALSE(sim::parseKslImageOption(bad, slave, path)) << bad;
}
