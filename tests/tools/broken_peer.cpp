// A broken controller for fault-injection tests: it sits between the driver
// and the simulated network. It opens a pseudo-terminal of its own for the
// driver (its path is the first line on standard output, "pty <path>"),
// forwards the driver's bytes to the simulator's terminal unchanged, and
// hands the simulator's answers back, damaged as told.
//
// Usage: broken_peer <simulator terminal>
// Standard input takes one command a line, each answered with one line:
//   "<mode> <n>"  damage the next n answers with <mode>       -> "ok"
//   "left"        answers still to be damaged                 -> "left <n>"
//   "quit"        end                                          -> "bye"
// Modes: pass, drop, badsum, truncate, noise, hugelen, shortlen, late,
// duplicate, unsolicited, wrongslave, flood, randomvalid. Damage counts answers,
// never time, and its noise comes from a fixed seed: a run is reproducible.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

enum class Mode {
    Pass,
    Drop,
    BadSum,
    Truncate,
    Noise,
    HugeLength,
    ShortLength,
    Late,
    Duplicate,
    Unsolicited,
    WrongSlave,
    Flood,
    RandomValid
};

struct ModeName {
    const char* name;
    Mode mode;
};
constexpr ModeName Modes[] = {{"pass", Mode::Pass},
                              {"drop", Mode::Drop},
                              {"badsum", Mode::BadSum},
                              {"truncate", Mode::Truncate},
                              {"noise", Mode::Noise},
                              {"hugelen", Mode::HugeLength},
                              {"shortlen", Mode::ShortLength},
                              {"late", Mode::Late},
                              {"duplicate", Mode::Duplicate},
                              {"unsolicited", Mode::Unsolicited},
                              {"wrongslave", Mode::WrongSlave},
                              {"flood", Mode::Flood},
                              {"randomvalid", Mode::RandomValid}};

constexpr size_t FloodBytes = 3000;
constexpr uint8_t PushStart = 0x47; // a slave's push: unsolicited by nature

// xorshift32 with a fixed seed.
uint32_t rngState = 0x2545F491u;
uint8_t nextByte() {
    rngState ^= rngState << 13;
    rngState ^= rngState >> 17;
    rngState ^= rngState << 5;
    return static_cast<uint8_t>(rngState);
}

void makeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN) {
            pollfd w{fd, POLLOUT, 0};
            ::poll(&w, 1, -1);
            continue;
        }
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void fixSum(Bytes& f) {
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < f.size(); ++i)
        sum = static_cast<uint8_t>(sum + f[i]);
    f.back() = sum;
}

class Peer {
  public:
    Peer(int driverFd, int simFd) : driver_(driverFd), sim_(simFd) {}

    bool command(const std::string& line) {
        char name[32] = {};
        int n = 0;
        if (line == "left") return reply("left " + std::to_string(left_));
        if (line == "quit") return false;
        if (std::sscanf(line.c_str(), "%31s %d", name, &n) == 2 && n >= 0) {
            for (const auto& m : Modes)
                if (std::strcmp(m.name, name) == 0) {
                    mode_ = m.mode;
                    left_ = n;
                    return reply("ok");
                }
        }
        return reply("error " + line);
    }

    // Bytes from the simulator: whole frames are handed on one by one.
    bool fromSimulator(const uint8_t* p, size_t n) {
        pending_.insert(pending_.end(), p, p + n);
        while (pending_.size() >= 2) {
            const size_t length = static_cast<size_t>(pending_[1]) + 1;
            if (pending_[1] < 2) {
                // Not a frame the simulator makes: pass the byte on as it is.
                if (!send({pending_[0]})) return false;
                pending_.erase(pending_.begin());
                continue;
            }
            if (pending_.size() < length) break;
            Bytes frame(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
            if (!answer(std::move(frame))) return false;
        }
        return true;
    }

    bool fromDriver(const uint8_t* p, size_t n) { return writeAll(sim_, p, n); }

  private:
    bool reply(const std::string& text) {
        const std::string line = text + "\n";
        return writeAll(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(line.data()), line.size());
    }
    bool send(const Bytes& b) { return writeAll(driver_, b.data(), b.size()); }

    bool answer(Bytes f) {
        // A held answer goes out late: after the next one's request, before its answer.
        if (!held_.empty()) {
            Bytes late = std::move(held_);
            held_.clear();
            if (!send(late)) return false;
        }
        if (left_ <= 0 || mode_ == Mode::Pass) return send(f);
        --left_;
        switch (mode_) {
        case Mode::Pass:
            return send(f);
        case Mode::Drop:
            return true;
        case Mode::BadSum:
            f.back() ^= 0x5A;
            return send(f);
        case Mode::Truncate:
            f.resize(f.size() / 2);
            return send(f);
        case Mode::Noise:
            for (auto& b : f)
                b = nextByte();
            return send(f);
        case Mode::HugeLength:
            f[1] = 0xFF;
            return send(f);
        case Mode::ShortLength:
            f[1] = 1;
            return send(f);
        case Mode::Late:
            held_ = std::move(f);
            return true;
        case Mode::Duplicate:
            return send(f) && send(f);
        case Mode::Unsolicited: {
            Bytes push = {PushStart, 0, static_cast<uint8_t>(f.size() > 2 ? f[2] & 0x1F : 0), 0x01, 0x00,
                          0x00,      0};
            push[1] = static_cast<uint8_t>(push.size() - 1);
            fixSum(push);
            return send(push) && send(f);
        }
        case Mode::WrongSlave:
            if (f.size() > 3) f[2] = static_cast<uint8_t>(f[2] ^ 0x01);
            fixSum(f);
            return send(f);
        case Mode::Flood: {
            Bytes flood(FloodBytes);
            for (auto& b : flood)
                b = nextByte();
            return send(flood) && send(f);
        }
        case Mode::RandomValid:
            for (size_t i = 2; i + 1 < f.size(); ++i)
                f[i] = nextByte();
            fixSum(f);
            return send(f);
        }
        return send(f);
    }

    int driver_;
    int sim_;
    Mode mode_ = Mode::Pass;
    int left_ = 0;
    Bytes pending_;
    Bytes held_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: broken_peer <simulator terminal>\n");
        return 2;
    }
    const int sim = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (sim < 0) {
        std::fprintf(stderr, "broken_peer: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    makeRaw(sim);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::fprintf(stderr, "broken_peer: no pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    const char* name = ::ptsname(master);
    if (name == nullptr) return 1;
    const std::string path = name;
    // Held open so that the line stays up while the driver has it closed.
    const int hold = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (hold < 0) return 1;
    makeRaw(hold);
    std::printf("pty %s\n", path.c_str());
    std::fflush(stdout);

    Peer peer(master, sim);
    std::string line;
    uint8_t buf[4096];
    for (;;) {
        pollfd p[3] = {{STDIN_FILENO, POLLIN, 0}, {master, POLLIN, 0}, {sim, POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) break; // the test is gone
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\n') {
                    line += static_cast<char>(buf[i]);
                    continue;
                }
                if (!peer.command(line)) {
                    std::printf("bye\n");
                    std::fflush(stdout);
                    return 0;
                }
                line.clear();
            }
        }
        if (p[1].revents & POLLIN) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0 && !peer.fromDriver(buf, static_cast<size_t>(n))) return 1;
        }
        if (p[2].revents & POLLIN) {
            const ssize_t n = ::read(sim, buf, sizeof buf);
            if (n > 0 && !peer.fromSimulator(buf, static_cast<size_t>(n))) return 1;
        }
    }
    return 0;
}
