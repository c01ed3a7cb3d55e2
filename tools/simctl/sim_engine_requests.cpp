// The simulated network: each request from a transport answered by its
// slave (faults applied, the slave's time advanced) and the slaves' pushes
// sent to the transports. What tests and scenarios set and read on the
// slaves is in sim_engine_control.cpp.
#include "tools/simctl/sim_engine.h"

#include <algorithm>

#include "comm/comm_constants.h"
#include "comm/core_memory_table.h"
#include "comm/load_kind_table.h"
#include "platform/sys/log.h"
#include "tools/simctl/sim_engine_slave.h"

namespace sim {

namespace {

constexpr const char* SimEngineTag = "simctl";
// The address bit that three bytes cannot carry. The "high" read commands imply it: 0x001234 on
// the wire means 0x1001234.
constexpr uint32_t AddrHighBit = 1u << 24;

// Decides whether the requester waits for a reply. An unknown command counts as one that expects
// an answer, so it reaches answer(), which turns it down, and the drop is logged.
bool expectsAnswer(uint8_t command, std::span<const uint8_t> payload) {
    switch (command) {
    case CmdWrite16:
    case CmdWriteQueued:
    case CmdWriteQueued | CmdExtended:
    case CmdWriteWords4:
    case CmdWriteWords5:
    case CmdGuiAlive:
        return false;
    case CmdControl:
        // The control word comes low byte first, so bytes 00 10 are 0x1000. A payload too short
        // for the word expects no answer.
        return payload.size() >= 2 && (payload[0] | payload[1] << 8) == ControlStateWords;
    default:
        return true;
    }
}

// Addresses travel high byte first, unlike most values: 12 34 56 is 0x123456. The caller must have
// checked that three bytes are there, as the span does not.
uint32_t addr3(std::span<const uint8_t> p) {
    return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
}
// Only the low four bits of the first byte belong to the address: F1 23 45 67 is 0x1234567. Needs
// four bytes.
uint32_t addr4(std::span<const uint8_t> p) {
    return (static_cast<uint32_t>(p[0] & 0x0F) << 24 | addr3(p.subspan(1))) & Addr28Mask;
}

} // namespace

// One request taken apart. The payload is a view into the caller's frame, so a Request must not
// outlive the handleRequest() call that made it.
struct SimEngine::Request {
    uint8_t start = 0;
    int slave = 0;
    uint8_t command = 0;
    std::span<const uint8_t> payload;                // bytes 4..L-1
    std::chrono::steady_clock::time_point arrival{}; // the epoch: as it is handled
    // Ping is excepted so that the CmdExtended bit in its code is not taken for the four-byte
    // address form.
    bool extended() const { return (command & CmdExtended) != 0 && command != CmdPing; }
    size_t addrBytes() const { return extended() ? 4 : 3; }
    // The address at the front of `p` in the form of this command.
    uint32_t address(std::span<const uint8_t> p) const {
        if (extended()) return addr4(p);
        const uint32_t a = addr3(p);
        const bool high = command == CmdReadHigh || command == CmdReadBlockHigh;
        return high ? a | AddrHighBit : a;
    }
    // The variable address of a single read or write, or -1.
    int64_t singleAddress() const {
        switch (command) {
        case CmdRead:
        case CmdReadHigh:
        case CmdRead | CmdExtended:
        case CmdWrite:
        case CmdWrite | CmdExtended:
        case CmdWriteQueued:
        case CmdWriteQueued | CmdExtended:
            // Widened to 64 bits so that -1 stays apart from every real address. A payload too
            // short for an address also gives -1, and rules bound to an address then do not match.
            return payload.size() >= addrBytes() ? int64_t{address(payload)} : -1;
        case CmdRead64:
        case CmdWrite64:
            return payload.size() >= 3 ? int64_t{addr3(payload)} : -1;
        default:
            return -1;
        }
    }
};

// Builds the slaves once; slaves_ does not change afterwards, so pointers from find() stay valid
// as long as the engine. A number outside 0 to 31 is skipped without notice, and of two
// specifications with one number the later replaces the earlier.
SimEngine::SimEngine(const std::vector<SlaveSpec>& slaves) {
    for (const auto& spec : slaves) {
        if (spec.number < 0 || spec.number >= MaxSlaves) continue;
        auto s = std::make_unique<Slave>(spec);
        for (const auto& v : spec.variables) {
            const uint32_t base = v.address & Addr28Mask;
            const int stride = s->memory.strideAt(base);
            // Every element of an array starts with the same value. With a step of 2, three
            // elements from 0x100 fill 0x100, 0x102 and 0x104.
            for (uint32_t i = 0; i < v.arrayLength; ++i) {
                const uint32_t a = base + i * static_cast<uint32_t>(stride);
                if (s->memory.widthAt(a) == 8)
                    s->memory.write64(a, v.initial);
                else
                    s->memory.write32(a, static_cast<uint32_t>(v.initial));
            }
        }
        // Comes after the initial values, or the initial value of "bootst" would overwrite what
        // the boot mode puts there.
        applyBoot(*s, spec.boot);
        // The recorder keeps this engine's address, which stays valid because the engine can be
        // neither copied nor moved.
        s->recorder.setClock([this] { return firmwareNow(); }); // called with the lock held
        if (spec.coreType >= 0 && spec.coreType < LoadKindCoreTypes)
            s->flash.seedBootName(
                std::string(BootNameTables[BootTableA][static_cast<size_t>(spec.coreType)]));
        s->recorder.publishPositions(); // over the variables' initial values
        slaves_[static_cast<size_t>(spec.number)] = std::move(s);
    }
}

// Defined here because the unique_ptr members need the complete Slave type to delete it, and the
// header only declares it.
SimEngine::~SimEngine() = default;

// The caller must hold mutex_ while it uses the result. Null stands for a number out of range as
// well as for an unused one.
SimEngine::Slave* SimEngine::find(int slave) const {
    if (slave < 0 || slave >= MaxSlaves) return nullptr;
    return slaves_[static_cast<size_t>(slave)].get();
}

// The flag is set after the gate itself, so a thread that sees it finds the gate. A request that
// has already copied the old gate may still run it after this returns.
void SimEngine::setRequestGate(std::function<void()> gate) {
    std::lock_guard g(gateMutex_);
    gate_ = std::move(gate);
    gated_.store(static_cast<bool>(gate_), std::memory_order_release);
}

// Takes one request through gate, log, frame check, the boot firmware's silence, the handler of
// its command, the slave's time, and finally the faults. From the frame check on, everything runs
// under mutex_, so requests are handled one at a time.
std::optional<Outgoing> SimEngine::handleRequest(std::span<const uint8_t> frame, bool halfDuplex,
                                                 std::chrono::steady_clock::time_point arrival) {
    passGate();
    log_.add(Direction::Received, frame);
    // The transports pass whole, checked frames; anything else (another
    // caller, a transport's mistake) is dropped here rather than read past.
    size_t length = 0;
    if (scanRequest(frame, length) != Scan::Valid || length != frame.size()) {
        logDebug(SimEngineTag, "request of %zu bytes is no whole frame; dropped", frame.size());
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    Request r;
    r.start = frame[0];
    r.slave = frame[2] & SlaveMask;
    r.command = frame[3];
    // The length byte counts everything before the sum, so a read with L = 7 has three payload
    // bytes, at 4 to 6, and its sum at 7.
    r.payload = frame.subspan(4, frame[1] - 4);
    r.arrival = arrival;
    Slave* s = find(r.slave);
    const int64_t address = r.singleAddress();
    // Asked before the request has any effect: a silent slave neither stores a write nor runs a
    // function. It also covers requests that expect no answer, so those drive the firmware's timed
    // steps too.
    if (s != nullptr && bootFirmwareSilent(*s, r.command, address)) return std::nullopt;
    // No slave stands behind this answer, so neither fault rules nor held pushes apply to it.
    if (s == nullptr && absentSlaveError_.load() != 0 && expectsAnswer(r.command, r.payload))
        return Outgoing{sealFrame(Bytes{r.start, 0, static_cast<uint8_t>(r.slave),
                                        static_cast<uint8_t>(absentSlaveError_.load())}),
                        {}};
    // Writes without an answer do not advance the slave's time. lastTick stays as it is, so the
    // time counts toward the next answered request.
    if (s == nullptr || !expectsAnswer(r.command, r.payload)) {
        if (s != nullptr) {
            writeNoAnswer(*s, r);
            syncAxisStates(*s);
        }
        return std::nullopt;
    }
    std::optional<Bytes> a = answer(*s, r);
    if (!a) {
        logDebug(SimEngineTag, "slave %d: malformed or unknown request, command 0x%02x", r.slave, r.command);
        return std::nullopt;
    }
    // Runs after the answer is built, so a read gives the values from before the samples this
    // request sets off. A malformed request does not get here and advances nothing.
    advance(*s);
    return sendAnswer(*s, r, address, std::move(*a), halfDuplex);
}

// The gate is copied under its own mutex and called with nothing locked, so a thread held in it
// blocks neither other requests nor setRequestGate(). The atomic flag spares the lock when no gate
// is set.
void SimEngine::passGate() {
    if (!gated_.load(std::memory_order_acquire)) return;
    std::function<void()> gate;
    {
        std::lock_guard g(gateMutex_);
        gate = gate_;
    }
    if (gate) gate();
}

std::optional<Outgoing> SimEngine::sendAnswer(Slave& s, const Request& r, int64_t address, Bytes answer,
                                              bool halfDuplex) {
    // The push takes the answer's place: the request has had its effect, but its answer is lost
    // and the requester must ask again. One push goes out per request, oldest first, and no fault
    // rule is used up.
    if (halfDuplex && !s.held.empty()) {
        Bytes push = std::move(s.held.front());
        s.held.pop_front();
        return Outgoing{std::move(push), {}};
    }
    std::optional<Outgoing> out = applyFaults(r.slave, r.command, address, std::move(answer));
    // A PCU-style slave puts its id byte in place of the start byte and sends no sum.
    if (out && s.pcuId >= 0 && out->bytes.size() >= 3) {
        // Done after the faults, since they rework a frame that still has its start byte and its
        // sum.
        out->bytes[0] = static_cast<uint8_t>(s.pcuId);
        out->bytes.pop_back();
    }
    return out;
}

// Picks the handler by command. No value means that the request is malformed or unknown, and the
// slave then stays silent; a refusal that the controller does report is a status answer instead.
std::optional<Bytes> SimEngine::answer(Slave& s, const Request& r) {
    switch (r.command) {
    case CmdRead:
    case CmdReadHigh:
    case CmdRead | CmdExtended:
        return answerRead(s, r);
    case CmdWrite:
    case CmdWrite | CmdExtended:
        return answerWrite(s, r);
    case CmdState:
        return answerState(s, r);
    case CmdRun:
    case CmdRun | CmdExtended:
        return answerRun(s, r);
    case CmdFifo:
        return answerFifo(s, r);
    case CmdReadList:
    case CmdReadList | CmdExtended:
        return answerList(s, r);
    case CmdReadBlock:
    case CmdReadBlockHigh:
    case CmdReadBlock | CmdExtended:
        return answerBlockRead(s, r);
    case CmdWriteBlock:
    case CmdWriteBlock | CmdExtended:
        return answerBlockWrite(s, r);
    case CmdRead64:
    case CmdWrite64:
        return answer64(s, r);
    case CmdReadVars:
    case CmdReadVarsExt:
        return answerVars(s, r);
    case CmdControl:
        return answerControl(s, r);
    case CmdGetAndSet:
        return answerGetAndSet(s, r);
    case CmdPing:
        return sealFrame({r.start, 0, s.slaveByte()});
    default:
        return std::nullopt;
    }
}

namespace {

// The 0 is the place of the length byte, which sealFrame fills in once the body is complete, along
// with the sum.
Bytes answerHead(uint8_t start, uint8_t slaveByte) {
    return {start, 0, slaveByte};
}

// An answer with a single code byte: 0 for a write that was accepted, an error number, or the task
// number of a started function.
Bytes statusAnswer(uint8_t start, uint8_t slaveByte, uint8_t code) {
    Bytes b = answerHead(start, slaveByte);
    b.push_back(code);
    return sealFrame(std::move(b));
}

} // namespace

std::optional<Bytes> SimEngine::answerRead(Slave& s, const Request& r) {
    if (r.payload.size() != r.addrBytes()) return std::nullopt;
    Bytes b = answerHead(r.start, s.slaveByte());
    const uint32_t a = r.address(r.payload);
    put32Frame(b, s.flash.inFlash(a) ? s.flash.read32(a) : s.memory.read32(a));
    return sealFrame(std::move(b));
}

std::optional<Bytes> SimEngine::answerWrite(Slave& s, const Request& r) {
    // The size must fit exactly, address plus four value bytes, so a longer payload is turned down
    // as well.
    if (r.payload.size() != r.addrBytes() + 4) return std::nullopt;
    variableWritten(s, r.address(r.payload), get32Frame(r.payload.subspan(r.addrBytes())), r.arrival);
    // The peer comes after the store because a write to "A1_send_fl" makes it read the line's size
    // and text back from memory.
    if (s.peer) promptPeerWrite(s, r.address(r.payload), get32Frame(r.payload.subspan(r.addrBytes())));
    return statusAnswer(r.start, s.slaveByte(), 0);
}

void SimEngine::variableWritten(Slave& s, uint32_t address, uint32_t value,
                                std::chrono::steady_clock::time_point arrival) {
    // A recording in real time has taken what the slave held until the write.
    s.recorder.catchUp(arrival);
    // The value is in memory before the flash, the parameter save and the recorder hear of it, and
    // each is told of every address and picks its own. Block, 64-bit and 16-bit writes go straight
    // to memory and set off none of this.
    s.memory.write32(address, value);
    s.flash.onVariableWritten(address, value, s.memory, s.boot, firmwareNow());
    s.paramSave.onVariableWritten(address, value, s.memory, s.boot, firmwareNow());
    s.recorder.afterWrite(address, s.clock);
}

// The timed steps are taken when a request arrives, not by a thread of their own. Frames that fall
// into a silence are not counted for the flash faults, since countFrame is asked only when tick
// was not silent.
bool SimEngine::bootFirmwareSilent(Slave& s, uint8_t command, int64_t address) {
    const auto now = firmwareNow();
    const bool wasBoot = s.boot;
    bool silent = s.flash.tick(s.memory, s.boot, now);
    if (!silent)
        silent = s.flash.countFrame(flashFaults_, s.spec.number, command, address, s.memory, s.boot, now);
    // The flash model can change the boot flag in the two calls above. The rest of the mode change
    // is made up for here, before a silent return could skip it.
    if (s.boot != wasBoot) applyBoot(s, s.boot);
    if (silent) return true;
    const bool read =
        address >= 0 && (command == CmdRead || command == CmdReadHigh || command == (CmdRead | CmdExtended));
    // Past this point only single reads can go unanswered, and only at addresses that the flash or
    // the parameter save names.
    return read && (s.flash.readUnanswered(static_cast<uint32_t>(address), now) ||
                    s.paramSave.readUnanswered(static_cast<uint32_t>(address), s.memory, now));
}

// Carries out the writes that get no reply. As nobody could be told of an error, a payload of the
// wrong size is ignored.
void SimEngine::writeNoAnswer(Slave& s, const Request& r) {
    const auto& p = r.payload;
    switch (r.command) {
    case CmdWrite16:
        if (p.size() == 5) s.memory.write16(addr3(p), static_cast<uint16_t>(p[3] | p[4] << 8));
        break;
    case CmdWriteQueued:
    case CmdWriteQueued | CmdExtended:
        if (p.size() == r.addrBytes() + 4)
            variableWritten(s, r.address(p), get32Frame(p.subspan(r.addrBytes())), r.arrival);
        break;
    case CmdWriteWords4:
    case CmdWriteWords5: {
        if (p.size() < 3) break;
        std::vector<uint16_t> words;
        // A last odd byte is dropped: five bytes after the address give two words.
        for (size_t i = 3; i + 1 < p.size(); i += 2)
            words.push_back(static_cast<uint16_t>(p[i] | p[i + 1] << 8));
        // Flash takes the words only from the boot firmware; other
        // addresses keep raw 16-bit words at consecutive cells.
        if (s.flash.inFlashWire(addr3(p))) {
            if (s.boot) s.flash.writeWords(addr3(p), words, r.command == CmdWriteWords4, s.memory);
            break;
        }
        for (size_t i = 0; i < words.size(); ++i)
            s.memory.write16(addr3(p) + static_cast<uint32_t>(i), words[i]);
        break;
    }
    default:
        break; // acknowledgements and GUI-alive words are only logged
    }
}

std::optional<Bytes> SimEngine::answerState(Slave& s, const Request& r) {
    if (r.payload.size() != 2) return std::nullopt;
    // The top two bits hold the value and the other 14 the state number. Bytes 80 23 are value 2
    // and state 35, which sets bit 3 of word 2; value 3 would do the same and 0 would clear it.
    const int state = (r.payload[0] & 0x3F) << 8 | r.payload[1];
    const int value = r.payload[0] >> 6;
    if (auto refused = s.refusedStates.find(state); refused != s.refusedStates.end())
        return statusAnswer(r.start, s.slaveByte(), refused->second);
    const size_t word = static_cast<size_t>(state / 16);
    // A state beyond the slave's words changes nothing but is still acknowledged with 0.
    if (word < s.states.size()) {
        const uint16_t bit = static_cast<uint16_t>(1u << (state % 16));
        // Value 1 flips the state; otherwise bit 1 of the value is the new state.
        const bool on = value == 1 ? (s.states[word] & bit) == 0 : (value & 2) != 0;
        s.states[word] = static_cast<uint16_t>(on ? s.states[word] | bit : s.states[word] & ~bit);
    }
    return statusAnswer(r.start, s.slaveByte(), 0);
}

std::optional<Bytes> SimEngine::answerRun(Slave& s, const Request& r) {
    const auto& p = r.payload;
    if (r.command == CmdRun && p.size() == 3) {
        const uint32_t fn = addr3(p);
        const auto label = std::find_if(s.spec.labels.begin(), s.spec.labels.end(),
                                        [&](const SimLabel& l) { return (l.value & Addr24Mask) == fn; });
        // The label is searched by the low 24 bits of its value. Without a match the code is
        // RunNoFunction, which goes out as byte 0xFF.
        if (label == s.spec.labels.end())
            return statusAnswer(r.start, s.slaveByte(), static_cast<uint8_t>(RunNoFunction));
        s.recorder.onRun(fn, s.clock);
        s.dynamics.runFunction(label->name, s.memory);
        // Task numbers run from 1 to 99 and start over: after 98 comes 99, then 1. So they meet
        // neither 0 nor the byte for an unknown function.
        s.lastTask = s.lastTask % MaxTaskNumber + 1;
        return statusAnswer(r.start, s.slaveByte(), static_cast<uint8_t>(s.lastTask));
    }
    // Array form: variable address, elements, then the function's address.
    if (p.size() < r.addrBytes() + 3 + 2) return std::nullopt;
    const uint32_t var = r.address(p);
    const auto data = p.subspan(r.addrBytes(), p.size() - r.addrBytes() - 3);
    // Any region that is not 16 bits wide takes four bytes per element here.
    const int width = s.memory.widthAt(var) == 2 ? 2 : 4;
    if (data.size() % static_cast<size_t>(width) != 0) return std::nullopt;
    const uint32_t stride = static_cast<uint32_t>(s.memory.strideAt(var));
    for (size_t i = 0; i * static_cast<size_t>(width) < data.size(); ++i) {
        const auto el = data.subspan(i * static_cast<size_t>(width));
        const uint32_t a = var + static_cast<uint32_t>(i) * stride;
        if (width == 2)
            s.memory.write16(a, static_cast<uint16_t>(el[0] | el[1] << 8));
        else
            s.memory.write32(a, get32Frame(el));
    }
    // The rest is the short form, so this calls itself once with just the function's address. The
    // elements are already written by then and stay so even if the function turns out to be
    // unknown.
    Request run = r;
    run.command = CmdRun;
    run.payload = p.last(3);
    return answerRun(s, run);
}

std::optional<Bytes> SimEngine::answerFifo(Slave& s, const Request& r) {
    if (!r.payload.empty()) return std::nullopt;
    // A slave with a recorder leaves the FIFO to it entirely; s.fifo serves only the others.
    if (s.recorder.present()) return s.recorder.answerFifo(r.start, s.slaveByte(), s.boot, r.arrival);
    if (s.fifo.empty()) return statusAnswer(r.start, s.slaveByte(), FifoStatusEmpty);
    Bytes b = answerHead(r.start, s.slaveByte());
    // At most 120 words, 240 bytes, go into one answer and the rest wait for the next request.
    // Words taken out are gone, even if a fault then swallows the answer.
    for (size_t i = 0; i < MaxFifoWordsPerAnswer && !s.fifo.empty(); ++i) {
        put16Le(b, s.fifo.front());
        s.fifo.pop_front();
    }
    return sealFrame(std::move(b));
}

std::optional<Bytes> SimEngine::answerList(Slave& s, const Request& r) {
    const size_t ab = r.addrBytes();
    if (r.payload.empty() || r.payload.size() % ab != 0) return std::nullopt;
    const size_t n = r.payload.size() / ab;
    // The answer starts with the slave's clock: 16 bits while the frame stays
    // at L 13 or less, else 24 bits.
    const size_t stampBytes = 3 + 2 + 4 * n <= 13 ? 2 : 3;
    // Allows up to 62 variables: 3 + 4 * 62 is 251, while 63 would need 255. The check comes
    // before the clock step, so a refused list does not move the clock.
    if (stampBytes + 4 * n > MaxListAnswerBytes) return std::nullopt;
    s.clock += s.clockStep;
    Bytes b = answerHead(r.start, s.slaveByte());
    putLe(b, s.clock, stampBytes);
    for (size_t i = 0; i < n; ++i)
        put32Frame(b, s.memory.read32(r.address(r.payload.subspan(i * ab))));
    return sealFrame(std::move(b));
}

// Reads a list whose members may differ in width, each put at the width of its region. Clock
// variables are not read from memory but made here.
std::optional<Bytes> SimEngine::answerVars(Slave& s, const Request& r) {
    const size_t ab = r.command == CmdReadVarsExt ? 4 : 3;
    if (r.payload.empty() || r.payload.size() % ab != 0) return std::nullopt;
    Bytes b = answerHead(r.start, s.slaveByte());
    // All clock variables of one answer show the same sample. The first one met advances the clock
    // and asks once for the ClockMoved fault; with it, a clock of 500 reads 500 first and 501 at
    // each later place.
    bool clockRead = false, clockAdvanced = false, clockMoved = false;
    for (size_t i = 0; i < r.payload.size() / ab; ++i) {
        const auto p = r.payload.subspan(i * ab);
        const uint32_t a = ab == 4 ? addr4(p) : addr3(p);
        const int width = s.memory.widthAt(a);
        if (std::find(s.clockVars.begin(), s.clockVars.end(), a & Addr24Mask) != s.clockVars.end()) {
            if (!clockAdvanced) {
                clockAdvanced = true;
                if (s.clockStepped) {
                    s.clock += s.clockStep;
                } else {
                    const double seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - s.born).count();
                    // At 10000 samples per second, 2.5 seconds give 25000. The step through 64
                    // bits lets a long run wrap around at 32 bits, where a direct conversion of so
                    // large a number would be undefined.
                    s.clock = static_cast<uint32_t>(static_cast<uint64_t>(seconds * s.spec.sampleRate));
                }
                clockMoved = takeFault(s.spec.number, r.command, FaultKind::ClockMoved);
            }
            // The clock moved between the list's first and second reading.
            putLe(b, s.clock + (clockRead && clockMoved ? 1u : 0u), static_cast<size_t>(width));
            clockRead = true;
            continue;
        }
        // Mixed-size lists answer each member plain little-endian.
        putLe(b, s.memory.readElement(a), static_cast<size_t>(width));
        if (b.size() - 3 > MaxListAnswerBytes) return std::nullopt;
    }
    return sealFrame(std::move(b));
}

namespace {

// Element layout of block transfers: word-addressed cores move their 64-bit
// region as 32-bit halves two words apart.
struct BlockLayout {
    // Bytes of one element on the wire; the stride below is counted in addresses, and the two need
    // not be equal.
    int width;
    uint32_t stride;
};

BlockLayout blockLayout(const SlaveMemory& m, uint32_t addr, int coreType) {
    const int width = m.widthAt(addr);
    // Each half counts as an element of its own: a 64-bit value at A is moved as four bytes at A
    // and four at A + 2.
    if (width == 8 && coreWordAddressed(coreType)) return {4, 2};
    return {width, static_cast<uint32_t>(m.strideAt(addr))};
}

} // namespace

std::optional<Bytes> SimEngine::answerBlockRead(Slave& s, const Request& r) {
    if (r.payload.size() != r.addrBytes() + 1) return std::nullopt;
    const uint32_t addr = r.address(r.payload);
    // The count is in bytes, and only whole elements are answered: 10 bytes from a 32-bit region
    // give two elements, 8 bytes.
    const size_t count = r.payload[r.addrBytes()];
    const BlockLayout lay = blockLayout(s.memory, addr, s.spec.coreType);
    // The recorder is told of the read before the memory is, with the count turned from bytes into
    // 16-bit words.
    if (lay.width == 2) s.recorder.onBufferRead(addr, count / 2);
    Bytes b = answerHead(r.start, s.slaveByte());
    if (s.flash.inFlash(addr)) {
        for (uint32_t i = 0; (i + 1) * 4 <= count; ++i)
            put32Frame(b, s.flash.read32(addr + i * s.flash.stride()));
        return sealFrame(std::move(b));
    }
    for (size_t i = 0; (i + 1) * static_cast<size_t>(lay.width) <= count; ++i) {
        const uint32_t a = addr + static_cast<uint32_t>(i) * lay.stride;
        if (lay.width == 2)
            put16Le(b, static_cast<uint16_t>(s.memory.readElement(a)));
        else if (lay.width == 4)
            put32Frame(b, s.memory.read32(a));
        else {
            const uint64_t v = s.memory.read64(a);
            // The low half goes first, the order in which answerBlockWrite takes it back.
            put32Frame(b, static_cast<uint32_t>(v));
            put32Frame(b, static_cast<uint32_t>(v >> 32));
        }
    }
    // The length byte cannot count an answer longer than one frame: such a
    // count gets no answer, as a malformed request does.
    if (b.size() + 1 > MaxFrameBytes) return std::nullopt;
    return sealFrame(std::move(b));
}

std::optional<Bytes> SimEngine::answerBlockWrite(Slave& s, const Request& r) {
    if (r.payload.size() <= r.addrBytes()) return std::nullopt;
    const uint32_t addr = r.address(r.payload);
    const auto data = r.payload.subspan(r.addrBytes());
    const BlockLayout lay = blockLayout(s.memory, addr, s.spec.coreType);
    const size_t w = static_cast<size_t>(lay.width);
    // Unlike a read, a write with a broken last element is turned down as a whole, before anything
    // is stored.
    if (data.size() % w != 0) return std::nullopt;
    for (size_t i = 0; i < data.size() / w; ++i) {
        const auto el = data.subspan(i * w);
        const uint32_t a = addr + static_cast<uint32_t>(i) * lay.stride;
        if (w == 2)
            s.memory.write16(a, static_cast<uint16_t>(el[0] | el[1] << 8));
        else if (w == 4)
            s.memory.write32(a, get32Frame(el));
        else
            s.memory.write64(a, get32Frame(el) | static_cast<uint64_t>(get32Frame(el.subspan(4))) << 32);
    }
    return statusAnswer(r.start, s.slaveByte(), 0);
}

std::optional<Bytes> SimEngine::answer64(Slave& s, const Request& r) {
    const auto& p = r.payload;
    if (r.command == CmdRead64) {
        if (p.size() != 3) return std::nullopt;
        const uint64_t v = s.memory.read64(addr3(p));
        Bytes b = answerHead(r.start, s.slaveByte());
        put32Le(b, static_cast<uint32_t>(v));
        put32Le(b, static_cast<uint32_t>(v >> 32));
        return sealFrame(std::move(b));
    }
    // Three address bytes and eight bytes of value, the low half first.
    if (p.size() != 11) return std::nullopt;
    s.memory.write64(addr3(p), get32Frame(p.subspan(3)) | static_cast<uint64_t>(get32Frame(p.subspan(7)))
                                                              << 32);
    return statusAnswer(r.start, s.slaveByte(), 0);
}

// Command 18: read-address (3 bytes), read byte count, write-address (3
// bytes), then the data to write. The elements travel plain little-endian at
// the width of their region (2 bytes in the 16-bit region, else 4), as the PC
// copies them to and from its arrays; the answer carries the read bytes
// (L = read bytes + 3). The read comes first, so a read and a write of one
// array answer the values from before the write. The boot program knows no
// such command, and addresses outside the core's internal memory are refused.
std::optional<Bytes> SimEngine::answerGetAndSet(Slave& s, const Request& r) {
    const auto& p = r.payload;
    // Seven bytes are both addresses and the count. With no data behind them the command only
    // reads, and with a count of 0 it only writes.
    if (p.size() < 7) return std::nullopt;
    if (s.boot) return statusAnswer(r.start, s.slaveByte(), ControllerBootModeCode);
    const uint32_t readAddr = addr3(p), writeAddr = addr3(p.subspan(4));
    const uint32_t limit = 2 * internalMemorySize(s.spec.coreType);
    if (readAddr >= limit || writeAddr >= limit)
        return statusAnswer(r.start, s.slaveByte(), ErrorNotInternalMemory);
    const size_t readBytes = p[3];
    const auto data = p.subspan(7);
    // Each side has its own width, so a 16-bit array can be read while a 32-bit one is written.
    // Regions of other widths are handled as four bytes.
    const size_t rw = s.memory.widthAt(readAddr) == 2 ? 2 : 4, ww = s.memory.widthAt(writeAddr) == 2 ? 2 : 4;
    // The 4 stands for the three head bytes and the sum around the data. All sizes are checked
    // before the write, so a refused request changes nothing.
    if (readBytes % rw != 0 || data.size() % ww != 0 || readBytes + 4 > MaxFrameBytes) return std::nullopt;
    Bytes b = answerHead(r.start, s.slaveByte());
    const uint32_t readStride = static_cast<uint32_t>(s.memory.strideAt(readAddr));
    for (uint32_t i = 0; i < readBytes / rw; ++i)
        putLe(b, s.memory.readElement(readAddr + i * readStride), rw);
    const uint32_t writeStride = static_cast<uint32_t>(s.memory.strideAt(writeAddr));
    for (uint32_t i = 0; i < data.size() / ww; ++i) {
        const uint32_t a = writeAddr + i * writeStride;
        if (ww == 2)
            s.memory.write16(a, static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8));
        else
            s.memory.write32(a, get32Le(data.subspan(4 * i)));
    }
    return sealFrame(std::move(b));
}

