#pragma once
// Finding a topic in a help page: the topic text (a block type, a window
// name) is looked up in the page's HTML source, and the page is shown at the
// table-of-contents anchor (a name starting with "_Toc") that precedes it.
#include <string>

enum HelpTopicResult { HelpNoText = -1, HelpShown = 0, HelpTopicMissing = 1, HelpHeadingMissing = 2 };

struct HelpTopicFound {
    int result = HelpNoText;
    std::string target; // what to navigate to ("" for no navigation)
    std::string pane;   // the status text ("" clears it)
};

// `path` is the page the text was read from.
HelpTopicFound findHelpTopic(const std::string& text, const std::string& path, const std::string& topic);
// The file of a help page name: a name with a directory part is the path;
// otherwise the page in "help" under `currentDir`.
std::string helpFilePath(const std::string& name, const std::string& currentDir);
