/*
 * Simulates a line of EtherCAT slaves, each with register memory, an EEPROM and two 1024-byte
 * rings that carry controller messages. A frame given to process visits the slaves that are
 * present in order, and its datagrams read or write their memory. Hooks around those accesses act
 * out the registers: clocks, EEPROM commands and the receive pointer, which starts firmwareRx and
 * through it the engine. Answers, engine pushes and stream messages go to a slave's transmit ring,
 * and reads by the master free room there. One mutex guards the chain; pushes have their own and
 * wait in a list until the next process call.
 */
#include "tools/simctl/ecat_chain.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {
constexpr uint16_t RegStation = 0x0010;
constexpr uint16_t RegLoopControl = 0x0101;
constexpr uint16_t RegAlControl = 0x0120;
constexpr uint16_t RegEepromControl = 0x0502;
constexpr uint16_t RegEepromAddress = 0x0504;
constexpr uint16_t RegEepromData = 0x0508;
constexpr uint16_t RegSm7Activate = 0x083E;
constexpr uint16_t RegPortTimes = 0x0900;
constexpr uint16_t RegSystemTime = 0x0910;
constexpr uint16_t RegReceiveTime = 0x0918;
constexpr uint16_t RegTimeOffset = 0x0920;
constexpr uint16_t RegCounter = 0x1770;
constexpr uint16_t RegInfo = 0x1700;
constexpr uint16_t RegTxPointer = 0x17E0;
constexpr uint16_t RegRxPointer = 0x17F0;
constexpr uint16_t TxRing = 0x1800;
constexpr uint16_t RxRing = 0x1C00;
// Both rings are 1024 bytes long and start at a multiple of 1024, so masking a sum or a difference
// with this wraps it within a ring.
constexpr uint16_t RingMask = 0x3FF;
constexpr uint8_t LoopClosed = 0x0C;
constexpr uint8_t AlReset = 0x72;
constexpr uint8_t AlLatch = 0x78;
// Chain time moves by this step at each process call and does not follow the wall clock. Register
// times therefore depend on how many frames were sent, not on how fast.
constexpr int64_t FrameSpacingNs = 100'000;
constexpr uint16_t ChainStatusRunning = 0x8000;

// EtherCAT's command numbers. A command not listed here passes a slave without being served or
// counted.
enum : uint8_t { Aprd = 1, Apwr = 2, Fprd = 4, Fpwr = 5, Brd = 7, Bwr = 8, Brw = 9, Frmw = 14 };

uint16_t rd16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void wr16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t rd32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
// Stores the low n bytes, lowest first. With n = 4 a 64-bit time is cut to its low 32 bits, so
// such a register wraps about every 4.29 s when it counts nanoseconds.
void wrN(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// True only if the access takes in the byte at reg itself. A write that starts one byte into a
// register does not set off its action.
bool covers(uint16_t ado, size_t n, uint16_t reg) {
    return reg >= ado && reg < ado + n;
}
} // namespace

// One slave's memory and the firmware state behind it, guarded by the chain's mutex_. The ring
// positions are offsets from 0 to 0x3FF, not memory addresses.
struct EcatChain::Slave {
    int position = 0;
    std::array<uint8_t, EcatMemBytes> mem{};
    std::array<uint8_t, EcatEepromSize> eeprom{};
    // How far the firmware has read the receive ring; the master's write position comes from
    // RegRxPointer.
    uint16_t rxRead = 0;
    uint16_t txWrite = 0;
    // How far the master is known to have read the transmit ring. The bytes from here up to
    // txWrite are unread.
    uint16_t masterRead = 0;
    // Bytes taken from the receive ring that do not yet make a whole request; they stay here
    // between frames.
    Bytes request;
    // Bytes that found no room in the transmit ring, in sending order. flushBacklog moves them on
    // as the master reads.
    std::deque<uint8_t> backlog;
    bool echo = false;
    bool removed = false;
    // A datagram that starts at exactly this address is not served; -1 matches no address.
    int refuseAdo = -1;
    // Delay from this slave to the next one present, in nanoseconds.
    uint32_t hopNs = 0;
    int64_t offsetNs = 0;
    std::string first;
    std::string second;
    uint16_t status = 0x8000;
    AnswerFault fault = AnswerFault::None;
    // Answers still to be spoiled; a negative count never runs out.
    int faultCount = 0;
    std::optional<std::chrono::steady_clock::time_point> removeAt;
    // Set only by scheduleRemoval, and looked at once removeAt has been carried out.
    std::optional<std::chrono::steady_clock::time_point> returnAt;
    // streamTx: the rate, its clock and when it started; what it wrote.
    uint32_t streamRate = 0;
    std::function<int64_t()> streamClock;
    int64_t streamStartUs = 0;
    uint64_t streamBytes = 0;
    uint32_t streamCount = 0;
    uint64_t streamOverwritten = 0;

