// The viewer program's start by its command line, in the test process
// (offscreen): no argument, a view count, the caller, a quoted bundle path
// with a blank, and a bundle given together with a caller (not opened).
#ifdef GRAFVUE_WITH_WINDOW
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "grafvue/ui/viewer_start.h"
#include "platform/sys/named_event.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/plot_viewer_names.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace {

// A record set of `count` int16 plots of 100 samples in `dir`.
void startWriteSet(const std::string& dir, int count) {
    RecHeader h;
    h.count = count;
    h.samplesPerPlot = 100;
    h.period = 0.01;
    std::vector<uint8_t> idx(RecHeaderBytes + static_cast<size_t>(count) * RecPlotBytes);
    encodeRecHeader(h, idx.data());
    for (int i = 0; i < count; ++i) {
        RecPlot p;
        p.dataFile = "s" + std::to_string(i) + ".dat";
        p.plotName = "start" + std::to_string(i);
        encodeRecPlot(p, idx.data() + RecHeaderBytes + static_cast<size_t>(i) * RecPlotBytes);
        std::vector<int16_t> d(100, static_cast<int16_t>(i));
        std::ofstream(dir + "/" + p.dataFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size() * 2));
    }
    std::ofstream(dir + "/gtvo.rec", std::ios::binary)
        .write(reinterpret_cast<const char*>(idx.data()), static_cast<std::streamsize>(idx.size()));
}

} // namespace

TEST(GrafvueViewerStart, CommandLineTable) {
    plat::ensureGuiApp();
    test::TempDir tmp;
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", tmp.file("machine.ini").c_str());
    test::ScopedEnv sav("XNR_SAV", tmp.path().c_str());
    const std::string sessionName = "grafvue-start-table-" + std::to_string(::getpid());
    test::ScopedEnv session("KESTRA_SESSION", sessionName.c_str());
    plat::ScriptedPrompt prompt;
    // A bundle of 3 plots in a directory whose name has a blank.
    const std::string packed = tmp.file("packed set");
    std::filesystem::create_directories(packed);
    startWriteSet(packed, 3);
    const std::string bundle = packed + "/my set.gpp";
    ASSERT_EQ(writePackedRecord(bundle, packed), 0);

    struct Case {
        std::string line;
        uint32_t caller;
        int views;      // shown views after the start
        int plots;      // plots of the set loaded
        bool unpacked;  // the bundle's files were written
    } cases[] = {
        {"", 0, 2, 1, false},
        {"*0 Process_id=77", 77, 2, 1, false},
        {"*3 Process_id=1234", 1234, 3, 1, false},
        {"\"" + bundle + "\"", 0, 2, 3, true},
        {bundle + " Process_id=77", 77, 2, 1, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string work = tmp.file("work" + std::to_string(n++));
        std::filesystem::create_directories(work);
        startWriteSet(work, 1);
        PlotWindow w;
        ASSERT_TRUE(startViewer(w, c.line, work));
        EXPECT_EQ(w.callerThread, c.caller);
        EXPECT_EQ(w.shownViews(), c.views);
        EXPECT_EQ(w.model.setCount(), c.plots);
        EXPECT_EQ(std::filesystem::exists(work + "/s2.dat"), c.unpacked);
        EXPECT_EQ(w.model.status1, c.unpacked ? "start with: " + bundle : "");
        EXPECT_EQ(w.statusBar().text(1), w.model.status1);
        w.destroy();
    }
    plat::NamedEvent::remove(GReloadEventName);
    plat::NamedEvent::remove(GFocusEventName);
}
#endif
