#pragma once
// The base of every control that shows or edits one controller variable or a
// run of its elements (number fields, check boxes, lamps, bars, sliders,
// gauges). A widget is bound to a variable through a VarNameTable row of an
// AxisVarTable, or by name (GENXNROBJ); the parameter window polls it on its
// 5 ms tick and hands it the answers of its reads (storeRaw, then onReply);
// the widget formats the value and shows it per field (showValue), and its
// subclasses write what the user typed.
//
// Polling sends tagged requests without waiting: the answer comes back through
// the network object's answer ring under the widget's tag plus the current
// tag base. Rebinding moves the tag range on, so answers to requests made
// under the old binding are dropped there.
//
// GUI thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "mainwin/axis_var_table.h"
#include "mainwin/xnr_owner.h"

class XnrAnswerRouter;

constexpr int SlaveReplyCodeCount = 32;
// The last widget reply code per slave: 0 good, -1 after link loss.
extern std::array<int32_t, SlaveReplyCodeCount> SlaveReplyCodes;

constexpr size_t XnrObjArrayBytes = 260;
constexpr int XnrObjBlockReadMaxBytes = 240;
constexpr uint32_t XnrObjDefaultTextColour = 0x960000;
constexpr uint32_t XnrObjBootColour = 0x6464;

// Results of XNROBJ::poll besides a putwait code.
enum XnrPollResult : int { PollNotDue = -1, PollJoinGroup = -2, PollOtherGroup = -3 };
// Slave arguments of XNROBJ::poll.
enum XnrPollGroup : int { PollGroupStart = -1, PollOwnRequest = -2 };
enum XnrDisplayFormat : uint8_t { FormatSigned = 0, FormatHex = 1, FormatUnsigned = 2 };
enum XnrTransform : uint8_t {
    TransformNone = 0,
    TransformSqrt = 1,
    TransformAbs = 2,
    TransformReciprocal = 3
};

// 0 none, 1 square root of the magnitude, 2 magnitude, 3 reciprocal.
double applyValueTransform(double v, int transform);

// Asks before a write to a write-protected variable: 1 at once when `flag` is
// clear, else the box's answer (1 for OK, 0 for Cancel). The caller hides
// its caret first.
int confirmWriteProtected(int flag);

// The address of the slave's status word that holds state bit `code` (the
// "status" variable + word offset code / 16) and the bit within it (code % 16);
// -100 when the slave has no "status" variable. The address is also stored in
// `address`.
int32_t resolveStatusBit(XnrAnswerRouter* net, int& slave, int code, int32_t& address, int& bit);

class XNROBJ {
  public:
    using ChangeCallback = void (*)(void*);

    // `table` null takes the owner's table (XnrOwnerWindow::axisTable()).
    XNROBJ(XnrOwnerWindow* owner, int row, int tag, int element, int elementCount,
           AxisVarTable* table = nullptr);
    virtual ~XNROBJ();
    XNROBJ(const XNROBJ&) = delete;
    XNROBJ& operator=(const XNROBJ&) = delete;

    // ---- virtual operations, in slot order ----------------------------------------------
    // New VarNameTable row: rebind and drop the next 2 replies.
    virtual void setIndex(int row, int flag);
    virtual void setSuspended(int /*flag*/) {}
    virtual void bind();
    // s: the slave whose group read is being gathered, PollGroupStart, or
    // PollOwnRequest. PollNotDue, PollJoinGroup, PollOtherGroup, or the result
    // of queueing the widget's own request (0 or a refusal code).
    virtual int poll(int s);
    virtual void updateLamp() {}
    virtual void onReply(uint32_t value, int error);
    // The answer's payload (the bytes after the slave byte, without the sum).
    virtual void storeRaw(std::span<const uint8_t> bytes);
    virtual void writeValue() {}
    virtual void derivedUpdate() {}
    virtual void showValue(const std::string& /*text*/, uint32_t /*colour*/, int /*field*/) {}
    virtual void notifyChange();
    virtual void beginEdit() {}
    virtual void clearFields() {}
    virtual void setScale(double s) { scale = s; }
    virtual int isFieldGreyed(int /*field*/) { return 0; }
    virtual void setElement(int e) { element = e; }
    virtual void setVariableKind(int /*kind*/, int /*rebind*/) {}
    virtual void toggleVariableKind(int /*flag*/) {}
    virtual int onMouse(int /*x*/, int /*y*/, uintptr_t /*window*/, uintptr_t /*hostWindow*/) { return 0; }
    virtual int findField(uintptr_t /*control*/) { return 0; }
    // 0 to 2 taken, anything else 0; float, state and double types keep 0.
    virtual void setDisplayFormat(int format);

