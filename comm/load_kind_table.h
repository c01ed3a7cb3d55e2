#pragma once
// Where each kind of image lives in the flash of each core type, and the boot
// firmware base names of the core types. The driver (firmware verification,
// flash regions), the loaders and the compiler read these tables; the
// simulated controller lays out its attribute blocks from the same rows.
//
// Load kinds: 0 BDP (boot DSP program), 1 MDP (main DSP program), 2 AL_Boot
// (FPGA image of the boot core), 3 AL__Core (FPGA image of the normal core),
// 4 KSL (controller program), 5 AL_Appl (FPGA image of the application board).
// A kind whose start address is 0 does not exist on that core type.
#include <array>
#include <cstdint>
#include <string_view>

#include "comm/model_table.h"

constexpr int LoadKindCount = 6;
constexpr int LoadKindCoreTypes = MaxCoreType + 1; // core types 0-20

enum LoadKind : int {
    LoadKindBdp = 0,
    LoadKindMdp = 1,
    LoadKindAlBoot = 2,
    LoadKindAlCore = 3,
    LoadKindKsl = 4,
    LoadKindAlAppl = 5,
};

struct LoadKindRow {
    std::string_view pageLabel; // the flash pages as shown to the user ("--": none)
    std::string_view kindName;  // "BDP", "MDP", "AL_Boot", "AL__Core", "KSL", "AL_Appl"
    int32_t protectedPage;      // 1: loading asks before overwriting
    int32_t slaveNameCheck;     // 1: the file's name must begin with the slave's name
    uint32_t start;             // first flash address; 0: the kind does not exist
    uint32_t end;               // address of the kind's attribute block, just past its code
    int32_t reserved;
    int32_t bootFileClass;   // 1 BDP, 2/3 boot-core FPGA image, -1 controller program, 0 other
    std::string_view suffix; // "_c", "_a" or empty: the end of the file names of the kind
    int32_t pages;
};

