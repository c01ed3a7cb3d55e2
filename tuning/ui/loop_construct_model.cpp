/*
 * Turns the controller parameters held in a tree of fields into the gains of a loop model, and
 * drives the curves, their visibility and the margins from them. The host supplies the curve
 * slots, check boxes, range and sample rate, so nothing here touches the window directly. Commands
 * that change gains read the tree again through calcAllBodes, which computes the curves first and
 * then settles visibility, view and margins. Plants are packed after the fixed slots, so the curve
 * count doubles as the next free slot. Loading a plant fills that slot, then raises the count,
 * then sets the range, because the range change recomputes only the curves in use.
 */
#include "tuning/ui/loop_construct_model.h"

#include <algorithm>
#include <cstring>

#include "mainwin/axis_var_table.h"
#include "mainwin/var_name_tables.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/os_error.h"
#include "toolkit/settings.h"
#include "toolkit/text_functions.h"
#include "tuning/core/loop_files.h"

namespace {

constexpr unsigned LoopErrorBoxStyle = 16;
constexpr int LeafX = 66, LeafWidth = 130, LeafHeight = 17;
// Row j of a filter page sits at 100 + 22 * j, so the four rows of a biquad start at 100, 122, 144
// and 166.
constexpr int FilterLeafTop = 100, FilterLeafPitch = 22;
constexpr plat::Colorref PidLabelColour = 0x3200;
constexpr plat::Colorref IdleLabelColour = 0xC800EB;

// Gives -1 for a null name. The lookup takes the name and the element by reference, so it works on
// a copy, and the element is dropped because only the variable's index matters here.
int tableIndex(const char* name) {
    if (name == nullptr) return -1;
    std::string text = name;
    int element = 0;
    return varIndexOfName(text, element);
}

// Puts the text in place of the first "%s" only: "Fail to open file '%s'" with "a.gns" gives "Fail
// to open file 'a.gns'". The text is never used as a format, so a percent sign in a path does no
// harm.
std::string printedName(const char* format, const std::string& text) {
    std::string out = format;
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, text);
    return out;
}

} // namespace

LoopConstructModel::LoopConstructModel(LoopHost& host) : host_(host) {}
LoopConstructModel::~LoopConstructModel() = default;

// The group takes ownership of the new leaf; the returned pointer is borrowed and must not outlive
// the tree.
ParAlg* LoopConstructModel::addLeaf(ParAlgGroup& group, baseWnd* owner, const char* primary,
                                    const char* alternative, int x, int y, plat::Colorref colour,
                                    BaseWndCallback commit, double defaultValue) {
    const int first = tableIndex(primary);
    // Without an alternative name both indexes are the same, so the leaf has one variable under
    // either role.
    const int second = alternative != nullptr ? tableIndex(alternative) : first;
    auto leaf = std::make_unique<ParAlg>(owner, host_.axisTable(), first, second, x, y, LeafWidth, LeafHeight,
                                         0, colour, commit, defaultValue);
    return static_cast<ParAlg*>(group.add(std::move(leaf)));
}

