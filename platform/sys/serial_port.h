#pragma once
// A serial port (or a pseudo-terminal) in raw mode through termios. Reads wait
// with poll on the port and on a wake-up descriptor, so that another thread can
// end any wait at once with interrupt(): closing a link never hangs on a read
// or on a write to a stalled line.
// Writes are bounded by a time-out, so a stalled line cannot hold a caller.
//
// Thread use: one reader thread, any number of writers (serialised by the
// caller), interrupt() from any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

namespace plat {

enum class SerialParity { Even = 0, Odd = 1, None = 2 };

// Line errors counted by the driver since the previous query.
struct SerialLineErrors {
    uint32_t overrun = 0;
    uint32_t parity = 0;
    uint32_t inputOverflow = 0;
    uint32_t framing = 0;
    uint32_t breaks = 0;
    bool any() const { return (overrun | parity | inputOverflow | framing | breaks) != 0; }
};

enum class SerialIo { Ok, Timeout, Interrupted, Failed };

// The reader's lock on what it takes from the port, let go while its read
// waits, so that another thread may take the bytes meanwhile (assistRead).
class SerialReadGate {
  public:
    virtual ~SerialReadGate() = default;
    virtual void leave() = 0;
    // Taken again once the wait ends, before any byte is read. False: the
    // bytes are already with the gate's owner, and the read ends at once
    // with none.
    virtual bool enter() = 0;
};

class SerialPort {
  public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens `path` exclusively, raw, 8 data bits, 1 stop bit, no flow control,
    // at `baud` bits per second with `parity`. 0, or an errno value (also kept
    // as the thread's last error).
    int open(const std::string& path, int baud, SerialParity parity);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    // Waits up to `timeoutMs` (negative: without limit) for bytes and reads what
    // is there, at most buf.size(). Interrupted when interrupt() was called
    // since the last wait (the wake-up is consumed).
    // With a gate, the read holds it except while it waits (see
    // SerialReadGate); the bytes a thread took meanwhile are not waited for
    // again.
    SerialIo read(std::span<uint8_t> buf, long timeoutMs, size_t& got, SerialReadGate* gate = nullptr);
    // Another thread than the reader, while the reader's gate is its: waits
    // up to `timeoutMs` for bytes and reads what is there. While it waits, the
    // bytes wake it rather than the reader. Interrupted (the wake-up left for
    // the reader) when interrupt() was called.
    SerialIo assistRead(std::span<uint8_t> buf, long timeoutMs, size_t& got);
    bool canAssist() const { return assistPoll_ >= 0; }
    // Writes every byte, waiting for room up to `timeoutMs` in all. Timeout
    // leaves `written` short; so does Interrupted, when interrupt() ends the
    // wait for room.
    SerialIo write(std::span<const uint8_t> bytes, long timeoutMs, size_t& written);
    // Any thread: ends the current (or the next) read wait, and a write's wait
    // for room.
    void interrupt();
    // Any thread: a read waiting without limit (now, or the next one) ends
    // with Timeout once `timeoutMs` have passed, unless bytes come first; the
    // bytes cancel the limit. The waiting thread is not woken before then.
    // False when no timer could be had.
    bool limitWait(long timeoutMs);
    // Drops the bytes in transit both ways.
    void purge();
    // The line errors since the last call; none on devices that keep no counts
    // (a pseudo-terminal).
    SerialLineErrors takeLineErrors();

  private:
    // The reader's wait, or the one of a thread assisting it: what woke it.
    struct Ready {
        bool data = false, hangup = false, wake = false, timer = false;
    };
    int waitReady(int epollFd, int waitMs, Ready& ready);
    // read's steps: bytes an assisting thread left (true when there are),
    // and the limit timer's expiry (true when it ends a wait without limit).
    bool assistedBytesReady(Ready& ready);
    bool limitTimerEnds(bool unlimited);
    void openWaits();
    void closeWaits();

    int fd_ = -1;
    int wakeFd_ = -1;
    // epoll sets of the reader's wait and of an assisting thread's. The port
    // is in both as an exclusive waiter, the assisting one first: bytes wake
    // a thread that assists, and the reader only when none waits.
    int readerPoll_ = -1;
    int assistPoll_ = -1;
    // Set by every assisting wait: a wake-up the port gave that thread may
    // have left bytes unread (it gives up at a wake-up of the reader's); the
    // reader's set was not told of them, so its next wait looks first.
    std::atomic<bool> assisted_{false};
    int timerFd_ = -1;                // fires at the limit of a wait without limit
    std::atomic<int64_t> limitNs_{0}; // that limit on the monotonic clock; 0 none
    // When the timer is set to fire (0: not set). A later limit leaves a timer
    // that fires sooner as it is: the read sets it again for the limit then,
    // so back-to-back requests cost no timer call each.
    std::mutex timerMutex_;
    int64_t armedNs_ = 0;
    void armTimerLocked(int64_t atNs);
    bool keepsCounts_ = true; // the device answers the line-error query
    struct Counts {
        int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
    } last_;
};

} // namespace plat
