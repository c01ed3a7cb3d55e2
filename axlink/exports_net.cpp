// Exports: the library and its network objects, communication set-up, the
// history log, programs and tools.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "axlink/axlink.h"
#include "axlink/core/api_ksl_source.h"
#include "axlink/export_guard.h"
#include "axlink/firm_name_page.h"
#include "axlink/gui_thread.h"
#include "axlink/text_window_page.h"
#include "comm/com_error_text.h"
#include "comm/comm_constants.h"
#include "comm/history_file.h"
#include "comm/xnr_database.h"
#include "platform/sys/user_prompt.h"

namespace {

constexpr int NetBaudMax = 13;
constexpr int NetCanBitRateMax = 7;
constexpr int NetCanStandard = 2;
constexpr int NetCanExtended = 4;
constexpr int NetTcpPort = 10001;
// Counts characters without a terminator. The record's field is therefore read with strnlen and
// this bound, and a client's address buffer needs one byte more, 17 in all.
constexpr size_t NetIpChars = 16;
constexpr int NetIpPortMax = 65535;
// Keeps "no slave defined" apart from 0, which getFwErr gives when slaves are defined and none has
// an error.
constexpr int NetNoSlaveDefined = -100;

// The size must be at least 1, since size - 1 would wrap at 0. Longer text is cut to size - 1
// characters and the terminator is written in every case.
void netCopyOut(char* to, size_t size, const std::string& from) {
    const size_t n = std::min(from.size(), size - 1);
    std::memcpy(to, from.data(), n);
    to[n] = 0;
}

void netSetIp(ComSetupRecord& r, const char* ipText) {
    // Null keeps the address already in the record. The callers fill the record from the active
    // set-up, so the link's present address stays in force.
    if (ipText == nullptr) return;
    std::memset(r.ipAddress, 0, sizeof r.ipAddress);
    std::memcpy(r.ipAddress, ipText, strnlen(ipText, NetIpChars));
}

// A serial mode names its device by the port ("COM n"); the other modes keep
// the number without using it.
bool netPortUsable(int port, int mode) {
    // Port 0 is refused for the two serial modes and accepted for the others; the upper limit
    // holds for every mode.
    const int lowest = mode == ModeRs232 || mode == ModeRs485 ? 1 : 0;
    return port >= lowest && port <= AXL_COM_PORT_MAX;
}

// An address the link can use: a dotted IPv4 address or a host name that
// fits the setup record's field. Text of digits and dots is an address and
// must be a valid one ("999.999.1.1" is none); anything longer than the field
// would be cut to another name.
bool netAddressUsable(const char* text) {
    // Looks one character past the field, so that a length of 17 means "too long" without reading
    // the rest of the text.
    const size_t n = strnlen(text, NetIpChars + 1);
    if (n == 0 || n > NetIpChars) return false;
    const std::string_view s(text, n);
    if (s.find_first_not_of("0123456789.") == std::string_view::npos) {
        in_addr a{};
        // inet_pton reads up to the terminator; the length test above has shown that there is one
        // within the first 17 bytes. It wants all four parts, so "10.0.1" is refused here instead
        // of being taken for a host name.
        return ::inet_pton(AF_INET, text, &a) == 1;
    }
    // Only the alphabet is tested, no name is looked up. A colon, a space or an underscore makes
    // the text unusable, so an IPv6 address is refused as well.
    return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-") ==
           std::string_view::npos;
}

// The fields setComPar and setComParEx share.
void netFillSerial(ComSetupRecord& r, int port, int baud, int mode, int canId1, int canId2, int canBitRate,
                   int canOption, int timeOut, int lockTime, int tryAgain) {
    // The IP address and IP port are not touched here and keep what the caller's copy of the
    // active set-up holds.
    r.comPort = port;
    // Values out of range are moved to the nearest limit instead of being refused: 20 becomes 13
    // and -1 becomes 0. The CAN bit rate below is treated the same way, with 7 as its limit.
    r.baudIndex = std::clamp(baud, 0, NetBaudMax);
    r.mode = mode;
    r.answerTimeoutMs = timeOut;
    r.tryAgain = tryAgain;
    r.timeLockMs = lockTime;
    r.canRequestId = canId1;
    r.canAnswerId = canId2;
    r.canBitRate = std::clamp(canBitRate, 0, NetCanBitRateMax);
    // Any non-zero option selects the standard format, and netGetSerial turns that back into 1: an
    // option set as 7 is read back as 1.
    r.canIdFormat = canOption != 0 ? NetCanStandard : NetCanExtended;
    // The 32-bit zero at 84 clears the local port and the protocol.
    r.localPort = 0;
    // setComParEx must set its own local port and protocol after this call, or these zeros would
    // replace them.
    r.protocol = 0;
}

// Probes the port when it changes or is closed, then applies the record.
int netApplySerial(MXNR& object, ComSetupRecord& r, int previousPort) {
    // An open link on an unchanged port skips the probe. The caller has to read previousPort
    // before it fills the record, since afterwards the old number is gone from it.
    if (r.comPort != previousPort || !object.isOpen()) {
        if (const int error = probeComPort(r.comPort, r.mode); error != 0) {
            // The record still goes to the object, directly on the caller's thread, though the
            // port failed its probe. The probe's error is the result, and checkConnected is not
            // asked.
            object.applyComSetup(r);
            return error;
        }
    }
    // The record is a local of the export and travels as an address, so it has to stay alive until
    // the wait is over. The result of the post is dropped; what counts is the state of the link
    // afterwards.
    postAndWait(ApiApplySetup, &object, reinterpret_cast<intptr_t>(&r));
    return checkConnected(&object);
}

void netGetSerial(const ComSetupRecord& r, int* port, int* baud, int* mode, int* canId1, int* canId2,
                  int* canBitRate, int* canOption, int* spare, int* timeOut, int* lockTime, int* tryAgain) {
    // Each pointer may be null on its own, so a client can ask for single values.
    if (port != nullptr) *port = r.comPort;
    if (baud != nullptr) *baud = r.baudIndex;
    if (mode != nullptr) *mode = r.mode;
    if (canId1 != nullptr) *canId1 = r.canRequestId;
    if (canId2 != nullptr) *canId2 = r.canAnswerId;
    if (canBitRate != nullptr) *canBitRate = r.canBitRate;
    if (canOption != nullptr) *canOption = r.canIdFormat == NetCanStandard ? 1 : 0;
    // The set-up calls ignore this argument, so there is nothing kept to give back.
    if (spare != nullptr) *spare = 0;
    if (timeOut != nullptr) *timeOut = r.answerTimeoutMs;
    if (lockTime != nullptr) *lockTime = r.timeLockMs;
    if (tryAgain != nullptr) *tryAgain = r.tryAgain;
}

// Sends the object's record again when it has an Ethernet application link.
void netResendComSetup(MXNR& object) {
    // Without that link nothing is posted, and the program is started with the set-up as it
    // stands.
    if (object.ethernetSocket() == nullptr) return;
    // A copy, so that the record being applied is not the object's own active one.
    ComSetupRecord r = object.activeSetup();
    postAndWait(ApiApplySetup, &object, reinterpret_cast<intptr_t>(&r));
}

} // namespace

