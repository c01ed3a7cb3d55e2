#pragma once
// The frame the API library's exports stand on: the library-wide state, the
// command codes with which an export asks the library's GUI thread to run a
// window-bound operation, the command queue through which each posted command
// gets its own completion and result, and the dispatcher.
//
// Exports run on the client's thread. Without a GUI thread a command runs on
// the caller's thread and its own result is returned; with one, the caller
// waits for its command's completion and the export returns 1 (the wait's
// success), reading any result it needs from the completion. Windows can only
// live on the thread of the process's application object: without a GUI
// thread of the client's asking, the library starts its own on the first
// command that opens a window, runs the window commands there and hands each
// caller its command's own result, as if it had run on the caller's thread.
//
// Commands carry their inputs by pointer to a record on the caller's stack,
// so concurrent callers never overwrite each other's inputs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "axlink/core/mxnr.h"
#include "comm/com_setup_record.h"
#include "platform/sys/event.h"

enum ApiCommand : int {
    ApiShowComStatus = 1025,
    ApiCloseSessions = 1026,
    ApiRunTvo = 1027,
    ApiKillTvo = 1028,
    ApiOpenRecord = 1029,
    ApiApplySetup = 1030,
    ApiCloseComm = 1031,
    ApiRunAppl = 1032,
    ApiKillAppl = 1033,
    ApiLoadXnrSw = 1034,
    ApiCloseWindows = 1035,
    ApiFreqAnalOpen = 1036,
    ApiOpenComm = 1037,
    ApiFftRun = 1038,
    ApiConnectEthernet = 1039,
    ApiResetController = 1040,
    ApiHisStart = 1041,
    ApiHisStop = 1042,
    ApiHisSave = 1043,
    ApiHisView = 1044,
    ApiSetRecClip16 = 1045,
    ApiSetTrigger = 1046,
    ApiOpenRemote = 1047,
    ApiLoadFirmName = 1048,
    ApiCompareFw = 1049,
    ApiSendEcatSync = 1050,
    ApiOpenKslDialog = 1051,
    ApiGetKslSrc = 1052,
};
constexpr int ApiCommandFirst = ApiShowComStatus;
constexpr int ApiCommandLast = ApiGetKslSrc;

constexpr int ApiMisuse = -1;         // no network object
constexpr int ApiStandInResult = 501; // "No Support": the operation's window is not in this build
constexpr int ApiRunApplPathChars = 300;

// Inputs of ApiConnectEthernet.
struct ApiEthernetRequest {
    ComSetupRecord record;
    int closeFirst = 0;
};
// Inputs of ApiKillTvo / ApiKillAppl.
struct ApiKillRequest {
    int slot = -1;
    int closeLink = 0;
};

// Inputs of ApiFftRun: n samples in, n complex values out (real and
// imaginary part interleaved), the window shown or not.
struct ApiFftRequest {
    const double* samples = nullptr;
    int n = 0;
    int show = 0;
    double* out = nullptr; // 2 n values
};
// Runs the transform of fftrun (on the thread that dispatches): 0 done, 1
// stopped, -1 no memory, -2 a transform runs already, -20 no window.
using ApiFftRunner = int (*)(ApiFftRequest& request);
// The library registers the runner that owns the FFT window; without one
// ApiFftRun answers "No Support".
void setApiFftRunner(ApiFftRunner runner);

// Inputs of ApiLoadFirmName.
struct ApiFirmNameRequest {
    const char* name = nullptr; // null: the slave's current names
    int slave = 0;
};
// The firmware-name page as the library runs it (on the GUI thread): 0
// written and the window closed, -1 no window, -2 not written (the window
// stays). The closer forgets the object's windows before it goes.
struct ApiFirmNamePage {
    int (*write)(MXNR& object, const ApiFirmNameRequest& request) = nullptr;
    void (*closeWindows)(MXNR& object) = nullptr;
};
// Without a registration ApiLoadFirmName answers "No Support".
void setApiFirmNamePage(const ApiFirmNamePage& page);

