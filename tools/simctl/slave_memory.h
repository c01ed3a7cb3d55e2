#pragma once
// The memory of one simulated slave. Addresses are as carried in frames (at
// most 28 bits). Word-addressed cores count memory in 16-bit units, so a
// 32-bit value spans two addresses (low half first) and a 64-bit value four;
// other cores keep one element of the region's width at each address.
// The region of an address (16-bit, 64-bit, bit region, 32-bit) follows the
// per-core constants below.
#include <cstdint>
#include <unordered_map>

#include "tools/simctl/slave_model.h"

namespace sim {

struct CoreRegions {
    uint32_t bitRegionBits;
    uint32_t base16; // [base16, 2 x base16): 16-bit elements
    uint32_t base64; // [base64, 2 x base64): 64-bit elements; 0 for none
};

CoreRegions coreRegions(int coreType);
bool coreWordAddressed(int coreType);

class SlaveMemory {
  public:
    explicit SlaveMemory(int coreType);

    // Element width in bytes (2, 4 or 8) and address step of one element.
    int widthAt(uint32_t addr) const;
    int strideAt(uint32_t addr) const;

    uint32_t read32(uint32_t addr) const; // 16-bit elements come back sign-extended
    void write32(uint32_t addr, uint32_t v);
    uint64_t read64(uint32_t addr) const;
    void write64(uint32_t addr, uint64_t v);
    uint64_t readElement(uint32_t addr) const; // at the element width of addr
    void write16(uint32_t addr, uint16_t v);

  private:
    uint32_t key(uint32_t addr) const { return addr & 0x0FFFFFFF; }
    uint64_t cell(uint32_t addr) const;
    bool in16(uint32_t addr) const;
    bool in64(uint32_t addr) const;
    bool inBits(uint32_t addr) const;

    bool wordAddressed_;
    CoreRegions regions_;
    std::unordered_map<uint32_t, uint64_t> cells_;
};

// A variable of the memory with its type: address as in frames (the float
// bit left out), float or integer.
struct TypedVar {
    uint32_t address = 0;
    bool isFloat = false;
};

// The variable of a database address (bit 29 the float bit).
TypedVar typedAt(uint32_t address);
// The value at the variable's element width: floats as they are, integers
// signed.
double readTyped(const SlaveMemory& m, const TypedVar& t);
// Floats take the value; integers the rounded value, saturated at their
// width (NaN writes 0).
void writeTyped(SlaveMemory& m, const TypedVar& t, double v);

} // namespace sim
