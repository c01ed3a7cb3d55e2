#pragma once
// The block classes of the diagram: each with the fields its record holds
// after the root's and the fix-ups a restore applies. Drawing, code emission
// and property windows of the individual blocks belong to the block library;
// here every block draws as a SimpleRect.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "algo/core/diagram.h"
#include "algo/core/record_bytes.h"
#include "algo/core/vobjel.h"
#include "comm/external_editor.h"

// A block with the root's record only.
#define ALGO_PLAIN_BLOCK(Name, Base)                                                                         \
    class Name : public Base {                                                                               \
      public:                                                                                                \
        using Base::Base;                                                                                    \
    }

// A block of the block library with its own code emitter (and reset code).
#define ALGO_EMIT_BLOCK(Name, Base)                                                                          \
    class Name : public Base {                                                                               \
      public:                                                                                                \
        using Base::Base;                                                                                    \
        int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;                      \
    }
#define ALGO_EMIT_RESET_BLOCK(Name, Base)                                                                    \
    class Name : public Base {                                                                               \
      public:                                                                                                \
        using Base::Base;                                                                                    \
        int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;                      \
        int EmitReset(CompileState& cs, CodeTextBuf& text, std::string& error) override;                     \
    }

// ... and with its own symbol drawn over the SimpleRect body.
#define ALGO_EMIT_DRAW_BLOCK(Name, Base)                                                                     \
    class Name : public Base {                                                                               \
      public:                                                                                                \
        using Base::Base;                                                                                    \
        int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;                      \
        void DrawBody(Canvas& dc, bool overlayOnly) override;                                                \
    }

// A block that shows a controller value live: its monitor is set up by
// Normalize, after creation and after every restore.
template <class Base> class WithLiveMonitor : public Base {
  public:
    using Base::Base;
    void Normalize() override {
        Base::Normalize();
        if (!monitor) this->AttachLiveMonitor(monitor, 1);
    }
    std::unique_ptr<LiveMonitor> monitor;
};

// ---- blocks whose input count the user changes ----------------------------------------------------
class VCHNGEINNUM : public SimpleRect {
  public:
    using SimpleRect::SimpleRect;
    void Normalize() override;
    void AddMenuItems(MenuRows& menu) override;
    // The class's input range.
    virtual int minInputsOfClass() const { return 2; }
    virtual int maxInputsOfClass() const { return MaxInputs; }
    // The count field shows the input count.
    void ShowCountInProperties() override;
    // A typed count, clamped to the class's range; a text without a number keeps the count.
    void SetCountFromText(const std::string& text) override;
    // After a count change: the size for the count, pins disconnected and laid out again.
    void resizeForCount();

    int32_t minInputs = 2;
    int32_t maxInputs = MaxInputs;
    std::array<uint32_t, 19> reservedWords{};

  protected:
    void saveExtension(RecordOut& out) const override;
    int restoreExtension(const RecordIn& in) override;
};

class VSIGMA : public VCHNGEINNUM {
  public:
    using VCHNGEINNUM::VCHNGEINNUM;
    std::array<uint8_t, MaxInputs> signs{}; // 0 "+", 1 "-" (gates: 1 inverted)
    std::array<char, 2> signChars{'+', '-'};
    // The count field shows one sign per input.
    void ShowCountInProperties() override;
    // A sign string ("+-+"): at least two signs set the count and the signs.
    void SetCountFromText(const std::string& text) override;
    // In edit mode a Ctrl+click on an input's pin box toggles its sign.
    int HitTest(int32_t x, int32_t y, int& distance, bool ctrl) override;
    std::string signText() const;
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    // The sum glyph at the text anchor and each input's sign at its pin.
    void DrawBody(Canvas& dc, bool overlayOnly) override;

  protected:
    void saveExtension(RecordOut& out) const override;
    int restoreExtension(const RecordIn& in) override;
};

// The logic gates: a lamp shows their output in run mode.
class VAND : public WithLiveMonitor<VSIGMA> {
  public:
    using WithLiveMonitor<VSIGMA>::WithLiveMonitor;
    int minInputsOfClass() const override { return 1; }
    // The gates write their own code, not the adder's.
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    void BindVariables() override;
    void UpdateLive() override;
    // The gate's picture, a circle at each inverted input and the lamp.
    void DrawBody(Canvas& dc, bool overlayOnly) override;
    int32_t lampState = -1;

