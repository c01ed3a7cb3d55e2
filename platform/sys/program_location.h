#pragma once
// Where this program and its companions are. The system's programs ("kestra",
// "grafvue", "kslc", "comscan", the DSP tools) are installed side by side, so a
// program started by name is looked for beside our own executable first and
// then on PATH. An installed program keeps its data (fonts, help pages) in
// "<executable dir>/../share/kestra"; a program in the build tree has no such
// directory and keeps its callers' own lookup.
#include <string>

namespace plat {

// The directory of the running executable (from /proc/self/exe), without a
// trailing slash; empty when it cannot be read.
std::string ownExecutableDir();

// `name` as an executable file in `exeDir`, else in the first directory of the
// colon-separated `searchPath` that holds one (empty entries are skipped). A
// name holding a '/' is not looked up. False (out untouched) when none is found.
bool findProgramIn(const std::string& name, const std::string& exeDir, const std::string& searchPath,
                   std::string& out);
// The same beside our own executable, then on $PATH.
bool findSiblingProgram(const std::string& name, std::string& out);
// The path to start for `name`: the one findSiblingProgram finds, else `name`
// unchanged (a start then fails as it would have).
std::string siblingProgramPath(const std::string& name);

// "<dir>/../share/kestra" (without ".." in it) when that directory exists,
// else empty.
std::string installedDataDirFor(const std::string& exeDir);
// The same for our own executable.
std::string installedDataDir();

// The standard answers of a program: when `argv[1]` is "--help" the usage goes
// to standard output, when it is "--version" the line "<program> <version>";
// either way the result is true and the program ends with 0. False otherwise.
bool answerInfoOption(int argc, const char* const* argv, const char* program, const char* usage);

} // namespace plat