extern "C" {

// ---- library and network ---------------------------------------------------------------------

const char* ver(int show) {
    try {
        // One text for each thread: the returned pointer holds until the same thread calls ver
        // again or ends, and calls on other threads do not disturb it.
        static thread_local std::string text;
        text = apiVersionText();
        if (show != 0)
            plat::userPrompt().messageBox(text, apiBanner(),
                                          plat::MbOk | plat::MbTopmost | plat::MbTaskModal);
        return text.c_str();
    } catch (...) {
        // A literal, so the caller gets a usable string on this path too.
        return "";
    }
}

int setModeEx(int mode, int id, int spare) {
    ApiLibrary& lib = apiLibrary();
    lib.pendingMode.store(mode);
    // Only the low byte is kept: 0x1FF and -1 both become 255.
    lib.pendingId.store(id & 0xFF);
    lib.pendingSpare.store(spare);
    return 0;
}

void setMFCmode(void) {
    axlGuardedVoid([] { startGuiThread(); });
}

AXLHANDLE openXNR(const char* databaseName, const char* databaseDirectory) {
    try {
        // Stays null unless apiOpenNetwork fills it in. The result of that call is dropped, so a
        // null handle is the client's only sign of failure.
        void* handle = nullptr;
        apiOpenNetwork(databaseName != nullptr ? databaseName : "",
                       databaseDirectory != nullptr ? databaseDirectory : "", &handle);
        return handle;
    } catch (...) {
        return nullptr;
    }
}

void deleteXNR(AXLHANDLE handle, int killGui) {
    axlGuardedVoid([&] {
        // The temporary lease lasts to the end of this statement, so the object is held while
        // apiDeleteNetwork runs. An unknown handle gives a null pointer here.
        apiDeleteNetwork(apiObject(handle).get());
        // Comes after the deletion because the object's status window runs on the GUI thread and
        // has to be closed before the object goes.
        if (killGui != 0) killGuiThread();
    });
}

void updateDataBase(AXLHANDLE handle) {
    axlGuardedVoid([&] {
        // The lease lives as long as the if statement and so holds the object through the whole
        // load. With no object the call does nothing, and it has no result to say so.
        if (const ApiNetworkLease object = apiObject(handle)) object->loadNetworkDb(true);
    });
}

int loadXnrSw(int mode, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        // The handler's answer comes back through this variable, not through the return value of
        // postAndWait; it remains 0 if nothing is written to it.
        int result = 0;
        postAndWait(ApiLoadXnrSw, &o, mode, &result);
        return result;
    });
}

