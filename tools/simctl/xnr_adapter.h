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

class SimEngine;

// One spec per named slave of the database. Its loadedBlocks hold, for each
// flash area of the slave's core type, the attribute block that a load of the
// area's image from the database leaves at the area's end: the image's
// attribute line (boot program, FPGA boot image, main program, controller
// program, FPGA core and application images, in the files the firmware
// verification compares), none for an image that is missing or has no
// attribute line. A slave so set up runs what its database describes.
std::vector<SlaveSpec> slaveSpecsFrom(const XnrDataBase& db);
// Puts every spec's loadedBlocks into the engine's slaves.
void putLoadedBlocks(const std::vector<SlaveSpec>& specs, SimEngine& engine);

// Loads the database in `dir`. False, with the reason in `error`, when it
// defines no slave.
bool loadSlaveSpecs(const std::string& dir, std::vector<SlaveSpec>& out, std::string& error);

} // namespace sim
