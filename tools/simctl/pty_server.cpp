// The pseudo-terminal transport. The master side is ours; the PC opens the
// slave side by its path as it would a serial port. Both sides are put in
// raw mode so that no byte is translated or echoed. We keep the slave side
// open ourselves as well, so reads on the master do not fail between two PC
// sessions.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "platform/sys/log.h"
#include "tools/simctl/transports.h"

namespace sim {

namespace {
constexpr const char* PtyServerTag = "simctl.pty";
constexpr int PtyPollSliceMs = 20;
constexpr size_t PtyReadChunk = 512;

bool makeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}
} // namespace

PtyServer::PtyServer(SimEngine& engine, bool rs485, bool pace)
    : engine_(engine), rs485_(rs485), pace_(pace) {}

// The rate the PC set on its side; 0 when it is none of the table.
long PtyServer::pcBaud(termios* settings) const {
    termios t{};
    if (::tcgetattr(slaveHold_.get(), &t) != 0) return 0;
    if (settings != nullptr) *settings = t;
    static const struct {
        speed_t code;
        long baud;
    } speeds[] = {{B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                  {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    const speed_t code = ::cfgetospeed(&t);
    for (const auto& s : speeds)
        if (s.code == code) return s.baud;
    return 0;
}

// A slave whose id record names another rate than the PC's hears only noise:
// its answer never reaches the PC.
bool PtyServer::heardAtThisRate(std::span<const uint8_t> answer) const {
    if (answer.size() < 3) return true;
    const long wanted = engine_.configuredBaud(answer[2] & 0x1F);
    return wanted == 0 || wanted == pcBaud(nullptr);
}

std::chrono::nanoseconds PtyServer::byteTime() const {
    termios t{};
    const long baud = pcBaud(&t);
    if (baud == 0) return {};
    const int bits = 1 + 8 + ((t.c_cflag & PARENB) != 0 ? 1 : 0) + ((t.c_cflag & CSTOPB) != 0 ? 2 : 1);
    return std::chrono::nanoseconds(1000000000LL * bits / baud);
}

// Writes byte by byte, each when the one before would have left the wire.
bool PtyServer::writePaced(std::span<const uint8_t> bytes) {
    const auto each = byteTime();
    if (each.count() == 0) return writeAll(master_.get(), bytes, stop_);
    auto due = std::chrono::steady_clock::now();
    for (size_t i = 0; i < bytes.size(); ++i) {
        due += each;
        std::this_thread::sleep_until(due);
        if (!writeAll(master_.get(), bytes.subspan(i, 1), stop_)) return false;
    }
    return true;
}

PtyServer::~PtyServer() {
    close();
}

int PtyServer::open() {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return errno;
    char name[128] = {};
    if (::ptsname_r(master.get(), name, sizeof name) != 0) return errno;
    Fd hold(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!hold.valid()) return errno;
    if (!makeRaw(hold.get()) || !makeRaw(master.get()) || !setNonBlocking(master.get())) return errno;
    if (!linkPath_.empty()) {
        // Replaced in one step: the name never points nowhere while it exists.
        const std::string fresh = linkPath_ + ".new";
        ::unlink(fresh.c_str());
        if (::symlink(name, fresh.c_str()) != 0 || ::rename(fresh.c_str(), linkPath_.c_str()) != 0)
            return errno;
    }
    master_ = std::move(master);
    slaveHold_ = std::move(hold);
    path_ = name;
    stop_ = false;
    wake_.drain(); // the wake-up of a previous close
    // Unpaced, an answer due at once goes out from the reader thread, as a
    // controller answers from its own loop: a small write to a terminal with
    // room, without a hand-off to the writer thread. Paced writes take the
    // wire time and stay on the writer.
    port_ = std::make_unique<SimPort>(
        engine_, rs485_,
        [this](std::span<const uint8_t> b) {
            return pace_ ? writePaced(b) : writeAll(master_.get(), b, stop_);
        },
        !pace_, [this](std::span<const uint8_t> b) { return heardAtThisRate(b); });
    if (!reader_.start([this] {
            readerLoop();
            return 0;
        })) {
        close();
        return EAGAIN;
    }
    logInfo(PtyServerTag, "serving %s (%s)", path_.c_str(), rs485_ ? "RS485" : "RS232");
    return 0;
}

void PtyServer::readerLoop() {
    raiseIoThread();
    uint8_t buf[PtyReadChunk];
    while (!stop_.load()) {
        const Wait w = waitReadable(master_.get(), wake_, PtyPollSliceMs);
        if (w == Wait::Woken || w == Wait::Error) break;
        if (w == Wait::Timeout) {
            port_->idle();
            continue;
        }
        const ssize_t n = ::read(master_.get(), buf, sizeof buf);
        if (n > 0 && pace_) {
            // The bytes arrive one wire time after another, from when the
            // line was free or from now.
            const auto now = std::chrono::steady_clock::now();
            lineFree_ = std::max(lineFree_, now) + byteTime() * n;
            std::this_thread::sleep_until(lineFree_);
        }
        if (n > 0)
            port_->feed({buf, static_cast<size_t>(n)});
        else
            port_->idle();
    }
}

void PtyServer::close() {
    if (!linkPath_.empty()) ::unlink(linkPath_.c_str());
    stop_ = true;
    wake_.wake();
    (void)reader_.joinFor(-1);
    if (port_) port_->stop();
    port_.reset();
    slaveHold_.reset();
    master_.reset();
}

} // namespace sim
