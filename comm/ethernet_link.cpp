/*
 * Runs typed terminal commands over a socket, prints the UDP answers, and offers the driver a link
 * that reads whole frames from the terminal's ring. A command line is matched against a table, and
 * its id goes through runCommand to the session, send or controller group, which take their
 * arguments from the shared argv. On the link side, receive hands out pending bytes first and
 * otherwise waits for the ring. That wait shares atomic times, counters and one event with
 * limitWait, takeRingFrame and interrupt, and relies on the order in which they are stored.
 */
#include "comm/ethernet_link.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

#include "comm/comm_constants.h"
#include "toolkit/text_functions.h"

namespace {

// The argument counts include the command word itself, so connect with 6 takes five arguments. The
// run methods index argv without checking its size, so minArgs has to cover the highest index a
// command uses, such as a[4] for setvar.
struct EternetTableRow {
    const char* name;
    int id;
    int minArgs, maxArgs;
    const char* help;
};

constexpr EternetTableRow eternetTable[] = {
    {"help", EtCmdHelp, 1, 1, "Print this message help"},
    {"clw", EtCmdClear, 1, 1, "Clear command window"},
    {"disconnect", EtCmdDisconnect, 1, 1, "stop - socket connection "},
    {"connect", EtCmdConnect, 6, 6, "connect - ip port localport protopcl(0=TCP/1=UDP), msgdec (1,2)"},
    {"send", EtCmdSend, 2, 15, "send - byte1 [byte2,byte3....]"},
    {"search", EtCmdSearch, 1, 1, "Search network for Ethernet devices"},
    {"sendx", EtCmdSendx, 3, 15, "sendx - repeatcount byte1 [byte2,byte3....]"},
    {"sendbuf", EtCmdSendbuf, 4, 4, "sendbuf - num statrtByte increment"},
    {"setip", EtCmdSetip, 3, 3, " setip - ip, port. change the default destination ip:port"},
    {"sendto", EtCmdSendto, 4, 15, "sendto - ipstr, port , byte1 [byte2,byte3....]"},
    {"udpinit", EtCmdUdpinit, 3, 3, "udpinit  - ipstr, port. init udp socket in controller"},
    {"udpclose", EtCmdUdpclose, 4, 4, "udpclose - ipstr, port, flag.  close udp socket in controller"},
    {"setvar", EtCmdSetvar, 5, 5, "setvar - ipstr, varname, slave, value"},
    {"getvar", EtCmdGetvar, 5, 5, "getvar - ipstr, varname, slave, num"},
    {"testmsg", EtCmdTestmsg, 4, 4, "testmsg - ipstr, num byte to return,  repeat"},
};

// Commands that runCommand refuses while the display is in ring mode. A new command that sends
// test traffic has to be added here as well as to the table.
bool eternetDebugOnly(int id) {
    return id == EtCmdSend || id == EtCmdSearch || id == EtCmdSendx || id == EtCmdSendbuf ||
           id == EtCmdSendto || id == EtCmdUdpinit || id == EtCmdUdpclose || id == EtCmdSetvar ||
           id == EtCmdGetvar || id == EtCmdTestmsg;
}

} // namespace

// driver may be null; the methods that use it test for that first.
EternetCore::EternetCore(int ringSize, TermOutput& out, EthernetDriverHooks* driver)
    : SocketTerminalCore(ringSize, out), driver_(driver) {
    for (const auto& row : eternetTable)
        commands_.table.insert({row.name, row.id, row.minArgs, row.maxArgs, row.help, 0});
}

// Only the id is passed on; the words of the line are read from commands_.argv by the methods
// below.
void EternetCore::executeLine(const std::string& line) {
    commands_.execute(
        line, *out_.load(), [this](int id) { runCommand(id); }, [](std::string_view) {});
}

// Turns the arguments from index from onwards into bytes, keeping the low 8 bits of each: 300
// becomes 44. If there are none, the result is empty.
std::vector<uint8_t> EternetCore::argBytes(int from) const {
    std::vector<uint8_t> bytes;
    for (int i = from; i < commands_.argc; ++i)
        bytes.push_back(static_cast<uint8_t>(parseNumber(commands_.argv[static_cast<size_t>(i)])));
    return bytes;
}

