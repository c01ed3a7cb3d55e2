// A thread waiting for an answer of its own takes it from a raw TCP socket
// itself while the socket's receive thread waits: the bytes wake it rather
// than the receive thread, what it calls its own it delivers on its own
// thread, and everything else still reaches the owner from the receive
// thread, in the order the bytes came.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "comm/my_socket.h"
#include "platform/sys/net_socket.h"
#include "socket_test_owner.h"

namespace {

using namespace std::chrono_literals;

// Each delivery with the thread that made it; the receive thread's id from
// its start line.
class AssistOwner : public SockTestOwner {
  public:
    void onSocketData(std::span<const uint8_t> bytes) override {
        {
            std::lock_guard lock(mutex);
            deliveries.emplace_back(std::string(bytes.begin(), bytes.end()), std::this_thread::get_id());
        }
        cv.notify_all();
    }
    void printSocketLine(const std::string& text, uint32_t colour) override {
        if (text.find("Thread start") != std::string::npos) {
            std::lock_guard lock(mutex);
            receiveThread = std::this_thread::get_id();
        }
        SockTestOwner::printSocketLine(text, colour);
    }
    std::string received() {
        std::lock_guard lock(mutex);
        return joined();
    }
    // Until everything delivered, in order, is `all`.
    bool waitForDelivered(const std::string& all) {
        return waitFor([&] { return joined() == all; });
    }
    std::vector<std::pair<std::string, std::thread::id>> deliveries;
    std::thread::id receiveThread;