  protected:
    void saveExtension(RecordOut& out) const override;
    int restoreExtension(const RecordIn& in) override;
};
ALGO_PLAIN_BLOCK(VOR, VAND);
ALGO_PLAIN_BLOCK(VXOR, VAND);
ALGO_EMIT_DRAW_BLOCK(VMAX, VCHNGEINNUM);
ALGO_PLAIN_BLOCK(VMIN, VMAX);

class VSELECT : public WithLiveMonitor<VCHNGEINNUM> {
  public:
    using WithLiveMonitor<VCHNGEINNUM>::WithLiveMonitor;
    int minInputsOfClass() const override { return 3; }
    int maxInputsOfClass() const override { return 9; }
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    void BindVariables() override;
    void UpdateLive() override;
    // The input numbers and, in run mode, the line to the selected input.
    void DrawBody(Canvas& dc, bool overlayOnly) override;
    int32_t lastValid = 0;
    int32_t selected = -1;

  protected:
    void saveExtension(RecordOut& out) const override;
    int restoreExtension(const RecordIn& in) override;
};

// ---- live single blocks ----------------------------------------------------------------------------
class VCOMP : public WithLiveMonitor<SimpleRect> {
  public:
    using WithLiveMonitor<SimpleRect>::WithLiveMonitor;
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    void BindVariables() override;
    void UpdateLive() override;
    void DrawBody(Canvas& dc, bool overlayOnly) override;
    int32_t lampState = -1;

  protected:
    void saveExtension(RecordOut& out) const override;
    int restoreExtension(const RecordIn& in) override;
};

class ZEROSWITCH : public WithLiveMonitor<SimpleRect> {
  public:
    using WithLiveMonitor<SimpleRect>::WithLiveMonitor;
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    void BindVariables() override;
    void UpdateLive() override;
    void DrawBody(Canvas& dc, bool overlayOnly) override;
    int32_t lastValid = 0;
    int32_t selected = -1;

  protected:
    void saveExtension(RecordOut& out) const override;
    int restoreExtension(const RecordIn& in) override;
};

// ---- gains, integrators, limiters, filters -------------------------------------------------------
// The gain symbol's geometry is recomputed from the rectangle and orientation,
// so the record carries zeros there.
// The gain triangle: corners A and B of its base, its apex and centre, where
// the one-input gains write their gain's name (with its alignment code) and,
// relative to the top-left corner, the multiplier's input 1: its pin box
// centred on the middle of the side from the apex to B (display mode 1) or A.
struct GainShape {
    DiagPoint a, b, apex, centre, text;
    unsigned align = 0;
    DiagPoint input1;
};
GainShape gainShape(const DiagRect& r, int orientation, int displayMode, DiagPoint input0, DiagPoint glyph);

class VGAIN : public SimpleRect {
  public:
    using SimpleRect::SimpleRect;
    // Input 0 in the middle of the base, input 1 on a slanted side.
    void LayoutPins() override;
    // Moves input 1 to the other slanted side.
    int CycleDisplayMode() override;
    // The filled triangle; the multiplier's cross or the gain's name.
    void DrawBody(Canvas& dc, bool overlayOnly) override;
    GainShape shape() const;
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
};
class VGAINP : public VGAIN {
  public:
    using VGAIN::VGAIN;
    void LayoutPins() override { SimpleRect::LayoutPins(); }
    int CycleDisplayMode() override { return 0; }
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
};
ALGO_EMIT_BLOCK(VGAINP1, VGAINP);

