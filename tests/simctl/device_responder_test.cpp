#include <algorithm>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "test_network.h"
#include "tools/simctl/device_option.h"
#include "tools/simctl/device_responder.h"
#include "tools/simctl/sim_engine.h"

namespace {

// The PC's side: a UDP socket on loopback that asks a device and waits for
// its answers.
class DevicePc {
  public:
    DevicePc() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~DevicePc() { ::close(fd_); }
    void ask(const std::string& address, uint16_t port, std::vector<uint8_t> d) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram, or nothing within `ms`.
    std::vector<uint8_t> answer(int ms = 20000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return {};
        std::vector<uint8_t> buf(2048);
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buf;
    }

  private:
    int fd_ = -1;
};

// The device's data ports are fixed (10001...): on an address of their own
// they cannot meet the driver tests' loopback servers running alongside.
// The two tests run side by side, and both open data port 10001: each has
// an address of its own.
constexpr const char* DeviceTestAddress = "127.0.0.2";
constexpr const char* DeviceFaultAddress = "127.0.0.3";
constexpr const char* DeviceChangeAddress = "127.0.0.4";

std::vector<uint8_t> devReq(uint8_t code, std::vector<uint8_t> rest) {
    // Filled in place: the optimised GCC build warns falsely about an insert
    // behind a four-byte initialiser.
    std::vector<uint8_t> d(4 + rest.size(), 0);
    d[0] = code;
    d[2] = 1;
    d[3] = 0xF4;
    std::copy(rest.begin(), rest.end(), d.begin() + 4);
    return d;
}

TEST(DeviceResponder, AnswersSearchInitCloseVariablesAndTests) {
    sim::SimEngine engine(simtest::testNetwork());
    sim::DeviceSpec spec;
    spec.address = DeviceTestAddress;
    spec.slave = 3;
    spec.ports = 2;
    spec.tcpPorts = 2; // port 10002 is TCP
    sim::DeviceResponder dev(engine, spec);
    ASSERT_EQ(dev.open(0), 0);
    DevicePc pc;

    pc.ask(DeviceTestAddress, dev.port(), {0, 0, 0, 0xF4});
    auto a = pc.answer();
    ASSERT_EQ(a.size(), 82u + 16u);
    EXPECT_EQ(a[3], 0xE5);
    EXPECT_EQ(a[12], 3);
    EXPECT_EQ(a[17], 3);

    struct Step {
        const char* name;
        uint8_t code;
        uint16_t port;
        uint16_t status;
    };
    const Step steps[] = {
        {"init", 2, 10001, 0},     {"init again", 2, 10001, 1}, {"out of range", 2, 10009, 2},
        {"tcp port", 2, 10002, 7}, {"close", 3, 10001, 6},      {"close again", 3, 10001, 5},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        pc.ask(DeviceTestAddress, dev.port(),
               devReq(s.code, {static_cast<uint8_t>(s.port), static_cast<uint8_t>(s.port >> 8), 0, 0}));
        a = pc.answer();
        ASSERT_GE(a.size(), 25u);
        EXPECT_EQ(a[0], 0xAA);
        EXPECT_EQ(a[2], s.code);
        EXPECT_EQ(a[4], s.status);
        if (s.code == 2 && s.status == 0) {
            EXPECT_NE(dev.dataPort(10001), 0);
        }
    }
    EXPECT_EQ(dev.dataPort(10001), 0);

    // Variables by the device's address inside the request.
    engine.write32(3, simtest::AccAddr, 0x11223344);
    pc.ask(DeviceTestAddress, dev.port(), devReq(7, {127, 0, 0, 2, 0x34, 0x12, 0, 0, 1, 0, 0, 0}));
    a = pc.answer();
    ASSERT_EQ(a.size(), 10u);
    EXPECT_EQ(a[0], 0xAB);
    EXPECT_EQ(a[6] | (a[7] << 8) | (a[8] << 16) | (a[9] << 24), 0x11223344);
    pc.ask(DeviceTestAddress, dev.port(), devReq(5, {127, 0, 0, 2, 0x34, 0x12, 0, 0, 9, 0, 0, 0}));
    pc.ask(DeviceTestAddress, dev.port(), devReq(1, {3, 0}));
    a = pc.answer();
    EXPECT_EQ(a, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(engine.read32(3, simtest::AccAddr), 9u); // the write came before the test answer
    EXPECT_EQ(dev.setVariables(), (std::vector<sim::DeviceResponder::SetVariable>{{simtest::AccAddr, 9}}));
}

TEST(DeviceResponder, Faults) {
    sim::SimEngine engine(simtest::testNetwork());
    sim::DeviceSpec spec;
    spec.address = DeviceFaultAddress;
    sim::DeviceResponder dev(engine, spec);
    ASSERT_EQ(dev.open(0), 0);
    DevicePc pc;
    const auto init = devReq(2, {0x11, 0x27, 0, 0});
    dev.setFault(sim::DeviceFault::Busy);
    pc.ask(DeviceFaultAddress, dev.port(), init);
    EXPECT_EQ(pc.answer()[4], 3);
    dev.setFault(sim::DeviceFault::Short);
    pc.ask(DeviceFaultAddress, dev.port(), init);
    EXPECT_EQ(pc.answer().size(), 13u);
    dev.setFault(sim::DeviceFault::Duplicate);
    pc.ask(DeviceFaultAddress, dev.port(), {0, 0, 0, 0xF4});
    EXPECT_EQ(pc.answer(), pc.answer());
    dev.setFault(sim::DeviceFault::Garbage);
    pc.ask(DeviceFaultAddress, dev.port(), {0, 0, 0, 0xF4});
    EXPECT_NE(pc.answer()[3], 0xE5);
    // Port silence (a change by name): the port-status request goes
    // unanswered, the search after it is answered and is the next answer.
    sim::DeviceChange portSilence;
    ASSERT_TRUE(sim::parseDeviceChange(std::string(DeviceFaultAddress) + ",fault=portsilence", portSilence));
    dev.apply(portSilence);
    pc.ask(DeviceFaultAddress, dev.port(), devReq(4, {0, 0, 0, 0, 0, 0, 0, 0}));
    pc.ask(DeviceFaultAddress, dev.port(), {0, 0, 0, 0xF4});
    EXPECT_EQ(pc.answer()[3], 0xE5);
    dev.setFault(sim::DeviceFault::None);
    dev.forceInitStatus(4);
    pc.ask(DeviceFaultAddress, dev.port(), init);
    EXPECT_EQ(pc.answer()[4], 4);
    dev.setFault(sim::DeviceFault::Silence);
    pc.ask(DeviceFaultAddress, dev.port(), init);
    // Silence: once the device has taken the request, the test answer after
    // it shows that nothing came in between.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dev.requests(2) < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    dev.setFault(sim::DeviceFault::None);
    pc.ask(DeviceFaultAddress, dev.port(), devReq(1, {1, 0}));
    EXPECT_EQ(pc.answer(), (std::vector<uint8_t>{1}));
    EXPECT_EQ(dev.requests(2), 4);
}

// Boot mode, silence and port peers change while the device runs; a
// new-IP request counts only when it names the device.
TEST(DeviceResponder, ChangesWhileRunning) {
    sim::SimEngine engine(simtest::testNetwork());
    sim::DeviceSpec spec;
    spec.address = DeviceChangeAddress;
    spec.ports = 2;
    sim::DeviceResponder dev(engine, spec);
    ASSERT_EQ(dev.open(0), 0);
    DevicePc pc;
    sim::DeviceChange change;
    ASSERT_TRUE(
        sim::parseDeviceChange(std::string(DeviceChangeAddress) + ",boot=1,peer=1:10.1.2.3:4567", change));
    dev.apply(change);
    pc.ask(DeviceChangeAddress, dev.port(), {0, 0, 0, 0xF4});
    auto a = pc.answer();
    ASSERT_EQ(a.size(), 82u + 16u);
    EXPECT_EQ(a[13] & 1, 1);
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 90, a.begin() + 96),
              (std::vector<uint8_t>{10, 1, 2, 3, 0xD7, 0x11}));
    // The held port is busy for another peer.
    pc.ask(DeviceChangeAddress, dev.port(), devReq(2, {0x12, 0x27, 0, 0}));
    EXPECT_EQ(pc.answer()[4], 3);

