#pragma once
// The network explorer's model, without its window: the devices that answer
// the device search (the maker's controllers and Lantronix device servers)
// with their socket ports, how each answer is merged into the table, which
// tree texts and tool-bar states follow, and the explorer's settings file.
//
// Answers are merged on the socket's receive thread under the table's lock;
// what changed is told as a window message (9024 changed device, 9034 new
// device, 9044 port state) for the GUI thread. A device that has a tree item
// and does not answer between two refreshes loses it (and its record).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "comm/ethernet_link.h"
#include "comm/udp_protocol.h"

constexpr int ExplorerDeviceMax = 40;
constexpr int ExplorerPortMax = 8;
constexpr int ExplorerAdapterMax = 20;
constexpr uint32_t ExplorerMsgChanged = 9024;
constexpr uint32_t ExplorerMsgNew = 9034;
constexpr uint32_t ExplorerMsgPortState = 9044;
constexpr uint16_t ExplorerFlagsUnknown = 0xFFFF;
constexpr int ExplorerChipOther = 15; // a device that is not a controller
constexpr const char* ExplorerSettingsFileName = "Et_explor1.save";
constexpr const char* ExplorerKindServer = "Lantronix";
constexpr const char* ExplorerKindController = "Quorvex";

// Tree images of the explorer's bitmap strip.
enum ExplorerImage : uint8_t {
    ExplorerImageRoot = 20,
    ExplorerImageServer = 21,
    ExplorerImageBoot = 23,
    ExplorerImageController = 25,
    ExplorerImageFreePort = 27,
    ExplorerImagePeerPort = 29,
};

// The pending request count and the 13 state bytes of the port-status
// answer, and a spare byte: 16 bytes, compared whole.
struct ExplorerPortState {
    uint16_t pending = 0;
    std::array<uint8_t, 13> state{};
    uint8_t spare = 0;
    bool operator==(const ExplorerPortState&) const = default;
};

struct ExplorerPort {
    uint32_t peerNet = 0; // 0 none
    uint16_t peerPort = 0;
    uint16_t flags = 0; // bit 1 UDP; 0xFFFF unknown
    uint8_t image = ExplorerImageFreePort;
    bool operator==(const ExplorerPort&) const = default;
};

// What one search answer says about a device.
struct ExplorerAnswer {
    std::string kind;
    std::string mac; // "%02x %02x %02x %02x %02x %02x"
    std::string name, bootName, fpgaName;
    uint16_t basePort = 0;
    uint8_t portCount = 1;
    uint16_t flags = 0;
    uint16_t comVersion = 0;
    uint16_t slaveId = 0;
    uint16_t bgTask = 0;
    uint8_t image = ExplorerImageServer;
    std::array<ExplorerPort, ExplorerPortMax> ports{};
    bool operator==(const ExplorerAnswer&) const = default;
};

struct ExplorerDevice {
    std::string address; // the sender's address text
    uint32_t addressNet = 0;
    uint32_t treeItem = 0; // 0: not in the tree
    bool answered = false;
    bool adding = false; // merged as new, its 9034 not handled yet
    ExplorerAnswer data;
    int portItems = 0;
    std::array<uint32_t, ExplorerPortMax> portKeys{}; // the port items, also the status requests' keys
    std::array<ExplorerPortState, ExplorerPortMax> states{};

    bool inUse() const { return treeItem != 0 || adding; }
    bool isController() const { return data.kind != ExplorerKindServer; }
    bool bootMode() const { return isController() && (data.flags & 1) != 0; }
    int chip() const { return isController() ? (data.flags >> 4) & 0x0F : ExplorerChipOther; }
};

// A search answer (00 00 .. F5 or E5) from `sender`, or nothing.
std::optional<ExplorerAnswer> explorerAnswerOf(std::span<const uint8_t> datagram);

// The window message a merge posts: the message and its parameters.
struct ExplorerPost {
    uint32_t message = 0;
    uintptr_t word = 0;
    intptr_t value = 0;
    bool operator==(const ExplorerPost&) const = default;
};

class ExplorerTable {
  public:
    // An answer of the device at `address`: equal to what is held, only
    // marked answered; changed, overwritten (9024); new, into the first free
    // record (9034); no free record, dropped.
    std::optional<ExplorerPost> mergeDevice(const std::string& address, uint32_t addressNet,
                                            const ExplorerAnswer& answer);
    // A port-status answer: taken only for a device index up to 39, a port
    // index up to 7 and the key of that port's item; 9044 when it changed.
    std::optional<ExplorerPost> mergePortState(const UdpPortStatusAnswer& answer);
    // The refresh: devices in the tree that did not answer since the last
    // one leave it (their indexes are returned); the others' answered flags
    // are cleared.
    std::vector<int> refresh();
    // The port-status request of a selected port was sent.
    void countRequest(int device, int port);
    void resetPending(int device, int port);
    void clear();

