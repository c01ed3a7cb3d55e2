// The relays at start-up: in mode 0 the program listens for other stations
// on loopback; in mode 1 it is a remote station whose link is the local relay
// of a harness driver that owns simctl, in a process of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "comm/com_error_text.h"
#include "comm/comhand.h"
#include "comm/my_socket.h"
#include "comm/net_setup_file.h"
#include "comm/relay_net.h"
#include "comm/ui/my_xnr.h"
#include "kestra_app_support.h"
#include "platform/sys/user_prompt.h"
#include "relay_station_support.h"

using namespace kestratest;

TEST(RelayStartTest, ModeZeroListensOnLoopbackModeOneReadsThroughTheHarness) {
    plat::ScriptedPrompt prompt;
    test::TempDir tmp;
    const std::string db = copyDemoDb(tmp.path(), {});
    SimctlProcess sim({"--db", KESTRA_DEMO_DB});
    ASSERT_FALSE(sim.pty().empty());
    writeSettings(tmp.path(), db, sim.pty());
    const std::string secret = tmp.file("relay.key");
    writeText(secret, "start-up relay secret\n");
    ::chmod(secret.c_str(), 0600);
    writeText(tmp.file("machine.ini"),
              readText(tmp.file("machine.ini")) + "RELAY_SECRET_FILE=" + secret + "\n");
    const uint16_t port = relayFreePort();
    NetSetupState dialog;
    dialog.port = std::to_string(port);
    dialog.havePort = true;
    const auto bytes = encodeNetSetupFile(dialog);
    writeText(tmp.file(NetSetupFileName), std::string(bytes.begin(), bytes.end()));

    {
        myapp app("kestra", "0");
        ASSERT_TRUE(app.InitInstance());
        ASSERT_NE(app.network()->localNetSocket(), nullptr);
        EXPECT_TRUE(app.network()->localNetSocket()->isOpen());
        EXPECT_TRUE(relayConnects(port));
        EXPECT_EQ(closeApp(app), 0);
    }

    // The harness: a driver on simctl's pseudo-terminal serving the relay, in
    // its own process.
    RelayHarnessProcess harness(db, port);
    ASSERT_EQ(harness.line(), "listening " + std::to_string(port));
    ASSERT_EQ(harness.ask("write 0 Xacc 4321"), "ok");

    myapp app("kestra", "1");
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(app.network()->remoteRelayOpen());
    ASSERT_TRUE(plat::processEventsUntil(
        [&] {
            return app.network()->remoteNet() != nullptr && app.network()->remoteNet()->verified() &&
                   app.network()->remoteRelayConnected();
        },
        kestratest::WaitMs));
    uint32_t value = 0;
    int type = 0;
    EXPECT_EQ(app.network()->readVarByName(0, "Xacc", value, type), 0);
    EXPECT_EQ(value, 4321u);
    EXPECT_EQ(closeApp(app), 0);
    EXPECT_EQ(harness.ask("quit"), "bye");
}
