#pragma once
// The receive ring of a socket terminal: the bytes its socket receives wait
// here until the driver's receive thread takes them as whole controller
// frames (start byte, length byte L, L - 1 more bytes). The write position
// always has 8192 contiguous bytes free: a write that reaches the high-water
// mark wraps the ring there, and a frame is read across that wrap.
//
// A reader that finds no whole frame leaves its buffer and event; the writer
// fills the buffer and sets the event once the frame is complete. A reader
// may also leave a frame handler: then each frame completed while it waits
// is handed to the handler on the writer's thread, so the frame is dealt
// with where it arrived instead of after a wake-up of the reader; the reader
// goes on waiting. The ring lock serialises the socket's receive thread, the
// reader and the window.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/sys/event.h"

constexpr int SocketRingFree = 8192;
constexpr int SocketRingFrameMax = 256;

enum SocketDisplayMode : int { DisplayRing = 0, DisplayHexDump = 1, DisplayUdpRecords = 2 };
enum SocketFrameResult : int { FrameReady = 0, FramePending = 1, FrameNotRing = 2 };

// Takes whole frames for a waiting reader, on the thread that feeds the ring.
class SocketFrameHandler {
  public:
    virtual ~SocketFrameHandler() = default;
    // Outside the ring's lock, one call at a time: true when the frame was
    // dealt with; false hands it to the reader as a frame without handler.
    virtual bool takeRingFrame(std::span<const uint8_t> frame) = 0;
};

class SocketRing {
  public:
    // size 0: no ring (every feed overflows).
    explicit SocketRing(int size);

    // On the socket's receive thread: false when the bytes overflowed the
    // ring, which is then emptied (the caller shows the overflow line).
    bool feed(std::span<const uint8_t> bytes);
    // FrameNotRing outside display mode 0; FrameReady with the frame in
    // `buffer` (at least 256 bytes); FramePending after noting the reader:
    // `event` is set when the frame has been copied into `buffer`. With a
    // handler, frames completed meanwhile go to it first (see above).
    int getFrame(uint8_t* buffer, plat::Event* event, SocketFrameHandler* handler = nullptr);
    // Empties the ring; keepReader: a waiting reader goes on waiting.
    void reset(bool keepReader = false);
    // Forgets a waiting reader: true when it still waited, false when its
    // frame had been copied (and its event set) already. A handler call for
    // it that is under way ends first when `waitForHandler`, else it ends on
    // its own (and no other follows).
    bool cancelReader(const plat::Event* event, bool waitForHandler = false);
    void setDisplayMode(int mode);
    int displayMode() const;
    // Bytes held (for tests and the status).
    int used() const;
    // Whether bytes fed now start a frame that goes to the waiting reader's
    // handler: display mode 0, nothing held, a reader waiting with a
    // handler and no handler call under way.
    bool awaitsHandledFrame() const;
    // A peer that marks its frames with its own start byte may frame them
    // otherwise: a frame that starts with `start` is `adjust` bytes longer
    // than its length byte says (-1: it carries no sum). start -1: none.
    void setMarkedFrames(int start, int adjust);
    // The length of the frame whose first two bytes are at `header`.
    int frameLength(const uint8_t* header) const;

  private:
    int usedLocked() const;
    void copyFromRing(uint8_t* buffer, int n);
    int frameLengthLocked() const;
    int lengthOfLocked(uint8_t start, uint8_t lengthByte) const;
    void handOverLocked(std::unique_lock<std::mutex>& lock);
    void wakeReaderLocked();

    mutable std::mutex mutex_;
    std::vector<uint8_t> base_;
    int read_ = 0;
    int write_ = 0;
    int held_ = 0;
    int wrap_ = 0;
    int highWater_ = 0;
    int mode_ = DisplayRing;
    int markedStart_ = -1;
    int markedAdjust_ = 0;
    plat::Event* readerEvent_ = nullptr;
    uint8_t* readerBuffer_ = nullptr;
    SocketFrameHandler* readerHandler_ = nullptr;
    bool handlerBusy_ = false;
    std::condition_variable handlerDone_;
};
