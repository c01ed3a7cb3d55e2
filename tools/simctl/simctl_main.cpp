// simctl --db DIR [--pty [--rs485] [--pace] | --tcp PORT | --udp PORT [--address A]
//                 | --ecat IFACE [--chain N]]
//        [--boot SLAVE]... [--set SLAVE:NAME=VALUE]... [--poke SLAVE:ADDRESS=WORD,...]...
//        [--fault SLAVE:COMMAND:error:N[:COUNT]]... [--ecat-fault FAULT]... [--log FILE] [--flash DIR]
//        [--device ADDRESS[,KEY[=VALUE]]...]...
//        [--plant SLAVE:IN>OUT:b0,b1,../a0,a1,.. | --plant SLAVE:A-B>OUT]... [--samples-per-request N]
//        [--axis SLAVE:PREFIX]... [--record-real-time]
// --pace makes the pseudo-terminal's bytes take their wire time at the speed
// and parity the PC set on it.
// --flash keeps the flash that the slaves' boot firmware writes in DIR
// ("flash_NN.txt" per slave) over restarts: read at start, written at stop.
// --device adds a simulated Ethernet device on UDP port 30718 at ADDRESS
// (device_option.h lists the keys: device server, ports, faults, the status
// of UDP init and close, ...); a confirmed UDP init opens the controller
// port as a UDP data port on the same slaves.
// --ecat serves an EtherCAT line of N slaves (default 32) on the interface
// (raw packets: needs the right to them), the first line is the interface;
// --ecat-fault sets a fault of that line (ecat_fault_option.h: drop:N,
// delay:MS, partial:SLAVE:ADO, wrongslave:SLAVE[:COUNT], badsum:SLAVE[:COUNT],
// remove:SLAVE[:AFTER[:FOR]], break:SLAVE, stream:SLAVE:BYTES_PER_S); a --boot slave
// shows status bit 14.
// Serves the slaves of an XNR database until SIGINT or SIGTERM; each slave's
// flash areas hold the attribute blocks of the database's load images, as
// after their loads, so the firmware verification finds them equal. The first
// line on standard output is the pseudo-terminal path or the port served.
// --set seeds a variable (a float variable takes a real value, others an
// integer); --poke seeds 32-bit words (hexadecimal with "0x", else decimal)
// at consecutive elements from a hexadecimal address, e.g. a firmware
// attribute block at the end of a flash area; --fault answers requests of that
// command to that slave with controller error N (the driver reports 400 + N,
// so N 101 is "No Support", 501), every one or only the first COUNT; --log
// appends every frame in and out to FILE as it happens, one line each: "R",
// "S" or "J" and the bytes in hex.
// --param-save SLAVE:SILENCE_MS:RESULT sets how the slave's normal firmware
// saves its parameter block (param_save.h): reads of "comclrpage" unanswered
// for SILENCE_MS (-1: for good), then RESULT.
// --plant adds a plant block to a slave, run every sample in the order given:
// OUT = b(z^-1)/a(z^-1) IN, or OUT = A - B (to close a loop); the slave's
// frequency analyser (armed by "freqanl" = -1) measures through them. Samples
// run at the slave's database rate in wall time, or N per answered request.
// --axis makes the slave's axis of that variable prefix move when the PC
// commands it (sim_axis.h: "trg", "jog_vel", "p2p_st", "stop_m"; profiles from
// "vel_max", "acc", "dcc"), at the slave's sample clock; it needs the
// prefix's "trg" and "ref_pos". It runs the controller functions the PC's
// panel and keys call on it ("EmrgStop", "p2p", "exe_en", "exe_dis") and
// keeps the state bits "dsbl", "run" and "stop" equal to its variables.
// --record-real-time makes a recording take its time: the slaves' recorders
// sample at the slave's rate in wall time (a 2 s recording lasts 2 s and
// shows what is done during it), not as fast as the PC reads them.
// --ksl-image puts a controller-program image ("<base>.txt") into the slave's
// flash from its KSL region's start, its attribute block at the region's end.
// --pcu makes the slave a PCU-style peer: its answers start with the id
// byte ID (0-255, "0x" for hexadecimal) in place of the start byte and carry
// no sum.
// --control reads commands from standard input while it serves, one a line:
// "state SLAVE:WORD=VALUE" sets a state word (VALUE as --poke reads words)
// and pushes the slave's state words, as a slave does when its states change
// on their own; "message SLAVE:N" sends the slave's message N (without
// parameters); "device ADDRESS,KEY=VALUE..." changes a running --device
// (boot=0|1, fault=KIND, peer=I:ADDR:PORT or peer=I:none; device_option.h);
// "hold SLAVE[:COUNT]" keeps the slave's next COUNT answers (default 1) and
// "release" sends what is kept, as late answers.
// Unknown lines are reported on standard error and skipped.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/sys/program_location.h"
#include "platform/sys/worker_thread.h"
#include "tools/simctl/device_option.h"
#include "tools/simctl/ecat_fault_option.h"
#include "tools/simctl/ecat_server.h"
#include "tools/simctl/poke_option.h"
#include "tools/simctl/transports.h"
#ifdef SIMCTL_HAVE_XNR
#include "tools/simctl/ksl_image_option.h"
#include "tools/simctl/xnr_adapter.h"
#endif

