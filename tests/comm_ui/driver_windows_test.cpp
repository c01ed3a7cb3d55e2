// The driver's small windows under the offscreen platform: the statistics
// window (counters, colours, stale digits, rates after "Reset", one queued
// post for a burst from a worker), the ports-details window, the EtherCAT
// master's terminal with its command table and clock panel against the
// simulated chain, and the USB link's window over the in-process adapter.
// Screenshots go to the test output for review.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "comm/ecat_frame.h"
#include "comm/request_stats.h"
#include "comm/ui/etc_setup_dlg.h"
#include "comm/ui/etc_win.h"
#include "comm/ui/my_xnr.h"
#include "comm/ui/port_info.h"
#include "comm/ui/traffic_window.h"
#include "comm/usb_fake_backend.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "tests/comm/comhand_support.h"
#include "tests/ecat/ecat_support.h"
#include "tests/fixtures/port_table_fixture.h"
#include "toolkit/ui/bmm_font.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

using namespace std::chrono_literals;

// The whole window is invalidated first, so the saved picture is a full repaint and not just the
// parts that changed last. A failed save is reported by EXPECT_TRUE, and the calling test still
// runs on.
void drvwinShot(plat::Window& w, const std::string& name) {
    w.invalidate(true);
    w.updateWindow();
    std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
    EXPECT_TRUE(w.backingStore().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/" + name));
}

// Matches a part of a line, so callers name only the words that matter. The tests mostly poll it
// through processEventsUntil, because the text shows up only while events are being processed.
bool drvwinHasLine(const TextWindow& w, const std::string& text) {
    for (int k = 0; k < w.lines().lineCount(); ++k)
        if (w.lines().lineText(k).find(text) != std::string::npos) return true;
    return false;
}

// Whether the statistics row at y shows exactly `text` in `colour` from x 90
// to the window's right edge, nothing else.
bool drvwinRowShows(plat::Window& w, int y, const std::string& text, plat::Colorref colour) {
    const plat::Bitmap shot = w.backingStore();
    // The reference picture is as large as the window's own and drawn with the same font at the
    // same place. The comparison is therefore exact, and a leftover digit to the right of the text
    // makes it fail.
    plat::Bitmap expected(shot.width(), shot.height());
    expected.fill(plat::sysColor(plat::ColorMenu));
    {
        // The Dc lives only in this block, so it is gone before the pixels of the bitmap are read.
        plat::Dc dc(expected);
        dc.setTextColor(colour);
        dc.setBkColor(plat::sysColor(plat::ColorMenu));
        sharedBitmapFont()->setAlign(&dc, AlignLeft);
        sharedBitmapFont()->drawClipped(&dc, text.c_str(), TrafficValueX, y);
    }
    // Twelve pixel lines stay inside the row pitch of 14: for kind 1 at y 41 they cover 41 to 52,
    // and the next row starts at 55. A wider band would pick up the neighbour's digits.
    for (int yy = y; yy < y + 12; ++yy)
        for (int x = TrafficValueX; x < TrafficClientWidth - 4; ++x)
            if (shot.pixel(x, yy) != expected.pixel(x, yy)) return false;
    return true;
}

// Rows are 14 pixels apart from y 27 on: kind 1 is at 41, kind 5 at 97 and kind 23 at 349.
int drvwinCounterY(int kind) {
    return 27 + 14 * kind;
}

// Counts the posts of message 2024 that reach the queue.
class DrvwinCountingTraffic : public Traffic {
  public:
    using Traffic::Traffic;
    // Counts the call before passing it on, so a post is counted whatever the base class returns.
    // It runs on the thread that counts the request, which is why the counter is atomic.
    bool postKind(int kind) override {
        posts.fetch_add(1);
        return Traffic::postKind(kind);
    }
    std::atomic<int> posts{0};
};

// Member order matters: both environment settings are built from the temporary directory, so it
// has to be declared before them. They are in place before SetUp creates the driver.
class DriverWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        initToolkit();
        root = xnrfix::portTableDb(dir.path());
        net = std::make_unique<myXNR>(false, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    }
    // The driver goes here, while its directory and the environment settings still exist.
    void TearDown() override { net.reset(); }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    test::ScopedEnv machine{"KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini")};
    test::ScopedEnv sav{"XNR_SAV", dir.path()};
    std::string root;
    std::unique_ptr<myXNR> net;
};

} // namespace