    int64_t local(int64_t t) const { return t + offsetNs; }
};

// The header takes the low byte of count and the eight parameters take all of it, so a reader can
// tell a skipped message, or one pieced together from two, by numbers that do not fit.
Bytes ecatStreamMessage(int slave, uint32_t count) {
    constexpr int Parameters = 8;
    Bytes b{StartMessage, 0, static_cast<uint8_t>(slave & SlaveMask), 1, 0, static_cast<uint8_t>(count)};
    for (int i = 0; i < Parameters; ++i)
        put32Frame(b, count);
    return sealFrame(std::move(b));
}

EcatChain::EcatChain(SimEngine* engine, int slaves) : engine_(engine) {
    slaves = std::clamp(slaves, 0, MaxSlaves);
    for (int i = 0; i < slaves; ++i) {
        auto s = std::make_unique<Slave>();
        s->position = i;
        s->eeprom.fill(0xFF);
        // Each slave's clock starts elsewhere: slave 0 is 7,777,777 ns ahead of chain time and
        // slave 1 is 15,555,554 ns. A master has to work out the offsets before the clocks agree.
        s->offsetNs = 7'777'777LL * (i + 1);
        s->hopNs = 400;
        if (engine_ == nullptr) {
            s->first = "AXIS" + std::to_string(i);
            s->second = "KESTRA";
        } else {
            // The controller program writes its slave's name as 16-bit
            // words; a position without one is not running.
            const std::string name = engine_->slaveName(i);
            std::string swapped(24, '\0');
            // Swaps the two bytes of each word, so "ABCD" is stored as "BADC". The length of 24 is
            // even, so k ^ 1 stays in range, and the cut at 12 splits no word.
            for (size_t k = 0; k < name.size() && k < swapped.size(); ++k)
                swapped[k ^ 1] = name[k];
            s->first = swapped.substr(0, 12);
            s->second = swapped.substr(12);
            s->status = name.empty() ? 0 : ChainStatusRunning;
        }
        writeInfo(*s);
        slaves_.push_back(std::move(s));
    }
    // Attached last, when the slaves exist. The engine keeps a plain pointer to the chain, so it
    // must outlive it: the destructor calls detach.
    if (engine_ != nullptr) engine_->attach(this);
}

EcatChain::~EcatChain() {
    if (engine_ != nullptr) engine_->detach(this);
}

int EcatChain::slaves() const {
    std::lock_guard g(mutex_);
    return static_cast<int>(slaves_.size());
}

