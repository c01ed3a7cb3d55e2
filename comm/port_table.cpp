/*
 * Derives a slave's port list purely from its variable table. scanPorts first collects one entry
 * per variable holding "sprc_base", then corrects the type of serial ports from slave-wide
 * variables, and last fills in hardware and texts. The order matters: the correction works on the
 * collected entries, and the hardware choice depends on the corrected type.
 */
#include "comm/port_table.h"

#include "comm/xnr_database.h"

#include <cstring>

// Indexed by PortEntry::type, so the order must stay in step with the PortType constants below;
// the hardware names are likewise indexed by PortEntry::hardware.
const char* const portTypeNames[6] = {"RS485", "RS232/USB", "CAN", "Ethernet", "EtherCAT", "USB(Vexilon)"};
const char* const portHardwareNames[8] = {
    "DSP SPORT",    "DSP UART",        "ALTERA UART", "Microchip ENC28J60",
    "WIZnet W5200", "BECKHOFF ET1100", "MCU USB",     "MCU SPI"};

namespace {
constexpr int PortTypeSerial = 1;
constexpr int PortTypeEthernet = 3;
constexpr int PortTypeEtherCat = 4;
constexpr int PortTypeUsb = 5;
constexpr int PortHwSpi = 7;

// Whether `name` is one of the slave's variables (bit regions allowed); its
// array length when it is.
bool portVarExists(const XnrDataBase& db, int slave, const std::string& name, uint32_t* length = nullptr) {
    std::string n = name;
    int kind = 0, access = 0, index = -1;
    int32_t address = 0;
    if (db.lookupVarByName(n, slave, kind, address, access, index, false, false, true) < 0) return false;
    if (length != nullptr) {
        *length = 1;
        int count = 0;
        const XnrVariable* vars = db.varTable(slave, count);
        // An index outside the table leaves the length at 1.
        if (vars != nullptr && index >= 0 && index < count) *length = vars[index].length;
    }
    return true;
}

// A variable named exactly "sprc_base" gives a port with an empty name, hence the test before the
// first character is read.
bool portNameBegins(const PortEntry& p, char c) {
    return !p.name.empty() && p.name[0] == c;
}

// The ports the slave's variables name ("...sprc_base"); Ethernet ports with
// their socket count.
void portCollect(const XnrDataBase& db, int slave, const XnrVariable* vars, int count,
                 std::vector<PortEntry>& ports) {
    for (int i = 0; i < count; ++i) {
        // strnlen bounds the read, so a name that fills its whole array without a terminating zero
        // is still read correctly.
        const std::string varName(vars[i].name, strnlen(vars[i].name, sizeof vars[i].name));
        const size_t at = varName.find("sprc_base");
        if (at == std::string::npos) continue;
        // Once 26 ports are collected, the next match ends the scan and later ports are left out.
        if (static_cast<int>(ports.size()) == PortTableMax) break;
        PortEntry p;
        // "Csprc_base" gives the port "C". A longer prefix is cut to 9 characters, and the lookups
        // of the port's other variables use the cut name.
        p.name = varName.substr(0, std::min(at, PortNameMax));
        if (portVarExists(db, slave, p.name + "et_ip_addr")) {
            p.type = PortTypeEthernet;
            uint32_t length = 0;
            long sockets = 1;
            if (portVarExists(db, slave, p.name + "et_soc", &length)) {
                const auto l = static_cast<int32_t>(length);
                // A multiple of 64 is divided by 64, any other length by 75: 128 gives 2 sockets,
                // and 150 (remainder 22) also gives 2.
                sockets = l % 64 != 0 ? l / 75 : l / 64;
            }
            p.socketText = std::to_string(sockets);
        }
        ports.push_back(p);
    }
}

// Serial ports that are really EtherCAT, USB or SPI, as the slave's other
// variables tell.
void portRetype(const XnrDataBase& db, int slave, bool word, std::vector<PortEntry>& ports) {
    // This variable settles the matter for the slave: matching serial ports become EtherCAT, and
    // the USB and SPI tests below are skipped even when no port matched.
    if (portVarExists(db, slave, "ecat_sys_clk")) {
        for (PortEntry& p : ports)
            if (p.type == PortTypeSerial && portNameBegins(p, word ? 'B' : 'E')) p.type = PortTypeEtherCat;
        return;
    }
    if (!word) return;
    if (portVarExists(db, slave, "usb_bus_acive")) {
        for (PortEntry& p : ports)
            if (p.type == PortTypeSerial && portNameBegins(p, 'C')) {
                p.type = PortTypeUsb;
                // Only the first matching serial port becomes USB, unlike the EtherCAT case, which
                // changes all that match.
                break;
            }
    }
    if (portVarExists(db, slave, "aspi_cnt_rd")) {
        for (PortEntry& p : ports)
            if (p.type == PortTypeSerial && portNameBegins(p, 'B')) {
                // The type stays serial; the preset hardware is what makes scanPorts show "spi"
                // and skip portHardware for this port.
                p.hardware = PortHwSpi;
                break;
            }
    }
}

// The hardware of a port not known yet, from its type and variables.
int portHardware(const XnrDataBase& db, int slave, bool word, const PortEntry& p) {
    // For types 0 to 2 the word-addressed test comes first, so on such a slave "ovr_run_alt" is
    // not looked up and the result is 1, "DSP UART".
    switch (p.type) {
    case 0:
    case 1:
    case 2:
        if (word || portNameBegins(p, 'U')) return 1;
        if (portVarExists(db, slave, p.name + "ovr_run_alt")) return 2;
        return 0;
    case PortTypeEthernet:
        return portVarExists(db, slave, p.name + "et_duplex") ? 3 : 4;
    case PortTypeEtherCat:
        return 5;
    case PortTypeUsb:
        return 6;
    default:
        return 0;
    }
}
} // namespace

std::vector<PortEntry> scanPorts(const XnrDataBase& db, int slave) {
    std::vector<PortEntry> ports;
    // The range test must come before wordAddressed is indexed with the slave below.
    if (slave < 0 || slave >= XnrMaxSlaves) return ports;
    int count = 0;
    const XnrVariable* vars = db.varTable(slave, count);
    if (vars == nullptr || count <= 0) return ports;
    const bool word = db.wordAddressed[static_cast<size_t>(slave)] != 0;
    portCollect(db, slave, vars, count, ports);
    portRetype(db, slave, word, ports);
    for (PortEntry& p : ports) {
        p.typeText = p.hardware == PortHwSpi ? "spi" : portTypeNames[p.type];
        // 0 means "not decided yet" here but is also the index of "DSP SPORT", so portHardware may
        // return 0 as a real answer.
        if (p.hardware == 0) p.hardware = portHardware(db, slave, word, p);
        p.hardwareText = portHardwareNames[p.hardware];
    }
    return ports;
}