// The loader windows as the library runs them (on the GUI thread): the
// automatic load of every slave (the error count, -2 when its window could
// not be opened), the controller-program window for a slave (0 open, -1 no
// window), and the object's loader windows closed before it goes.
struct ApiLoaderPage {
    int (*autoLoad)(MXNR& object, int mode) = nullptr;
    int (*openKsl)(MXNR& object, int slave) = nullptr;
    void (*closeWindows)(MXNR& object) = nullptr;
};
// Without a registration ApiLoadXnrSw and ApiOpenKslDialog answer "No Support".
void setApiLoaderPage(const ApiLoaderPage& page);

// The library's own posted command (no client posts it): a recorder call of
// session 0's record window, run on the GUI thread with an ApiRecordRequest.
constexpr int ApiRecordCall = 1100;
enum class ApiRecordKind : int { Start, Status, Stop };
// Inputs and outputs of ApiRecordCall.
struct ApiRecordRequest {
    ApiRecordKind kind = ApiRecordKind::Start;
    // Start: names ("slave^name" or a name of slave 0), the rate divider, the
    // samples, a file name (empty: into `arrays`, one per name) and its flags.
    std::vector<std::string> names;
    int rate = 1;
    int samples = 0;
    std::string file;
    int flags = 0;
    std::vector<double*> arrays;
    std::string text; // out: the reason of a start that failed
    long count = 0;   // out (Status): the last recording's sample count
};

// The library's frequency analyser and session 0's record window as the
// library runs them (on the GUI thread; without the GUI thread none opens):
// openFreqAnal (show 1 shows, 0 hides an open one, other values only open it), openRecord (0 open, -1 no
// window), setRecClip16 and setTrigger (0, 1), record (an ApiRecordCall; -1 without record window), and
// closeWindows (the object's windows go before it does).
struct ApiWindowsPage {
    void (*openFreqAnal)(MXNR& object, int show) = nullptr;
    int (*openRecord)(MXNR& object, int session) = nullptr;
    int (*setRecClip16)(MXNR& object, int mask) = nullptr;
    int (*setTrigger)(MXNR& object, int on) = nullptr;
    int (*record)(MXNR& object, ApiRecordRequest& request) = nullptr;
    void (*closeWindows)(MXNR& object) = nullptr;
};
// Without a registration these commands answer "No Support".
void setApiWindowsPage(const ApiWindowsPage& page);

// One posted command: inputs, the dispatcher's result, and its completion.
struct ApiPostedCommand {
    int code = 0;
    MXNR* object = nullptr;
    intptr_t argument = 0;
    int result = 0;
    plat::Event done{true, false};
};

// The GUI thread's side of posting. deliver() hands the command to the
// thread (any thread calls it); the thread calls run() for each command it
// receives and closeQueue() as it ends, which completes what is left.
class ApiCommandQueue {
  public:
    virtual ~ApiCommandQueue() = default;
    // Delivers and waits for the command; false (nothing ran) when the queue
    // is closed or the delivery failed.
    bool postAndWait(ApiPostedCommand& command);
    // On the GUI thread: dispatches a delivered command and completes it.
    void run(ApiPostedCommand* command);
    // Refuses further commands and completes the pending ones with result 0.
    void closeQueue();
    bool closed() const;
    // True on the thread that runs the commands (a queue that runs them as
    // they come runs them on the caller's).
    virtual bool runsOnCallingThread() const { return true; }

  protected:
    virtual bool deliver(ApiPostedCommand* command) = 0;

  private:
    mutable std::mutex mutex_;
    std::set<ApiPostedCommand*> pending_;
    bool closed_ = false;
};