std::optional<Bytes> EcatChain::process(std::span<const uint8_t> frame) {
    std::lock_guard g(mutex_);
    // These steps come before the frame is checked, so a frame that gets no answer still moves
    // chain time on and lets pushes and stream messages into the rings.
    applySchedule();
    takePushes();
    for (auto& s : slaves_)
        if (s->streamRate != 0 && !s->removed) writeStream(*s);
    timeNs_ += FrameSpacingNs;
    // 14 bytes of Ethernet header with EtherType 0x88A4, then the 2-byte EtherCAT header. A frame
    // with anything else in that place gets no answer.
    if (frame.size() < 16 || frame[12] != 0x88 || frame[13] != 0xA4) return std::nullopt;
    std::vector<int> active;
    // Removed slaves leave no gap: the ones behind them move up for position addressing. The
    // entries stay chain positions, which is what breakAfter_ is compared with.
    for (const auto& s : slaves_)
        if (!s->removed) active.push_back(s->position);
    if (active.empty()) return std::nullopt;
    // The frame turns back at the first slave whose port 1 is closed, or at
    // the last one; a break before that point loses it.
    size_t turn = active.size() - 1;
    for (size_t i = 0; i < active.size(); ++i)
        if (slaves_[static_cast<size_t>(active[i])]->mem[RegLoopControl] == LoopClosed) {
            turn = i;
            break;
        }
    bool lost = false;
    // The slaves before the break still serve the frame and keep what it wrote; only the answer is
    // lost. If no present slave lies before the break, nothing is served at all.
    if (breakAfter_ >= 0 && active[turn] > breakAfter_) {
        lost = true;
        while (turn > 0 && active[turn] > breakAfter_)
            --turn;
        if (active[turn] > breakAfter_) return std::nullopt;
    }
    // Times out and back along the line. With three slaves and hops of 400 ns the arrivals are t,
    // t+400 and t+800, and the frame comes back past them at t+1600, t+1200 and t+800.
    std::vector<int64_t> arrival(turn + 1);
    arrival[0] = timeNs_;
    for (size_t i = 1; i <= turn; ++i)
        arrival[i] = arrival[i - 1] + slaves_[static_cast<size_t>(active[i - 1])]->hopNs;
    std::vector<uint8_t> f(frame.begin(), frame.end());
    for (size_t i = 0; i <= turn; ++i) {
        const int64_t back = arrival[turn] + (arrival[turn] - arrival[i]);
        processSlave(*slaves_[static_cast<size_t>(active[i])], static_cast<int>(i), f, arrival[i], back);
    }
    if (lost) return std::nullopt;
    // A dropped frame is lost on its way back, so its writes and its ring reads have already taken
    // effect.
    if (dropCount_ > 0) {
        --dropCount_;
        return std::nullopt;
    }
    // Sets the locally administered bit in the source MAC address, by which a master can tell a
    // returned frame from one it sent.
    f[6] = static_cast<uint8_t>(f[6] | 0x02);
    return f;
}

// Walks the datagrams for one slave: 10 bytes of header, n of data and 2 of working counter. It
// stops at a datagram without the "more follow" bit 0x8000, or at one that would run past the
// length in the EtherCAT header.
void EcatChain::processSlave(Slave& s, int, std::vector<uint8_t>& f, int64_t arrival, int64_t returnArrival) {
    const size_t area = rd16(&f[14]) & 0x7FF;
    const size_t end = std::min(f.size(), 16 + area);
    size_t at = 16;
    std::optional<uint16_t> readEnd;
    while (at + 12 <= end) {
        const uint16_t lenField = rd16(&f[at + 6]);
        const size_t n = lenField & 0x7FF;
        if (at + 12 + n > end) break;
        serveDatagram(s, &f[at], n, {arrival, returnArrival}, readEnd);
        at += 12 + n;
        if ((lenField & 0x8000) == 0) break;
    }
    if (readEnd) {
        // The firmware sees the transmit ring read once the frame has gone
        // through: the end of the frame's last read is how far the master
        // has read, and only forward over written bytes (a read asked again
        // gives no room back over unread bytes).
        if (((*readEnd - s.masterRead) & RingMask) <= ((s.txWrite - s.masterRead) & RingMask))
            s.masterRead = *readEnd;
        flushBacklog(s);
    }
}

// One datagram in a frame that passes a slave: its header, n data bytes and
// the working counter after them.
struct EcatChain::Datagram {
    uint8_t* head;
    size_t n;
    uint8_t command() const { return head[0]; }
    uint16_t adp() const { return rd16(head + 2); }
    uint16_t ado() const { return rd16(head + 4); }
    uint8_t* data() const { return head + 10; }
    void count(int k) const { wr16(head + 10 + n, static_cast<uint16_t>(rd16(head + 10 + n) + k)); }
};

