/*
 * Builds the flash page list of a slave in two stages. First the database facts are copied into a
 * plain PageListInput, then the list is computed from that input alone, so the computation needs
 * neither the database nor its lock. Page markers are sorted by start address, ends and sizes
 * follow from the neighbours, then bank and use are set, and the shading bands come last because
 * they depend on the final positions and count. Addresses and sizes use different units on
 * double-address cores, so a factor converts between them.
 */
#include "firmware/core/page_list.h"

#include <algorithm>
#include <string_view>

#include "comm/comhand.h"
#include "comm/load_kind_table.h"
#include "comm/xnr_database.h"

namespace {

// `first` and `last` are both inclusive, and an address of 0 means the core has no such page.
struct PageListCoreRow {
    int first, last;
    uint32_t flashSize, idAddress, reservePage;
};
// Core types 12 to 15 keep no id record and no reserved table page; 15 has
// the flash of 12 and 13, 14 half of it.
constexpr PageListCoreRow PageListCoreRows[] = {
    {0, 0, 0x40000, 0x43D000, 0x43C000},
    {1, 1, 0x80000, 0x47D000, 0x47C000},
    {2, 2, 0x40000, 0x43D000, 0x43C000},
    {3, 4, 0x80000, 0x47D000, 0x47C000},
    {5, 5, 0x100000, 0x107D000, 0x107C000},
    {6, 11, 0x100000, 0x10F9000, 0x10F8000},
    {12, 13, 0x40000, 0, 0},
    {14, 14, 0x20000, 0, 0},
    {15, 15, 0x40000, 0, 0},
    {16, 18, 0x100000, 0x10F9000, 0x10F8000},
    {19, 20, 0x200000, 0x10F9000, 0x10F8000},
};

// The ranges do not overlap, so the row order does not matter: type 8 falls in 6 to 11. A type
// outside the table gives null, which the public getters turn into 0.
const PageListCoreRow* pageListCoreRow(int coreType) {
    for (const auto& r : PageListCoreRows)
        if (coreType >= r.first && coreType <= r.last) return &r;
    return nullptr;
}

// "page3" and "page12_x" pass; "page" is too short and "pages" lacks the digit.
bool pageListIsPageVar(std::string_view name) {
    return name.size() >= 5 && name.substr(0, 4) == "page" && name[4] >= '0' && name[4] <= '9';
}

bool pageListEndsWith(std::string_view name, std::string_view tail) {
    return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
}

bool pageListAt(const std::optional<uint32_t>& v, uint32_t start) {
    return v && *v == start;
}

// The order of the tests is the priority, since the first match wins: a page inside the save range
// stays "save/load" even if the id record starts there. The first character of the result matters
// as well, because isFreeTablePage treats "-" and a leading space as free, which is why " Math"
// begins with one.
std::string pageListUse(const PageListInput& in, uint32_t start) {
    if (in.savePage && in.endSavePage && *in.savePage <= start && start < *in.endSavePage) return "save/load";
    if (in.savePageD40 && in.savePage && *in.savePageD40 <= start && start < *in.savePage)
        return "save/load d40";
    if (pageListAt(in.bboxPageSave1, start)) return "bbox1";
    if (pageListAt(in.bboxPageSave2, start)) return "bbox2";
    const uint32_t id = in.idData ? *in.idData : defaultIdAddress(in.coreType);
    if (start == id) return "Id data";
    if (pageListAt(in.saveParamFlash, start)) return "Parameters";
    if (pageListAt(in.ipData, start)) return "IP data";
    if (pageListAt(in.applName, start)) return "firm name";
    // Masked here too, so an input filled with higher address bits set still matches: 0x8043C000
    // becomes 0x43C000.
    if (in.sTable && (*in.sTable & 0x1FFFFFFu) == start) return " Math";
    for (int kind = 0; kind < LoadKindCount; ++kind) {
        const LoadKindRow* row = loadKindRow(in.coreType, kind);
        if (row == nullptr || row->start == 0) continue;
        // The region's end is exclusive, and an end of 0 rules the kind out for every page. The
        // skips below use `continue`, so a later kind can still claim the page.
        if (start < row->start || start >= in.kindEnd[static_cast<size_t>(kind)]) continue;
        if (kind == LoadKindAlAppl && !in.hasApplicationFpga) continue;
        if (kind == LoadKindKsl && !in.hasVersionVars) continue;
        return std::string(row->kindName);
    }
    return "-";
}

// Keeps an undefined variable distinct from one at address 0. The slave must already be in range,
// which pageListInput checks first.
std::optional<uint32_t> pageListSysVar(const XnrDataBase& db, int slave, int index) {
    const int32_t a = db.sysVars[static_cast<size_t>(slave)][static_cast<size_t>(index)].address;
    if (a == XnrUndefinedAddress) return std::nullopt;
    return static_cast<uint32_t>(a);
}

} // namespace

