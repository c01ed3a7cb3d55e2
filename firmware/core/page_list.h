#pragma once
// The flash pages of one slave as its data base describes them: every variable
// named "page" and a digit marks the start of a page; a page runs to the next
// one, the last to the end of the core type's flash. Each page gets the use
// that the data base's predefined variables and the load kinds give it, and a
// shading band by erase sector for the flash map. The flash-page windows, the
// tables window and the flash map build their rows from this list.
//
// Headless and pure, except buildPageList, which reads the data base under the
// driver's data-base lock.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class COMHAND;
class XnrDataBase;

// ---- per-core-type tables ------------------------------------------------------------------
// Flash size in address units (halve it on a double-address core before using
// it as an address span).
uint32_t flashSizeOf(int coreType);
// The id record's address when the data base has no IDDATAADDR; 0 for none.
uint32_t defaultIdAddress(int coreType);
// The page the tables window never offers; 0 for none.
uint32_t tableReservePage(int coreType);
// Cores whose flash addresses count 32-bit units.
bool isDoubleAddressCore(int coreType);

// A record belongs to the page that starts at its address with the low 11
// bits cleared.
constexpr uint32_t PageAlignMask = 0xFFFFF800u;
// The page used for a record outside every listed page, on the cores whose
// default id address it is.
constexpr int FallbackPageIndex = 17;
constexpr uint32_t FallbackPageStart = 0x47D000;
constexpr int32_t FallbackPageWords = 4096;

constexpr size_t PageNameChars = 24;
constexpr size_t PageUseChars = 26;

struct PAGEITEM {
    void* checkBox = nullptr; // the flash map's check box of the page; null elsewhere
    uint32_t start = 0;
    uint32_t end = 0;
    int32_t size = 0;        // in 16-bit words
    uint32_t protection = 0; // the flash map's last read protection word
    std::string name;
    std::string use = "-";
    uint32_t bank = 0;
    int32_t band = -1;
};

// What the list is built from: the slave's variables in data-base order and
// the predefined addresses it needs (absent: none).
struct PageListVar {
    std::string name;
    uint32_t address = 0;
};
struct PageListInput {
    int coreType = 0;
    bool doubleAddress = false;
    bool hasApplicationFpga = false;
    bool hasVersionVars = false; // "pp", "task_st" and "tmask"
    std::vector<PageListVar> vars;
    std::optional<uint32_t> savePage, endSavePage, savePageD40, bboxPageSave1, bboxPageSave2, flBank1, idData,
        ipData, applName, saveParamFlash, sTable;
    std::array<uint32_t, 6> kindEnd{}; // end address of each load kind's region (0: none)
};

// Builds the list from `in` (the caller's list is replaced).
void buildPageList(const PageListInput& in, std::vector<PAGEITEM>& list);
// The same from the driver's data base for `slave`; an empty list without a
// data base or for a slave out of range.
void buildPageList(int slave, std::vector<PAGEITEM>& list, COMHAND& comHand);
// The input for `slave` from a data base (tests, the flash map).
PageListInput pageListInput(const XnrDataBase& db, int slave);
// Shading bands of the flash map by erase sector.
void assignBands(std::vector<PAGEITEM>& list, int coreType);
// The index of the page that starts at address & PageAlignMask; -1 when none.
int findPageIndex(const std::vector<PAGEITEM>& list, uint32_t address);
// Whether the tables window may offer the page.
bool isFreeTablePage(const PAGEITEM& page, int coreType);
