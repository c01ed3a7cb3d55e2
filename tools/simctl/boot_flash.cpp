/*
 * Simulates a slave's flash as a sparse map of 16-bit cells, together with the boot firmware
 * variables that erase, check and protect it. The constructor derives from the load kind table and
 * the database which addresses are flash; a cell absent from the map reads as erased. Variable
 * writes arrive in onVariableWritten, which does checksums and flash commands at once but only
 * sets a deadline for a reboot or a page erase. tick carries those out when their time has come,
 * and countFrame injects planned faults into the same state.
 */
#include "tools/simctl/boot_flash.h"

#include <algorithm>
#include <cstdio>

#include "comm/load_kind_table.h"
#include "comm/model_table.h"

namespace sim {

namespace {

// Drops the top four bits, so 0x80001000 and 0x00001000 name the same place. Variables, pages and
// window limits are compared in this form.
constexpr uint32_t BootFlashAddrMask = 0x0FFFFFFF;
constexpr uint32_t BootFlashKslRoom = 0x38000; // the controller program may grow up to here
constexpr uint32_t BootFlashAttributeRoom = 0x100;
constexpr uint32_t BootFlashRecordRoom = 0x1000; // a configuration record's page
constexpr uint32_t BootFlashNameCell = 12;       // the name in an attribute block
constexpr size_t BootFlashNameBytes = 16;
constexpr size_t BootFlashProtEntries = 8;

enum BootFlashCommand : uint32_t {
    FlashCmdReadId = 1,
    FlashCmdReadProtection = 2,
    FlashCmdProtect = 3,
    FlashCmdUnprotect = 4,
    FlashCmdLiftTemporary = 5,
    FlashCmdEndLift = 6,
};

// Only these names get into vars_. For a name that is not listed here, readVar gives 0 and
// writeVar does nothing, even if the database has it.
const char* const bootFlashVarNames[] = {
    "bootst",  "sw_reset", "comreboot",  "stopcnt",      "pagenum",       "comclrpage",
    "clrmode", "pagesafe", "sizeresult", "starchk",      "csumresult",    "wrflerrs",
    "fl_com",  "fl_d_id",  "fl_m_id",    "fl_prot_data", "fl_protect_err"};

int bootFlashHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly `digits` hexadecimal digits at `at`.
bool bootFlashHexField(std::string_view line, size_t at, size_t digits, uint32_t& out) {
    if (line.size() < at + digits) return false;
    out = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int d = bootFlashHex(line[at + i]);
        if (d < 0) return false;
        // Each digit moves the earlier ones up by four bits: "1f" gives 1, then 1 << 4 | 15 = 31.
        // Up to eight digits fit.
        out = out << 4 | static_cast<uint32_t>(d);
    }
    return true;
}

} // namespace

std::string formatFlashCells(const std::map<uint32_t, uint16_t>& cells) {
    std::string out;
    // Fourteen characters per cell: eight digits, a blank, four digits and the line end.
    out.reserve(cells.size() * 14);
    char line[24];
    for (const auto& [cell, value] : cells) {
        std::snprintf(line, sizeof line, "%08x %04x\n", cell, value);
        out += line;
    }
    return out;
}

bool parseFlashCells(std::string_view text, std::map<uint32_t, uint16_t>& out) {
    // Collected aside and moved at the end, so `out` keeps its old cells when a line is malformed.
    std::map<uint32_t, uint16_t> cells;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty()) continue;
        uint32_t cell = 0, value = 0;
        // 13 is 8 + 1 + 4, and the match is exact: trailing blanks or a '\r' make the text
        // malformed, as does any further line once the map holds FlashFileMaxCells.
        if (line.size() != 13 || line[8] != ' ' || !bootFlashHexField(line, 0, 8, cell) ||
            !bootFlashHexField(line, 9, 4, value) || cells.size() >= FlashFileMaxCells)
            return false;
        // Erased cells are left out, since absence already means erased.
        if (value != FlashErased) cells[cell] = static_cast<uint16_t>(value);
    }
    out = std::move(cells);
    return true;
}

