/*
 * Runs MySocket over loopback against peers that the tests script themselves: framed and raw TCP,
 * a listening server with its client table, and UDP answer records. The socket reports text lines,
 * data and events to a SockTestOwner, and the tests wait on that owner before they check, since
 * delivery happens on another thread. A peer's close takes two steps: the socket posts
 * SockMsgPeerClosed, then the test calls handlePeerClosed with what the event carried and checks
 * the closed state after that. Local ports are picked by the system and read back through
 * localPort.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "comm/my_socket.h"
#include "socket_test_owner.h"

namespace {

// INADDR_LOOPBACK is in host order while the socket calls take addresses in network order, as
// in_addr holds them, hence the htonl.
uint32_t mySockLoopback() {
    return htonl(INADDR_LOOPBACK);
}

// A scripted TCP peer on loopback: listens, takes one connection.
struct MySockPeer {
    plat::NetSocket listener;
    plat::NetSocket conn;
    // Is not signalled anywhere here, so a wait that takes it ends by readiness or by its time
    // limit.
    plat::NetCancel never;
    uint16_t port = 0;
    // Uses EXPECT because ASSERT returns from the function, which a constructor does not allow.
    // Port 0 asks the system for a free port, so the number can be read only once create has bound
    // the socket.
    MySockPeer() {
        EXPECT_EQ(listener.create(true, 0, mySockLoopback()), 0);
        EXPECT_EQ(listener.listen(5), 0);
        port = listener.localPort();
    }
    // False when no connection shows up within the limit, so a test fails instead of hanging in
    // the accept.
    bool accept() {
        uint32_t a = 0;
        uint16_t p = 0;
        if (listener.waitReadable(never, 20000) != 1) return false;
        return listener.accept(conn, a, p) == 0;
    }
    void send(std::span<const uint8_t> b) {
        int err = 0;
        conn.send(b, err);
    }
    // Collects until at least n bytes are there. A piece is appended whole, so the result can be
    // longer than n; a timeout, an end of stream or an error ends it early with fewer, which is
    // why the caller checks the size.
    std::vector<uint8_t> receive(size_t n) {
        std::vector<uint8_t> out;
        std::vector<uint8_t> buf(4096);
        while (out.size() < n) {
            int err = 0;
            if (conn.waitReadable(never, 20000) != 1) break;
            const long got = conn.recv(buf, err);
            if (got <= 0) break;
            out.insert(out.end(), buf.begin(), buf.begin() + got);
        }
        return out;
    }
};

TEST(MySocketTcp, FramedPeerBlockArrivesInOrderAcrossPiecesAndLongFormLimit) {
    MySockPeer peer;
    SockTestOwner owner;
    MySocket s(&owner);
    s.connectTo("127.0.0.1", peer.port, 1, 0, SocketTcp, SocketFramed);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(s.isOpen());
    EXPECT_TRUE(s.linkUp());

    std::vector<uint8_t> block = buildSocText("hello");
    const std::vector<uint8_t> d(10, 7);
    const auto lng = buildSocLong('f', 3, d);
    block.insert(block.end(), lng.begin(), lng.end());
    // Behind the text and the long form come a 5-byte frame, three bytes beginning with 0x10, and
    // a 6-byte frame. The bytes at 0x10 have to cost one error line, which prints the code in hex,
    // and the frame after them must still be found.
    block.insert(block.end(), {0xAA, 4, 1, 2, 0xB1, 0x10, 2, 9, 0x85, 5, 2, 7, 8, 0x16});
    // In three pieces that cut messages apart.
    peer.send(std::span<const uint8_t>(block).subspan(0, 3));
    ASSERT_TRUE(owner.waitFor([&] { return owner.lines.size() >= 1; })); // the thread-start line
    peer.send(std::span<const uint8_t>(block).subspan(3, 12));
    peer.send(std::span<const uint8_t>(block).subspan(15));
    ASSERT_TRUE(owner.waitFor([&] { return owner.data.size() == 2; }));
    {
        std::lock_guard lock(owner.mutex);
        EXPECT_TRUE(owner.hasLine("hello"));
        EXPECT_TRUE(owner.hasLine("### Messge code error: 10"));
        ASSERT_EQ(owner.longs.size(), 1u);
        EXPECT_EQ(owner.longs[0].subCode, 3);
        EXPECT_EQ(owner.longs[0].data, d);
        EXPECT_EQ(owner.data[0].size(), 5u);
        EXPECT_EQ(owner.data[1].size(), 6u);
    }

    const std::vector<uint8_t> d995(995, 3), d996(996, 3);
    // Four header bytes and 995 of data make 999, the longest message taken; 996 would make 1000
    // and is refused with -1. The refused one goes first, so bytes it let through would show up at
    // the front of what the peer receives.
    EXPECT_EQ(s.sendLong('f', 1, d996, -1), -1);
    EXPECT_EQ(s.sendLong('f', 1, d995, -1), 0);
    const auto got = peer.receive(999);
    ASSERT_EQ(got.size(), 999u); // nothing of the refused message came first
    EXPECT_EQ(got[0], 'f');
    EXPECT_EQ(got[3], 1);

    // A long form whose length the framing cannot hold drops the link.
    const uint8_t badLong[] = {'f', 2, 0, 1};
    peer.send(badLong);
    ASSERT_TRUE(owner.waitFor([&] { return owner.countEvents(SockMsgPeerClosed) == 1; }));
    {
        std::lock_guard lock(owner.mutex);
        EXPECT_TRUE(owner.hasLine("### Length message error: 2"));
        ASSERT_FALSE(owner.links.empty());
        EXPECT_FALSE(owner.links.back());
    }
    // Plays the owner's part after the event. The id is 0 because s is the connection itself and
    // not a client in a server's table, where ids start at 1.
    s.handlePeerClosed(0, &s);
    EXPECT_FALSE(s.isOpen());
    EXPECT_FALSE(s.receiving());
}

TEST(MySocketTcp, ConnectFailureIsPostedAndLeavesTheSocketClosed) {
    // Stays in scope to the end of the test and so keeps the port occupied; otherwise another
    // program could start listening on it and the connect would succeed.
    plat::NetSocket unused;
    ASSERT_EQ(unused.create(true, 0, mySockLoopback()), 0);
    const uint16_t port = unused.localPort(); // bound, never listening: refused
    SockTestOwner owner;
    MySocket s(&owner);
    s.connectTo("127.0.0.1", port, 1, 0, SocketTcp, SocketRaw);
    EXPECT_FALSE(s.isOpen());
    std::lock_guard lock(owner.mutex);
    // Checked without a wait: connectTo has to post the failure before it returns.
    ASSERT_EQ(owner.countEvents(SockMsgError), 1);
    EXPECT_EQ(owner.events.back().word, static_cast<uintptr_t>(plat::SockRefused));
    EXPECT_EQ(socketErrorText(plat::SockRefused), "The attempt to connect was rejected");
    // A code without a text of its own falls back to its number.
    EXPECT_EQ(socketErrorText(12345), "Net error code  12345");
}

TEST(MySocketTcp, NineClientsAndATenthThatIsRefused) {
    SockTestOwner owner;
    MySocket server(&owner);
    server.listenOn(0);
    ASSERT_TRUE(server.isOpen());
    const uint16_t port = server.localPort();
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<plat::NetSocket>> clients;
    plat::NetCancel never;
    for (int i = 0; i < 10; ++i) {
        auto c = std::make_unique<plat::NetSocket>();
        ASSERT_EQ(c->create(true, 0), 0);
        ASSERT_EQ(c->connect(mySockLoopback(), port, never, {}, 100), 0);
        clients.push_back(std::move(c));
        // Waiting for each accept before the next connect gives clients[i] the id i + 1 and keeps
        // the order of the events fixed.
        ASSERT_TRUE(owner.waitFor([&] { return owner.countEvents(SockMsgAccepted) == i + 1; }));
    }
    {
        std::lock_guard lock(owner.mutex);
        const SockTestEvent last = owner.events.back();
        // A refused client is announced by the same event as an accepted one; word 0 and value -1
        // tell it apart.
        EXPECT_EQ(last.word, 0u);
        EXPECT_EQ(last.value, -1);
    }
    EXPECT_EQ(server.portsInUse(nullptr), 9);
    // The tenth was closed at once.
    std::vector<uint8_t> buf(16);
    int err = 0;
    // A recv of 0 is the end of the stream. The client's connect had still succeeded, since the
    // server closes the connection only after the TCP accept.
    EXPECT_EQ(clients[9]->recv(buf, err), 0);

    // A frame from client 3 reaches the owner with its id.
    const uint8_t frame[] = {0xAA, 4, 1, 2, 0xB1};
    clients[2]->send(frame, err);
    ASSERT_TRUE(owner.waitFor([&] { return !owner.clientData.empty(); }));
    EXPECT_EQ(owner.clientData[0].first, 3);

    ClientPortEntry entries[SocketClientSlots];
    // With null portsInUse just counts; with an array it fills in the entries as well.
    ASSERT_EQ(server.portsInUse(entries), 9);
    EXPECT_STREQ(entries[0].address, "127.0.0.1");
    EXPECT_EQ(entries[0].isTarget, 1); // the first client became the send target
    server.closeAll();
    EXPECT_EQ(server.portsInUse(nullptr), 0);
    EXPECT_FALSE(server.isOpen());
}

TEST(MySocketTcp, ClosingTheOnlyClientShowsListen) {
    SockTestOwner owner;
    MySocket server(&owner);
    server.listenOn(0);
    plat::NetSocket c;
    plat::NetCancel never;
    ASSERT_EQ(c.create(true, 0), 0);
    ASSERT_EQ(c.connect(mySockLoopback(), server.localPort(), never, {}, 100), 0);
    ASSERT_TRUE(owner.waitFor([&] { return owner.countEvents(SockMsgAccepted) == 1; }));
    server.selectClient(1);
    EXPECT_EQ(server.sendTargetId(), 1);
    c.close();
    ASSERT_TRUE(owner.waitFor([&] { return owner.countEvents(SockMsgPeerClosed) == 1; }));
    const SockTestEvent e = owner.events.back();
    // The event carries the client's id in word and the client's MySocket in value. Handing both
    // to the server takes the client out of the table and clears the send target.
    server.handlePeerClosed(static_cast<int>(e.word), reinterpret_cast<MySocket*>(e.value));
    EXPECT_EQ(server.portsInUse(nullptr), 0);
    EXPECT_EQ(server.sendTargetId(), 0);
    std::lock_guard lock(owner.mutex);
    // With no client left the title has an empty address and port 0, followed by the listening
    // port.
    EXPECT_EQ(owner.title, std::string("Client: , TCP, :0, (") + std::to_string(server.localPort()) +
                               ") Listen" + SocketTitleTail);
    EXPECT_TRUE(owner.hasLine("Close 127.0.0.1"));
}

TEST(MySocketTcp, CloseDuringABlockedReceiveIsClean) {
    MySockPeer peer;
    SockTestOwner owner;
    MySocket s(&owner);
    s.connectTo("127.0.0.1", peer.port, 0, 0, SocketTcp, SocketRaw);
    ASSERT_TRUE(peer.accept());
    // The peer sends nothing, so once the start-up lines are in, the receive has no data to return
    // with.
    ASSERT_TRUE(owner.waitFor([&] { return !owner.lines.empty() && owner.lines.size() >= 3; }));
    EXPECT_TRUE(s.receiving());
    s.closeAll();
    // Read straight after closeAll with no wait, so closeAll must not return before the receive
    // has ended.
    EXPECT_FALSE(s.receiving());
    std::lock_guard lock(owner.mutex);
    EXPECT_EQ(owner.countEvents(SockMsgPeerClosed), 0); // our own close is no peer close
}

TEST(MySocketTcp, ListenerIsOnLoopbackUnlessAnAddressIsNamed) {
    SockTestOwner owner;
    MySocket server(&owner);
    server.listenOn(0);
    ASSERT_TRUE(server.isOpen());
    // Bound to 127.0.0.1: another loopback address of the host is refused.
    plat::NetSocket c;
    plat::NetCancel never;
    ASSERT_EQ(c.create(true, 0), 0);
    in_addr other{};
    inet_pton(AF_INET, "127.0.0.2", &other);
    EXPECT_EQ(c.connect(other.s_addr, server.localPort(), never, {}, 100), plat::SockRefused);
    MySocket named(&owner);
    named.listenOn(0, "127.0.0.2");
    plat::NetSocket c2;
    ASSERT_EQ(c2.create(true, 0), 0);
    EXPECT_EQ(c2.connect(other.s_addr, named.localPort(), never, {}, 100), 0);
}

TEST(MySocketUdp, AnswerRecordsFilterWrapAndBound) {
    plat::NetSocket device;
    ASSERT_EQ(device.create(false, 0, mySockLoopback()), 0);
    plat::NetSocket stranger;
    ASSERT_EQ(stranger.create(false, 0, mySockLoopback()), 0);
    SockTestOwner owner;
    MySocket s(&owner);
    s.connectTo("127.0.0.1", device.localPort(), 0, 0, SocketUdp, SocketUdpAnswers);
    ASSERT_TRUE(s.isOpen());
    int err = 0;
    const std::vector<uint8_t> big(300, 0x5A);
    // A stranger's datagram is dropped (the connected socket or the port filter).
    stranger.sendTo(big, mySockLoopback(), s.localPort(), err);
    for (int i = 0; i < 52; ++i) {
        std::vector<uint8_t> d = i == 0 ? big : std::vector<uint8_t>{static_cast<uint8_t>(i), 1, 2};
        device.sendTo(d, mySockLoopback(), s.localPort(), err);
        // One datagram at a time: this keeps record i tied to datagram i and stops a burst from
        // overrunning the UDP receive buffer.
        ASSERT_TRUE(owner.waitFor([&] { return owner.answers.size() == static_cast<size_t>(i + 1); }));
    }
    std::lock_guard lock(owner.mutex);
    // The 300 bytes are cut to 256. Record 50 has reused slot 0 by now, so this content survives
    // only because the owner holds its own copy.
    EXPECT_EQ(owner.answers[0].count, 256);
    EXPECT_EQ(owner.answers[0].data[255], 0x5A);
    // Also shows that the stranger was dropped: had its datagram been record 0, the device's
    // 300-byte one would be record 1 with a count of 256.
    EXPECT_EQ(owner.answers[1].count, 3);
    EXPECT_STREQ(owner.answers[1].senderAddress, "127.0.0.1");
    // The record keeps the sender's port in network order, unlike localPort, so it is swapped
    // before comparing.
    EXPECT_EQ(ntohs(static_cast<uint16_t>(owner.answers[1].senderPort)), device.localPort());
    // Record 50 reuses slot 0.
    EXPECT_EQ(owner.answerSlots[50], owner.answerSlots[0]);
    EXPECT_NE(owner.answerSlots[49], owner.answerSlots[0]);
}

TEST(MySocketUdp, BroadcastTargetConnectsNothingButSends) {
    plat::NetSocket device;
    ASSERT_EQ(device.create(false, 0, mySockLoopback()), 0);
    SockTestOwner owner;
    MySocket s(&owner);
    s.connectTo("255.255.255.255", 30718, 0, 0, SocketUdp, SocketUdpAnswers);
    // In broadcast mode isOpen stays false although the socket is bound and able to send, so it
    // does not tell whether sendToAddress will work.
    EXPECT_FALSE(s.isOpen());
    {
        std::lock_guard lock(owner.mutex);
        EXPECT_TRUE(owner.hasLine("port " + std::to_string(s.localPort()) + " is in broadcast mode"));
        EXPECT_NE(owner.title.find("broadcast"), std::string::npos);
    }
    const uint8_t hello[] = {1, 2, 3};
    // Addressed to the loopback device and not to the broadcast address, so the datagram stays on
    // this host.
    s.sendToAddress(hello, mySockLoopback(), device.localPort());
    std::vector<uint8_t> buf(16);
    uint32_t from = 0;
    uint16_t fromPort = 0;
    int err = 0;
    EXPECT_EQ(device.recvFrom(buf, from, fromPort, err), 3);
    EXPECT_EQ(fromPort, s.localPort());
}

} // namespace
