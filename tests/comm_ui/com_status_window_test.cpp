// The communication status window under the offscreen platform: its label
// sets and logger colours (screenshots), a burst of events from a worker that
// reaches it one message at a time, counters and queue levels drawn only as
// they change, its buttons, keys and remembered place, and the clients menus
// of the network relays.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_constants.h"
#include "comm/loader_windows.h"
#include "comm/my_socket.h"
#include "comm/ui/com_setup_dlg.h"
#include "comm/ui/com_status_window.h"
#include "comm/ui/my_xnr.h"
#include "comm/ui/port_info.h"
#include "comm/ui/traffic_window.h"
#include "platform/gui/keys.h"
#include "platform/gui/window.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "tests/comm/comhand_support.h"
#include "tests/fixtures/port_table_fixture.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

void comstShot(plat::Window& w, const std::string& name) {
    w.invalidate(true);
    w.updateWindow();
    std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
    EXPECT_TRUE(w.backingStore().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/" + name));
}

// Pixels of `colour` in the value column of the row at y.
int comstInkOf(plat::Window& w, int y, plat::Colorref colour) {
    const plat::Bitmap shot = w.backingStore();
    int n = 0;
    for (int yy = y; yy < y + 12; ++yy)
        for (int x = ComStatusValueX; x < 200; ++x)
            if (shot.pixel(x, yy) == colour) ++n;
    return n;
}

// The firmware tool windows as the program would register them: notes which
// opener ran for which driver.
class NotedLoaderWindows : public LoaderWindowsUi {
  public:
    void openBootWindow(COMHAND& d, int) override { note(d, "boot"); }
    void openKslWindow(COMHAND& d, int) override { note(d, "ksl"); }
    void openAlteraWindow(COMHAND& d, int) override { note(d, "altera"); }
    void openAutoLoadWindow(COMHAND& d, int) override { note(d, "auto load"); }
    void openKslWindowFor(COMHAND& d, int, bool) override { note(d, "ksl for"); }
    void openSystemConfig(COMHAND& d) override { note(d, "system configuration"); }
    int autoLoadPrograms(COMHAND&, bool, int, int) override { return 0; }
    void networkDbLoaded(COMHAND&, bool) override {}
    void driverGone(COMHAND&) override {}
    COMHAND* driver = nullptr;
    std::vector<std::string> opened;

  private:
    void note(COMHAND& d, const char* what) {
        if (driver != nullptr && driver != &d) opened.push_back("another driver");
        driver = &d;
        opened.push_back(what);
    }
};

// A peer connected to a loopback port; closed with the object.
struct LoopbackPeer {
    explicit LoopbackPeer(uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~LoopbackPeer() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fd;
    bool connected = false;
};

// A loopback port nobody listens on at the moment.
uint16_t comstFreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A menu's items as "id text" with "*" for a check mark.
std::vector<std::string> comstItems(const plat::Menu& m) {
    std::vector<std::string> items;
    for (int k = 0; k < m.itemCount(); ++k)
        items.push_back(std::to_string(m.itemId(k)) + " " + m.itemText(k) +
                        (m.isChecked(m.itemId(k)) ? " *" : ""));
    return items;
}

class ComStatusWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        initToolkit();
        root = xnrfix::portTableDb(dir.path());
        net = std::make_unique<myXNR>(false, "", root, dir.file("com.sav"), dir.file("wddb.sav"));
        setLoaderWindowsUi(&loaders);
    }
    void TearDown() override {
        net.reset();
        setLoaderWindowsUi(nullptr);
    }
    COMST& open() {
        net->openStatusWindow();
        COMST* w = net->statusWindow();
        EXPECT_NE(w, nullptr);
        w->updateWindow();
        return *w;
    }
    // The local or the remote relay, its socket serving on a free port.
    MySocket* serveRelay(bool local) {
        if (local) return net->openLocalNet(0) == 0 ? net->localNetSocket() : nullptr;
        // The remote relay's socket serves only when its dialog is set to server.
        net->openRemoteNet("127.0.0.1", comstFreePort());
        MySocket* s = net->remoteNetSocket();
        if (s == nullptr) return nullptr;
        s->setAutoReconnect(false);
        s->listenOn(0);
        return s->isOpen() ? s : nullptr;
    }
    void setMode(int32_t mode) {
        ComSetupRecord r = comtest::fastSetup(mode);
        net->applyComSetup(r);
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    test::ScopedEnv machine{"KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini")};
    test::ScopedEnv sav{"XNR_SAV", dir.path()};
    std::string root;
    std::unique_ptr<myXNR> net;
    NotedLoaderWindows loaders;
};

} // namespace