std::optional<Bytes> SimEngine::answerControl(Slave& s, const Request& r) {
    // Just the control word that asks for the state words gets here, as expectsAnswer() lets no
    // other through.
    if (s.states.empty()) return statusAnswer(r.start, s.slaveByte(), ErrorNoStateWords);
    Bytes b = answerHead(r.start, s.slaveByte());
    for (uint16_t w : s.states)
        put16Le(b, w);
    return sealFrame(std::move(b));
}

// Uses up one answer of the first matching rule. The address of a rule is not looked at, and a
// count of -1 is never lowered.
bool SimEngine::takeFault(int slave, int command, FaultKind kind) {
    for (FaultRule& f : faults_) {
        if (f.kind != kind || f.count == 0 || (f.slave >= 0 && f.slave != slave) ||
            (f.command >= 0 && f.command != command))
            continue;
        if (f.count > 0) --f.count;
        return true;
    }
    return false;
}

// At most one rule acts on an answer, the first that fits in the order they were added. ClockMoved
// is passed over because answerVars has already counted it, and a second count would use it up
// twice as fast.
std::optional<Outgoing> SimEngine::applyFaults(int slave, int command, int64_t address, Bytes a) {
    auto it = std::find_if(faults_.begin(), faults_.end(), [&](const FaultRule& f) {
        return (f.slave < 0 || f.slave == slave) && (f.command < 0 || f.command == command) &&
               (f.address < 0 || f.address == address) && f.count != 0 && f.kind != FaultKind::ClockMoved;
    });
    if (it == faults_.end()) return Outgoing{std::move(a), {}};
    const FaultRule f = *it;
    if (it->count > 0) --it->count;
    logDebug(SimEngineTag, "fault %d on slave %d command 0x%02x", static_cast<int>(f.kind), slave, command);
    // The old sum has to go first, since sealFrame appends a new one.
    auto reseal = [](Bytes b) {
        b.pop_back();
        return sealFrame(std::move(b));
    };
    switch (f.kind) {
    case FaultKind::NoAnswer:
        return std::nullopt;
    case FaultKind::LateAnswer:
        return Outgoing{std::move(a), std::chrono::milliseconds(f.value)};
    case FaultKind::WrongStartByte:
        // 0xFF goes to 0x80 rather than wrapping to 0. The sum is made right again, so the start
        // byte is the only thing wrong.
        a[0] = static_cast<uint8_t>(a[0] == 0xFF ? 0x80 : a[0] + 1);
        return Outgoing{reseal(std::move(a)), {}};
    case FaultKind::BadSum:
        a.back() = static_cast<uint8_t>(a.back() + 1);
        break;
    case FaultKind::Truncated:
        // An 8-byte answer becomes 4 bytes. At least the start and length bytes remain, and the
        // length still names the whole frame, so a receiver waits for bytes that do not come.
        a.resize(std::max<size_t>(2, a.size() / 2));
        break;
    case FaultKind::WrongLength:
        // Changes the body by one byte and seals it again, so length and sum agree but do not suit
        // the request. The 8-byte answer to a read becomes 7; a bare head, as ping gets, grows by
        // one byte.
        a.pop_back();
        if (a.size() > 3)
            a.pop_back();
        else
            a.push_back(0);
        return Outgoing{sealFrame(std::move(a)), {}};
    case FaultKind::Error:
        // Only the reply says error: a write or function has already taken effect in the slave.
        return Outgoing{statusAnswer(a[0], a[2], static_cast<uint8_t>(f.value)), {}};
    case FaultKind::ClockMoved:
        break; // applied while the answer is built
    case FaultKind::Held:
        // Kept before sendAnswer would give it a PCU-style slave's form, so it is released as a
        // plain frame.
        heldAnswers_.push_back(std::move(a));
        return std::nullopt;
    }
    return Outgoing{std::move(a), {}};
}

