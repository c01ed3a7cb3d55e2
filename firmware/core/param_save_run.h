#pragma once
// The save of a slave's RAM parameter block to flash, headless: the undone
// parameters back to RAM, the background traffic held, the save command
// through "comclrpage" and the poll for the firmware's answer, then a compare
// again through the host.
#include <cstdint>
#include <optional>
#include <string>

#include "firmware/core/param_compare.h"

class COMHAND;

// The setting that holds the save value of the firmware in use
// (hexadecimal). It has no default: a wrong value must never reach a
// controller, so the save refuses while it is unset.
constexpr const char* ParamSaveValueSetting = "PARAM_SAVE_VALUE";
std::optional<uint32_t> paramSaveValueSetting();

constexpr long ParamSaveTimeoutMs = 15000;

class ParamSaveHost {
  public:
    virtual ~ParamSaveHost() = default;
    virtual int64_t nowMs() = 0;
    virtual void sleepMs(long ms) = 0;
    // A new line, or the current line written over.
    virtual void printLine(const std::string& text, BseColour colour) = 0;
    virtual void overwriteLine(const std::string& text, BseColour colour) = 0;
    // The communication text of `code` for the variable `name` (status 0).
    virtual void reportComError(int code, const std::string& name) = 0;
    // The compare window's part: its undone rows back to RAM (0 or the code,
    // already reported), whether it has undone rows, and a new compare.
    virtual int restoreUndone() = 0;
    virtual bool hasUndone() = 0;
    virtual void refreshCompare(int& errors, int& modified) = 0;
};

// 0 saved and equal; 1 a red end; else the code of a reported failure.
int runParamSave(COMHAND& net, int slave, std::optional<uint32_t> saveValue, ParamSaveHost& host);
