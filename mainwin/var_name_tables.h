#pragma once
// The fixed tables through which the main program names controller variables,
// functions and states: widgets, tool windows and commands refer to a row by
// its index, and an axis binding (AxisVarTable) resolves each row for one axis
// of one slave. The order of the rows is therefore fixed.
//
// A name that begins with "#" is global to the controller: it is resolved
// without the axis prefix and without the "#". Every other name is resolved as
// axis prefix + name (prefix X and row `en` give Xen).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int VarNameCount = 455;
constexpr int FuncNameCount = 12;
constexpr int AxisStateCount = 60;
constexpr int AxisStateAlternatives = 4;
constexpr int AxisFailStateCount = 12;
constexpr size_t VarNameSize = 32; // terminator included
constexpr size_t FuncNameSize = 25;
constexpr size_t StateNameSize = 25;
constexpr size_t StateDescriptionSize = 60;
constexpr char GlobalNameMark = '#';

// User-unit kinds of the variable rows: which unit the parameter window
// applies to a widget of the row.
enum VarUnitKind : int32_t { UnitNone = 0, UnitKind1 = 1, UnitKind2 = 2, UnitKind3 = 3, UnitKind4 = 4 };

struct VarNameRow {
    char name[VarNameSize];
    int32_t unitKind;
};

struct AxisStateRow {
    char names[AxisStateAlternatives][StateNameSize]; // tried in order; empty = no alternative
    char description[StateDescriptionSize];
};

extern const std::array<VarNameRow, VarNameCount> VarNameTable;
extern const std::array<std::array<char, FuncNameSize>, FuncNameCount> FuncNameTable;
extern const std::array<AxisStateRow, AxisStateCount> AxisStateTable;
// State rows watched by the axis-disabled check; `dsbl` (row 8) first.
extern const std::array<int, AxisFailStateCount> AxisFailStateList;

// Rows the program's own operations use.
enum VarRow : int {
    VarEnc360 = 13,
    VarStPhase = 14,
    VarEncSgn = 23,
    VarEPointer = 24,
    VarEn = 25,
    VarVbus = 186,
    VarDcBl = 192,
    VarTstPhErr = 194,
    VarTstPhOffs = 195,
    VarEnSw = 316,
    VarAencSgn = 122,
};
enum FuncRow : int { FuncExeSm = 10 };
enum StateRow : int { StateDsbl = 8 };

// The controller name of a table name for an axis prefix: "#" names without
// the "#", others prefix + name.
std::string composeName(std::string_view prefix, const char* tableName);
// composeName for VarNameTable row k; empty for a row out of range.
std::string composeVarName(int k, std::string_view prefix);

// The VarNameTable row whose name equals `name` ("#" rows compared without
// the "#"), or -1. A trailing "[n]" with decimal n is cut off `name` in place
// and n becomes `element`; otherwise `element` is 0.
int varIndexOfName(std::string& name, int& element);
