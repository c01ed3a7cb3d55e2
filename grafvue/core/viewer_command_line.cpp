/*
 * Sorts the argument text into a caller id, a view count or a path. The id is searched for
 * anywhere in the text, and finding it rules out a path but not a leading view count.
 */
#include "grafvue/core/viewer_command_line.h"

#include <cctype>

ViewerCommandLine parseViewerCommandLine(const std::string& text) {
    ViewerCommandLine cl;
    static const std::string processKey = "Process_id=";
    const size_t at = text.find(processKey);
    if (at != std::string::npos) {
        uint64_t id = 0;
        for (size_t i = at + processKey.size();
             i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            id = id * 10 + static_cast<uint64_t>(text[i] - '0');
            // Stopping here keeps the 64-bit sum from wrapping; 4294967296 ends the loop and
            // yields 0, meaning no caller.
            if (id > 0xFFFFFFFFu) break;
        }
        cl.callerThread = id > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(id);
    }
    if (!text.empty() && text[0] == '*') {
        if (text.size() > 1 && text[1] >= '1' && text[1] <= '8') cl.viewCount = text[1] - '0';
    } else if (at == std::string::npos && !text.empty()) {
        std::string path = text[0] == '"' ? text.substr(1) : text;
        // Cuts at the last quote, dropping what follows; unquoted text keeps its spaces.
        const size_t quote = path.rfind('"');
        if (quote != std::string::npos) path.resize(quote);
        cl.bundlePath = path;
    }
    return cl;
}