TEST_F(DriverWindowsTest, StatisticsColoursStaleDigitsAndRatesAfterReset) {
    // The window reads the time through a lambda that refers to this variable, so assigning to it
    // moves the clock and the rates come out exact.
    int64_t now = 1000;
    Traffic w(*net, [&] { return now; });
    ASSERT_TRUE(w.open("(t) Statistics"));
    w.updateWindow();
    RequestStats& stats = net->requestStats();
    // With -1 one call brings the rows of several kinds up to date; the next one redraws both kind
    // 23 and kind 1.
    w.update(-1);
    EXPECT_TRUE(drvwinRowShows(w, drvwinCounterY(23), "0", TrafficCounterBlue));
    stats.countRequest(23, 1);
    // The two counts for kind 1 add up, 12344 + 1 = 12345. Five digits leave something to be wiped
    // when the row later shows a single one.
    stats.countRequest(1, 12344);
    stats.countRequest(1, 1);
    w.update(-1);
    // Row 23 changes colour with its value: blue at 0 above, red once something was counted. Row 1
    // stays blue with a count in it.
    EXPECT_TRUE(drvwinRowShows(w, drvwinCounterY(23), "1", TrafficUnknownRed));
    EXPECT_TRUE(drvwinRowShows(w, drvwinCounterY(1), "12345", TrafficCounterBlue));

    now = 5000;
    // The reset clears the counters and both totals, and starts the rates afresh at clock 5000.
    // The rates checked below cover only what is counted from here on.
    w.resetCounters();
    EXPECT_EQ(stats.counter(1), 0u);
    EXPECT_EQ(stats.sent(), 0u);
    EXPECT_EQ(stats.received(), 0u);
    EXPECT_EQ(w.rates().readRate(), 0.0);
    stats.countRequest(1, 7);
    stats.countRequest(0, 40);
    stats.countRequest(ComRequestKindPacketRead, 10);
    stats.addSent(1000);
    stats.addReceived(3000);
    // One second after the reset, as the clock runs in milliseconds. Kind 0 and the packet reads
    // give (40 + 10) / 1 s = 50; the 7 of kind 1 is not part of the read rate. The totals give
    // 1000 and 3000 per second.
    now = 6000;
    w.update(-1);
    // "7" alone where "12,345" was: no digit of the old text is left.
    EXPECT_TRUE(drvwinRowShows(w, drvwinCounterY(1), "7", TrafficCounterBlue));
    // The row at 375 lies below the counters and shows the sent total, drawn without a thousands
    // separator.
    EXPECT_TRUE(drvwinRowShows(w, 375, "1000", TrafficTotalOlive));
    EXPECT_DOUBLE_EQ(w.rates().readRate(), 50.0);
    EXPECT_DOUBLE_EQ(w.rates().sentRate(), 1000.0);
    EXPECT_DOUBLE_EQ(w.rates().receivedRate(), 3000.0);
    drvwinShot(w, "statistics_window.png");
}

TEST_F(DriverWindowsTest, ABurstFromAWorkerQueuesOnePostAndTheTimerShowsTheFinalCount) {
    DrvwinCountingTraffic w(*net);
    ASSERT_TRUE(w.open("(t) Statistics"));
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i)
            net->countRequest(5);
    });
    worker.join();
    // No events were processed while the worker ran, so the first count posted and the other 999
    // found kind 5 still marked as posted.
    EXPECT_EQ(w.posts.load(), 1);
    // Handling the message clears the mark. From then on a further count of kind 5 could post
    // again, which gives the last check of this test its meaning.
    ASSERT_TRUE(plat::processEventsUntil([&] { return !net->requestStats().posted(5); }, 20000));
    // The timer message is sent by hand, so the row does not depend on when a real timer fires.
    w.sendMessage(plat::WmTimer, TrafficTimer, 0);
    EXPECT_TRUE(drvwinRowShows(w, drvwinCounterY(5), "1000", TrafficCounterBlue));
    // The window that goes takes itself out of the counting first.
    w.destroy();
    // The C++ object outlives its window, so the post counter can still be read. Had the window
    // stayed in the counting, this request would have made it 2.
    net->countRequest(5);
    EXPECT_EQ(w.posts.load(), 1);
}

