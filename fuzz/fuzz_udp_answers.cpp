// Datagrams from port 30718: kept as an answer record and decoded as the
// terminals do (every kind, the acknowledge lines, variable reads, the test
// check).
#include <cstddef>
#include <cstdint>
#include <span>

#include "comm/udp_protocol.h"
#include "fuzz/fuzz_target.h"

// Files the input as one datagram in an answer record, then hands the record's own bytes to the
// decoder for the kind they classify as.
KESTRA_FUZZ_TARGET(fuzz_udp_answers) {
    UdpAnswerRecord r;
    fillUdpAnswerRecord(r, "10.0.0.2", 30718, {data, size});
    const auto d = r.bytes();
    switch (classifyUdpAnswer(d)) {
    case UdpAnswerKind::DeviceServer: {
        UdpDeviceServerAnswer a;
        if (decodeDeviceServerAnswer(d, a)) (void)deviceServerLine(a, r.senderAddress, r.senderPort);
        break;
    }
    case UdpAnswerKind::Controller: {
        UdpControllerAnswer a;
        // The port count is checked only when decoding succeeds; an accepted answer with 0 or 9
        // ports traps.
        if (decodeControllerAnswer(d, a) && (a.portCount < 1 || a.portCount > 8)) __builtin_trap();
        break;
    }
    case UdpAnswerKind::PortStatus: {
        UdpPortStatusAnswer a;
        (void)decodePortStatusAnswer(d, a);
        break;
    }
    case UdpAnswerKind::Acknowledge:
        (void)describeUdpAcknowledge(d, r.senderAddress);
        break;
    case UdpAnswerKind::VarRead:
        (void)describeVarRead(d, false);
        (void)describeVarRead(d, true);
        break;
    default: {
        // Bytes of no kind handled above are dumped as hex and tried as a test answer against the
        // first input byte, or 1 when the datagram is empty.
        std::vector<UdpLine> lines;
        appendHexDump(d, lines);
        (void)checkTestAnswer(d, size > 0 ? data[0] : 1);
        break;
    }
    }
    return 0;
}