TEST_F(ComStatusWindowTest, LabelSetsPerLinkAndLoggerColours) {
    COMST& w = open();
    EXPECT_NE(w.text().find(") Com,9.79,QUORVEX"), std::string::npos);
    struct Case {
        int32_t mode;
        const char* row0;
        const char* shot;
    };
    const Case cases[] = {{ModeRs232, "Over run:", "com_status_serial.png"},
                          {ModeCan, "SW Over run:", "com_status_can.png"},
                          {ModeEtherCat, "Slave err", "com_status_ethercat.png"},
                          {ModeEthernet, "---", "com_status_ethernet.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shot);
        setMode(c.mode);
        w.sendMessage(MsgStatusSettings, 0, 0);
        EXPECT_STREQ(w.labels()[0], c.row0);
        comstShot(w, c.shot);
        // The closed link's status in red.
        EXPECT_GT(comstInkOf(w, 120, ComStatusRed), 0);
    }
    // A zero in a "---" row is not drawn; in a labelled row it is, dark blue.
    EXPECT_EQ(comstInkOf(w, ComStatusFirstCounterY, ComStatusDarkBlue), 0);
    EXPECT_GT(comstInkOf(w, comStatusCounterY(StatNoAnswer), ComStatusDarkBlue), 0);

    EXPECT_EQ(w.loggerColour(), ComStatusLoggerGrey);
    EXPECT_FALSE(w.button(ComStStopLog)->isEnabled());
    EXPECT_TRUE(w.button(ComStStartLog)->isEnabled());
    comstShot(w, "com_status_logger_off.png");
    w.sendMessage(plat::WmCommand, ComStStartLog, 0);
    EXPECT_EQ(w.loggerColour(), ComStatusLoggerRed);
    EXPECT_TRUE(w.button(ComStStopLog)->isEnabled());
    EXPECT_FALSE(w.button(ComStStartLog)->isEnabled());
    EXPECT_EQ(w.statusBar()->background(), ComStatusLoggerRed);
    comstShot(w, "com_status_logger_on.png");
    w.sendMessage(MsgLoggerCount, 17, 1);
    EXPECT_EQ(w.statusBar()->text(1), "17");
    EXPECT_EQ(w.statusBar()->background(), ComStatusOlive);
    w.sendMessage(plat::WmCommand, ComStStopLog, 0);
    EXPECT_EQ(w.loggerColour(), ComStatusLoggerGrey);
}

// A burst of events on a worker reaches the window as one message at a time,
// and the counter then shows the final value; queue levels are drawn again
// only where they changed.
TEST_F(ComStatusWindowTest, ABurstFromAWorkerArrivesOneMessageAtATime) {
    COMST& w = open();
    plat::processEvents();
    const int before = w.kindMessages();
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i)
            net->countAnswerSizeError();
    });
    worker.join();
    EXPECT_EQ(net->statusCount(StatAnswerSize), 1000u);
    ASSERT_TRUE(plat::processEventsUntil([&] { return w.kindMessages() > before; }, 20000));
    plat::processEvents();
    EXPECT_EQ(w.kindMessages(), before + 1);
    w.updateWindow();
    EXPECT_GT(comstInkOf(w, comStatusCounterY(StatAnswerSize), ComStatusRed), 0);
    // Reset: the counters back to 0, drawn dark blue.
    w.sendMessage(plat::WmCommand, ComStReset, 0);
    EXPECT_EQ(net->statusCount(StatAnswerSize), 0u);
    comstShot(w, "com_status_reset.png");
    EXPECT_EQ(comstInkOf(w, comStatusCounterY(StatAnswerSize), ComStatusRed), 0);

    const int drawn = w.queueDraws();
    w.sendMessage(MsgQueueLevel, 0, 0);
    EXPECT_EQ(w.queueDraws(), drawn);
}

