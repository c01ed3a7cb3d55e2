// The demo's recording of a move (demo_setup --record): the viewer's loader
// reads its record set and, unpacked, its bundle, small enough to ship; the
// curves are those of a trapezoid move out and back on simctl's axis.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "grafvue/core/plot_window_model.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/rec_index.h"
#include "temp_dir.h"
#include "tools/demo_setup/demo_recording.h"

namespace {

struct DemoCurve {
    double max = 0, min = 0, last = 0;
};

DemoCurve demoCurve(const PlotObj& p) {
    DemoCurve c;
    for (int32_t i = 0; i < p.count; ++i) {
        c.max = std::max(c.max, p.value(i));
        c.min = std::min(c.min, p.value(i));
    }
    c.last = p.count > 0 ? p.value(p.count - 1) : 0;
    return c;
}

} // namespace

TEST(DemoRecording, ViewerLoadsTheSetAndTheBundleOfAMoveOutAndBack) {
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    const std::string rec = dir.path() + "/rec", opened = dir.path() + "/opened";
    std::filesystem::create_directories(rec);
    std::filesystem::create_directories(opened);
    std::string error;
    ASSERT_TRUE(writeDemoRecording(KESTRA_DEMO_DB, rec, error)) << error;
    EXPECT_LT(std::filesystem::file_size(rec + "/" + DemoBundleName), 200u * 1024);
    ASSERT_EQ(unpackBundle(rec + "/" + DemoBundleName, opened), 0);
    for (const std::string& where : {rec, opened}) {
        SCOPED_TRACE(where);
        PlotWindowModel m;
        m.workDir = where;
        ASSERT_EQ(m.reloadRecordSet(RecIndexName, true, true), ReloadResult::Loaded);
        ASSERT_NE(m.plots[2], nullptr);
        const PlotObj &pos = *m.plots[0], &vel = *m.plots[1], &err = *m.plots[2];
        EXPECT_EQ(pos.name, "X position (counts)");
        EXPECT_EQ(vel.name, "X velocity (counts/s)");
        EXPECT_EQ(err.name, "X following error (counts)");
        for (const PlotObj* p : {&pos, &vel, &err})
            EXPECT_TRUE(p->valid && p->count > 4000 && p->count == pos.count) << p->name;
        // 3000 counts at 1500 counts/s and 20000 counts/s^2, out and back.
        const DemoCurve c = demoCurve(pos), v = demoCurve(vel), e = demoCurve(err);
        EXPECT_EQ(c.max, 3000);
        EXPECT_EQ(c.last, 0);
        EXPECT_NEAR(v.max, 1500, 15);
        EXPECT_NEAR(v.min, -1500, 15);
        EXPECT_GT(e.max, 5) << "the feedback trails the profile";
        EXPECT_EQ(e.last, 0);
    }
    EXPECT_TRUE(prompt.boxes().empty());
}
