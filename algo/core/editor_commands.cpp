// The editor's commands beside the compile.
#include "algo/core/editor_commands.h"

#include <algorithm>

#include "algo/core/blocks.h"
#include "algo/core/code_text_buf.h"
#include "algo/core/compiler.h"
#include "algo/core/diagram.h"

namespace {

// The compile state of the update in progress, null outside one. It reaches the elements this way
// because ReadParamsFromController takes no arguments.
CompileState* commandsUpdating = nullptr;

// Elements whose names the rename and the prefix search take.
bool commandsNamesTaken(const VOBJEL& e) {
    // Lines, sub-blocks and pin blocks are left out. A variable box takes part only when its kind
    // is KindAxis and it is not driven.
    if (e.isLine() || e.type == TypeGroup || e.type == TypeGroupIn || e.type == TypeGroupOut) return false;
    if (e.type == TypeVar || e.type == TypeAssign) {
        const auto& box = static_cast<const VVAR&>(e);
        // A valid live field decides the kind; the kind stored in the box counts only when there
        // is no owner or no valid slot.
        const bool axisKind =
            e.owner != nullptr && box.slot >= 0 && const_cast<Diagram*>(e.owner)->pool().valid(box.slot)
                ? const_cast<Diagram*>(e.owner)->pool().kind(box.slot) == static_cast<int>(KindAxis)
                : box.kind == KindAxis;
        return axisKind && box.driven == 0;
    }
    return true;
}

void commandsPrint(CompileState* cs, const Diagram* pane, const std::string& text, int column,
                   uint32_t colour, bool newLine) {
    if (cs != nullptr && cs->sink != nullptr && pane != nullptr)
        cs->sink->print(*pane, text, column, colour, PaneWhite, newLine);
}

} // namespace

CompileState* updatingState() {
    return commandsUpdating;
}

// Has the elements of one window, or just `only`, read their parameters from the controller.
// Sub-blocks call back into this function for their insides, so it must cope with being nested.
// Returns 0, -1 when the window is not in edit mode or the check compile fails, or the first
// element's error.
int updateInitValues(CompileState& cs, Diagram& window, VOBJEL* only) {
    if (window.editMode == 0) return -1;
    // Only a window without an owning sub-block is compiled; an inside works with the compile
    // state as the caller hands it over.
    if (window.owningGroup == nullptr) {
        const int rc = compile(cs, window, CompileCheck, true, only == nullptr, true);
        if (rc != 0) {
            if (cs.sink != nullptr) cs.sink->show(window);
            return -1;
        }
    }
    setQuiet(window, false);
    for (VariableRecord& r : cs.variableTable)
        r.cachedCount = 0;
    if (cs.sink != nullptr) cs.sink->clearLinks(window);
    cs.print(window, only != nullptr ? UpdateOneText : UpdateAllText, 0, PaneBlack);
    // A nested call must put back the outer state, not null, or the sub-blocks after it in the
    // outer window would find no update in progress and skip their insides.
    CompileState* outer = commandsUpdating;
    commandsUpdating = &cs;
    int result = 0;
    // Stops at the first error; elements before it have already been asked to read.
    for (size_t i = 0; i < window.size() && result == 0; ++i) {
        VOBJEL* e = window.at(i);
        if (only != nullptr && e != only) continue;
        result = e->ReadParamsFromController();
    }
    commandsUpdating = outer;
    if (result != 0) return result;
    // The whole inside of a sub-block is redrawn by its caller.
    if (window.owningGroup == nullptr || only != nullptr) window.diagramChanged(true, 0);
    if (cs.sink != nullptr) cs.sink->setLinkMarking(window, SelFound);
    return 0;
}

// Continues the update inside the sub-block. An error is returned unchanged, so the outer loop
// stops too and each enclosing sub-block adds its own line and error mark.
int VGROUP::ReadParamsFromController() {
    CompileState* cs = updatingState();
    // Outside an update there is no state to work with, and the call counts as a success.
    if (cs == nullptr) return 0;
    const int rc = updateInitValues(*cs, *inside_, nullptr);
    if (rc == 0) return 0;
    if (owner != nullptr && cs->sink != nullptr) {
        cs->sink->print(*owner,
                        codeText(" Subblock %s:,  Error init inside ...", std::string(labelText()).c_str()),
                        0, PaneRed, 0xFFFFE6, true);
        cs->sink->link(*owner, this, nullptr, nullptr);
        cs->sink->show(*owner);
    }
    SetSelectState(SelError);
    return rc;
}

