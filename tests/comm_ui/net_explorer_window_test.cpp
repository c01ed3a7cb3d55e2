// The network explorer window under the offscreen platform, with a fixed
// adapter list (the loopback adapter is the chosen one, so the search stays
// on this computer) and device answers handed to its terminal as the socket
// would: the tree, the details, the tool bar, the refresh that drops a
// silent device, the port-status requests, "No Response!" and the new-IP
// dialog.
#include <gtest/gtest.h>

#include <QPixmap>
#include <QString>
#include <QTreeWidget>
#include <QWidget>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "comm/net_explorer_core.h"
#include "comm/ui/my_xnr.h"
#include "comm/ui/net_explorer.h"
#include "platform/gui/window.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "toolkit/settings.h"
#include "toolkit/ui/resource_art.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

// A controller's search answer: base port 4001, two ports (the second held
// by 10.0.0.9:5000), chip 1, `flags` bit 0 boot mode.
std::vector<uint8_t> netexpController(uint16_t flags, uint32_t peer2 = inet_addr("10.0.0.9"),
                                      const std::string& name = "mdp1") {
    std::vector<uint8_t> v(82 + 2 * 8, 0);
    v[3] = 0xE5;
    const uint8_t mac[] = {0x00, 0x20, 0x4A, 0x12, 0x34, 0x56};
    std::memcpy(&v[4], mac, 6);
    v[10] = 4001 & 0xFF;
    v[11] = 4001 >> 8;
    v[12] = 3; // ports + 1
    v[13] = static_cast<uint8_t>(flags);
    v[14] = static_cast<uint8_t>(flags >> 8);
    v[15] = 16;
    v[17] = 2; // slave id
    std::memcpy(&v[34], name.data(), std::min<size_t>(name.size(), 16));
    std::memcpy(&v[50], "boot1", 5);
    std::memcpy(&v[66], "fpga1", 5);
    std::memcpy(&v[82 + 8], &peer2, 4);
    v[82 + 8 + 4] = 5000 & 0xFF;
    v[82 + 8 + 5] = 5000 >> 8;
    v[82 + 8 + 6] = 2;
    return v;
}

std::vector<uint8_t> netexpPortStatus(uint16_t port, uint16_t device, uint32_t key) {
    std::vector<uint8_t> v(25, 0);
    v[3] = 0xE6;
    v[4] = static_cast<uint8_t>(port);
    v[6] = static_cast<uint8_t>(device);
    std::memcpy(&v[8], &key, 4);
    v[12] = 4002 & 0xFF; // the port
    v[13] = 4002 >> 8;
    v[14] = 0x00; // transmit buffer 2048
    v[15] = 0x08;
    v[24] = 0x21; // port slave id
    return v;
}

void netexpAnswer(EtExplor& w, const std::string& from, const std::vector<uint8_t>& bytes) {
    UdpAnswerRecord r;
    fillUdpAnswerRecord(r, from, UdpDevicePort, bytes);
    w.terminalCore().onUdpAnswer(r);
}

std::string netexpRow(plat::ListView& list, const std::string& name) {
    for (int r = 0; r < list.count(); ++r)
        if (list.itemText(r, 0) == name) return list.itemText(r, 1);
    return "<none>";
}

class NetExplorerWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        initToolkit();
        ExplorerSettings s;
        s.adapterNet = inet_addr("127.0.0.1");
        const auto bytes = encodeExplorerSettings(s);
        ASSERT_TRUE(plat::writeFileAtomic(settingsFilePath(ExplorerSettingsFileName),
                                          std::string(bytes.begin(), bytes.end())));
        net = std::make_unique<myXNR>(false, "", dir.path(), dir.file("com.sav"), dir.file("wddb.sav"));
    }
    void TearDown() override { net.reset(); }

    static bool adapters(std::vector<NetworkAdapterEntry>& out, std::string&) {
        NetworkAdapterEntry lo;
        lo.addressNet = inet_addr("127.0.0.1");
        lo.maskNet = inet_addr("255.0.0.0");
        lo.name = "lo";
        lo.description = "Loopback";
        lo.index = 1;
        NetworkAdapterEntry eth;
        eth.addressNet = inet_addr("10.0.0.9");
        eth.maskNet = inet_addr("255.255.255.0");
        eth.mac = {0x02, 0x42, 0xAC, 0x11, 0x00, 0x02};
        eth.name = "kx-eth";
        eth.description = "Ethernet";
        eth.index = 7;
        out = {lo, eth};
        return true;
    }
    void pump() {
        plat::processEventsUntil([] { return false; }, 0);
    }

    plat::ScriptedPrompt prompt;
    test::TempDir dir;
    test::ScopedEnv machine{"KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini")};
    test::ScopedEnv sav{"XNR_SAV", dir.path()};
    std::unique_ptr<myXNR> net;
};

} // namespace

