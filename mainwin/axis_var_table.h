#pragma once
// The binding of the fixed name tables to one axis of one slave. Binding
// resolves every VarNameTable row once through the XNR database into an
// address, attribute byte, type code, array length and element stride; every
// FuncNameTable row into a label value; every AxisStateTable row into a state
// bit with its invert mark. Afterwards the program reads and writes "row k of
// this axis" through the typed operations below, which also report a failure
// once, in red, in the owner window.
//
// Type codes as the database gives them: 6 a controller state (the "address"
// is then the state bit number), 8 a 64-bit integer, 9 a 64-bit double; any
// other code is a 32-bit word, a float when bit 29 of the (element) address is
// set, else a signed integer.
//
// GUI thread only. Reads and writes are waited transactions of the driver and
// block while they last; sendWrite, stepBy and stepClamped do not wait for the
// answer of their write. Lookups take the driver's database lock per lookup,
// so a database reload between two lookups of one binding is possible; the
// program rebinds after every reload.
//
// Results are ComErrorCode values, 0 for success: 201 the row is not defined
// for this axis (nothing is sent), 251 the function is not defined, 261 the
// slave answered from its boot program; driver and controller codes pass
// through unchanged; 1000 without a network object.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mainwin/var_name_tables.h"
#include "mainwin/xnr_owner.h"

class XnrAnswerRouter;
class AxisVarTable;

// The window that tells the user the current axis was disabled by a fault
// (the window layer makes it; the table keeps the one open).
class AxisFailWindow {
  public:
    virtual ~AxisFailWindow() = default;
    // Asks the window to close (posted: it goes on its own time).
    virtual void requestClose() = 0;
    // Closes it at once.
    virtual void closeNow() = 0;
};
// Makes and opens the window for the newly set faults (positions in
// AxisFailStateList); null when it cannot be opened.
using AxisFailWindowMaker =
    std::function<AxisFailWindow*(AxisVarTable& table, const std::vector<int>& positions, int identifier,
                                  const std::string& className, uint32_t background)>;
void setAxisFailWindowMaker(AxisFailWindowMaker maker);

constexpr int AxisFaultSnapshotSize = 32;
constexpr size_t AxisPrefixSize = 20; // terminator included
constexpr int AxisVarNotDefined = 201;
constexpr int AxisFuncNotDefined = 251;
constexpr int AxisBootMode = 261;
constexpr uint8_t AttributeWriteProtected = 0x40;
constexpr uint8_t StateBitInverted = 0x80;
enum VarTypeCode : uint8_t { TypeInt16 = 1, TypeFloat = 3, TypeState = 6, TypeInt64 = 8, TypeDouble = 9 };
// writeDouble's mode that forces an integer write (the widgets' unsigned format).
constexpr int WriteModeInteger = 2;

class AxisVarTable {
  public:
    AxisVarTable();
    AxisVarTable(const AxisVarTable&) = delete;
    AxisVarTable& operator=(const AxisVarTable&) = delete;

    // The controller-network object the table resolves and transfers through
    // (null: every transfer gives 1000) and the window that shows failures
    // (null: nothing is shown).
    void setNetwork(XnrAnswerRouter* net) { net_ = net; }
    XnrAnswerRouter* network() const { return net_; }
    void setOwner(XnrOwnerWindow* owner) { owner_ = owner; }
    XnrOwnerWindow* owner() const { return owner_; }

    // Binds to `slave` (negative taken as 0) and `prefix` (cut to 19
    // characters); a null prefix re-resolves with the present slave and
    // prefix, as after a database reload.
    void bindAxis(int slave, const char* prefix);

    // ---- names ---------------------------------------------------------------------------
    void varName(int k, std::string& out) const { out = composeVarName(k, prefix_); }
    void funcName(int k, std::string& out) const;
    // The matched alternative of state row k, "#" removed, without prefix.
    void stateName(int k, std::string& out) const;
    // The first row whose resolved address equals `address`, or -1.
    int indexOfAddress(int32_t address) const;

    // ---- waited transfers (e: element, 0 for scalars) --------------------------------
    // A failed read leaves `out` untouched.
    int readInt(int k, uint32_t& out, int e = 0);
    int readInt64(int k, int64_t& out, int e = 0);
    int readDouble(int k, double& out, int e = 0);
    // Element 0; a state row sets the state (value 2 for nonzero, 0 for zero).
    int writeU32(int k, uint32_t value);
    // The double converted to the row's type, truncated toward zero for
    // integer targets (out-of-range values saturate, NaN writes 0). Mode 2
    // forces an integer write of the low 32 bits of the 64-bit integer, so
    // values up to 4294967295 pass unchanged.
    int writeDouble(int k, double value, int e, int mode);

