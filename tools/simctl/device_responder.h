#pragma once
// A simulated Ethernet device on UDP port 30718: a controller (search answer
// E5, port status E6, UDP init and close of its ports, variable reads and
// writes on a slave of the engine, test messages, new IP) or a device server
// (search answer F5 only). A confirmed UDP init opens the controller port as
// a UDP data port on the engine; a close shuts it.
//
// Each device binds its own address (loopback addresses, or the addresses of
// a test's network namespace); with `broadcast` it also takes datagrams sent
// to 255.255.255.255. Faults shape every answer: none, silence, each answer
// twice, answers cut short, garbage, or every port busy.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/worker_thread.h"
#include "tools/simctl/posix_io.h"
#include "tools/simctl/transports.h"

namespace sim {

constexpr uint16_t DevicePort = 30718;

// PortSilence: the port-status requests go unanswered, the rest is answered.
enum class DeviceFault { None, Silence, Duplicate, Short, Garbage, Busy, PortSilence };

struct DeviceSpec {
    std::string address = "127.0.0.1";
    bool broadcast = false; // also receive limited broadcasts (0.0.0.0)
    bool deviceServer = false;
    std::string name = "kestra-sim";
    std::array<uint8_t, 6> mac{0x00, 0x20, 0x4A, 0x00, 0x00, 0x01};
    uint16_t basePort = 10001;
    int ports = 2;         // socket ports, 1 to 8
    int chip = 1;          // 0 "28J60" (UDP only), 1 "WizNet-5200"
    uint32_t tcpPorts = 0; // bit i: port i is TCP type
    int slave = 0;         // the engine slave behind the variable requests
    uint8_t comVersion = 16;
    bool bootMode = false;
    std::string mainFirmware = "KSTR-MAIN-1.0";
    std::string bootFirmware = "KSTR-BOOT-1.0";
    std::string fpgaFirmware = "KSTR-FPGA-1.0";
};

// What a running device changes (simctl's control input).
struct DeviceChange {
    std::string address;
    std::optional<bool> boot;
    std::optional<DeviceFault> fault;
    struct Peer {
        int index = 0;
        uint32_t addressNet = 0; // network byte order; 0 frees the port
        uint16_t port = 0;
    };
    std::vector<Peer> peers;
};

class DeviceResponder {
  public:
    DeviceResponder(SimEngine& engine, DeviceSpec spec);
    ~DeviceResponder();
    DeviceResponder(const DeviceResponder&) = delete;
    DeviceResponder& operator=(const DeviceResponder&) = delete;

    // 0 or errno. port: where requests come (30718; 0 picks a free one).
    int open(uint16_t port = DevicePort);
    uint16_t port() const { return port_; }
    void close();

    void setFault(DeviceFault fault) { fault_.store(fault); }
    const std::string& address() const { return spec_.address; }
    // Boot mode, fault and port peers change while the device runs; the next
    // answers show them. A peer set here holds the port as a peer elsewhere
    // would: a UDP init from another address is refused as busy.
    void apply(const DeviceChange& change);
    // The status every UDP init (or close) answers with, -1: the real outcome.
    void forceInitStatus(int status) { forcedInit_.store(status); }
    void forceCloseStatus(int status) { forcedClose_.store(status); }
    int requests(uint8_t code) const;
    // The UDP data port open for controller port p, or 0.
    uint16_t dataPort(uint16_t controllerPort) const;
    // The last new-IP request: current, new address (numbers, first part
    // high), base port.
    struct NewIp {
        uint32_t current = 0, next = 0;
        uint16_t basePort = 0;
    };
    NewIp lastNewIp() const;
    // The set-variable requests taken, in order (also logged).
    struct SetVariable {
        uint32_t address = 0, value = 0;
        bool operator==(const SetVariable&) const = default;
    };
    std::vector<SetVariable> setVariables() const;

  private:
    void loop();
    void handle(int fd, std::span<const uint8_t> d, const sockaddr_in& from);
    // handle's requests by code (1 test, 2/3 port init/close, 4 port status,
    // 5 set variable, 6 new IP, 7 get variable); the mutex is held.
    using RequestHandler = void (DeviceResponder::*)(int fd, std::span<const uint8_t> d,
                                                     const sockaddr_in& from);
    bool addressedToUs(uint8_t code, std::span<const uint8_t> d) const;
    void onTestRequest(int fd, std::span<const uint8_t> d, const sockaddr_in& from);
    void onPortRequest(int fd, std::span<const uint8_t> d, const sockaddr_in& from);
    void onPortStatusRequest(int fd, std::span<const uint8_t> d, const sockaddr_in& from);
    void onSetVariableRequest(int fd, std::span<const uint8_t> d, const sockaddr_in& from);
    void onNewIpRequest(int fd, std::span<const uint8_t> d, const sockaddr_in& from);
    void onGetVariableRequest(int fd, std::span<const uint8_t> d, const sockaddr_in& from);
    void answer(int fd, std::vector<uint8_t> bytes, const sockaddr_in& to);
    std::vector<uint8_t> searchAnswer() const;
    std::vector<uint8_t> ackAnswer(uint16_t request, uint16_t status, uint16_t port, const sockaddr_in& pc);
    uint16_t initPort(uint16_t port, const sockaddr_in& pc);
    uint16_t closePort(uint16_t port, const sockaddr_in& pc);

    SimEngine& engine_;
    DeviceSpec spec_; // boot mode changes at run time (under mutex_)
    Fd sock_;
    Fd broadcastSock_;
    uint16_t port_ = 0;
    WakeFd wake_;
    std::atomic<bool> stop_{false};
    std::atomic<DeviceFault> fault_{DeviceFault::None};
    std::atomic<int> forcedInit_{-1};
    std::atomic<int> forcedClose_{-1};
    mutable std::mutex mutex_;
    std::array<int, 8> counts_{};
    std::vector<SetVariable> setVariables_;
    struct Holder {
        uint32_t address = 0; // network byte order
        uint16_t port = 0;
        std::unique_ptr<UdpServer> server;
    };
    std::map<uint16_t, Holder> holders_; // by controller port
    NewIp newIp_;
    plat::WorkerThread thread_;
};

} // namespace sim
