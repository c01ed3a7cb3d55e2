#pragma once
// The state of the code generator shared by every editor window of the
// program, the seams the compile reaches the program through (message pane,
// current axis, clock, tool chain) and the per-window compile data. Headless;
// GUI thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "algo/core/algo_seams.h"
#include "algo/core/block_type_table.h"
#include "algo/core/code_text_buf.h"

class Diagram;
class VOBJEL;
class XnrDataBase;

constexpr int MaxAlgVariables = 400;
constexpr int MaxAxisCFiles = 20;
constexpr int MaxCFileNameLength = 300;
constexpr int MaxLinkObjects = 50;
constexpr int CachedValueCount = 20;
constexpr int32_t UnsetBase = -100;

// Colours of the message pane, 0x00BBGGRR.
constexpr uint32_t PaneBlack = 0x000000;
constexpr uint32_t PaneRed = 0x0000FF;
constexpr uint32_t PaneBlue = 0xFF0000;
constexpr uint32_t PaneDarkBlue = 0x640000;
constexpr uint32_t PaneDarkGreen = 0x006400;
constexpr uint32_t PaneWhite = 0xFFFFFF;

// The message pane of each editor window, as the compile writes to it.
class MessageSink {
  public:
    virtual ~MessageSink() = default;
    // Writes `text` at `column` of the pane's current line, or of a new line.
    virtual void print(const Diagram& pane, const std::string& text, int column, uint32_t fg, uint32_t bg,
                       bool newLine) = 0;
    // Links the pane's current line to `a` and `b` (either may be null); a
    // second diagram other than `pane` gets the line linked in its pane too.
    virtual void link(const Diagram& pane, const VOBJEL* a, const VOBJEL* b, const Diagram* second) = 0;
    virtual void clear(const Diagram& pane) = 0;
    virtual void clearLinks(const Diagram& /*pane*/) {}
    virtual void show(const Diagram& pane) = 0;
    // The selection state a click on a linked line gives its elements.
    virtual void setLinkMarking(const Diagram& /*pane*/, int /*state*/) {}
    virtual void beep(bool /*error*/) {}
};

// Keeps every call, for tests.
class RecordingMessageSink : public MessageSink {
  public:
    struct Line {
        const Diagram* pane = nullptr;
        std::string text; // the pieces of the line, each at its column, joined
        std::vector<int> columns;
        std::vector<std::string> pieces;
        std::vector<uint32_t> colours; // of each piece
        uint32_t fg = 0;               // of the first piece
        uint32_t bg = 0;
        std::vector<const VOBJEL*> links;
        std::vector<const Diagram*> linkedPanes;
    };
    void print(const Diagram& pane, const std::string& text, int column, uint32_t fg, uint32_t bg,
               bool newLine) override;
    void link(const Diagram& pane, const VOBJEL* a, const VOBJEL* b, const Diagram* second) override;
    void clear(const Diagram& pane) override;
    void show(const Diagram& /*pane*/) override { ++shown; }
    void beep(bool error) override { (error ? errorBeeps : beeps) += 1; }
    // Lines of one pane (all panes for null), joined texts.
    std::vector<std::string> texts(const Diagram* pane = nullptr) const;

    std::vector<Line> lines;
    int shown = 0;
    int clears = 0;
    int beeps = 0;
    int errorBeeps = 0;
};

// The main window's current axis and its axis list.
class AxisContext {
  public:
    virtual ~AxisContext() = default;
    virtual int slave() const = 0;
    virtual std::string axisPrefix() const = 0;
    virtual int rowCount() const = 0;
    virtual std::string rowText(int row) const = 0;
    virtual int currentRow() const = 0;
    virtual void setAllAxesFlag(int flag) = 0;
    // Selects the row and switches every axis-dependent state to it before
    // returning (the main window's axis change).
    virtual void switchToRow(int row) = 0;
};

class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds since 1 January 1970.
    virtual int64_t now() const = 0;
};

class SystemClock : public Clock {
  public:
    int64_t now() const override;
};

class CompileState;
class XnrInt;

// Builds the controller program from the generated files.
class ToolRunner {
  public:
    virtual ~ToolRunner() = default;
    // 0 on success; a failure counts as one error.
    virtual int RunTools(CompileState& cs, Diagram& window) = 0;
    // Adds the axis's C files to the build: the number that need compiling.
    virtual int checkCFiles(CompileState& /*cs*/, bool /*checkChanges*/) { return 0; }
    virtual void clearCFiles() {}
};

// One variable of the algorithm.
struct VariableRecord {
    std::string name;
    int32_t element = -1;
    Diagram* window = nullptr;
    Diagram* declaringWindow = nullptr;
    int32_t output = 0;
    uint8_t exclusive = 0;
    int32_t typeCode = 0;
    int32_t offset = -1;
    uint8_t initMark = 0;
    uint8_t block40 = 0;
    uint8_t floatFlag = 1;
    int32_t cachedCount = 0;
    std::array<uint32_t, CachedValueCount> cache{};
    int64_t valueCount = 1;
};

struct TypeEntry {
    uint8_t type = 0;
    int16_t element = 0;
    Diagram* window = nullptr;
};

