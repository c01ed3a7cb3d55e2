/*
 * Turns variable and label names into controller exchanges and checks what comes back. An exchange
 * first looks its names up under the database lock, which yields address, type and the room left
 * in the variable, and refuses what does not fit before it sends that request. The pair, list and
 * array exchanges then send a frame through directTransact, with the lock released, and a pure
 * decoder checks the answer's length and error code before it copies values out. Nothing is kept
 * between calls: lookup results and slave data live on the caller's stack.
 */
#include "axlink/core/direct_exchange.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/comm_constants.h"
#include "comm/core_memory_table.h"
#include "comm/frames.h"
#include "comm/model_table.h"
#include "comm/xnr_database.h"
#include "comm/xnr_int.h"
#include "toolkit/text_functions.h"

namespace {

using DirectAnswer = std::array<uint8_t, ComAnswerBufferSize>;

// Variable types as the database classifies addresses.
constexpr int DirectKind16 = 1;
constexpr int DirectKind64 = 8;
constexpr int DirectKind64Float = 9;
constexpr uint8_t DirectScopeRestartError = 3;
constexpr size_t DirectPairAnswerL = 13; // slave, 16-bit stamp, two 32-bit values
// The address proper. Flags such as FloatAddressBit lie above these 28 bits and have to be masked
// off before addresses are compared or added to.
constexpr uint32_t DirectAddress28 = 0x0FFFFFFF;
constexpr size_t DirectFloatConversions = 100;

// One variable as the database gives it: the lookup's result (the size code,
// or -1 not found, -2 bad slave, -3 no table), its address and its type.
struct DirectVar {
    int result = -1;
    int32_t address = 0;
    int kind = 0;
    int left = 0;     // elements from the named one to the variable's end; 0: it lies outside
    int readable = 0; // elements a read from the named one may take (directElementsReadable)
    bool is64() const { return kind == DirectKind64 || kind == DirectKind64Float; }
};

// What the exchanges need to know of the slave, read under the database lock
// with the lookups.
struct DirectSlave {
    int coreType = 0;
    // Stays 0 without a database or for a slave number out of range, which is below
    // DirectArrayMinComVersion.
    int comVersion = 0;
    bool extended = false;
};

// Each call takes and releases the lock by itself, so the lookups of one exchange are separate
// looks at the database.
DirectVar directLookup(XnrInt& net, int slave, const std::string& name, DirectSlave* about = nullptr) {
    DirectVar v;
    net.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) {
            v.result = -3;
            return;
        }
        // The lookup writes the name back with its index in decimal. directElementsLeft and
        // directElementsReadable take the element from that text, so they get this copy and not
        // the caller's name.
        std::string n = name;
        int access = 0, index = 0;
        // Bit-region variables are found, so that the exchanges can refuse them by name.
        v.result = db->lookupVarByName(n, slave, v.kind, v.address, access, index, false, false, true);
        // The table index means something only after a successful lookup; otherwise left and
        // readable stay 0.
        if (v.result >= 0) {
            v.left = directElementsLeft(*db, n, index, slave);
            v.readable = directElementsReadable(*db, n, index, slave);
        }
        // Filled whether or not the name was found. The range check guards the per-slave arrays.
        if (about != nullptr && slave >= 0 && slave < XnrMaxSlaves) {
            about->coreType = db->slaves[slave].coreType;
            about->comVersion = db->comVersion[slave];
            about->extended = db->extendedFrames[slave] != 0;
        }
    });
    return v;
}

// Runs one read-mode transaction: 0 with the answer, or the link or refusal code.
int directTransact(XnrInt& net, const ComFrame& frame, DirectAnswer& answer, uint8_t* status) {
    int st = 0;
    // A link failure comes back as rc, a refusal through st. The caller's status byte is written
    // only when both are 0, so it keeps its old value after a failure.
    if (const int rc = net.comTransaction(frame, ReqRead, st, answer); rc != 0) return rc;
    if (st != 0) return st;
    if (status != nullptr) *status = answer[2];
    return 0;
}

// A frame is L + 1 bytes long: L 13 gives 14 bytes. L comes from the controller, so the buffer's
// size caps the span; directWhole then notices a frame that was cut short.
std::span<const uint8_t> directAnswerBytes(const DirectAnswer& a) {
    return {a.data(), std::min(a.size(), static_cast<size_t>(a[1]) + 1)};
}