namespace {

enum class Mode { Pty, Tcp, Udp, Ecat };

// The information block's status word of a running slave in its boot program.
constexpr uint16_t EcatStatusRunningBoot = 0xC000;

struct Seed {
    int slave = 0;
    std::string name;
    std::string value;
};

struct Poke {
    int slave = 0;
    uint32_t address = 0;
    std::vector<uint32_t> words;
};

struct Options {
    std::string db;
    Mode mode = Mode::Pty;
    bool rs485 = false;
    bool pace = false;
    int port = 0;
    std::string address = "127.0.0.1";
    std::string interface;
    int chain = sim::MaxSlaves;
    std::vector<int> boot;
    std::vector<std::pair<int, int>> pcus; // slave, id byte
    std::vector<Seed> seeds;
    std::vector<Poke> pokes;
    std::vector<sim::FaultRule> faults;
    std::vector<sim::EcatFaultOption> ecatFaults;
    std::string logFile;
    std::string flashDir;
    std::vector<sim::DeviceOption> devices;
    std::vector<sim::PlantSpec> plants;
    std::vector<std::pair<int, std::string>> axes; // slave, variable prefix
    int samplesPerRequest = 0;
    std::vector<std::pair<int, int>> clockSteps; // slave, samples per answer
    int absentError = 0;
    std::vector<std::pair<int, sim::ParamSaveConfig>> paramSaves;
    bool control = false;
    bool recordRealTime = false;
    std::vector<std::pair<int, std::string>> kslImages; // slave, image file
};

// clang-format off
constexpr const char* Usage =
    "usage: simctl --db DIR [--pty [--rs485] [--pace] | --tcp PORT | --udp PORT [--address A] | --ecat IFACE [--chain N]]\n"
    "              [--boot SLAVE]... [--set SLAVE:NAME=VALUE]... [--poke SLAVE:ADDRESS=WORD,...]...\n"
    "              [--fault SLAVE:COMMAND:error:N[:COUNT]]... [--ecat-fault FAULT]... [--log FILE] [--flash DIR]\n"
    "              [--device ADDRESS[,server][,broadcast][,name=TEXT][,ports=N][,base=PORT][,slave=N][,chip=N]\n"
    "                        [,tcp=MASK][,boot][,mac=N][,fault=KIND][,init=STATUS][,close=STATUS]]...\n"
    "              [--plant SLAVE:IN>OUT:b0,b1,../a0,a1,.. | --plant SLAVE:A-B>OUT]... [--samples-per-request N]\n"
    "              [--axis SLAVE:PREFIX]... [--record-real-time]\n"
    "              [--clock-step SLAVE:SAMPLES]... [--absent-error N] [--control] [--pcu SLAVE:ID]...\n"
    "              [--ksl-image SLAVE:FILE]...\n"
    "  --control: commands on standard input, one a line: state SLAVE:WORD=VALUE, message SLAVE:N,\n"
    "             device ADDRESS,boot=0|1,fault=KIND,peer=I:ADDR:PORT|I:none, hold SLAVE[:COUNT], release\n"
    "  --absent-error: numbers without a slave answer with controller error N (103: \"No Slave\")\n"
    "  --clock-step: the slave's sample clock moves SAMPLES per answer that reads it, not with the time\n"
    "  --record-real-time: recordings sample at the slave's rate in wall time, not as fast as they are read\n"
    "  KIND: silence | duplicate | short | garbage | busy | portsilence\n"
    "  FAULT: drop:N | delay:MS | partial:SLAVE:ADO | wrongslave:SLAVE[:COUNT] | badsum:SLAVE[:COUNT]\n"
    "         | remove:SLAVE[:AFTER_MS[:FOR_MS]] | break:SLAVE | stream:SLAVE:BYTES_PER_S\n";
// clang-format on

bool parseNumber(const char* text, int lo, int hi, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// "SLAVE:NAME=VALUE"
bool parseSeed(const std::string& text, Seed& out) {
    const size_t colon = text.find(':');
    const size_t equals = text.find('=', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || equals == std::string::npos || equals == colon + 1) return false;
    if (!parseNumber(text.substr(0, colon).c_str(), 0, sim::MaxSlaves - 1, out.slave)) return false;
    out.name = text.substr(colon + 1, equals - colon - 1);
    out.value = text.substr(equals + 1);
    return !out.value.empty();
}

// "SLAVE:COMMAND:error:N" or "SLAVE:COMMAND:error:N:COUNT"
bool parseFault(const std::string& text, sim::FaultRule& out) {
    char kind[8] = {};
    int slave = 0, command = 0, n = 0, used = 0, count = -1;
    if (std::sscanf(text.c_str(), "%d:%d:%7[a-z]:%d%n", &slave, &command, kind, &n, &used) != 4) return false;
    if (static_cast<size_t>(used) != text.size()) {
        int more = 0;
        if (text[static_cast<size_t>(used)] != ':' ||
            std::sscanf(text.c_str() + used, ":%d%n", &count, &more) != 1 ||
            static_cast<size_t>(used + more) != text.size() || count < 1)
            return false;
    }
    if (std::strcmp(kind, "error") != 0) return false;
    if (slave < 0 || slave >= sim::MaxSlaves || command < 0 || command > 255 || n < 0 || n > 255)
        return false;
    out = sim::FaultRule{slave, command, sim::FaultKind::Error, n, count};
    return true;
}

bool parsePoke(const std::string& text, Poke& out) {
    return sim::parsePokeOption(text, out.slave, out.address, out.words);
}

// "SLAVE:ID", the id byte in decimal or with "0x"
bool parsePcu(const char* value, Options& o) {
    const std::string v = value;
    const size_t colon = v.find(':');
    int s = 0;
    if (colon == std::string::npos || !parseNumber(v.substr(0, colon).c_str(), 0, sim::MaxSlaves - 1, s))
        return false;
    char* end = nullptr;
    const char* idText = v.c_str() + colon + 1;
    const long id = std::strtol(idText, &end, 0);
    if (end == idText || *end != '\0' || id < 0 || id > 0xFF) return false;
    o.pcus.emplace_back(s, static_cast<int>(id));
    return true;
}

// "SLAVE:PREFIX"
bool parseAxis(const char* value, Options& o) {
    const std::string text = value;
    const size_t colon = text.find(':');
    int slave = 0;
    if (colon == std::string::npos ||
        !parseNumber(text.substr(0, colon).c_str(), 0, sim::MaxSlaves - 1, slave))
        return false;
    o.axes.emplace_back(slave, text.substr(colon + 1));
    return true;
}

// "SLAVE:SAMPLES"
bool parseClockStep(const char* value, Options& o) {
    const std::string text = value;
    const size_t colon = text.find(':');
    int slave = 0, step = 0;
    if (colon == std::string::npos ||
        !parseNumber(text.substr(0, colon).c_str(), 0, sim::MaxSlaves - 1, slave) ||
        !parseNumber(text.c_str() + colon + 1, 1, 1000000, step))
        return false;
    o.clockSteps.emplace_back(slave, step);
    return true;
}

// "SLAVE:SILENCE_MS:RESULT"; a silence of -1 never answers again.
bool parseParamSave(const char* text, Options& o) {
    int slave = 0, ms = 0, result = 0;
    char tail = 0;
    if (std::sscanf(text, "%d:%d:%d%c", &slave, &ms, &result, &tail) != 3 || slave < 0 ||
        slave >= sim::MaxSlaves || ms < -1 || ms > 600000)
        return false;
    sim::ParamSaveConfig c;
    c.endless = ms < 0;
    c.silence = std::chrono::milliseconds(ms < 0 ? 0 : ms);
    c.result = static_cast<uint32_t>(result);
    o.paramSaves.emplace_back(slave, c);
    return true;
}

// Parses `text` with `parse` and appends the result to `list`.
template <typename T, typename Parse> bool appendParsed(const char* text, std::vector<T>& list, Parse parse) {
    T item{};
    if (!parse(text, item)) return false;
    list.push_back(std::move(item));
    return true;
}

// One command-line option: its name, whether the next argument is its value,
// and what it does with that value (null without one); false for a bad value.
struct OptionRow {
    const char* name;
    bool takesValue;
    bool (*apply)(const char* value, Options& o);
};

template <bool Options::*Flag> bool setFlag(const char*, Options& o) {
    o.*Flag = true;
    return true;
}

template <std::string Options::*Text> bool setText(const char* v, Options& o) {
    o.*Text = v;
    return true;
}

bool setPty(const char*, Options& o) {
    o.mode = Mode::Pty;
    return true;
}

bool setEcat(const char* v, Options& o) {
    o.mode = Mode::Ecat;
    o.interface = v;
    return true;
}

bool setPort(Mode mode, const char* v, Options& o) {
    o.mode = mode;
    return parseNumber(v, 0, 65535, o.port);
}

const OptionRow OptionRows[] = {
    {"--pty", false, setPty},
    {"--rs485", false, setFlag<&Options::rs485>},
    {"--pace", false, setFlag<&Options::pace>},
    {"--db", true, setText<&Options::db>},
    {"--tcp", true, [](const char* v, Options& o) { return setPort(Mode::Tcp, v, o); }},
    {"--udp", true, [](const char* v, Options& o) { return setPort(Mode::Udp, v, o); }},
    {"--ecat", true, setEcat},
    {"--ecat-fault", true,
     [](const char* v, Options& o) { return appendParsed(v, o.ecatFaults, sim::parseEcatFaultOption); }},
    {"--chain", true, [](const char* v, Options& o) { return parseNumber(v, 1, sim::MaxSlaves, o.chain); }},
    {"--address", true, setText<&Options::address>},
    {"--pcu", true, parsePcu},
    {"--boot", true,
     [](const char* v, Options& o) {
         return appendParsed(v, o.boot,
                             [](const char* t, int& s) { return parseNumber(t, 0, sim::MaxSlaves - 1, s); });
     }},
    {"--set", true, [](const char* v, Options& o) { return appendParsed(v, o.seeds, parseSeed); }},
    {"--poke", true, [](const char* v, Options& o) { return appendParsed(v, o.pokes, parsePoke); }},
    {"--fault", true, [](const char* v, Options& o) { return appendParsed(v, o.faults, parseFault); }},
    {"--log", true, setText<&Options::logFile>},
    {"--flash", true, setText<&Options::flashDir>},
    {"--device", true,
     [](const char* v, Options& o) { return appendParsed(v, o.devices, sim::parseDeviceOption); }},
    {"--plant", true,
     [](const char* v, Options& o) { return appendParsed(v, o.plants, sim::parsePlantOption); }},
    {"--axis", true, parseAxis},
    {"--samples-per-request", true,
     [](const char* v, Options& o) { return parseNumber(v, 1, 1000000, o.samplesPerRequest); }},
    {"--clock-step", true, parseClockStep},
    {"--param-save", true, parseParamSave},
#ifdef SIMCTL_HAVE_XNR
    {"--ksl-image", true,
     [](const char* v, Options& o) {
         int slave = 0;
         std::string path;
         if (!sim::parseKslImageOption(v, slave, path)) return false;
         o.kslImages.emplace_back(slave, path);
         return true;
     }},
#endif
    {"--control", false, setFlag<&Options::control>},
    {"--record-real-time", false, setFlag<&Options::recordRealTime>},
    {"--absent-error", true, [](const char* v, Options& o) { return parseNumber(v, 1, 255, o.absentError); }},
};

// False for an unknown option, an option without its value, a bad value, or
// no --db.
bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const OptionRow* row = nullptr;
        for (const OptionRow& r : OptionRows)
            if (row == nullptr && std::strcmp(argv[i], r.name) == 0) row = &r;
        if (row == nullptr || (row->takesValue && i + 1 >= argc)) return false;
        if (!row->apply(row->takesValue ? argv[++i] : nullptr, o)) return false;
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

// The raw bits of `text` for the variable: a float (or double) takes a real
// value, others an integer.
bool seedBits(const sim::SimVariable& v, const std::string& text, uint64_t& bits) {
    char* end = nullptr;
    if (v.isFloat) {
        const double d = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0') return false;
        if (v.sizeCode == 8) {
            std::memcpy(&bits, &d, sizeof bits);
        } else {
            const float f = static_cast<float>(d);
            uint32_t u = 0;
            std::memcpy(&u, &f, sizeof u);
            bits = u;
        }
        return true;
    }
    const long long i = std::strtoll(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0') return false;
    bits = v.sizeCode == 8 ? static_cast<uint64_t>(i) : static_cast<uint32_t>(i);
    return true;
}

bool applySeeds(const Options& o, std::vector<sim::SlaveSpec>& specs) {
    for (const Seed& seed : o.seeds) {
        sim::SimVariable* var = nullptr;
        for (auto& s : specs)
            if (s.number == seed.slave)
                for (auto& v : s.variables)
                    if (v.name == seed.name) var = &v;
        if (var == nullptr) {
            std::fprintf(stderr, "simctl: slave %d has no variable %s\n", seed.slave, seed.name.c_str());
            return false;
        }
        if (!seedBits(*var, seed.value, var->initial)) {
            std::fprintf(stderr, "simctl: bad value for %s: %s\n", seed.name.c_str(), seed.value.c_str());
            return false;
        }
    }
    return true;
}

// The simulator cannot serve without its threads: one the system refuses ends it.
void startOrThrow(plat::WorkerThread& thread, std::function<int()> body) {
    if (!thread.start(std::move(body)))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "simctl: no thread");
}

// Appends the frame log's new entries to a file until stopped.
class LogWriter {
  public:
    LogWriter(sim::FrameLog& log, std::FILE* file) : log_(log), file_(file) {
        startOrThrow(thread_, [this] {
            body();
            return 0;
        });
    }
    ~LogWriter() {
        stop_.store(true);
        (void)thread_.joinFor(-1);
        std::fclose(file_);
    }

  private:
    void body() {
        for (;;) {
            const bool stopping = stop_.load();
            log_.waitFor([](const auto& entries) { return !entries.empty(); },
                         std::chrono::milliseconds(100));
            for (const sim::LogEntry& e : log_.take())
                writeEntry(e);
            std::fflush(file_);
            if (stopping) return;
        }
    }
    void writeEntry(const sim::LogEntry& e) {
        const char* kind = e.direction == sim::Direction::Received ? "R"
                           : e.direction == sim::Direction::Sent   ? "S"
                                                                   : "J";
        std::fputs(kind, file_);
        for (uint8_t b : e.bytes)
            std::fprintf(file_, " %02x", b);
        std::fputc('\n', file_);
    }

    sim::FrameLog& log_;
    std::FILE* file_;
    std::atomic<bool> stop_{false};
    plat::WorkerThread thread_;
};

std::string flashFile(const std::string& dir, int slave) {
    char name[32];
    std::snprintf(name, sizeof name, "/flash_%02d.txt", slave);
    return dir + name;
}

// The whole file; false when it cannot be read.
bool readTextFile(const std::string& path, std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// The flash of every slave from `dir`; a file that is not a flash file stops
// the start rather than lose what it holds.
bool loadFlash(const std::string& dir, sim::SimEngine& engine) {
    for (int s = 0; s < sim::MaxSlaves; ++s) {
        if (!engine.hasSlave(s)) continue;
        std::string text;
        if (!readTextFile(flashFile(dir, s), text)) continue;
        std::map<uint32_t, uint16_t> cells;
        if (!sim::parseFlashCells(text, cells)) {
            std::fprintf(stderr, "simctl: %s is no flash file\n", flashFile(dir, s).c_str());
            return false;
        }
        engine.setFlashCells(s, std::move(cells));
    }
    return true;
}

void saveFlash(const std::string& dir, sim::SimEngine& engine) {
    for (int s = 0; s < sim::MaxSlaves; ++s) {
        if (!engine.hasSlave(s)) continue;
        const std::string text = sim::formatFlashCells(engine.flashCells(s));
        const std::string path = flashFile(dir, s);
        const std::string temp = path + ".new";
        std::FILE* f = std::fopen(temp.c_str(), "wb");
        if (f == nullptr) {
            std::fprintf(stderr, "simctl: cannot write %s: %s\n", temp.c_str(), std::strerror(errno));
            continue;
        }
        const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (std::fclose(f) != 0 || !ok || std::rename(temp.c_str(), path.c_str()) != 0)
            std::fprintf(stderr, "simctl: cannot write %s\n", path.c_str());
    }
}

// Every --ksl-image into its slave's flash; an image that cannot be read or
// put stops the start.
bool putKslImages(const Options& o, const std::vector<sim::SlaveSpec>& specs, sim::SimEngine& engine) {
#ifdef SIMCTL_HAVE_XNR
    for (const auto& [slave, path] : o.kslImages) {
        const sim::SlaveSpec* spec = nullptr;
        for (const auto& s : specs)
            if (s.number == slave) spec = &s;
        std::string text, error = "no slave " + std::to_string(slave);
        if (spec != nullptr && !readTextFile(path, text))
            error = "cannot read";
        else if (spec != nullptr) {
            std::map<uint32_t, uint16_t> cells = engine.flashCells(slave);
            if (sim::putKslImage(*spec, text, cells, error)) {
                engine.setFlashCells(slave, std::move(cells));
                continue;
            }
        }
        std::fprintf(stderr, "simctl: --ksl-image %d:%s: %s\n", slave, path.c_str(), error.c_str());
        return false;
    }
#else
    (void)specs;
    (void)engine;
    if (!o.kslImages.empty()) return false;
#endif
    return true;
}

using SimDevices = std::vector<std::unique_ptr<sim::DeviceResponder>>;

// "device ADDRESS,KEY=VALUE...": the change goes to the device of that address.
bool applyDeviceLine(const std::string& rest, const SimDevices& devices) {
    sim::DeviceChange change;
    if (!sim::parseDeviceChange(rest, change)) return false;
    for (const auto& d : devices)
        if (d->address() == change.address) {
            d->apply(change);
            return true;
        }
    return false;
}

// "hold SLAVE[:COUNT]": the slave's next COUNT answers are kept for "release".
bool applyHoldLine(const std::string& rest, sim::SimEngine& engine) {
    const size_t colon = rest.find(':');
    int slave = 0, count = 1;
    if (!parseNumber(rest.substr(0, colon).c_str(), 0, sim::MaxSlaves - 1, slave) || !engine.hasSlave(slave))
        return false;
    if (colon != std::string::npos && !parseNumber(rest.substr(colon + 1).c_str(), 1, 255, count))
        return false;
    engine.addFault({slave, -1, sim::FaultKind::Held, 0, count});
    return true;
}

// "state SLAVE:WORD=VALUE": the word set, then all the slave's words pushed;
// "message SLAVE:N": the slave's message N.
bool applyControlLine(const std::string& line, sim::SimEngine& engine, const SimDevices& devices) {
    char command[16] = {};
    int used = 0;
    if (std::sscanf(line.c_str(), "%15s %n", command, &used) != 1) return false;
    const std::string rest = line.substr(static_cast<size_t>(used));
    if (std::strcmp(command, "device") == 0) return applyDeviceLine(rest, devices);
    if (std::strcmp(command, "release") == 0 && rest.empty()) {
        engine.releaseHeldAnswers();
        return true;
    }
    if (std::strcmp(command, "hold") == 0) return applyHoldLine(rest, engine);
    if (std::strcmp(command, "message") == 0) {
        const size_t colon = rest.find(':');
        int slave = 0, message = 0;
        if (colon == std::string::npos ||
            !parseNumber(rest.substr(0, colon).c_str(), 0, sim::MaxSlaves - 1, slave) ||
            !parseNumber(rest.substr(colon + 1).c_str(), 0, 254, message) || !engine.hasSlave(slave))
            return false;
        engine.pushMessage(slave, message, {});
        return true;
    }
    if (std::strcmp(command, "state") != 0) return false;
    const size_t colon = rest.find(':');
    const size_t equals = rest.find('=');
    int slave = 0, word = 0;
    if (colon == std::string::npos || equals == std::string::npos || equals < colon ||
        !parseNumber(rest.substr(0, colon).c_str(), 0, sim::MaxSlaves - 1, slave) ||
        !parseNumber(rest.substr(colon + 1, equals - colon - 1).c_str(), 0, 255, word) ||
        !engine.hasSlave(slave))
        return false;
    Poke value;
    if (!parsePoke(std::to_string(slave) + ":0=" + rest.substr(equals + 1), value) ||
        value.words.size() != 1 || value.words[0] > 0xFFFF)
        return false;
    engine.setStateWord(slave, word, static_cast<uint16_t>(value.words[0]));
    engine.pushStates(slave);
    return true;
}

// Reads control lines from standard input until it ends or the reader is
// stopped (a byte on the stop pipe).
class ControlReader {
  public:
    ControlReader(sim::SimEngine& engine, const SimDevices& devices) : engine_(engine), devices_(devices) {
        if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
        startOrThrow(thread_, [this] {
            body();
            return 0;
        });
    }
    ~ControlReader() {
        if (stop_[1] >= 0) {
            const char c = 0;
            [[maybe_unused]] const ssize_t n = ::write(stop_[1], &c, 1);
        }
        (void)thread_.joinFor(-1);
        for (int fd : stop_)
            if (fd >= 0) ::close(fd);
    }
    ControlReader(const ControlReader&) = delete;
    ControlReader& operator=(const ControlReader&) = delete;

  private:
    void body() {
        std::string line;
        for (;;) {
            pollfd p[2] = {{0, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, stop_[0] >= 0 ? 2 : 1, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if ((p[1].revents & POLLIN) != 0) return;
            if ((p[0].revents & (POLLIN | POLLHUP)) == 0) continue;
            char buf[256];
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) return;
            for (ssize_t k = 0; k < n; ++k) {
                if (buf[k] != '\n') {
                    if (line.size() < 200) line += buf[k];
                    continue;
                }
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!line.empty() && !applyControlLine(line, engine_, devices_))
                    std::fprintf(stderr, "simctl: bad control line: %s\n", line.c_str());
                line.clear();
            }
        }
    }

    sim::SimEngine& engine_;
    const SimDevices& devices_;
    int stop_[2] = {-1, -1};
    plat::WorkerThread thread_;
};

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
    sim::PtyServer pty(engine, o.rs485, o.pace);
    sim::TcpServer tcp(engine);
    sim::UdpServer udp(engine);
    // The chain takes the engine's pushes: it exists only when it serves.
    std::unique_ptr<sim::EcatChain> chain;
    std::unique_ptr<sim::EcatRawServer> ecat;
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
    case Mode::Ecat:
        chain = std::make_unique<sim::EcatChain>(&engine, o.chain);
        ecat = std::make_unique<sim::EcatRawServer>(*chain);
        for (int b : o.boot)
            chain->setStatusWord(b, EcatStatusRunningBoot);
        for (const auto& f : o.ecatFaults)
            sim::applyEcatFault(f, *chain, ecat.get());
        if ((rc = ecat->open(o.interface)) == 0) std::printf("%s\n", o.interface.c_str());
        break;
    }
    if (rc != 0) {
        std::fprintf(stderr, "simctl: cannot serve: %s\n", std::strerror(rc));
        return 1;
    }
    SimDevices devices;
    for (const auto& d : o.devices) {
        auto device = std::make_unique<sim::DeviceResponder>(engine, d.spec);
        device->setFault(d.fault);
        device->forceInitStatus(d.initStatus);
        device->forceCloseStatus(d.closeStatus);
        if ((rc = device->open()) != 0) {
            std::fprintf(stderr, "simctl: device %s: %s\n", d.spec.address.c_str(), std::strerror(rc));
            return 1;
        }
        devices.push_back(std::move(device));
    }
    std::fflush(stdout);
    std::unique_ptr<ControlReader> control;
    if (o.control) control = std::make_unique<ControlReader>(engine, devices);
    return waitForStop();
}

// The plant blocks and axes of the command line; false, with the reason on
// standard error, when a slave lacks their variables.
bool addDynamics(const Options& o, sim::SimEngine& engine) {
    for (const sim::PlantSpec& p : o.plants)
        if (!engine.addPlant(p)) {
            std::fprintf(stderr, "simctl: slave %d has no variable %s, %s or %s for its plant\n", p.slave,
                         p.input.c_str(), p.subtrahend.empty() ? "-" : p.subtrahend.c_str(),
                         p.output.c_str());
            return false;
        }
    for (const auto& [slave, prefix] : o.axes)
        if (!engine.addAxis(slave, prefix)) {
            std::fprintf(stderr, "simctl: slave %d has no variables %strg and %sref_pos for its axis\n",
                         slave, prefix.c_str(), prefix.c_str());
            return false;
        }
    return true;
}

// The faults, behaviours, dynamics and pokes of the command line; false, with
// the reason on standard error, when one does not fit the slaves.
bool setUpEngine(const Options& o, sim::SimEngine& engine) {
    for (const auto& rule : o.faults)
        engine.addFault(rule);
    engine.setSamplesPerRequest(o.samplesPerRequest);
    engine.setAbsentSlaveError(o.absentError);
    if (o.recordRealTime) engine.setRecordRealTime(-1, true);
    for (const auto& [slave, id] : o.pcus)
        engine.setPcuId(slave, id);
    for (const auto& [slave, config] : o.paramSaves)
        engine.setParamSave(slave, config);
    for (const auto& [slave, step] : o.clockSteps)
        engine.setClock(slave, 0, static_cast<uint32_t>(step));
    if (!addDynamics(o, engine)) return false;
    for (const Poke& p : o.pokes) {
        if (!engine.hasSlave(p.slave)) {
            std::fprintf(stderr, "simctl: no slave %d to poke\n", p.slave);
            return false;
        }
        engine.poke(p.slave, p.address, p.words);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (plat::answerInfoOption(argc, argv, "simctl", Usage)) return 0;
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
    if (!applySeeds(o, specs)) return 1;
    sim::SimEngine engine(specs);
#ifdef SIMCTL_HAVE_XNR
    // The slaves run what the database describes: each flash area holds the
    // attribute block its image's load left (--poke, --flash and --ksl-image
    // come later and win).
    sim::putLoadedBlocks(specs, engine);
#endif
    if (!setUpEngine(o, engine)) return 1;
    std::unique_ptr<LogWriter> logWriter;
    if (!o.logFile.empty()) {
        std::FILE* f = std::fopen(o.logFile.c_str(), "a");
        if (f == nullptr) {
            std::fprintf(stderr, "simctl: cannot open %s: %s\n", o.logFile.c_str(), std::strerror(errno));
            return 1;
        }
        logWriter = std::make_unique<LogWriter>(engine.log(), f);
    } else {
        engine.log().setKeeping(false); // nobody reads it
    }
    if (!o.flashDir.empty() && !loadFlash(o.flashDir, engine)) return 1;
    if (!putKslImages(o, specs, engine)) return 1;
    const int rc = serve(o, engine);
    if (!o.flashDir.empty()) saveFlash(o.flashDir, engine);
    return rc;
}
