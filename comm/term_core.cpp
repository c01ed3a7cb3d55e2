/*
 * Runs typed lines against a command table sorted by name, keeps them for recall and saving, and
 * queues output lines from other threads for drawing. A command passes from execute through the
 * word split, a binary search and the argument count check to the caller's callback; an unknown
 * word or a wrong count ends in printed lines instead. Names, help texts and history lines are cut
 * when stored, so later code can rely on their lengths. Only the print ring has a lock; the table
 * and the history need their owner to serialise access.
 */
#include "comm/term_core.h"

#include <algorithm>
#include <cstdio>

#include "toolkit/text_functions.h"

namespace {

// The size includes a terminator, so 20 keeps 19 characters. It must be at least 1: for 0 the
// subtraction would wrap round and nothing would be cut.
std::string cut(std::string_view text, size_t size) {
    return std::string(text.substr(0, size - 1));
}

} // namespace

// ---- command table -----------------------------------------------------------------------

int TermCmdTable::insert(const TermCmdEntry& entry) {
    TermCmdEntry e = entry;
    // Cut before the search, so two names that differ only after their 19th character count as the
    // same name.
    e.name = cut(e.name, TermCmdNameSize);
    e.help = cut(e.help, TermCmdHelpSize);
    auto at = std::lower_bound(entries_.begin(), entries_.end(), e.name,
                               [](const TermCmdEntry& a, const std::string& n) { return a.name < n; });
    // Tested before the capacity, so a full table still answers -2 for a name it holds. Inserting
    // at the lower bound keeps the order that find's binary search needs.
    if (at != entries_.end() && at->name == e.name) return -2;
    if (count() >= capacity_) return -1;
    entries_.insert(at, std::move(e));
    return 0;
}

// The name is compared uncut: a typed word of 20 or more characters never matches, even where
// insert cut the entry's own name.
int TermCmdTable::find(std::string_view name) const {
    auto at = std::lower_bound(entries_.begin(), entries_.end(), name,
                               [](const TermCmdEntry& a, std::string_view n) { return a.name < n; });
    if (at == entries_.end() || at->name != name) return -1;
    return static_cast<int>(at - entries_.begin());
}

std::string TermCmdTable::helpLine(const TermCmdEntry& entry) {
    std::string line = entry.name;
    // Padding needs its own step with blanks, since the plain resize below would fill with NULs
    // and end the printed line early. That resize only cuts: "help" gets 11 blanks, while a
    // 17-character name loses its last 2.
    if (line.size() < static_cast<size_t>(TermHelpColumn)) line.resize(TermHelpColumn, ' ');
    line.resize(TermHelpColumn);
    return line + entry.help;
}

bool TermCmdTable::checkArgs(int index, int argc, TermOutput& out) const {
    const TermCmdEntry& e = entry(index);
    // argc counts the command word but the message does not: with maxArgs 3, a command with three
    // arguments has argc 4 and is told that the maximum is 2.
    if (argc > e.maxArgs) {
        char text[80];
        std::snprintf(text, sizeof text, "Extra parameters, maximum parameters is %ld",
                      static_cast<long>(e.maxArgs - 1));
        out.printLine(text, TermRed, 0);
    } else if (argc < e.minArgs) {
        out.printLine("Missing parameters", TermRed, 0);
    } else {
        return true;
    }
    out.printLine(helpLine(e).c_str(), e.helpColour, 0);
    return false;
}

int TermCmdTable::listHelp(TermOutput& out, int first, int end) const {
    // Bounds outside the table are clamped: in a table of 10, first -2 and end 99 list entries 0
    // to 9. A first at or past the end prints nothing and returns 0.
    if (end < 0 || end > count()) end = count();
    int printed = 0;
    for (int k = std::max(first, 0); k < end; ++k, ++printed)
        out.printLine(helpLine(entry(k)).c_str(), entry(k).helpColour, 0);
    return printed;
}

void TERCOM_CONT::execute(std::string_view line, TermOutput& out, const std::function<void(int id)>& run,
                          const std::function<void(std::string_view line)>& hash) {
    // Only a '#' in the very first position counts. Such a line leaves argv and argc as the
    // previous command set them.
    if (!line.empty() && line.front() == '#') {
        if (hash) hash(line);
        return;
    }
    argc = splitWords(argv, line, TermMaxArgs, TermArgBufferBytes);
    if (argc == 0) return;
    const int k = table.find(argv[0]);
    if (k < 0) {
        const std::string text = "Not recognizied command '" + argv[0] + "'";
        out.printLine(text.c_str(), TermRed, 0);
        return;
    }
    if (!table.checkArgs(k, argc, out)) return;
    // The callback gets the id alone; the words stay in argv and argc, which the next command line
    // overwrites.
    if (run) run(table.entry(k).id);
}

void TERCOM_CONT::listHelp(TermOutput& out, int first, int end) const {
    const int listed = table.listHelp(out, first, end);
    if (listed > 1 && !extraHelp.empty())
        out.printLine(cut(extraHelp, TermExtraHelpSize).c_str(), TermExtraHelpColour, 0);
}

// ---- input history -------------------------------------------------------------------------

void TermHistory::add(std::string_view input) {
    // Set before the early return below, so an empty or repeated input ends browsing too.
    index_ = TermHistoryLines;
    const std::string text = cut(input, TermHistoryLineSize);
    // The cut text is compared, so a long line entered twice is stored once.
    if (text.empty() || text == lines_.back()) return;
    // Entry 0, the oldest, is lost. Moving towards the front is valid although the two ranges
    // overlap.
    std::move(lines_.begin() + 1, lines_.end(), lines_.begin());
    lines_.back() = text;
}

