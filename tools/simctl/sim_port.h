#pragma once
// One connection of the simulator to a PC: it assembles requests from the
// bytes received, has the engine answer them, and writes answers and pushes
// on its own writer thread in order of their due time (a late answer is due
// later; on half-duplex links nothing overtakes an earlier answer). A partial
// frame that sees no further byte for ResyncIdleMs is given up byte by byte,
// as a controller's receiver resynchronises after a line fault.
//
// A port whose write never blocks (in-process) may answer inline: an answer
// due at once, with nothing queued or being written before it, is written by
// the thread that fed the request, without a hand-off to the writer. The
// answers of one pass over the bytes fed go out together in one write, as a
// controller answers at line speed: a burst of requests costs one write.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/sys/thread_priority.h"
#include "platform/sys/worker_thread.h"
#include "tools/simctl/sim_engine.h"

namespace sim {

constexpr int ResyncIdleMs = 50;

// A controller answers within its own cycle whatever else the PC runs: with
// this on, the threads that serve the links (readers and writers started
// from now on) run raised above ordinary threads where the system allows it,
// so that a bench measures the PC's side and not a late simulator.
void setRealTimeIo(bool on);
bool realTimeIo();
// Raises the calling thread when real-time I/O is on.
void raiseIoThread();
// The processor the raised I/O threads share, or -1.
int ioProcessor();
// The same for a second thread serving a link beside its first: kept off the
// processor the others share, so that one processor standing still does not
// stop the link, on one that `hold` keeps for it, so that its waits end on
// time and not at a halted processor's late wake-up. Returns that processor,
// or -1.
int raiseStandbyIoThread(plat::ProcessorHold& hold);

class SimPort : public PushSink {
  public:
    // write: sends the bytes to the PC; false when they could not be sent.
    // Called on the writer thread only.
    using WriteFn = std::function<bool(std::span<const uint8_t>)>;
    // heard: whether one frame reaches the PC at all (a frame it does not is
    // still logged as sent); none: every frame does.
    using HeardFn = std::function<bool(std::span<const uint8_t>)>;

    SimPort(SimEngine& engine, bool halfDuplex, WriteFn write, bool answerInline = false, HeardFn heard = {});
    ~SimPort() override;
    SimPort(const SimPort&) = delete;
    SimPort& operator=(const SimPort&) = delete;

    // Bytes of a stream (serial line, TCP); from one reader thread. `arrival`:
    // when the last of them reached the machine, where the transport knows it
    // (the epoch: now); the requests they complete are answered as of then.
    void feed(std::span<const uint8_t> bytes, std::chrono::steady_clock::time_point arrival = {});
    // One datagram: its frames stand alone.
    void feedDatagram(std::span<const uint8_t> bytes);
    // Called by the reader when no byte came for a while.
    void idle();
    // Whether part of a frame waits for more bytes (idle() has work); from
    // the reader thread.
    bool holdsPartialFrame() const { return !rx_.empty(); }

    void deliver(const Bytes& frame) override;
    bool halfDuplex() const override { return halfDuplex_; }

    // Stops the writer; pending frames are dropped. Idempotent.
    void stop();

  private:
    using Clock = std::chrono::steady_clock;
    struct Due {
        Clock::time_point time;
        Bytes bytes;
    };

    void scan();
    void flushJunk();
    void schedule(Bytes bytes, std::chrono::milliseconds delay, bool mayInline = false);
    void write(const Bytes& bytes);
    void flushBurst();
    void writerLoop();

    SimEngine& engine_;
    const bool halfDuplex_;
    WriteFn write_;
    const bool answerInline_;
    HeardFn heard_;
    // The feeding thread's answers of this pass, written at its end; each
    // frame's end and whether it is heard, for the log.
    Bytes burst_;
    std::vector<std::pair<size_t, bool>> burstFrames_;
    Bytes rx_;
    Bytes junk_;
    Clock::time_point lastByte_{};
    Clock::time_point arrival_{};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Due> queue_;
    Clock::time_point lastDue_{};
    bool writing_ = false;   // a frame is being written, outside the lock
    bool burstOpen_ = false; // writing_ is the feeding thread's, for its burst
    std::atomic<bool> stopping_{false};
    plat::WorkerThread writer_;
};

} // namespace sim