void EcatChain::serveDatagram(Slave& s, uint8_t* d, size_t n, Passage when,
                              std::optional<uint16_t>& readEnd) {
    const Datagram g{d, n};
    const uint8_t cmd = g.command();
    const uint16_t adp = g.adp();
    // Taken before any write, so a datagram that sets the station address is still matched against
    // the old one.
    const uint16_t station = rd16(&s.mem[RegStation]);
    // Position and broadcast addressing: every slave counts the position
    // field up, whether it served the datagram or not.
    if (cmd == Aprd || cmd == Apwr || cmd == Brd || cmd == Bwr || cmd == Brw)
        wr16(d + 2, static_cast<uint16_t>(adp + 1));
    // Placed after the position count: the slaves behind must see the right position even when
    // this one refuses. The working counter stays as it was.
    if (s.refuseAdo == g.ado()) return;
    // For position addressing the slave that receives 0 is meant. A master that sends 0xFFFE
    // reaches the third slave, as the first two count it up to 0xFFFF and then 0.
    const bool addressed = (cmd == Aprd || cmd == Apwr) ? adp == 0 : adp == station;
    switch (cmd) {
    case Aprd:
    case Fprd:
        if (addressed) readDatagram(s, g, false, when, readEnd);
        break;
    case Apwr:
    case Fpwr:
        if (addressed) writeDatagram(s, g, g.data(), 1, when);
        break;
    case Brd:
        readDatagram(s, g, true, when, readEnd);
        break;
    case Bwr:
        writeDatagram(s, g, g.data(), 1, when);
        break;
    case Brw: {
        // The slave stores the bytes as they came in and ORs its own into
        // what goes on, as a broadcast read does.
        const std::vector<uint8_t> incoming(g.data(), g.data() + n);
        readDatagram(s, g, true, when, readEnd);
        // The weight of 2 and the read's 1 make 3 for each slave that serves a read-write.
        writeDatagram(s, g, incoming.data(), 2, when);
        break;
    }
    case Frmw:
        // The addressed slave puts its bytes in and the slaves behind it store them. Slaves before
        // it store what the master sent, so for handing out a clock the source has to come first.
        addressed ? readDatagram(s, g, false, when, readEnd) : writeDatagram(s, g, g.data(), 1, when);
        break;
    default:
        break;
    }
}

// The slave's bytes into the datagram, or ORed into what the slaves before
// it put there (merge).
void EcatChain::readDatagram(Slave& s, const Datagram& g, bool merge, Passage when,
                             std::optional<uint16_t>& readEnd) {
    const uint16_t ado = g.ado();
    // Runs before the copy, so that the system time in the datagram is that of this frame's
    // arrival.
    readHook(s, ado, g.n, when.arrival);
    uint8_t* data = g.data();
    for (size_t k = 0; k < g.n; ++k) {
        const uint8_t mine = ado + k < EcatMemBytes ? s.mem[ado + k] : 0;
        data[k] = merge ? static_cast<uint8_t>(data[k] | mine) : mine;
    }
    // Where the read ended, as a ring offset: 16 bytes from 0x1BF0 end at 0x400, which wraps to 0.
    // A later read in the frame replaces this value.
    if (ado >= TxRing && ado < RxRing) readEnd = static_cast<uint16_t>((ado - TxRing + g.n) & RingMask);
    g.count(1);
}

// All bytes are in memory before writeHook runs, so one datagram can carry a command together with
// its address and data. Bytes past the end of memory are dropped.
void EcatChain::writeDatagram(Slave& s, const Datagram& g, const uint8_t* bytes, int weight, Passage when) {
    const uint16_t ado = g.ado();
    for (size_t k = 0; k < g.n && ado + k < EcatMemBytes; ++k)
        s.mem[ado + k] = bytes[k];
    g.count(weight);
    writeHook(s, ado, g.n, when.arrival, when.returnArrival);
}

void EcatChain::readHook(Slave& s, uint16_t ado, size_t n, int64_t arrival) {
    if (covers(ado, n, RegSystemTime)) {
        int64_t offset = 0;
        std::memcpy(&offset, &s.mem[RegTimeOffset], 8);
        // The register shows the local clock plus the offset the master wrote, worked out anew for
        // a read that covers its first byte.
        wrN(&s.mem[RegSystemTime], static_cast<uint64_t>(s.local(arrival) + offset), 8);
    }
}