    ASSERT_TRUE(sim::parseDeviceChange(std::string(DeviceChangeAddress) + ",boot=0,peer=1:none,fault=silence",
                                       change));
    dev.apply(change);
    pc.ask(DeviceChangeAddress, dev.port(), {0, 0, 0, 0xF4});
    // Not naming the device: ignored; naming it: taken.
    // The addresses go as numbers, little-endian: the last part first.
    pc.ask(DeviceChangeAddress, dev.port(), devReq(6, {9, 0, 0, 127, 7, 0, 0, 10, 0x10, 0x27}));
    pc.ask(DeviceChangeAddress, dev.port(), devReq(6, {4, 0, 0, 127, 8, 0, 0, 10, 0x11, 0x27}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dev.requests(6) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(dev.lastNewIp().next, 0x0A000008u);
    EXPECT_EQ(dev.lastNewIp().basePort, 10001);
    dev.setFault(sim::DeviceFault::None);
    pc.ask(DeviceChangeAddress, dev.port(), {0, 0, 0, 0xF4});
    // The search asked in silence got nothing: the next answer is the new one.
    a = pc.answer();
    ASSERT_EQ(a.size(), 82u + 16u);
    EXPECT_EQ(a[13] & 1, 0);
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 90, a.begin() + 96), (std::vector<uint8_t>(6, 0)));
}

} // namespace
