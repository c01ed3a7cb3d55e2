// The library's text window: getKslSrcFromContr opens it on the GUI thread
// (here the test's own, a queue that runs each command as it comes), the
// extraction prints its lines into it, show 0 hides it, the user's close only
// hides it, and it goes with its object. Without a GUI thread there is none.
#include <gtest/gtest.h>

#include <filesystem>

#include "axlink/core/api_frame.h"
#include "axlink/core/api_ksl_source.h"
#include "axlink/text_window_page.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "tests/axlink/same_thread_queue.h"
#include "tests/fixtures/ksl_extract_fixture.h"
#include "tests/fixtures/ksl_fixture.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/ksl_image_option.h"
#include "tools/simctl/xnr_adapter.h"

namespace {} // namespace

TEST(AxlinkTextWindowTest, ExtractionPrintsIntoTheObjectsWindowWhichShowsAndHides) {
    using namespace kslxfix;
    plat::ensureGuiApp();
    initToolkit();
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    test::ScopedEnv sav{"XNR_SAV", dir.path()};
    const std::string root = extractDb(dir.path());
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
    sim::SimEngine engine(specs);
    const std::vector<uint16_t> words = extractImageWords(70, "archive");
    std::map<uint32_t, uint16_t> cells;
    ASSERT_TRUE(sim::putKslImage(specs[0], extractImageText(words, static_cast<uint32_t>(words.size())),
                                 cells, error));
    engine.setFlashCells(0, std::move(cells));
    extractFake7z(dir.path(),
                  "printf 'main.ksl\\r\\n../x\\r\\n' > \"$out/kprog.fst\"; echo m > \"$out/main.ksl\"; "
                  "echo Everything is Ok");
    test::ScopedEnv machine{"KESTRA_MACHINE_SETTINGS", dir.file("machine.ini")};

    MXNR* net = apiOpenNetwork("", root);
    ASSERT_NE(net, nullptr);
    ComSetupRecord r = net->activeSetup();
    r.mode = ModeRs232;
    r.answerTimeoutMs = 1500;
    r.timeLockMs = 20;
    r.guiAlive = 0;
    net->applyComSetup(r);
    ASSERT_EQ(net->openCommunication(std::make_unique<SimInProcLink>(engine)), 0);
    registerApiTextWindowPage();

    auto run = [&](int show) {
        ApiKslSourceRequest request;
        request.showWindow = show;
        request.slave = 0;
        int result = -9;
        postAndWait(ApiGetKslSrc, net, reinterpret_cast<intptr_t>(&request), &result);
        return result;
    };
    // No GUI thread: no window, the extraction still runs.
    EXPECT_EQ(run(1), 0);
    EXPECT_EQ(axlinkTextWindow(*net), nullptr);

    axltest::SameThreadQueue queue;
    apiLibrary().gui.store(&queue);
    EXPECT_EQ(run(1), 0);
    ApiTextWindow* w = axlinkTextWindow(*net);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    std::vector<std::string> lines;
    for (int i = 0; i < w->lineCount(); ++i)
        if (!w->lineText(i).empty()) lines.push_back(w->lineText(i));
    const std::string program = "  " + root + "KS/kprog/";
    const std::vector<std::string> tail(lines.end() - 5, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Everything is Ok", program + "main.ksl",
                                              "Refused to copy '../x': outside the program directory",
                                              program + "kprog.fst", "OK"}))
        << ::testing::PrintToString(lines);
    w->invalidate(true);
    w->updateWindow();
    std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
    EXPECT_TRUE(w->backingStore().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/axlink_text_window.png"));

    // 0 hides the same window, 2 leaves it, the user's close only hides it.
    EXPECT_EQ(run(0), 0);
    EXPECT_EQ(axlinkTextWindow(*net), w);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(run(2), 0);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(run(1), 0);
    EXPECT_TRUE(w->isVisible());
    w->sendMessage(plat::WmClose, 0, 0);
    EXPECT_TRUE(w->alive());
    EXPECT_FALSE(w->isVisible());

    apiDeleteNetwork(net); // takes its window
    apiLibrary().gui.store(nullptr);
    setApiTextWindowPage({});
    EXPECT_TRUE(prompt.boxes().empty());
}