// The library-wide state.
struct ApiLibrary {
    std::atomic<MXNR*> currentNetwork{nullptr};
    std::atomic<ApiCommandQueue*> gui{nullptr};
    // The library's own GUI thread while no client asked for one: it runs
    // only the commands that open, drive or close windows.
    std::atomic<ApiCommandQueue*> windows{nullptr};
    std::atomic<int> pendingMode{0};
    std::atomic<int> pendingId{0};
    std::atomic<int> pendingSpare{0};
    std::atomic<int> databaseBoxes{1};
    std::atomic<int> verifyBoxes{1};
    std::atomic<int> tvoSlot{-1};
    std::atomic<int> applSlot{-1};
    std::atomic<int> hisStartResult{0};
    std::atomic<int> ecatSyncResult{0};
    std::mutex textMutex;
    std::string versionText;
};
ApiLibrary& apiLibrary();

// "Quorvex Axlink API 1.34"
const std::string& apiBanner();
// The version text: the banner, then "  " (no GUI thread) or " (MFC)".
std::string apiVersionText();
void setApiVersionText(bool guiThread);

// disErrMsgBox (all false) and disAllErrMsgBox (all true): the switches of
// the database's error boxes (and, with all, of the verification's result
// boxes) become !off; returns !off.
int apiSetMessageBoxes(int off, bool all);

// A network object as an export holds it: alive until the export returns,
// even when another thread deletes the object meanwhile.
using ApiNetworkLease = std::shared_ptr<MXNR>;
// The handle's object, or the current one for a null handle; null for a
// handle the library did not issue or has deleted (it is never dereferenced).
ApiNetworkLease apiObject(void* handle);
// The client's handle of an object apiOpenNetwork made; null once it is deleted.
void* apiNetworkHandle(const MXNR* object);

// What a command needs of the window thread: nothing, a running one (its
// windows live there), or one started when there is none.
enum class ApiWindowNeed { None, Running, Start };
ApiWindowNeed apiWindowNeed(int code);
// Starts (once) the library's own GUI thread and gives its queue; null when
// it cannot start. The library registers it; without it the window commands
// run on the caller's thread.
using ApiWindowThreadStarter = ApiCommandQueue* (*)();
void setApiWindowThreadStarter(ApiWindowThreadStarter starter);
// True on a thread where the library may make windows: the one that runs
// the GUI thread's or the library's own window thread's commands.
bool apiWindowsAllowed();

// Runs one command; codes outside 1025..1052 give code - 1025. A command
// that opens a window gives ApiMisuse for an object deleteXNR has taken.
int axlinkDispatch(int code, MXNR* object, intptr_t argument);
// Without GUI thread: the dispatcher's result (a window command run on the
// library's own window thread). With one: 1 once the command ran (its own
// result in `dispatched` when given), 0 when the thread is gone.
int postAndWait(int code, MXNR* object, intptr_t argument, int* dispatched = nullptr);
// 157 when the object's Ethernet socket exists and is not connected, else 0.
int checkConnected(MXNR* object);
// 0 when the serial port of the COM number opens (the other modes: 0), else
// the system's error number.
int probeComPort(int port, int mode);

// The library's setup file keeps the record without its last two words.
constexpr const char* ApiSetupFileName = "comaxlink.sav";
constexpr size_t ApiSetupRecordBytes = 612;
// Writes the applied record to the library's setup file; false when it failed.
bool saveApiComSetup(const ComSetupRecord& record);

// The new network object (pending mode 1: the id-byte peer), made current;
// its client handle into `handle` when given. Null, with nothing changed, when
// there is no memory or no database: its system file cannot be read.
MXNR* apiOpenNetwork(const std::string& dbName, const std::string& dbDir, void** handle = nullptr);
// Closes and deletes an object apiOpenNetwork made (its handle is refused from
// then on); nothing for any other pointer, or one already deleted. Its
// recording ends and its windows close on the thread that runs them before
// this returns; a call that still holds the object finishes with it (it opens
// no window), and the object goes as it returns.
void apiDeleteNetwork(MXNR* object);
// The library's unload: the current network goes; other objects are the client's.
void apiUnload();
// What the GUI thread does with the driver's notify state (message 2024):
// 10 reloads the database and reconnects every slave (not while a reload
// runs), 5 reloads the database, 6 and 8 are cleared.
void apiHandleNotify(MXNR& object);
