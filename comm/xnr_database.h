#pragma once
// The controller-network configuration database in memory: per slave of the 32
// slaves of one network its name and directories, its sorted variables, labels,
// messages and states, the addresses of the predefined system variables, the
// status-word layout, memory segments and sample rate.
//
// Built in one go from the database files by the constructor (xnr_files.cpp)
// and replaced as a whole on every reload; afterwards read-only except for the
// status-word flags and the state-bit values that the driver keeps. The object
// has no lock of its own: the owner builds and replaces it under its database
// lock and readers on other threads take that lock for the length of a lookup.
//
// Lookups return small negative numbers: -1 not found, -2 bad slave, -3 no
// table. A slave number outside 0-31 or a slave without a name is a bad slave.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

constexpr int XnrMaxSlaves = 32;
constexpr int32_t XnrUndefinedAddress = -100; // "not defined for this slave"
constexpr int XnrMaxVariables = 6000;         // per variable file
constexpr int XnrMaxLabels = 400;
constexpr int XnrMaxMessages = 1000;
constexpr int XnrExtraStateBits = 20;  // named bits beyond the status words
constexpr int XnrMaxStatusWords = 256; // bound on a status-word array length from a file
constexpr int XnrSystemVarCount = 81;
constexpr int XnrSegmentCount = 6;
constexpr double XnrDefaultSampleRateHz = 20000.0;

// Lookup results.
constexpr int XnrNotFound = -1;
constexpr int XnrBadSlave = -2;
constexpr int XnrNoTable = -3;
constexpr int XnrStateSizeCode = 16; // result of a name lookup that found a state
constexpr int XnrStateKind = 6;

// Field sizes, terminator included.
constexpr size_t XnrSlaveNameSize = 25;
constexpr size_t XnrProgramDirSize = 26;
constexpr size_t XnrVarNameSize = 28;
constexpr size_t XnrStateNameKeep = 19; // characters of a state name that are kept
constexpr size_t XnrStateDescSize = 100;
constexpr size_t XnrMessageTextSize = 180;
constexpr int XnrMessageArgs = 8;

// One slave of the system file; the EtherCAT scan hands over the same records.
struct XnrSlaveEntry {
    char name[XnrSlaveNameSize] = {};        // at most 24 characters
    uint8_t defined = 0;                     // 1 when the system file names the slave
    char programDir[XnrProgramDirSize] = {}; // empty or beginning with "." means none
    int32_t coreType = 0;                    // 0-20
};

struct XnrVariable {
    char name[XnrVarNameSize] = {};
    uint32_t address = 0;
    uint8_t sizeCode = 0; // bit 7: defined by the slave's controller program
    uint32_t length = 0;  // array length
    float min = 0;
    float max = 0;
    uint8_t kind = 0;   // set at load by classifyAddress
    uint8_t access = 0; // 0 plain, 2 bit region
    int8_t stride = 1;  // address units per array element
};

struct XnrLabel {
    char name[XnrVarNameSize] = {};
    uint32_t value = 0;
};

struct XnrMessage {
    char text[XnrMessageTextSize] = {};
    uint32_t attrA = 0;
    uint32_t attrB = 0;
    uint32_t args[XnrMessageArgs] = {};
    uint32_t argCount = 0;
};

// Indexed by bit number; an empty name is no state on that bit.
struct XnrState {
    char name[XnrStateNameKeep + 1] = {};
    int32_t kind = 0;
    uint8_t attribute = 0;
    char description[XnrStateDescSize] = {};
};

enum : uint8_t {
    StateBitRising = 0x01,
    StateBitFalling = 0x02,
    StateBitNotSeen = 0x04,
    StateBitDriver = 0x80
};

struct StateBit {
    uint8_t flags = 0;
    int32_t value = 0; // last value of the bit, kept by the driver
};

// One entry of the combined sorted list of variables and status states.
struct NameEntry {
    const XnrVariable* var = nullptr; // set for a variable
    const XnrState* state = nullptr;  // set for a state
    int32_t isState = 0;
    const char* name() const { return isState ? state->name : var->name; }
};
// The variable's address, 0 for a state.
uint32_t nameEntryAddress(const NameEntry& entry);
// The sizeCode, 16 for a state.
int nameEntryType(const NameEntry& entry);