TEST_F(DriverWindowsTest, OpenersMakeEachWindowOnceAndThePortsFollowTheChosenSlave) {
    net->openStatistics();
    Traffic* stats = net->statisticsWindow();
    ASSERT_NE(stats, nullptr);
    net->openStatistics();
    EXPECT_EQ(net->statisticsWindow(), stats);
    // The pointer in the driver is cleared only as events are processed, so the test has to wait
    // for it rather than check at once.
    stats->sendMessage(plat::WmCommand, TrafficCloseCommand, 0);
    ASSERT_TRUE(plat::processEventsUntil([&] { return net->statisticsWindow() == nullptr; }, 20000));

    net->openPortsDetails(100, 100);
    PortInfo* ports = net->portsDetailsWindow();
    ASSERT_NE(ports, nullptr);
    net->openPortsDetails(100, 100);
    EXPECT_EQ(net->portsDetailsWindow(), ports);
    // The first listed slave is chosen at once.
    EXPECT_EQ(ports->selectedSlave(), 0);
    // An ASSERT, because the loop below indexes entries 0 to 2.
    ASSERT_EQ(ports->ports().size(), 3u);
    struct Row {
        const char* name;
        const char* type;
        const char* hardware;
        const char* sockets;
    };
    const Row rows[] = {{"A", "Ethernet", "WIZnet W5200", "2"},
                        {"E", "EtherCAT", "BECKHOFF ET1100", ""},
                        {"Ux", "RS232/USB", "DSP UART", ""}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const PortEntry& p = ports->ports()[i];
        EXPECT_EQ(p.name, rows[i].name);
        EXPECT_EQ(p.typeText, rows[i].type);
        EXPECT_EQ(p.hardwareText, rows[i].hardware);
        EXPECT_EQ(p.socketText, rows[i].sockets);
    }
    // The height is three rows of 20 plus one for each port: 120 with three ports, and 60 for the
    // slave without any further down.
    EXPECT_EQ(ports->clientRect().bottom, (3 + 3) * 20);
    drvwinShot(*ports, "ports_details.png");
    // A port's variables by suffix: found with their index, or -100.
    int index = -1;
    // The index starts at -1, so a value of 0 or more proves that the call filled it in. The
    // argument may also be left out, as in the next calls.
    EXPECT_EQ(ports->portVarAddress(0, "et_soc", &index), 0x3000);
    EXPECT_GE(index, 0);
    EXPECT_EQ(ports->portVarAddress(1, "sprc_base"), 0x2030);
    // Two ways to find nothing: port 1 exists but has no such variable, and port 3 is past the
    // last one, 2. Both give -100 instead of an address.
    EXPECT_EQ(ports->portVarAddress(1, "et_soc"), -100);
    EXPECT_EQ(ports->portVarAddress(3, "sprc_base"), -100);

    // A slave without ports: the heading row only.
    ASSERT_TRUE(ports->chooseSlave(3));
    EXPECT_TRUE(ports->ports().empty());
    EXPECT_EQ(ports->clientRect().bottom, 3 * 20);
    // A reload of the database scans the chosen slave again.
    net->selectDatabase(root, "");
    ASSERT_TRUE(plat::processEventsUntil([&] { return ports->selectedSlave() == 3; }, 20000));
}

// ---- the EtherCAT master's terminal -----------------------------------------------------------