void SimEngine::advance(Slave& s) {
    const auto now = std::chrono::steady_clock::now();
    const auto since = now - s.lastTick;
    // Moved on even when nothing runs below, so idle time is not saved up and run later in one go.
    s.lastTick = now;
    // A recording runs the slave's time sample by sample while it lasts.
    if (!s.recorder.sampling() && s.dynamics.busy(s.memory)) {
        long samples = samplesPerRequest_;
        if (samples <= 0) {
            // After a pause of 3 seconds a slave at 10000 samples per second runs 10000 samples,
            // not 30000.
            const double seconds = std::min(std::chrono::duration<double>(since).count(), 1.0);
            samples = static_cast<long>(seconds * s.spec.sampleRate);
        }
        s.dynamics.run(s.memory, samples);
    }
    // Needed even when no sample ran, because the request itself may have written a variable that
    // a state bit follows.
    syncAxisStates(s);
}

// Compares the bits with the state words and pushes just the words that differ, each once however
// many of its bits changed. With no change nothing is sent, so it can be called after each
// request.
void SimEngine::syncAxisStates(Slave& s) {
    std::vector<size_t> changed;
    for (const StateBitValue& b : s.dynamics.axisStateBits(s.memory)) {
        const auto word = static_cast<size_t>(b.bit / 16);
        const auto mask = static_cast<uint16_t>(1u << (b.bit % 16));
        const auto now = static_cast<uint16_t>(b.set ? s.states[word] | mask : s.states[word] & ~mask);
        if (now == s.states[word]) continue;
        s.states[word] = now;
        if (std::find(changed.begin(), changed.end(), word) == changed.end()) changed.push_back(word);
    }
    if (!changed.empty()) pushStateWords(s, changed);
}

