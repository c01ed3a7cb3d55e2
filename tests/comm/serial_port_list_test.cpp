// The port lister: "comscan" started by the driver finds the serial port a
// COM number is mapped to (a simulator's pseudo-terminal), writes
// "comscan.sav" in the settings directory and sets its event.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "comm/serial_port_list.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "tests/comm/comhand_support.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

#ifdef KESTRA_COMSCAN_PROGRAM
// A sanitizer build of the lister on a loaded machine starts slower than the
// program's 2 s allow; the wait only ends early when the event comes.
constexpr long comscanTestWaitMs = 60000;

TEST(SerialPortList, ComscanListsTheComNumberMappedToASimulatorTerminal) {
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
    sim::SimEngine engine(specs);
    sim::PtyServer pty(engine, false);
    ASSERT_EQ(pty.open(), 0);
    const std::string ini = dir.file("machine.ini");
    std::ofstream(ini) << "[software\\quorvx]\nXNR_SAV=" << dir.path() << "\nCOM7=" << pty.path() << "\n";
    test::ScopedEnv machine("KESTRA_MACHINE_SETTINGS", ini.c_str());

    std::vector<USSerInfo> list;
    ASSERT_EQ(listSerialPorts(list, 1, KESTRA_COMSCAN_PROGRAM, comscanTestWaitMs), 0);
    const auto it = std::find_if(list.begin(), list.end(), [](const USSerInfo& p) { return p.port == 7; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->name, pty.path());
    EXPECT_EQ(it->usb, 0); // a pseudo-terminal is on no USB bus
    std::vector<USSerInfo> again;
    EXPECT_EQ(readComScanFile(dir.file(ComScanFileName), again), 0);
    EXPECT_EQ(again.size(), list.size());

    // With argument 0 the lister runs and nothing is read.
    list.clear();
    EXPECT_EQ(listSerialPorts(list, 0, KESTRA_COMSCAN_PROGRAM, comscanTestWaitMs), 0);
    EXPECT_TRUE(list.empty());
    // A lister that cannot start.
    EXPECT_EQ(listSerialPorts(list, 1, dir.file("no-such-lister")), -3);

    // The usual wait over while the lister still runs (1 ms here, a loaded
    // machine's 2 s in use): its event is still waited for.
    list.clear();
    EXPECT_EQ(listSerialPorts(list, 1, KESTRA_COMSCAN_PROGRAM, 1), 0);
    EXPECT_EQ(list.size(), again.size());
    // A lister that ends without the event: -4 as soon as it has ended, not
    // after the longest wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(listSerialPorts(list, 1, "/bin/true", ComScanLongestMs), -4);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ComScanLongestMs));
}
#endif