// The steps build on each other: the variables and load kinds give the window, the database's
// pages widen it, and only then can inFlash pick the page starts.
BootFlash::BootFlash(const SlaveSpec& spec) : coreType_(spec.coreType) {
    for (const auto& v : spec.variables)
        for (const char* n : bootFlashVarNames)
            if (v.name == n) vars_[n] = v.address & BootFlashAddrMask;
    // Starting values that the first region replaces; `high` still 0 afterwards means that no
    // region was found.
    uint32_t low = 0xFFFFFFFF, high = 0;
    for (int kind = 0; kind < LoadKindCount; ++kind) {
        const LoadKindRow* row = loadKindRow(coreType_, kind);
        if (row == nullptr || row->start == 0) continue;
        low = std::min(low, row->start);
        // Leaves room for the attribute block behind each region. A KSL region starting at 0x10000
        // reaches at least 0x48000, even if its row ends earlier.
        high = std::max({high, row->end + BootFlashAttributeRoom,
                         kind == LoadKindKsl ? row->start + BootFlashKslRoom : 0u});
    }
    // The configuration records and the pages the database lists lie in the
    // flash as well, beyond the load kinds' regions.
    for (const auto& v : spec.variables) {
        const uint32_t at = v.address & BootFlashAddrMask;
        // A digit must follow "page", which keeps out control variables such as "pagenum" and
        // "pagesafe".
        const bool page =
            v.name.size() > 4 && v.name.compare(0, 4, "page") == 0 && v.name[4] >= '0' && v.name[4] <= '9';
        if (v.name == "fl_prot_data") protEntries_ = std::max<size_t>(v.arrayLength, 1);
        // Widens the window only upwards and only within the 16M block of its low end, because
        // frames carry just 24 address bits and the rest comes from unitBase_.
        if ((page || v.name == "IDDATAADDR" || v.name == "IPDATAADDR" || v.name == "APPLNAMEADDR") &&
            high != 0 && at >= low && (at & ~0xFFFFFFu) == (low & ~0xFFFFFFu))
            high = std::max(high, at + BootFlashRecordRoom);
    }
    // Only a slave whose database names the boot firmware's page clear has a
    // boot firmware and a flash of its own here; the others keep plain memory
    // at these addresses and their variables are plain variables.
    if (high == 0 || !vars_.contains("comclrpage")) {
        // A zero upper limit makes inFlash and inFlashWire false for every address, and without
        // names no variable write is taken as a command.
        low = high = 0;
        vars_.clear();
    }
    // Must be set before the loop below, which calls inFlash.
    windowLow_ = low;
    windowHigh_ = high;
    for (const auto& v : spec.variables)
        if (v.name.size() > 4 && v.name.compare(0, 4, "page") == 0 && v.name[4] >= '0' && v.name[4] <= '9' &&
            inFlash(v.address))
            pageStarts_.insert(v.address & BootFlashAddrMask);
    unitBase_ = windowLow_ & ~0xFFFFFFu;
    if (const LoadKindRow* bdp = loadKindRow(coreType_, LoadKindBdp); bdp != nullptr && bdp->start != 0) {
        // The attribute block begins where the boot region ends; seedBootName places the name in
        // it.
        bootAttributes_ = bdp->end;
        // On these core types the boot region holds one byte per cell, so read32 and word treat it
        // differently.
        if (coreType_ <= 4) {
            byteLow_ = bdp->start;
            byteHigh_ = bdp->end;
        }
    }
}

bool BootFlash::inFlash(uint32_t address) const {
    const uint32_t a = address & BootFlashAddrMask;
    return windowHigh_ != 0 && a >= windowLow_ && a < windowHigh_;
}

// A wire address is the low 24 bits of a cell number, not of an address, so the window limits are
// converted with cellOf before comparing.
bool BootFlash::inFlashWire(uint32_t wireAddress) const {
    const uint32_t c = cellOf(unitBase_) | (wireAddress & 0xFFFFFF);
    return windowHigh_ != 0 && c >= cellOf(windowLow_) && c < cellOf(windowHigh_);
}

// Expects an address already masked, unlike inFlash, which masks its own.
bool BootFlash::inByteRegion(uint32_t address) const {
    return address >= byteLow_ && address < byteHigh_;
}

uint16_t BootFlash::cell(uint32_t index) const {
    const auto it = cells_.find(index);
    return it == cells_.end() ? FlashErased : it->second;
}