// Blocks that mirror instead of turning a quarter.
class MirroringBlock : public SimpleRect {
  public:
    using SimpleRect::SimpleRect;
    int Rotate() override;
};
class VINTEGRAL : public MirroringBlock {
  public:
    using MirroringBlock::MirroringBlock;
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    int EmitReset(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    // The integral sign, green while the editor scales integrals, and the output's name.
    void DrawBody(Canvas& dc, bool overlayOnly) override;
};
ALGO_EMIT_BLOCK(SCINT, VINTEGRAL);
// The run-mode panel of the limiter family: the inner panel, its centre and
// levels, and the characteristic's corners (flat at the bottom level up to
// the lower corner, slanted up to the upper corner at the top level, flat on).
struct LimitPanel {
    DiagRect inner;
    DiagPoint centre;
    int32_t lowerX = 0, upperX = 0;
    int32_t height = 0, halfHeight = 0;
    int32_t topLevel = 0, bottomLevel = 0;
};
LimitPanel limitPanel(const DiagRect& r);

// Where the marker of output x sits between the bounds: at the top and
// saturated from hi on, at the bottom and saturated down from lo, else on the
// slope. Without a lower bound the bounds are |hi| and -|hi|. A value that is
// not a number gives no marker (valid false).
struct LimitMarker {
    bool valid = false;
    bool saturated = false;
    int32_t level = 0;
    int32_t x = 0;
};
LimitMarker limitMarker(const LimitPanel& p, double x, double hi, double lo, bool hasLower);

// Panel drawings with a valid reading after a binding before the marker shows.
constexpr int32_t LimitRedrawCountdown = 2;

// The limiters' run-mode panel is recomputed, so the record carries zeros there.
// In run mode it shows where the output lies between the bounds, read by three
// monitors (the lower bound only for the two-bound types).
class VLIMIT : public MirroringBlock {
  public:
    using MirroringBlock::MirroringBlock;
    void Normalize() override;
    // Steps the display mode 0, 1, 0.
    int CycleDisplayMode() override;
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    // Output, upper bound and (types 33, 34) lower bound on the current slave.
    void BindVariables() override;
    // The marker from the readings; the block is drawn again when it moved.
    void UpdateLive() override;
    // The panel, its characteristic, the marker in run mode and the text.
    void DrawBody(Canvas& dc, bool overlayOnly) override;
    bool hasLowerBound() const { return type == TypeLimitUpDn || type == TypeIntLimitUpDn; }

