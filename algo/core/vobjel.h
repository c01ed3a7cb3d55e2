#pragma once
// The diagram element root `VOBJEL`, the plain block `SimpleRect` and what
// every element shares: pins, parameters, label, selection, the record of the
// diagram image and the operation table through which the editor, the image
// code and the property windows handle any element without knowing its class.
//
// Links between elements are pointers into the same diagram's element list;
// they are rebuilt from geometry after every edit and restore and are never
// read from a record. GUI thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "algo/core/algo_seams.h"
#include "algo/core/block_type_table.h"

class CodeTextBuf;
class CompileState;
class Diagram;
class RecordIn;
class RecordOut;

constexpr uint32_t RecordBytes = 2000;
constexpr uint32_t CommentRecordBytes = 6000;
// The part of every record that mirrors the root's fields.
constexpr size_t RecordBaseBytes = 1248;

constexpr int PinBox = 5;          // pins are 5 x 5 hot boxes
constexpr int MinElementSize = 10; // Normalize widens smaller blocks
constexpr int NameBytes = 16;      // output and parameter names, 15 characters
constexpr int LabelBytes = 10;     // labels, 9 characters
constexpr int MaxParamValues = 20; // values moved per parameter transfer

// Type codes the model refers to by name.
enum ElementType : int {
    TypeRect = 1,
    TypeLine = 2,
    TypeSigma = 3,
    TypeVar = 4,
    TypeGain = 5,
    TypeIntegral = 6,
    TypeLimit = 7,
    TypeSof = 8,
    TypeGainP = 9,
    TypeGainP1 = 10,
    TypeScInt = 11,
    TypeAbs = 12,
    TypeDz = 13,
    TypeSqrt = 14,
    TypeLpf = 15,
    TypeDiff = 16,
    TypeMax = 17,
    TypeMin = 18,
    TypeDiv = 19,
    TypeSelect = 20,
    TypeSign = 21,
    TypeIntLimit = 22,
    TypeToFloat = 23,
    TypeSinus = 24,
    TypeCosinus = 25,
    TypeLpf1 = 26,
    TypeLag = 27,
    TypeLead = 28,
    TypeComp = 29,
    TypeToInt = 30,
    TypeDzMinMax = 31,
    TypeCastum = 32,
    TypeLimitUpDn = 33,
    TypeIntLimitUpDn = 34,
    TypeIntLimitOffs = 35,
    TypeQuant = 36,
    TypeWaveSin = 37,
    TypeWaveSqr = 38,
    TypeDelay = 39,
    TypePi = 40,
    TypeSrat = 41,
    TypeZrat = 42,
    TypeWNoise = 43,
    TypeWTrig = 44,
    TypeSeparator = 45,
    TypeZeroSwitch = 46,
    TypeAnd = 47,
    TypeOr = 48,
    TypeXor = 49,
    TypeGroup = 50,
    TypeModulo = 51,
    TypeGroupIn = 52,
    TypeGroupOut = 53,
    TypeCastumC = 54,
    TypeAssign = 55,
    TypeLut1 = 56,
    TypeLut1Xy = 57,
    TypeLut1In = 58,
    TypeLut1XyIn = 59,
    TypeComment = 60,
};
constexpr int FirstElementType = 1;
constexpr int LastElementType = 60;

// Selection states.
enum SelectState : int { SelNormal = 0, SelHover = 1, SelSelected = 2, SelError = 3, SelFound = 4 };
// Grabbed parts set by HitTest.
enum GrabbedPart : int { GrabBody = 0, GrabStart = 1, GrabEnd = 2, GrabPin = 3 };

// Colours of the drawing.
constexpr uint32_t PinColour = 0xFF008C;
constexpr uint32_t SelectedMarkColour = 0xFFFF37;
constexpr uint32_t ErrorMarkColour = 0x0000FF;
constexpr uint32_t FoundMarkColour = 0x8CDCFF;
constexpr uint32_t FindTextColour = 0x006400;
constexpr uint32_t Black = 0x000000;
constexpr uint32_t White = 0xFFFFFF;

struct InputPin {
    int32_t x = 0;
    int32_t y = 0;
    VOBJEL* link = nullptr;
    int32_t sourceIndex = 0; // lines: which output of the source feeds them
};

struct OutputPin {
    int32_t x = 0;
    int32_t y = 0;
    VOBJEL* link = nullptr;
    std::array<char, NameBytes> name{};
};

struct Param {
    std::array<char, NameBytes> name{};
    float value = 0;
};

// A piece of a line cut by CutAtRects: its points and corner mode.
struct LinePiece {
    DiagPoint start;
    DiagPoint end;
    int cornerMode = 0;
};

