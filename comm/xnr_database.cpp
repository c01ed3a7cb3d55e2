// Lookups, address classification and paths of the XNR database. Tables are
// kept sorted by name, so every lookup by name is one binary search.
#include "comm/xnr_database.h"

#include "comm/load_kind_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/load_kind_table.h"
#include "comm/model_table.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/text_functions.h"

std::atomic<bool> showDbMessageBoxes{true};

// A name's position here is the index that systemVarIndex returns, so inserting or reordering
// entries renumbers those after it. Fewer names than XnrSystemVarCount would leave null pointers
// at the end, which strcmp must not be given.
const std::array<const char*, XnrSystemVarCount> SystemVarNames = {
    "com_ver",
    "SPARE_AA1",
    "lst_en",
    "slon",
    "status_bak",
    "lstatus_bak",
    "SS2",
    "rec_buf",
    "rp_trs",
    "rp_fifo",
    "rvar_data",
    "rtf",
    "rtrs_act",
    "samp_rate",
    "rnumvar",
    "rvar_addr",
    "rec_res",
    "rec_pak",
    "varscope",
    "scope_lbuf",
    "mas_sc_mode",
    "lb_varscope",
    "SAVEPAGE",
    "ENDSAVEPAGE",
    "pp",
    "task_st",
    "tmask",
    "sp",
    "task_prior",
    "SPARE",
    "page0",
    "IDDATAADDR",
    "rstpipe",
    "pr_repeat",
    "pu_ack",
    "fl_bank1",
    "storever",
    "test_mode",
    "prl_data",
    "boot_alt_tmp",
    "linkrs232",
    "LBMODE",
    "al_bcore_fl",
    "boot_A_c6",
    "boot_c6",
    "boot_c6_01",
    "boot_A_c12",
    "rfifo_full",
    "IPDATAADDR",
    "APPLNAMEADDR",
    "RECCLIP16",
    "rec_trig_mode",
    "bootst",
    "stopcnt",
    "starchk",
    "csumresult",
    "sizeresult",
    "pagesafe",
    "pagenum",
    "comclrpage",
    "comreboot",
    "wrflerrs",
    "clrmode",
    "sw_reset",
    "SAVE_PARAM_FALSH",
    "SAVE_PARAM_RAM_ST",
    "SAVE_PARAM_RAM_END",
    "ZIPKSL",
    "FIRMNAME",
    "boot_c12_02",
    "guiIsActive",
    "rec_start_t",
    "REC64BIT",
    "rec_samp_fac",
    "ver_mdp",
    "SAVEPAGE_D40",
    "BBOX_PAGESAVE1",
    "BBOX_PAGESAVE2",
    "bootdelay",
    "KSL_ADDR_END",
    "ext_mem",
};

// A state entry yields 0 without touching entry.var; the pointer is read only for variables.
uint32_t nameEntryAddress(const NameEntry& entry) {
    return entry.isState ? 0 : entry.var->address;
}
int nameEntryType(const NameEntry& entry) {
    return entry.isState ? XnrStateSizeCode : entry.var->sizeCode;
}

int systemVarIndex(const char* name) {
    for (size_t i = 0; i < SystemVarNames.size(); ++i)
        if (std::strcmp(SystemVarNames[i], name) == 0) return static_cast<int>(i);
    return -1;
}

// Copies at most size - 1 bytes and then ends the field with a zero, so a field of 8 given 10
// characters keeps the first 7. The size must be at least 1, because size - 1 is unsigned and
// would wrap for 0.
void copyField(char* field, size_t size, const char* text, size_t length) {
    size_t n = std::min(length, size - 1);
    std::memcpy(field, text, n);
    field[n] = 0;
}

