/*
 * Works out positions, widths, columns and value ranges for the watch windows from its arguments,
 * keeping no state between calls. The array functions turn pixels into rows and columns; the axes
 * functions build column lists from the slave database and limit widths; the dialog functions turn
 * typed text into numbers, with a message when an index falls outside the array. Applying the
 * results is left to the caller.
 */
#include "mainwin/watch_logic.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "comm/xnr_database.h"
#include "toolkit/text_functions.h"

namespace {

constexpr const char* watchAxisSuffix = "p_i_g";
constexpr size_t watchAxisPrefixChars = 39;
constexpr int watchDeleteMargin = 10;

} // namespace

// ---- array window --------------------------------------------------------------------------

int arrayVisibleRows(int clientHeight) {
    return std::max((clientHeight - ArrayHeaderHeight) / ArrayRowPitch, 0);
}

int arrayClampFirst(int first, int elementCount, int visibleRows) {
    // The inner max keeps the upper bound from falling below 0, as std::clamp requires. With 100
    // elements and 20 rows the last allowed first element is 80.
    return std::clamp(first, 0, std::max(elementCount - visibleRows, 0));
}

int arrayWheelRows(int delta) {
    return delta / ArrayWheelDivisor;
}

int arrayInsertIndex(int selected, int count) {
    return std::min(std::max(selected, 0) + 1, count);
}

int arrayColumnAt(int x, int columnCount) {
    // Needed before the division, which truncates towards zero and would put an x just left of
    // column 0 into it. So 84 gives -1, 85 gives 0 and 243 gives 1, given enough columns.
    if (x < ArrayIndexColumnWidth) return -1;
    const int k = (x - ArrayIndexColumnWidth) / ArrayColumnWidth;
    return k < columnCount ? k : -1;
}

int arraySelectedAfterDelete(int selected, int clientWidth, int remainingColumns) {
    // With column 2 deleted and a client width of 400, x is min(401, 390) = 390, which lies in
    // column 1. If no column is there the last one is taken, or -1 when none remain.
    const int x = std::min(ArrayIndexColumnWidth + ArrayColumnWidth * std::max(selected, 0),
                           clientWidth - watchDeleteMargin);
    const int k = arrayColumnAt(x, remainingColumns);
    return k >= 0 ? k : remainingColumns - 1;
}

// ---- axes window ----------------------------------------------------------------------------

std::string axesInsertedName(const std::string& name) {
    const size_t open = name.find('[');
    if (open == std::string::npos) return {};
    const long k = parseNumber(std::string_view(name).substr(open + 1));
    return name.substr(0, open + 1) + printedC("%ld]", k + 1);
}

std::vector<bool> axesDuplicateRows(const std::vector<std::string>& names) {
    std::vector<bool> checked(names.size(), false);
    std::set<std::string> seen;
    // insert reports false for a name already in the set, so the first of equal names stays
    // unchecked: a, b, a marks only the third.
    for (size_t k = 0; k < names.size(); ++k)
        if (!seen.insert(names[k]).second) checked[k] = true;
    return checked;
}

std::vector<WxiColumn> axesColumnsForAllAxes(const XnrDataBase& db) {
    std::vector<WxiColumn> columns;
    const size_t suffix = std::strlen(watchAxisSuffix);
    for (int slave = 0; slave < XnrMaxSlaves; ++slave) {
        if (db.isBadSlave(slave) || db.slaves[static_cast<size_t>(slave)].defined == 0) continue;
        int count = 0;
        const XnrVariable* vars = db.varTable(slave, count);
        for (int k = 0; vars != nullptr && k < count; ++k) {
            const std::string name = vars[k].name;
            // The length is tested first, since a shorter name would make the subtraction wrap.
            if (name.size() < suffix || name.compare(name.size() - suffix, suffix, watchAxisSuffix) != 0)
                continue;
            if (static_cast<int>(columns.size()) >= WxiMaxColumns) return columns;
            columns.push_back({name.substr(0, std::min(name.size() - suffix, watchAxisPrefixChars)), slave});
        }
    }
    return columns;
}

