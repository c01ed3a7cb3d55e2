// The communication setup window under the offscreen platform, on the
// network object and the simulated network: it opens from the status
// window, corrects what was typed when applied, shows each mode's fields,
// offers "Apply" by the rule, reopens the link on a newly picked port,
// shows and hides the transport's window and reconnects it, opens its
// windows, and has a remote form that waits for the far side's record.
#include <gtest/gtest.h>

#include <filesystem>

#include "comm/comm_constants.h"
#include "comm/my_socket.h"
#include "comm/ui/com_setup_dlg.h"
#include "comm/ui/com_status_window.h"
#include "comm/ui/my_xnr.h"
#include "comm/ui/net_explorer.h"
#include "comm/ui/port_info.h"
#include "comm/ui/socket_terminal.h"
#include "platform/gui/keys.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "tests/comm/comhand_support.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

constexpr int ComSetupWaitMs = 20000;

unsigned comSetupModeRadio(int mode) {
    return static_cast<unsigned>(ComSetupModeFirst) + static_cast<unsigned>(mode);
}

void comSetupShot(plat::Window& w, const std::string& name) {
    w.invalidate(true);
    w.updateWindow();
    std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
    EXPECT_TRUE(w.grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/" + name));
}

class ComSetupWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        initToolkit();
        root = xnrfix::writeStandardDb(dir.path(), false);
        std::string error;
        ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
        net = std::make_unique<myXNR>(false, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    }
    void TearDown() override {
        net.reset();
        for (auto& p : ptys)
            p->close();
    }
    // A simulated network on a pseudo-terminal named by "COM<n>".
    sim::SimEngine& servePort(int n) {
        engines.push_back(std::make_unique<sim::SimEngine>(specs));
        ptys.push_back(std::make_unique<sim::PtyServer>(*engines.back(), false));
        EXPECT_EQ(ptys.back()->open(), 0);
        envs.push_back(
            std::make_unique<test::ScopedEnv>(("COM" + std::to_string(n)).c_str(), ptys.back()->path()));
        return *engines.back();
    }
    void openSerial(int port) {
        ComSetupRecord s = comtest::fastSetup(ModeRs232);
        s.comPort = port;
        s.stateRequest = 0;
        net->applyComSetup(s);
        ASSERT_EQ(net->openCommunication(), 0);
    }
    ComSetDlg& open(bool remote = false) {
        net->openComSetup(remote);
        ComSetDlg* w = net->setupWindow(remote);
        EXPECT_NE(w, nullptr);
        w->updateWindow();
        return *w;
    }
    static void click(ComSetDlg& w, unsigned id) { w.sendMessage(plat::WmCommand, id, 0); }
    static void type(ComSetDlg& w, unsigned id, const std::string& text) { w.edit(id)->setText(text); }
    static bool applyOffered(ComSetDlg& w) {
        w.tick();
        return w.button(ComSetupApply)->isEnabled();
    }
    // Picks row `row` of a drop field's list as a click on it does.
    static void pick(ComSetDlg& w, ComSetupDrop which, int row) {
        const TextButton& f = w.dropField(which);
        w.sendMessage(plat::WmLButtonDown, plat::MkLButton, plat::makeLParam(f.left + 5, f.top + 5));
        ListBox* list = w.dropList(which);
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(list->isVisible());
        list->setCurrent(row);
        w.sendMessage(static_cast<unsigned>(ComSetupBpsList) + 100u * static_cast<unsigned>(which), 0, 0);
        EXPECT_FALSE(list->isVisible());
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    test::ScopedEnv machine{"KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini")};
    test::ScopedEnv sav{"XNR_SAV", dir.path()};
    std::string root;
    std::vector<sim::SlaveSpec> specs;
    std::vector<std::unique_ptr<sim::SimEngine>> engines;
    std::vector<std::unique_ptr<sim::PtyServer>> ptys;
    std::vector<std::unique_ptr<test::ScopedEnv>> envs;
    std::unique_ptr<myXNR> net;
};

} // namespace

