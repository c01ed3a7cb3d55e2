#include "axlink/core/api_frame.h"

#include <atomic>

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "axlink/core/api_handles.h"
#include "axlink/core/api_ksl_source.h"
#include "comm/comm_constants.h"
#include "comm/link_serial.h"
#include "comm/my_socket.h"
#include "comm/xnr_database.h"
#include "platform/sys/log.h"
#include "platform/sys/raw_file.h"
#include "platform/sys/save_failures.h"
#include "toolkit/save_pass.h"
#include "toolkit/settings.h"

namespace {

constexpr const char* FrameMaker = "Quorvex";
constexpr const char* FrameProduct = "Axlink API";
constexpr const char* FrameVersion = "1.34";

// The driver's notify states.
constexpr int NotifyDatabaseChanged = 5;
constexpr int NotifyLinkEventA = 6;
constexpr int NotifyLinkEventB = 8;
constexpr int NotifyEtherCatChanged = 10;
constexpr const char* ApiFrameTag = "axlink";

} // namespace

// ---- command queue ---------------------------------------------------------------------------

bool ApiCommandQueue::postAndWait(ApiPostedCommand& command) {
    {
        std::lock_guard g(mutex_);
        if (closed_) return false;
        pending_.insert(&command);
    }
    if (!deliver(&command)) {
        std::lock_guard g(mutex_);
        // The thread may have closed the queue (and completed it) meanwhile.
        if (pending_.erase(&command) == 0) command.done.wait(-1);
        return false;
    }
    command.done.wait(-1);
    return true;
}

void ApiCommandQueue::run(ApiPostedCommand* command) {
    int code;
    MXNR* object;
    intptr_t argument;
    {
        std::lock_guard g(mutex_);
        if (pending_.count(command) == 0) return;
        code = command->code;
        object = command->object;
        argument = command->argument;
    }
    const int result = axlinkDispatch(code, object, argument);
    std::lock_guard g(mutex_);
    // Completed by a close meanwhile: the waiter has gone.
    if (pending_.erase(command) == 0) return;
    command->result = result;
    command->done.set();
}

void ApiCommandQueue::closeQueue() {
    std::lock_guard g(mutex_);
    closed_ = true;
    for (ApiPostedCommand* c : pending_) {
        c->result = 0;
        c->done.set();
    }
    pending_.clear();
}

bool ApiCommandQueue::closed() const {
    std::lock_guard g(mutex_);
    return closed_;
}

// ---- library state ---------------------------------------------------------------------------

ApiLibrary& apiLibrary() {
    static ApiLibrary library;
    return library;
}

const std::string& apiBanner() {
    static const std::string banner = std::string(FrameMaker) + " " + FrameProduct + " " + FrameVersion;
    return banner;
}

std::string apiVersionText() {
    ApiLibrary& lib = apiLibrary();
    std::lock_guard g(lib.textMutex);
    if (lib.versionText.empty()) lib.versionText = apiBanner() + "  ";
    return lib.versionText;
}

void setApiVersionText(bool guiThread) {
    ApiLibrary& lib = apiLibrary();
    std::lock_guard g(lib.textMutex);
    lib.versionText = apiBanner() + (guiThread ? " (MFC)" : "  ");
}

int apiSetMessageBoxes(int off, bool all) {
    const int on = off == 0 ? 1 : 0;
    apiLibrary().databaseBoxes.store(on);
    showDbMessageBoxes.store(on != 0);
    if (all) apiLibrary().verifyBoxes.store(on);
    return on;
}

namespace {

// Never destroyed: objects a client did not delete stay its own at exit, as
// the unload leaves them.
ApiHandleTable<MXNR>& frameNetworks() {
    static auto* table = new ApiHandleTable<MXNR>;
    return *table;
}

constexpr const char* FrameTag = "axlink";

// False when the database's system file cannot be read, or names no slave
// (damaged, empty, a slave number out of range, a folder outside the
// database): there is no network to work with. The loader has shown its
// reason; the log names it too.
bool frameDatabaseFound(MXNR& object) {
    std::string path, reason;
    int slaves = 0, result = 0;
    object.withDatabase([&](const XnrDataBase* db) {
        if (db == nullptr) return;
        std::string file;
        db->systemFileName(file);
        path = db->rootDir() + file;
        slaves = db->countSlaves();
        result = db->systemFileResult();
        if (!db->loadErrors().empty()) reason = db->loadErrors().front().text;
    });
    if (path.empty() || !plat::RawFile::openRead(path).valid()) return false;
    if (result == 0 && slaves > 0) return true;
    logWarn(FrameTag, "no network from %s: %s", path.c_str(),
            result != 0 ? reason.c_str() : "no slave is defined");
    return false;
}

} // namespace

