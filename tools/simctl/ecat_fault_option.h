#pragma once
// simctl's "--ecat-fault" option: a fault of the simulated EtherCAT line.
//   drop:N                      the next N frames are lost
//   delay:MS                    every frame comes back MS milliseconds late
//   partial:SLAVE:ADO           the slave leaves datagrams at register ADO
//                               unanswered (ADO decimal, or hexadecimal with "0x")
//   wrongslave:SLAVE[:COUNT]    the slave's answers name another slave
//   badsum:SLAVE[:COUNT]        the slave's answers carry a broken sum
//                               (every answer, or only the next COUNT)
//   remove:SLAVE[:AFTER[:FOR]]  the slave leaves the line after AFTER ms (0)
//                               and comes back FOR ms later (never)
//   break:SLAVE                 the cable is broken after the slave
//   stream:SLAVE:BYTES_PER_S    the slave writes messages into its transmit
//                               ring at that rate, without
//                               waiting for the master (EcatChain::streamTx)
#include <cstdint>
#include <string>

#include "tools/simctl/ecat_chain.h"

namespace sim {

class EcatRawServer;

struct EcatFaultOption {
    enum class Kind { Drop, Delay, Partial, WrongSlave, BadSum, Remove, Break, Stream };
    Kind kind = Kind::Drop;
    int slave = -1;
    // drop: frames; delay: ms; partial: register; wrong slave, bad sum: count
    // (-1 every); stream: bytes per second
    int64_t value = 0;
    int64_t after = 0; // remove: ms until it leaves
    int64_t back = -1; // remove: ms until it returns, -1 never
};

// False for anything malformed or out of range (a slave outside 0-31, a
// register beyond the controller's memory, a count or time below its minimum).
bool parseEcatFaultOption(const std::string& text, EcatFaultOption& out);

// Sets the fault on the line; the delay needs the server (none: ignored).
void applyEcatFault(const EcatFaultOption& fault, EcatChain& chain, EcatRawServer* server);

} // namespace sim
