/*
 * Loads a fixture database into an XnrDataBase and checks which ports scanPorts lists for a given
 * number, in what order and with which texts. The entries are cut down to the four texts a row
 * shows, so an expected list can be compared in one assertion. The numbers tried include some
 * without ports and a negative one, which give an empty list.
 */
#include "comm/port_table.h"
#include "comm/xnr_database.h"
#include "temp_dir.h"
#include "tests/fixtures/port_table_fixture.h"

#include <gtest/gtest.h>

namespace {

struct PortRow {
    std::string name, type, hardware, sockets;
};

// Stops after `limit` rows, so a test can compare the head of a long list and check its size
// separately.
std::vector<PortRow> portRows(const std::vector<PortEntry>& ports, size_t limit = 100) {
    std::vector<PortRow> rows;
    for (const auto& p : ports) {
        if (rows.size() == limit) break;
        rows.push_back({p.name, p.typeText, p.hardwareText, p.socketText});
    }
    return rows;
}

bool operator==(const PortRow& a, const PortRow& b) {
    return a.name == b.name && a.type == b.type && a.hardware == b.hardware && a.sockets == b.sockets;
}

// GoogleTest finds this by argument-dependent lookup and prints a differing row as readable text
// instead of raw bytes.
void PrintTo(const PortRow& r, std::ostream* os) {
    *os << r.name << "|" << r.type << "|" << r.hardware << "|" << r.sockets;
}

} // namespace

TEST(PortTable, ScanTable) {
    test::TempDir dir;
    XnrDataBase db(xnrfix::portTableDb(dir.path()));
    // The streamed message is evaluated only when the assertion fails, so front() is not called on
    // an empty error list.
    ASSERT_EQ(db.errorCount(), 0) << db.loadErrors().front().text;

    EXPECT_EQ(portRows(scanPorts(db, 0)), (std::vector<PortRow>{{"A", "Ethernet", "WIZnet W5200", "2"},
                                                                {"E", "EtherCAT", "BECKHOFF ET1100", ""},
                                                                {"Ux", "RS232/USB", "DSP UART", ""}}));

    const auto s = scanPorts(db, 1);
    // B, D and G plus p00 to p22 make 3 + 23 = 26 entries.
    EXPECT_EQ(s.size(), 26u);
    EXPECT_EQ(portRows(s, 4), (std::vector<PortRow>{{"B", "Ethernet", "WIZnet W5200", "2"},
                                                    {"D", "Ethernet", "Microchip ENC28J60", "1"},
                                                    {"G", "RS232/USB", "ALTERA UART", ""},
                                                    {"p00longpo", "RS232/USB", "DSP SPORT", ""}}));
    // Name order: the 30 "p.." ports come before the bare "sprc_base", which
    // the table has no room for any more.
    EXPECT_EQ(s.back().name, "p22longpo");

    EXPECT_EQ(portRows(scanPorts(db, 2)), (std::vector<PortRow>{{"B", "spi", "MCU SPI", ""},
                                                                {"C1", "USB(Vexilon)", "MCU USB", ""},
                                                                {"C2", "RS232/USB", "DSP UART", ""},
                                                                {"Z", "RS232/USB", "DSP UART", ""}}));
    EXPECT_TRUE(scanPorts(db, 3).empty());
    // An entry with an empty name is still listed, and a socket text of "0" differs from an empty
    // one.
    EXPECT_EQ(portRows(scanPorts(db, 4)), (std::vector<PortRow>{{"H", "Ethernet", "WIZnet W5200", "0"},
                                                                {"", "RS232/USB", "DSP SPORT", ""}}));
    EXPECT_TRUE(scanPorts(db, 7).empty());
    EXPECT_TRUE(scanPorts(db, -1).empty());
}
