#include "tools/simctl/xnr_adapter.h"

#include "comm/xnr_database.h"

namespace sim {

namespace {

SlaveSpec specOf(const XnrDataBase& db, int slave) {
    SlaveSpec s;
    s.number = slave;
    s.name = db.slaves[static_cast<size_t>(slave)].name;
    s.coreType = db.slaves[static_cast<size_t>(slave)].coreType;
    s.comVersion = db.comVersion[static_cast<size_t>(slave)];
    int count = 0;
    if (const XnrVariable* vars = db.varTable(slave, count))
        for (int i = 0; i < count; ++i)
            s.variables.push_back({vars[i].name, vars[i].address, vars[i].sizeCode, (vars[i].address & AddrFloatBit) != 0,
                                   vars[i].length == 0 ? 1u : vars[i].length, 0,
                                   static_cast<uint8_t>(db.sampleWords(vars[i].address, slave, false))});
    if (const XnrLabel* labels = db.labelTable(slave, count))
        for (int i = 0; i < count; ++i) s.labels.push_back({labels[i].name, labels[i].value});
    const int words = db.statusWordCount[static_cast<size_t>(slave)];
    s.stateWords.assign(static_cast<size_t>(words > 0 ? words : 0), 0);
    s.sampleRate = db.sampleRate[static_cast<size_t>(slave)];
    s.wordSlave = db.wordAddressed[static_cast<size_t>(slave)] == 1;
    return s;
}

}  // namespace

std::vector<SlaveSpec> slaveSpecsFrom(const XnrDataBase& db) {
    std::vector<SlaveSpec> specs;
    for (int slave = 0; slave < XnrMaxSlaves; ++slave)
        if (!db.isBadSlave(slave)) specs.push_back(specOf(db, slave));
    return specs;
}

bool loadSlaveSpecs(const std::string& dir, std::vector<SlaveSpec>& out, std::string& error) {
    showDbMessageBoxes = false;  // a tool without windows: the errors are returned as text
    const XnrDataBase db(dir);
    out = slaveSpecsFrom(db);
    if (!out.empty()) return true;
    error = "no slave in the XNR database " + dir;
    for (const auto& e : db.loadErrors()) error += "\n" + e.title + ": " + e.text;
    return false;
}

}  // namespace sim
