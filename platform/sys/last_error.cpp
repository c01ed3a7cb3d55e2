/*
 * Keeps one error number per thread and turns such numbers into text on request. The program's own
 * codes are matched first and get fixed sentences; other numbers go to strerror_r. whyNotRead
 * builds on osErrorText and yields a suffix ready to append to a message.
 */
#include "platform/sys/last_error.h"

#include <cerrno>
#include <cstring>

namespace plat {

namespace {
thread_local int threadLastError = 0;
}

void setLastError(int code) {
    threadLastError = code;
}
int lastError() {
    return threadLastError;
}

bool osErrorText(int code, std::string& out) {
    if (code == ErrNoSettingsFile) {
        out = "The settings file cannot be read or written.";
        return true;
    }
    if (code == ErrSymlinkRefused) {
        out = "The file is a symbolic link; it is not written through.";
        return true;
    }
    if (code == ErrFileTooLarge) {
        out = "The file is larger than its format allows; it is not read.";
        return true;
    }
    if (code == ErrNotRegularFile) {
        out = "The name is not a regular file (a pipe, device or socket); it is not read.";
        return true;
    }
    if (code == ErrDanglingSymlink) {
        out = "The file is a symbolic link to a file that does not exist; it is not written.";
        return true;
    }
    // The own codes have returned by now, and Linux errno values stay below 4096, so 20006, for
    // instance, gets no text.
    if (code < 0 || code >= 4096) return false;
    char buf[256];
    // GNU strerror_r returns a pointer that may or may not be `buf`.
    const char* text = strerror_r(code, buf, sizeof buf);
    // glibc words a number it does not know as "Unknown error N", which counts as having no text.
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0) return false;
    out = text;
    return true;
}

std::string whyNotRead(int code) {
    std::string text;
    if (code == 0 || code == ENOENT || !osErrorText(code, text)) return {};
    return ": " + text;
}

} // namespace plat
