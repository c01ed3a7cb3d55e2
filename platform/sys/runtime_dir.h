#pragma once
// The per-user directory that holds the programs' message sockets and channel
// lock files: $XDG_RUNTIME_DIR/kestra/ when that variable names an absolute
// directory, else /tmp/kestra-<uid>/. It is created with mode 0700 and used only
// when it is a real directory (not a link) owned by this user with mode 0700, so
// that no other user can reach, replace or pre-create what lies in it.
#include <string>

namespace plat {

// Fills `out` with the directory path without a trailing slash; false (last
// error set, reason logged) when it cannot be made or fails the checks.
bool userRuntimeDirectory(std::string& out);

// True for a name that is safe as one file name in that directory: not empty,
// at most 64 characters, only letters, digits, '-', '_' and '.', not "." or "..".
bool isPlainName(const std::string& name);

} // namespace plat