uint32_t flashSizeOf(int coreType) {
    const PageListCoreRow* r = pageListCoreRow(coreType);
    return r != nullptr ? r->flashSize : 0;
}

uint32_t defaultIdAddress(int coreType) {
    const PageListCoreRow* r = pageListCoreRow(coreType);
    return r != nullptr ? r->idAddress : 0;
}

uint32_t tableReservePage(int coreType) {
    const PageListCoreRow* r = pageListCoreRow(coreType);
    return r != nullptr ? r->reservePage : 0;
}

bool isDoubleAddressCore(int coreType) {
    return coreType == 19 || coreType == 20;
}

// Bands come from the entry's position, not its address, so the list must be sorted and complete.
// With more than 62 entries, groups of four alternate from 0; entries 60 to 62 get 1, 63 gets 0,
// and single entries alternate up to 70.
void assignBands(std::vector<PAGEITEM>& list, int coreType) {
    const size_t n = list.size();
    for (size_t i = 0; i < n; ++i) {
        int32_t band = -1;
        const auto k = static_cast<int32_t>(i);
        if (coreType < 6 || n < 31) {
            band = -1;
        } else if (n <= 62) {
            // Entries 4 to 7 get 0, 8 to 11 get 1, and so on to 24 to 27 with 1. The shorter
            // groups around them continue the alternation: 28 to 30 get 0, 31 gets 1.
            if (i == 0)
                band = 0;
            else if (i <= 3)
                band = 1;
            else if (i <= 27)
                band = ((k - 4) / 4) % 2;
            else if (i <= 30)
                band = 0;
            else
                band = k % 2;
        } else {
            // Past entry 70 the sectors are not known: no shading there.
            if (i <= 62)
                band = (k / 4) % 2;
            else if (i <= 70)
                band = (k + 1) % 2;
        }
        list[i].band = band;
    }
}

void buildPageList(const PageListInput& in, std::vector<PAGEITEM>& list) {
    list.clear();
    // Collected in the same pass but applied after the pages exist, as an errmap variable may come
    // before its page in the database.
    std::vector<PageListVar> errmaps;
    for (const PageListVar& v : in.vars) {
        if (pageListEndsWith(v.name, "errmap")) errmaps.push_back(v);
        if (!pageListIsPageVar(v.name)) continue;
        PAGEITEM item;
        item.start = v.address;
        item.end = v.address + 1;
        item.name = v.name.substr(0, PageNameChars);
        // upper_bound places equal starts in database order. The earlier of two such pages then
        // ends one below its own start and gets size 0.
        const auto at = std::upper_bound(list.begin(), list.end(), item.start,
                                         [](uint32_t s, const PAGEITEM& p) { return s < p.start; });
        list.insert(at, std::move(item));
    }
    // On a double-address core one address covers two 16-bit words.
    const int factor = in.doubleAddress ? 2 : 1;
    // Pages at 0x400000 and 0x400800 give the first an end of 0x4007FF and a size of 2048 words,
    // or 4096 with the factor. Writing `i + 1 < size` avoids an unsigned wrap on an empty list.
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        list[i].end = list[i + 1].start - 1;
        list[i].size = static_cast<int32_t>(list[i].end - list[i].start + 1) * factor;
    }
    // A single page takes the last page's rule as well.
    if (!list.empty()) {
        // The flash end is measured from the first page, not the last: core type 1 with a first
        // page at 0x400000 ends at 0x47FFFF.
        const uint32_t span = flashSizeOf(in.coreType) / static_cast<uint32_t>(factor);
        PAGEITEM& last = list.back();
        last.end = list.front().start - 1 + span;
        last.size = static_cast<int32_t>(last.end - last.start + 1) * factor;
    }
    for (PAGEITEM& p : list) {
        p.bank = in.flBank1 && p.start >= *in.flBank1 ? 1 : 0;
        p.use = pageListUse(in, p.start);
        // An errmap name fills in only where no other use was found, and the last one at the
        // address wins. Its leading space keeps the page free for isFreeTablePage.
        if (p.use != "-") continue;
        std::string errmapUse;
        for (const PageListVar& e : errmaps)
            if (e.address == p.start) errmapUse = " " + e.name;
        if (!errmapUse.empty()) p.use = errmapUse.substr(0, PageUseChars);
    }
    assignBands(list, in.coreType);
}

