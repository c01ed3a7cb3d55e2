#include "comm/port_table.h"
#include "comm/xnr_database.h"
#include "temp_dir.h"
#include "tests/fixtures/xnr_fixture.h"

#include <gtest/gtest.h>

namespace {

// slave 0 "P": normal core with EtherCAT clock; A Ethernet, E EtherCAT, Ux serial
// slave 1 "S": socket counts (128, missing), a bare "sprc_base", 30 more ports
// slave 2 "W": word-addressed with USB and SPI markers
// slave 3 "N": no port variables
// slave 4 "E": a bare "sprc_base" and an Ethernet port with an empty et_soc
std::string portTableDb(const std::string& parent) {
    using namespace xnrfix;
    const std::string root = parent + "/ports/";
    writeLines(root + "system.xnr", {"P 0", "S 1", "W 2", "N 3", "E 4"}, false);
    writeLines(root + "P/P.vrs",
               sortedLines({varLine(modelId(NormalCoreTypeExample), 0x2000, 4, 1),
                            varLine("Asprc_base", 0x2010, 4, 1), varLine("Aet_ip_addr", 0x2020, 4, 1),
                            varLine("Aet_soc", 0x3000, 4, 150), varLine("Esprc_base", 0x2030, 4, 1),
                            varLine("Uxsprc_base", 0x2040, 4, 1), varLine("ecat_sys_clk", 0x2050, 4, 1)}),
               false);
    std::vector<std::string> s = {varLine(modelId(NormalCoreTypeExample), 0x2000, 4, 1),
                                  varLine("sprc_base", 0x2004, 4, 1),
                                  varLine("Bet_ip_addr", 0x2008, 4, 1),
                                  varLine("Bet_soc", 0x4000, 4, 128),
                                  varLine("Det_ip_addr", 0x200c, 4, 1),
                                  varLine("Det_duplex", 0x2010, 4, 1),
                                  varLine("Gsprc_base", 0x2014, 4, 1),
                                  varLine("Govr_run_alt", 0x2018, 4, 1)};
    for (char c : std::string("BD"))
        s.push_back(varLine(std::string(1, c) + "sprc_base", 0x2100u + static_cast<unsigned>(c), 4, 1));
    for (int i = 0; i < 30; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%02dlongportnamesprc_base", i);
        s.push_back(varLine(name, 0x2200u + static_cast<unsigned>(i) * 4, 4, 1));
    }
    writeLines(root + "S/S.vrs", sortedLines(s), false);
    writeLines(root + "W/W.vrs",
               sortedLines({varLine(modelId(WordCoreTypeExample), 0x2000, 4, 1),
                            varLine("Bsprc_base", 0x2010, 4, 1), varLine("C1sprc_base", 0x2020, 4, 1),
                            varLine("C2sprc_base", 0x2030, 4, 1), varLine("Zsprc_base", 0x2040, 4, 1),
                            varLine("usb_bus_acive", 0x2050, 4, 1), varLine("aspi_cnt_rd", 0x2060, 4, 1)}),
               false);
    writeLines(root + "N/N.vrs", {varLine(modelId(NormalCoreTypeExample), 0x2000, 4, 1)}, false);
    writeLines(root + "E/E.vrs",
               sortedLines({varLine(modelId(NormalCoreTypeExample), 0x2000, 4, 1),
                            varLine("sprc_base", 0x2010, 4, 1), varLine("Het_ip_addr", 0x2020, 4, 1),
                            varLine("Het_soc", 0x2030, 4, 0), varLine("Hsprc_base", 0x2040, 4, 1)}),
               false);
    return root;
}

struct PortRow {
    std::string name, type, hardware, sockets;
};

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

void PrintTo(const PortRow& r, std::ostream* os) {
    *os << r.name << "|" << r.type << "|" << r.hardware << "|" << r.sockets;
}

} // namespace

TEST(PortTable, ScanTable) {
    test::TempDir dir;
    XnrDataBase db(portTableDb(dir.path()));
    ASSERT_EQ(db.errorCount(), 0) << db.loadErrors().front().text;

    EXPECT_EQ(portRows(scanPorts(db, 0)), (std::vector<PortRow>{{"A", "Ethernet", "WIZnet W5200", "2"},
                                                                {"E", "EtherCAT", "BECKHOFF ET1100", ""},
                                                                {"Ux", "RS232/USB", "DSP UART", ""}}));

    const auto s = scanPorts(db, 1);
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
    EXPECT_EQ(portRows(scanPorts(db, 4)), (std::vector<PortRow>{{"H", "Ethernet", "WIZnet W5200", "0"},
                                                                {"", "RS232/USB", "DSP SPORT", ""}}));
    EXPECT_TRUE(scanPorts(db, 7).empty());
    EXPECT_TRUE(scanPorts(db, -1).empty());
}
