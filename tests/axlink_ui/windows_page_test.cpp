// The library's own windows on its GUI thread (here the test's own, a queue
// that runs each command as it comes), in front of the simulated recorder
// network in process: the frequency analyser shows and hides and survives a
// user's close; session 0's record window takes the
// 16-bit clips (record error 17 on a slave without them) and the trigger,
// a recording fills the client's arrays, never past what they hold, and its
// "Graph" starts the plot viewer; the driver's status window opens beside
// the GUI thread's own hearing of the driver. Without the GUI thread none of
// the windows opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

#include "axlink/core/api_frame.h"
#include "axlink/status_page.h"
#include "axlink/windows_page.h"
#include "comm/comm_constants.h"
#include "comm/ui/com_status_window.h"
#include "platform/sys/user_prompt.h"
#include "scope/rec_win.h"
#include "scope/scope_services.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "tests/axlink/axlink_test_support.h"
#include "tests/axlink/same_thread_queue.h"
#include "tests/fixtures/xnr_fixture.h"
#include "toolkit/plot_viewer_names.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/xnr_adapter.h"
#include "tuning/ui/freq_anal.h"

namespace {

class WinPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        initToolkit();
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        ::setenv("XNR_SAV", dir.path().c_str(), 1);
        root = xnrfix::writeRecorderDb(dir.path());
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        net = apiOpenNetwork("", root);
        ASSERT_NE(net, nullptr);
        net->applyComSetup(axltest::fastApiSetup(net->activeSetup()));
        ASSERT_EQ(net->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        registerApiWindowsPage();
        registerApiStatusPage();
        apiLibrary().gui.store(&queue);
    }
    void TearDown() override {
        apiDeleteNetwork(net); // takes the windows
        apiLibrary().gui.store(nullptr);
        setApiWindowsPage({});
        setApiStatusWindowPage({});
        setRecordServices(nullptr);
        setPlotViewerFinder(nullptr);
        for (const char* v : {"XNR_SAV", "KESTRA_MACHINE_SETTINGS"})
            ::unsetenv(v);
    }
    int post(int code, intptr_t argument) {
        int result = -99;
        postAndWait(code, net, argument, &result);
        return result;
    }
    FreqAnal* analyser() {
        FreqAnal* found = nullptr;
        axlinkWithFreqAnal(*net, [&](FreqAnal& a) {
            found = &a;
            return 0;
        });
        return found;
    }
    RecWin* recordWindow() { return dynamic_cast<RecWin*>(net->recordSessions().window(0)); }
    int record(ApiRecordRequest& request) {
        return post(ApiRecordCall, reinterpret_cast<intptr_t>(&request));
    }

    test::TempDir dir;
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::unique_ptr<sim::SimEngine> engine;
    MXNR* net = nullptr;
    axltest::SameThreadQueue queue;
    plat::ScriptedPrompt prompt;
};

} // namespace

