/*
 * Runs the text search by letting each element of a diagram report and count its own hits, and
 * lists variable names for completion. The search also works without a message pane; the listing
 * needs the variable table sorted by name.
 */
#include "algo/core/diagram_search.h"

#include <algorithm>
#include <cstdio>

#include "algo/core/compile_state.h"
#include "algo/core/diagram.h"
#include "algo/core/vobjel.h"

int searchObjects(Diagram& d, const std::string& text) {
    MessagePane* pane = d.services.pane;
    if (pane != nullptr) {
        pane->show();
        pane->setLinkMarking(SelFound);
        pane->clear();
        pane->print("Search for '" + text + "'", PaneBlack, nullptr);
    }
    int hits = 0;
    for (size_t i = 0; i < d.size(); ++i)
        hits += d.at(i)->FindText(text);
    if (pane != nullptr) {
        char total[80];
        std::snprintf(total, sizeof total, "Total occurrence(s) found:  %ld", static_cast<long>(hits));
        pane->print(total, PaneBlack, nullptr);
        pane->redrawDiagram();
    }
    return hits;
}

std::vector<std::string> algorithmNamesWithPrefix(const CompileState& cs, const std::string& prefix) {
    std::vector<std::string> names;
    const auto& table = cs.variableTable;
    // Names with a common prefix are neighbours in a sorted table: among a1, b1, b2, c1 the prefix
    // b starts at b1 and stops at c1.
    auto it = std::lower_bound(table.begin(), table.end(), prefix,
                               [](const VariableRecord& r, const std::string& p) { return r.name < p; });
    for (; it != table.end() && it->name.rfind(prefix, 0) == 0; ++it)
        names.push_back(it->name);
    return names;
}