TEST_F(NetExplorerWindowTest, DevicesPortsDetailsToolbarRefreshAndNewIp) {
    EtExplor w(net.get(), &NetExplorerWindowTest::adapters);
    ASSERT_TRUE(w.open("t"));
    // The test ticks the window's only timer (0) by hand: the real one-second
    // timer would refresh and ask the ports again whenever the test runs long.
    w.killTimer(0);
    EXPECT_EQ(w.text(), "(t) QUORVEX Network Explorer 0.35");
    EXPECT_EQ(w.clientRect().right, ExplorerClientWidth);
    EXPECT_EQ(w.clientRect().bottom, ExplorerClientHeight);
    // The root shows the adapters; the loopback one carries the search.
    EXPECT_EQ(w.tree().itemText(w.rootItem()), "(127.0.0.1) My computer ");
    ASSERT_EQ(w.details().count(), 2);
    EXPECT_EQ(w.details().itemText(1, 2), "kx-eth");
    EXPECT_EQ(w.details().itemText(1, 3), "02 42 ac 11 00 02");
    EXPECT_EQ(w.details().itemText(1, 4), "7");
    EXPECT_EQ(w.socket().device(), "lo");
    for (unsigned id :
         {ExplorerCmdTest, ExplorerCmdBoot, ExplorerCmdConnect, ExplorerCmdBreak, ExplorerCmdNewIp}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(w.toolBar().isEnabled(static_cast<int>(id)));
    }

    // A new controller in boot mode: its item, its ports; with "Boot
    // holding" unchecked nothing is sent to hold it.
    netexpAnswer(w, "10.0.0.2", netexpController(0x11));
    ASSERT_TRUE(plat::processEventsUntil([&] { return w.deviceItem(0) != 0; }, 20000));
    EXPECT_EQ(w.tree().itemText(w.deviceItem(0)), "10.0.0.2 mdp1 (BOOT)");
    EXPECT_EQ(w.tree().itemText(w.portItem(0, 0)), "Port 4001(TCP)");
    EXPECT_EQ(w.tree().itemText(w.portItem(0, 1)), "Port 4002(UDP) -> 10.0.0.9:5000 *");
    const plat::TreeItem firstPortItem = w.portItem(0, 1);
    // Each item's image: root, controller in boot mode, free port, held port.
    for (const auto& [item, image] : {std::pair{w.rootItem(), 20},
                                      {w.deviceItem(0), 23},
                                      {w.portItem(0, 0), 27},
                                      {w.portItem(0, 1), 29}}) {
        SCOPED_TRACE(image);
        EXPECT_EQ(w.tree().itemImage(item), image);
        auto* t = qobject_cast<QTreeWidget*>(w.tree().widget());
        ASSERT_NE(t, nullptr);
        EXPECT_FALSE(reinterpret_cast<QTreeWidgetItem*>(item)->icon(0).isNull());
    }

    // The device's details and its buttons.
    w.tree().select(w.deviceItem(0));
    EXPECT_EQ(w.selectedDevice(), 0);
    EXPECT_EQ(netexpRow(w.details(), "Company"), "Quorvex");
    EXPECT_EQ(netexpRow(w.details(), "Boot mode"), "Yes");
    EXPECT_EQ(netexpRow(w.details(), "Core S/N"), std::to_string(0x123456 >> 4));
    EXPECT_EQ(netexpRow(w.details(), "ET chip name"), "WizNet-5200");
    EXPECT_EQ(netexpRow(w.details(), "Slave id"), "2");
    EXPECT_TRUE(w.toolBar().isEnabled(static_cast<int>(ExplorerCmdNormal)));
    EXPECT_TRUE(w.toolBar().isEnabled(static_cast<int>(ExplorerCmdNewIp)));

    // A changed peer: the port text follows without new port items.
    netexpAnswer(w, "10.0.0.2", netexpController(0x10, inet_addr("10.0.0.77")));
    ASSERT_TRUE(plat::processEventsUntil(
        [&] { return w.tree().itemText(w.deviceItem(0)) == "10.0.0.2 mdp1"; }, 20000));
    EXPECT_EQ(w.portItem(0, 1), firstPortItem);
    EXPECT_EQ(w.tree().itemImage(w.deviceItem(0)), 25);
    EXPECT_EQ(w.tree().itemText(w.portItem(0, 1)), "Port 4002(UDP) -> 10.0.0.77:5000");
    EXPECT_EQ(netexpRow(w.details(), "Boot mode"), "No");

    // A port with a peer: break offered, connect not; its state is asked at
    // once, and an answer with its key fills the details.
    w.tree().select(w.portItem(0, 1));
    EXPECT_EQ(w.selectedPort(), 1);
    EXPECT_TRUE(w.toolBar().isEnabled(static_cast<int>(ExplorerCmdBreak)));
    EXPECT_FALSE(w.toolBar().isEnabled(static_cast<int>(ExplorerCmdConnect)));
    EXPECT_EQ(w.table().device(0).states[1].pending, 1);
    EXPECT_EQ(netexpRow(w.details(), "Connected to"), "10.0.0.77:5000");
    const uint32_t key = w.table().device(0).portKeys[1];
    netexpAnswer(w, "10.0.0.2", netexpPortStatus(1, 0, key));
    ASSERT_TRUE(plat::processEventsUntil([&] { return netexpRow(w.details(), "Port") == "4002"; }, 20000));
    EXPECT_EQ(netexpRow(w.details(), "Tr buffer size"), "2048");
    EXPECT_EQ(netexpRow(w.details(), "port slave id"), "0x21");
    // A wrong key is not taken.
    netexpAnswer(w, "10.0.0.2", netexpPortStatus(1, 0, key + 100));
    pump();
    EXPECT_EQ(netexpRow(w.details(), "Port"), "4002");

    // Two silent seconds: one request a second, then "No Response!"; the
    // device answers the search meanwhile.
    netexpAnswer(w, "10.0.0.2", netexpController(0x10, inet_addr("10.0.0.77")));
    w.timerTick();
    EXPECT_EQ(w.table().device(0).states[1].pending, 1);
    netexpAnswer(w, "10.0.0.2", netexpController(0x10, inet_addr("10.0.0.77")));
    w.timerTick();
    EXPECT_EQ(w.table().device(0).states[1].pending, 2);
    netexpAnswer(w, "10.0.0.2", netexpController(0x10, inet_addr("10.0.0.77")));
    w.timerTick();
    EXPECT_EQ(netexpRow(w.details(), "ERROR:"), "No Response!");
    {
        auto* list = qobject_cast<QTreeWidget*>(w.details().widget());
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->topLevelItemCount(), 1);
        EXPECT_EQ(list->topLevelItem(0)->background(1).color(), QColor(255, 0, 0));
        EXPECT_EQ(list->topLevelItem(0)->foreground(1).color(), QColor(255, 255, 255));
    }

    // The new-IP dialog: the explorer waits while it is open; Apply sends
    // the request and the device leaves the tree until it answers again.
    w.openNewIpDialog();
    ASSERT_NE(w.newIpDialog(), nullptr);
    EXPECT_FALSE(w.isEnabled());
    EXPECT_EQ(w.newIpDialog()->addressField().text(), "10.0.0.2");
    EXPECT_EQ(w.newIpDialog()->portField().text(), "4001");
    w.newIpDialog()->addressField().setText("10.0.0.3");
    w.newIpDialog()->apply();
    ASSERT_TRUE(plat::processEventsUntil([&] { return w.newIpDialog() == nullptr; }, 20000));
    EXPECT_TRUE(w.isEnabled());
    EXPECT_EQ(w.deviceItem(0), 0u);
    EXPECT_EQ(w.selectedDevice(), -1);

    // A device that stops answering leaves at the next refresh and comes
    // back as new.
    netexpAnswer(w, "10.0.0.4", netexpController(0x10));
    ASSERT_TRUE(plat::processEventsUntil([&] { return w.deviceItem(0) != 0; }, 20000));
    w.refresh(); // answered since the last refresh: stays, flag cleared
    EXPECT_NE(w.deviceItem(0), 0u);
    w.refresh();
    EXPECT_EQ(w.deviceItem(0), 0u);
    netexpAnswer(w, "10.0.0.4", netexpController(0x10));
    ASSERT_TRUE(plat::processEventsUntil([&] { return w.deviceItem(0) != 0; }, 20000));

    // A device whose name is a path: no database is looked for under it;
    // the user is asked, and No connects nothing.
    netexpAnswer(w, "10.0.0.6", netexpController(0x10, 0, "../../x"));
    ASSERT_TRUE(plat::processEventsUntil([&] { return w.deviceItem(1) != 0; }, 20000));
    w.tree().select(w.portItem(1, 0));
    prompt.queueAnswer(plat::IdNo);
    w.connectWithDatabase();
    ASSERT_FALSE(prompt.boxes().empty());
    EXPECT_EQ(prompt.boxes().back().caption, "No found configuration file");
    EXPECT_NE(prompt.boxes().back().text.find("'../../x.xnr'"), std::string::npos)
        << prompt.boxes().back().text;
    EXPECT_FALSE(net->isOpen());

    // The splitters: the bar right of the tree and the one above the
    // terminal follow the mouse, within their bounds; the panes go with them.
    struct Drag {
        const char* name;
        int fromX, fromY, toX, toY, tree, row;
    };
    const int treeStart = 330; // the tree's width at start
    const int toolBottom = w.toolBar().height();
    for (const Drag& d : {Drag{"tree wider", treeStart + 1, toolBottom + 50, 400, toolBottom + 50, 400, 250},
                          Drag{"terminal lower", 100, toolBottom + 251, 100, toolBottom + 300, 400, 300},
                          Drag{"tree at its least", 401, toolBottom + 50, 5, toolBottom + 50, 20, 300},
                          Drag{"not on a bar", 100, toolBottom + 100, 300, toolBottom + 10, 20, 300}}) {
        SCOPED_TRACE(d.name);
        w.sendMessage(plat::WmLButtonDown, 1, plat::makeLParam(d.fromX, d.fromY));
        w.sendMessage(plat::WmMouseMove, 1, plat::makeLParam(d.toX, d.toY));
        w.sendMessage(plat::WmLButtonUp, 0, plat::makeLParam(d.toX, d.toY));
        EXPECT_EQ(w.splitTreeWidth(), d.tree);
        EXPECT_EQ(w.splitRowHeight(), d.row);
        EXPECT_EQ(w.tree().windowRect().right - w.tree().windowRect().left, d.tree);
    }

    std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
    ASSERT_NE(w.widget(), nullptr);
    EXPECT_TRUE(w.widget()->window()->grab().save(QString(KESTRA_TEST_OUTPUT_DIR) + "/net_explorer.png"));
    w.sendMessage(plat::WmClose, 0, 0);
    std::string saved;
    ASSERT_TRUE(plat::readWholeFile(settingsFilePath(ExplorerSettingsFileName), saved, 4096));
    const ExplorerSettings kept =
        decodeExplorerSettings({reinterpret_cast<const uint8_t*>(saved.data()), saved.size()});
    EXPECT_EQ(kept.adapterNet, inet_addr("127.0.0.1"));
    EXPECT_EQ(kept.treeWidth, 20);
    EXPECT_EQ(kept.rowHeight, 300);
}

