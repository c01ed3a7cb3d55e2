/*
 * Turns the slaves of an XNR database into SlaveSpec values for the simulator. loadSlaveSpecs
 * opens the database, and slaveSpecsFrom walks its slave numbers, copying variables, labels,
 * states and settings into one spec each and adding the attribute blocks read from the firmware
 * files. Those blocks stay in the specs until a separate call of putLoadedBlocks writes them into
 * an engine.
 */
#include "tools/simctl/xnr_adapter.h"

#include "comm/firmware_verify.h"
#include "comm/xnr_database.h"
#include "tools/simctl/sim_engine.h"

namespace sim {

namespace {

// The block of each program kind from the first file the verification
// compares with it: the image that a load of the kind sends.
std::vector<MemoryBlock> loadedBlocksOf(const XnrDataBase& db, int slave) {
    const auto paths = firmwareFilePaths(db, slave);
    std::vector<MemoryBlock> out;
    bool done[FirmwareBlockKinds] = {};
    for (int k = 0; k < FirmwareFileKinds; ++k) {
        const int p = FirmwareFileProgramKind[static_cast<size_t>(k)];
        if (done[p]) continue;
        // Set before the file is read, so a first file that cannot be used leaves its kind without
        // a block; a later file of the same kind is not tried.
        done[p] = true;
        const uint32_t end = db.flashRegion(slave, p);
        FirmwareAttributes a;
        if (end == 0 || readFirmwareFileAttributes(paths[static_cast<size_t>(k)], a, -1, -1, p) != 0)
            continue;
        uint16_t half[2 * FirmwareAttributeWords];
        packFirmwareAttributes(half, a);
        MemoryBlock b;
        b.address = end;
        // Two 16-bit halves make one word, low half first: 0x1234 and 0xABCD give 0xABCD1234.
        for (size_t i = 0; i < b.words.size(); ++i)
            b.words[i] = half[2 * i] | static_cast<uint32_t>(half[2 * i + 1]) << 16;
        out.push_back(b);
    }
    return out;
}

// The named bits of the state words, with their inverted reading.
std::vector<SimState> statesOf(const XnrDataBase& db, int slave) {
    constexpr uint8_t InvertedFlag = 0x80;
    std::vector<SimState> out;
    int count = 0;
    const StateIndexEntry* index = db.stateIndexTable(slave, count);
    const StateBit* bits = db.stateBitTable(slave);
    // A slave that lacks either table gets no named states. Below, an index entry's bit is also
    // its row in the bit table.
    if (index == nullptr || bits == nullptr) return out;
    for (int i = 0; i < count; ++i)
        out.push_back({index[i].state->name, index[i].bit, (bits[index[i].bit].flags & InvertedFlag) != 0});
    return out;
}

SlaveSpec specOf(const XnrDataBase& db, int slave) {
    SlaveSpec s;
    s.number = slave;
    s.name = db.slaves[static_cast<size_t>(slave)].name;
    s.coreType = db.slaves[static_cast<size_t>(slave)].coreType;
    s.comVersion = db.comVersion[static_cast<size_t>(slave)];
    int count = 0;
    // A null table leaves the list empty. A table length of 0 is stored as one element.
    if (const XnrVariable* vars = db.varTable(slave, count))
        for (int i = 0; i < count; ++i)
            s.variables.push_back({vars[i].name, vars[i].address, vars[i].sizeCode,
                                   (vars[i].address & AddrFloatBit) != 0,
                                   vars[i].length == 0 ? 1u : vars[i].length, 0,
                                   static_cast<uint8_t>(db.sampleWords(vars[i].address, slave, false))});
    if (const XnrLabel* labels = db.labelTable(slave, count))
        for (int i = 0; i < count; ++i)
            s.labels.push_back({labels[i].name, labels[i].value});
    s.states = statesOf(db, slave);
    const int words = db.statusWordCount[static_cast<size_t>(slave)];
    s.stateWords.assign(static_cast<size_t>(words > 0 ? words : 0), 0);
    s.sampleRate = db.sampleRate[static_cast<size_t>(slave)];
    s.wordSlave = db.wordAddressed[static_cast<size_t>(slave)] == 1;
    s.loadedBlocks = loadedBlocksOf(db, slave);
    return s;
}

} // namespace

std::vector<SlaveSpec> slaveSpecsFrom(const XnrDataBase& db) {
    std::vector<SlaveSpec> specs;
    // Bad slaves are skipped, so a position in the result is not a slave number: with slave 0 bad
    // and slave 1 good, specs[0].number is 1.
    for (int slave = 0; slave < XnrMaxSlaves; ++slave)
        if (!db.isBadSlave(slave)) specs.push_back(specOf(db, slave));
    return specs;
}

void putLoadedBlocks(const std::vector<SlaveSpec>& specs, SimEngine& engine) {
    for (const SlaveSpec& s : specs)
        for (const MemoryBlock& b : s.loadedBlocks)
            engine.poke(s.number, b.address, b.words);
}

// out is replaced in either case; error is written only when no slave was found. The message box
// flag has to be cleared before db is constructed, and it stays false after the return.
bool loadSlaveSpecs(const std::string& dir, std::vector<SlaveSpec>& out, std::string& error) {
    showDbMessageBoxes = false; // a tool without windows: the errors are returned as text
    const XnrDataBase db(dir);
    out = slaveSpecsFrom(db);
    if (!out.empty()) return true;
    error = "no slave in the XNR database " + dir;
    for (const auto& e : db.loadErrors())
        error += "\n" + e.title + ": " + e.text;
    return false;
}

} // namespace sim