void SimEngine::pushStateWords(Slave& s, const std::vector<size_t>& words) {
    Bytes b{StartPushG, 0, static_cast<uint8_t>(s.spec.number & SlaveMask), s.pushSeq};
    // The sequence number has seven bits, so 127 is followed by 0. The eighth bit is the mark for
    // lost pushes, see pushStateItems().
    s.pushSeq = static_cast<uint8_t>((s.pushSeq + 1) & 0x7F);
    for (size_t word : words) {
        b.push_back(static_cast<uint8_t>(word));
        put16Le(b, s.states[word]);
    }
    Bytes frame = sealFrame(std::move(b));
    broadcast(frame, s.spec.number, frame);
}

void SimEngine::broadcast(const Bytes& fullFrame, int slave, const Bytes& halfFrame) {
    bool anyHalf = false;
    for (PushSink* sink : sinks_) {
        if (sink->halfDuplex())
            anyHalf = true;
        else
            sink->deliver(fullFrame);
    }
    Slave* s = find(slave);
    // Stored once for the slave, not once per sink, so the first half-duplex request that is due
    // an answer takes it. A push for an unknown slave reaches full-duplex sinks only.
    if (anyHalf && s != nullptr) s->held.push_back(halfFrame);
}

Bytes SimEngine::pushValueReport(uint32_t mask, std::span<const uint32_t> values) {
    std::lock_guard lock(mutex_);
    Bytes b{StartValueReport, 0};
    putLe(b, mask & Addr24Mask, 3);
    size_t next = 0;
    // Values are matched to the set bits from the lowest up: mask 5 with the values 7 and 9 sends
    // 7 for bit 0 and 9 for bit 2. Bits without a value send 0.
    for (int bit = 0; bit < 24; ++bit)
        if ((mask >> bit & 1) != 0) put32Frame(b, next < values.size() ? values[next++] : 0);
    Bytes frame = sealFrame(std::move(b));
    // A report names no slave, so on half-duplex lines slave 0 holds it.
    broadcast(frame, 0, frame);
    return frame;
}

