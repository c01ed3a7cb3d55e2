#pragma once
// Thread messages between the programs of the system. A program that receives
// them opens a `ThreadMessageEndpoint`: a Unix datagram socket named by its
// process id in the per-user runtime directory (runtime_dir.h). The "thread id"
// that programs hand each other is that process id. A datagram holds the message
// number (uint32), wParam and lParam (int64 each), little-endian, 20 bytes.
//
// Only the same user can send: the directory is private, and the receiver also
// checks the sender's credentials that the kernel attaches to every datagram,
// dropping (and logging) any from another uid. Each message comes with the
// sender's process id, so a program can accept some messages only from a
// process it started.
#include <array>
#include <cstdint>
#include <string>

#include "platform/sys/event.h"

namespace plat {

constexpr size_t ThreadMessageSize = 20;

struct ThreadMessage {
    uint32_t msg = 0;
    int64_t wParam = 0;
    int64_t lParam = 0;
    int senderPid = 0; // from the kernel, not from the datagram
    unsigned senderUid = 0;
};

std::array<uint8_t, ThreadMessageSize> encodeThreadMessage(uint32_t msg, int64_t wParam, int64_t lParam);
// False unless `size` is exactly ThreadMessageSize.
bool decodeThreadMessage(const uint8_t* data, size_t size, ThreadMessage& out);

// The socket path of the endpoint of process `pid`; false when the runtime
// directory is unusable or the path does not fit a socket address.
bool threadMessagePath(int pid, std::string& out);

// Posts a message to the endpoint of process `pid`. Waits at most a short
// moment when that program's queue is full. False with the last error set when
// the program has no endpoint (ECONNREFUSED, ENOENT) or the post failed.
bool postThreadMessage(int pid, uint32_t msg, int64_t wParam, int64_t lParam);

class ThreadMessageEndpoint {
  public:
    ThreadMessageEndpoint() = default;
    ~ThreadMessageEndpoint() { close(); }
    ThreadMessageEndpoint(const ThreadMessageEndpoint&) = delete;
    ThreadMessageEndpoint& operator=(const ThreadMessageEndpoint&) = delete;

    // Opens the endpoint of this process. One per process: a file of our name
    // left by a dead process with the same id is replaced, and the files of
    // other processes that have ended are removed. Its file goes when it is
    // closed, or at exit when it never is. False with the last error set on
    // failure.
    bool open();
    // Closes the socket and removes its file (not in a forked child: there
    // the file is the parent's).
    void close();
    bool isOpen() const { return fd_ >= 0; }
    // For poll integration: readable when a datagram waits (receive with 0 then).
    int fd() const { return fd_; }

    // Waits up to `timeoutMs` (negative: without limit) for a message from this
    // user. Malformed datagrams and those of other users are dropped and logged.
    WaitResult receive(ThreadMessage& out, long timeoutMs);

  private:
    // Signalled: `out` filled; TimedOut: nothing usable was waiting.
    WaitResult readOne(ThreadMessage& out);

    int fd_ = -1;
    std::string path_;
    int pid_ = 0; // the process that opened it
};

} // namespace plat