// The tool bar shows the pictures of its strip. The "Boot holding" and new-IP
// pictures are the only ones with their fill colours, so a screenshot finds
// those buttons by colour: "Boot holding" always, the new-IP button only while
// it is enabled (a device is selected).
TEST_F(NetExplorerWindowTest, ToolBarShowsItsPicturesTwoOfThemByColoursOfTheirOwn) {
    const plat::Bitmap strip = resart::resourceBitmap(resart::ExplorerToolStrip);
    ASSERT_EQ(strip.width(), 9 * 20);
    ASSERT_EQ(strip.height(), 20);
    const auto imagesWith = [&](plat::Colorref colour) {
        std::vector<int> images;
        for (int k = 0; k < 9; ++k) {
            bool found = false;
            for (int y = 0; y < 20 && !found; ++y)
                for (int x = k * 20; x < k * 20 + 20 && !found; ++x)
                    found = strip.pixel(x, y) == colour;
            if (found) images.push_back(k);
        }
        return images;
    };
    EXPECT_EQ(imagesWith(ExplorerBootHoldingFace), std::vector<int>{2});
    EXPECT_EQ(imagesWith(ExplorerNewIpFace), std::vector<int>{8});

    EtExplor w(net.get(), &NetExplorerWindowTest::adapters);
    ASSERT_TRUE(w.open("t"));
    pump();
    const auto shown = [&](plat::Colorref colour) {
        const plat::Bitmap bar = w.toolBar().grab();
        int n = 0;
        for (int y = 0; y < bar.height(); ++y)
            for (int x = 0; x < bar.width(); ++x)
                n += bar.pixel(x, y) == colour ? 1 : 0;
        return n;
    };
    EXPECT_GE(shown(ExplorerBootHoldingFace), 10);
    EXPECT_FALSE(w.toolBar().isEnabled(static_cast<int>(ExplorerCmdNewIp)));
    EXPECT_EQ(shown(ExplorerNewIpFace), 0);
    EXPECT_GE(shown(strip.pixel(3, 2)), 1) << "the refresh button does not show its picture";
    w.sendMessage(plat::WmClose, 0, 0);
}
