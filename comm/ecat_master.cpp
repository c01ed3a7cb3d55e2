// The EtherCAT master's frames, capture binding, transfer primitives and the
// handling of returned frames by their index byte.
#include "comm/ecat_master.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "comm/ecat_internal.h"
#include "platform/sys/log.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"

using namespace ecat;

namespace {
constexpr const char* EcatMasterTag = "ethercat";
// A send that takes longer than this is only reported on the print function; its result stays as
// it was.
constexpr long SlowSendMs = 4000;

// The default for nowMs_. SendFrame also calls it directly to time a send, so a clock passed in by
// a test has no influence on the slow-send message.
int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

// A missing capture library does not make construction fail: it is logged, shown in a message box
// and printed, and the object stays usable, with its capture calls returning error codes. The
// clock and print defaults must be in place first, because the lines below already use both.
EtcMaster::EtcMaster(std::unique_ptr<EcatFrameIo> io, EcatPrintFn printFn, NowFn nowMs)
    : io_(std::move(io)), print_(std::move(printFn)), nowMs_(std::move(nowMs)) {
    if (!nowMs_) nowMs_ = steadyMs;
    if (!print_)
        print_ = [](const std::string& text, uint32_t) { logInfo(EcatMasterTag, "%s", text.c_str()); };
    if (!io_->libraryLoaded()) {
        const std::string text =
            "Fail to load DLL : " + io_->libraryName() + " (probably need to install wincap)";
        logError(EcatMasterTag, "%s %s", text.c_str(), io_->loadError().c_str());
        plat::userPrompt().messageBox(text, "Error", plat::MbOk | plat::MbTopmost);
        print(text, EcatRed);
    } else if (const std::string v = io_->libraryVersion(); !v.empty()) {
        print(v, EcatDarkBlue);
    }
    for (auto& p : present_)
        p.store(false);
    for (auto& d : delays_)
        d.store(0);
    clockFactors_.fill(20000.0);
    lastClear_.store(now());
    // Dated one default period back, so that period counts as already elapsed when the exchange
    // starts.
    lastScan_.store(now() - EcatScanPeriodMs);
    buildStatusScan();
}

// Neither wakes nor joins the exchange thread: whoever runs ExchangeCycle must have left it before
// the master is destroyed, as io_ goes away with it.
EtcMaster::~EtcMaster() {
    stop_.store(true);
    if (io_->isOpen()) io_->close();
}

void EtcMaster::print(const std::string& text, uint32_t rgb) const {
    print_(text, rgb);
}

// ---- capture -------------------------------------------------------------------------------

int EtcMaster::OpenAdapter(const EcatAdapter& adapter) {
    if (!io_->libraryLoaded()) return -1;
    // Closed before the name is checked, so a call with an empty adapter name also leaves the
    // master without an open adapter.
    if (io_->isOpen()) io_->close();
    if (adapter.name.empty()) {
        print("not delected device atapter", EcatRed);
        return 1;
    }
    return io_->open(adapter, print_);
}

void EtcMaster::CloseCapture() {
    if (io_->isOpen()) io_->close();
}

// The library is tested before the adapter, so a missing library is reported as -1 and never as
// the closed adapter's -2. Each failed call prints its line; adapterOpen() is the silent test.
int EtcMaster::CheckCapture() {
    if (!io_->libraryLoaded()) {
        print(format("No valid '%s'", io_->libraryName().c_str()), EcatRed);
        return -1;
    }
    if (!io_->isOpen()) {
        print("No valid network device", EcatRed);
        return -2;
    }
    return 0;
}

// Returns -100 when there is nothing to send through, with CheckCapture called just for its
// message. The value differs from the -1 of a failed send, so sendSingle does not print a capture
// error on top of it.
int EtcMaster::SendFrame(const uint8_t* frame, size_t length) {
    if (!io_->libraryLoaded() || !io_->isOpen()) {
        CheckCapture();
        return -100;
    }
    // The exchange thread handles the answer: woken now, it is awake when
    // the answer comes.
    if (!onExchangeThread()) hurry();
    const int64_t start = steadyMs();
    const int rc = io_->send({frame, length});
    const int64_t took = steadyMs() - start;
    if (took > SlowSendMs)
        print(format("execution of \"pcap_sendpacket\" take %ld msec", static_cast<long>(took)), EcatRed);
    return rc;
}

void EtcMaster::PrintCaptureError(const std::string& prefix) {
    print(prefix + io_->lastError(), EcatRed);
}

// ---- transfer primitives -----------------------------------------------------------------------

int EtcMaster::expectedFrames(int slaves, int n) {
    // Total bytes with overhead, divided by the room in a frame, plus one for the last, partly
    // filled frame. n must be below FrameFillLimit; spreadTransfer's cap keeps the divisor at
    // DatagramOverhead or more. The figure has to agree with the flush rule there, because
    // countReturnedFrame signals when exactly this many frames are back.
    return slaves * (n + static_cast<int>(DatagramOverhead)) / (static_cast<int>(FrameFillLimit) - n) + 1;
}

// Packs one datagram per slave of a..b-1 into as few frames as the fill limit allows. The range is
// clamped to 0..MaxSlaves, and an empty one returns 0 before the answer counters are touched. It
// takes no transfer lock itself; a caller that waits for the answers must hold it, since the
// counters are shared.
int EtcMaster::spreadTransfer(uint16_t ado, uint16_t n, int a, int b, uint8_t index, bool write) {
    a = std::max(a, 0);
    b = std::min(b, MaxSlaves);
    if (a >= b) return 0;
    // A slave's transfer buffer holds only EcatTransferBytes, so a longer write would read past
    // it. Reads may ask for more; takeWaitedAnswer then stores just the part that fits.
    if (write) n = std::min<uint16_t>(n, EcatTransferBytes);
    n = std::min<uint16_t>(n, FrameFillLimit - DatagramOverhead);
    // The counters are set before the first frame leaves: the exchange thread may count its answer
    // while later frames are still being built.
    wcSum_.store(0);
    answered_.store(0);
    expected_.store(expectedFrames(b - a, n));
    const char* prefix = write ? "SetBuf: " : "GetBuf: ";
    FrameBuilder frame;
    auto flush = [&]() -> bool {
        const size_t length = frame.finish();
        const int rc = SendFrame(frame.data(), length);
        frame.clear();
        // Only terminal reads and waited transfers stop at a failed send. With other indexes the
        // loop goes on to the next frame and the result is still 0.
        if (rc != 0 && (index == IdxTermRead || index == IdxWaited)) {
            PrintCaptureError(prefix);
            return false;
        }
        return true;
    };
    for (int s = a; s < b; ++s) {
        if (!frame.empty() && frame.used() >= FrameFillLimit - n)
            if (!flush()) return -1;
        std::array<uint8_t, EcatTransferBytes> data{};
        if (write) {
            // The lock covers only the copy of one slave's buffer, so the exchange thread, which
            // needs it to store answers, is not held up while a frame is sent.
            std::lock_guard g(dataMutex_);
            data = transfer_[static_cast<size_t>(s)];
        }
        frame.add(write ? Fpwr : Fprd, index, address(static_cast<uint16_t>(StationBase + s), ado), n,
                  write ? data.data() : nullptr);
    }
    if (!frame.empty() && !flush()) return -1;
    return 0;
}

// Where the data goes depends on the index: IdxWaited answers are stored in the transfer buffers,
// IdxTermRead answers are printed.
int EtcMaster::GetBuf(uint16_t ado, uint16_t n, int a, int b, uint8_t index) {
    return spreadTransfer(ado, n, a, b, index, false);
}

// The bytes come from each slave's transfer buffer, so setTransferBuffer has to fill those first.
int EtcMaster::SetBuf(uint16_t ado, uint16_t n, int a, int b, uint8_t index) {
    return spreadTransfer(ado, n, a, b, index, true);
}

// Builds its frame in the shared control_, hence the transfer lock from clear to send. The lock is
// recursive because WriteBroadcast already holds it when it calls here. n is cut silently to what
// one frame can carry.
int EtcMaster::sendSingle(uint8_t command, uint32_t addr, const uint8_t* data, uint16_t n, uint8_t index,
                          const char* prefix) {
    std::lock_guard t(transferMutex_);
    n = std::min<uint16_t>(n, FrameFillLimit - DatagramOverhead);
    control_.clear();
    control_.add(command, index, addr, n, data);
    const int rc = SendFrame(control_.data(), control_.finish());
    if (rc == -1) PrintCaptureError(prefix);
    return rc;
}

// Addresses the slave by its place on the line, which works before station addresses have been
// assigned.
int EtcMaster::GetBufI(uint16_t ado, uint16_t n, int position, uint8_t index) {
    return sendSingle(Aprd, address(positionAdp(position), ado), nullptr, n, index, "GetBufI: ");
}

int EtcMaster::SetBufI(int position, uint16_t ado, const uint8_t* data, uint16_t n, uint8_t index) {
    return sendSingle(Apwr, address(positionAdp(position), ado), data, n, index, "SetBufI: ");
}

// Does not check the slave number; a caller such as ecatWriteAlControl does that first.
int EtcMaster::SetBufSlave(int slave, uint16_t ado, const uint8_t* data, uint16_t n, uint8_t index) {
    return sendSingle(Fpwr, address(static_cast<uint16_t>(StationBase + slave), ado), data, n, index,
                      "SetBuf: ");
}

// One frame reads the register at slave 0's station and writes the value into the same register of
// the slaves it passes afterwards.
int EtcMaster::SetBufFRMW(uint16_t ado, uint16_t n, uint8_t index) {
    return sendSingle(Frmw, address(StationBase, ado), nullptr, n, index, "SetBufFRMW: ");
}

bool EtcMaster::waitAnswer(long ms) {
    return answer_.wait(ms) == plat::WaitResult::Signalled;
}

// Returns 0 once exactly one frame is back with a working counter equal to the slave count; while
// that count is still 0, any non-zero counter will do. Otherwise it sends again, up to `tries`
// times. With 3 slaves and a counter of 2 on the last try, it prints wc=2 against numslaves=3 and
// returns 1.
int EtcMaster::WriteBroadcast(uint16_t ado, const uint8_t* data, uint16_t n, int tries) {
    std::lock_guard t(transferMutex_);
    expected_.store(1);
    const int count = slaveCount_.load();
    for (int i = 0; i < tries; ++i) {
        wcSum_.store(0);
        answered_.store(0);
        // Reset before the send: a signal left from an earlier transfer would end the wait at
        // once, and a reset after the send could wipe out a quick answer.
        answer_.reset();
        if (sendSingle(Bwr, address(0, ado), data, n, IdxBroadcast, "WriteBroadcast: ") == -1) return -1;
        // The wait's own result is not needed: the counters below decide.
        waitAnswer(broadcastWaitMs_.load());
        const auto sum = static_cast<int>(wcSum_.load());
        if (answered_.load() == 1 && (sum == count || (count == 0 && sum != 0))) return 0;
    }
    const auto sum = static_cast<long>(wcSum_.load());
    if (answered_.load() == 0)
        print(format("No response for write broadcast to address =%04x, len=%ld", ado, static_cast<long>(n)),
              EcatRed);
    else if (count >= 1 && sum != count)
        print(format("Erorr write broadcast: wc=%ld while numslaves=%ld. (address =%04x, len=%ld)", sum,
                     static_cast<long>(count), ado, static_cast<long>(n)),
              EcatRed);
    return 1;
}

// Each slave adds 1 to the working counter, so a range of 0..4 must come back with a sum of 4.
// Only missing frames cause another try; a complete set with a wrong sum returns 1 at once. The
// sum is compared with the unclamped b - a, so callers keep both within 0..MaxSlaves. The lock is
// held over all tries to keep the shared counters to this transfer.
int EtcMaster::GetSetBufWaitAns(uint16_t ado, uint16_t n, int a, int b, bool read, int tries) {
    if (a == b) return 0;
    std::lock_guard t(transferMutex_);
    for (int i = 0; i < tries; ++i) {
        answer_.reset();
        if (const int rc = read ? GetBuf(ado, n, a, b, IdxWaited) : SetBuf(ado, n, a, b, IdxWaited); rc != 0)
            return rc;
        waitAnswer(waitedAnswerMs_.load());
        if (answered_.load() >= expected_.load()) {
            const auto sum = static_cast<long>(wcSum_.load());
            if (sum == b - a) return 0;
            print(format("Erorr GetSetBufWaitAns: wc=%ld while expected=%ld. (address =%04x, len=%ld)", sum,
                         static_cast<long>(b - a), ado, static_cast<long>(n)),
                  EcatRed);
            return 1;
        }
    }
    print(format("GetSetBufWaitAns: No response from address =%04x, len=%ld, startSl=%ld, endSl=%ld", ado,
                 static_cast<long>(n), static_cast<long>(a), static_cast<long>(b)),
          EcatRed);
    return 1;
}

// ---- returned frames (exchange thread) -------------------------------------------------------------

void EtcMaster::handleReturned(const uint8_t* frame, size_t length, int count, bool& scanDone) {
    const Parsed& first = parsed_[0];
    // The first datagram's index decides for the whole frame, so a sender must not mix kinds in
    // one frame. The caller has already filled parsed_ with at least one datagram.
    switch (first.index) {
    case IdxBroadcast:
        wcSum_.fetch_add(sumWorkingCounters(parsed_, count));
        countReturnedFrame();
        break;
    case IdxTermRead:
    case IdxTermWrite:
        printReturned(frame, length, count);
        break;
    case IdxEeprom:
        takeEepromAnswer(frame, count);
        break;
    case IdxDiagnostic:
        // Here wcSum_ carries the position field, not a working counter. Each slave increments
        // that field as the frame passes: sent as 0, it returns as 3 after three slaves.
        if (first.command == Aprd) {
            wcSum_.store(first.address >> 16);
            answer_.set();
        }
        break;
    case IdxScan:
        takeScanAnswer(frame, count);
        scanDone = true;
        break;
    case IdxInfo:
        takeInfoAnswer(frame, count);
        break;
    case IdxWaited:
        takeWaitedAnswer(frame, count);
        break;
    default:
        break;
    }
}

// Signals on equality, so just once per transfer: with 3 frames expected, the third sets the event
// and a later extra one does not.
void EtcMaster::countReturnedFrame() {
    if (answered_.fetch_add(1) + 1 == expected_.load()) answer_.set();
}

void EtcMaster::takeEepromAnswer(const uint8_t* frame, int count) {
    const Parsed& first = parsed_[0];
    if (count != 1 || first.wc != 1 || first.command != Fprd) return;
    std::lock_guard g(dataMutex_);
    // Never past the buffer, whatever number of answers come back.
    const int n = std::min({8, static_cast<int>(first.length), EcatEepromBytes - eepromFill_});
    // Appends at the fill mark. With 2044 of 2048 bytes filled, an 8-byte answer adds only 4;
    // after that n is 0 and the answer merely ends the wait.
    if (n > 0) {
        std::memcpy(eeprom_.data() + eepromFill_, frame + first.dataStart, static_cast<size_t>(n));
        eepromFill_ += n;
    }
    // Only the data read answers: the address and command writes of the same
    // step come back with this index too.
    answer_.set();
}

// Entry i belongs to the i-th datagram. All entries are cleared first, so a slave that did not
// answer this scan shows as absent. There is no lock, because scanResult_ belongs to the exchange
// thread.
void EtcMaster::takeScanAnswer(const uint8_t* frame, int count) {
    unansweredScans_.store(0);
    for (auto& e : scanResult_)
        e = SlaveInfo{};
    for (int i = 0; i < count && i < MaxSlaves; ++i) {
        const Parsed& p = parsed_[static_cast<size_t>(i)];
        // A shorter block would let sanitizeInfo read past the datagram: it takes two 12-byte
        // texts and a 2-byte status, 26 bytes in all.
        if (p.wc != 1 || p.length < EcatInfoBytes) continue;
        sanitizeInfo(scanResult_[static_cast<size_t>(i)], frame + p.dataStart);
        scanResult_[static_cast<size_t>(i)].present = true;
    }
}

// Unlike a scan, this only adds: a slave that did not answer keeps its earlier info and present
// flag. The event is set even if no datagram was usable, so a waiter has to look at the flags.
void EtcMaster::takeInfoAnswer(const uint8_t* frame, int count) {
    for (int i = 0; i < count && i < MaxSlaves; ++i) {
        const Parsed& p = parsed_[static_cast<size_t>(i)];
        if (p.wc != 1 || p.length < EcatInfoBytes) continue;
        SlaveInfo info;
        sanitizeInfo(info, frame + p.dataStart);
        info.present = true;
        {
            std::lock_guard g(dataMutex_);
            info_[static_cast<size_t>(i)] = info;
        }
        present_[static_cast<size_t>(i)].store(true);
    }
    answer_.set();
}

void EtcMaster::takeWaitedAnswer(const uint8_t* frame, int count) {
    wcSum_.fetch_add(sumWorkingCounters(parsed_, count));
    for (int i = 0; i < count; ++i) {
        const Parsed& p = parsed_[static_cast<size_t>(i)];
        const int slave = static_cast<int>(p.address >> 16) - StationBase;
        // Data is kept only from a read that its slave answered, and the range check keeps a
        // strange station address from indexing outside transfer_. Working counters of writes were
        // already summed above.
        if (p.command != Fprd || p.wc != 1 || slave < 0 || slave >= MaxSlaves) continue;
        std::lock_guard g(dataMutex_);
        std::memcpy(transfer_[static_cast<size_t>(slave)].data(), frame + p.dataStart,
                    std::min<size_t>(p.length, EcatTransferBytes));
    }
    // Counted last: the final frame wakes the waiter, which must then find the data in its
    // transfer buffers.
    countReturnedFrame();
}

// Terminal reads are listed datagram by datagram; terminal writes are dumped as a whole frame.
void EtcMaster::printReturned(const uint8_t* frame, size_t length, int count) {
    if (parsed_[0].index == IdxTermRead) {
        for (int i = 0; i < count; ++i) {
            const Parsed& p = parsed_[static_cast<size_t>(i)];
            std::string line = format("%ld) Working counter=%ld, command=%ld, num bytes=%ld address =%08x",
                                      static_cast<long>(i), static_cast<long>(p.wc),
                                      static_cast<long>(p.command), static_cast<long>(p.length), p.address);
            if (p.command == Fprd)
                line += format(" slave=%ld", static_cast<long>(p.address >> 16) - StationBase);
            // No slave answered, so the data bytes hold nothing read from a slave and are not
            // dumped.
            if (p.wc == 0) {
                print(line, EcatBlack);
                continue;
            }
            print(line, EcatDumpBlue);
            for (size_t at = 0; at < p.length; at += 16) {
                // Each line starts with the address of its first byte: for 20 bytes, the second
                // line shows the datagram's address plus 0x10.
                std::string dump = format("%08x: ", p.address + static_cast<uint32_t>(at));
                for (size_t k = at; k < p.length && k < at + 16; ++k)
                    dump += format("%02x ", frame[p.dataStart + k]);
                print(dump, EcatPurple);
            }
        }
        return;
    }
    // Byte 6 is the first of the Ethernet source address. EtherCAT slaves set a bit in it as the
    // frame passes, so zero is printed as the frame sent and anything else as the one received.
    if (frame[6] == 0) {
        print("--Send:", EcatDarkGreen);
    } else {
        const Parsed& p = parsed_[0];
        print(format("--Rec, numdatagram=%ld, first cmd=%02x:  first wc=%ld,  num bytes=%ld address =%08x",
                     static_cast<long>(count), p.command, static_cast<long>(p.wc),
                     static_cast<long>(p.length), p.address),
              EcatDarkGreen);
    }
    dumpLines(frame, length, [&](const std::string& line) { print(line, EcatDarkGreen); });
}

// A text is taken whole or not at all: one character other than a letter, digit or underscore
// before the first zero clears all 12 bytes.
void EtcMaster::sanitizeInfo(SlaveInfo& info, const uint8_t* block) const {
    auto clean = [](std::array<char, EcatNameBytes>& out, const uint8_t* text) {
        size_t end = 0;
        while (end < EcatNameBytes && text[end] != 0)
            ++end;
        for (size_t i = 0; i < end; ++i) {
            const uint8_t c = text[i];
            const bool ok =
                (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            if (!ok) {
                out.fill(0);
                return;
            }
        }
        // All 12 bytes are copied, not just those before the zero, because the byte pairs are
        // still swapped. The name ABC arrives as B, A, 0, C: the check stops at the zero, yet
        // ecatIdentityName needs the C behind it.
        std::memcpy(out.data(), text, EcatNameBytes);
    };
    clean(info.first, block);
    clean(info.second, block + EcatNameBytes);
    info.status = get16(block + 2 * EcatNameBytes);
}

// ---- state ------------------------------------------------------------------------------------------

int EtcMaster::delayNs(int slave) const {
    return slave >= 0 && slave < MaxSlaves ? delays_[static_cast<size_t>(slave)].load() : 0;
}

EtcMaster::SlaveInfo EtcMaster::slaveInfo(int slave) const {
    if (slave < 0 || slave >= MaxSlaves) return {};
    std::lock_guard g(dataMutex_);
    SlaveInfo info = info_[static_cast<size_t>(slave)];
    // present_ is the flag that counts; the one stored in info_ is just a copy from when the
    // answer came.
    info.present = present_[static_cast<size_t>(slave)].load();
    return info;
}

// Limited by the current slave count, so a present flag beyond the end of the line does not count
// as alive.
bool EtcMaster::IsSlaveAlive(int slave) const {
    if (slave < 0 || slave >= slaveCount_.load()) return false;
    return present_[static_cast<size_t>(slave)].load();
}

// Returns a copy of the filled part only, which is empty before any data was read.
std::vector<uint8_t> EtcMaster::eeprom() const {
    std::lock_guard g(dataMutex_);
    return {eeprom_.begin(), eeprom_.begin() + eepromFill_};
}

// A number out of range is clamped, not refused: -1 gives slave 0's buffer. setTransferBuffer
// ignores such a number instead.
std::array<uint8_t, EcatTransferBytes> EtcMaster::transferBuffer(int slave) const {
    std::lock_guard g(dataMutex_);
    return transfer_[static_cast<size_t>(std::clamp(slave, 0, MaxSlaves - 1))];
}

// Fewer than EcatTransferBytes replace only the start of the buffer; the rest keeps its earlier
// bytes.
void EtcMaster::setTransferBuffer(int slave, const uint8_t* data, size_t n) {
    if (slave < 0 || slave >= MaxSlaves) return;
    std::lock_guard g(dataMutex_);
    std::memcpy(transfer_[static_cast<size_t>(slave)].data(), data, std::min<size_t>(n, EcatTransferBytes));
}

void EtcMaster::setClockFactor(int slave, double factor) {
    if (slave < 0 || slave >= MaxSlaves) return;
    std::lock_guard g(dataMutex_);
    clockFactors_[static_cast<size_t>(slave)] = factor;
}

double EtcMaster::clockFactor(int slave) const {
    std::lock_guard g(dataMutex_);
    return clockFactors_[static_cast<size_t>(std::clamp(slave, 0, MaxSlaves - 1))];
}

// A result of 0 means that the frame was sent, not that the slave has acted on it: nothing waits
// for the answer.
int EtcMaster::ecatWriteAlControl(int slave, uint8_t command) {
    if (slave < 0 || slave >= MaxSlaves) return -2;
    return SetBufSlave(slave, EcatRegAlControl, &command, 1, IdxAlControl);
}

int EtcMaster::sendSync(uint32_t, int) {
    return EcatNotSupported;
}

// Treats the two texts as one of 24 bytes and swaps each pair: B, A, D, C becomes ABCD. A zero in
// the first text ends the name, so the second is then left out.
std::string ecatIdentityName(const std::array<char, 12>& first, const std::array<char, 12>& second) {
    std::array<char, 2 * EcatNameBytes> swapped{};
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) {
        const auto& text = i < EcatNameBytes ? first : second;
        const size_t at = i % EcatNameBytes;
        swapped[i] = text[at + 1];
        swapped[i + 1] = text[at];
    }
    // A name of the full 24 characters has no terminating zero, so the length is bounded by the
    // array.
    return {swapped.data(), strnlen(swapped.data(), swapped.size())};
}
