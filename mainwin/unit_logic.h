#pragma once
// Display units of the current axis.
//
// An axis is linear, rotary or driven by a screw; the controller says which
// through `rotaryType` (1 rotary, 2 screw, other linear), how many counts make
// one unit (`enc_360` for a rotary axis, `cntperunit` otherwise) and the screw
// pitch (`pitchScrew`). From these the window takes a unit table, the unit
// scale (base units per count) and the base row. The inputs come with every
// poll answer, so a recomputation runs at most once a second.
//
// The unit rows are the window's own type (a 16-byte name and a factor); the
// code here only needs `row.name` and `row.factor`, so it is written once for
// that shape.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <span>
#include <string>

#include "mainwin/var_name_tables.h" // VarEnc360, counts per revolution of a rotary axis

enum class UnitTableKind { Linear, Rotary, Screw };

struct UnitRowDef {
    const char* name;
    double factor; // base units per unit
};

constexpr size_t RotaryUnitCount = 5;
constexpr size_t ScrewRotaryRows = 4; // the last rows of the screw table
constexpr std::array<UnitRowDef, RotaryUnitCount> RotaryUnitRows{{
    {"count", 1.0},
    {"rad", 1.0 / (2.0 * std::numbers::pi)},
    {"milrad ", 1.0 / (2000.0 * std::numbers::pi)},
    {"deg ", 1.0 / 360.0},
    {"rev", 1.0},
}};

constexpr int VarCntPerUnit = 217;
constexpr int VarPitchScrew = 228;
constexpr int64_t UnitRecomputeMs = 1000;

constexpr uint32_t UnitLabelChosenColour = 0x006400;  // 0,100,0
constexpr uint32_t UnitLabelRowZeroColour = 0x969696; // 150,150,150
constexpr uint32_t UnitStepFieldPlainColour = 0x000000;

// The factors of the screw table's rotary rows for a pitch: the rotary factors
// of "rad", "milrad ", "deg ", "rev" times the pitch.
std::array<double, ScrewRotaryRows> screwRotaryFactors(double pitch);

// A row of the window's type from its definition (name cut to its field).
template <class Row> Row makeUnitRow(const UnitRowDef& def) {
    Row row{};
    std::strncpy(row.name, def.name, sizeof row.name - 1);
    row.factor = def.factor;
    return row;
}

template <class Row> std::array<Row, RotaryUnitCount> makeRotaryUnitTable() {
    std::array<Row, RotaryUnitCount> table{};
    for (size_t i = 0; i < RotaryUnitCount; ++i)
        table[i] = makeUnitRow<Row>(RotaryUnitRows[i]);
    return table;
}

// The first row from row 1 on whose factor is 1.0; 0 when there is none.
template <class Row> int unitBaseRow(std::span<const Row> table) {
    for (size_t i = 1; i < table.size(); ++i)
        if (table[i].factor == 1.0) return static_cast<int>(i);
    return 0;
}

// The text of a unit name that goes before "/cnt": two letters of a name shorter
// than three, else three.
std::string unitLabelStem(const char* name, size_t fieldSize);

// "mm/cnt" and the like: the chosen row's name (row 0: the base row's name);
// empty for row 0 with base row 0 and for rows outside the table.
template <class Row> std::string unitLabelText(std::span<const Row> table, int row, int baseRow) {
    if (row < 0 || static_cast<size_t>(row) >= table.size()) return {};
    if (row == 0 && baseRow == 0) return {};
    int named = row == 0 ? baseRow : row;
    if (named < 0 || static_cast<size_t>(named) >= table.size()) return {};
    return unitLabelStem(table[named].name, sizeof table[named].name) + "/cnt";
}
// Green for a chosen unit, grey for row 0.
inline uint32_t unitLabelColour(int row) {
    return row != 0 ? UnitLabelChosenColour : UnitLabelRowZeroColour;
}
// The travel slider's step field: green for a chosen unit, black for row 0.
inline uint32_t unitStepFieldColour(int row) {
    return row != 0 ? UnitLabelChosenColour : UnitStepFieldPlainColour;
}

// ---- recomputation ---------------------------------------------------------------------------

// The newest values of the three hidden controller-bound objects.
struct UnitInputs {
    bool rotaryTypeError = false; // `rotaryType` could not be read
    int32_t rotaryType = 0;
    std::optional<int64_t> countsPerUnit; // absent variable: 1
    std::optional<double> pitch;          // absent variable: 1.0
    int countsRow = VarCntPerUnit;        // row the hidden counts object is bound to now
};

