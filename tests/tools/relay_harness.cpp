// The other station of the relay tests, in a process of its own: a driver
// whose link is the controller network named by the machine settings (simctl
// on a pseudo-terminal), serving its local relay on loopback. Headless.
//
// Usage: relay_harness <database dir> <port>
// The first line on standard output is "listening <port>" once the relay
// listens, or "failed <step> <code>". Standard input takes one command a
// line, each answered with one line:
//   "write <slave> <name> <value>"  writes a variable through the driver -> "ok" or "error <code>"
//   "busy <0|1>"                    the relay refuses client frames (155) -> "ok"
//   "quit"                          ends                                  -> "bye"
// The end of standard input ends it too.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "comm/comhand.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: relay_harness <database dir> <port>\n");
        return 2;
    }
    COMHAND driver(1, "", argv[1], "com.sav", "wdharness.sav");
    if (const int rc = driver.openCommunication(); rc != 0) {
        std::printf("failed link %d\n", rc);
        return 1;
    }
    if (const int rc = driver.openLocalNet(std::atoi(argv[2])); rc != 0) {
        std::printf("failed relay %d\n", rc);
        return 1;
    }
    std::printf("listening %s\n", argv[2]);
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "quit") break;
        if (command == "write") {
            int slave = 0;
            std::string name;
            unsigned long value = 0;
            in >> slave >> name >> value;
            const int rc = driver.writeVarByName(slave, name, static_cast<uint32_t>(value));
            if (rc == 0) std::printf("ok\n");
            else std::printf("error %d\n", rc);
        } else if (command == "busy") {
            int on = 0;
            in >> on;
            driver.setLocalNetBusy(on != 0);
            std::printf("ok\n");
        } else {
            std::printf("unknown\n");
        }
        std::fflush(stdout);
    }
    driver.closeLocalNet();
    driver.closeCommunication();
    std::printf("bye\n");
    std::fflush(stdout);
    return 0;
}