// Expects to run once, since each call adds a full set of leaves: 8 for the PID column, 16 for the
// four biquads and 8 for the lags and leads.
void LoopConstructModel::buildParameters(baseWnd* owner, BaseWndCallback commit) {
    // The owner's current page decides where new fields appear, so it is switched for each group
    // below and put back at the end. Leaving it changed would place the caller's next controls on
    // the last filter's tab.
    const int page = owner->currentPage;
    owner->currentPage = AllPages;
    struct Pid {
        const char* primary;
        const char* alternative;
        int y;
        plat::Colorref colour;
        double defaultValue;
        bool more;
    };
    // The rows marked as extra take y 320 to 380, below ppg at 280 and CG at 300, so hiding them
    // leaves no gap in the column. The tab pages fill the space between vig and ppg.
    const Pid pid[] = {
        {"vpg", nullptr, 30, PidLabelColour, 0, false},
        {"vig", nullptr, 50, PidLabelColour, 0, false},
        {"ppg", nullptr, 280, PidLabelColour, 0, false},
        {"pig", nullptr, 340, PidLabelColour, 0, true},
        {"v_i_l", "vil", 360, PidLabelColour, 0, true},
        {"p_i_l", "pig_lim", 380, PidLabelColour, 0, true},
        {"sg_idle", nullptr, 320, IdleLabelColour, 1.0, true},
        {"CG", nullptr, 300, IdleLabelColour, 1.0, false},
    };
    for (const Pid& p : pid) {
        ParAlg* leaf =
            addLeaf(root_, owner, p.primary, p.alternative, LeafX, p.y, p.colour, commit, p.defaultValue);
        // Borrowed pointers: root_ owns these leaves, and the list only lets them be shown and
        // hidden together.
        if (p.more) morePid_.push_back(leaf);
    }
    // The tab number runs on through both loops: f1 to f4 take pages 0 to 3, lag1 and lag2 take 4
    // and 5, lead1 and lead2 take 6 and 7. The window's tabs must keep this order.
    int tab = 0;
    for (int i = 1; i <= 4; ++i, ++tab) {
        owner->currentPage = tab;
        auto group = std::make_unique<ParAlgGroup>();
        const char* suffixes[] = {"fr", "xi", "k1", "k2"};
        const double defaults[] = {0, 0.707106781186, 0, 0};
        for (int j = 0; j < 4; ++j) {
            const std::string dotted = "f" + std::to_string(i) + "." + suffixes[j];
            const std::string underscored = "f" + std::to_string(i) + "_" + suffixes[j];
            addLeaf(*group, owner, dotted.c_str(), underscored.c_str(), LeafX,
                    FilterLeafTop + FilterLeafPitch * j, PidLabelColour, commit, defaults[j]);
        }
        root_.add(std::move(group));
    }
    for (const char* kind : {"lag", "lead"}) {
        for (int i = 1; i <= 2; ++i, ++tab) {
            owner->currentPage = tab;
            auto group = std::make_unique<ParAlgGroup>();
            const std::string base = kind + std::to_string(i);
            addLeaf(*group, owner, (base + "_fr").c_str(), nullptr, LeafX, FilterLeafTop, PidLabelColour,
                    commit, 0);
            addLeaf(*group, owner, (base + "_k").c_str(), nullptr, LeafX, FilterLeafTop + FilterLeafPitch,
                    PidLabelColour, commit, 1.0);
            root_.add(std::move(group));
        }
    }
    owner->currentPage = page;
    setMorePidShown(false);
}

// The cast also gives null when the tree finds nothing or finds a node that is not a leaf, so
// callers need only one null check.
ParAlg* LoopConstructModel::leaf(const char* tableName) {
    const int index = tableIndex(tableName);
    return index < 0 ? nullptr : dynamic_cast<ParAlg*>(root_.findByVariable(index));
}

void LoopConstructModel::setMorePidShown(bool shown) {
    for (ParAlg* p : morePid_)
        p->setShown(shown);
}

// Reads the tree afresh on each call and keeps no copy. A parameter without a leaf leaves its
// member as LoopGains initialises it.
LoopGains LoopConstructModel::gains() {
    LoopGains g;
    auto v = [&](const char* name, double& out) {
        if (ParAlg* p = leaf(name)) out = p->value();
    };
    v("vpg", g.vpg);
    v("vig", g.vig);
    v("ppg", g.ppg);
    v("pig", g.pig);
    v("v_i_l", g.velIntegralLimit);
    v("p_i_l", g.posIntegralLimit);
    v("sg_idle", g.sgIdle);
    v("CG", g.cg);
    for (int i = 0; i < 4; ++i) {
        // Only the dotted names are asked for, because those are the primary names given in
        // buildParameters; the underscored ones are the alternatives.
        const std::string f = "f" + std::to_string(i + 1) + ".";
        v((f + "fr").c_str(), g.biquads[i].fr);
        v((f + "xi").c_str(), g.biquads[i].xi);
        v((f + "k1").c_str(), g.biquads[i].k1);
        v((f + "k2").c_str(), g.biquads[i].k2);
    }
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i + 1);
        v(("lag" + n + "_fr").c_str(), g.lags[i].fr);
        v(("lag" + n + "_k").c_str(), g.lags[i].k);
        v(("lead" + n + "_fr").c_str(), g.leads[i].fr);
        v(("lead" + n + "_k").c_str(), g.leads[i].k);
    }
    return g;
}

