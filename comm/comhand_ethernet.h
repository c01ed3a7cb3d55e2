#pragma once
// The driver's Ethernet session: terminal, socket and link hooks. Internal
// to the driver's sources.
#include "comm/comhand.h"
#include "comm/ethernet_link.h"

// Lines of an Ethernet terminal without a window go to the log.
class EthernetLogOutput : public TermOutput {
  public:
    void printLine(const char* text, uint32_t colour, int prefixKind) override;
};

struct COMHAND::EthernetSession : EthernetDriverHooks, EthernetFrameHandler {
    explicit EthernetSession(COMHAND& driver, TermOutput* out)
        : driver(driver), terminal(EthernetRingBytes, out != nullptr ? *out : logOutput, this),
          socket(&terminal) {
        terminal.attach(&socket);
        socket.setReportSendErrors(false);
    }
    ~EthernetSession() override { socket.closeAll(); }
    void ethernetBeforeReconnect() override;
    void ethernetLinkChanged(bool up) override;
    void ethernetReconnect() override { driver.openSocket(); }
    int ethernetLookupVar(int slave, const std::string& name, uint32_t& address, bool& words16,
                          std::string& errorText) override;
    bool acceptsFrame(std::span<const uint8_t> frame) override { return driver.acceptsLinkFrame(frame); }
    void handleFrame(std::span<const uint8_t> frame) override { driver.handleLinkFrame(frame); }

    COMHAND& driver;
    EthernetLogOutput logOutput;
    EternetCore terminal;
    MySocket socket;
};