// Prints the reason itself on failure, so callers just stop; net is to be used only after true.
bool EternetCore::addressOf(const std::string& text, uint32_t& net) {
    const int rc = plat::lookupHost(text, net);
    if (rc == 0) return true;
    out_.load()->printLine(hostErrorText(rc).c_str(), TermRed, 2);
    return false;
}

// Serves both setvar and getvar; a[4] is the value to write for the one and the number to read for
// the other. The driver turns the variable's name into an address first, so an unknown name ends
// here before any host lookup.
void EternetCore::sendVariableRequest(bool write) {
    const auto& a = commands_.argv;
    if (driver_ == nullptr) {
        out_.load()->printLine("pcom is NULL", TermRed, 2);
        return;
    }
    const int slave = parseNumber(a[3]);
    uint32_t address = 0;
    bool words16 = false;
    std::string error;
    if (driver_->ethernetLookupVar(slave, a[2], address, words16, error) != 0) {
        out_.load()->printLine(error.c_str(), TermRed, 2);
        return;
    }
    uint32_t device = 0;
    if (!addressOf(a[1], device) || socket() == nullptr) return;
    const auto value = static_cast<uint32_t>(parseNumber(a[4]));
    const auto request =
        write ? udpSetVarRequest(device, address, value) : udpGetVarRequest(device, address, value);
    // Goes out as a broadcast; the device meant is named by its address inside the request.
    socket()->sendToAddress(request, 0xFFFFFFFF, UdpDevicePort);
}

void EternetCore::runCommand(int id) {
    const auto& a = commands_.argv;
    if (eternetDebugOnly(id) && displayMode() == DisplayRing) {
        const std::string line = "'" + a[0] + "' avaliable only in ethernet debug mode";
        out_.load()->printLine(line.c_str(), TermRed, 2);
        return;
    }
    MySocket* s = socket();
    // Only help and clear work without a socket. This test is what makes the *s in the other cases
    // valid, so a new command that needs no socket must be listed here.
    if (s == nullptr && id != EtCmdHelp && id != EtCmdClear) return;
    switch (id) {
    case EtCmdHelp:
        commands_.listHelp(*out_.load(), 0, -1);
        break;
    case EtCmdClear:
        clearWindow();
        break;
    case EtCmdDisconnect:
    case EtCmdConnect:
    case EtCmdSearch:
    case EtCmdSetip:
        runSessionCommand(id, *s);
        break;
    case EtCmdSend:
    case EtCmdSendx:
    case EtCmdSendbuf:
    case EtCmdSendto:
        runSendCommand(id, *s);
        break;
    default:
        runControllerCommand(id, *s);
        break;
    }
}

void EternetCore::runSessionCommand(int id, MySocket& s) {
    const auto& a = commands_.argv;
    switch (id) {
    case EtCmdDisconnect:
        // Switched off before closing, so that the connection the user ends is not brought up
        // again by itself.
        s.setAutoReconnect(false);
        s.closeAll();
        break;
    case EtCmdConnect: {
        s.setAutoReconnect(false);
        // Any nonzero number selects UDP, and a mode outside 1 to 2 is moved to the nearer end: 0
        // becomes 1, 7 becomes 2.
        const int protocol = parseNumber(a[4]) != 0 ? SocketUdp : SocketTcp;
        const int mode = std::clamp(parseNumber(a[5]), 1, 2);
        s.connectTo(a[1], parseNumber(a[2]), 0, parseNumber(a[3]), protocol, mode);
        break;
    }
    case EtCmdSearch:
        s.setAutoReconnect(false);
        s.sendToAddress(udpSearchRequest(false), 0xFFFFFFFF, UdpDevicePort);
        break;
    case EtCmdSetip:
        s.setTarget(a[1], parseNumber(a[2]));
        // The connection is completed only if the new host could be resolved; unlike the other
        // session commands, this one leaves auto reconnect as it was.
        if (s.resolveHost()) s.finishConnect();
        break;
    default:
        break;
    }
}

