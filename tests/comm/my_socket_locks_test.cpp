// The serving socket's client table under two threads: closing while the
// listener is still starting a client, and clearing the owner while a
// client delivers and answers through the serving socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "comm/my_socket.h"
#include "socket_test_owner.h"

namespace {

uint32_t sockLocksLoopback() {
    return htonl(INADDR_LOOPBACK);
}

// Holds the listener inside the accept until the socket's title says it is
// being closed (closeAll's first step on the closing thread).
class SockLocksAcceptOwner : public SockTestOwner {
  public:
    void onClientAccepted(int, uint32_t) override {
        std::unique_lock lock(mutex);
        accepting = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(20),
                    [&] { return title.find("disconnected") != std::string::npos; });
    }
    bool accepting = false;
};

// Answers each client frame through the serving socket from inside the
// delivery, once the detaching thread has been let go.
class SockLocksEchoOwner : public SockTestOwner {
  public:
    void onClientData(int id, std::span<const uint8_t> frame) override {
        {
            std::unique_lock lock(mutex);
            delivering = true;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return detaching; });
        }
        server->sendToClient(id, frame);
        std::lock_guard lock(mutex);
        ++echoed;
        cv.notify_all();
    }
    MySocket* server = nullptr;
    bool delivering = false;
    bool detaching = false;
    int echoed = 0;
};

TEST(MySocketLocks, CloseAllWaitsForTheClientTheListenerIsStarting) {
    SockLocksAcceptOwner owner;
    MySocket server(&owner);
    server.listenOn(0);
    ASSERT_TRUE(server.isOpen());
    plat::NetSocket peer;
    plat::NetCancel never;
    ASSERT_EQ(peer.create(true, 0), 0);
    ASSERT_EQ(peer.connect(sockLocksLoopback(), server.localPort(), never, {}, 100), 0);
    ASSERT_TRUE(owner.waitFor([&] { return owner.accepting; }));

    // The client is in the table but its thread is not started yet.
    std::thread closer([&] { server.closeAll(); });
    closer.join();

    EXPECT_EQ(server.clientCount(), 0);
    EXPECT_EQ(server.portsInUse(nullptr), 0);
    EXPECT_FALSE(server.isOpen());
    std::lock_guard lock(owner.mutex);
    // The listener finished the accept before the client went: its thread
    // ran and was ended by the close.
    EXPECT_EQ(owner.countEvents(SockMsgAccepted), 1);
    bool started = false, ended = false;
    for (const auto& l : owner.lines) {
        started = started || l.first.find("Thread start:  id=1, (accept)") != std::string::npos;
        ended = ended || l.first.find("Thread End: id=1, (accept)") != std::string::npos;
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(ended);
}

TEST(MySocketLocks, DetachOwnerWhileAClientAnswersThroughTheServer) {
    SockLocksEchoOwner owner;
    MySocket server(&owner);
    owner.server = &server;
    server.listenOn(0);
    ASSERT_TRUE(server.isOpen());
    plat::NetSocket peer;
    plat::NetCancel never;
    ASSERT_EQ(peer.create(true, 0), 0);
    ASSERT_EQ(peer.connect(sockLocksLoopback(), server.localPort(), never, {}, 100), 0);
    ASSERT_TRUE(owner.waitFor([&] { return owner.countEvents(SockMsgAccepted) == 1; }));

    const uint8_t frame[] = {0xAA, 4, 1, 2, 0xB1};
    int err = 0;
    ASSERT_EQ(peer.send(frame, err), 5);
    ASSERT_TRUE(owner.waitFor([&] { return owner.delivering; }));

    // The client thread holds its receive lock and is about to send through
    // the server; the owner is cleared meanwhile.
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    std::thread detacher([&] {
        {
            std::lock_guard lock(owner.mutex);
            owner.detaching = true;
        }
        owner.cv.notify_all();
        server.detachOwner();
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_all();
    });
    {
        std::unique_lock lock(doneMutex);
        if (!doneCv.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) {
            // The two threads wait for each other: nothing can end them.
            std::fprintf(stderr, "detachOwner and the client's answer are deadlocked\n");
            std::abort();
        }
    }
    detacher.join();
    ASSERT_TRUE(owner.waitFor([&] { return owner.echoed == 1; }));

    // The answer reached the peer.
    std::vector<uint8_t> got(16);
    ASSERT_EQ(peer.waitReadable(never, 20000), 1);
    ASSERT_EQ(peer.recv(got, err), 5);
    EXPECT_TRUE(std::equal(frame, frame + 5, got.begin()));
    server.closeAll();
}

} // namespace
