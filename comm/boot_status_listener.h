#pragma once
// A loader window that watches the boot status of a slave (the driver's
// boot-status scan).
#include <cstdint>

// Told (kind, the answer's slave byte, value): kind 1 failed (value 100 +
// link code or 400 + controller error), 2 normal program, 4 boot program.
// Called on the receive thread: must only queue.
class BootStatusListener {
  public:
    virtual ~BootStatusListener() = default;
    virtual void bootStatus(int kind, int slaveByte, uint32_t value) = 0;
};