// Acts on the registers a write has just changed. The checks follow one another, so one long write
// can set off several actions.
void EcatChain::writeHook(Slave& s, uint16_t ado, size_t n, int64_t arrival, int64_t returnArrival) {
    if (covers(ado, n, RegAlControl)) {
        if (s.mem[RegAlControl] == AlReset) {
            resetRings(s);
            writeInfo(s);
        } else if (s.mem[RegAlControl] == AlLatch) {
            // Latches the slave's local time in microseconds, low 32 bits, at the arrival of the
            // frame.
            wrN(&s.mem[RegCounter], static_cast<uint64_t>(s.local(arrival) / 1000), 4);
        }
    }
    // An EEPROM read: the address counts 16-bit words, so address 8 loads bytes 16 to 23. Bytes
    // past the end read as 0xFF. The command byte is cleared at once, so the master never finds
    // the EEPROM busy.
    if (covers(ado, n, RegEepromControl + 1) && s.mem[RegEepromControl + 1] == 1) {
        const size_t at = static_cast<size_t>(rd32(&s.mem[RegEepromAddress])) * 2;
        for (size_t k = 0; k < 8; ++k)
            s.mem[RegEepromData + k] = at + k < s.eeprom.size() ? s.eeprom[at + k] : 0xFF;
        s.mem[RegEepromControl + 1] = 0;
    } else if (covers(ado, n, RegEepromControl) && rd16(&s.mem[RegEepromControl]) == 0x0201) {
        const size_t at = static_cast<size_t>(rd32(&s.mem[RegEepromAddress])) * 2;
        for (size_t k = 0; k < 2; ++k)
            if (at + k < s.eeprom.size()) s.eeprom[at + k] = s.mem[RegEepromData + k];
        wr16(&s.mem[RegEepromControl], 0);
    }
    // Any write here latches the times, over whatever was written. The slave's clock offset
    // cancels out in the difference of the two port times, which leaves the round trip behind this
    // slave.
    if (covers(ado, n, RegPortTimes)) {
        wrN(&s.mem[RegPortTimes], static_cast<uint64_t>(s.local(arrival)), 4);
        wrN(&s.mem[RegPortTimes + 4], static_cast<uint64_t>(s.local(returnArrival)), 4);
        wrN(&s.mem[RegReceiveTime], static_cast<uint64_t>(s.local(arrival)), 8);
    }
    // Moving the pointer hands the bytes to the firmware, so the master must write the ring data
    // before or along with it. While bit 0 of RegSm7Activate is off, the bytes wait for a later
    // pointer write.
    if (covers(ado, n, RegRxPointer) && (s.mem[RegSm7Activate] & 1) != 0) firmwareRx(s);
}

void EcatChain::firmwareRx(Slave& s) {
    // A pointer given as an address or as an offset gives the same result: 0x1C10 and 0x0010 both
    // mean offset 0x10. Equal positions mean empty, so 1024 new bytes at once would look like
    // none.
    const auto pointer = static_cast<uint16_t>((rd16(&s.mem[RegRxPointer]) - RxRing) & RingMask);
    Bytes echo;
    while (s.rxRead != pointer) {
        const uint8_t b = s.mem[RxRing + s.rxRead];
        s.rxRead = static_cast<uint16_t>((s.rxRead + 1) & RingMask);
        (s.echo ? echo : s.request).push_back(b);
    }
    // Echo sends the bytes back as they came, without looking for requests. A request begun before
    // echo was switched on stays in s.request and goes on after it.
    if (s.echo) {
        writeTx(s, echo);
        return;
    }
    for (;;) {
        size_t len = 0;
        const Scan scan = scanRequest(s.request, len);
        if (scan == Scan::NeedMore) break;
        if (scan == Scan::Invalid) {
            // Drops a single byte and scans again, so a good request behind stray bytes is still
            // found.
            s.request.erase(s.request.begin());
            continue;
        }
        const Bytes request(s.request.begin(), s.request.begin() + static_cast<std::ptrdiff_t>(len));
        s.request.erase(s.request.begin(), s.request.begin() + static_cast<std::ptrdiff_t>(len));
        // The request has already been taken out of the buffer, so one for another slave, or on a
        // chain without an engine, is used up without an answer.
        if (engine_ == nullptr || (request[2] & SlaveMask) != s.position) continue;
        if (auto out = engine_->handleRequest(request, false)) {
            corrupt(s, out->bytes);
            writeTx(s, out->bytes);
        }
    }
}