    std::unique_ptr<LiveMonitor> outMonitor, upperMonitor, lowerMonitor;
    // The marker is drawn once this is below 1.
    int32_t redrawCountdown = LimitRedrawCountdown;
    LimitMarker marker;
    int32_t lastValid = 0;
    std::array<std::string, 3> boundNames;
};
ALGO_EMIT_RESET_BLOCK(VINTLIMIT, VLIMIT);
ALGO_EMIT_BLOCK(VLIMITUPDN, VLIMIT);
ALGO_EMIT_BLOCK(VINTLIMITUPDN, VINTLIMIT);
ALGO_EMIT_BLOCK(VINTLIMITOFFS, VINTLIMIT);
ALGO_EMIT_RESET_BLOCK(VPI, VLIMIT);

class VSOF : public SimpleRect {
  public:
    using SimpleRect::SimpleRect;
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    int EmitReset(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    // The type picture above the centre and the label near the bottom.
    void DrawBody(Canvas& dc, bool overlayOnly) override;
};
ALGO_EMIT_RESET_BLOCK(VLPF, VSOF);
ALGO_EMIT_RESET_BLOCK(VLPF1, VSOF);
ALGO_EMIT_RESET_BLOCK(VLAG, VSOF);
ALGO_EMIT_RESET_BLOCK(VLEAD, VSOF);

constexpr int MaxRatOrder = 12;
class VSRAT : public VSOF {
  public:
    using VSOF::VSOF;
    int32_t order = 4;
    std::array<float, MaxRatOrder + 1> numerator{};
    std::array<float, MaxRatOrder> denominator{};
    // Parameter 0 holds order + 1 numerator values, 1 the order's denominator
    // values and 2 (the state array) order entries.
    int ParamValueCount(int k) const override;
    float GetParamValue(int k, int i) const override;
    void SetParamValue(float value, int k, int i) override;
    float* ParamValueAddress(int k) override;
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    int EmitReset(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    // The order is the count field: clamped to 1..12; a text without a number keeps it.
    void ShowCountInProperties() override;
    void SetCountFromText(const std::string& text) override;

  protected:
    void saveExtension(RecordOut& out) const override;
    int restoreExtension(const RecordIn& in) override;
};
ALGO_PLAIN_BLOCK(VZRAT, VSRAT);

// ---- plain blocks -----------------------------------------------------------------------------------
ALGO_EMIT_DRAW_BLOCK(VABS, SimpleRect);
ALGO_EMIT_DRAW_BLOCK(VDZ, SimpleRect);
ALGO_EMIT_DRAW_BLOCK(VSQRT, SimpleRect);
ALGO_EMIT_DRAW_BLOCK(VDIFF, SimpleRect);
// "a" and "b" at the inputs and a fraction stroke, dotted for the modulo.
ALGO_EMIT_DRAW_BLOCK(VDIV, SimpleRect);
ALGO_EMIT_BLOCK(VMODULO, VDIV);
ALGO_EMIT_DRAW_BLOCK(VSIGN, SimpleRect);
ALGO_EMIT_DRAW_BLOCK(VFLOAT, SimpleRect);
ALGO_EMIT_DRAW_BLOCK(VSINUS, SimpleRect);
ALGO_EMIT_DRAW_BLOCK(VCOSINUS, SimpleRect);
ALGO_EMIT_DRAW_BLOCK(VINT, SimpleRect);
ALGO_EMIT_DRAW_BLOCK(VDZMINMAX, SimpleRect);
ALGO_EMIT_DRAW_BLOCK(VQUANT, SimpleRect);
// The separator spans the drawing area's height and moves sideways only. Its
// run indicator watches "<prefix><label>_run", which the section's code sets.
constexpr int32_t SeparatorStrokeStep = 60;
constexpr uint32_t SeparatorStrokeColour = 0xFFFF00; // cyan
constexpr std::array<int, 3> SeparatorLampBitmaps{231, 232, 233};
constexpr int32_t SeparatorLampSize = 16;
constexpr int SeparatorLampDivider = 30; // polled every 150 ms
class VSEPERATOR : public SimpleRect {
  public:
    using SimpleRect::SimpleRect;
    void Normalize() override;
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    void MoveBy(int32_t dx, int32_t dy, int flag, bool dragLines) override;
    DiagRect GetExtent(bool withLinks) const override;
    void DrawBody(Canvas& dc, bool overlayOnly) override;
    // The root property window at the separator's x, half-way down the area.
    void OpenProperties(const std::string& windowClass) override;
    // A new label renames the run indicator.
    void OnPropertiesApplied() override;
    void BindVariables() override;
    void UpdateLive() override;
    // The run indicator's place: just right of the separator.
    DiagRect lampRect() const;
    // The variable the section's run indicator watches.
    std::string runVariableName() const;

    std::unique_ptr<LiveMonitor> runMonitor;
    // -1 hidden, 0 idle, 1 and 2 the running phases.
    int32_t lampState = -1;
    std::string runVariable;

  private:
    void spanArea();
};

class DELAY : public SimpleRect {
  public:
    DELAY(Diagram* owner, int type);
    void Normalize() override;
    void DrawBody(Canvas& dc, bool overlayOnly) override;
    int ParamValueCount(int k) const override;
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    int EmitReset(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    // The capacity is the count field: at least 1; a text without a number keeps it.
    void ShowCountInProperties() override;
    void SetCountFromText(const std::string& text) override;
    int32_t capacity = 4;

  protected:
    void saveExtension(RecordOut& out) const override;
    int restoreExtension(const RecordIn& in) override;
};

// The signal generators are always 32 x 32.
constexpr int WaveBlockSize = 32;
class VWAVESIN : public SimpleRect {
  public:
    // A new generator's parameters start at the values of its class.
    VWAVESIN(Diagram* owner, int type);
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    void DrawBody(Canvas& dc, bool overlayOnly) override;