void EternetCore::runSendCommand(int id, MySocket& s) {
    const auto& a = commands_.argv;
    switch (id) {
    case EtCmdSend:
        s.sendToPeer(argBytes(1));
        break;
    case EtCmdSendx: {
        // Limited to 0 up to EternetSendxMax, so a negative count sends nothing.
        const int repeat = std::clamp(parseNumber(a[1]), 0, EternetSendxMax);
        const auto bytes = argBytes(2);
        for (int i = 0; i < repeat; ++i)
            s.sendToPeer(bytes);
        break;
    }
    case EtCmdSendbuf: {
        const int n = std::clamp(parseNumber(a[1]), 0, EternetSendbufMax);
        std::vector<uint8_t> bytes(static_cast<size_t>(n));
        auto b = static_cast<uint8_t>(parseNumber(a[2]));
        const auto step = static_cast<uint8_t>(parseNumber(a[3]));
        for (auto& x : bytes) {
            x = b;
            // Wraps at 256: start 250, step 3 and four bytes give 250, 253, 0, 3. A step of 255
            // therefore counts down by one.
            b = static_cast<uint8_t>(b + step);
        }
        if (n > 0) s.sendToPeer(bytes);
        break;
    }
    case EtCmdSendto: {
        uint32_t net = 0;
        if (addressOf(a[1], net)) s.sendToAddress(argBytes(3), net, static_cast<uint16_t>(parseNumber(a[2])));
        break;
    }
    default:
        break;
    }
}

// These requests go to UdpDevicePort on the controller; the port typed for udpinit and udpclose
// travels inside the request instead.
void EternetCore::runControllerCommand(int id, MySocket& s) {
    const auto& a = commands_.argv;
    switch (id) {
    case EtCmdUdpinit:
    case EtCmdUdpclose: {
        uint32_t net = 0;
        if (!addressOf(a[1], net)) break;
        const auto port = static_cast<uint16_t>(parseNumber(a[2]));
        s.sendToAddress(id == EtCmdUdpinit ? udpInitRequest(port)
                                           : udpCloseRequest(port, static_cast<uint16_t>(parseNumber(a[3]))),
                        net, UdpDevicePort);
        break;
    }
    case EtCmdSetvar:
        sendVariableRequest(true);
        break;
    case EtCmdGetvar:
        sendVariableRequest(false);
        break;
    case EtCmdTestmsg: {
        uint32_t net = 0;
        if (!addressOf(a[1], net)) break;
        const int count = parseNumber(a[2]);
        // Set before the first request is sent, so that the expected count is in place when
        // onUdpAnswer checks the answers.
        setTest(count);
        const int repeat = std::clamp(parseNumber(a[3]), 1, EternetTestRepeatMax);
        for (int i = 0; i < repeat; ++i)
            s.sendToAddress(udpTestRequest(static_cast<uint16_t>(count)), net, UdpDevicePort);
        break;
    }
    default:
        break;
    }
}

void EternetCore::printLines(const std::vector<UdpLine>& lines) {
    for (const auto& l : lines)
        out_.load()->printLine(l.text.c_str(), l.colour, 2);
}

// Sorts an answer by its kind and prints what it decodes to. An acknowledgement can also mark the
// link as up and wake whoever waits on answerEvent_.
void EternetCore::onUdpAnswer(const UdpAnswerRecord& record) {
    const auto d = record.bytes();
    switch (classifyUdpAnswer(d)) {
    case UdpAnswerKind::DeviceServer: {
        UdpDeviceServerAnswer a;
        if (decodeDeviceServerAnswer(d, a))
            out_.load()->printLine(deviceServerLine(a, record.senderAddress, record.senderPort).c_str(),
                                   UdpDarkGreen, 2);
        break;
    }
    case UdpAnswerKind::Controller:
    case UdpAnswerKind::PortStatus:
    case UdpAnswerKind::DeviceOther:
        break; // the explorer's
    case UdpAnswerKind::Acknowledge: {
        const UdpAckOutcome r = describeUdpAcknowledge(d, record.senderAddress);
        printLines(r.lines);
        // Lines without an answer in them are only printed; the waiting side is not woken.
        if (!r.answered) break;
        if (r.linkUp && socket() != nullptr) socket()->setLinkUp(true);
        // Stored before the event is set, so the woken side already sees it.
        if (r.acknowledged) acknowledged_.store(true);
        answerEvent_.set();
        break;
    }
    case UdpAnswerKind::VarRead:
        printLines(describeVarRead(d, false));
        break;
    case UdpAnswerKind::Other: {
        std::vector<UdpLine> lines;
        appendHexDump(d, lines);
        printLines(lines);
        const int count = testCount_.load();
        // A count above 0 means a test is on, and then the dumped bytes are also checked against
        // it.
        if (count > 0) {
            if (checkTestAnswer(d, count))
                out_.load()->printLine("Ok", 0x640000, 2);
            else
                out_.load()->printLine("bytes ERROR!", TermRed, 2);
        }
        break;
    }
    }
}