// The bit region is tested first, on the whole address, because the mask for low strips the top
// four bits. After that the 64-bit range wins over the 16-bit one, and whatever lies in neither
// range has width 4.
int accessWidth(uint32_t address, int coreType) {
    CoreTypeInfo core = coreTypeInfo(coreType);
    uint32_t low = address & 0x0FFFFFFFu;
    if ((address & core.bitRegionBits) != 0) return 4;
    if (core.base64 != 0 && low >= core.base64 && low < 2 * core.base64) return 8;
    if (low < core.base16) return 4;
    if (low < 2 * core.base16) return 2;
    return 4;
}

const char* ioKindName(int kind) {
    static const char* const names[] = {"Sw", "Axis", "In", "RTP", "In Analog", "Out", "Out Analog"};
    // Only the low four bits select the name: 0x12 gives 2, "In". Values 7 to 15 have no entry and
    // fall back to "Sw", which keeps the index inside the table.
    int k = kind & 15;
    return k <= 6 ? names[k] : "Sw";
}

// Beeps once per stored error even when boxes are turned off. The list is not emptied here, so a
// second call reports the same errors again.
void XnrDataBase::showLoadErrors() const {
    for (const auto& e : errors_) {
        plat::userPrompt().beep();
        if (showBoxes_)
            plat::userPrompt().messageBox(
                e.text, e.title, plat::MbOk | plat::MbIconError | plat::MbTaskModal | plat::MbTopmost);
    }
}

void XnrDataBase::reportError(std::string title, std::string text) {
    errors_.push_back({std::move(title), std::move(text)});
}

// ---- element syntax ------------------------------------------------------------

namespace {

// Splits "x[..]" into the bare name and the element index. Hexadecimal after
// "0x", else a decimal number truncated toward zero; out-of-range values are
// clamped so that the index always fits an int.
bool splitElement(const std::string& name, std::string& bare, int& index) {
    size_t open = name.find('[');
    if (open == std::string::npos) {
        bare = name;
        index = 0;
        return false;
    }
    bare = name.substr(0, open);
    const char* p = name.c_str() + open + 1;
    // Both number parsers stop at the closing bracket by themselves, and its absence is not
    // reported. "x[0x1F]" gives 31, "x[2.9]" gives 2.
    double v = 0;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        v = static_cast<double>(std::strtoull(p + 2, nullptr, 16));
    else
        v = strtodC(p, nullptr);
    // This has to come before the clamp: every comparison with NaN is false, so clamp would pass
    // it through, and converting NaN to int is undefined.
    if (std::isnan(v)) v = 0;
    v = std::clamp(v, -2147483648.0, 2147483647.0);
    index = static_cast<int>(v);
    return true;
}

} // namespace

// ---- lookups -------------------------------------------------------------------

const std::vector<XnrVariable>* XnrDataBase::searchTable(int slave, bool useFullTable) const {
    const auto& t = tables_[slave];
    // An empty full table falls back to the normal one. An index found through this table counts
    // in whichever table was returned, whereas varLength and varElementSize index the normal one.
    if (useFullTable && !t.fullVars.empty()) return &t.fullVars;
    return &t.vars;
}

