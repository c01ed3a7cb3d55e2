#pragma once
// The row store of the drawn lists: fixed-width text rows in one block, the
// current row, a mark byte and a colour per row.
//
// Row i lives at i x rowWidth in the block and is always zero-terminated, so a
// row holds at most rowWidth - 1 characters. The capacity is the number of rows
// the list takes; the block may hold more (lists that grow in blocks of 100
// rows allocate ahead). Every insert keeps the rows contiguous: an index past
// the last row appends, so there is never a gap row.
//
// Headless; the list windows (toolkit/ui/list_box.h) draw it. Not thread-safe:
// one list belongs to the GUI thread.
#include <cstdint>
#include <string>
#include <vector>

class ListRows {
  public:
    // A capacity below 1 counts as 1; a row width below 2 counts as 2.
    ListRows(int capacity, int rowWidth);

    int capacity() const { return capacity_; }
    int rowWidth() const { return rowWidth_; }
    int count() const { return count_; }
    // Rows the block holds (at least the capacity).
    int allocatedRows() const { return allocated_; }
    bool full() const { return count_ >= capacity_; }

    // Rows can be deleted (by deleteRow, and by setRow making room) only while
    // this is set.
    void setDeletable(bool on) { deletable_ = on; }
    bool deletable() const { return deletable_; }

    // Inserts `text` (cut to rowWidth - 1 characters; null counts as empty) at
    // row i. A row equal to the text is deleted first, so the text moves rather
    // than doubles; a full list drops its last row. An i past the last row
    // appends. Returns the row the text went to, or -1 when i is negative or
    // not below the capacity, or the list is full and cannot drop a row. When
    // the equal row cannot be deleted its index is returned and nothing moves.
    int setRow(int i, const char* text);
    // Appends a row with its colour; -1 (nothing added) when the list is full.
    int addRow(const char* text, uint32_t colour);
    // Removes row i; the rows below and their colours move up. False
    // when i is not a row or rows are not deletable.
    bool deleteRow(int i);
    // Empties the list (whether or not rows are deletable); current row 0.
    void clear();

    // The row's text, null when i is not a row.
    const char* row(int i) const;
    bool isRow(int i) const { return i >= 0 && i < count_; }
    // Copies row i into `out`: i, or -1 (out emptied) when i is not a row.
    int getRow(int i, std::string& out) const;
    // As getRow, but the copy ends at the first blank.
    int getText(int i, std::string& out) const;
    // Index of the first row equal to the text (cut as setRow cuts it), or -1.
    int find(const char* text) const;

    // The current row as stored (-1 = none; may be past the rows).
    int current() const { return current_; }
    void setCurrentRow(int i) { current_ = i; }
    // The current row, or -1 when it is not a row.
    int getCurrent() const { return isRow(current_) ? current_ : -1; }

    // Mark byte of a row position (kept by position; 0 until set).
    void setMark(int i, uint8_t mark);
    uint8_t mark(int i) const;
    bool hasMarks() const { return !marks_.empty(); }
    uint32_t colour(int i) const { return isRow(i) ? colours_[static_cast<size_t>(i)] : 0; }

    // Capacity n with a block of exactly n rows. Rows beyond a smaller
    // capacity are dropped. n below 1 does nothing.
    void growExact(int n);
    // Capacity n; the block is reallocated only when n leaves the block of
    // 100 rows the capacity is in, to the next multiple of 100 that holds n.
    void growInBlocks(int n);

  private:
    char* rowAt(int i) { return block_.data() + static_cast<size_t>(i) * static_cast<size_t>(rowWidth_); }
    const char* rowAt(int i) const {
        return block_.data() + static_cast<size_t>(i) * static_cast<size_t>(rowWidth_);
    }
    void setCapacity(int n, int allocated);
    void insertAt(int i, const char* text, uint32_t colour);
    std::string cut(const char* text) const;

    int capacity_;
    int rowWidth_;
    int allocated_;
    int count_ = 0;
    int current_ = 0;
    bool deletable_ = true;
    std::vector<char> block_;
    std::vector<uint32_t> colours_;
    std::vector<uint8_t> marks_; // empty until the first mark
};
