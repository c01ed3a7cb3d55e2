#pragma once
// Finding a topic in a help page: the topic text (a block type, a window
// name) is looked up in the page's HTML source, and the page is shown at the
// table-of-contents anchor (a name starting with "_Toc") that precedes it.
#include <array>
#include <string>

// The pages the program opens and the fixed topics it looks up in the main
// page (a block type's topic is its display name, taken from the block table).
constexpr const char* HelpMainPage = "kestra.htm";
constexpr const char* HelpCommutationPage = "dcbltune.htm";
constexpr const char* HelpTopicVariableList = "Variable list table";
constexpr const char* HelpTopicBiquad = "Biquad filter";
// F1 in the plot viewer and in the compiler's window.
constexpr const char* HelpViewerPage = "grafvue.htm";
constexpr const char* HelpCompilerPage = "kslc.htm";
// F1 in the program loaders, the scope and its recording windows, the
// algorithm editor and the message window (its command line).
constexpr const char* HelpLoadersPage = "loaders.htm";
constexpr const char* HelpScopePage = "scope.htm";
constexpr const char* HelpEditorPage = "editor.htm";
constexpr const char* HelpCommandLinePage = "commandline.htm";
constexpr std::array<const char*, 8> HelpPages{HelpMainPage,     HelpCommutationPage, HelpViewerPage,
                                               HelpCompilerPage, HelpLoadersPage,     HelpScopePage,
                                               HelpEditorPage,   HelpCommandLinePage};
constexpr std::array<const char*, 2> HelpMainPageTopics{HelpTopicVariableList, HelpTopicBiquad};

enum HelpTopicResult { HelpNoText = -1, HelpShown = 0, HelpTopicMissing = 1, HelpHeadingMissing = 2 };

struct HelpTopicFound {
    int result = HelpNoText;
    std::string target; // what to navigate to ("" for no navigation)
    std::string pane;   // the status text ("" clears it)
};

// `path` is the page the text was read from.
HelpTopicFound findHelpTopic(const std::string& text, const std::string& path, const std::string& topic);
// The file of a help page name: a name with a directory part is the path;
// otherwise the page in "help" under `currentDir` when it is there, else the
// one in "help" under the program's data directory `dataDir` (also when
// neither exists, so that a failure names where the pages belong; with no
// `dataDir` the current directory's).
std::string helpFilePath(const std::string& name, const std::string& currentDir,
                         const std::string& dataDir = "");