namespace {

// One recorded datagram. The bytes are copied out of the frame, so they stay valid after the
// observer returns.
struct DrvwinSent {
    uint8_t command;
    int station; // -1 for positional and broadcast addressing
    uint16_t offset;
    uint16_t length;
    std::vector<uint8_t> data;
};

class DrvwinEcatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        initToolkit();
    }
    // Records what the rig sends from this call on, so earlier start-up traffic is left out. The
    // observer keeps a pointer to the fixture; the rigs are locals of the test bodies and go
    // before it.
    void watch(ecattest::ChainRig& rig) {
        rig.io->setObserver([this](std::span<const uint8_t> frame) {
            ecat::ParsedTable table{};
            const int n = ecat::parseDatagrams(frame, table);
            // Parsing works on local data; the lock covers only the shared list, which take()
            // empties from the test's side.
            std::lock_guard g(mutex);
            for (int i = 0; i < n; ++i) {
                const ecat::Parsed& p = table[static_cast<size_t>(i)];
                // Other datagrams are dropped, so the tests can count exactly what a typed command
                // caused.
                if (p.index != 0x81 && p.index != 0x83) continue;
                // With a fixed station the address holds the station in its upper 16 bits and the
                // offset in the lower: 0x00200130 is station 0x20, offset 0x130.
                const bool fixed = p.command == ecat::Fprd || p.command == ecat::Fpwr;
                sent.push_back({static_cast<uint8_t>(p.command),
                                fixed ? static_cast<int>(p.address >> 16) : -1,
                                static_cast<uint16_t>(p.address & 0xFFFF), p.length,
                                std::vector<uint8_t>(frame.begin() + p.dataStart,
                                                     frame.begin() + p.dataStart + p.length)});
            }
        });
    }
    // Hands over the list and leaves an empty one in a single locked step, so each call returns
    // only what was recorded since the one before.
    std::vector<DrvwinSent> take() {
        std::lock_guard g(mutex);
        return std::exchange(sent, {});
    }
    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    test::ScopedEnv machine{"KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini")};
    test::ScopedEnv sav{"XNR_SAV", dir.path()};
    std::mutex mutex;
    std::vector<DrvwinSent> sent;
};

} // namespace

// The lower part takes the last nine digits and the upper part the rest, so 1234567890123 becomes
// "1234" and "567890123". A minus sign stays with the upper part.
TEST(EtcWinHelpers, ClockSplitAndNumbers) {
    struct Case {
        int64_t value;
        const char* upper;
        const char* lower;
    } cases[] = {{1234567890123, "1234", "567890123"},
                 {1234, "", "1234"},
                 {123456789, "", "123456789"},
                 {-1234567890, "-1", "234567890"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The upper text starts as "x", so an expected empty string proves that the call cleared
        // it.
        std::string upper = "x", lower;
        etcSplitClock(c.value, upper, lower);
        EXPECT_EQ(upper, c.upper);
        EXPECT_EQ(lower, c.lower);
    }
    EXPECT_EQ(etcNumber("0x130"), 0x130);
    // A leading zero does not mean octal: "010" is 10, not 8. Only the 0x prefix changes the base.
    EXPECT_EQ(etcNumber("010"), 10);
    EXPECT_EQ(etcNumber("200"), 200);
}

TEST_F(DrvwinEcatTest, CommandTableSendsWhatEachCommandNames) {
    ecattest::ChainRig rig(4);
    rig.init();
    EtcWin w(*rig.master);
    ASSERT_TRUE(w.open());
    // Clock sync is switched off before recording starts, so its own traffic cannot mix with that
    // of the commands.
    w.setClockSync(false);
    watch(rig);
    // The numbers after "get" are offset, length, first slave and number of slaves. Left out, they
    // mean slave 0 and one slave. Slave n has station 0x20 + n, so "0 4" reaches 0x20 to 0x23.
    struct Case {
        const char* line;
        std::set<int> stations;
    } reads[] = {
        {"get 0x130 2", {0x20}}, {"get 0x130 2 3", {0x23}}, {"get 0x130 2 0 4", {0x20, 0x21, 0x22, 0x23}}};
    for (const Case& c : reads) {
        SCOPED_TRACE(c.line);
        w.typeCommand(c.line);
        // A set, because only the stations reached matter, not how often each was read.
        std::set<int> stations;
        for (const DrvwinSent& s : take()) {
            EXPECT_EQ(s.command, ecat::Fprd);
            EXPECT_EQ(s.offset, 0x130);
            EXPECT_EQ(s.length, 2);
            stations.insert(s.station);
        }
        EXPECT_EQ(stations, c.stations);
    }
    // The order differs from "get": the slave comes first, then the offset and the value. Slave 1
    // is station 0x21, and one value makes a single byte of data.
    w.typeCommand("set 1 0x120 0x72");
    auto writes = take();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].command, ecat::Fpwr);
    EXPECT_EQ(writes[0].station, 0x21);
    EXPECT_EQ(writes[0].offset, 0x120);
    EXPECT_EQ(writes[0].data, std::vector<uint8_t>{0x72});

    // The number is read as decimal 200, yet the first datagram carries 100 bytes: the count typed
    // is not the length of one datagram.
    w.typeCommand("setfrmw 0x910 200");
    auto copies = take();
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(copies[0].command, ecat::Frmw);
    EXPECT_EQ(copies[0].length, 100);

    w.typeCommand("set 1");
    // The offset and 14 values make 15 parameters, one more than allowed. The "set 1" before it
    // has too few.
    w.typeCommand("setb 0x120 1 2 3 4 5 6 7 8 9 10 11 12 13 14");
    ASSERT_TRUE(plat::processEventsUntil(
        [&] {
            return drvwinHasLine(w, "Missing parameters") &&
                   drvwinHasLine(w, "Extra parameters, maximum parameters is 14");
        },
        20000));
    // Both lines were refused as a whole: the message is shown and nothing reaches the chain.
    EXPECT_TRUE(take().empty());
}