void EternetCore::onLinkChange(bool up) {
    // The driver hears of link changes only in ring mode; in the other display modes they are
    // dropped here.
    if (displayMode() != DisplayRing || driver_ == nullptr) return;
    driver_->ethernetLinkChanged(up);
}

// Notes the period in timers_ for timerPeriod, then starts the timer. The lock ends before the
// base class is called, so timerMutex_ is not held while that runs.
void EternetCore::startSocketTimer(int id, int periodMs) {
    {
        std::lock_guard lock(timerMutex_);
        timers_[id] = periodMs;
    }
    SocketTerminalCore::startSocketTimer(id, periodMs);
}

void EternetCore::killSocketTimer(int id) {
    {
        std::lock_guard lock(timerMutex_);
        timers_.erase(id);
    }
    SocketTerminalCore::killSocketTimer(id);
}

// 0 stands for a timer that is not running.
int EternetCore::timerPeriod(int id) const {
    std::lock_guard lock(timerMutex_);
    const auto it = timers_.find(id);
    return it == timers_.end() ? 0 : it->second;
}

void EternetCore::beforeReconnect() {
    if (driver_ != nullptr) driver_->ethernetBeforeReconnect();
}

// ---- EthernetLink --------------------------------------------------------------------------

int EthernetLink::send(std::span<const uint8_t> frame) {
    // Refused only when the socket is neither open nor marked as up; either one is enough to try.
    if (!socket_.isOpen() && !socket_.linkUp()) return LinkWriteFailed;
    socket_.sendRaw(frame);
    return 0;
}

namespace {
// The largest value, so that limitWait finds a wait without end later than any ordinary limit and
// wakes it.
constexpr int64_t EthernetWaitNoEnd = std::numeric_limits<int64_t>::max();

int64_t ethernetNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

// Hands out what is left of the last frame before waiting for another. A 20-byte frame read with
// an 8-byte buffer comes as 8, 8 and 4 bytes, and timeout plays no part in the last two calls.
int EthernetLink::receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) {
    got = 0;
    if (pendingBegin_ == pendingEnd_) {
        if (const int rc = waitFrame(timeout); rc != LinkOk) return rc;
    }
    const size_t n = std::min(buf.size(), pendingEnd_ - pendingBegin_);
    std::memcpy(buf.data(), frame_.data() + pendingBegin_, n);
    pendingBegin_ += n;
    got = n;
    return LinkOk;
}

// State of one waitFrame call, passed to its helpers. limited is false for a negative timeout, and
// from is the time in nanoseconds that the timeout counts from. A handled_ that differs from
// handledBefore shows that the handler took frames meanwhile.
struct EthernetLink::FrameWait {
    bool limited;
    int64_t from;
    uint64_t handledBefore;
    // Frames cancel the limit this wait kept, not one set since.
    int64_t limitSeen;
};

