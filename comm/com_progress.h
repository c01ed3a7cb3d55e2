#pragma once
// A progress display stepped by the driver's long transfers.
#include <cstdint>

// The window side adapts its progress bar. step() gets the number of
// elements done so far.
class ComProgress {
  public:
    virtual ~ComProgress() = default;
    virtual void step(int32_t done) = 0;
};