TEST_F(DrvwinEcatTest, ClockPanelShowsCountersTimesAndDelaysAndF4ZeroesTheDifferences) {
    ecattest::ChainRig rig(3);
    // The hops get unequal delays of 100, 150 and 200, so the slaves do not all look alike to the
    // master.
    for (int s = 0; s < 3; ++s)
        rig.chain.setHopDelay(s, 100 + 50 * static_cast<uint32_t>(s));
    rig.init();
    EtcWin w(*rig.master);
    ASSERT_TRUE(w.open());
    w.showPanel(true);
    EXPECT_EQ(w.panelHeight(), EtcPanelShownHeight);
    // Calls the timer handler directly, so the panel is filled without waiting for real time to
    // pass.
    auto tenTicks = [&] {
        for (int i = 0; i < 10; ++i)
            w.onClockTimer();
    };
    tenTicks();
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        // Column 6 is the delay the master holds for that slave, printed as a plain number. Column
        // 0 is the slave's counter and column 1 its difference.
        EXPECT_EQ(w.cell(s, 6), std::to_string(rig.master->delayNs(s)));
        EXPECT_NE(w.cell(s, 0), "---");
        EXPECT_FALSE(w.cell(s, 0).empty());
        EXPECT_FALSE(w.cell(s, 3).empty());
    }
    // Slave 0 has no difference even before F4 is pressed.
    EXPECT_EQ(w.cell(0, 1), "0");
    EXPECT_NE(rig.master->delayNs(2), 0);
    // Each slave's counter runs on its own clock.
    EXPECT_NE(w.cell(1, 0), w.cell(0, 0));
    EXPECT_NE(w.cell(2, 0), w.cell(1, 0));
    // The slaves' counters run apart; F4 makes the next differences read 0.
    w.onFunctionKey(static_cast<plat::LParam>(0x3E) << 16);
    // The key affects the differences taken afterwards, so the panel needs fresh ticks before its
    // cells are read again.
    tenTicks();
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        // A difference of up to 2 either way is accepted, as the counters keep running on their
        // own clocks.
        EXPECT_LE(std::abs(std::atol(w.cell(s, 1).c_str())), 2);
    }
    drvwinShot(w, "ethercat_terminal_panel.png");
}