// One row of an element's context menu; id 0 is a separator.
struct MenuRow {
    std::string text;
    int id = 0;
    bool greyed = false;
    bool checked = false;
};
using MenuRows = std::vector<MenuRow>;

// Context-menu command ids.
enum MenuCommand : int {
    CmdDelete = 18124,
    CmdCut = 18125,
    CmdCopy = 18126,
    CmdRotate = 18127,
    CmdToggleDisplay = 18128,
    CmdSelectAll = 18129,
    CmdUnselect = 18130,
    CmdProperties = 18131,
    CmdAddInput = 18324,
    CmdRemoveInput = 18325,
    CmdGeneralVariable = 18224,
    CmdAxisVariable = 18225,
};

// The editor's window class for property windows.
constexpr const char* PropertyWindowClass = "propCl";

class VOBJEL {
  public:
    VOBJEL(Diagram* owner, int type);
    virtual ~VOBJEL();
    VOBJEL(const VOBJEL&) = delete;
    VOBJEL& operator=(const VOBJEL&) = delete;

    // ---- the operation table --------------------------------------------------------------------
    virtual void LayoutPins();
    virtual void DrawInputMark(Canvas& dc, int k, int orientation);
    virtual void DrawPins(Canvas& dc);
    virtual void AddMenuItems(MenuRows& /*menu*/) {}
    virtual void Normalize();
    // Writes the record at the start of `out` (RecordSize() bytes, zeroed by the caller).
    virtual void SaveToRecord(std::span<uint8_t> out) const;
    virtual DiagPoint GetAnchor() const { return {rect.left, rect.top}; }
    virtual void DrawBody(Canvas& /*dc*/, bool /*overlayOnly*/) {}
    virtual void MoveBy(int32_t dx, int32_t dy, int flag, bool dragLines);
    virtual void MoveTo(int32_t x, int32_t y);
    virtual DiagRect GetRect() const { return rect; }
    virtual DiagRect GetExtent(bool withLinks) const;
    virtual int HitTest(int32_t /*x*/, int32_t /*y*/, int& /*distance*/, bool /*ctrl*/) { return 0; }
    virtual int Rotate();
    virtual int CycleDisplayMode() { return 0; }
    virtual void SetDisplayMode(int /*mode*/) {}
    virtual void SetPinCounts(int inputs, int outputs);
    virtual void Disconnect();
    virtual int ConnectEnds(VOBJEL* /*element*/) { return -1; }
    virtual int ConnectToLine(VOBJEL* /*line*/) { return -1; }
    // 1: the line took a free input (its pin link set); 2: a free output,
    // `pinIndex` set; 0: neither.
    virtual int AttachLineEnd(VOBJEL* line, int32_t x, int32_t y, int& pinIndex);
    virtual int AttachToLine(VOBJEL* /*line*/, int32_t /*x*/, int32_t /*y*/, int& /*index*/,
                             DiagPoint& /*joint*/) {
        return 0;
    }
    virtual void SyncFromControls() {}
    virtual void BindVariables();
    virtual void OpenProperties(const std::string& windowClass);
    virtual void CloseProperties();
    virtual std::string GetOutputName(int k);
    virtual std::string GetParamName(int k);
    virtual int ChecksParamTypes() const { return 1; }
    virtual int CutAtRects(const DiagRect& /*a*/, const DiagRect& /*b*/, LinePiece& /*p*/, LinePiece& /*q*/) {
        return 0;
    }
    // A line moves whichever of its ends lies in `box` (the start when both
    // do): a block dragged with its lines takes them along so. Nothing for
    // the other elements.
    virtual void moveEndInBox(const DiagRect& /*box*/, int32_t /*dx*/, int32_t /*dy*/) {}
    virtual void ShowCountInProperties() {}
    virtual void SetCountFromText(const std::string& /*text*/) {}
    virtual void SyncParamByName(const std::string& name, VOBJEL& source, int k);
    // Whether `control` (an entry field of the editor, opaque here) is one of
    // this element's own fields.
    virtual bool OwnsControl(const void* /*control*/) const { return false; }
    virtual int ReadParamsFromController();
    virtual int FindText(const std::string& text);
    virtual uint8_t InputType(int k) const;
    virtual uint8_t ParamType(int k) const;
    virtual uint8_t OutputType(int k) const;
    virtual uint8_t ParamSegment(int k) const;
    virtual uint8_t OutputSegment(int k) const;
    virtual int ParamValueCount(int /*k*/) const { return 1; }
    virtual int OutputValueCount(int /*k*/) const { return 1; }
    virtual float GetParamValue(int k, int i) const;
    virtual void SetParamValue(float value, int k, int i);
    virtual float* ParamValueAddress(int k);
    virtual uint32_t RecordSize() const { return RecordBytes; }
    virtual void OnEditModeChanged(int /*mode*/) {}
    virtual void AfterSave() {}
    virtual void UpdateLive() {}
    virtual void OnPropertiesApplied() {}
    // Code emission (emission.cpp): the declarations into the window's header
    // text, the run-time code and the enable-time reset code; 0, or non-zero
    // with the message in `error` (20 for a failure inside a sub-block).
    virtual int EmitDeclarations(CompileState& cs, CodeTextBuf& text, std::string* error);
    virtual int EmitCode(CompileState& /*cs*/, CodeTextBuf& /*text*/, std::string& /*error*/) { return 0; }
    virtual int EmitReset(CompileState& /*cs*/, CodeTextBuf& /*text*/, std::string& /*error*/) { return 0; }

