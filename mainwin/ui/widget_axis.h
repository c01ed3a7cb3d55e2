#pragma once
// The controller-bound widgets that know the axis: a row bound to a variable
// chosen by name (PARVAR, GENVAR), the motor's phase count (PARPHASE), the
// jog slider with its enable and direction sequences (DIR_CONTROL), the axis
// position between its limits (TRAVEL) and the phase-error gauge
// (WATCH_PHASE_ERR).
//
// Several of them work in units of the sine table of the current slave (the
// controller variable "s_table"): its length is the number of table steps of
// one electrical turn. The main window keeps it in currentSTable() whenever
// the slave changes; a length of 0 means the slave has none, and the widgets
// that divide by it then stay unresolved.
//
// GUI thread only.
#include <chrono>
#include <cstdint>
#include <string>

#include "mainwin/ui/widget_family.h"

class XnrInt;
class myCSliderCtrl;

// The sine table of the current slave: its address (-100 none) and length.
struct STableInfo {
    int32_t address = -100;
    int32_t length = 0;
};
STableInfo& currentSTable();
// Looks "s_table" up for `slave` and stores it in currentSTable().
void refreshSTable(XnrInt* net, int slave);

// Rows of the name table these widgets read and write.
enum AxisWidgetRow : int {
    RowVelMax = 0,
    RowRefPos = 7,
    RowLocatePos = 8,
    RowEncPos = 15,
    RowMType = 18,
    RowPrfSt = 19,
    RowStopM = 20,
    RowTrg = 21,
    RowSmAmpl = 26,
    RowSPointer = 27,
    RowStOffs = 28,
    RowJerkMode = 153,
    RowGantSum = 444,
    RowGantDiff = 445,
    RowSwProtErrcnt = 446,
};
enum AxisWidgetStateRow : int { StateRowStp = 9, StateRowIcRelayCmd = 31 };

constexpr plat::Colorref ParVarGeneralColour = 0xE6FFDC;
constexpr plat::Colorref ParVarAxisColour = 0xEBE1FF;
constexpr plat::Colorref AxisOkColour = 0x966400;
constexpr plat::Colorref TravelOutsideColour = 200;
constexpr char ParVarNoName[] = "...";

// A value row whose variable the user names in a name field beside it:
// kind 0 a general variable (the name as typed), kind 1 an axis variable
// (the table's prefix in front). "n^name" watches slave n.
class PARVAR : public PAR {
  public:
    PARVAR(GuiMainPar* owner, const char* name, int kind, int x, int y, int nameWidth, int fieldWidth,
           int tag, int elementCount, AxisVarTable* table = nullptr);
    void bind() override;
    void writeValue() override;
    void setElement(int e) override;
    void setVariableKind(int kind, int rebind) override;
    void toggleVariableKind(int flag) override;
    int onMouse(int x, int y, uintptr_t window, uintptr_t hostWindow) override;
    int findField(uintptr_t control) override;
    // The name becomes "..." (nothing bound).
    void clearVariable() override;
    // Puts `name` into the name field and binds it.
    void setVariableName(const std::string& name);

    int variableKind() const { return kind_; }
    TextButton* nameField() const { return nameField_; }
    // The name as looked up (axis kind: with the prefix), without the slave part.
    const std::string& lookedUpName() const { return lookedUp_; }

  private:
    static void nameEntered(baseWnd* window, void* argument);
    void parseName(std::string& name);

    TextButton* nameField_ = nullptr;
    int kind_ = 0;
    int32_t baseAddress_ = XnrObjUnresolved;
    std::string lookedUp_;
};

// A value row of a variable given by name (and slave override), polled
// only while its window is visible.
class GENVAR : public PAR {
  public:
    // A labelled row (flags as PAR's).
    GENVAR(GuiMainPar* owner, const std::string& name, int slave, int x, int y, int tag, int fieldWidth,
           int labelGap, int flags, AxisVarTable* table = nullptr);
    // An unlabelled row with an optional type-letter item right of the field.
    GENVAR(GuiMainPar* owner, const std::string& name, int slave, int x, int y, int tag, int fieldWidth,
           bool withTypeLetter, AxisVarTable* table = nullptr);
    void bind() override;
    int poll(int s) override;
    void writeValue() override;
    // Stores name and slave, shows the name in the label and rebinds.
    void setVariable(const std::string& name, int slave);
    const std::string& variableName() const { return name_; }

    int32_t colourLabel = 0; // the label takes the variable's access colour
    int32_t stripPrefix = 0; // the label leaves out the table's axis prefix

  private:
    std::string name_;
};

// The number of motor phases, from the sine-table steps per phase.
class PARPHASE : public PAR {
  public:
    PARPHASE(GuiMainPar* owner, const char* label, int row, int x, int y, int tag, int fieldWidth, int flags,
             AxisVarTable* table = nullptr);
    void writeValue() override;
    void derivedUpdate() override;
    int phases() const { return phases_; }

  private:
    int phases_ = 0;
};

// The jog slider: dragging moves the axis at the slider's speed, releasing
// stops it and checks the feedback direction; it also runs the enable and
// toggle-direction sequences, stepped by the owner's timer.
class DIR_CONTROL : public PARSLIDER {
  public:
    enum class Sequence { None, Enable, ToggleDirection };

