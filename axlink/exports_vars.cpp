// Exports: variables, arrays and states, controller functions and tasks, the
// message ring, event slots and callbacks (the direct exchanges:
// exports_direct.cpp; recording, frequency analysis and fftrun:
// exports_record.cpp).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "axlink/axlink.h"
#include "axlink/core/direct_exchange.h"
#include "axlink/export_guard.h"
#include "comm/com_error_text.h"
#include "comm/comm_constants.h"
#include "comm/xnr_database.h"

namespace {

constexpr int VarsUnknownAddress = -100;
constexpr int VarsNotFound = ComVarNotFoundBase + 1; // 201
constexpr int VarsIs64 = 221;
constexpr int VarsFuncNotFound = ComFuncNotFoundBase + 1; // 251
constexpr int VarsStateNotFound = 601;
constexpr int VarsInBoot = 261;
constexpr int VarsNotShort = 204;
constexpr int VarsSetTooLong = 271;
constexpr int VarsGetTooLong = ComListTooLong; // 274
constexpr uint8_t VarsBootStatusBit = 0x40;
constexpr int VarsKind16 = 1;
constexpr int VarsSizeCode64 = 8;
// Hand-over modes of the block transfer.
constexpr int VarsHostDoubles = 1;
constexpr int VarsHostRaw = -1;
constexpr int VarsHostInt32 = 0;

// A transfer that worked but whose answer came from the boot program.
int varsFinish(int rc, uint8_t status) {
    return rc == 0 && (status & VarsBootStatusBit) != 0 ? VarsInBoot : rc;
}

struct VarsFound {
    int32_t address = VarsUnknownAddress;
    int length = 0;
    int kind = 0;
    int left = 0;     // elements from the named one to the variable's end; 0: it lies outside
    int readable = 0; // elements a read from the named one may take
};

// Bit-region variables are found, states are not. `run`: also how far a read
// may run on (a walk over the slave's table).
VarsFound varsLookup(MXNR& o, const char* name, int slave, bool run = false) {
    VarsFound f;
    if (name == nullptr) return f;
    o.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        std::string n = name;
        int32_t address = 0;
        int access = 0, index = 0;
        if (db->lookupVarByName(n, slave, f.kind, address, access, index, false, false, true) < 0) {
            f.kind = 0;
            return;
        }
        f.address = address;
        f.length = db->varLength(index, slave);
        f.left = directElementsLeft(*db, n, index, slave);
        f.readable = run ? directElementsReadable(*db, n, index, slave) : std::min(f.left, 1);
    });
    return f;
}

// A transfer of `count` elements from the named element: 0 to go on, else
// the size code. A name whose element lies outside its variable names
// nothing; a write that runs past the variable would overwrite what follows
// it on the controller; a read may run on through the variables that follow
// (a client reads a run of them through the first one's name), but not past
// the last of them.
int varsCheckCount(const VarsFound& f, int count, bool isRead) {
    if (count < 0 || f.left == 0 || count > (isRead ? f.readable : f.left))
        return isRead ? VarsGetTooLong : VarsSetTooLong;
    return 0;
}

// The block transfer of `count` elements at a variable; 201 unknown, 221 a 64-bit one.
int varsBlock(MXNR& o, const char* name, void* buffer, int count, int slave, int hostMode, bool isRead) {
    if (buffer == nullptr && count > 0) return ApiMisuse;
    const VarsFound f = varsLookup(o, name, slave, isRead);
    if (f.address == VarsUnknownAddress) return VarsNotFound;
    if (f.kind == VarsSizeCode64) return VarsIs64;
    if (const int rc = varsCheckCount(f, count, isRead); rc != 0) return rc;
    uint8_t status = 0;
    const int rc =
        o.transferBlock(slave, buffer, static_cast<uint32_t>(f.address), count, hostMode, isRead, &status);
    return varsFinish(rc, status);
}

// The same for raw 16-bit elements of a 16-bit variable (204 for another kind).
int varsBlock16(MXNR& o, const char* name, short* buffer, int count, int slave, bool isRead) {
    if (buffer == nullptr && count > 0) return ApiMisuse;
    const VarsFound f = varsLookup(o, name, slave, isRead);
    if (f.address == VarsUnknownAddress) return VarsNotFound;
    if (f.kind != VarsKind16) return VarsNotShort;
    if (const int rc = varsCheckCount(f, count, isRead); rc != 0) return rc;
    uint8_t status = 0;
    const int rc =
        o.transferBlock(slave, buffer, static_cast<uint32_t>(f.address), count, VarsHostRaw, isRead, &status);
    return varsFinish(rc, status);
}

