// The outputs of a run: source list, user tables, code image with its version
// line, debug file, comparison with the previous image, and the source archive.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "comm/load_kind_table.h"
#include "firmware/core/compile_check.h"
#include "ksl_compile_fixture.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/thread_messages.h"

namespace fs = std::filesystem;

namespace {

using kslcomp::Host;
using kslcomp::writeText;

// A program directory "prog" beside the database, the run of the compiler in it.
struct OutputRun {
    // Holds the program directory; the fake 7z script and the extraction directory are put beside
    // that, outside the compiler's working directory.
    test::TempDir dir;
    std::string work;
    // Selects the shared database the program is compiled against.
    int version;
    int slave;
    // The time zone is fixed to UTC because the version line prints local date and time; with the
    // constant clock of run() it must read 14 11 2023 22 13 20 on any machine.
    explicit OutputRun(int v = 19, int s = 0) : version(v), slave(s) {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The outputs are read as prog.txt, prog.log and so on, after this directory and not after
        // main.ksl.
        work = dir.path() + "/prog";
        fs::create_directories(work);
    }
    // Pass hostIn when the test needs the lines or questions the run produced; otherwise a local
    // host takes them and is dropped. The main source is named without its extension here, while
    // other tests pass main.ksl.
    KslRunResult run(const std::string& source, long mode = 0, Host* hostIn = nullptr, long dozip = 0,
                     const std::string& sevenZip = "7z") {
        // Replaces only the source. Outputs of an earlier run in the same OutputRun stay, which is
        // what the comparison with the previous image works on.
        writeText(work + "/main.ksl", source);
        Host local;
        Host& host = hostIn ? *hostIn : local;
        KslRunRequest r;
        r.workDir = work;
        r.mainSource = "main";
        r.mode = mode;
        r.slave = slave;
        r.dozip = dozip;
        r.sevenZip = sevenZip;
        r.clock = [] { return static_cast<std::time_t>(1700000000); }; // 2023-11-14 22:13:20 UTC
        return kslRunCompile(r, kslcomp::sharedDb(version), host);
    }
    std::string read(const std::string& name) const { return kslReadFile(work + "/" + name); }
    // Rebuilds the 32-bit words from the image text, low half first. Each word takes 12
    // characters: four hex digits, two skipped, four more digits, two skipped. Digits 5678
    // followed by 1234 give 0x12345678. The loop ends at the slash of the version line or at the
    // end of the text, so an empty image gives no words.
    std::vector<uint32_t> image() const {
        std::vector<uint32_t> words;
        const std::string text = read("prog.txt");
        size_t at = 0;
        while (at < text.size() && text[at] != '/') {
            const uint32_t low = static_cast<uint32_t>(std::stoul(text.substr(at, 4), nullptr, 16));
            const uint32_t high = static_cast<uint32_t>(std::stoul(text.substr(at + 6, 4), nullptr, 16));
            words.push_back(low | high << 16);
            at += 12;
        }
        return words;
    }
};

} // namespace

