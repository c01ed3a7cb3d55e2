// The controller-bound widget base: binding, due time and paging, the request
// a widget contributes to a poll, the reply path and value formatting.
//
// Block answers hold 16-bit little-endian words: a 32-bit element is two
// words, high word first; a 64-bit element is two such 32-bit halves, the
// first the low half; a 16-bit element is one word, sign-extended.
#include "mainwin/xnr_obj.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "comm/model_table.h"
#include "comm/xnr_answer_router.h"
#include "platform/sys/user_prompt.h"
#include "toolkit/text_functions.h"

// Carries one controller variable from its binding to the text on screen. Binding yields an
// address, type and stride; poll counts ticks and either lets the caller gather the widget into a
// group read or queues a request of its own. The answer's bytes must go through storeRaw before
// onReply, because block elements and 64-bit values are formatted from what it stored. onReply
// then formats the value and hands it to the virtual display methods, or shows an error text
// instead. The reply codes per slave, the float display option and the stagger counter are shared
// by the widgets.
std::array<int32_t, SlaveReplyCodeCount> SlaveReplyCodes{};

int XNROBJ::floatDisplay_ = 0;
// Goes up with each setRefreshDivider call, so widgets set up one after another start at different
// points of their period.
unsigned XNROBJ::refreshStagger_ = 0;