// The one place where curves are recomputed. It does nothing while no slot is in use, and then fs_
// keeps its earlier value too.
void LoopConstructModel::calcAllBodes() {
    const int n = host_.curveCount();
    if (n <= 0) return;
    host_.printMessage("calcAllBodes", LoopMessageBlack);
    // Kept in a member because updateMargins needs the same rate later, when only the selection
    // has changed.
    fs_ = host_.slaveSampleRate();
    LoopSweep sweep;
    sweep.fmin = host_.viewFmin();
    sweep.fmax = host_.viewFmax();
    sweep.step = host_.viewStep();
    sweep.fs = fs_;
    sweep.h = host_.velFbHalf() ? 0.5 : 1.0;
    ::calcAllBodes(host_.curves(), n, gains(), sweep);
    // No redraw is asked for here, as the curves have new points anyway and the view is redrawn
    // once just below.
    applyCurveVisibility(false);
    host_.redrawView();
    updateMargins();
}

// A plant's curve shows only if both its plot type and its plant are checked; a fixed curve
// depends on its plot type alone.
void LoopConstructModel::applyCurveVisibility(bool redraw) {
    std::vector<BodeCurve>& c = host_.curves();
    // The count is limited to the vector's size so that no index below can run past the slots.
    const int n = std::min(host_.curveCount(), static_cast<int>(c.size()));
    bool changed = false;
    auto setShown = [&](BodeCurve& curve, bool shown) {
        const uint32_t v = shown ? 1 : 0;
        changed |= curve.shown != v;
        curve.shown = v;
    };
    for (int k = 0; k < LoopKindCount; ++k) {
        const bool wanted = host_.plotTypeChecked(k);
        if (k < LoopFixedSlots) {
            if (k < n) setShown(c[k], wanted);
            continue;
        }
        // Plant 0 has its curve of kind k in slot k, and each further plant has it
        // LoopSlotsPerPlant later, so plant 2 is at k + 2 * LoopSlotsPerPlant.
        for (int s = k, plant = 0; s < n; s += LoopSlotsPerPlant, ++plant)
            setShown(c[s], wanted && host_.plantChecked(plant));
    }
    // Only open loops appear in the Nyquist and Nichols views.
    for (int s = 0; s < n; ++s) {
        const int kind = loopSlotKind(s);
        c[s].shownComplex = s >= LoopFixedSlots && (kind == KindVelOpen || kind == KindPosOpen) ? 1 : 0;
    }
    if (redraw && changed) host_.redrawView();
    host_.refreshMenus();
}

void LoopConstructModel::updateMargins() {
    const int plant = host_.selectedPlant();
    const std::vector<BodeCurve>& c = host_.curves();
    const int p = plantSlot(plant);
    // The plant's whole block of slots must be in use, not just its first one, since the margins
    // are read from its loop curves. With no selection the test on the plant number ends it first.
    if (plant < 0 || p + LoopSlotsPerPlant > host_.curveCount() ||
        p + LoopSlotsPerPlant > static_cast<int>(c.size())) {
        host_.showMargins(loopMargins(c, -1, 0, 0), "   ", LoopMessageBlack);
        return;
    }
    // Until a recomputation has stored a sample rate, fs_ is 0 and the filters cannot be judged,
    // so no filter is named as unstable.
    const std::string unstable = fs_ > 0 ? loopUnstableFilter(gains(), fs_) : std::string();
    reportUnstable(unstable);
    host_.showMargins(unstable.empty() ? loopMargins(c, plant, host_.viewFmin(), host_.viewFmax())
                                       : unstableLoopMargins(),
                      c[p].name(), c[p].colour);
}

