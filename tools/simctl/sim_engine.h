#pragma once
// The simulated controller network: up to 32 slaves, each with its memory,
// state words, labels and boot flag, answering requests as the controllers
// do. The engine is transport-free: a transport hands it one checked request
// frame and sends what it returns; pushes (frames a slave sends on its own)
// go to every attached sink. On half-duplex (RS485) sinks a slave cannot
// speak unasked, so its pushes are held and sent in place of the answer to
// its next awaited request.
//
// Faults can be injected per slave and command; every frame in and out is
// recorded in the frame log (the transports record what they send).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/simctl/boot_flash.h"
#include "tools/simctl/frame_log.h"
#include "tools/simctl/param_save.h"
#include "tools/simctl/sim_dynamics.h"
#include "tools/simctl/sim_recorder.h"
#include "tools/simctl/slave_memory.h"
#include "tools/simctl/slave_model.h"

namespace sim {

constexpr int MaxSlaves = 32;
constexpr int MaxTaskNumber = 99;
constexpr int8_t RunNoFunction = -1;            // command 7 for an address that is no function of the slave
constexpr uint8_t ErrorNoStateWords = 1;        // control word 0x1000 to a slave without state words
constexpr uint8_t ErrorNotInternalMemory = 106; // command 18 outside the core's internal memory
constexpr uint8_t FifoStatusEmpty = 0;
constexpr size_t MaxFifoWordsPerAnswer = 120;
constexpr size_t MaxListAnswerBytes = 252;

// ClockMoved: the second reading of a sample clock in a command-16 answer is
// one tick later than the first (the clock moved while the list was read).
// Held: the answer is kept until releaseHeldAnswers() (a late answer whose
// lateness the test decides, not a time).
enum class FaultKind {
    NoAnswer,
    LateAnswer,
    WrongStartByte,
    BadSum,
    Truncated,
    WrongLength,
    Error,
    ClockMoved,
    Held
};

struct FaultRule {
    int slave = -1;   // -1: every slave
    int command = -1; // -1: every command
    FaultKind kind = FaultKind::NoAnswer;
    int value = 0;  // LateAnswer: delay in ms; Error: the error number n
    int count = -1; // answers it applies to; -1: until cleared
    // -1: any request; else only the single reads and writes of this
    // variable address (as the request carries it), so one variable of a
    // group can fail while its neighbours answer.
    int64_t address = -1;
};

// A slave's end of the text exchange with the PC's command line, over the
// variables "A1_send_size", "A1_send_buf", "A1_send_fl", "A1_ans_size",
// "A1_ans_buf", "A1_ans_fl" and the state "A1_ansfl". A written
// "A1_send_fl" = 1 hands over a line; a line holding '?' is answered with
// `answer` in chunks that fit "A1_ans_buf" (the state set, "A1_ans_fl" 1 on
// the last chunk, every change pushed as a 'G' frame); the PC's write of
// "A1_ans_fl" = 0 takes the chunk and releases the next.
struct PromptPeer {
    int ansflBit = -1; // the state bit of "A1_ansfl"
    std::string answer;
    bool silent = false;   // take lines, answer nothing
    bool oversize = false; // announce 4 x the buffer length as the answer size
};

struct Outgoing {
    Bytes bytes;
    std::chrono::milliseconds delay{0};
};

// Receives the pushes of the slaves. deliver() is called under the engine's
// lock and must only queue the bytes.
class PushSink {
  public:
    virtual ~PushSink() = default;
    virtual void deliver(const Bytes& frame) = 0;
    virtual bool halfDuplex() const = 0;
};

// One state-word item of a push: word index and word.
struct StateItem {
    int slave = 0;
    uint8_t index = 0;
    uint16_t word = 0;
};

class SimEngine {
  public:
    explicit SimEngine(const std::vector<SlaveSpec>& slaves);
    ~SimEngine();
    SimEngine(const SimEngine&) = delete;
    SimEngine& operator=(const SimEngine&) = delete;

    // Answers one whole request (as scanRequest finds it). Logs it. Returns
    // nothing when no answer is due (a frame that expects none, an unknown
    // slave, a malformed request or frame, or the NoAnswer fault). Thread-safe.
    // `arrival`: when the request reached the controller, where the transport
    // knows it (a controller answers a request as of its arrival, however late
    // this process gets to it); the default is the time of handling.
    std::optional<Outgoing> handleRequest(std::span<const uint8_t> frame, bool halfDuplex,
                                          std::chrono::steady_clock::time_point arrival = {});

    // Called before each request is answered, on the thread that answers it,
    // with nothing locked: a test holds that thread there, as a processor of
    // this machine that stands still would. Empty: none.
    void setRequestGate(std::function<void()> gate);

    void attach(PushSink* sink);
    void detach(PushSink* sink);

