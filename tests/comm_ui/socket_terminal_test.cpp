// The socket terminal windows under the offscreen platform: the socket's
// events shown from posted messages, typed lines sent to the peer as text
// messages, the Ethernet terminal's commands and options (screenshots for
// review).
#include "comm/ui/socket_terminal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <filesystem>

#include "platform/gui/window.h"
#include "temp_dir.h"
#include "toolkit/ui/toolkit_init.h"

namespace {

// Throws away every line it gets. The cores need some TermOutput to write to before a window
// exists, and the Ethernet test uses this object's address to see where output goes after its
// window is destroyed.
class SocketTermLog : public TermOutput {
  public:
    void printLine(const char*, uint32_t, int) override {}
};

// Each test builds its own core, socket and window on the stack. These are destroyed when the test
// body ends, before the fixture's `log` and `dir`, so the core's reference to `log` stays valid
// throughout.
class SocketTerminalWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::ensureGuiApp();
        initToolkit();
        ::setenv("KESTRA_MACHINE_SETTINGS", dir.file("no-machine-settings.ini").c_str(), 1);
        ::setenv("XNR_SAV", dir.path().c_str(), 1);
    }
    // Looks at each line by itself, so a text that wraps onto a second line is not found. Await
    // short pieces of a message.
    bool windowHas(const TextWindow& w, const std::string& text) {
        for (int k = 0; k < w.lines().lineCount(); ++k)
            if (w.lines().lineText(k).find(text) != std::string::npos) return true;
        return false;
    }
    // Runs the event loop until `text` is on the window (deadline 20 s).
    bool waitShown(const TextWindow& w, const std::string& text) {
        // The socket's events reach the window through the event loop, so the wait must keep
        // pumping it; sleeping here would never show the text. The window is searched before the
        // clock is checked, so text that arrived with the last events still counts.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!windowHas(w, text)) {
            if (std::chrono::steady_clock::now() > end) return false;
            plat::processEvents();
        }
        return true;
    }
    void screenshot(TextWindow& w, const std::string& name) {
        // Forces a repaint first, because the picture is taken from the backing store and not from
        // the screen.
        w.invalidate(true);
        w.updateWindow();
        std::filesystem::create_directories(KESTRA_TEST_OUTPUT_DIR);
        EXPECT_TRUE(w.backingStore().save(std::string(KESTRA_TEST_OUTPUT_DIR) + "/" + name));
    }
    plat::CreateParams params(const std::string& title) {
        plat::CreateParams p;
        p.title = title;
        p.style = plat::WsOverlappedWindow | plat::WsVisible;
        p.rect = {0, 0, 560, 300};
        return p;
    }
    test::TempDir dir;
    SocketTermLog log;
};

TEST_F(SocketTerminalWindowTest, SocketEventsAndTypedLines_Screenshot) {
    plat::NetSocket listener;
    // Port 0 lets the system pick a free port, which localPort() reports for the connect below, so
    // parallel runs don't collide.
    ASSERT_EQ(listener.create(true, 0, htonl(INADDR_LOOPBACK)), 0);
    ASSERT_EQ(listener.listen(1), 0);
    SocketTerminalCore core(16384, log);
    MySocket socket(&core);
    // The socket takes the core in its constructor, so the link back can only be made afterwards.
    // It must be in place before a typed line can reach the peer.
    core.attach(&socket);
    ApplTer term(core, plat::rgb(255, 255, 255));
    ASSERT_TRUE(term.create(params("Socket")));
    socket.connectTo("127.0.0.1", listener.localPort(), 1, 0, SocketTcp, SocketFramed);
    plat::NetSocket peer;
    plat::NetCancel never;
    uint32_t a = 0;
    uint16_t p = 0;
    // A listening socket becomes readable when a connection is pending, so the accept that follows
    // does not block.
    ASSERT_EQ(listener.waitReadable(never, 20000), 1);
    ASSERT_EQ(listener.accept(peer, a, p), 0);
    ASSERT_TRUE(waitShown(term, "Thread start"));
    // A line from the peer, and one typed here.
    int err = 0;
    peer.send(buildSocText("hello from the peer"), err);
    ASSERT_TRUE(waitShown(term, "hello from the peer"));
    term.typeCommand("hi there");
    std::vector<uint8_t> buf(64);
    ASSERT_EQ(peer.waitReadable(never, 20000), 1);
    // A failed recv gives a negative count, which is turned into an empty buffer so that the
    // comparison fails cleanly. The whole message has to arrive in this one recv to compare equal.
    const long n = peer.recv(buf, err);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(buf, buildSocText("hi there"));
    // A failed connect is shown in red from the posted error.
    plat::NetSocket closed;
    // Holds a port without ever calling listen, so a connect to it is refused and no other program
    // can take the port meanwhile.
    ASSERT_EQ(closed.create(true, 0), 0);
    socket.connectTo("127.0.0.1", closed.localPort(), 1, 0, SocketTcp, SocketFramed);
    ASSERT_TRUE(waitShown(term, "The attempt to connect was rejected"));
    screenshot(term, "socket_terminal.png");
    socket.closeAll();
}

class EtWinHooks : public EthernetDriverHooks {
  public:
    void ethernetBeforeReconnect() override {}
    void ethernetLinkChanged(bool) override {}
    void ethernetReconnect() override { ++reconnects; }
    // Fails every lookup with the same code and text, so that `getvar` has a fixed answer to wait
    // for.
    int ethernetLookupVar(int, const std::string&, uint32_t&, bool&, std::string& text) override {
        text = "not found";
        return 201;
    }
    int reconnects = 0;
};

TEST_F(SocketTerminalWindowTest, EternetCommandsAndOptions_Screenshot) {
    EtWinHooks hooks;
    EternetCore core(EthernetRingBytes, log, &hooks);
    MySocket socket(&core);
    core.attach(&socket);
    {
        // The inner block destroys the window while the core and the socket still live, which the
        // check after it depends on.
        EternetWindow term(core);
        ASSERT_TRUE(term.create(params(EternetWindowTitle)));
        term.typeCommand("help");
        ASSERT_TRUE(waitShown(term, "sendx - repeatcount byte1"));
        term.typeCommand("send 1 2");
        ASSERT_TRUE(waitShown(term, "'send' avaliable only in ethernet debug mode"));
        // `send` was refused just before because debug mode was off. The reconnect command further
        // down must both leave this mode and call the hook exactly once.
        term.onMenuCommand(EternetCmdDebugMode);
        EXPECT_TRUE(term.debugMode());
        term.typeCommand("getvar 127.0.0.1 nosuch 0 1");
        ASSERT_TRUE(waitShown(term, "not found"));
        term.onMenuCommand(EternetCmdReconnect);
        EXPECT_FALSE(term.debugMode());
        EXPECT_EQ(hooks.reconnects, 1);
        screenshot(term, "eternet_terminal.png");
    }
    // The window gone, the core's lines go back to where they went before.
    EXPECT_EQ(&core.output(), &log);
}

} // namespace