// Goes through the backlog even when the ring has room, so new bytes cannot overtake older ones
// that wait.
void EcatChain::writeTx(Slave& s, std::span<const uint8_t> bytes) {
    s.backlog.insert(s.backlog.end(), bytes.begin(), bytes.end());
    flushBacklog(s);
}

void EcatChain::flushBacklog(Slave& s) {
    // One byte stays free, since a full ring would otherwise look empty. With txWrite 10 and
    // masterRead 1000 there are 34 bytes unread and room for 989.
    const size_t room = RingMask - ((s.txWrite - s.masterRead) & RingMask);
    const size_t n = std::min(room, s.backlog.size());
    for (size_t k = 0; k < n; ++k) {
        s.mem[TxRing + s.txWrite] = s.backlog.front();
        s.backlog.pop_front();
        s.txWrite = static_cast<uint16_t>((s.txWrite + 1) & RingMask);
    }
    wr16(&s.mem[RegTxPointer], s.txWrite);
}

// The stream's messages due by its clock, whole. Behind answers that wait
// for room they wait too, so neither is cut into the other.
void EcatChain::writeStream(Slave& s) {
    const int64_t elapsedUs = s.streamClock() - s.streamStartUs;
    // Bytes owed since the start: 2,500 us at 100,000 bytes per second make 250. A message goes
    // out only when it fits whole into that sum; a clock that runs backwards owes nothing.
    const auto due = static_cast<uint64_t>(std::max<int64_t>(elapsedUs, 0)) * s.streamRate / 1'000'000;
    for (;;) {
        const Bytes m = ecatStreamMessage(s.position, s.streamCount);
        if (s.streamBytes + m.size() > due) break;
        ++s.streamCount;
        s.streamBytes += m.size();
        // streamBytes has counted the message already, so one that waits in the backlog is not
        // made again.
        if (!s.backlog.empty()) {
            writeTx(s, m);
            continue;
        }
        for (const uint8_t b : m) {
            // Unlike writeTx, the stream does not wait for the master. On a full ring masterRead
            // moves on by one to make room, and the byte lost is counted.
            if (((s.txWrite - s.masterRead) & RingMask) == RingMask) {
                // The oldest unread byte is written over.
                ++s.streamOverwritten;
                s.masterRead = static_cast<uint16_t>((s.masterRead + 1) & RingMask);
            }
            s.mem[TxRing + s.txWrite] = b;
            s.txWrite = static_cast<uint16_t>((s.txWrite + 1) & RingMask);
        }
        wr16(&s.mem[RegTxPointer], s.txWrite);
    }
}

// Empties both rings and drops unsent answers and half a request. The stream's counters go on.
void EcatChain::resetRings(Slave& s) {
    s.txWrite = s.rxRead = s.masterRead = 0;
    s.backlog.clear();
    s.request.clear();
    wr16(&s.mem[RegTxPointer], 0);
}

void EcatChain::writeInfo(Slave& s) {
    // Two names of 12 bytes and a status word. Clearing first pads short names with zeros; longer
    // ones are cut.
    std::memset(&s.mem[RegInfo], 0, 26);
    std::memcpy(&s.mem[RegInfo], s.first.data(), std::min<size_t>(12, s.first.size()));
    std::memcpy(&s.mem[RegInfo + 12], s.second.data(), std::min<size_t>(12, s.second.size()));
    wr16(&s.mem[RegInfo + 24], s.status);
}

void EcatChain::takePushes() {
    std::vector<Bytes> pushes;
    {
        // Held only for the swap, so that deliver is not kept waiting while the frames are sorted
        // into rings.
        std::lock_guard p(pushMutex_);
        pushes.swap(pushes_);
    }
    for (const Bytes& f : pushes) {
        if (f.size() < 3) continue;
        // Value reports and print messages are not sorted by their third byte and go to slave 0.
        // Frames for a slave that is removed or does not exist are dropped.
        const size_t slave = f[0] == StartValueReport || f[0] == StartPrintl ? 0 : (f[2] & SlaveMask);
        if (slave < slaves_.size() && !slaves_[slave]->removed) writeTx(*slaves_[slave], f);
    }
}

