// Every writer that replaces a user's or the program's file, made to give up
// at each of its early returns (an input missing or damaged, the disk full at
// the temporary, a write or the rename): the file it would have replaced keeps
// its old bytes, byte for byte, and the writer reports the failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "comm/com_setup_record.h"
#include "comm/history_file.h"
#include "grafvue/core/plot_set_files.h"
#include "mainwin/environment_bundle.h"
#include "mainwin/function_bar_file.h"
#include "mainwin/main_state_files.h"
#include "mainwin/watch_files.h"
#include "mainwin/work_dir_list.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/rec_index.h"
#include "scope/core/record_files.h"
#include "temp_dir.h"
#include "tuning/core/bode_curve.h"

namespace {

// The file the injected fault hits (other files of the same save, such as the
// inputs made by a case, are written normally).
std::string faultPath;
plat::SaveStep faultStep = plat::SaveStep::Write;
// Zero switches the fault off: injectFault then returns 0 at every step, even with a path and a
// step still set.
int faultError = 0;

// Installed as the hook of the platform's saves, which pass it the target and the step reached. A
// non-zero result is the error that step is to fail with. With ENOSPC set for the Write step of
// x.dat, Create on x.dat and Write on another file both get 0 and go on.
int injectFault(const std::string& target, plat::SaveStep step) {
    return target == faultPath && step == faultStep ? faultError : 0;
}

// One writer under test. The functions differ in how they report success, some by 0 and some by
// true, so `save` turns each result into a bool.
struct Writer {
    const char* name;
    const char* target; // in the case's directory
    // Makes the writer's inputs in `dir`.
    std::function<void(const std::string& dir)> prepare;
    // Saves; true when the writer says it succeeded.
    std::function<bool(const std::string& dir)> save;
    // The writer's own early returns: each spoils the prepared inputs.
    std::vector<std::pair<const char*, std::function<void(const std::string& dir)>>> spoilers;
};

// Makes a complete recording of two plots, the index and both data files. The graph bundle needs
// all of them, and its spoilers each remove or damage one.
void makeRecording(const std::string& dir) {
    const std::vector<RecIndexEntry> plots = {{"Xpos", 2, 0, recDataFileName(0, 1)},
                                              {"Xvel", 2, 1, recDataFileName(0, 2)}};
    ASSERT_EQ(writeRecIndex(dir, 4, 0.001, plots), 0);
    for (const RecIndexEntry& p : plots)
        ASSERT_EQ(writeSampleFile(dir, p.fileName, std::vector<uint8_t>(16, 0x5a)), 0);
}

// Asserts the removal, because a spoiler that found nothing to delete would leave the inputs whole
// and the case would not test what its name says.
void removeFile(const std::string& path) {
    ASSERT_EQ(::unlink(path.c_str()), 0) << path;
}

// Gives n points whose first values are 10, 20, 30 and so on. With n = 0 the curve has no points
// at all, which is the "empty plot curve" case.
BodeCurve curveWithPoints(size_t n) {
    BodeCurve c;
    for (size_t i = 0; i < n; ++i)
        c.points.push_back(ONEFREQ(10.0 * static_cast<double>(i + 1), 1, 0, -1));
    return c;
}

// A null `prepare` means that the writer needs no input files, and an empty list of spoilers that
// it has none to spoil. The names go into the failure trace, and "empty plot curve" is also
// compared in the test, so renaming it changes which checks run.
std::vector<Writer> writers() {
    // Captured by value below, because the spoiler runs after this function has returned.
    const std::string data1 = recDataFileName(0, 1);
    return {
        {"graph bundle",
         "run.gpp",
         makeRecording,
         [](const std::string& d) { return writePackedRecord("run.gpp", d) == 0; },
         {{"index missing", [](const std::string& d) { removeFile(d + "/" + RecIndexName); }},
          {"data file missing", [data1](const std::string& d) { removeFile(d + "/" + data1); }},
          {"index damaged",
           [](const std::string& d) {
               // This save passes through the installed fault hook as well, and succeeds because
               // no fault is armed while the spoilers run.
               ASSERT_TRUE(plat::writeFileAtomic(d + "/" + RecIndexName, "garbage"));
           }}}},
        {"record index",
         RecIndexName,
         nullptr,
         [](const std::string& d) {
             return writeRecIndex(d, 4, 0.001, {{"Xpos", 2, 0, "x.dat"}}) == 0;
         },
         {}},
        {"sample file",
         "x.dat",
         nullptr,
         [](const std::string& d) { return writeSampleFile(d, "x.dat", std::vector<uint8_t>(8, 1)) == 0; },
         {}},
        {"graph unpack",
         "gvtst.dat",
         // The file is one of the record set the bundle replaces (a file the
         // set there does not hold is replaced only after a question).
         [](const std::string& d) {
             ASSERT_EQ(writeRecIndex(d, 4, 0.001, {{"Xpos", 2, 0, "gvtst.dat"}}), 0);
         },
         [](const std::string& d) {
             // The bundle is built in a directory of its own. The fault is matched by full path,
             // so it hits gvtst.dat in the target directory and not the file of the same name made
             // here.
             test::TempDir src;
             const std::vector<RecIndexEntry> plots = {{"Xpos", 2, 0, "gvtst.dat"}};
             if (writeRecIndex(src.path(), 4, 0.001, plots) != 0 ||
                 writeSampleFile(src.path(), "gvtst.dat", std::vector<uint8_t>(16, 7)) != 0 ||
                 writePackedRecord("in.gpp", src.path()) != 0)
                 return false;
             // A bundle that could not be built also returns false, which the fault runs would
             // accept. The undisturbed run, which demands true, is what proves that the building
             // works.
             return unpackBundle(src.path() + "/in.gpp", d) == 0;
         },
         {}},
        {"environment bundle",
         "env.tvw",
         [](const std::string& d) { ASSERT_TRUE(plat::writeFileAtomic(d + "/a.sav", "settings")); },
         [](const std::string& d) {
             std::string error;
             // The bundle lies in the same directory it packs, so the old env.tvw is still there
             // when the spoiler has removed the one settings file. The writer must nevertheless
             // report that there is nothing to pack.
             return packEnvironment(d + "/env.tvw", d, "", error) == 0;
         },
         {{"no settings file", [](const std::string& d) { removeFile(d + "/a.sav"); }}}},
        {"plot curve",
         "c.fgr",
         nullptr,
         [](const std::string& d) { return curveWithPoints(3).save(d + "/c.fgr", false, false) == 0; },
         {}},
        {"empty plot curve",
         "e.fgr",
         nullptr,
         [](const std::string& d) { return curveWithPoints(0).save(d + "/e.fgr", false, false) == 0; },
         {}},
        {"curve text",
         "c.txt",
         nullptr,
         [](const std::string& d) { return curveWithPoints(3).exportText(d + "/c.txt", nullptr, 1) == 0; },
         {}},
        {"main state",
         "state.sav",
         nullptr,
         [](const std::string& d) { return writeMainState(MainStateRecord{}, d + "/state.sav"); },
         {}},
        {"watch file",
         "w.wva",
         nullptr,
         [](const std::string& d) {
             const uint8_t bytes[] = {1, 2, 3};
             return writeWatchFile(d + "/w.wva", bytes);
         },
         {}},
        {"function bar",
         "bar.sav",
         nullptr,
         [](const std::string& d) { return saveFunctionButtons(defaultFunctionButtons(), d + "/bar.sav"); },
         {}},
        {"work directories",
         "wd.sav",
         nullptr,
         [](const std::string& d) {
             WorkDirList list;
             return list.write(d + "/wd.sav");
         },
         {}},
        {"history settings",
         "his.sav",
         nullptr,
         [](const std::string& d) { return saveHisParam(defaultHisParam(), d + "/his.sav") == 0; },
         {}},
        {"com setup",
         "com.sav",
         nullptr,
         [](const std::string& d) { return saveComSetup(d + "/com.sav", ComSetupRecord{}) == 0; },
         {}},
        {"graph settings",
         GraphSettingsFile,
         nullptr,
         [](const std::string& d) {
             ::setenv("XNR_SAV", d.c_str(), 1);
             // This writer takes no path, so the environment variable points it at the case's
             // directory. The result is kept in a variable so that the setting can be removed
             // before returning.
             const bool saved = writeGraphSettings(GraphSettings{});
             ::unsetenv("XNR_SAV");
             return saved;
         },
         {}},
    };
}

struct Fault {
    const char* name;
    plat::SaveStep step;
    int error;
};
// The step says when the save gives up and the error says why. The Write step appears twice, with
// a full disk and with a read-only one, so that neither error is treated as success.
constexpr Fault Faults[] = {{"no room for the temporary", plat::SaveStep::Create, ENOSPC},
                            {"disk full while writing", plat::SaveStep::Write, ENOSPC},
                            {"read-only while writing", plat::SaveStep::Write, EROFS},
                            {"rename failed", plat::SaveStep::Commit, EIO}};

class ReplacingWriters : public ::testing::Test {
  protected:
    void TearDown() override {
        // The hook is set through a free function and would outlast this test, so it is removed
        // here, where it also happens after an assertion has ended the test early.
        plat::setSaveFaultHook(nullptr);
        faultError = 0;
    }
    // Puts old bytes at the writer's target and its inputs in place; the path.
    std::string arrange(const test::TempDir& dir, const Writer& w) {
        // The old bytes go in through an ordinary save, which the hook sees too. No fault may
        // therefore be armed while this function runs.
        const std::string target = dir.file(w.target);
        EXPECT_TRUE(plat::writeFileAtomic(target, old_));
        // Calling an empty std::function throws, so writers without inputs are skipped.
        if (w.prepare) w.prepare(dir.path());
        return target;
    }
    plat::ScriptedPrompt prompt_;
    // The length is given because the text contains a zero byte, at which the plain constructor
    // would stop after "old". It counts 3 + 1 + 17 = 21 bytes. A writer that handled the old file
    // as a C string would be caught by the comparison.
    const std::string old_ = std::string("old\0bytes of the user", 21);
};

// Takes every writer through up to three stages: an undisturbed save that must change the target,
// its own spoiled inputs, and the injected faults. The last two must report failure and leave the
// target as it was.
TEST_F(ReplacingWriters, AWriterThatGivesUpKeepsTheOldFile) {
    plat::setSaveFaultHook(injectFault);
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        // The empty curve is left out here because this stage demands a successful save. It still
        // goes through the faults, where a refusal with the old bytes kept is what is expected.
        if (std::string(w.name) != "empty plot curve") {
            // The case is real: left alone, the writer replaces the file.
            test::TempDir dir;
            const std::string target = arrange(dir, w);
            EXPECT_TRUE(w.save(dir.path()));
            EXPECT_NE(test::fileBytes(target), std::vector<uint8_t>(old_.begin(), old_.end()));
        }
        for (const auto& [why, spoil] : w.spoilers) {
            SCOPED_TRACE(why);
            test::TempDir dir;
            const std::string target = arrange(dir, w);
            // Comes after arrange, so the old target and the complete inputs exist before one of
            // them is spoiled.
            spoil(dir.path());
            EXPECT_FALSE(w.save(dir.path()));
            EXPECT_EQ(test::fileBytes(target), std::vector<uint8_t>(old_.begin(), old_.end()));
        }
        for (const Fault& f : Faults) {
            SCOPED_TRACE(f.name);
            test::TempDir dir;
            const std::string target = arrange(dir, w);
            // The fault is armed after arrange has written the old bytes to this same path; set
            // earlier, it would hit that save instead of the writer's.
            faultPath = target;
            faultStep = f.step;
            faultError = f.error;
            EXPECT_FALSE(w.save(dir.path()));
            // Switched off before the file is checked and the next case is arranged, so that the
            // fault covers the one save and nothing else.
            faultError = 0;
            EXPECT_EQ(test::fileBytes(target), std::vector<uint8_t>(old_.begin(), old_.end()));
        }
    }
}

} // namespace