    // ---- the rest of the interface ------------------------------------------------------
    // Poll every n-th tick (n at least 1); with `now` due at the next tick,
    // else staggered by a program-wide counter.
    void setRefreshDivider(int n, bool now);
    // The unit-scaling flag; a change asks the owner to reapply the unit.
    void setActive(int flag);
    // The slave override when 0 or more, else the bound table's slave.
    int slave() const;
    // Formats raw reply word r by the widget's type, format, scale and
    // alignment; stores value and valueBeforeTransform; may set `colour` to
    // the nonzero colour.
    void formatValue(uint32_t r, uint32_t& colour, std::string& text);
    // The text and colour a failed reply shows; updates SlaveReplyCodes.
    void replyErrorText(int error, std::string& text, uint32_t& colour);
    void onFieldEnter() { writeValue(); }
    // The focus half of the callback pair a widget gives its fields; kept
    // with onFieldEnter though no widget hands it out yet.
    void onFieldFocus() { beginEdit(); }
    void setChangeCallback(ChangeCallback callback, void* argument);
    bool resolved() const { return address != XnrObjUnresolved; }
    bool live() const;
    AxisVarTable* table() const { return table_; }
    // Binds the widget again through another table (null: the owner's).
    void rebindTable(AxisVarTable* table) {
        table_ = table != nullptr ? table : ownerTable(owner_);
        bind();
    }
    XnrAnswerRouter* network() const;
    XnrOwnerWindow* owner() const { return owner_; }

    // "High precision display" of 32-bit floats (the main window's option 1).
    static void setFloatDisplay(int option) { floatDisplay_ = option; }
    static int floatDisplay() { return floatDisplay_; }

    static constexpr int32_t XnrObjUnresolved = -100;

    // ---- state the windows and subclasses set and read -----------------------------------
    int32_t suspended = 0;
    int32_t writeProtected = 0;
    int8_t precision = 6; // digits after the point; negative: free format
    uint8_t exponent = 0; // scaled values in exponent notation
    int8_t page = 0;      // -1: every page
    int8_t repliesToSkip = 0;
    bool answered = false; // a reply has come since the last binding: `value` is this row's
    uint8_t refreshDivider = 1;
    int refreshCounter = 0;
    uint8_t displayFormat = FormatSigned;
    uint8_t integerText = 0; // the last text was a whole number
    uint8_t alignColumn = 0;
    uint8_t transform = TransformNone;
    uint8_t unitScaling = 1;
    int32_t address = XnrObjUnresolved;
    int32_t element = 0;
    int32_t tag = 0;
    int32_t row = -1; // VarNameTable row; -1 for widgets bound by name
    double scale = 1.0;
    int32_t lastError = 0;
    uint32_t textColour = XnrObjDefaultTextColour;
    uint32_t nonzeroColour = 0;
    double value = 0.0;
    double valueBeforeTransform = 0.0;
    int32_t fieldMode = 1;
    double displayOffset = 0.0;
    int32_t keep16Bits = 0;
    int32_t slaveOverride = -1;
    int32_t statusBit = -1;
    int32_t stateCode = -1;
    uint8_t typeCode = TypeInt64;
    uint8_t elementStride = 1;
    std::array<uint32_t, 2> raw64{}; // low word first
    int32_t fieldCount = 1;
    int32_t elementCount = 1;
    int32_t currentSlave = 0;

  protected:
    // Steps 2 and 3 of every binding: element address or status bit, then a
    // new tag range.
    void finishBind();
    int elementBytes() const;
    uint32_t decodeElement(size_t offset);
    void showFields(uint32_t value, int error, const std::string& errorText, uint32_t errorColour);
    int queueRead();

    AxisVarTable* table_;
    XnrOwnerWindow* owner_;
    ChangeCallback callback_ = nullptr;
    void* callbackArgument_ = nullptr;
    std::unique_ptr<std::array<uint8_t, XnrObjArrayBytes>> array_;
    // The last text formatValue made of a float or double and the scaled
    // value it shows rounded: what the field stands for until it changes.
    std::string formattedText_;
    std::optional<double> formattedNumber_;

  private:
    static AxisVarTable* ownerTable(const XnrOwnerWindow* owner) {
        return owner != nullptr ? owner->axisTable() : nullptr;
    }
    void formatInteger(double d, std::string& text);
    void formatScaled(double x, std::string& text);

    static int floatDisplay_;
    static unsigned refreshStagger_;
};

// A widget bound by variable name on any slave.
class GENXNROBJ : public XNROBJ {
  public:
    GENXNROBJ(XnrOwnerWindow* owner, int tag, const std::string& name, int slave, int element,
              int elementCount, AxisVarTable* table = nullptr);
    void bind() override;
    void setVariable(const std::string& name, int slave);
    const std::string& variableName() const { return name_; }

  private:
    std::string name_;
};
