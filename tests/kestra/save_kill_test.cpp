// Saves killed part-way, as a crash or a kill stops them: every kind of file
// the program writes for the user is afterwards either what it held before or
// the whole new content, and the temporary a killed save leaves is removed by
// the next save into that folder. The saving child is this test program run
// again on this one test; it runs the real writer with the platform's
// save-stage hook set to kill it (SIGKILL) at the chosen point of the chosen
// file's save.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "comm/com_setup_record.h"
#include "firmware/core/init_source.h"
#include "kslc/core/comfile.h"
#include "mainwin/main_state_files.h"
#include "mainwin/watch_files.h"
#include "platform/sys/process.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/rec_index.h"
#include "scope/core/record_files.h"
#include "temp_dir.h"
#include "tests/comm/comhand_support.h"
#include "tools/simctl/xnr_adapter.h"
#include "tuning/core/bode_curve.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* KillCaseVariable = "KESTRA_SAVE_KILL_CASE";
constexpr const char* KillDirVariable = "KESTRA_SAVE_KILL_DIR";
constexpr int HookNotReached = 3;
constexpr int KilledExitCode = 128 + SIGKILL;
constexpr long ChildTimeoutMs = 120000;

// The simulated controller network that a parameter file is saved from.
class SaveBench {
  public:
    explicit SaveBench(std::string dir) : dir_(std::move(dir)) {}
    ~SaveBench() { driver_.reset(); }

    COMHAND& driver() {
        if (driver_) return *driver_;
        const std::string root = xnrfix::writeStandardDb(dir_, false);
        std::string error;
        EXPECT_TRUE(sim::loadSlaveSpecs(root, specs_, error)) << error;
        engine_ = std::make_unique<sim::SimEngine>(specs_);
        engine_->write32(0, xnrfix::XFloatVar & 0x0FFFFFFF, 0x40200000); // 2.5
        driver_ = std::make_unique<comtest::TestDriver>(1, "", root, dir_ + "/com.sav", dir_ + "/wddb.sav");
        driver_->applyComSetup(comtest::fastSetup(ModeRs232));
        EXPECT_EQ(driver_->openCommunication(std::make_unique<SimInProcLink>(*engine_)), 0);
        return *driver_;
    }

  private:
    std::string dir_;
    std::vector<sim::SlaveSpec> specs_;
    std::unique_ptr<sim::SimEngine> engine_;
    std::unique_ptr<comtest::TestDriver> driver_;
};

// The writers, each saving one kind of file into `dir`.
void saveParameterFile(SaveBench& bench, const std::string& dir) {
    int code = 0;
    long line = 0;
    std::string name;
    EXPECT_EQ(bench.driver().saveParamFile(dir + "/p.prm", 0, code, line, name, "pp", "// saved\n"), 0);
}

void saveSetup(SaveBench&, const std::string& dir) {
    ComSetupRecord r;
    r.tryAgain = 3;
    saveComSetup(dir + "/com.sav", r);
}

void saveState(SaveBench&, const std::string& dir) {
    writeMainState(MainStateRecord{}, dir + "/kesstra.sav");
}

void saveWatch(SaveBench&, const std::string& dir) {
    writeWatchFile(dir + "/w1.wva", encodeWvaFile(WvaFile{}));
}

void saveRecordIndex(SaveBench&, const std::string& dir) {
    writeRecIndex(dir, 100, 0.001, {{"a", 1, 0, "a.dat"}, {"b", 2, 1, "b.dat"}});
}

void saveGraph(SaveBench&, const std::string& dir) {
    BodeCurve c;
    for (int i = 1; i <= 3; ++i)
        c.points.push_back(ONEFREQ(10.0 * i, 1, 0, -1));
    c.save(dir + "/g.fgr", false, false);
}

void saveCodeImage(SaveBench&, const std::string& dir) {
    COMFILE c(dir, "main.ksl");
    c.base = "prog";
    c.writeCodeImage("version 2\r\n");
}

void saveCompilerLog(SaveBench&, const std::string& dir) {
    COMFILE c(dir, "main.ksl");
    ASSERT_TRUE(c.openLog(dir + "/prog.log"));
    c.writeLogLine("first line\r\n");
    c.writeLogLine("second line\r\n");
    c.closeLog();
}

void saveInitBackup(SaveBench&, const std::string& dir) {
    ASSERT_TRUE(plat::writeFileAtomic(dir + "/init.ksl", "a = 1;\n"));
    BseEntry row;
    row.line = "a = 2;";
    writeBackSourceFile(dir + "/init.ksl", dir + "/init.bak", {row});
}

