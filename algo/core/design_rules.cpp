// The checks before code is written: every input wired, every name valid and
// unique where it must be, every variable used with one data type. Errors go
// through one reporter that prints, links and marks.
#include <cctype>

#include "algo/core/blocks.h"
#include "algo/core/code_text_buf.h"
#include "algo/core/compile_state.h"
#include "algo/core/diagram.h"
#include "algo/core/line_c.h"
#include "platform/sys/user_prompt.h"

namespace {

// Checks a diagram before code is written and reports what it finds in the window's message pane.
// checkVariables enters the names of a window and its groups into the shared variable table,
// sorted by name, and checkTypes then looks every pin's name up there and keeps the first type
// seen in a type table with the same indices. The variable table therefore has to be complete
// before checkTypes runs, because a later insertion would shift the indices. Each check calls
// itself for the diagram inside a group, and errors in there count as a single error of the group
// in the outer window.
constexpr int rulesMessageColumn = 23;

bool rulesIsPin(const VOBJEL* e) {
    return e->type == TypeGroupIn || e->type == TypeGroupOut;
}

bool rulesIsBox(const VOBJEL* e) {
    return e->type == TypeVar || e->type == TypeAssign;
}

VGROUP* rulesGroup(VOBJEL* e) {
    return e->type == TypeGroup ? static_cast<VGROUP*>(e) : nullptr;
}

// The reporter marks elements as selected by an error, so the diagram is flagged as having a
// selection. For a diagram inside a group, that group's property window is closed as well.
void rulesCloseOwnerProperties(Diagram& d) {
    d.hasSelection = true;
    if (d.owningGroup != nullptr) d.owningGroup->CloseProperties();
}

// Turns the window and index stored in a table record back into an element. A record without a
// window, or with an index of -1 or past the end, gives null, which the reporter accepts as "no
// second element".
VOBJEL* rulesElementAt(Diagram* d, int index) {
    if (d == nullptr || index < 0 || static_cast<size_t>(index) >= d->size()) return nullptr;
    return d->at(static_cast<size_t>(index));
}

} // namespace

// Codes without a case, among them CompileErrorText, return the text unchanged, so callers can
// pass a finished sentence. Codes 3 and 19 show the limit in place of the text.
std::string compileErrorMessage(int code, const std::string& text) {
    const char* s = text.c_str();
    switch (code) {
    case 2:
        return codeText("Output variable '%s' define in more then once", s);
    case 3:
        return codeText("Too mach variables, limit is %ld", static_cast<long>(MaxAlgVariables));
    case 4:
        return codeText("Invalid variable name '%s'", s);
    case 5:
        return codeText("Variable '%s' define more then once", s);
    case 6:
        return codeText("Input variable (%s) is not Integer", s);
    case 7:
        return codeText("Input variable (%s) is not 32/40 bit Float", s);
    case 8:
        return codeText("Output variable (%s) is not Integer", s);
    case 9:
        return codeText("Output variable (%s) is not Float", s);
    case 10:
        return codeText("Not allowed name '%s', it is a KSL variable", s);
    case 11:
        return codeText("Not allowed '%s', it is a 64 bit type", s);
    case 12:
        return codeText("Not alowed '%s' define in more then one object as parameter/output", s);
    case 13:
        return codeText("Variable '%s' should not define here", s);
    case 14:
        return codeText("Parameter  (%s) is not Integer", s);
    case 15:
        return codeText("Parameter  (%s) is not Float", s);
    case 16:
        return codeText("'%s' type conflict with other object", s);
    case 17:
        return "Not alowed mix of system and kestra variable here";
    case 18:
        return "Error inside subblock...";
    case 19:
        return codeText("Header file size exed, limit is %ld", static_cast<long>(CodeTextCapacity));
    case 30:
        return "Memory alocation fail";
    case 103:
        return "! vordex fail";
    case 200:
        return codeText("! Fail run '%s'", s);
    default:
        return text;
    }
}