    DIR_CONTROL(GuiMainPar* owner, int row, int left, int top, int right, int bottom, int tag,
                AxisVarTable* table = nullptr);
    void writeValue() override;
    void showValue(const std::string& text, uint32_t colour, int field) override;

    void requestToggleDirection() { start(Sequence::ToggleDirection); }
    void requestEnable() { start(Sequence::Enable); }
    // One step of a running sequence; false once none runs.
    bool runSequence();
    // A jog step with slider position `position` (the drag's start saves the
    // axis first); the owner's drag state 5 calls it, as the slider does.
    void jog(int position);
    // The end of a drag: stop the axis.
    void release();

    Sequence running() const { return sequence_; }
    const std::string& statusText() const { return status_; }
    plat::Colorref statusColour() const { return statusColour_; }
    ProgBar* progress() const { return progress_; }

    int32_t checkFeedback = 1;          // check the feedback direction after a jog
    LAMP* hardwareEnableLamp = nullptr; // not owned; off: the enable input is not active

  protected:
    void onScroll(int code) override;

  private:
    enum class Step { Start, Setup, WaitEnabled, Ramp, Locate, Complete };
    void start(Sequence s);
    void showStatus(const std::string& text, plat::Colorref colour);
    bool stepStart();
    bool stepSetup();
    bool stepWaitEnabled();
    bool stepRamp();
    bool stepLocate();
    bool complete();
    void fail();
    bool hasExeSm() const;
    void waitFor(int ms);
    bool waiting() const;
    void beginDrag();
    void afterStop();
    void checkDirection();
    bool write(int row, double v);

    STRW* statusItem_ = nullptr;
    ProgBar* progress_ = nullptr;
    std::string status_;
    plat::Colorref statusColour_ = 0;
    Sequence sequence_ = Sequence::None;
    Step step_ = Step::Start;
    std::chrono::steady_clock::time_point resumeAt_{};
    std::chrono::steady_clock::time_point enableDeadline_{};
    double savedAmpl_ = 0, rampStep_ = 0, ramp_ = 0;
    uint32_t savedMType_ = 0, savedVelMax_ = 0;
    int32_t savedEncPos_ = 0, savedRefPos_ = 0;
    bool jogging_ = false, stopping_ = false;
    int jogSteps_ = 0, lastDirection_ = 0;
    int lastEnabled_ = -1;
};

// The axis position on a slider between the two ends of its range, with the
// value written above the thumb; dragging or the keyboard moves the target.
// The range slider fences the two ends off with its limit lines and shows
// the selected span with its handles; the handles only show the span (a
// handle drag would reach the widget as a thumb move of the axis).
class TRAVEL : public PARSLIDER {
  public:
    TRAVEL(GuiMainPar* owner, int row, int left, int top, int right, int bottom, int tag,
           AxisVarTable* table = nullptr);
    void bind() override;
    void onReply(uint32_t value, int error) override;
    void writeValue() override;
    void showValue(const std::string& text, uint32_t colour, int field) override;
    void notifyChange() override;

    // Range ends, selected span and multiplier (each may be null; not owned).
    void setCompanions(XNROBJ* leftEnd, XNROBJ* rightEnd, XNROBJ* spanLow, XNROBJ* spanHigh,
                       XNROBJ* multiplier);
    // The divisor shown after ":" (1 when none).
    int divisor() const { return divisor_; }
    int rangeLow() const { return low_; }
    int rangeHigh() const { return high_; }
    // The range slider (null when its window could not be made).
    myCSliderCtrl* rangeSlider() const { return rangeSlider_; }
    const std::string& valueText() const { return text_; }
    plat::Colorref valueColour() const { return textColourShown_; }

    TextButton* stepField = nullptr; // the keyboard step (not owned)
    int32_t keyDirection = 1;        // sign of the next keyboard step
    int32_t clampToRange = 0;        // keyboard steps stay within the slider range
    int32_t selecting = 0;           // a drag selects the two limits instead of moving
    const ParUnit* unit = nullptr;   // formats the value text (not owned)

  protected:
    void onScroll(int code) override;

  private:
    void updateRange();
    void updateSpan();
    void updateScale();
    void showText(const std::string& text);
    void restoreJerk();

    XNROBJ* companions_[5] = {};
    myCSliderCtrl* rangeSlider_ = nullptr;
    STRW* textItem_ = nullptr;
    std::string text_;
    plat::Colorref textColourShown_ = 0;
    int divisor_ = 1;
    int low_ = 0, high_ = 0;
    int spanLow_ = 0, spanHigh_ = 0;
    bool spanShown_ = false;
    int dragStart_ = 0;
    bool jerkCleared_ = false;
    uint32_t savedJerk_ = 1;
};

// The phase error of the axis in electrical degrees on a small gauge.
class WATCH_PHASE_ERR : public SPIDOPAR {
  public:
    WATCH_PHASE_ERR(GuiMainPar* owner, int row, int x, int y, const char* caption, int tag,
                    AxisVarTable* table = nullptr);
    void bind() override;
    void onReply(uint32_t value, int error) override;
    void showValue(const std::string& text, uint32_t colour, int field) override;
    void setScale(double) override {} // the scale follows the sine table
    // "---" while unresolved or without a live value, else the degrees.
    const std::string& shownText() const { return text_; }
    STRW* caption() const { return caption_; }

  private:
    STRW* caption_ = nullptr;
    std::string text_ = ParNoValueText;
};