    // ---- writes without waiting ---------------------------------------------------------
    int sendWrite(int k, uint32_t value);
    // Reads row k and sends the value plus `step`.
    int stepBy(int k, int32_t step);
    // Reads row k, adds `step`, clamps into [low, high]; sends only a change.
    int stepClamped(int k, int32_t step, int32_t low, int32_t high);

    // ---- compound operations -------------------------------------------------------------
    int negate(int k);
    // Reverses the encoder direction; revolution below 1 reads enc_360.
    int reverseDirection(int32_t revolution);
    int addPhaseError();
    int clearEnable();
    int disableDrive();
    // Runs function row k, or with `name` the controller function of that name
    // looked up now; `name` then receives the result text and nothing is shown.
    // A run the controller refuses always has a text, naming the function.
    int runFunction(int k, std::string* name = nullptr);
    // A panel command: function row `func` when the controller's program
    // defines it, else `value` written into variable row `k`, which the
    // firmware acts on itself.
    int runFunctionOrWrite(int func, int k, uint32_t value);
    // Nonzero while state row `row` is active (its invert mark applied); 0 for
    // an unresolved row.
    int testState(int row) const;

    // ---- the binding ---------------------------------------------------------------------
    int slave() const { return slave_; }
    const char* prefix() const { return prefix_; }
    int32_t coreType() const { return coreType_; }
    int32_t dsblStatusWord() const { return dsblWord_; }
    int32_t address(int k) const { return validRow(k) ? address_[k] : XnrUndefined; }
    int32_t arrayLength(int k) const { return validRow(k) ? length_[k] : 0; }
    uint8_t attribute(int k) const { return validRow(k) ? attribute_[k] : 0; }
    uint8_t type(int k) const { return validRow(k) ? type_[k] : 0; }
    uint8_t stride(int k) const { return validRow(k) ? stride_[k] : 1; }
    bool hasVar(int k) const { return address(k) != XnrUndefined; }
    int32_t funcRef(int k) const { return k >= 0 && k < FuncNameCount ? funcRef_[k] : XnrUndefined; }
    int32_t stateBit(int row) const { return validState(row) ? stateBit_[row] : -1; }
    uint8_t invertMark(int row) const { return validState(row) ? invert_[row] : 0; }
    int32_t matchedAlternative(int row) const { return validState(row) ? matched_[row] : 0; }
    const std::string& errorText() const { return errorText_; }

    // Kept by the axis-disabled check.
    std::array<int32_t, AxisFaultSnapshotSize>& faultSnapshot() { return faultSnapshot_; }
    int32_t statusFresh = 0;
    int32_t muted = 0;

    // The axis-disabled check (every 50 ms while the slave answers): when the
    // axis went from enabled to disabled with faults newly set, beeps and
    // opens the fault window (unless muted); when it is enabled again, asks
    // an open window to close. 1 when it found a new fault situation.
    int checkAxisFail(int identifier, const std::string& className, uint32_t background);
    // Closes the open fault window (program exit).
    void closeFailMsg();
    AxisFailWindow* failWindow() const { return failWindow_; }
    // The window tells the table it is gone.
    void failWindowGone(AxisFailWindow* window) {
        if (failWindow_ == window) failWindow_ = nullptr;
    }

  private:
    AxisFailWindow* failWindow_ = nullptr;
    static constexpr int32_t XnrUndefined = -100;
    static bool validRow(int k) { return k >= 0 && k < VarNameCount; }
    static bool validState(int r) { return r >= 0 && r < AxisStateCount; }

    void resolveVariables();
    void resolveFunctions();
    void resolveStates();
    int elementAddress(int k, int e, uint32_t& out) const;
    int read32(int k, int e, uint32_t& out, uint32_t& address);
    int read64(int k, int e, uint32_t (&words)[2]);
    int report(int k, int code);
    std::string funcNameOf(int k) const;
    std::string runFailureText(int code, const std::string& function) const;

    XnrOwnerWindow* owner_ = nullptr;
    XnrAnswerRouter* net_ = nullptr;
    char prefix_[AxisPrefixSize] = {};
    int32_t slave_ = 0;
    int32_t coreType_ = 0;
    int32_t dsblWord_ = 0;
    std::array<int32_t, VarNameCount> address_{};
    std::array<int32_t, VarNameCount> length_{};
    std::array<uint8_t, VarNameCount> attribute_{};
    std::array<uint8_t, VarNameCount> type_{};
    std::array<uint8_t, VarNameCount> stride_{};
    std::array<int32_t, FuncNameCount> funcRef_{};
    std::array<int32_t, AxisStateCount> stateBit_{};
    std::array<uint8_t, AxisStateCount> invert_{};
    std::array<int32_t, AxisStateCount> matched_{};
    std::string errorText_;
    std::array<int32_t, AxisFaultSnapshotSize> faultSnapshot_{};
};

// Truncation toward zero to a 64-bit integer; values beyond the range
// saturate and NaN gives 0, where a plain conversion would be undefined.
int64_t truncToInt64(double v);