  private:
    // Under the lock.
    std::string joined() const {
        std::string all;
        for (const auto& d : deliveries)
            all += d.first;
        return all;
    }
};

// Its own: "OWN:" and four bytes.
class AssistOwnFrame : public SocketAssist {
  public:
    Verdict judge(std::span<const uint8_t> bytes, size_t& length) override {
        const std::string own = "OWN:";
        const std::string b(bytes.begin(), bytes.end());
        if (b.compare(0, std::min(b.size(), own.size()), own, 0, std::min(b.size(), own.size())) != 0)
            return Other;
        if (b.size() < 8) return More;
        length = 8;
        taken = true;
        return Take;
    }
    bool satisfied() override { return taken; }
    bool taken = false;
};

char assistThreadState(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

bool assistWaitUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// A raw TCP client socket connected to a plain peer on loopback.
struct AssistPair {
    AssistOwner owner;
    MySocket socket{&owner};
    plat::NetSocket listener;
    plat::NetSocket peer;
    bool open() {
        plat::NetCancel never;
        if (listener.create(true, 0, htonl(INADDR_LOOPBACK)) != 0 || listener.listen(1) != 0) return false;
        socket.connectTo("127.0.0.1", listener.localPort(), 1, 0, SocketTcp, SocketRaw);
        uint32_t address = 0;
        uint16_t port = 0;
        if (!socket.isOpen() || listener.accept(peer, address, port) != 0) return false;
        return owner.waitFor([&] { return owner.receiveThread != std::thread::id{}; });
    }
    bool write(const std::string& s) {
        int error = 0;
        return peer.send({reinterpret_cast<const uint8_t*>(s.data()), s.size()}, error) ==
               static_cast<long>(s.size());
    }
};

TEST(MySocketAssist, TheWaitingThreadTakesItsOwnBytesAndTheReceiveThreadTheRest) {
    struct Case {
        const char* name;
        std::vector<std::string> writes; // the peer's writes, each once the caller waits
        std::string callerTakes;         // delivered on the caller's thread
        std::string receiveThreadTakes;  // then on the receive thread
    };
    const Case cases[] = {
        {"its own, then another frame", {"OWN:abcdREST"}, "OWN:abcd", "REST"},
        {"its own in two pieces", {"OW", "N:abcd"}, "OWN:abcd", ""},
        {"not its own", {"PUSH1234"}, "", "PUSH1234"},
        {"a piece of another frame", {"OWX:"}, "", "OWX:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssistPair pair;
        ASSERT_TRUE(pair.open());
        std::atomic<pid_t> callerTid{0};
        AssistOwnFrame own;
        auto caller = std::async(std::launch::async, [&] {
            callerTid.store(static_cast<pid_t>(::gettid()));
            // The receive thread may not wait yet: try until it lets go.
            const bool assisted = assistWaitUntil([&] { return pair.socket.assistReceive(20000, own); });
            return std::make_pair(assisted, std::this_thread::get_id());
        });
        for (const auto& w : c.writes) {
            // Each piece comes while the caller waits on the socket.
            ASSERT_TRUE(assistWaitUntil(
                [&] { return callerTid.load() != 0 && assistThreadState(callerTid.load()) == 'S'; }));
            ASSERT_TRUE(pair.write(w));
        }
        const auto [assisted, callerThread] = caller.get();
        EXPECT_TRUE(assisted);
        const std::string all = c.callerTakes + c.receiveThreadTakes;
        ASSERT_TRUE(pair.owner.waitForDelivered(all));
        std::lock_guard lock(pair.owner.mutex);
        std::string onCaller, onReceiver;
        for (const auto& [bytes, thread] : pair.owner.deliveries) {
            if (thread == callerThread) {
                EXPECT_TRUE(onReceiver.empty()) << "the caller's bytes come first";
                onCaller += bytes;
            } else {
                EXPECT_EQ(thread, pair.owner.receiveThread);
                onReceiver += bytes;
            }
        }
        EXPECT_EQ(onCaller, c.callerTakes);
        EXPECT_EQ(onReceiver, c.receiveThreadTakes);
    }
}

// A thread that reserves the socket before its request goes out finds the
// bytes that came meanwhile waiting for it: its own it delivers itself,
// however early they came, and what it leaves (or all, when it lets go
// without waiting) the receive thread delivers once it has the socket back.
TEST(MySocketAssist, BytesThatComeWhileReservedWaitForTheThreadThatReserved) {
    struct Case {
        const char* name;
        std::string write;
        bool assists;                   // waits for its bytes before letting go
        std::string callerTakes;        // delivered on the reserving thread
        std::string receiveThreadTakes; // then on the receive thread
    };
    const Case cases[] = {
        {"its own, before it waits", "OWN:abcdREST", true, "OWN:abcd", "REST"},
        {"not its own", "PUSH1234", true, "", "PUSH1234"},
        {"let go without waiting", "OWN:abcd", false, "", "OWN:abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssistPair pair;
        ASSERT_TRUE(pair.open());
        // The receive thread may not wait yet: try until it lets go.
        ASSERT_TRUE(assistWaitUntil([&] { return pair.socket.reserveReceive(); }));
        ASSERT_TRUE(pair.write(c.write));
        AssistOwnFrame own;
        if (c.assists) {
            EXPECT_TRUE(pair.socket.assistReceive(20000, own));
        }
        pair.socket.releaseReceive();
        const std::string all = c.callerTakes + c.receiveThreadTakes;
        ASSERT_TRUE(pair.owner.waitForDelivered(all));
        std::lock_guard lock(pair.owner.mutex);
        std::string onCaller, onReceiver;
        for (const auto& [bytes, thread] : pair.owner.deliveries)
            (thread == std::this_thread::get_id() ? onCaller : onReceiver) += bytes;
        EXPECT_EQ(onCaller, c.callerTakes);
        EXPECT_EQ(onReceiver, c.receiveThreadTakes);
    }
}

// Closing the socket while a thread waits in it for its bytes ends that
// wait: the receive thread ends within the close and the descriptor goes.
TEST(MySocketAssist, ClosingEndsTheWaitOfTheThreadThatAssists) {
    AssistPair pair;
    ASSERT_TRUE(pair.open());
    std::atomic<pid_t> callerTid{0};
    AssistOwnFrame own;
    auto caller = std::async(std::launch::async, [&] {
        callerTid.store(static_cast<pid_t>(::gettid()));
        return assistWaitUntil([&] { return pair.socket.assistReceive(60000, own); });
    });
    ASSERT_TRUE(
        assistWaitUntil([&] { return callerTid.load() != 0 && assistThreadState(callerTid.load()) == 'S'; }));
    pair.socket.closeAll();
    EXPECT_TRUE(caller.get());
    EXPECT_FALSE(pair.socket.isOpen());
    std::lock_guard lock(pair.owner.mutex);
    bool ended = false;
    for (const auto& l : pair.owner.lines)
        ended = ended || l.first.find("Thread End") != std::string::npos;
    EXPECT_TRUE(ended);
    EXPECT_FALSE(own.taken);
}

} // namespace
