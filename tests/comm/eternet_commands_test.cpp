// The Ethernet terminal's command table against a UDP peer on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <thread>

#include "comm/ethernet_link.h"

namespace {

// Types commands into an Ethernet terminal and checks both what leaves its socket and which lines
// it prints. The fixture opens a UDP peer on a port the system picks and points the terminal's
// socket at it, so a command given to executeLine reaches the peer as datagrams, which next()
// takes one at a time. Printed lines are kept with their colour under a mutex and looked up by
// exact text.
struct EtCmdOut : TermOutput {
    void printLine(const char* text, uint32_t colour, int) override {
        std::lock_guard g(mutex);
        lines.emplace_back(text, colour);
    }
    bool has(const std::string& text, uint32_t colour) {
        std::lock_guard g(mutex);
        for (const auto& l : lines)
            if (l.first == text && l.second == colour) return true;
        return false;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, uint32_t>> lines;
};

class EternetCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(peer.create(false, 0, htonl(INADDR_LOOPBACK)), 0);
        term.attach(&socket);
        socket.connectTo("127.0.0.1", peer.localPort(), 0, 0, SocketUdp, SocketRaw);
        ASSERT_TRUE(socket.isOpen());
    }
    // An empty vector stands alike for a 20 s time-out, a failed receive and a datagram without
    // bytes.
    std::vector<uint8_t> next() {
        std::vector<uint8_t> buf(4096);
        if (peer.waitReadable(never, 20000) != 1) return {};
        uint32_t from = 0;
        uint16_t port = 0;
        int err = 0;
        const long n = peer.recvFrom(buf, from, port, err);
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buf;
    }
    plat::NetSocket peer;
    plat::NetCancel never;
    EtCmdOut out;
    // Keep this member order: the terminal is built on out and the socket on the terminal, and
    // they are destroyed in reverse.
    EternetCore term{SocketRingFree * 2, out, nullptr};
    MySocket socket{&term};
};

TEST_F(EternetCommandsTest, DebugOnlyCommandsAndSendCounts) {
    term.executeLine("send 1 2");
    EXPECT_TRUE(out.has("'send' avaliable only in ethernet debug mode", TermRed));
    term.setDebugMode(true);
    term.executeLine("sendx 0 7");
    term.executeLine("send 9");
    EXPECT_EQ(next(), (std::vector<uint8_t>{9})); // sendx 0 sent nothing before it
    // 500 datagrams at once: a reader drains them while they come.
    peer.setReceiveBuffer(1 << 20);
    std::vector<std::vector<uint8_t>> got;
    std::thread reader([&] {
        for (;;) {
            auto d = next();
            // {8} is the end mark sent after the burst; an empty result also ends the loop, so a
            // lost end mark cannot hang the join.
            if (d.empty() || d == std::vector<uint8_t>{8}) break;
            got.push_back(std::move(d));
        }
    });
    term.executeLine("sendx 1000 0x10 2");
    term.executeLine("send 8");
    reader.join();
    ASSERT_EQ(got.size(), 500u);
    EXPECT_EQ(got.back(), (std::vector<uint8_t>{0x10, 2}));
    // Five bytes from 250 in steps of 3, modulo 256: 250, 253, then 256 becomes 0, then 3 and 6.
    term.executeLine("sendbuf 5 250 3");
    EXPECT_EQ(next(), (std::vector<uint8_t>{250, 253, 0, 3, 6}));
    term.executeLine("getvar 127.0.0.1 acc 0 1");
    EXPECT_TRUE(out.has("pcom is NULL", TermRed));
}

TEST_F(EternetCommandsTest, ConnectByUdpWithMessageDecoderFive) {
    term.executeLine("connect 127.0.0.1 " + std::to_string(peer.localPort()) + " 0 1 5");
    EXPECT_TRUE(socket.isOpen());
    EXPECT_EQ(socket.protocol(), SocketUdp);
    EXPECT_EQ(socket.mode(), SocketUdpAnswers);
    term.executeLine("connect 127.0.0.1 " + std::to_string(peer.localPort()) + " 0 1 0");
    EXPECT_EQ(socket.mode(), SocketRaw);
    term.executeLine("nosuch");
    EXPECT_TRUE(out.has("Not recognizied command 'nosuch'", TermRed));
}

} // namespace
