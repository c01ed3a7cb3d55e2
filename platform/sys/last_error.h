#pragma once
// The calling thread's last error, kept the way the system's error boxes expect:
// a failing platform call stores its errno (or one of our own codes below) and
// `showOsError` later turns it into the operating system's text.
#include <string>

namespace plat {

// Our own codes live above every errno value so that both fit in one number.
enum : int {
    ErrNoSettingsFile = 20001,  // the settings store could not be read or written
    ErrSymlinkRefused = 20002,  // a file to be written is a symbolic link
    ErrFileTooLarge = 20003,    // a file is larger than its format allows
    ErrNotRegularFile = 20004,  // a name to be read is a pipe, device or socket, not a file
    ErrDanglingSymlink = 20005, // a file to be written is a symbolic link to nothing
};

void setLastError(int code);
int lastError();

// The system's text for `code` without a line end; false (and `out` untouched)
// when the system has no text for it.
bool osErrorText(int code, std::string& out);

// Why a file was not read, to follow a message that names it: ": " and the
// system's text for `code`; empty for 0 and for a missing file (the message
// says enough by itself) or when the system has no text.
std::string whyNotRead(int code);

} // namespace plat
