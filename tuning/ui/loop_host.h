#pragma once
// What the loop constructor's model needs of its window: the graph view's
// curve slots and range, the plot-type and plant check boxes, the message
// window, the plant list, the slope guide and the margins panel. The loop
// constructor window implements it; tests drive the model with a recording
// host.
#include <array>
#include <string>
#include <vector>

#include "platform/gui/gui_types.h"
#include "tuning/core/bode_curve.h"
#include "tuning/core/loop_model.h"
#include "tuning/ui/par_alg.h"

// Message colours of the loop constructor's message window (on 0xFAFAFF).
constexpr plat::Colorref LoopMessageBackground = 0xFAFAFF;
constexpr plat::Colorref LoopMessageBlack = 0;
constexpr plat::Colorref LoopMessageRed = 255;

class LoopHost : public TuningMessageSink {
  public:
    // ---- the graph view -------------------------------------------------------------------
    // The view's LoopMaxSlots curve slots and the number in use.
    virtual std::vector<BodeCurve>& curves() = 0;
    virtual int curveCount() const = 0;
    virtual void setCurveCount(int count) = 0;
    // The view's frequency range and sweep step (decades).
    virtual double viewFmin() const = 0;
    virtual double viewFmax() const = 0;
    virtual double viewStep() const = 0;
    virtual void selectCurve(int slot) = 0;
    // Fits the view's range to the slot's curve; the window recomputes
    // (LoopConstructModel::calcAllBodes) as after any range change.
    virtual void setFreqRangeFromCurve(int slot) = 0;
    virtual void redrawView() = 0;
    // The 0 dB crossing frequency of the slope guide of the first plot pane;
    // false when there is none.
    virtual bool slopeGuideCrossing(double& f0) = 0;

    // ---- check boxes and the plant list ---------------------------------------------------
    virtual bool plotTypeChecked(int kind) const = 0;
    virtual void setPlotTypeChecked(int kind, bool checked) = 0;
    virtual bool plantChecked(int plant) const = 0;
    virtual void setPlantChecked(int plant, bool checked) = 0;
    virtual int selectedPlant() const = 0; // -1: none
    virtual bool velFbHalf() const = 0;
    virtual bool vpgToolChecked() const = 0;
    virtual void rebuildPlantList() = 0;

    // ---- panels ---------------------------------------------------------------------------------
    // printMessage (TuningMessageSink) adds a line to the message window.
    virtual void showMessageWindow() = 0;
    // The margins panel: the selected plant's name in its colour (three
    // blanks without a plant) and the velocity and position rows.
    virtual void showMargins(const std::array<LoopMarginTexts, 2>& texts, const std::string& plantLabel,
                             plat::Colorref colour) = 0;
    // Menu and button states after a change of curves or selection.
    virtual void refreshMenus() = 0;

    // ---- the axis -------------------------------------------------------------------------------
    // The sample rate of the current axis's slave (getSlaveSampleRate with
    // the axis prefix).
    virtual double slaveSampleRate() = 0;
    virtual std::string axisPrefix() const = 0;
    // The table of the axis whose gains are read and written (null: none).
    virtual AxisVarTable* axisTable() const = 0;
};