// Returns the position in stateIndex, not the state's bit number; callers read the bit from that
// entry. The index must be ordered by xnrCompareNames, and the caller has to check the slave
// first.
int XnrDataBase::findState(int slave, const char* name) const {
    const auto& idx = tables_[slave].stateIndex;
    int lo = 0, hi = static_cast<int>(idx.size()) - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = xnrCompareNames(idx[mid].state->name, name);
        if (c == 0) return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// Resolves a plain or indexed name to its address and returns the size code, or one of the error
// codes. The outputs are reset first, so after any failure the address is XnrUndefinedAddress and
// the index -1. States are tried before variables and so win when both have the same name; they
// leave the index at -1.
int XnrDataBase::lookupVarByName(std::string& name, int slave, int& outKind, int32_t& outAddress,
                                 int& outAccess, int& outIndex, bool withStates, bool useFullTable,
                                 bool allowBitRegion) const {
    outAddress = XnrUndefinedAddress;
    outKind = 0;
    outAccess = 0;
    outIndex = -1;
    if (isBadSlave(slave)) return XnrBadSlave;
    std::string bare;
    int element = 0;
    bool indexed = splitElement(name, bare, element);
    // A state has no elements, so only a plain name can be a state.
    if (withStates && !indexed) {
        int s = findState(slave, bare.c_str());
        if (s >= 0) {
            outAddress = tables_[slave].stateIndex[s].bit;
            outKind = XnrStateKind;
            return XnrStateSizeCode;
        }
    }
    const auto& table = *searchTable(slave, useFullTable);
    if (table.empty()) return XnrNoTable;
    int i = xnrBinarySearch(table.data(), static_cast<int>(table.size()), bare.c_str());
    if (i < 0) return XnrNotFound;
    const XnrVariable& v = table[i];
    // A bit-region variable is reported as not found unless the caller allows it, and the outputs
    // keep their reset values.
    if (v.access != 0 && !allowBitRegion) return XnrNotFound;
    outKind = v.kind;
    outAccess = v.access;
    outIndex = i;
    // The offset is formed in 64 bits and then wraps to 32, so large or negative elements cause no
    // signed overflow. Address 0x1000 with stride 2 gives 0x1006 for element 3 and 0xFFE for
    // element -1. The element is not checked against the variable's length.
    outAddress =
        static_cast<int32_t>(v.address + static_cast<uint32_t>(static_cast<int64_t>(v.stride) * element));
    // The caller's text is rewritten to the table's name with a decimal index, so "x[0x10]" comes
    // back as "x[16]".
    if (indexed) name = std::string(v.name) + "[" + std::to_string(element) + "]";
    return v.sizeCode;
}

// Completes the given text to the first matching name and writes that name back; with exact set
// the whole name must agree. Brackets are not interpreted here, so the address is that of the
// variable itself. On failure the name stays as it was.
int XnrDataBase::lookupVarByPrefix(std::string& name, int slave, int& outKind, int32_t& outAddress,
                                   int& outAccess, bool exact, bool withStates, bool allowBitRegion) const {
    outAddress = XnrUndefinedAddress;
    outKind = 0;
    outAccess = 0;
    if (isBadSlave(slave)) return XnrBadSlave;
    // An empty text compares zero characters in prefix mode and therefore matches the first
    // candidate offered.
    auto matches = [&](const char* candidate) {
        return exact ? std::strcmp(candidate, name.c_str()) == 0
                     : std::strncmp(candidate, name.c_str(), name.size()) == 0;
    };
    if (withStates) {
        const auto& idx = tables_[slave].stateIndex;
        // Finds the first state not ordered before the text. Only this one is tested, since in a
        // sorted index the names that start with the text begin there.
        auto it = std::lower_bound(idx.begin(), idx.end(), name,
                                   [](const StateIndexEntry& e, const std::string& n) {
                                       return xnrCompareNames(e.state->name, n.c_str()) < 0;
                                   });
        if (it != idx.end() && matches(it->state->name)) {
            name = it->state->name;
            outAddress = it->bit;
            outKind = XnrStateKind;
            return XnrStateSizeCode;
        }
    }
    const auto& table = tables_[slave].vars;
    if (table.empty()) return XnrNoTable;
    int i = xnrBinarySearch(table.data(), static_cast<int>(table.size()), name.c_str());
    // On a miss the negative result is the complement of the insertion point, so -4 becomes
    // position 3. The walk then goes on while names still match, which lets it step over
    // bit-region entries to a later allowed one.
    for (i = i < 0 ? ~i : i; i < static_cast<int>(table.size()) && matches(table[i].name); ++i) {
        const XnrVariable& v = table[i];
        if (v.access != 0 && !allowBitRegion) continue;
        name = v.name;
        outKind = v.kind;
        outAccess = v.access;
        outAddress = static_cast<int32_t>(v.address);
        return v.sizeCode;
    }
    return XnrNotFound;
}

// Returns 0 on success, unlike the variable lookups, which return a size code; the label's value
// comes back in outValue. It is passed as signed, so a value with the top bit set appears
// negative.
int XnrDataBase::lookupLabel(const std::string& name, int slave, int32_t& outValue, int& outIndex) const {
    outValue = XnrUndefinedAddress;
    outIndex = -1;
    if (isBadSlave(slave)) return XnrBadSlave;
    const auto& labels = tables_[slave].labels;
    int i = xnrBinarySearch(labels.data(), static_cast<int>(labels.size()), name.c_str());
    if (i < 0) return XnrNotFound;
    outValue = static_cast<int32_t>(labels[i].value);
    outIndex = i;
    return 0;
}

int XnrDataBase::labelNameAt(std::string& outName, int slave, uint32_t value) const {
    if (isBadSlave(slave)) return XnrBadSlave;
    // Labels are sorted by name, not by value, so this has to scan. When several labels share a
    // value, the first in table order is taken; outName is untouched when none fits.
    for (const auto& l : tables_[slave].labels) {
        if (l.value == value) {
            outName = l.name;
            return 0;
        }
    }
    return XnrNotFound;
}

int XnrDataBase::lookupState(const std::string& name, int slave) const {
    // A slave without any states gives XnrBadSlave as well, so XnrNotFound means that states exist
    // but this name is not among them.
    if (isBadSlave(slave) || tables_[slave].stateIndex.empty()) return XnrBadSlave;
    int s = findState(slave, name.c_str());
    return s < 0 ? XnrNotFound : tables_[slave].stateIndex[s].bit;
}

// Returns 0 when the value was delivered, 1 when the slave has no bit table, 2 for a bad slave and
// 3 for a bad bit; outValue is written only for 0. The bit is checked against stateBitCount, which
// must therefore not exceed the table's size.
int XnrDataBase::stateEntry(int slave, int bit, int32_t& outValue) const {
    if (slave < 0 || slave >= XnrMaxSlaves) return 2;
    const auto& bits = tables_[slave].stateBits;
    if (bits.empty()) return 1;
    if (bit < 0 || bit >= stateBitCount[slave]) return 3;
    outValue = bits[bit].value;
    return 0;
}

// The pointer leads into the database's own vector and stays valid only until that vector is
// reallocated or replaced.
StateBit* XnrDataBase::stateBitTable(int slave) {
    if (slave < 0 || slave >= XnrMaxSlaves || tables_[slave].stateBits.empty()) return nullptr;
    return tables_[slave].stateBits.data();
}

const StateBit* XnrDataBase::stateBitTable(int slave) const {
    if (slave < 0 || slave >= XnrMaxSlaves || tables_[slave].stateBits.empty()) return nullptr;
    return tables_[slave].stateBits.data();
}

// An empty vector may return a non-null data pointer, so null is returned explicitly and callers
// can test the pointer alone.
template <class T> static const T* tableOf(const std::vector<T>& v, int& outCount) {
    outCount = static_cast<int>(v.size());
    return v.empty() ? nullptr : v.data();
}

// The count is cleared before the slave check, so a bad slave yields null with 0 entries. The same
// holds for the table getters below, whose pointers borrow the database's storage.
const XnrVariable* XnrDataBase::varTable(int slave, int& outCount) const {
    outCount = 0;
    return slave < 0 || slave >= XnrMaxSlaves ? nullptr : tableOf(tables_[slave].vars, outCount);
}
const XnrLabel* XnrDataBase::labelTable(int slave, int& outCount) const {
    outCount = 0;
    return slave < 0 || slave >= XnrMaxSlaves ? nullptr : tableOf(tables_[slave].labels, outCount);
}
const NameEntry* XnrDataBase::nameTable(int slave, int& outCount) const {
    outCount = 0;
    return slave < 0 || slave >= XnrMaxSlaves ? nullptr : tableOf(tables_[slave].names, outCount);
}
const XnrMessage* XnrDataBase::messageTable(int slave, int& outCount) const {
    outCount = 0;
    return slave < 0 || slave >= XnrMaxSlaves ? nullptr : tableOf(tables_[slave].messages, outCount);
}
const XnrState* XnrDataBase::stateTable(int slave, int& outCount) const {
    outCount = 0;
    return slave < 0 || slave >= XnrMaxSlaves ? nullptr : tableOf(tables_[slave].states, outCount);
}
const StateIndexEntry* XnrDataBase::stateIndexTable(int slave, int& outCount) const {
    outCount = 0;
    return slave < 0 || slave >= XnrMaxSlaves ? nullptr : tableOf(tables_[slave].stateIndex, outCount);
}

int XnrDataBase::varLength(int index, int slave) const {
    if (slave < 0 || slave >= XnrMaxSlaves) return -1;
    const auto& v = tables_[slave].vars;
    if (index < 0 || index >= static_cast<int>(v.size())) return -1;
    return static_cast<int>(v[index].length);
}

// Falls back to 1 rather than -1 as varLength does, so the result for an unknown variable is still
// usable as a stride.
int XnrDataBase::varElementSize(int index, int slave) const {
    if (slave < 0 || slave >= XnrMaxSlaves) return 1;
    const auto& v = tables_[slave].vars;
    if (index < 0 || index >= static_cast<int>(v.size())) return 1;
    return v[index].stride;
}

// Gives -1 for an unknown slave or word, which keeps it distinct from the flag values;
// markStateWord silently ignores the same cases.
int XnrDataBase::stateWordFlag(int slave, int word) const {
    if (slave < 0 || slave >= XnrMaxSlaves) return -1;
    const auto& f = tables_[slave].statusWordFlags;
    if (word < 0 || word >= static_cast<int>(f.size())) return -1;
    return f[word];
}

void XnrDataBase::markStateWord(int slave, int word) {
    if (slave < 0 || slave >= XnrMaxSlaves) return;
    auto& f = tables_[slave].statusWordFlags;
    if (word >= 0 && word < static_cast<int>(f.size())) f[word] = 1;
}

void XnrDataBase::clearStateWordFlags(int slave) {
    if (slave < 0 || slave >= XnrMaxSlaves) return;
    auto& f = tables_[slave].statusWordFlags;
    std::fill(f.begin(), f.end(), uint8_t{0});
}

// An empty name marks an unused slave slot, so used slots need not be contiguous.
int XnrDataBase::countSlaves() const {
    return static_cast<int>(
        std::count_if(slaves.begin(), slaves.end(), [](const auto& s) { return s.name[0] != 0; }));
}

// ---- names and paths -----------------------------------------------------------

void XnrDataBase::describeNetwork(std::string& out, bool withSlaves) const {
    // With slaves "a" in slot 0 and "b" in slot 2, the text after the system file name is " :>
    // a(0), b(2)".
    out = rootDir_ + systemFileName_;
    if (!withSlaves) return;
    out += " :>";
    bool first = true;
    for (int s = 0; s < XnrMaxSlaves; ++s) {
        if (slaves[s].name[0] == 0) continue;
        if (!first) out += ",";
        // Appended piece by piece: GCC 12 at -O3 takes the chain of
        // temporaries for overlapping copies (-Wrestrict).
        out += ' ';
        out += slaves[s].name;
        out += '(';
        out += std::to_string(s);
        out += ')';
        first = false;
    }
}

// The root directory is joined without a separator, so rootDir_ must already end in one. A slave
// out of range yields the root alone.
void XnrDataBase::slaveDir(std::string& out, int slave) const {
    out = rootDir_;
    if (slave >= 0 && slave < XnrMaxSlaves) out += std::string(slaves[slave].name) + "/";
}

// For a slave named "ab" and extension "x" this gives the root followed by "ab/ab.x". A slave out
// of range leaves just the root directory, with no file name.
void XnrDataBase::slaveFilePath(int slave, const std::string& ext, std::string& out) const {
    slaveDir(out, slave);
    if (slave >= 0 && slave < XnrMaxSlaves) out += std::string(slaves[slave].name) + "." + ext;
}

void XnrDataBase::slaveProgFile(int slave, const std::string& ext, std::string& out) const {
    out = (slave >= 0 && slave < XnrMaxSlaves ? kslBase[slave] : std::string()) + "." + ext;
}

void XnrDataBase::userFilePath(int slave, const std::string& ext, std::string& out) const {
    // A slave out of range gets a bare file name without a directory; returning here also keeps
    // kslDir and userFileNumbered from being indexed with it.
    if (slave < 0 || slave >= XnrMaxSlaves) {
        out = "user_." + ext;
        return;
    }
    // Slave 3 with extension "c" gives "user_3.c" in its directory when its file is numbered, else
    // "user_.c".
    out = kslDir[slave] + "user_";
    if (userFileNumbered[slave]) out += std::to_string(slave);
    out += "." + ext;
}

// ---- address classification ----------------------------------------------------

void XnrDataBase::classifyAddress(uint32_t address, int& outKind, int& outAccess, int slave) const {
    // An unknown slave is classified as core type 0.
    int coreType = slave >= 0 && slave < XnrMaxSlaves ? slaves[slave].coreType : 0;
    CoreTypeInfo core = coreTypeInfo(coreType);
    // The top four bits act as markers, so they are removed before comparing with the core's
    // ranges. Outside those ranges and the bit region, 0x1000 is kind 2 and 0x20001000, with bit
    // 29 set, is kind 3.
    uint32_t low = address & 0x0FFFFFFFu;
    bool bit29 = (address & (1u << 29)) != 0;
    outAccess = 0;
    // The order decides overlapping cases: bit 28 overrides everything, then the bit region, then
    // the 16-bit and 64-bit ranges. Only the bit region sets an access other than 0, and there bit
    // 30 chooses between kinds 1 and 2.
    if (address & (1u << 28))
        outKind = 4;
    else if (address & core.bitRegionBits) {
        outKind = (address & (1u << 30)) ? 1 : 2;
        outAccess = 2;
    } else if (low >= core.base16 && low < 2 * core.base16)
        outKind = 1;
    else if (core.base64 != 0 && low >= core.base64 && low < 2 * core.base64)
        outKind = bit29 ? 9 : 8;
    else
        outKind = bit29 ? 3 : 2;
}

int XnrDataBase::elementStride(uint32_t address, int slave) const {
    int kind = 0, access = 0;
    classifyAddress(address, kind, access, slave);
    // On a word-addressed slave the step follows the value's width: 1 for kind 1, 4 for the 64-bit
    // kinds 8 and 9, and 2 otherwise. On other slaves each element takes one address, except that
    // bit-region elements not of kind 1 take 2.
    if (slave >= 0 && slave < XnrMaxSlaves && wordAddressed[slave])
        return kind == 1 ? 1 : (kind == 8 || kind == 9) ? 4 : 2;
    if (access == 0) return 1;
    return kind == 1 ? 1 : 2;
}

// Returns the region's end address, or 0 when the core has no such region. Both outputs are
// optional and are zeroed before the table row is tested, so they are defined on that path too.
uint32_t XnrDataBase::flashRegion(int slave, int kind, uint32_t* outSizeWords, int* outPages) const {
    const int coreType = slave >= 0 && slave < XnrMaxSlaves ? slaves[slave].coreType : 0;
    const LoadKindRow* row = loadKindRow(coreType, kind);
    if (outSizeWords != nullptr) *outSizeWords = 0;
    if (outPages != nullptr) *outPages = 0;
    if (row == nullptr || row->start == 0) return 0;
    uint32_t end = row->end;
    int pages = row->pages;
    const int32_t kslEnd = kind == LoadKindKsl ? sysVars[slave][SysKslAddrEnd].address : XnrUndefinedAddress;
    if (kslEnd != XnrUndefinedAddress) {
        // The reported end is held between the region's start and start + 0x37F00. An end below
        // the start gives size 0, and an address with the top bit set becomes a large unsigned
        // number that is cut to the upper limit.
        end = std::min(row->start + 0x37F00u, std::max(row->start, static_cast<uint32_t>(kslEnd)));
        const uint32_t page = coreTypeInfo(coreType).flashPageWords;
        // The page holding the end address counts as well: with start 0x10000, end 0x12000 and
        // pages of 0x1000 words the result is 3.
        pages = static_cast<int>((end - row->start) / page + 1);
    }
    uint32_t size = end - row->start;
    // Only the size is doubled for extended frames; the end address and page count stay as
    // computed.
    if (extendedFrames[slave]) size *= 2;
    if (outSizeWords != nullptr) *outSizeWords = size;
    if (outPages != nullptr) *outPages = pages;
    return end;
}

int XnrDataBase::sampleWords(uint32_t address, int slave, bool forceSingle) const {
    if (slave < 0 || slave >= XnrMaxSlaves) return 2;
    int coreType = slaves[slave].coreType;
    CoreTypeInfo core = coreTypeInfo(coreType);
    uint32_t low = address & 0x0FFFFFFFu;
    // Addresses with bit 29 set skip all the one-word cases, even with forceSingle, and take 2 or
    // 4 words.
    if ((address & (1u << 29)) == 0) {
        if (coreType == 0 && (low & core.base16) != 0) return 1;
        if (forceSingle) return 1;
        if (coreType != 0) {
            if (address >= core.base16 && address < 2 * core.base16) return 1;
            int32_t page0 = sysVars[slave][SysPage0].address;
            // An undefined page0 counts as being below the address, so the one-word result then
            // depends only on the two slave flags.
            bool abovePage0 = page0 == XnrUndefinedAddress || address >= static_cast<uint32_t>(page0);
            if (abovePage0 && !wordAddressed[slave] && !extendedFrames[slave]) return 1;
        }
    }
    // Four words are possible only when this slave's SysRec64Bit variable has an address;
    // otherwise even kinds 8 and 9 are sampled as 2.
    if (sysVars[slave][SysRec64Bit].address == XnrUndefinedAddress) return 2;
    int kind = 0, access = 0;
    classifyAddress(address, kind, access, slave);
    return kind == 8 || kind == 9 ? 4 : 2;
}

bool XnrDataBase::isExtendedFloatAddress(uint32_t address, int slave) const {
    if (slave < 0 || slave >= XnrMaxSlaves) return false;
    // Keeps the low 25 bits, so marker bits such as bit 29 do not disturb the comparison. Segments
    // include their start but not their end, so one with equal bounds matches nothing.
    uint32_t a = address & 0x1FFFFFFu;
    for (int seg : {1, 3, 5})
        if (a >= segStart[slave][seg] && a < segEnd[slave][seg]) return true;
    return false;
}

std::string XnrDataBase::typeLetter(int kind, int32_t address, int slave) const {
    // Must precede the kind 3 test, which would otherwise look up the undefined value as a real
    // address.
    if (address == XnrUndefinedAddress) return " ";
    if (kind == 3) return isExtendedFloatAddress(static_cast<uint32_t>(address), slave) ? "F" : "f";
    // The kind is the index into this string, so the blanks for 0, 5 and 7 must stay: 6 gives "S",
    // 8 "L" and 9 "D". Kind 10 returns an empty string, other unknown kinds a blank.
    static const char letters[] = " slfp S LD";
    if (kind >= 0 && kind <= 9) return std::string(1, letters[kind]);
    if (kind == 10) return "";
    return " ";
}