  protected:
    int restoreExtension(const RecordIn& in) override;
};
ALGO_EMIT_BLOCK(VWAVESQR, VWAVESIN);
ALGO_EMIT_BLOCK(VWNOISE, VWAVESIN);
ALGO_EMIT_BLOCK(VWTRIG, VWAVESIN);

// ---- look-up tables ----------------------------------------------------------------------------------
constexpr int MaxLutSize = 20;
class LUT1IN : public MirroringBlock {
  public:
    using MirroringBlock::MirroringBlock;
    void Normalize() override;
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    // The input letters and the table picture.
    void DrawBody(Canvas& dc, bool overlayOnly) override;
    // The table size is the count field: at least 2; a text without a number keeps it.
    void ShowCountInProperties() override;
    void SetCountFromText(const std::string& text) override;
    int32_t tableSize = 2;
    std::array<float, MaxLutSize> yValues{};
    std::array<float, MaxLutSize> xValues{};

  protected:
    void saveExtension(RecordOut& out) const override;
    int restoreExtension(const RecordIn& in) override;
};
ALGO_EMIT_BLOCK(LUT1XYIN, LUT1IN);

// The tables whose values are parameters: the Y table, and for LUT1XY the X table.
class LUT1 : public LUT1IN {
  public:
    using LUT1IN::LUT1IN;
    int ParamValueCount(int k) const override;
    float GetParamValue(int k, int i) const override;
    void SetParamValue(float value, int k, int i) override;
    float* ParamValueAddress(int k) override;

  protected:
    // The values array behind parameter k, or null for a single value.
    virtual std::array<float, MaxLutSize>* tableOf(int k);
    const std::array<float, MaxLutSize>* tableOf(int k) const { return const_cast<LUT1*>(this)->tableOf(k); }
};

class LUT1XY : public LUT1 {
  public:
    using LUT1::LUT1;
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;

  protected:
    std::array<float, MaxLutSize>* tableOf(int k) override;
};

// ---- custom code blocks ---------------------------------------------------------------------------------
constexpr int CustomMinSize = 50;
class VCASTUM : public SimpleRect {
  public:
    // New blocks: float pins and parameters in the 40-bit block, the default source file.
    VCASTUM(Diagram* owner, int type);
    void Normalize() override;
    // New pin counts: the block grows to max(50, 12 m + 5) along its pin
    // edges (m the larger count) and lays its pins again.
    void SetPinCounts(int inputs, int outputs) override;
    // The type picture centred and the routine's first 6 characters below it.
    void DrawBody(Canvas& dc, bool overlayOnly) override;
    uint8_t InputType(int k) const override;
    uint8_t ParamType(int k) const override;
    uint8_t OutputType(int k) const override;
    uint8_t ParamSegment(int k) const override;
    uint8_t OutputSegment(int k) const override;
    // The parameter count the user declared (0..15).
    void setOwnParamCount(int n);
    // The counts the property window takes (inputs 0..12, parameters 0..15,
    // outputs 0..8); the block resizes to its pins.
    void setCounts(int inputs, int params, int outputs);
    // Every input, parameter and output float and every parameter and output
    // in the 40-bit segment: the types a new block has.
    bool atDefaultTypes() const;
    void setDefaultTypes();
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    // Parameters and outputs must be new variables, not the controller's.
    int EmitDeclarations(CompileState& cs, CodeTextBuf& text, std::string* error) override;
    std::string routine() const { return std::string(fieldText(routineName)); }
    std::string source() const { return std::string(fieldText(sourceFile)); }

    std::array<uint8_t, MaxInputs> inTypes{};
    std::array<uint8_t, MaxParams> parTypes{};
    std::array<uint8_t, MaxOutputs> outTypes{};
    std::array<uint8_t, MaxParams> parSegments{};
    std::array<uint8_t, MaxOutputs> outSegments{};
    std::array<char, 30> routineName{};
    std::array<char, 250> sourceFile{};
    // The external editor's link: a process handle and three words.
    std::array<int32_t, 4> editorLink{0, -1, -1, -1};
    // The external code editor started for this block; it is asked to close
    // (message 2033) when the block goes.
    ExternalEditorLink editor;
    // "Edit...": the source file (relative to `slaveDir`) in `program` at the routine's line.
    int openCodeEditor(const std::string& program, const std::string& slaveDir);
    std::array<uint8_t, MaxInputs> passing{}; // VCASTUMC only