void varsText(char* to, const std::string& from) {
    if (to == nullptr) return;
    const size_t n = std::min(from.size(), size_t{AXL_ERROR_TEXT_SIZE} - 1);
    std::memcpy(to, from.data(), n);
    to[n] = 0;
}

int varsLookupFailure(MXNR& o, int code, const char* name, int slave, char* text) {
    varsText(text, comErrorText(code, name != nullptr ? name : "", slave, &o, ComTextTable::Axlink));
    return -1;
}

} // namespace

extern "C" {

// ---- variables, arrays and states ----------------------------------------------------------------

int GetVarAddr(const char* name, int slave, int* length, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        const VarsFound f = varsLookup(o, name, slave);
        if (length != nullptr) *length = f.length;
        return static_cast<int>(f.address);
    });
}

int GetVarAddrType(const char* name, int slave, int* length, unsigned* sizeCode, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        if (sizeCode != nullptr) *sizeCode = 0;
        const VarsFound f = varsLookup(o, name, slave);
        if (length != nullptr) *length = f.length;
        if (sizeCode != nullptr) *sizeCode = static_cast<unsigned>(f.kind);
        return static_cast<int>(f.address);
    });
}

int GetVarN(const char* name, double* value, int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        if (value == nullptr) return ApiMisuse;
        const VarsFound f = varsLookup(o, name, slave);
        if (f.address == VarsUnknownAddress) return VarsNotFound;
        if (f.kind == VarsSizeCode64) return VarsIs64;
        if (const int rc = varsCheckCount(f, 1, true); rc != 0) return rc;
        double v = 0;
        uint8_t status = 0;
        const int rc =
            varsFinish(o.readVarDouble(slave, static_cast<uint32_t>(f.address), v, &status), status);
        *value = v;
        return rc;
    });
}

int SetVarN(const char* name, double value, int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        const VarsFound f = varsLookup(o, name, slave);
        if (f.address == VarsUnknownAddress) return VarsNotFound;
        if (f.kind == VarsSizeCode64) return VarsIs64;
        if (const int rc = varsCheckCount(f, 1, false); rc != 0) return rc;
        uint8_t status = 0;
        return varsFinish(o.writeVarDouble(slave, static_cast<uint32_t>(f.address), value, &status), status);
    });
}

int getArrayN(const char* name, void* buffer, int count, int slave, AXLHANDLE handle) {
    return axlWithObject(
        handle, [&](MXNR& o) { return varsBlock(o, name, buffer, count, slave, VarsHostInt32, true); });
}

int setArrayN(const char* name, void* buffer, int count, int slave, AXLHANDLE handle) {
    return axlWithObject(
        handle, [&](MXNR& o) { return varsBlock(o, name, buffer, count, slave, VarsHostInt32, false); });
}

int getArrayDN(const char* name, double* values, int count, int slave, AXLHANDLE handle) {
    return axlWithObject(
        handle, [&](MXNR& o) { return varsBlock(o, name, values, count, slave, VarsHostDoubles, true); });
}

int setArrayDN(const char* name, double* values, int count, int slave, AXLHANDLE handle) {
    return axlWithObject(
        handle, [&](MXNR& o) { return varsBlock(o, name, values, count, slave, VarsHostDoubles, false); });
}

int getArraySN(const char* name, short* buffer, int count, int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) { return varsBlock16(o, name, buffer, count, slave, true); });
}

int setArraySN(const char* name, short* buffer, int count, int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) { return varsBlock16(o, name, buffer, count, slave, false); });
}

int getStateN(int slave, const char* stateName, int* value, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        if (value == nullptr) return ApiMisuse;
        const int bit = o.lookupState(stateName != nullptr ? stateName : "", slave);
        if (bit < 0) return VarsStateNotFound;
        int32_t entry = 0;
        const int rc = o.stateEntry(slave, bit, entry);
        *value = entry;
        return rc;
    });
}

int setStateN(int slave, const char* stateName, int set, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        const int bit = o.lookupState(stateName != nullptr ? stateName : "", slave);
        if (bit < 0) return VarsStateNotFound;
        uint8_t status = 0;
        return varsFinish(o.setState(slave, bit, set != 0 ? 2 : 0, &status), status);
    });
}

// ---- controller functions and tasks --------------------------------------------------------------

int RunFuncKslN(const char* function, char* text, int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        int32_t entry = 0;
        if (function == nullptr || o.lookupLabel(function, entry, slave) != 0)
            return varsLookupFailure(o, VarsFuncNotFound, function, slave, text);
        std::string body;
        const int rc = o.runFunction(static_cast<uint32_t>(entry), &body, slave);
        varsText(text, body);
        return rc;
    });
}