ApiNetworkLease apiObject(void* handle) {
    if (handle != nullptr) return frameNetworks().find(handle);
    return frameNetworks().findObject(apiLibrary().currentNetwork.load());
}

void* apiNetworkHandle(const MXNR* object) {
    return frameNetworks().handleOf(object);
}

MXNR* apiOpenNetwork(const std::string& dbName, const std::string& dbDir, void** handle) {
    ApiLibrary& lib = apiLibrary();
    MXNR* made = lib.pendingMode.load() == 1
                     ? new (std::nothrow) MXNRPCU(dbName, dbDir, static_cast<uint8_t>(lib.pendingId.load()))
                     : new (std::nothrow) MXNR(dbName, dbDir);
    if (made == nullptr) return nullptr;
    const std::shared_ptr<MXNR> object(made);
    if (!frameDatabaseFound(*object)) return nullptr;
    void* token = frameNetworks().add(object);
    if (handle != nullptr) *handle = token;
    if (const ApiNetworkLease previous = frameNetworks().findObject(lib.currentNetwork.exchange(made)))
        previous->active.store(0);
    made->active.store(1);
    return made;
}

void apiDeleteNetwork(MXNR* object) {
    // Taken out first: a second delete, and every later call with the handle, finds nothing.
    const std::shared_ptr<MXNR> taken = frameNetworks().removeObject(object);
    if (!taken) return;
    MXNR* expected = object;
    apiLibrary().currentNetwork.compare_exchange_strong(expected, nullptr);
    // Marked before its windows close: a call of another thread that still
    // holds the object opens none after them, so none is left to go with it
    // on a thread other than theirs.
    object->markDeleted();
    postAndWait(ApiCloseSessions, object, 0);
    postAndWait(ApiCloseComm, object, 0);
    postAndWait(ApiCloseWindows, object, 0);
}

bool saveApiComSetup(const ComSetupRecord& record) {
    const auto bytes = encodeComSetup(record);
    return plat::writeFileAtomic(settingsFilePath(ApiSetupFileName),
                                 std::string(bytes.begin(), bytes.begin() + ApiSetupRecordBytes),
                                 plat::AtLink::ReplaceTarget);
}

void apiUnload() {
    apiDeleteNetwork(apiLibrary().currentNetwork.load());
}

void apiHandleNotify(MXNR& object) {
    // The GUI thread's own flag: a reload pumps no messages here, but the
    // driver may post again while it runs.
    static bool reloading = false;
    if (object.notifyState() == NotifyEtherCatChanged && !reloading) {
        reloading = true;
        object.loadNetworkDb(true);
        object.reconnectAll();
        object.setNotifyState(0);
        reloading = false;
    }
    const int state = object.notifyState();
    if (state == NotifyDatabaseChanged) {
        object.setNotifyState(0);
        object.loadNetworkDb(true);
    } else if (state == NotifyLinkEventA || state == NotifyLinkEventB) {
        object.setNotifyState(0);
    }
}

// ---- posting ---------------------------------------------------------------------------------

namespace {

std::atomic<ApiWindowThreadStarter> frameWindowStarter{nullptr};

// The library's own window thread for a command, started when the command
// opens a window and none runs; null: the command runs on the caller's thread.
ApiCommandQueue* frameWindowQueue(int code) {
    const ApiWindowNeed need = apiWindowNeed(code);
    if (need == ApiWindowNeed::None) return nullptr;
    ApiCommandQueue* queue = apiLibrary().windows.load();
    if (queue == nullptr && need == ApiWindowNeed::Start)
        if (const ApiWindowThreadStarter start = frameWindowStarter.load()) queue = start();
    // Already there (a window of the thread asks): run it here.
    if (queue == nullptr || queue->closed() || queue->runsOnCallingThread()) return nullptr;
    return queue;
}

// Posts to `queue` and waits; false when nothing ran.
bool framePost(ApiCommandQueue& queue, int code, MXNR* object, intptr_t argument, int& result) {
    ApiPostedCommand command;
    command.code = code;
    command.object = object;
    command.argument = argument;
    const bool ran = queue.postAndWait(command);
    result = command.result;
    return ran;
}

} // namespace

