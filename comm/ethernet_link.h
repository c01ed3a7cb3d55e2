#pragma once
// The driver's Ethernet link: the Ethernet terminal (its socket's owner,
// which keeps the received controller frames in its ring and shows the
// answers of the device protocol) and the Link the receive loop reads whole
// frames from.
#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "comm/link.h"
#include "comm/socket_terminal_core.h"

constexpr int EthernetRingBytes = 200000;
constexpr int EthernetUdpTries = 20;
constexpr int EthernetUdpTryWaitMs = 500;
constexpr int EthernetUdpCloseTries = 4;
constexpr int EthernetUdpCloseWaitMs = 300;
constexpr const char* EthernetTerminalStateFile = "Etrcomand.sav";

// What the Ethernet terminal asks of its driver (the receive thread may call).
class EthernetDriverHooks {
  public:
    virtual ~EthernetDriverHooks() = default;
    virtual void ethernetBeforeReconnect() = 0;
    virtual void ethernetLinkChanged(bool up) = 0;
    // The link again with the active setup's address, port and protocol.
    virtual void ethernetReconnect() = 0;
    // A variable of the database for the variable commands: 0, or the
    // lookup's code (201 not found) with its text.
    virtual int ethernetLookupVar(int slave, const std::string& name, uint32_t& address, bool& words16,
                                  std::string& errorText) = 0;
};

// The command ids of the Ethernet terminal's table.
enum EternetCommand : int {
    EtCmdClear = 0,
    EtCmdDisconnect = 1,
    EtCmdConnect = 2,
    EtCmdHelp = 3,
    EtCmdSend = 4,
    EtCmdSearch = 5,
    EtCmdSendx = 6,
    EtCmdSendbuf = 7,
    EtCmdSetip = 8,
    EtCmdSendto = 9,
    EtCmdUdpinit = 10,
    EtCmdUdpclose = 11,
    EtCmdSetvar = 12,
    EtCmdGetvar = 13,
    EtCmdTestmsg = 14,
};
constexpr int EternetSendxMax = 500;
constexpr int EternetSendbufMax = 2000;
constexpr int EternetTestRepeatMax = 100;

class EternetCore : public SocketTerminalCore {
  public:
    EternetCore(int ringSize, TermOutput& out, EthernetDriverHooks* driver);

    // The answer event is set by every UDP init or close acknowledge.
    plat::Event& answerEvent() { return answerEvent_; }
    bool udpAcknowledged() const { return acknowledged_.load(); }
    void clearAcknowledged() { acknowledged_.store(false); }
    // Escape in the terminal: ends the UDP handshake's tries.
    void escape() { escaped_.store(true); }
    bool takeEscape() { return escaped_.exchange(false); }
    // The test command's check of answers (count 0: off).
    void setTest(int count) { testCount_.store(count); }

    // A typed line against the command table.
    void executeLine(const std::string& line);
    // Command `id` with the arguments already split into commands().
    void runParsed(int id) { runCommand(id); }
    // "Communication reconnect": connects again with the setup's values.
    void reconnectFromSetup() {
        if (driver_ != nullptr) driver_->ethernetReconnect();
    }
    TERCOM_CONT& commands() { return commands_; }
    // "Debug mode" of the Options menu: display mode 1 (hex dump) or back to 0.
    void setDebugMode(bool on) { setDisplayMode(on ? DisplayHexDump : DisplayRing); }
    // The window clears itself on "clw" (headless: nothing to clear).
    virtual void clearWindow() {}

    void onUdpAnswer(const UdpAnswerRecord& record) override;
    void onLinkChange(bool up) override;
    void startSocketTimer(int id, int periodMs) override;
    void killSocketTimer(int id) override;
    // The running timers' periods (the window runs them; tests read them).
    int timerPeriod(int id) const;
    void beforeReconnect() override;