// The start byte decides where the slave number goes: 'G' and 'F' carry it once in the head, 'E'
// before each item, and 'D' packs it into one byte with the index. The words are sent as given,
// and the slave's own states are not changed.
Bytes SimEngine::pushStateItems(uint8_t startByte, int slave, std::span<const StateItem> items,
                                bool lostPushes) {
    std::lock_guard lock(mutex_);
    Bytes b{startByte, 0};
    Slave* s = find(slave);
    if (startByte == StartPushG || startByte == StartPushF)
        b.push_back(static_cast<uint8_t>(slave & SlaveMask));
    if (startByte == StartPushG) {
        const uint8_t seq = s != nullptr ? s->pushSeq : 0;
        if (s != nullptr) s->pushSeq = static_cast<uint8_t>((s->pushSeq + 1) & 0x7F);
        b.push_back(static_cast<uint8_t>(seq | (lostPushes ? 0x80 : 0)));
    }
    for (const auto& it : items) {
        if (startByte == StartPushE) b.push_back(static_cast<uint8_t>(it.slave));
        if (startByte == StartPushD)
            b.push_back(static_cast<uint8_t>((it.slave & PushDSlaveMask) | it.index << PushDIndexShift));
        else
            b.push_back(it.index);
        put16Le(b, it.word);
    }
    Bytes frame = sealFrame(std::move(b));
    broadcast(frame, slave, frame);
    return frame;
}