namespace {

constexpr int FloatHighPrecision = 1;
constexpr int ReplySkipAfterRebind = 2;

// Gives null for a slave outside 0 to 31, so callers must test the pointer before they use it.
int32_t* replyCodeOf(int slave) {
    return slave >= 0 && slave < SlaveReplyCodeCount ? &SlaveReplyCodes[static_cast<size_t>(slave)] : nullptr;
}

// Each byte is widened to 32 bits unsigned before the shift, so a top byte of 0x80 or more does
// not run into a sign bit.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

// The root is taken of the magnitude, so a negative input gives a number and not a NaN. An unknown
// code returns the value unchanged.
double applyValueTransform(double v, int transform) {
    switch (transform) {
    case TransformSqrt:
        return std::sqrt(std::fabs(v));
    case TransformAbs:
        return std::fabs(v);
    case TransformReciprocal:
        return 1.0 / v;
    default:
        return v;
    }
}

// The second button, Cancel, is the default, so a hasty Enter does not overwrite the variable. Any
// answer other than OK counts as a refusal.
int confirmWriteProtected(int flag) {
    if (flag == 0) return 1;
    plat::UserPrompt& prompt = plat::userPrompt();
    prompt.beep();
    const int answer = prompt.messageBox(
        "This variable  is write protected,\nif you press ok then the variable will be overwritten",
        "Read only variable",
        plat::MbOkCancel | plat::MbUserIcon | plat::MbDefButton2 | plat::MbTopmost | plat::MbTaskModal);
    return answer == plat::IdOk ? 1 : 0;
}

// Code 37 is bit 5 of word 2: with "status" at 1000 the address becomes 1002. The address is set
// to unresolved first, so every early return leaves it that way, though `bit` is already filled
// in.
int32_t resolveStatusBit(XnrAnswerRouter* net, int& slave, int code, int32_t& address, int& bit) {
    address = XNROBJ::XnrObjUnresolved;
    bit = code & 15;
    if (net == nullptr || code < 0) return address;
    int length = 0, kind = 0, stride = 0;
    uint8_t sizeCode = 0;
    const int32_t status = net->lookupVarInfo("status", slave, length, sizeCode, kind, stride);
    if (status == XNROBJ::XnrObjUnresolved) return address;
    address = status + (code >> 4);
    return address;
}

// ---- construction and binding ---------------------------------------------------------------

XNROBJ::XNROBJ(XnrOwnerWindow* owner, int row_, int tag_, int element_, int elementCount_,
               AxisVarTable* table)
    : table_(table != nullptr ? table : ownerTable(owner)), owner_(owner) {
    // The constructor does not bind: the address stays unresolved, and poll sends nothing, until
    // bind or setIndex has run.
    row = row_;
    tag = tag_;
    element = element_;
    elementCount = fieldCount = elementCount_;
    page = static_cast<int8_t>(owner != nullptr ? owner->shownPage() : 0);
    // Only widgets with two or more elements get a block buffer. storeRaw and showFields test this
    // pointer to tell a block answer from a single value.
    if (elementCount_ >= 2) array_ = std::make_unique<std::array<uint8_t, XnrObjArrayBytes>>();
}

XNROBJ::~XNROBJ() = default;

XnrAnswerRouter* XNROBJ::network() const {
    return table_ != nullptr ? table_->network() : nullptr;
}

int XNROBJ::slave() const {
    if (slaveOverride >= 0) return slaveOverride;
    return table_ != nullptr ? table_->slave() : 0;
}

void XNROBJ::setIndex(int newRow, int /*flag*/) {
    row = newRow;
    bind();
    repliesToSkip = ReplySkipAfterRebind;
}

// With no table or a row out of range the address is unresolved, while type, stride and protection
// keep their earlier values. finishBind still runs in that case.
void XNROBJ::bind() {
    address = XnrObjUnresolved;
    if (table_ != nullptr && row >= 0 && row < VarNameCount) {
        address = table_->address(row);
        writeProtected = (table_->attribute(row) & AttributeWriteProtected) != 0 ? 1 : 0;
        typeCode = table_->type(row);
        elementStride = table_->stride(row);
    }
    finishBind();
}

// Adds the element offset to the address in place, so it must run once per freshly looked up
// address; a second run would add the offset again. Address 500 with stride 2 and element 3 gives
// 506.
void XNROBJ::finishBind() {
    answered = false;
    if (address != XnrObjUnresolved) {
        // For a state variable the looked-up number is a state code, not an address. It is kept in
        // stateCode and replaced by the address of the status word, which may turn out unresolved.
        if (typeCode == TypeState) {
            stateCode = address;
            int s = slave();
            int32_t a = XnrObjUnresolved;
            int bit = -1;
            resolveStatusBit(network(), s, stateCode, a, bit);
            address = a;
            statusBit = bit;
        } else {
            address += elementStride * element;
        }
    }
    // Done for a failed binding too, so that late answers for the old address are not taken for
    // this one.
    if (XnrAnswerRouter* net = network()) net->nextMessageRing();
}

// ---- polling ---------------------------------------------------------------------------------

void XNROBJ::setRefreshDivider(int n, bool now) {
    // Clamped to 1 to 255 to fit the byte and to keep the modulo below from dividing by zero.
    refreshDivider = static_cast<uint8_t>(n < 1 ? 1 : n > 255 ? 255 : n);
    // With divider 4, `now` sets the counter to 4 and the next poll is due. A stagger count of 5
    // gives 5 % 4 = 1, and the third poll is due.
    refreshCounter = now ? refreshDivider : static_cast<int>(refreshStagger_ % refreshDivider);
    ++refreshStagger_;
}

bool XNROBJ::live() const {
    if (page == -1) return true;
    return owner_ == nullptr || page == owner_->shownPage();
}

int XNROBJ::elementBytes() const {
    if (typeCode == TypeInt16) return 2;
    return typeCode == TypeInt64 || typeCode == TypeDouble ? 8 : 4;
}

int XNROBJ::poll(int s) {
    // The counter restarts before the checks below, so a suspended or hidden widget still waits
    // out a full period before it is looked at again.
    if (++refreshCounter < refreshDivider) return PollNotDue;
    refreshCounter = 0;
    if (suspended != 0 || !resolved() || !live()) return PollNotDue;
    currentSlave = slave();
    // A single value can share a group read: any slave may open the group, and after that just
    // widgets of the same slave join. PollOwnRequest matches neither test and falls through to a
    // request of its own.
    if (elementCount < 2) {
        if (s == PollGroupStart) return PollJoinGroup;
        if (s >= 0) {
            if (s == currentSlave) return PollJoinGroup;
            refreshCounter = refreshDivider; // due again on the next tick
            return PollOtherGroup;
        }
    } else {
        // Blocks do not join groups, so `s` plays no part here. Blocks of 8-byte elements are read
        // only from word-addressed cores.
        if (fieldCount < 1) return PollNotDue;
        if (typeCode == TypeInt64 || typeCode == TypeDouble) {
            XnrAnswerRouter* net = network();
            if (net == nullptr || !isWordAddressedCore(net->slaveCoreType(currentSlave))) return PollNotDue;
        }
    }
    return queueRead();
}

int XNROBJ::queueRead() {
    XnrAnswerRouter* net = network();
    if (net == nullptr) return ComDriverNull;
    const uint32_t a = static_cast<uint32_t>(address);
    const bool extended = isExtendedAddressedCore(net->slaveCoreType(currentSlave));
    ComFrame f{};
    if (elementCount >= 2) {
        // 100 fields of 4 bytes would need 400 bytes; the cap of 240 reads the first 60, and
        // showFields marks the rest. The cap also keeps the length within the frame's one-byte
        // argument.
        const int bytes = std::min(fieldCount * elementBytes(), XnrObjBlockReadMaxBytes);
        buildReadBlockFrame(f, a, currentSlave, static_cast<uint8_t>(bytes), extended);
    } else if (typeCode == TypeInt64 || typeCode == TypeDouble) {
        buildReadPairFrame(f, a, currentSlave);
    } else {
        buildReadFrame(f, a, currentSlave, extended);
    }
    // The base must be the current one, since it is what ties the answer to this binding's tag
    // range.
    const uint32_t user = static_cast<uint32_t>(tag) + net->requestIdBase();
    const int rc = net->putwait(f, user, ReqTagged, {}, nullptr, nullptr, false, false);
    // A refused request brings no answer, so when the link is idle the refusal is passed to
    // onReply as if it were one, and the fields show the error.
    if (rc != 0 && net->isLinkIdle(currentSlave)) onReply(0, rc);
    return rc;
}

// ---- replies ---------------------------------------------------------------------------------

void XNROBJ::storeRaw(std::span<const uint8_t> bytes) {
    if (array_) {
        // Bytes beyond this answer must not show an older answer's values.
        array_->fill(0);
        // The copy is limited to the buffer, so an answer longer than 260 bytes is cut.
        std::memcpy(array_->data(), bytes.data(), std::min(bytes.size(), array_->size()));
    } else if ((typeCode == TypeInt64 || typeCode == TypeDouble) && bytes.size() >= 8) {
        // Here the bytes run low to high within each half, unlike block elements, whose 32-bit
        // values have the high word first.
        raw64[0] = le32(bytes.data());
        raw64[1] = le32(bytes.data() + 4);
    }
}

// Needs the block buffer, and an offset whose element lies inside it. For 8-byte types it also
// fills raw64, which formatValue reads, so the two calls must stay paired element by element.
uint32_t XNROBJ::decodeElement(size_t offset) {
    const uint8_t* p = array_->data() + offset;
    // Bytes FE FF make 0xFFFE, which is sign-extended to 0xFFFFFFFE, or -2.
    if (typeCode == TypeInt16)
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(p[0] | p[1] << 8)));
    if (typeCode == TypeInt64 || typeCode == TypeDouble) {
        raw64[0] = getFrameWord32(p);
        raw64[1] = getFrameWord32(p + 4);
        return raw64[0];
    }
    return getFrameWord32(p);
}

