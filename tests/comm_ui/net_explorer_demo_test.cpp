// The network explorer as the demo sets it up: the demo's settings choose
// the loopback adapter (demo_setup --explorer), and simctl's device answers
// the search there as the demo's controller. The explorer reads this
// computer's own adapters.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "comm/net_explorer_core.h"
#include "comm/ui/net_explorer.h"
#include "platform/gui/window.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "toolkit/settings.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/demo_setup/demo_explorer.h"
#include "tools/simctl/device_responder.h"
#include "tools/simctl/sim_engine.h"

namespace {

// An address of its own: other tests' devices on loopback answer elsewhere.
constexpr const char* demoDeviceAddress = "127.0.0.7";

std::vector<sim::SlaveSpec> demoNetwork() {
    sim::SlaveSpec s;
    s.number = 0;
    s.name = "servo";
    s.coreType = 11;
    s.comVersion = 16;
    return {s};
}

int foundDevice(ExplorerTable& table, const std::string& address) {
    for (int i = 0; i < ExplorerDeviceMax; ++i)
        if (table.device(i).address == address) return i;
    return -1;
}

} // namespace

TEST(DemoExplorerSettings, ChoosesLoopbackAndKeepsTheRest) {
    test::TempDir dir;
    ExplorerSettings saved;
    saved.adapterNet = inet_addr("10.0.0.9");
    saved.treeWidth = 400;
    saved.havePlacement = true;
    saved.placement[0] = 44;
    const auto savedBytes = encodeExplorerSettings(saved);
    struct Case {
        const char* what;
        std::string before; // empty: no file yet
        int32_t treeWidth;
        uint8_t placement;
    } cases[] = {{"no file yet", {}, ExplorerSettings{}.treeWidth, 0},
                 {"the user's file", std::string(savedBytes.begin(), savedBytes.end()), 400, 44}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.file(std::string("Et_explor1.save.") + c.what[0]);
        if (!c.before.empty()) {
            ASSERT_TRUE(plat::writeFileAtomic(file, c.before));
        }
        std::string error;
        ASSERT_TRUE(writeDemoExplorerSettings(file, error)) << error;
        std::string bytes;
        ASSERT_TRUE(plat::readWholeFile(file, bytes, 4096));
        EXPECT_EQ(bytes.size(), ExplorerSettingsBytes);
        const ExplorerSettings s =
            decodeExplorerSettings({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
        EXPECT_EQ(s.adapterNet, inet_addr("127.0.0.1"));
        EXPECT_EQ(s.treeWidth, c.treeWidth);
        EXPECT_EQ(s.placement[0], c.placement);
    }
}

TEST(DemoExplorer, SearchesThroughLoopbackAndFindsSimctlsDevice) {
    plat::ensureGuiApp();
    initToolkit();
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    test::ScopedEnv machine{"KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini")};
    test::ScopedEnv sav{"XNR_SAV", dir.path()};
    std::string error;
    ASSERT_TRUE(writeDemoExplorerSettings(settingsFilePath(ExplorerSettingsFileName), error)) << error;

    sim::SimEngine engine(demoNetwork());
    sim::DeviceSpec spec;
    spec.address = demoDeviceAddress;
    spec.broadcast = true;
    sim::DeviceResponder device(engine, spec);
    ASSERT_EQ(device.open(), 0);

    EtExplor w(nullptr);
    ASSERT_TRUE(w.open("demo"));
    // Only the search that opening sends: no refresh of the timer.
    w.killTimer(0);
    EXPECT_EQ(w.currentAdapter(), inet_addr("127.0.0.1"));
    EXPECT_EQ(w.socket().device(), "lo");
    // Found: in the table, and its item in the tree.
    auto item = [&] {
        const int i = foundDevice(w.table(), demoDeviceAddress);
        return i >= 0 ? w.deviceItem(i) : plat::TreeItem{};
    };
    ASSERT_TRUE(plat::processEventsUntil([&] { return item() != 0; }, 20000));
    EXPECT_EQ(w.tree().itemText(item()), std::string(demoDeviceAddress) + " KSTR-MAIN-1.0");
    EXPECT_GE(device.requests(0), 1);
    w.destroy();
    device.close();
}