void setApiWindowThreadStarter(ApiWindowThreadStarter starter) {
    frameWindowStarter.store(starter);
}

ApiWindowNeed apiWindowNeed(int code) {
    switch (code) {
    case ApiShowComStatus:
    case ApiOpenRecord:
    case ApiLoadXnrSw:
    case ApiFreqAnalOpen:
    case ApiLoadFirmName:
    case ApiOpenKslDialog:
        return ApiWindowNeed::Start;
    case ApiCloseSessions:
    case ApiCloseWindows:
    case ApiSetRecClip16:
    case ApiSetTrigger:
    case ApiGetKslSrc:
    case ApiRecordCall:
        return ApiWindowNeed::Running;
    default:
        return ApiWindowNeed::None;
    }
}

bool apiWindowsAllowed() {
    const ApiLibrary& lib = apiLibrary();
    for (const ApiCommandQueue* q : {lib.gui.load(), lib.windows.load()})
        if (q != nullptr && q->runsOnCallingThread()) return true;
    return false;
}

int postAndWait(int code, MXNR* object, intptr_t argument, int* dispatched) {
    int result = 0;
    ApiCommandQueue* gui = apiLibrary().gui.load();
    if (gui != nullptr && !gui->closed()) {
        const bool ran = framePost(*gui, code, object, argument, result);
        if (dispatched != nullptr) *dispatched = result;
        return ran ? 1 : 0;
    }
    ApiCommandQueue* windows = frameWindowQueue(code);
    if (windows == nullptr || !framePost(*windows, code, object, argument, result))
        result = axlinkDispatch(code, object, argument);
    if (dispatched != nullptr) *dispatched = result;
    return result;
}

int checkConnected(MXNR* object) {
    if (object == nullptr) return 0;
    const MySocket* socket = object->ethernetSocket();
    return socket != nullptr && !socket->linkUp() ? ComNoEthernet : 0;
}

int probeComPort(int port, int mode) {
    if (mode != ModeRs485 && mode != ModeRs232) return 0;
    const std::string path = comDevicePath(port);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno != 0 ? errno : ENOENT;
    ::close(fd);
    return 0;
}

// ---- the dispatcher --------------------------------------------------------------------------

namespace {
std::atomic<ApiFftRunner> frameFftRunner{nullptr};
std::mutex framePagesMutex;
ApiFirmNamePage frameFirmNamePage;
ApiFirmNamePage firmNamePage() {
    std::lock_guard g(framePagesMutex);
    return frameFirmNamePage;
}
ApiLoaderPage frameLoaderPage;
ApiLoaderPage loaderPage() {
    std::lock_guard g(framePagesMutex);
    return frameLoaderPage;
}
ApiWindowsPage frameWindowsPage;
ApiWindowsPage windowsPage() {
    std::lock_guard g(framePagesMutex);
    return frameWindowsPage;
}
} // namespace

void setApiWindowsPage(const ApiWindowsPage& page) {
    std::lock_guard g(framePagesMutex);
    frameWindowsPage = page;
}

void setApiLoaderPage(const ApiLoaderPage& page) {
    std::lock_guard g(framePagesMutex);
    frameLoaderPage = page;
}

void setApiFftRunner(ApiFftRunner runner) {
    frameFftRunner.store(runner);
}

void setApiFirmNamePage(const ApiFirmNamePage& page) {
    std::lock_guard g(framePagesMutex);
    frameFirmNamePage = page;
}