void listParamsOutputs(CompileState& cs, Diagram& window) {
    if (cs.sink != nullptr) {
        cs.sink->show(window);
        cs.sink->clear(window);
        cs.sink->setLinkMarking(window, SelFound);
    }
    sortExecutionOrder(window);
    // `order` holds element indices, filled by the sort just above, so the list follows execution
    // order and not the order of the element vector.
    for (int index : compileData(window).order) {
        VOBJEL* e = window.at(static_cast<size_t>(index));
        const bool grey = e->type == TypeGroup || e->type == TypeGroupIn || e->type == TypeGroupOut ||
                          (e->type == TypeVar && static_cast<VVAR*>(e)->driven != 0);
        const uint32_t typeColour = grey ? ListGreyColour : ListTypeColour;
        commandsPrint(&cs, &window, blockDisplayName(e->type), 0, typeColour, true);
        if (cs.sink != nullptr) cs.sink->link(window, e, nullptr, nullptr);
        bool first = true;
        // The first non-empty name goes on the line of the block type, which is already linked;
        // each later name starts a new line and needs its own link. Three names therefore take
        // three lines.
        auto name = [&](std::string_view text, uint32_t colour) {
            if (text.empty()) return;
            commandsPrint(&cs, &window, std::string(text), ListNameColumn, colour, !first);
            if (!first && cs.sink != nullptr) cs.sink->link(window, e, nullptr, nullptr);
            first = false;
        };
        for (int k = 0; k < std::min(e->paramCount, MaxParams); ++k)
            name(e->paramName(k), ListParamColour);
        for (int j = 0; j < std::min(e->outputCount, MaxOutputs); ++j)
            name(e->outputName(j), typeColour);
    }
}

// Replaces the first occurrence only: abab with ab renamed to c becomes cab. Returns 1 when the
// text really changed, else 0; an empty name is neither printed nor changed.
int renameText(CompileState* cs, const Diagram* pane, std::string& name, const std::string& from,
               const std::string& to, size_t maxLength, bool print) {
    if (name.empty()) return 0;
    if (print) commandsPrint(cs, pane, name, 0, ListTypeColour, true);
    // find would match an empty text at position 0 and so insert `to` in front; an empty `from` is
    // treated as not found.
    const size_t at = from.empty() ? std::string::npos : name.find(from);
    int changed = 0;
    if (at != std::string::npos) {
        std::string renamed = name.substr(0, at) + to + name.substr(at + from.size());
        if (renamed.size() > maxLength) renamed.resize(maxLength);
        // Compared after the cut to maxLength, so a replacement lost entirely in the cut does not
        // count as a change.
        changed = renamed != name ? 1 : 0;
        name = renamed;
    }
    if (print)
        commandsPrint(cs, pane, "--> " + name, ListNameColumn,
                      changed != 0 ? ListChangedColour : ListTypeColour, false);
    return changed;
}

int renameInNames(CompileState& cs, Diagram& window, const std::string& from, const std::string& to) {
    if (from.empty() || from == to) return 0;
    if (cs.sink != nullptr) {
        cs.sink->show(window);
        cs.sink->clear(window);
    }
    // Counts changed texts, not elements: a block with a new label and two new parameter names
    // adds 3.
    int changed = 0;
    for (auto& owned : window.elements) {
        VOBJEL& e = *owned;
        if (!commandsNamesTaken(e)) continue;
        std::string label(e.labelText());
        // Labels are renamed without being printed; parameter and output names are listed even
        // when they stay the same.
        if (renameText(&cs, &window, label, from, to, LabelBytes - 1, false) != 0) {
            e.setLabel(label);
            ++changed;
        }
        for (int k = 0; k < std::min(e.paramCount, MaxParams); ++k) {
            std::string n(e.paramName(k));
            if (renameText(&cs, &window, n, from, to, NameBytes - 1, true) == 0) continue;
            e.setParamName(k, n);
            ++changed;
        }
        for (int j = 0; j < std::min(e.outputCount, MaxOutputs); ++j) {
            std::string n(e.outputName(j));
            if (renameText(&cs, &window, n, from, to, NameBytes - 1, true) == 0) continue;
            e.setOutputName(j, n);
            ++changed;
        }
        if (e.type == TypeVar || e.type == TypeAssign) {
            auto& box = static_cast<VVAR&>(e);
            // The live field holds the name as well, so it is given the new one before the box
            // syncs from its controls.
            if (window.pool().valid(box.slot)) window.pool().setName(box.slot, box.outputName(0));
            box.SyncFromControls();
        }
    }
    if (changed == 0) return 0;
    // Property windows that exist are reloaded to show the new names, and only when something
    // changed. Variable boxes are passed over, having been synced in the loop above.
    for (auto& owned : window.elements)
        if (!owned->isLine() && owned->type != TypeVar && owned->type != TypeAssign &&
            owned->propertyWindow())
            owned->propertyWindow()->reload();
    return changed;
}

// Finds the longest beginning shared by the parameter and output names; labels are not considered.
std::string commonNamePrefix(Diagram& window) {
    std::string text;
    // Tells "no name seen yet" from a prefix that has shrunk to nothing; without it the next name
    // would start the search afresh.
    bool any = false;
    auto take = [&](std::string_view name) {
        if (name.empty()) return; // a pin or parameter without a name
        if (!any) {
            text = std::string(name);
            any = true;
            return;
        }
        size_t n = 0;
        while (n < text.size() && n < name.size() && text[n] == name[n])
            ++n;
        // The prefix can only shrink: axis1_pos, then axis1_vel leaves axis1_, then axis2 leaves
        // axis.
        text.resize(n);
    };
    for (auto& owned : window.elements) {
        VOBJEL& e = *owned;
        if (!commandsNamesTaken(e)) continue;
        for (int k = 0; k < std::min(e.paramCount, MaxParams); ++k)
            take(e.paramName(k));
        for (int j = 0; j < std::min(e.outputCount, MaxOutputs); ++j)
            take(e.outputName(j));
    }
    return text;
}