TEST_F(WinPageTest, AnalyserShowsHidesAndOutlivesAUsersClose) {
    // Values other than 0 and 1 only open (hidden); 1 shows, 0 hides.
    struct Step {
        int show;
        bool visible;
    };
    const Step steps[] = {{2, false}, {1, true}, {5, true}, {0, false}, {1, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.show);
        EXPECT_EQ(post(ApiFreqAnalOpen, s.show), 0);
        ASSERT_NE(analyser(), nullptr);
        EXPECT_EQ(analyser()->isVisible(), s.visible);
    }
    // FreqGetData's columns of the last curve: point i into values[i] for
    // first <= i < last, and never past `last` (the arrays below hold
    // exactly `last` values, so a write past them is a fault).
    FreqAnal* a = analyser();
    int count = -1;
    EXPECT_EQ(axlinkFreqCurveColumn(*net, nullptr, 0, 1, &count, 0), -2); // no curve yet
    EXPECT_EQ(count, 0);
    a->curves[1].insertPoint(10, 2, 0.5, 0);
    a->curves[1].insertPoint(100, 1, -0.25, 0);
    a->curves[1].insertPoint(1000, 0.5, -1, 0);
    a->setCurveCount(2);
    struct ColumnCase {
        int first, last, column, result;
        double want; // values[last - 1] when the result is 0
    };
    const ColumnCase columns[] = {{0, 3, 0, 0, 1000},
                                  {0, 3, 1, 0, 0.5},
                                  {1, 2, 3, 0, -0.25},
                                  {0, 1, 2, 0, 20 * std::log10(2.0)},
                                  {0, 3, 4, 0, -180 / std::numbers::pi},
                                  {1, 1, 0, -3, 0},
                                  {0, 4, 0, -3, 0},
                                  {-1, 2, 0, -3, 0},
                                  {0, 3, 5, -4, 0}};
    for (const ColumnCase& c : columns) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last << " column " << c.column);
        std::vector<double> values(static_cast<size_t>(std::max(c.last, 1)), -7.0);
        count = -1;
        EXPECT_EQ(axlinkFreqCurveColumn(*net, values.data(), c.first, c.last, &count, c.column), c.result);
        EXPECT_EQ(count, 3);
        if (c.result == 0) {
            EXPECT_NEAR(values[static_cast<size_t>(c.last - 1)], c.want, 1e-12);
            for (int i = 0; i < c.first; ++i)
                EXPECT_EQ(values[static_cast<size_t>(i)], -7.0) << i;
        }
    }
    EXPECT_EQ(axlinkFreqCurveColumn(*net, nullptr, 0, 3, &count, 0), -5);

    // A user's close hides it; the same window comes back.
    FreqAnal* before = analyser();
    before->sendMessage(plat::WmClose);
    EXPECT_TRUE(before->alive());
    EXPECT_FALSE(before->isVisible());
    EXPECT_EQ(post(ApiFreqAnalOpen, 1), 0);
    EXPECT_EQ(analyser(), before);
    EXPECT_TRUE(before->isVisible());
    // The object's close takes it; without the GUI thread none opens.
    EXPECT_EQ(post(ApiCloseWindows, 0), 0);
    EXPECT_EQ(analyser(), nullptr);
    apiLibrary().gui.store(nullptr);
    EXPECT_EQ(post(ApiFreqAnalOpen, 1), 0);
    EXPECT_EQ(analyser(), nullptr);
    EXPECT_EQ(post(ApiOpenRecord, 0), -1);
    ApiRecordRequest status;
    status.kind = ApiRecordKind::Status;
    EXPECT_EQ(record(status), -1);
    EXPECT_TRUE(prompt.boxes().empty());
}

TEST_F(WinPageTest, RecorderClipTriggerAndARecordingIntoTheClientsArrays) {
    EXPECT_EQ(post(ApiSetRecClip16, 1), 1); // no record window yet
    ASSERT_EQ(post(ApiOpenRecord, 0), 0);
    RecWin* w = recordWindow();
    ASSERT_NE(w, nullptr);
    w->session().directory = dir.path();
    // Slave 1 offers no 16-bit clip: record error 17.
    ASSERT_EQ(w->setSlave(1), 1);
    EXPECT_EQ(post(ApiSetRecClip16, 0x5), 1);
    EXPECT_EQ(w->session().errorText().rfind("No support 16 bit clip", 0), 0u) << w->session().errorText();
    ASSERT_EQ(w->setSlave(0), 1);
    ASSERT_EQ(w->addVariable("pos", 1), 0);
    ASSERT_EQ(w->addVariable("fpos", 0), 0);
    ASSERT_EQ(w->addVariable("cnt", 0), 0);
    EXPECT_EQ(post(ApiSetRecClip16, 0x5), 0);
    EXPECT_TRUE(w->session().clips[0]);
    EXPECT_FALSE(w->session().clips[1]);
    EXPECT_TRUE(w->session().clips[2]);
    EXPECT_EQ(post(ApiSetTrigger, 1), 0);
    EXPECT_TRUE(w->button(RecCmdTrigger).isChecked());
    EXPECT_EQ(post(ApiSetTrigger, 0), 0);
    EXPECT_FALSE(w->button(RecCmdTrigger).isChecked());

    // Two variables of slave 0, 4 samples each: the recorder takes at least
    // 10, the client's arrays get 4 and not one more.
    // "pos" counts the slave's samples (its plant adds "pp" = 1 every
    // sample), "cnt" holds what was written.
    constexpr int samples = 4;
    sim::PlantSpec counter;
    ASSERT_TRUE(sim::parsePlantOption("0:pp>pos:1/1,-1", counter));
    engine->write32(0, 0x2230, 1); // "pp"
    ASSERT_TRUE(engine->addPlant(counter));
    engine->write32(0, 0x100030, static_cast<uint32_t>(-3)); // "cnt"
    std::vector<double> buffers(2 * samples + 4, -7.0);
    ApiRecordRequest start;
    start.names = {"pos", "0^cnt"};
    start.samples = samples;
    start.rate = 1;
    start.arrays = {buffers.data(), buffers.data() + samples};
    ASSERT_EQ(record(start), 0) << start.text;
    EXPECT_EQ(start.text, "Start record ok");
    ApiRecordRequest status;
    status.kind = ApiRecordKind::Status;
    ASSERT_TRUE(plat::processEventsUntil([&] { return record(status) != 2; }, 30000));
    EXPECT_EQ(record(status), 0);
    EXPECT_GE(status.count, samples);
    for (int i = 0; i < samples; ++i) {
        SCOPED_TRACE(i);
        // At rate 1 the count moves by one from sample to sample.
        EXPECT_EQ(buffers[static_cast<size_t>(i)] - buffers[0], i);
        EXPECT_EQ(buffers[static_cast<size_t>(samples + i)], -3.0);
    }
    for (size_t i = 2 * samples; i < buffers.size(); ++i)
        EXPECT_EQ(buffers[i], -7.0) << i;
    ApiRecordRequest stop;
    stop.kind = ApiRecordKind::Stop;
    EXPECT_EQ(record(stop), 0);
    EXPECT_TRUE(prompt.boxes().empty());
}

