#pragma once
// The x-zoom history of the plot window: 20 ranges in a ring. Undo walks back
// to the oldest range kept, redo forward to the newest; a push after an undo
// drops the ranges that could have been redone.
#include <array>
#include <cstdint>

struct SampleRange {
    int32_t first = 0;
    int32_t end = 0;
    bool operator==(const SampleRange&) const = default;
};

class ZoomRing {
  public:
    static constexpr int Slots = 20;
    void reset(SampleRange range);
    void push(SampleRange range);
    // False (nothing changed) when there is nothing to undo or redo.
    bool undo(SampleRange& range);
    bool redo(SampleRange& range);
    bool canUndo() const;
    bool canRedo() const { return current_ != newest_; }

  private:
    static int next(int i) { return (i + 1) % Slots; }
    static int prev(int i) { return (i + Slots - 1) % Slots; }
    std::array<SampleRange, Slots> slots_{};
    // A slot that was never written since the last reset is never undone to.
    std::array<bool, Slots> written_{};
    int newest_ = 0, boundary_ = 0, current_ = 0;
};
