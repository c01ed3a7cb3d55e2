// The socket terminal's context menu and network setup dialog under the
// offscreen platform, and the Ethernet terminal's window that the network
// object keeps while its Ethernet link is open.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "comm/ui/my_xnr.h"
#include "comm/ui/socket_terminal.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "temp_dir.h"
#include "tests/comm/comhand_support.h"
#include "toolkit/ui/toolkit_init.h"
#include "tools/simctl/transports.h"
#include "tools/simctl/xnr_adapter.h"

namespace {

class NetSetupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        initToolkit();
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        ::setenv("XNR_SAV", dir.path().c_str(), 1);
        ServerModeFlag = false;
    }
    void TearDown() override {
        plat::setPopupMenuChooser(nullptr);
        ServerModeFlag = false;
    }
    static bool netWaitFor(const std::function<bool()>& done) {
        return plat::processEventsUntil(done, 20000);
    }
    static std::vector<std::string> netLines(const TextWindow& w) {
        std::vector<std::string> out;
        for (int k = 0; k < w.lines().lineCount(); ++k)
            out.push_back(w.lines().lineText(k));
        return out;
    }
    static bool netShows(const TextWindow& w, const std::string& text) {
        for (const auto& l : netLines(w))
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    void netShot(plat::Window& w, const std::string& name) {
        w.invalidate(true);
        w.updateWindow();
        std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
        EXPECT_TRUE(w.grab().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/" + name));
    }
    static void netCommand(NetSetDlg& d, int command) {
        d.windowProc(plat::WmCommand, static_cast<plat::WParam>(command), 0);
    }
    test::TempDir dir;
};

class NetSetupLog : public TermOutput {
  public:
    void printLine(const char*, uint32_t, int) override {}
};

// Client and server through the dialog; the clients menu picks the send
// target; Escape closes the dialog without a line in the terminal, and the
// file it writes brings the addresses, the port and a place on the screen
// back.
TEST_F(NetSetupTest, ClientServerClientsMenuEscapeAndStateFile_Screenshots) {
    plat::NetSocket listener;
    ASSERT_EQ(listener.create(true, 0, htonl(INADDR_LOOPBACK)), 0);
    ASSERT_EQ(listener.listen(1), 0);
    NetSetupLog log;
    SocketTerminalCore core(16384, log);
    MySocket socket(&core);
    core.attach(&socket);
    ApplTer term(core, plat::rgb(255, 255, 255));
    plat::CreateParams p;
    p.title = SocketTerminalTitle;
    p.style = plat::WsOverlappedWindow | plat::WsVisible;
    p.rect = {0, 0, 500, 400};
    ASSERT_TRUE(term.create(p));

    // The context menu: no clients yet, "Set network ..." opens the dialog.
    std::vector<std::string> items;
    unsigned choose = ApplTer::CmdSetNetwork;
    plat::setPopupMenuChooser([&](const plat::Menu& m, plat::Point) {
        items.clear();
        for (int k = 0; k < m.itemCount(); ++k)
            items.push_back(m.itemText(k) + ((m.itemFlags(k) & plat::MfGrayed) != 0 ? " (grey)" : ""));
        if (plat::Menu* clients = m.subMenu(m.itemCount() - 1))
            for (int k = 0; k < clients->itemCount(); ++k)
                items.push_back(clients->itemText(k) +
                                (clients->isChecked(clients->itemId(k)) ? " (checked)" : ""));
        return choose;
    });
    term.onRightButtonUp(0);
    EXPECT_EQ(items, (std::vector<std::string>{"Clear Window", "Set network ...", "", "Clients (grey)"}));
    NetSetDlg* d = term.setupDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->addressField()->text, "localhost");
    EXPECT_EQ(d->portField()->text, "4000");
    EXPECT_FALSE(d->serverChecked());

    // Client: connects to the address and port of the fields.
    d->addressField()->setText("127.0.0.1");
    d->portField()->setText(std::to_string(listener.localPort()));
    netCommand(*d, NetSetDlg::CmdConnect);
    plat::NetSocket peer;
    plat::NetCancel never;
    uint32_t a = 0;
    uint16_t port = 0;
    ASSERT_EQ(listener.waitReadable(never, 20000), 1);
    ASSERT_EQ(listener.accept(peer, a, port), 0);
    EXPECT_TRUE(socket.isOpen());
    EXPECT_EQ(d->stateWord(), "Connect");
    EXPECT_FALSE(d->commandButton(NetSetDlg::CmdConnect)->isEnabled());
    EXPECT_TRUE(d->commandButton(NetSetDlg::CmdDisconnect)->isEnabled());
    std::string row;
    ASSERT_GE(d->historyList()->getRow(0, row), 0);
    EXPECT_EQ(row, "127.0.0.1");
    netShot(*d, "net_setup_client.png");
    netCommand(*d, NetSetDlg::CmdDisconnect);
    EXPECT_FALSE(socket.isOpen());
    EXPECT_EQ(d->stateWord(), "Disconnect");

    // Server: listens on the port field's port; a client shows in the menu.
    netCommand(*d, NetSetDlg::CmdServer);
    EXPECT_TRUE(d->serverChecked());
    EXPECT_TRUE(ServerModeFlag);
    EXPECT_EQ(d->addressField()->readOnly, 1);
    d->portField()->setText("0");
    netCommand(*d, NetSetDlg::CmdConnect);
    ASSERT_TRUE(socket.isOpen());
    EXPECT_EQ(d->stateWord(), "Listen");
    plat::NetSocket client;
    ASSERT_EQ(client.create(true, 0), 0);
    ASSERT_EQ(client.connect(htonl(INADDR_LOOPBACK), socket.localPort(), never, {}, 100), 0);
    ASSERT_TRUE(netWaitFor([&] { return socket.clientCount() == 1; }));
    choose = ApplTer::CmdFirstClient;
    term.onRightButtonUp(0);
    EXPECT_EQ(items, (std::vector<std::string>{"Clear Window", "Set network ...", "", "Clients",
                                               "1: 127.0.0.1 (checked)"}));
    EXPECT_EQ(socket.sendTargetId(), 1);
    netShot(*d, "net_setup_server.png");

    // Escape: the dialog closes itself and the terminal shows nothing of it.
    // The socket threads' own lines come by posted messages: all are in
    // before the count is taken.
    ASSERT_TRUE(netWaitFor([&] {
        return netShows(term, "Thread End: ip=127.0.0.1") &&
               netShows(term, "Accept connection from 127.0.0.1, (id=1)");
    }));
    const size_t before = netLines(term).size();
    const std::string lastBefore = netLines(term).empty() ? std::string() : netLines(term).back();
    d->windowProc(plat::WmChar, 27, 0);
    ASSERT_TRUE(netWaitFor([&] { return d->closed(); }));
    plat::processEvents();
    EXPECT_EQ(term.setupDialog(), nullptr);
    EXPECT_EQ(netLines(term).size(), before);
    EXPECT_EQ(netLines(term).empty() ? std::string() : netLines(term).back(), lastBefore);
    socket.closeAll();

    // The file: the address row and the port; a place beyond the screen
    // comes back 100 pixels inside its edges.
    std::string bytes;
    ASSERT_TRUE(plat::readWholeFile(dir.file(NetSetupFileName), bytes, 1 << 16));
    NetSetupState saved;
    decodeNetSetupFile({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, 100000, 100000, saved);
    EXPECT_EQ(saved.history, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(saved.port, "0");
    saved.left = saved.top = 90000;
    const auto out = encodeNetSetupFile(saved);
    ASSERT_TRUE(plat::writeFileAtomic(dir.file(NetSetupFileName), std::string(out.begin(), out.end())));
    term.openSetup();
    d = term.setupDialog();
    ASSERT_NE(d, nullptr);
    const plat::Rect screen = plat::screenRects().front();
    EXPECT_EQ(d->windowRect().left, screen.right - 100);
    EXPECT_EQ(d->windowRect().top, screen.bottom - 100);
    EXPECT_EQ(d->addressField()->text, "127.0.0.1");
    EXPECT_TRUE(d->serverChecked()); // the program's last choice
}

// In mode 3 the network object makes the Ethernet terminal's window with its
// menu bar; closing the link saves it in "Etrcomand.sav" and ends it.
TEST_F(NetSetupTest, EthernetLinkMakesAndSavesTheEthernetTerminal_Screenshot) {
    plat::ScriptedPrompt prompt;
    const std::string root = xnrfix::writeStandardDb(dir.path(), false);
    std::vector<sim::SlaveSpec> specs;
    std::string error;
    ASSERT_TRUE(sim::loadSlaveSpecs(root, specs, error)) << error;
    sim::SimEngine engine(specs);
    sim::TcpServer tcp(engine);
    ASSERT_EQ(tcp.open(0), 0);
    myXNR net(false, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
    ComSetupRecord s = comtest::fastSetup(ModeEthernet);
    s.stateRequest = 0;
    std::snprintf(s.ipAddress, sizeof s.ipAddress, "127.0.0.1");
    s.ipPort = tcp.port();
    net.applyComSetup(s);
    ASSERT_EQ(net.openCommunication(), 0);
    EternetWindow* w = net.ethernetWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->text(), EternetWindowTitle);
    plat::Menu* bar = plat::menuBar(*w);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->itemText(0), "Options");
    EXPECT_EQ(bar->itemText(1), "Help");
    EXPECT_TRUE(netWaitFor([&] { return netShows(*w, "Port ") && netShows(*w, "is connect to 127.0.0.1"); }));
    w->windowProc(plat::WmCommand, EternetCmdDebugMode, 0);
    EXPECT_TRUE(w->optionsMenu().isChecked(EternetCmdDebugMode));
    w->windowProc(plat::WmCommand, EternetCmdDebugMode, 0);
    EXPECT_FALSE(w->optionsMenu().isChecked(EternetCmdDebugMode));
    netShot(*w, "eternet_window.png");
    net.closeCommunication();
    EXPECT_EQ(net.ethernetWindow(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir.file(EthernetTerminalStateFile)));
}

} // namespace