struct StateIndexEntry {
    const XnrState* state = nullptr;
    int32_t bit = 0;
};

struct SystemVarSlot {
    int32_t address = XnrUndefinedAddress;
    int32_t length = 1;
};
using SystemVarSlots = std::array<SystemVarSlot, XnrSystemVarCount>;

// Names of the predefined system variables by slot; slot 0 is matched by prefix.
extern const std::array<const char*, XnrSystemVarCount> SystemVarNames;
// The slot of a predefined variable's name; -1 when it is none.
int systemVarIndex(const char* name);
enum SystemVar : int {
    SysComVer = 0,
    SysLstEn = 2,
    SysSlon = 3,
    SysStatusBak = 4,
    SysLstatusBak = 5,
    SysPp = 24,
    SysTaskSt = 25,
    SysTmask = 26,
    SysPage0 = 30,
    SysPrRepeat = 33,
    SysStorever = 36,
    SysTestMode = 37,
    SysIpDataAddr = 48,
    SysBootst = 52,
    SysGuiIsActive = 70,
    SysRec64Bit = 72,
    SysVerMdp = 74,
    SysKslAddrEnd = 79,
};

// One load error: the box caption and text the step produces.
struct XnrLoadError {
    std::string title;
    std::string text;
};

// Process-wide: while set, load errors are shown in boxes. A quiet verification
// of the database clears it for its duration.
extern std::atomic<bool> showDbMessageBoxes;

class XnrDataBase {
  public:
    // Builds everything from the files (xnr_files.cpp); never fails as a whole.
    // rootDir empty: the "XNR_DB" setting, else "/quorvX/xnr/". systemFile
    // empty: "system.xnr". A slave table (32 records) replaces reading the
    // system file, which is then written from it. Load errors are collected,
    // not shown: the owner calls showLoadErrors() once it holds no lock.
    XnrDataBase(const std::string& rootDir = {}, const std::string& systemFile = {},
                const XnrSlaveEntry* slaveTable = nullptr);
    XnrDataBase(const XnrDataBase&) = delete;
    XnrDataBase& operator=(const XnrDataBase&) = delete;

    // Beeps once per load error and shows each in an error box when boxes were
    // enabled at construction.
    void showLoadErrors() const;
    const std::vector<XnrLoadError>& loadErrors() const { return errors_; }
    // The slave list's own result: 0 read, 1 the system file could not be
    // opened, 1000 + line a syntax error, 2000 + line a slave number out of
    // range, 3000 + line a slave number given twice.
    int systemFileResult() const { return systemFileResult_; }
    int errorCount() const { return static_cast<int>(errors_.size()); }

    // ---- lookups -------------------------------------------------------------
    // `name` is in-out: "x[3]" or "x[0x10]" looks up x and, on success, becomes
    // "x[16]" with outAddress = address + stride x index; on failure it is left
    // as given. Result: the sizeCode (0-255), 16 for a state, or -1/-2/-3.
    int lookupVarByName(std::string& name, int slave, int& outKind, int32_t& outAddress, int& outAccess,
                        int& outIndex, bool withStates = false, bool useFullTable = false,
                        bool allowBitRegion = false) const;
    // First variable in name order equal to (exact) or beginning with `name`;
    // on success `name` becomes its full name.
    int lookupVarByPrefix(std::string& name, int slave, int& outKind, int32_t& outAddress, int& outAccess,
                          bool exact, bool withStates = false, bool allowBitRegion = false) const;
    // 0, -1 not found or no labels, -2 bad slave; outValue -100 unless found.
    int lookupLabel(const std::string& name, int slave, int32_t& outValue, int& outIndex) const;
    // Name of the first label in table order with `value`: 0, -1, -2.
    int labelNameAt(std::string& outName, int slave, uint32_t value) const;
    // Bit number of a status state, -1 not found, -2 no state index (or bad slave).
    int lookupState(const std::string& name, int slave) const;
    // 0; 1 no state table; 2 slave out of range; 3 bit outside 0..stateBitCount-1.
    int stateEntry(int slave, int bit, int32_t& outValue) const;
    StateBit* stateBitTable(int slave); // the driver's access; null when none
    const StateBit* stateBitTable(int slave) const;