void LoopConstructModel::reportUnstable(const std::string& unstable) {
    // Once per new cause: every recomputation comes here.
    if (unstable == unstableReported_) return;
    // An empty cause is stored as well. A filter that becomes stable and later unstable again is
    // therefore reported again, while ten recomputations with the same bad filter give one line.
    unstableReported_ = unstable;
    if (!unstable.empty()) reportError(unstable + ", no margins");
}

// The named values must come after the general reset, because they replace the defaults given at
// creation: CG is created with 1.0 but ends at 0.5, and vpg goes from 0 to 1.
void LoopConstructModel::setGainsToDefault() {
    root_.resetToDefault();
    const std::pair<const char*, double> defaults[] = {{"vpg", 1.0},   {"v_i_l", 1000.0}, {"vig", 314.0},
                                                       {"ppg", 314.0}, {"CG", 0.5},       {"sg_idle", 1.0}};
    for (const auto& [name, value] : defaults)
        root_.setByVariable(tableIndex(name), value);
    calcAllBodes();
}

void LoopConstructModel::reportError(const std::string& text) {
    host_.printMessage(text, LoopMessageRed);
    host_.showMessageWindow();
}

// The curves are recomputed even after a failed read, so they match whatever values the tree then
// holds.
void LoopConstructModel::getGainsFromController() {
    if (root_.readFromController() != 0) {
        const AxisVarTable* table = host_.axisTable();
        reportError(table != nullptr ? table->errorText() : std::string());
    }
    calcAllBodes();
}

// Sending leaves the tree as it is, so no recomputation follows.
void LoopConstructModel::sendGainsToController() {
    if (root_.writeToController() != 0) {
        const AxisVarTable* table = host_.axisTable();
        reportError(table != nullptr ? table->errorText() : std::string());
    }
}

// Runs again and again while the box is checked, following the slope guide as it moves. It changes
// only the field; the curves wait until the box is unchecked.
void LoopConstructModel::vpgTool() {
    if (!host_.vpgToolChecked()) return;
    ParAlg* vpg = leaf("vpg");
    double f0 = 0;
    if (vpg == nullptr || vpg->field() == nullptr || !host_.slopeGuideCrossing(f0)) return;
    // The gain is inverse to the crossing frequency: a crossing at 50 gives 2, and one at 3 gives
    // 33.3333 in the field.
    const double gain = 100.0 / f0;
    std::string text = printedC("%g", gain);
    trimExponent(text);
    TextButton* field = vpg->field();
    // An unmoved guide gives the same text, and stopping here keeps the field from being rewritten
    // and its edit restarted on every step.
    if (text == field->getText()) return;
    // The new text becomes the unedited copy; the field stays in editing and
    // stands for the gain itself, not its 6 digits.
    field->setNumber(text, gain);
    field->invalidate();
    field->beginEdit();
}

void LoopConstructModel::vpgToolToggled(bool checked) {
    ParAlg* vpg = leaf("vpg");
    if (vpg == nullptr || vpg->field() == nullptr) return;
    if (checked) {
        vpg->field()->beginEdit();
        return;
    }
    // Unchecking commits the field as Enter would.
    vpg->field()->endEdit();
    vpg->field()->invalidate();
    calcAllBodes();
}

// The text is complete before the file is created, and the file counts as written only once
// closing it has succeeded too.
int LoopConstructModel::writeGains(const std::string& path) {
    std::string text;
    root_.writeToFile(text);
    plat::RawFile file = plat::RawFile::createWrite(path);
    if (!file.valid() || !file.write(text) || !file.close()) {
        reportError(printedName("Fail to create file '%s'", path));
        return -1;
    }
    return 0;
}