    void addFault(const FaultRule& rule);
    void clearFaults();
    // The answers the Held fault keeps, and their release: each goes to every
    // attached sink at once, in the order the requests came, as answers that
    // come late do (on a half-duplex line too: the slave speaks unasked).
    size_t heldAnswers() const;
    void releaseHeldAnswers();

    FrameLog& log() { return log_; }

    // The slaves' state, for tests and the command line. Unknown slaves read 0.
    bool hasSlave(int slave) const;
    // The slave's name; empty for an unknown slave.
    std::string slaveName(int slave) const;
    void setBoot(int slave, bool boot);
    // Makes the slave a PCU-style peer: its answers start with `id` (0-255)
    // in place of the start byte and carry no sum; -1 makes it plain again.
    // Its pushes stay plain frames.
    void setPcuId(int slave, int id);
    uint32_t read32(int slave, uint32_t addr) const;
    void write32(int slave, uint32_t addr, uint32_t v);
    uint64_t read64(int slave, uint32_t addr) const;
    // Writes 32-bit words at consecutive elements from `addr` (each the
    // element step of its memory region apart), as a block write would.
    void poke(int slave, uint32_t addr, std::span<const uint32_t> words);
    uint16_t stateWord(int slave, int index) const;
    void setStateWord(int slave, int index, uint16_t word);
    // Writes of the state (command 6) are answered with controller error
    // `error` and leave it as it is; error 0 accepts them again.
    void refuseState(int slave, int state, uint8_t error);
    // The slave's sample clock: command-9 answers carry it as their stamp,
    // and command-16 answers give it for the clock variables "fclk",
    // "ecat_fclkl" and "simulink_ti". Until setClock the clock of a
    // command-16 answer runs at the slave's rate in wall time; after it,
    // each answer steps it by `step` (0 stands, a negative step as two's
    // complement runs backwards), and a new `clock` makes it jump.
    void setClock(int slave, uint32_t clock, uint32_t step);
    // The slave's data recorder (sim_recorder.h): its knobs, what it did, and
    // its hardware trigger input.
    void configureRecorder(int slave, const RecorderConfig& config);
    RecorderStats recorderStats(int slave) const;
    // The recorder takes `samples` samples at once, as the time they take
    // would while no FIFO request comes.
    void advanceRecorder(int slave, int64_t samples);
    // Recordings take their time: the recorder samples at the slave's rate
    // on the firmware clock (setFirmwareClock), where it otherwise makes its
    // samples as fast as the FIFO is read; -1: every slave.
    void setRecordRealTime(int slave, bool on);
    void fireRecordTrigger(int slave);
    std::optional<uint32_t> addressOf(int slave, std::string_view variable) const;

    // The boot firmware and its flash (boot_flash.h).
    // Word `index` of an image loaded from `start` (byteMode: the boot
    // program area of cores 0 to 4); erased flash reads 0xFFFF.
    uint16_t flashWord(int slave, uint32_t start, uint32_t index, bool byteMode = false) const;
    void addFlashFault(const FlashFault& fault);
    // Also brings dropped links back and ends endless erases.
    void clearFlashFaults();
    // -1: every slave.
    void setFlashTiming(int slave, const BootFlashTiming& timing);
    // The clock of the firmwares' timed steps (the reboot silence, a page
    // erase, the parameter save's silence) and of recordings in real time;
    // the steady clock until set. A
    // test whose host runs on a fake clock gives the engine the same clock,
    // so that both sides see one time. Called with the engine's lock held.
    void setFirmwareClock(std::function<FlashClock::time_point()> clock);
    // The parameter save of the normal firmware (param_save.h); -1: every slave.
    void setParamSave(int slave, const ParamSaveConfig& config);
    int paramSaves(int slave) const;
    // Requests to a number without a slave are answered with controller
    // error `error` (a master that reports the missing slave, 103 "No
    // Slave"); 0 (the default) leaves them unanswered.
    void setAbsentSlaveError(int error) { absentSlaveError_.store(error); }
    bool isBoot(int slave) const;
    size_t pagesErased(int slave) const;
    // A page's protection, changed as another tool would change it.
    void setFlashPageProtected(int slave, uint32_t page, bool on);
    bool flashPageProtected(int slave, uint32_t page) const;
    // The rate of port A that the slave's id record in flash names (at its
    // "IDDATAADDR"); 0 when it names none the slave knows (it then answers
    // at any rate).
    long configuredBaud(int slave) const;
    std::map<uint32_t, uint16_t> flashCells(int slave) const;
    void setFlashCells(int slave, std::map<uint32_t, uint16_t> cells);