    const XnrVariable* varTable(int slave, int& outCount) const;
    const XnrLabel* labelTable(int slave, int& outCount) const;
    const NameEntry* nameTable(int slave, int& outCount) const;
    const XnrMessage* messageTable(int slave, int& outCount) const;
    const XnrState* stateTable(int slave, int& outCount) const; // stateBitCount + 20 records
    const StateIndexEntry* stateIndexTable(int slave, int& outCount) const;
    int varLength(int index, int slave) const;      // -1 out of range
    int varElementSize(int index, int slave) const; // stride, 1 out of range

    int stateWordFlag(int slave, int word) const; // -1 out of range
    void markStateWord(int slave, int word);
    void clearStateWordFlags(int slave);

    int countSlaves() const;
    bool isBadSlave(int slave) const {
        return slave < 0 || slave >= XnrMaxSlaves || slaves[slave].name[0] == 0;
    }

    // ---- names and paths ----------------------------------------------------
    void systemFileName(std::string& out) const { out = systemFileName_; }
    // rootDir + systemFileName; with slaves: " :>" and " name(n)" items joined by ",".
    void describeNetwork(std::string& out, bool withSlaves) const;
    void slaveDir(std::string& out, int slave) const;                              // root/name/
    void slaveFilePath(int slave, const std::string& ext, std::string& out) const; // root/name/name.ext
    void slaveProgFile(int slave, const std::string& ext, std::string& out) const; // kslBase.ext
    void userFilePath(int slave, const std::string& ext, std::string& out) const;  // kslDir/user_[n].ext
    const std::string& rootDir() const { return rootDir_; }

    // ---- address classification ---------------------------------------------
    void classifyAddress(uint32_t address, int& outKind, int& outAccess, int slave) const;
    // Address units from one element to the next of an array at `address`.
    int elementStride(uint32_t address, int slave) const;
    // The end (attribute block) address of load kind `kind`'s flash region for
    // the slave's core type; outSizeWords = end - start (doubled on extended
    // slaves), outPages the page count. 0 when the kind does not exist.
    uint32_t flashRegion(int slave, int kind, uint32_t* outSizeWords = nullptr,
                         int* outPages = nullptr) const;
    int sampleWords(uint32_t address, int slave, bool forceSingle) const;
    std::string typeLetter(int kind, int32_t address, int slave) const;
    bool isExtendedFloatAddress(uint32_t address, int slave) const;

    // ---- the name-list filter (xnr_files.cpp) --------------------------------
    // Keeps only the variables, labels and states named in the file. 0; 1 cannot
    // open; -2 out of memory; -3 a name not found. outText holds the error text.
    int readNameListFile(const std::string& path, int slave, std::string& outText);

    // ---- per-slave data (read-only after construction) -----------------------
    std::array<XnrSlaveEntry, XnrMaxSlaves> slaves{};
    std::array<int32_t, XnrMaxSlaves> applFirmware{};
    std::array<int32_t, XnrMaxSlaves> wordAddressed{};
    std::array<int32_t, XnrMaxSlaves> extendedFrames{};
    std::array<int32_t, XnrMaxSlaves> newCoreFamily{};
    std::array<int32_t, XnrMaxSlaves> sharedWith{};
    std::array<std::string, XnrMaxSlaves> kslDir;
    std::array<std::string, XnrMaxSlaves> kslBase;
    std::array<uint8_t, XnrMaxSlaves> userFileNumbered{};
    std::array<int32_t, XnrMaxSlaves> statusStateCount{};
    std::array<int32_t, XnrMaxSlaves> statusWordCount{};
    std::array<int32_t, XnrMaxSlaves> stateBitCount{};
    std::array<double, XnrMaxSlaves> sampleRate{};
    std::array<uint8_t, XnrMaxSlaves> sampleRateState{}; // 0 fixed, 1 no file, 2 no rate line, 3 changeable
    std::array<SystemVarSlots, XnrMaxSlaves> sysVars{};
    std::array<int32_t, XnrMaxSlaves> comVersion{};
    std::array<std::array<uint32_t, XnrSegmentCount>, XnrMaxSlaves> segStart{};
    std::array<std::array<uint32_t, XnrSegmentCount>, XnrMaxSlaves> segEnd{};