std::vector<WxiColumn> axesColumnsForAllSlaves(const XnrDataBase& db) {
    std::vector<WxiColumn> columns;
    for (int slave = 0; slave < XnrMaxSlaves && static_cast<int>(columns.size()) < WxiMaxColumns; ++slave)
        if (!db.isBadSlave(slave) && db.slaves[static_cast<size_t>(slave)].defined != 0)
            columns.push_back({std::string(), slave});
    return columns;
}

int axesClampColumnWidth(int width, int frame) {
    return std::clamp(width, frame + 15, frame + 200);
}

int axesClampNameWidth(int width) {
    return std::clamp(width, WxiNameWidthMin, WxiNameWidthMax);
}

void axesApplySizing(unsigned message, int delta, int column, int frame, int& nameWidth,
                     std::vector<int32_t>& widths) {
    if (column < 0 || static_cast<size_t>(column) >= widths.size()) return;
    const auto at = static_cast<size_t>(column);
    if (message == AxesSizeRightMessage) {
        widths[at] = axesClampColumnWidth(widths[at] + delta, frame);
    } else if (message == AxesSizeLeftMessage) {
        // A column's left edge is its neighbour's right edge, so moving it resizes the column
        // before, or the name column when `column` is 0.
        if (column == 0)
            nameWidth = axesClampNameWidth(nameWidth + delta);
        else
            widths[at - 1] = axesClampColumnWidth(widths[at - 1] + delta, frame);
    }
}

// ---- dialogs ------------------------------------------------------------------------------

GoToResult goToIndex(const std::string& text, int size, const std::string& name) {
    GoToResult r;
    const long index = parseNumber(text);
    // Handed back even when out of range, with the note beside it. An empty array has size - 1 =
    // -1, so the note is then set for each index.
    r.first = static_cast<int>(index);
    if (index < 0 || index > size - 1)
        r.note = printedC("Note: index=%ld is out of range 0...%ld of '%s'", index,
                          static_cast<long>(size - 1), name.c_str());
    return r;
}

SetClearRange setClearRange(const SetClearRecord& record, int size) {
    SetClearRange r;
    if (record.mode == 1 && record.rangeMode == 1) {
        const long low = parseNumber(record.from);
        const long high = parseNumber(record.to);
        if (low < 0 || low > size - 1) {
            r.error = printedC("Lower index =%ld, is out of range 0...%ld", low, static_cast<long>(size - 1));
            return r;
        }
        // Equal bounds are one element and pass. With size 10, From 3 and To 12 fail here, the
        // message giving the range 3...9.
        if (high < low || high > size - 1) {
            r.error = printedC("Upper index =%ld, is out of range %ld...%ld", high, low,
                               static_cast<long>(size - 1));
            return r;
        }
        r.low = static_cast<int>(low);
        r.high = static_cast<int>(high);
        r.fromText = printedC("%ld", low);
        r.toText = printedC("%ld", high);
    } else {
        r.low = 0;
        r.high = size - 1;
        if (size < 1) {
            r.error =
                printedC("Upper index =%ld, is out of range %ld...%ld", -1L, 0L, static_cast<long>(size - 1));
            return r;
        }
    }
    r.ok = true;
    return r;
}

uint32_t setClearIntegerValue(const std::string& text) {
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return static_cast<uint32_t>(std::strtoul(text.c_str() + 2, nullptr, 16));
    const double d = std::strtod(text.c_str(), nullptr);
    // Converting a double outside the target type's range is undefined, so 5e9 is first limited to
    // 4294967295. Negatives go through int32_t for the same reason: -2.7 truncates to -2 and gives
    // 0xFFFFFFFE.
    const double clamped = std::clamp(d, -2147483648.0, 4294967295.0);
    return clamped < 0 ? static_cast<uint32_t>(static_cast<int32_t>(clamped))
                       : static_cast<uint32_t>(clamped);
}

std::string setClearProcessingText(int capacity) {
    const std::string text = "Processing" + std::string(74, '-');
    // A negative capacity becomes 0 before the cast, which would otherwise make it huge and return
    // all 84 characters.
    return text.substr(0, static_cast<size_t>(std::max(capacity, 0)));
}

void watchDialogInWorkArea(int& x, int& y, int width, int height, int left, int top, int right, int bottom) {
    // The left and top limits are applied last, so they win when the dialog is larger than the
    // area.
    x = std::max(std::min(x, right - width), left);
    y = std::max(std::min(y, bottom - height), top);
}
