// simctl --db DIR [--pty [--rs485] | --tcp PORT | --udp PORT [--address A]] [--boot SLAVE]...
// Serves the slaves of an XNR database until SIGINT or SIGTERM. The first
// line on standard output is the pseudo-terminal path or the port served.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/simctl/transports.h"
#ifdef SIMCTL_HAVE_XNR
#include "tools/simctl/xnr_adapter.h"
#endif

namespace {

enum class Mode { Pty, Tcp, Udp };

struct Options {
    std::string db;
    Mode mode = Mode::Pty;
    bool rs485 = false;
    int port = 0;
    std::string address = "127.0.0.1";
    std::vector<int> boot;
};

constexpr const char* Usage =
    "usage: simctl --db DIR [--pty [--rs485] | --tcp PORT | --udp PORT [--address A]] [--boot SLAVE]...\n";

bool parseNumber(const char* text, int lo, int hi, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--pty") o.mode = Mode::Pty;
        else if (a == "--rs485") o.rs485 = true;
        else if (a == "--db" && hasValue) o.db = argv[++i];
        else if (a == "--tcp" && hasValue) {
            o.mode = Mode::Tcp;
            if (!parseNumber(argv[++i], 0, 65535, o.port)) return false;
        } else if (a == "--udp" && hasValue) {
            o.mode = Mode::Udp;
            if (!parseNumber(argv[++i], 0, 65535, o.port)) return false;
        } else if (a == "--address" && hasValue) o.address = argv[++i];
        else if (a == "--boot" && hasValue) {
            int s = 0;
            if (!parseNumber(argv[++i], 0, sim::MaxSlaves - 1, s)) return false;
            o.boot.push_back(s);
        } else return false;
    }
    return !o.db.empty();
}

bool loadSpecs(const Options& o, std::vector<sim::SlaveSpec>& specs) {
#ifdef SIMCTL_HAVE_XNR
    std::string error;
    if (!sim::loadSlaveSpecs(o.db, specs, error)) {
        std::fprintf(stderr, "simctl: %s\n", error.c_str());
        return false;
    }
    return true;
#else
    (void)o;
    (void)specs;
    std::fprintf(stderr, "simctl: built without the XNR database reader\n");
    return false;
#endif
}

int waitForStop() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}

int serve(const Options& o, sim::SimEngine& engine) {
    sim::PtyServer pty(engine, o.rs485);
    sim::TcpServer tcp(engine);
    sim::UdpServer udp(engine);
    int rc = 0;
    switch (o.mode) {
        case Mode::Pty:
            if ((rc = pty.open()) == 0) std::printf("%s\n", pty.path().c_str());
            break;
        case Mode::Tcp:
            if ((rc = tcp.open(static_cast<uint16_t>(o.port))) == 0) std::printf("%u\n", tcp.port());
            break;
        case Mode::Udp:
            if ((rc = udp.open(static_cast<uint16_t>(o.port), o.address)) == 0) std::printf("%u\n", udp.port());
            break;
    }
    if (rc != 0) {
        std::fprintf(stderr, "simctl: cannot serve: %s\n", std::strerror(rc));
        return 1;
    }
    std::fflush(stdout);
    return waitForStop();
}

}  // namespace

int main(int argc, char** argv) {
    // Block the stop signals before any thread starts, so that they all
    // reach sigwait in the main thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    Options o;
    if (!parseArgs(argc, argv, o)) {
        std::fputs(Usage, stderr);
        return 2;
    }
    std::vector<sim::SlaveSpec> specs;
    if (!loadSpecs(o, specs)) return 1;
    for (auto& s : specs)
        for (int b : o.boot)
            if (s.number == b) s.boot = true;
    sim::SimEngine engine(specs);
    return serve(o, engine);
}