enum class UnitStep {
    Held,      // less than a second since the last one: nothing
    Locked,    // `rotaryType` failed: lock the units, show "---"
    Unchanged, // same type, counts and pitch: nothing
    Rebind,    // re-bind the counts object to `rebindRow`; resumes with its next value
    Applied,   // take table, scale and base row; select the saved row, apply with redraw
};

template <class Row> struct UnitDecision {
    UnitStep step = UnitStep::Held;
    UnitTableKind kind = UnitTableKind::Linear;
    std::span<const Row> table; // the table to use (Applied)
    double unitScale = 1.0;     // base units per count (Applied)
    int baseRow = 0;            // (Applied)
    bool refillList = false;    // the rotary type changed: refill the list, blank the label
    int rebindRow = -1;         // (Rebind)
};

// The unit state of the main window. `linear` is the program's linear table,
// `screw` the program-wide screw table whose rotary rows (the last four) are
// recomputed here for the axis's pitch.
template <class Row> class UnitRecompute {
  public:
    UnitRecompute(std::span<const Row> linear, std::span<Row> screw, int64_t nowMs)
        : linear_(linear), screw_(screw), rotary_(makeRotaryUnitTable<Row>()),
          stampMs_(nowMs - UnitRecomputeMs) {}

    UnitDecision<Row> onInput(const UnitInputs& in, int64_t nowMs) {
        UnitDecision<Row> d;
        if (nowMs - stampMs_ < UnitRecomputeMs) return d;
        if (in.rotaryTypeError) {
            locked_ = true;
            lastType_.reset();
            d.step = UnitStep::Locked;
            return d;
        }
        const int64_t counts = in.countsPerUnit && *in.countsPerUnit >= 1 ? *in.countsPerUnit : 1;
        // A pitch that is no number would turn every shown value into one.
        const double pitch = in.pitch && std::isfinite(*in.pitch) ? *in.pitch : 1.0;
        const bool typeChanged = !lastType_ || *lastType_ != in.rotaryType;
        if (!typeChanged && counts == lastCounts_ && pitch == lastPitch_) {
            d.step = UnitStep::Unchanged;
            return d;
        }
        const int countsRow = in.rotaryType == 1 ? VarEnc360 : VarCntPerUnit;
        if (in.countsRow != countsRow) {
            d.step = UnitStep::Rebind;
            d.rebindRow = countsRow;
            return d;
        }
        choose(d, in.rotaryType, counts, pitch);
        d.refillList = typeChanged;
        lastType_ = in.rotaryType;
        lastCounts_ = counts;
        lastPitch_ = pitch;
        locked_ = false;
        stampMs_ = nowMs;
        d.step = UnitStep::Applied;
        return d;
    }

    // An axis without `rotaryType`: the linear table, the type forgotten.
    void forgetRotaryType() {
        lastType_.reset();
        locked_ = false;
    }
    // After an axis selection: the next input is taken at once.
    void restartClock(int64_t nowMs) { stampMs_ = nowMs - UnitRecomputeMs; }
    bool locked() const { return locked_; }
    std::span<const Row> rotaryTable() const { return rotary_; }

  private:
    void choose(UnitDecision<Row>& d, int32_t type, int64_t counts, double pitch) {
        const double c = static_cast<double>(counts);
        if (type == 1) {
            d.kind = UnitTableKind::Rotary;
            d.table = rotary_;
            d.unitScale = 1.0 / c;
        } else if (type == 2) {
            const auto f = screwRotaryFactors(pitch);
            if (screw_.size() >= ScrewRotaryRows)
                for (size_t i = 0; i < ScrewRotaryRows; ++i)
                    screw_[screw_.size() - ScrewRotaryRows + i].factor = f[i];
            d.kind = UnitTableKind::Screw;
            d.table = screw_;
            d.unitScale = pitch / c;
        } else {
            d.kind = UnitTableKind::Linear;
            d.table = linear_;
            d.unitScale = 100.0 / c;
        }
        d.baseRow = unitBaseRow(d.table);
    }

    std::span<const Row> linear_;
    std::span<Row> screw_;
    std::array<Row, RotaryUnitCount> rotary_;
    int64_t stampMs_;
    std::optional<int32_t> lastType_;
    int64_t lastCounts_ = 0;
    double lastPitch_ = 0.0;
    bool locked_ = false;
};