// With recalc false the caller must bring about the recomputation itself, as loadLop does through
// the range change.
void LoopConstructModel::readGains(const std::string& path, bool recalc) {
    GainsParse parse;
    if (!parseGainsFile(path, host_.axisPrefix(), parse)) {
        reportError(printedName("Fail to open file '%s'", path));
        return;
    }
    // Marks are cleared first so that reportUnset can name the parameters this file did not set,
    // rather than ones set by an earlier file.
    root_.clearSetMark();
    // Entries are applied in file order and names not in the table are passed over. The entries
    // that were parsed take effect even when a format error is reported afterwards.
    for (const GainsEntry& e : parse.entries) {
        std::string name = e.name;
        int element = 0;
        const int index = varIndexOfName(name, element);
        if (index >= 0) root_.setByVariable(index, e.value);
    }
    if (parse.formatErrorLine > 0)
        reportError(path + ": format error in line " + std::to_string(parse.formatErrorLine));
    if (parse.tooManyLines)
        reportError("Too mach lines in " + path + ", limit is " + std::to_string(GainsMaxLines));
    if (root_.reportUnset(host_) > 0) host_.showMessageWindow();
    if (recalc) calcAllBodes();
}

void LoopConstructModel::loadGainsCommand() {
    plat::FileDialogRequest r;
    r.filter = LoopGainsFilter;
    r.defaultExt = "gns";
    std::string path;
    if (!plat::userPrompt().fileDialog(r, path)) return;
    readGains(path, true);
}

void LoopConstructModel::saveGainsCommand() {
    plat::FileDialogRequest r;
    r.save = true;
    r.overwritePrompt = true;
    r.filter = LoopGainsSaveFilter;
    r.defaultExt = "gns";
    std::string path;
    if (!plat::userPrompt().fileDialog(r, path)) return;
    writeGains(path);
}

// Does nothing without a selected plant. The plant and the gains go into separate files first, and
// those two are then packed into the file the user chose.
void LoopConstructModel::saveLop() {
    const int plant = host_.selectedPlant();
    const int p = plantSlot(plant);
    if (plant < 0 || p >= host_.curveCount()) return;
    plat::FileDialogRequest r;
    r.save = true;
    r.overwritePrompt = true;
    r.filter = LoopLopSaveFilter;
    r.defaultExt = "lop";
    std::string path;
    if (!plat::userPrompt().fileDialog(r, path)) return;
    host_.selectCurve(p);
    // Both files are made in a directory of our own: a user's files of the
    // same names stay untouched.
    PrivateTempDir dir;
    if (!dir.valid() || host_.curves()[p].save(dir.file(LopPlantName), false, false) != 0) {
        showOsError(printedName("Save graph to: '%s'", LopPlantName), LoopErrorBoxStyle);
        return;
    }
    if (writeGains(dir.file(LopGainsName)) != 0) return;
    // Opened only after both parts exist, so a failure in making them leaves the chosen file
    // untouched.
    plat::RawFile out = openSettingsFileForWrite(path);
    if (!out.valid()) {
        showOsError(printedName("Fail to save : '%s'", path), LoopErrorBoxStyle);
        return;
    }
    // A bundle that failed part-way has said why and keeps the old file.
    if (writeLopBundle(out, dir) == 0 && !out.close())
        showOsError(printedName("Fail to save : '%s'", path), LoopErrorBoxStyle);
}

// Returns the curve count itself, which works because plants are packed without gaps. It reserves
// nothing: the slot counts as taken only after the caller raises the count.
int LoopConstructModel::freePlantSlot() {
    const int slot = host_.curveCount();
    if (slot >= LoopMaxSlots) {
        reportError("plant list is full, maximum is " + std::to_string(LoopMaxPlants));
        return -1;
    }
    return slot;
}

