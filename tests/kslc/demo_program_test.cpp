// The demo's controller program ("servo/servo_prog" of the demo database) as the
// program window compiles it: without errors or warnings against the demo
// database, again on the database the first compile rewrote (its user
// variables then in "user_.vrs"), and to the tables the demo database holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "comm/xnr_database.h"
#include "ksl_compile_fixture.h"
#include "kslc/core/ksl_run.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"

namespace {

// The lines of a compiler table but its version line (which dates the compile).
std::vector<std::string> demoTableLines(const std::string& path) {
    std::vector<std::string> out;
    std::string text = kslReadFile(path);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("//", 0) != 0) out.push_back(line);
        at = end + 1;
    }
    return out;
}

} // namespace

TEST(KslDemoProgram, CompilesCleanAgainstTheDemoDatabaseAgainAndToItsTables) {
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    const std::string root = dir.path() + "/demo-db/";
    std::filesystem::copy(KESTRA_DEMO_DB, root, std::filesystem::copy_options::recursive);
    const std::string work = root + "servo/servo_prog";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("compile " + std::to_string(run));
        const XnrDataBase db(root, "system.xnr");
        ASSERT_EQ(db.errorCount(), 0);
        kslcomp::Host host;
        KslRunRequest r;
        r.workDir = work;
        r.mainSource = "prog.ksl";
        r.slave = 0;
        r.clock = [] { return static_cast<std::time_t>(1700000000); };
        const KslRunResult res = kslRunCompile(r, db, host);
        EXPECT_TRUE(res.ranToEnd);
        EXPECT_EQ(res.errors, 0) << kslReadFile(work + "/prog.log");
        EXPECT_EQ(res.warnings, 0) << kslReadFile(work + "/prog.log");
        std::vector<std::string> names;
        for (const XnrVariable& v : res.userVariables)
            names.emplace_back(v.name);
        EXPECT_EQ(names,
                  (std::vector<std::string>{"cycle_cnt", "demo_on", "left_pos", "rest_time", "right_pos"}));
    }
    for (const char* table : {"user_.lbl", "user_.msg", "user_.vrs", "servo_prog.fst"})
        EXPECT_EQ(demoTableLines(work + "/" + table),
                  demoTableLines(std::string(KESTRA_DEMO_DB) + "/servo/servo_prog/" + table))
            << table << " of the demo database is not its program's";
}