  protected:
    void saveExtension(RecordOut& out) const override;
    int restoreExtension(const RecordIn& in) override;

  private:
    void resizeAlongPins();
    int32_t ownParamCount_ = 0;
};
class VCASTUMC : public VCASTUM {
  public:
    using VCASTUM::VCASTUM;
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    int EmitDeclarations(CompileState& cs, CodeTextBuf& text, std::string* error) override {
        return VOBJEL::EmitDeclarations(cs, text, error);
    }
    // The C function's declaration the block's pins expect.
    std::string prototypeText() const;
};

// The index a selector's live reading shows (1..n-1 for VSELECT with n
// inputs, 1..3 for the zero switch), as the generated code chooses it.
int selectLiveIndex(double value, int inputs);
int zeroSwitchLiveIndex(double value);

// Checks the declaration of the C function `routine` in `text` (the file at
// `path`, stored in the block as `shownName`) against the block's pins; 0, or
// non-zero with the message in `error`.
struct CPrototypeExpect {
    int inputs = 0;
    int outputs = 0;
    std::array<uint8_t, MaxInputs> inTypes{};
    std::array<uint8_t, MaxInputs> passing{};
    std::array<uint8_t, MaxOutputs> outTypes{};
};
int checkCPrototype(const std::string& text, const std::string& path, const std::string& shownName,
                    const std::string& routine, const CPrototypeExpect& expect, std::string& error);
// The same check on the file at `path`; a file that cannot be read, or is
// larger than a source can be, fails with "Fail to open file" and the reason.
int checkCPrototypeFile(const std::string& path, const std::string& shownName, const std::string& routine,
                        const CPrototypeExpect& expect, std::string& error);

// ---- variable box and assignment --------------------------------------------------------------------------
constexpr int VarNameBytes = 40;
constexpr uint32_t KindGeneral = 0;
constexpr uint32_t KindAxis = 1;
constexpr const char* NewVariableName = "---";
constexpr uint32_t DrivenVarColour = 0x78B9FF;
constexpr uint32_t ReadOnlyNameColour = 0xC8C8CD;
constexpr uint32_t GeneralVarColour = 0xE6FFDC;
constexpr uint32_t AxisVarColour = 0xEBE1FF;
constexpr const char* VariableLimitText = "Fail to alocate more variable object, limit is %ld";

class VVAR : public SimpleRect {
  public:
    using SimpleRect::SimpleRect;
    ~VVAR() override;
    void LayoutPins() override;
    int Rotate() override;
    int CycleDisplayMode() override;
    void SetDisplayMode(int mode) override;
    // Borrows a live field for `name` of `kind`; false when the pool is exhausted.
    bool borrowField(std::string_view name, uint32_t kind);
    // The controller variable the live field is bound to.
    std::string boundName() const;
    // Axis kind (or driven): the axis prefix and the name; general kind: the name alone.
    std::string GetOutputName(int k) override;
    std::string GetParamName(int k) override;
    // The name field's text, cut to 15 characters, becomes the name.
    void SyncFromControls() override;
    // Finds whether a block output feeds the box (then it shows that output).
    void BindVariables() override;
    int ReadParamsFromController() override;
    int EmitDeclarations(CompileState& cs, CodeTextBuf& text, std::string* error) override;
    // The fill colour for the kind and driven state.
    uint32_t kindColour() const;
    // "General variable" and "Axis variable", the kind checked; greyed when
    // driven or outside edit mode.
    void AddMenuItems(MenuRows& menu) override;
    // A changed kind rebinds the live field and runs the diagram-changed
    // procedure with an undo step.
    void setKind(uint32_t k);
    // The box; in display modes 2 and 3 also the name.
    void DrawBody(Canvas& dc, bool overlayOnly) override;
    // A drag moves the live fields with the box (a scroll moves them with the window).
    void MoveBy(int32_t dx, int32_t dy, int flag, bool dragLines) override;
    // The box's size and its fields for the display mode: the name field and
    // the value field inside it (mode 0), the value alone (1), none (2: the
    // name is drawn and sizes the box), the value under the drawn name (3).
    virtual void PlaceFields();
    // Whether `control` is the box's name field.
    bool OwnsControl(const void* control) const override;
    // The name field is editable in edit mode only.
    void OnEditModeChanged(int mode) override;
    // The name field editable in the kind's colour, or read-only grey.
    void refreshNameField();

