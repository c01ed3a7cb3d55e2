/*
 * Turns link settings and port codes into the short texts and colours the driver shows. No state
 * is kept between calls, so their order is free. The connection line is settled by the first case
 * that matches: the relay, the modes with a fixed form, then serial and CAN text built in pieces.
 */
#include "comm/connection_text.h"

#include <cstdio>

namespace {

// Red sits in the lowest byte: (150, 0, 0) gives 0x000096 and (0, 0, 100) gives 0x640000.
constexpr uint32_t connectionRgb(uint32_t r, uint32_t g, uint32_t b) {
    return r | (g << 8) | (b << 16);
}

} // namespace

std::string comConnectionText(const ComSetupRecord& setup, const ComConnectionFacts& facts) {
    if (facts.remoteRelay) return "Remote Net";
    char line[160];
    if (setup.mode == ModeEthernet) {
        std::snprintf(line, sizeof line, "Enet->%s:%hu %s", setup.ipAddress,
                      static_cast<unsigned short>(setup.ipPort), comProtocolName(setup.protocol));
        return line;
    }
    if (setup.mode == ModeEtherCat) return "Ethercat";
    if (setup.mode == ModeUsb) return "USB";
    std::string text;
    if (setup.mode == ModeRs485 || setup.mode == ModeRs232) {
        std::snprintf(line, sizeof line, facts.usbSerialPort ? "com%ld (USB)," : "com%ld,",
                      static_cast<long>(setup.comPort));
        text = line;
    }
    if (setup.mode == ModeRs485) text += " RS485";
    if (setup.mode == ModeCan) {
        text += " CAN ";
        text += comCanBitRateName(setup.canBitRate);
    } else {
        // RS232 on port 3 at 9600 baud gives "com3, 9600"; a mode not tested above gets the rate
        // alone.
        std::snprintf(line, sizeof line, " %ld", static_cast<long>(baudRateOf(setup.baudIndex)));
        text += line;
    }
    return text;
}

const char* comCanBitRateName(int32_t index) {
    static const char* const names[] = {"50K", "62K", "83K", "100K", "125K", "250K", "500K", "1000K"};
    // The bound 8 is the table's length and must change with it.
    return index >= 0 && index < 8 ? names[index] : "";
}

const char* comPortName(int code, bool etherCat) {
    static const char* const names[16] = {"PORT A", "PORT A", "PORT C", "PORT C",  "PORT A", "PORT A",
                                          "PORT C", "PORT C", "PORT B", "PORT B",  "PORT E", "PORT N/U",
                                          "PORT B", "PORT B", "PORT E", "PORT N/U"};
    code &= 0x0F;
    // Bits 1 and 3 both set match codes 10, 11, 14 and 15; 10 becomes 11 and 14 becomes 15, "PORT
    // N/U".
    if (!etherCat && (code & 0x0A) == 0x0A) code |= 1;
    return names[code];
}

// Needs no EtherCAT flag, since codes 10 and 11 share a colour, as do 14 and 15.
uint32_t comPortColor(int code) {
    static const uint32_t colours[16] = {
        connectionRgb(0, 0, 100),   connectionRgb(150, 0, 0),   connectionRgb(100, 0, 100),
        connectionRgb(150, 0, 0),   connectionRgb(140, 140, 0), connectionRgb(140, 140, 0),
        connectionRgb(255, 0, 255), connectionRgb(255, 0, 255), connectionRgb(0, 0, 255),
        connectionRgb(0, 0, 255),   connectionRgb(0, 0, 160),   connectionRgb(0, 0, 160),
        connectionRgb(0, 100, 100), connectionRgb(0, 100, 100), connectionRgb(100, 100, 60),
        connectionRgb(100, 100, 60)};
    return colours[code & 0x0F];
}
