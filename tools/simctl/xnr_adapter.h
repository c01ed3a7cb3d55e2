#pragma once
// Fills the simulator's slave specs from an XNR database directory, with the
// system's own database reader, so that the simulated slaves hold exactly the
// variables, labels, state words, core types and communication versions the
// PC side loads.
#include <string>
#include <vector>

#include "tools/simctl/slave_model.h"

class XnrDataBase;

namespace sim {

// One spec per named slave of the database.
std::vector<SlaveSpec> slaveSpecsFrom(const XnrDataBase& db);

// Loads the database in `dir`. False, with the reason in `error`, when it
// defines no slave.
bool loadSlaveSpecs(const std::string& dir, std::vector<SlaveSpec>& out, std::string& error);

}  // namespace sim