// Opened by the status window's "SetUp...", the window corrects what was
// typed when "Apply" hands it to the driver, and a newly picked port reopens
// the link there: the other simulated network hears the new link.
TEST_F(ComSetupWindowTest, ApplyCorrectsTheFieldsAndReopensOnANewPort_Screenshot) {
    servePort(7);
    sim::SimEngine& second = servePort(8);
    openSerial(7);
    net->openStatusWindow();
    net->statusWindow()->sendMessage(plat::WmCommand, ComStSetUp, 0);
    ComSetDlg* opened = net->setupWindow(false);
    ASSERT_NE(opened, nullptr);
    ComSetDlg& w = *opened;
    EXPECT_NE(w.text().find(" Communication Setup"), std::string::npos);
    EXPECT_FALSE(w.button(ComSetupUpd)->isVisible());
    EXPECT_EQ(w.dropField(ComSetupDrop::Port).getText(), "COM7");
    // Unchanged over an open link: nothing to apply.
    EXPECT_FALSE(applyOffered(w));
    comSetupShot(w, "com_setup_local.png");
    click(w, ComSetupTaller);
    EXPECT_TRUE(w.tall());
    EXPECT_EQ(w.clientRect().height(), ComSetupTallHeight);
    EXPECT_EQ(w.button(ComSetupTaller)->text(), "<<");
    comSetupShot(w, "com_setup_local_tall.png");
    click(w, ComSetupTaller);
    EXPECT_EQ(w.clientRect().height(), ComSetupClientHeight);

    // Typed values, corrected by "Apply" and shown corrected.
    type(w, ComSetupTryAgainEdit, "151");
    type(w, ComSetupTimeOutEdit, "1");
    type(w, ComSetupScanRateEdit, "5000");
    EXPECT_TRUE(applyOffered(w));
    click(w, ComSetupApply);
    EXPECT_EQ(net->activeSetup().tryAgain, 8);
    EXPECT_EQ(net->activeSetup().answerTimeoutMs, 1);
    EXPECT_EQ(net->activeSetup().canPacing, 1000);
    EXPECT_EQ(w.edit(ComSetupTryAgainEdit)->text(), "8");
    EXPECT_EQ(w.edit(ComSetupScanRateEdit)->text(), "1000");
    EXPECT_TRUE(w.button(ComSetupClose)->isEnabled());
    type(w, ComSetupTimeOutEdit, "1500");
    click(w, ComSetupApply);

    // COM8 picked from the port list (no ports were searched: 80 rows).
    second.log().clear();
    pick(w, ComSetupDrop::Port, 7);
    EXPECT_EQ(w.dropList(ComSetupDrop::Port)->count(), 80);
    EXPECT_EQ(w.working().comPort, 8);
    EXPECT_EQ(w.dropField(ComSetupDrop::Port).getText(), "COM8");
    EXPECT_TRUE(applyOffered(w));
    click(w, ComSetupApply);
    EXPECT_EQ(net->activeSetup().comPort, 8);
    EXPECT_TRUE(net->isOpen());
    // A read goes out over the new link: the network on COM8 answers it.
    second.write32(1, 0x2030, 0xCAFE0008); // slave 1 "dout"
    ComFrame f{};
    buildReadFrame(f, 0x2030, 1, true);
    std::array<uint8_t, 64> answer{};
    int status = -1;
    EXPECT_EQ(net->comTransaction(f, ReqRead, status, answer), 0);
    EXPECT_EQ(status, 0);
    EXPECT_GT(second.log().countReceived(), 0u);
    ComSetupRecord saved;
    ASSERT_GT(loadComSetup(dir.file("com.sav"), saved), 0);
    EXPECT_EQ(saved.comPort, 8);
    EXPECT_FALSE(applyOffered(w));

    // Escape closes it; the driver forgets it.
    w.sendMessage(plat::WmChar, 27, 0);
    ASSERT_TRUE(plat::processEventsUntil([&] { return net->setupWindow(false) == nullptr; }, ComSetupWaitMs));
}

