/*
 * Keeps a simulated slave's memory as a sparse map from 28-bit address to a 64-bit cell. The core
 * type, fixed at construction, decides which regions exist and whether a value lies in one cell or
 * is split over several 16-bit ones. The raw reads and writes apply that layout, and the typed
 * functions at the end ask for the element width first and then convert between raw bits and
 * double. Nothing here takes a lock.
 */
#include "tools/simctl/slave_memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "comm/model_table.h"

namespace sim {

namespace {

constexpr uint64_t Low16 = 0xFFFF;
constexpr uint64_t Low32 = 0xFFFFFFFF;

// The step through int16_t copies bit 15 upwards: 0xFFFE becomes 0xFFFFFFFE, which is -2 as an
// int32_t.
uint32_t signExtend16(uint64_t v) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v & Low16)));
}

} // namespace

CoreRegions coreRegions(int coreType) {
    const CoreTypeInfo info = coreTypeInfo(coreType);
    return {info.bitRegionBits, info.base16, info.base64};
}

bool coreWordAddressed(int coreType) {
    return isWordAddressedCore(coreType);
}

SlaveMemory::SlaveMemory(int coreType)
    : wordAddressed_(coreWordAddressed(coreType)), regions_(coreRegions(coreType)) {}

bool SlaveMemory::inBits(uint32_t addr) const {
    return (addr & regions_.bitRegionBits) != 0;
}

// A base of 0 makes the range empty, so no address matches.
bool SlaveMemory::in16(uint32_t addr) const {
    const uint32_t a = key(addr);
    return a >= regions_.base16 && a < 2 * regions_.base16;
}

bool SlaveMemory::in64(uint32_t addr) const {
    const uint32_t a = key(addr);
    return regions_.base64 != 0 && a >= regions_.base64 && a < 2 * regions_.base64;
}

// The order decides where regions overlap: the bit region wins over the 64-bit one, and that over
// the 16-bit one.
int SlaveMemory::widthAt(uint32_t addr) const {
    if (inBits(addr)) return 4;
    if (in64(addr)) return 8;
    if (in16(addr)) return 2;
    return 4;
}

int SlaveMemory::strideAt(uint32_t addr) const {
    const int width = widthAt(addr);
    // Addresses count 16-bit units here, so the step is the width divided by 2.
    if (wordAddressed_) return width == 2 ? 1 : width == 8 ? 4 : 2;
    return inBits(addr) ? 2 : 1;
}

// Looks up without inserting, so reading an address that was never written gives 0 and leaves the
// map as it was.
uint64_t SlaveMemory::cell(uint32_t addr) const {
    auto it = cells_.find(key(addr));
    return it == cells_.end() ? 0 : it->second;
}

uint32_t SlaveMemory::read32(uint32_t addr) const {
    if (in16(addr)) return signExtend16(cell(addr));
    // With 0x5678 at addr and 0x1234 at addr + 1 this gives 0x12345678.
    if (wordAddressed_) return static_cast<uint32_t>((cell(addr) & Low16) | (cell(addr + 1) & Low16) << 16);
    return static_cast<uint32_t>(cell(addr) & Low32);
}

void SlaveMemory::write32(uint32_t addr, uint32_t v) {
    if (in16(addr)) {
        cells_[key(addr)] = v & Low16;
    } else if (wordAddressed_) {
        cells_[key(addr)] = v & Low16;
        cells_[key(addr + 1)] = v >> 16;
    } else if (in64(addr)) {
        // Replaces the low half of the 64-bit element and keeps its upper 32 bits.
        cells_[key(addr)] = (cell(addr) & ~Low32) | v;
    } else {
        cells_[key(addr)] = v;
    }
}

uint64_t SlaveMemory::read64(uint32_t addr) const {
    if (wordAddressed_) {
        uint64_t v = 0;
        for (uint32_t i = 0; i < 4; ++i)
            v |= (cell(addr + i) & Low16) << (16 * i);
        return v;
    }
    if (in64(addr)) return cell(addr);
    return static_cast<uint64_t>(read32(addr)) | static_cast<uint64_t>(read32(addr + 1)) << 32;
}

void SlaveMemory::write64(uint32_t addr, uint64_t v) {
    if (wordAddressed_) {
        for (uint32_t i = 0; i < 4; ++i)
            cells_[key(addr + i)] = (v >> (16 * i)) & Low16;
    } else if (in64(addr)) {
        cells_[key(addr)] = v;
    } else {
        write32(addr, static_cast<uint32_t>(v));
        write32(addr + 1, static_cast<uint32_t>(v >> 32));
    }
}

// Unlike read32, a 16-bit element comes back zero-extended: 0xFFFE stays 0xFFFE.
uint64_t SlaveMemory::readElement(uint32_t addr) const {
    switch (widthAt(addr)) {
    case 2:
        return cell(addr) & Low16;
    case 8:
        return read64(addr);
    default:
        return read32(addr);
    }
}

void SlaveMemory::write16(uint32_t addr, uint16_t v) {
    if (wordAddressed_ || in16(addr)) {
        cells_[key(addr)] = v;
        return;
    }
    // The cell is wider than the value, so its other bits must survive: 0xABCD written over
    // 0x12345678 leaves 0x1234ABCD.
    cells_[key(addr)] = (cell(addr) & ~Low16) | v;
}

TypedVar typedAt(uint32_t address) {
    // The mask drops the pointer bit as well as the float bit: 0x20000100 gives address 0x100 with
    // isFloat set.
    return TypedVar{address & 0x0FFFFFFF, (address & AddrFloatBit) != 0};
}

double readTyped(const SlaveMemory& m, const TypedVar& t) {
    const int width = m.widthAt(t.address);
    if (t.isFloat) {
        if (width == 8) {
            const uint64_t bits = m.read64(t.address);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        const uint32_t bits = m.read32(t.address);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    if (width == 8) return static_cast<double>(static_cast<int64_t>(m.read64(t.address)));
    // Serves 16-bit elements too, because read32 has already sign-extended them.
    return static_cast<double>(static_cast<int32_t>(m.read32(t.address)));
}

void writeTyped(SlaveMemory& m, const TypedVar& t, double v) {
    const int width = m.widthAt(t.address);
    if (t.isFloat) {
        if (width == 8) {
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            m.write64(t.address, bits);
        } else {
            const float f = static_cast<float>(v);
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            m.write32(t.address, bits);
        }
        return;
    }
    // Integers saturate at their width, NaN reads 0.
    const double lo = width == 2 ? -32768.0 : width == 8 ? -9.2e18 : -2147483648.0;
    // 9.2e18 stays below 2^63 (about 9.223e18), so the later cast to int64_t cannot overflow.
    const double hi = width == 2 ? 32767.0 : width == 8 ? 9.2e18 : 2147483647.0;
    // NaN is caught first because clamp would let it through, and casting it to an integer is
    // undefined. At width 2, 40000.7 rounds to 40001 and is then held at 32767.
    const double r = std::isnan(v) ? 0.0 : std::clamp(std::nearbyint(v), lo, hi);
    if (width == 8)
        m.write64(t.address, static_cast<uint64_t>(static_cast<int64_t>(r)));
    else if (width == 2)
        m.write16(t.address, static_cast<uint16_t>(static_cast<int16_t>(r)));
    else
        m.write32(t.address, static_cast<uint32_t>(static_cast<int32_t>(r)));
}

} // namespace sim