void reportCompileError(CompileState& cs, Diagram& window, VOBJEL* element, int code, const std::string& text,
                        VOBJEL* second, Diagram* secondWindow) {
    // A quiet window gets neither a message nor an error mark; callers still count the error, so
    // the result of a check does not depend on this.
    if (isQuiet(window)) return;
    const std::string message = compileErrorMessage(code, text);
    if (cs.sink != nullptr) {
        if (element != nullptr) {
            cs.sink->print(window, codeText("ERROR! %s: ", blockDisplayName(element->type).c_str()), 0,
                           PaneRed, PaneWhite, true);
            // Continues the line begun above at a fixed column, so the messages line up behind
            // block names of different length.
            cs.sink->print(window, message, rulesMessageColumn, PaneRed, PaneWhite, false);
        } else {
            cs.sink->print(window, message, 0, PaneRed, PaneWhite, true);
        }
        // Links the pane's current line, so it has to follow the printing. The marking below is
        // done even without a sink.
        cs.sink->link(window, element, second, secondWindow);
    }
    if (secondWindow != nullptr) rulesCloseOwnerProperties(*secondWindow);
    if (element != nullptr) element->SetSelectState(SelError);
    if (second != nullptr) second->SetSelectState(SelError);
    rulesCloseOwnerProperties(window);
}

// Returns the number of errors at this level, not the number of open inputs. A group with three
// errors inside and an open input of its own adds 2: one for its content, one for itself.
int checkConnections(CompileState& cs, Diagram& window) {
    cs.print(window, "    Connection check", 0, PaneBlack);
    int count = 0;
    for (size_t i = 0; i < window.size(); ++i) {
        VOBJEL* e = window.at(i);
        // A variable box may stand with its input open.
        if (e->type == TypeVar) continue;
        if (VGROUP* g = rulesGroup(e); g != nullptr && checkConnections(cs, g->inside()) != 0) {
            ++count;
            reportCompileError(cs, window, e, CompileErrorText, "Error connecten inside subblock");
        }
        for (int k = 0; k < std::min(e->inputCount, MaxInputs); ++k) {
            if (e->inputs[static_cast<size_t>(k)].link != nullptr) continue;
            reportCompileError(cs, window, e, CompileErrorText, "Not all Input connected");
            ++count;
            // One message per block is enough, however many of its inputs are open.
            break;
        }
    }
    if (count == 0) cs.passMark(window);
    return count;
}

// Enters one use of a name into the variable table, or merges it into the existing record. Returns
// 1 after reporting an error, else 0. The record remembers the element that later conflicts are
// linked to.
int addVariable(CompileState& cs, Diagram& window, int element, const std::string& name, int output,
                uint8_t exclusiveByte, int typeCode, int64_t valueCount, uint8_t block40) {
    VOBJEL* e = rulesElementAt(&window, element);
    // A driven variable box is exempt from the rule that a name starts with a letter.
    const bool drivenBox = e != nullptr && e->type == TypeVar && static_cast<VVAR*>(e)->driven != 0;
    if ((name.empty() || std::isalpha(static_cast<unsigned char>(name[0])) == 0) && !drivenBox) {
        reportCompileError(cs, window, e, 4, name);
        return 1;
    }
    if (name == cs.keyVariable) {
        reportCompileError(cs, window, e, 13, name);
        return 1;
    }
    const int r = cs.findVariable(name);
    if (r < 0) {
        if (static_cast<int>(cs.variableTable.size()) >= MaxAlgVariables) {
            reportCompileError(cs, window, e, 3, name);
            return 1;
        }
        VariableRecord rec;
        rec.name = name;
        rec.element = element;
        rec.window = &window;
        rec.output = output;
        rec.exclusive = exclusiveByte & 3;
        rec.typeCode = typeCode;
        rec.block40 = block40;
        rec.valueCount = valueCount;
        // findVariable gives the complement of the insertion point for a miss: -4 means the name
        // belongs at index 3. Inserting there keeps the table sorted for the next lookup, but
        // moves the later records, so no index or reference may be held across this call.
        cs.variableTable.insert(cs.variableTable.begin() + ~r, rec);
        return 0;
    }
    VariableRecord& rec = cs.variableTable[static_cast<size_t>(r)];
    // One use in the 40-bit block is enough to set the flag; later uses with 0 do not clear it.
    if (block40 == 1) rec.block40 = 1;
    const bool byBlock = typeCode != TypeVar;
    // Only one block may write a name, but variable boxes do not count as writers. If a box
    // registers "x" first, the first block with output "x" takes the record over, and a second
    // such block is error 2, linked to the first.
    if (output != 0 && byBlock) {
        if (rec.output != 0 && rec.typeCode != TypeVar) {
            reportCompileError(cs, window, e, 2, name, rulesElementAt(rec.window, rec.element), rec.window);
            return 1;
        }
        rec.output = 1;
        rec.element = element;
        rec.window = &window;
        rec.typeCode = typeCode;
    }
    // The low two bits of the layout mark an exclusive use. A name may have one such use in the
    // whole program; a second one is refused, while uses with both bits clear are not limited.
    if ((exclusiveByte & 3) != 0) {
        if (rec.exclusive != 0) {
            reportCompileError(cs, window, e, 12, name, rulesElementAt(rec.window, rec.element), rec.window);
            return 1;
        }
        rec.exclusive = exclusiveByte & 3;
    }
    // The largest count asked for by any user wins, so the variable has room for all of them.
    rec.valueCount = std::max(rec.valueCount, valueCount);
    return 0;
}

