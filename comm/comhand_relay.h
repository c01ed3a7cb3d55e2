#pragma once
// The driver's relays: terminal and socket of each. Internal to the driver's
// sources.
#include "comm/comhand.h"
#include "comm/my_socket.h"
#include "comm/relay_net.h"

struct COMHAND::LocalRelay {
    LocalRelay(COMHAND& driver, TermOutput* out)
        : terminal(driver, out != nullptr ? *out : logOutput), socket(&terminal) {
        terminal.attach(&socket);
        socket.setReportSendErrors(false);
    }
    // The socket goes first: what the terminal runs on its own threads ends before.
    ~LocalRelay() { terminal.detachSocket(); }
    RelayLogOutput logOutput;
    LocalNetCore terminal;
    MySocket socket;
};

struct COMHAND::RemoteRelay {
    RemoteRelay(COMHAND& driver, TermOutput* out)
        : terminal(driver, out != nullptr ? *out : logOutput), socket(&terminal) {
        terminal.attach(&socket);
        socket.setReportSendErrors(false);
    }
    RelayLogOutput logOutput;
    RemoteNetCore terminal;
    MySocket socket;
};
