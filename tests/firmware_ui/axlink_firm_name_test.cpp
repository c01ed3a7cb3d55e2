// loadFirmName's page: on the library's GUI thread (here the test's own, a
// queue that runs each command as it comes) it selects the slave, takes the
// caller's name or the slave's current names, writes the record without
// asking and closes; a write it cannot do leaves the window for its object's
// close. Without a GUI thread there is no window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "axlink/core/api_frame.h"
#include "axlink/firm_name_page.h"
#include "axlink/loader_page.h"
#include "firmware/firmware_services.h"
#include "firmware/firmware_windows.h"
#include "firmware/prog_windows.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "tests/axlink/same_thread_queue.h"
#include "tests/fixtures/flash_pages_fixture.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/driver_link.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

class FirmNamePageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        initToolkit();
        installResourceArt();
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        ::setenv("XNR_SAV", dir.path().c_str(), 1);
        ::setenv(FlashClearValueSetting, "5ac1ea50", 1);
        root = flashpagesfix::pagesDb(dir.path());
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        engine = std::make_unique<sim::SimEngine>(specs);
        sim::BootFlashTiming timing;
        timing.rebootSilence = std::chrono::milliseconds(0);
        engine->setFlashTiming(-1, timing);
        for (int s = 0; s < 4; ++s) {
            engine->write32(s, *engine->addressOf(s, "SS2"), 1);
            engine->setBoot(s, true);
        }
        net = apiOpenNetwork("", root);
        ASSERT_NE(net, nullptr);
        ComSetupRecord r = net->activeSetup();
        r.mode = ModeRs232;
        r.answerTimeoutMs = 1500;
        r.timeLockMs = 20;
        r.tryAgain = 2;
        r.guiAlive = 0;
        net->applyComSetup(r);
        ASSERT_EQ(net->openCommunication(std::make_unique<SimInProcLink>(*engine)), 0);
        registerApiFirmNamePage();
        apiLibrary().gui.store(&queue);
    }
    void TearDown() override {
        apiDeleteNetwork(net); // closes a window left open
        apiLibrary().gui.store(nullptr);
        setApiFirmNamePage({});
        for (const char* v : {FlashClearValueSetting, "XNR_SAV", "KESTRA_MACHINE_SETTINGS"})
            ::unsetenv(v);
    }
    int write(const char* name, int slave) {
        ApiFirmNameRequest request;
        request.name = name;
        request.slave = slave;
        int result = -9;
        postAndWait(ApiLoadFirmName, net, reinterpret_cast<intptr_t>(&request), &result);
        EXPECT_EQ(net->lastResult.load(), result);
        return result;
    }
    // The 16 bytes of the main-program name at the record variable.
    std::string flashName(int slave, uint32_t at) {
        std::string s;
        for (uint32_t i = 0; i < 8; ++i) {
            const uint16_t w = engine->flashWord(slave, at, i);
            for (char c : {static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)})
                if (c != 0) s += c;
        }
        return s;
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

TEST_F(FirmNamePageTest, WritesTheCallersOrTheCurrentNameAndCloses) {
    using namespace flashpagesfix;
    EXPECT_EQ(write("FWCALLER", PagesMain), 0);
    EXPECT_EQ(flashName(PagesMain, PagesName), "FWCALLER");
    EXPECT_EQ(axlinkFirmNameWindow(*net), nullptr); // closed after the write
    // A slave outside 0..31 is slave 0; without a name the slave's own.
    EXPECT_EQ(write(nullptr, 40), 0);
    EXPECT_EQ(flashName(PagesMain, PagesName), "P8");
    EXPECT_TRUE(prompt.boxes().empty());
    // A record the write cannot place: -2, the window stays for its object.
    EXPECT_EQ(write("FW", PagesOdd), -2);
    ASSERT_NE(axlinkFirmNameWindow(*net), nullptr);
    EXPECT_EQ(axlinkFirmNameWindow(*net)->text(), "Protected firmware name set");
    EXPECT_EQ(axlinkFirmNameWindow(*net)->slave(), PagesOdd);
    // Without the GUI thread there is no window to write with.
    apiLibrary().gui.store(nullptr);
    EXPECT_EQ(write("FW", PagesMain), -1);
    apiLibrary().gui.store(&queue);
    // The object's close takes its window.
    postAndWait(ApiCloseWindows, net, 0);
    EXPECT_EQ(axlinkFirmNameWindow(*net), nullptr);
}

// loadXnrSw and openKslDialog: the automatic load of every slave in the
// library's auto-load window (its error count; the window closes only
// without errors) and the controller-program window on a slave; neither
// opens a window without the GUI thread, and the object's close takes them.
TEST_F(FirmNamePageTest, TheLibraryRunsTheAutoLoadAndTheControllerProgramWindow) {
    registerApiLoaderPage();
    struct LoaderPageUnregister {
        ~LoaderPageUnregister() { unregisterApiLoaderPage(); }
    } unregister;
    auto post = [&](int code, int argument) {
        int result = -9;
        postAndWait(code, net, argument, &result);
        return result;
    };
    const int errors = post(ApiLoadXnrSw, 0);
    // The page network's slaves, from 31 down, lack their programs' files:
    // three failed kinds each, and the window stays with its log.
    EXPECT_EQ(errors, 12);
    auto* autoLoad = dynamic_cast<AUTOLDLG*>(axlinkAutoLoadWindow(*net));
    ASSERT_NE(autoLoad, nullptr);
    std::vector<std::string> slaveLines;
    for (int i = 0; i < autoLoad->log()->count(); ++i)
        if (const std::string t = autoLoad->log()->lineText(i); t.size() > 1 && t[1] == ':')
            slaveLines.push_back(t);
    EXPECT_EQ(slaveLines, (std::vector<std::string>{"3: K5", "2: D19", "1: Q6", "0: P8"}));
    EXPECT_EQ(autoLoad->log()->lineText(autoLoad->log()->count() - 1), "  loaded ended with 12 errors");
    EXPECT_EQ(net->lastResult.load(), errors);

    EXPECT_EQ(post(ApiOpenKslDialog, flashpagesfix::PagesDouble), 0);
    plat::processEvents();
    ASSERT_NE(kslLoaderOf(*net), nullptr);
    EXPECT_EQ(kslLoaderOf(*net)->text(), "KSL");
    EXPECT_EQ(kslLoaderOf(*net)->slave(), flashpagesfix::PagesDouble);

    postAndWait(ApiCloseWindows, net, 0);
    EXPECT_EQ(kslLoaderOf(*net), nullptr);
    EXPECT_EQ(axlinkAutoLoadWindow(*net), nullptr);

    apiLibrary().gui.store(nullptr);
    EXPECT_EQ(post(ApiLoadXnrSw, 0), -2);
    EXPECT_EQ(post(ApiOpenKslDialog, 0), -1);
    EXPECT_EQ(kslLoaderOf(*net), nullptr);
    apiLibrary().gui.store(&queue);
}
