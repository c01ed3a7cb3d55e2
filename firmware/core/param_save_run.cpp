/*
 * Saves a slave's parameters from RAM to flash and checks the result. runParamSave finds the
 * command variable's address, has the host write the undone rows back, holds the background
 * traffic, sends the save value, polls the same variable for the outcome and then has the host
 * compare again. The order matters: undone values must be in RAM before the save copies it.
 * Progress and errors go to the ParamSaveHost, and the first step that fails ends the run with its
 * code.
 */
#include "firmware/core/param_save_run.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "comm/comhand.h"
#include "comm/xnr_database.h"
#include "platform/sys/event.h"
#include "toolkit/settings.h"

namespace {

constexpr long paramSaveReadWaitMs = 5000;

// Holds the background traffic for its lifetime.
class ParamSaveIdle {
  public:
    // The destructor resumes the traffic on every return path, and copying is disabled because a
    // copy would resume it a second time.
    explicit ParamSaveIdle(COMHAND& net) : net_(net) { net_.waitIdle(0); }
    ~ParamSaveIdle() { net_.resume(); }
    ParamSaveIdle(const ParamSaveIdle&) = delete;
    ParamSaveIdle& operator=(const ParamSaveIdle&) = delete;

  private:
    COMHAND& net_;
};

// One read of `address` with a single try. 0 with the value; 261 boot mode;
// a controller error as 400 + n; else a non-zero code.
int paramSaveReadOnce(COMHAND& net, int slave, uint32_t address, uint32_t& value) {
    plat::Event done;
    int status = 0;
    std::array<uint8_t, 20> answer{};
    const int rc = net.sendRead(slave, address, &status, answer, &done);
    if (rc != 0) return rc;
    // status, answer and done are locals that the transport writes to, so a request that timed out
    // must be cancelled before they go out of scope.
    if (done.wait(paramSaveReadWaitMs) != plat::WaitResult::Signalled) {
        // After this the transport no longer touches status, answer or done.
        net.cancelRequests(&done);
        return 101;
    }
    if (status != 0) return status + 100;
    if (answer[1] == 4) return 400 + answer[3];
    if (answer[2] & 0x40) return 261;
    // The high word comes first, each word with its low byte first: bytes 3 to 6 of 34 12 78 56
    // (hex) give 0x12345678.
    value = static_cast<uint32_t>(answer[4]) << 24 | static_cast<uint32_t>(answer[3]) << 16 |
            static_cast<uint32_t>(answer[6]) << 8 | answer[5];
    return 0;
}

// The save command goes out without waiting; its answer is not needed, but
// the transport owns these until it has answered.
void paramSaveSend(COMHAND& net, int slave, uint32_t address, uint32_t saveValue) {
    plat::Event written;
    int status = 0;
    std::array<uint8_t, 20> answer{};
    const int rc = net.sendWriteNoWait(slave, address, saveValue, &status, answer, &written, false);
    // Returns no result: a failed or unanswered send leaves the outcome to paramSaveWait.
    if (rc == 0 && written.wait(paramSaveReadWaitMs) != plat::WaitResult::Signalled)
        net.cancelRequests(&written);
}

// Reads the save variable until the firmware clears it, showing the time
// left. 0 saved; 261 boot mode, 1 time-out or a firmware error (reported).
int paramSaveWait(COMHAND& net, int slave, uint32_t address, ParamSaveHost& host) {
    const int64_t deadline = host.nowMs() + ParamSaveTimeoutMs;
    char buf[96];
    for (;;) {
        // Taken before the read, so at least one read is made, and an answer that arrives after
        // the deadline still counts.
        const int64_t remaining = deadline - host.nowMs();
        host.sleepMs(1);
        std::snprintf(buf, sizeof buf, "Time left %0.1f second ....     ",
                      static_cast<double>(remaining) / 1000.0);
        host.overwriteLine(buf, BseColour::Blue);
        uint32_t value = 0;
        const int rc = paramSaveReadOnce(net, slave, address, value);
        if (rc == 261) {
            host.reportComError(261, "comclrpage");
            return 261;
        }
        if (rc != 0) {
            // Only a failed read is retried, and only while time is left; boot mode has already
            // ended the loop above.
            if (remaining > 0) continue;
            host.printLine("Time out", BseColour::Red);
            return 1;
        }
        // The first value read decides: 0 means saved, anything else is shown as the error code
        // and ends the wait at once.
        if (value != 0) {
            std::snprintf(buf, sizeof buf, "Fail , error code =%ld             ", static_cast<long>(value));
            host.overwriteLine(buf, BseColour::Red);
            return 1;
        }
        return 0;
    }
}

// After the save the compare must find RAM and flash equal: 0, or 1.
int paramSaveCompare(ParamSaveHost& host) {
    host.overwriteLine("Save ended                  ", BseColour::Blue);
    host.printLine("Compare...", BseColour::Blue);
    int errors = 0, modified = 0;
    host.refreshCompare(errors, modified);
    // Tested before modified, since a count of 0 differences proves nothing if the compare itself
    // had errors.
    if (errors > 0) {
        host.printLine("fail to Compare", BseColour::Red);
        return 1;
    }
    if (modified > 0) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "Compare fail, detect %ld differents", static_cast<long>(modified));
        host.printLine(buf, BseColour::Red);
        return 1;
    }
    host.printLine("Save RAM to flash ended succesfully", BseColour::Blue);
    return 0;
}

} // namespace

std::optional<uint32_t> paramSaveValueSetting() {
    std::string text;
    if (!readSetting("Environment", ParamSaveValueSetting, text) || text.empty()) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    // Accepts the text only if all of it is a hexadecimal number: "1F" gives 31, while "1G" stops
    // at the G and gives no value. The limit matters where unsigned long has 64 bits.
    if (end == text.c_str() || *end != '\0' || v > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<uint32_t>(v);
}

int runParamSave(COMHAND& net, int slave, std::optional<uint32_t> saveValue, ParamSaveHost& host) {
    // Checked before anything is sent, so a missing setting leaves the controller untouched.
    if (!saveValue) {
        host.printLine(std::string("The save value of the firmware is not set (setting ") +
                           ParamSaveValueSetting + ")",
                       BseColour::Red);
        return 1;
    }
    int32_t address = XnrUndefinedAddress;
    net.withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr && slave >= 0 && slave < XnrMaxSlaves)
            address = db->sysVars[static_cast<size_t>(slave)][ComClearPageSlot].address;
    });
    if (address == XnrUndefinedAddress) {
        host.reportComError(201, "comclrpage");
        return 201;
    }
    // Runs before the traffic is held; a failure here ends the save with RAM possibly restored in
    // part.
    int rc = host.restoreUndone();
    if (rc != 0) return rc;
    // Lives to the end of the function, so the final compare also runs with the background traffic
    // held.
    const ParamSaveIdle idle(net);
    // This first write to the command variable is left out while the host still has undone rows.
    // If it fails, the save value is never sent.
    if (!host.hasUndone()) {
        uint8_t status = 0;
        rc = net.writeVarByIndex(slave, ComClearPageSlot, 0, 1, &status);
        if (rc == 0 && (status & 0x40)) rc = 261;
        if (rc != 0) {
            host.reportComError(rc, "comclrpage");
            return rc;
        }
    }
    paramSaveSend(net, slave, static_cast<uint32_t>(address), *saveValue);
    if (int r = paramSaveWait(net, slave, static_cast<uint32_t>(address), host); r != 0) return r;
    return paramSaveCompare(host);
}
