// The worked frames, every fault and the pushes, over every transport, as a
// raw client sees them byte for byte.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "raw_client.h"
#include "test_network.h"
#include "tools/simctl/posix_io.h"

using namespace simtest;
using sim::Bytes;
using sim::FaultKind;

namespace {

const Bytes Ping3 = sealed({0xAA, 0, 0x03, 0xFF, 0, 0, 0});
const Bytes Ping3Answer = sealed({0xAA, 0, 0x03});
const Bytes WriteAcc = {0xAA, 0x0B, 0x03, 0x01, 0x00, 0x12, 0x34, 0x34, 0x12, 0x78, 0x56, 0x13};
const Bytes WriteOk = {0xAA, 0x04, 0x03, 0x00, 0xB1};

class TransportTest : public ::testing::TestWithParam<Transport> {
  protected:
    void SetUp() override {
        ASSERT_NE(served_.client(), nullptr);
        client_ = served_.client();
        // One exchange first: the server has then taken the client in.
        ASSERT_EQ(client_->exchange(Ping3), Ping3Answer);
    }
    bool halfDuplex() const { return GetParam() == Transport::Rs485Pty; }

    sim::SimEngine engine_{testNetwork()};
    Served served_{engine_, GetParam()};
    RawClient* client_ = nullptr;
};

TEST_P(TransportTest, WorkedFramesAnswerByteForByte) {
    struct Case {
        const char* name;
        Bytes request;
        Bytes answer; // empty: none expected
    };
    const Case cases[] = {
        {"32-bit write", WriteAcc, WriteOk},
        {"32-bit read", sealed({0xAA, 0, 0x03, 0x00, 0x00, 0x12, 0x34}),
         sealed({0xAA, 0, 0x03, 0x34, 0x12, 0x78, 0x56})},
        {"extended write", sealed({0xAA, 0, 0x04, 0x21, 0xF0, 0x00, 0x12, 0x34, 0x34, 0x12, 0x78, 0x56}),
         sealed({0xAA, 0, 0x04, 0x00})},
        {"extended read", sealed({0xAA, 0, 0x04, 0x20, 0x00, 0x00, 0x12, 0x34}),
         sealed({0xAA, 0, 0x04, 0x34, 0x12, 0x78, 0x56})},
        {"bit 24 read uses command 12", sealed({0xAA, 0, 0x03, 0x0C, 0x00, 0x12, 0x34}),
         sealed({0xAA, 0, 0x03, 0x00, 0x00, 0x00, 0x00})},
        {"state 300 value 2", sealed({0xAA, 0, 0x03, 0x06, 0x81, 0x2C}), WriteOk},
        {"sync start byte echoed", sealed({0x81, 0, 0x03, 0x00, 0x00, 0x12, 0x34}),
         sealed({0x81, 0, 0x03, 0x34, 0x12, 0x78, 0x56})},
        {"next sync start byte", sealed({0x82, 0, 0x03, 0xFF, 0, 0, 0}), sealed({0x82, 0, 0x03})},
        {"run a function: next task", sealed({0xAA, 0, 0x03, 0x07, 0x00, 0x30, 0x00}),
         sealed({0xAA, 0, 0x03, 0x01})},
        {"state words on 0x1000", sealed({0xAA, 0, 0x05, 0x11, 0x00, 0x10}),
         sealed({0xAA, 0, 0x05, 0x11, 0x11, 0x22, 0x22})},
        {"push acknowledgement 0x8005", sealed({0xAA, 0, 0x03, 0x11, 0x05, 0x80}), {}},
        {"queued write", sealed({0xAA, 0, 0x03, 0x03, 0x00, 0x12, 0x34, 0, 0, 1, 0}), {}},
        {"GUI alive", sealed({0xAA, 0, 0x03, 0x18, 0x01, 0x00}), {}},
        {"unknown slave", sealed({0xAA, 0, 0x09, 0x00, 0x00, 0x12, 0x34}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client_->send(c.request);
        if (!c.answer.empty()) {
            EXPECT_EQ(client_->readFrame(), c.answer);
            continue;
        }
        // Nothing may come in between: the next frame is the ping's answer.
        client_->send(Ping3);
        EXPECT_EQ(client_->readFrame(), Ping3Answer);
    }
    EXPECT_EQ(engine_.stateWord(3, 18), 1u << 12);
    EXPECT_EQ(engine_.read32(3, AccAddr), 1u); // the queued write of 1
}

TEST_P(TransportTest, EachFaultIsSeenByTheClient) {
    const Bytes good = WriteOk;
    struct Case {
        const char* name;
        FaultKind kind;
        int value;
        Bytes seen; // what arrives before the ping's answer
    };
    const Case cases[] = {
        {"no answer", FaultKind::NoAnswer, 0, {}},
        {"wrong start byte", FaultKind::WrongStartByte, 0, sealed({0xAB, 0, 0x03, 0x00})},
        {"bad sum", FaultKind::BadSum, 0, {0xAA, 0x04, 0x03, 0x00, 0xB2}},
        {"truncated", FaultKind::Truncated, 0, {0xAA, 0x04}},
        {"wrong payload length", FaultKind::WrongLength, 0, sealed({0xAA, 0, 0x03})},
        {"error 7", FaultKind::Error, 7, {0xAA, 0x04, 0x03, 0x07, 0xB8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.addFault({3, sim::CmdWrite, c.kind, c.value, 1});
        client_->send(WriteAcc);
        client_->send(Ping3);
        // A truncated frame only ends when the ping's answer follows it.
        const Bytes got = client_->readBytes(c.seen.size() + Ping3Answer.size());
        Bytes want = c.seen;
        want.insert(want.end(), Ping3Answer.begin(), Ping3Answer.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(client_->exchange(WriteAcc), good); // the fault was used up
    }
}

TEST_P(TransportTest, LateAnswerComesAfterItsDelay) {
    engine_.addFault({3, sim::CmdWrite, FaultKind::LateAnswer, 150, 1});
    const auto t0 = std::chrono::steady_clock::now();
    client_->send(WriteAcc);
    client_->send(Ping3);
    const auto first = client_->readFrame();
    // Full duplex: the ping's answer overtakes the late one. RS485: in order.
    EXPECT_EQ(first, halfDuplex() ? WriteOk : Ping3Answer);
    const auto second = client_->readFrame();
    EXPECT_EQ(second, halfDuplex() ? Ping3Answer : WriteOk);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
}

INSTANTIATE_TEST_SUITE_P(All, TransportTest,
                         ::testing::Values(Transport::InProc, Transport::Rs232Pty, Transport::Rs485Pty,
                                           Transport::Tcp, Transport::Udp),
                         [](const auto& info) { return transportName(info.param); });

class PushTest : public ::testing::TestWithParam<Transport> {};

TEST_P(PushTest, MessageAndStatePushReachTheClient) {
    sim::SimEngine engine(testNetwork());
    Served served(engine, GetParam());
    RawClient* client = served.client();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->exchange(Ping3), Ping3Answer);

    engine.setStateWord(3, 0, 0x8001);
    const uint32_t params[] = {0x12345678};
    const Bytes msg = engine.pushMessage(3, 0, params);
    EXPECT_EQ(msg, sealed({0x55, 0, 0x03, 0x01, 0x00, 0x00, 0x34, 0x12, 0x78, 0x56}));
    EXPECT_EQ(client->readFrame(), msg);

    const sim::StateItem item{3, 0, 0x8001};
    const Bytes lost = engine.pushStateItems(sim::StartPushG, 3, {&item, 1}, true);
    EXPECT_EQ(lost, sealed({0x47, 0, 0x03, 0x80, 0x00, 0x01, 0x80}));
    EXPECT_EQ(client->readFrame(), lost);
    const Bytes all = engine.pushStates(3);
    ASSERT_GE(all.size(), 8u);
    EXPECT_EQ(all[3], 0x01); // the next push sequence number
    EXPECT_EQ(client->readFrame(), all);
}

INSTANTIATE_TEST_SUITE_P(FullDuplex, PushTest, ::testing::Values(Transport::Tcp, Transport::Rs232Pty),
                         [](const auto& info) { return transportName(info.param); });

TEST(Rs485Test, PushWaitsForTheSlavesTurnInShortForm) {
    sim::SimEngine engine(testNetwork());
    Served served(engine, Transport::Rs485Pty);
    RawClient* client = served.client();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->exchange(Ping3), Ping3Answer);
    engine.pushMessage(3, 0, {});
    // The message takes the place of the next answer of slave 3.
    EXPECT_EQ(client->exchange(Ping3), sealed({0x55, 0, 0x03, 0x01, 0x00}));
    EXPECT_EQ(client->exchange(Ping3), Ping3Answer);
}

// With real-time I/O two raised readers share a TCP client: every request is
// answered once and in order (a burst, and a frame written in two pieces),
// and both end with the client. The second holds a processor of its own,
// off the one the first shares with the other I/O threads.
TEST(TcpRealTimeIoTest, TwoReadersAnswerEveryRequestOnceInOrder) {
    RealTimeIo realTime;
    sim::SimEngine engine(testNetwork());
    Served served(engine, Transport::Tcp);
    RawClient* client = served.client();
    ASSERT_NE(client, nullptr);
    const Bytes read = sealed({0xAA, 0, 0x03, 0x00, 0x00, 0x12, 0x34});
    const Bytes readAnswer = sealed({0xAA, 0, 0x03, 0x00, 0x00, 0x00, 0x00});
    Bytes burst;
    for (int i = 0; i < 100; ++i) {
        burst.insert(burst.end(), Ping3.begin(), Ping3.end());
        burst.insert(burst.end(), read.begin(), read.end());
    }
    client->send(burst);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(client->readFrame(), Ping3Answer) << i;
        ASSERT_EQ(client->readFrame(), readAnswer) << i;
    }
    client->send(Bytes(read.begin(), read.begin() + 3));
    client->send(Bytes(read.begin() + 3, read.end()));
    EXPECT_EQ(client->readFrame(), readAnswer);
    EXPECT_EQ(client->exchange(Ping3), Ping3Answer);
    waitUntil([&] { return served.tcp().standbyProcessor() != sim::TcpServer::StandbyNotStarted; });
    if (sim::ioProcessor() >= 0 && std::thread::hardware_concurrency() > 1) {
        EXPECT_GE(served.tcp().standbyProcessor(), 0);
        EXPECT_NE(served.tcp().standbyProcessor(), sim::ioProcessor());
    }
}

} // namespace

// What is read carries the time the kernel saw it arrive, not the time it
// was read. The kernel may take a moment to start stamping once asked: the
// first requests may come unstamped (read as of their reading).
TEST(TcpArrivalTest, WhatIsReadCarriesTheTimeItArrived) {
    sim::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
    auto pc = openSocketClient(SOCK_STREAM, ntohs(a.sin_port));
    ASSERT_TRUE(pc->ok());
    sim::Fd slave(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(slave.valid());
    ASSERT_TRUE(sim::stampArrivals(slave.get()));
    // The wall clock's reading is turned to the steady clock's within a
    // microsecond or two.
    constexpr auto Slack = std::chrono::microseconds(2);
    bool stamped = false;
    const auto giveUp = std::chrono::steady_clock::now() + RawClient::Deadline;
    while (!stamped && std::chrono::steady_clock::now() < giveUp) {
        const auto before = std::chrono::steady_clock::now();
        pc->send(Ping3);
        const auto sent = std::chrono::steady_clock::now();
        uint8_t buf[64];
        std::chrono::steady_clock::time_point arrival;
        size_t got = 0;
        while (got < Ping3.size()) {
            const ssize_t n = sim::recvStamped(slave.get(), buf + got, Ping3.size() - got, 0, arrival);
            ASSERT_GT(n, 0);
            got += static_cast<size_t>(n);
        }
        const auto read = std::chrono::steady_clock::now();
        ASSERT_EQ(Bytes(buf, buf + got), Ping3);
        ASSERT_GE(arrival, before - Slack);
        ASSERT_LE(arrival, read);
        stamped = arrival <= sent;
    }
    EXPECT_TRUE(stamped);
}
