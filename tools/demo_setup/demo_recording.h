#pragma once
// The demo's recording of a move, for the plot viewer: the demo axis X on
// simctl's simulated axis (the demo's limits and its 16 kHz sample clock)
// moving from 0 to 3000 counts and back, its reference position, velocity
// feedback and following error taken every millisecond. Written as a record
// set ("gtvo.rec" and its sample files, which the viewer reads from its
// working directory) and as the graph bundle "demo_move.gpp" that joins
// them (the viewer opens it from its command line).
#include <string>

constexpr const char* DemoBundleName = "demo_move.gpp";

// Writes the record set and the bundle into `outDir` from the database in
// `dbDir`. False, with the reason in `error`, when the database lacks the
// axis or a file cannot be written.
bool writeDemoRecording(const std::string& dbDir, const std::string& outDir, std::string& error);