int getXnrCnfFname(char* text, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        if (text == nullptr) return ApiMisuse;
        std::string path;
        // The database pointer is used only inside the callback, so the path is put together there
        // and copied out later. Without a database the path stays empty, and the client gets empty
        // text with result 0.
        o.withDatabase([&](const XnrDataBase* db) {
            if (db == nullptr) return;
            std::string file;
            db->systemFileName(file);
            path = db->rootDir() + file;
        });
        netCopyOut(text, AXL_PATH_SIZE, path);
        return 0;
    });
}

int getSlaveFname(char* text, int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        // Valid slaves run from 0 to ComSlaveCount - 1; the range is tested before the number
        // reaches the driver.
        if (text == nullptr || slave < 0 || slave >= ComSlaveCount) return ApiMisuse;
        std::string name;
        o.slaveName(slave, name);
        netCopyOut(text, AXL_PATH_SIZE, name);
        return 0;
    });
}

int GetErrorStr(int code, const char* name, int slave, char* text, AXLHANDLE handle) {
    return axlGuarded([&] {
        // Works without any network; only a handle the library does not know is misuse.
        const ApiNetworkLease object = apiObject(handle);
        if (handle != nullptr && !object) return ApiMisuse;
        const std::string body =
            comErrorText(code, name != nullptr ? name : "", slave, object.get(), ComTextTable::Axlink);
        if (text != nullptr) netCopyOut(text, AXL_ERROR_TEXT_SIZE, body);
        // The code comes back unchanged, so the result says nothing about whether text was
        // written.
        return code;
    });
}

int disErrMsgBox(int off) {
    // Takes no handle, so it works without an open network; the flag is the only difference from
    // disAllErrMsgBox.
    return apiSetMessageBoxes(off, false);
}

int disAllErrMsgBox(int off) {
    return apiSetMessageBoxes(off, true);
}

// ---- communication ---------------------------------------------------------------------------