void LoopConstructModel::loadLop() {
    // Asked before the dialog, so with a full list the user is not made to pick a file in vain.
    const int slot = freePlantSlot();
    if (slot < 0) return;
    plat::FileDialogRequest r;
    r.filter = LoopLopOpenFilter;
    r.defaultExt = "lop";
    std::string path;
    if (!plat::userPrompt().fileDialog(r, path)) return;
    host_.printMessage("Open file: " + path, LoopMessageBlack);
    plat::RawFile in = openSettingsFileForRead(path);
    if (!in.valid()) {
        showOsError(printedName("Fail to open : '%s'", path), LoopErrorBoxStyle);
        reportError("Fail to open lop file");
        return;
    }
    PrivateTempDir dir;
    if (!dir.valid() || readLopBundle(in, dir) != 0) {
        reportError("Fail to unpack");
        return;
    }
    // The slot lies just past those in use. If loading fails the count stays as it was, and the
    // half-filled slot is not part of the list.
    BodeCurve& curve = host_.curves()[slot];
    const int loaded = curve.load(dir.file(LopPlantName), true);
    // A graph file whose description is short still gives its points.
    if (loaded != 0 && loaded != -1) {
        reportError("Fail to load fgr file");
        return;
    }
    curve.fitRange(host_.viewFmin(), host_.viewFmax());
    // No recomputation yet: the new plant is not counted until the next line, and the range change
    // after it recomputes with these gains.
    readGains(dir.file(LopGainsName), false);
    host_.setCurveCount(slot + LoopSlotsPerPlant);
    host_.setFreqRangeFromCurve(slot);
    // Records the file the user chose, not the unpacked one in the temporary directory.
    host_.curves()[slot].setSourcePath(path);
    host_.rebuildPlantList();
}

// Takes the first curve with the expected name. The search comes before the slot check, so a
// missing curve is reported even when the list is full.
void LoopConstructModel::reloadMeasuredPlant(std::span<const BodeCurve> curves) {
    const BodeCurve* found = nullptr;
    for (const BodeCurve& c : curves)
        if (c.name() == LoopMeasuredPlantName) {
            found = &c;
            break;
        }
    if (found == nullptr) {
        reportError(std::string("Fail to reload plant, Not found bode plant with name: ") +
                    LoopMeasuredPlantName + " ");
        return;
    }
    const int slot = freePlantSlot();
    if (slot < 0) return;
    BodeCurve& curve = host_.curves()[slot];
    // A copy, so fitting the range and setting the source path leave the other view's curve as it
    // is.
    curve = *found;
    curve.fitRange(host_.viewFmin(), host_.viewFmax());
    host_.setCurveCount(slot + LoopSlotsPerPlant);
    host_.setFreqRangeFromCurve(slot);
    host_.curves()[slot].setSourcePath(std::string("Measured plant : ") + LoopMeasuredPlantName + " ");
    host_.rebuildPlantList();
}

void LoopConstructModel::plantsLoaded(int result, bool replace) {
    // After a failure the view and the list are still refreshed, to show the slots as they now
    // are; the check boxes and the range stay.
    if (result != 0) {
        host_.redrawView();
        host_.rebuildPlantList();
        return;
    }
    host_.curves()[LoopFixedSlots].shown = 1;
    host_.setPlotTypeChecked(KindVelPlant, true);
    // After a replacement a single plant is shown at once, while several start unchecked so that
    // the user picks among them. The loop covers all possible plants, not only the loaded ones.
    // Appending leaves the boxes alone.
    if (replace) {
        const int plants = (host_.curveCount() - LoopFixedSlots) / LoopSlotsPerPlant;
        for (int i = 0; i < LoopMaxPlants; ++i)
            host_.setPlantChecked(i, plants == 1);
    }
    // Comes after the boxes are set, because the recomputation it brings about reads them to
    // decide which curves show.
    host_.setFreqRangeFromCurve(LoopFixedSlots);
    host_.rebuildPlantList();
}