uint32_t BootFlash::read32(uint32_t address) const {
    const uint32_t a = address & BootFlashAddrMask;
    // In the byte region each cell gives one half of the result: cells 0x12 and 0x34 read as
    // 0x00120034. Elsewhere the first cell is the low half: 0x5678 and 0x1234 read as 0x12345678.
    if (inByteRegion(a)) return (cell(a) & 0xFFu) << 16 | (cell(a + 1) & 0xFFu);
    const uint32_t c = cellOf(a);
    return cell(c) | static_cast<uint32_t>(cell(c + 1)) << 16;
}

// Sets the cells outright, with neither the bit-clearing rule nor the error count of program().
void BootFlash::write32(uint32_t address, uint32_t value) {
    const uint32_t c = cellOf(address & BootFlashAddrMask);
    for (uint32_t k = 0; k < 2; ++k) {
        const auto v = static_cast<uint16_t>(value >> (16 * k));
        if (v == FlashErased)
            cells_.erase(c + k);
        else
            cells_[c + k] = v;
    }
}

uint16_t BootFlash::word(uint32_t start, uint32_t index, bool byteMode) const {
    if (byteMode) {
        // A word takes two byte cells, high byte first: word 3 lies at start + 6, and cells 0x12
        // and 0x34 make 0x1234.
        const uint32_t a = start + 2 * index;
        return static_cast<uint16_t>((cell(a) & 0xFF) << 8 | (cell(a + 1) & 0xFF));
    }
    return cell(cellOf(start) + index);
}

void BootFlash::program(uint32_t index, uint16_t value, uint16_t mask, SlaveMemory& memory) {
    const uint16_t old = cell(index);
    const uint16_t v = static_cast<uint16_t>(value & mask);
    // NOR flash: programming only clears bits.
    if ((v & ~old & mask) != 0) writeVar(memory, "wrflerrs", readVar(memory, "wrflerrs") + 1);
    // Bits outside `mask` keep their old value. Programming 0x0F30 over 0x00F0 with a full mask
    // leaves 0x0030, and the bits 0x0F00 that could not be set have counted one error above.
    const auto now = static_cast<uint16_t>(old & (v | static_cast<uint16_t>(~mask)));
    if (now == FlashErased)
        cells_.erase(index);
    else
        cells_[index] = now;
}

void BootFlash::writeWords(uint32_t wireAddress, std::span<const uint16_t> words, bool byteCells,
                           SlaveMemory& memory) {
    // The frame's three address bytes carry the low 24 bits of the cell.
    const uint32_t first = cellOf(unitBase_) | (wireAddress & 0xFFFFFF);
    for (size_t i = 0; i < words.size(); ++i) {
        if (byteCells) {
            // Splits each word into two cells, high byte first, the layout that word() joins again
            // in byte mode.
            const uint32_t c = first + 2 * static_cast<uint32_t>(i);
            program(c, static_cast<uint16_t>(words[i] >> 8), 0xFF, memory);
            program(c + 1, static_cast<uint16_t>(words[i] & 0xFF), 0xFF, memory);
        } else {
            program(first + static_cast<uint32_t>(i), words[i], 0xFFFF, memory);
        }
    }
}

std::optional<uint32_t> BootFlash::var(const char* name) const {
    const auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
}

// Gives 0 when the database lacks the variable, so callers need not check for it.
uint32_t BootFlash::readVar(SlaveMemory& memory, const char* name) const {
    const auto a = var(name);
    return a ? memory.read32(*a) : 0;
}

void BootFlash::writeVar(SlaveMemory& memory, const char* name, uint32_t value) const {
    if (const auto a = var(name)) memory.write32(*a, value);
}

uint32_t BootFlash::pageUnits(uint32_t start) const {
    const auto next = pageStarts_.upper_bound(start);
    // A listed page reaches to the next listed one: with starts 0x1000 and 0x3000, the first is
    // 0x2000 long. The last page and unlisted starts take the core type's page size.
    if (pageStarts_.contains(start) && next != pageStarts_.end()) return *next - start;
    return coreTypeInfo(coreType_).flashPageWords;
}

// Only sets the deadline; the mode changes in tick after the silence. A repeated request starts
// the wait again, and a pending erase is dropped with its page left as it was.
void BootFlash::startReboot(bool toBoot, FlashClock::time_point now) {
    rebootAt_ = now + timing_.rebootSilence;
    rebootToBoot_ = toBoot;
    eraseAt_.reset();
}