void XNROBJ::onReply(uint32_t v, int error) {
    if (suspended != 0 || !resolved() || !live()) return;
    // After setIndex the count is 2: two replies take it to 1 and 0 and are dropped, and the third
    // takes it to -1 and passes. Setting it back to 0 keeps the small counter from running down
    // further with every reply.
    if (--repliesToSkip >= 0) return;
    repliesToSkip = 0;
    answered = true;
    integerText = 0;
    // Must be set before replyErrorText runs, because that method stores lastError, not its
    // argument, as the slave's code.
    lastError = error;
    const int s = slave();
    int32_t* code = replyCodeOf(s);
    std::string text;
    uint32_t colour = textColour;
    if (error == 0) {
        if (code != nullptr) *code = 0;
    } else {
        replyErrorText(error, text, colour);
    }
    // In mode 0 a good value is formatted for its side effects, such as `value` and integerText;
    // the local text is dropped and derivedUpdate takes over. A failed reply goes to the fields in
    // either mode.
    if (fieldMode == 0 && error == 0) {
        formatValue(v, colour, text);
        derivedUpdate();
    } else {
        showFields(v, error, text, colour);
        if (callback_ != nullptr) callback_(callbackArgument_);
    }
    if (owner_ != nullptr) owner_->showSlaveState(code != nullptr ? *code : 0, s);
}

void XNROBJ::showFields(uint32_t v, int error, const std::string& errorText, uint32_t errorColour) {
    // The offset is checked against the 240 bytes one read can carry, not the 260 of the buffer.
    // With 4-byte elements, field 59 ends at 240 and is shown, while field 60 would end at 244 and
    // gets the overflow text.
    size_t offset = 0;
    const size_t size = static_cast<size_t>(elementBytes());
    for (int j = 0; j < fieldCount; ++j) {
        if (error != 0) {
            showValue(errorText, errorColour, j);
            continue;
        }
        std::string text;
        uint32_t colour = textColour;
        if (!array_) {
            formatValue(v, colour, text);
        } else if (offset + size > static_cast<size_t>(XnrObjBlockReadMaxBytes)) {
            // Beyond what one block read can carry.
            text = "array ovf";
            colour = ColourRed;
        } else {
            formatValue(decodeElement(offset), colour, text);
        }
        offset += size;
        showValue(text, colour, j);
    }
}

