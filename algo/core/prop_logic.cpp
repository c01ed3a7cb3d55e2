// The decisions of the block property windows.
#include "algo/core/prop_logic.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "algo/core/blocks.h"
#include "algo/core/diagram.h"
#include "algo/core/line_c.h"
#include "toolkit/text_functions.h"

// The index of a row is what propOfferedGainSets returns, so reordering the rows changes what a
// returned number selects. The set text is the front part of a variable name, completed there by a
// parameter's suffix.
const std::array<FixedGain, 6> FixedGainTable{{
    {"ppg", "p_p_g"},
    {"pig", "p_i_g"},
    {"vpg", "v_p_g"},
    {"vig", "v_i_g"},
    {"sig", "s_i_g"},
    {"sg", "sg"},
}};

namespace {

// A null suffix entry counts as an empty one, so callers test only for empty.
std::string propSuffix(const char* s) {
    return s != nullptr ? std::string(s) : std::string();
}

bool propSameValue(float a, float b) {
    // Comparing bits makes 0 and -0 differ, so a changed sign counts as an edit. Two NaNs count as
    // equal whatever their payload; otherwise an untouched NaN would always look modified.
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// The value of visible field i of parameter k in the edit.
float propEditValue(const VOBJEL& e, const PropEdit& edit, size_t k, size_t i) {
    std::optional<float> exact;
    // initExact may be shorter than initTexts, and propEditOf leaves it empty, so both indices are
    // checked here. initTexts itself is not checked: k and i must already be inside it.
    if (k < edit.initExact.size() && i < edit.initExact[k].size()) exact = edit.initExact[k][i];
    return propInitValue(edit.initTexts[k][i], exact,
                         e.GetParamValue(static_cast<int>(k), static_cast<int>(i)));
}

std::string propPrefix(const VOBJEL& e) {
    const ControllerIo* io = e.owner != nullptr ? e.owner->services.io : nullptr;
    return io != nullptr ? io->axisPrefix() : std::string();
}

} // namespace

std::string propValueText(float v) {
    // %g keeps six significant digits, so 0.1234567 is shown as 0.123457 and the text alone cannot
    // restore the value.
    std::string t = printedC("%g", static_cast<double>(v));
    trimExponent(t);
    return t;
}

float propInitValue(const std::string& text, std::optional<float> exact, float current) {
    if (exact) return *exact;
    // With current at 0.1234567, the untouched text 0.123457 returns current with all its digits;
    // parsing it would give a different float and count as a change.
    if (text == propValueText(current)) return current;
    return static_cast<float>(strtodC(text.c_str(), nullptr));
}

std::string joinSuffix(const std::string& label, const std::string& suffix) {
    std::string joined = label + suffix;
    // Only the first match is changed: "ax." with "_p" gives "ax._p", then "ax.p". The search
    // covers the joined text, so a match inside the label is shortened too.
    if (const size_t at = joined.find("._"); at != std::string::npos) joined.erase(at + 1, 1);
    return joined;
}

PropLayout propLayout(const VOBJEL& e) {
    PropLayout l;
    const BlockType& t = e.row();
    l.title = "  " + blockDisplayName(e.type) + "  ";
    bool anyNamed = false;
    for (int k = 0; k < std::min(e.paramCount, MaxParams); ++k) {
        PropParamRow r;
        r.k = k;
        r.hidden = t.hidden[static_cast<size_t>(k)] != 0;
        r.named = !propSuffix(t.parSuffix[static_cast<size_t>(k)]).empty();
        // A hidden parameter still gets a row with a count of 1, whatever its real number of
        // values.
        r.valueCount = r.hidden ? 1 : std::min(e.ParamValueCount(k), PropMaxRows);
        anyNamed = anyNamed || r.named;
        l.anyVisibleParam = l.anyVisibleParam || !r.hidden;
        l.params.push_back(r);
    }
    for (int j = 0; j < std::min(e.outputCount, MaxOutputs); ++j) {
        const bool named = !propSuffix(t.outSuffix[static_cast<size_t>(j)]).empty();
        l.outputNamed.push_back(named);
        anyNamed = anyNamed || named;
    }
    l.labelField = anyNamed || !propSuffix(t.parSuffix[0]).empty();
    return l;
}

void propNamesFromLabel(const VOBJEL& e, const std::string& label, const std::string* explicitName,
                        std::vector<std::string>& outputNames, std::vector<std::string>& paramNames) {
    const BlockType& t = e.row();
    for (size_t j = 0; j < outputNames.size() && j < static_cast<size_t>(MaxOutputs); ++j) {
        const std::string s = propSuffix(t.outSuffix[j]);
        if (s.empty()) continue;
        // An output with suffix "#" takes the label itself; explicitName affects parameters only.
        // Entries without a suffix keep the name they came with.
        outputNames[j] = s == "#" ? label : joinSuffix(label, s);
    }
    for (size_t k = 0; k < paramNames.size() && k < static_cast<size_t>(MaxParams); ++k) {
        const std::string s = propSuffix(t.parSuffix[k]);
        if (s.empty()) continue;
        paramNames[k] = s == "#" ? (explicitName != nullptr ? *explicitName : label) : joinSuffix(label, s);
    }
}

bool propIsControllerVariable(const VOBJEL& e, const std::string& fullName) {
    const ControllerIo* io = e.owner != nullptr ? e.owner->services.io : nullptr;
    ControllerVar v;
    // The address is read only after a successful lookup has filled v. Without an owner or
    // controller access the answer is false, which lets propShowsInitFields show the fields.
    return io != nullptr && io->lookup(fullName, v) && !io->inAlgorithmSegments(v.address);
}

bool propShowsInitFields(const VOBJEL& e, int k, const std::string& name) {
    if (k < 0 || k >= MaxParams || e.row().hidden[static_cast<size_t>(k)] != 0) return false;
    // Above 20 values no field is shown at all, not the first 20.
    if (e.ParamValueCount(k) > PropMaxRows) return false;
    return !propIsControllerVariable(e, propPrefix(e) + name);
}

PropEdit propEditOf(const VOBJEL& e) {
    PropEdit edit;
    for (int j = 0; j < std::min(e.outputCount, MaxOutputs); ++j)
        edit.outputNames.emplace_back(e.outputName(j));
    for (int k = 0; k < std::min(e.paramCount, MaxParams); ++k) {
        edit.paramNames.emplace_back(e.paramName(k));
        std::vector<std::string> texts;
        if (propShowsInitFields(e, k, edit.paramNames.back()))
            for (int i = 0; i < std::min(e.ParamValueCount(k), PropMaxRows); ++i)
                texts.push_back(propValueText(e.GetParamValue(k, i)));
        // An empty list is stored too, so that index k means the same parameter in paramNames and
        // initTexts.
        edit.initTexts.push_back(std::move(texts));
    }
    edit.label = std::string(e.labelText());
    return edit;
}

// changedParam is written only when a parameter differs. Start it negative, since propApply shares
// values for any index from 0 up.
int propIsModified(const VOBJEL& e, const PropEdit& edit, int& changedParam) {
    for (size_t j = 0; j < edit.outputNames.size(); ++j)
        if (edit.outputNames[j] != e.outputName(static_cast<int>(j))) return 1;
    for (size_t k = 0; k < edit.paramNames.size(); ++k) {
        const int kk = static_cast<int>(k);
        bool differs = edit.paramNames[k] != e.paramName(kk);
        for (size_t i = 0; !differs && k < edit.initTexts.size() && i < edit.initTexts[k].size(); ++i)
            differs = !propSameValue(propEditValue(e, edit, k, i), e.GetParamValue(kk, static_cast<int>(i)));
        if (differs) {
            changedParam = kk;
            return 1;
        }
    }
    return edit.label != e.labelText() ? 1 : 0;
}

void propApply(VOBJEL& e, const PropEdit& edit, int changedParam) {
    for (size_t j = 0; j < edit.outputNames.size(); ++j)
        e.setOutputName(static_cast<int>(j), edit.outputNames[j]);
    for (size_t k = 0; k < edit.paramNames.size(); ++k) {
        const int kk = static_cast<int>(k);
        e.setParamName(kk, edit.paramNames[k]);
        for (size_t i = 0; k < edit.initTexts.size() && i < edit.initTexts[k].size(); ++i)
            e.SetParamValue(propEditValue(e, edit, k, i), kk, static_cast<int>(i));
    }
    e.setLabel(edit.label);
    Diagram* d = e.owner;
    if (changedParam >= 0 && d != nullptr) {
        // The name is read back from the element after the setters have run, so sharing uses the
        // name as stored. The new values are already in e when the others sync from it.
        const std::string name = e.type == TypeVar ? e.GetOutputName(0) : e.GetParamName(changedParam);
        for (auto& other : d->top()->elements)
            if (other.get() != &e) other->SyncParamByName(name, e, changedParam);
    }
    e.OnPropertiesApplied();
    if (d != nullptr) d->diagramChanged(true, 2);
}

bool propLutNeedsRebuild(int shownSize, int newSize) {
    if (shownSize == newSize) return false;
    // Above 20 the size no longer affects the rows: 25 to 30 keeps the window, while 20 to 21 or 5
    // to 6 rebuilds it.
    return !(shownSize > PropMaxRows && newSize > PropMaxRows);
}

std::vector<int> propOfferedGainSets(const VOBJEL& e) {
    std::vector<int> rows;
    const std::string prefix = propPrefix(e);
    for (size_t r = 0; r < FixedGainTable.size(); ++r) {
        bool all = true;
        for (int k = 0; k < MaxParams && all; ++k) {
            const std::string s = propSuffix(e.row().parSuffix[static_cast<size_t>(k)]);
            // Parameters without a suffix, or with "#", set no condition. A block with no other
            // kind is therefore offered every set.
            if (s.empty() || s == "#") continue;
            all = propIsControllerVariable(e, prefix + FixedGainTable[r].set + s);
        }
        if (all) rows.push_back(static_cast<int>(r));
    }
    return rows;
}

bool propVarShowsInitField(VVAR& box) {
    // A controller variable outside the algorithm segments, a non-zero driven, or a type check
    // result other than 1 each hides the field.
    return !propIsControllerVariable(box, box.GetOutputName(0)) && box.driven == 0 &&
           box.ChecksParamTypes() == 1;
}

std::vector<std::string> propArrayRows(VOBJEL& e, const std::function<int64_t(const std::string&)>& size) {
    std::vector<std::string> rows;
    auto take = [&](const std::string& name) {
        // Once six rows are taken, size is no longer called. Inputs come first, so they can crowd
        // out parameters and outputs, and a name found twice takes two rows.
        if (!name.empty() && static_cast<int>(rows.size()) < PropMaxArrayRows && size(name) > 1)
            rows.push_back(name);
    };
    for (int i = 0; i < std::min(e.inputCount, MaxInputs); ++i) {
        std::string name;
        if (ResolveInputName(&e, i, name, nullptr) != 0) take(name);
    }
    for (int k = 0; k < std::min(e.paramCount, MaxParams); ++k)
        take(e.GetParamName(k));
    for (int j = 0; j < std::min(e.outputCount, MaxOutputs); ++j)
        take(e.GetOutputName(j));
    return rows;
}
