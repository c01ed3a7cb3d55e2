#pragma once
// The rules of the watch windows that need no window: the array window's
// rows, scrolling and columns, the axes window's rows, columns and widths,
// and the checks of the array dialogs (go to index, set/clear a range).
#include <cstdint>
#include <string>
#include <vector>

#include "mainwin/watch_files.h"

class XnrDataBase;

// ---- array window ------------------------------------------------------------------------------
constexpr int ArrayIndexColumnWidth = 85;
constexpr int ArrayColumnWidth = 158;
constexpr int ArrayHeaderHeight = 47;
constexpr int ArrayRowPitch = 17;
constexpr int ArrayWheelDivisor = 16; // rows per wheel step: delta / 16 (120 gives 7)

// (client height - 47) / 17, at least 0.
int arrayVisibleRows(int clientHeight);
// The first element limited to 0 .. count - visible rows (0 when fewer
// elements than rows).
int arrayClampFirst(int first, int elementCount, int visibleRows);
// Rows a wheel turn of `delta` moves the view (positive: towards the start).
int arrayWheelRows(int delta);
// Where a new column goes: min(max(selected, 0) + 1, count).
int arrayInsertIndex(int selected, int count);
// The column under x (-1 for the index column or beyond the columns).
int arrayColumnAt(int x, int columnCount);
// The column selected after deleting: the one at min(85 + 158 x selected,
// client width - 10), kept within the remaining columns.
int arraySelectedAfterDelete(int selected, int clientWidth, int remainingColumns);

// ---- axes window ------------------------------------------------------------------------------
// The name of the row opened below a row named `name`: with a '[' the
// element index after it increased by one ("pos[3]" gives "pos[4]"), else "".
std::string axesInsertedName(const std::string& name);
// The rows whose name an earlier row has (exact, case-sensitive).
std::vector<bool> axesDuplicateRows(const std::vector<std::string>& names);
// One column per axis: for each defined slave in slave order and each of its
// variables (database order) whose name ends in "p_i_g", the slave with the
// part before it (at most 39 characters) as prefix; at most 64.
std::vector<WxiColumn> axesColumnsForAllAxes(const XnrDataBase& db);
// One column per defined slave, empty prefix; at most 64.
std::vector<WxiColumn> axesColumnsForAllSlaves(const XnrDataBase& db);
// A column width within frame + 15 .. frame + 200; the name column 70..240.
int axesClampColumnWidth(int width, int frame);
int axesClampNameWidth(int width);
// Sizing a column window by an edge (message 19674: its right edge, 19675:
// its left edge) by `delta` pixels: the widths after the change.
constexpr unsigned AxesSizeRightMessage = 19674;
constexpr unsigned AxesSizeLeftMessage = 19675;
void axesApplySizing(unsigned message, int delta, int column, int frame, int& nameWidth,
                     std::vector<int32_t>& widths);

// ---- dialogs ---------------------------------------------------------------------------------
struct GoToResult {
    int first = 0;    // the window's new first element (before its own limits)
    std::string note; // empty inside the array
};
// "Go to index": the text read as a number; outside 0 .. size - 1 the note
// "Note: index=%ld is out of range 0...%ld of '%s'".
GoToResult goToIndex(const std::string& text, int size, const std::string& name);

struct SetClearRange {
    bool ok = false;
    int low = 0, high = 0;
    std::string error;            // the status line when not ok
    std::string fromText, toText; // the fields rewritten as "%ld" when ok and ranged
};
// The range of a set/clear: only "Set value" with "Set range" reads From and
// To; otherwise 0 .. size - 1.
SetClearRange setClearRange(const SetClearRecord& record, int size);
// The 32-bit word an integer array is set to: the text read as a real and
// truncated, or for "0x"/"0X" the rest as hexadecimal.
uint32_t setClearIntegerValue(const std::string& text);
// The status text of a running operation: "Processing" and 74 dashes, cut to
// `capacity` characters.
std::string setClearProcessingText(int capacity);

// The dialog's position moved into the work area (left, top, right, bottom):
// x at most right - width, y at most bottom - height, at least left and top.
void watchDialogInWorkArea(int& x, int& y, int width, int height, int left, int top, int right, int bottom);