    // ---- loading steps (xnr_files.cpp); public for the tests -----------------
    // 0; 1 cannot open (or create); 1000 + line syntax; 2000 + line number out
    // of range; 3000 + line duplicate.
    int readSystemFile(const XnrSlaveEntry* slaveTable);
    int loadVariables(int slave, bool withUserFile, std::string& outPath, int& outLine);
    int loadLabelsOrMessages(int slave, std::string& outPath, int& outLine, bool messages);
    int loadStates(int slave, std::string& outPath, int& outLine);
    void loadSegments(int slave);
    void loadOptions();
    int buildNameTables(int slave, std::string& outName);

  private:
    struct SlaveTables {
        std::vector<XnrVariable> vars;
        std::vector<XnrVariable> fullVars;
        std::vector<XnrLabel> labels;
        std::vector<XnrMessage> messages;
        std::vector<XnrState> states;
        std::vector<StateBit> stateBits;
        std::vector<NameEntry> names;
        std::vector<StateIndexEntry> stateIndex;
        std::vector<uint8_t> statusWordFlags;
    };

    void clearAll();
    void build(const XnrSlaveEntry* slaveTable);
    void reportError(std::string title, std::string text);
    int findSharedSlave(int slave) const;
    // loadVariables' steps: the slave's controller-program directory and
    // base name (0, or -6 when the directory cannot be made), and the user
    // file's variables (0 or the parser's negative code).
    int setProgramPaths(int slave, const std::string& slaveDirPath, const std::string& name);
    int readUserVars(int slave, std::vector<XnrVariable>& userVars, std::string& outPath, int& outLine);
    // readNameListFile's steps: marks the variables, states and labels the
    // list names (0, or -3 with the text for a name not found), then keeps
    // only those.
    int markNameList(const std::string& text, const std::string& path, int slave,
                     std::vector<uint8_t>& keepVar, std::vector<uint8_t>& keepState,
                     std::vector<uint8_t>& keepLabel, std::string& outText);
    void keepNameList(int slave, const std::vector<uint8_t>& keepVar, const std::vector<uint8_t>& keepState,
                      const std::vector<uint8_t>& keepLabel);
    void resolveSystemVars(int slave);
    void classifyVariables(int slave);
    const std::vector<XnrVariable>* searchTable(int slave, bool useFullTable) const;
    int findState(int slave, const char* name) const;
    void loadAllSteps();
    bool runsControllerPrograms(int slave) const;
    void markApplicationFirmware(int slave);

    std::string rootDir_;
    std::string systemFileName_;
    std::array<SlaveTables, XnrMaxSlaves> tables_;
    std::vector<XnrLoadError> errors_;
    int systemFileResult_ = 0;
    bool showBoxes_ = true;
};

// strcmp over unsigned bytes.
inline int xnrCompareNames(const char* a, const char* b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    while (*x != 0 && *x == *y)
        ++x, ++y;
    return static_cast<int>(*x) - static_cast<int>(*y);
}

// Index of the equal record, or the one's complement of the insertion point;
// -1 for an empty table. Names compare as C strings of unsigned bytes.
template <class Record> int xnrBinarySearch(const Record* records, int count, const char* name) {
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = xnrCompareNames(records[mid].name, name);
        if (c == 0) return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return ~lo;
}

// Address width in bytes for memory access on a core type.
int accessWidth(uint32_t address, int coreType);
// "Sw", "Axis", "In", "RTP", "In Analog", "Out", "Out Analog" for kind & 15; "Sw" above 6.
const char* ioKindName(int kind);
// Copies `text` into a fixed field of `size` bytes, cut and terminated.
void copyField(char* field, size_t size, const char* text, size_t length);