TEST_F(DrvwinEcatTest, WithoutAnOpenAdapterClockSyncSendsNothing) {
    ecattest::ChainRig rig(2, false);
    EtcWin w(*rig.master);
    ASSERT_TRUE(w.open());
    // Clock sync has to be on here; otherwise the silence checked below would prove nothing.
    ASSERT_TRUE(w.clockSync());
    std::atomic<int> frames{0};
    rig.io->setObserver([&](std::span<const uint8_t>) { frames.fetch_add(1); });
    // The log is compared by its length: five ticks must add no line, so a closed adapter does not
    // fill the log either.
    const size_t lines = rig.log.lines().size();
    for (int i = 0; i < 5; ++i)
        w.onClockTimer();
    EXPECT_EQ(frames.load(), 0);
    EXPECT_EQ(rig.log.lines().size(), lines);
}

TEST_F(DriverWindowsTest, EtherCatTerminalGetsTheMastersLinesAndGoesWithTheLink) {
    // The channel's lock file lives in this test's own runtime directory.
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
    // The root path ends with a separator, so file names are simply appended. copy_file throws if
    // the target already exists.
    std::filesystem::copy_file(root + "system.xnr", root + "ethercat.xnr");
    sim::SimEngine engine(ecattest::chainSlaves(2));
    sim::EcatChain chain(&engine, 2);
    // The adapter made here refers to the local chain, so the link must be closed before the test
    // body ends. That holds for both openings below.
    net->setEcatFrameIoFactory([&] { return std::make_unique<sim::EcatInProcIo>(chain, true); });
    ComSetupRecord s = comtest::fastSetup(ModeEtherCat);
    std::snprintf(s.adapterName, sizeof s.adapterName, "%s", "sim0");
    net->applyComSetup(s);
    ASSERT_EQ(net->openCommunication(), 0);
    EtcWin* w = net->etherCatWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->text(), EtcWinTitle);
    w->setClockSync(false);
    w->typeCommand("get 0x130 2");
    ASSERT_TRUE(plat::processEventsUntil([&] { return drvwinHasLine(*w, "Working counter=1"); }, 20000));
    net->closeCommunication();
    // Closing the link removes the window at once, without any event processing. The old pointer
    // is dead from here on and is fetched anew after the next opening.
    EXPECT_EQ(net->etherCatWindow(), nullptr);

    // An adapter that does not open leaves the master's terminal with its word.
    std::snprintf(s.adapterName, sizeof s.adapterName, "%s", "");
    net->applyComSetup(s);
    // The opening fails because the adapter name is now empty, but the window is created all the
    // same, so the user can read why.
    EXPECT_NE(net->openCommunication(), 0);
    w = net->etherCatWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(
        plat::processEventsUntil([&] { return drvwinHasLine(*w, "not delected device atapter"); }, 20000));
    // A failed opening needs the close as well: that is what takes the terminal away.
    net->closeCommunication();
    EXPECT_EQ(net->etherCatWindow(), nullptr);
}

// ---- the USB link's window ---------------------------------------------------------------------

TEST_F(DriverWindowsTest, UsbWindowFollowsTheAdapter) {
    // The test shares ownership with the driver, so it can plug and unplug the device and still
    // question it after the link is closed.
    auto device = std::make_shared<FakeUsbBackend>();
    net->setUsbBackendFactory([&](std::function<void(std::function<void()>)>) { return device; });
    net->applyComSetup(comtest::fastSetup(ModeUsb));
    ASSERT_EQ(net->openCommunication(), 0);
    UsbWindow* w = net->usbWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->text(), UsbWindowTitle);
    // Lines stay in the window, so each of the three waits looks for a different text and cannot
    // be met by an earlier one.
    ASSERT_TRUE(
        plat::processEventsUntil([&] { return drvwinHasLine(*w, " Not found any USB device"); }, 20000));
    device->plug();
    ASSERT_TRUE(plat::processEventsUntil([&] { return drvwinHasLine(*w, " numdevice is 1"); }, 20000));
    device->unplug();
    ASSERT_TRUE(plat::processEventsUntil([&] { return drvwinHasLine(*w, "device removed event"); }, 20000));
    drvwinShot(*w, "usb_window.png");
    // A close request only hides it.
    w->sendMessage(plat::WmClose, 0, 0);
    EXPECT_TRUE(w->alive());
    net->closeCommunication();
    // Asked only after the link is closed, since closing has to give back the interface claimed on
    // the device.
    EXPECT_EQ(device->releasedInterfaces() >= 1, true);
}

