#include "comm/serial_port_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "comm/byte_io.h"
#include "platform/sys/last_error.h"
#include "platform/sys/log.h"
#include "platform/sys/named_event.h"
#include "platform/sys/program_location.h"
#include "platform/sys/raw_file.h"
#include "toolkit/program_start.h"
#include "toolkit/settings.h"
#include "toolkit/settings_fields.h"

namespace {
constexpr const char* SerialPortListTag = "comscan";
} // namespace

int parseComScanFile(std::span<const uint8_t> bytes, std::vector<USSerInfo>& list, SettingsFaults* faults) {
    if (bytes.size() < 4) return ComScanUnreadable;
    ByteReader in(bytes);
    const int32_t stored = in.i32();
    if (stored < 0 || stored > ComScanMaxPorts) noteSettingsFault(faults, "count");
    const int32_t count = std::clamp(stored, 0, ComScanMaxPorts);
    bool badName = false;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t name[ComScanNameBytes];
        in.bytes(name, sizeof name);
        USSerInfo port;
        // A device name with a control character names no device: the port is left out.
        port.name = settingsFieldTextCut(name, badName);
        port.usb = in.i32();
        port.port = in.i32();
        if (!in.ok()) return ComScanShortRecord;
        if (!port.name.empty() || name[0] == 0) list.push_back(std::move(port));
    }
    if (badName) noteSettingsFault(faults, "port name");
    return 0;
}

int readComScanFile(const std::string& path, std::vector<USSerInfo>& list) {
    plat::setLastError(0);
    plat::RawFile f = plat::RawFile::openRead(path);
    // No list at all is no port; a pipe, device or directory in its place
    // holds no count that can be read.
    if (!f.valid()) return plat::lastError() == ENOENT ? 0 : ComScanUnreadable;
    // At most the count and 80 records are ever read.
    std::vector<uint8_t> bytes(4 + ComScanRecordBytes * ComScanMaxPorts);
    const long long got = f.read(bytes.data(), bytes.size());
    if (got < 0) return ComScanUnreadable;
    bytes.resize(static_cast<size_t>(got));
    SettingsFaults faults;
    const int rc = parseComScanFile(bytes, list, &faults);
    if (rc == ComScanShortRecord) noteSettingsFault(&faults, "port record");
    reportSettingsFaults(path, faults);
    return rc;
}

std::vector<uint8_t> encodeComScanFile(const std::vector<USSerInfo>& ports) {
    const size_t n = std::min(ports.size(), static_cast<size_t>(ComScanMaxPorts));
    std::vector<uint8_t> out(4 + ComScanRecordBytes * n, 0);
    ByteWriter w(out);
    w.u32(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        char name[ComScanNameBytes] = {};
        std::memcpy(name, ports[i].name.data(), std::min(ports[i].name.size(), ComScanNameBytes - 1));
        w.bytes(name, sizeof name);
        w.u32(static_cast<uint32_t>(ports[i].usb));
        w.u32(static_cast<uint32_t>(ports[i].port));
    }
    return out;
}

namespace {

// The lister's event, waited for up to `waitMs`; past that only while the
// lister still runs (a loaded machine can take longer to start and run it),
// and never longer than ComScanLongestMs (a lister that hangs). A lister that
// ended without the event is an answer at once.
bool waitForLister(plat::NamedEvent& done, const ProgramSlot& slot, long waitMs) {
    constexpr long sliceMs = 50;
    for (long waited = 0;; waited += sliceMs) {
        if (done.wait(sliceMs) == plat::WaitResult::Signalled) return true;
        if (slot.process.load() == 0) return done.wait(0) == plat::WaitResult::Signalled;
        if (waited >= waitMs && waited >= ComScanLongestMs) return false;
    }
}

} // namespace

int listSerialPorts(std::vector<USSerInfo>& list, long argument, const std::string& program, long waitMs) {
    plat::NamedEvent done;
    if (!done.open(ComScanEventName, true)) return -3;
    done.reset();
    // The lister writes its file in its current directory: the settings
    // directory, where the driver reads it.
    const std::string file = settingsFilePath(ComScanFileName);
    const size_t slash = file.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    // A lister named without a directory is the one beside our own executable, else on PATH.
    const std::string lister = plat::siblingProgramPath(program);
    ProgramSlot slot;
    if (runProgramArgv({lister, std::to_string(argument)}, lister + " " + std::to_string(argument),
                       dir.empty() ? nullptr : dir.c_str(), slot, 0) == 0) {
        logWarn(SerialPortListTag, "the port lister %s did not start", lister.c_str());
        return -3;
    }
    if (!waitForLister(done, slot, waitMs)) return -4;
    if (argument == 0) return 0;
    return readComScanFile(file, list);
}
