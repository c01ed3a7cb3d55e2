/*
 * Supplies a compile with its shared state and its view of the controller. CompileState takes
 * slave and prefix from the selected axis, directory and name from the database, and passes
 * messages to the sink unless the window is quiet. Names are resolved by lookupController, and the
 * resulting address is tested against segments 2 and 3 to tell algorithm memory from the
 * controller's own variables. XnrControllerIo builds on these tests, reading through a cache in
 * each variable record and writing straight to the network link.
 */
#include "algo/core/compile_state.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>

#include "algo/core/code_text_buf.h"
#include "comm/xnr_database.h"
#include "comm/xnr_int.h"
#include "platform/sys/user_prompt.h"

// Whole seconds of the wall clock, which can be set back, so differences may be negative.
int64_t SystemClock::now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- the recording sink ----------------------------------------------------------------------------
void RecordingMessageSink::print(const Diagram& pane, const std::string& text, int column, uint32_t fg,
                                 uint32_t bg, bool newLine) {
    // A piece continues the last line only if that line belongs to the same pane; otherwise it
    // opens a new one, even with newLine false.
    if (newLine || lines.empty() || lines.back().pane != &pane) {
        Line l;
        l.pane = &pane;
        l.fg = fg;
        l.bg = bg;
        lines.push_back(std::move(l));
    }
    Line& l = lines.back();
    // columns, pieces and colours grow together, so one index describes one piece.
    l.columns.push_back(column);
    l.pieces.push_back(text);
    l.colours.push_back(fg);
    // Pads up to the column but never cuts: "abc" at column 6 gets three blanks, while a line
    // already 8 long is simply continued.
    if (static_cast<int>(l.text.size()) < column) l.text.resize(static_cast<size_t>(column), ' ');
    l.text += text;
}

void RecordingMessageSink::link(const Diagram& pane, const VOBJEL* a, const VOBJEL* b,
                                const Diagram* second) {
    // Links go to the newest line whatever its pane, so a link call has to follow its print
    // directly. Without a line it is dropped.
    if (lines.empty()) return;
    Line& l = lines.back();
    (void)pane;
    if (a != nullptr) l.links.push_back(a);
    if (b != nullptr) l.links.push_back(b);
    if (second != nullptr) l.linkedPanes.push_back(second);
}

void RecordingMessageSink::clear(const Diagram& pane) {
    ++clears;
    // Removes the lines of this pane alone; nested windows need calls of their own.
    std::erase_if(lines, [&](const Line& l) { return l.pane == &pane; });
}

std::vector<std::string> RecordingMessageSink::texts(const Diagram* pane) const {
    std::vector<std::string> out;
    for (const Line& l : lines)
        if (pane == nullptr || l.pane == pane) out.push_back(l.text);
    return out;
}

// ---- the state ---------------------------------------------------------------------------------------

bool isQuiet(Diagram& d) {
    return compileData(d).quiet;
}

int CompileState::slave() const {
    // Without an axis the slave is 0, so database lookups still have an index to work with.
    return axis != nullptr ? axis->slave() : 0;
}

std::string CompileState::prefix() const {
    return axis != nullptr ? axis->axisPrefix() : std::string();
}