TEST_F(ComStatusWindowTest, ButtonsKeysAndRememberedPlace) {
    COMST& w = open();
    // The link is closed: only "Open com" is offered.
    EXPECT_TRUE(w.button(ComStOpenCom)->isEnabled());
    EXPECT_FALSE(w.button(ComStCloseCom)->isEnabled());

    w.sendMessage(plat::WmCommand, ComStStatistics, 0);
    EXPECT_NE(net->statisticsWindow(), nullptr);
    w.sendMessage(plat::WmCommand, ComStPortsDetails, 0);
    EXPECT_NE(net->portsDetailsWindow(), nullptr);
    w.sendMessage(plat::WmCommand, ComStNetExplorer, 0);
    EXPECT_NE(net->explorerWindow(), nullptr);
    w.sendMessage(plat::WmCommand, ComStVerifySys, 0);
    w.sendMessage(plat::WmCommand, ComStSetUp, 0);
    w.sendMessage(plat::WmChar, 1, 0);  // Ctrl+A
    w.sendMessage(plat::WmChar, 2, 0);  // Ctrl+B
    w.sendMessage(plat::WmChar, 21, 0); // Ctrl+U
    // "Verify sys..." and the keys open the program's windows for this driver.
    const std::vector<std::string> expected = {"system configuration", "altera", "boot", "ksl"};
    EXPECT_EQ(loaders.opened, expected);
    EXPECT_EQ(loaders.driver, net.get());
    EXPECT_NE(net->setupWindow(false), nullptr);
    EXPECT_EQ(w.bootMenu().itemText(0), "&Mdp ...\tCtrl+B");
    EXPECT_EQ(w.networkMenu().itemText(w.networkMenu().itemCount() - 1), "Network explorer ...");

    // Moved, closed with Escape, opened again where it was.
    const plat::Rect r = w.windowRect();
    w.moveWindow({300, 200, 300 + r.width(), 200 + r.height()});
    plat::processEvents();
    w.sendMessage(plat::WmChar, 27, 0);
    ASSERT_TRUE(plat::processEventsUntil([&] { return net->statusWindow() == nullptr; }, 20000));
    COMST& again = open();
    EXPECT_EQ(again.windowRect().left, 300);
    EXPECT_EQ(again.windowRect().top, 200);
    net->closeComWindows();
    EXPECT_EQ(net->statusWindow(), nullptr);
    EXPECT_EQ(net->statisticsWindow(), nullptr);
    EXPECT_EQ(net->portsDetailsWindow(), nullptr);
    EXPECT_EQ(net->explorerWindow(), nullptr);
}

// Each relay's accepted clients are listed in its own menu as they come and
// go, the send target checked; an item picks its client by id, also after
// an earlier client left.
TEST_F(ComStatusWindowTest, RelayClientsMenusListAndPickTheClients) {
    struct Case {
        bool local;
        unsigned first;
    };
    for (const Case c : {Case{true, 4024}, Case{false, 3024}}) {
        SCOPED_TRACE(c.local ? "local" : "remote");
        COMST& w = open();
        MySocket* s = serveRelay(c.local);
        ASSERT_NE(s, nullptr);
        const plat::Menu& mine = w.clientsMenu(c.local);
        const plat::Menu& other = w.clientsMenu(!c.local);
        const std::string at = " 127.0.0.1";
        const std::string one = std::to_string(c.first) + " ", two = std::to_string(c.first + 1) + " ";
        std::vector<std::unique_ptr<LoopbackPeer>> peers;
        for (int k = 0; k < 3; ++k) {
            peers.push_back(std::make_unique<LoopbackPeer>(s->localPort()));
            ASSERT_TRUE(peers.back()->connected);
            ASSERT_TRUE(plat::processEventsUntil([&] { return mine.itemCount() == k + 1; }, 20000));
        }
        EXPECT_EQ(comstItems(mine), (std::vector<std::string>{one + "1:" + at + " *", two + "2:" + at,
                                                              std::to_string(c.first + 2) + " 3:" + at}));
        EXPECT_EQ(other.itemCount(), 0);

        // Client 1 leaves: the highest one becomes the target.
        peers[0]->close();
        ASSERT_TRUE(plat::processEventsUntil([&] { return mine.itemCount() == 2; }, 20000));
        EXPECT_EQ(comstItems(mine), (std::vector<std::string>{one + "2:" + at, two + "3:" + at + " *"}));
        // The first item is client 2 now; an item past the list, or one of the
        // other relay, picks nothing.
        w.sendMessage(plat::WmCommand, c.first, 0);
        EXPECT_EQ(s->sendTargetId(), 2);
        w.sendMessage(plat::WmCommand, c.first + 5, 0);
        w.sendMessage(plat::WmCommand, (c.local ? 3024u : 4024u) + 1, 0);
        EXPECT_EQ(s->sendTargetId(), 2);
        ASSERT_TRUE(plat::processEventsUntil([&] { return mine.isChecked(c.first); }, 20000));
        EXPECT_EQ(comstItems(mine), (std::vector<std::string>{one + "2:" + at + " *", two + "3:" + at}));

        if (c.local)
            net->closeLocalNet();
        else
            net->closeRemoteNet();
        ASSERT_TRUE(plat::processEventsUntil([&] { return mine.itemCount() == 0; }, 20000));
    }
}