// Takes only pushMutex_, so it does not wait for a process call that holds mutex_. The frame
// reaches a ring at the next process call.
void EcatChain::deliver(const Bytes& frame) {
    std::lock_guard p(pushMutex_);
    pushes_.push_back(frame);
}

void EcatChain::setHopDelay(int slave, uint32_t ns) {
    std::lock_guard g(mutex_);
    if (slave >= 0 && static_cast<size_t>(slave) < slaves_.size())
        slaves_[static_cast<size_t>(slave)]->hopNs = ns;
}

// Breaks the line behind this slave position; a negative number mends it.
void EcatChain::setCableBreakAfter(int slave) {
    std::lock_guard g(mutex_);
    breakAfter_ = slave;
}

// Memory, rings and EEPROM are kept, so a slave that returns goes on where it was and is not
// reset.
void EcatChain::setRemoved(int slave, bool removed) {
    std::lock_guard g(mutex_);
    if (slave >= 0 && static_cast<size_t>(slave) < slaves_.size())
        slaves_[static_cast<size_t>(slave)]->removed = removed;
}

void EcatChain::setEcho(int slave, bool on) {
    std::lock_guard g(mutex_);
    if (slave >= 0 && static_cast<size_t>(slave) < slaves_.size())
        slaves_[static_cast<size_t>(slave)]->echo = on;
}

void EcatChain::dropFrames(int count) {
    std::lock_guard g(mutex_);
    dropCount_ = count;
}

void EcatChain::refuse(int slave, int ado) {
    std::lock_guard g(mutex_);
    if (slave >= 0 && static_cast<size_t>(slave) < slaves_.size())
        slaves_[static_cast<size_t>(slave)]->refuseAdo = ado;
}

void EcatChain::setInfo(int slave, const std::string& first, const std::string& second, uint16_t status) {
    std::lock_guard g(mutex_);
    if (slave < 0 || static_cast<size_t>(slave) >= slaves_.size()) return;
    Slave& s = *slaves_[static_cast<size_t>(slave)];
    s.first = first;
    s.second = second;
    s.status = status;
    writeInfo(s);
}

void EcatChain::setStatusWord(int slave, uint16_t status) {
    std::lock_guard g(mutex_);
    if (slave < 0 || static_cast<size_t>(slave) >= slaves_.size()) return;
    Slave& s = *slaves_[static_cast<size_t>(slave)];
    s.status = status;
    writeInfo(s);
}

void EcatChain::corruptAnswers(int slave, AnswerFault fault, int count) {
    std::lock_guard g(mutex_);
    if (slave < 0 || static_cast<size_t>(slave) >= slaves_.size()) return;
    Slave& s = *slaves_[static_cast<size_t>(slave)];
    s.fault = fault;
    s.faultCount = count;
}

// Spoils only the engine's answers to requests; echoes, pushes and stream messages are left as
// they are.
void EcatChain::corrupt(Slave& s, Bytes& answer) {
    if (s.fault == AnswerFault::None || s.faultCount == 0 || answer.size() < 4) return;
    // Counted before the length check, so an answer left unchanged there uses up one of the count
    // too.
    if (s.faultCount > 0) --s.faultCount;
    // The length byte is also the index of the sum, which covers the bytes before it.
    const size_t l = answer[1];
    if (l + 1 > answer.size() || l < 3) return;
    if (s.fault == AnswerFault::BadSum) {
        answer[l] = static_cast<uint8_t>(answer[l] ^ 0x5A);
        return;
    }
    // Another slave's number, with a sum that fits it.
    answer[2] = static_cast<uint8_t>((answer[2] & ~SlaveMask) | ((s.position + 1) & SlaveMask));
    uint8_t sum = 0;
    for (size_t k = 0; k < l; ++k)
        sum = static_cast<uint8_t>(sum + answer[k]);
    answer[l] = sum;
}

