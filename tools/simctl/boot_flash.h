#pragma once
// The boot firmware of one simulated slave and the flash it writes.
//
// Flash is kept in 16-bit cells, erased to 0xFFFF, and programmed as NOR
// flash is: a write can only clear bits, and every word that needed a bit to
// rise counts in "wrflerrs". Addresses are the slave's own: on cores 19 and
// 20 an address counts 32-bit units (two cells), elsewhere one cell. The boot
// program area of cores 0 to 4 keeps one byte per cell (command 4 writes a
// word as two byte cells, high byte first); a 32-bit read there gives the two
// bytes as (first << 16 | second), which is how the byte-mode compare reads
// them back.
//
// Boot mode is entered by a write to "sw_reset" (else "bootst") and left by
// "comreboot", each after a reboot silence in which the slave answers
// nothing. In boot mode the firmware erases the page written to "pagenum"
// when "comclrpage" gets the clear value ("clrmode" busy meanwhile,
// "pagesafe" 1 for a protected page, which is kept), sums "sizeresult" words
// from "pagenum" into "csumresult" when "starchk" gets 1, and runs the
// "fl_com" commands 1 to 6. A page runs from its start to the next page
// variable ("page" and a digit) of the data base, else for the core type's
// page size. Frames of commands 4 and 5 outside boot mode are
// ignored, as the normal firmware ignores them.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/simctl/slave_memory.h"
#include "tools/simctl/slave_model.h"

namespace sim {

using FlashClock = std::chrono::steady_clock;

// The value in "comclrpage" that clears a page: a test value (the real one is
// the boot firmware's and is not known here).
constexpr uint32_t SimFlashClearValue = 0x5AC1EA50;
constexpr uint16_t FlashErased = 0xFFFF;
constexpr uint32_t FlashDeviceId = 0x227E;
constexpr uint32_t FlashMakerId = 1;

struct BootFlashTiming {
    std::chrono::milliseconds rebootSilence{30};
    std::chrono::milliseconds eraseBusy{20};
    bool eraseUnanswered = false; // "clrmode" reads get no answer while the erase runs
};

enum class FlashFaultKind {
    LinkDrop,     // from the n-th frame on the slave answers nothing until the faults are cleared
    PowerLoss,    // the n-th frame is lost and the slave restarts its normal firmware (flash kept)
    LeaveBoot,    // at the n-th frame the slave is back in its normal firmware at once
    EndlessErase, // erases never end ("clrmode" stays busy)
};

struct FlashFault {
    int slave = -1;
    FlashFaultKind kind = FlashFaultKind::LinkDrop;
    int command = -1;     // frame command byte counted; -1 every frame
    int64_t address = -1; // -1: any; else only single reads and writes of this variable address
    int nth = 1;          // the frame (1-based, counted from when the fault was set) it strikes at
    int seen = 0;
};

// The flash cells as `--flash DIR` keeps them: one line "cell value" per
// programmed cell, both hexadecimal ("%08x %04x"). The parser takes only such
// lines (false, and `out` untouched, on anything else) and at most
// FlashFileMaxCells of them.
constexpr size_t FlashFileMaxCells = 1u << 22;
std::string formatFlashCells(const std::map<uint32_t, uint16_t>& cells);
bool parseFlashCells(std::string_view text, std::map<uint32_t, uint16_t>& out);

class BootFlash {
  public:
    BootFlash(const SlaveSpec& spec);

    int coreType() const { return coreType_; }
    // Whether the slave's address lies in its flash.
    bool inFlash(uint32_t address) const;
    // The same for the 24-bit address of a command 4 or 5 frame.
    bool inFlashWire(uint32_t wireAddress) const;
    // Address units between two 32-bit elements of a block read.
    uint32_t stride() const { return doubleUnits() ? 1 : 2; }
    uint32_t read32(uint32_t address) const;
    // A test's or the command line's poke: the 32-bit value's halves into cells.
    void write32(uint32_t address, uint32_t value);
    // One 16-bit word as the load would find it at word `index` from `start`.
    uint16_t word(uint32_t start, uint32_t index, bool byteMode) const;