// Each mode shows its own fields; the BPS field shows the row of an index it
// does not list while the record keeps it; the drop lists, the windows it
// opens, and the remote form that waits for the far side's record.
TEST_F(ComSetupWindowTest, ModesListsOpenersAndTheRemoteForm_Screenshot) {
    ComSetupRecord r = comtest::fastSetup(ModeRs232);
    r.baudIndex = 20;
    net->applyComSetup(r);
    ComSetDlg& w = open();
    EXPECT_EQ(w.dropField(ComSetupDrop::Bps).getText(), "230400");
    EXPECT_EQ(w.working().baudIndex, 20);
    // The link is closed: "Apply" is offered unchanged.
    EXPECT_TRUE(applyOffered(w));
    EXPECT_TRUE(w.edit(ComSetupWrTimeOutEdit)->isVisible());
    EXPECT_TRUE(w.button(ComSetupWriteThread)->isVisible());
    EXPECT_FALSE(w.edit(ComSetupCanTxEdit)->isVisible());

    click(w, comSetupModeRadio(ModeCan));
    EXPECT_EQ(w.working().mode, ModeCan);
    EXPECT_EQ(w.dropList(ComSetupDrop::Bps)->count(), 8);
    std::string row;
    w.dropList(ComSetupDrop::Bps)->getText(0, row);
    EXPECT_EQ(row, "50K");
    for (unsigned id : {ComSetupCanTxEdit, ComSetupCanRxEdit, ComSetupScanRateEdit})
        EXPECT_TRUE(w.edit(id)->isVisible()) << id;
    EXPECT_TRUE(w.button(ComSetupExtended)->isVisible());
    EXPECT_FALSE(w.edit(ComSetupWrTimeOutEdit)->isVisible());
    EXPECT_FALSE(w.dropField(ComSetupDrop::Port).enabled);
    // The format radios are a group of their own: the mode stays checked.
    click(w, ComSetupExtended);
    EXPECT_TRUE(w.button(ComSetupExtended)->isChecked());
    EXPECT_FALSE(w.button(ComSetupStandard)->isChecked());
    EXPECT_TRUE(w.button(comSetupModeRadio(ModeCan))->isChecked());
    w.tick();
    EXPECT_EQ(w.working().canIdFormat, 4);
    comSetupShot(w, "com_setup_can.png");

    click(w, comSetupModeRadio(ModeRs232));
    EXPECT_EQ(w.dropList(ComSetupDrop::Bps)->count(), 14);
    EXPECT_TRUE(w.edit(ComSetupWrTimeOutEdit)->isVisible());
    EXPECT_FALSE(w.edit(ComSetupCanTxEdit)->isVisible());
    // The wr time out follows "Write thread".
    w.button(ComSetupWriteThread)->setChecked(false);
    w.tick();
    EXPECT_FALSE(w.edit(ComSetupWrTimeOutEdit)->isEnabled());
    w.button(ComSetupWriteThread)->setChecked(true);
    w.tick();
    EXPECT_TRUE(w.edit(ComSetupWrTimeOutEdit)->isEnabled());

    // Ports found by a search: one row each, a USB adapter marked.
    net->setSerialPorts({{"ttyS0 (COM3)", 0, 3}});
    int searches = 0;
    w.setPortSearch([&searches] {
        ++searches;
        return std::vector<USSerInfo>{{"ttyS0 (COM3)", 0, 3}, {"ttyUSB0 (COM9)", 1, 9}};
    });
    pick(w, ComSetupDrop::Port, 1);
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(w.dropList(ComSetupDrop::Port)->count(), 2);
    EXPECT_EQ(w.working().comPort, 9);
    EXPECT_EQ(w.dropField(ComSetupDrop::Port).getText(), "COM9 USB");
    pick(w, ComSetupDrop::Parity, 2);
    EXPECT_EQ(w.working().parity, 2);
    EXPECT_EQ(w.dropField(ComSetupDrop::Parity).getText(), "None");

    // EtherCAT: the adapter window writes into the working copy.
    click(w, comSetupModeRadio(ModeEtherCat));
    EXPECT_TRUE(w.button(ComSetupEtherCat)->isEnabled());
    EXPECT_FALSE(w.button(ComSetupReconnect)->isEnabled());
    EXPECT_FALSE(w.edit(ComSetupLockTimeEdit)->isEnabled());
    PcapAdapterList adapters;
    adapters.libraryLoaded = true;
    adapters.adapters.push_back({"veth-kestra", "test adapter"});
    w.setAdapterLister([adapters] { return adapters; });
    click(w, ComSetupEtherCat);
    EtcSetUpDlg* etc = w.adapterWindow();
    ASSERT_NE(etc, nullptr);
    etc->radio(0)->setChecked(true);
    etc->onRadioClick();
    EXPECT_STREQ(w.working().adapterName, "veth-kestra");
    click(w, ComSetupEtherCat); // brought forward, not made again
    EXPECT_EQ(w.adapterWindow(), etc);
    click(w, comSetupModeRadio(ModeEthernet));
    EXPECT_TRUE(w.button(ComSetupReconnect)->isEnabled());
    EXPECT_TRUE(w.dropField(ComSetupDrop::Protocol).enabled);
    click(w, ComSetupNet);
    EXPECT_NE(net->explorerWindow(), nullptr);
    click(w, ComSetupPortsDetails);
    EXPECT_NE(net->portsDetailsWindow(), nullptr);

    // The remote form: everything waits for the far side's record (4024).
    if (net->statusWindow() == nullptr) net->openStatusWindow();
    net->statusWindow()->sendMessage(plat::WmCommand, ComStRemoteSetup, 0);
    ComSetDlg* remote = net->setupWindow(true);
    ASSERT_NE(remote, nullptr);
    EXPECT_NE(remote->text().find(" Remote Com Setup"), std::string::npos);
    EXPECT_FALSE(remote->controlsEnabled());
    EXPECT_FALSE(applyOffered(*remote));
    EXPECT_TRUE(remote->button(ComSetupUpd)->isVisible());
    remote->sendMessage(ComSetupEnableMessage, 0, 0);
    EXPECT_TRUE(remote->controlsEnabled());
    EXPECT_TRUE(applyOffered(*remote));
    EXPECT_TRUE(remote->button(ComSetupModeFirst)->isEnabled());
    comSetupShot(*remote, "com_setup_remote.png");
    // "Upd" waits for the record again.
    click(*remote, ComSetupUpd);
    EXPECT_FALSE(remote->controlsEnabled());

    net->closeComWindows();
    EXPECT_EQ(net->setupWindow(false), nullptr);
    EXPECT_EQ(net->setupWindow(true), nullptr);
}

