#pragma once
// The communication ports a slave's controller program declares, worked out
// from the names of its variables: every variable whose name holds
// "sprc_base" names a port (the part before it); the port's other variables
// and a few slave-wide ones give its type, hardware and socket count.
#include <string>
#include <vector>

class XnrDataBase;

constexpr int PortTableMax = 26;
constexpr size_t PortNameMax = 9;

struct PortEntry {
    std::string name;
    int type = 1;
    std::string typeText;
    int hardware = 0;
    std::string hardwareText;
    std::string socketText; // empty unless an Ethernet port
};

extern const char* const portTypeNames[6];
extern const char* const portHardwareNames[8];

// The ports of `slave` (none for a slave out of range or without variables).
std::vector<PortEntry> scanPorts(const XnrDataBase& db, int slave);