    int32_t slot = -1;
    std::array<char, VarNameBytes> varName{};
    uint32_t kind = KindAxis;
    std::array<uint8_t, 16> reservedA{};
    uint32_t reservedB = 0;
    int32_t driven = 0;

  protected:
    void saveExtension(RecordOut& out) const override;
    int restoreExtension(const RecordIn& in) override;
};

class VASSIGN : public VVAR {
  public:
    using VVAR::VVAR;
    int ChecksParamTypes() const override { return 0; }
    // Mirrors, and its fields follow the input side.
    int Rotate() override;
    void BindVariables() override;
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    // A rectangle with a half circle on its input side and a short bar.
    void DrawBody(Canvas& dc, bool overlayOnly) override;

  protected:
    int restoreExtension(const RecordIn& in) override;
};

// ---- sub-blocks
// ---------------------------------------------------------------------------------------------
constexpr int PasswordBytes = 15;
constexpr int32_t PinRestoreOffset = 1000;
constexpr int MaxEnableCondition = 5;
constexpr int32_t GroupWindowMinWidth = 300;
constexpr int32_t GroupWindowMinHeight = 250;

class VGROUP : public WithLiveMonitor<SimpleRect>, public InsideOwner {
  public:
    VGROUP(Diagram* owner, int type);
    VGROUP(Diagram* owner, int32_t x, int32_t y, int type, int32_t width, int32_t height);
    ~VGROUP() override;
    void Normalize() override;
    uint32_t RecordSize() const override;
    void SaveToRecord(std::span<uint8_t> out) const override;
    int restoreFromRecord(std::span<const uint8_t> rec, size_t& used) override;
    void OnEditModeChanged(int mode) override;
    void AfterSave() override;
    // The enable input sits at the middle of the side a quarter turned from the inputs.
    void LayoutPins() override;
    void DrawInputMark(Canvas& dc, int k, int orientation) override;
    int CycleDisplayMode() override;
    // The box with the enable lamp and condition, the padlock or the icon, the
    // label and the pin numbers; the window's title follows the label.
    void DrawBody(Canvas& dc, bool overlayOnly) override;
    // Searches the inside; with hits one summary line linked to the sub-block.
    int FindText(const std::string& text) override;
    // The enable condition on the monitor's reading (-1 without one).
    void UpdateLive() override;
    // Output names come from the pins inside; the enable monitor follows its input.
    void BindVariables() override;
    // Opens the sub-block window (its password first); closing hides that window at once.
    void OpenProperties(const std::string& windowClass) override;
    void CloseProperties() override;
    void SyncParamByName(const std::string& name, VOBJEL& source, int k) override;
    // "Update init value" over the inside (editor_commands.cpp).
    int ReadParamsFromController() override;
    // The inside's passes run in place; their own lines go to the inside's
    // pane and the sub-block answers for them in this one with one line.
    int EmitDeclarations(CompileState& cs, CodeTextBuf& text, std::string* error) override;
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    int EmitReset(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    // The inside's first 10 input and 8 output pin blocks stay, numbered in
    // the order of their numbers; the sub-block takes a pin for each (and one
    // for the enable input) and its side fits them.
    void fitToInside(Diagram& inside) override;
    // The enable condition as a row 0..5 (a value not yet normalised reads as row 0).
    int conditionRow() const;
    SubBlockWindow* window() const { return window_.get(); }

    // The password as typed (at most 15 characters) and its check.
    std::string password() const { return std::string(fieldText(passwordBytes)); }
    void setPassword(std::string_view text);
    bool passwordMatches(std::string_view typed) const { return typed == fieldText(passwordBytes); }

    Diagram& inside() { return *inside_; }
    const Diagram& inside() const { return *inside_; }

    DiagRect windowRect{40, 40, 500, 450};
    int32_t passwordSet = 0;
    int32_t unlocked = 0;
    // Kept exactly as the record holds them; a 15-character password has no terminator here.
    std::array<char, PasswordBytes> passwordBytes{};
    int32_t enableInput = 0;
    int32_t enableCondition = 0;
    int32_t liveState = -1;

  protected:
    void saveExtension(RecordOut& out) const override;
    int restoreExtension(const RecordIn& in) override;

  private:
    std::unique_ptr<Diagram> inside_;
    // Declared after the inside: the window goes first.
    std::unique_ptr<SubBlockWindow> window_;
};

// The enable conditions: the text drawn on the block and the skip mnemonic.
extern const std::array<const char*, MaxEnableCondition + 1> EnableConditionTexts;
extern const std::array<const char*, MaxEnableCondition + 1> EnableSkipMnemonics;
// The conditional skip of a sub-block window with an enable input.
int EmitEnableJump(CompileState& cs, VGROUP& group, CodeTextBuf& text, const std::string& label);
// A new sub-block's label "SubBlock%ld", counting from 1 over the program's life.
void nameNewSubBlock(VGROUP& group);
void resetSubBlockCounter(long next = 1);

class VGROUPIN : public SimpleRect {
  public:
    using SimpleRect::SimpleRect;
    int Rotate() override { return 0; }
    // The variable feeding the owning sub-block's input of this pin number.
    std::string GetOutputName(int k) override;
    // An arrow with "IN<n>" ("OUT<n>"), white while nothing is wired to it.
    void DrawBody(Canvas& dc, bool overlayOnly) override;
    // A pin block belongs inside a sub-block only.
    int EmitCode(CompileState& cs, CodeTextBuf& text, std::string& error) override;
    int EmitDeclarations(CompileState& /*cs*/, CodeTextBuf& /*text*/, std::string* /*error*/) override {
        return 0;
    }
    int32_t pinNumber = PinRestoreOffset;

