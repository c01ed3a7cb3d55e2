// The viewer program's start by its command line, in the test process
// (offscreen): no argument, a view count, the caller, a quoted bundle path
// with a blank, and a bundle given together with a caller (not opened).
#ifdef GRAFVUE_WITH_WINDOW
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "grafvue/ui/bundle_open.h"
#include "grafvue/ui/viewer_start.h"
#include "platform/sys/named_event.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "scope/core/rec_index.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "toolkit/plot_viewer_names.h"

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

// A bundle of one plot of `samples` doubles whose samples are a hole.
void startSparseBundle(const std::string& path, int32_t samples) {
    std::vector<uint8_t> b(8 + RecHeaderBytes + RecPlotBytes);
    for (size_t i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(BundleMagic >> (8 * (i % 4)));
    encodeRecHeader(RecHeader{1, 0, samples, 0.001}, b.data() + 8);
    RecPlot p;
    p.dataFile = "big.dat";
    p.bytesPerSample = 8;
    encodeRecPlot(p, b.data() + 8 + RecHeaderBytes);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    std::filesystem::resize_file(path, b.size() + uint64_t{8} * static_cast<uint64_t>(samples));
}

} // namespace

// A bundle the user opens that would write 306 MB is unpacked only after a
// yes; the limit comes from the settings and refuses without a question.
TEST(GrafvueViewerStart, UserBundleAsksBeforeALargeOneWithinTheSetLimit) {
    test::TempDir tmp;
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", tmp.file("machine.ini").c_str());
    const std::string work = tmp.file("work");
    std::filesystem::create_directories(work);
    startSparseBundle(tmp.file("big.gpp"), 40000000);
    plat::ScriptedPrompt prompt;
    prompt.queueAnswer(plat::IdNo);
    std::string note;
    EXPECT_EQ(openUserBundle(tmp.file("big.gpp"), work, note), -1);
    EXPECT_EQ(note, "");
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].style & plat::MbTypeMask, plat::MbYesNo);
    EXPECT_EQ(prompt.boxes()[0].caption, "confirm");
    EXPECT_NE(prompt.boxes()[0].text.find("writes 306 MB into '" + work + "'"), std::string::npos)
        << prompt.boxes()[0].text;
    EXPECT_TRUE(std::filesystem::is_empty(work));

    prompt.clear();
    ASSERT_TRUE(plat::writeFileAtomic(tmp.file("machine.ini"),
                                      std::string("[software\\quorvx]\n") + BundleLimitSetting + "=1\n"));
    startSparseBundle(tmp.file("two.gpp"), 262144); // 2 MiB
    EXPECT_EQ(openUserBundle(tmp.file("two.gpp"), work, note), -1);
    EXPECT_EQ(note, "");
    ASSERT_EQ(prompt.boxes().size(), 1u);
    EXPECT_EQ(prompt.boxes()[0].caption, "Open Error");
    EXPECT_NE(prompt.boxes()[0].text.find("the limit of 1 MB"), std::string::npos) << prompt.boxes()[0].text;
    EXPECT_TRUE(std::filesystem::is_empty(work));
}

// A limit setting that is not a size used to mean 2048 MB without a word;
// the status bar says so, with the limit used, and the bundle opens.
TEST(GrafvueViewerStart, LimitSettingThatIsNotASizeIsTold) {
    plat::ensureGuiApp();
    test::TempDir tmp;
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", tmp.file("machine.ini").c_str());
    test::ScopedEnv sav("XNR_SAV", tmp.path().c_str());
    const std::string sessionName = "grafvue-start-limit-" + std::to_string(::getpid());
    test::ScopedEnv session("KESTRA_SESSION", sessionName.c_str());
    ASSERT_TRUE(plat::writeFileAtomic(tmp.file("machine.ini"),
                                      std::string("[software\\quorvx]\n") + BundleLimitSetting + "=3x\n"));
    plat::ScriptedPrompt prompt;
    const std::string packed = tmp.file("packed");
    const std::string work = tmp.file("work");
    std::filesystem::create_directories(packed);
    std::filesystem::create_directories(work);
    startWriteSet(packed, 2);
    ASSERT_EQ(writePackedRecord(packed + "/set.gpp", packed), 0);
    PlotWindow w;
    ASSERT_TRUE(startViewer(w, packed + "/set.gpp", work));
    EXPECT_EQ(w.model.setCount(), 2);
    EXPECT_EQ(w.model.status1, "start with: " + packed +
                                   "/set.gpp; GRAFVUE_BUNDLE_LIMIT_MB \"3x\" is not a "
                                   "size in MB from 1 up; the limit is 2048 MB");
    EXPECT_EQ(w.statusBar().text(1), w.model.status1);
    EXPECT_TRUE(prompt.boxes().empty());
    w.destroy();
    plat::NamedEvent::remove(GReloadEventName);
    plat::NamedEvent::remove(GFocusEventName);
}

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
        int views;     // shown views after the start
        int plots;     // plots of the set loaded
        bool unpacked; // the bundle's files were written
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
