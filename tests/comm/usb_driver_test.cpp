// The driver in transport mode 5: the USB link over the in-process adapter,
// whose other end is the simulated controller network.
#include <algorithm>
#include <gtest/gtest.h>

#include "comhand_support.h"
#include "comm/usb_driver_link.h"
#include "comm/usb_fake_backend.h"
#include "platform/sys/user_prompt.h"
#include "tools/simctl/usb_fake_port.h"
#include "tools/simctl/xnr_adapter.h"

using namespace comtest;

namespace {

class UsbDriverTestOut : public TermOutput {
  public:
    void printLine(const char*, uint32_t, int) override {}
};

class UsbModeDriver : public TestDriver {
  public:
    using TestDriver::TestDriver;
    // Closes while this class's mutex, list and showMessage() still exist. Left to the base
    // destructor, a late message could no longer reach them.
    ~UsbModeDriver() override { closeCommunication(); }
    void showMessage(const std::string& text, const std::string&, int, long, long) override {
        // The lock lets a driver thread add a message while the test polls shownCount().
        std::lock_guard g(mutex);
        shown.push_back(text);
    }
    size_t shownCount() {
        std::lock_guard g(mutex);
        return shown.size();
    }
    std::mutex mutex;
    std::vector<std::string> shown;
};

} // namespace

// No link factory is set here, so mode 5 has nothing to open: the call gives ComNoUsb and the
// driver stays closed.
TEST(UsbDriver, WithoutAUsbLinkMode5IsRefused) {
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    UsbModeDriver driver(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    driver.applyComSetup(fastSetup(ModeUsb));
    EXPECT_EQ(driver.openCommunication(), ComNoUsb);
    EXPECT_FALSE(driver.isOpen());
}

TEST(UsbDriver, ReadsWritesAndPushesGoThroughTheAdapter) {
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
    sim::SimEngine engine(specs);
    auto device = std::make_shared<FakeUsbBackend>();
    // Plugged in before the driver opens, so the adapter is already present when the link starts.
    device->plug();
    sim::SimUsbPort port(engine, device);
    UsbDriverTestOut out;

    // Declared after the engine, device, port and output, so it is destroyed first, while the
    // things its link uses still exist.
    UsbModeDriver driver(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    // The lambda holds device and out by reference, so both must outlive any call of it. It starts
    // the USB side before handing the link over to the driver.
    driver.setUsbLinkFactory([&]() -> std::unique_ptr<Link> {
        auto link = std::make_unique<UsbDriverLink>(device, out);
        link->usb().start();
        return link;
    });
    driver.applyComSetup(fastSetup(ModeUsb));
    ASSERT_EQ(driver.openCommunication(), 0);
    ASSERT_TRUE(device->deviceOpen());

    // Writing 77 and reading it back takes both directions through the adapter to the simulated
    // slave.
    ASSERT_EQ(driver.writeVarByName(0, "Apos[3]", 77), 0);
    uint32_t value = 0;
    int type = 0;
    ASSERT_EQ(driver.readVarByName(0, "Apos[3]", value, type), 0);
    EXPECT_EQ(value, 77u);

    // The push comes without a request and is shown at some later moment, so the test waits for it
    // rather than checking at once.
    engine.pushMessage(0, 1, {});
    EXPECT_TRUE(waitUntil([&] { return driver.shownCount() == 1; }));

    driver.closeCommunication();
    EXPECT_FALSE(driver.isOpen());
    // Closing must give back the claimed interface exactly once and leave no driver thread
    // running.
    EXPECT_EQ(device->releasedInterfaces(), 1);
    EXPECT_EQ(driver.runningThreads(), 0);
}

// Mode 5 opens without an adapter (its arrival opens it later), but nothing
// is written into the absent device meanwhile: requests are refused with 159,
// the keeper's included, and the link reports itself not ready.
TEST(UsbDriver, WithoutTheAdapterRequestsWaitForItsArrival) {
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
    sim::SimEngine engine(specs);
    auto device = std::make_shared<FakeUsbBackend>();
    sim::SimUsbPort port(engine, device);
    UsbDriverTestOut out;

    UsbModeDriver driver(1, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    driver.setUsbLinkFactory([&]() -> std::unique_ptr<Link> {
        auto link = std::make_unique<UsbDriverLink>(device, out);
        link->usb().start();
        return link;
    });
    driver.applyComSetup(fastSetup(ModeUsb));
    // Opening succeeds with nothing plugged in, so isOpen() alone does not tell whether requests
    // can go out; linkReady() does.
    ASSERT_EQ(driver.openCommunication(), 0);
    EXPECT_TRUE(driver.isOpen());
    EXPECT_FALSE(driver.linkReady());
    uint32_t value = 0;
    int type = 0;
    EXPECT_EQ(driver.readVarByName(0, "Apos[3]", value, type), ComNoUsb);
    int counts[ComSlaveCount];
    // A refused request must not stay queued: the pending count of every slave is 0, so nothing
    // old is sent when the adapter arrives.
    driver.pendingPerSlave(counts);
    EXPECT_EQ(std::count(std::begin(counts), std::end(counts), 0), ComSlaveCount);

    device->plug();
    // Checked without waiting, so the arrival has to take effect by the time plug() returns. The
    // driver is not opened again.
    ASSERT_TRUE(driver.linkReady());
    ASSERT_EQ(driver.writeVarByName(0, "Apos[3]", 5), 0);
    ASSERT_EQ(driver.readVarByName(0, "Apos[3]", value, type), 0);
    EXPECT_EQ(value, 5u);

    // Removal also shows at once: the link is no longer ready and the write is refused instead of
    // waiting for an answer.
    device->unplug();
    EXPECT_FALSE(driver.linkReady());
    EXPECT_EQ(driver.writeVarByName(0, "Apos[3]", 6), ComNoUsb);
    // Closing has to end all threads even though the adapter is already gone.
    driver.closeCommunication();
    EXPECT_EQ(driver.runningThreads(), 0);
}