// An error answer: L 4 with a code, where the request expects another length.
bool directIsErrorAnswer(std::span<const uint8_t> answer, size_t expectedL) {
    // Reads byte 3, so directWhole has to come first. Where the request itself expects L 4, a
    // single data byte, that length cannot mark an error and the answer counts as data. L 4 with
    // code 0 is no error either and is left to the decoder's length check.
    return answer[1] == 4 && expectedL != 4 && answer[3] != 0;
}

// The frame's L and bytes are there; false for a frame too short for them.
bool directWhole(std::span<const uint8_t> answer) {
    // The payload runs from byte 3 to the byte before L, so L 3 is the shortest frame, one without
    // payload.
    return answer.size() >= 4 && answer[1] >= 3 && answer.size() >= static_cast<size_t>(answer[1]) + 1;
}

// High byte first. Bits 24 and up, the float flag among them, are dropped: 0x20001234 goes out as
// 00 12 34.
void directPut24(uint8_t* at, uint32_t address) {
    at[0] = static_cast<uint8_t>(address >> 16);
    at[1] = static_cast<uint8_t>(address >> 8);
    at[2] = static_cast<uint8_t>(address);
}

} // namespace

namespace {

// The element a looked-up name addresses. The database's lookup parsed the
// client's index (its one parser) and wrote it back in decimal, clamped to
// an int: reading that back gives the same number.
long directElementOf(const std::string& lookedUp) {
    // "x[16]" gives 16; a name without a bracket gives 0, its first element.
    const size_t open = lookedUp.find('[');
    return open == std::string::npos ? 0 : std::strtol(lookedUp.c_str() + open + 1, nullptr, 10);
}

} // namespace

int directElementsLeft(const XnrDataBase& db, const std::string& lookedUp, int index, int slave) {
    // A variable of no stated length holds one element.
    const int length = std::max(db.varLength(index, slave), 1);
    const long element = directElementOf(lookedUp);
    // With length 20, x[16] leaves 4 elements, while x[20] or a negative index leaves 0, which the
    // exchanges refuse. The comparison runs on the long, so the cast only sees values below
    // length.
    return element < 0 || element >= length ? 0 : length - static_cast<int>(element);
}

int directElementsReadable(const XnrDataBase& db, const std::string& lookedUp, int index, int slave) {
    int count = 0;
    const XnrVariable* table = db.varTable(slave, count);
    if (table == nullptr || index < 0 || index >= count) return 0;
    if (directElementsLeft(db, lookedUp, index, slave) == 0) return 0;
    const XnrVariable& named = table[index];
    // At least 1, because the span is divided by it at the end.
    const int64_t stride = std::max<int64_t>(named.stride, 1);
    const int64_t from = int64_t{named.address & DirectAddress28} + stride * directElementOf(lookedUp);
    // The run ends where the last variable of the same element size and
    // stride ends: beyond it lie words no name reaches. Bit-region variables
    // are no memory a run goes through.
    int64_t end = from;
    // No address order is assumed, so the whole table is searched for the farthest end. The named
    // variable is one of the candidates.
    for (int i = 0; i < count; ++i) {
        const XnrVariable& v = table[i];
        if (v.access != 0 || v.stride != named.stride || (v.sizeCode & 0x7F) != (named.sizeCode & 0x7F))
            continue;
        const int64_t length = std::max<int64_t>(v.length, 1);
        end = std::max(end, int64_t{v.address & DirectAddress28} + std::max<int64_t>(v.stride, 1) * length);
    }
    // Say stride is 2 and x has 10 elements at address 100: x[4] puts from at 108. If a matching
    // variable of 5 elements starts at 120, end is 130 and (130 - 108) / 2 = 11 elements may be
    // read, against 6 left in x itself.
    return static_cast<int>(std::min<int64_t>((end - from) / stride, INT32_MAX));
}

// ---- decoders ----------------------------------------------------------------------------

