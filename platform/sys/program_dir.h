#pragma once
// Where the running program lies and where its data are. The data (help
// pages and the like) are in "share/kestra" beside the folder of the
// program: <folder of the executable>/../share/kestra. An installed program
// (<prefix>/bin/kestra) finds <prefix>/share/kestra; in the build tree the
// programs lie one folder below the build directory and the build copies the
// data to <build>/share/kestra, so the same rule finds them there.
#include <string>

namespace plat {

// The folder of the running executable, without a trailing slash; "" when it
// cannot be found.
std::string programDirectory();

// The program's data directory as above, without a trailing slash; "" when
// the program's folder is unknown.
std::string programDataDirectory();

} // namespace plat