// The return is timed from the removal: after 100 ms and back 50 ms, the slave is gone at 100 and
// there again at 150. A negative back means it stays away. With after at 0 the removal takes
// effect before this returns.
void EcatChain::scheduleRemoval(int slave, std::chrono::milliseconds after, std::chrono::milliseconds back) {
    std::lock_guard g(mutex_);
    if (slave < 0 || static_cast<size_t>(slave) >= slaves_.size()) return;
    Slave& s = *slaves_[static_cast<size_t>(slave)];
    const auto now = std::chrono::steady_clock::now();
    s.removeAt = now + after;
    if (back.count() >= 0)
        s.returnAt = now + after + back;
    else
        s.returnAt.reset();
    applySchedule();
}

// Runs only from process and scheduleRemoval. If both times have passed by then, the slave is
// taken out and put back in one call, and no frame misses it.
void EcatChain::applySchedule() {
    const auto now = std::chrono::steady_clock::now();
    for (auto& s : slaves_) {
        if (s->removeAt && now >= *s->removeAt) {
            s->removed = true;
            s->removeAt.reset();
        }
        if (!s->removeAt && s->returnAt && now >= *s->returnAt) {
            s->removed = false;
            s->returnAt.reset();
        }
    }
}

void EcatChain::injectTx(int slave, std::span<const uint8_t> bytes) {
    std::lock_guard g(mutex_);
    if (slave >= 0 && static_cast<size_t>(slave) < slaves_.size())
        writeTx(*slaves_[static_cast<size_t>(slave)], bytes);
}

// A rate of 0 stops the stream. Without a clock of the caller's the steady clock is used; either
// one is called with mutex_ held.
void EcatChain::streamTx(int slave, uint32_t bytesPerSecond, std::function<int64_t()> nowUs) {
    if (!nowUs)
        nowUs = [] {
            return std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    std::lock_guard g(mutex_);
    if (slave < 0 || static_cast<size_t>(slave) >= slaves_.size()) return;
    Slave& s = *slaves_[static_cast<size_t>(slave)];
    s.streamRate = bytesPerSecond;
    s.streamStartUs = nowUs();
    s.streamClock = std::move(nowUs);
    // The bytes owed start again from zero with the new clock, while streamCount goes on, so
    // message numbers do not repeat.
    s.streamBytes = 0;
}

// The caller must hold mutex_, and for as long as it uses the pointer.
const EcatChain::Slave* EcatChain::slaveAt(int slave) const {
    return slave >= 0 && static_cast<size_t>(slave) < slaves_.size()
               ? slaves_[static_cast<size_t>(slave)].get()
               : nullptr;
}

uint32_t EcatChain::streamMessages(int slave) const {
    std::lock_guard g(mutex_);
    const Slave* s = slaveAt(slave);
    return s != nullptr ? s->streamCount : 0;
}

uint64_t EcatChain::streamOverwritten(int slave) const {
    std::lock_guard g(mutex_);
    const Slave* s = slaveAt(slave);
    return s != nullptr ? s->streamOverwritten : 0;
}

// Copies the memory as it stands, without the read hook, so the system time is the one last worked
// out for a datagram. A range that does not fit gives an empty result, not a shorter one.
std::vector<uint8_t> EcatChain::memory(int slave, uint16_t address, size_t n) const {
    std::lock_guard g(mutex_);
    if (slave < 0 || static_cast<size_t>(slave) >= slaves_.size() || address + n > EcatMemBytes) return {};
    const auto& m = slaves_[static_cast<size_t>(slave)]->mem;
    return {m.begin() + address, m.begin() + address + static_cast<std::ptrdiff_t>(n)};
}

std::vector<uint8_t> EcatChain::eeprom(int slave) const {
    std::lock_guard g(mutex_);
    if (slave < 0 || static_cast<size_t>(slave) >= slaves_.size()) return {};
    const auto& e = slaves_[static_cast<size_t>(slave)]->eeprom;
    return {e.begin(), e.end()};
}

// Writes from the start of the EEPROM and leaves the bytes behind the given ones as they were;
// what does not fit is dropped.
void EcatChain::setEeprom(int slave, std::span<const uint8_t> bytes) {
    std::lock_guard g(mutex_);
    if (slave < 0 || static_cast<size_t>(slave) >= slaves_.size()) return;
    auto& e = slaves_[static_cast<size_t>(slave)]->eeprom;
    std::copy_n(bytes.begin(), std::min(bytes.size(), e.size()), e.begin());
}

} // namespace sim