  protected:
    void saveExtension(RecordOut& out) const override;
    int restoreExtension(const RecordIn& in) override;
};
class VGROUPOUT : public VGROUPIN {
  public:
    using VGROUPIN::VGROUPIN;
    // The variable feeding its own input.
    std::string GetOutputName(int k) override;
    // Names the owning sub-block's output; a pin fed straight by an input pin or a variable box loses its
    // link.
    void BindVariables() override;
};

// ---- comment
// ------------------------------------------------------------------------------------------------
constexpr int CommentTextBytes = 4500;
constexpr uint32_t CommentFrameColour = 0x969696;
class VCOMMENT : public SimpleRect {
  public:
    using SimpleRect::SimpleRect;
    uint32_t RecordSize() const override { return CommentRecordBytes; }
    int Rotate() override { return 0; }
    // The rectangle and the label (12 characters) centred on it.
    void DrawBody(Canvas& dc, bool overlayOnly) override;
    // A comment declares and emits nothing.
    int EmitDeclarations(CompileState& /*cs*/, CodeTextBuf& /*text*/, std::string* /*error*/) override {
        return 0;
    }
    std::string text() const { return std::string(fieldText(commentText)); }
    // Up to 4500 characters; a text that fills the field has no terminator.
    void setText(std::string_view t) { setFieldText(commentText, t, CommentTextBytes); }

    std::array<uint8_t, 120> reservedArea{};
    std::array<char, CommentTextBytes> commentText{};

  protected:
    void saveExtension(RecordOut& out) const override;
    int restoreExtension(const RecordIn& in) override;
};

#undef ALGO_PLAIN_BLOCK
#undef ALGO_EMIT_BLOCK
#undef ALGO_EMIT_RESET_BLOCK
#undef ALGO_EMIT_DRAW_BLOCK

// ---- making elements
// ---------------------------------------------------------------------------------------- An element of
// class `type` (1..60) with default fields, for restoring into; null for a code outside 1..60.
std::unique_ptr<VOBJEL> makeElement(int type, Diagram* owner);
// A new element as the Add menu places it at (x, y), laid out and
// normalized; null for a bad code or (variable boxes) an exhausted pool.
std::unique_ptr<VOBJEL> createElement(int type, Diagram* owner, int32_t x, int32_t y);