// ---- the EtherCAT adapter window --------------------------------------------------------------

// The list as the capture library gives it in a namespace holding a veth pair
// (the real listing there is the real-X test's, in its probe's own namespace).
TEST_F(DriverWindowsTest, EtherCatAdapterWindowListsTheAdaptersAndWritesTheChoice) {
    PcapAdapterList list;
    list.libraryLoaded = true;
    list.adapters = {{"lo", ""}, {"kecat1", "veth slaves end"}, {"kecat0", ""}};
    const std::optional<PcapAdapterList> adapters = list;
    ComSetupRecord record;
    std::snprintf(record.adapterName, sizeof record.adapterName, "%s", "kecat1");
    std::snprintf(record.adapterDesc, sizeof record.adapterDesc, "%s", "veth slaves end");
    EtcSetUpDlg* slot = nullptr;
    // The dialog works directly on the record and on the slot, so both are declared first and
    // outlive it. The lambda supplies the prepared list in place of a real search for adapters.
    auto dlg =
        std::make_unique<EtcSetUpDlg>(record, &slot, plat::rgb(230, 230, 230), [&] { return *adapters; });
    slot = dlg.get();
    ASSERT_TRUE(dlg->open(50, 50));
    // The entries are looked up by name, so the test does not rely on their order in the dialog. A
    // -1 left over stops at the asserts before it is used as an index.
    int master = -1, slaves = -1;
    for (int i = 0; i < dlg->adapterCount(); ++i) {
        if (dlg->adapter(i).name == "kecat0") master = i;
        if (dlg->adapter(i).name == "kecat1") slaves = i;
    }
    ASSERT_GE(master, 0);
    ASSERT_GE(slaves, 0);
    // No description: the caption falls back to the name.
    EXPECT_EQ(dlg->radio(master)->text(), "kecat0");
    EXPECT_EQ(dlg->radio(slaves)->text(), "veth slaves end");
    // The record names kecat1 with its description: that radio starts checked.
    EXPECT_TRUE(dlg->radio(slaves)->isChecked());
    EXPECT_FALSE(dlg->radio(master)->isChecked());
    // The radio is checked before the command is sent, because the message carries the same id
    // whichever radio is meant; the dialog has to find the checked one itself.
    dlg->radio(master)->setChecked(true);
    dlg->sendMessage(plat::WmCommand, EtcSetUpRadioId, 0);
    EXPECT_STREQ(record.adapterName, "kecat0");
    // The description is replaced along with the name. Otherwise "veth slaves end" would remain
    // beside kecat0.
    EXPECT_STREQ(record.adapterDesc, "");
    EXPECT_TRUE(dlg->errorText().empty());
    drvwinShot(*dlg, "ethercat_adapters.png");
    dlg->sendMessage(plat::WmClose, 0, 0);
    // Closing clears the caller's pointer, while the object itself still belongs to the
    // unique_ptr.
    EXPECT_EQ(slot, nullptr);
}

TEST_F(DriverWindowsTest, EtherCatAdapterWindowWithoutTheLibraryShowsTheRedLine) {
    ComSetupRecord record;
    // A default-made list counts as "library not loaded". The slot may be null when nobody keeps a
    // pointer to the dialog.
    EtcSetUpDlg dlg(record, nullptr, plat::rgb(230, 230, 230), [] { return PcapAdapterList{}; });
    ASSERT_TRUE(dlg.open(50, 50));
    EXPECT_EQ(dlg.adapterCount(), 0);
    EXPECT_EQ(dlg.errorText(), "Error! fail to load libpcap.so.0.8  (probably need to install wincap)");
    dlg.updateWindow();
    const plat::Bitmap shot = dlg.backingStore();
    bool red = false;
    // Both loops stop at the first pixel of the error colour. One is enough to show that the line
    // is drawn in it; the wording was checked above.
    for (int y = 2; y < 20 && !red; ++y)
        for (int x = 2; x < 400 && !red; ++x)
            red = shot.pixel(x, y) == EtcSetUpErrorColour;
    EXPECT_TRUE(red);
    drvwinShot(dlg, "ethercat_adapters_no_library.png");
}
