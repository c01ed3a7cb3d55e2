// comscan ARGUMENT: lists the serial ports "COM 1" to "COM 80" resolve to (the
// setting COM<n>, else /dev/ttyS<n-1>) when the device exists, marks the ones
// behind a USB adapter (their sysfs device lies on a USB bus), writes the
// list to "comscan.sav" in the current directory and sets the named event
// "asievenname" for the driver that waits. The argument is the driver's and
// is not used here.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm/link_serial.h"
#include "comm/serial_port_list.h"
#include "platform/sys/named_event.h"
#include "platform/sys/program_location.h"
#include "platform/sys/raw_file.h"

namespace {

// Whether the tty's sysfs device sits below a USB device.
bool comscanOnUsb(const std::string& path) {
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr) return false;
    const std::string name = std::string(real).substr(std::string(real).find_last_of('/') + 1);
    char device[PATH_MAX];
    const std::string link = "/sys/class/tty/" + name + "/device";
    if (::realpath(link.c_str(), device) == nullptr) return false;
    return std::string(device).find("/usb") != std::string::npos;
}

bool comscanIsPort(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

constexpr const char* ComscanUsage = "usage: comscan [<argument>]\n"
                                     "       comscan --help | --version\n"
                                     "  Writes the serial ports to \"comscan.sav\" in the current directory\n"
                                     "  and sets the event \"asievenname\". The argument is a number.\n";

// One optional argument, a whole number.
bool comscanArgumentsValid(int argc, char** argv) {
    if (argc > 2) return false;
    if (argc < 2) return true;
    char* end = nullptr;
    errno = 0;
    (void)std::strtol(argv[1], &end, 10);
    return errno == 0 && end != argv[1] && *end == '\0';
}

} // namespace

int main(int argc, char** argv) {
    if (plat::answerInfoOption(argc, argv, "comscan", ComscanUsage)) return 0;
    if (!comscanArgumentsValid(argc, argv)) {
        std::fputs(ComscanUsage, stderr);
        return 2;
    }
    std::vector<USSerInfo> ports;
    for (int n = 1; n <= ComScanMaxPorts; ++n) {
        const std::string path = comDevicePath(n);
        if (!comscanIsPort(path)) continue;
        ports.push_back({path, comscanOnUsb(path) ? 1 : 0, n});
    }
    const std::vector<uint8_t> bytes = encodeComScanFile(ports);
    // The driver reads the list as soon as the event is set: it finds the old
    // list or the whole new one, never a part.
    if (!plat::writeFileAtomic(ComScanFileName, std::string(bytes.begin(), bytes.end()),
                               plat::AtLink::ReplaceTarget))
        std::fprintf(stderr, "comscan: %s not written\n", ComScanFileName);
    plat::NamedEvent done;
    if (!done.open(ComScanEventName, true) || !done.set()) {
        std::fprintf(stderr, "comscan: the event %s cannot be set\n", ComScanEventName);
        return 1;
    }
    return 0;
}
