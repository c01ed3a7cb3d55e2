// Stand-in for the compiler's library until it exists: the command line that
// starts the compiler.
#include "kslc/kslc_services.h"

// KslcCommandLineFormat, built piece by piece so that no text is cut.
std::string formatKslcCommandLine(const std::string& program, const KslcCommandLine& line) {
    return program + " *" + line.mainSource + "* " + std::to_string(line.mode) + " *" + line.dbDir + "* *" +
           line.dbFile + "* " + std::to_string(line.threadId) + " " + std::to_string(line.pack) + " " +
           std::to_string(line.slave);
}
