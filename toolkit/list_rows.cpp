/*
 * Keeps text rows in one zero-filled byte block, with a colour array of equal row count beside it
 * and a mark array created by the first mark. insertAt and deleteRow shift block and colours
 * together and adjust the count. insertAt checks nothing itself, so its callers setRow and addRow
 * first make sure of a valid index and a free row.
 */
#include "toolkit/list_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

constexpr int RowBlock = 100;

int blockOf(int rows) {
    return (rows + RowBlock - 1) / RowBlock;
}

} // namespace

ListRows::ListRows(int capacity, int rowWidth)
    : capacity_(std::max(capacity, 1)), rowWidth_(std::max(rowWidth, 2)), allocated_(capacity_) {
    block_.assign(static_cast<size_t>(allocated_) * static_cast<size_t>(rowWidth_), 0);
    colours_.assign(static_cast<size_t>(allocated_), 0);
}

std::string ListRows::cut(const char* text) const {
    if (text == nullptr) return {};
    return std::string(text, strnlen(text, static_cast<size_t>(rowWidth_ - 1)));
}

void ListRows::insertAt(int i, const char* text, uint32_t colour) {
    char* at = rowAt(i);
    // Needs count_ below the allocated rows, because the last row moves into row count_. The
    // ranges overlap, hence memmove.
    std::memmove(rowAt(i + 1), at, static_cast<size_t>(count_ - i) * static_cast<size_t>(rowWidth_));
    std::memset(at, 0, static_cast<size_t>(rowWidth_));
    std::string t = cut(text);
    std::memcpy(at, t.data(), t.size());
    colours_.insert(colours_.begin() + i, colour);
    colours_.pop_back();
    ++count_;
}

int ListRows::setRow(int i, const char* text) {
    if (i < 0 || i >= capacity_) return -1;
    // Copied before any row moves, since text may point into the block, as a pointer from row()
    // does.
    std::string t = cut(text);
    // i counts the rows left after this removal: with A, B, C, D, setRow(2, "A") gives B, C, A, D.
    // The moved row's colour becomes 0.
    if (int same = find(t.c_str()); same >= 0 && !deleteRow(same)) return same;
    if (full() && !deleteRow(count_ - 1)) return -1;
    // An index past the last row appends: rows stay contiguous.
    i = std::min(i, count_);
    insertAt(i, t.c_str(), 0);
    return i;
}

int ListRows::addRow(const char* text, uint32_t colour) {
    if (full()) return -1;
    insertAt(count_, text, colour);
    return count_ - 1;
}

bool ListRows::deleteRow(int i) {
    if (!isRow(i) || !deletable_) return false;
    std::memmove(rowAt(i), rowAt(i + 1),
                 static_cast<size_t>(count_ - 1 - i) * static_cast<size_t>(rowWidth_));
    std::memset(rowAt(count_ - 1), 0, static_cast<size_t>(rowWidth_));
    colours_.erase(colours_.begin() + i);
    colours_.push_back(0);
    --count_;
    return true;
}

void ListRows::clear() {
    std::fill(block_.begin(), block_.end(), 0);
    std::fill(colours_.begin(), colours_.end(), 0);
    // Zeroed rather than emptied, so hasMarks() stays true once a mark was set.
    std::fill(marks_.begin(), marks_.end(), 0);
    count_ = 0;
    current_ = 0;
}

const char* ListRows::row(int i) const {
    return isRow(i) ? rowAt(i) : nullptr;
}

int ListRows::getRow(int i, std::string& out) const {
    out.clear();
    if (!isRow(i)) return -1;
    out = rowAt(i);
    return i;
}

int ListRows::getText(int i, std::string& out) const {
    if (getRow(i, out) < 0) return -1;
    out.resize(std::min(out.find(' '), out.size()));
    return i;
}

int ListRows::find(const char* text) const {
    // Cut like the stored rows: at width 4, "abcdef" finds the row "abc".
    std::string t = cut(text);
    for (int i = 0; i < count_; ++i)
        if (t == rowAt(i)) return i;
    return -1;
}

void ListRows::setMark(int i, uint8_t mark) {
    // Tested against the capacity, not count_, so a position can be marked before it has a row.
    // Inserts and deletions leave marks where they are.
    if (i < 0 || i >= capacity_) return;
    if (marks_.empty()) marks_.assign(static_cast<size_t>(allocated_), 0);
    marks_[static_cast<size_t>(i)] = mark;
}

uint8_t ListRows::mark(int i) const {
    return i >= 0 && static_cast<size_t>(i) < marks_.size() ? marks_[static_cast<size_t>(i)] : 0;
}

void ListRows::setCapacity(int n, int allocated) {
    if (allocated != allocated_) {
        block_.resize(static_cast<size_t>(allocated) * static_cast<size_t>(rowWidth_), 0);
        colours_.resize(static_cast<size_t>(allocated), 0);
        if (!marks_.empty()) marks_.resize(static_cast<size_t>(allocated), 0);
        allocated_ = allocated;
    }
    capacity_ = n;
    if (count_ > n) {
        // Clear what the smaller capacity drops, so a later growth starts clean.
        std::fill(block_.begin() + static_cast<std::ptrdiff_t>(n) * rowWidth_,
                  block_.begin() + static_cast<std::ptrdiff_t>(count_) * rowWidth_, 0);
        std::fill(colours_.begin() + n, colours_.begin() + count_, 0);
        count_ = n;
    }
}

void ListRows::growExact(int n) {
    if (n >= 1) setCapacity(n, n);
}

void ListRows::growInBlocks(int n) {
    if (n < 1) return;
    // The second test matters when the block began with fewer than 100 rows: from capacity 40 to
    // 60 both lie in block 1, yet 60 rows need the block enlarged to 100.
    bool sameBlock = blockOf(n) == blockOf(capacity_) && n <= allocated_;
    setCapacity(n, sameBlock ? allocated_ : blockOf(n) * RowBlock);
}