void BootFlash::enterMode(bool boot, SlaveMemory& memory) {
    writeVar(memory, "bootst", boot ? BootStatusValue : 0);
    writeVar(memory, "clrmode", 0);
    writeVar(memory, "starchk", 0);
    // The error count is cleared on entering the boot firmware but kept on leaving it.
    if (boot) writeVar(memory, "wrflerrs", 0);
    eraseAt_.reset();
    rebootAt_.reset();
    // The temporary lift ends with the mode change, while the protected pages and the cells stay.
    protectionLifted_ = false;
}

void BootFlash::eraseNow(SlaveMemory& memory) {
    const uint32_t from = cellOf(erasePage_);
    const uint32_t to = cellOf(erasePage_ + pageUnits(erasePage_));
    // Removing the entries is the erase. The range is half open, so the first cell of the next
    // page survives.
    cells_.erase(cells_.lower_bound(from), cells_.lower_bound(to));
    ++erased_;
    eraseAt_.reset();
    // Tells whoever polls "clrmode" that the erase is over.
    writeVar(memory, "clrmode", 0);
}

void BootFlash::setPageProtected(uint32_t page, bool on) {
    const uint32_t a = page & BootFlashAddrMask;
    if (on)
        protected_.insert(a);
    else
        protected_.erase(a);
}

void BootFlash::flashCommand(uint32_t command, SlaveMemory& memory) {
    const uint32_t page = unitFromLow24(readVar(memory, "pagenum"));
    switch (command) {
    case FlashCmdReadId:
        writeVar(memory, "fl_d_id", FlashDeviceId);
        writeVar(memory, "fl_m_id", FlashMakerId);
        break;
    case FlashCmdReadProtection:
        if (const auto a = var("fl_prot_data")) {
            // Distance between two elements of the array in the slave's address units.
            const auto step = static_cast<uint32_t>(memory.strideAt(*a));
            if (!pageStarts_.empty()) {
                // One word per page of the database, in address order: the
                // page's start while it is protected, else 0.
                auto page = pageStarts_.begin();
                for (size_t i = 0; i < protEntries_ && page != pageStarts_.end(); ++i, ++page)
                    memory.write32(*a + static_cast<uint32_t>(i) * step,
                                   protected_.contains(*page) ? *page : 0);
                break;
            }
            // Without listed pages the layout differs: the protected starts come first, in order,
            // and the rest of the eight entries are 0xFFFFFFFF.
            auto it = protected_.begin();
            for (size_t i = 0; i < BootFlashProtEntries; ++i)
                memory.write32(*a + static_cast<uint32_t>(i) * step,
                               it != protected_.end() ? *it++ : 0xFFFFFFFF);
        }
        break;
    case FlashCmdProtect:
        writeVar(memory, "fl_protect_err", inFlash(page) ? 0 : 1);
        if (inFlash(page)) protected_.insert(page);
        break;
    case FlashCmdUnprotect:
        // Lifts the protection of every page, not just the one in "pagenum".
        protected_.clear();
        writeVar(memory, "fl_protect_err", 0);
        break;
    case FlashCmdLiftTemporary:
        // Leaves the set of protected pages alone, so FlashCmdEndLift brings the same protection
        // back.
        protectionLifted_ = true;
        break;
    case FlashCmdEndLift:
        protectionLifted_ = false;
        break;
    default:
        break;
    }
}

