#pragma once
// How the driver describes its link in one line (the main window's title, the
// status window), and the names and colours of the controller port that the
// last answer came through.
#include <cstdint>
#include <string>
#include <vector>

#include "comm/com_setup_record.h"

// One serial port the port lister found: its name, whether it is a USB
// adapter, and the n of "COM n".
struct USSerInfo {
    std::string name;
    int32_t usb = 0;
    int32_t port = 0;
};

// What the connection line depends on besides the setup record.
struct ComConnectionFacts {
    bool remoteRelay = false;   // the remote relay is the transport
    bool usbSerialPort = false; // the serial port is a USB adapter
};

// "Remote Net"; "Enet->%s:%hu %s"; "Ethercat"; "USB"; else "com%ld," (or
// "com%ld (USB),") on serial links, " RS485" on RS485, " CAN %s" on CAN, and
// the baud rate except on CAN.
std::string comConnectionText(const ComSetupRecord& setup, const ComConnectionFacts& facts);

// The CAN bit-rate name of an index ("50K" .. "1000K"); "" out of range.
const char* comCanBitRateName(int32_t index);

// The controller port of a port code (bits 4-7 of an answer's slave byte,
// already shifted down). Without EtherCAT the controllers leave bit 0 of codes
// 10 and 14 clear: those are the unused port too.
const char* comPortName(int code, bool etherCat);
// The colour (COLORREF 0x00BBGGRR) the port of a code is shown in.
uint32_t comPortColor(int code);