namespace load_kind_detail {

struct Cell {
    std::string_view label;
    uint32_t start;
    uint32_t end;
    int32_t pages;
};
using CoreCells = std::array<Cell, LoadKindCount>;

constexpr Cell None = {"--", 0, 0, 1};

constexpr CoreCells Core0 = {{{"page0", 0x400000, 0x407F00, 1},
                              {"page4", 0x420000, 0x427F00, 1},
                              {"page1", 0x408000, 0x40FF00, 1},
                              {"page10", 0x43E000, 0x43FF00, 1},
                              {"page5", 0x428000, 0x42FF00, 1},
                              {"page7", 0x438000, 0x43BF00, 1}}};
constexpr CoreCells Core2 = {
    {Core0[0], Core0[1], Core0[2], Core0[3], Core0[4], {"page3", 0x418000, 0x41FF00, 1}}};
constexpr CoreCells Core1 = {{{"page0", 0x400000, 0x407F00, 1},
                              {"page7", 0x438000, 0x43FF00, 1},
                              {"page1", 0x408000, 0x40FF00, 1},
                              {"page3", 0x418000, 0x41FF00, 1},
                              {"page9", 0x448000, 0x457F00, 2},
                              {"page5", 0x428000, 0x42FF00, 1}}};
constexpr CoreCells Core5 = {{{"page0", 0x1000000, 0x1007F00, 1},
                              {"page7", 0x1038000, 0x103FF00, 1},
                              {"page1", 0x1008000, 0x100FF00, 1},
                              {"page3", 0x1018000, 0x101FF00, 1},
                              {"page9", 0x1048000, 0x104FF00, 1},
                              {"page5", 0x1028000, 0x102FF00, 1}}};
constexpr CoreCells Core6 = {{{"page0", 0x1000000, 0x1007F00, 1},
                              {"page20-21", 0x10A0000, 0x10AFF00, 2},
                              {"page1-5", 0x1008000, 0x102FF00, 5},
                              {"page6-10", 0x1030000, 0x1057F00, 5},
                              {"page24...", 0x10C0000, 0x10C8F00, 2},
                              {"page11-15", 0x1058000, 0x107FF00, 1}}};
constexpr Cell Core8Core = {"page8-12", 0x1040000, 0x1067F00, 5};
constexpr CoreCells Core8 = {{Core6[0], Core6[1], Core6[2], Core8Core, Core6[4], Core6[5]}};
constexpr CoreCells Core10 = {{Core6[0],
                               Core6[1],
                               Core6[2],
                               Core8Core,
                               {"page24...", 0x10C0000, 0x10CFF00, 2},
                               {"page26-30", 0x10D0000, 0x10F7F00, 5}}};
constexpr CoreCells Core12 = {{{"page0", 0x80000, 0x85F00, 1},
                               {"page1-2", 0x88000, 0x97F00, 2},
                               None,
                               None,
                               {"page4", 0xA0000, 0xA7F00, 1},
                               None}};
constexpr CoreCells Core13 = {{{"page7", 0x338000, 0x33FF00, 1},
                               {"page5", 0x328000, 0x337F00, 2},
                               {"page1-5", 0, 0, 1},
                               {"page8-12", 0, 0, 1},
                               {"page4", 0x320000, 0x327F00, 1},
                               {"page11-15", 0, 0, 1}}};
constexpr CoreCells Core14 = {{{"page7", 0x3F4000, 0x3F7F00, 1},
                               {"page5-6", 0x3EC000, 0x3F3F00, 2},
                               {"page1-5", 0, 0, 1},
                               {"page8-12", 0, 0, 1},
                               {"page4", 0x3E8000, 0x3EBF00, 1},
                               {"page11-15", 0, 0, 1}}};
constexpr CoreCells Core19 = {{{"page0", 0x4000000, 0x4003F80, 1},
                               {"page60-61", 0x40F0000, 0x40F7F80, 2},
                               {"page1-6", 0x4004000, 0x401BF80, 6},
                               {"page7-22", 0x401C000, 0x4067F80, 19},
                               {"page47...", 0x40C0000, 0x40C3F80, 2},
                               {"page26-30", 0x4068000, 0x407BF80, 5}}};

constexpr const CoreCells& cellsOf(int coreType) {
    switch (coreType) {
    case 0:
        return Core0;
    case 2:
        return Core2;
    case 1:
    case 3:
    case 4:
        return Core1;
    case 5:
        return Core5;
    case 6:
    case 7:
        return Core6;
    case 8:
    case 9:
        return Core8;
    case 12:
    case 15:
        return Core12;
    case 13:
        return Core13;
    case 14:
        return Core14;
    case 19:
    case 20:
        return Core19;
    default:
        return Core10; // 10, 11, 16, 17, 18
    }
}

constexpr std::array<std::string_view, LoadKindCount> KindNames = {"BDP",      "MDP", "AL_Boot",
                                                                   "AL__Core", "KSL", "AL_Appl"};

constexpr LoadKindRow makeRow(int coreType, int kind) {
    const Cell& c = cellsOf(coreType)[kind];
    LoadKindRow row{c.label, KindNames[kind], 0, 1, c.start, c.end, 0, 0, "", c.pages};
    switch (kind) {
    case LoadKindBdp:
        row.protectedPage = 1;
        row.slaveNameCheck = 0;
        row.bootFileClass = 1;
        break;
    case LoadKindAlBoot:
        row.slaveNameCheck = 0;
        row.bootFileClass = coreType <= 5 ? 2 : 3;
        break;
    case LoadKindAlCore:
        row.suffix = "_c";
        break;
    case LoadKindAlAppl:
        row.suffix = "_a";
        break;
    case LoadKindKsl:
        row.bootFileClass = -1;
        row.slaveNameCheck = (coreType >= 12 && coreType <= 16) || coreType >= 18 ? 0 : 1;
        break;
    default:
        break;
    }
    return row;
}

constexpr std::array<LoadKindRow, LoadKindCoreTypes * LoadKindCount> makeTable() {
    std::array<LoadKindRow, LoadKindCoreTypes * LoadKindCount> table{};
    for (int core = 0; core < LoadKindCoreTypes; ++core)
        for (int kind = 0; kind < LoadKindCount; ++kind)
            table[core * LoadKindCount + kind] = makeRow(core, kind);
    return table;
}

} // namespace load_kind_detail

// Row = kind + core type x 6.
constexpr std::array<LoadKindRow, LoadKindCoreTypes* LoadKindCount> LoadKindTable =
    load_kind_detail::makeTable();

// The row of (core type, kind); null outside 0-20 / 0-5.
constexpr const LoadKindRow* loadKindRow(int coreType, int kind) {
    if (coreType < 0 || coreType >= LoadKindCoreTypes || kind < 0 || kind >= LoadKindCount) return nullptr;
    return &LoadKindTable[static_cast<size_t>(coreType * LoadKindCount + kind)];
}