bool TermHistory::up(std::string& input) {
    // From the resting index 50 the first step gives entry 49.
    if (index_ == 0) return false;
    input = lines_[static_cast<size_t>(--index_)];
    return true;
}

bool TermHistory::down(std::string& input) {
    // Refuses both at entry 49 and at the resting index 50, so the typed input stays as it is.
    if (index_ >= TermHistoryLines - 1) return false;
    input = lines_[static_cast<size_t>(++index_)];
    return true;
}

bool TermHistory::search(std::string_view prefix, std::string& out) const {
    for (int k = TermHistoryLines - 1; k >= 0; --k) {
        const std::string& e = lines_[static_cast<size_t>(k)];
        // An empty prefix matches any text, so unused entries are excluded explicitly; such a
        // search gives the newest stored line. The browsing index does not move.
        if (!e.empty() && e.compare(0, prefix.size(), prefix) == 0) {
            out = e;
            return true;
        }
    }
    return false;
}

void TermHistory::clear() {
    for (auto& l : lines_)
        l.clear();
    index_ = TermHistoryLines;
}

std::array<uint8_t, TermHistoryBytes> TermHistory::encode() const {
    // The zeroed array supplies padding and terminators. Stored lines have at most 119 characters,
    // so the last byte of each 120-byte slot stays 0; entry 49 starts at byte 5880.
    std::array<uint8_t, TermHistoryBytes> out{};
    for (size_t k = 0; k < lines_.size(); ++k)
        std::copy(lines_[k].begin(), lines_[k].end(),
                  out.begin() + static_cast<long>(k * TermHistoryLineSize));
    return out;
}

bool TermHistory::decode(std::span<const uint8_t> remainder, SettingsFaults* faults) {
    clear();
    const size_t r = remainder.size();
    // A remainder of 5049 bytes gives lines of 100 bytes and its last 49 bytes are ignored. One of
    // 549 bytes gives 10 and is refused.
    const size_t lineBytes = r == TermHistoryBytes ? TermHistoryLineSize : r / TermHistoryLines;
    if (r != TermHistoryBytes && (lineBytes < 11 || lineBytes > 499)) return false;
    bool bad = false;
    for (size_t k = 0; k < static_cast<size_t>(TermHistoryLines); ++k) {
        const uint8_t* line = remainder.data() + k * lineBytes;
        // Each stored line keeps its last byte for the terminator.
        const size_t keep = std::min<size_t>(lineBytes - 1, TermHistoryLineSize - 1);
        // The search stops at keep, so a line without a terminator does not run into the next
        // slot. A 300-byte slot yields at most 119 characters.
        const auto* end = std::find(line, line + keep, 0);
        // The bytes are unsigned, so values from 0x80 up pass and text outside ASCII is kept.
        if (std::any_of(line, end, [](uint8_t c) { return c < 0x20 || c == 0x7F; })) {
            bad = true;
            // The entry stays empty from the clear above, and the lines after it keep their
            // positions.
            continue;
        }
        lines_[k].assign(line, end);
    }
    // Noted once however many lines were bad; the others are kept and the result is still true.
    if (bad) noteSettingsFault(faults, "command history");
    return true;
}

// ---- print ring -------------------------------------------------------------------------------

TermPrintRing::TermPrintRing(int capacity, int lineLength) : lineLength_(std::max(lineLength, 2)) {
    reset(capacity);
}

void TermPrintRing::reset(int capacity) {
    std::lock_guard g(mutex_);
    // One slot always stays free, because equal indexes mean an empty ring: 50 records hold 49
    // lines. With a single record the ring could never hold a line, hence the minimum of 2.
    records_.assign(static_cast<size_t>(std::max(capacity, 2)), TermPrintRecord{});
    head_ = tail_ = 0;
    lost_ = 0;
}

int TermPrintRing::push(std::string_view text, uint32_t colour, int prefixKind) {
    std::lock_guard g(mutex_);
    const int at = head_;
    TermPrintRecord& r = records_[static_cast<size_t>(at)];
    r.prefixKind = prefixKind;
    r.colour = colour;
    r.text.assign(text.substr(0, static_cast<size_t>(lineLength_ - 1)));
    const int n = static_cast<int>(records_.size());
    head_ = (head_ + 1) % n;
    // With 3 records, a third push without a drain brings head_ round to 0, where tail_ stands;
    // tail_ moves to 1 and the first line counts as lost.
    if (head_ == tail_) {
        tail_ = (tail_ + 1) % n;
        ++lost_;
    }
    return at;
}

void TermPrintRing::drain(const std::function<void(const std::vector<TermPrintRecord>&, long)>& take) {
    std::vector<TermPrintRecord> lines;
    long lost = 0;
    {
        std::lock_guard g(mutex_);
        const int n = static_cast<int>(records_.size());
        for (int k = tail_; k != head_; k = (k + 1) % n)
            lines.push_back(std::move(records_[static_cast<size_t>(k)]));
        tail_ = head_;
        // Taken under the same lock as the lines, so a dropped line is reported by one drain only.
        lost = lost_;
        lost_ = 0;
    }
    // Drawn outside the lock: a line printed while drawing cannot deadlock.
    if (!lines.empty() || lost > 0) take(lines, lost);
}

int TermPrintRing::capacity() const {
    std::lock_guard g(mutex_);
    return static_cast<int>(records_.size());
}

long TermPrintRing::lost() const {
    std::lock_guard g(mutex_);
    return lost_;
}

std::string termLostLine(long count) {
    // The fixed text has 26 characters and a 64-bit count at most 20, so 64 bytes hold any value.
    char text[64];
    std::snprintf(text, sizeof text, "   ---- Lost %ld messages----", count);
    return text;
}
