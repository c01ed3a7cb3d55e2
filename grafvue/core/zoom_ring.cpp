/*
 * Keeps a history of ranges by moving indexes around a fixed array, so stepping back or forward
 * copies a range out and erases nothing.
 */
#include "grafvue/core/zoom_ring.h"

void ZoomRing::reset(SampleRange range) {
    newest_ = boundary_ = current_ = 0;
    written_.fill(false);
    slots_[0] = range;
    written_[0] = true;
}

void ZoomRing::push(SampleRange range) {
    newest_ = next(current_);
    slots_[newest_] = range;
    written_[newest_] = true;
    current_ = newest_;
    // When the ring is full the boundary gives way: a push from slot 19 lands on 0 and moves
    // boundary_ from 0 to 1.
    if (boundary_ == newest_) boundary_ = next(boundary_);
}

bool ZoomRing::canUndo() const {
    return prev(current_) != boundary_ && written_[prev(current_)];
}

bool ZoomRing::undo(SampleRange& range) {
    if (!canUndo()) return false;
    current_ = prev(current_);
    range = slots_[current_];
    return true;
}

bool ZoomRing::redo(SampleRange& range) {
    if (!canRedo()) return false;
    current_ = next(current_);
    range = slots_[current_];
    return true;
}
