#pragma once
// The editor's search: a text in the names of a diagram's blocks, parameters
// and outputs. Each hit is a line in the diagram's message pane linked to its
// element, and the element is marked as found; a sub-block searches its
// inside in the sub-block's own pane and leaves one summary line outside.
//
// GUI thread only.
#include <string>
#include <vector>

class CompileState;
class Diagram;

constexpr int SearchTextChars = 120;

// Shows and clears `d`'s pane, prints "Search for '<text>'", asks every
// element, prints "Total occurrence(s) found:  <n>" and redraws: the hit count.
int searchObjects(Diagram& d, const std::string& text);

// The find field's offer: the compile's variable names that begin with
// `prefix`, in the table's (ascending) order.
std::vector<std::string> algorithmNamesWithPrefix(const CompileState& cs, const std::string& prefix);