Bytes SimEngine::pushStates(int slave) {
    std::vector<StateItem> items;
    {
        std::lock_guard lock(mutex_);
        const Slave* s = find(slave);
        if (s == nullptr) return {};
        for (size_t k = 0; k < s->states.size(); ++k)
            items.push_back({slave, static_cast<uint8_t>(k), s->states[k]});
    }
    return pushStateItems(StartPushG, slave, items);
}

Bytes SimEngine::pushMessage(int slave, int message, std::span<const uint32_t> params) {
    std::lock_guard lock(mutex_);
    Slave* s = find(slave);
    if (s == nullptr) return {};
    // Message numbers go out one higher, low byte first: message 299 is sent as 300, bytes 2C 01.
    const unsigned code = static_cast<unsigned>(message) + 1;
    auto head = [&] {
        Bytes b;
        b.reserve(6 + 4 * params.size() + 1);
        b.push_back(StartMessage);
        b.push_back(0);
        b.push_back(static_cast<uint8_t>(slave));
        b.push_back(static_cast<uint8_t>(code));
        b.push_back(static_cast<uint8_t>(code >> 8));
        return b;
    };
    // Half-duplex lines get only the head with the code; the full form adds a sequence byte and up
    // to eight parameters, and further ones are dropped. The return value is the full form in
    // either case.
    Bytes shortForm = head();
    Bytes full = head();
    full.push_back(s->messageSeq++);
    for (size_t i = 0; i < params.size() && i < 8; ++i)
        put32Frame(full, params[i]);
    Bytes frame = sealFrame(std::move(full));
    broadcast(frame, slave, sealFrame(std::move(shortForm)));
    return frame;
}