int checkControllerName(CompileState& cs, Diagram& window, VOBJEL* element, const std::string& name,
                        int32_t address, int typeCode, int sizeCode) {
    // A name the controller does not know cannot clash with one of its variables.
    if (address == UnsetBase) return 0;
    // The sign is tested first because a negative code means a miss, and -1, for example, has bit
    // 0x80 set too.
    if (sizeCode >= 0 && (sizeCode & 0x80) != 0) {
        reportCompileError(cs, window, element, 10, name);
        return 1;
    }
    if (typeCode == 8 || typeCode == 9) {
        reportCompileError(cs, window, element, 11, name);
        return 1;
    }
    return 0;
}

namespace {

// A float pin against an integer name (floatCode) or an integer pin against a float name (intCode).
int rulesTypeMismatch(CompileState& cs, Diagram& window, VOBJEL* e, const std::string& name, bool floatPin,
                      int otherType, int floatCode, int intCode) {
    // Anything other than DataFloat counts as an integer here.
    if (floatPin && otherType != DataFloat) {
        reportCompileError(cs, window, e, floatCode, name);
        return 1;
    }
    if (!floatPin && otherType == DataFloat) {
        reportCompileError(cs, window, e, intCode, name);
        return 1;
    }
    return 0;
}

int rulesAddOutputs(CompileState& cs, Diagram& window, VOBJEL* e, int index,
                    std::vector<std::string>& names) {
    for (int k = 0; k < std::min(e->outputCount, MaxOutputs); ++k) {
        const std::string name = e->GetOutputName(k);
        // The name is listed before it is registered, so the duplicate check also sees the one
        // that addVariable refuses.
        names.push_back(name);
        if (addVariable(cs, window, index, name, 1, e->row().varLayout, e->type, 1, e->OutputSegment(k)) != 0)
            return 1;
    }
    return 0;
}

int rulesAddParams(CompileState& cs, Diagram& window, VOBJEL* e, int index, std::vector<std::string>& names) {
    int count = 0;
    for (int k = 0; k < std::min(e->paramCount, MaxParams); ++k) {
        const std::string name = e->GetParamName(k);
        names.push_back(name);
        ControllerLookup v;
        // The lookup stands first in the condition so that it runs even for blocks that do not
        // check parameter types; checkControllerName below needs its result.
        if (IsControllerVariable(cs, name, &v) && e->ChecksParamTypes() == 1)
            count += rulesTypeMismatch(cs, window, e, name, e->ParamType(k) == DataFloat, v.type, 15, 14);
        count += checkControllerName(cs, window, e, name, v.address, v.type, v.result);
        // A refused name ends the block's parameters, whereas the type and controller errors above
        // are only counted and the loop goes on.
        if (addVariable(cs, window, index, name, 0, e->row().varLayout, e->type, e->ParamValueCount(k),
                        e->ParamSegment(k)) != 0)
            return count + 1;
    }
    return count;
}

// One name used twice by the same block.
int rulesDuplicateName(CompileState& cs, Diagram& window, VOBJEL* e, const std::vector<std::string>& names) {
    // The list holds outputs and parameters together, so this also catches a name that is both in
    // one block, which addVariable accepts for a layout that is not exclusive. A block with the
    // same output name twice gets two errors, 2 from addVariable and 5 from here.
    for (size_t a = 0; a < names.size(); ++a) {
        if (std::find(names.begin() + static_cast<long>(a) + 1, names.end(), names[a]) == names.end())
            continue;
        reportCompileError(cs, window, e, 5, names[a]);
        return 1;
    }
    return 0;
}

// Stops at the first block with an error.
int rulesRegisterVariables(CompileState& cs, Diagram& window) {
    int count = 0;
    for (size_t i = 0; i < window.size() && count == 0; ++i) {
        VOBJEL* e = window.at(i);
        // Groups are passed over because rulesCheckGroups later registers the names inside them.
        if (e->isLine() || e->type == TypeGroup || rulesIsPin(e)) continue;
        // The position in the window is what the record stores, so the element list must keep its
        // order until the checks are done.
        const int index = static_cast<int>(i);
        std::vector<std::string> names;
        count += rulesAddOutputs(cs, window, e, index, names);
        count += rulesAddParams(cs, window, e, index, names);
        count += rulesDuplicateName(cs, window, e, names);
    }
    return count;
}

int rulesCheckOutputTypes(CompileState& cs, Diagram& window) {
    int count = 0;
    for (size_t i = 0; i < window.size(); ++i) {
        VOBJEL* e = window.at(i);
        if (e->isLine() || rulesIsPin(e)) continue;
        for (int k = 0; k < std::min(e->outputCount, MaxOutputs); ++k) {
            const std::string name = e->GetOutputName(k);
            ControllerLookup v;
            // Only a block's pin against a controller variable that is not a state has its type
            // compared. Variable boxes, states and other names take the else branch, which looks
            // the name up just for checkControllerName.
            if (e->type != TypeVar && IsControllerVariable(cs, name, &v) && !v.state())
                count += rulesTypeMismatch(cs, window, e, name, e->OutputType(k) == DataFloat, v.type, 9, 8);
            else
                v = lookupController(cs, name);
            count += checkControllerName(cs, window, e, name, v.address, v.type, v.result);
        }
    }
    return count;
}

int rulesCheckInputTypes(CompileState& cs, Diagram& window) {
    int count = 0;
    for (size_t i = 0; i < window.size(); ++i) {
        VOBJEL* e = window.at(i);
        if (e->row().inputTypeCheck == 0) continue;
        for (int k = 0; k < std::min(e->inputCount, MaxInputs); ++k) {
            std::string name;
            uint8_t type = 0;
            // An input that resolves to no name has no type to compare; open inputs are reported
            // by the connection check.
            if (ResolveInputName(e, k, name, &type) == 0) continue;
            count += rulesTypeMismatch(cs, window, e, name, e->InputType(k) == DataFloat, type, 7, 6);
        }
    }
    return count;
}

// Runs a check inside every group of the window; a group with errors is marked as a whole.
int rulesCheckGroups(CompileState& cs, Diagram& window, int (*check)(CompileState&, Diagram&)) {
    int count = 0;
    for (size_t i = 0; i < window.size(); ++i) {
        VGROUP* g = rulesGroup(window.at(i));
        // The check passed in recurses through deeper groups itself, so only direct groups are
        // visited here. Two groups with 3 and 1 errors inside add 2, not 4.
        if (g == nullptr || check(cs, g->inside()) == 0) continue;
        reportCompileError(cs, window, g, 18, "");
        ++count;
    }
    return count;
}

// Every user of a name against the first one: 0, 1 for a conflict, -1 for a name not registered.
int rulesUseType(CompileState& cs, Diagram& window, VOBJEL* e, int index, const std::string& name,
                 uint8_t type, const char* missing) {
    // The index found in the variable table is used directly in the type table, which checkTypes
    // has sized to match.
    const int r = cs.findVariable(name);
    if (r < 0) {
        plat::userPrompt().messageBox(codeText(missing, name.c_str()), "Fatal error",
                                      plat::MbIconError | plat::MbTopmost);
        cs.typeTable.clear();
        return -1;
    }
    TypeEntry& t = cs.typeTable[static_cast<size_t>(r)];
    // Type 0 marks an entry nobody has used yet. The first user sets the type, and its element and
    // window are kept so that a later conflict can be linked to both places.
    if (t.type == 0) {
        t.type = type;
        t.element = static_cast<int16_t>(index);
        t.window = &window;
        return 0;
    }
    if (t.type == type) return 0;
    reportCompileError(cs, window, e, 16, name, rulesElementAt(t.window, t.element), t.window);
    return 1;
}

// False when a name is missing from the variable table (the check stops there).
bool rulesCheckPinTypes(CompileState& cs, Diagram& window, int& count) {
    for (size_t i = 0; i < window.size(); ++i) {
        VOBJEL* e = window.at(i);
        // Variable and assign boxes do not take part, so they neither set a name's type nor
        // conflict with it.
        if (rulesIsBox(e) || e->isLine() || e->type == TypeGroup || rulesIsPin(e)) continue;
        const int index = static_cast<int>(i);
        for (int k = 0; k < std::min(e->outputCount, MaxOutputs); ++k) {
            const int rc = rulesUseType(cs, window, e, index, e->GetOutputName(k), e->OutputType(k),
                                        "Not found variable %s while test out type conflicts");
            // Has to leave at once: the type table has just been cleared, and the next name found
            // would index into an empty table.
            if (rc < 0) return false;
            count += rc;
        }
        for (int k = 0; k < std::min(e->paramCount, MaxParams); ++k) {
            const int rc = rulesUseType(cs, window, e, index, e->GetParamName(k), e->ParamType(k),
                                        "Not found variable %s while test par type conflicts");
            if (rc < 0) return false;
            count += rc;
        }
    }
    return true;
}

// A block with an exclusive layout may not mix controller and algorithm variables.
int rulesCheckMixedLayouts(CompileState& cs, Diagram& window) {
    int count = 0;
    for (size_t i = 0; i < window.size(); ++i) {
        VOBJEL* e = window.at(i);
        const uint8_t layout = e->row().varLayout;
        // Only layouts with one of the low two bits set are restricted.
        if (rulesIsBox(e) || e->isLine() || (layout & 3) == 0) continue;
        int controller = 0, algorithm = 0;
        auto classify = [&](const std::string& name) {
            (IsControllerVariable(cs, name) ? controller : algorithm) += 1;
        };
        for (int k = 0; k < std::min(e->paramCount, MaxParams); ++k)
            classify(e->GetParamName(k));
        // Outputs are classified only when the whole layout byte is 1; other exclusive layouts are
        // judged by their parameters alone.
        if (layout == 1)
            for (int k = 0; k < std::min(e->outputCount, MaxOutputs); ++k)
                classify(e->GetOutputName(k));
        // Three controller names and one algorithm name are an error; any number of a single sort
        // passes.
        if (controller != 0 && algorithm != 0) {
            reportCompileError(cs, window, e, 17, "");
            ++count;
        }
    }
    return count;
}

} // namespace

