#pragma once
// The editor's commands beside the compile: reading the parameters' values
// back from the controller into the diagram ("Update init value"), listing
// every block with its parameter and output names, renaming a text inside all
// names of a window, and the common beginning of those names.
//
// GUI thread only.
#include <string>

#include "algo/core/compile_state.h"

class Diagram;
class VOBJEL;

constexpr const char* UpdateOneText = "---- Update init values for one object ---";
constexpr const char* UpdateAllText = "---------- Update all init values from controller ----------";
constexpr const char* LoadToControllerText = "     Load to controller";
constexpr int ListNameColumn = 20;
// Colours of the pane's palette that the lists use.
constexpr uint32_t ListTypeColour = 0x000000;    // palette 13
constexpr uint32_t ListGreyColour = 0x808080;    // palette 7
constexpr uint32_t ListParamColour = 0xA88032;   // palette 15
constexpr uint32_t ListChangedColour = 0xFF0000; // palette 3

// "Update init value" over `window` (every element, or only `only`): -1 outside
// edit mode or when the design-rule check of a top window fails; otherwise 0,
// or the first failing element's result.
int updateInitValues(CompileState& cs, Diagram& window, VOBJEL* only);
// The list of blocks in execution order with their parameter and output names.
void listParamsOutputs(CompileState& cs, Diagram& window);
// Replaces the first occurrence of `from` in every name of `window` (labels
// cut to 9 characters, names to 15); the number of names changed.
int renameInNames(CompileState& cs, Diagram& window, const std::string& from, const std::string& to);
// The longest beginning all parameter and output names of `window` share.
std::string commonNamePrefix(Diagram& window);
// One rename: 1 when `name` changed. With `print`, the old name and "--> new" go to the pane.
int renameText(CompileState* cs, const Diagram* pane, std::string& name, const std::string& from,
               const std::string& to, size_t maxLength, bool print);
// The compile state of the "Update init value" running now (a sub-block runs
// it over its inside), or null.
CompileState* updatingState();