// Waits until a frame is ready, the time is up or interrupt() is called. With a timeout of zero or
// more the end is fixed; with a negative one it follows the limit set by limitWait, if there is
// one. Example: after handled frames, a wait begun at 1000 ms with the last frame at 990 and the
// last limit set at 970 counts from 990, so a timeout of 100 ends at 1090.
int EthernetLink::waitFrame(std::chrono::milliseconds timeout) {
    FrameWait w{timeout.count() >= 0, ethernetNowNs(), 0, 0};
    // After frames dealt with elsewhere, the time counts from the last of
    // them, or from the last limit set (the request that set it) if later.
    if (std::exchange(fromHandled_, false))
        w.from = std::min(w.from, std::max(lastHandledNs_.load(), limitSetNs_.load()));
    w.handledBefore = handled_.load();
    for (;;) {
        // An interrupt that came between two waits is still noted here and ends this one at once.
        if (interrupted_.exchange(false)) return LinkAbort;
        // The ring fills frame_ and sets the event once a frame is whole (or
        // gives each frame to the handler); interrupt() sets the same event.
        const int r = terminal_.getFrame(frame_.data(), &frameEvent_, handler_ != nullptr ? this : nullptr);
        if (r == FrameReady) {
            // Bytes cancel the limit of a wait without limit.
            if (!w.limited) w.limitSeen = limitNs_.load();
            return takeWaitedFrame(w);
        }
        const int64_t end = frameWaitEnd(w, timeout);
        const int64_t now = ethernetNowNs();
        long waitMs = -1;
        // Rounded up to whole milliseconds, so 2.5 ms waits 3. Rounded down, the last part of a
        // millisecond would become 0 and the loop would spin until the end.
        if (end != EthernetWaitNoEnd)
            waitMs = end <= now ? 0 : static_cast<long>((end - now + 999999) / 1000000);
        if (waitMs != 0) frameEvent_.wait(waitMs);
        // From here on there is no wait to wake: 0 is not above a limit, so limitWait leaves the
        // event alone.
        waitEndNs_.store(0);
        const bool woken = interrupted_.exchange(false);
        // The ring was given frame_ and the event, so the reader is withdrawn before this method
        // returns or asks again. FrameNotRing skips the withdrawal.
        if (r != FrameNotRing && !terminal_.ring().cancelReader(&frameEvent_, true)) {
            // The frame came at the same moment: hand it on, keep the wake-up.
            if (woken) interrupted_.store(true);
            return takeWaitedFrame(w);
        }
        if (woken) return LinkAbort;
        // Woken early: a limit was set, or the wake-up was meant for an
        // earlier wait.
        if (ethernetNowNs() < end) continue;
        // LinkOk means that the wait goes on, for instance because the limit was moved while this
        // one ran out.
        if (const int rc = expiredWaitCode(w); rc != LinkOk) return rc;
    }
}

// The exchange succeeds only while limitNs_ still holds the value this wait saw, so a newer limit
// stays in force. A wait with its own timeout has limitSeen 0 and leaves the limit alone.
int EthernetLink::takeWaitedFrame(FrameWait& w) {
    if (w.limitSeen != 0) limitNs_.compare_exchange_strong(w.limitSeen, 0);
    takePending();
    return LinkOk;
}

// Only waits without a timeout publish their end in waitEndNs_; one with a timeout keeps its own
// end and is not woken by a new limit.
int64_t EthernetLink::frameWaitEnd(FrameWait& w, std::chrono::milliseconds timeout) {
    if (w.limited) return w.from + static_cast<int64_t>(timeout.count()) * 1000000;
    // Told before the limit is read: a limit set meanwhile sees this wait
    // and wakes it.
    waitEndNs_.store(EthernetWaitNoEnd);
    w.limitSeen = limitNs_.load();
    const int64_t end = w.limitSeen != 0 ? w.limitSeen : EthernetWaitNoEnd;
    waitEndNs_.store(end);
    return end;
}

// Decides what a wait that ran out means: LinkAbort to start afresh, LinkNoAnswer for a real
// time-out, LinkOk to keep waiting.
int EthernetLink::expiredWaitCode(FrameWait& w) {
    // Frames were dealt with meanwhile, or (a limit set since) what this wait
    // was for was all answered and a new request went out: the receive loop
    // takes its time-out anew, counted from the later.
    if (handled_.load() != w.handledBefore || (w.limited && limitSetNs_.load() > w.from)) {
        // Makes the next waitFrame count from the last handled frame or limit rather than from its
        // own start.
        fromHandled_ = true;
        if (w.limitSeen != 0) limitNs_.compare_exchange_strong(w.limitSeen, 0);
        return LinkAbort;
    }
    if (w.limited) return LinkNoAnswer;
    int64_t limit = limitNs_.load();
    // Clearing the limit makes one expiry report once. If a limit of 100 ms was replaced by 150
    // during the wait, the time is not reached yet, LinkOk is returned and the loop waits on to
    // 150.
    if (limit != 0 && ethernetNowNs() >= limit && limitNs_.compare_exchange_strong(limit, 0))
        return LinkNoAnswer;
    return LinkOk;
}

