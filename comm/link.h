#pragma once
// One interface for every medium the driver talks over. A link moves bytes and
// nothing else: the driver frames, matches and times requests itself. A mode
// that has no medium opens with ComNotAvailable.
//
// Thread use: the receive loop is the only caller of receive(); send() is
// called under the driver's queue lock or from its write thread; interrupt()
// from any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "comm/comm_constants.h"

struct ComSetupRecord;

// Line errors counted since the previous query (serial media only).
struct LinkLineErrors {
    uint32_t overrun = 0;
    uint32_t parity = 0;
    uint32_t inputOverflow = 0;
    uint32_t framing = 0;
    uint32_t breaks = 0;
    bool any() const { return (overrun | parity | inputOverflow | framing | breaks) != 0; }
};

// Results of send() besides 0.
constexpr int LinkWritePending = 997; // the time-out passed before all bytes went out
constexpr int LinkWriteFailed = 998;  // the medium refused the write

// The receive loop's hold on the frame it reads. The loop keeps it all the
// time but for its wait for a frame's first bytes, so that a caller waiting
// for its own answer may take that frame itself meanwhile (assistReceive)
// instead of being woken by the loop.
class LinkGate {
  public:
    virtual ~LinkGate() = default;
    virtual void leave() = 0;
    // Taken again once the wait ends. False: a caller handed bytes back to
    // the loop; the receive ends at once with none.
    virtual bool enter() = 0;
};

// What a caller waiting for its own answer makes of the bytes it took from
// the medium (Link::takeOwnFrames).
enum class LinkOwnFrame { Take, More, Other };
class LinkFrameJudge {
  public:
    virtual ~LinkFrameJudge() = default;
    // Take: the first `length` bytes are its answer, whole and sound; More:
    // they may begin it; Other: they are not its answer.
    virtual LinkOwnFrame judge(std::span<const uint8_t> bytes, size_t& length) = 0;
    // True once the caller's transaction is done.
    virtual bool satisfied() = 0;
};

class Link {
  public:
    virtual ~Link() = default;
    // 0, or a code (ComNotAvailable when the medium cannot be used).
    virtual int open() = 0;
    // 0, LinkWritePending or LinkWriteFailed.
    virtual int send(std::span<const uint8_t> frame) = 0;
    // Waits up to `timeout` (negative: without limit) for bytes and copies at
    // most buf.size() of them. LinkOk, LinkNoAnswer on time-out, LinkAbort
    // after interrupt(), LinkReadFail when the medium failed.
    virtual int receive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) = 0;
    // Any thread: wakes a blocked (or the next) receive with LinkAbort.
    virtual void interrupt() = 0;
    // Any thread: a receive that waits without limit (now, or the next one)
    // ends with LinkNoAnswer once `timeout` has passed, unless bytes come
    // first; bytes cancel the limit. Cheaper than interrupt(): the waiting
    // thread is not woken before then. False when the medium cannot do it.
    virtual bool limitWait(std::chrono::milliseconds timeout) {
        (void)timeout;
        return false;
    }
    // The receive loop's wait for a frame's first bytes: as receive, letting
    // go of `gate` while it waits on media that can be read by another thread
    // meanwhile (assists()). LinkOk with no bytes when enter() said so.
    virtual int receiveAtFrameStart(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got,
                                    LinkGate& gate) {
        (void)gate;
        return receive(buf, timeout, got);
    }
    virtual bool assists() const { return false; }
    // A thread holding the loop's gate: waits up to `timeout` for bytes and
    // copies at most buf.size() of them; while it waits, bytes wake it
    // rather than the loop. LinkOk, LinkNoAnswer on time-out, LinkAbort when a
    // wake-up of the loop is pending (left for the loop), LinkReadFail.
    virtual int assistReceive(std::span<uint8_t> buf, std::chrono::milliseconds timeout, size_t& got) {
        (void)buf;
        (void)timeout;
        got = 0;
        return LinkReadFail;
    }
    // A caller waiting for its own answer on a medium whose receive thread
    // deals with whole frames as they come (the socket's): while that thread
    // and the receive loop wait, it takes the bytes itself for up to
    // `timeout` and has the frames `judge` calls its own dealt with as that
    // thread would, on its own thread; anything else stays that thread's.
    // False when the medium cannot (or not now).
    virtual bool takeOwnFrames(std::chrono::milliseconds timeout, LinkFrameJudge& judge) {
        (void)timeout;
        (void)judge;
        return false;
    }
    // A caller about to send a request whose answer it means to take itself
    // (takeOwnFrames or assistReceive, from the same thread): until
    // releaseOwnFrames, bytes that come wait for that caller instead of
    // waking the medium's receive thread or the receive loop (an answer that
    // beats the caller into its wait costs no thread a wake-up). False when
    // the medium cannot now; then nothing is held.
    virtual bool reserveOwnFrames() { return false; }
    virtual void releaseOwnFrames() {}
    virtual void close() = 0;
    // Whether the medium's device is there to carry frames: an open USB link
    // waits for its adapter; other media are ready once open.
    virtual bool deviceReady() const { return true; }
    // Drops the bytes in transit both ways.
    virtual void purge() {}
    virtual LinkLineErrors takeLineErrors() { return {}; }
};

// The link the setup record's mode names: a serial port for modes 0 and 1
// ("COM n" mapped by the setting COM<n>). The other media are opened by the
// driver's own open of their mode; for them this gives a link whose open()
// reports ComNotAvailable.
std::unique_ptr<Link> makeLink(const ComSetupRecord& setup);