int decodeScopePairAnswer(std::span<const uint8_t> answer, const uint32_t (&addresses)[2],
                          double (&values)[2], uint16_t& stamp) {
    if (!directWhole(answer)) return FrameAnswerSizeError;
    if (directIsErrorAnswer(answer, DirectPairAnswerL)) {
        const uint8_t n = answer[3];
        // The two special codes are picked out before the general case, so code 3 returns 300 and
        // not 403.
        if (n == DirectScopeRestartError) return DirectScopeRestart;
        if (n == ControllerBootModeCode) return DirectInBoot;
        return ControllerErrorBase + n;
    }
    // L 13 covers bytes 3 to 12: two of stamp and twice four of value. Until this check has
    // passed, stamp and values are left untouched.
    if (answer[1] != DirectPairAnswerL) return FrameAnswerSizeError;
    stamp = static_cast<uint16_t>(answer[3] | answer[4] << 8);
    for (size_t i = 0; i < 2; ++i) {
        const uint32_t raw = getFrameWord32(answer.data() + 5 + 4 * i);
        // The answer does not say what type a value has; the flag in the requested address does.
        // The caller therefore passes the addresses it sent, in the same order. A float's bits are
        // copied, not converted.
        if ((addresses[i] & FloatAddressBit) != 0) {
            float f;
            std::memcpy(&f, &raw, sizeof f);
            values[i] = f;
        } else {
            // The cast restores the sign: raw 0xFFFFFFFF becomes -1, not 4294967295.
            values[i] = static_cast<int32_t>(raw);
        }
    }
    return 0;
}

int decodePacAnswer(std::span<const uint8_t> answer, size_t total, uint8_t* out) {
    if (!directWhole(answer)) return FrameAnswerSizeError;
    // Tested before the length, since an error answer also has the wrong length and its code would
    // be lost as a size error.
    if (directIsErrorAnswer(answer, total + 3)) return ControllerErrorBase + answer[3];
    if (static_cast<size_t>(answer[1]) != total + 3) return FrameAnswerSizeError;
    if (total > 0) std::memcpy(out, answer.data() + 3, total);
    return 0;
}

int decodeGetAndSetAnswer(std::span<const uint8_t> answer, size_t readBytes, uint8_t* out) {
    if (!directWhole(answer)) return FrameAnswerSizeError;
    // The boot state is read from the slave byte here, not from the error code as in the pair
    // answer. An exchange that only writes has readBytes 0 and expects L 3.
    if (directIsErrorAnswer(answer, readBytes + 3))
        return (answer[2] & AnswerBootModeBit) != 0 ? DirectInBoot : ControllerErrorBase + answer[3];
    if (static_cast<size_t>(answer[1]) != readBytes + 3) return FrameAnswerSizeError;
    if (readBytes > 0) std::memcpy(out, answer.data() + 3, readBytes);
    return 0;
}

// ---- exchanges ---------------------------------------------------------------------------

int directScopePair(XnrInt& net, int slave, const char* names, double (&values)[2], uint16_t& stamp) {
    std::vector<std::string> words;
    splitNames(words, names != nullptr ? names : "", 2, static_cast<int>(DirectScopeNameChars) + 1);
    if (words.size() < 2) return DirectScopeTwoNames;
    uint32_t addresses[2] = {0, 0};
    DirectSlave about;
    for (size_t i = 0; i < 2; ++i) {
        const DirectVar v = directLookup(net, slave, words[i], &about);
        // The lookup's negative result turns into a positive code: -1 gives 201, -3 gives 203.
        if (v.result < 0) return ComVarNotFoundBase - v.result;
        if (v.left == 0) return DirectReadTooLong;
        addresses[i] = static_cast<uint32_t>(v.address);
    }
    ComFrame f{};
    if (const int rc = buildReadListFrame(f, addresses, 2, slave, about.extended); rc != 0) return rc;
    DirectAnswer a{};
    if (const int rc = directTransact(net, f, a, nullptr); rc != 0) return rc;
    return decodeScopePairAnswer(directAnswerBytes(a), addresses, values, stamp);
}

int directGetVarN64(XnrInt& net, int slave, const char* name, uint32_t (&words)[2], uint8_t* status) {
    const DirectVar v = directLookup(net, slave, name != nullptr ? name : "");
    if (v.result < 0) return ComVarNotFoundBase - v.result;
    // Comes before the range check, so a narrower variable gives DirectNot64 even when its index
    // is outside too.
    if (!v.is64()) return DirectNot64;
    if (v.left == 0) return DirectReadTooLong;
    return net.readVar64(slave, static_cast<uint32_t>(v.address), words, status);
}