// Over Ethernet: "Show message window" shows and hides the Ethernet
// terminal, "Disconnect" drops the connection (and "Apply" is offered),
// "Reconnect" connects again.
TEST_F(ComSetupWindowTest, EthernetMessageWindowAndConnectionButtons) {
    sim::SimEngine engine(specs);
    sim::TcpServer tcp(engine);
    ASSERT_EQ(tcp.open(0), 0);
    ComSetupRecord s = comtest::fastSetup(ModeEthernet);
    s.stateRequest = 0;
    std::snprintf(s.ipAddress, sizeof s.ipAddress, "127.0.0.1");
    s.ipPort = tcp.port();
    net->applyComSetup(s);
    ASSERT_EQ(net->openCommunication(), 0);
    ASSERT_NE(net->ethernetWindow(), nullptr);
    ComSetDlg& w = open();
    EXPECT_TRUE(w.button(ComSetupReconnect)->isEnabled());

    const auto toggle = [&](bool on) {
        w.button(ComSetupShowMessages)->setChecked(on);
        click(w, ComSetupShowMessages);
        return net->ethernetWindow()->isVisible();
    };
    EXPECT_FALSE(toggle(false));
    EXPECT_TRUE(toggle(true));
    EXPECT_EQ(w.working().showTerminal, 1);

    const auto connected = [&] {
        return net->ethernetSocket() != nullptr && net->ethernetSocket()->linkUp();
    };
    ASSERT_TRUE(comtest::waitUntil(connected, std::chrono::milliseconds(ComSetupWaitMs)));
    EXPECT_FALSE(applyOffered(w));
    click(w, ComSetupDisconnect);
    EXPECT_FALSE(connected());
    EXPECT_TRUE(applyOffered(w));
    click(w, ComSetupReconnect);
    EXPECT_TRUE(comtest::waitUntil(connected, std::chrono::milliseconds(ComSetupWaitMs)));
    EXPECT_TRUE(comtest::waitUntil([&] { return tcp.clientCount() == 1; },
                                   std::chrono::milliseconds(ComSetupWaitMs)));
}
