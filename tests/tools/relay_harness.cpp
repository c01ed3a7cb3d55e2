// The other station of the relay tests, in a process of its own: a driver
// whose link is the controller network named by the machine settings (simctl
// on a pseudo-terminal), serving its local relay on loopback. Headless.
//
// Usage: relay_harness <database dir> <port> [relay log file]
// The relay terminal's lines (requests, refused peers) go to the log file
// when one is named, one a line, else to the program's log.
// The first line on standard output is "listening <port>" once the relay
// listens, or "failed <step> <code>". Standard input takes one command a
// line, each answered with one line:
//   "write <slave> <name> <value>"  writes a variable through the driver -> "ok" or "error <code>"
//   "busy <0|1>"                    the relay refuses client frames (155) -> "ok"
//   "ipport <n>"                    applies the setup with this IP port (its
//                                   clients get the record)              -> "ok"
//   "states <slave> <name>"         asks the slave for its state words, then
//                                   reads the variable behind them        -> "ok" or "error <code>"
//   "quit"                          ends                                  -> "bye"
// The end of standard input ends it too.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "comm/comhand.h"
#include "comm/term_core.h"

namespace {

// The relay terminal's lines, flushed one by one so that the test reads
// them while the harness runs.
class HarnessRelayLog : public TermOutput {
  public:
    explicit HarnessRelayLog(const std::string& path) : out_(path, std::ios::app) {}
    void printLine(const char* text, uint32_t, int) override {
        std::lock_guard g(mutex_);
        out_ << text << '\n';
        out_.flush();
    }

  private:
    std::mutex mutex_;
    std::ofstream out_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: relay_harness <database dir> <port> [relay log file]\n");
        return 2;
    }
    std::unique_ptr<HarnessRelayLog> relayLog;
    if (argc == 4) relayLog = std::make_unique<HarnessRelayLog>(argv[3]);
    COMHAND driver(1, "", argv[1], "com.sav", "wdharness.sav");
    if (relayLog) driver.setRelayOutput(relayLog.get());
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
            if (rc == 0)
                std::printf("ok\n");
            else
                std::printf("error %d\n", rc);
        } else if (command == "busy") {
            int on = 0;
            in >> on;
            driver.setLocalNetBusy(on != 0);
            std::printf("ok\n");
        } else if (command == "states") {
            int slave = 0;
            std::string name;
            in >> slave >> name;
            driver.requestSlaveStates(slave, slave + 1);
            // The slave answers in order: the read's answer comes after the states'.
            uint32_t value = 0;
            int type = 0;
            const int rc = driver.readVarByName(slave, name, value, type);
            if (rc == 0)
                std::printf("ok\n");
            else
                std::printf("error %d\n", rc);
        } else if (command == "ipport") {
            int port = 0;
            in >> port;
            ComSetupRecord r = driver.activeSetupCopy();
            r.ipPort = port;
            driver.applyComSetup(r, -1);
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
