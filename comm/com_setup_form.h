#pragma once
// What the communication setup window shows of a setup record and how it
// reads its fields back, headless: the texts of the edits and drop fields,
// the rows of the drop lists, the corrections of typed values, which
// controls are shown and usable in each mode, and when "Apply" is offered.
#include <cstdint>
#include <string>
#include <vector>

#include "comm/com_setup_record.h"
#include "comm/connection_text.h"

constexpr int ComSetupMaxPorts = 80;
constexpr int ComSetupCanRates = 8;
// Rows shown for an index outside its list.
constexpr int ComSetupCanFallbackRow = 7;
constexpr int ComSetupBaudFallbackRow = 11;
constexpr size_t ComSetupIpChars = 15;

// The texts of the window's edits, as the user sees and types them.
struct ComSetupEdits {
    std::string tryAgain;
    std::string timeOut;
    std::string lockTime;
    std::string wrTimeOut;
    std::string scanRate;
    std::string canTxId;
    std::string canRxId;
    std::string ipAddress;
    std::string ipPort;
    std::string localPort;
};

// The option check boxes and radios the window reads with its edits.
struct ComSetupChecks {
    bool writeThread = false;
    bool standardCanId = true;
    bool noDelay = false;
    bool showMessageWindow = false;
    bool commEnabled = false;
    bool localEnabled = false;
    bool acceptMessages = false;
    bool acceptParams = false;
    bool syncProtection = false;
    bool recoverState = false;
    bool guiCommand = false;
};

ComSetupEdits comSetupEditsOf(const ComSetupRecord& r);
ComSetupChecks comSetupChecksOf(const ComSetupRecord& r);

// Reads the edits and check boxes into `r` with the window's corrections:
// "Try again" outside 1-150 becomes 8, "Time out" and "Wr time out" below 2
// become 1, "Lock time" below 1 becomes 0, "Scan rate" is clamped to
// 0-1000, the IP address keeps at most 15 characters (the rest of its field
// zero), and "Local port" takes 0-65535 as the 16 bits of its field. A port,
// IP port or CAN id that does not read as a number (or a local port out of
// range) keeps the record's value; the corrected fields read a text without
// a number as 0.
void comSetupReadFields(const ComSetupEdits& edits, const ComSetupChecks& checks, ComSetupRecord& r);

// The rows of the BPS list for a mode: the CAN bit-rate names in mode 2,
// else the 14 baud rates ("%ld").
std::vector<std::string> comSetupBpsRows(int32_t mode);
// The BPS field's text: the row of the record's index (CAN outside 0-7 shows
// row 7; baud outside 0-13 shows row 11). The record keeps its index.
std::string comSetupBpsText(const ComSetupRecord& r);
// A picked BPS row goes to the CAN index in mode 2, else to the baud index.
void comSetupPickBps(ComSetupRecord& r, int row);

// Rows of the port list: with `ports` (the local form with ports found) one
// row per port with its name; otherwise "COM%ld  " for ports 1 to 80.
std::vector<std::string> comSetupPortRows(const std::vector<USSerInfo>& ports);
// The port number of a picked row: the port found at that row, else row + 1.
int32_t comSetupPortOfRow(const std::vector<USSerInfo>& ports, int row);
// "COM%ld", followed by " USB" when `ports` marks that port as a USB adapter.
std::string comSetupPortText(int32_t port, const std::vector<USSerInfo>& ports);

const char* comSetupParityName(int32_t row);
const std::vector<std::string>& comSetupParityRows();
const std::vector<std::string>& comSetupProtocolRows();

// Which controls are shown and which are usable.
struct ComSetupUsable {
    bool modeRadios = false;
    bool bps = false;
    bool serialFields = false; // "Port:" and "Parity:"
    bool lockTime = false;
    bool canShown = false;   // the CAN id edits, "Scan rate" and the format radios
    bool canFormat = false;  // the format radios usable
    bool rs232Shown = false; // "Wr time out" and "Write thread"
    bool wrTimeOut = false;  // "Wr time out" usable
    bool ethernet = false;   // IP fields, protocol, "No delay"
    bool messageWindow = false;
    bool connectButtons = false; // "Reconnect", "Disconnect"
    bool etherCat = false;       // "EtherCat..."
};
// `relay`: a remote relay is open in the driver. The remote form keeps every
// control usable; what is shown still follows the mode.
ComSetupUsable comSetupUsable(const ComSetupRecord& r, bool relay, bool remoteForm);

// The driver's side of the "Apply" rule.
struct ComSetupLinkFacts {
    bool linkClosed = false;         // no open port
    bool socketNotConnected = false; // an Ethernet socket exists but is not connected
};
// "Apply" is offered in the remote form, when the working copy differs from
// the driver's record in any of its 620 bytes, when the link is closed, or in
// mode 3 while the socket exists but is not connected.
bool comSetupApplyEnabled(const ComSetupRecord& working, const ComSetupRecord& driverRecord,
                          const ComSetupLinkFacts& link, bool remoteForm);