TEST(KslOutput, UserTablesSourceListAndVersionLine) {
    OutputRun o(19, 0);
    // The include holds the first statement of the program, so its label gets the first code
    // index, 0x40, and its line and file number appear in the first real debug record.
    writeText(o.work + "/sub/inc.ksl", "#long u2;\n_start: u2 = 1;\n");
    // A leads to 7 only through B, F takes a parameter, and the loop needs a hidden counter, so
    // that each table has something particular to show.
    const std::string src =
        "#define A B\n#define B 7\n#define F(x) x\n#task/0\n#long u1;\n#include \"sub/inc.ksl\"\n"
        "proc f(long q) do\nq = 1;\nend;\nloop (2) do\nu1 = 1;\nend;\n"
        "printl(\"v=%d\", u1);\nload par;\ngoto _start;\n";
    Host host;
    const KslRunResult r = o.run(src, 0, &host);
    ASSERT_EQ(r.errors, 0) << o.read("prog.log");
    EXPECT_EQ(r.base, "prog");

    // "user_.def": a plain value is followed through the define table.
    const std::string def = o.read("user_.def");
    EXPECT_NE(def.find("A" + std::string(29, ' ') + "7\r\n"), std::string::npos) << def;
    EXPECT_NE(def.find("B" + std::string(29, ' ') + "7\r\n"), std::string::npos) << def;
    // A macro with parameters has no plain value and is left out of the table.
    EXPECT_EQ(def.find("F "), std::string::npos);
    // "user_.lbl": exported labels without '_', the index at column 27.
    const std::string lbl = o.read("user_.lbl");
    // The 33 characters are 5 for the name, 22 blanks, 4 hex digits and CR LF.
    EXPECT_EQ(lbl.substr(0, 33), "start" + std::string(22, ' ') + "0040\r\n") << lbl;
    // "user_.vrs": the user variables, their "not referenced" bit cleared.
    const std::string vrs = o.read("user_.vrs");
    // User variables get consecutive addresses in the order of declaration, u1 of the main file
    // before u2 of the include.
    EXPECT_NE(vrs.find("u1                40003000 80  0001 0 0\r\n"), std::string::npos) << vrs;
    EXPECT_NE(vrs.find("u2                40003001 80  0001 0 0\r\n"), std::string::npos) << vrs;
    // "user_.vpr": the parameter and the hidden loop counter.
    const std::string vpr = o.read("user_.vpr");
    // The include's single statement begins at 0x40 and the procedure body follows at 0x43, the
    // first index in which q is valid.
    EXPECT_EQ(vpr.substr(0, 43),
              "q                 44000000 0043 0047 0001\r\n"); // the body: 0x43 to its end
    EXPECT_NE(vpr.find("__loop_A          44000000 "), std::string::npos) << vpr;
    // "user_.msg": one line per message, a blank after it.
    EXPECT_EQ(o.read("user_.msg").substr(0, 67),
              "1 40003000 00000000 00000000 \"v=%d\" \r\n0 00010000 00000000 \"par\"  \r\n");
    // The version line ends every table and the image, without a line end.
    const std::string txt = o.read("prog.txt");
    const std::vector<uint32_t> words = o.image();
    // The check sum adds the two 16-bit halves of each word in 32 bits. A word 0x00020003 adds 5,
    // not its full value.
    uint32_t sum = 0;
    for (uint32_t w : words)
        sum += (w & 0xFFFF) + (w >> 16);
    char want[128];
    // The number after the sum counts 16-bit halves, hence twice the number of words.
    std::snprintf(want, sizeof want, "//SHARC_KSL_VERSION: prog %08x %d   14 11 2023    22 13 20", sum,
                  static_cast<int>(2 * words.size()));
    // Taking everything from the last double slash to the end of the text also proves that no line
    // end follows.
    EXPECT_EQ(txt.substr(txt.rfind("//")), want);
    EXPECT_GT(sum, 0xFFFFu); // the 16-bit halves' sum wraps past 16 bits
    EXPECT_EQ(vrs.substr(vrs.rfind("//")), want);
    // The source list: main first, the include relative with '/', a fixed time.
    EXPECT_EQ(o.read("prog.fst"), "main.ksl\r\nsub/inc.ksl\r\n");
    // The time of the list is set by the run to a constant with a fraction of an eighth of a
    // second; it has nothing to do with the request's clock.
    struct stat st {};
    ASSERT_EQ(::stat((o.work + "/prog.fst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1319621471);
    EXPECT_EQ(st.st_mtim.tv_nsec, 125000000);
    // The debug file: count, a zero record, then (index, 0, line, file) per statement.
    const std::vector<uint8_t> dbg = test::fileBytes(o.work + "/prog.dbg");
    // The reads below go up to byte 35, that is the count and two records of 16 bytes, so the size
    // must be asserted before them.
    ASSERT_GE(dbg.size(), 4u + 2 * 16);
    // Reads a little-endian 32-bit value at a byte offset.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(dbg[at] | dbg[at + 1] << 8 | dbg[at + 2] << 16 | dbg[at + 3] << 24);
    };
    // The count in the first four bytes includes the zero record.
    EXPECT_EQ(dbg.size(), 4 + 16 * static_cast<size_t>(u32(0)));
    // Bytes 4 to 19 are the zero record, so the first statement's record starts at 20.
    for (size_t k = 4; k < 20; ++k)
        EXPECT_EQ(dbg[k], 0) << k;
    EXPECT_EQ(u32(20), 0x40u); // "u2 = 1" of the include: index 0x40, line 2, file 1
    EXPECT_EQ(u32(24), 0u);
    EXPECT_EQ(u32(28), 2u);
    EXPECT_EQ(u32(32), 1u);
    // The report.
    const std::string log = o.read("prog.log");
    EXPECT_NE(log.find("Errors: 0, warnings: "), std::string::npos);
    EXPECT_NE(log.find("Should run in slave: KS (0)\r\n"), std::string::npos);
    EXPECT_NE(log.find("KSL version: 19\r\n"), std::string::npos);
    EXPECT_NE(log.find("Compilation ended successfully \r\n"), std::string::npos);
    EXPECT_NE(o.read("prog.lst").find("KSL compiler, version 25.49\r\nKSL interpreter version 19 "),
              std::string::npos);
}

// The steps share one directory and build on each other: each is compared with the image that the
// last writing step left there, so their order cannot be changed.
TEST(KslOutput, CompareResultsDecideWhatIsWritten) {
    OutputRun o(12, 0);
    ASSERT_EQ(o.run("x = y;\nhalt;").errors, 0);
    // Kept for the last check, which compiles the same source again after the image was deleted.
    const std::string first = o.read("prog.txt");
    struct Step {
        const char* source;
        long mode;
        // 0 is equal, 1 another size, 2 other contents, 4 a compile error and 5, tested after the
        // loop, no previous image.
        int compare;
        bool rewritten;
    };
    // The third source has as many words as the second, lock in place of the last halt, so only a
    // comparison of the contents can tell them apart. In the fourth, zz is an unknown name.
    const std::vector<Step> steps = {
        {"x = y;\nhalt;", 4, 0, false},       // equal: nothing rewritten
        {"x = y;\nhalt;\nhalt;", 4, 1, true}, // one word more: size conflict
        {"x = y;\nhalt;\nlock;", 4, 2, true}, // last word differs
        {"x = zz;\nhalt;", 4, 4, true},       // compile error: an empty image
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.source);
        // Moves the file time to the clock's epoch. Any write during the run gives it a present
        // time, so even a rewrite with the same text would show.
        std::filesystem::last_write_time(o.work + "/prog.txt", std::filesystem::file_time_type{});
        Host host;
        const KslRunResult r = o.run(s.source, s.mode, &host);
        EXPECT_EQ(r.compare, s.compare);
        const bool touched =
            std::filesystem::last_write_time(o.work + "/prog.txt") != std::filesystem::file_time_type{};
        EXPECT_EQ(touched, s.rewritten);
    }
    // The failed compile of the last step left an image without words and without a version line.
    EXPECT_EQ(o.read("prog.txt"), "");
    std::filesystem::remove(o.work + "/prog.txt");
    EXPECT_EQ(o.run("x = y;\nhalt;", 4).compare, 5);
    // Only the code words before the version line are compared with the first run.
    EXPECT_EQ(o.read("prog.txt").substr(0, first.rfind("//")), first.substr(0, first.rfind("//")));
}

TEST(KslOutput, ModesAskAndRequestLoading) {
    struct ModeCase {
        // Mode 2 asks before anything is written, so a refusal leaves the old image. Mode 3 writes
        // first and asks only about loading, so the new image stays even after a no. Modes 4 and 5
        // write without asking, and 5 also requests the load. Mode 0 writes and keeps the window.
        long mode;
        // Whether the run was started by a caller. It changes the wording of the mode 2 question,
        // and in mode 3 it decides whether the window is hidden or shown after a no.
        bool caller;
        // Whether the source is altered after the first compile.
        bool changed;
        // The replies the host gives, in the order of the questions.
        std::vector<bool> answers;
        const char* question; // empty: none asked
        bool load;
        KslWindowAfter window;
        bool written;
    };
    const std::vector<ModeCase> cases = {
        {2,
         true,
         true,
         {true},
         "Detect that KSL program need compilation.  Do you wish to Compile+load it now?",
         true,
         KslWindowAfter::Show,
         true},
        {2,
         false,
         true,
         {false},
         "Detect that KSL program need compilation.  Do you wish to Compile it now?",
         false,
         KslWindowAfter::Close,
         false},
        {2, true, false, {}, "", false, KslWindowAfter::Close, false},
        {3,
         true,
         true,
         {true},
         " KSL program has been compiled.  Do you wish to load it now?",
         true,
         KslWindowAfter::Show,
         true},
        {3,
         true,
         true,
         {false},
         " KSL program has been compiled.  Do you wish to load it now?",
         false,
         KslWindowAfter::Hidden,
         true},
        {3,
         false,
         true,
         {false},
         " KSL program has been compiled.  Do you wish to load it now?",
         false,
         KslWindowAfter::Show,
         true}, // started by hand: shown, not left hidden
        {4, true, true, {}, "", false, KslWindowAfter::Close, true},
        {5, true, true, {}, "", true, KslWindowAfter::Hidden, true},
        {5, true, false, {}, "No changes detected.", false, KslWindowAfter::Close, false},
        {0, true, true, {}, "", false, KslWindowAfter::Keep, true},
    };
    for (const auto& mc : cases) {
        SCOPED_TRACE("mode " + std::to_string(mc.mode) + (mc.changed ? " changed" : " equal"));
        // Each case starts in its own directory with an image of the same two statements, so no
        // case sees what another one wrote.
        OutputRun o(12, 0);
        ASSERT_EQ(o.run("x = y;\nhalt;").errors, 0);
        std::filesystem::last_write_time(o.work + "/prog.txt", std::filesystem::file_time_type{});
        Host host;
        host.answers = mc.answers;
        // The changed source swaps halt for lock, which keeps the size and alters the contents.
        writeText(o.work + "/main.ksl", mc.changed ? "x = y;\nlock;" : "x = y;\nhalt;");
        // The request is built by hand because run() has no way to set caller.
        KslRunRequest r;
        r.workDir = o.work;
        r.mainSource = "main.ksl";
        r.mode = mc.mode;
        r.caller = mc.caller;
        const KslRunResult res = kslRunCompile(r, kslcomp::sharedDb(12), host);
        // An empty string means that the host must not have been asked at all. The notice of mode
        // 5 about missing changes also arrives as a question, although the case provides no reply.
        if (*mc.question) {
            ASSERT_EQ(host.questions.size(), 1u);
            EXPECT_EQ(host.questions[0], mc.question);
            // The caption shows the full path of the source and the result of the comparison.
            EXPECT_EQ(host.captions[0], o.work + "/main.ksl  (" + (mc.changed ? "Not equal" : "ok") + ")");
        } else {
            EXPECT_TRUE(host.questions.empty());
        }
        EXPECT_EQ(res.loadRequested, mc.load);
        EXPECT_EQ(res.window, mc.window);
        // Compared with the time set after the first compile, so only a write by the second run
        // counts.
        const bool touched =
            std::filesystem::last_write_time(o.work + "/prog.txt") != std::filesystem::file_time_type{};
        EXPECT_EQ(touched, mc.written);
        // The log and listing are written in every case.
        EXPECT_NE(o.read("prog.log").find("Errors: 0"), std::string::npos);
    }
}

namespace {

// A stand-in 7-Zip: a script that records its arguments and does `body`.
std::string outputFake7z(const std::string& dir, const std::string& body) {
    // The blank in the name checks that the path reaches the system as one piece.
    const std::string path = dir + "/fake 7z";
    // printf repeats its format for each argument, so the arguments a and kslsource.7z are
    // recorded as a|kslsource.7z| and a blank inside one would remain visible. The body names its
    // archive without a path and so writes it into the directory the script is started in.
    writeText(path, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + dir + "/args.txt\"\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// Returns a source whose image has exactly the given number of words. For 1000 that is 936 words
// after the first 64, or 312 three-word statements; for 1001 one halt is added. A number of 64 or
// less gives an empty source.
std::string outputProgramOfWords(int words) {
    // "x = y;" is three words; the image starts at 64.
    std::string src;
    int n = KslCodeStart;
    while (n + 3 <= words) {
        src += "x = y;\n";
        n += 3;
    }
    // At most two words are missing here, filled with statements of one word each.
    while (n < words) {
        src += "halt;\n";
        ++n;
    }
    return src;
}

} // namespace

TEST(KslOutput, SourceArchiveFromAStandIn) {
    OutputRun o(19, 0);
    const std::string program = outputProgramOfWords(1000);
    const LoadKindRow* row = loadKindRow(NormalCoreTypeExample, LoadKindKsl);
    // The bytes left for an archive. The row's range counts 16-bit halves, so half of it is words;
    // the 1000 words of code are taken off and the rest multiplied by 4. A range of 8192 would
    // leave (4096 - 1000) * 4 = 12384 bytes.
    const long room = (static_cast<long>((row->end - row->start) / 2) - 1000) * 4;
    struct ArchiveCase {
        std::string name;
        std::string body;
        long dozip;
        long timeoutMs;
        bool packed;
        std::string line;
    };
    // An archive must be smaller than the room left: one that fills it exactly is refused like one
    // a byte longer. The packed case reports 4000 bytes of code, 4096 of archive and 8100 in all,
    // the last 4 being the word that closes the image.
    const std::vector<ArchiveCase> cases = {
        {"4096 bytes", "head -c 4096 /dev/urandom > kslsource.7z; echo Everything is Ok", 1, 5000, true,
         "code=4000, zip source=4096, total=8100"},
        {"dozip 0", "head -c 4096 /dev/zero > kslsource.7z", 0, 5000, false, "Not add ksl zip files"},
        {"one byte over", "head -c " + std::to_string(room + 1) + " /dev/zero > kslsource.7z", 1, 5000, false,
         "too big, only left " + std::to_string(room) + " bytes in page [red]"},
        {"equal room", "head -c " + std::to_string(room) + " /dev/zero > kslsource.7z", 1, 5000, false,
         "too big, only left " + std::to_string(room) + " bytes in page [red]"},
        {"Error", "echo 'Error: cannot find file'; head -c 100 /dev/zero > kslsource.7z", 1, 5000, false,
         "Error: cannot find file [red]"},
        {"time-out", "exec sleep 60", 1, 200, false, "Time out run '"},
    };
    ASSERT_EQ(o.run(program).errors, 0);
    // The image without an archive, which each case that packs nothing must reproduce word for
    // word.
    const std::vector<uint32_t> plain = o.image();
    ASSERT_EQ(plain.size(), 1000u);
    for (const auto& ac : cases) {
        SCOPED_TRACE(ac.name);
        Host host;
        writeText(o.work + "/main.ksl", program);
        KslRunRequest r;
        r.workDir = o.work;
        r.mainSource = "main.ksl";
        r.dozip = ac.dozip;
        // The script is written anew for each case under the same path.
        r.sevenZip = outputFake7z(o.dir.path(), ac.body);
        // The stand-in of the time-out case sleeps far beyond the bound.
        r.sevenZipTimeoutMs = ac.timeoutMs;
        const KslRunResult res = kslRunCompile(r, kslcomp::sharedDb(19), host);
        // A refused archive, a failing 7z or a time-out is reported to the host but is not an
        // error of the compile.
        EXPECT_EQ(res.errors, 0);
        EXPECT_TRUE(host.saw(ac.line)) << ::testing::PrintToString(host.lines);
        const std::vector<uint32_t> img = o.image();
        if (ac.packed) {
            // 1000 words of code, 1024 words for the 4096 bytes of archive and one closing word of
            // zero.
            ASSERT_EQ(img.size(), 2025u);
            // Word 42 holds the index at which the archive begins, directly behind the code.
            EXPECT_EQ(img[42], 1000u);
            EXPECT_EQ(img[2024], 0u);
            const std::vector<uint8_t> archive = test::fileBytes(o.work + "/kslsource.7z");
            ASSERT_EQ(archive.size(), 4096u);
            // Four archive bytes go into a word, the lowest first. Byte 5 is found in word 1001,
            // bits 8 to 15.
            for (size_t k = 0; k < archive.size(); ++k)
                ASSERT_EQ((img[1000 + k / 4] >> (8 * (k % 4))) & 0xFF, archive[k]) << k;
            // The source list is passed twice: once as a file to be packed itself, and once with
            // @, which makes 7-Zip read the names to pack from it.
            EXPECT_EQ(kslReadFile(o.dir.path() + "/args.txt"), "a|kslsource.7z|prog.fst|@prog.fst|");
        } else {
            EXPECT_EQ(img, plain);
        }
    }
    // A program that cannot be started at all. The earlier cases wrote archives into this
    // directory, yet none may be there afterwards, and the code is compiled as usual.
    Host host;
    writeText(o.work + "/main.ksl", program);
    KslRunRequest r;
    r.workDir = o.work;
    r.mainSource = "main.ksl";
    r.dozip = 1;
    r.sevenZip = o.dir.path() + "/no such 7z";
    EXPECT_EQ(kslRunCompile(r, kslcomp::sharedDb(19), host).errors, 0);
    EXPECT_TRUE(host.saw("fail run  '")) << ::testing::PrintToString(host.lines);
    EXPECT_FALSE(fs::exists(o.work + "/kslsource.7z"));
    EXPECT_EQ(o.image(), plain);
}

TEST(KslOutput, RealSevenZipArchiveExtractsTheSources) {
    // Skips the test where the shell finds no 7z.
    if (::system("command -v 7z > /dev/null 2>&1") != 0) GTEST_SKIP() << "7z is not installed";
    OutputRun o(19, 0);
    // The blank in the directory name checks that paths from the source list reach 7z whole.
    writeText(o.work + "/sub dir/inc.ksl", "x = y;\n");
    const std::string main = "#include \"sub dir/inc.ksl\"\nhalt;\n";
    Host host;
    ASSERT_EQ(o.run(main, 0, &host, 1, "7z").errors, 0) << ::testing::PrintToString(host.lines);
    const std::vector<uint32_t> img = o.image();
    // Asserted before word 42 is read, as a shorter image has no such word.
    ASSERT_GT(img.size(), 42u);
    const uint32_t start = img[42];
    // Code begins at 64, so an archive behind it must start at a higher index.
    ASSERT_GT(start, 64u) << ::testing::PrintToString(host.lines);
    // The archive is taken out of the image and not copied from the disk, so the test proves that
    // the loaded program carries its sources.
    std::string bytes;
    for (size_t k = start; k < img.size(); ++k)
        for (int b = 0; b < 4; ++b)
            bytes += static_cast<char>((img[k] >> (8 * b)) & 0xFF);
    const auto size = fs::file_size(o.work + "/kslsource.7z");
    // The words hold more bytes than the archive: its length is rounded up to whole words and a
    // closing word follows. Cutting to the file's size gives back the exact archive.
    bytes.resize(size);
    const std::string out = o.dir.path() + "/out";
    fs::create_directories(out);
    writeText(out + "/a.7z", bytes);
    // The exit status of 7z x shows whether the bytes form an intact archive; -y keeps it from
    // waiting for an answer.
    ASSERT_EQ(::system(("cd '" + out + "' && 7z x -y a.7z > /dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(kslReadFile(out + "/main.ksl"), main);
    EXPECT_EQ(kslReadFile(out + "/sub dir/inc.ksl"), "x = y;\n");
    // The source list is in the archive too, with its paths relative to the program directory.
    EXPECT_EQ(kslReadFile(out + "/prog.fst"), "main.ksl\r\nsub dir/inc.ksl\r\n");
}

// The user tables written into the slave's program directory are what the
// database reader loads as the slave's user variables and labels.
TEST(KslOutput, DatabaseReaderLoadsTheUserTables) {
    for (int version : {8, 19}) {
        for (int slave : {kslfix::SharcSlave, kslfix::WideSlave}) {
            SCOPED_TRACE("v" + std::to_string(version) + " slave " + std::to_string(slave));
            test::TempDir dir;
            // Each round writes a database of its own, because the compile puts its tables into
            // the slave's directory inside it.
            const std::string root = kslfix::writeKslDb(dir.path(), version);
            const std::string work = root + (slave == 0 ? "KS/kprog" : "KW/wprog");
            writeText(work + "/sub/inc.ksl", "#long u2;\n_here: u2 = 2;\n");
            writeText(work + "/main.ksl",
                      "#task/0\n#long u1;\n#include \"sub/inc.ksl\"\n_entry: u1 = 1;\nhalt;\n");
            Host host;
            KslRunRequest r;
            r.workDir = work;
            r.mainSource = "main.ksl";
            r.slave = slave;
            {
                // This database lives only for the compile. The lookups below use one opened
                // afterwards, so what they find must come from the written files.
                const XnrDataBase db(root);
                ASSERT_EQ(kslRunCompile(r, db, host).errors, 0);
            }
            const XnrDataBase reread(root);
            std::string name = "u1";
            int kind = 0, access = 0, index = 0;
            int32_t address = 0;
            EXPECT_GE(reread.lookupVarByName(name, slave, kind, address, access, index), 0);
            // The top byte of the stored address is masked off: 0x40003000 becomes 0x3000, the
            // start of the user area.
            EXPECT_EQ(static_cast<uint32_t>(address) & 0xFFFFFF,
                      slave == 0 ? kslfix::SharcUserArea : kslfix::WideUserArea);
            int32_t value = 0;
            // Labels are looked up without the leading underscore they have in the source.
            EXPECT_EQ(reread.lookupLabel("entry", slave, value, index), 0);
            EXPECT_EQ(reread.lookupLabel("here", slave, value, index), 0);
            // value now belongs to here, the label looked up last. The include precedes the main
            // file's statements, so that label marks the first code word.
            EXPECT_EQ(value, KslCodeStart);
        }
    }
}

// Each stopping error ends the compile: the log ends with the error report,
// the image and the debug file are empty.
TEST(KslOutput, StoppingErrorsLeaveEmptyImageAndDebugFile) {
    std::string labels, jumps, prints, tooLong = "x = a" + std::string(200, ' ') + ";\n";
    // One more than the limit of 600, for the labels and for the jumps alike. The jumps all go to
    // one label, so only their own limit is exceeded.
    for (int k = 0; k < 601; ++k) {
        labels += "l" + std::to_string(k) + ": halt;\n";
        jumps += "goto l;\n";
        prints += "prints(\"m" + std::to_string(k) + "\");\n";
    }
    // With the 601 above this makes 1001 messages, one over the limit. The letter n keeps their
    // texts different from the earlier ones.
    for (int k = 0; k < 400; ++k)
        prints += "prints(\"n" + std::to_string(k) + "\");\n";
    std::string manyIfs;
    // 201 blocks are left open inside one another, one level more than allowed.
    for (int k = 0; k < 201; ++k)
        manyIfs += "if (a > 1) do\n";
    std::string many;
    // Each line has one unknown name. The 201st error stops the compile, so 202 lines are enough.
    for (int k = 0; k < 202; ++k)
        many += "x = zz;\n";
    struct StopRun {
        std::string source;
        const char* message;
        // Makes the request fail the code buffer, since a valid source cannot bring about that
        // error by itself.
        bool failBuffer = false;
    };
    const std::vector<StopRun> runs = {
        {tooLong, "Line too big.  compiling stop."},
        {labels, " Num of labels exec limit(600), compiling stop"},
        {jumps + "l: halt;\n", " Num of jumps exec limit(600), compiling stop"},
        {prints, "Too mach massages , limit is 1000 "},
        {manyIfs, "If,while level over 200, compiling stop"},
        {many, " Too mach errors, compilation stop "},
        {"proc f(short q) do\nhalt;\n", "Only allowed local long/float variables"},
        {"halt;\n", "Fail to allocate memory for code ", true},
    };
    for (const auto& sr : runs) {
        SCOPED_TRACE(sr.message);
        OutputRun o(19, 0);
        writeText(o.work + "/main.ksl", sr.source);
        Host host;
        KslRunRequest r;
        r.workDir = o.work;
        r.mainSource = "main.ksl";
        r.failCodeBuffer = sr.failBuffer;
        const KslRunResult res = kslRunCompile(r, kslcomp::sharedDb(19), host);
        EXPECT_GT(res.errors, 0);
        const std::string log = o.read("prog.log");
        EXPECT_NE(log.find(sr.message), std::string::npos) << log.substr(0, 300);
        // The totals in the closing line must agree with those returned to the caller, and nothing
        // may follow it.
        const std::string tail = "  \r\n@!!!!!!!!!!!  Errors: " + std::to_string(res.errors) +
                                 " Warnings: " + std::to_string(res.warnings) + "  !!!!!!!!!!!\r\n";
        ASSERT_GE(log.size(), tail.size());
        EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
        EXPECT_EQ(o.read("prog.txt"), "");
        EXPECT_EQ(o.read("prog.dbg"), "");
        // Reading a missing file also gives an empty string, so only this check shows that the
        // image is present and empty.
        EXPECT_TRUE(fs::exists(o.work + "/prog.txt"));
    }
}

namespace {

// The save of one file of the run fails as a full or read-only disk makes it.
struct OutputFault {
    // Null switches the fault off, the state between runs.
    const char* name = nullptr; // the file's name in the program directory
    plat::SaveStep step = plat::SaveStep::Write;
    int error = 0;
};
// The hook is a plain function and gets no context, so the test tells it through this variable
// which save to fail.
OutputFault outputFault;

// Called with the target path and the step of a save. Returns the errno that the step shall fail
// with, or 0 to let it go on.
int outputFaultHook(const std::string& target, plat::SaveStep step) {
    if (outputFault.name == nullptr || step != outputFault.step) return 0;
    // The slash makes the whole file name match, so prog.txt is not found at the end of a longer
    // name such as myprog.txt.
    const std::string tail = std::string("/") + outputFault.name;
    const bool named =
        target.size() >= tail.size() && target.compare(target.size() - tail.size(), tail.size(), tail) == 0;
    return named ? outputFault.error : 0;
}

} // namespace

// Every output that cannot be written is shown with its reason; the image
// and the debug file of a run that counted it as an error are empty, so that
// no half-made program can be loaded. The log that cannot be replaced keeps
// the previous one and is not taken for this run's.
TEST(KslOutput, AFailedWriteIsShownWithItsCause) {
    struct Case {
        OutputFault fault;
        bool counted;  // an error of the run
        bool inWindow; // else in the log: the preprocessor's file
    };
    // The cases spread over the create, write and commit steps. A lost debug file or log is shown
    // but not counted as an error; the others are counted.
    const Case cases[] = {
        {{"prog.fst", plat::SaveStep::Write, ENOSPC}, true, true},
        {{"prog.txt", plat::SaveStep::Commit, EDQUOT}, true, true},
        {{"prog.dbg", plat::SaveStep::Create, EROFS}, false, true},
        {{"user_.vrs", plat::SaveStep::Write, ENOSPC}, true, true},
        {{"prog.lst", plat::SaveStep::Commit, EIO}, true, true},
        {{"prog.log", plat::SaveStep::Write, ENOSPC}, false, true},
        {{"kslsource.tmp", plat::SaveStep::Write, ENOSPC}, true, false},
    };
    plat::setSaveFaultHook(outputFaultHook);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.name);
        OutputRun o(19, 0);
        // An older log lies ready, so that the test can tell a kept file from a replaced one.
        writeText(o.work + "/prog.log", "previous run\r\n");
        outputFault = c.fault;
        Host host;
        const KslRunResult r = o.run("#task/0\n#long u1;\nu1 = 1;\n", 0, &host);
        // Cleared straight after the run, so that later saves go through.
        outputFault = {};
        // The expected text comes from the same function the program uses; the line below checks
        // separately that the system's reason is in it.
        const std::string cause = kslWriteFailureText(o.work + "/" + c.fault.name, c.fault.error);
        EXPECT_NE(cause.find(std::string(" (") + std::strerror(c.fault.error) + ")"), std::string::npos);
        // Lines in the window carry the full text and the red mark. For the log the first five
        // characters, the exclamation marks and a blank, are cut off before the search.
        if (c.inWindow)
            EXPECT_TRUE(host.saw(cause + " [red]")) << ::testing::PrintToString(host.lines);
        else
            EXPECT_NE(o.read("prog.log").find(cause.substr(5)), std::string::npos) << o.read("prog.log");
        EXPECT_EQ(r.errors > 0, c.counted);
        if (c.counted) {
            EXPECT_EQ(o.read("prog.txt"), "");
            EXPECT_EQ(o.read("prog.dbg"), "");
        }
        // The log counts as written only if its own save succeeded and the run reached its end.
        EXPECT_EQ(r.logWritten, std::string(c.fault.name) != "prog.log" && r.ranToEnd);
        if (!r.logWritten) {
            EXPECT_EQ(o.read("prog.log"), "previous run\r\n");
        }
    }
    plat::setSaveFaultHook(nullptr);
}

// The check file that cannot be written: its reason in the window, and the
// caller, who waits for the file, is told at once with the errno and the slave.
TEST(KslOutput, AnUnwritableCheckFileIsToldToTheCaller) {
    // Receives the messages sent to this thread; it must be open before the first call that sends
    // one.
    plat::ThreadMessageEndpoint caller;
    ASSERT_TRUE(caller.open());
    plat::setSaveFaultHook(outputFaultHook);
    outputFault = {KslCheckFile, plat::SaveStep::Create, ENOSPC};
    OutputRun o(19, 0);
    KslRunResult result;
    result.compare = 2;
    // With thread 0 there is nobody to tell. The process id serves as the id of the main thread,
    // on which the test runs.
    for (const long thread : {0L, static_cast<long>(::getpid())}) {
        SCOPED_TRACE(thread);
        Host host;
        EXPECT_FALSE(kslFinishCheckFile(o.work, result, thread, 3, host));
        EXPECT_EQ(host.lines, std::vector<std::string>{"!!!! Fail to write to file " + o.work +
                                                       "/ksldetctres.tmp (No space left on device) [red]"});
        plat::ThreadMessage m;
        if (thread == 0) {
            // No wait is needed: the call has returned, so a message would already be there. This
            // round comes first, while the queue has nothing else in it.
            EXPECT_EQ(caller.receive(m, 0), plat::WaitResult::TimedOut);
            continue;
        }
        ASSERT_EQ(caller.receive(m, 30000), plat::WaitResult::Signalled);
        EXPECT_EQ(m.msg, CompileCheckFailMessage);
        // wParam carries the errno of the failed save and lParam the slave number handed to the
        // call.
        EXPECT_EQ(m.wParam, ENOSPC);
        EXPECT_EQ(m.lParam, 3);
    }
    outputFault = {};
    plat::setSaveFaultHook(nullptr);
    EXPECT_FALSE(fs::exists(o.work + "/" + KslCheckFile));
}

// A program with every statement and an include in a subdirectory compiles
// without errors on both memory models at versions 8 and 19; mode 1 lists
// each statement with its words.
TEST(KslOutput, SampleProgramWithEveryStatement) {
    const std::string inc = "#long cnt;\n_sub: cnt = cnt + 1;\nret;\n";
    // later is declared without a body on purpose, for the warning checked below.
    const std::string body =
        "#task/0\n#long u1, *pu;\n#short s1;\n#include \"lib/inc.ksl\"\n"
        "proc pr(long q, float *r) do\n#long t;\nt = q * 2;\nq = t;\n*r = 1.5;\nexitproc;\nend;\n"
        "proc later(long q);\n"
        "start: lock;\nunlock;\nwait 10;\nsleep u1;\nkill 3;\ncloselink u1;\n"
        "goto next;\nnext: goto next[s1];\ncall _sub;\n"
        "if (a > 1 & (b = 2 | x <> 3)) do\nhalt;\nelse do\nloop (3) do\nu1++;\nend;\nend;\n"
        "while (~ST) do\nu1 -= 1;\nend;\n"
        "till (a TOUT 100);\n"
        "if (a > 1) call _sub;\n"
        "run start 1;\nrun <u1> 2;\n"
        "prints(\"p\");\nprintl/1/2(\"v=%d %d\", u1, ST);\nretprintl(\"r\");\nevent 5;\nretevent 6;\n"
        "stop 2;\ncont 2;\nsetoff ST;\nseton <u1>;\ntoggle ST;\n"
        "load par;\nsave \"par\";\nloadflash;\nsaveflash u1;\n"
        "intrpmake ~ST start;\nintrpoff ST;\nintrpon <u1>;\nintrpremove ST;\n"
        "ST = a > 1 | b < 2;\n"
        "u1 = a;\nu1 = -a;\nu1 = a + b;\nu1 = a - 1;\nu1 = a * fa;\nu1 = a / 2;\nu1 = a % 3;\nu1 = a & 7;\n"
        "u1 = a | b;\nu1 = a @ b;\nu1 = a << 2;\nu1 += 2;\nu1 <<= 1;\nu1 = u1 + 1;\nu1--;\n"
        "u1 = min(a, b);\nu1 = abs(fa);\nu1 = sizeof(arr);\nu1 = <start>;\nu1 = {1, -2, 'c'};\nu1 = "
        "\"text\";\n"
        "u1 = sttovar (a -> 2);\nu1 = gettask(a);\npu = &u1;\nu1 = arr[s1+];\n"
        "pr(a, &fa);\nhalt;\n";
    for (int version : {8, 19}) {
        for (int slave : {kslfix::SharcSlave, kslfix::WideSlave}) {
            SCOPED_TRACE("v" + std::to_string(version) + " slave " + std::to_string(slave));
            OutputRun o(version, slave);
            writeText(o.work + "/lib/inc.ksl", inc);
            Host host;
            // ST stands for a state name that differs between the two slaves, so the same body
            // compiles for both.
            const std::string state = slave == 0 ? "flt" : "busy";
            const KslRunResult r = o.run("#define ST " + state + "\n" + body, 1, &host);
            EXPECT_EQ(r.errors, 0) << o.read("prog.log");
            EXPECT_NE(o.read("prog.log").find("warning: Procedure 'later' not implemented"),
                      std::string::npos);
            const std::string lst = o.read("prog.lst");
            EXPECT_NE(lst.find("-------  TASK  0  --------\r\n"), std::string::npos);
            EXPECT_NE(lst.find("  ...............  FILE: lib/inc.ksl (1)..............\r\n"),
                      std::string::npos);
            EXPECT_NE(lst.find("  ........... END  FILE: lib/inc.ksl ..............\r\n"), std::string::npos);
            EXPECT_NE(lst.find("--- Procedure pr ---\r\n"), std::string::npos);
            EXPECT_NE(lst.find("---   Procedure END ---\r\n"), std::string::npos);
            // A statement's row: "<line>)<text>" padded to 56 columns, then its index.
            const size_t lock = lst.find("15)unlock");
            ASSERT_NE(lock, std::string::npos) << lst.substr(0, 2000);
            // Column 56 must hold four characters of index followed by a colon and a blank.
            EXPECT_EQ(lst.substr(lock + 56, 6), lst.substr(lock + 56, 4) + ": ");
            EXPECT_EQ(o.read("prog.fst"), "main.ksl\r\nlib/inc.ksl\r\n");
            EXPECT_GT(o.image().size(), 100u);
        }
    }
}