void BootFlash::onVariableWritten(uint32_t address, uint32_t value, SlaveMemory& memory, bool boot,
                                  FlashClock::time_point now) {
    const uint32_t a = address & BootFlashAddrMask;
    auto is = [&](const char* name) {
        const auto v = var(name);
        return v && *v == a;
    };
    // Writing "bootst" asks for a reboot only when the database has no "sw_reset". Both reboot
    // requests work in either mode, so they come before the test of `boot`.
    if (is("sw_reset") || (!var("sw_reset") && is("bootst"))) {
        if (value != 0) startReboot(true, now);
        return;
    }
    if (is("comreboot")) {
        if (value != 0) startReboot(false, now);
        return;
    }
    if (!boot) return; // the normal firmware takes "comclrpage" as its save command: no flash change
    if (is("comclrpage") && value == clearValue_) {
        // The page is fixed at the request; a later write to "pagenum" does not redirect the
        // pending erase.
        erasePage_ = unitFromLow24(readVar(memory, "pagenum"));
        if (protected_.contains(erasePage_) && !protectionLifted_) {
            // A refused erase sets "pagesafe" and returns with "clrmode" and the cells unchanged.
            writeVar(memory, "pagesafe", 1);
            return;
        }
        writeVar(memory, "pagesafe", 0);
        writeVar(memory, "clrmode", 1);
        // The cells keep their contents until tick finds this time reached.
        eraseAt_ = now + timing_.eraseBusy;
    } else if (is("starchk") && value == 1) {
        const uint32_t start = unitFromLow24(readVar(memory, "pagenum"));
        const uint32_t size = readVar(memory, "sizeresult");
        const bool byteMode = inByteRegion(start);
        uint32_t sum = 0;
        // The second limit bounds the work when "sizeresult" holds a huge value. The sum wraps at
        // 32 bits.
        for (uint32_t i = 0; i < size && i < 0x100000; ++i)
            sum += word(start, i, byteMode);
        writeVar(memory, "csumresult", sum);
        writeVar(memory, "starchk", 0);
    } else if (is("fl_com")) {
        flashCommand(value, memory);
    }
}

// Returns true while the slave is silent, that is, after a link drop or during a reboot's wait.
// The call that completes the reboot already returns false, unless the link was dropped.
bool BootFlash::tick(SlaveMemory& memory, bool& boot, FlashClock::time_point now) {
    if (rebootAt_ && now >= *rebootAt_) {
        rebootAt_.reset();
        boot = rebootToBoot_;
        enterMode(boot, memory);
    }
    // With an endless erase the deadline passes unused, so "clrmode" stays 1 and the page keeps
    // its contents.
    if (eraseAt_ && !endlessErase_ && now >= *eraseAt_) eraseNow(memory);
    return linkDropped_ || rebootAt_.has_value();
}

// Only reads of "clrmode" go unanswered, only while an erase is pending, and only if the timing
// asks for it.
bool BootFlash::readUnanswered(uint32_t address, FlashClock::time_point) const {
    const auto a = var("clrmode");
    return timing_.eraseUnanswered && eraseAt_.has_value() && a && *a == (address & BootFlashAddrMask);
}

bool BootFlash::countFrame(std::vector<FlashFault>& faults, int slave, int command, int64_t address,
                           SlaveMemory& memory, bool& boot, FlashClock::time_point now) {
    bool lost = false;
    for (FlashFault& f : faults) {
        // A negative slave, command or address matches any frame. A fault whose count has reached
        // `nth` is spent.
        if ((f.slave >= 0 && f.slave != slave) || (f.command >= 0 && f.command != command) ||
            (f.address >= 0 && f.address != address) || f.seen >= f.nth)
            continue;
        // With nth = 3, the first two matching frames are only counted and the third triggers the
        // fault, once.
        if (++f.seen != f.nth) continue;
        switch (f.kind) {
        case FlashFaultKind::LinkDrop:
            linkDropped_ = true;
            lost = true;
            break;
        case FlashFaultKind::PowerLoss:
            // After a power loss the slave comes back in its normal firmware, whichever mode it
            // was in.
            startReboot(false, now);
            lost = true;
            break;
        case FlashFaultKind::LeaveBoot:
            // Changes the mode at once, without the reboot silence, and the frame itself is not
            // lost.
            boot = false;
            enterMode(false, memory);
            break;
        case FlashFaultKind::EndlessErase:
            endlessErase_ = true;
            break;
        }
    }
    return lost;
}

void BootFlash::seedBootName(const std::string& name) {
    if (bootAttributes_ == 0 || windowHigh_ == 0) return;
    const uint32_t c = cellOf(bootAttributes_) + BootFlashNameCell;
    // Two characters per cell, the first in the low byte: "AB" is stored as 0x4241. Shorter names
    // are filled with zeros and longer ones cut after 16 bytes.
    for (size_t i = 0; i < BootFlashNameBytes; i += 2) {
        const auto lo = static_cast<uint8_t>(i < name.size() ? name[i] : 0);
        const auto hi = static_cast<uint8_t>(i + 1 < name.size() ? name[i + 1] : 0);
        cells_[c + static_cast<uint32_t>(i / 2)] = static_cast<uint16_t>(lo | hi << 8);
    }
}

} // namespace sim