int setComPar(int port, int baud, int mode, int canId1, int canId2, int canBitRate, int canOption, int,
              int timeOut, int lockTime, int tryAgain, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        if (!netPortUsable(port, mode)) return ApiMisuse;
        // Starting from the active set-up keeps the fields this call has no arguments for, such as
        // the IP address and IP port.
        ComSetupRecord r = o.activeSetup();
        const int previousPort = r.comPort;
        netFillSerial(r, port, baud, mode, canId1, canId2, canBitRate, canOption, timeOut, lockTime,
                      tryAgain);
        return netApplySerial(o, r, previousPort);
    });
}

int setComParEx(int port, int baud, int mode, int canId1, int canId2, int canBitRate, int canOption, int,
                int timeOut, int lockTime, int tryAgain, const char* ipText, int ipPort, int localPort,
                AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        if (!netPortUsable(port, mode)) return ApiMisuse;
        ComSetupRecord r = o.activeSetup();
        const int previousPort = r.comPort;
        netFillSerial(r, port, baud, mode, canId1, canId2, canBitRate, canOption, timeOut, lockTime,
                      tryAgain);
        // These assignments must follow netFillSerial, which clears the local port and the
        // protocol.
        netSetIp(r, ipText);
        r.localPort = static_cast<int16_t>(localPort);
        // Only port 10001 gives protocol 0; port 5000, for example, gives 1. ConnectEthernet lets
        // the client choose for the other ports.
        r.protocol = ipPort != NetTcpPort ? 1 : 0;
        r.ipPort = ipPort;
        return netApplySerial(o, r, previousPort);
    });
}

int getComPar(int* port, int* baud, int* mode, int* canId1, int* canId2, int* canBitRate, int* canOption,
              int* spare, int* timeOut, int* lockTime, int* tryAgain, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        netGetSerial(o.activeSetup(), port, baud, mode, canId1, canId2, canBitRate, canOption, spare, timeOut,
                     lockTime, tryAgain);
        return 0;
    });
}

int getComParEx(int* port, int* baud, int* mode, int* canId1, int* canId2, int* canBitRate, int* canOption,
                int* spare, int* timeOut, int* lockTime, int* tryAgain, char* ipText, int* ipPort,
                int* localPort, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        // One copy serves all the values, so the serial and the address fields come from the same
        // reading of the set-up.
        const ComSetupRecord r = o.activeSetup();
        netGetSerial(r, port, baud, mode, canId1, canId2, canBitRate, canOption, spare, timeOut, lockTime,
                     tryAgain);
        if (ipText != nullptr)
            netCopyOut(ipText, NetIpChars + 1, std::string(r.ipAddress, strnlen(r.ipAddress, NetIpChars)));
        if (ipPort != nullptr) *ipPort = r.ipPort;
        if (localPort != nullptr) *localPort = r.localPort;
        return 0;
    });
}

int ConnectEthernet(const char* ipText, int ipPort, int closeFirst, int, int timeOut, int lockTime,
                    int tryAgain, int protocol, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        ApiEthernetRequest request;
        // All changes go into this copy, so a refusal further down leaves the object's set-up as
        // it was.
        request.record = o.activeSetup();
        request.closeFirst = closeFirst;
        ComSetupRecord& r = request.record;
        // Without an address (none given, none kept), with one no link can
        // use, or with a port no socket has, there is nothing to connect to.
        if (ipText != nullptr && !netAddressUsable(ipText)) return ApiMisuse;
        netSetIp(r, ipText);
        // Tested after netSetIp so that a kept address counts: a null text is accepted when the
        // record already holds an address and refused when it holds none.
        if (r.ipAddress[0] == 0 || ipPort < 1 || ipPort > NetIpPortMax) return ApiMisuse;
        r.answerTimeoutMs = timeOut;
        r.timeLockMs = lockTime;
        r.mode = ModeEthernet;
        r.tryAgain = tryAgain;
        // Port 10001 and negative requests give 0, and the rest is limited to 1: protocol 5 on
        // port 5000 becomes 1, on port 10001 it becomes 0.
        r.protocol = static_cast<int16_t>(ipPort == NetTcpPort || protocol < 0 ? 0 : std::min(protocol, 1));
        r.localPort = 0;
        r.ipPort = ipPort;
        // The request is a local passed by address and must outlive the wait. As in
        // netApplySerial, the link's state afterwards is the result, not that of the post.
        postAndWait(ApiConnectEthernet, &o, reinterpret_cast<intptr_t>(&request));
        return checkConnected(&o);
    });
}