// ---- boot firmware base names ---------------------------------------------------------
// Eight tables (A to H) of one name per core type, at most 29 characters each.
// Table A names the boot DSP programs (and is the table a boot firmware's name
// is looked up in); B to H name the boot-core FPGA images of the board
// variants. The names below stand in until the project supplies the real
// ones; any names work that match the boot files of the database directory.
constexpr int BootNameTableCount = 8;
constexpr size_t BootNameMaxChars = 29;
using BootNameTable = std::array<std::string_view, LoadKindCoreTypes>;

constexpr std::array<BootNameTable, BootNameTableCount> BootNameTables = {{
    {"qvbdp_c00", "qvbdp_c01", "qvbdp_c02", "qvbdp_c03", "qvbdp_c04", "qvbdp_c05", "qvbdp_c06",
     "qvbdp_c07", "qvbdp_c08", "qvbdp_c09", "qvbdp_c10", "qvbdp_c11", "qvbdp_c12", "qvbdp_c13",
     "qvbdp_c14", "qvbdp_c15", "qvbdp_c16", "qvbdp_c17", "qvbdp_c18", "qvbdp_c19", "qvbdp_c20"},
    {"qvalb_c00", "qvalb_c01", "qvalb_c02", "qvalb_c03", "qvalb_c04", "qvalb_c05", "qvalb_c06",
     "qvalb_c07", "qvalb_c08", "qvalb_c09", "qvalb_c10", "qvalb_c11", "qvalb_c12", "qvalb_c13",
     "qvalb_c14", "qvalb_c15", "qvalb_c16", "qvalb_c17", "qvalb_c18", "qvalb_c19", "qvalb_c20"},
    {"qvalb_ac6_c00", "qvalb_ac6_c01", "qvalb_ac6_c02", "qvalb_ac6_c03", "qvalb_ac6_c04", "qvalb_ac6_c05",
     "qvalb_ac6_c06", "qvalb_ac6_c07", "qvalb_ac6_c08", "qvalb_ac6_c09", "qvalb_ac6_c10", "qvalb_ac6_c11",
     "qvalb_ac6_c12", "qvalb_ac6_c13", "qvalb_ac6_c14", "qvalb_ac6_c15", "qvalb_ac6_c16", "qvalb_ac6_c17",
     "qvalb_ac6_c18", "qvalb_ac6_c19", "qvalb_ac6_c20"},
    {"qvalb_c6_c00", "qvalb_c6_c01", "qvalb_c6_c02", "qvalb_c6_c03", "qvalb_c6_c04", "qvalb_c6_c05",
     "qvalb_c6_c06", "qvalb_c6_c07", "qvalb_c6_c08", "qvalb_c6_c09", "qvalb_c6_c10", "qvalb_c6_c11",
     "qvalb_c6_c12", "qvalb_c6_c13", "qvalb_c6_c14", "qvalb_c6_c15", "qvalb_c6_c16", "qvalb_c6_c17",
     "qvalb_c6_c18", "qvalb_c6_c19", "qvalb_c6_c20"},
    {"qvalb_c601_c00", "qvalb_c601_c01", "qvalb_c601_c02", "qvalb_c601_c03", "qvalb_c601_c04",
     "qvalb_c601_c05", "qvalb_c601_c06", "qvalb_c601_c07", "qvalb_c601_c08", "qvalb_c601_c09",
     "qvalb_c601_c10", "qvalb_c601_c11", "qvalb_c601_c12", "qvalb_c601_c13", "qvalb_c601_c14",
     "qvalb_c601_c15", "qvalb_c601_c16", "qvalb_c601_c17", "qvalb_c601_c18", "qvalb_c601_c19",
     "qvalb_c601_c20"},
    {"qvalb_ac12_c00", "qvalb_ac12_c01", "qvalb_ac12_c02", "qvalb_ac12_c03", "qvalb_ac12_c04",
     "qvalb_ac12_c05", "qvalb_ac12_c06", "qvalb_ac12_c07", "qvalb_ac12_c08", "qvalb_ac12_c09",
     "qvalb_ac12_c10", "qvalb_ac12_c11", "qvalb_ac12_c12", "qvalb_ac12_c13", "qvalb_ac12_c14",
     "qvalb_ac12_c15", "qvalb_ac12_c16", "qvalb_ac12_c17", "qvalb_ac12_c18", "qvalb_ac12_c19",
     "qvalb_ac12_c20"},
    {"qvalb_c12_c00", "qvalb_c12_c01", "qvalb_c12_c02", "qvalb_c12_c03", "qvalb_c12_c04", "qvalb_c12_c05",
     "qvalb_c12_c06", "qvalb_c12_c07", "qvalb_c12_c08", "qvalb_c12_c09", "qvalb_c12_c10", "qvalb_c12_c11",
     "qvalb_c12_c12", "qvalb_c12_c13", "qvalb_c12_c14", "qvalb_c12_c15", "qvalb_c12_c16", "qvalb_c12_c17",
     "qvalb_c12_c18", "qvalb_c12_c19", "qvalb_c12_c20"},
    {"qvalb_c1202_c00", "qvalb_c1202_c01", "qvalb_c1202_c02", "qvalb_c1202_c03", "qvalb_c1202_c04",
     "qvalb_c1202_c05", "qvalb_c1202_c06", "qvalb_c1202_c07", "qvalb_c1202_c08", "qvalb_c1202_c09",
     "qvalb_c1202_c10", "qvalb_c1202_c11", "qvalb_c1202_c12", "qvalb_c1202_c13", "qvalb_c1202_c14",
     "qvalb_c1202_c15", "qvalb_c1202_c16", "qvalb_c1202_c17", "qvalb_c1202_c18", "qvalb_c1202_c19",
     "qvalb_c1202_c20"},
}};
enum BootNameTableIndex : int {
    BootTableA = 0,
    BootTableB,
    BootTableC,
    BootTableD,
    BootTableE,
    BootTableF,
    BootTableG,
    BootTableH,
};

