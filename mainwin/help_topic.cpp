/*
 * Finds the first occurrence of a topic in a page's text, walks back to the nearest anchor marker
 * and builds the target from the page path and the anchor name. A separate helper chooses the
 * page's file; it does not read it.
 */
#include "mainwin/help_topic.h"

#include "platform/sys/raw_file.h"

namespace {

constexpr const char* helpMarkerPlain = "\"_Toc";
constexpr const char* helpMarkerHash = "\"#_Toc";
constexpr size_t helpAnchorMax = 20;

} // namespace

HelpTopicFound findHelpTopic(const std::string& text, const std::string& path, const std::string& topic) {
    HelpTopicFound found;
    if (text.empty()) return found;
    const size_t at = topic.empty() ? std::string::npos : text.find(topic);
    if (at == std::string::npos) {
        found = {HelpTopicMissing, path, "Not found: " + topic};
        return found;
    }
    size_t marker = std::string::npos;
    // The test comes before the decrement, so the walk covers at - 1 down to 0 without the
    // unsigned index wrapping.
    for (size_t p = at; p-- > 0;) {
        if (text.compare(p, 5, helpMarkerPlain) == 0 || text.compare(p, 6, helpMarkerHash) == 0) {
            marker = p;
            break;
        }
    }
    if (marker == std::string::npos) {
        found = {HelpHeadingMissing, path,
                 std::string("Not found: ") + helpMarkerPlain + " or " + helpMarkerHash};
        return found;
    }
    // Skips the opening quote but keeps a leading '#', which counts towards the 20 characters
    // allowed.
    const size_t anchorStart = marker + 1;
    const size_t close = text.find('"', anchorStart);
    if (close == std::string::npos || close - anchorStart > helpAnchorMax) {
        found = {HelpHeadingMissing, path, "Not found '\"' closing Toc"};
        return found;
    }
    const std::string anchor = text.substr(anchorStart, close - anchorStart);
    found.result = HelpShown;
    // Both "_Toc12" and "#_Toc12" on page "a.htm" give "a.htm#_Toc12".
    found.target = anchor[0] == '#' ? path + anchor : path + "#" + anchor;
    return found;
}

std::string helpFilePath(const std::string& name, const std::string& currentDir, const std::string& dataDir) {
    if (name.find('\\') != std::string::npos || name.find('/') != std::string::npos) return name;
    std::string local = currentDir + "/help/" + name;
    if (dataDir.empty() || plat::fileExists(local)) return local;
    return dataDir + "/help/" + name;
}