namespace {

// One command as the dispatcher received it.
struct ApiCall {
    ApiLibrary& lib;
    int code;
    MXNR* object;
    intptr_t argument;
    // The result of a command that has no network object (or no handler): its offset in the range.
    int unhandled() const { return code - ApiCommandFirst; }
};

using ApiHandler = int (*)(const ApiCall& call);

int showComStatus(const ApiCall& c) {
    return c.object == nullptr ? c.unhandled() : c.object->showStatusWindow();
}

// The library's windows and record sessions save their settings files as
// they close. Files that could not be saved are logged in one warning line
// (beside the platform's line for each); a box is shown only to a client that
// asked for the library's GUI thread and left its error boxes on, as a
// library cannot know whether a client without one has a user to see it.
void reportCloseSaves(SavePass& pass, const ApiLibrary& lib) {
    const std::vector<plat::SaveFailure> failed = pass.take();
    if (failed.empty()) return;
    std::string files;
    for (const plat::SaveFailure& f : failed)
        files += (files.empty() ? "" : "; ") + f.path + ": " + plat::saveErrorText(f.error);
    logWarn(ApiFrameTag, "settings not saved at the close: %s", files.c_str());
    if (lib.gui.load() != nullptr && lib.databaseBoxes.load() != 0) showSaveFailures(failed);
}

int closeSessions(const ApiCall& c) {
    SavePass pass;
    c.object->closeRecordSessions();
    c.object->closeRemoteNet();
    reportCloseSaves(pass, c.lib);
    return 0;
}

int runTvo(const ApiCall& c) {
    const int slot = c.object->runToolProcess("wintvo", 0);
    c.lib.tvoSlot.store(slot);
    return slot;
}

int runAppl(const ApiCall& c) {
    const int slot = c.object->runToolProcess(reinterpret_cast<const char*>(c.argument), 0);
    c.lib.applSlot.store(slot);
    return slot;
}

int killTool(const ApiCall& c) {
    if (c.object == nullptr) return c.unhandled();
    const auto* request = reinterpret_cast<const ApiKillRequest*>(c.argument);
    std::atomic<int>& slot = c.code == ApiKillTvo ? c.lib.tvoSlot : c.lib.applSlot;
    c.object->killToolProcess(request->slot);
    slot.store(-1);
    if (request->closeLink != 0) c.object->disconnectSocket(0, 1);
    return 0;
}

int applySetup(const ApiCall& c) {
    const auto& record = *reinterpret_cast<const ComSetupRecord*>(c.argument);
    c.object->applyComSetup(record, -1);
    saveApiComSetup(record);
    return 0;
}

int closeWindows(const ApiCall& c) {
    SavePass pass;
    MXNR& object = *c.object;
    object.closeComWindows();
    if (const ApiFirmNamePage page = firmNamePage(); page.closeWindows != nullptr) page.closeWindows(object);
    if (const ApiLoaderPage page = loaderPage(); page.closeWindows != nullptr) page.closeWindows(object);
    apiCloseTextWindows(object);
    if (const ApiWindowsPage page = windowsPage(); page.closeWindows != nullptr) page.closeWindows(object);
    reportCloseSaves(pass, c.lib);
    return 0;
}

int connectEthernet(const ApiCall& c) {
    const auto* request = reinterpret_cast<const ApiEthernetRequest*>(c.argument);
    const ComSetupRecord& r = request->record;
    // The record is taken whole; the link follows the new target when open.
    c.object->applyComSetup(r);
    saveApiComSetup(r);
    c.object->connectEthernet(r.ipAddress, r.ipPort, r.localPort, r.protocol, request->closeFirst);
    return 0;
}

int resetController(const ApiCall& c) {
    const int slave = static_cast<int>(c.argument);
    c.object->resetSlave(slave, 0);
    uint32_t dropped = 0;
    c.object->readVarByIndex(slave, 0, 0, dropped);
    c.object->resetSlave(slave, 1);
    return 0;
}

// 0 saved (or no log runs), else the log file's failure (-1 not opened, -2 not written).
int hisSave(const ApiCall& c) {
    return c.object->saveHistory();
}

int hisStart(const ApiCall& c) {
    const int result = c.object->createHistory();
    c.lib.hisStartResult.store(result);
    return result;
}

// Commands that only call the network object and report success.
int plainCall(const ApiCall& c) {
    MXNR& object = *c.object;
    switch (c.code) {
    case ApiCloseComm:
        object.closeCommunication();
        break;
    case ApiOpenComm:
        object.openCommunication();
        break;
    case ApiHisStop:
        object.stopHistory();
        break;
    case ApiHisView:
        object.runLogViewer();
        break;
    case ApiOpenRemote:
        object.startRemoteNet();
        break;
    default:
        break;
    }
    return 0;
}

int compareFw(const ApiCall& c) {
    // Its result boxes follow the verification-box switch.
    c.object->verifyDb(0, 31, c.argument != 0 && c.lib.verifyBoxes.load() != 0);
    return 0;
}

int sendEcatSync(const ApiCall& c) {
    const auto packed = static_cast<uint32_t>(c.argument);
    const int result = c.object->sendEcatSync(packed & 0xFFFF, static_cast<int>(packed >> 16));
    c.lib.ecatSyncResult.store(result);
    return result;
}

int openKslDialog(const ApiCall& c) {
    if (c.object == nullptr) return c.unhandled();
    const ApiLoaderPage page = loaderPage();
    return page.openKsl == nullptr ? ApiStandInResult : page.openKsl(*c.object, static_cast<int>(c.argument));
}

int getKslSrc(const ApiCall& c) {
    if (c.object == nullptr) return c.unhandled();
    const int result = c.argument == 0
                           ? ApiStandInResult
                           : apiGetKslSources(*c.object, *reinterpret_cast<ApiKslSourceRequest*>(c.argument));
    c.object->lastResult.store(result);
    return result;
}

int loadXnrSw(const ApiCall& c) {
    const ApiLoaderPage page = loaderPage();
    const int result =
        page.autoLoad == nullptr ? ApiStandInResult : page.autoLoad(*c.object, static_cast<int>(c.argument));
    c.object->lastResult.store(result);
    return result;
}

int loadFirmName(const ApiCall& c) {
    const ApiFirmNamePage page = firmNamePage();
    const int result = page.write == nullptr || c.argument == 0
                           ? ApiStandInResult
                           : page.write(*c.object, *reinterpret_cast<const ApiFirmNameRequest*>(c.argument));
    c.object->lastResult.store(result);
    return result;
}

int fftRun(const ApiCall& c) {
    const ApiFftRunner runner = frameFftRunner.load();
    if (runner == nullptr || c.argument == 0) return ApiStandInResult;
    return runner(*reinterpret_cast<ApiFftRequest*>(c.argument));
}

int freqAnalOpen(const ApiCall& c) {
    if (c.object == nullptr) return c.unhandled();
    const ApiWindowsPage page = windowsPage();
    if (page.openFreqAnal == nullptr) return ApiStandInResult;
    page.openFreqAnal(*c.object, static_cast<int>(c.argument));
    return 0;
}

// The record window's commands: each goes to its page entry, or stands in when that is missing.
int recordWindow(const ApiCall& c) {
    if (c.object == nullptr) return c.unhandled();
    const ApiWindowsPage page = windowsPage();
    MXNR& object = *c.object;
    const int value = static_cast<int>(c.argument);
    if (c.code == ApiOpenRecord && page.openRecord != nullptr) return page.openRecord(object, value);
    if (c.code == ApiSetRecClip16 && page.setRecClip16 != nullptr) return page.setRecClip16(object, value);
    if (c.code == ApiSetTrigger && page.setTrigger != nullptr) return page.setTrigger(object, value);
    if (c.code == ApiRecordCall && page.record != nullptr && c.argument != 0)
        return page.record(object, *reinterpret_cast<ApiRecordRequest*>(c.argument));
    return ApiStandInResult;
}

struct ApiHandlerRow {
    int code;
    ApiHandler handler;
};

constexpr ApiHandlerRow ApiHandlers[] = {
    {ApiShowComStatus, showComStatus},
    {ApiCloseSessions, closeSessions},
    {ApiRunTvo, runTvo},
    {ApiKillTvo, killTool},
    {ApiKillAppl, killTool},
    {ApiApplySetup, applySetup},
    {ApiCloseComm, plainCall},
    {ApiRunAppl, runAppl},
    {ApiCloseWindows, closeWindows},
    {ApiOpenComm, plainCall},
    {ApiConnectEthernet, connectEthernet},
    {ApiResetController, resetController},
    {ApiHisStart, hisStart},
    {ApiHisStop, plainCall},
    {ApiHisSave, hisSave},
    {ApiHisView, plainCall},
    {ApiCompareFw, compareFw},
    {ApiSendEcatSync, sendEcatSync},
    {ApiOpenKslDialog, openKslDialog},
    {ApiGetKslSrc, getKslSrc},
    {ApiLoadXnrSw, loadXnrSw},
    {ApiLoadFirmName, loadFirmName},
    {ApiFftRun, fftRun},
    {ApiFreqAnalOpen, freqAnalOpen},
    {ApiOpenRecord, recordWindow},
    {ApiSetRecClip16, recordWindow},
    {ApiSetTrigger, recordWindow},
    {ApiRecordCall, recordWindow},
    {ApiOpenRemote, plainCall},
};

} // namespace

int axlinkDispatch(int code, MXNR* object, intptr_t argument) {
    if (object != nullptr && object->deleted() && apiWindowNeed(code) == ApiWindowNeed::Start)
        return ApiMisuse;
    const ApiCall call{apiLibrary(), code, object, argument};
    for (const ApiHandlerRow& row : ApiHandlers)
        if (row.code == code) return row.handler(call);
    return call.unhandled();
}