// The three unavailable codes show dashes in the normal colour. Codes 500 to 506 get a specific
// text, and whatever is left gets the general one.
void XNROBJ::replyErrorText(int error, std::string& text, uint32_t& colour) {
    const int s = slave();
    if (error == ComNotAvailable || error == ComNoRemote || error == ComNoEthernet) {
        text = "---";
        colour = textColour;
    } else if (error == AxisBootMode) {
        text = "Boot mode";
        colour = XnrObjBootColour;
    } else if (error >= 500 && error <= 506) {
        text = comErrorText(error, std::string(), s, network());
        colour = ColourRed;
    } else {
        text = "Com err";
        colour = ColourRed;
    }
    if (int32_t* code = replyCodeOf(s)) *code = lastError;
}

// lastError is -1 while the callback runs and stays so until an accepted reply sets it again.
// Without a callback nothing changes.
void XNROBJ::notifyChange() {
    if (callback_ == nullptr) return;
    lastError = -1;
    callback_(callbackArgument_);
}

void XNROBJ::setChangeCallback(ChangeCallback callback, void* argument) {
    callback_ = callback;
    // Handed back to the callback unchanged and not owned, so it must outlive the registration.
    callbackArgument_ = argument;
}

// ---- settings --------------------------------------------------------------------------------

void XNROBJ::setDisplayFormat(int format) {
    // Judged by the type bound at the time of the call, so bind first.
    if (typeCode == TypeFloat || typeCode == TypeState || typeCode == TypeDouble) {
        displayFormat = FormatSigned;
        return;
    }
    displayFormat = static_cast<uint8_t>(format >= 0 && format <= 2 ? format : 0);
}

void XNROBJ::setActive(int flag) {
    // Reduced to 0 or 1 so that two different nonzero flags do not count as a change and post a
    // needless message.
    const uint8_t v = flag != 0 ? 1 : 0;
    if (v == unitScaling) return;
    unitScaling = v;
    if (owner_ != nullptr)
        owner_->postToSelf(MsgReapplyUnit, static_cast<uintptr_t>(row), static_cast<intptr_t>(tag));
}

// ---- formatting ------------------------------------------------------------------------------

void XNROBJ::formatValue(uint32_t r, uint32_t& colour, std::string& text) {
    // Cleared at the start, so an integer leaves no number behind from an earlier float.
    formattedNumber_.reset();
    // Undoes the sign extension of a 16-bit value: -2 arrives as 0xFFFFFFFE and becomes 65534. The
    // 64-bit types are not affected, since they are taken from raw64 and not from `r`.
    if (keep16Bits != 0) r &= 0xFFFF;
    const uint64_t raw = static_cast<uint64_t>(raw64[1]) << 32 | raw64[0];
    double v;
    if (typeCode == TypeFloat) {
        float f;
        // Copies the bit pattern; a cast would convert the integer's value instead.
        std::memcpy(&f, &r, sizeof f);
        v = f;
    } else if (typeCode == TypeInt64) {
        v = static_cast<double>(static_cast<int64_t>(raw));
    } else if (typeCode == TypeDouble) {
        std::memcpy(&v, &raw, sizeof v);
    } else {
        v = static_cast<int32_t>(r);
    }
    valueBeforeTransform = v;
    value = transform != TransformNone ? applyValueTransform(v, transform) : v;
    // The number shown is scale * (value - displayOffset): 150 with offset 100 and scale 0.1 shows
    // 5. `value` itself keeps neither offset nor scale.
    const double d = value - displayOffset;
    if (nonzeroColour != 0 && value != 0) colour = nonzeroColour;

    if (typeCode == TypeFloat) {
        if (alignColumn == 0)
            text = printedC(floatDisplay_ == FloatHighPrecision ? "%0.9lg" : "%#g", scale * d);
        else
            text = printedC("%0.*f", static_cast<int>(precision), scale * d);
    } else if (typeCode == TypeDouble) {
        text = printedC("%0.13Le", static_cast<long double>(scale * d));
    } else if (scale == 1.0) {
        // Unscaled integers and states return here, so the alignment below does not apply to them.
        formatInteger(d, text);
        return;
    } else {
        formatScaled(scale * d, text);
    }
    trimExponent(text);
    const size_t point = text.find('.');
    const size_t n = point == std::string::npos ? text.size() : point;
    // Puts the point at index alignColumn: with 5, "12.50" has its point at 2 and gets 3 spaces. A
    // text without a point is aligned by its full length, and one already too long is left alone.
    if (alignColumn > n) text.insert(0, alignColumn - n, ' ');
    // Integers keep their own rounding when written; a float or double
    // written back unchanged must not lose the digits the text drops.
    if (typeCode == TypeFloat || typeCode == TypeDouble) {
        formattedText_ = text;
        formattedNumber_ = scale * d;
    }
}