// What each editor window keeps for the compile.
struct WindowCompile {
    CodeTextBuf header;
    bool quiet = false;
    bool busy = false;
    bool checking = false;
    int32_t status = -1; // 0 compiled, 1 differs or failed, -1 unknown
    // Declaration counters (next free offset) of the 32- and 40-bit blocks.
    int64_t next32 = 0;
    int64_t next40 = 0;
    // Where the second declaration pass began; then the index-register bases.
    int64_t start32 = -1;
    int64_t start40 = -1;
    std::string i0Line;
    std::string i2Line;
    std::vector<int> order;
    std::string fileName; // the diagram's file
    std::string sPath;
    std::string hPath;
};

class CompileState {
  public:
    // ---- what the program registers ----
    const XnrDataBase* db = nullptr;
    AxisContext* axis = nullptr;
    MessageSink* sink = nullptr;
    const Clock* clock = nullptr;
    ToolRunner* tools = nullptr;
    std::string libraryDir; // the tool chain's library directory, empty when not set
    std::string dspChip;
    // The editor's Save, run before a compile of a modified diagram.
    std::function<void(Diagram&)> saveDiagram;

    // ---- the generator's state ----
    std::array<bool, 2> segmentDefined{};
    std::string mapError;
    std::string keyVariable;
    std::vector<VariableRecord> variableTable;
    std::vector<TypeEntry> typeTable;
    int32_t assemblyNeeded = 0;
    int32_t cFileCount = 0;
    std::vector<std::string> axisCFiles;
    int declarationPhase = 0;
    std::array<bool, BlockTypeCount> includeDone{};
    int32_t ioffs = -1;
    int32_t accAddress = UnsetBase;
    int32_t i7Base = UnsetBase;
    int32_t groupEndCounter = 0;
    int32_t cCallCounter = 0; // the C blocks' return labels, per axis file
    CodeTextBuf asmText;
    CodeTextBuf headerKey;
    CodeTextBuf asmKey;

    // ---- helpers ----
    int slave() const;
    std::string prefix() const;
    // The slave directory, ending with "/"; empty without a database.
    std::string slaveDir() const;
    std::string slaveName() const;
    // Record index of `name`, or the complement of its insertion point.
    int findVariable(const std::string& name) const;
    VariableRecord* variable(const std::string& name);

    // ---- printing (nothing when the window is quiet) ----
    void print(Diagram& window, const std::string& text, int column, uint32_t fg, bool newLine = true,
               uint32_t bg = PaneWhite);
    void passMark(Diagram& window);
};

// The compile data of a window (made on first use).
WindowCompile& compileData(Diagram& d);
bool isQuiet(Diagram& d);

// ---- design-rule checks -----------------------------------------------------------------------
constexpr int CompileErrorText = 1;
constexpr int CompileErrorEmit = 20;
// The message of error `code` with `text` filled in.
std::string compileErrorMessage(int code, const std::string& text);
void reportCompileError(CompileState& cs, Diagram& window, VOBJEL* element, int code, const std::string& text,
                        VOBJEL* second = nullptr, Diagram* secondWindow = nullptr);
int checkConnections(CompileState& cs, Diagram& window);
int checkVariables(CompileState& cs, Diagram& window);
int addVariable(CompileState& cs, Diagram& window, int element, const std::string& name, int output,
                uint8_t exclusiveByte, int typeCode, int64_t valueCount, uint8_t block40);
int checkControllerName(CompileState& cs, Diagram& window, VOBJEL* element, const std::string& name,
                        int32_t address, int typeCode, int sizeCode);
int checkTypes(CompileState& cs, Diagram& window);

// A controller lookup, states first: the size code (16 for a state) or a
// negative miss; address -100 when unknown, type 6 for a state.
struct ControllerLookup {
    int result = -1;
    int32_t address = UnsetBase;
    int type = 0;
    bool state() const;
    bool known() const { return address != UnsetBase; }
};
ControllerLookup lookupController(const CompileState& cs, const std::string& name);
// Known to the database and outside both algorithm segments.
bool isOutsideAlgSegments(const CompileState& cs, int32_t address);
bool IsControllerVariable(const CompileState& cs, const std::string& name, ControllerLookup* out = nullptr);
// Whether the current slave defines memory segment k (end - start of 2 or more).
bool isSegmentDefined(const CompileState& cs, int segment);
// Start <= address < end of segment k (0..5) of the slave.
int isAddrInSegment(const XnrDataBase* db, int slave, int segment, uint32_t address);

// The diagram model's view of the controller through the compile state's
// database and current axis; block transfers go through `net` (none: every
// transfer fails). A read prints the variable and its values into the pane
// of the window that owns the variable, and keeps the words read in the
// variable table's cache until the next "Update init value".
class XnrControllerIo : public ControllerIo {
  public:
    explicit XnrControllerIo(CompileState& cs, XnrInt* net_ = nullptr) : net(net_), cs_(cs) {}
    XnrInt* net;
    std::string axisPrefix() const override { return cs_.prefix(); }
    bool firstSegmentDefined() const override;
    bool lookup(const std::string& name, ControllerVar& out) const override;
    bool inAlgorithmSegments(uint32_t address) const override;
    int readBlockByName(const std::string& name, std::span<float> values, std::string& text) override;
    int writeBlockByName(const std::string& name, std::span<const uint32_t> words,
                         std::string& text) override;

  private:
    CompileState& cs_;
};