  private:
    void printLines(const std::vector<UdpLine>& lines);
    void runCommand(int id);
    // runCommand's groups: the socket's session (connect, disconnect,
    // search, setip), raw sends to the peer, and requests to a controller's
    // UDP service.
    void runSessionCommand(int id, MySocket& s);
    void runSendCommand(int id, MySocket& s);
    void runControllerCommand(int id, MySocket& s);
    std::vector<uint8_t> argBytes(int from) const;
    bool addressOf(const std::string& text, uint32_t& net);
    void sendVariableRequest(bool write);

    TERCOM_CONT commands_{40};
    EthernetDriverHooks* driver_;
    plat::Event answerEvent_{false};
    std::atomic<bool> acknowledged_{false};
    std::atomic<bool> escaped_{false};
    std::atomic<int> testCount_{0};
    mutable std::mutex timerMutex_;
    std::map<int, int> timers_;
};

// What the driver does with a frame taken on the socket's receive thread.
class EthernetFrameHandler {
  public:
    virtual ~EthernetFrameHandler() = default;
    // False leaves the frame to the driver's receive thread.
    virtual bool acceptsFrame(std::span<const uint8_t> frame) = 0;
    virtual void handleFrame(std::span<const uint8_t> frame) = 0;
};

// The Link over the terminal's ring: each receive hands over whole frames.
// With a frame handler, the frames that come while the receive loop waits
// are dealt with on the socket's receive thread (no hand-off to the loop);
// the loop's wait then only keeps the time-outs: it ends with LinkAbort once
// its time has passed after such frames, and the next wait counts from the
// last of them (or from a later limitWait, the start of the request that
// set it).
class EthernetLink : public Link, private SocketFrameHandler {
  public:
    EthernetLink(SocketTerminalCore& terminal, MySocket& socket, EthernetFrameHandler* handler = nullptr)
        : terminal_(terminal), socket_(socket), handler_(handler) {}
    int open() override { return 0; }
    int send(std::span<const uint8_t> frame) override;
    int receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) override;
    void interrupt() override;
    bool limitWait(std::chrono::milliseconds timeout) override;
    int receiveAtFrameStart(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got,
                            LinkGate& gate) override;
    bool takeOwnFrames(std::chrono::milliseconds timeout, LinkFrameJudge& judge) override;
    bool reserveOwnFrames() override;
    void releaseOwnFrames() override;
    void close() override;
    void purge() override;

  protected:
    MySocket& socket() { return socket_; }

  private:
    bool takeRingFrame(std::span<const uint8_t> frame) override;
    int waitFrame(std::chrono::milliseconds timeout);
    // waitFrame's state and steps: a frame taken (LinkOk), the end of the
    // next wait (ns), and the outcome once that end has passed (LinkOk when
    // the wait goes on).
    struct FrameWait;
    int takeWaitedFrame(FrameWait& w);
    int64_t frameWaitEnd(FrameWait& w, std::chrono::milliseconds timeout);
    int expiredWaitCode(FrameWait& w);
    void takePending() {
        pendingBegin_ = 0;
        pendingEnd_ = static_cast<size_t>(terminal_.ring().frameLength(frame_.data()));
    }

    SocketTerminalCore& terminal_;
    MySocket& socket_;
    EthernetFrameHandler* const handler_;
    plat::Event frameEvent_{false};
    std::atomic<bool> interrupted_{false};
    std::array<uint8_t, SocketRingFrameMax> frame_{};
    size_t pendingBegin_ = 0;
    size_t pendingEnd_ = 0;
    // Frames the handler took, and the monotonic time of the last one (ns).
    std::atomic<uint64_t> handled_{0};
    std::atomic<int64_t> lastHandledNs_{0};
    // The receive loop's: the next wait counts from the last handled frame.
    bool fromHandled_ = false;
    // limitWait's end of a wait without limit (0: none), and the end of the
    // wait now under way when it has no limit of its own (0: none).
    std::atomic<int64_t> limitNs_{0};
    std::atomic<int64_t> waitEndNs_{0};
    std::atomic<int64_t> limitSetNs_{0}; // when the last limit was set
};