int openPort(AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        // Only a closed port is probed. A probe error ends the call before anything is posted,
        // while an object that is already open still gets the open request.
        if (!o.isOpen()) {
            const ComSetupRecord& r = o.activeSetup();
            if (const int error = probeComPort(r.comPort, r.mode); error != 0) return error;
        }
        postAndWait(ApiOpenComm, &o, 0);
        return checkConnected(&o);
    });
}

int closePort(AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) { return postAndWait(ApiCloseComm, &o, 0); });
}

int openRemote(AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        // The result of the post is dropped: with a valid object the client gets 0 whether or not
        // the remote link came up.
        postAndWait(ApiOpenRemote, &o, 0);
        return 0;
    });
}

int showcomstatus(AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) { return postAndWait(ApiShowComStatus, &o, 0); });
}

int resetController(int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) { return postAndWait(ApiResetController, &o, slave); });
}

int SendEcatSync(int value, int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        // The slave goes into the upper 16 bits and the value into the lower: slave 2 with value 5
        // gives 0x00020005. The mask keeps the sign bits of a negative value out of the slave's
        // half, so value -1 gives 0x0002FFFF.
        const uint32_t packed = static_cast<uint32_t>(slave) << 16 | (static_cast<uint32_t>(value) & 0xFFFF);
        int result = 0;
        postAndWait(ApiSendEcatSync, &o, static_cast<intptr_t>(packed), &result);
        return result;
    });
}

// ---- history log -----------------------------------------------------------------------------

int HisStart(const char* fileName, int size, int, int, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        // The log needs a file to go to and room for something.
        if (fileName == nullptr || fileName[0] == 0 || size < 1) return ApiMisuse;
        // A running log returns 1 before any setting is changed, so its file name and size stay as
        // they were.
        if (o.historyRunning()) return 1;
        HisParamRecord record = o.historySettings();
        // The clearing removes the rest of a longer old name, and the copy below stops one short
        // of HisFileNameSize to leave room for a terminator.
        std::memset(record.fileName, 0, sizeof record.fileName);
        std::memcpy(record.fileName, fileName, strnlen(fileName, HisFileNameSize - 1));
        record.maxSize = static_cast<uint32_t>(size);
        saveHisParam(record);
        // Has to come before the post, which carries no parameter: the new settings reach the
        // start only through the object.
        o.setHistorySettings(record);
        int result = 0;
        postAndWait(ApiHisStart, &o, 0, &result);
        return result;
    });
}

int HisStop(AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) { return postAndWait(ApiHisStop, &o, 0); });
}

int HisSave(AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        // A save that could not write its file is reported as such, with the
        // GUI thread too (whose wait alone gives 1).
        int saved = 0;
        const int posted = postAndWait(ApiHisSave, &o, 0, &saved);
        // A non-zero save result wins over that of the post: saved -1 with posted 1 gives -1,
        // while saved 0 gives the 1.
        return saved != 0 ? saved : posted;
    });
}

int HisView(AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) { return postAndWait(ApiHisView, &o, 0); });
}

// ---- programs, firmware and tools --------------------------------------------------------------

int RunTvo(AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        // Goes first so that an Ethernet link has its set-up applied again before the program
        // starts.
        netResendComSetup(o);
        return postAndWait(ApiRunTvo, &o, 0);
    });
}

int KillTvo(AXLHANDLE handle, int closeLink) {
    return axlWithObject(handle, [&](MXNR& o) {
        // The slot is the one kept in the library, shared by all network objects, so the handle
        // does not select which program is ended.
        ApiKillRequest request{apiLibrary().tvoSlot.load(), closeLink};
        return postAndWait(ApiKillTvo, &o, reinterpret_cast<intptr_t>(&request));
    });
}

