#pragma once
// "kslrun.sav": the 75 user buttons of the controller-function bar, each a
// kind (1 axis function, 0 general) and two names (the function as used and
// the name the button shows), behind a 100-byte header.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "toolkit/settings_fields.h"

constexpr int FunctionButtonCount = 75;
constexpr int FunctionButtonRows = 15;
constexpr size_t FunctionNameBytes = 40;
constexpr size_t FunctionBarHeaderBytes = 100;
constexpr size_t FunctionButtonRecordBytes = 84;
constexpr size_t FunctionBarFileBytes =
    FunctionBarHeaderBytes + FunctionButtonCount * FunctionButtonRecordBytes;
static_assert(FunctionBarFileBytes == 6400);
constexpr const char* FunctionBarFileName = "kslrun.sav";

enum FunctionKind : int32_t { FunctionGeneral = 0, FunctionAxis = 1 };

struct FunctionButtonRecord {
    int32_t kind = FunctionGeneral;
    std::string function; // at most 39 characters kept
    std::string shown;
};
using FunctionButtonRecords = std::array<FunctionButtonRecord, FunctionButtonCount>;

// Button k's defaults: axis functions in the first column, general ones in
// the others, no names.
FunctionButtonRecords defaultFunctionButtons();
// Reads the buttons from a file image over the defaults: a short record and
// everything after it keep their defaults. A kind other than 0 or 1 keeps the
// button's default kind; a name is cut at its field less one, and one with a
// control character is empty. Each of these, and a name without its
// terminator, is noted in `faults` when given.
FunctionButtonRecords decodeFunctionButtons(std::span<const uint8_t> bytes, SettingsFaults* faults = nullptr);
std::vector<uint8_t> encodeFunctionButtons(const FunctionButtonRecords& buttons);
// The settings file (openSettingsFile); a missing file gives the defaults. A
// file cut short and a field that cannot be used are reported.
FunctionButtonRecords loadFunctionButtons(const std::string& fileName = FunctionBarFileName);
bool saveFunctionButtons(const FunctionButtonRecords& buttons,
                         const std::string& fileName = FunctionBarFileName);

// The name an axis button shows for a function name: the name with the first
// prefix (in table order) that begins it cut off; the name itself when none does.
std::string functionShownName(const std::string& name, const std::vector<std::string>& axisPrefixes);