Bytes SimEngine::pushPrintl(std::string_view text) {
    std::lock_guard lock(mutex_);
    Bytes b{StartPrintl, 0};
    // Longer text is cut off, not split over several frames.
    b.insert(b.end(), text.begin(),
             text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), MaxPrintlTextBytes)));
    Bytes frame = sealFrame(std::move(b));
    broadcast(frame, 0, frame);
    return frame;
}

// ---- the command-line peer ----------------------------------------------------------------

namespace {

// The pointer leads into the slave's specification. Null means that the slave has no such
// variable, and peerIs() then matches no address.
const SimVariable* peerVariable(const SlaveSpec& spec, std::string_view name) {
    for (const auto& v : spec.variables)
        if (v.name == name) return &v;
    return nullptr;
}

bool peerIs(const SimVariable* v, uint32_t address) {
    return v != nullptr && (v->address & Addr28Mask) == (address & Addr28Mask);
}

} // namespace

void SimEngine::setPromptPeer(int slave, const PromptPeer& peer) {
    std::lock_guard lock(mutex_);
    if (Slave* s = find(slave)) {
        s->peer = peer;
        // Chunks of the earlier peer's answer are dropped, while the lines taken so far are kept.
        s->peerChunks.clear();
    }
}

std::vector<std::string> SimEngine::promptLines(int slave) const {
    std::lock_guard lock(mutex_);
    const Slave* s = find(slave);
    return s != nullptr ? s->peerLines : std::vector<std::string>{};
}