    // Frames of commands 4 (byteCells) and 5: words from the frame's address.
    void writeWords(uint32_t wireAddress, std::span<const uint16_t> words, bool byteCells,
                    SlaveMemory& memory);
    // After a variable at `address` was written (boot mode or not).
    void onVariableWritten(uint32_t address, uint32_t value, SlaveMemory& memory, bool boot,
                           FlashClock::time_point now);
    // Advances the timed steps; `boot` is the slave's mode and changes when a
    // reboot completes (the caller then updates what the mode shows).
    // Returns true while the slave is silent (rebooting or its link dropped).
    bool tick(SlaveMemory& memory, bool& boot, FlashClock::time_point now);
    // Whether a read of this address gets no answer now (the busy "clrmode").
    bool readUnanswered(uint32_t address, FlashClock::time_point now) const;
    // One request frame: applies the faults that count it. Returns true when
    // the frame is lost.
    bool countFrame(std::vector<FlashFault>& faults, int slave, int command, int64_t address,
                    SlaveMemory& memory, bool& boot, FlashClock::time_point now);
    void clearLinkDrop() {
        linkDropped_ = false;
        endlessErase_ = false;
    }

    void setTiming(const BootFlashTiming& timing) { timing_ = timing; }
    void setClearValue(uint32_t value) { clearValue_ = value; }
    // Seeds the name of the boot firmware at the boot program's attribute
    // block (cell 12 on), as a boot program load would leave it.
    void seedBootName(const std::string& name);
    // Cells that differ from erased, for `--flash DIR`.
    const std::map<uint32_t, uint16_t>& cells() const { return cells_; }
    void setCells(std::map<uint32_t, uint16_t> cells) { cells_ = std::move(cells); }
    size_t pagesErased() const { return erased_; }
    // Protects or frees a page as another tool would (tests: the flash map
    // follows such changes).
    void setPageProtected(uint32_t page, bool on);
    bool pageProtected(uint32_t page) const { return protected_.contains(page & 0x0FFFFFFF); }
    // Puts the slave into `boot` mode at once (the command line, tests).
    void enterMode(bool boot, SlaveMemory& memory);

  private:
    bool doubleUnits() const { return coreType_ == 19 || coreType_ == 20; }
    bool inByteRegion(uint32_t address) const;
    uint32_t cellOf(uint32_t address) const { return doubleUnits() ? 2 * address : address; }
    uint16_t cell(uint32_t index) const;
    void program(uint32_t index, uint16_t value, uint16_t mask, SlaveMemory& memory);
    uint32_t unitFromLow24(uint32_t value) const { return unitBase_ | (value & 0xFFFFFF); }
    // Units from `start` to the end of its page: up to the next "pageN"
    // variable's address when the data base marks the page starts, else the
    // core type's page size.
    uint32_t pageUnits(uint32_t start) const;
    std::optional<uint32_t> var(const char* name) const;
    uint32_t readVar(SlaveMemory& memory, const char* name) const;
    void writeVar(SlaveMemory& memory, const char* name, uint32_t value) const;
    void eraseNow(SlaveMemory& memory);
    void startReboot(bool toBoot, FlashClock::time_point now);
    void flashCommand(uint32_t command, SlaveMemory& memory);

    int coreType_;
    std::map<std::string, uint32_t> vars_;
    uint32_t windowLow_ = 0;
    uint32_t windowHigh_ = 0;
    uint32_t byteLow_ = 0;
    uint32_t byteHigh_ = 0;
    uint32_t unitBase_ = 0;
    uint32_t bootAttributes_ = 0;
    std::map<uint32_t, uint16_t> cells_;
    std::set<uint32_t> protected_;  // page start units
    std::set<uint32_t> pageStarts_; // addresses of the "pageN" variables in the flash
    size_t protEntries_ = 8;        // elements of "fl_prot_data"
    bool protectionLifted_ = false;
    uint32_t clearValue_ = SimFlashClearValue;
    BootFlashTiming timing_;
    std::optional<FlashClock::time_point> rebootAt_;
    bool rebootToBoot_ = false;
    std::optional<FlashClock::time_point> eraseAt_;
    uint32_t erasePage_ = 0;
    bool linkDropped_ = false;
    bool endlessErase_ = false;
    size_t erased_ = 0;
};

} // namespace sim
