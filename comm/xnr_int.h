#pragma once
// The controller-network object as the applications see it: the driver plus
// typed reads, writes and lookups by name that report one result code each.
//
// Lookups take the driver's database lock for the lookup only, never across a
// transaction. A call whose answer carries the boot bit (bit 6 of the slave
// byte) gives ComSlaveInBoot even though the transfer itself worked: the
// controller runs its boot program, so the value means nothing.
//
// Every operation with a `text` argument fills it (when not null) with the
// fixed text of the result, naming the variable and the slave.
//
// The shared fonts and window classes belong to the window side (initToolkit);
// this headless part holds no window.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "comm/comhand.h"

// Result codes this object adds to the driver's.
constexpr int ComVarNotShort = 204;    // "variable '%s' is not short type"
constexpr int ComSlaveInBoot = 261;    // "%s is in BOOT mode"
constexpr int ComTaskRange = 262;      // "Task number out of range"
constexpr int XnrStatusWordSlots = 24; // bits of a status-word report's mask

// Task operations of controlTasks.
enum XnrTaskOp : int { TaskKill = 0, TaskStop = 1, TaskContinue = 2 };

class XnrInt : public COMHAND {
  public:
    // Builds the driver in application mode over the four names; opens the
    // link of the setup record when openNow is set.
    XnrInt(bool openNow, const std::string& dbName, const std::string& dbDir, const std::string& comFile,
           const std::string& secondFile);
    // Closes the link first: the receive thread calls this object's operations.
    ~XnrInt() override;

    // ---- result texts ------------------------------------------------------------------
    // code - 1000 for a function started by a task (codes of 1000 and more),
    // else -1. text: the code's text for 1-499, "OK, run by task %ld" for 1000
    // and more, the run error text for 700-999; otherwise untouched.
    int resultText(int code, std::string* text, int slave) const;

    // ---- lookups (database lock only) ----------------------------------------------------
    // The variable's address, or -100 when absent; bit-region variables are
    // found, states are not. outLength: its array length; outKind: its kind.
    int32_t lookupVar(const std::string& name, int slave, int& outLength, int& outKind) const;
    // 0 with the address; 201 absent; 204 not a 16-bit variable.
    int lookupVarChecked(const std::string& name, int slave, int32_t& outAddress) const;
    // The database's answers: 0, -1 not found, -2 bad slave (-3 no table).
    int lookupLabel(const std::string& name, int32_t& outValue, int slave) const;
    int lookupState(const std::string& name, int slave) const;
    int stateEntry(int slave, int bit, int32_t& outValue) const;
    // The flags byte of the slave's state-bit entry (bit 7: the state reads
    // inverted); 0 when the bit or the table does not exist.
    int stateBitFlags(int slave, int bit) const;

    // ---- typed transfers (codes of ComErrorCode) ---------------------------------------
    int readVarByName(const std::string& name, int slave, uint32_t& outValue, std::string* text);
    int writeVarByName(const std::string& name, int slave, uint32_t value, std::string* text);
    // The second name callers of the library use for writeVarByName; kept for them.
    int writeVarByNameAlias(const std::string& name, int slave, uint32_t value, std::string* text) {
        return writeVarByName(name, slave, value, text);
    }
    // Mode 2: the value truncated toward zero, written as an integer word;
    // other modes: by the address's own type (float or integer).
    int writeVarValue(uint32_t address, double value, int slave, int mode);
    // Block transfers of `count` 32-bit elements at a variable (read or write);
    // 261 when the slave answers from its boot program.
    int readBlockByName(const std::string& name, int slave, int32_t* buffer, int count, std::string* text,
                        ComProgress* progress = nullptr);
    int writeBlockByName(const std::string& name, int slave, const int32_t* buffer, int count,
                         std::string* text, ComProgress* progress = nullptr);
    // Writes `count` raw 16-bit words into a 16-bit variable (204 for another kind).
    int transferVar(const std::string& name, int slave, const uint16_t* buffer, int count, std::string* text,
                    ComProgress* progress = nullptr);
    // Writes the elements into the variable at `variable` and runs the function
    // at `entry` in one request; the result of resultText.
    int writeArrayText(uint32_t entry, const void* buffer, int count, uint32_t variable, std::string* text,
                       int slave);
    // Kills, stops or continues the tasks first..end-1 of the slave.
    int controlTasks(int first, int end, int operation, int slave);
    // Runs the controller function at `entry`; the result of resultText.
    int runFunction(uint32_t entry, std::string* text, int slave);
    using COMHAND::readVarByName;
    using COMHAND::runFunction;
    using COMHAND::writeVarByName;

    // ---- the last status-word report ---------------------------------------------------
    uint32_t statusWord(int bit) const;
    int statusWordCount() const { return statusWordCount_.load(); }

    // ---- driver slots ----------------------------------------------------------------
    // Ends a pause, then runs one idle pass at once.
    void resume() override;
    // A value report is in the receive buffer: keeps its words by mask bit and
    // acknowledges the report.
    void onStatusWords() override;

  private:
    int finishNamed(int rc, uint8_t status, const std::string& name, int slave, std::string* text) const;
    int taskRange(int first, int end, int slave, int32_t& taskSt, int32_t& tmask) const;

    std::array<std::atomic<uint32_t>, XnrStatusWordSlots> statusWords_{};
    std::atomic<int> statusWordCount_{0};
};
