// The driver's connection line and the names and colours of the controller
// ports, from its active setup and the port lister's findings
// (connection_text.h words them).
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "comm/comhand_internals.h"
#include "comm/connection_text.h"

void COMHAND::connectionText(std::string& text) const {
    ComConnectionFacts facts;
    ComSetupRecord setup;
    {
        std::lock_guard q(queueMutex_);
        setup = in_->active;
        facts.remoteRelay = in_->media.relay;
        for (const auto& port : in_->serialPorts)
            if (port.port == setup.comPort && port.usb) facts.usbSerialPort = true;
    }
    text = comConnectionText(setup, facts);
}

const char* COMHAND::portName(int code) const {
    bool etherCat;
    {
        std::lock_guard q(queueMutex_);
        etherCat = in_->media.etherCat || in_->active.mode == ModeEtherCat;
    }
    return comPortName(code, etherCat);
}

uint32_t COMHAND::portColor(int code) {
    return comPortColor(code);
}

void COMHAND::setSerialPorts(std::vector<USSerInfo> ports) {
    std::lock_guard q(queueMutex_);
    in_->serialPorts = std::move(ports);
}

std::vector<USSerInfo> COMHAND::serialPorts() const {
    std::lock_guard q(queueMutex_);
    return in_->serialPorts;
}
