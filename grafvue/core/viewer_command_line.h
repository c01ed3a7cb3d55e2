#pragma once
// The viewer's command line: the caller's GUI thread ("Process_id=<n>"), a
// view count ("*1" to "*8") or a graph bundle to open.
#include <cstdint>
#include <string>

struct ViewerCommandLine {
    uint32_t callerThread = 0; // 0: no caller
    int viewCount = -1;        // -1: not given
    std::string bundlePath;    // empty: none
};

// `text` is the whole argument text after the program name.
ViewerCommandLine parseViewerCommandLine(const std::string& text);