std::string CompileState::slaveDir() const {
    // Checked before the slave number is used; without a database or with a bad slave the result
    // is empty.
    if (db == nullptr || db->isBadSlave(slave())) return {};
    std::string dir;
    db->slaveDir(dir, slave());
    // The result ends in exactly one added or converted slash, ready for a file name to be
    // appended: "a\b\" becomes "a\b/". Separators further inside stay.
    if (!dir.empty() && dir.back() == '\\') dir.back() = '/';
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

std::string CompileState::slaveName() const {
    if (db == nullptr || db->isBadSlave(slave())) return {};
    return db->slaves[static_cast<size_t>(slave())].name;
}

// Needs variableTable sorted by xnrCompareNames. A hit gives the index, a miss the complement of
// the insertion place: 3 becomes -4, and ~(-4) is 3 again. The complement keeps place 0 apart from
// index 0, as ~0 is -1.
int CompileState::findVariable(const std::string& name) const {
    const auto at = std::lower_bound(variableTable.begin(), variableTable.end(), name,
                                     [](const VariableRecord& r, const std::string& n) {
                                         return xnrCompareNames(r.name.c_str(), n.c_str()) < 0;
                                     });
    const int index = static_cast<int>(at - variableTable.begin());
    return at != variableTable.end() && at->name == name ? index : ~index;
}

// The pointer leads into the table and holds only until the table is reallocated or reordered.
VariableRecord* CompileState::variable(const std::string& name) {
    const int r = findVariable(name);
    return r >= 0 ? &variableTable[static_cast<size_t>(r)] : nullptr;
}

void CompileState::print(Diagram& window, const std::string& text, int column, uint32_t fg, bool newLine,
                         uint32_t bg) {
    if (sink == nullptr || isQuiet(window)) return;
    sink->print(window, text, column, fg, bg, newLine);
}

void CompileState::passMark(Diagram& window) {
    // newLine is false, so the mark joins the line printed last for this window.
    print(window, std::string(1, '\x14'), 1, PaneDarkGreen, false);
}

// ---- the controller ------------------------------------------------------------------------------------
bool ControllerLookup::state() const {
    return result == XnrStateSizeCode && type == XnrStateKind;
}

ControllerLookup lookupController(const CompileState& cs, const std::string& name) {
    ControllerLookup out;
    if (cs.db == nullptr || name.empty()) return out;
    std::string n = name;
    int access = 0, index = -1;
    out.result = cs.db->lookupVarByName(n, cs.slave(), out.type, out.address, access, index, true);
    // A failed lookup gets the unset address, which isOutsideAlgSegments answers with false.
    if (out.result < 0) out.address = UnsetBase;
    return out;
}

int isAddrInSegment(const XnrDataBase* db, int slave, int segment, uint32_t address) {
    if (db == nullptr || slave < 0 || slave >= XnrMaxSlaves || segment < 0 || segment >= XnrSegmentCount)
        return 0;
    const auto s = static_cast<size_t>(slave);
    const auto g = static_cast<size_t>(segment);
    const auto a = static_cast<int32_t>(address);
    // The start belongs to the segment, the end does not: from 0x100 to 0x200, 0x1FF is inside and
    // 0x200 is not.
    return a >= static_cast<int32_t>(db->segStart[s][g]) && a < static_cast<int32_t>(db->segEnd[s][g]) ? 1
                                                                                                       : 0;
}

bool isSegmentDefined(const CompileState& cs, int segment) {
    if (cs.db == nullptr || cs.db->isBadSlave(cs.slave()) || segment < 0 || segment >= XnrSegmentCount)
        return false;
    const auto s = static_cast<size_t>(cs.slave());
    const auto g = static_cast<size_t>(segment);
    // Needs a span of at least 2, so start 100 with end 101 counts as undefined. The 64-bit
    // difference cannot overflow.
    return static_cast<int64_t>(cs.db->segEnd[s][g]) - static_cast<int64_t>(cs.db->segStart[s][g]) >= 2;
}

bool isOutsideAlgSegments(const CompileState& cs, int32_t address) {
    if (address == UnsetBase) return false;
    // Only the low 25 bits take part, which removes flags above them such as bit 29, the float
    // mark: 0x20040000 is tested as 0x40000.
    const uint32_t a = static_cast<uint32_t>(address) & 0x1FFFFFFu;
    return isAddrInSegment(cs.db, cs.slave(), 2, a) == 0 && isAddrInSegment(cs.db, cs.slave(), 3, a) == 0;
}

bool IsControllerVariable(const CompileState& cs, const std::string& name, ControllerLookup* out) {
    const ControllerLookup v = lookupController(cs, name);
    // Filled before the result is known, so the caller gets the lookup even when the answer is
    // false.
    if (out != nullptr) *out = v;
    if (!v.known()) return false;
    // A state is a bit of the controller's status words, never algorithm memory.
    return v.state() || isOutsideAlgSegments(cs, v.address);
}

namespace {
constexpr int ioValueColumn = 30;
constexpr uint32_t ioReadBackground = 0xFFFFE6;
} // namespace

// ---- the model's controller view
// ---------------------------------------------------------------------------
bool XnrControllerIo::firstSegmentDefined() const {
    return isSegmentDefined(cs_, 2);
}

bool XnrControllerIo::lookup(const std::string& name, ControllerVar& out) const {
    const ControllerLookup v = lookupController(cs_, name);
    if (!v.known()) return false;
    out.address = static_cast<uint32_t>(v.address);
    out.type = static_cast<uint8_t>(v.type);
    return true;
}

bool XnrControllerIo::inAlgorithmSegments(uint32_t address) const {
    // Being the plain negation, it also answers true for the unset address.
    return !isOutsideAlgSegments(cs_, static_cast<int32_t>(address));
}

int XnrControllerIo::readBlockByName(const std::string& name, std::span<float> values, std::string& text) {
    // Zeroed first, so the early returns leave defined values. A controller variable ends with
    // ReadOk and zeros, without any read.
    std::fill(values.begin(), values.end(), 0.0f);
    if (IsControllerVariable(cs_, name)) return ReadOk;
    auto record = std::find_if(cs_.variableTable.begin(), cs_.variableTable.end(),
                               [&](const VariableRecord& r) { return r.name == name; });
    if (record == cs_.variableTable.end()) {
        plat::userPrompt().messageBox(codeText("Not found variable %s while update init par", name.c_str()),
                                      "Fatal error", plat::MbOk);
        return -1;
    }
    // Without a pane the messages are dropped, but the read goes on. They go straight to the sink,
    // so the quiet flag does not apply.
    const Diagram* pane = record->window != nullptr ? record->window : record->declaringWindow;
    auto print = [&](const std::string& t, int column, uint32_t colour, bool newLine) {
        if (cs_.sink != nullptr && pane != nullptr)
            cs_.sink->print(*pane, t, column, colour, ioReadBackground, newLine);
    };
    print(name, 0, PaneDarkBlue, true);
    const ControllerLookup v = lookupController(cs_, name);
    if (!v.known()) {
        print("Not exist", ioValueColumn, PaneRed, false);
        text = "Not exist";
        return ReadNoVariable;
    }
    const size_t n = std::min(values.size(), static_cast<size_t>(CachedValueCount));
    // Reads only when the cache holds fewer words than asked for. With one word cached, n = 1 is
    // served from it, while n = 2 reads both words anew.
    if (record->cachedCount < static_cast<int32_t>(n)) {
        std::array<int32_t, CachedValueCount> words{};
        int rc = -1;
        if (net == nullptr) {
            text = "no controller";
        } else {
            const int slave = cs_.axis != nullptr ? cs_.axis->slave() : 0;
            rc = net->readBlockByName(name, slave, words.data(), static_cast<int>(n), &text);
        }
        // A failed read leaves the cache and its count as they were, so a later call tries again.
        if (rc != 0) {
            print(text, ioValueColumn, PaneRed, false);
            return rc;
        }
        for (size_t i = 0; i < n; ++i)
            record->cache[i] = static_cast<uint32_t>(words[i]);
        record->cachedCount = static_cast<int32_t>(n);
    }
    const bool floatVar = (static_cast<uint32_t>(v.address) & (1u << 29)) != 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t w = record->cache[i];
        // The same word means different numbers: 0x3F800000 is 1 in a float variable and
        // 1065353216 in an integer one.
        const float f = floatVar ? std::bit_cast<float>(w) : static_cast<float>(static_cast<int32_t>(w));
        const std::string shown = codeText("%g", static_cast<double>(f));
        // %g writes "nan" or "inf", and both hold an n, which no finite number does. Reading stops
        // there: the first value becomes 0, later ones keep the initial 0, and those between stay
        // as converted.
        if (shown.find_first_of("nN") != std::string::npos) {
            values[0] = 0;
            print(shown, ioValueColumn, PaneRed, i != 0);
            text = shown;
            return ReadPartial;
        }
        values[i] = f;
        // The first value shares the line with the name; the others start their own lines.
        print(shown, ioValueColumn, PaneBlue, i != 0);
    }
    return ReadOk;
}

int XnrControllerIo::writeBlockByName(const std::string& name, std::span<const uint32_t> words,
                                      std::string& text) {
    if (net == nullptr) {
        text = "no controller";
        return -1;
    }
    std::array<int32_t, CachedValueCount> buffer{};
    // At most CachedValueCount words are sent, and n tells the link how many of the buffer are
    // meant. The casts keep the bit patterns, so float words pass unchanged.
    const size_t n = std::min(words.size(), buffer.size());
    for (size_t i = 0; i < n; ++i)
        buffer[i] = static_cast<int32_t>(words[i]);
    const int slave = cs_.axis != nullptr ? cs_.axis->slave() : 0;
    return net->writeBlockByName(name, slave, buffer.data(), static_cast<int>(n), &text);
}