void XNROBJ::formatInteger(double d, std::string& text) {
    // 64-bit integers are printed from the raw words, because a double holds 53 bits and would
    // turn 9007199254740993 into 9007199254740992. The transform and offset therefore do not reach
    // that text.
    const uint64_t raw = static_cast<uint64_t>(raw64[1]) << 32 | raw64[0];
    const int64_t i = truncToInt64(d);
    const uint32_t word = static_cast<uint32_t>(i);
    if (typeCode == TypeState) {
        // The bit is taken from `value`, so the offset cannot disturb it. The range test guards
        // the shift, and an unset bit number of -1 reads as off. Afterwards `value` holds 0 or 1,
        // while valueBeforeTransform still has the whole word.
        const bool on = statusBit >= 0 && statusBit < 32 && ((truncToInt64(value) >> statusBit) & 1) != 0;
        text = on ? " On" : " Off";
        value = on ? 1 : 0;
        return;
    }
    switch (displayFormat) {
    // A 32-bit 0x12345678 prints as "1234 5678", and a 16-bit -2 as "fffe".
    case FormatHex:
        if (typeCode == TypeInt16)
            text = printedC("%04hx", static_cast<unsigned short>(word));
        else if (typeCode == TypeInt64)
            text = printedC("%08x %08x", raw64[1], raw64[0]);
        else
            text = printedC("%04hx %04hx", static_cast<unsigned short>(word >> 16),
                            static_cast<unsigned short>(word));
        // Returns rather than breaks, so hex text is not flagged as a whole number.
        return;
    // The same bits without a sign: -1 shows as 65535 for a 16-bit type and 4294967295 for a
    // 32-bit one.
    case FormatUnsigned:
        if (typeCode == TypeInt16)
            text = printedC("%hu", static_cast<unsigned short>(word));
        else if (typeCode == TypeInt64)
            text = printedC("%" PRIu64, raw);
        else
            text = printedC("%lu", static_cast<unsigned long>(word));
        break;
    default:
        if (typeCode == TypeInt64)
            text = printedC("%" PRId64, static_cast<int64_t>(raw));
        else
            text = printedC("%ld", static_cast<long>(static_cast<int32_t>(word)));
        break;
    }
    integerText = 1;
}

// With precision 2, 12.5 becomes "12.50", or "1.25e+01" in exponent notation. A negative precision
// picks the free format, and precision 0 ignores the exponent flag and marks the text as a whole
// number.
void XNROBJ::formatScaled(double x, std::string& text) {
    const int p = precision;
    if (p < 0) {
        text = printedC("%#g", x);
        return;
    }
    if (exponent != 0 && p >= 1)
        text = printedC("%0.*Le", p, static_cast<long double>(x));
    else
        text = printedC("%0.*f", p, x);
    if (p == 0) integerText = 1;
}

// ---- widgets bound by name -------------------------------------------------------------------

GENXNROBJ::GENXNROBJ(XnrOwnerWindow* owner, int tag_, const std::string& name, int slave_, int element_,
                     int elementCount_, AxisVarTable* table)
    : XNROBJ(owner, -1, tag_, element_, elementCount_, table), name_(name) {
    // A negative slave falls back to the table's slave. The table is also the way to the network,
    // so the name cannot be resolved without one.
    slaveOverride = slave_;
}

void GENXNROBJ::setVariable(const std::string& name, int slave_) {
    name_ = name;
    slaveOverride = slave_;
    // No replies are counted off as in setIndex; old answers are kept out by the new tag range
    // that finishBind starts.
    bind();
}

// Looks the name up in the network object instead of a table row. When that fails, type, stride
// and protection keep their earlier values and the widget stays unresolved.
void GENXNROBJ::bind() {
    address = XnrObjUnresolved;
    if (XnrAnswerRouter* net = network()) {
        int length = 0, kind = 0, stride = 0;
        uint8_t sizeCode = 0;
        address = net->lookupVarInfo(name_, slave(), length, sizeCode, kind, stride);
        if (address != XnrObjUnresolved) {
            // The size code also carries the write-protection bit, tested with the same mask as a
            // table row's attribute.
            writeProtected = (sizeCode & AttributeWriteProtected) != 0 ? 1 : 0;
            typeCode = static_cast<uint8_t>(kind);
            elementStride = static_cast<uint8_t>(stride);
        }
    }
    finishBind();
}