    // ---- restoring ------------------------------------------------------------------------------
    // Takes the record's fields (the record lies whole inside `rec`; a
    // sub-block's nested image follows it within `rec`), applies the class's
    // fix-up and Normalize. Returns 0, or an image error code (1 when a count,
    // orientation or coordinate is out of range) with nothing indexed by it.
    // `used` is the bytes consumed (RecordSize() once restored).
    virtual int restoreFromRecord(std::span<const uint8_t> rec, size_t& used);

    // ---- shared members -------------------------------------------------------------------------
    int SetSelectState(int state);
    // The element's context menu: the common rows, then (with classItems) the class's.
    MenuRows ContextMenuRows(bool classItems);
    void DrawLabel(Canvas& dc, int32_t x, int32_t y, int maxChars, unsigned align, std::string_view text,
                   uint32_t colour);
    void AttachLiveMonitor(std::unique_ptr<LiveMonitor>& slot, int refreshDivider);
    int WriteParamsToController();
    void RefreshPropertiesForMode();

    bool isLine() const { return type == TypeLine; }
    const BlockType& row() const { return blockType(type); }
    Diagram* diagram() const { return owner; }
    // The open property window (null once the user closed it).
    PropertyWindow* propertyWindow() const {
        return propWindow && !propWindow->closed() ? propWindow.get() : nullptr;
    }
    std::string_view labelText() const;
    void setLabel(std::string_view text);
    std::string_view outputName(int k) const;
    void setOutputName(int k, std::string_view text);
    std::string_view paramName(int k) const;
    void setParamName(int k, std::string_view text);
    // Whether (x, y) lies in the hot box of a pin at the pin's relative position.
    bool inPinBox(int32_t pinX, int32_t pinY, int32_t x, int32_t y) const;

    // ---- fields, in the order of the record ---------------------------------------------------
    int type;
    uint32_t reserved0 = 0;
    uint32_t fillColour = 0;
    uint32_t frameColour = 0;
    DiagRect rect;
    int32_t orientation = 0;
    DiagPoint glyphOffset;
    DiagPoint textAnchor;
    int32_t inputCount = 0;
    int32_t outputCount = 0;
    std::array<InputPin, MaxInputs> inputs{};
    std::array<OutputPin, MaxOutputs> outputs{};
    int32_t displayMode = 0;
    int32_t selectState = 0;
    std::array<Param, MaxParams> params{};
    std::array<uint32_t, 2> reserved1{};
    std::array<char, LabelBytes> label{};
    int32_t grabbed = 0;
    int32_t paramCount = 0;
    std::array<uint8_t, 424> reserved2{};
    Diagram* owner;

  protected:
    // The class's record fields after the root's (offset 1248 on) and its
    // fix-ups after reading them; 0 or an image error code.
    virtual void saveExtension(RecordOut& /*out*/) const {}
    virtual int restoreExtension(const RecordIn& /*in*/) { return 0; }
    // A quarter turn of the rectangle around its centre.
    void rotateRect();
    bool editMode() const;

    std::unique_ptr<PropertyWindow> propWindow;
};

// The rectangular element every block derives from.
class SimpleRect : public VOBJEL {
  public:
    SimpleRect(Diagram* owner, int type) : VOBJEL(owner, type) {}
    SimpleRect(Diagram* owner, int32_t x, int32_t y, int type, int32_t width, int32_t height);
    void DrawBody(Canvas& dc, bool overlayOnly) override;
    int HitTest(int32_t x, int32_t y, int& distance, bool ctrl) override;

  protected:
    // The dashed marking of states 2..4.
    void drawMarking(Canvas& dc) const;
};

// Geometry shared by the record checks: coordinates beyond this are refused
// on restore, so no later arithmetic on them can overflow.
constexpr int32_t MaxCoordinate = 1 << 24;
bool coordinateInRange(int64_t v);
