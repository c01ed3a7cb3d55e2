// The device search by broadcast, in a network namespace of its own with a
// veth pair: the Ethernet terminal's "search" lists both simulated device
// servers. The namespace is made in a child process, so the other tests of
// this program keep the host's loopback. Needs root; skipped otherwise.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "comm/ethernet_link.h"
#include "tools/simctl/device_responder.h"
#include "tools/simctl/sim_engine.h"

namespace {

class NetnsSearchOut : public TermOutput {
  public:
    void printLine(const char* text, uint32_t, int) override {
        std::lock_guard g(mutex);
        lines.emplace_back(text);
    }
    bool has(const std::string& part) {
        std::lock_guard g(mutex);
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// The child: 0 when both devices were listed, else a step number.
int netnsSearchChild() {
    if (::unshare(CLONE_NEWNET) != 0) return 10;
    const char* cmds[] = {
        "ip link set lo up",
        "ip link add ksock0 type veth peer name ksock1",
        "ip addr add 10.77.0.1/24 dev ksock0",
        "ip addr add 10.77.0.2/24 dev ksock1",
        "ip addr add 10.77.0.3/24 dev ksock1",
        "ip link set ksock0 up",
        "ip link set ksock1 up",
        "ip route add 255.255.255.255 dev ksock0",
    };
    int step = 11;
    for (const char* c : cmds) {
        if (std::system((std::string(c) + " 2>/dev/null").c_str()) != 0) return step;
        ++step;
    }
    sim::SimEngine engine({});
    sim::DeviceSpec a;
    a.address = "10.77.0.2";
    a.broadcast = true;
    a.deviceServer = true;
    a.name = "dev-two";
    a.mac = {0x00, 0x20, 0x4A, 0x00, 0x00, 0x02};
    sim::DeviceSpec b = a;
    b.address = "10.77.0.3";
    b.name = "dev-three";
    b.mac[5] = 3;
    sim::DeviceResponder da(engine, a), db(engine, b);
    if (da.open() != 0 || db.open() != 0) return 30;
    NetnsSearchOut out;
    EternetCore term(SocketRingFree * 2, out, nullptr);
    MySocket socket(&term);
    term.attach(&socket);
    term.executeLine("connect 255.255.255.255 30718 0 1 2");
    term.setDebugMode(true);
    term.executeLine("search");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(out.has("ip = 10.77.0.2::30718 Lantronix dev-two Hwid = 00 20 4a 00 00 02") &&
             out.has("ip = 10.77.0.3::30718 Lantronix dev-three Hwid = 00 20 4a 00 00 03"))) {
        if (std::chrono::steady_clock::now() > end) return 31;
        std::this_thread::yield();
    }
    socket.closeAll();
    return 0;
}

TEST(DeviceSearchNetns, SearchListsBothDeviceServers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(netnsSearchChild());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) >= 10 && WEXITSTATUS(status) < 30)
        GTEST_SKIP() << "no network namespace with a veth pair here (step " << WEXITSTATUS(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