PageListInput pageListInput(const XnrDataBase& db, int slave) {
    PageListInput in;
    if (slave < 0 || slave >= XnrMaxSlaves) return in;
    const auto s = static_cast<size_t>(slave);
    in.coreType = db.slaves[s].coreType;
    in.doubleAddress = db.extendedFrames[s] != 0;
    in.hasApplicationFpga = db.applFirmware[s] != 0;
    // Tests that the three variables are defined; an address of 0 counts as defined.
    in.hasVersionVars = pageListSysVar(db, slave, SysPp) && pageListSysVar(db, slave, SysTaskSt) &&
                        pageListSysVar(db, slave, SysTmask);
    int count = 0;
    const XnrVariable* vars = db.varTable(slave, count);
    for (int i = 0; vars != nullptr && i < count; ++i)
        in.vars.push_back({vars[i].name, vars[i].address});
    const auto sys = [&](const char* name) { return pageListSysVar(db, slave, systemVarIndex(name)); };
    in.savePage = sys("SAVEPAGE");
    in.endSavePage = sys("ENDSAVEPAGE");
    in.savePageD40 = sys("SAVEPAGE_D40");
    in.bboxPageSave1 = sys("BBOX_PAGESAVE1");
    in.bboxPageSave2 = sys("BBOX_PAGESAVE2");
    in.flBank1 = sys("fl_bank1");
    in.idData = sys("IDDATAADDR");
    in.ipData = sys("IPDATAADDR");
    in.applName = sys("APPLNAMEADDR");
    in.saveParamFlash = sys("SAVE_PARAM_FALSH");
    std::string table = "s_table";
    int kind = 0, access = 0, index = 0;
    int32_t address = 0;
    // A negative result leaves sTable unset, so no page is marked as " Math".
    if (db.lookupVarByName(table, slave, kind, address, access, index) >= 0)
        in.sTable = static_cast<uint32_t>(address) & 0x1FFFFFFu;
    // kindEnd has six entries, so LoadKindCount must not exceed 6 unless the array grows with it.
    for (int k = 0; k < LoadKindCount; ++k)
        in.kindEnd[static_cast<size_t>(k)] = db.flashRegion(slave, k);
    return in;
}

void buildPageList(int slave, std::vector<PAGEITEM>& list, COMHAND& comHand) {
    PageListInput in;
    bool ok = false;
    // The callback copies what is needed, names included, and the list is built after it returns.
    // `ok` tells a rejected slave apart from a filled input, so failure leaves the list empty.
    comHand.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr || db->isBadSlave(slave)) return;
        in = pageListInput(*db, slave);
        ok = true;
    });
    list.clear();
    if (ok) buildPageList(in, list);
}

// 0x43D123 is looked up as 0x43D000. The match is on page starts alone, so in a 4096-address page
// at 0x43D000 the address 0x43D900 becomes 0x43D800 and gives -1 unless a page starts there.
int findPageIndex(const std::vector<PAGEITEM>& list, uint32_t address) {
    const uint32_t start = address & PageAlignMask;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].start == start) return static_cast<int>(i);
    return -1;
}

// Relies on the first character set by pageListUse and the errmap step; an empty use counts as
// taken.
bool isFreeTablePage(const PAGEITEM& page, int coreType) {
    if (page.use.empty() || (page.use[0] != '-' && page.use[0] != ' ')) return false;
    return page.start != tableReservePage(coreType);
}