int RunAppl(const char* program, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        // A path longer than the buffer starts nothing.
        if (program == nullptr || strnlen(program, AXL_APPL_PATH_CHARS + 1) > AXL_APPL_PATH_CHARS) return -1;
        // The extra zeroed byte keeps the path terminated even at the full AXL_APPL_PATH_CHARS
        // characters.
        char path[AXL_APPL_PATH_CHARS + 1] = {};
        std::memcpy(path, program, strnlen(program, AXL_APPL_PATH_CHARS));
        netResendComSetup(o);
        // Remains -1 when the handler reports no slot, which KillAppl would refuse.
        int slot = -1;
        postAndWait(ApiRunAppl, &o, reinterpret_cast<intptr_t>(path), &slot);
        return slot;
    });
}

int KillAppl(int slot, AXLHANDLE handle, int closeLink) {
    return axlWithObject(handle, [&](MXNR& o) {
        // No program runs in a slot that does not exist.
        if (slot < 0 || slot >= ComToolSlots) return ApiMisuse;
        // Stored for the whole library and before the kill is posted, so it is changed whatever
        // the kill returns.
        apiLibrary().applSlot.store(slot);
        ApiKillRequest request{slot, closeLink};
        return postAndWait(ApiKillAppl, &o, reinterpret_cast<intptr_t>(&request));
    });
}

int openKslDialog(int argument, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) { return postAndWait(ApiOpenKslDialog, &o, argument); });
}

int getKslSrcFromContr(int showWindow, int showBoxes, int askOverwrite, char* resultText, int slave,
                       AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        // The page has to be registered before the request is posted, so that the handler finds
        // it.
        registerApiTextWindowPage();
        ApiKslSourceRequest request;
        request.showWindow = showWindow;
        request.showBoxes = showBoxes;
        request.askOverwrite = askOverwrite;
        request.slave = slave;
        int result = 0;
        postAndWait(ApiGetKslSrc, &o, reinterpret_cast<intptr_t>(&request), &result);
        // The handler leaves its text in the request, which is read only after the wait. It is
        // copied whatever the result is, so the text can accompany a failure.
        if (resultText != nullptr) netCopyOut(resultText, AXL_ERROR_TEXT_SIZE, request.resultText);
        return result;
    });
}

int loadFirmName(const char* name, int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        registerApiFirmNamePage();
        ApiFirmNameRequest request;
        // Only the pointer is stored; the client's string has to stay unchanged until the call
        // returns.
        request.name = name;
        request.slave = slave;
        int result = -1; // the GUI thread went away before it ran
        postAndWait(ApiLoadFirmName, &o, reinterpret_cast<intptr_t>(&request), &result);
        return result;
    });
}

int compareFw(int argument, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) { return postAndWait(ApiCompareFw, &o, argument); });
}

int getFwErr(AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        int defined = 0;
        o.withDatabase([&](const XnrDataBase* db) {
            // Without a database the count stays 0, so this case gives NetNoSlaveDefined too.
            if (db == nullptr) return;
            for (int s = 0; s < ComSlaveCount; ++s)
                if (db->slaves[s].defined != 0) ++defined;
        });
        if (defined == 0) return NetNoSlaveDefined;
        int errors = 0;
        // Counts slaves, not error bits, and looks at every slave number, defined or not: masks 0,
        // 3, 0 and 1 give 2.
        for (int s = 0; s < ComSlaveCount; ++s)
            if (o.firmwareResultMask(s) != 0) ++errors;
        return errors;
    });
}

int gerVerErrCodeSl(int slave, AXLHANDLE handle) {
    return axlWithObject(handle, [&](MXNR& o) {
        if (slave < 0 || slave >= ComSlaveCount) return ApiMisuse;
        // Gives the mask itself, where getFwErr only counts the slaves whose mask is not 0.
        return static_cast<int>(o.firmwareResultMask(slave));
    });
}

} // extern "C"