int directSetVarN64(XnrInt& net, int slave, const char* name, const uint32_t (&words)[2], uint8_t* status) {
    const DirectVar v = directLookup(net, slave, name != nullptr ? name : "");
    if (v.result < 0) return ComVarNotFoundBase - v.result;
    if (!v.is64()) return DirectNot64;
    // The checks are those of the read, but an element outside the variable gives the write code.
    if (v.left == 0) return DirectWriteTooLong;
    return net.writeVar64(slave, static_cast<uint32_t>(v.address), words, status);
}

int directGetPac(XnrInt& net, int slave, const char* names, uint8_t* sizeCodes, void* buffer,
                 uint8_t* status) {
    std::vector<std::string> words;
    splitNames(words, names != nullptr ? names : "", DirectPacMaxNames,
               static_cast<int>(DirectPacNameChars) + 1);
    uint32_t addresses[DirectPacMaxNames] = {};
    const int count = static_cast<int>(words.size());
    for (int i = 0; i < count; ++i) {
        const DirectVar v = directLookup(net, slave, words[static_cast<size_t>(i)]);
        // Each kind of lookup failure becomes this one code, whereas the pair read passes on which
        // failure it was.
        if (v.result < 0) return ComListUnknown;
        if (v.left == 0) return DirectReadTooLong;
        // Stored while the names are being resolved: if a later name fails, the codes of the
        // earlier ones are already in the caller's array.
        if (sizeCodes != nullptr) sizeCodes[i] = static_cast<uint8_t>(v.result);
        addresses[i] = static_cast<uint32_t>(v.address);
    }
    ComFrame f{};
    uint8_t widths[DirectPacMaxNames] = {};
    int total = 0;
    // The total that comes back is the exact payload the answer must carry, and so the room that
    // buffer must offer.
    if (const int rc = net.readVarsByAddress(f, slave, addresses, count, widths, total); rc != 0) return rc;
    DirectAnswer a{};
    if (const int rc = directTransact(net, f, a, status); rc != 0) return rc;
    const int rc =
        decodePacAnswer(directAnswerBytes(a), static_cast<size_t>(total), static_cast<uint8_t*>(buffer));
    // The decoders have no access to the driver, so a length mismatch is counted here.
    if (rc == FrameAnswerSizeError) net.countAnswerSizeError();
    return rc;
}

// When several refusals apply, the order of the checks decides which code the caller sees: unknown
// names, bit region, 64-bit type, counts and ranges, communication version, internal memory.
int directGetAndSetArray(XnrInt& net, int slave, const char* readName, int readCount, void* readBuffer,
                         const char* writeName, int writeCount, const void* writeBuffer, uint8_t* status) {
    DirectSlave about;
    const DirectVar r = directLookup(net, slave, readName != nullptr ? readName : "", &about);
    const DirectVar w = directLookup(net, slave, writeName != nullptr ? writeName : "");
    if (r.result < 0 || w.result < 0) return ComListUnknown;
    const auto readAddress = static_cast<uint32_t>(r.address),
               writeAddress = static_cast<uint32_t>(w.address);
    if ((readAddress & AltCommandAddressBit) != 0) return DirectReadDenied;
    if ((writeAddress & AltCommandAddressBit) != 0) return DirectWriteDenied;
    if (r.is64() || w.is64()) return DirectIs64;
    // A negative count would give a negative length and copy size: refused
    // like a count too large.
    if (readCount < 0) return DirectReadTooLong;
    if (writeCount < 0) return DirectWriteTooLong;
    // The product is taken in 64 bits because a large count times 4 would overflow an int. For a
    // 16-bit variable 124 elements make 248 bytes and pass; 125 make 250 and are refused.
    const int64_t readBytes = int64_t{readCount} * (r.kind == DirectKind16 ? 2 : 4);
    const int64_t writeBytes = int64_t{writeCount} * (w.kind == DirectKind16 ? 2 : 4);
    if (readBytes > DirectMaxReadBytes) return DirectReadTooLong;
    if (writeBytes > DirectMaxWriteBytes) return DirectWriteTooLong;
    // A name whose element lies outside its variable names nothing. A read
    // may run on through the variables that follow (a run read through the
    // first one's name); a write may not overwrite them.
    if (r.left == 0 || readCount > r.readable) return DirectReadTooLong;
    if (w.left == 0 || writeCount > w.left) return DirectWriteTooLong;
    if (about.comVersion < DirectArrayMinComVersion) return ComNoSupport;
    const uint32_t limit = 2 * internalMemorySize(about.coreType);
    if ((readAddress & DirectAddress28) >= limit || (writeAddress & DirectAddress28) >= limit)
        return DirectNotInternal;

    ComFrame f{};
    f[0] = FrameStartByte;
    // Writing 4 bytes gives L 15: the data takes bytes 11 to 14 and byte 15 is left for the
    // checksum. The write limit of 240 bytes keeps L at 251 or less, and the read limit keeps f[7]
    // within its byte as well.
    f[1] = static_cast<uint8_t>(writeBytes + 11);
    f[2] = static_cast<uint8_t>(slave);
    f[3] = DirectGetAndSetCommand;
    directPut24(&f[4], readAddress);
    f[7] = static_cast<uint8_t>(readBytes);
    directPut24(&f[8], writeAddress);
    if (writeBytes > 0) std::memcpy(&f[11], writeBuffer, static_cast<size_t>(writeBytes));
    // Has to follow the last change to the frame.
    frameChecksum(f);
    DirectAnswer a{};
    if (const int rc = directTransact(net, f, a, status); rc != 0) return rc;
    const int rc = decodeGetAndSetAnswer(directAnswerBytes(a), static_cast<size_t>(readBytes),
                                         static_cast<uint8_t*>(readBuffer));
    if (rc == FrameAnswerSizeError) net.countAnswerSizeError();
    return rc;
}