    // The slaves' sample clocks: each answered request to a slave runs that
    // many of its samples; 0 (the default) runs as many as the wall time since
    // its previous request holds at the slave's rate (at most one second's).
    void setSamplesPerRequest(long samples);
    // A plant block of its slave; false for an unknown slave or variable.
    bool addPlant(const PlantSpec& plant);
    // The axis of `prefix` on its slave (sim_axis.h), at rest where the
    // slave's memory puts it: it moves when the PC commands it, at the
    // slave's sample clock, runs its controller functions and keeps the
    // state bits it stands for. False for an unknown slave or
    // one without the axis's "trg" and "ref_pos".
    bool addAxis(int slave, const std::string& prefix);
    // Makes the next analyser run of the slave fail or measure no input.
    void setAnalyserFault(int slave, AnalyserFault fault);

    // Pushes; each returns the frame as sent on full-duplex links.
    Bytes pushValueReport(uint32_t mask, std::span<const uint32_t> values);
    Bytes pushStateItems(uint8_t startByte, int slave, std::span<const StateItem> items,
                         bool lostPushes = false);
    Bytes pushStates(int slave); // a 'G' push of all state words of the slave
    Bytes pushMessage(int slave, int message, std::span<const uint32_t> params);
    Bytes pushPrintl(std::string_view text);

    // The command-line peer of a slave (see PromptPeer) and the lines it took.
    void setPromptPeer(int slave, const PromptPeer& peer);
    std::vector<std::string> promptLines(int slave) const;

  private:
    struct Slave;
    struct Request;
    void promptPeerWrite(Slave& s, uint32_t address, uint32_t value);
    void promptPeerNextChunk(Slave& s);
    void promptPeerSetState(Slave& s, bool on);

    // The request gate, when one is set (nothing locked).
    void passGate();
    // The answer as the line carries it: a held push in its place on a
    // half-duplex line, the faults applied, a PCU-style slave's form.
    std::optional<Outgoing> sendAnswer(Slave& s, const Request& r, int64_t address, Bytes answer,
                                       bool halfDuplex);
    std::optional<Bytes> answer(Slave& s, const Request& r);
    std::optional<Bytes> answerRead(Slave& s, const Request& r);
    std::optional<Bytes> answerWrite(Slave& s, const Request& r);
    std::optional<Bytes> answerRun(Slave& s, const Request& r);
    std::optional<Bytes> answerList(Slave& s, const Request& r);
    std::optional<Bytes> answerVars(Slave& s, const Request& r);
    std::optional<Bytes> answerBlockRead(Slave& s, const Request& r);
    std::optional<Bytes> answerBlockWrite(Slave& s, const Request& r);
    std::optional<Bytes> answer64(Slave& s, const Request& r);
    std::optional<Bytes> answerGetAndSet(Slave& s, const Request& r);
    std::optional<Bytes> answerState(Slave& s, const Request& r);
    std::optional<Bytes> answerControl(Slave& s, const Request& r);
    std::optional<Bytes> answerFifo(Slave& s, const Request& r);
    void writeNoAnswer(Slave& s, const Request& r);
    void variableWritten(Slave& s, uint32_t address, uint32_t value,
                         std::chrono::steady_clock::time_point arrival);
    // The state bits the slave's axes stand for, set from their variables; the
    // changed words go out as a 'G' push, as a slave reports its states.
    void syncAxisStates(Slave& s);
    // A 'G' push of these state words (the lock is held).
    void pushStateWords(Slave& s, const std::vector<size_t>& words);
    // The boot firmware's timed steps and faults before a request is
    // handled: true when the request gets nothing (reboot, dropped link, an
    // erase that leaves "clrmode" unanswered).
    bool bootFirmwareSilent(Slave& s, uint8_t command, int64_t address);
    // A rule of `kind` for the slave and command, counted down (lock held).
    bool takeFault(int slave, int command, FaultKind kind);
    std::optional<Outgoing> applyFaults(int slave, int command, int64_t address, Bytes answer);
    void broadcast(const Bytes& fullFrame, int slave, const Bytes& halfFrame);
    Slave* find(int slave) const;
    static void applyBoot(Slave& s, bool boot);
    FlashClock::time_point firmwareNow() const {
        return firmwareClock_ ? firmwareClock_() : FlashClock::now();
    }

    mutable std::mutex mutex_;
    std::mutex gateMutex_;
    std::function<void()> gate_;     // under gateMutex_
    std::atomic<bool> gated_{false}; // gate_ is set: the common case takes no lock
    std::array<std::unique_ptr<Slave>, MaxSlaves> slaves_;
    long samplesPerRequest_ = 0;
    void advance(Slave& s);
    std::vector<FaultRule> faults_;
    std::vector<Bytes> heldAnswers_;
    std::vector<FlashFault> flashFaults_;
    std::function<FlashClock::time_point()> firmwareClock_;
    std::atomic<int> absentSlaveError_{0};
    std::vector<PushSink*> sinks_;
    FrameLog log_;
};

} // namespace sim
