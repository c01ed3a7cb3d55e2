/*
 * Turns one colon-separated fault text into an EcatFaultOption and then puts that fault on a
 * simulated line. Parsing and applying are separate steps joined only by that struct: the parser
 * checks field counts and ranges and hands out a result only when the whole text is good, so the
 * applying step narrows the numbers without checking them again. A delay goes to the server, the
 * other faults to the chain.
 */
#include "tools/simctl/ecat_fault_option.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "tools/simctl/ecat_server.h"

namespace sim {

namespace {

constexpr int64_t EcatFaultMaxMs = 3'600'000;
constexpr int64_t EcatStreamMaxBytesPerSecond = 100'000'000;

// A whole field as a number in [lo, hi]; base 0 takes "0x" hexadecimal.
bool ecatFaultNumber(const std::string& text, int base, int64_t lo, int64_t hi, int64_t& out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    // strtoll reports an overflow through errno and leaves errno alone on success, so an old error
    // has to be cleared first.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, base);
    // The number must reach the end of the text: "12ms" stops at the m and is refused. With base
    // 0, "0x1FFF" gives 8191, the highest register the partial fault takes.
    if (errno != 0 || end != text.c_str() + text.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Empty fields are kept: "remove:3:" gives "remove", "3" and "", and the number check then refuses
// the last. Even an empty text gives one field, so the caller may read f[0].
std::vector<std::string> ecatFaultFields(const std::string& text) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        const size_t colon = text.find(':', at);
        fields.push_back(text.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos) return fields;
        at = colon + 1;
    }
}

} // namespace

bool parseEcatFaultOption(const std::string& text, EcatFaultOption& out) {
    using Kind = EcatFaultOption::Kind;
    const auto f = ecatFaultFields(text);
    const std::string& kind = f[0];
    EcatFaultOption o;
    int64_t slave = -1;
    auto slaveAt = [&](size_t i) {
        return f.size() > i && ecatFaultNumber(f[i], 10, 0, MaxSlaves - 1, slave);
    };
    if (kind == "drop" && f.size() == 2) {
        o.kind = Kind::Drop;
        if (!ecatFaultNumber(f[1], 10, 1, 1'000'000'000, o.value)) return false;
    } else if (kind == "delay" && f.size() == 2) {
        o.kind = Kind::Delay;
        if (!ecatFaultNumber(f[1], 10, 0, EcatFaultMaxMs, o.value)) return false;
    } else if (kind == "partial" && f.size() == 3) {
        o.kind = Kind::Partial;
        if (!slaveAt(1) || !ecatFaultNumber(f[2], 0, 0, EcatMemBytes - 1, o.value)) return false;
    } else if ((kind == "wrongslave" || kind == "badsum") && (f.size() == 2 || f.size() == 3)) {
        o.kind = kind == "badsum" ? Kind::BadSum : Kind::WrongSlave;
        // Stays when no count is given: "badsum:2" spoils every answer, "badsum:2:5" the next
        // five.
        o.value = -1;
        if (!slaveAt(1)) return false;
        if (f.size() == 3 && !ecatFaultNumber(f[2], 10, 1, 1'000'000'000, o.value)) return false;
    } else if (kind == "remove" && f.size() >= 2 && f.size() <= 4) {
        o.kind = Kind::Remove;
        if (!slaveAt(1)) return false;
        if (f.size() >= 3 && !ecatFaultNumber(f[2], 10, 0, EcatFaultMaxMs, o.after)) return false;
        if (f.size() == 4 && !ecatFaultNumber(f[3], 10, 0, EcatFaultMaxMs, o.back)) return false;
    } else if (kind == "break" && f.size() == 2) {
        o.kind = Kind::Break;
        if (!slaveAt(1)) return false;
    } else if (kind == "stream" && f.size() == 3) {
        o.kind = Kind::Stream;
        if (!slaveAt(1) || !ecatFaultNumber(f[2], 10, 1, EcatStreamMaxBytesPerSecond, o.value)) return false;
    } else {
        return false;
    }
    // Still -1 for drop and delay, which name no slave.
    o.slave = static_cast<int>(slave);
    out = o;
    return true;
}

// The casts lose nothing for a parsed fault: the largest value, 1,000,000,000, fits an int.
void applyEcatFault(const EcatFaultOption& fault, EcatChain& chain, EcatRawServer* server) {
    using Kind = EcatFaultOption::Kind;
    switch (fault.kind) {
    case Kind::Drop:
        chain.dropFrames(static_cast<int>(fault.value));
        break;
    case Kind::Delay:
        if (server != nullptr) server->setDelay(std::chrono::milliseconds(fault.value));
        break;
    case Kind::Partial:
        chain.refuse(fault.slave, static_cast<int>(fault.value));
        break;
    case Kind::WrongSlave:
        chain.corruptAnswers(fault.slave, EcatChain::AnswerFault::WrongSlave, static_cast<int>(fault.value));
        break;
    case Kind::BadSum:
        chain.corruptAnswers(fault.slave, EcatChain::AnswerFault::BadSum, static_cast<int>(fault.value));
        break;
    case Kind::Remove:
        // Without a return time, back is still -1, and the negative duration keeps the slave away.
        chain.scheduleRemoval(fault.slave, std::chrono::milliseconds(fault.after),
                              std::chrono::milliseconds(fault.back));
        break;
    case Kind::Break:
        chain.setCableBreakAfter(fault.slave);
        break;
    case Kind::Stream:
        chain.streamTx(fault.slave, static_cast<uint32_t>(fault.value));
        break;
    }
}

} // namespace sim