namespace {

std::atomic<int> winPageRelayed{0};
void winPageCountKinds(MXNR*, uint32_t message, intptr_t) {
    if (message == MsgStatusKind) winPageRelayed.fetch_add(1);
}

std::string winPageFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

// The status window takes the driver's posts for itself as it opens and gives
// them up as it goes; the GUI thread, which acts on the driver's notify
// state, must hear them all the same.
TEST_F(WinPageTest, StatusWindowOpensOnceAndTheGuiThreadStillHearsTheDriver) {
    winPageRelayed.store(0);
    setApiStatusPoster(winPageCountKinds);
    struct Restore {
        ~Restore() { setApiStatusPoster(nullptr); }
    } restore;
    ASSERT_EQ(post(ApiShowComStatus, 0), 0);
    COMST* w = axlinkStatusWindow(*net);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->text(), std::string("(") + program_invocation_short_name + ") Com,9.79,QUORVEX");
    EXPECT_EQ(post(ApiShowComStatus, 0), 0);
    EXPECT_EQ(axlinkStatusWindow(*net), w);

    const int shown = w->kindMessages();
    net->loadNetworkDb(false); // posts a status kind
    EXPECT_EQ(winPageRelayed.load(), 1);
    EXPECT_TRUE(plat::processEventsUntil([&] { return w->kindMessages() > shown; }, 20000));
    // A user's close ends the window; the object's close takes a new one.
    w->sendMessage(plat::WmClose);
    EXPECT_EQ(axlinkStatusWindow(*net), nullptr);
    net->loadNetworkDb(false);
    EXPECT_EQ(winPageRelayed.load(), 2);
    ASSERT_EQ(post(ApiShowComStatus, 0), 0);
    ASSERT_NE(axlinkStatusWindow(*net), nullptr);
    EXPECT_EQ(post(ApiCloseWindows, 0), 0);
    EXPECT_EQ(axlinkStatusWindow(*net), nullptr);
    net->loadNetworkDb(false);
    EXPECT_EQ(winPageRelayed.load(), 3);

    apiLibrary().gui.store(nullptr);
    EXPECT_EQ(post(ApiShowComStatus, 0), -1);
    EXPECT_EQ(axlinkStatusWindow(*net), nullptr);
    EXPECT_TRUE(prompt.boxes().empty());
}

// "Graph" starts the viewer the main program would start (here the one the
// viewer setting names), telling it our process.
TEST_F(WinPageTest, TheRecordWindowsGraphStartsThePlotViewer) {
    const std::string session = "axlink-graph-" + std::to_string(::getpid());
    test::ScopedEnv sessionName("KESTRA_SESSION", session.c_str());
    const std::string viewer = dir.file("viewer.sh");
    {
        std::ofstream script(viewer);
        script << "#!/bin/sh\nprintf '%s\\n' \"$*\" > \"$(dirname \"$0\")/viewer-args.txt\"\nexec tail -f "
                  "/dev/null\n";
    }
    std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
    test::ScopedEnv viewerSetting(PlotViewerSetting, viewer.c_str());
    ASSERT_EQ(post(ApiOpenRecord, 0), 0);
    ASSERT_NE(recordWindow(), nullptr);
    recordWindow()->sendMessage(plat::WmCommand, RecCmdGraph, 0);
    const std::string args = dir.file("viewer-args.txt");
    ASSERT_TRUE(plat::processEventsUntil([&] { return !winPageFirstLine(args).empty(); }, 20000));
    EXPECT_EQ(winPageFirstLine(args), std::string(PlotViewerProcessIdKey) + std::to_string(::getpid()));
    const int started = plotViewerSlot().process.load();
    ASSERT_GT(started, 0);
    ::kill(started, SIGTERM);
    EXPECT_TRUE(plat::processEventsUntil([&] { return plotViewerSlot().process.load() == 0; }, 20000));
    EXPECT_TRUE(prompt.boxes().empty());
}