// The loop lets go of its frame state while it waits: a caller taking its
// own answer (takeOwnFrames) holds the gate meanwhile, so the loop, and with
// it this link and its socket, stays until the caller is done.
int EthernetLink::receiveAtFrameStart(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got,
                                      LinkGate& gate) {
    gate.leave();
    // The result is kept across gate.enter(), so the loop is back inside the gate whichever way
    // the wait ended.
    const int rc = receive(buf, timeout, got);
    gate.enter();
    return rc;
}

namespace {
// Only bytes that start a frame the loop's handler takes are judged: the
// ring holds nothing before them.
class EthernetOwnFrames final : public SocketAssist {
  public:
    // Keeps references only, so it must not outlive the ring or the judge; takeOwnFrames holds it
    // for a single call.
    EthernetOwnFrames(const SocketRing& ring, LinkFrameJudge& judge) : ring_(ring), judge_(judge) {}
    Verdict judge(std::span<const uint8_t> bytes, size_t& length) override {
        if (!ring_.awaitsHandledFrame()) return Other;
        switch (judge_.judge(bytes, length)) {
        case LinkOwnFrame::Take:
            return Take;
        case LinkOwnFrame::More:
            return More;
        default:
            return Other;
        }
    }
    bool satisfied() override { return judge_.satisfied(); }

  private:
    const SocketRing& ring_;
    LinkFrameJudge& judge_;
};
} // namespace

// Lets the calling thread take its own answer from the socket, with judge choosing the frames.
// Without a handler this is not possible and the result is false at once.
bool EthernetLink::takeOwnFrames(std::chrono::milliseconds timeout, LinkFrameJudge& judge) {
    if (handler_ == nullptr) return false;
    EthernetOwnFrames own(terminal_.ring(), judge);
    return socket_.assistReceive(static_cast<long>(timeout.count()), own);
}

bool EthernetLink::reserveOwnFrames() {
    return handler_ != nullptr && socket_.reserveReceive();
}

void EthernetLink::releaseOwnFrames() {
    socket_.releaseReceive();
}

// Sets the time by which a wait without a timeout must have its frame, counted from now. The limit
// is stored before waitEndNs_ is read, while the waiting side stores its end before reading the
// limit, so at least one of them notices the other. Swapping either pair could leave a wait
// sleeping past the limit.
bool EthernetLink::limitWait(std::chrono::milliseconds timeout) {
    const int64_t now = ethernetNowNs();
    const int64_t limit = now + static_cast<int64_t>(timeout.count()) * 1000000;
    limitSetNs_.store(now);
    limitNs_.store(limit);
    // A wait that would outlast the limit starts again with it.
    if (waitEndNs_.load() > limit) frameEvent_.set();
    return true;
}

// Offers a frame from the ring to the handler; false means the handler did not take it.
bool EthernetLink::takeRingFrame(std::span<const uint8_t> frame) {
    if (handler_ == nullptr || !handler_->acceptsFrame(frame)) return false;
    // Time and count are noted before the frame is handled, and the time first, so a wait that
    // sees the new count also finds the matching time.
    lastHandledNs_.store(ethernetNowNs());
    handled_.fetch_add(1);
    handler_->handleFrame(frame);
    return true;
}

void EthernetLink::interrupt() {
    // The flag comes before the event, so a woken wait finds it set. It stays until a wait takes
    // it.
    interrupted_.store(true);
    frameEvent_.set();
    // A caller taking its own answer lets the loop have its turn.
    socket_.wakeAssist();
}

// The socket itself is closed by its session, outside the driver's queue
// lock (its threads may wait for that lock).
void EthernetLink::close() {
    // Withdraws the waiting reader, so the ring no longer fills this link's buffer or sets its
    // event.
    terminal_.ring().cancelReader(&frameEvent_);
}

void EthernetLink::purge() {
    // The receive thread's own position is its business (pending bytes of a
    // frame it is reading); the ring's bytes in transit go.
    terminal_.ring().reset(true);
}