int SetArrayRunFuncN(const char* array, int* values, int count, const char* function, char* text, int slave,
                     AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        int32_t entry = 0;
        if (function == nullptr || o.lookupLabel(function, entry, slave) != 0)
            return varsLookupFailure(o, VarsFuncNotFound, function, slave, text);
        const VarsFound f = varsLookup(o, array, slave);
        if (f.address == VarsUnknownAddress) return varsLookupFailure(o, VarsNotFound, array, slave, text);
        if (f.kind == VarsSizeCode64) return varsLookupFailure(o, VarsIs64, array, slave, text);
        if (values == nullptr && count > 0) return ApiMisuse;
        // The run's code itself (1000 + task, 271, ...), as RunFuncKslN gives it, with its text; more
        // values than the array holds are refused as too many for the request.
        const int rc = count > f.left ? VarsSetTooLong
                                      : o.writeArray(slave, values, static_cast<uint32_t>(f.address), count,
                                                     static_cast<uint32_t>(entry));
        std::string body;
        o.resultText(rc, &body, slave);
        varsText(text, body);
        return rc;
    });
}

int killTask(int first, int end, int mode, int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) { return o.controlTasks(first, end, mode, slave); });
}

// ---- recording -----------------------------------------------------------------------------------

int OpenRecord(int session, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) { return postAndWait(ApiOpenRecord, &o, session); });
}

// ---- messages, events and callbacks --------------------------------------------------------------

int waitOnMsgP(int* code, char* text, int* colour, ApiMsgData* data, int* lost, int timeoutMs,
               AXLHANDLE handle) {
    return axlWithObject(handle,
                         [&](MXNR& o) { return o.waitOnMsgP(code, text, colour, data, lost, timeoutMs); });
}

int releaseWaitMessage(AXLHANDLE handle) {
    return axlGuarded([&] {
        const ApiNetworkLease object = apiObject(handle);
        if (!object) return 0;
        object->releaseWaitMessage();
        return 1;
    });
}

int setEventCode(int code, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        o.setEventCode(code);
        return 0;
    });
}

int insertEvent(int slot, AXL_EVENT event, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) { return o.insertEvent(slot, event); });
}

AXL_EVENT getEvent(int slot, AXLHANDLE handle) {
    AXL_EVENT out = nullptr;
    const int rc = axlWithObject(handle, [&](MXNR& o) {
        int result = 0;
        out = static_cast<AXL_EVENT>(o.getEvent(slot, &result));
        return result;
    });
    // A bad slot comes back as its code in the handle, and so does a handle
    // that is no network (-1, the same value as the no-signal mark).
    if (rc != 0) return reinterpret_cast<AXL_EVENT>(static_cast<intptr_t>(rc));
    return out;
}

int closeEvent(int slot, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) { return o.closeEvent(slot); });
}

int getLastEventData(int slot, char* text, ApiMsgData* data, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) { return o.getLastEventData(slot, text, data); });
}

void setCallBackStEvnt(StEvntCallback fn, AXLHANDLE handle) {
    axlWithObject(handle, [&](MXNR& o) {
        o.setStEvntCallback(fn);
        return 0;
    });
}

void setCallBackPrintlEvnt(PrintlCallback fn, int code, AXLHANDLE handle) {
    axlWithObject(handle, [&](MXNR& o) {
        o.setPrintlCallback(fn, code);
        return 0;
    });
}

void setCallBackPuUpd(PuUpdCallback fn, AXLHANDLE handle) {
    axlWithObject(handle, [&](MXNR& o) {
        o.setPuUpdCallback(fn);
        return 0;
    });
}

// ---- events --------------------------------------------------------------------------------------

AXL_EVENT axlCreateEvent(int manualReset, int initiallySet) {
    try {
        return static_cast<AXL_EVENT>(apiCreateEvent(manualReset != 0, initiallySet != 0));
    } catch (...) {
        return nullptr;
    }
}

int axlWaitEvent(AXL_EVENT event, int timeoutMs) {
    return axlGuarded([&] { return apiWaitEvent(event, timeoutMs); });
}

int axlSetEvent(AXL_EVENT event) {
    return axlGuarded([&] { return apiSetEvent(event) ? 1 : 0; });
}

int axlCloseEvent(AXL_EVENT event) {
    return axlGuarded([&] { return apiCloseEvent(event) ? 1 : 0; });
}

} // extern "C"