void SimEngine::promptPeerSetState(Slave& s, bool on) {
    const int bit = s.peer->ansflBit;
    const auto word = static_cast<size_t>(bit / 16);
    // The sign must be tested on the bit itself, as -1 / 16 is 0 and would pass for word 0.
    if (bit < 0 || word >= s.states.size()) return;
    const auto mask = static_cast<uint16_t>(1u << (bit % 16));
    s.states[word] = static_cast<uint16_t>(on ? s.states[word] | mask : s.states[word] & ~mask);
    // Pushed even when the bit already had this value, so each call is seen by the PC.
    pushStateWords(s, {word});
}

// Puts the next chunk into the slave's variables and sets the state last, so a PC woken by the
// push finds buffer, size and end flag in place. With no chunk left it does nothing and the state
// stays off.
void SimEngine::promptPeerNextChunk(Slave& s) {
    const SimVariable* size = peerVariable(s.spec, "A1_ans_size");
    const SimVariable* buf = peerVariable(s.spec, "A1_ans_buf");
    const SimVariable* last = peerVariable(s.spec, "A1_ans_fl");
    if (s.peerChunks.empty() || size == nullptr || buf == nullptr || last == nullptr) return;
    const std::string chunk = s.peerChunks.front();
    s.peerChunks.pop_front();
    const uint32_t stride = static_cast<uint32_t>(s.memory.strideAt(buf->address & Addr28Mask));
    // Writes the whole buffer, so what a longer chunk left behind is overwritten with zeros.
    // Characters are packed low byte first: "abcd" becomes 0x64636261.
    for (uint32_t k = 0; k < buf->arrayLength; ++k) {
        uint32_t w = 0;
        for (uint32_t b = 0; b < 4; ++b)
            if (4 * k + b < chunk.size()) w |= uint32_t{static_cast<uint8_t>(chunk[4 * k + b])} << (8 * b);
        s.memory.write32((buf->address & Addr28Mask) + k * stride, w);
    }
    const uint32_t announced = s.peer->oversize ? 4 * buf->arrayLength : static_cast<uint32_t>(chunk.size());
    s.memory.write32(size->address & Addr28Mask, announced);
    // The current chunk is already off the queue, so an empty queue means that it is the last one.
    s.memory.write32(last->address & Addr28Mask, s.peerChunks.empty() ? 1 : 0);
    promptPeerSetState(s, true);
}

void SimEngine::promptPeerWrite(Slave& s, uint32_t address, uint32_t value) {
    const SlaveSpec& spec = s.spec;
    if (peerIs(peerVariable(spec, "A1_send_fl"), address) && value == 1) {
        const SimVariable* size = peerVariable(spec, "A1_send_size");
        const SimVariable* buf = peerVariable(spec, "A1_send_buf");
        const SimVariable* ans = peerVariable(spec, "A1_ans_buf");
        if (size == nullptr || buf == nullptr || ans == nullptr) return;
        // The size comes from the PC, so it is limited to what the buffer holds, four characters
        // per element.
        const uint32_t n =
            std::min<uint32_t>(s.memory.read32(size->address & Addr28Mask), 4 * buf->arrayLength);
        const uint32_t stride = static_cast<uint32_t>(s.memory.strideAt(buf->address & Addr28Mask));
        std::string line;
        for (uint32_t i = 0; i < n; ++i) {
            // The reverse of the packing in promptPeerNextChunk(): character 5 is in element 1,
            // shifted down by 8.
            const uint32_t w = s.memory.read32((buf->address & Addr28Mask) + (i / 4) * stride);
            line.push_back(static_cast<char>(w >> (8 * (i % 4))));
        }
        s.peerLines.push_back(line);
        if (line.find('?') == std::string::npos || s.peer->silent) return;
        // Chunks leave room for a terminating zero in the buffer.
        const size_t room = ans->arrayLength > 1 ? 4 * (ans->arrayLength - 1) : 1;
        s.peerChunks.clear();
        for (size_t at = 0; at < s.peer->answer.size(); at += room)
            s.peerChunks.push_back(s.peer->answer.substr(at, room));
        // An empty answer still needs one chunk, or the PC would never see the end flag.
        if (s.peerChunks.empty()) s.peerChunks.push_back("");
        promptPeerNextChunk(s);
        return;
    }
    if (peerIs(peerVariable(spec, "A1_ans_fl"), address) && value == 0) {
        // The state goes off before the next chunk turns it on again, so the PC gets two pushes
        // and can tell the new chunk from the one it took.
        promptPeerSetState(s, false);
        promptPeerNextChunk(s);
    }
}

} // namespace sim