    // The GUI thread's side of 9034 and the port items.
    void setTreeItem(int device, uint32_t item);
    void setPortItems(int device, int count, const std::array<uint32_t, ExplorerPortMax>& keys);
    void forget(int device);

    ExplorerDevice device(int index) const;
    std::mutex& lock() { return mutex_; }

  private:
    mutable std::mutex mutex_;
    std::array<ExplorerDevice, ExplorerDeviceMax> devices_{};
};

// Tree texts: "%s %s" (address, name) for a controller, " (BOOT)" added in
// boot mode; "%s %s" (address, kind) for a device server.
std::string explorerDeviceText(const ExplorerDevice& d);
// "Port %ld(%s) -> %s:%hu" with " *" for a peer that is one of this
// computer's addresses; "Port %ld(%s)" or "Port %ld" without peer (chip 0);
// "Port %ld -> ?" when the flags are unknown.
std::string explorerPortText(const ExplorerDevice& d, int port, std::span<const uint32_t> localAddresses);
// "Core S/N": the MAC's last six hex digits as a number, shifted right by 4;
// "-" for base port 10001.
std::string explorerCoreSerial(const ExplorerDevice& d);

struct ExplorerToolbar {
    bool test = false, boot = false, normal = false, connect = false, connectDb = false, breakLink = false,
         newIp = false;
    bool operator==(const ExplorerToolbar&) const = default;
};
// Which buttons are enabled for the selection (device null: none selected;
// port -1: no port).
ExplorerToolbar explorerToolbar(const ExplorerDevice* device, int port, bool haveDriver);

// "Et_explor1.save".
constexpr size_t ExplorerSettingsBytes = 160;
constexpr size_t ExplorerPlacementBytes = 44;
struct ExplorerSettings {
    std::array<uint8_t, ExplorerPlacementBytes> placement{};
    bool havePlacement = false;
    int32_t rowHeight = 250;
    int32_t treeWidth = 330;
    std::array<int32_t, 6> columns{110, 110, 220, 120, 90, 200};
    uint32_t adapterNet = 0;
};
std::vector<uint8_t> encodeExplorerSettings(const ExplorerSettings& s);
// What the file holds, over the defaults, clamped (row 20-800, tree 20-900,
// columns 10-800); the placement only when all 44 bytes were there.
ExplorerSettings decodeExplorerSettings(std::span<const uint8_t> bytes);

// The device name of a found device as a database file name: letters,
// digits, "_", "." and "-" without ".."; empty when the name is not one.
std::string explorerDatabaseName(const ExplorerDevice& d);

// ---- adapters -------------------------------------------------------------------------------

// One IPv4 network adapter of this computer.
struct NetworkAdapterEntry {
    uint32_t addressNet = 0; // network byte order
    uint32_t maskNet = 0;
    std::array<uint8_t, 6> mac{};
    std::string name; // the interface name (what the socket binds to)
    std::string description;
    int32_t index = 0; // the interface index
    bool operator==(const NetworkAdapterEntry&) const = default;
};
// Where the explorer reads the adapters from: false with the system's text.
using ExplorerAdapterSource = std::function<bool(std::vector<NetworkAdapterEntry>&, std::string&)>;
// This computer's IPv4 adapters (at most 20), from the system's interface list.
bool listNetworkAdapters(std::vector<NetworkAdapterEntry>& out, std::string& error);
std::string explorerMacText(const std::array<uint8_t, 6>& mac);

// ---- the explorer's terminal ----------------------------------------------------------------

// The explorer's socket owner: an Ethernet terminal (it shows the device
// protocol's answers) that also merges search and port-status answers into
// the explorer's table and tells the window what changed (receive thread).
class ExplorerTerminalCore : public EternetCore {
  public:
    static constexpr int RingBytes = 8192;
    ExplorerTerminalCore(TermOutput& out, EthernetDriverHooks* driver, ExplorerTable& table);
    // The window's message queue for 9024, 9034 and 9044 (none: dropped).
    void setExplorerPoster(std::function<void(uint32_t, uintptr_t, intptr_t)> poster);
    void onUdpAnswer(const UdpAnswerRecord& record) override;
    // The kind of the update posted last and not handled yet (0 none, 1
    // changed device, 2 new device, 3 port state): the refresh waits for it.
    std::atomic<int> pendingUpdate{0};

  private:
    ExplorerTable& table_;
    std::mutex posterMutex_;
    std::function<void(uint32_t, uintptr_t, intptr_t)> poster_;
};