struct KillCase {
    const char* name;
    const char* file;      // the file whose save is killed, in the case's folder
    plat::SaveStage stage; // where
    const char* old;       // what the file holds before
    void (*save)(SaveBench&, const std::string& dir);
};

using plat::SaveStage;
const KillCase KillCases[] = {
    {"parameter file", "p.prm", SaveStage::Written, "// template\npp = 42\nfvar = 1\n", saveParameterFile},
    {"communication setup", "com.sav", SaveStage::Renamed, "old setup", saveSetup},
    {"main window settings", "kesstra.sav", SaveStage::Renaming, "old state", saveState},
    {"watch window", "w1.wva", SaveStage::Written, "old watch", saveWatch},
    {"record index", RecIndexName, SaveStage::Written, "old index", saveRecordIndex},
    {"graph", "g.fgr", SaveStage::Renaming, "old graph", saveGraph},
    {"code image", "prog.txt", SaveStage::Written, "old image", saveCodeImage},
    {"compiler log", "prog.log", SaveStage::Written, "old log", saveCompilerLog},
    {"init source backup", "init.bak", SaveStage::Written, "old backup", saveInitBackup},
};

// The child's side: which file dies, and where.
std::string killedPath;
plat::SaveStage killedStage = plat::SaveStage::Written;

void killAtStage(const std::string& target, plat::SaveStage stage) {
    if (stage == killedStage &&
        fs::path(target).lexically_normal() == fs::path(killedPath).lexically_normal())
        std::raise(SIGKILL);
}

[[noreturn]] void runKilledSave(const KillCase& c, const std::string& dir) {
    plat::ScriptedPrompt prompt;
    SaveBench bench(dir + "/bench");
    killedPath = dir + "/" + c.file;
    killedStage = c.stage;
    plat::setSaveStageHook(killAtStage);
    c.save(bench, dir);
    std::_Exit(HookNotReached);
}

size_t temporariesIn(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(plat::SaveTemporaryTag) != std::string::npos) ++n;
    return n;
}

std::string contents(const std::string& path) {
    std::string s;
    EXPECT_TRUE(plat::readWholeFile(path, s, 1 << 20)) << path;
    return s;
}

// Runs case `index` in a child that is killed part-way through the save.
plat::CapturedResult killChild(size_t index, const std::string& dir) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    plat::CaptureOptions options;
    options.timeoutMs = ChildTimeoutMs;
    options.environment = {{KillCaseVariable, std::to_string(index)},
                           {KillDirVariable, dir},
                           {"GTEST_TOTAL_SHARDS", "1"},
                           {"GTEST_SHARD_INDEX", "0"}};
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    return plat::runCaptured({"/proc/self/exe", filter}, options);
}

TEST(SaveKillTest, EveryFileIsOldOrWholeNewAfterAKill) {
    if (const char* index = std::getenv(KillCaseVariable))
        runKilledSave(KillCases[std::stoul(index) % std::size(KillCases)], std::getenv(KillDirVariable));
    plat::ScriptedPrompt prompt;
    test::TempDir root;
    SaveBench bench(root.file("bench"));
    for (size_t i = 0; i < std::size(KillCases); ++i) {
        const KillCase& c = KillCases[i];
        SCOPED_TRACE(c.name);
        const std::string dir = root.file(std::to_string(i));
        const std::string path = dir + "/" + c.file;
        ASSERT_TRUE(fs::create_directories(dir + "/bench"));
        ASSERT_TRUE(plat::writeFileAtomic(path, c.old));

        const plat::CapturedResult run = killChild(i, dir);
        ASSERT_EQ(run.exitCode, KilledExitCode) << "the save was not killed at its stage:\n" << run.output;
        const std::string afterKill = contents(path);
        const bool renamed = c.stage == plat::SaveStage::Renamed;
        if (!renamed) {
            EXPECT_EQ(afterKill, c.old);
        }
        EXPECT_EQ(temporariesIn(dir), renamed ? 0u : 1u);

        // The next save into the folder clears what the killed one left.
        c.save(bench, dir);
        EXPECT_EQ(temporariesIn(dir), 0u);
        const std::string fresh = contents(path);
        EXPECT_NE(fresh, c.old);
        if (renamed) {
            EXPECT_EQ(afterKill, fresh);
        }
    }
}

} // namespace
