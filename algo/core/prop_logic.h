#pragma once
// What a block's property window decides without drawing anything: the rows
// it shows, the names that follow the label, which parameters keep initial
// values in the diagram, applying an edit to the element, and the choices of
// the look-up table, variable-box, gain-set and array windows.
//
// GUI thread only.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "algo/core/vobjel.h"

class VVAR;

constexpr int PropMaxRows = 20;     // value rows shown per parameter
constexpr int PropMaxArrayRows = 6; // rows of the array window

// The predefined gain sets: the name offered and the name of its shared gain.
struct FixedGain {
    const char* set;
    const char* shared;
};
extern const std::array<FixedGain, 6> FixedGainTable;

// label + suffix; a joined text containing "._" loses that "_".
std::string joinSuffix(const std::string& label, const std::string& suffix);

// One parameter as the window shows it.
struct PropParamRow {
    int k = 0;
    bool hidden = false;
    int valueCount = 0; // values shown (at most 20)
    bool named = false; // its name follows the label
};

struct PropLayout {
    std::string title;
    std::vector<PropParamRow> params;
    std::vector<bool> outputNamed;
    bool labelField = false;
    bool anyVisibleParam = false;
};
PropLayout propLayout(const VOBJEL& e);

// The names the label gives: every suffixed output and parameter (`names`
// hold the current names and are changed in place); "#" takes the explicit
// name when one is given, else the label.
void propNamesFromLabel(const VOBJEL& e, const std::string& label, const std::string* explicitName,
                        std::vector<std::string>& outputNames, std::vector<std::string>& paramNames);

// Known to the controller outside the algorithm's memory segments.
bool propIsControllerVariable(const VOBJEL& e, const std::string& fullName);
// Parameter k named `name` keeps initial values in the diagram (fields shown).
bool propShowsInitFields(const VOBJEL& e, int k, const std::string& name);

// The window's edit of an element.
struct PropEdit {
    std::vector<std::string> outputNames;
    std::vector<std::string> paramNames;
    std::vector<std::vector<std::string>> initTexts; // per parameter, the visible fields
    // Beside a text: the full-precision value it was shown for, while the
    // window's field still shows it (left out: none).
    std::vector<std::vector<std::optional<float>>> initExact;
    std::string label;
};
PropEdit propEditOf(const VOBJEL& e);
// The initial value a field gives an element now holding `current`: the
// exact value it was shown for; else `current` while the text is current's
// shown form (a shown value is rounded: written back it would lose digits);
// else the number the text starts with (0 for none).
float propInitValue(const std::string& text, std::optional<float> exact, float current);
// The text a window shows an initial value with.
std::string propValueText(float v);
// 1 at the first difference from the element (changedParam set for a
// parameter's name or value), else 0.
int propIsModified(const VOBJEL& e, const PropEdit& edit, int& changedParam);
// Writes the edit into the element (names cut to 15, label to 9 characters),
// shares a changed parameter's values with every element of the top diagram
// using the same name, and makes one undo step.
void propApply(VOBJEL& e, const PropEdit& edit, int changedParam);

// The look-up table's window is rebuilt when the size changes its rows.
bool propLutNeedsRebuild(int shownSize, int newSize);
// Rows of FixedGainTable the controller holds every variable of.
std::vector<int> propOfferedGainSets(const VOBJEL& e);
// A variable box shows its initial-value field.
bool propVarShowsInitField(VVAR& box);
// The array window's rows: inputs, parameters, outputs whose variables have
// more than one word (`size` gives the words of a name), at most 6.
std::vector<std::string> propArrayRows(VOBJEL& e, const std::function<int64_t(const std::string&)>& size);
