// A save pass reports in one box the files it could not save, each once with
// its first reason, together with those an earlier part of the pass handed
// on; a pass with nothing failed shows nothing, and a report is not repeated.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/save_failures.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/save_pass.h"

namespace {

std::string line(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

TEST(SavePassTest, OneBoxNamesEveryFileOnce) {
    struct Case {
        const char* name;
        std::vector<plat::SaveFailure> earlier;
        std::vector<plat::SaveFailure> noted;
        std::string want; // the lines after the heading; empty: no box
    };
    const Case cases[] = {
        {"nothing failed", {}, {}, ""},
        {"two files",
         {},
         {{"/s/a.sav", ENOSPC}, {"/s/b.sav", EROFS}},
         line("/s/a.sav", ENOSPC) + "\n" + line("/s/b.sav", EROFS)},
        {"a file written twice keeps its first reason",
         {},
         {{"/s/a.sav", ENOSPC}, {"/s/a.sav", EROFS}},
         line("/s/a.sav", ENOSPC)},
        {"an earlier part's files come first, once",
         {{"/s/w.sav", ENOSPC}},
         {{"/s/x.sav", EROFS}, {"/s/w.sav", EROFS}},
         line("/s/w.sav", ENOSPC) + "\n" + line("/s/x.sav", EROFS)},
        {"only the earlier part failed", {{"/s/w.sav", EIO}}, {}, line("/s/w.sav", EIO)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::ScriptedPrompt prompt;
        SavePass pass(c.earlier);
        for (const plat::SaveFailure& f : c.noted)
            plat::noteSaveFailure(f.path, f.error);
        EXPECT_EQ(pass.report(), !c.want.empty());
        const auto boxes = prompt.boxes();
        if (c.want.empty()) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, SaveFailureCaption);
        EXPECT_EQ(boxes[0].text, "These files were not saved; they keep their previous contents:\n" + c.want);
        // Reported once: a second report of the same pass shows nothing.
        EXPECT_FALSE(pass.report());
        EXPECT_EQ(prompt.boxes().size(), 1u);
    }
}

// What a pass hands on is no longer its own to report; a collector inside
// the pass keeps the saves that report themselves out of it.
TEST(SavePassTest, HandedOnAndInnerFailuresAreNotReportedByThePass) {
    plat::ScriptedPrompt prompt;
    SavePass pass;
    plat::noteSaveFailure("/s/a.sav", ENOSPC);
    const std::vector<plat::SaveFailure> handed = pass.take();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].path, "/s/a.sav");
    {
        plat::SaveFailureCollector ownReport;
        plat::noteSaveFailure("/s/diagram.alg", ENOSPC);
    }
    EXPECT_FALSE(pass.report());
    EXPECT_TRUE(prompt.boxes().empty());
}

} // namespace
