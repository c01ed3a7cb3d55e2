#pragma once
// simctl's "--device ADDRESS[,KEY[=VALUE]]..." option: one simulated
// Ethernet device answering on UDP port 30718 at ADDRESS (a loopback
// address, or one of a network namespace). Keys:
//   server            a device server (search answer only), not a controller
//   broadcast         also take datagrams to 255.255.255.255
//   name=TEXT         the device's name (at most 16 characters)
//   ports=N           socket ports, 1 to 8          base=PORT  first port
//   slave=N           the slave behind variable requests
//   chip=N            0 "28J60" (UDP only), 1 "WizNet-5200"
//   tcp=MASK          bit i: port i is of TCP type
//   boot              the controller runs its boot program
//   mac=LAST          the last byte of the MAC address (0-255)
//   fault=KIND        silence, duplicate, short, garbage, busy or portsilence
//                     (port-status requests unanswered)
//   init=STATUS       every UDP init answers with this status (0-7)
//   close=STATUS      every UDP close answers with this status (0-7)
#include <string>

#include "tools/simctl/device_responder.h"

// A change of a running device ("device ADDRESS,KEY=VALUE..." on simctl's
// control input). Keys:
//   boot=0|1          the controller runs its boot program (1) or its main one
//   fault=KIND        as for --device (none ends a fault)
//   peer=I:ADDR:PORT  port I (0-7) is held by ADDR:PORT (peer=I:none frees it)

namespace sim {

struct DeviceOption {
    DeviceSpec spec;
    DeviceFault fault = DeviceFault::None;
    int initStatus = -1;
    int closeStatus = -1;
};

// False for anything malformed: no address, an unknown key, a value out of range.
bool parseDeviceOption(const std::string& text, DeviceOption& out);
// The same for a change; nothing is taken from a malformed one.
bool parseDeviceChange(const std::string& text, DeviceChange& out);

} // namespace sim