int directGetAndSetArrayFloat(XnrInt& net, int slave, const char* readName, int readCount, double* readValues,
                              const char* writeName, int writeCount, const double* writeValues,
                              uint8_t* status) {
    // Room for the longest exchange in either direction (248 bytes).
    std::array<float, DirectFloatConversions> out{}, in{};
    // A negative count becomes 0 here, as the cast would turn it into a huge size.
    // directGetAndSetArray still receives the original count and refuses it.
    const size_t toWrite = std::min(static_cast<size_t>(std::max(writeCount, 0)), DirectFloatConversions);
    for (size_t i = 0; i < toWrite && writeValues != nullptr; ++i)
        out[i] = static_cast<float>(writeValues[i]);
    const int rc = directGetAndSetArray(net, slave, readName, readCount, in.data(), writeName, writeCount,
                                        out.data(), status);
    if (rc != 0) return rc;
    // No negative count gets this far, because directGetAndSetArray has refused it.
    const size_t toRead = std::min(static_cast<size_t>(readCount), DirectFloatConversions);
    for (size_t i = 0; i < toRead && readValues != nullptr; ++i)
        readValues[i] = in[i];
    return 0;
}

int directIsKslLabelRun(XnrInt& net, int slave, const char* label, int& task, std::string* text) {
    // Set first, so that each early return leaves the caller with -1.
    task = -1;
    const std::string name = label != nullptr ? label : "";
    int32_t value = 0;
    if (net.lookupLabel(name, value, slave) != 0) {
        if (text != nullptr)
            *text = comErrorText(DirectLabelUnknown, name, slave, &net, ComTextTable::Axlink);
        return DirectLabelUnknown;
    }
    // The label's value counts in steps of two address units: a value of 0x100 lies 0x200 above
    // the slave's code base.
    const uint32_t target = coreCodeBase(net.slaveCoreType(slave)) + 2 * static_cast<uint32_t>(value);
    int count = 0;
    // Only the entry count is taken under the lock; the entries themselves are read from the
    // controller after its release.
    net.withDatabase([&](const XnrDataBase* db) {
        if (db != nullptr && slave >= 0 && slave < XnrMaxSlaves) count = db->sysVars[slave][SysTmask].length;
    });
    std::vector<int32_t> entries(static_cast<size_t>(std::max(count, 0)));
    // With no entries nothing is read, and the label is reported as not running with result 0.
    if (!entries.empty()) {
        if (const int rc = net.readBlockByName(SystemVarNames[SysTaskSt], slave, entries.data(), count, text);
            rc != 0)
            return rc;
    }
    // The entries are signed, so the target is cast to match them bit for bit. A task counts only
    // when its entry equals the label's address exactly.
    const auto hit = std::find(entries.begin(), entries.end(), static_cast<int32_t>(target));
    if (hit == entries.end()) {
        if (text != nullptr) *text = "'" + name + "' is not running";
        return 0;
    }
    // The position in the table is the task number: a hit in the third entry gives task 2.
    task = static_cast<int>(hit - entries.begin());
    if (text != nullptr) *text = "Ok, '" + name + "' is running by task " + std::to_string(task);
    return 0;
}