int checkVariables(CompileState& cs, Diagram& window) {
    cs.print(window, "    variables list check", 0, PaneBlack);
    // The window's own names go in before those of its groups, all into the same table, so a name
    // used inside and outside a group shares one record. The checks below run even after a
    // registration error, to report as much as possible in one pass.
    int count = rulesRegisterVariables(cs, window);
    count += rulesCheckOutputTypes(cs, window);
    count += rulesCheckInputTypes(cs, window);
    count += rulesCheckGroups(cs, window, checkVariables);
    return count;
}

int checkTypes(CompileState& cs, Diagram& window) {
    int count = 0;
    // Only grows the table and keeps what is in it, so the call for a group compares its pins with
    // the types set by the outer window. A new run has to start with an emptied table, or the
    // types of the previous one would still count.
    if (cs.typeTable.size() < cs.variableTable.size()) cs.typeTable.resize(cs.variableTable.size());
    // After a missing name the layout and group checks are skipped, and the failure counts as one
    // more error.
    if (!rulesCheckPinTypes(cs, window, count)) return count + 1;
    count += rulesCheckMixedLayouts(cs, window);
    count += rulesCheckGroups(cs, window, checkTypes);
    if (count == 0)
        cs.passMark(window);
    else if (window.owningGroup != nullptr)
        cs.print(window, codeText("%ld errors", static_cast<long>(count)), 0, PaneRed);
    return count;
}