// The predefined variables that choose the boot-core table of a selector-3
// core type, in the order they are looked for (first defined wins); without
// any of them, "boot_c12_02" chooses table H, else table G.
struct BootTableChoice {
    std::string_view variable;
    int table;
};
constexpr std::array<BootTableChoice, 5> BootTableChoices = {{
    {"boot_alt_tmp", BootTableB},
    {"boot_A_c6", BootTableC},
    {"boot_c6", BootTableD},
    {"boot_c6_01", BootTableE},
    {"boot_A_c12", BootTableF},
}};
constexpr std::string_view BootTableHVariable = "boot_c12_02";

// The core type among [first, end) whose boot firmware name (table A) equals
// `name`; -1 when none.
constexpr int findBootFileRow(std::string_view name, int first, int end) {
    if (first < 0) first = 0;
    if (end > LoadKindCoreTypes) end = LoadKindCoreTypes;
    for (int row = first; row < end; ++row)
        if (BootNameTables[BootTableA][static_cast<size_t>(row)] == name) return row;
    return -1;
}

// ---- boot directories and model names --------------------------------------------------
// Per core type: the directory of the database root that holds its boot
// files, and the model name the loaders show. Product data like the names
// above: these stand in until the project supplies the real ones (the boot
// directories are named as the boot programs, which is where the firmware
// verification looks for them).
constexpr size_t BootDirectoryMaxChars = 29;
constexpr std::array<std::string_view, LoadKindCoreTypes> BootDirectoryNames = {
    "qvbdp_c00", "qvbdp_c01", "qvbdp_c02", "qvbdp_c03", "qvbdp_c04", "qvbdp_c05", "qvbdp_c06",
    "qvbdp_c07", "qvbdp_c08", "qvbdp_c09", "qvbdp_c10", "qvbdp_c11", "qvbdp_c12", "qvbdp_c13",
    "qvbdp_c14", "qvbdp_c15", "qvbdp_c16", "qvbdp_c17", "qvbdp_c18", "qvbdp_c19", "qvbdp_c20"};
constexpr std::array<std::string_view, LoadKindCoreTypes> CoreModelNames = {
    "Model C00", "Model C01", "Model C02", "Model C03", "Model C04", "Model C05", "Model C06",
    "Model C07", "Model C08", "Model C09", "Model C10", "Model C11", "Model C12", "Model C13",
    "Model C14", "Model C15", "Model C16", "Model C17", "Model C18", "Model C19", "Model C20"};
// The model name of a core type; empty outside 0-20.
constexpr std::string_view coreModelName(int coreType) {
    return coreType >= 0 && coreType < LoadKindCoreTypes ? CoreModelNames[static_cast<size_t>(coreType)]
                                                         : std::string_view{};
}
